// CRegistry and CRegEntry over the wide registry calls.
#include "reg_access.h"

#include <algorithm>
#include <cwctype>

using namespace platform;

namespace {

// Keeps the values of one registry key as typed entries in memory and writes each change through
// to the registry. CRegistry opens the key and loads its values into CRegEntry objects, whose
// setters update their own copy and then ask the owner for a key. Each keyForWrite that yields a
// key is paired with doneWrite, which closes it again when crOpenPerAccess is set. Names and paths
// are compared without regard to case.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Gives the stored form of a text, UTF-8 with a closing null: "ab" becomes 3 bytes.
std::vector<uint8_t> TextBytes(const std::wstring& text) {
  const std::string utf8 = WideToUtf8(text);
  std::vector<uint8_t> bytes(utf8.begin(), utf8.end());
  bytes.push_back(0);
  return bytes;
}

}  // namespace

bool CRegEntry::setString(const std::wstring& text) {
  m_type = ceString;
  // Only the copy in memory is cut to kTextCacheUnits; the registry gets the whole text. The copy
  // changes before the key is asked for, so it holds the new value even when the write fails.
  m_text = text.substr(0, kTextCacheUnits);
  const std::vector<uint8_t> bytes = TextBytes(text);
  const HKEY key = m_owner->keyForWrite();
  if (key == kRegInvalidKey) return false;
  const bool ok = RegSetValue(key, WideToUtf8(m_name), kRegSz, bytes.data(), uint32_t(bytes.size())) == kRegSuccess;
  m_owner->doneWrite();
  return ok;
}

bool CRegEntry::setDword(uint32_t value) {
  m_type = ceDword;
  m_dword = value;
  const HKEY key = m_owner->keyForWrite();
  if (key == kRegInvalidKey) return false;
  const bool ok = RegSetValue(key, WideToUtf8(m_name), kRegDword, &value, sizeof value) == kRegSuccess;
  m_owner->doneWrite();
  return ok;
}

bool CRegEntry::setBinary(const std::vector<uint8_t>& bytes) {
  m_type = ceBinary;
  m_binary = bytes;
  const HKEY key = m_owner->keyForWrite();
  if (key == kRegInvalidKey) return false;
  const bool ok = RegSetValue(key, WideToUtf8(m_name), kRegBinary, bytes.data(), uint32_t(bytes.size())) == kRegSuccess;
  m_owner->doneWrite();
  return ok;
}

