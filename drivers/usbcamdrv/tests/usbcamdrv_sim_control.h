// The USB2 driver library's test control of its simulated cameras, for tests over the public interface.
#pragma once

#include <dlfcn.h>

#include "usbcamdrv_sim_cameras.h"

namespace usb2test {

// Runs command on the simulated camera serial inside the loaded libusbcamdrv.so; -100 without it.
inline int simControl(const char* serial, const char* command, int argument = 0) {
  using Control = decltype(&usbcamdrv_SimCameraControl);
  static Control control = [] {
    void* library = dlopen("libusbcamdrv.so", RTLD_NOW | RTLD_NOLOAD);
    return library ? reinterpret_cast<Control>(dlsym(library, "usbcamdrv_SimCameraControl")) : nullptr;
  }();
  return control ? control(serial, command, argument) : -100;
}

}  // namespace usb2test
