// The USB3 Vision device module on the USB layer.
#include "u3v_device_libusbk.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "gencp.h"
#include "interface_module.h"
#include "support/string_utils.h"
#include "u3v_descriptors.h"
#include "u3v_interface.h"
#include "u3v_stream_libusbk.h"

using namespace u3v;

namespace {

constexpr uint32_t kErrorInvalidData = 13;  // an acknowledge that cannot be used

// Process-wide hot-plug state. Lock order: a device lock, then the hot-plug lock; HotK_Free runs
// without it, because it waits for a running notification, which takes it.
std::mutex g_hotPlugLock;
// One hot-plug handle serves all modules of the process. RegisterForHotPlug creates it when it is
// null, and the destructor that leaves the registry empty takes it away again. Both do so under
// g_hotPlugLock.
KHOT_HANDLE s_hHotPlug_ = nullptr;
// Maps a libusbK DeviceID to the module that gets its notifications. The pointers are not owning:
// each module takes its own entry out in its destructor, so a notification that finds an entry
// under g_hotPlugLock has a live module.
std::map<std::string, DeviceModuleU3V_libusbK*> HotPlugRegistry;

// The thread start needs a plain function, so the module travels as the void pointer that
// SetupDebugChannel passes to begin.
uint32_t StartDebugThreadProc(void* module) { return static_cast<DeviceModuleU3V_libusbK*>(module)->DebugThread(); }

}  // namespace

// LoadUSBAPI has to come first, because RegisterForHotPlug uses the DeviceID and the infoFound
// flag that it fills in. A failure in either is logged and not thrown, so the module can exist
// without a USB API; InitialiseUSBAPI then tries the load again.
DeviceModuleU3V_libusbK::DeviceModuleU3V_libusbK(const U3VDeviceInfo& info, const std::string& serial, InterfaceModule* parent)
    : DeviceModuleU3V(info, serial, parent), pU3VImpl_(std::make_unique<U3VImpl>()) {
  LoadUSBAPI();
  RegisterForHotPlug();
}

// The USB side is torn down here and not in the base class, because pU3VImpl_ with its function
// table and handles is gone by the time the base destructor runs. The channel threads end first,
// since they use those handles.
DeviceModuleU3V_libusbK::~DeviceModuleU3V_libusbK() {
  CloseAndUnregister();
  StopChannels();
  KHOT_HANDLE toFree = nullptr;
  {
    // Waits for a notification that is already working on this module, as OnHotPlug holds the same
    // lock from the lookup to its last use of the pointer.
    std::lock_guard<std::mutex> guard(g_hotPlugLock);
    auto found = HotPlugRegistry.find(pU3VImpl_->deviceInfo_.DeviceID);
    // The pointer is compared as well as the key: emplace keeps the first entry for a DeviceID, so
    // a second module for the same device must not erase the entry of the first.
    if (found != HotPlugRegistry.end() && found->second == this) {
      HotPlugRegistry.erase(found);
    } else if (s_hHotPlug_) {
      Log().writeError("%s: Device %s at %s: Could not find this device in the list of hot-plug handlers.\n",
                       "DeviceModuleU3V_libusbK::~DeviceModuleU3V_libusbK", GetDeviceID().c_str(),
                       ParentInterface() ? ParentInterface()->GetInterfaceID().c_str() : "");
    }
    // The swap moves the handle into toFree and nulls the shared one in a single step under the
    // lock. A module constructed right afterwards sees null and creates a new handle, while the
    // old one is freed below without the lock.
    if (HotPlugRegistry.empty()) std::swap(toFree, s_hHotPlug_);
  }
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  if (toFree && !usbk->pHotK_Free_(toFree))
    LogLibusbKCallFailure(Log(), "DeviceModuleU3V_libusbK::~DeviceModuleU3V_libusbK", "libusbKAdapter::Instance()->pHotK_Free_",
                          "( s_hHotPlug_ )", usbk->LastError());
  if (m_accessLocks) m_accessLocks->Release();
  // Free is null if the driver API was not loaded, and then no handle can have been opened. The
  // stream handles go before the device handle they were obtained from; FreeHandle skips the slots
  // that CloseDevice or a channel thread has already emptied.
  if (pU3VImpl_->Usb_.Free) {
    for (auto& entry : pU3VImpl_->streamHandles) pU3VImpl_->Usb_.Free(entry.second);
    for (KUSB_HANDLE* h : {&pU3VImpl_->handle_, &pU3VImpl_->eventHandle, &pU3VImpl_->debugHandle}) FreeHandle(*h);
  }
}

// ---------------------------------------------------------------------------------------------
void DeviceModuleU3V_libusbK::LoadUSBAPI() {
  // Two identifiers are built from different strings of the discovery information. The second is
  // looked up if the table does not know the first, and infoFound records whether either matched.
  const std::string first = BuildUSBDeviceIdentifier(m_info.vendorId, m_info.productId, m_info.GetStringOr(11, 11, ""));
  const std::string second = BuildUSBDeviceIdentifier(m_info.vendorId, m_info.productId, m_info.GetStringOr(2, 2, ""));
  libusbKDeviceEnumerator* table = libusbKDeviceEnumerator::Instance();
  pU3VImpl_->infoFound = table->GetDeviceInfo(first, &pU3VImpl_->deviceInfo_, GenTL::Log()) ||
                         table->GetDeviceInfo(second, &pU3VImpl_->deviceInfo_, GenTL::Log());
  if (!pU3VImpl_->infoFound) {
    Log().writeError("%s: Could not obtain device info for identifier '%s' as well as '%s'.\n", "DeviceModuleU3V_libusbK::LoadUSBAPI",
                     first.c_str(), second.c_str());
    return;
  }
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  // Fills the table of function pointers for the driver this device is bound to. Every later USB
  // call of the module goes through that table.
  if (!usbk->pLibK_LoadDriverAPI_(&pU3VImpl_->Usb_, pU3VImpl_->deviceInfo_.DriverID)) {
    // Clearing the whole table turns a null Usb_.Init into the mark of a failed load, which
    // InitialiseUSBAPI tests. It also keeps a partly filled table from being used.
    pU3VImpl_->Usb_ = KUSB_DRIVER_API{};
    Log().writeError("%s: Call to 'LibK_LoadDriverAPI' failed. Last error: 0x%08x.\n", "DeviceModuleU3V_libusbK::LoadUSBAPI",
                     usbk->LastError());
  }
}

