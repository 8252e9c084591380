// The capture core's data model: one CaptureAdapter per network adapter with its 256 stream slots,
// the per-handle binding, the read requests and their queues, and the services the edge provides.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "capcore/capture_types.h"
#include "platform/kernel/wdm.h"

namespace gvcap {

namespace k = platform::kernel;

struct CaptureAdapter;
struct CaptureDriver;
struct StreamSlot;

inline constexpr uint32_t kPoolTagDriver = k::PoolTag("zoFD");
inline constexpr uint32_t kPoolTagReadContext = k::PoolTag("RDAT");

// Which edge the core runs under; the few differences of the control surface follow it.
enum class EdgeKind : uint8_t { Ndis6, Ndis5 };

// One received frame as the edge holds it: a chain of buffers. A segment with null data cannot
// be mapped and ends every copy that reaches it (a short copy).
struct FrameSegment {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};
// What the card (on Linux: the kernel) found of a frame's checksums, in the receive bits of the
// checksum information that both driver interfaces carry per frame. 0: nobody checked them.
inline constexpr uint32_t kFrameUdpChecksumFailed = 0x02;
inline constexpr uint32_t kFrameIpChecksumFailed = 0x04;
inline constexpr uint32_t kFrameUdpChecksumSucceeded = 0x10;
inline constexpr uint32_t kFrameIpChecksumSucceeded = 0x20;
struct FrameView {
  const FrameSegment* segments = nullptr;
  uint32_t segmentCount = 0;
  uint32_t checksumInfo = 0;
};
// Copies up to `length` bytes starting at `offset` of the frame; returns the bytes copied (fewer
// at the end of the frame or at an unmappable segment).
uint32_t CopyFromFrame(const FrameView& frame, uint32_t offset, void* destination, uint32_t length);
// Bytes available from the frame's start up to the first unmappable segment.
uint32_t FrameBytesAvailable(const FrameView& frame);
// The ones'-complement sum (unfolded) of `length` bytes from `offset` on, as the Internet checksum
// adds them; bytes past the frame or an unmappable segment count as absent.
uint64_t FrameChecksumSum(const FrameView& frame, uint32_t offset, uint32_t length);
// CopyFromFrame for image payload: with the adapter's streamedStores on, the whole cache lines of the
// destination are written with non-temporal stores (no read of lines that are only overwritten);
// FenceStreamedStores then orders them before the image is handed on.
uint32_t CopyPayloadFromFrame(CaptureAdapter& adapter, const FrameView& frame, uint32_t offset,
                              uint8_t* destination, uint32_t length);
// Makes the non-temporal stores of this thread visible before what follows (adapter lock held).
void FenceStreamedStores(CaptureAdapter& adapter);

// Services of the edge that the core calls. Filled by the edge before the first adapter exists;
// called with the adapter lock held (send) or with no lock (information block).
struct EdgeServices {
  // Sends one complete Ethernet frame on the adapter's binding. Takes ownership of `frame`
  // (ExAllocatePoolWithTag, tag "zoFD") only when it returns success; the edge frees it after
  // the send completes. STATUS_INVALID_PARAMETER under 15 bytes, STATUS_INSUFFICIENT_RESOURCES
  // when it cannot be described or queued.
  NTSTATUS (*sendFrame)(CaptureAdapter* adapter, uint8_t* frame, uint32_t length) = nullptr;
  // Reads the adapter's receive-scaling information block into adapter->infoBlock and sets
  // infoBlockLength and infoBlockValid (streamtap6; null in streamtap5). Called after a bind.
  void (*readInfoBlock)(CaptureAdapter* adapter) = nullptr;
  // streamtap5: the last reference to the adapter went; the edge frees its own resources (pools)
  // before the core cancels the slots' requests and frees the adapter.
  void (*adapterReleased)(CaptureAdapter* adapter) = nullptr;
};

// The binding of one control handle (file object FsContext).
struct StreamHandle {
  uint32_t selectedSlot = 0;
  uint8_t adapterMac[6] = {};          // streamtap6: the adapter key, looked up on each use
  CaptureAdapter* adapter = nullptr;   // streamtap5: a counted reference
  std::atomic<int32_t> references{1};  // streamtap5
};

// Which of a slot's two requests a completion is for.
enum class RequestRole : uint8_t { Background, Active };

// One accepted read request; pool tag "RDAT". Lives from acceptance to completion.
struct ReadContext {
  k::IRP* irp = nullptr;
  k::LIST_ENTRY queueEntry;        // in the pending list while pending
  k::FILE_OBJECT* fileObject = nullptr;
  StreamSlot* slot = nullptr;
  CaptureAdapter* adapter = nullptr;

