// The file manager: FileAccessControl on the user-file partition of the flash. Runs inside the
// register map's write path (under its lock), so it writes its registers' memory directly.
#include "camcore/file_manager.h"

#include <cstring>

#include "camcore/capabilities.h"

namespace {

constexpr char kManagerName[] = "FileManager";
constexpr uint32_t kIdle = 0xFFFFFFFFu;

uint8_t* g_commonRo = nullptr;
uint8_t* g_facRw = nullptr;
uint8_t* g_facRo = nullptr;
FileObject g_file;
FileObject* g_currentFile = nullptr;
uint32_t g_operationStatus = FOS_SUCCESS;
uint32_t g_rememberedSelector = FS_USER_FILE;

uint32_t Get(const uint8_t* block, uint32_t base, uint32_t address) {
  uint32_t value = 0;
  memcpy(&value, block + (address - base), 4);
  return value;
}
void Set(uint8_t* block, uint32_t base, uint32_t address, uint32_t value) { memcpy(block + (address - base), &value, 4); }

uint32_t Rw(uint32_t address) { return Get(g_facRw, FAC_RW_SEGMENT_OFFSET, address); }
void SetRw(uint32_t address, uint32_t value) { Set(g_facRw, FAC_RW_SEGMENT_OFFSET, address, value); }
void SetRo(uint32_t address, uint32_t value) { Set(g_facRo, FAC_RO_SEGMENT_OFFSET, address, value); }
void SetCommon(uint32_t address, uint32_t value) { Set(g_commonRo, COMMONREADONLYSEGMENT_OFFSET, address, value); }

bool Overlaps(uint32_t address, uint64_t length, uint32_t reg) {
  return uint64_t{address} < uint64_t{reg} + 4 && uint64_t{reg} < uint64_t{address} + length;
}

const char* StatusText(uint32_t status) { return status == FOS_SUCCESS ? "fosSuccess" : "fosFailure"; }

void Finish() {
  SetRo(FAC_OPERATION_STATUS, g_operationStatus);
  SetRw(FAC_OPERATION_EXECUTE, kIdle);
}

// Erases the user file; the busy LED is shown for it unless an open file already shows it.
int EraseUserFile(const FileObject* file) {
  g_pFlashFileCurrent = FlashMemoryGetFileDescr(FLASH_PARTITION_USER_FILE);
  const bool held = file != nullptr && file->ledHeld;
  if (!held) FlashLedShowBusy();
  const int status = FlashFileErasePartition();
  if (!held) FlashLedRestore();
  return status;
}

// The partition byte range [O + 4, O + 4 + N) of a Read or Write, cut at the partition's end;
// false when the length exceeds the buffer or the offset lies past the partition.
bool AccessRange(const FileObject* file, uint32_t* start, uint32_t* count) {
  const uint64_t offset = uint64_t{Rw(FAC_ACCESS_OFFSET)} + 4;
  const uint32_t length = Rw(FAC_ACCESS_LENGTH);
  if (length > FAC_ACCESS_BUFFER_BYTES || offset >= file->partition->size) return false;
  *start = static_cast<uint32_t>(offset);
  *count = static_cast<uint32_t>(offset + length >= file->partition->size ? file->partition->size - offset : length);
  return true;
}

bool BoundToUserFile(const FileObject* file) { return file->partition != nullptr && file->convertedSelector == 1; }

void DeclareCapabilities() {
  const uint32_t results[] = {0, 1, 2};
  const uint32_t features[] = {0, 1, 2, 3, 4, 5, 6};
  const uint32_t openModes[] = {0, 1, 2};
  const uint32_t operations[] = {FOS_OPEN, FOS_CLOSE, FOS_READ, FOS_WRITE, FOS_DELETE};
  const uint32_t statusEntries[] = {0, 1};
  const uint32_t selectors[] = {FS_USER_FILE};
  CAPS_SetBits(&g_capabilityStore, CAPS_GROUP_FILE_RESULTS, results, 3);
  CAPS_SetBits(&g_capabilityStore, CAPS_GROUP_FILE_FEATURES, features, 7);
  CAPS_SetBits(&g_capabilityStore, CAPS_GROUP_FILE_OPEN_MODES, openModes, 3);
  CAPS_SetBits(&g_capabilityStore, CAPS_GROUP_FILE_OPERATIONS, operations, 5);
  CAPS_SetBits(&g_capabilityStore, CAPS_GROUP_FILE_STATUS_ENTRIES, statusEntries, 2);
  CAPS_SetBits(&g_capabilityStore, CAPS_GROUP_FILE_SELECTORS, selectors, 1);
}

}  // namespace

