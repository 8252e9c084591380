// An open key of the registry store with the value reads and writes that stored settings use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace zo {

// Owns one key handle (closed on destruction). Bound to one thread at a time.
class SettingRegKey {
 public:
  SettingRegKey() = default;
  ~SettingRegKey();
  SettingRegKey(SettingRegKey&& other) noexcept;
  SettingRegKey& operator=(SettingRegKey&& other) noexcept;
  SettingRegKey(const SettingRegKey&) = delete;
  SettingRegKey& operator=(const SettingRegKey&) = delete;

  // The hive of a scope: 0 the system-wide tree, any other value the user's.
  static platform::RegKey hive(int scope);
  // Each returns the store's result code; the key is valid only on kRegSuccess.
  static long create(platform::RegKey parent, const std::string& path, bool isVolatile, SettingRegKey* key);
  static long open(platform::RegKey parent, const std::string& path, SettingRegKey* key);

  platform::RegKey get() const { return key_; }
  bool valid() const { return key_ != platform::kRegInvalidKey; }

  long setDword(const std::string& name, uint32_t value) const;
  long setString(const std::string& name, const std::string& text) const;
  long setMultiString(const std::string& name, const std::vector<std::string>& texts) const;

  // type and size of a value; kRegFileNotFound when it is missing.
  long query(const std::string& name, uint32_t* type, uint32_t* size) const;
  long readRaw(const std::string& name, uint32_t* type, std::vector<uint8_t>* data) const;
  std::optional<uint32_t> readDword(const std::string& name) const;
  // REG_SZ or REG_EXPAND_SZ text, without its terminating zero.
  std::optional<std::string> readString(const std::string& name) const;
  std::optional<std::vector<std::string>> readMultiString(const std::string& name) const;

  std::vector<std::string> subKeyNames() const;
  uint32_t subKeyCount() const;

 private:
  explicit SettingRegKey(platform::RegKey key) : key_(key) {}
  void close();

  platform::RegKey key_ = platform::kRegInvalidKey;
};

// The texts of a multi-string: each closed by a zero, then a final zero.
std::vector<uint8_t> packMultiString(const std::vector<std::string>& texts);
// Splits multi-string data. With expectedCount the data is read as that many texts (empty ones
// included, as packMultiString writes them); without it reading stops at the first empty text.
std::vector<std::string> unpackMultiString(const std::vector<uint8_t>& data,
                                           std::optional<uint32_t> expectedCount = std::nullopt);

}  // namespace zo