  uint8_t* requestBuffer = nullptr;  // system address of the whole request buffer
  uint32_t requestLength = 0;
  bool viaControlCode = false;       // the image descriptor is ours to unlock and free
  bool validated = false;            // passed validation: the header is written back at completion
  bool queued = false;               // counted in the slot's queuedRequests (timer use)

  k::MDL* imageMdl = nullptr;
  uint8_t* imageBuffer = nullptr;    // system address
  uint64_t imageSize = 0;
  bool imageLocked = false;

  uint64_t blockId = 0;              // 0 until bound to a block
  bool extendedIds = false;
  uint32_t nextExpectedPacketId = 0;
  uint64_t timeoutMs = 0;
  int64_t lastPacketTime = 0;        // performance counter
  uint64_t checkPeriodMs = 0;
  int64_t lastCheckTime = 0;         // performance counter
  uint8_t testWindowCounters[32] = {};
  uint32_t payloadPerPacket = 0;
  uint32_t trailerPacketId = 0;
  uint64_t blockBytes = 0;        // image bytes the stored leader announced (0: not known)
  uint32_t highestPayloadId = 0;
  uint32_t shortPacketId = 0;     // payload packet shorter than the packet size, taken as the last one
  uint32_t shortPacketBytes = 0;
  uint32_t resendBudgetLeft = 0;
  uint32_t nextCheckPoint = 0;
  uint32_t scanFrom = 0;  // no id below it is missing or asked for: resend scans start here
  CaptureRequestHeader header = {};  // driver-written fields filled here

  // Reordering: a missing id is asked for only once the resend threshold (checkInterval) of later
  // packets came without it, or once the stream went quiet.
  uint32_t askFrom = 0;      // no id below it is missing and not yet asked for
  uint32_t missingUpTo = 0;  // one past the highest id marked missing
  bool tailAsked = false;    // the open-ended request for the rest went out once
  // Superseded: the ids of its last threshold of packets wait for as many packets of the newer block.
  bool windowPending = false;
  uint32_t supersededAt = 0;  // StreamSlot::packetsStored when superseded
  // A round of requests ends once nothing was asked and no resent packet came back for a check
  // period: only then are ids asked for again (performance counter, 0: nothing asked yet).
  int64_t lastAskTime = 0;
  // Kept as the background request past the completion of the newer block (its resends may still
  // come): it was counted in its place then (lost blocks before it), so its completion counts nothing.
  bool outlivedNewer = false;

