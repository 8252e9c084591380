// sim/gev: the simulated GigE Vision camera's stream channel: blocks, packets, pacing, faults and resends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "gev_camera.h"
#include "gev_camera_internal.h"
#include "net_lab.h"
#include "support/byte_order.h"

namespace sim::gev {

// ---------------------------------------------------------------------------------------------
// Stream channel 0 (GVSP).
namespace {
constexpr size_t kHistoryBlocks = 32;

// Writes a stream packet header (8 or 20 bytes) to p; returns its size.
size_t WriteStreamHeader(uint8_t* p, bool extended, uint8_t format, uint64_t blockId, uint32_t packetId) {
  const size_t size = extended ? 20 : 8;
  std::memset(p, 0, size);
  if (extended) {
    zo::StoreBe32(p + 4, 0x80000000u | (uint32_t{format} << 24));
    zo::StoreBe32(p + 8, static_cast<uint32_t>(blockId >> 32));
    zo::StoreBe32(p + 12, static_cast<uint32_t>(blockId));
    zo::StoreBe32(p + 16, packetId);
  } else {
    zo::StoreBe16(p + 2, static_cast<uint16_t>(blockId));
    zo::StoreBe32(p + 4, (uint32_t{format} << 24) | (packetId & 0xFFFFFF));
  }
  return size;
}

std::vector<uint8_t> StreamHeader(bool extended, uint8_t format, uint64_t blockId, uint32_t packetId) {
  std::vector<uint8_t> p(extended ? 20 : 8, 0);
  WriteStreamHeader(p.data(), extended, format, blockId, packetId);
  return p;
}
}  // namespace

// A block as it went out. One built whole (chunk data, multi-part) keeps its datagrams; a plain image
// keeps its leader and trailer, and each payload packet is a header made when it is sent and a run
// of the pixel pattern: PixelValue(b, i) repeats every 256 bytes, so every packet's pixels are a
// slice of one shared ramp.
struct Camera::SentBlock {
  uint64_t blockId = 0;
  std::vector<std::vector<uint8_t>> packets;  // built whole: index = packet id
  bool plain = false;
  bool extended = false;
  std::vector<uint8_t> leader, trailer;
  size_t perPacket = 0, total = 0;

