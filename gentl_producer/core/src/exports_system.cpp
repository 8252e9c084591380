// System, interface and device functions and the TLIZO_ interface and device
// functions.
#include <memory>
#include <sstream>

#include "data_stream.h"
#include "device_module.h"
#include "export_runners.h"
#include "frame.h"
#include "info_names.h"
#include "interface_module.h"
#include "system_module.h"

using namespace GenTL;

namespace {

InterfaceModule* findInterfaceByID(SystemModule& system, const std::string& id) { return system.FindInterfaceByID(id); }

// Device lookup of the TLIZO_IF functions: a device of the interface's current list, without a
// new discovery.
DeviceModule* findListedDevice(InterfaceModule& module, const char* deviceID) {
  if (!deviceID) throw zo::ETLInvalidParameter("Invalid sDeviceID parameter(NULL)");
  DeviceModule* device = module.FindDeviceByID(deviceID);
  if (!device) throw zo::ETLInvalidParameter(std::string("Invalid sDeviceID parameter(") + deviceID + ")");
  return device;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// System module
// ---------------------------------------------------------------------------------------------
GC_API TLOpen(TL_HANDLE* phSystem) {
  return RunExport("GenTL::TLOpen", kCheckInit, [&](std::string&) {
    if (!phSystem) throw zo::ETLInvalidParameter("Invalid transport layer handle");
    if (State().tlOpen) throw zo::ETLResourceAlreadyInUse(std::string("GenTL::TLOpen") + " should only be called once");
    SystemModule* system = SystemModule::Create(CreateInterfaceEnumerators());
    *phSystem = ToHandle(system);
    State().tlOpen = true;
    return 0;
  });
}

GC_API TLClose(TL_HANDLE hSystem) {
  return RunExport("GenTL::TLClose", kCheckInit | kCheckTLOpen, [&](std::string&) {
    SystemModule* system = getSystemModule(hSystem);
    system->AccessLock().lockWrite();  // port accesses in progress end first
    delete system;
    State().tlOpen = false;
    return 0;
  });
}

GC_API TLGetInfo(TL_HANDLE hSystem, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::TLGetInfo", kCheckInit | kCheckTLOpen, [&](std::string&) {
    getSystemModule(hSystem)->GetInfo(iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

GC_API TLGetNumInterfaces(TL_HANDLE hSystem, uint32_t* piNumIfaces) {
  return RunExport("GenTL::TLGetNumInterfaces", kCheckInit | kCheckTLOpen, [&](std::string&) {
    SystemModule* system = getSystemModule(hSystem);
    if (!piNumIfaces) throw zo::ETLInvalidParameter("piNumIfaces is invalid(NULL)");
    *piNumIfaces = static_cast<uint32_t>(system->Interfaces().size());
    return 0;
  });
}

GC_API TLGetInterfaceID(TL_HANDLE hSystem, uint32_t iIndex, char* sIfaceID, size_t* piSize) {
  return RunExport("GenTL::TLGetInterfaceID", kCheckInit | kCheckTLOpen, [&](std::string& message) -> int32_t {
    SystemModule* system = getSystemModule(hSystem);
    const auto& interfaces = system->Interfaces();
    if (interfaces.empty()) {
      zo::FormatStringInto(message, "Invalid value for iIndex parameter(%d). No interfaces have been detected",
                                 static_cast<int>(iIndex));
      return GC_ERR_INVALID_INDEX;
    }
    if (iIndex >= interfaces.size()) {
      zo::FormatStringInto(message, "Invalid value for iIndex parameter(%d, max.: %d)", static_cast<int>(iIndex),
                                 static_cast<int>(interfaces.size() - 1));
      return GC_ERR_INVALID_INDEX;
    }
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    interfaces[iIndex]->GetInfo(INTERFACE_INFO_ID, &type, sIfaceID, piSize);
    return 0;
  });
}

GC_API TLGetInterfaceInfo(TL_HANDLE hSystem, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::TLGetInterfaceInfo", kCheckInit | kCheckTLOpen, [&](std::string&) {
    SystemModule* system = getSystemModule(hSystem);
    if (!sIfaceID) throw zo::ETLInvalidParameter("The interface ID pointer is invalid");
    for (InterfaceModule* module : system->Interfaces()) {
      if (module->GetInfoAsString(INTERFACE_INFO_ID) == sIfaceID) {
        module->GetInfo(iInfoCmd, piType, pBuffer, piSize);
        return 0;
      }
    }
    throw zo::ETLInvalidID(zo::FormatString("The interface with the ID %s could not be found", sIfaceID));
  });
}

GC_API TLOpenInterface(TL_HANDLE hSystem, const char* sIfaceID, IF_HANDLE* phIface) {
  return RunExport("GenTL::TLOpenInterface", kCheckInit | kCheckTLOpen, [&](std::string&) {
    SystemModule* system = getSystemModule(hSystem);
    if (!phIface) throw zo::ETLInvalidParameter("Invalid interface handle parameter");
    if (!sIfaceID) throw zo::ETLInvalidParameter("Invalid interface name parameter");
    *phIface = nullptr;
    InterfaceModule* module = findInterfaceByID(*system, sIfaceID);
    if (!module) {
      system->UpdateInterfaceList();
      module = findInterfaceByID(*system, sIfaceID);
    }
    if (!module) {
      std::string text = zo::FormatString("%s is not a recognized interface name.", sIfaceID);
      if (system->Interfaces().empty()) {
        text += " No interfaces have been detected.";
      } else {
        text += " Valid interface names: ";
        bool first = true;
        for (InterfaceModule* candidate : system->Interfaces()) {
          if (!first) text += ", ";
          text += candidate->GetInfoAsString(INTERFACE_INFO_ID);
          first = false;
        }
      }
      throw zo::ETLInvalidID(text);
    }
    if (module->OpenCount() != 0) {
      *phIface = ToHandle(module);
      throw zo::ETLResourceAlreadyInUse(std::string("GenTL::TLOpenInterface") + " should only be called once");
    }
    module->AddRef();
    *phIface = ToHandle(module);
    return 0;
  });
}

GC_API TLUpdateInterfaceList(TL_HANDLE hSystem, bool8_t* pbChanged, uint64_t /*iTimeout*/) {
  return RunExport("GenTL::TLUpdateInterfaceList", kCheckInit | kCheckTLOpen, [&](std::string&) {
    const bool changed = getSystemModule(hSystem)->UpdateInterfaceList();
    if (pbChanged) *pbChanged = changed ? 1 : 0;
    return 0;
  });
}

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------
GC_API IFClose(IF_HANDLE hIface) {
  return RunExport("GenTL::IFClose", kCheckInit, [&](std::string&) {
    getInterfaceModule(hIface)->Release();
    return 0;
  });
}

GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::IFGetInfo", kCheckInit, [&](std::string&) {
    getInterfaceModule(hIface)->GetInfo(iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
  return RunExport("GenTL::IFGetNumDevices", kCheckInit, [&](std::string&) {
    InterfaceModule* module = getInterfaceModule(hIface);
    if (!piNumDevices) throw zo::ETLInvalidParameter("Invalid piNumDevices parameter");
    *piNumDevices = module->AccessibleDeviceCount();
    return 0;
  });
}

GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
  return RunExport("GenTL::IFGetDeviceID", kCheckInit, [&](std::string& message) -> int32_t {
    InterfaceModule* module = getInterfaceModule(hIface);
    const uint32_t count = module->AccessibleDeviceCount();
    if (count == 0) {
      zo::FormatStringInto(message, "Invalid value for iIndex parameter(%d). No devices have been detected at this interface",
                                 static_cast<int>(iIndex));
      return GC_ERR_INVALID_INDEX;
    }
    if (iIndex >= count) {
      zo::FormatStringInto(message, "Invalid value for iIndex parameter(%d, max.: %d)", static_cast<int>(iIndex),
                                 static_cast<int>(count - 1));
      return GC_ERR_INVALID_INDEX;
    }
    DeviceModule* device = module->FindAccessibleDevice(iIndex);
    if (!device) {
      zo::FormatStringInto(message, "Internal error(Accessible device count: %d, index: %d, pDev: %s)",
                                 static_cast<int>(count), static_cast<int>(iIndex), PtrText(nullptr).c_str());
      return GC_ERR_ERROR;
    }
    copyStringToBuffer(device->GetDeviceID(), sIDeviceID, piSize);
    return 0;
  });
}

GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) {
  return RunExport("GenTL::IFUpdateDeviceList", kCheckInit, [&](std::string&) {
    InterfaceModule* module = getInterfaceModule(hIface);
    const bool changed = module->UpdateDeviceList(static_cast<uint32_t>(iTimeout));
    if (pbChanged) *pbChanged = changed ? 1 : 0;
    return 0;
  });
}

GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::IFGetDeviceInfo", kCheckInit, [&](std::string&) {
    InterfaceModule* module = getInterfaceModule(hIface);
    if (!sDeviceID) throw zo::ETLInvalidParameter("Invalid sDeviceID parameter(NULL)");
    DeviceModule* device = module->FindDeviceByID(sDeviceID);
    if (!device) throw zo::ETLInvalidID(std::string("Invalid sDeviceID parameter(") + sDeviceID + ")");
    zo::CCriticalSectionLocker deviceGuard(device->DeviceLock());
    device->QueryInfo(iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice) {
  return RunExport("GenTL::IFOpenDevice", kCheckInit, [&](std::string&) -> int32_t {
    InterfaceModule* module = getInterfaceModule(hIface);
    if (!sDeviceID) throw zo::ETLInvalidParameter("Invalid sDeviceID parameter(NULL)");
    if (!phDevice) throw zo::ETLInvalidParameter("Invalid phDevice parameter(NULL)");
    *phDevice = nullptr;
    DeviceModule* device = module->FindDeviceByID(sDeviceID);
    if (!device) {
      module->UpdateDeviceList(module->GetDeviceUpdateTimeout());
      device = module->FindDeviceByID(sDeviceID);
    }
    if (!device) throw zo::ETLInvalidID(std::string("Invalid sDeviceID parameter(") + sDeviceID + ")");
    try {
      zo::CCriticalSectionLocker deviceGuard(device->DeviceLock());
      device->Open(iOpenFlags);
    } catch (const zo::ETLResourceAlreadyInUse&) {
      *phDevice = ToHandle(device);
      return GC_ERR_RESOURCE_IN_USE;
    }
    if (!AddOpenDevice(device)) {
      Log().writeError("%s(%d): Device %s is already listed in the table of open devices.\n", "GenTL::IFOpenDevice",
                       __LINE__, device->GetDeviceID().c_str());
    }
    *phDevice = ToHandle(device);
    return 0;
  });
}

GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) {
  return RunExport("GenTL::IFGetParentTL", kCheckInit, [&](std::string&) {
    InterfaceModule* module = getInterfaceModule(hIface);
    if (!phSystem) throw zo::ETLInvalidParameter("Invalid phSystem parameter");
    *phSystem = ToHandle(module->GetParent());
    return 0;
  });
}

GC_API TLIZO_IFGetDeviceInterfaceInfo(IF_HANDLE hIface, const char* sDeviceID, uint32_t iInterfaceIndex,
                                      DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::TLIZO_IFGetDeviceInterfaceInfo", kCheckInit, [&](std::string&) {
    DeviceModule* device = findListedDevice(*getInterfaceModule(hIface), sDeviceID);
    zo::CCriticalSectionLocker deviceGuard(device->DeviceLock());
    device->GetInterfaceInfo(iInterfaceIndex, iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

GC_API TLIZO_IFSetInterfaceParam(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                 const void* pBuffer, size_t iSize) {
  return RunExport("GenTL::TLIZO_IFSetInterfaceParam", kCheckInit, [&](std::string&) {
    getInterfaceModule(hIface)->SetParam(iInfoCmd, piType, pBuffer, iSize);
    return 0;
  });
}

GC_API TLIZO_IFSetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                             INFO_DATATYPE* /*piType*/, const void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::TLIZO_IFSetDeviceInfo", kCheckInit, [&](std::string&) {
    InterfaceModule* module = getInterfaceModule(hIface);
    if (!sDeviceID) throw zo::ETLInvalidParameter("Invalid sDeviceID parameter(NULL)");
    if (!piSize) throw zo::ETLInvalidParameter("Invalid piSize parameter(NULL)");
    DeviceModule* device = findListedDevice(*module, sDeviceID);
    CheckBufferPointer(pBuffer);
    zo::CCriticalSectionLocker deviceGuard(device->DeviceLock());
    device->SetInfo(iInfoCmd, pBuffer, *piSize);
    return 0;
  });
}

