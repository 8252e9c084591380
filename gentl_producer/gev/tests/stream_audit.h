// What the camera's record of its stream (Camera::StreamRecord) tells about a receiver's resends, so
// that a test holds the receiver to what the camera really did: when a busy machine held the camera
// up, its stream paused or its answers came late, and a receiver rightly asked for more.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gev_camera.h"

namespace gevtest {

// Thread-safe.
class StreamAudit {
 public:
  using Event = sim::gev::Camera::StreamEvent;

  explicit StreamAudit(sim::gev::Camera& camera) : camera_(camera) { camera.RecordStream(true); }
  ~StreamAudit() { camera_.RecordStream(false); }
  StreamAudit(const StreamAudit&) = delete;
  StreamAudit& operator=(const StreamAudit&) = delete;

  // The camera has resent each of these packets of the block at least once.
  bool Resent(uint64_t block, const std::vector<uint32_t>& ids) {
    std::lock_guard lock(mutex_);
    Update();
    return std::all_of(ids.begin(), ids.end(), [&](uint32_t id) { return resent_.count({block, id}) != 0; });
  }

  // First sendings that went out after the camera's stream (resends included) paused for longer than
  // `quiet` since their block began: a receiver whose stream is quiet for its resend response time-out
  // rightly asks for them (they are late, held back by the reordering path or a camera held up). A
  // pause lies between two send calls, or inside one that took longer than `quiet` (the sender was
  // held up in it: any packet of it but the first may have gone out after the pause).
  uint32_t SentAfterAPause(std::chrono::milliseconds quiet) {
    std::lock_guard lock(mutex_);
    Update();
    std::vector<Event> wire;
    for (const Event& e : events_)
      if (e.kind != Event::kRequest) wire.push_back(e);
    std::stable_sort(wire.begin(), wire.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    std::map<uint64_t, uint32_t> startedIn;  // block -> the pause count when its first packet went out
    uint32_t pauses = 0, late = 0;
    std::chrono::steady_clock::time_point out{};  // the latest end of a send call so far
    for (size_t i = 0; i < wire.size(); ++i) {
      const Event& e = wire[i];
      const bool sameCall = i > 0 && wire[i - 1].time == e.time && wire[i - 1].until == e.until;
      if (i > 0 && !sameCall && e.time - out > quiet) ++pauses;
      if (e.kind == Event::kSent) {
        const auto [started, firstOfBlock] = startedIn.emplace(e.blockId, pauses);
        if (!firstOfBlock && started->second != pauses) ++late;
      }
      if (!sameCall && e.until - e.time > quiet) ++pauses;
      out = std::max(out, e.until);
    }
    return late;
  }

  // Packets asked for again by a request that reached the camera before the camera had answered the
  // last request for them: the camera was later than the receiver's response time-out.
  uint32_t AskedAgainBeforeAnswered() {
    std::lock_guard lock(mutex_);
    Update();
    std::vector<Event> sorted = events_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    std::map<std::pair<uint64_t, uint32_t>, bool> unanswered;  // packet -> asked for, not resent since
    uint32_t again = 0;
    for (const Event& e : sorted) {
      if (e.kind == Event::kResent) unanswered[{e.blockId, e.first}] = false;
      if (e.kind != Event::kRequest) continue;
      for (uint32_t id = e.first; id <= e.last; ++id) {
        bool& waiting = unanswered[{e.blockId, id}];
        if (waiting) ++again;
        waiting = true;
      }
    }
    return again;
  }

  // The requests that asked for packets beyond `lost` (per block, the packets whose first sending was
  // dropped), each with the time of its arrival after its block's first packet went out, and the time
  // of the last first sending of the block then: what a failure shows about them.
  std::string RequestsBeyond(const std::vector<std::vector<uint32_t>>& lost) {
    std::lock_guard lock(mutex_);
    Update();
    std::map<uint64_t, std::chrono::steady_clock::time_point> first;
    for (const Event& e : events_)
      if (e.kind == Event::kSent && first.count(e.blockId) == 0) first[e.blockId] = e.time;
    std::string text;
    for (const Event& request : events_) {
      if (request.kind != Event::kRequest || request.blockId >= lost.size()) continue;
      const auto& ids = lost[request.blockId];
      bool beyond = false;
      for (uint32_t id = request.first; id <= request.last && !beyond; ++id)
        beyond = std::find(ids.begin(), ids.end(), id) == ids.end();
      if (!beyond || first.count(request.blockId) == 0) continue;
      auto lastSent = first[request.blockId];
      for (const Event& e : events_)
        if (e.kind == Event::kSent && e.blockId == request.blockId && e.time <= request.time)
          lastSent = std::max(lastSent, e.until);
      const auto us = [&](auto t) {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::microseconds>(t - first[request.blockId]).count());
      };
      text += " block " + std::to_string(request.blockId) + " [" + std::to_string(request.first) + ", " +
              std::to_string(request.last) + "] at " + us(request.time) + " us (sent until " + us(lastSent) + " us);";
    }
    return text;
  }

 private:
  // Takes in what the camera recorded since the last call (mutex_ held).
  void Update() {
    for (const Event& e : camera_.StreamRecord(events_.size())) {
      events_.push_back(e);
      if (e.kind == Event::kResent) resent_.insert({e.blockId, e.first});
    }
  }

  sim::gev::Camera& camera_;
  std::mutex mutex_;  // guards the two below
  std::vector<Event> events_;
  std::set<std::pair<uint64_t, uint32_t>> resent_;
};

}  // namespace gevtest