  size_t Count() const { return plain ? 2 + (total + perPacket - 1) / perPacket : packets.size(); }
};

namespace {
// ramp[i] = i mod 256, long enough for the largest payload after any start in 0..255.
const uint8_t* Ramp() {
  static const std::vector<uint8_t> ramp = [] {
    std::vector<uint8_t> r(256 + 65536);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
    return r;
  }();
  return ramp.data();
}

// One datagram of a sent block as a head and a body (none for whole packets). A plain payload
// packet's header is written to scratch (20 bytes).
struct PacketView {
  const uint8_t* head;
  size_t headSize;
  const uint8_t* body;
  size_t bodySize;
};

template <typename Block>
PacketView ViewOf(const Block& b, uint32_t id, uint8_t* scratch) {
  if (!b.plain) return {b.packets[id].data(), b.packets[id].size(), nullptr, 0};
  if (id == 0) return {b.leader.data(), b.leader.size(), nullptr, 0};
  if (id + 1 == b.Count()) return {b.trailer.data(), b.trailer.size(), nullptr, 0};
  const size_t offset = size_t{id - 1} * b.perPacket;
  const size_t headSize = WriteStreamHeader(scratch, b.extended, 3, b.blockId, id);
  return {scratch, headSize, Ramp() + static_cast<uint8_t>(b.blockId * 31 + offset),
          std::min(b.perPacket, b.total - offset)};
}

template <typename Block>
std::vector<uint8_t> PacketOf(const Block& b, uint32_t id) {
  uint8_t scratch[20];
  const PacketView v = ViewOf(b, id, scratch);
  std::vector<uint8_t> packet(v.head, v.head + v.headSize);
  if (v.bodySize) packet.insert(packet.end(), v.body, v.body + v.bodySize);
  return packet;
}
}  // namespace

std::shared_ptr<const Camera::SentBlock> Camera::PlanBlock(uint64_t blockId) const {
  auto block = std::make_shared<SentBlock>();
  block->blockId = blockId;
  if (Get(kMultiPartEnable) && m_config.extendedIds) {
    block->packets = BuildMultiPartBlock(blockId);
    return block;
  }
  if (Get(kChunkModeActive)) {
    block->packets = BuildChunkBlock(blockId);
    return block;
  }
  const bool extended = m_config.extendedIds;
  const uint32_t width = Get(kFeatureBase + 0x00), height = Get(kFeatureBase + 0x04);
  const size_t packetSize = Get(kSCP + 0x04) & 0xFFFF;
  const size_t overhead = 28 + (extended ? 20 : 8);
  const uint32_t pixelFormat = Get(kPixelFormat);
  block->plain = true;
  block->extended = extended;
  block->perPacket = packetSize > overhead + 4 ? packetSize - overhead : 4;
  block->total = size_t{width} * height * BytesPerPixel(pixelFormat);

  auto& leader = block->leader;
  leader = StreamHeader(extended, 1, blockId, 0);
  leader.resize(leader.size() + 36, 0);
  uint8_t* l = leader.data() + (extended ? 20 : 8);
  zo::StoreBe16(l + 2, 1);  // image
  const uint64_t timestamp = StampOf(blockId);
  zo::StoreBe32(l + 4, static_cast<uint32_t>(timestamp >> 32));
  zo::StoreBe32(l + 8, static_cast<uint32_t>(timestamp));
  zo::StoreBe32(l + 12, pixelFormat);
  zo::StoreBe32(l + 16, width);
  zo::StoreBe32(l + 20, height);

  auto& trailer = block->trailer;
  trailer = StreamHeader(extended, 2, blockId, static_cast<uint32_t>(block->Count() - 1));
  trailer.resize(trailer.size() + 8, 0);
  uint8_t* t = trailer.data() + (extended ? 20 : 8);
  zo::StoreBe16(t + 2, 1);
  zo::StoreBe32(t + 4, height);
  return block;
}

// The camera's clock in nanoseconds (64 bits) when the block was first planned.
uint64_t Camera::StampOf(uint64_t blockId) const {
  const auto known = m_blockStamps.find(blockId);
  if (known != m_blockStamps.end()) return known->second;
  // A free-running Torvik camera stamps the frame when its exposure began on its own schedule.
  const Clock::time_point taken = m_torvikFrameStart.value_or(Clock::now());
  m_torvikFrameStart.reset();
  const auto stamp =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(taken - m_clockStart).count());
  m_blockStamps.emplace(blockId, stamp);
  while (m_blockStamps.size() > 64) m_blockStamps.erase(m_blockStamps.begin());
  return stamp;
}

std::vector<std::vector<uint8_t>> Camera::BuildBlock(uint64_t blockId) const {
  const auto block = PlanBlock(blockId);
  std::vector<std::vector<uint8_t>> packets;
  packets.reserve(block->Count());
  for (size_t id = 0; id < block->Count(); ++id) packets.push_back(PacketOf(*block, static_cast<uint32_t>(id)));
  return packets;
}

