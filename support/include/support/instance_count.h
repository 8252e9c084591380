// The library's table of live instances per class, and its report at shut-down.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace zo {

// Class name -> live count, one table per library (static libraries are linked into each library
// with hidden symbols). Thread-safe.
class InstanceCountTable {
 public:
  static InstanceCountTable& instance();
  void increment(const char* className);
  void decrement(const char* className);
  long count(const std::string& className) const;
  // The classes whose count is not 0, by name.
  std::map<std::string, long> liveInstances() const;

 private:
  InstanceCountTable() = default;
  struct State;
  State& state() const;
};

// Embedded in a class (as a member) to count its instances under className, which must outlive the
// counter (a string literal). Copies count as instances of their own.
class InstanceCounter {
 public:
  explicit InstanceCounter(const char* className) : m_className(className) {
    InstanceCountTable::instance().increment(m_className);
  }
  InstanceCounter(const InstanceCounter& other) : InstanceCounter(other.m_className) {}
  InstanceCounter& operator=(const InstanceCounter&) { return *this; }
  ~InstanceCounter() { InstanceCountTable::instance().decrement(m_className); }

 private:
  const char* m_className;
};

// Receives one report line (ending in '\n').
using ReportLineWriter = std::function<void(const std::string& line)>;

// Writes, when some class still has live instances, a heading naming the library and one line
// "  Class '<name>': <count> instance(s) still alive" per class; nothing when all counts are 0.
// Without a writer the lines go to the system debug output.
void ReportObjectInstances(const std::string& libraryName, const ReportLineWriter& write = ReportLineWriter());

}  // namespace zo
