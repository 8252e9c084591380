// Which packets of one GVSP block are missing, asked for again, late or given up: the resend
// bookkeeping of a receiver, without sockets or buffers. Bound to one thread (the stream's engine).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zo {

// The stream's resend features as the tracker applies them.
struct ResendLimits {
  uint32_t maximumGap = 20;  // a larger jump of packet ids gives the block up
  // Places a missing packet may still come late (packets received since it was found missing);
  // past them it is asked for again without waiting for the stream to fall quiet.
  uint32_t threshold = 16;
  uint32_t requestMax = 4;  // requests per missing packet
  std::chrono::milliseconds responseTimeout{10};  // between two requests for one packet
  uint32_t perTimeout = 5;  // requests per response timeout beyond those the places ask for
};

class ResendTracker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kNotMissing = 0xFFFFFFFFu;  // never missing, or received in order
  static constexpr uint32_t kArrived = 0xFFFFFFFEu;     // was missing, then arrived
  static constexpr uint32_t kResentFirst = 0xFFFFFFFDu;  // asked for, and its resent copy came first
  static constexpr uint32_t kMaxRequests = 0xFFFFFFu;   // 1..this: requests left; 0: none left
  // Packet ids a block may have: a bound keeps a tiny packet size from allocating without limit.
  static constexpr size_t kMaxCapacity = size_t{1} << 24;

  enum class Kind {
    kNew,        // the highest id so far (the ids it skipped are missing now)
    kLate,       // filled a hole before it was asked for (reordered on the way)
    kRecovered,  // filled a hole after it was asked for
    kDuplicate,  // its id had arrived already
  };
  struct Arrival {
    Kind kind = Kind::kNew;
    uint32_t newlyMissing = 0;  // ids found missing by this packet
    uint32_t withdrawn = 0;     // ids of a block's end marked missing that turned out to be on their way
    bool gapTooLarge = false;   // it jumped more than the maximum gap ahead
    bool needlessRequest = false;  // it was asked for, yet its first sending came (before or after the resent copy)
  };

  // Room for ids 0 .. capacity - 1 (bounded, grown, never shrunk), everything forgotten.
  void Reset(size_t capacity);
  // Room for more ids; what was recorded stays.
  void Grow(size_t capacity);
  size_t Capacity() const { return m_state.size(); }

  // A packet of the block, the sequence-th the stream received; id < Capacity(). resent: it came as
  // the answer to a request. A first sending beyond every id received so far inside a block's end
  // marked missing shows that the sender was only held up: the ids after it that were not asked
  // for are no longer missing (they follow in order), so they are not asked for by the hundred.
  Arrival OnPacket(uint32_t id, uint64_t sequence, const ResendLimits& limits, bool resent = false);
  // True for the first copy of an id whose data is taken (an id beyond the capacity: true).
  bool TakeFirstCopy(uint32_t id);
  bool Seen(uint32_t id) const { return id < m_seen.size() && m_seen[id]; }
  // A packet taken back (it proved not to be the one its id names): missing again.
  void Revoke(uint32_t id, uint64_t sequence, const ResendLimits& limits);

  // The block's end has not arrived: the ids from the next expected one up to lastId (0 or below
  // the next expected one: not known, the next one alone) are missing, unless the ones marked last
  // time are still outstanding.
  uint32_t MarkTailMissing(uint32_t lastId, uint64_t sequence, const ResendLimits& limits);

  // The missing ids due for a request now, lowest first: found missing more than threshold places
  // ago (or, when quiet, at all) and not asked for yet, or asked for a response timeout ago (at
  // most perTimeout of those per response timeout). False when a due id has no requests left:
  // the block cannot be mended.
  bool CollectDue(uint64_t sequence, Clock::time_point now, bool quiet, const ResendLimits& limits,
                  std::vector<uint32_t>* due);
  // The id was asked for now: one request less.
  void Asked(uint32_t id, Clock::time_point now);
  // One request from id on to the block's end: id has one request less, and no id after it is due
  // again before a response timeout.
  void AskedFrom(uint32_t id, Clock::time_point now);

  bool HasMissing() const { return !m_missing.empty(); }
  bool HasUnasked() const;
  uint32_t HighestMissing() const { return m_missing.empty() ? 0 : m_missing.back().id; }
  uint32_t NextExpected() const { return m_next; }
  // When the next request for an id already asked for falls due (Clock::time_point::max(): none).
  Clock::time_point NextRetry(const ResendLimits& limits) const;

 private:
  struct Missing {
    uint32_t id;
    uint64_t foundAt;  // the stream's packet count when it was found missing
    Clock::time_point askedAt;
    bool asked;
  };
  std::vector<Missing>::iterator Find(uint32_t id);
  void AddMissing(uint32_t id, uint64_t sequence, const ResendLimits& limits);
  uint32_t WithdrawAfter(uint32_t id);

  std::vector<uint32_t> m_state;  // per id: kNotMissing, kArrived or the requests left
  std::vector<bool> m_seen;       // per id: a copy was taken
  std::vector<Missing> m_missing;  // by id
  uint32_t m_next = 0;            // highest id seen (or marked missing at the tail) + 1
  uint32_t m_received = 0;        // highest id received + 1
  uint32_t m_tailFirst = 0;       // the first id the last tail marking found missing
  bool m_tailMarked = false;
  Clock::time_point m_roundStart{};  // of the current response timeout's repeated requests
  uint32_t m_roundRequests = 0;
};

}  // namespace zo
