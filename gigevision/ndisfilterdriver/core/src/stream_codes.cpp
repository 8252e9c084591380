// The stream control codes of a bound handle: settings, parameter blocks and statistics of the
// selected slot, served under the adapter lock.
#include "capcore/capture_core.h"

#include <algorithm>
#include <cstring>

#include "capcore/packet_handling.h"
#include "core_internal.h"

namespace gvcap {

namespace {

// One control code's buffers and result.
struct Call {
  uint8_t* buffer;  // system buffer: input, then output
  uint32_t inLength;
  uint32_t outLength;
  NTSTATUS status = k::STATUS_SUCCESS;
  // Bytes returned on success, or the size the caller must supply after STATUS_BUFFER_TOO_SMALL.
  // Set codes leave it 0.
  uintptr_t information = 0;

  // Get codes: copies `size` bytes out, or asks for the size.
  void Get(const void* source, uint32_t size) {
    // A missing buffer counts as a short one, so a caller may probe with no output buffer and read
    // the needed size from information. Nothing is copied in part.
    if (buffer == nullptr || outLength < size) {
      status = k::STATUS_BUFFER_TOO_SMALL;
      information = size;
      return;
    }
    std::memcpy(buffer, source, size);
    information = size;
  }
  // The output length follows the argument's type: a uint16_t port answers with 2 bytes, a
  // uint32_t address with 4. Changing a field's type therefore changes what callers receive.
  template <typename T>
  void GetValue(T value) {
    Get(&value, sizeof(T));
  }
  // Set codes: false (STATUS_INVALID_PARAMETER) without enough input.
  template <typename T>
  bool Input(T& value) {
    // Longer input is accepted and its tail ignored. On failure `value` is left untouched, so
    // callers store it only after a true result.
    if (buffer == nullptr || inLength < sizeof(T)) {
      status = k::STATUS_INVALID_PARAMETER;
      return false;
    }
    std::memcpy(&value, buffer, sizeof(T));
    return true;
  }
};

// Addresses and ports travel in network order on the wire; the slot keeps the wire bytes.
uint32_t ToWire32(uint32_t hostOrder) {
  uint8_t b[4] = {uint8_t(hostOrder >> 24), uint8_t(hostOrder >> 16), uint8_t(hostOrder >> 8), uint8_t(hostOrder)};
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}
uint32_t FromWire32(uint32_t wire) {
  uint8_t b[4];
  std::memcpy(b, &wire, 4);
  return LoadBe32(b);
}
// Same layout for ports: 0x1234 becomes the bytes 12 34, as in the UDP header.
uint16_t ToWire16(uint16_t hostOrder) {
  uint8_t b[2] = {uint8_t(hostOrder >> 8), uint8_t(hostOrder)};
  uint16_t v;
  std::memcpy(&v, b, 2);
  return v;
}
uint16_t FromWire16(uint16_t wire) {
  uint8_t b[2];
  std::memcpy(b, &wire, 2);
  return LoadBe16(b);
}

void ResetFilterStatistics(StreamSlot& slot) {
  // The outstanding count is carried over the clear, unlike the other counters, so a reset while
  // reads are pending doesn't lose it.
  uint32_t outstanding = slot.filterStatistics.readRequests.outstanding;
  std::memset(&slot.filterStatistics, 0, sizeof(FilterStatistics));
  slot.filterStatistics.readRequests.outstanding = outstanding;
  // A running minimum has to start at the top; starting at 0, no later value could be lower.
  slot.filterStatistics.readRequests.smallestOutstanding = 0xFFFFFFFF;
  // The memset also wiped the size words inside the structure.
  WriteStatisticsSizeWords(slot);
}

NTSTATUS SetStreamMode(StreamSlot& slot, uint16_t mode) {
  // The copy buffer is allocated on the first switch to mode 1 and reused by later ones. If the
  // allocation fails, the function returns before touching the slot, so the old mode and block
  // history stay in force.
  if (mode == 1 && slot.copyBuffer == nullptr) {
    slot.copyBuffer = static_cast<uint8_t*>(k::ExAllocatePoolWithTag(k::NonPagedPool, kCopyBufferBytes, kPoolTagDriver));
    if (slot.copyBuffer == nullptr) return k::STATUS_INSUFFICIENT_RESOURCES;
  }
  slot.mode = mode;
  // Block history is dropped even when the mode doesn't change, so setting the same mode again
  // makes the slot forget earlier blocks.
  slot.lastBlockId = 0;
  slot.unclaimedPackets = 0;
  slot.lastCompletedBlockId = 0;
  std::fill(std::begin(slot.leaderAsked), std::end(slot.leaderAsked), 0);
  return k::STATUS_SUCCESS;
}

void SetResendParameters(StreamSlot& slot, const ResendParameters& p) {
  slot.resendParameters = p;
  // Forced to 1 whatever the caller sent, matching what InitializeSlotForBind writes.
  slot.resendParameters.reserved1 = 1;
  // One and a half intervals, rounded down: 32 gives 48, the value a fresh bind starts with. The
  // 64-bit product keeps a large interval from wrapping before the clamp.
  uint64_t firstCheck = uint64_t(p.checkInterval) * 3 / 2;
  slot.firstCheckPoint = firstCheck > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(firstCheck);
}

void SetTestParameters(StreamSlot& slot, const ResendTestParameters& p) {
  slot.resendTestParameters = p;
  uint32_t& count = slot.resendTestParameters.count;
  // Counts above 32 are cut to 32, so 33 becomes 32, but 0xFFFFFFFF passes through as a special
  // value.
  if (count > 32 && count != 0xFFFFFFFF) count = 32;
}

// Serves one stream code. Adapter lock held.
void Serve(CaptureDriver& driver, CaptureAdapter& adapter, StreamHandle& handle, uint32_t code, Call& c) {
  StreamSlot& slot = adapter.slots[handle.selectedSlot];
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  switch (code) {
    // Adapter statistics, the driver parameter, the stream count, loss simulation and the info
    // block belong to the adapter, so the selected slot has no effect on them.
    case IOCTL_GVCAP_GET_IPV4_STATISTICS: c.Get(&adapter.adapterStatistics, sizeof(AdapterStatistics)); break;
    case IOCTL_GVCAP_RESET_IPV4_STATISTICS:
      adapter.adapterStatistics = {};
      adapter.adapterStatistics.size = sizeof(AdapterStatistics);
      break;
    case IOCTL_GVCAP_SET_STREAM_PORT:
      if (c.Input(u16)) slot.streamPort = ToWire16(u16);
      break;
    case IOCTL_GVCAP_SET_STREAM_MODE:
      if (c.Input(u16)) c.status = SetStreamMode(slot, u16);
      break;
    case IOCTL_GVCAP_SET_DEVICE_IP:
      if (c.Input(u32)) {
        // Zero stays zero, and FindStream then accepts any source address on the stream's port.
        slot.cameraIp = ToWire32(u32);
        // The update receives only the slot, so the new value must be stored first. The same order
        // holds for the other template updates.
        UpdateTemplateCameraIp(slot);
      }
      break;
    case IOCTL_GVCAP_SET_DRIVER_PARAM:
      if (c.Input(u32)) adapter.driverParameter = u32;
      break;
    case IOCTL_GVCAP_SET_PACKET_SIZE:
      if (c.Input(u32)) slot.packetSize = u32;
      break;
    case IOCTL_GVCAP_GET_STREAM_COUNT: c.GetValue(adapter.streamCount); break;
    case IOCTL_GVCAP_GET_PACKET_SIZE: c.GetValue(slot.packetSize); break;
    case IOCTL_GVCAP_GET_DEVICE_IP: c.GetValue(FromWire32(slot.cameraIp)); break;
    case IOCTL_GVCAP_GET_STREAM_PORT: c.GetValue(FromWire16(slot.streamPort)); break;
    case IOCTL_GVCAP_SELECT_STREAM:
      if (c.Input(u32)) {
        // Serve indexes the slot array with the stored selection without checking it again, so a
        // bad index must be refused here. The previous selection then stays.
        if (u32 >= kStreamSlots) {
          c.status = k::STATUS_INVALID_PARAMETER;
        } else {
          handle.selectedSlot = u32;
        }
      }
      break;
    // The cast fixes the answer at 4 bytes.
    case IOCTL_GVCAP_IS_STREAM_BOUND: c.GetValue(uint32_t(slot.owner != nullptr ? 1 : 0)); break;
    case IOCTL_GVCAP_GET_FILTER_STATISTICS: c.Get(&slot.filterStatistics, sizeof(FilterStatistics)); break;
    case IOCTL_GVCAP_RESET_FILTER_STATISTICS: ResetFilterStatistics(slot); break;
    case IOCTL_GVCAP_GET_CAPABILITIES: c.GetValue(driver.capabilities()); break;
    case IOCTL_GVCAP_SET_HOST_PORT:
      if (c.Input(u16)) {
        slot.hostPort = u16;
        UpdateTemplateHostPort(slot);
      }
      break;
    case IOCTL_GVCAP_GET_HOST_PORT: c.GetValue(slot.hostPort); break;
    case IOCTL_GVCAP_SET_HOST_IP:
      if (c.Input(u32)) {
        slot.hostIp = u32;
        UpdateTemplateHostIp(slot);
      }
      break;
    case IOCTL_GVCAP_GET_HOST_IP: c.GetValue(slot.hostIp); break;
    case IOCTL_GVCAP_SET_RESEND_PARAMS: {
      ResendParameters p;
      if (c.Input(p)) SetResendParameters(slot, p);
      break;
    }
    case IOCTL_GVCAP_GET_RESEND_PARAMS:
      // The set code stores the caller's whole structure, size word included, so the size is
      // written again before the copy out.
      slot.resendParameters.size = sizeof(ResendParameters);
      c.Get(&slot.resendParameters, sizeof(ResendParameters));
      break;
    case IOCTL_GVCAP_SET_TIMING_PARAMS: {
      ResendTestParameters p;
      if (c.Input(p)) SetTestParameters(slot, p);
      break;
    }
    case IOCTL_GVCAP_GET_TIMING_PARAMS:
      slot.resendTestParameters.size = sizeof(ResendTestParameters);
      c.Get(&slot.resendTestParameters, sizeof(ResendTestParameters));
      break;
    case IOCTL_GVCAP_SET_STREAM_CHANNEL:
      if (c.Input(u16)) {
        slot.streamChannel = u16;
        UpdateTemplateStreamChannel(slot);
      }
      break;
    case IOCTL_GVCAP_GET_STREAM_CHANNEL: c.GetValue(slot.streamChannel); break;
    case IOCTL_GVCAP_GET_DRIVER_PARAM: c.GetValue(adapter.driverParameter); break;
    case IOCTL_GVCAP_GET_RESEND_STATISTICS:
      slot.resendStatistics.size = sizeof(ResendStatistics);
      c.Get(&slot.resendStatistics, sizeof(ResendStatistics));
      break;
    case IOCTL_GVCAP_RESET_RESEND_STATISTICS:
      slot.resendStatistics = {};
      slot.resendStatistics.size = sizeof(ResendStatistics);
      break;
    case IOCTL_GVCAP_SET_GLOBAL_PARAMS: {
      LossSimulation p;
      // Takes effect for every stream of the adapter. SimulatedLoss compares the thresholds with a
      // 12-bit value, so a randomThreshold of 2048 drops about half of the eligible packets and
      // 4096 or more drops all of them.
      if (c.Input(p)) adapter.lossSimulation = p;
      break;
    }
    case IOCTL_GVCAP_GET_GLOBAL_PARAMS:
      adapter.lossSimulation.size = sizeof(LossSimulation);
      c.Get(&adapter.lossSimulation, sizeof(LossSimulation));
      break;
    case IOCTL_GVCAP_GET_STATISTICS2: c.Get(&slot.filterStatistics2, sizeof(FilterStatistics2)); break;
    case IOCTL_GVCAP_RESET_STATISTICS2:
      slot.filterStatistics2 = {};
      WriteStatisticsSizeWords(slot);
      break;
    case IOCTL_GVCAP_SET_DEVICE_MAC:
      if (c.Input(u64)) {
        slot.cameraMac = u64;
        slot.cameraMacLearned = false;
        UpdateTemplateCameraMac(slot);
      }
      break;
    case IOCTL_GVCAP_GET_DEVICE_MAC: c.GetValue(slot.cameraMac); break;
    case IOCTL_GVCAP_RESET_BLOCK_STATISTICS:
      slot.blockStatistics = {};
      slot.blockStatistics.size = sizeof(BlockStatistics);
      // The nested counters carry a size word of their own, cleared with the rest.
      slot.blockStatistics.noRequest.size = sizeof(PacketFormatCounters);
      break;
    case IOCTL_GVCAP_GET_STREAM_MODE: c.GetValue(slot.mode); break;
    case IOCTL_GVCAP_GET_INFO_BLOCK:
      if (!adapter.infoBlockValid) {
        c.status = k::STATUS_INVALID_DEVICE_REQUEST;
      } else if (c.buffer == nullptr || c.outLength < adapter.infoBlockLength) {
        // Unlike Get, this path leaves information at 0.
        c.status = k::STATUS_BUFFER_TOO_SMALL;
      } else {
        c.Get(adapter.infoBlock, adapter.infoBlockLength);
      }
      break;
    default: c.status = k::STATUS_NOT_SUPPORTED; break;
  }
}

}  // namespace

NTSTATUS DispatchStreamControl(CaptureDriver& driver, k::IRP* irp) {
  k::IO_STACK_LOCATION* stack = k::IoGetCurrentIrpStackLocation(irp);
  Call call{static_cast<uint8_t*>(irp->SystemBuffer), stack->DeviceIoControl.InputBufferLength,
            stack->DeviceIoControl.OutputBufferLength};
  auto* handle = stack->FileObject ? static_cast<StreamHandle*>(stack->FileObject->FsContext) : nullptr;
  // For Ndis5 the handle holds the adapter pointer; otherwise the adapter is looked up by MAC on
  // each call. No file object, no context or no adapter all end as STATUS_INVALID_HANDLE.
  CaptureAdapter* adapter = handle ? HandleAdapter(driver, *handle) : nullptr;
  if (adapter == nullptr) {
    call.status = k::STATUS_INVALID_HANDLE;
  } else {
    // One lock hold spans the availability check and Serve, so the state can't change between
    // them. It is released before the request is completed.
    AcquireAdapterLock(*adapter);
    if (driver.kind == EdgeKind::Ndis5 && adapter->unavailable) {
      call.status = STATUS_INVALID_DEVICE_STATE;
    } else {
      Serve(driver, *adapter, *handle, stack->DeviceIoControl.IoControlCode, call);
    }
    ReleaseAdapterLock(*adapter);
  }
  // Failures report no bytes, except a short buffer, whose information carries the needed size.
  if (!k::NT_SUCCESS(call.status) && call.status != k::STATUS_BUFFER_TOO_SMALL) call.information = 0;
  irp->IoStatus.Status = call.status;
  irp->IoStatus.Information = call.information;
  k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
  // The status comes from the local call, because the IRP must not be touched once it has been
  // completed.
  return call.status;
}

}  // namespace gvcap
