// The table of settings kept in process memory: setting name to XML text.
#include "settings_memory.h"

#include "support/exceptions.h"

namespace zo {

// Keeps setting texts in one process-wide map from name to XML text, under a mutex held through
// each access; reading, overwriting or removing an absent name throws, whereas store and contains
// accept one.
std::string accessText(const std::string& name) { return "Can't access data '" + name + "'"; }

CSettingRAMTable& CSettingRAMTable::instance() {
  // Built on the first call; the language makes that initialisation safe between threads.
  static CSettingRAMTable table;
  return table;
}

bool CSettingRAMTable::store(const std::string& name, const std::string& text) {
  std::lock_guard lock(mutex_);
  auto [it, added] = texts_.insert_or_assign(name, text);
  // added is false when the name was already present, so the negation reports a replacement.
  return !added;
}

std::string CSettingRAMTable::find(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = texts_.find(name);
  if (it == texts_.end()) throw ECantAccessData(accessText(name));
  // The copy is made before the lock is released, so later writes cannot change what the caller
  // holds.
  return it->second;
}

void CSettingRAMTable::write(const std::string& name, const std::string& text) {
  std::lock_guard lock(mutex_);
  const auto it = texts_.find(name);
  if (it == texts_.end()) throw ECantAccessData(accessText(name));
  it->second = text;
}

void CSettingRAMTable::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (texts_.erase(name) == 0) throw ECantAccessData("Could not locate setting '" + name + "' in RAM");
}

bool CSettingRAMTable::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return texts_.count(name) != 0;
}

void CSettingRAMTable::clear() {
  std::lock_guard lock(mutex_);
  texts_.clear();
}

}  // namespace zo
