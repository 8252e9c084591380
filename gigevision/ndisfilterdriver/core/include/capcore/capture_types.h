// What crosses the control device of the capture drivers: control codes, the read-request header,
// the block status bits, the parameter blocks and the statistics blocks (all little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

#include "capcore/request_layout.h"
#include "platform/kernel/wdm.h"

namespace gvcap {

using platform::kernel::NTSTATUS;

inline constexpr uint32_t GvcapCode(uint32_t function) {
  return platform::kernel::CTL_CODE(platform::kernel::FILE_DEVICE_NETWORK, function,
                                    platform::kernel::METHOD_BUFFERED, platform::kernel::FILE_ANY_ACCESS);
}

// ---- Control codes ----
inline constexpr uint32_t IOCTL_GVCAP_LIST_ADAPTERS = GvcapCode(0x201);             // 0x120804
inline constexpr uint32_t IOCTL_GVCAP_BIND_NEW_STREAM = GvcapCode(0x202);           // 0x120808
inline constexpr uint32_t IOCTL_GVCAP_GET_IPV4_STATISTICS = GvcapCode(0x205);       // 0x120814
inline constexpr uint32_t IOCTL_GVCAP_RESET_IPV4_STATISTICS = GvcapCode(0x206);     // 0x120818
inline constexpr uint32_t IOCTL_GVCAP_SET_STREAM_PORT = GvcapCode(0x210);           // 0x120840
inline constexpr uint32_t IOCTL_GVCAP_SET_STREAM_MODE = GvcapCode(0x211);           // 0x120844
inline constexpr uint32_t IOCTL_GVCAP_SET_DEVICE_IP = GvcapCode(0x212);             // 0x120848
inline constexpr uint32_t IOCTL_GVCAP_SET_DRIVER_PARAM = GvcapCode(0x213);          // 0x12084C
inline constexpr uint32_t IOCTL_GVCAP_SET_PACKET_SIZE = GvcapCode(0x214);           // 0x120850
inline constexpr uint32_t IOCTL_GVCAP_BIND_FIRST_STREAM = GvcapCode(0x215);         // 0x120854
inline constexpr uint32_t IOCTL_GVCAP_GET_STREAM_COUNT = GvcapCode(0x216);          // 0x120858
inline constexpr uint32_t IOCTL_GVCAP_GET_PACKET_SIZE = GvcapCode(0x217);           // 0x12085C
inline constexpr uint32_t IOCTL_GVCAP_GET_DEVICE_IP = GvcapCode(0x218);             // 0x120860
inline constexpr uint32_t IOCTL_GVCAP_GET_STREAM_PORT = GvcapCode(0x219);           // 0x120864
inline constexpr uint32_t IOCTL_GVCAP_SELECT_STREAM = GvcapCode(0x21A);             // 0x120868
inline constexpr uint32_t IOCTL_GVCAP_IS_STREAM_BOUND = GvcapCode(0x21B);           // 0x12086C
inline constexpr uint32_t IOCTL_GVCAP_GET_FILTER_STATISTICS = GvcapCode(0x21C);     // 0x120870
inline constexpr uint32_t IOCTL_GVCAP_RESET_FILTER_STATISTICS = GvcapCode(0x21D);   // 0x120874
inline constexpr uint32_t IOCTL_GVCAP_READ_BLOCK = GvcapCode(0x21E);                // 0x120878
inline constexpr uint32_t IOCTL_GVCAP_GET_CAPABILITIES = GvcapCode(0x21F);          // 0x12087C
inline constexpr uint32_t IOCTL_GVCAP_SET_HOST_PORT = GvcapCode(0x221);             // 0x120884
inline constexpr uint32_t IOCTL_GVCAP_GET_HOST_PORT = GvcapCode(0x222);             // 0x120888
inline constexpr uint32_t IOCTL_GVCAP_SET_HOST_IP = GvcapCode(0x223);               // 0x12088C
inline constexpr uint32_t IOCTL_GVCAP_GET_HOST_IP = GvcapCode(0x224);               // 0x120890
inline constexpr uint32_t IOCTL_GVCAP_SET_RESEND_PARAMS = GvcapCode(0x225);         // 0x120894
inline constexpr uint32_t IOCTL_GVCAP_GET_RESEND_PARAMS = GvcapCode(0x226);         // 0x120898
inline constexpr uint32_t IOCTL_GVCAP_SET_TIMING_PARAMS = GvcapCode(0x227);         // 0x12089C
inline constexpr uint32_t IOCTL_GVCAP_SET_STREAM_CHANNEL = GvcapCode(0x228);        // 0x1208A0
inline constexpr uint32_t IOCTL_GVCAP_GET_STREAM_CHANNEL = GvcapCode(0x229);        // 0x1208A4
inline constexpr uint32_t IOCTL_GVCAP_GET_DRIVER_PARAM = GvcapCode(0x22A);          // 0x1208A8
inline constexpr uint32_t IOCTL_GVCAP_GET_RESEND_STATISTICS = GvcapCode(0x22B);     // 0x1208AC
inline constexpr uint32_t IOCTL_GVCAP_RESET_RESEND_STATISTICS = GvcapCode(0x22C);   // 0x1208B0
inline constexpr uint32_t IOCTL_GVCAP_SET_GLOBAL_PARAMS = GvcapCode(0x22D);         // 0x1208B4
inline constexpr uint32_t IOCTL_GVCAP_GET_GLOBAL_PARAMS = GvcapCode(0x22E);         // 0x1208B8
inline constexpr uint32_t IOCTL_GVCAP_GET_TIMING_PARAMS = GvcapCode(0x22F);         // 0x1208BC
inline constexpr uint32_t IOCTL_GVCAP_CANCEL_READS = GvcapCode(0x230);              // 0x1208C0
inline constexpr uint32_t IOCTL_GVCAP_GET_STATISTICS2 = GvcapCode(0x231);           // 0x1208C4
inline constexpr uint32_t IOCTL_GVCAP_RESET_STATISTICS2 = GvcapCode(0x232);         // 0x1208C8
inline constexpr uint32_t IOCTL_GVCAP_SET_DEVICE_MAC = GvcapCode(0x233);            // 0x1208CC
inline constexpr uint32_t IOCTL_GVCAP_GET_DEVICE_MAC = GvcapCode(0x234);            // 0x1208D0
inline constexpr uint32_t IOCTL_GVCAP_RESET_BLOCK_STATISTICS = GvcapCode(0x235);    // 0x1208D4
inline constexpr uint32_t IOCTL_GVCAP_GET_STREAM_MODE = GvcapCode(0x236);           // 0x1208D8
inline constexpr uint32_t IOCTL_GVCAP_GET_INFO_BLOCK = GvcapCode(0x237);            // 0x1208DC
static_assert(IOCTL_GVCAP_LIST_ADAPTERS == 0x120804 && IOCTL_GVCAP_GET_INFO_BLOCK == 0x1208DC);

inline constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011u);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184u);

