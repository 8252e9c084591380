// Datagrams read from a UDP socket in batches with one recvmmsg, each into a buffer of its own, or
// with its bytes after a header straight into a place given for it (a scatter read). Where the
// system coalesces a run of datagrams of one flow into one message (UDP GRO), the batch splits it
// again: every datagram of the run is a datagram of the batch.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zo::GigEVision {

class DatagramBatch {
 public:
  // `count` buffers of `size` bytes; their pages are only touched where datagrams land.
  DatagramBatch(size_t count, size_t size);
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // Asks the system to hand runs of datagrams as one message (UDP GRO); false where it does not
  // offer that (reads then go on one datagram per message).
  bool EnableCoalescing(int fd);
  bool Coalescing() const { return m_coalescing; }
  // Keeps count of the datagrams the socket has dropped (a full read buffer); false where the
  // system does not tell.
  bool EnableDropCount(int fd);
  // The socket's drop count, asked of the system at most once per read (it wraps): no message
  // carries it, so reads cost nothing more for it.
  uint32_t SocketDrops() const;
  // Whether reads fetch each datagram's sender (a connected socket's are known).
  void SetSendersWanted(bool wanted) { m_sendersWanted = wanted; }
  // Datagram bytes that always land in the batch's own buffer (a placed datagram's header).
  void SetHeaderBytes(size_t bytes) { m_header = bytes; }
  // For the next Read: the bytes of datagram i after the header go to place (up to length bytes),
  // the rest to its own buffer. Placements last until ClearPlacements. With coalescing, places
  // 0, 1, ... belong to the datagrams of one run, each taken to be header plus length bytes long.
  void Place(size_t i, uint8_t* place, size_t length);
  void ClearPlacements();
  // How many places of `length` bytes the next Read can fill: all of them, or while runs come
  // those of one message.
  size_t PlacesUsable(size_t length) const;
  // Reads that take at most `bytes` of each message, without places, where a datagram's head is
  // all that is wanted (the rest goes unread and the datagram is Truncated); 0 reads whole messages.
  void SetShortReads(size_t bytes) { m_short = bytes; }
  bool ShortReads() const { return m_short > 0; }
  // The bytes the socket holds queued (as the system charges them) and its limit; false where the
  // system does not tell.
  static bool QueuedBytes(int fd, uint32_t* queued, uint32_t* limit);
  // Reads what is queued on fd without waiting: at most Capacity() messages (at most `most` when
  // that is not 0), or one message when places are given and runs are coming (a recent read got a
  // coalesced message; a few reads of single datagrams, such as a block's leader and trailer
  // between runs, do not end that). The number of datagrams read, or -errno (-EAGAIN when nothing
  // is queued).
  int Read(int fd, size_t most = 0);
  size_t Capacity() const { return m_messages.size(); }
  size_t Count() const { return m_datagrams.size(); }
  // The last read took fewer messages than it asked for, so it took all that was queued.
  bool Partial() const { return m_messagesRead > 0 && m_messagesRead < m_messagesAsked; }
  // Datagram i; with bytes in its place (PlacedBytes) only its header is here, until Gather.
  const uint8_t* Data(size_t i) const { return Own(m_datagrams[i].message) + m_datagrams[i].offset; }
  // Bytes of datagram i that landed in its place.
  size_t PlacedBytes(size_t i) const { return m_datagrams[i].placed; }
  const uint8_t* Place(size_t i) const { return m_places[m_datagrams[i].place].place; }
  // Which place datagram i was read with (meaningful while PlacedBytes(i) > 0).
  size_t PlaceIndex(size_t i) const { return m_datagrams[i].place; }
  // Moves the placed bytes of datagram i into its own buffer, behind the header: Data(i) then holds
  // the whole datagram.
  void Gather(size_t i);
  size_t Size(size_t i) const { return m_datagrams[i].length; }
  // Longer than its buffer: the rest was cut off.
  bool Truncated(size_t i) const { return m_datagrams[i].truncated; }
  // Sender address and port in host order; 0 when senders are not fetched. The datagrams of one
  // coalesced message share their sender.
  uint32_t SenderAddress(size_t i) const;
  uint16_t SenderPort(size_t i) const;

 private:
  struct Placement {
    uint8_t* place = nullptr;
    size_t length = 0;
    size_t at = 0;  // where the placed bytes sit in the message read contiguously
  };
  struct Datagram {
    uint32_t message = 0;
    uint32_t place = 0;
    size_t offset = 0;  // in the message
    size_t length = 0;
    size_t placed = 0;  // bytes in m_places[place]
    bool truncated = false;
  };
  uint8_t* Own(size_t message) const { return m_memory.get() + message * m_size; }
  size_t SegmentSize(size_t message, bool* run) const;
  // The places [first, end) that message m was read with, in a read's order.
  void Split(size_t m, size_t first, size_t end);
  void GatherMessage(size_t m, size_t first, size_t end);

  size_t m_size;
  size_t m_header = 0;
  size_t m_short = 0;
  bool m_sendersWanted = true;
  bool m_coalescing = false;
  bool m_dropCount = false;
  int m_dropFd = -1;                  // the socket whose drops are counted
  mutable bool m_dropsKnown = false;  // m_drops was asked for since the last read
  mutable uint32_t m_drops = 0;
  size_t m_placesGiven = 0;  // places from 0 up to this one may be set
  bool m_runs = false;       // runs are coming: a recent read got a coalesced message
  unsigned m_singles = 0;    // reads since then that got none
  size_t m_messagesAsked = 0;
  size_t m_messagesRead = 0;
  std::vector<Placement> m_places;
  std::unique_ptr<uint8_t[]> m_memory;
  std::vector<mmsghdr> m_messages;
  std::vector<iovec> m_vectors;
  std::vector<sockaddr_storage> m_senders;
  std::unique_ptr<uint64_t[]> m_controls;           // the run's datagram size, per message
  std::vector<std::pair<size_t, size_t>> m_ranges;  // the places each message was read with
  std::vector<Datagram> m_datagrams;
};

}  // namespace zo::GigEVision
