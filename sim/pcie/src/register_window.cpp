// The register window's storage, scripted reads and access log.
#include "sim/pcie/register_window.h"

namespace sim::pcie {

namespace {
constexpr size_t kLogLimit = 1 << 20;  // a long stream keeps the newest accesses
}

// An offset that was not stored reads as 0, and the lookup adds no entry.
uint32_t RegisterWindow::Load(uint64_t offset) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_values.find(offset);
  return it == m_values.end() ? 0 : it->second;
}

void RegisterWindow::Store(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_values[offset] = value;
}

// Appends behind values still queued for the offset, so repeated calls extend the script.
void RegisterWindow::ScriptReads(uint64_t offset, std::vector<uint32_t> values) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto& q = m_scripted[offset];
  q.insert(q.end(), values.begin(), values.end());
}

// Takes the next scripted value in order. False means the script is absent or used up, and *value
// is then untouched.
bool RegisterWindow::TakeScripted(uint64_t offset, uint32_t* value) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_scripted.find(offset);
  if (it == m_scripted.end() || it->second.empty()) return false;
  *value = it->second.front();
  it->second.pop_front();
  return true;
}

void RegisterWindow::Log(RegisterAccess::Kind kind, uint64_t offset, uint64_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Dropping the older half at once, 524288 of 1048576 entries, keeps the costly front erase rare.
  if (m_log.size() >= kLogLimit) m_log.erase(m_log.begin(), m_log.begin() + kLogLimit / 2);
  m_log.push_back(RegisterAccess{kind, offset, value});
}

std::vector<RegisterAccess> RegisterWindow::AccessLog() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_log;
}

// Picks the 32-bit writes from the log in order; those trimmed by Log() or cleared are gone.
std::vector<std::pair<uint64_t, uint32_t>> RegisterWindow::WriteLog() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::pair<uint64_t, uint32_t>> writes;
  for (const RegisterAccess& a : m_log)
    if (a.kind == RegisterAccess::Write32) writes.emplace_back(a.offset, static_cast<uint32_t>(a.value));
  return writes;
}

// Stored values and scripted reads survive.
void RegisterWindow::ClearLog() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_log.clear();
}

}  // namespace sim::pcie
