// The non-volatile user-data block: decoding of both formats and encoding of the current one.
#include "driver_framework/user_data.h"

#include <algorithm>
#include <cstring>

#include "driver_framework/crc32.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr const char* kInterpretFunction = "zo::DeviceBase::InterpretUserData";

uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void writeU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A text field ends at its first zero byte.
std::string fieldText(const uint8_t* p, size_t length) {
  const auto* text = reinterpret_cast<const char*>(p);
  return std::string(text, strnlen(text, length));
}

// Reads forward through [pos, end) and refuses to step past end.
class FieldReader {
 public:
  FieldReader(const uint8_t* pos, const uint8_t* end) : m_pos(pos), m_end(end) {}
  bool atEnd() const { return m_pos >= m_end; }
  bool byte(uint8_t& v) { return take(1, [&](const uint8_t* p) { v = *p; }); }
  bool word(uint16_t& v) { return take(2, [&](const uint8_t* p) { v = readU16(p); }); }
  bool text(size_t length, std::string& v) { return take(length, [&](const uint8_t* p) { v = fieldText(p, length); }); }
  // Record data may be binary: every byte of it.
  bool bytes(size_t length, std::string& v) {
    return take(length, [&](const uint8_t* p) { v.assign(reinterpret_cast<const char*>(p), length); });
  }

 private:
  template <typename F>
  bool take(size_t length, F&& f) {
    if (size_t(m_end - m_pos) < length) return false;
    f(m_pos);
    m_pos += length;
    return true;
  }
  const uint8_t* m_pos;
  const uint8_t* m_end;
};

// One record of the current format; false at the end of the records or of the payload.
bool readRecordV2(FieldReader& in, UserDataEntry& entry) {
  uint8_t nameLength = 0, access = 0, passwordLength = 0;
  uint16_t dataLength = 0;
  if (!in.byte(nameLength) || !in.text(nameLength, entry.name) || !in.word(dataLength) ||
      !in.bytes(dataLength, entry.data) || !in.byte(access) || access == 0) {
    return false;
  }
  entry.access = access;
  if (access & udarPassword) {
    if (!in.byte(passwordLength) || !in.text(passwordLength, entry.password)) return false;
  }
  entry.validated = true;
  return true;
}

// The payload length of a current-format block whose checksum holds; false (logged) otherwise.
bool checkV2(const uint8_t* block, size_t size, uint32_t& payload, LogMsgWriter* log) {
  if (size < kUserDataHeaderSize) return false;
  payload = readU32(block + 4);
  if (payload > size - kUserDataHeaderSize) {
    if (log) {
      log->writeError("%s: UserData(Ver. 2): ERROR!!! Payload length %u exceeds the block size of %zu bytes\n",
                      kInterpretFunction, payload, size);
    }
    return false;
  }
  const uint32_t stored = readU32(block + 8);
  uint32_t computed = 0;
  const int code = Crc32().Calculate(block + kUserDataHeaderSize, payload, computed);
  if (code != 0 || computed != stored) {
    if (log) {
      log->writeError("%s: UserData(Ver. 2): ERROR!!! Checksum result: %d(should be:%d), errorCode: %d\n",
                      kInterpretFunction, int(stored), int(computed), code);
    }
    return false;
  }
  return true;
}

void decodeV2(const uint8_t* block, size_t size, std::vector<UserDataEntry>& records, LogMsgWriter* log) {
  uint32_t payload = 0;
  if (!checkV2(block, size, payload, log)) return;
  FieldReader in(block + kUserDataHeaderSize, block + kUserDataHeaderSize + payload);
  for (UserDataEntry entry; !in.atEnd() && readRecordV2(in, entry); entry = UserDataEntry()) {
    if (entry.name.empty() && entry.data.empty()) continue;
    records.push_back(std::move(entry));
  }
}