bool Camera::SendFrame(uint64_t blockId) {
  std::lock_guard<std::mutex> sending(m_sendLock);
  std::shared_ptr<const SentBlock> block;
  std::vector<uint32_t> order;  // the ids as they go out: lost ones missing, a duplicate twice
  std::vector<Outgoing> out;    // what the path delivers, in its order
  std::map<uint32_t, uint32_t> pauses;  // packet id -> ms the sender stops after it
  uint32_t destination, port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    destination = Get(kSCP + 0x18);  // SCDA
    port = Get(kSCP) & 0xFFFF;
    if (!m_sockets || destination == 0 || port == 0) return false;
    block = PlanBlock(blockId);
    m_history.push_back(block);
    if (m_history.size() > kHistoryBlocks) {
      const uint64_t gone = m_history.front()->blockId;
      m_history.pop_front();
      if (std::none_of(m_history.begin(), m_history.end(), [&](const auto& b) { return b->blockId == gone; }))
        m_sendings.erase(gone);
    }
    m_sendings[blockId].assign(block->Count(), 0);  // a block sent anew counts its sendings anew
    std::vector<StreamFault> faults;
    for (auto it = m_streamFaults.begin(); it != m_streamFaults.end();) {
      if (it->blockId == blockId) {
        faults.push_back(*it);
        it = m_streamFaults.erase(it);
      } else {
        ++it;
      }
    }
    auto faultOf = [&](uint32_t id, StreamFault::Kind kind) {
      for (const StreamFault& f : faults)
        if (f.packetId == id && f.kind == kind) return true;
      return false;
    };
    const size_t count = block->Count();
    order.reserve(count + faults.size());
    bool holding = false;
    uint32_t held = 0;
    for (size_t id = 0; id < count; ++id) {
      const auto pid = static_cast<uint32_t>(id);
      bool drop = faultOf(pid, StreamFault::kDrop);
      if (faultOf(pid, StreamFault::kLose)) {
        drop = true;
        m_lostForever.emplace_back(blockId, pid);
        if (m_lostForever.size() > 64) m_lostForever.pop_front();
      }
      if (!drop && m_loss > 0 && id != 0 && id + 1 != count) {
        m_lossState = m_lossState * 1103515245u + 12345u;
        drop = static_cast<double>((m_lossState >> 8) & 0xFFFF) / 65536.0 < m_loss;
      }
      if (!drop && LinkLoses(blockId, pid)) {
        m_dropped.fetch_add(1);
        continue;
      }
      if (drop) {
        m_dropped.fetch_add(1);
        continue;
      }
      if (faultOf(pid, StreamFault::kReorder) && !holding) {
        holding = true;
        held = pid;
        continue;
      }
      order.push_back(pid);
      if (faultOf(pid, StreamFault::kDuplicate)) order.push_back(pid);
      if (holding) {
        order.push_back(held);
        holding = false;
      }
    }
    if (holding) order.push_back(held);
    out = Reorder(block, order);
    for (const StreamFault& f : faults)
      if (f.kind == StreamFault::kPause) pauses[f.packetId] = f.pauseMs;
  }
  // Runs of one block's packets go together; packets the path held back may belong to an older block.
  // A pause ends a run.
  for (size_t first = 0; first < out.size();) {
    size_t end = first;
    std::vector<uint32_t> ids;
    uint32_t pauseMs = 0;
    while (end < out.size() && out[end].block == out[first].block && pauseMs == 0) {
      ids.push_back(out[end].packetId);
      if (out[end].block == block && pauses.count(out[end].packetId)) pauseMs = pauses[out[end].packetId];
      ++end;
    }
    SendInOrder(*out[first].block, ids, destination, static_cast<uint16_t>(port));
    if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    first = end;
  }
  return true;
}

// A path that reorders: a packet it picks waits until 1 to depth later packets (of this block or the
// next ones) went ahead of it. Called under m_lock.
std::vector<Camera::Outgoing> Camera::Reorder(const std::shared_ptr<const SentBlock>& block,
                                              const std::vector<uint32_t>& order) {
  std::vector<Outgoing> out;
  out.reserve(order.size() + m_held.size());
  for (uint32_t id : order) {
    if (m_reorder > 0 && m_reorderDepth > 0) {
      m_reorderState = m_reorderState * 1103515245u + 12345u;
      if (static_cast<double>((m_reorderState >> 8) & 0xFFFF) / 65536.0 < m_reorder) {
        m_reorderState = m_reorderState * 1103515245u + 12345u;
        m_held.push_back({block, id, 1 + (m_reorderState >> 8) % m_reorderDepth});
        continue;
      }
    }
    out.push_back({block, id, 0});
    for (auto it = m_held.begin(); it != m_held.end();) {
      if (--it->wait == 0) {
        out.push_back(*it);
        it = m_held.erase(it);
      } else {
        ++it;
      }
    }
  }
  return out;
}

