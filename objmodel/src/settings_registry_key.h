// Keys of stored settings: a tree read from the registry store in one piece, and the value forms settings use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace zo {

// One key of a setting as read from the store: the whole tree below the key that was read is a
// snapshot taken under one lock, so no writer of another process can change it half-way. Copies
// share the snapshot. Bound to one thread at a time.
class SettingRegKey {
 public:
  SettingRegKey() = default;

  // The hive of a scope: 0 the system-wide tree, any other value the user's.
  static platform::RegKey hive(int scope);
  // Reads the key at path below parent with everything below it; the store's result code, the key
  // is valid only on kRegSuccess.
  static long read(platform::RegKey parent, const std::string& path, SettingRegKey* key);
  // A direct sub-key of this key; kRegFileNotFound when there is none.
  long open(const std::string& name, SettingRegKey* key) const;

  bool valid() const { return node_ != nullptr; }
  // Stands for the key in messages, as a handle would.
  const void* id() const { return node_; }

  // type and size of a value; kRegFileNotFound when it is missing.
  long query(const std::string& name, uint32_t* type, uint32_t* size) const;
  long readRaw(const std::string& name, uint32_t* type, std::vector<uint8_t>* data) const;
  std::optional<uint32_t> readDword(const std::string& name) const;
  // REG_SZ or REG_EXPAND_SZ text, without its terminating zero.
  std::optional<std::string> readString(const std::string& name) const;
  std::optional<std::vector<std::string>> readMultiString(const std::string& name) const;

  std::vector<std::string> subKeyNames() const;
  uint32_t subKeyCount() const;
  const std::vector<platform::RegTreeValue>& values() const { return node_->values; }

 private:
  SettingRegKey(std::shared_ptr<const platform::RegTree> root, const platform::RegTree* node)
      : root_(std::move(root)), node_(node) {}

  std::shared_ptr<const platform::RegTree> root_;
  const platform::RegTree* node_ = nullptr;
};

// Value writes of a setting into a tree that is stored in one piece (platform::RegReplaceTree).
void setDword(platform::RegTree& key, const std::string& name, uint32_t value);
void setString(platform::RegTree& key, const std::string& name, const std::string& text);
void setMultiString(platform::RegTree& key, const std::string& name, const std::vector<std::string>& texts);

// The texts of a multi-string: each closed by a zero, then a final zero.
std::vector<uint8_t> packMultiString(const std::vector<std::string>& texts);
// Splits multi-string data. With expectedCount the data is read as that many texts (empty ones
// included, as packMultiString writes them); without it reading stops at the first empty text.
std::vector<std::string> unpackMultiString(const std::vector<uint8_t>& data,
                                           std::optional<uint32_t> expectedCount = std::nullopt);

}  // namespace zo
