// The factory programming of the simulated board's flash and boot EEPROM.
#include "sim/pcie/factory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fpga_image/fpga_image.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/spi_flash.h"

namespace sim::pcie {
namespace {

// Builds the fixed-size record describing a board and loads it at the start of the boot EEPROM,
// next to writing the FPGA bitstream to flash. FlashAtFactory takes the bitstream and the record's
// CRC from one image, so the two agree. FactoryRecord starts from zeros and fills fields at fixed
// offsets, so whatever it does not set reads as 0.
constexpr size_t kRecordBytes = 188;

fpga_image::Variant ImageVariant(CameraVariant variant) {
  return variant == CameraVariant::B ? fpga_image::Variant::B : fpga_image::Variant::T;
}

// Copies at most capacity - 1 characters and no terminator; the zeroed record supplies it.
void PutText(std::vector<uint8_t>& record, size_t at, size_t capacity, const char* text) {
  memcpy(&record[at], text, std::min(strlen(text), capacity - 1));
}
// Least significant byte first: 0x800 in 4 bytes becomes 00 08 00 00. The caller keeps the field
// inside the record.
void Put(std::vector<uint8_t>& record, size_t at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Seconds of the build stamp "Mmm d yyyy hh:mm:ss" as local time, as the core notes a build date.
int64_t BuildSeconds(const char* stamp) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char month[4] = {};
  struct tm when = {};
  if (sscanf(stamp, "%3s %d %d %d:%d:%d", month, &when.tm_mday, &when.tm_year, &when.tm_hour, &when.tm_min,
             &when.tm_sec) != 6)
    return 0;
  // "Mar" is found at offset 6, and 6 / 3 gives tm_mon 2. An unknown name counts as January.
  const char* found = strstr(kMonths, month);
  when.tm_mon = found ? static_cast<int>(found - kMonths) / 3 : 0;
  when.tm_year -= 1900;
  // As UTC: mktime would read the time zone, which races with other threads' time-zone reads.
  return static_cast<int64_t>(timegm(&when));
}

}  // namespace

std::vector<uint8_t> FactoryRecord(CameraVariant variant, uint32_t imageCrc) {
  const CameraVariantTraits& traits = TraitsOf(variant);
  std::vector<uint8_t> record(kRecordBytes, 0);
  PutText(record, 0, 20, "SV000000");
  Put(record, 20, kRecordBytes, 4);
  PutText(record, 24, 32, traits.productName);
  PutText(record, 56, 8, "0.1");
  Put(record, 92, 0x800, 4);  // flags
  Put(record, 116, fpga_image::kPackedFirmwareVersion, 4);
  Put(record, 120, static_cast<uint64_t>(BuildSeconds(fpga_image::kFirmwareBuildDate)), 8);
  // Six 4-byte offsets take bytes 128 to 151.
  for (size_t i = 0; i < 6; ++i) Put(record, 128 + 4 * i, traits.flashOffsets[i], 4);
  Put(record, 184, imageCrc, 4);
  return record;
}

void FlashAtFactory(Camera& camera, SpiFlash* flash) {
  const CameraVariant variant = camera.Variant().value_or(CameraVariant::T);
  const fpga_image::Image image = fpga_image::ImageOf(ImageVariant(variant));
  // Without a flash only the EEPROM is programmed.
  if (flash != nullptr)
    flash->Fill(TraitsOf(variant).flashOffsets[1],
                std::vector<uint8_t>(image.bitstream(), image.bitstream() + image.bitstreamBytes()));
  camera.BootEeprom().Load(0, FactoryRecord(variant, image.crc()));
}

BoardFiles BoardFilesIn(const std::string& dir, const std::string& name) {
  const std::string base = dir + "/" + name;
  return {base + ".flash", base + ".eeprom", base + ".sensor-eeprom"};
}

}  // namespace sim::pcie
