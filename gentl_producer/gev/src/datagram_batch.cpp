// Datagrams read from a UDP socket in batches with one recvmmsg.
#include "datagram_batch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sock_diag.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace zo::GigEVision {

namespace {
constexpr size_t kControlWords = 8;  // room for the control message asked for
// Reads in a row without a coalesced message after which runs are taken to have stopped.
constexpr unsigned kSingleReadsAfterRuns = 4;
}

DatagramBatch::DatagramBatch(size_t count, size_t size)
    : m_size(size),
      m_places(count),
      m_memory(new uint8_t[count * size]),
      m_messages(count),
      m_vectors(3 * count),
      m_senders(count),
      m_controls(new uint64_t[count * kControlWords]),
      m_ranges(count) {
  m_datagrams.reserve(count);
}

bool DatagramBatch::EnableCoalescing(int fd) {
  const int on = 1;
  m_coalescing = ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof(on)) == 0;
  m_runs = false;
  m_singles = 0;
  return m_coalescing;
}

namespace {
bool MemoryInfo(int fd, uint32_t (&memory)[SK_MEMINFO_VARS]) {
  socklen_t length = sizeof(memory);
  return ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 &&
         length > SK_MEMINFO_DROPS * sizeof(uint32_t);
}
}  // namespace

// The count comes from the socket's memory information when it is asked for, not with every
// message: a control message per datagram costs more than one question per read.
bool DatagramBatch::EnableDropCount(int fd) {
  uint32_t memory[SK_MEMINFO_VARS] = {};
  m_dropCount = MemoryInfo(fd, memory);
  m_dropFd = fd;
  m_drops = m_dropCount ? memory[SK_MEMINFO_DROPS] : 0;
  m_dropsKnown = m_dropCount;
  return m_dropCount;
}

uint32_t DatagramBatch::SocketDrops() const {
  if (m_dropCount && !m_dropsKnown) {
    uint32_t memory[SK_MEMINFO_VARS] = {};
    if (MemoryInfo(m_dropFd, memory)) m_drops = memory[SK_MEMINFO_DROPS];
    m_dropsKnown = true;
  }
  return m_drops;
}

void DatagramBatch::Place(size_t i, uint8_t* place, size_t length) {
  // The datagram's whole length still fits its own buffer once gathered.
  m_places[i] = Placement{place, std::min(length, m_size - m_header), 0};
  m_placesGiven = std::max(m_placesGiven, i + 1);
}

void DatagramBatch::ClearPlacements() {
  std::fill(m_places.begin(), m_places.begin() + static_cast<std::ptrdiff_t>(m_placesGiven), Placement{});
  m_placesGiven = 0;
}

size_t DatagramBatch::PlacesUsable(size_t length) const {
  if (!m_coalescing || !m_runs || m_short > 0 || length == 0) return m_places.size();
  return std::min(m_places.size(), m_size / (m_header + length) + 1);
}

int DatagramBatch::Read(int fd, size_t most) {
  m_datagrams.clear();
  m_messagesRead = 0;
  // While the system coalesces, one message takes the places of a whole run: one message per read
  // then. Until runs come (and when they stop), each message takes one place.
  const bool runPlaced = m_coalescing && m_runs && m_places[0].length > 0 && m_short == 0;
  m_messagesAsked = runPlaced ? 1 : m_messages.size();
  if (most > 0) m_messagesAsked = std::min(m_messagesAsked, most);
  size_t v = 0;
  for (size_t i = 0; i < m_messagesAsked; ++i) {
    uint8_t* own = Own(i);
    msghdr& h = m_messages[i].msg_hdr;
    h = msghdr{};
    if (m_sendersWanted) {
      h.msg_name = &m_senders[i];
      h.msg_namelen = sizeof(m_senders[i]);
    }
    if (m_coalescing) {
      h.msg_control = &m_controls[i * kControlWords];
      h.msg_controllen = kControlWords * sizeof(uint64_t);
    }
    size_t first = i, end = i;
    if (m_short > 0) {
      m_vectors[v] = iovec{own, std::min(m_short, m_size)};
      h.msg_iov = &m_vectors[v++];
      h.msg_iovlen = 1;
      m_ranges[i] = {first, end};
      m_messages[i].msg_len = 0;
      continue;
    }
    if (runPlaced) {
      end = m_places.size();
    } else if (m_places[i].length > 0) {
      end = i + 1;
    }
    // Own buffer and places alternate so that the own pieces sit where the message read
    // contiguously would put them: gathering a place back restores the whole message.
    h.msg_iov = &m_vectors[v];
    size_t pos = 0;
    for (size_t j = first; j < end; ++j) {
      Placement& p = m_places[j];
      if (p.length == 0 || pos + m_header + p.length > m_size) {
        end = j;
        break;
      }
      m_vectors[v++] = iovec{own + pos, m_header};
      pos += m_header;
      p.at = pos;
      m_vectors[v++] = iovec{p.place, p.length};
      pos += p.length;
    }
    m_vectors[v++] = iovec{own + pos, m_size - pos};
    h.msg_iovlen = static_cast<size_t>(&m_vectors[v] - h.msg_iov);
    m_ranges[i] = {first, end};
    m_messages[i].msg_len = 0;
  }
  int got;
  do {
    got = ::recvmmsg(fd, m_messages.data(), static_cast<unsigned>(m_messagesAsked), MSG_DONTWAIT, nullptr);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -errno;
  m_messagesRead = static_cast<size_t>(got);
  m_dropsKnown = false;
  for (size_t m = 0; m < m_messagesRead; ++m) {
    Split(m, m_ranges[m].first, m_ranges[m].second);
  }
  // A run read into its places costs one copy call per datagram, where a run read past them costs
  // a second copy for all but its first: runs are worth a read each, and a block's leader or
  // trailer between them does not end them.
  if (m_datagrams.size() > m_messagesRead) {
    m_runs = true;
    m_singles = 0;
  } else if (m_messagesRead > 0 && ++m_singles >= kSingleReadsAfterRuns) {
    m_runs = false;
  }
  return static_cast<int>(m_datagrams.size());
}

// The size of each datagram in message m: the run's segment size (*run true), else the message's
// length.
size_t DatagramBatch::SegmentSize(size_t m, bool* run) const {
  *run = false;
  const msghdr& h = m_messages[m].msg_hdr;
  if (m_coalescing && h.msg_controllen > 0 && !(h.msg_flags & MSG_CTRUNC)) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c)) {
      if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO || c->cmsg_len < CMSG_LEN(sizeof(int))) continue;
      int size = 0;
      std::memcpy(&size, CMSG_DATA(c), sizeof(size));
      if (size > 0) {
        *run = true;
        return static_cast<size_t>(size);
      }
    }
  }
  return m_messages[m].msg_len;
}

