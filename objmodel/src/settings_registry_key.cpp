// An open key of the registry store with the value reads and writes that stored settings use.
#include "settings_registry_key.h"

#include <cstring>
#include <utility>

namespace zo {

using namespace platform;

SettingRegKey::~SettingRegKey() { close(); }

SettingRegKey::SettingRegKey(SettingRegKey&& other) noexcept
    : key_(std::exchange(other.key_, kRegInvalidKey)) {}

SettingRegKey& SettingRegKey::operator=(SettingRegKey&& other) noexcept {
  if (this != &other) {
    close();
    key_ = std::exchange(other.key_, kRegInvalidKey);
  }
  return *this;
}

void SettingRegKey::close() {
  if (key_ != kRegInvalidKey && key_ != HKEY_LOCAL_MACHINE && key_ != HKEY_CURRENT_USER) RegCloseKey(key_);
  key_ = kRegInvalidKey;
}

RegKey SettingRegKey::hive(int scope) { return scope == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

long SettingRegKey::create(RegKey parent, const std::string& path, bool isVolatile, SettingRegKey* key) {
  RegKey handle = kRegInvalidKey;
  uint32_t disposition = 0;
  const long result = RegCreateKey(parent, path, isVolatile ? kRegOptionVolatile : kRegOptionNonVolatile,
                                   &handle, &disposition);
  *key = SettingRegKey(result == kRegSuccess ? handle : kRegInvalidKey);
  return result;
}

long SettingRegKey::open(RegKey parent, const std::string& path, SettingRegKey* key) {
  RegKey handle = kRegInvalidKey;
  const long result = RegOpenKey(parent, path, &handle);
  *key = SettingRegKey(result == kRegSuccess ? handle : kRegInvalidKey);
  return result;
}

long SettingRegKey::setDword(const std::string& name, uint32_t value) const {
  return RegSetValue(key_, name, kRegDword, &value, sizeof(value));
}

long SettingRegKey::setString(const std::string& name, const std::string& text) const {
  return RegSetValue(key_, name, kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

long SettingRegKey::setMultiString(const std::string& name, const std::vector<std::string>& texts) const {
  const auto data = packMultiString(texts);
  return RegSetValue(key_, name, kRegMultiSz, data.data(), static_cast<uint32_t>(data.size()));
}

long SettingRegKey::query(const std::string& name, uint32_t* type, uint32_t* size) const {
  *size = 0;
  return RegQueryValue(key_, name, type, nullptr, size);
}

long SettingRegKey::readRaw(const std::string& name, uint32_t* type, std::vector<uint8_t>* data) const {
  uint32_t size = 0;
  long result = RegQueryValue(key_, name, type, nullptr, &size);
  if (result != kRegSuccess) return result;
  data->assign(size, 0);
  result = RegQueryValue(key_, name, type, data->data(), &size);
  if (result == kRegSuccess) data->resize(size);
  return result;
}

std::optional<uint32_t> SettingRegKey::readDword(const std::string& name) const {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (readRaw(name, &type, &data) != kRegSuccess || data.size() < sizeof(uint32_t)) return std::nullopt;
  uint32_t value = 0;
  std::memcpy(&value, data.data(), sizeof(value));
  return value;
}

std::optional<std::string> SettingRegKey::readString(const std::string& name) const {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (readRaw(name, &type, &data) != kRegSuccess) return std::nullopt;
  std::string text(data.begin(), data.end());
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

std::optional<std::vector<std::string>> SettingRegKey::readMultiString(const std::string& name) const {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (readRaw(name, &type, &data) != kRegSuccess) return std::nullopt;
  return unpackMultiString(data);
}

std::vector<std::string> SettingRegKey::subKeyNames() const {
  std::vector<std::string> names;
  std::string name;
  for (uint32_t index = 0; RegEnumKey(key_, index, &name) == kRegSuccess; ++index) names.push_back(name);
  return names;
}

uint32_t SettingRegKey::subKeyCount() const {
  uint32_t subKeys = 0;
  uint32_t values = 0;
  return RegQueryInfoKey(key_, &subKeys, &values) == kRegSuccess ? subKeys : 0;
}

std::vector<uint8_t> packMultiString(const std::vector<std::string>& texts) {
  std::vector<uint8_t> data;
  for (const auto& text : texts) {
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
  }
  data.push_back(0);
  return data;
}

std::vector<std::string> unpackMultiString(const std::vector<uint8_t>& data,
                                           std::optional<uint32_t> expectedCount) {
  std::vector<std::string> texts;
  size_t pos = 0;
  while (pos < data.size()) {
    if (expectedCount ? texts.size() >= *expectedCount : data[pos] == 0) break;
    size_t end = pos;
    while (end < data.size() && data[end] != 0) ++end;
    texts.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos),
                       data.begin() + static_cast<std::ptrdiff_t>(end));
    pos = end + 1;
  }
  return texts;
}

}  // namespace zo
