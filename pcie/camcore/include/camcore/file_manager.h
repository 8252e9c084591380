// The "FileManager": GenICam file access (FileAccessControl) to the user file kept in the flash's
// user-file partition. A write of FileOperationExecute with 1 runs the selected operation; status,
// result and size land in the read-only registers.
#pragma once

#include <cstdint>

// The register map first: flash_status.h defines its codes as macros only where it does not.
#include "camcore/register_map.h"
#include "camcore/flash_file.h"

inline constexpr uint32_t FAC_FILE_SELECTOR = 0x1030000;
inline constexpr uint32_t FAC_OPERATION_SELECTOR = 0x1030004;
inline constexpr uint32_t FAC_OPERATION_EXECUTE = 0x1030008;
inline constexpr uint32_t FAC_OPEN_MODE = 0x103000C;
inline constexpr uint32_t FAC_ACCESS_BUFFER = 0x1030010;
inline constexpr uint32_t FAC_ACCESS_BUFFER_BYTES = 536;
inline constexpr uint32_t FAC_ACCESS_OFFSET = 0x1030228;
inline constexpr uint32_t FAC_ACCESS_LENGTH = 0x103022C;
inline constexpr uint32_t FAC_OPERATION_STATUS = 0x1040000;
inline constexpr uint32_t FAC_OPERATION_RESULT = 0x1040004;
inline constexpr uint32_t FAC_FILE_SIZE = 0x1040008;
inline constexpr uint32_t FAC_OFFSET_MIN = 0x1000128;
inline constexpr uint32_t FAC_OFFSET_MAX = 0x100012C;
inline constexpr uint32_t FAC_LENGTH_MIN = 0x1000130;
inline constexpr uint32_t FAC_LENGTH_MAX = 0x1000134;

enum FileSelectorValue : int { FS_DEVICE_FIRMWARE = 0, FS_USER_FILE = 1, FS_FFC_IMAGE, FS_LENS_BLOCKS, FS_LENS_PIXELS };
enum FileOperation : uint32_t { FOS_OPEN = 0, FOS_CLOSE, FOS_READ, FOS_WRITE, FOS_FLASH_WRITE, FOS_DELETE };
enum FileOpenModeValue : uint32_t { FOM_READ = 1, FOM_WRITE = 2, FOM_READ_WRITE = 3 };
enum FileOperationStatusValue : uint32_t { FOS_SUCCESS = 0, FOS_FAILURE = 1 };

// Capability store groups of the file-access features.
inline constexpr uint32_t CAPS_GROUP_FILE_FEATURES = 624;        // selector .. length (bit 4: the buffer)
inline constexpr uint32_t CAPS_GROUP_FILE_RESULTS = 628;         // status, result, size
inline constexpr uint32_t CAPS_GROUP_FILE_OPEN_MODES = 632;      // Read, Write, ReadWrite
inline constexpr uint32_t CAPS_GROUP_FILE_OPERATIONS = 636;      // Open .. Delete (bit = value)
inline constexpr uint32_t CAPS_GROUP_FILE_STATUS_ENTRIES = 640;  // Success, Failure
inline constexpr uint32_t CAPS_GROUP_FILE_SELECTORS = 644;       // DeviceFirmware .. (bit = value)

struct FileObject {
  uint32_t convertedSelector;  // 1 UserFile, 0xFFFF other
  uint32_t lastOperation;
  uint16_t dataSize;  // never set
  uint8_t* rw;        // FAC_RW block
  uint8_t* ro;        // FAC_RO block
  int (*read)(int offset, uint8_t* buffer, int length, int* read);
  int (*write)(int offset, const uint8_t* data, int length, int* written);
  FlashFileDescr* partition;  // the user-file partition while open
  int bytesWritten;           // since the last write at offset 0
  int bytesRead;
  bool ledHeld;  // the busy LED shown by Open, restored by Close
};

int RegisterFileManager();
int UnregisterFileManager();
int FileManagerInitialize();
int FileManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context);

FileObject* FileOpen(uint8_t* rw, uint8_t* ro);
int FileClose(FileObject* file);
int FileRead(FileObject* file);
int FileWrite(FileObject* file);
int FileDelete(uint8_t* rw);
uint32_t GetFileOperationStatus();
uint32_t GetLastFileSize(const FileObject* file);
void SetLastFileOperation(FileObject* file, uint32_t operation);
uint32_t ConvertedSelector(const int* selector);
