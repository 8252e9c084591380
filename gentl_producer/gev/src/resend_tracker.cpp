// The resend bookkeeping of one GVSP block: missing ids, their requests and when they fall due.
#include "resend_tracker.h"

#include <algorithm>

#include "support/gvsp_resend.h"

namespace zo {

// Both vectors grow together, capped at kMaxCapacity (16,777,216 ids), and resize fills only the
// new places, so recorded states survive. Ids at or above the resulting size must not reach
// OnPacket, which indexes m_state unchecked.
void ResendTracker::Grow(size_t capacity) {
  capacity = std::min(capacity, kMaxCapacity);
  if (capacity > m_state.size()) m_state.resize(capacity, kNotMissing);
  if (capacity > m_seen.size()) m_seen.resize(capacity, false);
}

void ResendTracker::Reset(size_t capacity) {
  Grow(capacity);
  std::fill(m_state.begin(), m_state.end(), kNotMissing);
  std::fill(m_seen.begin(), m_seen.end(), false);
  m_missing.clear();
  m_next = 0;
  m_received = 0;
  m_tailFirst = 0;
  m_tailMarked = false;
  m_roundStart = Clock::time_point{};
  m_roundRequests = 0;
}

// Binary search, so m_missing has to stay sorted by id. The iterator is good only until the next
// insert or erase.
std::vector<ResendTracker::Missing>::iterator ResendTracker::Find(uint32_t id) {
  const auto it = std::lower_bound(m_missing.begin(), m_missing.end(), id,
                                   [](const Missing& m, uint32_t value) { return m.id < value; });
  return it != m_missing.end() && it->id == id ? it : m_missing.end();
}

void ResendTracker::AddMissing(uint32_t id, uint64_t sequence, const ResendLimits& limits) {
  // At least one request, even when requestMax is 0, and at most kMaxRequests, so a count is never
  // mistaken for one of the markers above that range.
  m_state[id] = std::max<uint32_t>(1, std::min(limits.requestMax, kMaxRequests));
  const Missing entry{id, sequence, Clock::time_point{}, false};
  // Packets and tail marking add ids in ascending order and append here; an id given back by
  // Revoke may lie in the middle and needs the search below.
  if (m_missing.empty() || m_missing.back().id < id) {
    m_missing.push_back(entry);
    return;
  }
  const auto at = std::lower_bound(m_missing.begin(), m_missing.end(), id,
                                   [](const Missing& m, uint32_t value) { return m.id < value; });
  if (at == m_missing.end() || at->id != id) m_missing.insert(at, entry);
}

ResendTracker::Arrival ResendTracker::OnPacket(uint32_t id, uint64_t sequence, const ResendLimits& limits,
                                               bool resent) {
  Arrival arrival;
  if (id < m_next) {
    if (m_state[id] > kMaxRequests) {
      arrival.kind = Kind::kDuplicate;
      // The resent copy came first and now the original follows. Moving the state on to kArrived
      // reports the needless request once, however many copies come.
      if (m_state[id] == kResentFirst && !resent) {
        arrival.needlessRequest = true;
        m_state[id] = kArrived;
      }
      return arrival;
    }
    const auto it = Find(id);
    const bool asked = it != m_missing.end() && it->asked;
    if (it != m_missing.end()) m_missing.erase(it);
    m_state[id] = asked && resent ? kResentFirst : kArrived;
    arrival.needlessRequest = asked && !resent;
    arrival.kind = asked ? Kind::kRecovered : Kind::kLate;
    // Suppose ids 10 to 99 were marked as the tail and 10 now comes unasked: 11 to 99 are
    // withdrawn and expected in order again. The test needs m_received as it was before this
    // packet, hence its update below.
    if (m_tailMarked && !asked && !resent && id >= m_received && id >= m_tailFirst)
      arrival.withdrawn = WithdrawAfter(id);
    m_received = std::max(m_received, id + 1);
    return arrival;
  }
  const uint32_t gap = gvsp_resend::GapBefore(m_next, id);
  arrival.gapTooLarge = gvsp_resend::GapTooLarge(gap, limits.maximumGap);
  // With 5 expected and 8 arriving, 5, 6 and 7 become missing and 9 is expected next. A gap that
  // is too large is only reported; its ids are recorded all the same.
  for (uint32_t k = m_next; k < id; ++k) AddMissing(k, sequence, limits);
  arrival.newlyMissing = gap;
  m_next = id + 1;
  m_received = m_next;
  return arrival;
}

// The ids after `id` and after every id asked for that were marked missing, not asked for, go: the
// next expected id is the first of them again. Returns how many went.
uint32_t ResendTracker::WithdrawAfter(uint32_t id) {
  auto first = std::upper_bound(m_missing.begin(), m_missing.end(), id,
                                [](uint32_t value, const Missing& m) { return value < m.id; });
  // With 11 to 14 missing and 12 asked for, first ends at 13: 13 and 14 go, m_next becomes 13, and
  // the hole at 12 stays open for its answer.
  for (auto it = first; it != m_missing.end(); ++it)
    if (it->asked) first = it + 1;
  if (first == m_missing.end()) return 0;
  const uint32_t from = first->id;
  for (auto it = first; it != m_missing.end(); ++it) m_state[it->id] = kNotMissing;
  const auto withdrawn = static_cast<uint32_t>(m_missing.end() - first);
  m_missing.erase(first, m_missing.end());
  m_next = from;
  m_tailMarked = false;
  return withdrawn;
}

bool ResendTracker::TakeFirstCopy(uint32_t id) {
  if (id >= m_seen.size()) return true;  // refused later by its place
  if (m_seen[id]) return false;
  m_seen[id] = true;
  return true;
}

void ResendTracker::Revoke(uint32_t id, uint64_t sequence, const ResendLimits& limits) {
  if (id >= m_seen.size()) return;
  m_seen[id] = false;
  if (id >= m_next) return;
  AddMissing(id, sequence, limits);
}

uint32_t ResendTracker::MarkTailMissing(uint32_t lastId, uint64_t sequence, const ResendLimits& limits) {
  if (m_tailMarked && !m_missing.empty() && m_missing.back().id >= m_tailFirst) return 0;
  // An end that ids beyond it already contradict is not believed: the next id alone then.
  const uint32_t last = lastId >= m_next ? lastId : m_next;
  if (last >= m_state.size()) return 0;
  m_tailFirst = m_next;
  m_tailMarked = true;
  for (uint32_t k = m_next; k <= last; ++k) AddMissing(k, sequence, limits);
  // Counted before m_next moves: with 10 expected and lastId 12, the ids 10 to 12 are marked and 3
  // is returned.
  const uint32_t marked = last - m_next + 1;
  m_next = last + 1;
  return marked;
}

bool ResendTracker::CollectDue(uint64_t sequence, Clock::time_point now, bool quiet, const ResendLimits& limits,
                               std::vector<uint32_t>* due) {
  due->clear();
  if (m_missing.empty()) return true;
  // The first call after a response timeout has run out opens a new round with a full allowance of
  // perTimeout requests.
  if (now - m_roundStart >= limits.responseTimeout) {
    m_roundStart = now;
    m_roundRequests = 0;
  }
  // Packets not asked for yet go first: repeated requests for others must not starve them.
  for (const bool repeat : {false, true}) {
    for (const Missing& m : m_missing) {
      if (m.asked != repeat) continue;
      // Past its places a packet is not just late: it is asked for at once, however many there are.
      const bool pastItsPlaces =
          !m.asked && gvsp_resend::PastThreshold(sequence, m.foundAt, limits.threshold);
      const bool waitedEnough = m.asked ? now - m.askedAt >= limits.responseTimeout : quiet;
      if (!pastItsPlaces && !(waitedEnough && m_roundRequests < limits.perTimeout)) continue;
      // Checked once the id is due, so the last request still has a full response timeout to be
      // answered. On false, due may hold part of the list.
      if (m_state[m.id] == 0) return false;
      if (!pastItsPlaces) ++m_roundRequests;
      due->push_back(m.id);
    }
  }
  // Two ascending runs, unasked and repeated, become one ascending list.
  std::sort(due->begin(), due->end());
  return true;
}

void ResendTracker::Asked(uint32_t id, Clock::time_point now) {
  const auto it = Find(id);
  if (it == m_missing.end()) return;
  // Taking one from 0 would wrap to kNotMissing, hence the lower bound.
  if (m_state[id] > 0 && m_state[id] <= kMaxRequests) --m_state[id];
  it->asked = true;
  it->askedAt = now;
}

void ResendTracker::AskedFrom(uint32_t id, Clock::time_point now) {
  Asked(id, now);
  // Later ids get the time stamp but keep their request count, since the one request was charged
  // to id.
  for (auto it = std::upper_bound(m_missing.begin(), m_missing.end(), id,
                                  [](uint32_t value, const Missing& m) { return value < m.id; });
       it != m_missing.end(); ++it) {
    it->asked = true;
    it->askedAt = now;
  }
}

bool ResendTracker::HasUnasked() const {
  return std::any_of(m_missing.begin(), m_missing.end(), [](const Missing& m) { return !m.asked; });
}

ResendTracker::Clock::time_point ResendTracker::NextRetry(const ResendLimits& limits) const {
  Clock::time_point next = Clock::time_point::max();
  for (const Missing& m : m_missing)
    if (m.asked) next = std::min(next, m.askedAt + limits.responseTimeout);
  return next;
}

}  // namespace zo
