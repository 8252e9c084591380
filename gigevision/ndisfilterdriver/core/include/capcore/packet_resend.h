// Packet resend requests: PACKETRESEND_CMD frames built from per-slot templates, the scan that turns
// runs of missing packet ids into requests, and the per-block budget. Adapter lock held throughout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capcore/capture_adapter.h"
#include "support/gvsp_resend.h"

namespace gvcap {

inline constexpr uint16_t kGvcpPort = 3956;
inline constexpr uint32_t kResendFrameBytes = 62;
inline constexpr uint32_t kResendFrameBytesExtended = 70;
// A count meaning "everything from the first id on".
inline constexpr uint32_t kResendOpenEnded = zo::gvsp_resend::kOpenEnded;
inline constexpr uint32_t kLastPacketIdStandard = zo::gvsp_resend::kLastPacketIdStandard;
inline constexpr uint32_t kLastPacketIdExtended = zo::gvsp_resend::kLastPacketIdExtended;

// RFC 1071 checksum of an IPv4 header whose checksum field is zero.
uint16_t Ipv4HeaderChecksum(const uint8_t* header, size_t bytes);

// Takes the camera's MAC from the frame's Ethernet source unless it was learned or set already.
void LearnCameraMac(StreamSlot& slot, const FrameView& frame);

// Requests every run of missing ids below min(area3Size, limit) that was never asked for and, with
// `retry` (a new round), also those asked for before; with `tail`, also everything from the next
// expected id on when no trailer was seen (again only in a new round). Returns the packets
// requested (+1 for a tail).
uint32_t ScanForResend(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, int64_t limit,
                       bool tail, bool retry);

// With requests on sight of a gap: asks for the missing ids that the resend threshold of later
// packets passed (packet `packetId` just arrived).
void AskBeyondWindow(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, uint32_t packetId);

// A superseded request whose newer block brought enough packets (or a quiet stream): what it still
// misses is lost, not late. Asks for it as the flags say (scan, tail).
void CloseSupersedeWindow(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& background);
// True once the newer block brought as many packets as the threshold, or as the superseded block had.
// newerPacketsUpTo: the newer block's packets up to the one that came (its id + 1), lost ones included;
// the packets stored since count where they are more.
bool SupersedeWindowOver(const StreamSlot& slot, const ReadContext& background, uint32_t newerPacketsUpTo = 0);
// A packet of the newer block came: asks for the superseded block's ids that the threshold of packets
// (its own later ones and the newer block's) passed, and closes the window once it is over.
void AdvanceSupersedeWindow(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& background,
                            uint32_t newerPacketsUpTo);

// Whether the block's leader was asked for again (one of the slot's last few such blocks).
bool LeaderAsked(const StreamSlot& slot, uint64_t blockId);

// Budgeted request for `count` packets from `first` (kResendOpenEnded: open-ended). True when a
// frame went out.
bool RequestResend(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, uint32_t first,
                   uint32_t count);

// Unbudgeted request of the resend test modes, for any block id.
bool TestResendRequest(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, uint64_t blockId,
                       uint32_t first, uint32_t count);

// Builds one frame from the slot's template and hands it to the edge. True when it was sent.
bool SendPacketResend(CaptureAdapter& adapter, StreamSlot& slot, uint64_t blockId, bool extendedIds,
                      uint32_t first, uint32_t count);

}  // namespace gvcap