void DeviceModuleU3V_libusbK::RegisterForHotPlug() {
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  // Held across the test, the creation and the insertion, so two modules constructed at once
  // cannot both create a handle, and a module being destroyed cannot take the handle away in
  // between.
  std::lock_guard<std::mutex> guard(g_hotPlugLock);
  if (!s_hHotPlug_) {
    KHOT_PARAMS params{};
    params.OnHotPlug = &DeviceModuleU3V_libusbK::OnHotPlug;
    params.Flags = 1;
    // The patterns match every device, so one handle is enough for all modules. OnHotPlug picks
    // out the module by looking up the DeviceID.
    std::strcpy(params.PatternMatch_DeviceID, "*");
    std::strcpy(params.PatternMatch_DeviceInterfaceGUID, "*");
    std::strcpy(params.PatternMatch_DevicePath, "*");
    if (!usbk->pHotK_Init_(&s_hHotPlug_, &params)) {
      // Null is what the other methods test for, so after a failure the module works without
      // notifications and the next module constructed tries again.
      s_hHotPlug_ = nullptr;
      LogLibusbKCallFailure(Log(), "DeviceModuleU3V_libusbK::RegisterForHotPlug", "libusbKAdapter::Instance()->pHotK_Init_",
                            "( &s_hHotPlug_, &s_hotPlugParams_ )", usbk->LastError());
    }
  }
  // emplace leaves an existing entry alone: with two modules for one DeviceID, the first
  // registered gets the notifications.
  if (s_hHotPlug_ && pU3VImpl_->infoFound) HotPlugRegistry.emplace(pU3VImpl_->deviceInfo_.DeviceID, this);
}

// Runs on the hot-plug thread of the USB layer for every device that comes or goes. Devices
// without a registered module are ignored.
void DeviceModuleU3V_libusbK::OnHotPlug(KHOT_HANDLE, KLST_DEVINFO_HANDLE info, int32_t plugType) {
  if (!info) return;
  // Held to the end of the method, so the module cannot finish its destructor while it is used
  // here. StopChannels below waits for the channel threads under this lock, so code running on
  // those threads must not take it.
  std::lock_guard<std::mutex> guard(g_hotPlugLock);
  auto found = HotPlugRegistry.find(info->DeviceID);
  if (found == HotPlugRegistry.end()) return;
  DeviceModuleU3V_libusbK* module = found->second;
  module->Log().writeImportantInformation(
      "%s: [%s] %s (%s) [%s]\n  GenTL Device ID     : %s\n  InstanceID          : %s\n  DeviceInterfaceGUID : %s\n  DevicePath          : %s\n",
      "DeviceModuleU3V_libusbK::OnHotPlug", plugType == KLST_SYNC_FLAG_ADDED ? "ARRIVAL" : "REMOVAL", info->DeviceDesc, info->Mfg,
      info->Service, module->GetDeviceID().c_str(), info->InstanceID, info->DeviceInterfaceGUID, info->DevicePath);
  if (plugType == KLST_SYNC_FLAG_REMOVED) {
    // The threads stop before the unplugging is reported, so no event of the old connection is
    // handed on afterwards. The device handle stays open here; CloseDevice or the destructor frees
    // it.
    module->StopChannels();
    module->ReportUnplugged();
  } else if (plugType == KLST_SYNC_FLAG_ADDED) {
    // CreateStream asks for control or exclusive access, so a device that has come back gives no
    // new streams on the strength of its earlier open.
    module->SetAccessFlags(DEVICE_ACCESS_READONLY);
  }
}

// Opens the device handle that the control channel and all associated interfaces depend on. It
// either leaves a usable handle_ or throws ETLAccessDenied.
void DeviceModuleU3V_libusbK::InitialiseUSBAPI() {
  // A null Init means that LoadUSBAPI failed in the constructor, either because the device was not
  // in the table or because its driver API did not load.
  if (!pU3VImpl_->Usb_.Init) {
    Log().writeImportantInformation(
        "%s(%d): Trying to reload USB-API for device '%s' due to an earlier failure. This can happen rarely when a device was detected that was not fully booted at that time.\n",
        "DeviceModuleU3V_libusbK::InitialiseUSBAPI", __LINE__, GetDeviceID().c_str());
    LoadUSBAPI();
    if (!pU3VImpl_->Usb_.Init)
      throw zo::ETLAccessDenied(zo::FormatString("Failed to open device '%s'. USB-API not available", GetDeviceID().c_str()));
    // The constructor skips the registration if the device was not found, so it is made up for
    // here. If the entry already exists, emplace changes nothing. The lock is taken after
    // LoadUSBAPI, which does not need it.
    std::lock_guard<std::mutex> guard(g_hotPlugLock);
    if (s_hHotPlug_) HotPlugRegistry.emplace(pU3VImpl_->deviceInfo_.DeviceID, this);
  }
  if (!pU3VImpl_->Usb_.Init(&pU3VImpl_->handle_, &pU3VImpl_->deviceInfo_)) {
    // The call may have written to the slot. kNone makes AbortAndResetPipe and FreeHandle treat
    // the device as not open.
    pU3VImpl_->handle_ = U3VImpl::kNone;
    // Read before anything else is called, since a later system call could replace the error code.
    const uint32_t error = LastSystemError();
    std::string text = zo::FormatString("Failed to open device '%s'. Calling 'Usb.Init' failed. Last system error: %s.",
                                        GetDeviceID().c_str(), SystemErrorText(error).c_str());
    // On a permission error the user can act, so the message names the device path and the rules
    // file that grants access.
    if (error == USBK_ERROR_ACCESS_DENIED)
      text += zo::FormatString(" This user may not open the USB device %s: install the kit's udev rules (%s, see the "
                               "README) and plug the camera in again, or give this user write access to the device.",
                               pU3VImpl_->deviceInfo_.DevicePath, USBK_UDEV_RULES_FILE);
    throw zo::ETLAccessDenied(text);
  }
}