void DatagramBatch::Split(size_t m, size_t first, size_t end) {
  const size_t length = m_messages[m].msg_len;
  const bool cut = (m_messages[m].msg_hdr.msg_flags & MSG_TRUNC) != 0;
  if (length == 0) {  // an empty datagram, or a socket shut down
    m_datagrams.push_back(Datagram{static_cast<uint32_t>(m), 0, 0, 0, 0, cut});
    return;
  }
  bool run = false;
  size_t segment = SegmentSize(m, &run);
  const size_t runSegment = run ? segment : 0;  // what a whole datagram of the run holds at most
  if (segment == 0 || segment > length) segment = length;
  // The places fit only when each datagram starts where its place's header piece does and ends
  // within its place; anything else (another segment size, a datagram longer than its place) is
  // gathered back whole and copied as usual.
  if (first < end) {
    bool fits = true;
    size_t j = first;
    for (size_t offset = 0; offset < length && fits; offset += segment, ++j) {
      const size_t bytes = std::min(segment, length - offset);
      if (j < end) {
        fits = offset + m_header == m_places[j].at && bytes <= m_header + m_places[j].length;
      } else {
        fits = offset == m_places[end - 1].at + m_places[end - 1].length;
        break;
      }
    }
    if (!fits) {
      GatherMessage(m, first, end);
      end = first;
    }
  }
  size_t j = first;
  for (size_t offset = 0; offset < length; offset += segment, ++j) {
    Datagram d{static_cast<uint32_t>(m), static_cast<uint32_t>(j), offset, std::min(segment, length - offset), 0,
               false};
    if (j < end && d.length > m_header) d.placed = std::min(d.length - m_header, m_places[j].length);
    // A run's datagrams are at most its segment size long: where the cut falls on a segment's end,
    // the datagram before it is whole and only those after it are gone.
    d.truncated = cut && offset + d.length >= length && d.length != runSegment;
    m_datagrams.push_back(d);
  }
}

void DatagramBatch::GatherMessage(size_t m, size_t first, size_t end) {
  const size_t length = m_messages[m].msg_len;
  for (size_t j = first; j < end; ++j) {
    const Placement& p = m_places[j];
    if (length <= p.at) break;
    std::memcpy(Own(m) + p.at, p.place, std::min(length - p.at, p.length));
  }
}

void DatagramBatch::Gather(size_t i) {
  Datagram& d = m_datagrams[i];
  if (d.placed == 0) return;
  std::memcpy(Own(d.message) + m_places[d.place].at, m_places[d.place].place, d.placed);
  d.placed = 0;
}

bool DatagramBatch::QueuedBytes(int fd, uint32_t* queued, uint32_t* limit) {
  uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof(memory);
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 || length <= SK_MEMINFO_RCVBUF * sizeof(uint32_t))
    return false;
  *queued = memory[SK_MEMINFO_RMEM_ALLOC];
  *limit = memory[SK_MEMINFO_RCVBUF];
  return true;
}

uint32_t DatagramBatch::SenderAddress(size_t i) const {
  const size_t m = m_datagrams[i].message;
  if (m_messages[m].msg_hdr.msg_namelen < sizeof(sockaddr_in) || m_senders[m].ss_family != AF_INET) return 0;
  sockaddr_in a;
  std::memcpy(&a, &m_senders[m], sizeof(a));
  return ntohl(a.sin_addr.s_addr);
}

uint16_t DatagramBatch::SenderPort(size_t i) const {
  const size_t m = m_datagrams[i].message;
  if (m_messages[m].msg_hdr.msg_namelen < sizeof(sockaddr_in) || m_senders[m].ss_family != AF_INET) return 0;
  sockaddr_in a;
  std::memcpy(&a, &m_senders[m], sizeof(a));
  return ntohs(a.sin_port);
}

}  // namespace zo::GigEVision
