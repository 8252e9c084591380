// The capture-driver stream: construction and features, the driver set-up at each start, the
// engine loop over the read requests, and the conversion of a completed request into a buffer.
#include "stream_ndis.h"

#include <linux/filter.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "device_module_gev.h"
#include "gvcp_client.h"
#include "platform/sync.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/string_utils.h"

namespace zo {

namespace Regs = GenTL::Registers::DataStream;
namespace devio = platform::devio;
using namespace GigEVision;
using Buffer = GenTLBufferGEV_NDIS;

namespace {
constexpr const char* kListen = "zo::DataStreamModuleGEV_NDIS::Listen";
constexpr const char* kProcessBuffer = "zo::DataStreamModuleGEV_NDIS::ProcessBuffer";
constexpr const char* kLogStatistics = "zo::DataStreamModuleGEV_NDIS::LogNDISFilterDriverStatistics";

// Assembled byte by byte, so neither the alignment of p nor the host's byte order matters. The
// request header and the statistics block are decoded through this.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Availability bit of a read-write feature of the stream's vendor block.
uint32_t FeatureBit(uint64_t address) { return 1u << ((address - Regs::zoAutoJoinMulticastGroups) / 4); }

// Float features live in 32-bit registers as their bit pattern. memcpy converts without breaking
// aliasing rules: 0x40A00000 reads back as 5.0.
float F32(uint32_t bits) {
  float value = 0;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}
// Inverse of F32: 5.0f becomes 0x40A00000, which is how the resend credits are stored in their
// register.
uint32_t F32Bits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// An image's all-in packet carries its trailer part (reserved, payload type, size y) behind the
// leader: without one, image bytes stand in for it, and the leader's payload type is not repeated.
bool AllInTrailerPartPresent(const uint8_t* area1, const GVSPHeaderInfo& header, uint16_t payloadType) {
  // Just these two payload types are checked; with others the trailer part counts as present and
  // the result of the trailer parse decides alone.
  if (payloadType != 0x0001 && payloadType != 0x4001) return true;
  // The two bytes before the trailer data must repeat the payload type. at >= 2 keeps the
  // subtraction from wrapping, and at + 4 keeps the whole part inside the leader area.
  const size_t at = GVSPTrailerDataOffset(header, payloadType);
  return at >= 2 && at + 4 <= kLeaderAreaSize && zo::LoadBe16(area1 + at - 2) == payloadType;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The buffer and its capture request
// ---------------------------------------------------------------------------------------------
GenTLBufferGEV_NDIS::GenTLBufferGEV_NDIS(void* memory, uint64_t size, void* userData, uint64_t timestampFrequency,
                                         LogMsgWriter* writer)
    : GenTLBufferGEV(memory, size, userData, timestampFrequency, writer, 1),
      m_event(platform::Event::create(true, false, nullptr)) {
  // The overlapped structure holds a plain pointer to an event this object owns, so the buffer has
  // to outlive a request issued with it. The end of Listen() waits for outstanding requests for
  // this reason.
  m_overlapped.event = m_event.get();
}

GenTLBufferGEV_NDIS::~GenTLBufferGEV_NDIS() = default;

// Gives the request area exactly the wanted size. A new area starts zeroed, while an unchanged
// size keeps the old area with the bytes of the previous capture. Reallocation invalidates
// pointers into the old area, so it must not happen while the driver works on the request. A size
// that is too small throws before anything changes.
void GenTLBufferGEV_NDIS::AllocateCaptureRequest(uint64_t size) {
  if (size < kMinimumRequestSize)
    throw EGigEInvalidInputData("additional buffer memory too small. Got " + std::to_string(size) +
                                ", need at least " + std::to_string(kMinimumRequestSize));
  if (size == m_requestSize) return;
  m_request = std::make_unique<uint8_t[]>(size);
  m_requestSize = size;
}

// The offset counts from the start of the request and is not checked against its size. Without a
// request the result is 0.
uint32_t GenTLBufferGEV_NDIS::HeaderU32(size_t offset) const { return m_request ? Le32(m_request.get() + offset) : 0; }

uint64_t GenTLBufferGEV_NDIS::HeaderU64(size_t offset) const {
  // The low word comes first: words 1 and 2 at offset and offset + 4 give 0x0000000200000001.
  return m_request ? uint64_t{HeaderU32(offset)} | (uint64_t{HeaderU32(offset + 4)} << 32) : 0;
}

// ---------------------------------------------------------------------------------------------
// A completed request
// ---------------------------------------------------------------------------------------------
CaptureRequestOutcome ReadCaptureRequest(Buffer& buffer, uint32_t error, size_t transferred) {
  namespace H = CaptureRequestHeader;
  // Translates one finished read into an outcome and copies the driver's counters into the buffer.
  // It pushes nothing and logs nothing; ProcessBuffer does both from what is returned here.
  CaptureRequestOutcome out;
  // After a failed read the request area is not looked at, so the counters in the buffer keep
  // their former values.
  if (error != devio::ERROR_SUCCESS) {
    switch (error) {
      case devio::WAIT_TIMEOUT: out.flags = bsfTimedOut | bsfIncomplete; break;
      case devio::ERROR_OPERATION_ABORTED: out.flags = bsfAborted | bsfIncomplete; break;
      case devio::ERROR_IO_INCOMPLETE: out.flags = bsfRequestFailed; break;
      default: out.flags = 0; break;
    }
    return out;
  }
  // Taken before the length check, so the resend counts are updated even for a request that is
  // then rejected as corrupt.
  buffer.resendRequests = buffer.HeaderU32(H::resendCommandsIssued);
  buffer.packetsRecovered = buffer.HeaderU32(H::packetsRecovered);
  // A good read returns the full request area. With any other length the status and the leader and
  // trailer areas are not evaluated.
  if (transferred != buffer.RequestSize()) {
    out.flags = bsfCorrupt;
    return out;
  }
  out.headerValid = true;
  out.status = buffer.HeaderU32(H::blockStatus);
  // The block id sits behind the trailer bytes of area 2, inside the bytes that ProcessBuffer
  // copies as the statistics block. ProcessBuffer takes 0 to mean that there is no id to apply.
  out.boundBlockId =
      buffer.HeaderU64(GenTLBufferGEV_NDIS::kArea2Offset + kTrailerBytes + gvcap_layout::kCopyBlockIdOffset);
  // Both bits are required before area 1 is parsed, because a reused request area can still hold
  // the leader of an earlier block. The header is parsed first since the leader parser needs it,
  // and the buffer size goes along so that a leader can be judged against the memory it describes.
  if ((out.status & (cbsLeaderSeen | cbsLeaderStored)) == (cbsLeaderSeen | cbsLeaderStored) &&
      ParseGVSPHeader(buffer.Area1(), kLeaderAreaSize, &out.leaderHeader) == GVSPVerdict::kOk &&
      ParseGVSPLeader(buffer.Area1(), kLeaderAreaSize, out.leaderHeader, buffer.Size(), &out.leader) ==
          GVSPVerdict::kOk) {
    out.leaderValid = true;
    // An all-in packet carries leader and trailer together, so the trailer is parsed out of area 1
    // with the leader's header, and area 2 is skipped below.
    if (out.leaderHeader.packetFormat == GVSP_FORMAT_ALL_IN) {
      out.allIn = true;
      out.trailerHeader = out.leaderHeader;
      // A successful parse is not enough here: where the trailer part is absent, image bytes sit
      // at its place and may parse as well. The second test demands the repeated payload type.
      out.trailerValid = ParseGVSPTrailer(buffer.Area1(), kLeaderAreaSize, out.leaderHeader,
                                          out.leader.parts.size(), &out.trailer) == GVSPVerdict::kOk &&
                         AllInTrailerPartPresent(buffer.Area1(), out.leaderHeader, out.leader.payloadType);
    }
  }
  // A trailer can be valid without a leader. The parser is then told of 0 parts, since the part
  // count is known from the leader.
  if (!out.allIn && (out.status & (cbsTrailerSeen | cbsTrailerStored)) == (cbsTrailerSeen | cbsTrailerStored) &&
      ParseGVSPHeader(buffer.Area2(), kTrailerBytes, &out.trailerHeader) == GVSPVerdict::kOk) {
    out.trailerValid = ParseGVSPTrailer(buffer.Area2(), kTrailerBytes, out.trailerHeader,
                                        out.leaderValid ? out.leader.parts.size() : 0, &out.trailer) ==
                       GVSPVerdict::kOk;
  }
  buffer.packetPayloadSize = buffer.HeaderU32(H::payloadPerPacket);
  buffer.packetsReceived = buffer.HeaderU32(H::packetsReceived);
  // The driver's byte count is capped at the buffer size, so the filled size never reaches past
  // the memory the buffer describes.
  buffer.SetSizeFilled(std::min<uint64_t>(buffer.HeaderU64(H::payloadBytes), buffer.Size()));
  return out;
}

uint32_t CaptureBlockFlags(uint32_t status) {
  // Success needs both: the error bit clear and every bit of the complete mask set. A block
  // without the error bit that lacks one of the mask's bits still ends up incomplete.
  if (!(status & cbsError) && (status & cbsCompleteMask) == cbsCompleteMask) return 0;
  // Bit 31 marks every failed block; only the overflow causes mean data larger than the buffer.
  const uint32_t overflow = cbsTrailerTooLong | cbsLeaderTooLong | cbsPayloadBeyondImageBuffer;
  // The two base flags exclude each other. A status with cbsError and cbsTimedOut gives
  // bsfIncomplete | bsfTimedOut; if cbsLeaderTooLong is set as well, the result is
  // bsfDataLargerThanBuffer | bsfTimedOut.
  uint32_t flags = (status & overflow) ? uint32_t{bsfDataLargerThanBuffer} : uint32_t{bsfIncomplete};
  if (status & cbsEndedByTrailer) flags |= bsfCorrupt;
  // The timeout bit and the mapping bits count only together with the error bit; alone they add no
  // flag.
  if ((status & cbsError) && (status & cbsTimedOut)) flags |= bsfTimedOut;
  if ((status & cbsError) && (status & (cbsImageBufferNotMappable | cbsImageBufferInvalid))) flags |= bsfRequestFailed;
  return flags;
}

uint64_t ExpectedCapturePackets(const Buffer& buffer, const CaptureRequestOutcome& outcome, uint32_t adapterPacketSize) {
  // Division rounding up, with 0 for a zero divisor, so an unknown packet size gives an expected
  // count of 0 instead of a crash.
  auto ceilDiv = [](uint64_t a, uint64_t b) { return b ? (a + b - 1) / b : 0; };
  // The estimates run from best to worst: the count already in the buffer, the image size from the
  // leader, then the whole buffer. ProcessBuffer therefore applies leader and trailer to the
  // buffer before it calls this.
  const uint64_t perPacket = buffer.packetPayloadSize;
  // No payload size was reported for this block, so the adapter's packet size stands in for it.
  if (perPacket == 0) return adapterPacketSize ? ceilDiv(buffer.Size(), adapterPacketSize) : 0;
  if (outcome.trailerValid || outcome.allIn) return buffer.packetsExpected;
  if (outcome.leaderValid && outcome.leader.payloadType == 1 && outcome.leader.hasGeometry) {
    // Bits 16 to 23 of a GigE Vision pixel format give the bits per pixel, here rounded up to
    // whole bytes. Mono8 gives 1, so a 1920 x 1080 image is 2,073,600 bytes, and with 1400 bytes
    // per packet 1482 packets are expected. Widening the width first keeps the product in 64 bits.
    const uint64_t bytesPerPixel = ceilDiv((outcome.leader.pixelFormat >> 16) & 0xFF, 8);
    return ceilDiv(uint64_t{outcome.leader.width} * outcome.leader.height * bytesPerPixel, perPacket);
  }
  // Without usable geometry the block is assumed to fill the buffer.
  return ceilDiv(buffer.Size(), perPacket);
}

// ---------------------------------------------------------------------------------------------
// RSS through the driver
// ---------------------------------------------------------------------------------------------
RSSManager_NDIS::RSSManager_NDIS(const GigEVisionFilterDriverAdapter& adapter) : m_adapter(adapter) {
  // The base class gets the processors the driver reported for this adapter. The manager keeps
  // using the adapter for the hash key, so it must be destroyed before the adapter.
  BuildProcessorMap(adapter.ProcessorSet());
}

const uint8_t* RSSManager_NDIS::GetHashKey() const { return m_adapter.GetRSSHashKey(); }

// ---------------------------------------------------------------------------------------------
// Construction and features
// ---------------------------------------------------------------------------------------------
DataStreamModuleGEV_NDIS::DataStreamModuleGEV_NDIS(GigEVisionClient* client,
                                                   std::unique_ptr<GigEVisionFilterDriverAdapter> adapter,
                                                   uint16_t channel, uint32_t gvcpCapability, uint32_t hostAddress,
                                                   uint32_t linkSpeedMbps, uint64_t deviceMAC, bool customRSSRegisters,
                                                   uint32_t rssMaximumPorts)
    : DataStreamModuleGEV(client, channel, gvcpCapability),
      m_adapter(std::move(adapter)),
      m_pendingQueue(0x7FFFFFFF),
      m_kernelQueue(0x7FFFFFFF, &EngineWakeUp()) {
  if (!m_adapter) throw EGigEVisionFiltDrvOpen();
  // What is known when the stream is opened goes to the adapter here. The stream port, the packet
  // size and the device's address are set at each start, in CustomInitThreadData().
  m_adapter->SetHostPort(client->ControlLocalPort());
  m_adapter->SetHostIPAddress(hostAddress);
  m_adapter->SetStreamChannel(channel);
  m_adapter->SetDeviceMACAddress(deviceMAC);
  const uint32_t caps = m_adapter->Capabilities();
  m_statisticsBlockPresent = (caps & dcStreamStatisticsBlock) != 0;
  // Collects the availability bits of the features this driver supports. They are merged into the
  // vendor availability register near the end, so a feature without its capability gets no bit
  // from here.
  uint32_t implemented = 0;
  if (m_packetResend) {
    // The credits feature needs no capability of its own: it is turned into the block's credit
    // count on this side, in PushResendParameters().
    implemented |= FeatureBit(Regs::zoResendRequestCredits);
    if (caps & dcResendParameters)
      implemented |= FeatureBit(Regs::zoResendActive) | FeatureBit(Regs::zoResendUserControlledEnable) |
                     FeatureBit(Regs::zoResendMode);
    if (caps & dcResendBatching) implemented |= FeatureBit(Regs::zoResendBatchingActive);
    if (caps & dcResendMaximumGapSize) implemented |= FeatureBit(Regs::zoResendMaximumGapSize);
    if (caps & dcResendThreshold) implemented |= FeatureBit(Regs::zoResendThreshold);
    if (caps & dcResendRequestMax) implemented |= FeatureBit(Regs::zoResendRequestMax);
    if (caps & dcResendResponseTimeout) implemented |= FeatureBit(Regs::zoResendResponseTimeout);
    if (caps & dcResendMode) implemented |= FeatureBit(Regs::zoResendMode);
    // The features start from the values the adapter holds for the driver, so that reading them
    // shows what is in force before anything is written.
    const ResendParameterBlock& block = m_adapter->CachedResendParameters();
    m_defaultMaximumGapSize = block.maximumGapSize;
    SetFeature(Regs::zoResendActive, block.resendEnabled != 0);
    SetFeature(Regs::zoResendBatchingActive, block.batchingEnabled != 0);
    SetFeature(Regs::zoResendRequestMax, block.creditsPerBuffer);
    // The driver's 3 ms re-requests packets that are merely on their way; the socket stream's
    // 10 ms is met by cameras on a real link.
    SetFeature(Regs::zoResendResponseTimeout,
               std::clamp(std::max(block.responseTimeoutMs, kDefaultResendResponseTimeoutMs),
                          Feature(Regs::zoResendResponseTimeoutMin),
                          std::max(Feature(Regs::zoResendResponseTimeoutMin), Feature(Regs::zoResendResponseTimeoutMax))));
    SetFeature(Regs::zoResendMode, block.resendMode);
    // Must follow the write of zoResendMode just above, because it reads that register and changes
    // single bits of it.
    ApplyLinkResendDefaults(!IsLAGLinkSpeed(linkSpeedMbps));
  } else {
    // Without packet resend the driver's values are not consulted; the registers get fixed values
    // and resending is off.
    SetFeature(Regs::zoResendActive, 0);
    SetFeature(Regs::zoResendBatchingActive, 0);
    SetFeature(Regs::zoResendsPerTimeout, 0);
    SetFeature(Regs::zoResendThreshold, 50);
    SetFeature(Regs::zoResendResponseTimeout, 5);
    SetFeature(Regs::zoResendMode, 0x2F);
  }
  // Shared by both branches: the value is the driver's when resend is available, otherwise the
  // member's initial one.
  SetFeature(Regs::zoResendMaximumGapSize, m_defaultMaximumGapSize);
  // The RSS manager needs the device's registers, the driver's RSS information and at least one
  // processor. If one of them is missing, m_rssManager stays null.
  if (customRSSRegisters && (caps & dcRSSInformation) && !m_adapter->ProcessorSet().empty()) {
    m_rssManager = std::make_unique<RSSManager_NDIS>(*m_adapter);
    ApplyRSSManager(rssMaximumPorts);
  }
  implemented |= FeatureBit(Regs::zoAutoJoinMulticastGroups);
  // Merged with OR, so availability bits that are already set survive.
  SetFeature(Regs::AvailabilityVendor, Feature(Regs::AvailabilityVendor) | implemented);
  // The credits are a percentage of a block's packets: 5.0 lets five in a hundred be requested
  // again.
  SetFeature(Regs::zoResendRequestCredits, F32Bits(5.0f));
  std::memset(m_statistics.bytes, 0, sizeof m_statistics.bytes);
}

DataStreamModuleGEV_NDIS::~DataStreamModuleGEV_NDIS() {
  // The engine loop still uses both queues and the adapter on its way out, to cancel reads and
  // empty the kernel queue. The shutdown therefore comes before either queue is terminated.
  Shutdown();
  m_kernelQueue.terminate();
  m_pendingQueue.terminate();
  m_rssManager.reset();  // refers to the adapter
}

// Buffers of this stream must be created here: the queueing and engine code casts GenTLBuffer
// pointers to this type without a check. Without a device the timestamp frequency is 0.
GenTLBuffer* DataStreamModuleGEV_NDIS::CreateBuffer(void* memory, uint64_t size, void* userData) {
  const uint64_t frequency = m_device ? m_device->GetTimestampFrequency() : 0;
  return new GenTLBufferGEV_NDIS(memory, size, userData, frequency, LogWriter());
}

void DataStreamModuleGEV_NDIS::ApplyLinkResendDefaults(bool singleLink) {
  // Works on the current mode and touches individual bits only, so the others survive. From 0x2F
  // with the bit 20 capability present, a single link ends at 0x3A with threshold 50, and the
  // other case at 0x0C with threshold 128.
  uint32_t mode = Feature(Regs::zoResendMode) & ~0x01u;
  const bool bit20 = (m_adapter->Capabilities() & dcResendModeBit20) != 0;
  if (singleLink) {
    mode &= ~0x04u;
    if (bit20) mode |= 0x20u;
    mode |= 0x10u;
    SetFeature(Regs::zoResendThreshold, 50);
  } else {
    // Bit 0x10 is deliberately left alone in this branch: AdjustResendMode() settles it before it
    // calls with false.
    mode &= ~0x02u;
    if (bit20) mode &= ~0x20u;
    SetFeature(Regs::zoResendThreshold, 128);
  }
  SetFeature(Regs::zoResendMode, mode);
}

void DataStreamModuleGEV_NDIS::AdjustResendMode(bool multiCore) {
  // While the user controls the resend settings, nothing is derived from the link or the core
  // count.
  if (Feature(Regs::zoResendUserControlledEnable) != 0) return;
  if (multiCore) {
    const uint32_t mode = Feature(Regs::zoResendMode);
    // A core switch interval below 64 sets bit 0x10, and 64 or more clears it. The call with false
    // further down does not touch the bit, so this choice lasts.
    SetFeature(Regs::zoResendMode, Feature(Regs::zoMultiCoreAcquisitionCoreSwitchInterval) < 64 ? (mode | 0x10u)
                                                                                                 : (mode & ~0x10u));
  }
  // GetLinkSpeed() counts bytes per second and the LAG test wants megabits: 125,000,000 * 8 /
  // 1,000,000 = 1000. Without a device the speed is 0.
  const uint64_t bytesPerSecond = m_device ? m_device->GetLinkSpeed() : 0;
  const bool lag = IsLAGLinkSpeed(static_cast<uint32_t>(bytesPerSecond * 8 / 1000000));
  if (multiCore) {
    ApplyLinkResendDefaults(false);
  } else if (lag) {
    // ApplyLinkResendDefaults(false) does not clear this bit, so it is cleared here first.
    SetFeature(Regs::zoResendMode, Feature(Regs::zoResendMode) & ~0x10u);
    ApplyLinkResendDefaults(false);
  } else {
    ApplyLinkResendDefaults(true);
  }
}

void DataStreamModuleGEV_NDIS::OnWrite(uint64_t address, uint64_t bytesWritten) {
  // An empty write would make the last address below come out before the first, and wrap for
  // address 0.
  if (bytesWritten == 0) return;
  const uint64_t last = address + bytesWritten - 1;
  // Overlap test between the written bytes and the block of resend registers. The + 3 reaches the
  // last byte of a 4-byte register, so a partial write or one spanning several registers counts
  // too.
  if (last >= Regs::zoResendMode && address <= Regs::zoResendsPerTimeout + 3) PushResendParameters();
  if (last >= Regs::zoResendUserControlledEnable && address <= Regs::zoResendUserControlledEnable + 3) {
    // When user control is given up, the mode returns to its default before the multi-core
    // settings are refreshed. The push comes last so that the driver sees the final values.
    if (Feature(Regs::zoResendUserControlledEnable) == 0) SetFeature(Regs::zoResendMode, 0x2F);
    UpdateMultiCoreSettings();
    PushResendParameters();
  }
}

// Builds a complete parameter block from the feature registers and hands it to the driver,
// replacing the earlier settings as a whole. The result is false if the driver does not take
// resend parameters or refuses these.
bool DataStreamModuleGEV_NDIS::PushResendParameters() {
  if (!(m_adapter->Capabilities() & dcResendParameters)) return false;
  ResendParameterBlock block;
  block.resendEnabled = m_packetResend && Feature(Regs::zoResendActive) != 0;
  block.resendMode = Feature(Regs::zoResendMode);
  block.maximumGapSize = Feature(Regs::zoResendMaximumGapSize);
  block.batchingEnabled = Feature(Regs::zoResendBatchingActive) != 0;
  block.resendThreshold = Feature(Regs::zoResendThreshold);
  block.responseTimeoutMs = Feature(Regs::zoResendResponseTimeout);
  // Loaded once, so the check and the division below use the same value even if the packet size
  // changes meanwhile.
  const uint32_t packetSize = m_packetSize.load();
  // The size of the first announced buffer, 0 when none is announced.
  uint64_t firstSize = 0;
  VisitAnnounced([&](GenTLBuffer* buffer) {
    firstSize = buffer->Size();
    return true;
  });
  // The lower bound keeps the divisor positive.
  if (firstSize > 0 && packetSize > 28) {
    const uint64_t perPacket = packetSize - 28;
    // Percentage of the block's packets plus two. A buffer of 2,073,600 bytes with packet size
    // 1500 has 1409 packets of 1472 bytes; 5% of 1411 is 70.55, so the share becomes 70.
    const double credits = F32(Feature(Regs::zoResendRequestCredits)) / 100.0 *
                           static_cast<double>((firstSize + perPacket - 1) / perPacket + 2);
    // The share scales the budget with the block; a block of few packets still gets the request maximum
    // (5% of a block of 20 packets is one request, too few for two lost packets or a lost trailer).
    const uint32_t share = static_cast<uint32_t>(std::min(credits, 4294967295.0));
    // A positive percentage gives at least one credit and never less than the request maximum. A
    // percentage of 0 gives 0 credits, whatever the maximum says.
    block.creditsPerBuffer = credits > 0 ? std::max({share, Feature(Regs::zoResendRequestMax), uint32_t{1}}) : 0;
  } else {
    // Without an announced buffer or a usable packet size there is nothing to scale, so the
    // request maximum applies directly.
    block.creditsPerBuffer = Feature(Regs::zoResendRequestMax);
  }
  return m_adapter->SetResendParameters(&block);
}

// ---------------------------------------------------------------------------------------------
// Queueing
// ---------------------------------------------------------------------------------------------
uint64_t DataStreamModuleGEV_NDIS::CaptureRequestSize(uint64_t bufferSize) const {
  if (!(m_adapter->Capabilities() & dcPacketStateAreaFromBufferSize)) return kFixedRequestSize;
  const uint32_t packetSize = m_packetSize.load();
  // A packet size without payload gets the fixed layout's packet state area.
  if (packetSize <= 48) return kFixedRequestSize;
  const uint64_t perPacket = packetSize - 48;
  // The quotient is one more than the number of full packets, and the mask rounds the sum down to
  // a multiple of 4. For 2,073,600 bytes and packet size 1500: 2,075,052 / 1452 = 1429, plus 16597
  // is 18026, which becomes 18024.
  return ((bufferSize + perPacket) / perPacket + 16597) & ~uint64_t{3};
}

void DataStreamModuleGEV_NDIS::QueueBuffer(GenTLBuffer* base) {
  auto* buffer = static_cast<Buffer*>(base);
  // Done before the lock is taken, so an allocation error reaches the caller without the buffer
  // having entered a queue.
  buffer->AllocateCaptureRequest(CaptureRequestSize(buffer->Size()));
  // The lock covers both the test and the push. Otherwise a start could empty the pending queue
  // between the two, and the buffer would stay there while acquisition runs.
  std::lock_guard<std::mutex> guard(m_issueLock);
  if (m_issuing) {
    QueueBufferInKernel(buffer);
    return;
  }
  AcquisitionEngineCommand item;
  item.type = AcquisitionEngineCommand::kQueuedBuffer;
  item.buffer = buffer;
  m_pendingQueue.push(item);
}

// Called with m_issueLock held, so the kernel queue keeps the order of issue.
// The request is sized again as it is issued: a buffer queued before the acquisition started was
// sized from the packet size before it was negotiated, and too small a packet state area holds
// no block.
void DataStreamModuleGEV_NDIS::QueueBufferInKernel(Buffer* buffer) {
  // Buffers are reused, so the refusal of an earlier round must not be taken for this one's.
  buffer->refusedError = devio::ERROR_SUCCESS;
  buffer->AllocateCaptureRequest(CaptureRequestSize(buffer->Size()));
  // The driver gets two memory areas: the request, which receives header, leader, trailer and
  // packet states, and the buffer's own memory for the image. Both must stay in place until the
  // completion event is set.
  if (!m_adapter->QueueReadRequest(buffer->Header(), buffer->RequestSize(), reinterpret_cast<uintptr_t>(buffer->Base()),
                                   buffer->Size(), &buffer->Overlapped(), kLeaderAreaSize, kTrailerAreaSize,
                                   buffer->timeout, &m_driverErrorText)) {
    LogWriter()->writeError("%s(%d): Failed to queue buffer in kernel driver: %s\n",
                            "zo::DataStreamModuleGEV_NDIS::QueueBufferInKernel", __LINE__, m_driverErrorText.c_str());
    // A refused buffer is made to look completed: with its event set and the error noted, the
    // engine takes it in its turn and ProcessBuffer delivers it like other failed requests.
    buffer->refusedError = devio::ERROR_GEN_FAILURE;
    buffer->CompletionEvent().set();
    // The driver left the adapter (its binding switched off, the adapter gone): every further read
    // would be refused at once. Buffers wait in the pending queue until the next start.
    if (!m_adapter->AdapterListed()) {
      // Cleared directly, since m_issueLock is already held here and StopIssuing() would lock it a
      // second time.
      m_issuing = false;
      ReportAdapterLost();
    }
  }
  // Reached for accepted and refused buffers alike, so a buffer handed in is in the kernel queue
  // in either case and cannot get lost.
  AcquisitionEngineCommand item;
  item.type = AcquisitionEngineCommand::kQueuedBuffer;
  item.buffer = buffer;
  m_kernelQueue.push(item);
}

// Once per loss (called with m_issueLock held): the log and the device's error event name the adapter.
void DataStreamModuleGEV_NDIS::ReportAdapterLost() {
  // CustomInitThreadData() clears the flag, so a further loss after the next start is reported
  // again.
  if (m_adapterLostReported) return;
  m_adapterLostReported = true;
  const std::string text = FormatString(
      "The capture driver lost network adapter %s (its binding was switched off or the adapter was detached): "
      "stream %d receives nothing until acquisition starts again; a stream opened anew falls back to sockets "
      "while the driver is not bound.",
      m_adapter->AdapterName().c_str(), static_cast<int>(ChannelIndex()));
  LogWriter()->writeError("%s: %s\n", "zo::DataStreamModuleGEV_NDIS", text.c_str());
  // The event text is cut to 511 characters; the log gets it in full.
  if (m_device) m_device->PushErrorEvent(GC_ERR_IO, text.substr(0, 511));
}

bool DataStreamModuleGEV_NDIS::TakeKernelBuffer(Buffer** buffer) {
  AcquisitionEngineCommand item;
  // The zero timeout makes this a poll. Buffers come out in the order they were issued, and an
  // entry that is no buffer is logged and skipped instead of ending the search.
  while (m_kernelQueue.waitForItem(0, &item) == 1) {
    if (item.type != AcquisitionEngineCommand::kQueuedBuffer || !item.buffer) {
      LogWriter()->writeError("%s(%d): Internal error! Unexpected command received: %d.\n", kListen, __LINE__,
                              static_cast<int>(item.type));
      continue;
    }
    *buffer = static_cast<Buffer*>(item.buffer);
    return true;
  }
  return false;
}

void DataStreamModuleGEV_NDIS::StopIssuing() {
  // Once this returns, QueueBuffer() sends buffers to the pending queue again, so a cancel that
  // follows is not overtaken by a new request from there. The mutex is not recursive: the caller
  // must not hold it.
  std::lock_guard<std::mutex> guard(m_issueLock);
  m_issuing = false;
}

// A refused request never started: its event was set at once.
void DataStreamModuleGEV_NDIS::WaitForRequest(Buffer* buffer) {
  if (buffer->refusedError != devio::ERROR_SUCCESS) return;
  // There is no time limit, so the callers cancel the pending reads first; without that, a stream
  // receiving no data could block the engine here.
  buffer->CompletionEvent().wait(platform::kInfinite);
}

// ---------------------------------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------------------------------
void DataStreamModuleGEV_NDIS::ReadDeviceAddressAndLinkSpeed(uint32_t interfaceIndex) {
  const char* name = "zo::DataStreamModuleGEV_NDIS::CustomInitThreadData";
  // Interface 0 has its own register, the others lie 0x80 apart: interface 1 is at 0x069C,
  // interface 2 at 0x071C.
  const uint32_t ipRegister = interfaceIndex == 0 ? 0x0024 : 0x069C + 0x80 * (interfaceIndex - 1);
  constexpr uint32_t kLinkSpeedRegister = 0x0670;
  auto setLinkSpeed = [&](uint32_t value) {
    // The register counts megabits per second and the device module bytes per second: 1000 becomes
    // 125,000,000.
    if (auto* device = dynamic_cast<::DeviceModuleGEV*>(m_device)) device->SetLinkSpeed(uint64_t{value} * 125000);
  };
  // Both registers are read with one command where the device can do it. A failure is only logged,
  // and the single reads below try again.
  if (m_concatenation && m_linkSpeedRegister) {
    uint32_t raw[2] = {};
    GVCPAckHeader ack{};
    if (m_client->ReadRegisters(raw, sizeof(raw), {ipRegister, kLinkSpeedRegister}, &ack) && ack.status == 0) {
      m_deviceAddress = NetworkToHost32(raw[0]);
      setLinkSpeed(NetworkToHost32(raw[1]));
      return;
    }
    LogWriter()->writeError("%s(%d): Failed to read source IP and link speed register for stream %d(status: %s, "
                            "length: %d)", name, __LINE__, ChannelIndex(), GVCPStatusToString(ack.status).c_str(),
                            static_cast<int>(ack.length));
  }
  uint32_t raw = 0;
  GVCPAckHeader ack{};
  // The address is required, because the driver is given it as the stream's source; a failed read
  // ends the start. A failed read of the link speed further down is only logged.
  if (!m_client->ReadRegister(&raw, 4, ipRegister, &ack) || ack.status != 0)
    throw EGigEStream(FormatString("Error while reading current IP address register(status: %s)",
                                   GVCPStatusToString(ack.status).c_str()));
  m_deviceAddress = NetworkToHost32(raw);
  if (!m_linkSpeedRegister) return;
  // Cleared so that the log does not show the status of the address read if the second read brings
  // no acknowledge.
  ack = GVCPAckHeader{};
  if (m_client->ReadRegister(&raw, 4, kLinkSpeedRegister, &ack) && ack.status == 0) {
    setLinkSpeed(NetworkToHost32(raw));
  } else {
    LogWriter()->writeError("%s(%d): Failed to read link speed register(0x%x) for stream %d(status: %s)\n", name,
                            __LINE__, kLinkSpeedRegister, ChannelIndex(), GVCPStatusToString(ack.status).c_str());
  }
}

// The kernel still receives the stream's datagrams beside the driver: the bound socket keeps it
// from answering "port unreachable", and this filter keeps it from queueing them.
void DataStreamModuleGEV_NDIS::DropSocketDatagrams() {
  if (!m_socket || !m_socket->Valid()) return;
  // A one-instruction filter that accepts 0 bytes of a datagram, which makes the kernel discard
  // it. The kernel copies the program, so local arrays suffice.
  sock_filter dropAll[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  sock_fprog program{1, dropAll};
  if (::setsockopt(m_socket->Descriptor(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) != 0)
    LogWriter()->writeWarning("%s(%d): The stream socket could not be told to drop its datagrams(%d); they are "
                              "queued until its read buffer is full.",
                              "zo::DataStreamModuleGEV_NDIS::CustomInitThreadData", __LINE__, errno);
}

// Prepares the driver for one acquisition, on the engine thread. The parameters go first, then the
// waiting buffers, then the stream's addressing.
void DataStreamModuleGEV_NDIS::CustomInitThreadData(uint16_t hostPort, uint32_t interfaceIndex) {
  try {
    DropSocketDatagrams();
    ReadDeviceAddressAndLinkSpeed(interfaceIndex);
    UpdateMultiCoreSettings();
    // The driver gives each read its resend budget when it accepts it: the stream's parameters go
    // first, so that the buffers queued before the start do not get the driver's default budget.
    if (Feature(Regs::zoResendUserControlledEnable) == 0) PushResendParameters();
    {
      std::lock_guard<std::mutex> guard(m_issueLock);
      // One lock spans the move of the waiting buffers and the switch to direct issue. A buffer
      // queued meanwhile waits for the lock and lands behind the older ones.
      m_adapterLostReported = false;
      AcquisitionEngineCommand item;
      while (m_pendingQueue.waitForItem(0, &item) == 1)
        if (item.buffer) QueueBufferInKernel(static_cast<Buffer*>(item.buffer));
      m_issuing = true;
    }
    m_adapter->SetStreamPort(hostPort);
    m_adapter->SetStreamMode(3);
    m_adapter->SetPacketSize(m_packetSize.load());
    // Uses the address that ReadDeviceAddressAndLinkSpeed() stored above, so that read has to come
    // before it.
    m_adapter->SetDeviceIPAddress(m_deviceAddress);
    // The driver's block counters and the local copy are cleared together, so the figures logged
    // at the stop belong to this session.
    m_adapter->ResetBlockStatistics();
    std::memset(m_statistics.bytes, 0, sizeof m_statistics.bytes);
  } catch (const EGigEVisionFiltDrv& e) {
    // Driver errors leave as stream errors with their text kept, and Listen() turns them into a
    // failed start command.
    throw EGigEStream(e.message());
  }
}

// ---------------------------------------------------------------------------------------------
// The engine loop
// ---------------------------------------------------------------------------------------------
uint32_t DataStreamModuleGEV_NDIS::Listen() {
  // The engine thread's idle loop. It handles commands while no acquisition runs and hands over to
  // RunAcquisition() for the time one does. The bounded wait lets it notice the end of
  // EngineRunning() without a command.
  while (EngineRunning()) {
    // Reset on each pass, so a stop writes its statistics once. Both the idle stop below and the
    // one in HandleCommand() set it.
    m_stopSeen = false;
    AcquisitionEngineCommand command;
    if (WaitForCommand(kEngineWaitMs, &command)) {
      switch (command.type) {
        case AcquisitionEngineCommand::kStart:
          try {
            InitThreadData();
          } catch (const Ezo& e) {
            // A start without a configured driver would never deliver a block: it fails instead.
            LogWriter()->writeError("%s: Error while preparing capture thread: %s(%d).\n", kListen,
                                    e.message().c_str(), e.code());
            // The start may fail after buffers have gone to the driver. Issuing ends first, then
            // the reads are cancelled, and argument 1 puts the buffers back for the next start.
            StopIssuing();
            m_adapter->CancelPendingReads();
            DrainKernelQueue(1, nullptr);
            FailCommand(command, e);
            break;
          }
          // Set before the command completes, so whoever waits for the start already finds the
          // acquisition running.
          SetAcquisitionRunning(true);
          CompleteCommand(command);
          RunAcquisition();
          break;
        case AcquisitionEngineCommand::kStop:
          SetAcquisitionRunning(false);
          // A stop can also arrive while idle, for example after the number to acquire was
          // reached; it still ends issuing and triggers the statistics.
          StopIssuing();
          m_stopSeen = true;
          CompleteCommand(command);
          break;
        case AcquisitionEngineCommand::kFlush:
          m_adapter->CancelPendingReads();
          DrainKernelQueue(command.parameter, nullptr);
          CompleteCommand(command);
          break;
        default:
          LogWriter()->writeError("%s(%d): Internal error! Unexpected command received: %d.\n", kListen, __LINE__,
                                  static_cast<int>(command.type));
          break;
      }
    }
    if (m_stopSeen) LogStopStatistics();
    LeaveAJoinedMulticastGroup();
  }
  // No request may outlive its buffer.
  StopIssuing();
  m_adapter->CancelPendingReads();
  Buffer* buffer = nullptr;
  while (TakeKernelBuffer(&buffer)) WaitForRequest(buffer);
  // Closed after the last request has ended, as the bound port keeps the host from answering the
  // stream with "port unreachable".
  if (m_socket) m_socket->Close();
  return 0;
}

// Alternates between two states. With a current buffer it waits for that request or a command;
// without one it looks for a command, then for the next issued buffer. Requests are thus processed
// in the order of issue, even if a later one finishes first.
void DataStreamModuleGEV_NDIS::RunAcquisition() {
  Buffer* current = nullptr;
  while (AcquisitionRunning() && EngineRunning()) {
    if (current) {
      // While one request is awaited, newly queued buffers need no attention, so their wake-ups
      // are switched off.
      m_kernelQueue.setObserverEnabled(false);
      // The position in the array is the result of the wait: 0 is the engine's wake-up, 1 the
      // completion of the current request.
      platform::SyncObject* objects[2] = {EngineWakeUp().handle(), &current->CompletionEvent()};
      const int which = platform::waitForAny(objects, 2, kEngineWaitMs);
      if (which == 1) {
        ProcessBuffer(current);
        current = nullptr;
        continue;
      }
      if (which == 0) EngineWakeUp().reset();
      if (which >= 2) LogWriter()->writeError("%s(%d): abandoned wait on queue event.\n", kListen, __LINE__);
      // Also reached when the wait merely timed out. A stop or flush clears current through the
      // pointer, and the loop then goes on without a buffer.
      HandleCommand(&current);
      continue;
    }
    m_kernelQueue.setObserverEnabled(true);
    // Reset before the queues are examined: a command or buffer that arrives after the examination
    // sets the signal again and ends the wait below at once. Resetting afterwards could swallow
    // that signal.
    EngineWakeUp().reset();
    if (HandleCommand(nullptr) != Handled::kNone) continue;
    if (TakeKernelBuffer(&current)) {
      // Marks the buffer the engine is waiting for. ProcessBuffer() and the keeping branch of
      // DrainKernelQueue() take the mark off again.
      current->ModifyFlags(true, bsfAcquiring);
      continue;
    }
    EngineWakeUp().waitFor(kEngineWaitMs);
  }
  m_kernelQueue.setObserverEnabled(false);
  // After a stop, HandleCommand() has already emptied the kernel queue.
  if (m_stopSeen) return;
  // Ended without a stop (the number to acquire was reached): the requests still with the driver
  // go back to the pending queue instead of staying in no queue.
  StopIssuing();
  m_adapter->CancelPendingReads();
  std::vector<Buffer*> kept;
  if (current) {
    WaitForRequest(current);
    // The current buffer was issued before those still queued, so it goes first and the order is
    // kept.
    kept.push_back(current);
  }
  DrainKernelQueue(1, &kept);
}

// current: the buffer whose request the engine waits for, or null when it holds none.
DataStreamModuleGEV_NDIS::Handled DataStreamModuleGEV_NDIS::HandleCommand(Buffer** current) {
  AcquisitionEngineCommand command;
  if (!WaitForCommand(0, &command)) return Handled::kNone;
  switch (command.type) {
    case AcquisitionEngineCommand::kStart:
      // The acquisition is already running, so a second start is acknowledged without further
      // effect.
      CompleteCommand(command);
      return Handled::kStart;
    case AcquisitionEngineCommand::kStop:
    case AcquisitionEngineCommand::kFlush: {
      const bool stop = command.type == AcquisitionEngineCommand::kStop;
      if (stop) {
        SetAcquisitionRunning(false);
        // Issuing ends before the cancel, so no buffer queued in between slips past it to the
        // driver.
        StopIssuing();
        m_stopSeen = true;
      }
      m_adapter->CancelPendingReads();
      std::vector<Buffer*> kept;
      if (current != nullptr) {
        WaitForRequest(*current);
        // Parameter 1 keeps the buffer for later use. Other values deliver it with whatever its
        // request brought, normally flagged as aborted after the cancel.
        if (command.parameter == 1) {
          kept.push_back(*current);
        } else {
          ProcessBuffer(*current);
        }
        *current = nullptr;
      }
      // The kept current buffer is passed along so that it is handed back ahead of the ones still
      // queued.
      DrainKernelQueue(command.parameter, current != nullptr ? &kept : nullptr);
      CompleteCommand(command);
      return stop ? Handled::kStop : Handled::kFlush;
    }
    default:
      LogWriter()->writeError("%s(%d): Internal error! Unexpected command received: %d.\n", kListen, __LINE__,
                              static_cast<int>(command.type));
      return Handled::kNone;
  }
}

// Empties the kernel queue in one of two ways. Argument 1 hands the buffers back for another
// capture, and other values push them to the result queue. The caller must have cancelled the
// reads, as each request is waited for without a time limit.
void DataStreamModuleGEV_NDIS::DrainKernelQueue(uint32_t argument, std::vector<Buffer*>* keptSoFar) {
  std::vector<Buffer*> kept;
  // Takes over the caller's buffers, which were issued earlier, and leaves its list empty so they
  // are not handled twice.
  if (keptSoFar) kept.swap(*keptSoFar);
  Buffer* buffer = nullptr;
  while (TakeKernelBuffer(&buffer)) {
    WaitForRequest(buffer);
    if (argument == 1) {
      kept.push_back(buffer);
    } else {
      // These buffers never became the current one, so details of an earlier capture are cleared
      // before the result is filled in.
      buffer->ResetBufferInfo();
      ProcessBuffer(buffer);
    }
  }
  if (argument == 1) {
    for (Buffer* b : kept) {
      // Handed back only after the kernel queue has been emptied, oldest first.
      b->ModifyFlags(false, bsfAcquiring);
      RequeueBuffer(b, true);
    }
    return;
  }
  // When buffers are delivered rather than kept, those that never reached the driver go too. They
  // carry no data, so count and size are 0 and the flag is bsfAborted.
  AcquisitionEngineCommand item;
  while (m_pendingQueue.waitForItem(0, &item) == 1) {
    if (!item.buffer) continue;
    item.buffer->packetsReceived = 0;
    item.buffer->SetSizeFilled(0);
    PushToResultQueue(item.buffer, bsfAborted);
  }
}

// ---------------------------------------------------------------------------------------------
// A completed request into the buffer
// ---------------------------------------------------------------------------------------------
void DataStreamModuleGEV_NDIS::ProcessBuffer(Buffer* buffer) {
  size_t transferred = 0;
  // A refused request has no result to ask the driver for, so the noted error takes its place.
  uint32_t error = buffer->refusedError;
  if (error == devio::ERROR_SUCCESS) error = m_adapter->GetRequestResult(&buffer->Overlapped(), &transferred);
  // The state flags of the previous capture go before this one is evaluated; otherwise a block
  // without a leader could still claim to have one.
  buffer->ModifyFlags(false, bsfAcquiring | bsfLeaderReceived | bsfTrailerReceived | bsfImagePresent);
  CaptureRequestOutcome outcome = ReadCaptureRequest(*buffer, error, transferred);
  if (error == devio::ERROR_IO_INCOMPLETE) {
    LogWriter()->writeError("%s(%d): Request could not be processed(low system resources?).\n", kProcessBuffer,
                            __LINE__);
  } else if (error != devio::ERROR_SUCCESS && error != devio::WAIT_TIMEOUT && error != devio::ERROR_OPERATION_ABORTED) {
    LogWriter()->writeError("%s(%d): Unknown error code(%d).\n", kProcessBuffer, __LINE__, static_cast<int>(error));
  } else if (error == devio::ERROR_SUCCESS && !outcome.headerValid) {
    LogWriter()->writeError("%s(%d): Invalid data returned from driver. Expected %d bytes, got %d bytes.\n",
                            kProcessBuffer, __LINE__, static_cast<int>(buffer->RequestSize()),
                            static_cast<int>(transferred));
  }
  // Without a valid header there is no leader, trailer or packet state to use, so the buffer is
  // delivered at once with the flags of the failed read.
  if (!outcome.headerValid) {
    PushToResultQueue(buffer, outcome.flags);
    return;
  }
  if (outcome.leaderValid) {
    // The leader is applied before the trailer, both here for all-in packets and below for
    // separate ones.
    SetLeaderData(buffer, outcome.leaderHeader, outcome.leader);
    if (outcome.allIn && outcome.trailerValid) SetTrailerData(buffer, outcome.trailerHeader, outcome.trailer);
  } else {
    LogWriter()->writeImportantInformation("%s(%d): Leader is either missing or invalid.\n", kProcessBuffer, __LINE__);
  }
  if (!outcome.allIn) {
    if (outcome.trailerValid) {
      SetTrailerData(buffer, outcome.trailerHeader, outcome.trailer);
    } else {
      LogWriter()->writeImportantInformation("%s(%d): Trailer is either missing or invalid.\n", kProcessBuffer,
                                             __LINE__);
    }
  }
  if (m_statisticsBlockPresent) {
    // The driver appends its block statistics behind the trailer bytes of area 2. The copy is kept
    // because LogStopStatistics() runs when the buffer is long back with its user.
    std::memcpy(m_statistics.bytes, buffer->Area2() + kTrailerBytes, sizeof m_statistics.bytes);
    Registers().SetU64(Regs::StreamLostFrameCount, Le32(m_statistics.bytes + 4));
  }
  // The leader and trailer may have set them; the driver's block id and counts hold (a request bound by
  // a stray packet has neither leader nor trailer of its block).
  if (outcome.boundBlockId != 0) buffer->frameID = outcome.boundBlockId;
  buffer->packetPayloadSize = buffer->HeaderU32(CaptureRequestHeader::payloadPerPacket);
  buffer->packetsReceived = buffer->HeaderU32(CaptureRequestHeader::packetsReceived);
  buffer->SetSizeFilled(std::min<uint64_t>(buffer->HeaderU64(CaptureRequestHeader::payloadBytes), buffer->Size()));
  uint32_t flags = CaptureBlockFlags(outcome.status);
  // Counts just the blocks the driver itself reported as failed; the checks that follow can still
  // mark a block incomplete without passing here.
  if (flags != 0) NoteIncompleteBlock(Feature(Regs::zoResendActive) != 0);
  // A leader the driver stored but that does not hold (geometry beyond the buffer) leaves the block
  // unusable, as does an all-in packet without its trailer part.
  if (flags == 0 && (!outcome.leaderValid || (outcome.allIn && !outcome.trailerValid))) flags = bsfIncomplete;
  // So does one whose image or parts reach past what arrived.
  if (flags == 0 && !GeometryFitsPayload(*buffer)) flags = bsfIncomplete;
  if (flags != 0) {
    if (buffer->packetPayloadSize == 0)
      LogWriter()->writeImportantInformation(
          "%s(%d): Setting expected packets from estimated value(initial payload size)\n", kProcessBuffer, __LINE__);
    // Runs after leader, trailer and payload size are in the buffer, since the estimate reads them
    // there.
    const uint64_t expected = ExpectedCapturePackets(*buffer, outcome, m_adapter->PacketSize());
    buffer->packetsExpected = expected;
    const auto received = static_cast<long long>(buffer->packetsReceived);
    LogWriter()->writeImportantInformation("%s(%d): Packets got: %lld, expected: %lld flags: 0x%x.\n", kProcessBuffer,
                                           __LINE__, received, static_cast<long long>(expected), outcome.status);
    // Packets are listed only when more than half arrived, to keep the text short. With 1411
    // expected, 1400 received gives a list of the gaps, while 705 or fewer gives none.
    if (buffer->frameID != 0 && buffer->packetsReceived > 0 && buffer->packetsReceived < expected &&
        buffer->packetsReceived > expected / 2) {
      std::string list;
      // Area 3 holds one state byte per packet. The loop stays within the area even if the
      // estimate exceeds it.
      const uint64_t ids = std::min<uint64_t>(buffer->Area3Size(), expected);
      for (uint64_t id = 0; id < ids; ++id) {
        // State 1 is the expected one; the others are listed with the packet's index and their
        // value in hex.
        if (buffer->Area3()[id] == 1) continue;
        if (!list.empty()) list += ", ";
        list += FormatString("[%d]: %02x", static_cast<int>(id), buffer->Area3()[id]);
      }
      if (list.empty()) list = "EMPTY!";
      LogWriter()->writeError("%s(%d): Block 0x%llx, packets got: %lld, expected: %lld flags: 0x%x. List of packets "
                              "with an unexpected state: %s.\n", kProcessBuffer, __LINE__,
                              static_cast<unsigned long long>(buffer->frameID), received,
                              static_cast<long long>(expected), outcome.status, list.c_str());
    }
  }
  PushToResultQueue(buffer, flags);
}

// ---------------------------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------------------------
void DataStreamModuleGEV_NDIS::ResetNDISFilterDriverStatistics() {
  // Clears the per-block counters first and then the driver's totals; a failure of the latter is
  // only logged.
  m_adapter->ResetBlockStatistics();
  if (!m_adapter->ResetStatistics())
    LogWriter()->writeError("%s(%d): Failed to reset NDIS filter driver statistics.\n",
                            "zo::DataStreamModuleGEV_NDIS::ResetNDISFilterDriverStatistics", __LINE__);
}

void DataStreamModuleGEV_NDIS::LogStopStatistics() {
  // The drop counters are those copied from the last processed block, so they are 0 if the session
  // brought none or the driver appends no statistics block.
  const uint8_t* s = m_statistics.bytes;
  LogWriter()->writeImportantInformation(
      "%s(%d)(%s): Buffers delivered in current session: %lld, blocks lost: %lld, dropped packets: Leader: %u, "
      "Trailer: %u, Payload: %u, AllIn: %u, Payload(H.264): %u, Payload(Multi-Zone): %u, Payload(Multi-Part): %u, "
      "Payload(GenDC): %u, Unknown: %u.\n",
      kListen, __LINE__, GetPortID().c_str(), static_cast<long long>(Registers().U64(Regs::StreamDeliveredFrameCount)),
      static_cast<long long>(Registers().U64(Regs::StreamLostFrameCount)), Le32(s + 12), Le32(s + 16), Le32(s + 20),
      Le32(s + 24), Le32(s + 28), Le32(s + 32), Le32(s + 36), Le32(s + 40), Le32(s + 52));
  LogNDISFilterDriverStatistics();
}

void DataStreamModuleGEV_NDIS::LogNDISFilterDriverStatistics() {
  DriverStatisticsRecord record;
  // The start of the record is filled with the current resend parameters before the adapter gets
  // it to read the statistics into.
  std::memcpy(record.bytes, &m_adapter->CachedResendParameters(), sizeof(ResendParameterBlock));
  if (!m_adapter->ReadStatistics(&record)) {
    LogWriter()->writeError("%s: Error: NDIS filter statistics could not be read.\n", kLogStatistics);
    return;
  }
  LogMsgWriter* w = LogWriter();
  const char* n = kLogStatistics;
  // The three helpers read counters from different sections of the record. In the dropped, missing
  // and unavailable lines below, the figure left of the slash is from the first section and the
  // right one from the second; "-" stands where the first has no such counter.
  auto F = [&](size_t o) { return static_cast<int>(record.Filter(o)); };
  auto S = [&](size_t o) { return static_cast<int>(record.Filter2(o)); };
  auto R = [&](size_t o) { return static_cast<int>(record.Resend(o)); };
  w->writeImportantInformation("%s: Blocks Returned Complete (Successfully %i, Reconstructed: %i)\n", n, F(64), F(72));
  w->writeImportantInformation("%s: Blocks Returned Incomplete (Incomplete %i, Unsuccessfully Reconstructed: %i)\n", n,
                               F(68), F(76));
  w->writeImportantInformation("%s: Blocks Returned Faulty: %i\n", n, F(60));
  w->writeImportantInformation("%s: Blocks Lost: %i\n", n, F(80));
  w->writeImportantInformation(
      "%s: Dropped Packets (Leader: %i/%i, Trailer: %i/%i, Payload: %i/%i, Unknown: %i/%i, AllIn: -/%i, "
      "Payload(H.264): -/%i, Payload(Multi-Zone): -/%i, Payload(Multi-Part): -/%i, Payload(GenDC): -/%i)\n",
      n, F(8), S(8), F(12), S(12), F(16), S(16), F(20), S(48), S(20), S(24), S(28), S(32), S(36));
  w->writeImportantInformation(
      "%s: Missing Packets (Leader: %i/%i, Trailer: %i/%i, Payload: %i/%i, AllIn: -/%i, Payload(H.264): -/%i, "
      "Payload(Multi-Zone): -/%i, Payload(Multi-Part): -/%i, Payload(GenDC): -/%i)\n",
      n, F(48), S(104), F(52), S(108), F(56), S(112), S(116), S(120), S(124), S(128), S(132));
  w->writeImportantInformation(
      "%s: Unavailable Packets (Leader: %i/%i, Trailer: %i/%i, Payload: %i/%i, Unknown: %i/%i, AllIn: -/%i, "
      "Payload(H.264): -/%i, Payload(Multi-Zone): -/%i, Payload(Multi-Part): -/%i, Payload(GenDC): -/%i)\n",
      n, F(136), S(152), F(140), S(156), F(144), S(160), F(148), S(192), S(164), S(168), S(172), S(176), S(180));
  w->writeImportantInformation("%s: Packets Recovered: %i\n", n, R(12));
  w->writeImportantInformation("%s: Resend Commands Issued: %i/%i\n", n, R(4), R(92));
  w->writeImportantInformation("%s: Immediately Re-Requested Packet Count: %i\n", n, R(8));
  w->writeImportantInformation("%s: Gaps - Single: %i, Multi: %i, Largest Size %i\n", n, R(16), R(20), R(24));
  w->writeImportantInformation("%s: Push Buffer To Old Queue Count: %i\n", n, R(28));
  w->writeImportantInformation("%s: Missing Resend Credits Count: %i\n", n, R(80));
  w->writeImportantInformation("%s: Resend Tx State Count: %i %i %i %i\n", n, R(48), R(52), R(56), R(60));
  w->writeImportantInformation("%s: Resend Rx State Count: %i %i %i %i\n", n, R(64), R(68), R(72), R(76));
  w->writeImportantInformation("%s: Resends Triggered By - Hole Count: %i, Threshold Count: %i, System Timer Count: "
                               "%i, Packet Count: %i\n", n, R(32), R(84), R(40), R(36));
  w->writeImportantInformation("%s: Delayed Packet Count: %i\n", n, R(88));
  if (m_adapter->Capabilities() & dcResendParameters) {
    // Printed from the adapter's cached copy, not read back through the statistics record.
    const ResendParameterBlock& p = m_adapter->CachedResendParameters();
    w->writeImportantInformation("%s: Resend Settings - State: %s, Batching: %s, Mode: 0x%08x\n", n,
                                 p.resendEnabled == 1 ? "On" : "Off", p.batchingEnabled == 1 ? "On" : "Off",
                                 p.resendMode);
    w->writeImportantInformation("%s: Resend Settings - Max Allowed Gap Size: %i, Credits Per Buffer: %i, Response "
                                 "Timeout: %i ms, Threshold: %i\n", n, static_cast<int>(p.maximumGapSize),
                                 static_cast<int>(p.creditsPerBuffer), static_cast<int>(p.responseTimeoutMs),
                                 static_cast<int>(p.resendThreshold));
  }
}

}  // namespace zo
