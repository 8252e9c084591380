// Datagrams read from a UDP socket in batches with one recvmmsg.
#include "datagram_batch.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zo::GigEVision {

DatagramBatch::DatagramBatch(size_t count, size_t size)
    : m_size(size),
      m_places(count),
      m_memory(new uint8_t[count * size]),
      m_messages(count),
      m_vectors(3 * count),
      m_senders(count) {}

void DatagramBatch::Place(size_t i, uint8_t* place, size_t length) {
  // The datagram's whole length still fits its own buffer once gathered.
  m_places[i] = Placement{place, std::min(length, m_size - m_header)};
}

void DatagramBatch::ClearPlacements() { std::fill(m_places.begin(), m_places.end(), Placement{}); }

int DatagramBatch::Read(int fd) {
  m_count = 0;
  for (size_t i = 0; i < m_messages.size(); ++i) {
    uint8_t* own = m_memory.get() + i * m_size;
    iovec* v = &m_vectors[3 * i];
    msghdr& h = m_messages[i].msg_hdr;
    h = msghdr{};
    if (m_sendersWanted) {
      h.msg_name = &m_senders[i];
      h.msg_namelen = sizeof(m_senders[i]);
    }
    h.msg_iov = v;
    if (m_places[i].length == 0) {
      v[0] = iovec{own, m_size};
      h.msg_iovlen = 1;
    } else {
      v[0] = iovec{own, m_header};
      v[1] = iovec{m_places[i].place, m_places[i].length};
      v[2] = iovec{own + m_header, m_size - m_header - m_places[i].length};
      h.msg_iovlen = 3;
    }
    m_messages[i].msg_len = 0;
  }
  int got;
  do {
    got = ::recvmmsg(fd, m_messages.data(), static_cast<unsigned>(m_messages.size()), MSG_DONTWAIT, nullptr);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -errno;
  m_count = static_cast<size_t>(got);
  return got;
}

size_t DatagramBatch::PlacedBytes(size_t i) const {
  const size_t length = m_messages[i].msg_len;
  if (m_places[i].length == 0 || length <= m_header) return 0;
  return std::min(length - m_header, m_places[i].length);
}

void DatagramBatch::Gather(size_t i) {
  const size_t placed = PlacedBytes(i);
  if (placed == 0) return;
  uint8_t* own = m_memory.get() + i * m_size;
  const size_t rest = m_messages[i].msg_len - m_header - placed;
  std::memmove(own + m_header + placed, own + m_header, rest);
  std::memcpy(own + m_header, m_places[i].place, placed);
  m_places[i] = Placement{};
}

uint32_t DatagramBatch::SenderAddress(size_t i) const {
  if (m_messages[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) || m_senders[i].ss_family != AF_INET) return 0;
  sockaddr_in a;
  std::memcpy(&a, &m_senders[i], sizeof(a));
  return ntohl(a.sin_addr.s_addr);
}

uint16_t DatagramBatch::SenderPort(size_t i) const {
  if (m_messages[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) || m_senders[i].ss_family != AF_INET) return 0;
  sockaddr_in a;
  std::memcpy(&a, &m_senders[i], sizeof(a));
  return ntohs(a.sin_port);
}

}  // namespace zo::GigEVision
