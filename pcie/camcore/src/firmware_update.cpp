// The firmware partition writer: image check, erase, the two-step write and the record's notes.
#include "camcore/firmware_update.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "camcore/build_variant.h"
#include "camcore/camera_info.h"
#include "camcore/dbg_output.h"
#include "camcore/entry_points.h"
#include "camcore/flash_file.h"
#include "camcore/flash_hash.h"
#include "camcore/flash_seams.h"
#include "camcore/fpgauio.h"
#include "camcore/osutils.h"
#include "platform/kernel/event_handles.h"

namespace {
const char* const kInProgressDate = "Jan 1 2020 00:0:00";

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The image file's bytes checked: header, length (the camera's bitstream length when one is
// expected, 0: any), CRC and room in the partition.
bool CheckImage(const char* what, const std::vector<uint8_t>& bytes, uint32_t expected, uint32_t room,
                std::vector<uint8_t>* image, uint32_t* crc) {
  std::string problem;
  uint32_t length = 0;
  if (bytes.size() < FIRMWARE_IMAGE_HEADER_BYTES)
    problem = "is shorter than its header";
  else if (memcmp(bytes.data(), FIRMWARE_IMAGE_MAGIC, sizeof(FIRMWARE_IMAGE_MAGIC)) != 0 ||
           Le32(&bytes[8]) != FIRMWARE_IMAGE_HEADER_BYTES)
    problem = "is not a firmware image";
  else if ((length = Le32(&bytes[12])) == 0 || bytes.size() != uint64_t{FIRMWARE_IMAGE_HEADER_BYTES} + length)
    problem = "does not hold the image length of its header";
  else if (expected != 0 && length != expected)
    problem = "holds a bitstream of " + std::to_string(length) + " bytes, not the camera's of " +
              std::to_string(expected) + " bytes";
  else if (length > room) problem = "is larger than the firmware partition";
  else if ((*crc = crc_32(&bytes[FIRMWARE_IMAGE_HEADER_BYTES], length)) != Le32(&bytes[16]))
    problem = "does not match its CRC";
  if (!problem.empty()) {
    dbgError("%s[%d]\tWon't write the FW partition. The %s %s (%zu bytes)!\n\r\n", "UpdateFirmwarePartition",
             __LINE__, what, problem.c_str(), bytes.size());
    return false;
  }
  image->assign(bytes.begin() + FIRMWARE_IMAGE_HEADER_BYTES, bytes.end());
  return true;
}

// The image of the file, checked.
bool LoadImageFile(const char* path, uint32_t expected, uint32_t room, std::vector<uint8_t>* image, uint32_t* crc) {
  FILE* file = path && *path ? fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    fprintf(stderr, "Uanble to open the file: %s\n", path ? path : "");
    dbgError("%s[%d]\tUnable to open the file: %s!\n\r\n", "UpdateFirmwarePartition", __LINE__,
             path ? path : "");
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  size_t n;
  while ((n = fread(block, 1, sizeof(block), file)) > 0 && bytes.size() <= uint64_t{room} + 2 * sizeof(block))
    bytes.insert(bytes.end(), block, block + n);
  const bool readError = ferror(file) != 0;
  fclose(file);
  if (readError) {
    dbgError("%s[%d]\tWon't write the FW partition. The file %s cannot be read!\n\r\n",
             "UpdateFirmwarePartition", __LINE__, path);
    return false;
  }
  const std::string what = std::string("file ") + path;
  return CheckImage(what.c_str(), bytes, expected, room, image, crc);
}

// The simulated camera runs the stand-in design this core carries; a camera on the PCI bus runs
// its maker's bitstream. pcikmd tells which; a camera it cannot ask counts as one on the bus.
bool BoundCameraIsSimulated() {
  if (device_is_open()) return read_device_kind() == PCIKMD_DEVICE_KIND_SIMULATED;
  if (g_devIndex == 0xFFFF || fpgauio_init(g_devIndex, g_devInstanceID) != 0) return false;
  const bool simulated = read_device_kind() == PCIKMD_DEVICE_KIND_SIMULATED;
  fpgauio_cleanup();
  return simulated;
}

// "<kit>/share/orvant-duzudav/firmware/KTR_DQ-RL.<variant>.img", from the kit's library directory
// (the one of libzo_platform_kernel.so; the core itself runs from a private copy elsewhere).
std::string InstalledImagePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&platform::kernel::PublishEventHandle), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string directory = info.dli_fname;
  const size_t slash = directory.rfind('/');
  directory = slash == std::string::npos ? "." : directory.substr(0, slash);
  return directory + "/" ZO_CAMCORE_KIT_FIRMWARE_DIR "/KTR_DQ-RL." + kVariant.letter + ".img";
}

