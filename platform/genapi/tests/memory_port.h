// A register image behind IPort for tests, counting its reads and writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/genapi/interfaces.h"

// Backs IPort with a byte vector, so that register accesses made through a node map land in memory
// a test can inspect or preset. Read and Write check the bounds before they copy and count only
// accesses that passed. The mode is merely reported: neither of them enforces it. putLE and getLE
// reach the bytes directly, without bounds check or counting.
class MemoryPort : public platform::genapi::IPort {
 public:
  explicit MemoryPort(size_t size = 0x10000) : bytes(size, 0) {}
  void Read(void* buffer, int64_t address, int64_t length) override {
    check(address, length);
    std::memcpy(buffer, bytes.data() + address, static_cast<size_t>(length));
    ++reads;
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    check(address, length);
    std::memcpy(bytes.data() + address, buffer, static_cast<size_t>(length));
    ++writes;
  }
  platform::genapi::EAccessMode GetAccessMode() const override { return mode; }
  void putLE(size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint64_t getLE(size_t at, int n) const {
    uint64_t v = 0;
    // Walks from the highest byte down, so the byte at the lowest address ends up least
    // significant: bytes 34 12 give 0x12, then 0x1234.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<size_t>(i)];
    return v;
  }

  std::vector<uint8_t> bytes;
  int reads = 0;
  int writes = 0;
  platform::genapi::EAccessMode mode = platform::genapi::RW;

 private:
  void check(int64_t address, int64_t length) const {
    // address + length could overflow: compared as address > size - length instead.
    if (address < 0 || length < 0 || static_cast<uint64_t>(length) > bytes.size() ||
        static_cast<uint64_t>(address) > bytes.size() - static_cast<uint64_t>(length))
      throw platform::genapi::AccessException("address outside the test image");
  }
};