// Capability words.
inline constexpr uint32_t kCapabilitiesNdis6 = 0x7FD7FF;
inline constexpr uint32_t kCapabilitiesNdis5 = 0x5FD7FF;

inline constexpr uint32_t kStreamSlots = 256;
inline constexpr uint32_t kRequestSignature = 0x5A4F600E;
inline constexpr uint32_t kTrailerAreaBytes = gvcap_layout::kTrailerBytes;  // trailer part of area 2
inline constexpr uint32_t kCopyBufferBytes = 65535;   // mode-1 copy buffer

// ---- CaptureBlockStatus bits ----
inline constexpr uint32_t kBlockLeaderSeen = 0x00000001;
inline constexpr uint32_t kBlockTrailerSeen = 0x00000002;
inline constexpr uint32_t kBlockLeaderStored = 0x00000004;
inline constexpr uint32_t kBlockTrailerStored = 0x00000008;
inline constexpr uint32_t kBlockAllPayload = 0x00000010;
inline constexpr uint32_t kBlockResendRequested = 0x00001000;
inline constexpr uint32_t kBlockImageBufferLockFailed = 0x00002000;
inline constexpr uint32_t kBlockAdapterDetached = 0x00004000;
inline constexpr uint32_t kBlockPacketIdBeyondArea3 = 0x00010000;
inline constexpr uint32_t kBlockPayloadBeyondImage = 0x00020000;
inline constexpr uint32_t kBlockLeaderTooLarge = 0x00040000;
inline constexpr uint32_t kBlockTrailerTooLarge = 0x00080000;
inline constexpr uint32_t kBlockTimedOut = 0x00100000;
inline constexpr uint32_t kBlockImageBufferInvalid = 0x00200000;
inline constexpr uint32_t kBlockShortCopy = 0x00400000;
inline constexpr uint32_t kBlockPayloadIdZero = 0x00800000;
inline constexpr uint32_t kBlockPacketUnavailable = 0x01000000;
inline constexpr uint32_t kBlockBudgetExhausted = 0x02000000;
inline constexpr uint32_t kBlockResendGivenUp = 0x04000000;
inline constexpr uint32_t kBlockTrailerUnavailable = 0x08000000;
inline constexpr uint32_t kBlockError = 0x80000000;

