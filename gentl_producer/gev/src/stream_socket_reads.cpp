// The GigE Vision socket stream's reads: datagrams in batches, payload packets read straight into
// their places, and whole blocks left unread when the host falls behind.
#include "stream_socket.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "gvcp_protocol.h"
#include "support/log_writer.h"

namespace zo {

using Buffer = GenTLBufferGEV_Socket;

namespace {
constexpr const char* kName = "zo::DataStreamModuleGEV_Socket";
}  // namespace

// ---------------------------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------------------------
// One datagram from the device: the next of the batch read last, else of a new batch; waits when
// nothing is queued, at most kReceiveWaitMs and never past the next resend or buffer deadline.
// kNone when nothing came (or the socket was shut down), kSkip for a datagram that the checks dropped.
DataStreamModuleGEV_Socket::Received DataStreamModuleGEV_Socket::ReceivePacket(Packet* packet) {
  if (!BatchDone()) return TakeDatagram(packet);
  // A block is streaming in and the last read took what was queued: let more arrive first.
  const bool streaming = m_batch->Count() > 0 && BlockStreaming();
  const bool drained = m_batch->Partial();
  if (streaming && drained) Pause();
  if (ReadBatch()) return TakeDatagram(packet);
  // A full read (one coalesced message at a time is always full) learns that it took everything
  // only from the next read, which found nothing: the pause comes then, once, before the wait.
  if (streaming && !drained) {
    Pause();
    if (ReadBatch()) return TakeDatagram(packet);
  }
  pollfd p{m_socket->Descriptor(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, WaitMilliseconds());
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    LogWriter()->writeError("%s: Reading from socket returned %d (last error: %d).", kName, ready, errno);
    return Received::kNone;
  }
  if (ready == 0 || !ReadBatch()) {
    m_now = Clock::now();
    ReadResendSettings();
    return Received::kNone;
  }
  return TakeDatagram(packet);
}

void DataStreamModuleGEV_Socket::Pause() const {
  const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(CoalesceTime());
  const timespec t{0, static_cast<long>(pause.count())};
  ::nanosleep(&t, nullptr);
}

// Reads what is queued: true when at least one datagram came. The clock is taken once per read,
// the resend features at most once per kSettingsInterval.
bool DataStreamModuleGEV_Socket::ReadBatch() {
  m_batchNext = 0;
  // While a block is skipped and the socket still holds much, only the datagrams' heads are read:
  // the backlog goes at the cost of a dequeue, without copying the pixels.
  m_batch->SetShortReads(m_skipping && Behind() ? kSkipReadBytes : 0);
  PlanPlacements();
  // Nothing streams in, so what comes next starts a block: its leader is read alone, and the
  // block's payload packets behind it go straight into their places from the next read on.
  // A few such reads at most, where leaders do not come first.
  const bool leaderFirst =
      !m_batchTarget && !m_batch->ShortReads() && m_leaderReads < kLeaderReads && !BlockStreaming();
  if (m_batchTarget) m_leaderReads = 0;
  const size_t most = leaderFirst ? 1 : 0;
  int got = m_batch->Read(m_socket->Descriptor(), most);
  // The connected socket reports an ICMP error (the device refused the firewall keep-alive) once,
  // ahead of the datagrams.
  if (got == -ECONNREFUSED) got = m_batch->Read(m_socket->Descriptor(), most);
  if (leaderFirst && got > 0) ++m_leaderReads;
  m_now = Clock::now();
  if (got < 0 && got != -EAGAIN)
    LogWriter()->writeError("%s: Reading from socket returned %d (last error: %d).", kName, -1, -got);
  if (got <= 0) return false;
  SettlePlacements();
  if (m_now - m_settingsRead >= kSettingsInterval) ReadResendSettings();
  return true;
}

size_t DataStreamModuleGEV_Socket::StreamHeaderBytes() const {
  return m_version20 && (m_gvspConfiguration & 0x40000000u) ? kGVSPExtendedHeaderSize : kGVSPHeaderSize;
}

// The next datagrams are taken to be the payload packets that follow the highest one accepted for
// the block streaming in; their bytes after the header go straight to their places in its buffer.
// Those places belong to packet ids that no packet has filled yet, so a guess that fails costs a
// copy and overwrites nothing received.
void DataStreamModuleGEV_Socket::PlanPlacements() {
  m_batch->ClearPlacements();
  m_batchTarget = nullptr;
  Buffer* b = m_placeTarget;
  if (!b || m_batch->ShortReads()) return;
  // A block given up takes no more packets: placing its datagrams would only cost a copy back each.
  if (std::find(m_inProgress.begin(), m_inProgress.end(), b) == m_inProgress.end() || !b->Base() ||
      !(b->Flags() & bsfAcquiring) || b->lost || b->packetPayloadSize == 0 || m_placeNextId < 1) {
    m_placeTarget = nullptr;
    return;
  }
  const uint64_t perPacket = b->packetPayloadSize;
  const size_t places = m_batch->PlacesUsable(static_cast<size_t>(perPacket));
  // Only places that no packet has filled: a datagram that turns out not to be the one expected is
  // gathered back, but whatever it overwrote in its place is gone.
  for (size_t j = 0; j < places; ++j) {
    const uint64_t id = m_placeNextId + j;
    const uint64_t offset = (id - 1) * perPacket;
    if (offset >= b->Size() || id >= b->Capacity() || b->resend.Seen(id)) break;
    m_batch->Place(j, b->Base() + offset, static_cast<size_t>(std::min<uint64_t>(perPacket, b->Size() - offset)));
    m_batchTarget = b;
  }
}

// Every placed datagram that is not the packet its place was meant for is gathered back into the
// batch's own buffer, before any packet of the batch is processed.
void DataStreamModuleGEV_Socket::SettlePlacements() {
  if (!m_batchTarget) return;
  bool valid = true;
  for (size_t i = 0; i < m_batch->Count(); ++i)
    if (m_batch->PlacedBytes(i) > 0 && !IsInPlace(i, &valid)) m_batch->Gather(i);
}

bool DataStreamModuleGEV_Socket::IsInPlace(size_t i, bool* placementsValid) const {
  const size_t header = StreamHeaderBytes();
  const size_t size = m_batch->Size(i);
  const uint8_t* d = m_batch->Data(i);
  if (m_batch->Truncated(i) || size <= header) return false;
  if (!FromDevice(i)) return false;
  // Only the header's own bytes are read here; the rest sits in the place.
  if (((d[4] & 0x80) != 0) != (header == kGVSPExtendedHeaderSize)) return false;
  GVSPHeaderInfo h;
  if (ParseGVSPHeader(d, header, &h) != GVSPVerdict::kOk) return false;
  if (h.blockId != m_batchTarget->frameID || h.packetFormat != GVSP_FORMAT_PAYLOAD) return false;
  // Packet 1 fixes the payload size: a new size moves the places of every packet after it.
  if (h.packetId == 1 && !(m_batchTarget->Flags() & bsfTrailerReceived) &&
      size - header != m_batchTarget->packetPayloadSize)
    *placementsValid = false;
  return *placementsValid && (h.status == 0 || h.status == GigEVision::GEV_STATUS_PACKET_RESEND) &&
         h.packetId == m_placeNextId + m_batch->PlaceIndex(i) && m_batch->PlacedBytes(i) == size - header;
}

DataStreamModuleGEV_Socket::Received DataStreamModuleGEV_Socket::TakeDatagram(Packet* packet) {
  const size_t i = m_batchNext++;
  const size_t got = m_batch->Size(i);
  if (got == 0) {  // shut down by a stop
    m_batchNext = m_batch->Count();
    return Received::kNone;
  }
  // Only the device's own address (and its stream source port once known) feeds the buffers.
  if (!FromDevice(i) || (m_batch->Truncated(i) && !m_batch->ShortReads())) {
    Drop();
    return Received::kSkip;
  }
  if (m_batch->Truncated(i)) return Received::kSkip;  // the head of a datagram while a block is skipped
  if (got < kGVSPHeaderSize) {
    LogWriter()->writeError("%s: Short packet received! Got %d bytes while a GEV streaming packet must at least have "
                            "%d bytes(GE V1.x) or %d (GEV 2.x with extended ID).", kName, static_cast<int>(got),
                            static_cast<int>(kGVSPHeaderSize), static_cast<int>(kGVSPExtendedHeaderSize));
    Drop();
    return Received::kSkip;
  }
  packet->data = m_batch->Data(i);
  packet->size = got;
  packet->placedAt = m_batch->PlacedBytes(i) > 0 ? m_batch->Place(i) : nullptr;
  const size_t parsed = packet->placedAt ? StreamHeaderBytes() : got;
  if (ParseGVSPHeader(packet->data, parsed, &packet->header) != GVSPVerdict::kOk) {
    Drop();
    return Received::kSkip;
  }
  if (SkipsBlock(packet)) return Received::kSkip;
  return Received::kPacket;
}

// Under overload whole blocks go unread, so that those taken arrive whole: a block whose leader
// finds the socket holding a quarter of its read buffer or more is skipped, and so is one whose
// leader came in a read of heads only (its first packets were cut off).
bool DataStreamModuleGEV_Socket::SkipsBlock(Packet* packet) {
  const GVSPHeaderInfo& h = packet->header;
  if (h.packetFormat == GVSP_FORMAT_LEADER && h.packetId == 0 && h.blockId != 0 && MayStartBlock(h) &&
      (!m_skipping || h.blockId != m_skippedBlock) &&
      std::none_of(m_inProgress.begin(), m_inProgress.end(), [&](const Buffer* b) { return b->frameID == h.blockId; })) {
    m_skipping = m_batch->ShortReads() || Behind();
    if (m_skipping) {
      m_skippedBlock = h.blockId;
      HandBackSkipped(packet);
    }
  }
  return m_skipping && h.blockId == m_skippedBlock;
}

// A skipped block goes back at once, incomplete, in a buffer that was free for it (a consumer waiting
// for it would wait out its time-out otherwise), with what its leader tells; without a free buffer it
// is counted lost.
void DataStreamModuleGEV_Socket::HandBackSkipped(Packet* leader) {
  const GVSPHeaderInfo& h = leader->header;
  Buffer* buffer = m_current && !(m_current->Flags() & bsfAcquiring) ? m_current : nullptr;
  if (!buffer && TakeInput(&buffer)) StartBuffer(buffer);
  if (!buffer) {
    CountSkippedBlocks(h.blockId, true);
    return;
  }
  MarkStarted(buffer, h.blockId);
  if (CheckPacket(buffer, leader) && FirstCopy(buffer, h.packetId)) ProcessPacket(buffer, *leader);
  Deliver(buffer, bsfIncomplete);
}

bool DataStreamModuleGEV_Socket::Behind() const {
  uint32_t queued = 0, limit = 0;
  return GigEVision::DatagramBatch::QueuedBytes(m_socket->Descriptor(), &queued, &limit) && limit > 0 &&
         queued >= limit / 2;
}

bool DataStreamModuleGEV_Socket::FromDevice(size_t i) const {
  if (m_senderChecked) return true;
  return m_batch->SenderAddress(i) == m_deviceAddress &&
         (!m_deviceSourcePort || m_batch->SenderPort(i) == m_deviceSourcePort);
}

// A block has started to arrive and is not finished: more of it is on its way.
bool DataStreamModuleGEV_Socket::BlockStreaming() const {
  for (const Buffer* buffer : m_inProgress)
    if (buffer->packetsReceived > 0 && !(buffer->Flags() & bsfTrailerReceived)) return true;
  return false;
}

// The pause before the next read: kCoalesceTime, but short enough that the socket's read buffer
// holds what a full link brings meanwhile, and never past a resend deadline.
DataStreamModuleGEV_Socket::Clock::duration DataStreamModuleGEV_Socket::CoalesceTime() const {
  Clock::duration pause = kCoalesceTime;
  // Linux charges about twice the payload per datagram against the buffer: a quarter of it stays
  // free. Local traffic (and a link that reports less) may run at 10 Gbit/s or more.
  const double linkBytesPerSecond = 125e6 * std::max<uint32_t>(10000, m_linkSpeedMbps) / 1000.0;
  if (m_grantedReadBuffer > 0) {
    const auto fill = std::chrono::duration<double>(m_grantedReadBuffer / 4.0 / linkBytesPerSecond);
    pause = std::min(pause, std::chrono::duration_cast<Clock::duration>(fill));
  }
  return pause;
}

}  // namespace zo