  // The areas, checked against requestLength at acceptance.
  uint8_t* area1() const { return requestBuffer + header.area1Offset; }
  uint8_t* area2() const { return requestBuffer + header.area2Offset; }
  uint8_t* area3() const { return requestBuffer + header.area3Offset; }
};

// The pending read requests of one slot and the one active request.
struct RequestQueue {
  k::LIST_ENTRY pending;          // ReadContext::queueEntry, arrival order
  k::KSPIN_LOCK lock;             // guards pending; taken inside the adapter lock
  int32_t stallCount = 1;         // 0 once the adapter's slots are initialised
  ReadContext* active = nullptr;  // carries no cancel routine
  k::KEVENT releaseEvent;         // set whenever the active request leaves
};

// One GVSP stream of an adapter. Guarded by the adapter lock.
struct StreamSlot {
  RequestQueue queue;
  StreamHandle* owner = nullptr;  // the handle that claimed the slot; null when free
  uint8_t resendTemplate[62] = {};
  uint8_t resendTemplateExtended[70] = {};
  bool cameraMacLearned = false;
  uint64_t lastBlockId = 0;          // newest block seen that no request took
  uint32_t unclaimedPackets = 0;
  uint64_t lastCompletedBlockId = 0;
  // The last blocks whose leader was asked for again: a copy of such a leader arriving after its
  // block ended is that resend, not the first block of a camera that restarted its ids.
  uint64_t leaderAsked[8] = {};
  uint32_t leaderAskedNext = 0;
  ReadContext* background = nullptr;  // older block still being completed
  uint32_t queuedRequests = 0;        // requests queued and not yet completed: the slot's timer use
  uint64_t queueContext = 0;
  FilterStatistics filterStatistics = {};
  FilterStatistics2 filterStatistics2 = {};
  ResendStatistics resendStatistics = {};
  BlockStatistics blockStatistics = {};
  uint32_t cameraIp = 0;     // network order; 0 = any source
  uint32_t packetSize = 0;
  uint16_t streamPort = 0;   // network order
  uint16_t mode = 0;         // 0 ... 4
  uint8_t* copyBuffer = nullptr;  // kCopyBufferBytes, mode 1
  uint32_t copyBufferBytes = 0;   // bytes copied in mode 1
  uint16_t hostPort = 0;     // host order
  uint32_t hostIp = 0;       // host order
  uint64_t cameraMac = 0;    // low 48 bits
  uint16_t streamChannel = 0;
  uint32_t firstCheckPoint = 0;
  uint32_t packetsStored = 0;  // packets taken into any request of the slot (wraps)
  int64_t lastStoredTime = 0;  // performance counter of the newest of them
  ResendParameters resendParameters = {};
  ResendTestParameters resendTestParameters = {};
  uint32_t index = 0;  // 0 ... 255
};

// One network adapter a capture driver sits on.
struct CaptureAdapter {
  k::LIST_ENTRY listEntry;  // in CaptureDriver::adapters
  CaptureDriver* driver = nullptr;
  // The edge's binding (streamtap6: its filter module, null while detached; streamtap5: the
  // adapter context of the edge).
  void* binding = nullptr;
  // Names for listing and binding (UTF-16, no terminator). streamtap6: the filter module's name
  // (listed) and the underlying miniport's name (bind prefix match). streamtap5: the miniport
  // instance name and the lower adapter name (exact match).
  std::u16string listName;
  std::u16string bindName;

  k::KSPIN_LOCK lock;  // the adapter lock: every field below and all slots
  k::KIRQL lockIrql = 0;
  uint32_t driverParameter = 0;

  k::KTIMER timer;
  k::KDPC timerDpc;
  int32_t timerUsers = 0;
  int64_t timerDueTime = -10000;  // 1 ms, relative
  int32_t timerPeriodMs = 1;
  bool timerSuspended = false;  // paused filter: no ticks until restart
  // When the last tick ran (performance counter, 0: none yet). While frames arrive the receive path
  // runs the ticks itself and keeps the timer a few periods away; the timer takes over when they stop.
  int64_t lastTickTime = 0;

  uint8_t mac[6] = {};
  bool infoBlockValid = false;
  uint8_t infoBlock[8192] = {};
  uint32_t infoBlockLength = 0;

  uint32_t streamCount = 0;  // highest slot ever claimed + 1
  // The performance counter read once for a whole receive indication by an edge that hands up
  // frames in batches; 0 outside one (each packet then reads the counter itself).
  int64_t indicationTime = 0;
  // Set by an edge that calls FenceStreamedStores before it releases the adapter lock after a receive
  // indication: payload copies may then use non-temporal stores. pendingStreamedStores: some not fenced yet.
  bool streamedStores = false;
  bool pendingStreamedStores = false;
  AdapterStatistics adapterStatistics = {};
  LossSimulation lossSimulation = {};

  // streamtap5: binding reference + one per bound handle + transient lookups.
  std::atomic<int32_t> references{1};
  bool unavailable = false;  // streamtap5: standby or unbinding; stream codes fail

  StreamSlot slots[kStreamSlots];
};

// Driver-wide state of one capture driver module.
struct CaptureDriver {
  EdgeKind kind = EdgeKind::Ndis6;
  EdgeServices services;
  k::KSPIN_LOCK lock;   // guards the adapter list; never held with an adapter lock
  k::LIST_ENTRY adapters;
  uint32_t capabilities() const { return kind == EdgeKind::Ndis6 ? kCapabilitiesNdis6 : kCapabilitiesNdis5; }
};

// Parsed GVSP header of one packet.
struct PacketInfo {
  uint16_t status = 0;
  uint16_t flags = 0;  // extended header only
  bool extended = false;
  uint8_t format = 0;
  uint32_t packetId = 0;
  uint64_t blockId = 0;
};

}  // namespace gvcap