// Packet state bytes of area 3.
inline constexpr uint8_t kPacketNotSeen = 0;
inline constexpr uint8_t kPacketStored = 1;
inline constexpr uint8_t kPacketUnavailable = 2;
inline constexpr uint8_t kPacketMissing = 31;
inline constexpr uint8_t kPacketRequestedOnce = 32;
inline constexpr uint8_t kPacketRequestedMost = 35;

#pragma pack(push, 1)

// The 80 bytes that open every read request buffer. The caller fills up to `status` exclusive of
// the driver fields; the driver writes the whole header back at completion.
struct CaptureRequestHeader {
  uint32_t signature;
  uint32_t headerSize;
  uint64_t imageBufferAddress;
  uint64_t imageBufferSize;
  uint32_t timeoutMs;
  uint32_t area1Size;
  uint32_t area1Offset;
  uint32_t area2Size;
  uint32_t area2Offset;
  uint32_t area3Size;
  uint32_t area3Offset;
  // Driver-written.
  uint64_t payloadBytes;
  uint32_t resendRequests;
  uint32_t resentPacketsReceived;
  uint32_t packetPayloadSize;
  uint32_t packetsReceived;
  uint32_t status;  // CaptureBlockStatus
};
static_assert(sizeof(CaptureRequestHeader) == 80);

using CaptureBlockStatus = uint32_t;

// ---- Parameter blocks ----
struct ResendParameters {
  uint32_t size;  // 36 on every read
  uint32_t enabled;
  uint32_t flags;
  uint32_t maxGap;
  uint32_t reserved1;
  uint32_t checkInterval;
  uint32_t budget;
  uint32_t checkPeriodMs;
  uint32_t reserved2;
};
static_assert(sizeof(ResendParameters) == 36);

// Resend policy flags.
inline constexpr uint32_t kResendScanSuperseded = 0x01;
inline constexpr uint32_t kResendTailOnSupersede = 0x02;
inline constexpr uint32_t kResendInStreamCheck = 0x04;
inline constexpr uint32_t kResendTimerBackground = 0x08;
inline constexpr uint32_t kResendTimerActive = 0x10;
inline constexpr uint32_t kResendOnGap = 0x20;
inline constexpr uint32_t kResendJoinRunningBlock = 0x40;

struct ResendTestParameters {
  uint32_t size;  // 28 on every read
  int32_t mode;
  uint32_t firstPacketId;
  uint32_t count;  // 0 ... 32, or 0xFFFFFFFF for firstPacketId alone
  uint64_t blockId;
  int32_t blockOffset;
};
static_assert(sizeof(ResendTestParameters) == 28);

struct LossSimulation {
  uint32_t size;  // 24 on every read
  uint32_t enabled;
  uint32_t randomThreshold;
  int32_t targetPacketId;
  uint32_t targetThreshold;
  uint32_t mode;
};
static_assert(sizeof(LossSimulation) == 24);

// ---- Statistics blocks: every counter u32, wrapping ----
struct AdapterStatistics {
  uint32_t size;  // 128
  uint32_t packetsSent;  // streamtap5
  uint32_t unused8;
  uint32_t lookAheadIndications;  // streamtap5
  uint32_t unused16;
  uint32_t framesInspected;
  uint32_t randomLossDrops;
  uint32_t bytesCopied;
  uint32_t targetedLossDrops;
  uint32_t timerTicks;
  uint32_t unused40[15];
  uint32_t malformedPackets;  // stream packets whose id or size does not fit their format
  uint32_t gvspHeaderTooShort;
  uint32_t framesTruncated;
  uint32_t blockIdZero;
  uint32_t resentStatus;
  uint32_t unavailableStatus;
  uint32_t otherStatus;
};
static_assert(sizeof(AdapterStatistics) == 128);