int RegisterFileManager() {
  DM_RegisterInitializeFunction(kManagerName, FileManagerInitialize);
  DM_RegisterUpdateFunction(kManagerName, FileManagerUpdate);
  return 0;
}

int UnregisterFileManager() {
  DM_UnregisterUpdateFunction(kManagerName);
  DM_UnregisterInitializeFunction(kManagerName);
  return 0;
}

int FileManagerInitialize() {
  g_commonRo = DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  g_facRw = DM_GetSegmentOrDie(__func__, __LINE__, "FAC_RW_SEGMENT_OFFSET", FAC_RW_SEGMENT_OFFSET);
  g_facRo = DM_GetSegmentOrDie(__func__, __LINE__, "FAC_RO_SEGMENT_OFFSET", FAC_RO_SEGMENT_OFFSET);
  DeclareCapabilities();
  if (g_currentFile != nullptr && g_currentFile->ledHeld) FlashLedRestore();
  memset(&g_file, 0, sizeof(g_file));
  g_currentFile = nullptr;
  g_operationStatus = FOS_SUCCESS;
  g_rememberedSelector = FS_USER_FILE;
  LockRegisterAccess();
  SetCommon(FAC_OFFSET_MIN, 0);
  SetCommon(FAC_OFFSET_MAX, 0);
  SetCommon(FAC_LENGTH_MIN, 0);
  SetCommon(FAC_LENGTH_MAX, FAC_ACCESS_BUFFER_BYTES);
  SetRw(FAC_OPERATION_EXECUTE, kIdle);
  SetRw(FAC_OPEN_MODE, FOM_READ);
  SetRw(FAC_FILE_SELECTOR, FS_USER_FILE);
  SetRo(FAC_OPERATION_STATUS, FOS_SUCCESS);
  SetRo(FAC_OPERATION_RESULT, 0);
  UnlockRegisterAccess();
  return 0;
}

uint32_t ConvertedSelector(const int* selector) { return selector != nullptr && *selector == FS_USER_FILE ? 1 : 0xFFFF; }
uint32_t GetFileOperationStatus() { return g_operationStatus; }

uint32_t GetLastFileSize(const FileObject* file) {
  return file != nullptr && file->partition != nullptr ? file->partition->size : 0;
}

void SetLastFileOperation(FileObject* file, uint32_t operation) {
  if (file != nullptr) file->lastOperation = operation;
}

FileObject* FileOpen(uint8_t* rw, uint8_t* ro) {
  FileObject* file = &g_file;
  const bool ledHeld = file->ledHeld;
  memset(file, 0, sizeof(*file));
  file->ledHeld = ledHeld;
  file->read = FlashFileRead;
  file->write = FlashFileWrite;
  const int selector = static_cast<int>(Rw(FAC_FILE_SELECTOR));
  file->convertedSelector = ConvertedSelector(&selector);
  if (file->convertedSelector == 1) {
    file->partition = FlashMemoryGetFileDescr(FLASH_PARTITION_USER_FILE);
    file->rw = rw;
    file->ro = ro;
    uint32_t size = file->partition->size;
    g_operationStatus = FOS_SUCCESS;
    if (Rw(FAC_OPEN_MODE) == FOM_READ && (file->partition->flags & 1) != 0) {
      uint8_t stored[4] = {0, 0, 0, 0};
      int got = 0;
      g_pFlashFileCurrent = file->partition;
      const uint32_t room = size >= 4 ? size - 4 : 0;
      uint32_t length = room;
      if (file->read(0, stored, 4, &got) == 0 && got == 4) {
        uint32_t value = 0;
        memcpy(&value, stored, 4);
        if (value >= 2 && value <= room) length = value;
      }
      size = length;
    }
    SetRo(FAC_FILE_SIZE, size);
    if (!file->ledHeld) {
      FlashLedShowBusy();
      file->ledHeld = true;
    }
  }
  Finish();
  if (g_dbgMask & 0x2)
    dbgOutput("%s, fosOpen: selector %d %s\n", "FileOpen", static_cast<int>(file->convertedSelector),
              StatusText(g_operationStatus));
  return file;
}

