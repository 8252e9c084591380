// Packet resend requests: frame templates and their upkeep, scans for missing ids, the budget and
// the timer-driven check.
#include "capcore/packet_resend.h"

#include <algorithm>
#include <cstring>

#include "capcore/packet_handling.h"
#include "capcore/read_requests.h"

namespace gvcap {

namespace {

// Template offsets shared by both frame kinds.
constexpr size_t kIpHeader = 14;
constexpr size_t kIpHeaderBytes = 20;
constexpr size_t kIpChecksum = 24;
constexpr size_t kSourceIp = 26;
constexpr size_t kDestinationIp = 30;
constexpr size_t kSourcePort = 34;
constexpr size_t kStreamChannel = 50;
constexpr size_t kFirstId = 54;
constexpr size_t kLastId = 58;
constexpr size_t kBlockIdStandard = 52;
constexpr size_t kBlockIdExtended = 62;

void PutBe16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

void PutBe32(uint8_t* p, uint32_t value) {
  PutBe16(p, value >> 16);
  PutBe16(p + 2, value);
}

void BuildTemplate(uint8_t* t, bool extended, const uint8_t adapterMac[6]) {
  std::memset(t, 0, extended ? kResendFrameBytesExtended : kResendFrameBytes);
  std::memcpy(t + 6, adapterMac, 6);
  PutBe16(t + 12, 0x0800);
  t[14] = 0x45;
  PutBe16(t + 16, extended ? 56 : 48);  // IP total length
  t[18] = 0x34;
  t[19] = 0x12;
  PutBe16(t + 20, 0x4000);  // do not fragment
  t[22] = 64;
  t[23] = 17;
  const uint8_t initialCameraIp[4] = {0x88, 0x77, 0x66, 0x55};
  std::memcpy(t + kDestinationIp, initialCameraIp, 4);
  PutBe16(t + kSourcePort, 0x0123);
  PutBe16(t + 36, kGvcpPort);
  PutBe16(t + 38, extended ? 36 : 28);  // UDP length; checksum stays 0
  t[42] = 0x42;
  t[43] = extended ? 0x10 : 0x00;
  PutBe16(t + 44, 0x0040);  // PACKETRESEND_CMD
  PutBe16(t + 46, extended ? 20 : 12);
  PutBe16(t + 48, 1);  // req_id
}

void RefreshChecksum(uint8_t* t) {
  t[kIpChecksum] = t[kIpChecksum + 1] = 0;
  PutBe16(t + kIpChecksum, Ipv4HeaderChecksum(t + kIpHeader, kIpHeaderBytes));
}

// Applies one patch to both templates of the slot.
template <typename Patch>
void PatchTemplates(StreamSlot& slot, Patch patch) {
  patch(slot.resendTemplate);
  patch(slot.resendTemplateExtended);
}

// No trailer yet, and the next id still one area 3 tracks (a wild packet id asks for nothing).
bool TailUnseen(const ReadContext& request) {
  return (request.header.status & kBlockTrailerSeen) == 0 && request.nextExpectedPacketId <= request.header.area3Size;
}

uint32_t ResendCost(uint32_t first, uint32_t count) {
  if (count == kResendOpenEnded || (first == 0 && count > 2)) return 2;
  return count;
}

}  // namespace

uint16_t Ipv4HeaderChecksum(const uint8_t* header, size_t bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < bytes; i += 2) sum += uint32_t(header[i]) << 8 | header[i + 1];
  if (bytes % 2 != 0) sum += uint32_t(header[bytes - 1]) << 8;
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void InitializeResendTemplates(StreamSlot& slot, const uint8_t adapterMac[6]) {
  BuildTemplate(slot.resendTemplate, false, adapterMac);
  BuildTemplate(slot.resendTemplateExtended, true, adapterMac);
  PatchTemplates(slot, RefreshChecksum);
}

void UpdateTemplateCameraIp(StreamSlot& slot) {
  // Stored in network order: its bytes are the wire bytes.
  PatchTemplates(slot, [&](uint8_t* t) {
    std::memcpy(t + kDestinationIp, &slot.cameraIp, 4);
    RefreshChecksum(t);
  });
}

void UpdateTemplateHostIp(StreamSlot& slot) {
  PatchTemplates(slot, [&](uint8_t* t) {
    PutBe32(t + kSourceIp, slot.hostIp);
    RefreshChecksum(t);
  });
}

void UpdateTemplateHostPort(StreamSlot& slot) {
  PatchTemplates(slot, [&](uint8_t* t) { PutBe16(t + kSourcePort, slot.hostPort); });
}

void UpdateTemplateStreamChannel(StreamSlot& slot) {
  PatchTemplates(slot, [&](uint8_t* t) { PutBe16(t + kStreamChannel, slot.streamChannel); });
}

void UpdateTemplateCameraMac(StreamSlot& slot) {
  PatchTemplates(slot, [&](uint8_t* t) {
    for (int i = 0; i < 6; ++i) t[i] = static_cast<uint8_t>(slot.cameraMac >> (40 - 8 * i));
  });
  slot.cameraMacLearned = false;
}

void LearnCameraMac(StreamSlot& slot, const FrameView& frame) {
  if (slot.cameraMacLearned) return;
  uint8_t source[6];
  if (CopyFromFrame(frame, 6, source, 6) != 6) return;
  PatchTemplates(slot, [&](uint8_t* t) { std::memcpy(t, source, 6); });
  slot.cameraMacLearned = true;
}

bool SendPacketResend(CaptureAdapter& adapter, StreamSlot& slot, uint64_t blockId, bool extendedIds,
                      uint32_t first, uint32_t count) {
  const uint32_t bytes = extendedIds ? kResendFrameBytesExtended : kResendFrameBytes;
  const uint32_t last = zo::gvsp_resend::RequestLastId(first, count, extendedIds);

  auto sendFrame = adapter.driver != nullptr ? adapter.driver->services.sendFrame : nullptr;
  if (sendFrame == nullptr) return false;
  auto* frame = static_cast<uint8_t*>(k::ExAllocatePoolWithTag(k::NonPagedPool, bytes, kPoolTagDriver));
  if (frame == nullptr) return false;
  std::memcpy(frame, extendedIds ? slot.resendTemplateExtended : slot.resendTemplate, bytes);
  if (extendedIds) {
    PutBe32(frame + kBlockIdExtended, static_cast<uint32_t>(blockId >> 32));
    PutBe32(frame + kBlockIdExtended + 4, static_cast<uint32_t>(blockId));
  } else {
    PutBe16(frame + kBlockIdStandard, static_cast<uint32_t>(blockId));
  }
  PutBe32(frame + kFirstId, first);
  PutBe32(frame + kLastId, last);

  // The edge owns the frame only once it accepted it.
  if (!k::NT_SUCCESS(sendFrame(&adapter, frame, bytes))) {
    k::ExFreePoolWithTag(frame, kPoolTagDriver);
    return false;
  }
  if (extendedIds) {
    ++slot.resendStatistics.framesSentExtended;
  } else {
    ++slot.resendStatistics.framesSent;
  }
  return true;
}

bool LeaderAsked(const StreamSlot& slot, uint64_t blockId) {
  if (blockId == 0) return false;
  for (uint64_t id : slot.leaderAsked)
    if (id == blockId) return true;
  return false;
}

bool RequestResend(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, uint32_t first,
                   uint32_t count) {
  if (count == 0 || (static_cast<int32_t>(count) < -1)) return false;
  const uint32_t cost = ResendCost(first, count);
  CaptureRequestHeader& header = request.header;
  if (request.resendBudgetLeft > 0 && request.resendBudgetLeft >= cost) {
    header.status |= kBlockResendRequested;
    if (!SendPacketResend(adapter, slot, request.blockId, request.extendedIds, first, count)) return false;
    request.resendBudgetLeft -= cost;
    request.lastAskTime = k::KeQueryPerformanceCounter(nullptr);
    ++header.resendRequests;
    if (first == 0 && !LeaderAsked(slot, request.blockId)) {
      slot.leaderAsked[slot.leaderAskedNext] = request.blockId;
      slot.leaderAskedNext = (slot.leaderAskedNext + 1) % (sizeof slot.leaderAsked / sizeof slot.leaderAsked[0]);
    }
    return true;
  }
  // Out of budget: let the incomplete block end soon after its last packet.
  if (request.timeoutMs == 0 || request.timeoutMs > 100) request.timeoutMs = 100;
  header.status |= kBlockBudgetExhausted;
  slot.resendStatistics.budgetExhausted += cost;
  return false;
}

bool TestResendRequest(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, uint64_t blockId,
                       uint32_t first, uint32_t count) {
  if (!SendPacketResend(adapter, slot, blockId, request.extendedIds, first, count)) return false;
  ++request.header.resendRequests;
  return true;
}

uint32_t ScanForResend(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, int64_t limit,
                       bool tail, bool retry) {
  const int64_t area3Size = static_cast<int32_t>(request.header.area3Size);
  const int64_t end = limit < area3Size ? limit : area3Size;
  uint8_t* state = request.area3();
  uint32_t requested = 0;
  int64_t runStart = -1;
  // Ids below scanFrom hold no run, and below askFrom none that was never asked for: a scan from
  // there asks what a scan from id 0 asks.
  const int64_t from = retry ? request.scanFrom : std::max(request.scanFrom, request.askFrom);
  int64_t firstRun = -1;
  for (int64_t id = from; id < end; ++id) {
    const uint8_t s = state[id];
    if (s >= kPacketMissing && firstRun < 0) firstRun = id;
    if (s == kPacketMissing || (retry && s > kPacketMissing)) {
      if (runStart < 0) runStart = id;
      if (s < kPacketRequestedMost) ++state[id];
      continue;
    }
    if (runStart < 0) continue;
    const auto length = static_cast<uint32_t>(id - runStart);
    if (RequestResend(adapter, slot, request, static_cast<uint32_t>(runStart), length)) {
      for (int64_t i = runStart; i < id; ++i) ++slot.resendStatistics.requestedByAttempt[state[i] & 3];
    }
    requested += length;
    runStart = -1;
  }
  if (runStart >= 0) {
    const auto length = static_cast<uint32_t>(end - runStart);
    RequestResend(adapter, slot, request, static_cast<uint32_t>(runStart), length);
    requested += length;
  }
  if (from == request.scanFrom && end > from) request.scanFrom = static_cast<uint32_t>(firstRun >= 0 ? firstRun : end);
  if (end > request.askFrom) request.askFrom = static_cast<uint32_t>(end);
  if (tail && TailUnseen(request) && (retry || !request.tailAsked)) {
    request.tailAsked = true;
    RequestResend(adapter, slot, request, request.nextExpectedPacketId, kResendOpenEnded);
    requested += 1;
  }
  return requested;
}

void AskBeyondWindow(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, uint32_t packetId) {
  const ResendParameters& params = slot.resendParameters;
  if (params.enabled == 0 || (params.flags & kResendOnGap) == 0 || request.askFrom >= request.missingUpTo) return;
  const int64_t limit = zo::gvsp_resend::ThresholdLimit(int64_t{packetId} + 1, params.checkInterval);
  if (limit <= request.askFrom) return;
  slot.resendStatistics.requestedOnGap += ScanForResend(adapter, slot, request, limit, false, false);
}

namespace {
// Packets of newer blocks that went by since the superseded block: those stored, or the newer block's
// packet ids up to the one that came, where that is more (the newer block's own losses went by too).
int64_t NewerPacketsPassed(const StreamSlot& slot, const ReadContext& background, uint32_t newerPacketsUpTo) {
  return std::max<int64_t>(slot.packetsStored - background.supersededAt, newerPacketsUpTo);
}
}  // namespace

bool SupersedeWindowOver(const StreamSlot& slot, const ReadContext& background, uint32_t newerPacketsUpTo) {
  const uint32_t window = std::min(slot.resendParameters.checkInterval, std::max<uint32_t>(1, background.nextExpectedPacketId));
  return NewerPacketsPassed(slot, background, newerPacketsUpTo) >= window;
}

namespace {
// First requests for a superseded block's missing ids below `limit`, counted where its flags say.
void AskSuperseded(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& background, int64_t limit) {
  const uint32_t flags = slot.resendParameters.flags;
  ResendStatistics& stats = slot.resendStatistics;
  if ((flags & kResendScanSuperseded) != 0) {
    stats.requestedBySupersedeScan += ScanForResend(adapter, slot, background, limit, false, false);
  } else if ((flags & kResendOnGap) != 0) {
    stats.requestedOnGap += ScanForResend(adapter, slot, background, limit, false, false);
  }
}
}  // namespace

void CloseSupersedeWindow(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& background) {
  background.windowPending = false;
  AskSuperseded(adapter, slot, background, background.nextExpectedPacketId);
  if ((slot.resendParameters.flags & kResendTailOnSupersede) != 0 && TailUnseen(background) && !background.tailAsked) {
    background.tailAsked = true;
    if (RequestResend(adapter, slot, background, background.nextExpectedPacketId, kResendOpenEnded))
      ++slot.resendStatistics.tailRequests;
  }
}

void AdvanceSupersedeWindow(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& background,
                            uint32_t newerPacketsUpTo) {
  if (SupersedeWindowOver(slot, background, newerPacketsUpTo)) {
    CloseSupersedeWindow(adapter, slot, background);
    return;
  }
  // The newer block's packets are later packets too: ids the threshold of packets passed are due.
  const int64_t newer = NewerPacketsPassed(slot, background, newerPacketsUpTo);
  const int64_t limit = zo::gvsp_resend::ThresholdLimit(int64_t{background.nextExpectedPacketId} + newer,
                                                        slot.resendParameters.checkInterval);
  if (limit > background.askFrom) AskSuperseded(adapter, slot, background, limit);
}

// Ids still missing within the resend threshold of the newest packet may be on their way; once the
// stream is quiet for a check period they are lost. With the timer-driven check of the request's role
// (0x08 background, 0x10 active) ids asked for before are asked again once per round, and a quiet
// stream has the active block's rest asked for too (its trailer may be what was lost). Without it, a
// quiet stream only ends the window, as a newer block would.
void TimerResendCheck(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, RequestRole role) {
  const ResendParameters& params = slot.resendParameters;
  if (params.enabled == 0 || request.header.packetsReceived == 0 || request.checkPeriodMs == 0) return;
  int64_t frequency = 0;
  const int64_t now = k::KeQueryPerformanceCounter(&frequency);
  if (ElapsedMs(request.lastCheckTime, now, frequency) <= request.checkPeriodMs) return;
  request.lastCheckTime = now;
  const bool quiet = ElapsedMs(slot.lastStoredTime, now, frequency) > request.checkPeriodMs;
  const bool retry = request.lastAskTime == 0 || ElapsedMs(request.lastAskTime, now, frequency) > request.checkPeriodMs;
  const bool background = role == RequestRole::Background;
  const bool timerCheck = (params.flags & (background ? kResendTimerBackground : kResendTimerActive)) != 0;
  const int64_t next = request.nextExpectedPacketId;
  uint32_t requested = 0;
  if (background) {
    if (request.windowPending) {
      if (quiet) CloseSupersedeWindow(adapter, slot, request);
    } else if (timerCheck && retry) {
      requested = ScanForResend(adapter, slot, request, next, true, true);
    }
  } else if (timerCheck) {
    if (quiet || retry) {
      const int64_t limit = quiet ? next : zo::gvsp_resend::ThresholdLimit(next, params.checkInterval);
      requested = ScanForResend(adapter, slot, request, limit, quiet, retry);
    }
  } else if (quiet) {
    if ((params.flags & kResendOnGap) != 0) requested = ScanForResend(adapter, slot, request, next, false, false);
    if ((params.flags & kResendTailOnSupersede) != 0 && TailUnseen(request) && !request.tailAsked) {
      request.tailAsked = true;
      if (RequestResend(adapter, slot, request, request.nextExpectedPacketId, kResendOpenEnded))
        ++slot.resendStatistics.tailRequests;
    }
  }
  slot.resendStatistics.requestedByTimerCheck += requested;
}

}  // namespace gvcap
