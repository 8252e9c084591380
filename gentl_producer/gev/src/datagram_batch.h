// Datagrams read from a UDP socket in batches with one recvmmsg, each into a buffer of its own.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zo::GigEVision {

class DatagramBatch {
 public:
  // `count` buffers of `size` bytes; their pages are only touched where datagrams land.
  DatagramBatch(size_t count, size_t size);
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // Reads what is queued on fd, at most Capacity() datagrams, without waiting: the number read,
  // or -errno (-EAGAIN when nothing is queued).
  int Read(int fd);
  size_t Capacity() const { return m_messages.size(); }
  size_t Count() const { return m_count; }
  const uint8_t* Data(size_t i) const { return m_memory.get() + i * m_size; }
  size_t Size(size_t i) const { return m_messages[i].msg_len; }
  // Longer than its buffer: the rest was cut off.
  bool Truncated(size_t i) const { return (m_messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0; }
  // Sender address and port in host order.
  uint32_t SenderAddress(size_t i) const;
  uint16_t SenderPort(size_t i) const;

 private:
  size_t m_size;
  size_t m_count = 0;
  std::unique_ptr<uint8_t[]> m_memory;
  std::vector<mmsghdr> m_messages;
  std::vector<iovec> m_vectors;
  std::vector<sockaddr_storage> m_senders;
};

}  // namespace zo::GigEVision