// The payload length of an older-format block whose checksum holds; false (logged) otherwise.
bool checkV1(const uint8_t* block, size_t size, uint16_t& payload, LogMsgWriter* log) {
  if (size < kUserDataV1HeaderSize) return false;
  payload = readU16(block + 4);
  const uint16_t stored = readU16(block + 6);
  if (payload > size - kUserDataV1HeaderSize) {
    if (log) {
      log->writeError("%s: ERROR!!! Userdata payload length %u exceeds the block size of %zu bytes\n",
                      kInterpretFunction, unsigned(payload), size);
    }
    return false;
  }
  const uint8_t* begin = block + kUserDataV1HeaderSize;
  uint32_t sum = 0;
  for (size_t i = 0; i < payload; ++i) sum += begin[i];
  if (uint16_t(sum) != stored) {
    if (log) log->writeError("%s: ERROR!!! Userdata wrong Checksumm=%d\n", kInterpretFunction, int(stored));
    return false;
  }
  return true;
}

void decodeV1(const uint8_t* block, size_t size, std::vector<UserDataEntry>& records, LogMsgWriter* log) {
  uint16_t payload = 0;
  if (!checkV1(block, size, payload, log)) return;
  const uint8_t* begin = block + kUserDataV1HeaderSize;
  FieldReader in(begin, begin + payload);
  uint8_t length = 0;
  for (int field = 0; in.byte(length); ++field) {
    UserDataEntry entry;
    if (!in.text(length, entry.data)) break;
    if (length == 0) continue;
    entry.name = "Entry" + std::to_string(field);
    entry.access = udarReadWrite;
    entry.validated = true;
    records.push_back(std::move(entry));
  }
}

}  // namespace

void DecodeUserDataBlock(const uint8_t* block, size_t size, std::vector<UserDataEntry>& records, LogMsgWriter* log) {
  records.clear();
  if (block == nullptr || size < 4) return;
  switch (readU32(block)) {
    case kUserDataFormatV1: decodeV1(block, size, records, log); break;
    case kUserDataFormatV2: decodeV2(block, size, records, log); break;
    default: break;
  }
}

bool UserDataBlockIntact(const uint8_t* block, size_t size) {
  if (block == nullptr || size < 4) return false;
  uint32_t payload = 0;
  uint16_t payloadV1 = 0;
  const uint32_t format = readU32(block);
  if (format == kUserDataFormatV1) return checkV1(block, size, payloadV1, nullptr);
  return format == kUserDataFormatV2 && checkV2(block, size, payload, nullptr);
}

UserDataEntry ClipUserDataEntry(const UserDataEntry& entry) {
  UserDataEntry clipped = entry;
  if (clipped.name.size() > kUserDataMaxNameLength) clipped.name.resize(kUserDataMaxNameLength);
  if (clipped.data.size() > kUserDataMaxDataLength) clipped.data.resize(kUserDataMaxDataLength);
  if (clipped.password.size() > kUserDataMaxPasswordLength) clipped.password.resize(kUserDataMaxPasswordLength);
  return clipped;
}

size_t UserDataRecordSize(const UserDataEntry& entry) {
  const UserDataEntry e = ClipUserDataEntry(entry);
  size_t needed = e.name.size() + e.data.size() + 4;
  if (e.access & udarPassword) needed += e.password.size() + 1;
  return needed;
}

void AppendUserDataRecord(std::vector<uint8_t>& out, const UserDataEntry& entry) {
  const UserDataEntry e = ClipUserDataEntry(entry);
  out.push_back(uint8_t(e.name.size()));
  out.insert(out.end(), e.name.begin(), e.name.end());
  out.push_back(uint8_t(e.data.size()));
  out.push_back(uint8_t(e.data.size() >> 8));
  out.insert(out.end(), e.data.begin(), e.data.end());
  out.push_back(uint8_t(e.access));
  if (e.access & udarPassword) {
    out.push_back(uint8_t(e.password.size()));
    out.insert(out.end(), e.password.begin(), e.password.end());
  }
}

int SealUserDataBlock(uint8_t* block, size_t size) {
  if (block == nullptr || size < kUserDataHeaderSize) return 1;
  const size_t payload = size - kUserDataHeaderSize;
  uint32_t crc = 0;
  const int code = Crc32().Calculate(block + kUserDataHeaderSize, payload, crc);
  if (code != 0) return code;
  writeU32(block + 8, crc);
  writeU32(block + 4, uint32_t(payload));
  writeU32(block, kUserDataFormatV2);
  return 0;
}

}  // namespace zo