int FileClose(FileObject* file) {
  if (file == nullptr) return GENCP_ACCESS_DENIED;
  g_operationStatus = FOS_SUCCESS;
  if (file->partition != nullptr) {
    if (file->convertedSelector == 1 && file->bytesWritten > 0) {
      const uint32_t length = static_cast<uint32_t>(file->bytesWritten);
      g_pFlashFileCurrent = file->partition;
      if (file->write(0, reinterpret_cast<const uint8_t*>(&length), 4, nullptr) != 0) g_operationStatus = FOS_FAILURE;
    }
    file->partition = nullptr;
  }
  if (file->ledHeld) {
    FlashLedRestore();
    file->ledHeld = false;
  }
  if (g_dbgMask & 0x2) dbgOutput("%s, fosClose: size %d %s\n", "FileClose", 0, StatusText(g_operationStatus));
  Finish();
  return 0;
}

int FileRead(FileObject* file) {
  if (file == nullptr) return GENCP_ACCESS_DENIED;
  uint32_t start = 0, count = 0;
  if (BoundToUserFile(file)) {
    int got = 0;
    g_pFlashFileCurrent = file->partition;
    if (AccessRange(file, &start, &count) &&
        file->read(static_cast<int>(start), g_facRw + (FAC_ACCESS_BUFFER - FAC_RW_SEGMENT_OFFSET), static_cast<int>(count),
                   &got) == 0) {
      if (count == 0) got = 0;
      SetRo(FAC_OPERATION_RESULT, static_cast<uint32_t>(got));
      file->bytesRead += got;
      g_operationStatus = FOS_SUCCESS;
      if (g_dbgMask & 0x2)
        dbgOutput("%s, fosRead: offset %d length %d bytesRead %d\n", "FileRead", static_cast<int>(start),
                  static_cast<int>(count), got);
    } else {
      SetRo(FAC_OPERATION_RESULT, 0);
      g_operationStatus = FOS_FAILURE;
    }
  }
  Finish();
  if (g_dbgMask & 0x2)
    dbgOutput("%s, fosRead: offset 0x%08x length %d %s dataSize = %d\n", "FileRead", start, static_cast<int>(count),
              StatusText(g_operationStatus), static_cast<int>(file->dataSize));
  return 0;
}

int FileWrite(FileObject* file) {
  if (file == nullptr) return GENCP_ACCESS_DENIED;
  uint32_t start = 0, count = 0;
  if (BoundToUserFile(file)) {
    bool ok = true;
    if (Rw(FAC_ACCESS_OFFSET) == 0 && Rw(FAC_ACCESS_LENGTH) <= FAC_ACCESS_BUFFER_BYTES) {
      ok = EraseUserFile(file) == 0;  // a write at offset 0 starts a new file
      file->bytesWritten = 0;
    }
    int written = 0;
    g_pFlashFileCurrent = file->partition;
    ok = ok && AccessRange(file, &start, &count);
    if (ok && count > 0)
      ok = file->write(static_cast<int>(start), g_facRw + (FAC_ACCESS_BUFFER - FAC_RW_SEGMENT_OFFSET),
                       static_cast<int>(count), &written) == 0;
    if (!ok || static_cast<uint32_t>(written) != Rw(FAC_ACCESS_LENGTH)) {
      // A write cut short failed as a whole: the file's length stays as it was.
      SetRo(FAC_OPERATION_RESULT, 0);
      g_operationStatus = FOS_FAILURE;
    } else {
      SetRo(FAC_OPERATION_RESULT, static_cast<uint32_t>(written));
      file->bytesWritten += written;
      g_operationStatus = FOS_SUCCESS;
      if (g_dbgMask & 0x2)
        dbgOutput("%s, fosWrite: offset %d length %d bytesWritten %d\n", "FileWrite", static_cast<int>(start),
                  static_cast<int>(count), written);
    }
  }
  Finish();
  if (g_dbgMask & 0x2)
    dbgOutput("%s, fosWrite: offset 0x%08x length %d %s\n", "FileWrite", start, static_cast<int>(count),
              StatusText(g_operationStatus));
  return 0;
}

