// The file that holds one registry key: its sub-key index and its values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::registry {

struct SubKeyEntry {
  std::string name;      // with the case it was created with
  std::string location;  // "k<N>" inside the key's directory, or an absolute path for a volatile key
  bool isVolatile = false;
};

struct ValueEntry {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// Sub-keys and values are kept in creation order, which enumeration follows.
struct KeyData {
  uint64_t nextId = 1;  // names the next sub-key directory; never reused
  bool isVolatile = false;
  std::vector<SubKeyEntry> subKeys;
  std::vector<ValueEntry> values;
};

enum class ReadResult { kOk, kMissing, kCorrupt };

// Name of the key file inside a key's directory.
inline constexpr const char* kKeyFileName = "key";

std::vector<uint8_t> EncodeKeyData(const KeyData& data);
std::optional<KeyData> DecodeKeyData(const std::vector<uint8_t>& bytes);

ReadResult ReadKeyFile(const std::string& directory, KeyData* data);
// Writes a temporary file beside the key file and renames it over the key file (ReplaceFile),
// so readers see either the old or the new content.
bool WriteKeyFile(const std::string& directory, const KeyData& data);

}  // namespace platform::registry
