// Per-feature write counters of a remote device, saved to "statistics.%s.txt" in the log directory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "support/sync.h"

namespace zo {

// Thread-safe. The file is truncated only by the first holder of its named mutex (no other
// adapter of any process has it open); Save appends sorted "name: count" lines.
class FeatureWriteStatistics {
 public:
  explicit FeatureWriteStatistics(const std::string& fileName);
  ~FeatureWriteStatistics();
  FeatureWriteStatistics(const FeatureWriteStatistics&) = delete;
  FeatureWriteStatistics& operator=(const FeatureWriteStatistics&) = delete;

  void reset(const std::string& name);
  void count(const std::string& name);
  int64_t get(const std::string& name) const;
  // False when the file could not be opened.
  bool Save();
  const std::string& path() const { return m_path; }

 private:
  mutable CCriticalSection m_lock;  // guards m_counts
  std::map<std::string, int64_t> m_counts;
  std::string m_path;
  std::unique_ptr<CMutex> m_mutex;
};

}  // namespace zo