int FileDelete(uint8_t* rw) {
  const int selector = static_cast<int>(Get(rw, FAC_RW_SEGMENT_OFFSET, FAC_FILE_SELECTOR));
  if (ConvertedSelector(&selector) != 1) {
    if (g_currentFile != nullptr) g_currentFile->partition = nullptr;
    return GENCP_INVALID_PARAMETER;
  }
  EraseUserFile(g_currentFile);
  if (g_currentFile != nullptr) g_currentFile->bytesWritten = 0;
  SetRw(FAC_OPERATION_EXECUTE, kIdle);
  return 0;
}

int FileManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* /*context*/) {
  if (reason != UPDATE_REASON_REGISTER_WRITE || g_facRw == nullptr) return 0;
  int status = 0;
  if (Overlaps(address, length, FAC_OPERATION_EXECUTE) && Rw(FAC_OPERATION_EXECUTE) == 1) {
    const uint32_t operation = Rw(FAC_OPERATION_SELECTOR);
    SetLastFileOperation(g_currentFile, operation);
    switch (operation) {
      case FOS_OPEN:
        g_currentFile = FileOpen(g_facRw, g_facRo);
        SetRo(FAC_OPERATION_STATUS, g_operationStatus);
        if (g_dbgMask & 0x1)
          dbgOutput("%s, fosOpen: selector %d\n", "FileManagerUpdate", static_cast<int>(Rw(FAC_FILE_SELECTOR)));
        SetCommon(FAC_OFFSET_MAX, g_operationStatus == FOS_SUCCESS && GetLastFileSize(g_currentFile) > 0
                                      ? GetLastFileSize(g_currentFile) - 1
                                      : 0);
        break;
      case FOS_CLOSE:
        status = FileClose(g_currentFile);
        SetRo(FAC_OPERATION_STATUS, g_operationStatus);
        g_currentFile = nullptr;
        SetCommon(FAC_OFFSET_MAX, 0);
        SetRw(FAC_ACCESS_OFFSET, 0);
        SetRw(FAC_ACCESS_LENGTH, 0);
        SetRo(FAC_FILE_SIZE, 0);
        break;
      case FOS_READ:
        status = FileRead(g_currentFile);
        SetRo(FAC_OPERATION_STATUS, g_operationStatus);
        break;
      case FOS_WRITE:
        status = FileWrite(g_currentFile);
        SetRo(FAC_OPERATION_STATUS, g_operationStatus);
        break;
      case FOS_FLASH_WRITE:
        SetRo(FAC_OPERATION_STATUS, FOS_FAILURE);
        SetRw(FAC_OPERATION_EXECUTE, kIdle);
        status = static_cast<int>(GENCP_ACCESS_DENIED);
        break;
      case FOS_DELETE:
        status = FileDelete(g_facRw);
        SetRo(FAC_OPERATION_STATUS, g_operationStatus);
        break;
      default:
        SetRo(FAC_OPERATION_STATUS, g_operationStatus);
        SetRw(FAC_OPERATION_EXECUTE, kIdle);
        break;
    }
    // Without an open file the command still completes, with its error.
    if (status == static_cast<int>(GENCP_ACCESS_DENIED)) SetRw(FAC_OPERATION_EXECUTE, kIdle);
  }
  if (Overlaps(address, length, FAC_FILE_SELECTOR) && Rw(FAC_FILE_SELECTOR) != g_rememberedSelector) {
    g_rememberedSelector = Rw(FAC_FILE_SELECTOR);
    SetRo(FAC_OPERATION_RESULT, 0);
    SetRo(FAC_FILE_SIZE, 0);
    SetRw(FAC_ACCESS_OFFSET, 0);
    SetRw(FAC_ACCESS_LENGTH, 0);
    SetRo(FAC_OPERATION_STATUS, FOS_SUCCESS);
  }
  return status;
}
