// The per-library instance-count table and its report.
#include "support/instance_count.h"

#include <mutex>

#include "platform/debug_output.h"

namespace zo {

struct InstanceCountTable::State {
  mutable std::mutex lock;  // guards counts
  std::map<std::string, long> counts;
};

InstanceCountTable& InstanceCountTable::instance() {
  static InstanceCountTable table;
  return table;
}

// Never destroyed: counters in other static objects may still run at exit.
InstanceCountTable::State& InstanceCountTable::state() const {
  static State* const s = new State;
  return *s;
}

void InstanceCountTable::increment(const char* className) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  ++s.counts[className ? className : ""];
}

void InstanceCountTable::decrement(const char* className) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  --s.counts[className ? className : ""];
}

long InstanceCountTable::count(const std::string& className) const {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  const auto it = s.counts.find(className);
  return it == s.counts.end() ? 0 : it->second;
}

std::map<std::string, long> InstanceCountTable::liveInstances() const {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  std::map<std::string, long> live;
  for (const auto& [name, count] : s.counts) {
    if (count != 0) {
      live.emplace(name, count);
    }
  }
  return live;
}

void ReportObjectInstances(const std::string& libraryName, const ReportLineWriter& write) {
  const std::map<std::string, long> live = InstanceCountTable::instance().liveInstances();
  if (live.empty()) {
    return;
  }
  const auto emit = [&](const std::string& line) {
    if (write) {
      write(line);
    } else {
      platform::OutputDebugText(line);
    }
  };
  emit(libraryName + ": classes with live instances:\n");
  for (const auto& [name, count] : live) {
    emit("  Class '" + name + "': " + std::to_string(count) + " instance(s) still alive\n");
  }
}

}  // namespace zo
