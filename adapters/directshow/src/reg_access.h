// Registry access with cached values: CRegistry holds one open key and CRegEntry one value of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_w.h"

class CRegistry;

class CRegEntry {
 public:
  enum Type { ceNone, ceString, ceBinary, ceDword, ceMultiString };
  CRegEntry(CRegistry* owner, const std::wstring& name) : m_owner(owner), m_name(name) {}
  virtual ~CRegEntry() = default;

  const std::wstring& name() const { return m_name; }
  Type type() const { return m_type; }
  // Each writes the value to the key at once; false when the store refuses.
  bool setString(const std::wstring& text);
  bool setDword(uint32_t value);
  bool setBinary(const std::vector<uint8_t>& bytes);
  bool setMultiString(const std::vector<std::wstring>& strings);
  // string: the text; DWORD: decimal; multi-string: the strings, each with its terminator.
  std::wstring asText() const;
  uint32_t dword() const { return m_dword; }
  const std::vector<uint8_t>& binary() const { return m_binary; }

  void load(uint32_t type, const std::vector<uint8_t>& data);

 private:
  static constexpr std::size_t kTextCacheUnits = 2048;
  CRegistry* m_owner;
  std::wstring m_name;
  Type m_type = ceNone;
  uint32_t m_dword = 0;
  std::wstring m_text;  // at most kTextCacheUnits
  std::vector<uint8_t> m_binary;
  std::vector<std::wstring> m_strings;
};

class CRegistry {
 public:
  enum Flags : uint32_t { crCreate = 0x1, crOpenPerAccess = 0x2, crLoading = 0x8 };
  explicit CRegistry(uint32_t flags = 0) : m_flags(flags) {}
  virtual ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  bool open(const std::wstring& path, platform::HKEY root, uint32_t access);
  // The cached value of that name (case ignored), added empty when missing.
  CRegEntry& entry(const std::wstring& name);
  static bool keyExists(const std::wstring& path, platform::HKEY root);
  // Deletes the key with all its sub-keys, then closes.
  bool deleteKey();
  void close();

  // The open key for one write; null when it cannot be opened.
  platform::HKEY keyForWrite();
  void doneWrite();

 private:
  uint32_t m_flags;
  platform::HKEY m_key = platform::kRegInvalidKey;
  platform::HKEY m_root = platform::HKEY_LOCAL_MACHINE;
  uint32_t m_access = 0;
  std::wstring m_path;
  std::vector<std::unique_ptr<CRegEntry>> m_entries;
};
