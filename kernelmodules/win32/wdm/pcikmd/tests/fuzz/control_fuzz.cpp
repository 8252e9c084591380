// Fuzz target of pcikmd's control surface from user mode: random control codes, buffer sizes and
// contents, and register transfers at random offsets on a handle opened with platform/devio.
// Buffer addresses and event handles are taken from memory the target owns (a caller's own
// pages); after each input the last close leaves no page list, transaction or event behind.
#include "fuzz_target.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pcikmd.h"
#include "pcikmd/pcikmd_ioctl.h"
#include "platform/devio.h"
#include "platform/kernel/io_manager.h"
#include "platform/sync.h"
#include "sim/pcie/camera.h"

namespace {

namespace k = platform::kernel;
namespace devio = platform::devio;

// Passed to LoadBuiltInDriver, which links pcikmd's DeviceAdd in directly, so no module file is
// loaded.
k::NTSTATUS Entry(k::DRIVER_OBJECT* driver, const k::UNICODE_STRING* path) {
  k::WDF_DRIVER_CONFIG config;
  config.EvtDriverDeviceAdd = pcikmd::DeviceAdd;
  return k::WdfDriverCreate(driver, path, &config, nullptr);
}

constexpr size_t kBufferBytes = 4 * 4096;
// An input byte selects a code by its index modulo the 22 entries, so reordering or inserting
// entries changes what saved inputs do.
constexpr uint32_t kCodes[] = {
    IOCTL_QUEUE_DMA_BUFFER, IOCTL_WAIT_DMA_BUFFER, IOCTL_REVOKE_DMA_BUFFER, IOCTL_RESERVED_805,
    IOCTL_RESERVED_806, IOCTL_RESERVED_807, IOCTL_READ_MAX_PAYLOAD_SIZE, IOCTL_READ_MAX_READ_REQUEST_SIZE,
    IOCTL_ABORT_DMA, IOCTL_READ_FAMILY, IOCTL_READ_VERSION, IOCTL_SET_IO_EVENT, IOCTL_SET_STATISTIC_EVENT,
    IOCTL_RESERVED_80F, IOCTL_SET_SC_EVENT, IOCTL_READ_BANDWIDTH, IOCTL_READ_LINK_WIDTH, IOCTL_READ_BUS_SPEED,
    IOCTL_READ_USER_INFO, IOCTL_WRITE_USER_INFO, IOCTL_READ_PCI_DEVID, IOCTL_READ_SERIAL_NUMBER};

// State shared by all inputs: one camera, one loaded driver and the memory and events that
// requests may name. An input must leave none of it referenced by the driver, or the checks at the
// end of a run would blame a later input.
struct World {
  std::shared_ptr<sim::pcie::Camera> camera = std::make_shared<sim::pcie::Camera>();
  pcikmd::DEVICE_EXTENSION* ext = nullptr;
  std::string path;
  uint8_t* buffers[4] = {};
  std::unique_ptr<platform::Event> events[2];
  World() {
    k::RegisterPciDevice("pcikmd", camera);
    // The camera is registered before the load, so FindDevice can look up its extension straight
    // after. The fuzz target is useless without a device, hence the abort at any failed step.
    if (k::LoadBuiltInDriver("pcikmd", Entry) != k::STATUS_SUCCESS) abort();
    ext = pcikmd::FindDevice(camera.get());
    const auto paths = devio::GetDeviceInterfaceList(pcikmd::kInterfaceGuid, "");
    if (ext == nullptr || paths.size() != 1) abort();
    path = paths[0];
    // aligned_alloc wants a size that is a multiple of the alignment; kBufferBytes is four pages
    // of 4096.
    for (auto& b : buffers) b = static_cast<uint8_t*>(aligned_alloc(4096, kBufferBytes));
    for (auto& e : events) {
      e = platform::Event::create(true, false, nullptr);
      // Own passes the raw event pointer as the handle value, so an event must be published first
      // and stay at this address as long as inputs run.
      k::PublishEventHandle(e.get());
    }
    camera->Engine().QueueFrames(-1);
  }
};

// Built by the first input and reused by the rest. Nothing resets the camera in between, so the
// effect of an input may depend on those run before it.
World& TheWorld() {
  static World* world = new World();  // lives to the process end, as a loaded driver does
  return *world;
}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  // Past the end it yields 0 instead of failing, so a truncated input still decodes: Own then
  // picks buffer 0 or a null event handle.
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // The first byte is the highest: 12 34 followed by the end of the input gives 0x12340000.
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
};