// The datagrams go out in batches of one sendmmsg, each a header and its slice of the pattern
// (no copy of the pixels in user space). With segment offload, consecutive datagrams of one size go as
// one run (UDP_SEGMENT: the system cuts it into those datagrams; the last may be shorter); a run the
// system refuses goes again datagram by datagram. A datagram the system refuses (larger than the
// path's MTU, no buffer) is skipped, as a lost packet.
void Camera::SendInOrder(const SentBlock& block, const std::vector<uint32_t>& order, uint32_t destination,
                         uint16_t port) {
  constexpr size_t kMessages = 64;       // per sendmmsg
  constexpr size_t kRunDatagrams = 8;    // per run
  constexpr size_t kRunBytes = 65507;    // the most one UDP send carries
  constexpr size_t kPacedBatchBytes = 256 * 1024;
  const size_t perRun = m_config.streamSegmentOffload ? kRunDatagrams : 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(destination);
  to.sin_port = htons(port);
  struct Message {
    size_t firstPiece = 0, firstDatagram = 0, datagrams = 0, bytes = 0, segment = 0;
  };
  std::vector<Message> runs(kMessages);
  std::vector<mmsghdr> messages(kMessages);
  std::vector<iovec> pieces(kMessages * kRunDatagrams * 2);
  std::vector<std::array<uint8_t, 20>> heads(kMessages * kRunDatagrams);
  std::vector<size_t> piecesOf(kMessages * kRunDatagrams);  // iovecs of each datagram: 1 or 2
  struct Control {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(uint16_t))];
  };
  std::vector<Control> controls(kMessages);
  auto header = [&](size_t m, size_t firstPiece, size_t count) {
    msghdr& h = messages[m].msg_hdr;
    h = {};
    h.msg_name = &to;
    h.msg_namelen = sizeof(to);
    h.msg_iov = &pieces[firstPiece];
    h.msg_iovlen = count;
  };
  const int fd = m_sockets->stream;
  for (size_t next = 0; next < order.size();) {
    const size_t batchStart = next;
    size_t m = 0, piece = 0, head = 0, bytes = 0;
    // A paced batch holds what the link carries in about 200 us at 10 GbE, so the receiver sees no long bursts.
    while (m < kMessages && next < order.size() && (m_config.streamBytesPerSecond == 0 || bytes < kPacedBatchBytes)) {
      Message& run = runs[m];
      run = Message{piece, head, 0, 0, 0};
      while (next < order.size() && run.datagrams < perRun) {
        const PacketView v = ViewOf(block, order[next], heads[head].data());
        const size_t size = v.headSize + v.bodySize;
        if (run.datagrams > 0 && (size > run.segment || run.bytes + size > kRunBytes)) break;
        piecesOf[head++] = v.bodySize ? 2 : 1;
        pieces[piece++] = {const_cast<uint8_t*>(v.head), v.headSize};
        if (v.bodySize) pieces[piece++] = {const_cast<uint8_t*>(v.body), v.bodySize};
        if (run.datagrams++ == 0) run.segment = size;
        run.bytes += size;
        ++next;
        if (size < run.segment) break;  // a shorter one ends a run
      }
      header(m, run.firstPiece, piece - run.firstPiece);
      if (run.datagrams > 1) {
        msghdr& h = messages[m].msg_hdr;
        h.msg_control = controls[m].bytes;
        h.msg_controllen = sizeof(controls[m].bytes);
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const auto segment = static_cast<uint16_t>(run.segment);
        std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
      }
      bytes += run.bytes;
      ++m;
    }
    for (size_t i = 0; i < m; ++i)
      if (runs[i].segment > m_largestDatagram.load())
        m_largestDatagram.store(static_cast<uint32_t>(runs[i].segment));
    Pace(bytes);
    const auto handed = Clock::now();
    for (size_t sent = 0; sent < m;) {
      const int r = ::sendmmsg(fd, &messages[sent], static_cast<unsigned>(m - sent), MSG_NOSIGNAL);
      if (r > 0) {
        sent += static_cast<size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      const Message& run = runs[sent];
      if (run.datagrams > 1) {  // the run was refused: datagram by datagram
        size_t p = run.firstPiece;
        for (size_t d = run.firstDatagram; d < run.firstDatagram + run.datagrams; p += piecesOf[d++]) {
          msghdr one{};
          one.msg_name = &to;
          one.msg_namelen = sizeof(to);
          one.msg_iov = &pieces[p];
          one.msg_iovlen = piecesOf[d];
          ::sendmsg(fd, &one, MSG_NOSIGNAL);
        }
      }
      ++sent;
    }
    const auto out = Clock::now();
    for (size_t i = batchStart; i < next; ++i)
      Record(StreamEvent::kSent, handed, out, block.blockId, order[i], order[i]);
  }
}

