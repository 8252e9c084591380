// CPU clock ticks each thread of this process has used (utime + stime from /proc), for tests that
// check that a thread sleeps while it has nothing to do.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace testsupport {

struct ThreadTicks {
  std::string name;
  long ticks = 0;
};

// By thread id.
inline std::map<int, ThreadTicks> ThreadCpuTicks() {
  std::map<int, ThreadTicks> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return threads;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    ThreadTicks t;
    std::ifstream comm(task + "/comm");
    std::getline(comm, t.name);
    std::ifstream statFile(task + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t end = stat.rfind(')');
    if (end == std::string::npos || end + 2 > stat.size()) continue;
    // Fields after the name: 3 state ... 14 utime, 15 stime.
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) t.ticks += std::atol(field.c_str());
    threads[std::atoi(entry->d_name)] = t;
  }
  closedir(tasks);
  return threads;
}

// Ticks the threads named name used together.
inline long NamedThreadTicks(const std::string& name) {
  long ticks = 0;
  for (const auto& [id, t] : ThreadCpuTicks())
    if (t.name == name) ticks += t.ticks;
  return ticks;
}

}  // namespace testsupport
