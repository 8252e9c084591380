// The producer driven like a consumer: open a simulated USB3 Vision device through
// camtransport.cti, and the second process of the access tests, which opens a device in the mode
// it is given, reports "granted" or "denied" on stdout and keeps the device until stdin closes.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "consumer_helpers.h"
#include "platform/usbk/usbk.h"

namespace u3vtest {

inline constexpr const char* kHolderVariable = "ZO_U3V_HOLDER";

inline gentltest::Api& Producer() { return gentltest::LoadedProducer(gentltest::OutputDirectory() + "/camtransport.cti"); }

// A command for the simulator behind the loaded producer's USB layer.
inline bool SimCommand(const std::string& command) {
  void* layer = dlopen((gentltest::OutputDirectory() + "/liblibusbK.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!layer) return false;
  auto* run = reinterpret_cast<BOOL (*)(const char*)>(dlsym(layer, "UsbKSim_Command"));
  const bool done = run && run(command.c_str());
  dlclose(layer);
  return done;
}

// The system, the U3V interface and its device list.
struct Chain {
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  std::string interfaceID;

  bool Open(gentltest::Api& a) {
    if (a.TLOpen(&tl) != GC_ERR_SUCCESS) return false;
    bool8_t changed = 0;
    a.TLUpdateInterfaceList(tl, &changed, 1000);
    uint32_t count = 0;
    a.TLGetNumInterfaces(tl, &count);
    for (uint32_t i = 0; i < count; ++i) {
      char id[512];
      size_t size = sizeof(id);
      if (a.TLGetInterfaceID(tl, i, id, &size) != GC_ERR_SUCCESS) continue;
      INFO_DATATYPE type;
      char tltype[64];
      size = sizeof(tltype);
      if (a.TLGetInterfaceInfo(tl, id, INTERFACE_INFO_TLTYPE, &type, tltype, &size) == GC_ERR_SUCCESS &&
          std::string(tltype) == "U3V") {
        interfaceID = id;
        break;
      }
    }
    if (interfaceID.empty() || a.TLOpenInterface(tl, interfaceID.c_str(), &iface) != GC_ERR_SUCCESS) return false;
    return a.IFUpdateDeviceList(iface, &changed, 1000) == GC_ERR_SUCCESS;
  }
  void Close(gentltest::Api& a) {
    if (iface) a.IFClose(iface);
    if (tl) a.TLClose(tl);
    iface = nullptr;
    tl = nullptr;
  }
};

inline std::string DeviceID(const char* serial) { return std::string("VID2A1E_PID0001_") + serial; }

// mode: "CONTROL", "EXCLUSIVE" or "READONLY" followed by ":" and the serial.
inline int RunHolder(const std::string& request) {
  const auto colon = request.find(':');
  const std::string modeText = request.substr(0, colon), serial = request.substr(colon + 1);
  const DEVICE_ACCESS_FLAGS mode = modeText == "EXCLUSIVE" ? DEVICE_ACCESS_EXCLUSIVE
                                   : modeText == "READONLY" ? DEVICE_ACCESS_READONLY
                                                            : DEVICE_ACCESS_CONTROL;
  gentltest::Api& a = Producer();
  if (a.GCInitLib() != GC_ERR_SUCCESS) return 2;
  Chain chain;
  if (!chain.Open(a)) return 3;
  DEV_HANDLE device = nullptr;
  const GC_ERROR result = a.IFOpenDevice(chain.iface, DeviceID(serial.c_str()).c_str(), mode, &device);
  std::printf("%s\n", result == GC_ERR_SUCCESS ? "granted" : "denied");
  std::fflush(stdout);
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  if (result == GC_ERR_SUCCESS) a.DevClose(device);
  chain.Close(a);
  a.GCCloseLib();
  return 0;
}

}  // namespace u3vtest
