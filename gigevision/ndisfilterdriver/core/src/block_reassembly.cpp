// GVSP block reassembly: the stream modes, the choice of the target request, storing a packet in
// it (states, gaps, resend triggers, copies) and the completion test. Adapter lock held throughout.
#include "capcore/block_reassembly.h"

#include <algorithm>
#include <cstring>

#include "capcore/packet_handling.h"
#include "capcore/packet_resend.h"
#include "capcore/read_requests.h"

namespace gvcap {

namespace {

constexpr uint32_t kUnavailableStatus = kBlockError | kBlockResendGivenUp | kBlockPacketUnavailable;  // 0x85000000
constexpr uint32_t kResendFlagsPassive = kResendTimerActive;  // 0x10 alone keeps the check clock running

struct Packet {
  const PacketInfo& info;
  const FrameView& frame;
  uint32_t length;  // L: Ethernet frame up to the end of the UDP datagram
  int64_t now;      // performance counter
};

bool EndsBlock(uint8_t format) { return format == kFormatTrailer || format == kFormatAllIn; }

uint32_t SaturatingAdd(uint32_t a, uint32_t b) {
  return uint64_t(a) + b > UINT32_MAX ? UINT32_MAX : a + b;
}

// ---- Statistics by packet format ----

void CountByKind(PacketKindCounters& counters, uint8_t format) {
  switch (format) {
    case kFormatLeader: ++counters.leader; break;
    case kFormatTrailer: ++counters.trailer; break;
    case kFormatPayload: ++counters.payload; break;
    default: ++counters.other; break;
  }
}

void CountByFormat(PacketFormatCounters& counters, uint8_t format) {
  if (format >= 1 && format <= 7) {
    ++counters.format[format - 1];
  } else {
    ++counters.other;
  }
}

void CountNoRequest(StreamSlot& slot, const PacketInfo& info) {
  if (info.extended) {
    CountByFormat(slot.filterStatistics2.noRequest, info.format);
  } else {
    CountByKind(slot.filterStatistics.noRequest, info.format);
  }
  CountByFormat(slot.blockStatistics.noRequest, info.format);
}

void CountStored(StreamSlot& slot, const PacketInfo& info) {
  if (info.extended) {
    CountByFormat(slot.filterStatistics2.stored, info.format);
  } else {
    CountByKind(slot.filterStatistics.stored, info.format);
  }
}

// ---- Copies out of the frame, counted in the adapter statistics ----

// True when every byte arrived.
bool CopyOut(CaptureAdapter& adapter, const Packet& p, uint32_t offset, uint8_t* destination, uint32_t bytes) {
  const uint32_t copied = CopyFromFrame(p.frame, offset, destination, bytes);
  adapter.adapterStatistics.bytesCopied += copied;
  return copied == bytes;
}

bool ReadFrameBe(const Packet& p, uint32_t offset, uint32_t bytes, uint64_t& value) {
  uint8_t raw[8];
  if (offset > p.length || bytes > p.length - offset) return false;
  if (CopyFromFrame(p.frame, offset, raw, bytes) != bytes) return false;
  value = 0;
  for (uint32_t i = 0; i < bytes; ++i) value = value << 8 | raw[i];
  return true;
}

void SetLastBlockId(StreamSlot& slot, uint64_t blockId) {
  if (slot.lastBlockId == blockId) return;
  slot.lastBlockId = blockId;
  slot.unclaimedPackets = 0;
}

void BindRequest(ReadContext& request, const PacketInfo& info) {
  request.blockId = info.blockId;
  request.extendedIds = info.extended;
}

// A superseded block that may still be mended: its window is open, or it asked for resends that its
// budget and gap limit still let it wait for.
bool AwaitsResends(const ReadContext& background) {
  if ((background.header.status & (kBlockBudgetExhausted | kBlockResendGivenUp | kBlockTrailerUnavailable)) != 0)
    return false;
  return background.windowPending || (background.header.status & kBlockResendRequested) != 0;
}

// Its window is open, or it asked for resends within the last check period.
bool StillAsking(const StreamSlot& slot, const ReadContext& background, int64_t now) {
  if (background.windowPending) return true;
  if (background.lastAskTime == 0) return false;
  int64_t frequency = 0;
  k::KeQueryPerformanceCounter(&frequency);
  return ElapsedMs(background.lastAskTime, now, frequency) <= std::max<uint64_t>(slot.resendParameters.checkPeriodMs, 1);
}

// Finishes a request whose block is done, in its role. A background request that awaits resends
// outlives the active one (which would complete it first): its packets were asked for only once the
// resend threshold passed them, and their resends come after the newer block's end. It completes by
// its own packets, by the timer (budget spent, time-out) or when a newer block supersedes again. It
// is counted in its place before the block done now, once: a block it outlives later must not count
// the ones between as lost again.
void CompleteDone(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, RequestRole role) {
  if (role == RequestRole::Active) {
    StartNext(adapter, slot);
    ReadContext* background = slot.background;
    if (background != nullptr && AwaitsResends(*background)) {
      slot.background = nullptr;
      if (!background->outlivedNewer) CountLostBlocksNow(slot, *background);
      CompleteRead(adapter, slot, &request, role, k::STATUS_SUCCESS);
      slot.background = background;
      return;
    }
  }
  CompleteRead(adapter, slot, &request, role, k::STATUS_SUCCESS);
}

// ---- Storing one packet in a request ----

// An error status marks the packet's range unavailable. Returns true when a state changed (the
// packet itself is then not stored).
bool MarkUnavailable(CaptureRequestHeader& header, ReadContext& request, const Packet& p) {
  const PacketInfo& info = p.info;
  uint32_t last = info.packetId;
  if (info.extended && (info.flags & 0x0004) != 0) {
    uint64_t end = 0;
    if (ReadFrameBe(p, 62, 4, end)) {
      last = static_cast<uint32_t>(end);
    } else {
      header.status |= kBlockError | kBlockShortCopy;
    }
  }
  // Walk only ids that have a state byte, however far the range claims to reach.
  bool changed = false;
  uint8_t* state = request.area3();
  const uint64_t end = std::min<uint64_t>(uint64_t(last) + 1, header.area3Size);
  for (uint64_t id = info.packetId; id < end; ++id) {
    if (state[id] == kPacketStored || state[id] == kPacketUnavailable) continue;
    state[id] = kPacketUnavailable;
    header.status |= kUnavailableStatus | (info.format == kFormatTrailer ? kBlockTrailerUnavailable : 0);
    changed = true;
  }
  return changed;
}

void InStreamCheck(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, RequestRole role,
                   const PacketInfo& info) {
  const ResendParameters& params = slot.resendParameters;
  uint32_t requested = 0;
  if (role == RequestRole::Active && slot.background != nullptr && request.nextCheckPoint == slot.firstCheckPoint) {
    ReadContext& background = *slot.background;
    requested += ScanForResend(adapter, slot, background, background.nextExpectedPacketId, true, false);
  }
  requested += ScanForResend(adapter, slot, request, int64_t(info.packetId) - params.checkInterval, false, false);
  slot.resendStatistics.requestedByInStreamCheck += requested;
  request.nextCheckPoint = SaturatingAdd(info.packetId, params.checkInterval / 2);
}

// Unbudgeted requests for each block of [from, to] (both inclusive, from >= 1).
void TestRequestBlocks(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, uint64_t from, uint64_t to,
                       uint32_t first, uint32_t count) {
  for (uint64_t block = from; block <= to; ++block) {
    TestResendRequest(adapter, slot, request, block, first, count);
    if (block == UINT64_MAX) break;
  }
}

void RunResendTest(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, const PacketInfo& info) {
  ResendTestParameters& test = slot.resendTestParameters;
  const uint64_t b = info.blockId;
  const uint32_t count = test.count;
  switch (test.mode) {
    case 1:
      if (test.firstPacketId >= info.packetId && count != 0) {
        TestResendRequest(adapter, slot, request, b - 1, test.firstPacketId, count);
      }
      test.mode = 0;
      break;
    case 2:
      if (count != 0) TestResendRequest(adapter, slot, request, b - 1, test.firstPacketId, count);
      test.mode = 0;
      break;
    case 3: {
      const int64_t offset = test.blockOffset;
      const uint64_t distance = offset < 0 ? uint64_t(-offset) : uint64_t(offset);
      if (test.blockId == 0) {
        if (count == 0 || info.packetId < test.firstPacketId) break;
        // Block ids start at 1: a distance beyond the current block stops there.
        const uint64_t from = distance >= b ? 1 : b - distance;
        if (b > 1) TestRequestBlocks(adapter, slot, request, from, b - 1, test.firstPacketId, count);
        test.mode = 0;
      } else {
        uint64_t from = test.blockId;
        uint64_t to = test.blockId;
        if (offset < 0) {
          from = distance >= from ? 1 : from - distance;
        } else {
          to = UINT64_MAX - to < distance ? UINT64_MAX : to + distance;
        }
        if (count == 0 || b <= to) break;
        TestRequestBlocks(adapter, slot, request, from, to, test.firstPacketId, count);
        test.mode = 0;
      }
      break;
    }
    case 4:
      if (info.packetId == test.firstPacketId && count != 0 && request.testWindowCounters[0] == 0) {
        RequestResend(adapter, slot, request, info.packetId, count);
      }
      break;
    default: break;
  }
}

// The test window discards the first copy of each of its packets. True when this copy goes.
bool TestWindowDiscards(StreamSlot& slot, ReadContext& request, const PacketInfo& info) {
  const ResendTestParameters& test = slot.resendTestParameters;
  const uint32_t span = test.count == 0xFFFFFFFF ? 1 : std::min<uint32_t>(test.count, 32);
  if (info.packetId < test.firstPacketId || info.packetId - test.firstPacketId >= span) return false;
  uint8_t& counter = request.testWindowCounters[info.packetId - test.firstPacketId];
  if (counter < UINT8_MAX) ++counter;
  return counter == 1;
}

void NoteGap(StreamSlot& slot, ReadContext& request, const PacketInfo& info) {
  const uint32_t next = request.nextExpectedPacketId;
  const uint32_t gap = zo::gvsp_resend::GapBefore(next, info.packetId);
  if (gap == 0) return;
  ResendStatistics& stats = slot.resendStatistics;
  if (gap == 1) {
    ++stats.gapsOfOne;
  } else {
    ++stats.gapsOfMore;
  }
  stats.largestGap = std::max(stats.largestGap, gap);

  const ResendParameters& params = slot.resendParameters;
  if (params.enabled == 0) return;
  // A maximum gap of 0 sets no limit here.
  if (params.maxGap != 0 && zo::gvsp_resend::GapTooLarge(gap, params.maxGap)) {
    request.header.status |= kBlockResendGivenUp;
    return;
  }
  // Only a gap that ends inside area 3 is marked; a wild packet id writes nothing. A packet of the
  // gap may only be late (reordered on the way): it is asked for once the resend threshold of later
  // packets came without it (AskBeyondWindow), or by the timer once the stream is quiet.
  if (info.packetId > request.header.area3Size) return;
  request.scanFrom = std::min(request.scanFrom, next);
  request.askFrom = std::min(request.askFrom, next);
  request.missingUpTo = std::max(request.missingUpTo, info.packetId);
  std::memset(request.area3() + next, kPacketMissing, gap);
}

// Counts a packet id that arrives for the first time or again. False for a duplicate.
bool TakePacketState(StreamSlot& slot, ReadContext& request, const PacketInfo& info, int64_t now) {
  uint8_t& state = request.area3()[info.packetId];
  if (state >= 1 && state <= 30) return false;
  if (state >= kPacketRequestedOnce) {
    request.lastAskTime = now;  // the round goes on while its answers come
    ++request.header.resentPacketsReceived;
    ++slot.resendStatistics.resentReceived;
    ++slot.resendStatistics.resentReceivedByAttempt[state & 3];
  } else if (state == kPacketMissing) {
    ++slot.resendStatistics.latePackets;
  }
  state = kPacketStored;
  return true;
}

// Image bytes an image leader's geometry gives (lines with padding, then the padding after them);
// 0 for other payload types or a leader too short to tell.
uint64_t LeaderImageBytes(const Packet& p) {
  const uint32_t fields = kGvspOffset + GvspHeaderSize(p.info);
  uint64_t type = 0, format = 0, width = 0, height = 0, xPadding = 0, yPadding = 0;
  // A plain image only: an image with extended chunks (0x4001) has its chunk data behind it.
  if (!ReadFrameBe(p, fields + 2, 2, type) || type != 0x0001) return 0;
  if (!ReadFrameBe(p, fields + 12, 4, format) || !ReadFrameBe(p, fields + 16, 4, width) ||
      !ReadFrameBe(p, fields + 20, 4, height) || !ReadFrameBe(p, fields + 32, 2, xPadding) ||
      !ReadFrameBe(p, fields + 34, 2, yPadding)) {
    return 0;
  }
  return zo::gvsp_resend::ImageBytes(static_cast<uint32_t>(format), static_cast<uint32_t>(width),
                                     static_cast<uint32_t>(height), static_cast<uint32_t>(xPadding),
                                     static_cast<uint32_t>(yPadding));
}

void StoreLeader(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, const Packet& p) {
  CaptureRequestHeader& header = request.header;
  const uint32_t bytes = p.length - kGvspOffset;
  header.status |= kBlockLeaderSeen;
  if (bytes > header.area1Size) {
    header.status |= kBlockError | kBlockLeaderTooLarge;
    return;
  }
  LearnCameraMac(slot, p.frame);
  if (!CopyOut(adapter, p, kGvspOffset, request.area1(), bytes)) header.status |= kBlockError | kBlockShortCopy;
  header.status |= kBlockLeaderStored;
  request.blockBytes = LeaderImageBytes(p);
}

// The short payload packet taken as the block's last was not: it no longer counts, and its id is
// missing again, so the real packet (late or resent) still takes its place.
void RevokeShortPacket(CaptureAdapter& adapter, ReadContext& request) {
  const uint32_t id = request.shortPacketId;
  request.shortPacketId = 0;
  ++adapter.adapterStatistics.malformedPackets;
  CaptureRequestHeader& header = request.header;
  if (id >= header.area3Size || request.area3()[id] != kPacketStored) return;
  request.area3()[id] = kPacketMissing;
  request.scanFrom = std::min(request.scanFrom, id);
  request.askFrom = std::min(request.askFrom, id);
  request.missingUpTo = std::max(request.missingUpTo, id + 1);
  if (header.packetsReceived > 0) --header.packetsReceived;
  header.payloadBytes = header.payloadBytes > request.shortPacketBytes ? header.payloadBytes - request.shortPacketBytes : 0;
}

// Payload of the standard layout fills the packet size except in the block's last packet; where the
// trailer or the leader's size tells which one is last, a short packet elsewhere (or of another
// length) is refused; otherwise the highest short one stands until a later packet or the trailer
// shows it was not the last. A packet with no payload or more than the packet size never counts.
bool PayloadSizeFits(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, const Packet& p) {
  const PacketInfo& info = p.info;
  const bool dataPayload = info.format == kFormatPayload || info.format == kFormatH264 ||
                           info.format == kFormatMultiZone || info.format == kFormatMultiPart;
  if (!dataPayload || info.packetId == 0) return true;
  const uint32_t headerBytes = GvspHeaderSize(info);
  const uint32_t start = kGvspOffset + headerBytes;
  const uint32_t bytes = p.length > start ? p.length - start : 0;
  if (bytes == 0) return false;
  // The other layouts place their payload by an offset of their own, not by the packet size.
  if (info.format != kFormatPayload) return true;
  if (slot.packetSize <= headerBytes + 28) return true;  // no packet size: packet 1 tells it
  const uint32_t perPacket = slot.packetSize - headerBytes - 28;
  if (bytes > perPacket) return false;
  const uint64_t id = info.packetId;
  // Where the leader's block size puts this packet (by the bytes of the packets before it, so that
  // no packet pays for a division): beyond the block's last packet, or its last one.
  const uint64_t before = (id - 1) * perPacket;
  const bool sizeKnown = request.blockBytes != 0;
  if (sizeKnown && before >= request.blockBytes) return false;
  const bool leaderLast = sizeKnown && before + perPacket >= request.blockBytes;
  if (bytes == perPacket) {
    if (leaderLast && before + perPacket != request.blockBytes) return false;
    if (request.shortPacketId != 0 && id >= request.shortPacketId) RevokeShortPacket(adapter, request);
    request.highestPayloadId = std::max(request.highestPayloadId, info.packetId);
    return true;
  }
  if ((request.header.status & kBlockTrailerStored) != 0) {
    if (id + 1 != request.trailerPacketId) return false;
  } else if (id < request.highestPayloadId) {
    return false;
  }
  if (leaderLast && bytes != request.blockBytes - before) return false;
  if (request.shortPacketId != 0 && request.shortPacketId != id) {
    if (id < request.shortPacketId) return false;
    RevokeShortPacket(adapter, request);
  }
  request.highestPayloadId = std::max(request.highestPayloadId, info.packetId);
  request.shortPacketId = info.packetId;
  request.shortPacketBytes = bytes;
  return true;
}

void StoreTrailer(CaptureAdapter& adapter, ReadContext& request, const Packet& p) {
  CaptureRequestHeader& header = request.header;
  const uint32_t bytes = p.length - kGvspOffset;
  header.status |= kBlockTrailerSeen;
  // A small area 2 holds only what fits in it.
  if (bytes > kTrailerAreaBytes || bytes > header.area2Size) {
    header.status |= kBlockError | kBlockTrailerTooLarge;
    return;
  }
  if (!CopyOut(adapter, p, kGvspOffset, request.area2(), bytes)) header.status |= kBlockError | kBlockShortCopy;
  header.status |= kBlockTrailerStored;
  request.trailerPacketId = p.info.packetId;
  if (request.shortPacketId != 0 && request.shortPacketId + 1 != p.info.packetId) RevokeShortPacket(adapter, request);
}

void StoreAllIn(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, const Packet& p) {
  CaptureRequestHeader& header = request.header;
  header.status |= kBlockLeaderSeen | kBlockTrailerSeen;
  LearnCameraMac(slot, p.frame);
  uint64_t payloadType = 0;
  if (!ReadFrameBe(p, kGvspOffset + GvspHeaderSize(p.info) + 2, 2, payloadType)) {
    header.status |= kBlockError | kBlockShortCopy;
    return;
  }
  const uint32_t leaderBytes = AllInLeaderSize(static_cast<uint16_t>(payloadType), p.info.extended);
  if (leaderBytes > header.area1Size) {
    header.status |= kBlockError | kBlockLeaderTooLarge;
  } else {
    if (!CopyOut(adapter, p, kGvspOffset, request.area1(), leaderBytes)) header.status |= kBlockError | kBlockShortCopy;
    request.trailerPacketId = 0;
    header.status |= kBlockLeaderStored | kBlockTrailerStored;
  }
  const uint32_t start = kGvspOffset + leaderBytes;
  if (p.length < start) {
    header.status |= kBlockError | kBlockShortCopy;
    return;
  }
  const uint32_t payload = p.length - start;
  if (payload > request.imageSize) {
    header.status |= kBlockError | kBlockPayloadBeyondImage;
    return;
  }
  if (!CopyOut(adapter, p, start, request.imageBuffer, payload)) header.status |= kBlockError | kBlockShortCopy;
  header.payloadBytes += payload;
}

// Image offset of a data packet; false when it cannot be told.
bool PayloadOffset(ReadContext& request, const Packet& p, uint64_t& offset) {
  const PacketInfo& info = p.info;
  if (info.extended && (info.format == kFormatMultiZone || info.format == kFormatMultiPart)) {
    uint64_t high = 0;
    uint64_t low = 0;
    if (!ReadFrameBe(p, 64, 2, high) || !ReadFrameBe(p, 66, 4, low)) return false;
    offset = high << 32 | low;
    return true;
  }
  // Without a learned payload size only packet 1 has a known place.
  if (request.payloadPerPacket == 0 && info.packetId != 1) return false;
  offset = uint64_t(info.packetId - 1) * request.payloadPerPacket;
  return true;
}

void StorePayload(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, const Packet& p) {
  CaptureRequestHeader& header = request.header;
  const PacketInfo& info = p.info;
  if (info.packetId == 0) {
    header.status |= kBlockError | kBlockPayloadIdZero;
    return;
  }
  const uint32_t headerBytes = GvspHeaderSize(info);
  const uint32_t start = kGvspOffset + headerBytes;
  const uint32_t bytes = p.length > start ? p.length - start : 0;
  // The packet size fixes the payload per packet; without one packet 1 tells it.
  if (slot.packetSize > headerBytes + 28) {
    request.payloadPerPacket = slot.packetSize - headerBytes - 28;
  } else if (info.packetId == 1) {
    request.payloadPerPacket = bytes;
  }
  header.packetPayloadSize = request.payloadPerPacket;
  ++header.packetsReceived;
  if (slot.mode != 3) return;

  uint64_t offset = 0;
  if (!PayloadOffset(request, p, offset)) {
    header.status |= kBlockError | kBlockShortCopy;
    return;
  }
  if (offset >= request.imageSize) {
    header.status |= kBlockError | kBlockPayloadBeyondImage;
    return;
  }
  const auto take = static_cast<uint32_t>(std::min<uint64_t>(bytes, request.imageSize - offset));
  if (take < bytes) header.status |= kBlockError | kBlockPayloadBeyondImage;
  const uint32_t copied = CopyPayloadFromFrame(adapter, p.frame, start, request.imageBuffer + offset, take);
  adapter.adapterStatistics.bytesCopied += copied;
  header.payloadBytes += copied;
  if (copied != take) header.status |= kBlockError | kBlockShortCopy;
}

bool BlockDone(ReadContext& request, const PacketInfo& info) {
  CaptureRequestHeader& header = request.header;
  const bool trailerStored = (header.status & kBlockTrailerStored) != 0;
  if (info.format == kFormatAllIn ||
      (trailerStored && header.packetsReceived != 0 &&
       uint64_t(request.trailerPacketId) == uint64_t(header.packetsReceived) + 1)) {
    header.status |= kBlockAllPayload;
  }
  const uint32_t complete = kBlockLeaderSeen | kBlockTrailerSeen | kBlockAllPayload;
  const uint32_t givenUp = kBlockResendGivenUp | kBlockTrailerSeen;
  return (header.status & complete) == complete || (header.status & givenUp) == givenUp;
}

void StorePacket(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, RequestRole role, const Packet& p) {
  const PacketInfo& info = p.info;
  const ResendParameters& params = slot.resendParameters;
  CaptureRequestHeader& header = request.header;
  const bool resend = params.enabled != 0;

  request.lastPacketTime = p.now;
  ++slot.packetsStored;
  slot.lastStoredTime = p.now;
  if (role == RequestRole::Active && slot.background != nullptr && slot.background->windowPending) {
    const uint32_t upTo = std::min(SaturatingAdd(info.packetId, 1), header.area3Size);
    AdvanceSupersedeWindow(adapter, slot, *slot.background, upTo);
  }
  const bool checkClockRuns =
      role == RequestRole::Active && (params.flags & (kResendTimerActive | kResendInStreamCheck)) == kResendFlagsPassive;
  if (!checkClockRuns) request.lastCheckTime = p.now;
  CountStored(slot, info);

  bool store = true;
  bool markedUnavailable = false;
  if (info.status != 0 && info.status != kPacketStatusResent) {
    markedUnavailable = MarkUnavailable(header, request, p);
    store = !markedUnavailable;
  }
  if (resend && (params.flags & kResendInStreamCheck) != 0 && info.packetId >= request.nextCheckPoint) {
    InStreamCheck(adapter, slot, request, role, info);
  }
  if (resend) RunResendTest(adapter, slot, request, info);
  if (TestWindowDiscards(slot, request, info)) store = false;
  if (!store) {
    // The camera's "unavailable" after the trailer: nothing more can come, so the block ends now
    // instead of holding its buffer until a newer block or a time-out that may never come.
    const uint32_t givenUp = kBlockResendGivenUp | kBlockTrailerSeen;
    if (markedUnavailable && (header.status & givenUp) == givenUp) CompleteDone(adapter, slot, request, role);
    return;
  }

  if (!PayloadSizeFits(adapter, slot, request, p)) {
    ++adapter.adapterStatistics.malformedPackets;
    return;
  }
  NoteGap(slot, request, info);
  request.nextExpectedPacketId = std::max(request.nextExpectedPacketId, SaturatingAdd(info.packetId, 1));
  if (info.packetId >= header.area3Size) {
    header.status |= kBlockError | kBlockPacketIdBeyondArea3;
    return;
  }
  if (!TakePacketState(slot, request, info, p.now)) return;
  if (resend) AskBeyondWindow(adapter, slot, request, info.packetId);

  switch (info.format) {
    case kFormatLeader: StoreLeader(adapter, slot, request, p); break;
    case kFormatTrailer: StoreTrailer(adapter, request, p); break;
    case kFormatAllIn: StoreAllIn(adapter, slot, request, p); break;
    case kFormatPayload:
    case kFormatH264:
    case kFormatMultiZone:
    case kFormatMultiPart: StorePayload(adapter, slot, request, p); break;
    default: break;
  }
  if (BlockDone(request, info)) CompleteDone(adapter, slot, request, role);
}

// ---- Choosing the target request ----

// An idle active request joins the block of this packet? (It is not bound yet.)
bool IdleRequestJoins(StreamSlot& slot, const PacketInfo& info) {
  if (info.packetId == 0) return true;
  const ResendParameters& params = slot.resendParameters;
  // Without resend nothing brings back the start of a block joined in its middle: such a block
  // could only hold the request until a newer one pushes it out incomplete.
  if (params.enabled == 0) {
    ++slot.unclaimedPackets;
    return false;
  }
  if (params.enabled != 0 && (params.flags & kResendOnGap) != 0) {
    if (params.maxGap == 0) return true;
    if ((params.flags & kResendJoinRunningBlock) != 0) return info.packetId <= params.maxGap;
  }
  // A block's first packet within the gap limit: its leader was lost or comes a place late, and
  // resend brings what went before (asked for once the threshold passed it).
  if (slot.unclaimedPackets != 0) {
    ++slot.unclaimedPackets;
    return false;
  }
  return info.packetId <= params.maxGap;
}

// A camera that restarted its ids sends a leader (status 0) of an id behind the newest one seen,
// however few blocks it sent before: a new sequence, not a straggler. A second copy of the last
// completed block's leader is not, nor is a late resend of a leader asked for (a camera need not
// mark its resent packets, and a repeated request may bring two copies).
bool RestartsIds(const StreamSlot& slot, const PacketInfo& info) {
  return info.format == kFormatLeader && info.packetId == 0 && info.status == 0 &&
         info.blockId != slot.lastCompletedBlockId && !LeaderAsked(slot, info.blockId);
}

// The active request is not bound yet. Returns true when the packet went to it.
bool OfferToIdleRequest(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& active, const Packet& p) {
  const PacketInfo& info = p.info;
  const uint64_t b = info.blockId;
  if (info.status != 0) return false;
  if (slot.lastBlockId != 0 && IsOlderBlock(b, slot.lastBlockId, info.extended) && !RestartsIds(slot, info)) {
    ++slot.unclaimedPackets;
    if (EndsBlock(info.format)) {
      slot.lastBlockId = b;
      slot.unclaimedPackets = 0;
    }
    return false;
  }
  if (b == slot.lastCompletedBlockId) return false;
  if (!IdleRequestJoins(slot, info)) return false;
  // A block kept past the newer one's end is two blocks old now: it ends unless its resends are
  // still on their way (then the next supersede or the timer ends it).
  if (slot.background != nullptr && slot.background->outlivedNewer && !StillAsking(slot, *slot.background, p.now))
    CompleteRead(adapter, slot, slot.background, RequestRole::Background, k::STATUS_SUCCESS);
  BindRequest(active, info);
  SetLastBlockId(slot, b);
  StorePacket(adapter, slot, active, RequestRole::Active, p);
  return true;
}

// A newer block began and no request takes it. Without resend nothing can complete the superseded
// block any more (only stragglers of it may come), so its buffer goes back now instead of waiting for
// a request that would have to take the place it holds.
void GiveBackStalledBackground(CaptureAdapter& adapter, StreamSlot& slot) {
  if (slot.background == nullptr || slot.resendParameters.enabled != 0) return;
  CompleteRead(adapter, slot, slot.background, RequestRole::Background, k::STATUS_SUCCESS);
}

// A packet of a newer block: the active request becomes the background request and the next one
// takes the new block. Returns true when the packet went to a request. The superseded block's last
// packets may still be on their way behind the newer block's first ones: its scan and tail request
// wait for the resend threshold of packets (CloseSupersedeWindow).
bool Supersede(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& active, const Packet& p) {
  const ResendParameters& params = slot.resendParameters;
  CaptureRequestHeader& header = active.header;
  // A camera that restarted its ids will not resend the old run's packets.
  if (params.enabled != 0 && RestartsIds(slot, p.info) && IsOlderBlock(p.info.blockId, active.blockId, p.info.extended))
    header.status |= kBlockResendGivenUp;
  active.windowPending = (header.status & kBlockResendGivenUp) == 0 &&
                         active.nextExpectedPacketId <= header.area3Size && params.enabled != 0;
  active.supersededAt = slot.packetsStored;
  if (active.windowPending && SupersedeWindowOver(slot, active)) CloseSupersedeWindow(adapter, slot, active);
  if (slot.background != nullptr) CompleteRead(adapter, slot, slot.background, RequestRole::Background, 0);
  ++slot.resendStatistics.blocksSuperseded;
  slot.background = &active;
  ReadContext* next = StartNext(adapter, slot);
  if (next == nullptr) {
    GiveBackStalledBackground(adapter, slot);
    return false;
  }
  BindRequest(*next, p.info);
  StorePacket(adapter, slot, *next, RequestRole::Active, p);
  return true;
}

// A stream never mixes the two id modes: an active request that holds no more than a leader of
// the other mode took a stray packet and starts over with the block of this one.
bool RebindFromStray(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& active, const Packet& p) {
  CaptureRequestHeader& header = active.header;
  if (p.info.status != 0 || active.extendedIds == p.info.extended || header.packetsReceived != 0 ||
      (header.status & kBlockTrailerSeen) != 0) {
    return false;
  }
  ++adapter.adapterStatistics.malformedPackets;
  std::memset(active.area3(), 0, header.area3Size);
  header.status = 0;
  header.payloadBytes = 0;
  header.packetPayloadSize = 0;
  active.nextExpectedPacketId = 0;
  active.scanFrom = 0;
  active.askFrom = 0;
  active.missingUpTo = 0;
  active.tailAsked = false;
  active.trailerPacketId = 0;
  active.payloadPerPacket = 0;
  active.blockBytes = 0;
  active.highestPayloadId = 0;
  active.shortPacketId = 0;
  active.shortPacketBytes = 0;
  active.nextCheckPoint = slot.firstCheckPoint;
  std::memset(active.testWindowCounters, 0, sizeof(active.testWindowCounters));
  BindRequest(active, p.info);
  SetLastBlockId(slot, p.info.blockId);
  StorePacket(adapter, slot, active, RequestRole::Active, p);
  return true;
}

void CompleteCancelled(CaptureAdapter& adapter, StreamSlot& slot) {
  ReadContext* background = slot.background;
  if (background != nullptr && background->irp != nullptr && background->irp->Cancel) {
    CompleteRead(adapter, slot, background, RequestRole::Background, k::STATUS_CANCELLED);
  }
  ReadContext* active = slot.queue.active;
  if (active != nullptr && active->irp != nullptr && active->irp->Cancel) {
    StartNext(adapter, slot);
    CompleteRead(adapter, slot, active, RequestRole::Active, k::STATUS_CANCELLED);
  }
}

// Returns true when the packet went to a request.
bool RoutePacket(CaptureAdapter& adapter, StreamSlot& slot, const Packet& p) {
  const PacketInfo& info = p.info;
  const uint64_t b = info.blockId;
  CompleteCancelled(adapter, slot);
  ReadContext* active = slot.queue.active;
  ReadContext* background = slot.background;

  if (active == nullptr && background == nullptr) {
    CountNoRequest(slot, info);
    if (slot.lastBlockId != 0 && IsOlderBlock(b, slot.lastBlockId, info.extended) && !RestartsIds(slot, info))
      return true;
    SetLastBlockId(slot, b);
    ++slot.unclaimedPackets;
    return true;  // counted already
  }
  if (background != nullptr && background->blockId == b) {
    StorePacket(adapter, slot, *background, RequestRole::Background, p);
    return true;
  }
  if (active != nullptr && active->blockId == 0) return OfferToIdleRequest(adapter, slot, *active, p);
  if (active != nullptr && active->blockId == b) {
    SetLastBlockId(slot, b);
    StorePacket(adapter, slot, *active, RequestRole::Active, p);
    return true;
  }

  if (active != nullptr && RebindFromStray(adapter, slot, *active, p)) return true;
  if (info.status != 0 && info.status != kPacketStatusResent) return false;
  const uint64_t current = active != nullptr ? active->blockId : background->blockId;
  if (IsOlderBlock(b, current, info.extended) && !RestartsIds(slot, info)) return false;
  SetLastBlockId(slot, b);
  if (active == nullptr) {
    GiveBackStalledBackground(adapter, slot);
    return false;
  }
  return Supersede(adapter, slot, *active, p);
}

// ---- Stream modes other than reassembly ----

void CopyToSlotBuffer(CaptureAdapter& adapter, StreamSlot& slot, const Packet& p) {
  if (slot.copyBuffer == nullptr || p.length <= kGvspOffset) return;
  const uint32_t bytes = std::min(p.length - kGvspOffset, kCopyBufferBytes);
  const uint32_t copied = CopyFromFrame(p.frame, kGvspOffset, slot.copyBuffer, bytes);
  adapter.adapterStatistics.bytesCopied += copied;
  slot.copyBufferBytes += copied;
}

void CompletePerPacket(CaptureAdapter& adapter, StreamSlot& slot, const Packet& p) {
  ReadContext* active = slot.queue.active;
  if (active != nullptr && active->irp != nullptr && active->irp->Cancel) {
    StartNext(adapter, slot);
    CompleteRead(adapter, slot, active, RequestRole::Active, k::STATUS_CANCELLED);
    active = slot.queue.active;
  }
  if (active == nullptr || active->requestBuffer == nullptr) return;
  const uint32_t bytes = std::min(active->requestLength, p.length - kGvspOffset);
  adapter.adapterStatistics.bytesCopied += CopyFromFrame(p.frame, kGvspOffset, active->requestBuffer, bytes);
  StartNext(adapter, slot);
  CompleteRead(adapter, slot, active, RequestRole::Active, k::STATUS_SUCCESS);
}

// A packet whose id or size does not fit its format: the leader has id 0 and at least its common
// fields (an image leader all of its own), a trailer never has id 0. Such a packet would take the
// place of the real one.
bool Malformed(const Packet& p) {
  const PacketInfo& info = p.info;
  if (info.format == kFormatTrailer) return info.packetId == 0;
  if (info.format != kFormatLeader) return false;
  if (info.packetId != 0) return true;
  const uint32_t fields = kGvspOffset + GvspHeaderSize(info);
  uint64_t payloadType = 0;
  if (!ReadFrameBe(p, fields + 2, 2, payloadType) || p.length < fields + 12) return true;
  const bool image = payloadType == 0x0001 || payloadType == 0x4001;
  return image && p.length < fields + 36;
}

// The common packet: the next payload packet of the active block, in order, of the packet size,
// with nothing pending that the full path would act on (no background block, no cancel, no
// in-stream check due, no resend test, no short packet, no trailer yet). Stored with the same
// effects as StorePacket has for it; false leaves the packet to the full path untouched.
bool StoreNextPayload(CaptureAdapter& adapter, StreamSlot& slot, const Packet& p) {
  const PacketInfo& info = p.info;
  ReadContext* request = slot.queue.active;
  if (info.format != kFormatPayload || info.status != 0 || slot.mode != 3 || request == nullptr ||
      slot.background != nullptr || request->blockId != info.blockId ||
      info.packetId != request->nextExpectedPacketId || info.packetId == 0 || request->shortPacketId != 0) {
    return false;
  }
  CaptureRequestHeader& header = request->header;
  const ResendParameters& params = slot.resendParameters;
  const ResendTestParameters& test = slot.resendTestParameters;
  const uint32_t headerBytes = info.extended ? 20 : 8;
  const uint32_t start = kGvspOffset + headerBytes;
  if (slot.packetSize <= headerBytes + 28 || p.length <= start || info.packetId >= header.area3Size ||
      (header.status & kBlockTrailerSeen) != 0 || test.mode != 0 || test.count != 0 ||
      (params.enabled != 0 && (params.flags & kResendInStreamCheck) != 0 &&
       info.packetId >= request->nextCheckPoint) ||
      (params.enabled != 0 && (params.flags & kResendOnGap) != 0 && request->askFrom < request->missingUpTo &&
       uint64_t(info.packetId) + 1 > uint64_t(request->askFrom) + params.checkInterval) ||
      request->irp == nullptr || request->irp->Cancel.load(std::memory_order_relaxed)) {
    return false;
  }
  const uint32_t perPacket = slot.packetSize - headerBytes - 28;
  const uint32_t bytes = p.length - start;
  const uint64_t before = uint64_t(info.packetId - 1) * perPacket;
  uint8_t& state = request->area3()[info.packetId];
  if (bytes != perPacket || (request->blockBytes != 0 && before + perPacket >= request->blockBytes) ||
      before + perPacket > request->imageSize || state != 0) {
    return false;
  }
  SetLastBlockId(slot, info.blockId);
  request->lastPacketTime = p.now;
  ++slot.packetsStored;
  slot.lastStoredTime = p.now;
  if ((params.flags & (kResendTimerActive | kResendInStreamCheck)) != kResendFlagsPassive)
    request->lastCheckTime = p.now;
  CountStored(slot, info);
  request->highestPayloadId = std::max(request->highestPayloadId, info.packetId);
  request->nextExpectedPacketId = info.packetId + 1;
  state = kPacketStored;
  request->payloadPerPacket = perPacket;
  header.packetPayloadSize = perPacket;
  ++header.packetsReceived;
  const uint32_t copied = CopyPayloadFromFrame(adapter, p.frame, start, request->imageBuffer + before, bytes);
  adapter.adapterStatistics.bytesCopied += copied;
  header.payloadBytes += copied;
  if (copied != bytes) header.status |= kBlockError | kBlockShortCopy;
  return true;
}

}  // namespace

uint32_t GvspHeaderSize(const PacketInfo& packet) {
  if (!packet.extended) return 8;
  const bool longHeader =
      packet.format == kFormatH264 || packet.format == kFormatMultiZone || packet.format == kFormatMultiPart;
  return longHeader ? 28 : 20;
}

uint32_t AllInLeaderSize(uint16_t payloadType, bool extendedIds) {
  switch (payloadType) {
    case 0x0001:
    case 0x4001: return extendedIds ? 64 : 52;
    case 0x0002:
    case 0x4002: return extendedIds ? 44 : 32;
    case 0x0004: return extendedIds ? 40 : 28;
    case 0x0005: return extendedIds ? 72 : 60;
    case 0x0006:
    case 0x0007:
    case 0x4006:
    case 0x4007: return 56;
    case 0x0008:
    case 0x4008: return 64;
    default: return 0;
  }
}

bool IsOlderBlock(uint64_t b, uint64_t x, bool extendedIds) {
  const uint64_t threshold = extendedIds ? uint64_t(1) << 62 : 0x4000;
  return (b < x && x - b < threshold) || (b > x && b - x > threshold);
}

void HandleStreamPacket(CaptureAdapter& adapter, StreamSlot& slot, const PacketInfo& packet, const FrameView& frame,
                        uint32_t length) {
  if (length < kGvspOffset) return;
  const int64_t now = adapter.indicationTime != 0 ? adapter.indicationTime : k::KeQueryPerformanceCounter(nullptr);
  const Packet p{packet, frame, length, now};
  if (StoreNextPayload(adapter, slot, p)) return;
  switch (slot.mode) {
    case 1: CopyToSlotBuffer(adapter, slot, p); break;
    case 2: CompletePerPacket(adapter, slot, p); break;
    case 3:
    case 4:
      if (Malformed(p)) {
        ++adapter.adapterStatistics.malformedPackets;
        break;
      }
      if (!RoutePacket(adapter, slot, p)) CountNoRequest(slot, packet);
      break;
    default: break;  // consumed and dropped
  }
}

}  // namespace gvcap
