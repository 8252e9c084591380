// The non-volatile user-data block: its records and the "UserData(Ver. 2)" and older byte formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zo {

class LogMsgWriter;

// Access bits of a record.
enum TUserDataAccess : int32_t {
  udarRead = 1,
  udarWrite = 2,
  udarPassword = 4,
  udarReadWrite = udarRead | udarWrite,
  udarReadWithPassword = udarRead | udarPassword,
  udarWriteWithPassword = udarWrite | udarPassword,
  udarFull = udarRead | udarWrite | udarPassword
};

inline constexpr uint32_t kUserDataFormatV2 = 0x029A0002u;
inline constexpr uint32_t kUserDataFormatV1 = 0xC2324242u;
inline constexpr size_t kUserDataHeaderSize = 12;
inline constexpr size_t kUserDataV1HeaderSize = 8;
inline constexpr size_t kUserDataMaxNameLength = 255;
inline constexpr size_t kUserDataMaxDataLength = 65535;
inline constexpr size_t kUserDataMaxPasswordLength = 255;

// One decoded record.
struct UserDataEntry {
  std::string name;
  std::string data;
  std::string password;
  int32_t access = 0;
  bool validated = false;
};

// Decodes a block into records (emptied first). Reads only within size bytes and within the payload
// length the block states; checksum errors are logged through log (may be null) and give no records.
void DecodeUserDataBlock(const uint8_t* block, size_t size, std::vector<UserDataEntry>& records, LogMsgWriter* log);

// Whether the block carries one of the two format words and its checksum holds (the block is whole).
bool UserDataBlockIntact(const uint8_t* block, size_t size);

// Clips name, data and password to the lengths the format can hold.
UserDataEntry ClipUserDataEntry(const UserDataEntry& entry);
// Bytes the clipped record takes in a block.
size_t UserDataRecordSize(const UserDataEntry& entry);
// Appends the clipped record's bytes.
void AppendUserDataRecord(std::vector<uint8_t>& out, const UserDataEntry& entry);
// Writes format word, payload length and the CRC-32 of the payload into the header of a block of at
// least 12 bytes. Returns the checksum routine's code (0 on success); the header is left alone on failure.
int SealUserDataBlock(uint8_t* block, size_t size);

}  // namespace zo