// Holds a batch back until a link of streamBytesPerSecond would have carried what went before it;
// sleeps rather than spins. After a pause (or when the sender fell far behind) the pace starts anew.
void Camera::Pace(size_t bytes) {
  const uint64_t rate = m_config.streamBytesPerSecond;
  if (rate == 0) return;
  const auto now = Clock::now();
  if (m_paceDue + std::chrono::milliseconds(2) < now) m_paceDue = now;
  if (m_paceDue > now) std::this_thread::sleep_until(m_paceDue);
  m_paceDue += std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(bytes) * 1e9 / static_cast<double>(rate)));
}

bool Camera::SendRawStream(const std::vector<uint8_t>& datagram) {
  uint32_t destination, port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    destination = Get(kSCP + 0x18);
    port = Get(kSCP) & 0xFFFF;
  }
  if (!m_sockets || destination == 0 || port == 0) return false;
  SendUdp(m_sockets->stream, datagram, destination, static_cast<uint16_t>(port));
  return true;
}

bool Camera::SendRawStreamRun(const std::vector<std::vector<uint8_t>>& datagrams) {
  uint32_t destination, port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    destination = Get(kSCP + 0x18);
    port = Get(kSCP) & 0xFFFF;
  }
  if (!m_sockets || destination == 0 || port == 0) return false;
  return SendDatagramRun(m_sockets->stream, datagrams, destination, static_cast<uint16_t>(port));
}

std::vector<std::vector<uint8_t>> Camera::BlockPackets(uint64_t blockId) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return BuildBlock(blockId);
}

void Camera::AddStreamFault(const StreamFault& fault) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_streamFaults.push_back(fault);
}

void Camera::SetStreamReordering(double fraction, uint32_t depth, uint32_t seed) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_reorder = fraction;
  m_reorderDepth = depth;
  m_reorderState = seed;
  m_held.clear();
}

void Camera::SetStreamLoss(double fraction, uint32_t seed) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_loss = fraction;
  m_lossState = seed;
}

void Camera::SetLinkLoss(double fraction, uint32_t seed) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_linkLoss = fraction;
  m_linkSeed = seed;
}

bool Camera::LinkLoses(uint64_t blockId, uint32_t packetId) {
  if (m_linkLoss <= 0) return false;
  uint32_t sending = 0;
  const auto counts = m_sendings.find(blockId);
  if (counts != m_sendings.end() && packetId < counts->second.size()) {
    sending = counts->second[packetId];
    if (sending < 0xFFFF) ++counts->second[packetId];
  }
  // splitmix64 of (seed, block, packet, sending): the same decision for the same sending of a packet.
  uint64_t x = (uint64_t{m_linkSeed} << 32) ^ (blockId * 0x9E3779B97F4A7C15ull) ^ (uint64_t{packetId} << 16) ^ sending;
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  const bool lost = static_cast<double>(x >> 11) / 9007199254740992.0 < m_linkLoss;
  if (lost) m_linkDropped.fetch_add(1);
  return lost;
}