// Sorts the interfaces of the device into control, event, debug and stream, then creates the two
// control endpoints from the pipes of the device handle. Stream interfaces are appended here and
// not cleared, so a caller that enumerates again has to call ClearStreamInterfaces first.
bool DeviceModuleU3V_libusbK::EnumerateDescriptors() {
  const char* fn = "DeviceModuleU3V_libusbK::EnumerateDescriptors";
  KUSB_DRIVER_API& usb = pU3VImpl_->Usb_;
  // The request asks for at most 4096 bytes, and n holds what really arrived. The walk gets n, so
  // it does not read the unused zeros behind a shorter descriptor.
  std::vector<uint8_t> config(4096);
  uint32_t n = 0;
  m_controlInterface = -1;
  // A standard GET_DESCRIPTOR request: 0x80 is device to host, 0x06 the request, and 0x0200 asks
  // for descriptor type 2, configuration, with index 0. The answer contains the interface
  // descriptors as well.
  if (!usb.ControlTransfer(pU3VImpl_->handle_, WINUSB_SETUP_PACKET{0x80, 0x06, 0x0200, 0, 4096}, config.data(), 4096, &n, nullptr)) {
    Log().writeError("%s: ControlTransfer failed. %s.\n", fn, SystemErrorText(LastSystemError()).c_str());
  } else if (std::vector<u3v::InterfaceDescriptor> interfaces; !u3v::WalkInterfaceDescriptors(config.data(), n, interfaces)) {
    Log().writeError("%s: InitDescriptorIterator failed. %s.\n", fn, SystemErrorText(USBK_ERROR_BAD_LENGTH).c_str());
  } else {
    for (const u3v::InterfaceDescriptor& d : interfaces) {
      const uint8_t number = d.number, cls = d.interfaceClass, subclass = d.subclass, protocol = d.protocol;
      // Tested ahead of the class checks because this interface has a vendor-specific class.
      // Without the continue its protocol number would be read below as control, event or stream.
      if ((m_info.vendorId == 0x7B3D || m_info.vendorId == 0x6C1E) && m_info.productId == 0x5533 && cls == 0xFF &&
          subclass == 0x00) {
        Log().writeImportantInformation("%s: usbcamdrv3 debug endpoint detected.\n", fn);
        HandleInterfaceDescriptor(m_debugPipe, number, "debug");
        continue;
      }
      // An unexpected class or subclass is only logged. The protocol number alone decides below
      // what the interface is used for: 0 control, 1 event, 2 stream.
      if (cls != 0xEF)
        Log().writeImportantInformation("%s: Unexpected interface class 0x%02X while expecting 0x%02X at interface %d.\n", fn, cls, 0xEF, number);
      else if (subclass != 0x05)
        Log().writeImportantInformation("%s: Unexpected interface sub class 0x%02X while expecting 0x%02X at interface %d.\n", fn, subclass, 0x05, number);
      if (protocol == 0) {
        // The first control interface wins. A second one is reported and left out, so
        // m_controlInterface does not change once it is set.
        if (m_controlInterface >= 0)
          Log().writeError("%s: Additional control interface detected at index %d while another one has already been reported at index %d. Skipped.\n",
                           fn, number, m_controlInterface);
        else
          m_controlInterface = number;
      } else if (protocol == 1) {
        HandleInterfaceDescriptor(m_eventPipe, number, "event");
      } else if (protocol == 2) {
        // The position in this vector is the channel number that CreateStream takes, so the order
        // of the descriptors numbers the streams. Endpoint address and packet size stay 0 until
        // CreateStream has queried the pipes.
        m_streamInterfaces.push_back(std::make_unique<EndpointData>(number, 0, 0));
      } else {
        Log().writeImportantInformation("%s: Unrecognized interface(interface class 0x%02X) detected at index %d. Skipped.\n", fn, cls, number);
      }
    }
  }
  Log().writeImportantInformation("Control Pipe Information:\n");
  WINUSB_PIPE_INFORMATION pipe{};
  // QueryPipe fails for the first index past the last pipe, and that ends the loop. The loop also
  // runs when the descriptors could not be read; the endpoints then get interface number 0.
  for (uint8_t i = 0; usb.QueryPipe && usb.QueryPipe(pU3VImpl_->handle_, 0, i, &pipe); ++i) {
    if (pipe.PipeType == USBK_PIPE_TYPE_BULK) {
      // Bit 7 of an endpoint address gives the direction: 0x81 & 0x80 is not zero and goes to the
      // IN slot, 0x01 goes to the OUT slot.
      auto& slot = (pipe.PipeId & 0x80) ? pControlInterfaceDataIN_ : pControlInterfaceDataOUT_;
      CreateEndpointData(slot, static_cast<uint8_t>(m_controlInterface < 0 ? 0 : m_controlInterface), pipe.PipeId,
                         pipe.MaximumPacketSize, true);
    }
    Log().writeImportantInformation("  PipeId=0x%02X PipeType=0x%02X Interval=%u MaximumPacketSize=%u\n", pipe.PipeId,
                                    pipe.PipeType, pipe.Interval, pipe.MaximumPacketSize);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
void DeviceModuleU3V_libusbK::HaltEndpoint(uint8_t address) {
  uint32_t n = 0;
  if (!pU3VImpl_->Usb_.ControlTransfer(pU3VImpl_->handle_, WINUSB_SETUP_PACKET{0x02, 0x03, 0, address, 0}, nullptr, 0, &n, nullptr)) {
    Log().writeError("%s: ControlTransfer failed (length transferred: %u). %s.\n", "DeviceModuleU3V_libusbK::HaltEndpoint", n,
                     SystemErrorText(LastSystemError()).c_str());
  }
}

// Brings host and device back to a common state on one pipe: pending transfers are cancelled, the
// device end is halted, and the reset clears the halt. The order matters, as a halt set after the
// reset would leave the endpoint stalled. A step that fails is logged and the next one still runs.
void DeviceModuleU3V_libusbK::AbortAndResetPipe(EndpointData* pipe) {
  // Makes the call harmless before the device is opened and after CloseDevice. Event and debug
  // pipes also go through handle_, the device handle, and not through their own interface handles.
  if (!pipe || !pU3VImpl_->Usb_.AbortPipe || pU3VImpl_->handle_ == U3VImpl::kNone) return;
  const char* fn = "DeviceModuleU3V_libusbK::AbortAndResetPipe";
  if (!pU3VImpl_->Usb_.AbortPipe(pU3VImpl_->handle_, pipe->endpointAddress))
    LogLibusbKCallFailure(Log(), fn, "pU3VImpl_->Usb_.AbortPipe", "( handle_, pEndpoint->getEndpointAddress() )", LastSystemError());
  HaltEndpoint(pipe->endpointAddress);
  if (!pU3VImpl_->Usb_.ResetPipe(pU3VImpl_->handle_, pipe->endpointAddress))
    LogLibusbKCallFailure(Log(), fn, "pU3VImpl_->Usb_.ResetPipe", "( handle_, pEndpoint->getEndpointAddress() )", LastSystemError());
}

// Takes the handle as a parameter because event, debug and stream pipes belong to associated
// interfaces, each with its own handle. A failure is logged and the channel goes on without the
// policy.
void DeviceModuleU3V_libusbK::EnableRawIO(KUSB_HANDLE handle, uint8_t pipeId) {
  uint8_t on = 1;
  if (!pU3VImpl_->Usb_.SetPipePolicy(handle, pipeId, USBK_RAW_IO, 1, &on))
    LogLibusbKCallFailure(Log(), "DeviceModuleU3V_libusbK::EnableRawIO", "pU3VImpl_->Usb_.SetPipePolicy",
                          "( hInterface, pipeId, RAW_IO, 1, &on )", LastSystemError());
}

// The slot is emptied even if Free fails, so a handle is handed to Free at most once through this
// method. A repeated call finds kNone and returns true.
bool DeviceModuleU3V_libusbK::FreeHandle(KUSB_HANDLE& slot) {
  if (slot == U3VImpl::kNone) return true;
  const bool freed = pU3VImpl_->Usb_.Free && pU3VImpl_->Usb_.Free(slot);
  if (!freed) LogLibusbKCallFailure(Log(), "DeviceModuleU3V_libusbK::FreeHandle", "pU3VImpl_->Usb_.Free", "( handle )", LastSystemError());
  slot = U3VImpl::kNone;
  return freed;
}

// Takes no lock itself: SendToControlChannel calls it with the control-channel mutex already held,
// and SetControlPipeTimeout takes the mutex first.
bool DeviceModuleU3V_libusbK::SetPipeTimeout(uint8_t pipeId, uint32_t ms) {
  if (pU3VImpl_->Usb_.SetPipePolicy(pU3VImpl_->handle_, pipeId, USBK_PIPE_TRANSFER_TIMEOUT, 4, &ms)) return true;
  LogLibusbKCallFailure(Log(), "DeviceModuleU3V_libusbK::SetControlPipeTimeout", "pU3VImpl_->Usb_.SetPipePolicy",
                        "( handle_, pipeId, PIPE_TRANSFER_TIMEOUT, sizeof( ms ), &ms )", LastSystemError());
  return false;
}

void DeviceModuleU3V_libusbK::SetControlPipeTimeout(uint32_t ms) {
  zo::CMutexLocker guard(*m_controlMutex);
  // The endpoints do not exist before EnumerateDescriptors has found them, nor after CloseDevice.
  if (pControlInterfaceDataIN_) SetPipeTimeout(pControlInterfaceDataIN_->endpointAddress, ms);
  if (pControlInterfaceDataOUT_) SetPipeTimeout(pControlInterfaceDataOUT_->endpointAddress, ms);
}

// Carries out one transaction: writes the prepared command, then reads until the matching
// acknowledge arrives or an error ends the wait. Both endpoints must exist, as they are used
// without a test. On success the acknowledge is in the IN buffer and m_lastAckBytes holds its
// size; on failure m_controlError says why. expectedSize is used in log messages only.
bool DeviceModuleU3V_libusbK::SendToControlChannel(size_t expectedSize) {
  const char* fn = "DeviceModuleU3V_libusbK::SendToControlChannel";
  KUSB_DRIVER_API& usb = pU3VImpl_->Usb_;
  EndpointData& out = *pControlInterfaceDataOUT_;
  EndpointData& in = *pControlInterfaceDataIN_;
  const uint16_t command = Le16(out.Buffer() + 6);
  // The payload length stands in the header at offset 8, so a command with 12 payload bytes is
  // sent as kHeaderSize + 12 bytes, not as the whole buffer.
  const uint32_t length = static_cast<uint32_t>(kHeaderSize + Le16(out.Buffer() + 8));
  uint32_t n = 0;
  // Cleared before the first transfer, so a caller does not take values of the previous
  // transaction for this one.
  m_lastAckBytes = 0;
  m_controlError = 0;
  if (!usb.WritePipe(pU3VImpl_->handle_, out.endpointAddress, out.Buffer(), length, &n, nullptr)) {
    m_controlError = LastSystemError();
    Log().writeError("%s(%d): Failed to write to control channel. Last error: 0x%08x(%d)(%s).\n", fn, __LINE__, m_controlError,
                     static_cast<int>(m_controlError), SystemErrorText(m_controlError).c_str());
    AbortAndResetPipe(&out);
    return false;
  }
  // A command sent without the acknowledge flag gets no answer. Waiting for one would run into the
  // read timeout, so the transaction ends here as a success.
  if ((Le16(out.Buffer() + 4) & kFlagRequestAck) == 0) {
    AdvanceRequestId();
    return true;
  }
  unsigned pendings = 0;
  // More than one turn is needed only for PENDING_ACK packets; every other outcome leaves the
  // loop.
  for (;;) {
    if (!usb.ReadPipe(pU3VImpl_->handle_, in.endpointAddress, in.Buffer(), static_cast<uint32_t>(in.BufferSize()), &n, nullptr)) {
      m_controlError = LastSystemError();
      Log().writeError("%s(%d): Failed to read from control channel. Last error: 0x%08x(%d)(%s).\n", fn, __LINE__, m_controlError,
                       static_cast<int>(m_controlError), SystemErrorText(m_controlError).c_str());
      break;
    }
    AckHeader ack;
    if (!ParseAckHeader(in.Buffer(), n, &ack)) {
      Log().writeError("%s(%d): Short packet reported from control channel(got %d bytes while at least %d bytes where expected).\n",
                       fn, __LINE__, static_cast<int>(n), 12);
      m_controlError = kErrorInvalidData;
      break;
    }
    if (ack.prefix != kControlPrefix)
      Log().writeError("%s(%d): Invalid packet prefix magic(got 0x%08x while 0x%08x was expected).\n", fn, __LINE__, ack.prefix, kControlPrefix);
    // An acknowledge with another ID belongs to a different command, for example one that was
    // given up earlier. Its data must not be passed on as the answer to this one.
    if (ack.requestId != m_requestId) {
      Log().writeError("%s(%s, %zu bytes): Incorrect ACK id: 0x%04x while 0x%04x was expected.\n", fn,
                       GenCPCommandToString(command).c_str(), expectedSize, ack.requestId, m_requestId);
      m_controlError = kErrorInvalidData;
      break;
    }
    if (ack.command == kPendingAck) {
      uint16_t timeout = 0;
      // The counter limits how long a device can put off its answer: once it passes
      // kMaxPendingAcks the transaction fails, as it does when the packet holds no usable timeout.
      if (++pendings > kMaxPendingAcks || !PendingAckTimeout(ack, in.Buffer(), &timeout)) {
        Log().writeError("%s(%s, %zu bytes): The device sent %u PENDING_ACKs(last one %u bytes). Giving up.\n", fn,
                         GenCPCommandToString(command).c_str(), expectedSize, pendings, n);
        m_controlError = kErrorInvalidData;
        break;
      }
      // The device has announced how long it still needs, so the next read waits for that time
      // instead of the former timeout.
      SetPipeTimeout(in.endpointAddress, timeout);
      continue;
    }
    // GenCP numbers each acknowledge one above its command: READMEM, 0x0800, is answered by
    // 0x0801.
    if (ack.command == command + 1) {
      // Stored before success is returned, because the caller needs the real size of the packet to
      // judge the data in the IN buffer.
      m_lastAckBytes = n;
      AdvanceRequestId();
      return true;
    }
    Log().writeError("%s(%s, %zu bytes): ERROR: Unexpected response: 0x%04x while 0x%04x was expected.\n", fn,
                     GenCPCommandToString(command).c_str(), expectedSize, ack.command, command + 1);
    m_controlError = kErrorInvalidData;
    break;
  }
  // All failed reads end here. The reset drops whatever is left in the pipe, and the new request
  // ID makes an acknowledge that still arrives late fail the ID check of the next command.
  AbortAndResetPipe(&in);
  AdvanceRequestId();
  return false;
}

// ---------------------------------------------------------------------------------------------
bool DeviceModuleU3V_libusbK::CloseDevice() {
  // Called before the block below and not inside it: StopChannels locks m_channelLock itself, and
  // a std::mutex cannot be locked twice by one thread. The threads also need the device handle to
  // be open while their pipes are reset.
  StopChannels();
  bool freed = true;
  {
    // Under the channel lock: a removal notification stopping the channels meanwhile still finds
    // the device handle valid, or already gone.
    std::lock_guard<std::mutex> channels(m_channelLock);
    // Waits for a running transaction to finish, since SendToControlChannel uses both endpoints
    // and the handle under this mutex. It is taken after m_channelLock, in the order given in the
    // header.
    zo::CMutexLocker guard(*m_controlMutex);
    pControlInterfaceDataOUT_.reset();
    pControlInterfaceDataIN_.reset();
    freed = FreeHandle(pU3VImpl_->handle_);
  }
  // Comes last, so the access locks are given up only after the device handle has been dealt with.
  MarkClosed();
  return freed;
}

// Runs on application threads (close) and on the USB layer's hot-plug thread.
void DeviceModuleU3V_libusbK::StopChannels() {
  // The destructor, CloseDevice and OnHotPlug can get here at the same time; the later caller
  // waits and then finds the threads already ended.
  std::lock_guard<std::mutex> guard(m_channelLock);
  StopEventThread();
  StopDebugThread();
}

// Opens the event interface and starts the event thread on its first bulk IN pipe. m_eventPipe
// must exist. Failures are logged and not thrown, so the device can be opened without events.
void DeviceModuleU3V_libusbK::SetupEventChannel() {
  const char* fn = "DeviceModuleU3V_libusbK::SetupEventChannel";
  // Associated interfaces are counted from 0, starting after the one that handle_ stands for. With
  // control on interface 0, event interface 1 has index 0.
  if (!pU3VImpl_->Usb_.GetAssociatedInterface(pU3VImpl_->handle_, static_cast<uint8_t>(m_eventPipe->interfaceNumber - 1),
                                              &pU3VImpl_->eventHandle)) {
    pU3VImpl_->eventHandle = U3VImpl::kNone;
    Log().writeError("%s: Calling 'Usb.GetAssociatedInterface' failed while trying to create the event channel for device '%s'. Last system error: %s.\n",
                     fn, GetDeviceID().c_str(), SystemErrorText(LastSystemError()).c_str());
    return;
  }
  Log().writeImportantInformation("Event Interface Pipe Information:\n");
  WINUSB_PIPE_INFORMATION pipe{};
  for (uint8_t i = 0; pU3VImpl_->Usb_.QueryPipe(pU3VImpl_->eventHandle, 0, i, &pipe); ++i) {
    Log().writeImportantInformation("  PipeId=0x%02X PipeType=0x%02X Interval=%u MaximumPacketSize=%u\n", pipe.PipeId,
                                    pipe.PipeType, pipe.Interval, pipe.MaximumPacketSize);
    if (pipe.PipeType == USBK_PIPE_TYPE_BULK && (pipe.PipeId & 0x80)) {
      // Set before the thread starts, because the thread queues its first reads at once.
      EnableRawIO(pU3VImpl_->eventHandle, pipe.PipeId);
      SetupEventThread(pipe.PipeId, pipe.MaximumPacketSize);
      return;
    }
  }
}

uint32_t DeviceModuleU3V_libusbK::EventThread() {
  // The event size is read once, when the thread starts. A later SetMaxEventSize does not change
  // the buffers of a thread that is already running.
  RunChannel(pU3VImpl_->eventHandle, *m_eventPipe, static_cast<size_t>(m_event.GetMaxEventSize()), "event");
  return 0;
}

// Sorts the errors of a wait into those that end the channel and those that do not. It runs on the
// channel thread itself, so it only requests the stop; waiting for the end of the thread here
// would block for good.
void DeviceModuleU3V_libusbK::HandleThreadError(zo::CThread& thread, const char* name, uint32_t error) {
  const char* fn = "DeviceModuleU3V_libusbK::HandleThreadError";
  switch (error) {
    case USBK_ERROR_GEN_FAILURE:
      Log().writeError("%s(%d): Device '%s' is reported as being no longer functioning. This might be the result of a device reset command! The %s thread will be shut down now.\n",
                       fn, __LINE__, GetDeviceID().c_str(), name);
      thread.requestStop();
      break;
    case USBK_ERROR_DEVICE_NOT_CONNECTED:
      Log().writeError("%s(%d): Device '%s' is reported as being no longer present. The %s thread will be shut down now.\n", fn,
                       __LINE__, GetDeviceID().c_str(), name);
      thread.requestStop();
      break;
    // These codes belong to normal running, such as a wait without data or a pipe reset, so they
    // are not logged. RunChannel decides whether the read has to be queued again.
    case USBK_ERROR_OPERATION_ABORTED:
    case USBK_ERROR_IO_INCOMPLETE:
    case USBK_ERROR_CANCELLED:
      break;
    default:
      Log().writeError("%s(%d): An unexpected system error did occur: 0x%08x(%d)(%s).\n", fn, __LINE__, error,
                       static_cast<int>(error), SystemErrorText(error).c_str());
      break;
  }
}

// ---------------------------------------------------------------------------------------------
U3VEventBuffer::U3VEventBuffer(size_t size) : m_data(std::max<size_t>(size, 1), 0) {}

U3VEventBuffer_libusbK::~U3VEventBuffer_libusbK() { ReleaseOverlapped(); }

// Gives the overlapped handle back to its pool. Setting the pointer to null makes a second call do
// nothing, so FreeThreadResources can call this before the destructor does.
void U3VEventBuffer_libusbK::ReleaseOverlapped() {
  if (!m_ovl) return;
  uint32_t n = 0;
  libusbKAdapter::Instance()->pOvlK_WaitAndRelease_(m_ovl, 0, &n);
  m_ovl = nullptr;
}

// Creates the pool and up to OVL_POOL_SIZE buffers, each tied to one overlapped handle, and queues
// a read for each. Several queued reads let the device go on sending while a message is being
// handled. The result may be lower than the pool size, and 0 means that the channel cannot run.
size_t DeviceModuleU3V_libusbK::CreatePoolAndQueueBuffersAtEndpoint(KOVL_POOL_HANDLE* pool, KUSB_HANDLE hEndpoint, EndpointData& pipe,
                                                                    EventBufferList& buffers, size_t bufferSize) {
  const char* fn = "DeviceModuleU3V_libusbK::CreatePoolAndQueueBuffersAtEndpoint";
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  if (!usbk->pOvlK_Init_(pool, hEndpoint, OVL_POOL_SIZE, KOVL_POOL_FLAG_NONE)) {
    LogLibusbKCallFailure(Log(), fn, "libusbKAdapter::Instance()->pOvlK_Init_",
                          "( &hKernelBufferPool, hEndpoint, OVL_POOL_SIZE, KOVL_POOL_FLAG_NONE )", usbk->LastError());
    *pool = nullptr;
    return 0;
  }
  for (int i = 0; i < OVL_POOL_SIZE; ++i) {
    KOVL_HANDLE hOvl = nullptr;
    if (!usbk->pOvlK_Duzudav_(&hOvl, *pool)) {
      LogLibusbKCallFailure(Log(), fn, "libusbKAdapter::Instance()->pOvlK_Duzudav_", "( &hOvl, hKernelBufferPool )", usbk->LastError());
      break;
    }
    // Each buffer is a heap object of its own, so its memory stays where it is while the list
    // grows and the driver already writes into earlier buffers.
    buffers.push_back(std::make_unique<U3VEventBuffer_libusbK>(bufferSize, hOvl));
    U3VEventBuffer_libusbK& b = *buffers.back();
    // An overlapped read normally returns false with IO_PENDING, which means it is queued. Both
    // that and an immediate success count as armed.
    b.armed = pU3VImpl_->Usb_.ReadPipe(hEndpoint, pipe.endpointAddress, b.GetBuffer(), static_cast<uint32_t>(b.GetBufferSize()), nullptr,
                                       hOvl) || usbk->LastError() == USBK_ERROR_IO_PENDING;
    // The buffer stays in the list unarmed and RunChannel tries it again later. If the third read
    // fails, for instance, the channel runs with three buffers, the last of them waiting for a
    // retry.
    if (!b.armed) {
      LogLibusbKCallFailure(Log(), fn, "pU3VImpl_->Usb_.ReadPipe",
                            "( hEndpoint, pEndpoint->getEndpointAddress(), buffers.back()->GetBuffer(), static_cast<zo_uint32>( buffers.back()->GetBufferSize() ), 0, reinterpret_cast<LPOVERLAPPED>( hOvl ) )",
                            usbk->LastError());
      break;
    }
  }
  return buffers.size();
}

bool DeviceModuleU3V_libusbK::ReQueueBufferAtEndpoint(KUSB_HANDLE hEndpoint, EndpointData& pipe, U3VEventBuffer_libusbK& buffer) {
  const char* fn = "DeviceModuleU3V_libusbK::ReQueueBufferAtEndpoint";
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  // Clears the previous message, so a shorter one that follows has no old bytes behind it.
  std::fill(buffer.GetBuffer(), buffer.GetBuffer() + buffer.GetBufferSize(), 0);
  // A completed overlapped handle has to be reset before it can be submitted again; without that
  // the next wait could see the old completion.
  if (!usbk->pOvlK_ReUse_(buffer.GetOvlHandle())) {
    LogLibusbKCallFailure(Log(), fn, "libusbKAdapter::Instance()->pOvlK_ReUse_", "( pBuffer->GetOvlHandle() )", usbk->LastError());
    return buffer.armed = false;
  }
  if (!pU3VImpl_->Usb_.ReadPipe(hEndpoint, pipe.endpointAddress, buffer.GetBuffer(), static_cast<uint32_t>(buffer.GetBufferSize()), nullptr,
                                buffer.GetOvlHandle()) &&
      usbk->LastError() != USBK_ERROR_IO_PENDING) {
    LogLibusbKCallFailure(Log(), fn, "pU3VImpl_->Usb_.ReadPipe",
                          "( hEndpoint, pEndpoint->getEndpointAddress(), pBuffer->GetBuffer(), static_cast<zo_uint32>( pBuffer->GetBufferSize() ), 0, reinterpret_cast<LPOVERLAPPED>( pBuffer->GetOvlHandle() ) )",
                          usbk->LastError());
    return buffer.armed = false;
  }
  return buffer.armed = true;
}

// Called by the channel thread as its last step. The overlapped handles return to the pool before
// the pool is freed, and the interface handle goes last, as the pool was created on it. The handle
// comes by reference, so FreeHandle empties the member and the destructor does not free it again.
void DeviceModuleU3V_libusbK::FreeThreadResources(KOVL_POOL_HANDLE pool, KUSB_HANDLE& hEndpoint, EventBufferList& buffers) {
  for (auto& b : buffers) b->ReleaseOverlapped();
  buffers.clear();
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  if (pool && !usbk->pOvlK_Free_(pool))
    LogLibusbKCallFailure(Log(), "DeviceModuleU3V_libusbK::FreeThreadResources", "libusbKAdapter::Instance()->pOvlK_Free_",
                          "( hKernelBufferPool )", usbk->LastError());
  FreeHandle(hEndpoint);
}

// The body of the event and debug threads: up to eight reads queued, each completed one handed on
// and queued again, in turn.
void DeviceModuleU3V_libusbK::RunChannel(KUSB_HANDLE& handle, EndpointData& pipe, size_t bufferSize, const char* name) {
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  // The name chooses the thread whose stop request ends the loop: "event" stands for
  // m_eventThread, any other name for m_debugThread.
  zo::CThread& thread = std::string(name) == "event" ? m_eventThread : m_debugThread;
  KOVL_POOL_HANDLE pool = nullptr;
  EventBufferList buffers;
  CreatePoolAndQueueBuffersAtEndpoint(&pool, handle, pipe, buffers, bufferSize);
  size_t i = 0;
  while (!buffers.empty() && thread.isRunning()) {
    // Reads on one pipe complete in the order they were queued, so visiting the buffers in turn
    // hands the messages on in the order of arrival. With eight buffers, index 7 is followed by 0.
    U3VEventBuffer_libusbK& b = *buffers[i];
    if (!b.armed) {
      // A read that could not be queued is tried again, so the channel never stalls silently.
      if (!ReQueueBufferAtEndpoint(handle, pipe, b)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      i = (i + 1) % buffers.size();
      continue;
    }
    uint32_t n = 0;
    // The wait lasts at most 200 ms, so a stop request is noticed soon even when the device sends
    // nothing.
    if (usbk->pOvlK_Wait_(b.GetOvlHandle(), 200, 0, &n)) {
      const size_t received = std::min<size_t>(n, b.GetBufferSize());
      // The address of the endpoint record tells the channels apart. The data is valid only during
      // this call, since the buffer is cleared and queued again right after it.
      if (&pipe == m_eventPipe.get()) ProcessEvent(b.GetBuffer(), received);
      else WritePendra3DebugMessage(b.GetBuffer(), received);
      if (thread.isRunning()) ReQueueBufferAtEndpoint(handle, pipe, b);
      i = (i + 1) % buffers.size();
      continue;
    }
    // The index stays where it is after a wait without data, because the same read is still the
    // next to complete.
    const uint32_t error = usbk->LastError();
    HandleThreadError(thread, name, error);
    if (error == USBK_ERROR_OPERATION_ABORTED && thread.isRunning()) {
      ReQueueBufferAtEndpoint(handle, pipe, b);  // a read cancelled by a pipe reset would otherwise never complete again
      i = (i + 1) % buffers.size();
    }
  }
  FreeThreadResources(pool, handle, buffers);
}

uint32_t DeviceModuleU3V_libusbK::DebugThread() {
  // Debug messages are read in buffers of 64 bytes: 8 bytes of header and up to 56 bytes of text.
  RunChannel(pU3VImpl_->debugHandle, *m_debugPipe, 64, "debug");
  return 0;
}

// Callers hold m_channelLock.
void DeviceModuleU3V_libusbK::StopDebugThread() {
  // The request has to come before the reset. The reset cancels the queued reads, and RunChannel
  // queues a cancelled read again for as long as the thread counts as running. end then waits
  // until the thread has freed its resources.
  m_debugThread.requestStop();
  if (m_debugPipe) AbortAndResetPipe(m_debugPipe.get());
  m_debugThread.end(zo::INFINITE);
}

// Message layout as read here: one byte each for P and T, two bytes for M, four bytes for the text
// length, then the text from offset 8. The multi-byte values are little-endian. Anything shorter
// than the header is dropped.
void DeviceModuleU3V_libusbK::WritePendra3DebugMessage(const uint8_t* data, size_t received) {
  if (received < 8) return;
  uint32_t length = Le32(data + 4);
  const uint32_t reported = length;
  const bool truncated = length >= 55;
  if (truncated) {
    Log().writeWarning("%s(%d)(%s): The next debug message will be truncated. Max. supported length: %u, reported length: %u.\n",
                       "DeviceModuleU3V::WritePendra3DebugMessage", __LINE__, GetDeviceID().c_str(), 56u, reported);
    length = 55;
  }
  // The device reports the length itself, so it is also limited to the bytes that arrived. A
  // reported 100 in a 64-byte message is first cut to 55, and 55 is below the 56 available; a
  // reported 20 in an 18-byte message gives 10. The subtraction cannot wrap, as received is at
  // least 8.
  length = static_cast<uint32_t>(std::min<size_t>(length, received - 8));
  // Built with an explicit length, because nothing here guarantees a terminating zero in the
  // message.
  const std::string text(reinterpret_cast<const char*>(data + 8), length);
  Log().writeImportantInformation("%s(%d)(%s): Debug message(P:0x%02x, T:0x%02x, M:0x%04x): '%s'%s.\n",
                                  "DeviceModuleU3V::WritePendra3DebugMessage", 1, GetDeviceID().c_str(), data[0], data[1],
                                  Le16(data + 2), text.c_str(), truncated ? "(truncated!!!)" : "");
}

void DeviceModuleU3V_libusbK::SetupDebugChannel() {
  // A debug thread that is still running keeps its handle. Going on would overwrite debugHandle
  // while that thread uses it.
  if (m_debugThread.isRunning()) return;
  const char* fn = "DeviceModuleU3V_libusbK::SetupDebugChannel";
  if (!pU3VImpl_->Usb_.GetAssociatedInterface(pU3VImpl_->handle_, static_cast<uint8_t>(m_debugPipe->interfaceNumber - 1),
                                              &pU3VImpl_->debugHandle)) {
    pU3VImpl_->debugHandle = U3VImpl::kNone;
    Log().writeError("%s: Calling 'Usb.GetAssociatedInterface' failed while trying to create the debug channel for device '%s'. Last system error: %s.\n",
                     fn, GetDeviceID().c_str(), SystemErrorText(LastSystemError()).c_str());
    return;
  }
  Log().writeImportantInformation("Debug Interface Pipe Information:\n");
  WINUSB_PIPE_INFORMATION pipe{};
  for (uint8_t i = 0; pU3VImpl_->Usb_.QueryPipe(pU3VImpl_->debugHandle, 0, i, &pipe); ++i) {
    Log().writeImportantInformation("  PipeId=0x%02X PipeType=0x%02X Interval=%u MaximumPacketSize=%u\n", pipe.PipeId,
                                    pipe.PipeType, pipe.Interval, pipe.MaximumPacketSize);
    // The debug channel uses an interrupt IN pipe, where the event channel looks for a bulk one.
    if (pipe.PipeType == USBK_PIPE_TYPE_INTERRUPT && (pipe.PipeId & 0x80)) {
      EnableRawIO(pU3VImpl_->debugHandle, pipe.PipeId);
      // The address must be stored before the thread starts, because RunChannel queues its reads
      // on it and StopDebugThread resets the pipe through it.
      m_debugPipe->endpointAddress = pipe.PipeId;
      m_debugPipe->maxPacketSize = pipe.MaximumPacketSize;
      AbortAndResetPipe(m_debugPipe.get());
      // Starting the thread under this lock keeps it from overlapping with a StopChannels call on
      // the hot-plug thread.
      std::lock_guard<std::mutex> guard(m_channelLock);
      m_debugThread.begin(&StartDebugThreadProc, this);
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
zo::DataStreamModule* DeviceModuleU3V_libusbK::CreateStream(uint32_t channel) {
  const char* fn = "DeviceModuleU3V_libusbK::CreateStream";
  ValidateStreamChannelCreation(channel);
  if (channel >= m_streamInterfaces.size())
    throw zo::ETLInvalidIndex(zo::FormatString("Invalid index(%u) for stream channel creation", channel));
  zo::DataStreamModule* stream = nullptr;
  const int32_t access = AccessFlags();
  // Reading the device is not enough for streaming. With any other access the block is skipped,
  // stream stays null and the error at the end is thrown.
  if (IsOpen() && (access == DEVICE_ACCESS_CONTROL || access == DEVICE_ACCESS_EXCLUSIVE)) {
    EndpointData& record = *m_streamInterfaces[channel];
    KUSB_DRIVER_API& usb = pU3VImpl_->Usb_;
    KUSB_HANDLE hStream = U3VImpl::kNone;
    auto known = pU3VImpl_->streamHandles.find(record.interfaceNumber);
    // The handle is kept per interface number, so a channel whose handle is still in the map uses
    // it again instead of opening the interface a second time.
    if (known != pU3VImpl_->streamHandles.end()) {
      hStream = known->second;
    } else if (!usb.GetAssociatedInterface(pU3VImpl_->handle_, static_cast<uint8_t>(record.interfaceNumber - 1), &hStream)) {
      throw zo::ETLGeneralError(zo::FormatString(" Calling 'Usb.GetAssociatedInterface' failed while trying to create stream %d for device %s. %s.\n",
                                                 static_cast<int>(channel), GetDeviceID().c_str(),
                                                 SystemErrorText(LastSystemError()).c_str()));
    }
    // Has no effect for a known handle. A new one is stored before the stream is built, so the
    // destructor can free it even if a later step throws.
    pU3VImpl_->streamHandles.emplace(record.interfaceNumber, hStream);
    Log().writeImportantInformation("Stream Channel %d Pipe Information:\n", static_cast<int>(channel));
    WINUSB_PIPE_INFORMATION pipe{};
    for (uint8_t i = 0; usb.QueryPipe(hStream, 0, i, &pipe); ++i) {
      // Only used for the log line below; it stays 0 if the query fails, and the stream is created
      // all the same.
      uint32_t pipeMaxTransferSize = 0, bufLength = 4;
      if (!usb.GetPipePolicy(hStream, pipe.PipeId, USBK_MAXIMUM_TRANSFER_SIZE, &bufLength, &pipeMaxTransferSize))
        LogLibusbKCallFailure(Log(), fn, "pU3VImpl_->Usb_.GetPipePolicy",
                              "( hStream, pipeInfo.PipeId, 0x08, &bufLength, &pipeMaxTransferSize )", LastSystemError());
      Log().writeImportantInformation("  PipeId=0x%02X PipeType=0x%02X Interval=%u MaximumPacketSize=%u PipeMaxTransferSize=%u\n",
                                      pipe.PipeId, pipe.PipeType, pipe.Interval, pipe.MaximumPacketSize, pipeMaxTransferSize);
      // One data stream per streaming interface: its first bulk IN pipe.
      if (!stream && pipe.PipeType == USBK_PIPE_TYPE_BULK && (pipe.PipeId & 0x80)) {
        EnableRawIO(hStream, pipe.PipeId);
        // The stream gets this record in its constructor, so address and packet size are filled in
        // beforehand.
        record.endpointAddress = pipe.PipeId;
        record.maxPacketSize = pipe.MaximumPacketSize;
        auto* created = new zo::DataStreamModuleU3V_libusbK(static_cast<uint16_t>(channel), hStream, record, this);
        created->StartAcquisitionEngine(GetDataStreamID(channel));
        stream = created;
      }
    }
  }
  // Reached with null if access was missing or the interface has no bulk IN pipe, and then the
  // error below is thrown.
  if (stream) return RegisterDataStream(channel, stream);
  throw zo::ETLGeneralError(zo::FormatString("Could not create stream %d for device %s. %s.\n", static_cast<int>(channel),
                                             GetDeviceID().c_str(), SystemErrorText(LastSystemError()).c_str()));
}

// Ends a stream and frees its interface handle. A stream of another type, or a null one, skips the
// first step, and the handle is still freed.
void DeviceModuleU3V_libusbK::CloseStreamChannel(uint32_t channel, zo::DataStreamModule* stream) {
  if (channel >= m_streamInterfaces.size()) {
    Log().writeError("%s: Cannot locate stream Channel %d.\n", "DeviceModuleU3V_libusbK::CloseStreamChannel", static_cast<int>(channel));
    return;
  }
  // The stream's threads and reads end before its interface handle goes.
  if (auto* u3v = dynamic_cast<zo::DataStreamModuleU3V_libusbK*>(stream)) u3v->FreeKernelBufferPool();
  // The map is keyed by interface number, not by channel, so the channel is translated through its
  // endpoint record first.
  auto found = pU3VImpl_->streamHandles.find(m_streamInterfaces[channel]->interfaceNumber);
  if (found == pU3VImpl_->streamHandles.end()) {
    Log().writeError("%s: Cannot locate stream Channel %d.\n", "DeviceModuleU3V_libusbK::CloseStreamChannel", static_cast<int>(channel));
    return;
  }
  if (!pU3VImpl_->Usb_.Free(found->second))
    LogLibusbKCallFailure(Log(), "DeviceModuleU3V_libusbK::CloseStreamChannel", "pU3VImpl_->Usb_.Free", "( it->second )", LastSystemError());
  // Erased even if Free failed, so the destructor does not free the handle again and the next
  // CreateStream for this channel opens a new one.
  pU3VImpl_->streamHandles.erase(found);
}
