// What classification, binding, the setters and the timer hand to block reassembly and resend
// handling. Implemented by the reassembly and resend sources; all called with the adapter lock held.
#pragma once

#include <cstdint>

#include "capcore/capture_adapter.h"

namespace gvcap {

// One GVSP packet of a configured stream (slot in use, frame consumed). L = UDP length + 34, at
// most the bytes the frame holds.
void HandleStreamPacket(CaptureAdapter& adapter, StreamSlot& slot, const PacketInfo& packet,
                        const FrameView& frame, uint32_t length);

// Timer-driven resend check of one request (role: background or active), run by the 1 ms timer
// when the slot's resend flags ask for it and the block's trailer was not reported unavailable.
void TimerResendCheck(CaptureAdapter& adapter, StreamSlot& slot, ReadContext& request, RequestRole role);

// Resend frame templates of a slot.
// Rebuilt at bind: initial addresses and ports, the adapter's MAC as source.
void InitializeResendTemplates(StreamSlot& slot, const uint8_t adapterMac[6]);
// Setter upkeep, after the slot's field changed: camera IP (bytes 30..33, checksums), host IP
// (26..29, checksums), host port (34..35), stream channel (50..51), camera MAC (0..5; clears the
// learned flag).
void UpdateTemplateCameraIp(StreamSlot& slot);
void UpdateTemplateHostIp(StreamSlot& slot);
void UpdateTemplateHostPort(StreamSlot& slot);
void UpdateTemplateStreamChannel(StreamSlot& slot);
void UpdateTemplateCameraMac(StreamSlot& slot);

}  // namespace gvcap
