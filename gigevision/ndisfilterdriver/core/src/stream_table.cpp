// Stream slots: binding handles to slots, and the classification of received frames.
#include "capcore/capture_core.h"

#include <cstring>
#include <new>

#include "capcore/packet_handling.h"
#include "core_internal.h"

namespace gvcap {

namespace {

constexpr uint32_t kEthernetHeaderBytes = 14;
constexpr uint32_t kGvspOffset = 42;
constexpr uint32_t kClassifyHeaderBytes = 62;

uint64_t ReadBe64(const uint8_t* p) { return uint64_t(LoadBe32(p)) << 32 | LoadBe32(p + 4); }

bool IsUnavailableStatus(uint16_t status) {
  return status == 0x800C || status == 0x8010 || status == 0x8011 || status == 0x8012 || status == 0x8014;
}

void CountUnavailable(StreamSlot& slot, const PacketInfo& p) {
  if (p.extended) {
    UnavailableFormatCounters& c = slot.filterStatistics2.unavailable;
    if (p.format >= 1 && p.format <= 7) {
      ++c.format[p.format - 1];
    } else {
      ++c.other;
    }
    return;
  }
  PacketKindCounters& c = slot.filterStatistics.unavailable;
  switch (p.format) {
    case 1: ++c.leader; break;
    case 2: ++c.trailer; break;
    case 3: case 5: case 6: case 7: ++c.payload; break;
    default: ++c.other; break;
  }
}

uint32_t RandomBits(CaptureAdapter&) {
  auto v = static_cast<uint64_t>(k::KeQueryPerformanceCounter(nullptr));
  return (static_cast<uint32_t>(v) ^ static_cast<uint32_t>(v >> 32)) & 0xFFF;
}

// True when the loss simulation drops the packet (counted).
bool SimulatedLoss(CaptureAdapter& adapter, const PacketInfo& p) {
  LossSimulation& sim = adapter.lossSimulation;
  if (!sim.enabled) return false;
  bool eligible = !(sim.mode == 2 && (p.status != 0 || (p.extended && (p.flags & 7) != 0)));
  if (!eligible) return false;
  if (sim.randomThreshold != 0 && RandomBits(adapter) < sim.randomThreshold) {
    ++adapter.adapterStatistics.randomLossDrops;
    return true;
  }
  if (sim.targetPacketId >= 0 && static_cast<uint32_t>(sim.targetPacketId) == p.packetId &&
      RandomBits(adapter) < sim.targetThreshold) {
    ++adapter.adapterStatistics.targetedLossDrops;
    return true;
  }
  return false;
}

StreamSlot* FindStream(CaptureAdapter& adapter, uint32_t sourceIp, uint16_t port) {
  for (uint32_t i = 0; i < adapter.streamCount && i < kStreamSlots; ++i) {
    StreamSlot& slot = adapter.slots[i];
    if (slot.owner != nullptr && slot.streamPort == port && (slot.cameraIp == 0 || slot.cameraIp == sourceIp)) {
      return &slot;
    }
  }
  return nullptr;
}

// Parses the GVSP header; false (counted) when it is too short for its kind.
bool ParseGvspHeader(CaptureAdapter& adapter, const uint8_t* h, uint32_t length, PacketInfo& p) {
  if (length < 50) {
    ++adapter.adapterStatistics.gvspHeaderTooShort;
    return false;
  }
  p.status = LoadBe16(h + 42);
  if ((h[46] & 0x80) == 0) {
    p.blockId = LoadBe16(h + 44);
    p.format = h[46];
    p.packetId = uint32_t(h[47]) << 16 | uint32_t(h[48]) << 8 | h[49];
    return true;
  }
  if (length < 62) {
    ++adapter.adapterStatistics.gvspHeaderTooShort;
    return false;
  }
  p.extended = true;
  p.flags = LoadBe16(h + 44);
  p.format = h[46] & 0x0F;
  p.blockId = ReadBe64(h + 50);
  p.packetId = LoadBe32(h + 58);
  return true;
}

uint16_t Fold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

// A frame to another host's MAC (a card in promiscuous mode hands those up too) is not ours; group
// addresses are (multicast streams). An adapter whose MAC is not known yet takes its frames.
bool AddressedToAdapter(const CaptureAdapter& adapter, const uint8_t* h) {
  static constexpr uint8_t kUnknown[6] = {};
  if ((h[0] & 1) != 0 || std::memcmp(adapter.mac, kUnknown, 6) == 0) return true;
  return std::memcmp(h, adapter.mac, 6) == 0;
}

// The checks the host's stack makes before it takes a UDP datagram: the IPv4 header's checksum, a
// datagram inside its IPv4 packet, and the UDP checksum over the pseudo header and the datagram
// (0: the sender gave none). The card's verdict stands where it gave one.
bool ChecksumsHold(const FrameView& frame, const uint8_t* h, uint32_t udpLength) {
  const uint8_t* ip = h + kEthernetHeaderBytes;
  if (frame.checksumInfo & (kFrameIpChecksumFailed | kFrameUdpChecksumFailed)) return false;
  if (!(frame.checksumInfo & kFrameIpChecksumSucceeded)) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < 20; i += 2) sum += LoadBe16(ip + i);
    if (Fold(sum) != 0xFFFF) return false;
  }
  if (udpLength < 8 || LoadBe16(ip + 2) < 20 + udpLength) return false;
  if ((frame.checksumInfo & kFrameUdpChecksumSucceeded) || LoadBe16(ip + 26) == 0) return true;
  uint64_t sum = FrameChecksumSum(frame, kEthernetHeaderBytes + 20, udpLength);
  sum += LoadBe16(ip + 12) + LoadBe16(ip + 14) + LoadBe16(ip + 16) + LoadBe16(ip + 18);  // addresses
  sum += 17 + udpLength;
  return Fold(sum) == 0xFFFF;
}