// The bound camera's image: the named file; without one, the stand-in this core carries on the
// simulated camera and the kit's installed image on a camera on the bus. For a camera on the bus
// the bitstream must have its variant's length.
bool LoadImage(const char* path, uint32_t room, std::vector<uint8_t>* image, uint32_t* crc) {
  const bool simulated = BoundCameraIsSimulated();
  const uint32_t expected = simulated ? 0 : kVariant.bitstreamBytes;
  if (path != nullptr) return LoadImageFile(path, expected, room, image, crc);
  if (simulated) {
    const fpga_image::Image own = EmbeddedFirmwareImage();
    return CheckImage("embedded image", std::vector<uint8_t>(own.file, own.file + own.fileBytes), 0, room, image,
                      crc);
  }
  const std::string installed = InstalledImagePath();
  if (installed.empty() || access(installed.c_str(), F_OK) != 0) {
    fprintf(stderr,
            "No FPGA image for this camera: the kit holds none (%s) and %s names no file.\n",
            installed.empty() ? "its folder was not found" : installed.c_str(), CAMCORE_FIRMWARE_IMAGE_ENV_VAR);
    dbgError("%s[%d]\tWon't write the FW partition. No FPGA image of %u bytes for this camera!\n\r\n",
             "UpdateFirmwarePartition", __LINE__, kVariant.bitstreamBytes);
    return false;
  }
  return LoadImageFile(installed.c_str(), expected, room, image, crc);
}

bool NoteInProgress() {
  FlashNvFirmwareNote note = {};
  if (FlashNvReadFirmwareNote(&note) != 0) return false;
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\tLast FW version noted in the EEPROM was %u.%u.%u.%u\n\n", "UpdateFirmwarePartition", __LINE__,
              note.version >> 24, (note.version >> 16) & 0xFF, (note.version >> 4) & 0xFFF, note.version & 0xF);
  uint32_t packed = 0;
  GetFirmwareVersion(nullptr, &packed);
  note.version = packed & 0xFF000000u;
  note.buildDate = TimeStampToSeconds(kInProgressDate);
  return FlashNvWriteFirmwareNote(note) == 0;
}

// False when the EEPROM did not take the note.
bool NoteVerified(uint32_t crc) {
  FlashNvFirmwareNote note = {};
  if (FlashNvReadFirmwareNote(&note) != 0) return false;
  const char* buildDate = nullptr;
  const char* version = GetFirmwareVersion(&buildDate, &note.version);
  if (g_dbgMask & 0x1) {
    dbgOutput("%s[%d]\tNoting the new FW version (%s) in the EEPROM\n\n", "UpdateFirmwarePartition", __LINE__, version);
    dbgOutput("%s[%d]\tNoting the new FW build date (%s) in the EEPROM\n\n", "UpdateFirmwarePartition", __LINE__,
              buildDate);
    dbgOutput("%s[%d]\tCRC of the image with length written is 0x%x\n\n", "UpdateFirmwarePartition", __LINE__, crc);
  }
  note.buildDate = TimeStampToSeconds(buildDate);
  note.imageCrc = crc;
  return FlashNvWriteFirmwareNote(note) == 0;
}

// The start of the image last: until the second step is through, the partition has no valid start.
bool WriteTwoSteps(const std::vector<uint8_t>& image, int* status) {
  const int size = static_cast<int>(image.size());
  const int first = size > static_cast<int>(FIRMWARE_FIRST_STEP_OFFSET) ? static_cast<int>(FIRMWARE_FIRST_STEP_OFFSET)
                                                                         : size;
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\tCalling FlashFileWrite( 0, 0x%p, 0x%x, %p )...\n\n", "UpdateFirmwarePartition", __LINE__,
              static_cast<const void*>(image.data()), size, nullptr);
  int written = 0;
  if (size > first) {
    *status = FlashFileWrite(first, image.data() + first, size - first, &written);
    if (*status != 0 || written != size - first) return false;
  }
  *status = FlashFileWrite(0, image.data(), first, &written);
  return *status == 0 && written == first;
}

int WithDriver(int partitionType, uint64_t source, const char* imagePath) {
  bool opened = false;
  if (!EnsureBoundDriverOpen(&opened)) return GENCP_ERROR;
  const int result = UpdateFirmwarePartition(partitionType, source, imagePath) == 0 ? 0 : GENCP_ERROR;
  if (opened) fpgauio_cleanup();
  return result;
}
}  // namespace

