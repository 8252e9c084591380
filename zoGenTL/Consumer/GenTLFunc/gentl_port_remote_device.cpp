// zo::GenTLPortRemoteDevice and its register-write statistics file.
#include "gentl_port_remote_device.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/sync.h"
#include "support/debug_flags.h"

namespace zo {

namespace {
// Counts register writes per address for a remote device port and appends the totals to a text
// file named after a serial. A write is counted first and then passed to GenTLPort; the totals
// stay in memory until Save, which the destructor also calls. One lock covers counting, reading
// and saving.
const char kMutexSuffix[] = "394083EC-9479-4C37-A163-7F78AB0796AD";

std::string LogDirectory() {
  // Zero-filled, so a call that writes nothing gives an empty directory.
  char buffer[4096] = {};
  GetLogDirectory(buffer, sizeof(buffer));
  return buffer;
}

// A serial as one file-name component: path separators, control and other forbidden characters
// become '_', and a serial of dots only (or none) is spelled out.
std::string SanitisedSerial(const std::string& serial) {
  std::string out;
  for (unsigned char c : serial) out += (c < 0x20 || c == 0x7F || std::strchr("<>:\"/\\|?*", c)) ? '_' : char(c);
  if (out.find_first_not_of('.') == std::string::npos) out = "unknown" + out;
  return out;
}
}  // namespace

std::string RegisterWriteStatisticsPath(const std::string& serial) {
  return LogDirectory() + "/statistics." + SanitisedSerial(serial) + ".txt";
}

RegisterWriteStatistics::RegisterWriteStatistics(const std::string& path) : m_path(path) {
  // Both separators become '#', so the same path written with either one gives the same mutex
  // name, such as C:#logs#statistics.42.txt plus the constant suffix.
  std::string mutexName = m_path;
  std::replace(mutexName.begin(), mutexName.end(), '\\', '#');
  std::replace(mutexName.begin(), mutexName.end(), '/', '#');
  mutexName += kMutexSuffix;
  // The counts of earlier sessions stay: the file is only ever appended to.
  m_fileMutex = std::make_unique<CMutex>(false, mutexName.c_str());
}

RegisterWriteStatistics::~RegisterWriteStatistics() { Save(); }

void RegisterWriteStatistics::Count(int64_t address) {
  CCriticalSectionLocker lock(m_lock);
  ++m_counts[address];
}

uint64_t RegisterWriteStatistics::Get(int64_t address) const {
  CCriticalSectionLocker lock(m_lock);
  const auto it = m_counts.find(address);
  return it == m_counts.end() ? 0 : it->second;
}

bool RegisterWriteStatistics::Save() {
  CCriticalSectionLocker lock(m_lock);
  if (m_counts.empty()) return true;
  std::vector<std::string> lines;
  lines.reserve(m_counts.size());
  for (const auto& [address, count] : m_counts) {
    char line[64];
    // The address is printed in hex without padding, so the text sort puts 10 before 2.
    std::snprintf(line, sizeof line, "%" PRIx64 ": %" PRIu64 "\n", static_cast<uint64_t>(address), count);
    lines.emplace_back(line);
  }
  std::sort(lines.begin(), lines.end());
  // A failed open returns before the clear, so the counts stay for the next Save; after a
  // successful one they start from zero and are not appended twice.
  FILE* f = std::fopen(m_path.c_str(), "a");
  if (!f) return false;
  for (const std::string& line : lines) std::fputs(line.c_str(), f);
  std::fclose(f);
  m_counts.clear();
  return true;
}

GenTLPortRemoteDevice::GenTLPortRemoteDevice(GenTLProducerAdapter* adapter, PORT_HANDLE port,
                                             platform::genapi::EAccessMode mode, const std::string& statisticsPath)
    : GenTLPort(adapter, port), m_statistics(statisticsPath) {
  setAccessMode(mode);
}

void GenTLPortRemoteDevice::Write(const void* buffer, int64_t address, int64_t length) {
  // Counted before the call, so a write that throws is counted too.
  m_statistics.Count(address);
  GenTLPort::Write(buffer, address, length);
}

}  // namespace zo