// Counters by packet kind of standard-id streams.
struct PacketKindCounters {
  uint32_t size;  // 20, or 0 in the unavailable sub-block
  uint32_t leader;
  uint32_t trailer;
  uint32_t payload;
  uint32_t other;
};

struct BlockResultCounters {
  uint32_t size;  // 40
  uint32_t noStoredLeader;
  uint32_t noStoredTrailer;
  uint32_t missingPayloadPackets;
  uint32_t withError;
  uint32_t complete;
  uint32_t incomplete;
  uint32_t completeWithResends;
  uint32_t incompleteWithResends;
  uint32_t lostBlocks;
};

struct ReadRequestCounters {
  uint32_t size;  // 48
  uint32_t received;
  uint32_t outstanding;
  uint32_t queued;
  uint32_t completedCancelled;
  uint32_t completedTimedOut;
  uint32_t completedSuccessfully;
  uint32_t completedOther;
  uint32_t completedUnsuccessful;
  uint32_t returnsToZero;
  uint32_t smallestOutstanding;  // 0xFFFFFFFF after a reset
  uint32_t largestOutstanding;
};

struct FilterStatistics {
  uint32_t size;  // 152
  PacketKindCounters noRequest;
  PacketKindCounters stored;
  BlockResultCounters blockResults;
  ReadRequestCounters readRequests;
  PacketKindCounters unavailable;  // size word stays 0
};
static_assert(sizeof(FilterStatistics) == 152);

// Counters by packet format 1 ... 7 (index format - 1), for extended ids and the block statistics.
struct PacketFormatCounters {
  uint32_t size;  // 48
  uint32_t format[7];
  uint32_t unused32[2];
  uint32_t other;
  uint32_t unused44;
};
static_assert(sizeof(PacketFormatCounters) == 48);

struct UnavailableFormatCounters {
  uint32_t zero;  // stays 0
  uint32_t format[7];
  uint32_t unused32[3];
  uint32_t other;
};
static_assert(sizeof(UnavailableFormatCounters) == 48);

struct BlockResultCounters2 {
  uint32_t size;  // 48
  uint32_t noStoredLeader;
  uint32_t noStoredTrailer;
  uint32_t missingOtherTypes;
  uint32_t unused16;
  uint32_t missingH264;
  uint32_t missingMultiZone;
  uint32_t missingMultiPart;
  uint32_t unused32[4];
};
static_assert(sizeof(BlockResultCounters2) == 48);

struct FilterStatistics2 {
  uint32_t size;  // 196
  PacketFormatCounters noRequest;
  PacketFormatCounters stored;
  BlockResultCounters2 blockResults;
  UnavailableFormatCounters unavailable;
};
static_assert(sizeof(FilterStatistics2) == 196);

struct ResendStatistics {
  uint32_t size;  // 96, written on read
  uint32_t framesSent;  // standard ids
  uint32_t requestedOnGap;
  uint32_t resentReceived;
  uint32_t gapsOfOne;
  uint32_t gapsOfMore;
  uint32_t largestGap;
  uint32_t blocksSuperseded;
  uint32_t requestedBySupersedeScan;
  uint32_t tailRequests;
  uint32_t requestedByTimerCheck;
  uint32_t unused44;
  uint32_t requestedByAttempt[4];       // 1st, 2nd, 3rd, 4th-or-later time
  uint32_t resentReceivedByAttempt[4];  // after the 1st ... 4th-or-later request
  uint32_t budgetExhausted;
  uint32_t requestedByInStreamCheck;
  uint32_t latePackets;
  uint32_t framesSentExtended;
};
static_assert(sizeof(ResendStatistics) == 96);

struct BlockStatistics {
  uint32_t size;  // 128
  uint32_t lostBlocks;
  PacketFormatCounters noRequest;  // standard and extended ids together
  uint64_t blockId;                // 0 in the slot; in a request's copy, the block the request was bound to
  uint32_t unused64[16];
};
static_assert(sizeof(BlockStatistics) == gvcap_layout::kStatisticsCopyBytes);
static_assert(offsetof(BlockStatistics, blockId) == gvcap_layout::kCopyBlockIdOffset);

#pragma pack(pop)

}  // namespace gvcap