// ---------------------------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------------------------
GC_API DevClose(DEV_HANDLE hDevice) {
  return RunExport("GenTL::DevClose", kCheckInit, [&](std::string& message) -> int32_t {
    DeviceModule* device = getOpenDevice(hDevice);
    zo::CCriticalSectionLocker deviceGuard(device->DeviceLock());
    if (!device->IsOpen())
      throw zo::ETLModuleNotInitialised(zo::FormatString("Device '%s' is currently not initialised", device->GetDeviceID().c_str()));
    RemoveDeviceFromListOfOpenDevices(device->LogWriter(), device);
    if (!device->Close()) {
      zo::FormatStringInto(message, "Failed to close device %s.", device->GetDeviceID().c_str());
      return GC_ERR_IO;
    }
    return 0;
  });
}

GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface) {
  return RunExport("GenTL::DevGetParentIF", kCheckInit, [&](std::string&) {
    DeviceModule* device = getOpenDevice(hDevice);
    if (!phIface) throw zo::ETLInvalidParameter("Invalid phIface parameter");
    *phIface = ToHandle(device->ParentInterface());
    return 0;
  });
}

GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
  return RunDeviceExport("GenTL::DevGetPort", hDevice, [&](DeviceModule& device, bool, std::string&) {
    if (!phRemoteDevice) throw zo::ETLInvalidParameter("Invalid hPort parameter(NULL)");
    *phRemoteDevice = ToHandle(device.GetRemotePort());
    return 0;
  });
}

GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
  return RunDeviceExport("GenTL::DevGetNumDataStreams", hDevice, [&](DeviceModule& device, bool, std::string&) {
    if (!piNumDataStreams) throw zo::ETLInvalidParameter("Invalid piNumChannel parameter(NULL)");
    *piNumDataStreams = device.GetNumDataStreams();
    return 0;
  });
}

GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
  return RunDeviceExport("GenTL::DevGetDataStreamID", hDevice, [&](DeviceModule& device, bool, std::string&) {
    copyStringToBuffer(device.GetDataStreamID(iIndex), sDataStreamID, piSize);
    return 0;
  });
}

GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) {
  return RunDeviceExport("GenTL::DevOpenDataStream", hDevice, [&](DeviceModule& device, bool legacy, std::string&) {
    if (!phDataStream) throw zo::ETLInvalidParameter("invalid phDataStream parameter(NULL)");
    if (!sDataStreamID) throw zo::ETLInvalidParameter("invalid psDataStreamID parameter(NULL)");
    const uint32_t channel = device.ParseStreamChannelIndex(sDataStreamID);
    zo::DataStreamModule* stream = device.CreateStream(channel);
    stream->OutputQueue().setAbortOnlyWhileWaiting(legacy);
    *phDataStream = ToHandle(stream);
    return 0;
  });
}

GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunDeviceExport("GenTL::DevGetInfo", hDevice, [&](DeviceModule& device, bool, std::string&) {
    device.QueryInfo(iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

GC_API TLIZO_DevSetParam(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, const void* pBuffer, size_t iSize) {
  return RunDeviceExport("GenTL::TLIZO_DevSetParam", hDevice, [&](DeviceModule& device, bool, std::string&) {
    device.SetParam(iInfoCmd, pBuffer, iSize);
    return 0;
  });
}

GC_API TLIZO_DevGetInterfaceParam(DEV_HANDLE hDevice, uint32_t iInterfaceIndex, DEVICE_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunDeviceExport("GenTL::TLIZO_DevGetInterfaceParam", hDevice, [&](DeviceModule& device, bool, std::string&) {
    device.GetInterfaceInfo(iInterfaceIndex, iInfoCmd, piType, pBuffer, piSize);
    return 0;
  });
}

GC_API TLIZO_DevSetInterfaceParam(DEV_HANDLE hDevice, uint32_t iInterfaceIndex, DEVICE_INFO_CMD iInfoCmd,
                                  const void* pBuffer, size_t iSize) {
  return RunDeviceExport("GenTL::TLIZO_DevSetInterfaceParam", hDevice, [&](DeviceModule& device, bool, std::string&) {
    device.SetInterfaceParam(iInterfaceIndex, iInfoCmd, pBuffer, iSize);
    return 0;
  });
}

}  // extern "C"
