// Datagrams read from a UDP socket in batches with one recvmmsg, each into a buffer of its own, or
// with its bytes after a header straight into a place given for it (a scatter read).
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

  // Whether reads fetch each datagram's sender (a connected socket's are known).
  void SetSendersWanted(bool wanted) { m_sendersWanted = wanted; }
  // Datagram bytes that always land in the batch's own buffer (a placed datagram's header).
  void SetHeaderBytes(size_t bytes) { m_header = bytes; }
  // For the next Read: the bytes of datagram i after the header go to place (up to length bytes),
  // the rest to its own buffer. Placements last until ClearPlacements.
  void Place(size_t i, uint8_t* place, size_t length);
  void ClearPlacements();
  // Reads what is queued on fd, at most Capacity() datagrams, without waiting: the number read,
  // or -errno (-EAGAIN when nothing is queued).
  int Read(int fd);
  size_t Capacity() const { return m_messages.size(); }
  size_t Count() const { return m_count; }
  // Datagram i; with bytes in its place (PlacedBytes) only its header is here, until Gather.
  const uint8_t* Data(size_t i) const { return m_memory.get() + i * m_size; }
  // Bytes of datagram i that landed in its place.
  size_t PlacedBytes(size_t i) const;
  const uint8_t* Place(size_t i) const { return m_places[i].place; }
  // Moves the placed bytes of datagram i into its own buffer, behind the header: Data(i) then holds
  // the whole datagram.
  void Gather(size_t i);
  size_t Size(size_t i) const { return m_messages[i].msg_len; }
  // Longer than its buffer: the rest was cut off.
  bool Truncated(size_t i) const { return (m_messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0; }
  // Sender address and port in host order; 0 when senders are not fetched.
  uint32_t SenderAddress(size_t i) const;
  uint16_t SenderPort(size_t i) const;

 private:
  struct Placement {
    uint8_t* place = nullptr;
    size_t length = 0;
  };
  size_t m_size;
  size_t m_header = 0;
  bool m_sendersWanted = true;
  size_t m_count = 0;
  std::vector<Placement> m_places;
  std::unique_ptr<uint8_t[]> m_memory;
  std::vector<mmsghdr> m_messages;
  std::vector<iovec> m_vectors;
  std::vector<sockaddr_storage> m_senders;
};

}  // namespace zo::GigEVision
