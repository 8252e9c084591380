// Per-export call counts, appended to a statistics file in the log directory when the library unloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "support/sync.h"

namespace zo::devhub {

// Thread-safe; countCall may be called at any time from any thread.
class ApiCallStatistics {
 public:
  // The file's first block after no process used it replaces what it held (the old statistics stay
  // until then).
  explicit ApiCallStatistics(const char* fileName);
  ~ApiCallStatistics();
  ApiCallStatistics(const ApiCallStatistics&) = delete;
  ApiCallStatistics& operator=(const ApiCallStatistics&) = delete;

  // name must be a constant string: its address is the key, one per export.
  void countCall(const char* name);
  // Appends one line "name: count" per called function, sorted by byte value. A failure leaves the
  // file as it was and is reported once through the system debug output.
  void writeStatisticsFile();
  // Empty when there is no log directory (nothing is written then).
  const std::string& filePath() const { return m_filePath; }

 private:
  // Counting takes no lock: each name has a slot in a fixed table (keys set once, by compare and
  // exchange), and each thread adds to its own stripe of the counts, so that threads calling the
  // same export do not share a cache line. Names beyond the table go to m_counts.
  static constexpr size_t kSlots = 1024;
  static constexpr size_t kStripes = 16;
  struct alignas(64) Stripe {
    std::atomic<uint64_t> counts[kSlots];
  };
  std::atomic<const char*> m_keys[kSlots] = {};
  std::unique_ptr<Stripe[]> m_stripes;
  CCriticalSection m_section;  // guards m_counts
  std::map<const char*, uint64_t> m_counts;
  std::map<const char*, uint64_t> snapshot();
  std::string m_filePath;
  void reportFailure(int error);

  std::unique_ptr<CMutex> m_mutex;    // marks that a process uses the file; held while writing it
  std::unique_ptr<CEvent> m_started;  // set once this period's first block is written
  bool m_failureReported = false;     // guarded by m_section
};

}  // namespace zo::devhub
