// When a datagram reached its socket: from the kernel's time stamp of it (SO_TIMESTAMPNS), on the
// steady clock.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <ctime>

namespace sim::gev {

// The arrival of the datagram that recvmsg() filled message with; now when it carries no time stamp.
inline std::chrono::steady_clock::time_point DatagramArrival(msghdr& message) {
  const auto now = std::chrono::steady_clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp;
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    const auto age = std::chrono::system_clock::now().time_since_epoch() -
                     (std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec));
    if (age > std::chrono::steady_clock::duration::zero())
      return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
    return now;
  }
  return now;
}

}  // namespace sim::gev
