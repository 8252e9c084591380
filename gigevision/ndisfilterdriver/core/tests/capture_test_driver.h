// A test module around the capture core: a control device "\Device\capcoretest6" (NDIS 6 edge
// rules) or "\Device\capcoretest5" (NDIS 5 rules) with one adapter, an edge that records the
// frames the core sends, and frame injection through the core's classify entry point, as the
// receive path of a driver edge does it. Tests open the device through platform/devio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capcore/capture_core.h"
#include "gvsp_test_frame.h"

namespace gvcap::test {

inline const std::u16string kAdapterDeviceName = u"\\DEVICE\\{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}";
// The frames of BuildGvspFrame go from this camera to this adapter.
inline constexpr auto& kAdapterMac = zotest::kGvspHostMac;
inline constexpr auto& kCameraMac = zotest::kGvspCameraMac;
inline constexpr uint32_t kCameraIp = zotest::kGvspCameraIp;  // 10.77.0.2, host order
inline constexpr uint32_t kHostIp = zotest::kGvspHostIp;      // 10.77.0.1

// "\\.\capcoretest6" or "\\.\capcoretest5".
std::string TestDevicePath(EdgeKind kind);
// Registers and starts the module (idempotent per kind); false on failure.
bool LoadTestDriver(EdgeKind kind);
// Unloads the module; its adapter and every request left go with it.
void UnloadTestDriver(EdgeKind kind);

CaptureAdapter* TestAdapter(EdgeKind kind);
// streamtap6 detach and re-attach of the adapter below (binding cleared, requests cancelled).
void DetachTestAdapter(EdgeKind kind);
void AttachTestAdapter(EdgeKind kind);
// streamtap5 standby or unbinding: stream codes fail while set.
void SetTestAdapterUnavailable(EdgeKind kind, bool unavailable);

// Hands one frame to the classifier under the adapter lock, split into segments at `splits`.
ClassifyResult InjectFrame(EdgeKind kind, const std::vector<uint8_t>& frame, const std::vector<uint32_t>& splits = {});
// Frames the core sent since the last call.
std::vector<std::vector<uint8_t>> TakeSentFrames(EdgeKind kind);
// Makes the edge's send service fail (nothing recorded).
void SetSendFails(EdgeKind kind, bool fail);

using zotest::BuildGvspFrame;
using zotest::GvspPacket;

}  // namespace gvcap::test
