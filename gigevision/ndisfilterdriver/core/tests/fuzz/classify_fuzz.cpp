// Fuzz target of frame classification: any received frame, split into receive buffers, handed to
// an adapter with two configured streams.
#include "fuzz_target.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "capcore/capture_core.h"

namespace {

// Feeds each input to ClassifyFrame under the adapter lock, as a frame cut into three segments.
// The driver and adapter are built on first use and kept, so state that classification changes
// carries over from one input to the next. Both streams are written straight into the slots with
// the same port, and only slot 1 is given a camera address.
gvcap::CaptureAdapter* Adapter() {
  static gvcap::CaptureDriver driver;
  static gvcap::CaptureAdapter* adapter = [] {
    gvcap::InitializeCaptureDriver(driver, gvcap::EdgeKind::Ndis6, {});
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    gvcap::CaptureAdapter* a = gvcap::FindOrCreateAdapter(driver, mac);
    static gvcap::StreamHandle owner;
    const uint8_t port[2] = {0xC3, 0x50};  // 50000
    for (int i = 0; i < 2; ++i) {
      a->slots[i].owner = &owner;
      std::memcpy(&a->slots[i].streamPort, port, 2);
      a->slots[i].mode = 3;
    }
    const uint8_t camera[4] = {10, 77, 0, 2};
    std::memcpy(&a->slots[1].cameraIp, camera, 4);
    a->streamCount = 2;
    a->lossSimulation = {24, 1, 0, 5, 2048, 1};
    return a;
  }();
  return adapter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte splits the frame into up to three buffers.
  const uint32_t length = static_cast<uint32_t>(size - 1);
  std::vector<uint8_t> frame(data + 1, data + size);
  // The low nibble places the first cut, the high nibble the second within the rest. For 0x84 and
  // 160 bytes, cut1 is 4 * 160 / 16 = 40 and cut2 is 40 + 8 * 120 / 16 = 100, giving segments of
  // 40, 60 and 60. A zero nibble gives an empty segment.
  uint32_t cut1 = length ? (data[0] & 0x0F) * length / 16 : 0;
  uint32_t cut2 = length ? cut1 + ((data[0] >> 4) * (length - cut1)) / 16 : 0;
  gvcap::FrameSegment segments[3] = {
      {frame.data(), cut1}, {frame.data() + cut1, cut2 - cut1}, {frame.data() + cut2, length - cut2}};
  gvcap::FrameView view{segments, 3};
  gvcap::CaptureAdapter& adapter = *Adapter();
  gvcap::AcquireAdapterLock(adapter);
  gvcap::ClassifyFrame(adapter, view);
  gvcap::ReleaseAdapterLock(adapter);
  return 0;
}
