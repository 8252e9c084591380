// The firmware the camera core carries and the simulated board is flashed with at the factory:
// one FPGA image per camera variant, in the firmware image file format, and the firmware version
// and build date that go with it.
//
// The file: a 32-byte header, then the bitstream written to the firmware partition unchanged.
//   0  "ZOFWIMG" and a NUL (8 bytes)
//   8  u32 header length (32), little-endian like every field
//   12 u32 bitstream length
//   16 u32 CRC-32 of the bitstream
//   20 u32 packed firmware version, then 8 reserved bytes
#pragma once

#include <cstddef>
#include <cstdint>

namespace fpga_image {

enum class Variant { T, B };

inline constexpr uint32_t kHeaderBytes = 32;
inline constexpr char kMagic[8] = {'Z', 'O', 'F', 'W', 'I', 'M', 'G', '\0'};

// The firmware version "a.b.c.d" and its build stamp "Mmm d yyyy hh:mm:ss".
inline constexpr char kFirmwareVersion[] = "2.57.3775.0";
inline constexpr char kFirmwareBuildDate[] = "Jan 16 2024 09:19:55";

struct Image {
  const uint8_t* file;  // header and bitstream
  size_t fileBytes;
  const uint8_t* bitstream() const { return file + kHeaderBytes; }
  size_t bitstreamBytes() const { return fileBytes - kHeaderBytes; }
  uint32_t crc() const;            // of the bitstream, from the header
  uint32_t packedVersion() const;  // from the header
};

// The variant's image; read-only data of the library.
Image ImageOf(Variant variant);

// ((((a << 8) | b) << 12) | c) << 4 | d of "a.b.c.d", the form the non-volatile record notes.
constexpr uint32_t PackVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return ((((a << 8) | (b & 0xFF)) << 12) | (c & 0xFFF)) << 4 | (d & 0xF);
}
inline constexpr uint32_t kPackedFirmwareVersion = PackVersion(2, 57, 3775, 0);

}  // namespace fpga_image
