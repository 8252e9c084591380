// Keys of stored settings: a tree read from the registry store in one piece, and the value forms settings use.
#include "settings_registry_key.h"

#include <cstring>
#include <memory>
#include <utility>

namespace zo {

using namespace platform;

RegKey SettingRegKey::hive(int scope) { return scope == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

long SettingRegKey::read(RegKey parent, const std::string& path, SettingRegKey* key) {
  auto tree = std::make_shared<RegTree>();
  const long result = RegReadTree(parent, path, tree.get());
  *key = result == kRegSuccess ? SettingRegKey(tree, tree.get()) : SettingRegKey();
  return result;
}

long SettingRegKey::open(const std::string& name, SettingRegKey* key) const {
  const RegTree* sub = node_ ? node_->findKey(name) : nullptr;
  *key = sub ? SettingRegKey(root_, sub) : SettingRegKey();
  return sub ? kRegSuccess : kRegFileNotFound;
}

long SettingRegKey::query(const std::string& name, uint32_t* type, uint32_t* size) const {
  const RegTreeValue* value = node_ ? node_->findValue(name) : nullptr;
  *size = value ? static_cast<uint32_t>(value->data.size()) : 0;
  if (value) *type = value->type;
  return value ? kRegSuccess : kRegFileNotFound;
}

long SettingRegKey::readRaw(const std::string& name, uint32_t* type, std::vector<uint8_t>* data) const {
  const RegTreeValue* value = node_ ? node_->findValue(name) : nullptr;
  if (!value) return kRegFileNotFound;
  *type = value->type;
  *data = value->data;
  return kRegSuccess;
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
  if (node_)
    for (const RegTree& sub : node_->subKeys) names.push_back(sub.name);
  return names;
}

uint32_t SettingRegKey::subKeyCount() const { return node_ ? static_cast<uint32_t>(node_->subKeys.size()) : 0; }

void setDword(RegTree& key, const std::string& name, uint32_t value) {
  key.setValue(name, kRegDword, &value, sizeof(value));
}

void setString(RegTree& key, const std::string& name, const std::string& text) {
  key.setValue(name, kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

void setMultiString(RegTree& key, const std::string& name, const std::vector<std::string>& texts) {
  const auto data = packMultiString(texts);
  key.setValue(name, kRegMultiSz, data.data(), static_cast<uint32_t>(data.size()));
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