void CountStatus(CaptureAdapter& adapter, StreamSlot& slot, const PacketInfo& p) {
  if (p.status == 0) return;
  if (p.status == 0x0100) {
    ++adapter.adapterStatistics.resentStatus;
  } else if (IsUnavailableStatus(p.status)) {
    ++adapter.adapterStatistics.unavailableStatus;
    CountUnavailable(slot, p);
  } else {
    ++adapter.adapterStatistics.otherStatus;
  }
}

}  // namespace

ClassifyResult ClassifyFrame(CaptureAdapter& adapter, const FrameView& frame, bool fromPacketPath) {
  if (!fromPacketPath) {
    ++adapter.adapterStatistics.lookAheadIndications;
    return ClassifyResult::Passed;
  }
  ++adapter.adapterStatistics.framesInspected;
  if (frame.segmentCount == 0) return ClassifyResult::Passed;
  // The headers are read in place when the first segment holds them all (the usual case), else
  // gathered from the chain.
  uint8_t gathered[kClassifyHeaderBytes];
  const uint8_t* h = frame.segments[0].data;
  if (h == nullptr || frame.segments[0].length < kClassifyHeaderBytes) {
    std::memset(gathered, 0, sizeof gathered);
    if (CopyFromFrame(frame, 0, gathered, kClassifyHeaderBytes) < kGvspOffset) return ClassifyResult::Passed;
    h = gathered;
  }
  const uint32_t available = frame.segmentCount == 1 ? frame.segments[0].length : FrameBytesAvailable(frame);
  if (LoadBe16(h + 12) != 0x0800 || (h[kEthernetHeaderBytes] >> 4) != 4 || h[23] != 17) {
    return ClassifyResult::Passed;
  }
  // The stream's layout below starts the UDP header right after a 20-byte IPv4 header. A header
  // with options, or a fragment (more fragments, or an offset), is not a whole GVSP packet at those
  // places: the stack takes it instead of the packet being misread.
  const uint32_t ipHeaderBytes = uint32_t(h[kEthernetHeaderBytes] & 0x0F) * 4;
  const uint16_t fragment = LoadBe16(h + kEthernetHeaderBytes + 6);
  if (ipHeaderBytes != 20 || (fragment & 0x3FFF) != 0) return ClassifyResult::Passed;
  uint32_t sourceIp;
  uint16_t port;
  std::memcpy(&sourceIp, h + 26, 4);
  std::memcpy(&port, h + 36, 2);
  StreamSlot* slot = FindStream(adapter, sourceIp, port);
  if (slot == nullptr) return ClassifyResult::Passed;
  uint32_t length = uint32_t(LoadBe16(h + 38)) + 34;
  if (available < length) {
    ++adapter.adapterStatistics.framesTruncated;
    return ClassifyResult::Passed;
  }
  // A damaged copy or another host's frame goes to the stack, which drops it: taken here, it would
  // stand in for the packet itself, and the packet would then be dropped as a duplicate.
  if (!AddressedToAdapter(adapter, h) || !ChecksumsHold(frame, h, length - kEthernetHeaderBytes - 20)) {
    return ClassifyResult::Passed;
  }
  PacketInfo packet;
  if (!ParseGvspHeader(adapter, h, length, packet)) return ClassifyResult::Passed;
  if (packet.blockId == 0) {
    ++adapter.adapterStatistics.blockIdZero;
    return ClassifyResult::Passed;
  }
  CountStatus(adapter, *slot, packet);
  if (SimulatedLoss(adapter, packet)) {
    bool withheld = adapter.driver->kind == EdgeKind::Ndis5 || adapter.lossSimulation.mode == 1;
    return withheld ? ClassifyResult::Consumed : ClassifyResult::Passed;
  }
  HandleStreamPacket(adapter, *slot, packet, frame, length);
  return ClassifyResult::Consumed;
}

CaptureAdapter* HandleAdapter(CaptureDriver& driver, const StreamHandle& handle) {
  if (driver.kind == EdgeKind::Ndis5) return handle.adapter;
  return FindAdapterByMac(driver, handle.adapterMac);
}

void WriteStatisticsSizeWords(StreamSlot& slot) {
  FilterStatistics& f = slot.filterStatistics;
  f.size = sizeof(FilterStatistics);
  f.noRequest.size = f.stored.size = sizeof(PacketKindCounters);
  f.blockResults.size = sizeof(BlockResultCounters);
  f.readRequests.size = sizeof(ReadRequestCounters);
  FilterStatistics2& f2 = slot.filterStatistics2;
  f2.size = sizeof(FilterStatistics2);
  f2.noRequest.size = f2.stored.size = sizeof(PacketFormatCounters);
  f2.blockResults.size = sizeof(BlockResultCounters2);
  slot.blockStatistics.size = sizeof(BlockStatistics);
  slot.blockStatistics.noRequest.size = sizeof(PacketFormatCounters);
}

void InitializeSlotForBind(CaptureAdapter& adapter, StreamSlot& slot) {
  WriteStatisticsSizeWords(slot);
  slot.resendStatistics.size = sizeof(ResendStatistics);
  ResendParameters& r = slot.resendParameters;
  r.size = sizeof(ResendParameters);
  r.enabled = 1;
  r.flags = 0x2F;
  r.maxGap = 30;
  r.reserved1 = 1;
  r.checkInterval = 32;
  r.budget = 5;
  r.checkPeriodMs = 3;
  r.reserved2 = 0;
  slot.firstCheckPoint = 48;
  InitializeResendTemplates(slot, adapter.mac);
  slot.cameraMacLearned = false;
}

}  // namespace gvcap
