// Per-export call counts and the statistics file.
#include "api_call_statistics.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/debug_flags.h"
#include "support/system_info.h"

namespace zo::devhub {

namespace {

constexpr size_t kLogDirectorySize = 256;
constexpr const char kMutexSuffix[] = "394083EC-9479-4C37-A163-7F78AB0796AD";

std::string statisticsFilePath(const char* fileName) {
  char directory[kLogDirectorySize];
  if (GetLogDirectory(directory, sizeof directory) == 0) return {};
  return std::string(directory) + "/" + fileName;
}

std::string mutexNameFor(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '#');
  std::replace(path.begin(), path.end(), '/', '#');
  return path + kMutexSuffix;
}

}  // namespace

ApiCallStatistics::ApiCallStatistics(const char* fileName) : m_filePath(statisticsFilePath(fileName)) {
  // Without a log directory there is no file: never fall back to a path at the root.
  if (m_filePath.empty()) return;
  const std::string mutexName = mutexNameFor(m_filePath);
  if (!NamedMutexExists(mutexName.c_str())) {
    if (FILE* file = std::fopen(m_filePath.c_str(), "w")) std::fclose(file);
  }
  m_mutex = std::make_unique<CMutex>(false, mutexName.c_str());
}

ApiCallStatistics::~ApiCallStatistics() {
  writeStatisticsFile();
  m_mutex.reset();
  m_counts.clear();
}

void ApiCallStatistics::countCall(const char* name) {
  CCriticalSectionLocker locker(m_section);
  ++m_counts[name];
}

void ApiCallStatistics::writeStatisticsFile() {
  CCriticalSectionLocker locker(m_section);
  if (m_filePath.empty()) return;
  FILE* file = std::fopen(m_filePath.c_str(), "a");
  if (!file) return;
  std::vector<std::string> lines;
  for (const auto& [name, count] : m_counts) lines.push_back(std::string(name) + ": " + std::to_string(count) + "\n");
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) std::fputs(line.c_str(), file);
  std::fclose(file);
}

}  // namespace zo::devhub
