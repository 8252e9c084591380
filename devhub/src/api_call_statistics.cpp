// Per-export call counts and the statistics file.
//
// A period is the time in which at least one process holds the file's named objects. Its first
// block replaces what the file held, later blocks follow it; each write makes the whole new
// file beside the old one and renames it over it, so a full disk or a crash keeps the old
// statistics.
#include "api_call_statistics.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/debug_flags.h"
#include "support/system_info.h"

namespace zo::devhub {

namespace {

constexpr size_t kLogDirectorySize = 256;
constexpr const char kMutexSuffix[] = "394083EC-9479-4C37-A163-7F78AB0796AD";
// Names the event that is set once a process of the current period has written its block.
constexpr const char kStartedSuffix[] = "-started";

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

// Each thread keeps the stripe it was given first; the index is a plain value, so no destructor runs at
// thread exit.
size_t stripeOfThisThread(size_t stripes) {
  static std::atomic<size_t> next{0};
  thread_local const size_t stripe = next.fetch_add(1, std::memory_order_relaxed);
  return stripe % stripes;
}

}  // namespace

ApiCallStatistics::ApiCallStatistics(const char* fileName)
    : m_stripes(std::make_unique<Stripe[]>(kStripes)), m_filePath(statisticsFilePath(fileName)) {
  // Without a log directory there is no file: never fall back to a path at the root.
  if (m_filePath.empty()) return;
  const std::string mutexName = mutexNameFor(m_filePath);
  m_mutex = std::make_unique<CMutex>(false, mutexName.c_str());
  m_started = std::make_unique<CEvent>(true, false, (mutexName + kStartedSuffix).c_str());
}

ApiCallStatistics::~ApiCallStatistics() {
  writeStatisticsFile();
  m_started.reset();
  m_mutex.reset();
  m_counts.clear();
}

void ApiCallStatistics::countCall(const char* name) {
  size_t slot = (reinterpret_cast<uintptr_t>(name) >> 3) * 0x9E3779B97F4A7C15ull % kSlots;
  for (size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
    const char* key = m_keys[slot].load(std::memory_order_acquire);
    if (key == nullptr) {
      // A thread that loses the race reads the winner's name from expected.
      key = m_keys[slot].compare_exchange_strong(key, name, std::memory_order_acq_rel) ? name : key;
    }
    if (key == name) {
      m_stripes[stripeOfThisThread(kStripes)].counts[slot].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  CCriticalSectionLocker locker(m_section);
  ++m_counts[name];
}

// Caller holds m_section.
std::map<const char*, uint64_t> ApiCallStatistics::snapshot() {
  std::map<const char*, uint64_t> counts = m_counts;
  for (size_t slot = 0; slot < kSlots; ++slot) {
    const char* key = m_keys[slot].load(std::memory_order_acquire);
    if (!key) continue;
    uint64_t sum = 0;
    for (size_t stripe = 0; stripe < kStripes; ++stripe)
      sum += m_stripes[stripe].counts[slot].load(std::memory_order_relaxed);
    if (sum > 0) counts[key] += sum;
  }
  return counts;
}

void ApiCallStatistics::writeStatisticsFile() {
  CCriticalSectionLocker locker(m_section);
  if (m_filePath.empty()) return;
  std::vector<std::string> lines;
  for (const auto& [name, count] : snapshot())
    lines.push_back(std::string(name) + ": " + std::to_string(count) + "\n");
  std::sort(lines.begin(), lines.end());
  std::string block;
  for (const std::string& line : lines) block += line;
  CMutexLocker fileLock(*m_mutex);
  // The first block of a period replaces the file; later ones follow it.
  const bool continuing = m_started->waitFor(0) == kWaitSignalled;
  std::string text;
  if (continuing) {
    platform::ReadOptions options;
    options.followLinks = false;
    if (std::optional<std::string> previous = platform::ReadWholeFile(m_filePath, options)) {
      text = std::move(*previous);
    } else if (errno != ENOENT) {
      reportFailure(errno);
      return;
    }
  }
  text += block;
  // A fresh data directory has no log directory yet.
  EnsureLogDirectory();
  platform::ReplaceOptions options;
  options.newFileMode = 0644;
  options.refuseLinks = true;
  if (!platform::ReplaceFile(m_filePath, text, options)) {
    reportFailure(errno);
    return;
  }
  m_started->set();
}

void ApiCallStatistics::reportFailure(int error) {
  if (m_failureReported) return;
  m_failureReported = true;
  platform::OutputDebugText("ApiCallStatistics::writeStatisticsFile: ERROR!!! Can't write '" + m_filePath +
                            "': " + platform::SystemErrorText(error) + "(" + std::to_string(error) +
                            "). The statistics it held are kept.\n");
}

}  // namespace zo::devhub
