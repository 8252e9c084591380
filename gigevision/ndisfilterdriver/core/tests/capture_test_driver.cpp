// The capture core's test module: control device, one adapter, a recording edge.
#include "capture_test_driver.h"

#include <cstring>
#include <mutex>

namespace gvcap::test {

namespace k = platform::kernel;

namespace {

// Runs the capture core in process behind two small driver modules, one per edge kind, whose sends
// are copied into a vector instead of going out. All state of a kind sits in one global
// TestModule, which the helpers pick by kind and the driver callbacks by template index. Loading
// runs Entry, which sets up the core, then the adapter, then the control device and its dispatch
// table; Unload takes these down again. The helpers that attach, detach, inject or change the
// adapter dereference it unchecked, so a load must have succeeded first. The adapter's binding and
// availability change under the adapter lock, the recorded frames under sentMutex.
struct TestModule {
  TestModule(const char* s, const char16_t* d, const char16_t* l, EdgeKind k)
      : service(s), deviceName(d), linkName(l), kind(k) {}
  const char* service;
  const char16_t* deviceName;
  const char16_t* linkName;
  EdgeKind kind;
  CaptureDriver driver;
  CaptureAdapter* adapter = nullptr;
  k::DEVICE_OBJECT* device = nullptr;
  int bindingToken = 0;  // stands in for the edge's binding
  bool loaded = false;
  std::mutex sentMutex;  // guards sent and sendFails
  std::vector<std::vector<uint8_t>> sent;
  bool sendFails = false;
};

// The order is fixed: ModuleOf maps Ndis6 to index 0 and Ndis5 to 1, and LoadTestDriver picks
// Entry<0> or Entry<1> by the same rule.
TestModule g_modules[2] = {
    {"capcoretest6", u"\\Device\\capcoretest6", u"\\DosDevices\\capcoretest6", EdgeKind::Ndis6},
    {"capcoretest5", u"\\Device\\capcoretest5", u"\\DosDevices\\capcoretest5", EdgeKind::Ndis5},
};

TestModule& ModuleOf(EdgeKind kind) { return g_modules[kind == EdgeKind::Ndis6 ? 0 : 1]; }
TestModule& ModuleOf(CaptureAdapter* adapter) { return ModuleOf(adapter->driver->kind); }

NTSTATUS SendFrame(CaptureAdapter* adapter, uint8_t* frame, uint32_t length) {
  // An Ethernet header alone is 14 bytes, so 15 is the shortest frame with any content. Both
  // failure returns leave the buffer unfreed and unrecorded; ownership passes to the edge on
  // success only.
  if (length < 15) return k::STATUS_INVALID_PARAMETER;
  TestModule& m = ModuleOf(adapter);
  {
    std::lock_guard<std::mutex> lock(m.sentMutex);
    if (m.sendFails) return k::STATUS_INSUFFICIENT_RESOURCES;
    // Copies the bytes, since the buffer itself is freed a few lines below.
    m.sent.emplace_back(frame, frame + length);
  }
  k::ExFreePoolWithTag(frame, kPoolTagDriver);  // the send completed at once
  return k::STATUS_SUCCESS;
}

// Fills the block with 1 to 28, so infoBlock[0] is 1 and infoBlock[27] is 28: no byte is zero, and
// a shifted or cleared copy shows. Entry installs this service for Ndis6 only; Ndis5 gets a null
// pointer.
void ReadInfoBlock(CaptureAdapter* adapter) {
  for (uint32_t i = 0; i < 28; ++i) adapter->infoBlock[i] = static_cast<uint8_t>(i + 1);
  adapter->infoBlockLength = 28;
  adapter->infoBlockValid = true;
}

// Dispatch routines are plain function pointers without a context argument, so the template index
// is what ties each instance to its module.
template <int I>
NTSTATUS Dispatch(k::DEVICE_OBJECT*, k::IRP* irp) {
  CaptureDriver& driver = g_modules[I].driver;
  switch (k::IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case k::IRP_MJ_CREATE: return DispatchCreate(driver, irp);
    case k::IRP_MJ_CLOSE: return DispatchClose(driver, irp);
    case k::IRP_MJ_CLEANUP: return DispatchCleanup(driver, irp);
    case k::IRP_MJ_READ: return DispatchRead(driver, irp);
    case k::IRP_MJ_DEVICE_CONTROL: return DispatchDeviceControl(driver, irp);
    default:
      // The status goes into the IRP before completion, because the IRP may no longer be touched
      // afterwards; the return value therefore repeats the constant instead of reading it back.
      irp->IoStatus.Status = k::STATUS_INVALID_DEVICE_REQUEST;
      irp->IoStatus.Information = 0;
      k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
      return k::STATUS_INVALID_DEVICE_REQUEST;
  }
}

template <int I>
void Unload(k::DRIVER_OBJECT*) {
  TestModule& m = g_modules[I];
  k::UNICODE_STRING link;
  k::RtlInitUnicodeString(&link, m.linkName);
  // The link goes first, so that the device can't be opened by that name while the rest is taken
  // down.
  k::IoDeleteSymbolicLink(&link);
  // Only the Ndis5 path drops a reference here; for Ndis6 the module just forgets its pointer
  // before the core shuts down.
  if (m.kind == EdgeKind::Ndis5 && m.adapter != nullptr) ReleaseAdapter(*m.adapter);  // the binding's reference
  m.adapter = nullptr;
  ShutdownCaptureDriver(m.driver);
  if (m.device != nullptr) k::IoDeleteDevice(m.device);
  m.device = nullptr;
  m.loaded = false;
}

template <int I>
NTSTATUS Entry(k::DRIVER_OBJECT* driverObject, const k::UNICODE_STRING*) {
  TestModule& m = g_modules[I];
  EdgeServices services;
  services.sendFrame = SendFrame;
  services.readInfoBlock = m.kind == EdgeKind::Ndis6 ? ReadInfoBlock : nullptr;
  InitializeCaptureDriver(m.driver, m.kind, services);
  // Ndis6 looks the adapter up by MAC address, while Ndis5 creates one without an address and sets
  // it below.
  m.adapter = m.kind == EdgeKind::Ndis6 ? FindOrCreateAdapter(m.driver, kAdapterMac) : CreateAdapter(m.driver);
  if (m.adapter == nullptr) return k::STATUS_INSUFFICIENT_RESOURCES;
  if (m.kind == EdgeKind::Ndis6) {
    SetAdapterNames(*m.adapter, u"capcoretest6 filter module", kAdapterDeviceName);
  } else {
    SetAdapterMac(*m.adapter, kAdapterMac);
    SetAdapterNames(*m.adapter, u"\\DEVICE\\capcoretest5_miniport", kAdapterDeviceName);
  }
  m.adapter->binding = &m.bindingToken;

  k::UNICODE_STRING name;
  k::UNICODE_STRING link;
  k::RtlInitUnicodeString(&name, m.deviceName);
  k::RtlInitUnicodeString(&link, m.linkName);
  NTSTATUS status = k::IoCreateDevice(driverObject, 0, &name, k::FILE_DEVICE_NETWORK, 0, false, &m.device);
  if (!k::NT_SUCCESS(status)) return status;
  // With direct I/O a read's buffer reaches the driver as a locked memory descriptor, not through
  // an intermediate system buffer.
  m.device->Flags |= k::DO_DIRECT_IO;
  // In the Windows driver model a device can't be opened while this flag is set.
  m.device->Flags &= ~k::DO_DEVICE_INITIALIZING;
  status = k::IoCreateSymbolicLink(&link, &name);
  if (!k::NT_SUCCESS(status)) return status;
  for (uint8_t major : {k::IRP_MJ_CREATE, k::IRP_MJ_CLOSE, k::IRP_MJ_CLEANUP, k::IRP_MJ_READ, k::IRP_MJ_DEVICE_CONTROL}) {
    driverObject->MajorFunction[major] = Dispatch<I>;
  }
  driverObject->DriverUnload = Unload<I>;
  // Set last, after every step has succeeded, so an early return above leaves it false and
  // LoadTestDriver reports failure.
  m.loaded = true;
  return k::STATUS_SUCCESS;
}

}  // namespace

std::string TestDevicePath(EdgeKind kind) {
  return kind == EdgeKind::Ndis6 ? "\\\\.\\capcoretest6" : "\\\\.\\capcoretest5";
}

bool LoadTestDriver(EdgeKind kind) {
  TestModule& m = ModuleOf(kind);
  // A module that is already loaded keeps its recorded frames and its sendFails setting; only a
  // fresh load resets them.
  if (m.loaded) return true;
  {
    std::lock_guard<std::mutex> lock(m.sentMutex);
    m.sent.clear();
    m.sendFails = false;
  }
  NTSTATUS status = kind == EdgeKind::Ndis6 ? k::LoadBuiltInDriver(m.service, Entry<0>)
                                            : k::LoadBuiltInDriver(m.service, Entry<1>);
  return k::NT_SUCCESS(status) && m.loaded;
}

void UnloadTestDriver(EdgeKind kind) {
  TestModule& m = ModuleOf(kind);
  if (m.loaded) k::UnloadDriver(m.service);
}

CaptureAdapter* TestAdapter(EdgeKind kind) { return ModuleOf(kind).adapter; }

// The timer stops before the requests are cancelled, and the binding is cleared last, under the
// lock.
void DetachTestAdapter(EdgeKind kind) {
  TestModule& m = ModuleOf(kind);
  SuspendAdapterTimer(*m.adapter);
  CancelAllAdapterRequests(*m.adapter);
  AcquireAdapterLock(*m.adapter);
  m.adapter->binding = nullptr;
  ReleaseAdapterLock(*m.adapter);
}

// Timer state and binding are restored before the timer resumes, so its first run finds an
// attached adapter.
void AttachTestAdapter(EdgeKind kind) {
  TestModule& m = ModuleOf(kind);
  ResetAdapterTimerState(*m.adapter);
  AcquireAdapterLock(*m.adapter);
  m.adapter->binding = &m.bindingToken;
  ReleaseAdapterLock(*m.adapter);
  ResumeAdapterTimer(*m.adapter);
}

void SetTestAdapterUnavailable(EdgeKind kind, bool unavailable) {
  TestModule& m = ModuleOf(kind);
  AcquireAdapterLock(*m.adapter);
  m.adapter->unavailable = unavailable;
  ReleaseAdapterLock(*m.adapter);
}

// Splits are ascending offsets into the frame, not lengths: a 100-byte frame with splits {14, 42}
// gives segments of 14, 28 and 58 bytes, and no splits give one segment. An offset that goes
// backwards or past the end would wrap the unsigned subtraction. The segments point into the
// caller's vector, so they are valid during this call only.
ClassifyResult InjectFrame(EdgeKind kind, const std::vector<uint8_t>& frame, const std::vector<uint32_t>& splits) {
  std::vector<FrameSegment> segments;
  uint32_t start = 0;
  for (uint32_t split : splits) {
    segments.push_back({frame.data() + start, split - start});
    start = split;
  }
  segments.push_back({frame.data() + start, static_cast<uint32_t>(frame.size()) - start});
  FrameView view{segments.data(), static_cast<uint32_t>(segments.size())};
  CaptureAdapter& adapter = *ModuleOf(kind).adapter;
  AcquireAdapterLock(adapter);
  ClassifyResult result = ClassifyFrame(adapter, view);
  ReleaseAdapterLock(adapter);
  return result;
}

std::vector<std::vector<uint8_t>> TakeSentFrames(EdgeKind kind) {
  TestModule& m = ModuleOf(kind);
  std::lock_guard<std::mutex> lock(m.sentMutex);
  // Moving out leaves the member vector empty, so the next call returns only frames sent after
  // this one. The lock is held until the return value has been built.
  return std::move(m.sent);
}

void SetSendFails(EdgeKind kind, bool fail) {
  TestModule& m = ModuleOf(kind);
  std::lock_guard<std::mutex> lock(m.sentMutex);
  m.sendFails = fail;
}

}  // namespace gvcap::test
