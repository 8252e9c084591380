// The table of settings kept in process memory: setting name to XML text.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace zo {

// One per process (instance()), alive while the library is loaded. Thread-safe; callers also hold
// the object model's process-wide lock. Names are compared byte for byte.
class CSettingRAMTable {
 public:
  static CSettingRAMTable& instance();

  // Adds or replaces the text; true when an existing text was replaced.
  bool store(const std::string& name, const std::string& text);
  // The stored text; zo::ECantAccessData when the name is absent.
  std::string find(const std::string& name) const;
  // Replaces the text of an existing entry; zo::ECantAccessData when there is none.
  void write(const std::string& name, const std::string& text);
  // zo::ECantAccessData "Could not locate setting '%s' in RAM" when absent.
  void remove(const std::string& name);
  bool contains(const std::string& name) const;
  void clear();

 private:
  mutable std::mutex mutex_;  // guards texts_
  std::map<std::string, std::string> texts_;
};

// "Can't access data '<name>'", the text of zo::ECantAccessData for a setting that cannot be reached.
std::string accessText(const std::string& name);

}  // namespace zo
