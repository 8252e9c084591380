// What the camera's record of its stream (Camera::StreamRecord) and the stream as it reached the host
// tell about a receiver's resends, so that a test holds the receiver to what really happened: when a
// busy machine held the camera or the path up, the stream paused, packets passed others or answers
// came late, and a receiver rightly asked for more.
#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datagram_time.h"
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

// The stream as it reaches the host: a packet socket of its own on the receiving interface, beside the
// receiver's, keeps each stream packet's first arrival with the kernel's time stamp of it (the time
// the receiver could have it too). A busy machine may hold the path between camera and host up, or
// let packets of one block pass others (sent from other processors).
class StreamArrivals {
 public:
  StreamArrivals(const char* interfaceName, uint16_t hostPort) : port_(hostPort) {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd_ < 0) return;
    const int on = 1, bytes = 64 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_IP);
    address.sll_ifindex = static_cast<int>(if_nametoindex(interfaceName));
    if (address.sll_ifindex == 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { Receive(); });
  }
  ~StreamArrivals() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  StreamArrivals(const StreamArrivals&) = delete;
  StreamArrivals& operator=(const StreamArrivals&) = delete;

  bool Listening() const { return fd_ >= 0; }

  // First arrivals of packets that a receiver rightly took for lost before they came: after the stream
  // was quiet for longer than `quiet` since the first packet of their block came, or once `window`
  // packet ids had passed them (a later id of their block that far on, or as many ids of newer
  // blocks). `lost` (per block id) are the packets whose first sending was dropped: their resends are
  // not late.
  uint32_t LateArrivals(std::chrono::milliseconds quiet, uint32_t window,
                        const std::vector<std::vector<uint32_t>>& lost) {
    std::lock_guard lock(mutex_);
    struct Seen {
      uint32_t startedIn = 0;  // the stream's pauses when the block began
      uint32_t count = 0;      // its packets that came so far
      uint32_t top = 0;        // the largest id among them
    };
    std::map<uint16_t, Seen> blocks;
    uint32_t pauses = 0, late = 0;
    for (size_t i = 0; i < arrivals_.size(); ++i) {
      const Arrival& a = arrivals_[i];
      if (i > 0 && a.time - arrivals_[i - 1].time > quiet) ++pauses;
      const auto [it, first] = blocks.emplace(a.block, Seen{pauses, 0, a.packet});
      Seen& block = it->second;
      uint64_t newer = 0;
      for (const auto& [id, other] : blocks)
        if (id != a.block && static_cast<uint16_t>(id - a.block) < 0x8000)
          newer += std::max(other.count, other.top + 1);
      const bool passed = block.top >= a.packet + uint64_t{window} || newer >= window;
      const bool resend = a.block < lost.size() &&
                          std::find(lost[a.block].begin(), lost[a.block].end(), a.packet) != lost[a.block].end();
      if (!resend && ((!first && block.startedIn != pauses) || passed)) ++late;
      ++block.count;
      block.top = std::max(block.top, a.packet);
    }
    return late;
  }

 private:
  struct Arrival {
    std::chrono::steady_clock::time_point time;
    uint16_t block;
    uint32_t packet;
  };

  void Receive() {
    uint8_t buffer[2048];
    std::set<std::pair<uint16_t, uint32_t>> seen;
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      iovec part{buffer, sizeof buffer};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t got = ::recvmsg(fd_, &message, MSG_DONTWAIT);
      // IPv4 header, UDP to the stream port, GVSP header with standard ids.
      if (got < 20 || (buffer[0] >> 4) != 4 || buffer[9] != IPPROTO_UDP) continue;
      const size_t ip = (buffer[0] & 0x0F) * 4u;
      if (static_cast<size_t>(got) < ip + 8 + 8 || (buffer[ip + 2] << 8 | buffer[ip + 3]) != port_) continue;
      const uint8_t* gvsp = buffer + ip + 8;
      const auto block = static_cast<uint16_t>(gvsp[2] << 8 | gvsp[3]);
      const uint32_t packet = static_cast<uint32_t>(gvsp[5]) << 16 | gvsp[6] << 8 | gvsp[7];
      if ((gvsp[4] & 0x80) != 0 || !seen.insert({block, packet}).second) continue;
      std::lock_guard lock(mutex_);
      arrivals_.push_back({sim::gev::DatagramArrival(message), block, packet});
    }
  }

  uint16_t port_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;  // guards arrivals_
  std::vector<Arrival> arrivals_;
};

}  // namespace gevtest
