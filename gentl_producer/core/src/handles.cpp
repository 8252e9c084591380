// Handle resolution: every handle is checked against the registry of live objects (or the tables of
// open devices and streams) before it is used; a stale or foreign handle never gets dereferenced.
#include "data_stream.h"
#include "device_module.h"
#include "frame.h"
#include "interface_module.h"
#include "system_module.h"

namespace GenTL {

namespace {
[[noreturn]] void invalidHandle(const void* source) {
  throw zo::ETLInvalidHandle(zo::FormatString("Invalid handle(source pointer: 0x%s, destination pointer: 0x%s)",
                                              PtrText(source).c_str(), PtrText(nullptr).c_str()));
}
}  // namespace

SystemModule* getSystemModule(TL_HANDLE handle) {
  SystemModule* system = SystemModule::Instance();
  if (!handle || !system) throw zo::ETLInvalidHandle("Invalid transport layer handle");
  if (handle != ToHandle(system)) {
    if (IsLiveHandle(handle, hkPort)) invalidHandle(handle);
    throw zo::ETLInvalidHandle("Invalid transport layer handle");
  }
  return system;
}

InterfaceModule* getInterfaceModule(IF_HANDLE handle) {
  if (!IsLiveHandle(handle, hkInterface)) invalidHandle(handle);
  auto* module = static_cast<InterfaceModule*>(static_cast<TransportLayerBasePort*>(handle));
  if (module->OpenCount() == 0)
    throw zo::ETLInvalidHandle(zo::FormatString("Invalid handle(0x%s)", PtrText(handle).c_str()));
  return module;
}

DeviceModule* findOpenDevice(const void* handle) { return handle ? FindOpenDeviceByAddress(handle) : nullptr; }

DeviceModule* getOpenDevice(DEV_HANDLE handle) {
  DeviceModule* device = findOpenDevice(handle);
  if (!device)
    throw zo::ETLInvalidHandle(zo::FormatString("Invalid device handle(source pointer: 0x%s)", PtrText(handle).c_str()));
  return device;
}

zo::DataStreamModule* getDataStream(DS_HANDLE handle) {
  zo::DataStreamModule* stream = handle ? FindOpenStream(handle) : nullptr;
  if (!stream)
    throw zo::ETLInvalidHandle(zo::FormatString("Invalid stream handle(source pointer: 0x%s)", PtrText(handle).c_str()));
  return stream;
}

TransportLayerBasePort* getPort(PORT_HANDLE handle) {
  if (!IsLiveHandle(handle, hkPort)) invalidHandle(handle);
  return static_cast<TransportLayerBasePort*>(handle);
}

TransportLayerBasePort* getAccessiblePort(PORT_HANDLE handle) {
  TransportLayerBasePort* port = getPort(handle);
  if (port->IsRemoteDevicePort()) {
    SystemModule* system = SystemModule::Instance();
    const bool legacy = system && system->LegacyMode();
    auto* remote = static_cast<DevicePort*>(port);
    if (!legacy && !remote->IsDeviceOpen()) {
      throw zo::ETLInvalidHandle(zo::FormatString("Invalid handle(DeviceModule of device '%s' is currently not open)",
                                                  port->GetPortID().c_str()));
    }
  }
  return port;
}

TransportLayerLibInternalPort* findModule(const void* handle) {
  if (!IsLiveHandle(handle, hkPort) || IsLiveHandle(handle, hkRemotePort)) return nullptr;
  return static_cast<TransportLayerLibInternalPort*>(static_cast<TransportLayerBasePort*>(const_cast<void*>(handle)));
}

}  // namespace GenTL
