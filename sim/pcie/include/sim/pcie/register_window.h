// The BAR register window: 32-bit registers with a log of every access the driver made, and
// scripted values for reads of chosen registers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace sim::pcie {

// Registers the DMA engine and the interrupt logic own.
inline constexpr uint32_t kRegSequencerControl = 0x800;
inline constexpr uint32_t kRegReadRequestUnits = 0x804;
inline constexpr uint32_t kRegRingBaseHigh = 0x808;
inline constexpr uint32_t kRegRingBaseLow = 0x80C;
inline constexpr uint32_t kRegRingResetIndex = 0x810;
inline constexpr uint32_t kRegDoorbell = 0x814;
inline constexpr uint32_t kRegInterruptStatus = 0x820;
inline constexpr uint32_t kRegRingPosition = 0x830;

struct RegisterAccess {
  enum Kind : uint8_t { Read32, Read64, Write32 } kind;
  uint64_t offset;
  uint64_t value;
};

class RegisterWindow {
 public:
  explicit RegisterWindow(uint64_t length) : m_length(length) {}
  uint64_t Length() const { return m_length; }

  // Plain storage; the device logic decides what a register does.
  uint32_t Load(uint64_t offset) const;
  void Store(uint64_t offset, uint32_t value);
  // The next reads of the register answer these values instead (a device glitch).
  void ScriptReads(uint64_t offset, std::vector<uint32_t> values);
  // A scripted value for this read, if any.
  bool TakeScripted(uint64_t offset, uint32_t* value);

  void Log(RegisterAccess::Kind kind, uint64_t offset, uint64_t value);
  std::vector<RegisterAccess> AccessLog() const;
  // Only the writes, in order: (offset, value).
  std::vector<std::pair<uint64_t, uint32_t>> WriteLog() const;
  void ClearLog();

 private:
  const uint64_t m_length;
  mutable std::mutex m_lock;
  std::map<uint64_t, uint32_t> m_values;
  std::map<uint64_t, std::deque<uint32_t>> m_scripted;
  std::vector<RegisterAccess> m_log;
};

}  // namespace sim::pcie