// Called under m_lock from HandleCommand: the packets go out from the server thread.
void Camera::QueueResend(const uint8_t* payload, size_t length, uint8_t flags) {
  const bool extended = (flags & 0x10) != 0;
  if (length < (extended ? 20u : 12u)) return;
  if (zo::LoadBe16(payload) != 0) return;  // only stream channel 0
  uint64_t blockId = extended ? (uint64_t{zo::LoadBe32(payload + 12)} << 32) | zo::LoadBe32(payload + 16) : zo::LoadBe16(payload + 2);
  uint32_t first = zo::LoadBe32(payload + 4), last = zo::LoadBe32(payload + 8);
  if (!extended) {
    first &= 0xFFFFFF;
    last &= 0xFFFFFF;
  }
  for (const auto& block : m_history) {
    const uint64_t id = m_config.extendedIds ? block->blockId : (block->blockId & 0xFFFF);
    if (id != blockId) continue;
    const size_t count = block->Count();
    if (first > last || first >= count) return;
    last = std::min<uint32_t>(last, static_cast<uint32_t>(count - 1));
    Record(StreamEvent::kRequest, m_commandArrival, m_commandArrival, block->blockId, first, last);
    for (uint32_t p = first; p <= last; ++p) {
      const bool lost = std::find(m_lostForever.begin(), m_lostForever.end(), std::make_pair(block->blockId, p)) !=
                        m_lostForever.end();
      if (!lost && !LinkLoses(block->blockId, p)) m_resendOut.push_back({PacketOf(*block, p), block->blockId, p});
    }
    return;
  }
}

// Bit 31 fires one test packet of the size asked for (block id 0); a size beyond the camera's
// largest packet size is refused, with or without it. The stream socket never fragments, so a packet larger than the path's
// MTU does not arrive.
uint16_t Camera::WriteSCPS(uint32_t value) {
  const uint32_t size = value & 0xFFFF;
  if (size > MaxPacketSize(m_config)) return kInvalidParameter;
  if (value & 0x80000000u) {
    if (size < 28 + 8) return kInvalidParameter;
    if (m_config.answersTestPackets) {
      std::vector<uint8_t> packet = StreamHeader(false, 0, 0, 0);
      packet.resize(size - 28, 0);
      m_testOut.push_back(std::move(packet));
    }
  }
  Put(kSCP + 0x04, value & ~0x80000000u);
  return kSuccess;
}

void Camera::FlushResends() {
  std::vector<Resend> out;
  std::vector<std::vector<uint8_t>> tests;
  uint32_t destination, port;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    out.swap(m_resendOut);
    tests.swap(m_testOut);
    destination = Get(kSCP + 0x18);
    port = Get(kSCP) & 0xFFFF;
  }
  if (destination == 0 || port == 0) return;
  // Counted before sending: a receiver that has the packets may read the count at once.
  m_resent.fetch_add(static_cast<uint32_t>(out.size()));
  for (const Resend& r : out) {
    const auto handed = Clock::now();
    SendUdp(m_sockets->stream, r.packet, destination, static_cast<uint16_t>(port));
    Record(StreamEvent::kResent, handed, Clock::now(), r.blockId, r.packetId, r.packetId);
  }
  for (const auto& packet : tests) SendUdp(m_sockets->stream, packet, destination, static_cast<uint16_t>(port));
}

void Camera::RecordStream(bool on) {
  std::lock_guard<std::mutex> guard(m_recordLock);
  m_recording = on;
}

std::vector<Camera::StreamEvent> Camera::StreamRecord(size_t from) const {
  std::lock_guard<std::mutex> guard(m_recordLock);
  if (from >= m_record.size()) return {};
  return {m_record.begin() + static_cast<std::ptrdiff_t>(from), m_record.end()};
}

void Camera::Record(StreamEvent::Kind kind, Clock::time_point time, Clock::time_point until, uint64_t blockId,
                    uint32_t first, uint32_t last) {
  std::lock_guard<std::mutex> guard(m_recordLock);
  if (m_recording) m_record.push_back({kind, time, until, blockId, first, last});
}

}  // namespace sim::gev
