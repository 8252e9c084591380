// zo::GenTLPortRemoteDevice: the GenApi port of a remote device, with its register-write statistics.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "gentl_helpers.h"
#include "support/sync.h"

namespace zo {

// Counts register writes per address and appends them to a statistics file when it goes away.
// Thread-safe: the lock serialises the counting only.
class RegisterWriteStatistics {
 public:
  // path: the file the counts are appended to. The file is emptied when no other holder of the
  // same file (in any process) is alive.
  explicit RegisterWriteStatistics(const std::string& path);
  ~RegisterWriteStatistics();
  RegisterWriteStatistics(const RegisterWriteStatistics&) = delete;
  RegisterWriteStatistics& operator=(const RegisterWriteStatistics&) = delete;

  void Count(int64_t address);
  uint64_t Get(int64_t address) const;
  // Appends "address: count" lines, sorted as text; nothing without writes. False when the file
  // could not be opened.
  bool Save();
  const std::string& path() const { return m_path; }

 private:
  mutable CCriticalSection m_lock;   // guards m_counts
  std::map<int64_t, uint64_t> m_counts;
  std::string m_path;
  std::unique_ptr<CMutex> m_fileMutex;
};

// "statistics.<serial>.txt" in the log directory; a serial that could leave the directory or is
// no usable file name is sanitised (path separators and other forbidden characters become '_').
std::string RegisterWriteStatisticsPath(const std::string& serial);

class GenTLPortRemoteDevice : public GenTLPort {
 public:
  GenTLPortRemoteDevice(GenTLProducerAdapter* adapter, PORT_HANDLE port, platform::genapi::EAccessMode mode,
                        const std::string& statisticsPath);
  // Counts the write, then writes through GenTLPort (its exceptions pass on).
  void Write(const void* buffer, int64_t address, int64_t length) override;
  RegisterWriteStatistics& statistics() { return m_statistics; }

 private:
  RegisterWriteStatistics m_statistics;
};

}  // namespace zo
