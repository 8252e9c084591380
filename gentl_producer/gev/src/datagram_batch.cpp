// Datagrams read from a UDP socket in batches with one recvmmsg.
#include "datagram_batch.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace zo::GigEVision {

DatagramBatch::DatagramBatch(size_t count, size_t size)
    : m_size(size), m_memory(new uint8_t[count * size]), m_messages(count), m_vectors(count), m_senders(count) {}

int DatagramBatch::Read(int fd) {
  m_count = 0;
  for (size_t i = 0; i < m_messages.size(); ++i) {
    m_vectors[i] = iovec{m_memory.get() + i * m_size, m_size};
    msghdr& h = m_messages[i].msg_hdr;
    h = msghdr{};
    h.msg_name = &m_senders[i];
    h.msg_namelen = sizeof(m_senders[i]);
    h.msg_iov = &m_vectors[i];
    h.msg_iovlen = 1;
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
