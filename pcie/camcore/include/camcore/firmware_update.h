// Firmware update of the flash's firmware partition from the FPGA image this core carries or from
// an image file the caller names.
//
// The file (the embedded image has the same form): a 32-byte header, then the image written to
// the partition unchanged.
//   0  "ZOFWIMG" and a NUL (8 bytes)
//   8  u32 header length (32), little-endian like every field
//   12 u32 image length
//   16 u32 CRC-32 of the image
//   20 u32 packed firmware version (informational), then 8 reserved bytes
// The whole file is checked before anything is erased. Blocks for the whole update.
#pragma once

#include <cstdint>

#include "fpga_image/fpga_image.h"

inline constexpr char FIRMWARE_IMAGE_MAGIC[8] = {'Z', 'O', 'F', 'W', 'I', 'M', 'G', '\0'};
inline constexpr uint32_t FIRMWARE_IMAGE_HEADER_BYTES = fpga_image::kHeaderBytes;
// The first part of the image, written last so that an interrupted update never leaves a
// complete-looking start in front of a partial image.
inline constexpr uint32_t FIRMWARE_FIRST_STEP_OFFSET = 0x10000;

enum FirmwareSource : uint64_t {
  FIRMWARE_SOURCE_IMAGE = 0,       // the named image file, or the embedded image when none is named
  FIRMWARE_SOURCE_PRODUCTION = 1,  // the named image file only
  FIRMWARE_SOURCE_NONE = 2,        // leave the partition erased: the FPGA boots the golden image
};

// Opens the driver for the bound device when it is not open: true when it is open afterwards,
// *opened when this call opened it (the caller closes it again).
bool EnsureBoundDriverOpen(bool* opened);

// 0 or 0x8FFF. Each opens the driver for the bound device when it is not open, and closes it again.
// UpdateFirmware writes the embedded image when imagePath is null.
int UpdateFirmware(const char* imagePath);
int UpdateToProductionFirmware(const char* imagePath);
int UpdateToGoldenImageFirmware();

// Only partition type 1 (firmware). 0, 0x8FFF or the status of the last flash write.
int UpdateFirmwarePartition(int partitionType, uint64_t source, const char* imagePath);

// 0 and the CRC-32 of the checked image of the file, or of the embedded image when imagePath is
// null (the value the record notes after an update from it), or 0x8FFF.
int CalculateCRCofBitstream(const char* imagePath, uint32_t* crc);

// The FPGA image of this build's camera variant.
fpga_image::Image EmbeddedFirmwareImage();

// Seconds of a build stamp "Mmm d yyyy hh:mm:ss" as local time; an unknown month is January.
int64_t TimeStampToSeconds(const char* text);
