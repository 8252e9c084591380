// Per-feature write counters and their statistics file.
#include "feature_write_statistics.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/sync.h"
#include "support/debug_flags.h"

namespace zo {

namespace {
const char kMutexSuffix[] = "394083EC-9479-4C37-A163-7F78AB0796AD";

std::string logDirectory() {
  char buffer[4096] = {};
  GetLogDirectory(buffer, sizeof(buffer));
  return buffer;
}
}  // namespace

FeatureWriteStatistics::FeatureWriteStatistics(const std::string& fileName)
    : m_path(logDirectory() + "/" + fileName) {
  std::string mutexName = m_path;
  std::replace(mutexName.begin(), mutexName.end(), '\\', '#');
  std::replace(mutexName.begin(), mutexName.end(), '/', '#');
  mutexName += kMutexSuffix;
  if (!platform::NamedMutexExists(mutexName.c_str())) {
    if (FILE* f = std::fopen(m_path.c_str(), "w")) std::fclose(f);
  }
  m_mutex = std::make_unique<CMutex>(false, mutexName.c_str());
}

FeatureWriteStatistics::~FeatureWriteStatistics() { Save(); }

void FeatureWriteStatistics::reset(const std::string& name) {
  CCriticalSectionLocker lock(m_lock);
  m_counts[name] = 0;
}

void FeatureWriteStatistics::count(const std::string& name) {
  CCriticalSectionLocker lock(m_lock);
  ++m_counts[name];
}

int64_t FeatureWriteStatistics::get(const std::string& name) const {
  CCriticalSectionLocker lock(m_lock);
  auto it = m_counts.find(name);
  return it == m_counts.end() ? 0 : it->second;
}

bool FeatureWriteStatistics::Save() {
  CCriticalSectionLocker lock(m_lock);
  FILE* f = std::fopen(m_path.c_str(), "a");
  if (!f) return false;
  std::vector<std::string> lines;
  lines.reserve(m_counts.size());
  for (const auto& [name, count] : m_counts) lines.push_back(name + ": " + std::to_string(count));
  std::sort(lines.begin(), lines.end());
  for (const auto& line : lines) std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
  return true;
}

}  // namespace zo