bool EnsureBoundDriverOpen(bool* opened) {
  *opened = false;
  if (device_is_open()) return true;
  if (g_devIndex != 0xFFFF && fpgauio_init(g_devIndex, g_devInstanceID) == 0) return *opened = true;
  fprintf(stderr, "Error initializing FPGA access for device %u.\n", g_devIndex);
  return false;
}

int UpdateFirmware(const char* imagePath) { return WithDriver(1, FIRMWARE_SOURCE_IMAGE, imagePath); }
int UpdateToProductionFirmware(const char* imagePath) { return WithDriver(1, FIRMWARE_SOURCE_PRODUCTION, imagePath); }
int UpdateToGoldenImageFirmware() { return WithDriver(1, FIRMWARE_SOURCE_NONE, nullptr); }

int UpdateFirmwarePartition(int partitionType, uint64_t source, const char* imagePath) {
  if (!g_QSPIFlashAvailable) return GENCP_ERROR;
  if (partitionType != 1) {
    dbgError("%s[%d]\tWon't write the FW partition. Wrong partition type used: %d!\n\r\n", __func__, __LINE__,
             partitionType);
    return GENCP_ERROR;
  }
  FlashFileDescr* partition = FlashMemoryGetFileDescr(FLASH_PARTITION_FIRMWARE);
  std::vector<uint8_t> image;
  uint32_t crc = 0;
  // The production image comes only from its file; the others fall back to the embedded image.
  const bool fileOnly = source == FIRMWARE_SOURCE_PRODUCTION;
  if (source != FIRMWARE_SOURCE_NONE &&
      !(fileOnly ? LoadImageFile(imagePath, BoundCameraIsSimulated() ? 0 : kVariant.bitstreamBytes, partition->size,
                                 &image, &crc)
                 : LoadImage(imagePath, partition->size, &image, &crc)))
    return GENCP_ERROR;
  // Noted before the erase: from the first erased sector on, the record no longer names the old image.
  if (!NoteInProgress()) {
    dbgError("%s[%d]\tWon't write the FW partition. The update cannot be noted in the EEPROM!\n\r\n", __func__,
             __LINE__);
    return GENCP_ERROR;
  }
  g_pFlashFileCurrent = partition;
  FlashLedShowBusy();
  bool verified = false;
  int status = FlashFileErasePartition();
  if (status == 0) {
    if (image.empty()) {
      if (g_dbgMask & 0x1)
        dbgOutput("%s[%d]\tLeaving the FW partition empty to force use of the golden image\n\n", __func__, __LINE__);
    } else {
      verified = WriteTwoSteps(image, &status);
    }
  }
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tFirmware%sverified!\n\n", __func__, __LINE__, verified ? " " : " *NOT* ");
  if (!verified) {
    coreLogError("Firmware *NOT* verified! Please try to re-flash the firmware!\n");
    FlashLedShowError();
    return GENCP_ERROR;
  }
  const bool noted = NoteVerified(crc);
  // User sets saved under the old firmware are dropped: the partition holds the new image.
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s\n", "EraseUserSetsInFlash", __LINE__, "Erase the partition in FLASH...\n");
  g_pFlashFileCurrent = FlashMemoryGetFileDescr(FLASH_PARTITION_USER_SETS);
  FlashFileErasePartition();
  if (!noted) {
    // The record still notes the update in progress: the host is told to run it again.
    coreLogError("Firmware verified, but the EEPROM did not take its note! Please try to re-flash the firmware!\n");
    FlashLedShowError();
    return GENCP_ERROR;
  }
  FlashLedRestore();
  return status;
}

fpga_image::Image EmbeddedFirmwareImage() {
  return fpga_image::ImageOf(kVariant.letter == 'B' ? fpga_image::Variant::B : fpga_image::Variant::T);
}

int CalculateCRCofBitstream(const char* imagePath, uint32_t* crc) {
  std::vector<uint8_t> image;
  uint32_t value = 0;
  if (crc == nullptr || !LoadImage(imagePath, UINT32_MAX, &image, &value)) return GENCP_ERROR;
  *crc = value;
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\tCRC of bitstream with length 0x%zx is 0x%x\n\n", __func__, __LINE__, image.size(), value);
  return 0;
}

int64_t TimeStampToSeconds(const char* text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char month[16] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  if (text == nullptr || sscanf(text, "%15s %d %d %d:%d:%d %n", month, &day, &year, &hour, &minute, &second, &consumed) < 6)
    return -1;
  struct tm when = {};
  for (int m = 0; m < 12; ++m)
    if (strncmp(month, kMonths[m], 3) == 0) {
      when.tm_mon = m;
      break;
    }
  when.tm_mday = day;
  when.tm_year = year - 1900;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  when.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&when));
}
