// The simulated cameras a process gets on the "sim" bus without a test that plugs them in itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zo {

struct SimCameraSpec {
  std::string serial;
  int productType = 0x3C;
  uint32_t unplugAfterFrames = 0;  // the cable pulled after this many frames were read (0: never)
  uint32_t replugAfterMs = 0;      // and put back this much later (0: never)
  bool darkScene = false;          // the sensor reads its dark image instead of the test pattern
};

// Parses "SERIAL[:TYPE][@unplug=N][@replug=MS][@scene=dark],..." (TYPE decimal or 0x hex, 0 .. 0xFFFF; N and
// MS decimal, 1 .. 2^31-1; scene "dark" or "pattern", the default). Entries that do not parse are skipped and named in rejected, and what is wrong
// with each in reasons (same order).
std::vector<SimCameraSpec> ParseSimCameraList(const std::string& text, std::vector<std::string>* rejected,
                                              std::vector<std::string>* reasons = nullptr);

// With ZO_USB2DRV_BACKEND=sim: the first call plugs in the cameras of ZO_USB2_SIM_CAMERAS; they stay
// attached for the life of the process. An item it does not understand is named on standard error with
// what is wrong. With ZO_USB2_SIM_EEPROM_DIR each camera's EEPROM lives in the file "SERIAL.eeprom" there:
// a camera whose file exists starts with that EEPROM (a new process sees what an earlier one wrote), else
// it is programmed and the file made. Returns the number plugged in by this call.
int PlugInConfiguredSimCameras();

// Test control of one camera of ZO_USB2_SIM_CAMERAS: "unplug", "plug", "hold-images" (argument 0 or 1),
// "unplug-after-bytes" (argument), "footer-check-word" (argument), "chip-register" (argument: the sensor
// chip's register; returns its value), "chip-writes" (argument: a register of the sensor chip, -1 for all;
// returns how many writes reached it, CCD heads counting their signal processor or front-end bridge 0x3E),
// "snaps" (returns the snap count), "digital-inputs" (argument: the input bits 0-3 of the sensor head). -1
// for an unknown command or a camera without a sensor chip, -2 for an unknown serial or without the simulated
// bus.
int SimCameraControl(const std::string& serial, const std::string& command, int argument);

}  // namespace zo

// The library's export of SimCameraControl, for tests over the public interface (they find it by name):
// -1 also for a null serial or command.
extern "C" int usbcamdrv_SimCameraControl(const char* serial, const char* command, int argument);
