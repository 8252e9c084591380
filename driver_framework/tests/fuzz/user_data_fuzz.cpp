// Fuzz target of the user-data block decoder: any bytes decode without reading outside the block.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver_framework/crc32.h"
#include "driver_framework/user_data.h"

namespace {

uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Most mutations break the checksum; a second pass with a repaired one reaches the record walk.
bool repairChecksum(std::vector<uint8_t>& block) {
  if (block.size() >= 12 && readU32(block.data()) == zo::kUserDataFormatV2) {
    const uint32_t payload = readU32(block.data() + 4);
    if (payload > block.size() - 12) return false;
    uint32_t crc = 0;
    zo::Crc32().Calculate(block.data() + 12, payload, crc);
    for (int i = 0; i < 4; ++i) block[8 + i] = uint8_t(crc >> (8 * i));
    return true;
  }
  if (block.size() >= 8 && readU32(block.data()) == zo::kUserDataFormatV1) {
    const size_t payload = size_t(block[4] | block[5] << 8);
    if (payload > block.size() - 8) return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < payload; ++i) sum += block[8 + i];
    block[6] = uint8_t(sum);
    block[7] = uint8_t(sum >> 8);
    return true;
  }
  return false;
}

size_t decode(const std::vector<uint8_t>& block) {
  std::vector<zo::UserDataEntry> records;
  zo::DecodeUserDataBlock(block.empty() ? nullptr : block.data(), block.size(), records, nullptr);
  size_t total = 0;
  for (const auto& r : records) total += zo::UserDataRecordSize(r);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copies of exactly size bytes, so any read past the end is caught.
  std::vector<uint8_t> block(data, data + size);
  size_t total = decode(block);
  if (repairChecksum(block)) total += decode(block);
  return total > (size_t(1) << 40) ? 1 : 0;
}