// Turns addresses and handles of a request into ones the caller owns.
void Own(World& w, uint32_t code, Reader& in, uint8_t* buffer, size_t length) {
  // Taken even when no branch below uses it, so the layout of an input does not depend on the
  // control code.
  const uint8_t pick = in.Byte();
  if ((code == IOCTL_QUEUE_DMA_BUFFER || code == IOCTL_WAIT_DMA_BUFFER) && length >= sizeof(KernelBufferRequest)) {
    KernelBufferRequest r;
    memcpy(&r, buffer, sizeof r);
    // Bits 0 and 1 pick the buffer, bit 7 says whether the offset is applied. For pick 0x85 that
    // is buffer 1 and offset 33 * 4 = 132, so an applied offset lies between 128 and 252.
    const uint64_t offset = (pick >> 2) * 4 % 4096;
    r.userAddress = reinterpret_cast<uint64_t>(w.buffers[pick & 3]) + (pick & 0x80 ? offset : 0);
    // The + 1 lets the length reach exactly the end of the buffer and also be 0. With offset 132
    // the largest length is 16384 - 132 = 16252.
    r.length %= kBufferBytes - offset + 1;
    if (code == IOCTL_WAIT_DMA_BUFFER) r.extra = 1 + (r.extra & 15);  // never without a limit
    memcpy(buffer, &r, sizeof r);
  } else if (code == IOCTL_REVOKE_DMA_BUFFER && length >= 8) {
    // The queue branch produces starts at 0 or at 128 to 252 only, so the + 4 variant asks to
    // revoke an address that branch did not queue.
    const uint64_t address = reinterpret_cast<uint64_t>(w.buffers[pick & 3]) + (pick & 0x80 ? 4 : 0);
    memcpy(buffer, &address, 8);
  } else if ((code == IOCTL_SET_IO_EVENT || code == IOCTL_SET_STATISTIC_EVENT || code == IOCTL_SET_SC_EVENT) &&
             length >= 8) {
    // Half of the picks give a zero handle, so clearing an event is tried as well as setting one.
    const uint64_t handle = pick & 1 ? reinterpret_cast<uint64_t>(w.events[pick >> 1 & 1].get()) : 0;
    memcpy(buffer, &handle, 8);
  }
}

}  // namespace

// Each input opens its own handle and closes it before returning, so the release at the last close
// is exercised every time. A broken rule ends in a trap, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  uint32_t error = 0;
  auto handle = devio::Handle::Open(w.path, devio::GENERIC_READ | devio::GENERIC_WRITE,
                                    devio::FILE_SHARE_READ | devio::FILE_SHARE_WRITE, devio::OPEN_EXISTING, 0, error);
  if (!handle) __builtin_trap();
  Reader in{data, size};
  // 8192 covers the longest transfer, 5199 bytes, and 64 the longest control buffer. Bytes an
  // operation does not fill keep what earlier operations left there.
  std::vector<uint8_t> out(8192), inBuffer(64);
  // The cap on operations, with the limit Own puts on waits, bounds the time of one input.
  for (int op = 0; op < 64 && in.More(); ++op) {
    const uint8_t kind = in.Byte();
    size_t done = 0;
    // Kinds below 0xA0 take a known code, 0xA0 to 0xBF a random 32-bit one, and 0xC0 upwards a
    // register transfer.
    if (kind < 0xC0) {
      const uint32_t code = kind < 0xA0 ? kCodes[kind % (sizeof kCodes / sizeof kCodes[0])] : in.U32();
      const size_t outLength = in.Byte() % 65, inLength = in.Byte() % 65;
      for (size_t i = 0; i < outLength && in.More(); ++i) out[i] = in.Byte();
      for (size_t i = 0; i < inLength && in.More(); ++i) inBuffer[i] = in.Byte();
      // Both buffers are rewritten, so whichever of them a code reads its request from holds owned
      // addresses.
      Own(w, code, in, out.data(), outLength);
      Own(w, code, in, inBuffer.data(), inLength);
      handle->DeviceIoControl(code, inBuffer.data(), inLength, out.data(), outLength, &done, nullptr);
      if (done > outLength) __builtin_trap();
    } else {
      // An even kind keeps the offset 4-aligned and below 128 KiB, where registers are likely to
      // be hit: 0x20806 becomes 0x804. An odd kind tries any 32-bit offset.
      const uint64_t offset = in.U32() & (kind & 1 ? 0xFFFFFFFFu : 0x1FFFCu);
      const size_t high = in.Byte();
      // Goes up to 5199, beyond the most that one read or write may move, so the caps checked
      // below are really reached.
      const size_t length = (high << 8 | in.Byte()) % 5200;
      if (kind & 2)
        for (size_t i = 0; i < std::min<size_t>(length, PCIKMD_MAX_WRITE_BYTES) && in.More(); ++i) out[i] = in.Byte();
      devio::OVERLAPPED ov;
      auto event = platform::Event::create(true, false, nullptr);
      ov.event = event.get();
      ov.Offset = static_cast<uint32_t>(offset);
      uint32_t result = kind & 2 ? handle->WriteFile(out.data(), length, &done, &ov)
                                 : handle->ReadFile(out.data(), length, &done, &ov);
      // A pending transfer is waited for here, because ov and its event die with this iteration
      // and out is reused by the next.
      if (result == devio::ERROR_IO_PENDING) result = handle->GetOverlappedResult(ov, &done, true);
      if (done > (kind & 2 ? PCIKMD_MAX_WRITE_BYTES : PCIKMD_MAX_READ_BYTES)) __builtin_trap();
    }
  }
  handle.reset();  // the last close releases every buffer and event
  if (pcikmd::PageListPagesInUse(w.ext) != 0 || w.ext->liveTransactions.load() != 0) __builtin_trap();
  if (w.ext->ioEvent != nullptr || w.ext->statisticEvent != nullptr || w.ext->sensorControllerEvent != nullptr)
    __builtin_trap();
  return 0;
}