// Joins the strings, each with its null, and ends the list with one more: "a" and "bc" become 61
// 00 62 63 00 00. An empty list is a single null.
bool CRegEntry::setMultiString(const std::vector<std::wstring>& strings) {
  m_type = ceMultiString;
  m_strings = strings;
  std::vector<uint8_t> bytes;
  for (const auto& s : strings) {
    const std::vector<uint8_t> one = TextBytes(s);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  bytes.push_back(0);
  const HKEY key = m_owner->keyForWrite();
  if (key == kRegInvalidKey) return false;
  const bool ok =
      RegSetValue(key, WideToUtf8(m_name), kRegMultiSz, bytes.data(), uint32_t(bytes.size())) == kRegSuccess;
  m_owner->doneWrite();
  return ok;
}

// Multi-strings come back with a null after each string, so "a" and "b" give 4 characters. Binary
// entries give an empty text.
std::wstring CRegEntry::asText() const {
  switch (m_type) {
    case ceString: return m_text;
    case ceDword: return std::to_wstring(m_dword);
    case ceMultiString: {
      std::wstring all;
      for (const auto& s : m_strings) {
        all += s;
        all += L'\0';
      }
      return all;
    }
    default: return {};
  }
}

// Takes over data already read from the registry and writes nothing back.
void CRegEntry::load(uint32_t type, const std::vector<uint8_t>& data) {
  switch (type) {
    case kRegSz: {
      std::string text(data.begin(), data.end());
      // Cuts at the first null; without one, find gives npos and the whole text stays.
      text = text.substr(0, text.find('\0'));
      m_type = ceString;
      m_text = Utf8ToWide(text).substr(0, kTextCacheUnits);
      break;
    }
    case kRegDword:
      m_type = ceDword;
      m_dword = 0;
      // Puts the bytes together with the lowest first: 01 02 00 00 gives 513. Missing bytes count
      // as zero.
      for (std::size_t i = 0; i < 4 && i < data.size(); ++i) m_dword |= uint32_t(data[i]) << (8 * i);
      break;
    case kRegBinary:
      m_type = ceBinary;
      m_binary = data;
      break;
    case kRegMultiSz: {
      m_type = ceMultiString;
      m_strings.clear();
      std::string current;
      for (uint8_t b : data) {
        if (b != 0) {
          current += char(b);
        } else if (!current.empty()) {
          m_strings.push_back(Utf8ToWide(current));
          current.clear();
        }
      }
      break;
    }
    default: break;
  }
}

CRegistry::~CRegistry() { close(); }

bool CRegistry::open(const std::wstring& path, HKEY root, uint32_t access) {
  // Opening the same path again keeps the entries, so references to them stay valid; another path
  // destroys them.
  if (!EqualNoCase(path, m_path)) m_entries.clear();
  m_path = path;
  m_root = root;
  m_access = access;
  // Has to come before the new open, which overwrites m_key and would lose the old handle.
  close();
  long rc = kRegSuccess;
  if (m_flags & crCreate)
    rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, access | KEY_CREATE_SUB_KEY, nullptr, &m_key, nullptr);
  else
    rc = RegOpenKeyExW(root, path.c_str(), 0, access, &m_key);
  if (rc != kRegSuccess) {
    m_key = kRegInvalidKey;
    return false;
  }
  m_flags |= crLoading;
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; RegEnumValue(m_key, i, &name, &type, &data) == kRegSuccess; ++i) {
    // Values of other types get no entry.
    if (type != kRegSz && type != kRegBinary && type != kRegDword && type != kRegMultiSz) continue;
    entry(Utf8ToWide(name)).load(type, data);
  }
  m_flags &= ~uint32_t(crLoading);
  // The path, root and access kept above let keyForWrite open the key again.
  if (m_flags & crOpenPerAccess) close();
  return true;
}

// Finds the entry or adds one in memory only. Entries are held by pointer, so a returned reference
// survives growth of the vector.
CRegEntry& CRegistry::entry(const std::wstring& name) {
  for (auto& e : m_entries)
    if (EqualNoCase(e->name(), name)) return *e;
  m_entries.push_back(std::make_unique<CRegEntry>(this, name));
  return *m_entries.back();
}

bool CRegistry::keyExists(const std::wstring& path, HKEY root) {
  HKEY key = kRegInvalidKey;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != kRegSuccess) return false;
  RegCloseKey(key);
  return true;
}

bool CRegistry::deleteKey() {
  close();
  const long rc = RegDeleteTree(m_root, WideToUtf8(m_path));
  // A key that is already absent counts as deleted.
  return rc == kRegSuccess || rc == kRegFileNotFound;
}

// Resetting the handle makes repeated calls harmless, as open, deleteKey and the destructor all
// come through here.
void CRegistry::close() {
  if (m_key != kRegInvalidKey) RegCloseKey(m_key);
  m_key = kRegInvalidKey;
}

// Returns the open handle, or opens one when crOpenPerAccess is set and a path is known. Otherwise
// the result is kRegInvalidKey, on which the setters return false.
HKEY CRegistry::keyForWrite() {
  if (m_key == kRegInvalidKey && (m_flags & crOpenPerAccess) && !m_path.empty()) {
    const long rc = (m_flags & crCreate) ? RegCreateKeyExW(m_root, m_path.c_str(), 0, nullptr, 0, m_access | KEY_CREATE_SUB_KEY,
                                                           nullptr, &m_key, nullptr)
                                         : RegOpenKeyExW(m_root, m_path.c_str(), 0, m_access, &m_key);
    if (rc != kRegSuccess) m_key = kRegInvalidKey;
  }
  return m_key;
}

// Without crOpenPerAccess the key stays open for the next write.
void CRegistry::doneWrite() {
  if (m_flags & crOpenPerAccess) close();
}
