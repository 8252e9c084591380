// The simulated cameras of ZO_USB2_SIM_CAMERAS.
#include "usbcamdrv_sim_cameras.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/debug_output.h"
#include "sim/usb2_camera.h"
#include "sim/usb2_motor_focus.h"
#include "sim/usb2_sensor_chips.h"

namespace zo {

namespace {

constexpr uint16_t kSimFirmwareVersion = 53;

bool ParseType(const std::string& text, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (*end != '\0' || v < 0 || v > 0xFFFF) return false;
  value = static_cast<int>(v);
  return true;
}

// "@unplug=N", "@replug=MS" or "@scene=dark|pattern" of an entry.
bool ParseOption(const std::string& text, SimCameraSpec& spec, std::string& reason) {
  const size_t eq = text.find('=');
  const std::string key = text.substr(0, eq);
  if (key == "scene") {
    const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    if (value != "dark" && value != "pattern") {
      reason = "option \"@" + text + "\" needs the scene dark or pattern";
      return false;
    }
    spec.darkScene = value == "dark";
    return true;
  }
  if (key != "unplug" && key != "replug") {
    reason = "option \"@" + text + "\" is none of @unplug=N, @replug=MS and @scene=dark|pattern";
    return false;
  }
  char* end = nullptr;
  const long v = eq == std::string::npos ? 0 : std::strtol(text.c_str() + eq + 1, &end, 10);
  if (eq == std::string::npos || eq + 1 == text.size() || *end != '\0' || v < 1 || v > 0x7FFFFFFF) {
    reason = "option \"@" + text + "\" needs a whole number from 1 to 2147483647";
    return false;
  }
  (key == "unplug" ? spec.unplugAfterFrames : spec.replugAfterMs) = static_cast<uint32_t>(v);
  return true;
}

struct SimCamera {
  std::unique_ptr<sim::usb2::Camera> camera;
  // The sensor chip's register by address (-1 when the head has no chip of its own or the address is out of range).
  std::function<int(int)> chipRegister;
  int chipDevice = -1;  // the write address whose writes "chip-writes" counts
};

std::mutex g_camerasLock;  // guards the list; the cameras themselves are thread-safe
// Process-wide on purpose: the bus keeps references until the process ends.
std::map<std::string, SimCamera>* g_cameras = nullptr;

template <class Chip, class Address>
std::function<int(int)> RegisterReader(const std::shared_ptr<Chip>& chip, Address) {
  return [chip](int reg) {
    if (reg < 0 || reg > static_cast<int>(static_cast<Address>(~Address{}))) return -1;
    return static_cast<int>(chip->Register(static_cast<Address>(reg)));
  };
}

// The head and the chip of the product word's sensor type, each family with its identity; chips with a window
// of their own size the images (otherwise the head's register file does).
void AttachSensorChips(sim::usb2::Camera& camera, int productType, SimCamera& entry) {
  using namespace sim::usb2;
  // The variant board carries a motor-focus lens; its bridge answers before the head (which refuses 0x66).
  if (productType & 0x4000) camera.AddI2cChip(std::make_shared<MotorFocusChip>());
  SensorHeadChip::Config head;
  const int sensorType = productType & 0xFC;
  switch (sensorType) {
    // CCD heads tell their kind in the hardware information: head code in bits 5-7, CCD type 15 (640 x 480).
    case 0x00: case 0x10: case 0x20: case 0x30: case 0x40: head.hwInfo = 0x2F; break;
    case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xC0: head.hwInfo = 0x8F; break;
    default: break;
  }
  auto headChip = std::make_shared<SensorHeadChip>(head);
  camera.AddI2cChip(headChip);
  camera.SetSensorHead(headChip);
  switch (sensorType) {
    case 0x00: case 0x10: case 0x20: case 0x30: case 0x40:
    case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xC0:
      // The FPGA's timing program sizes the image and takes the exposure.
      camera.SetCcdTiming(true);
      entry.chipDevice = 0x3E;  // the signal processor, or the bridge to the analogue front end
      break;
    case 0x28: case 0xA8: {
      // Window in 8-pixel units plus low bits: columns 0x1C..0x1D (0x1E), rows 0x19..0x1A (0x1B); binning 7 in
      // 0x13 / 0x11 halves a direction.
      auto chip = MakeKac2Chip();
      camera.AddI2cChip(chip);
      auto window = [chip](uint32_t& width, uint32_t& height) {
        const int columnStart = (chip->Register(0x1C) << 3) + ((chip->Register(0x1E) & 0x20) ? 4 : 0);
        const int columnEnd = (chip->Register(0x1D) << 3) | (chip->Register(0x1E) & 7);
        const int rowStart = (chip->Register(0x19) << 3) | ((chip->Register(0x1B) >> 3) & 7);
        const int rowEnd = (chip->Register(0x1A) << 3) | (chip->Register(0x1B) & 7);
        if (columnEnd < columnStart || rowEnd < rowStart) return false;
        width = static_cast<uint32_t>(columnEnd - columnStart + 1) / (chip->Register(0x13) == 7 ? 2u : 1u);
        height = static_cast<uint32_t>(rowEnd - rowStart + 1) / (chip->Register(0x11) == 7 ? 2u : 1u);
        return true;
      };
      camera.SetImageWindowSource(window);
      // Integration and frame period in rows of the window, at the head's pixel clock.
      camera.SetFrameTimingSource([chip, headChip, window] {
        uint32_t width = 0, height = 0;
        if (!window(width, height)) return FrameTiming{};
        return Kac2FrameTiming(*chip, width, height, SensorHeadChip::PixelClock_kHz(headChip->Control()));
      });
      entry.chipRegister = RegisterReader(chip, uint8_t{});
      entry.chipDevice = 0xAA;
      break;
    }
    case 0x2C:
    case 0xAC: {
      auto chip = MakeMt9m001Chip();
      camera.AddI2cChip(chip);
      camera.SetImageWindowSource([chip](uint32_t& width, uint32_t& height) {
        Mt9m001ImageWindow(*chip, width, height);
        return true;
      });
      // Row time, shutter width and vertical blanking at the head's pixel clock.
      camera.SetFrameTimingSource(
          [chip, headChip] { return Mt9m001FrameTiming(*chip, SensorHeadChip::PixelClock_kHz(headChip->Control())); });
      entry.chipRegister = RegisterReader(chip, uint8_t{});
      entry.chipDevice = 0xBA;
      break;
    }
    case 0x5C:
    case 0xDC: {
      // Rows - 1 in 0x03, columns - 1 in 0x04, binned by 0x22 / 0x23.
      auto chip = MakeMt9p031Chip();
      camera.AddI2cChip(chip);
      camera.SetImageWindowSource([chip](uint32_t& width, uint32_t& height) {
        width = (chip->Register(0x04) + 1u) / ((chip->Register(0x23) & 3) + 1u);
        height = (chip->Register(0x03) + 1u) / ((chip->Register(0x22) & 3) + 1u);
        return true;
      });
      // Shutter width and delay in rows of the chip's row time, at the head's pixel clock.
      camera.SetFrameTimingSource(
          [chip, headChip] { return Mt9p031FrameTiming(*chip, SensorHeadChip::PixelClock_kHz(headChip->Control())); });
      entry.chipRegister = RegisterReader(chip, uint8_t{});
      entry.chipDevice = 0xBA;
      break;
    }
    case 0x3C:
    case 0xBC: {
      auto chip = MakeMt9v033Chip();
      camera.AddI2cChip(chip);
      camera.SetImageWindowSource([chip](uint32_t& width, uint32_t& height) {
        Mt9v033ImageWindow(*chip, width, height);
        return true;
      });
      // Row length, shutter and blanking at the head's pixel clock.
      camera.SetFrameTimingSource(
          [chip, headChip] { return Mt9v033FrameTiming(*chip, SensorHeadChip::PixelClock_kHz(headChip->Control())); });
      entry.chipRegister = RegisterReader(chip, uint8_t{});
      entry.chipDevice = 0x90;
      break;
    }
    case 0x6C: case 0xEC: case 0x9C: case 0x7C: case 0xFC: {
      const bool globalShutter = sensorType == 0x6C || sensorType == 0xEC || sensorType == 0x9C;
      auto chip = MakeA1000Chip(globalShutter ? 0x2401 : 0x2400);
      camera.AddI2cChip(chip);
      camera.SetImageWindowSource(
          [chip](uint32_t& width, uint32_t& height) { return A1000ImageWindow(*chip, width, height); });
      // Line length, frame length and coarse integration at the head's pixel clock.
      camera.SetFrameTimingSource(
          [chip, headChip] { return A1000FrameTiming(*chip, SensorHeadChip::PixelClock_kHz(headChip->Control())); });
      entry.chipRegister = RegisterReader(chip, uint16_t{});
      entry.chipDevice = 0x20;
      break;
    }
    case 0xCC: {
      // The output size in 0x034C (columns) and 0x034E (rows).
      auto chip = MakeMt9j003Chip();
      camera.AddI2cChip(chip);
      camera.SetImageWindowSource([chip](uint32_t& width, uint32_t& height) {
        width = chip->Register(0x034C);
        height = chip->Register(0x034E);
        return width != 0 && height != 0;
      });
      // Coarse integration and frame length in lines of the chip's own pixel clock.
      camera.SetFrameTimingSource([chip] { return Mt9j003FrameTiming(*chip); });
      entry.chipRegister = RegisterReader(chip, uint16_t{});
      entry.chipDevice = 0x20;
      break;
    }
    default: break;  // no sensor driver serves the type: the head alone
  }
}

}  // namespace

std::vector<SimCameraSpec> ParseSimCameraList(const std::string& text, std::vector<std::string>* rejected,
                                              std::vector<std::string>* reasons) {
  std::vector<SimCameraSpec> result;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    start = comma + 1;
    if (item.empty()) continue;
    SimCameraSpec spec;
    const size_t at = item.find('@');
    const std::string head = item.substr(0, at);
    const size_t colon = head.find(':');
    spec.serial = head.substr(0, colon);
    // The serial sits in a 16-character EEPROM field.
    std::string reason;
    bool ok = !spec.serial.empty() && spec.serial.size() <= 16;
    if (!ok) reason = "the serial must have 1 to 16 characters";
    if (ok && colon != std::string::npos) {
      ok = ParseType(head.substr(colon + 1), spec.productType);
      if (!ok) reason = "TYPE \"" + head.substr(colon + 1) + "\" is not a number from 0 to 0xFFFF";
    }
    for (size_t next = at; ok && next != std::string::npos;) {
      const size_t end = item.find('@', next + 1);
      ok = ParseOption(item.substr(next + 1, end == std::string::npos ? std::string::npos : end - next - 1),
                       spec, reason);
      next = end;
    }
    if (ok) {
      result.push_back(spec);
    } else {
      if (rejected) rejected->push_back(item);
      if (reasons) reasons->push_back(reason);
    }
  }
  return result;
}

int PlugInConfiguredSimCameras() {
  static std::once_flag once;
  int now = 0;
  std::call_once(once, [&] {
    const char* backend = std::getenv("ZO_USB2DRV_BACKEND");
    const char* list = std::getenv("ZO_USB2_SIM_CAMERAS");
    if (!backend || std::string(backend) != "sim" || !list) return;
    std::lock_guard<std::mutex> guard(g_camerasLock);
    g_cameras = new std::map<std::string, SimCamera>;
    std::vector<std::string> rejected, reasons;
    const std::vector<SimCameraSpec> specs = ParseSimCameraList(list, &rejected, &reasons);
    // Said on stderr and in the debug output: a camera that is not there would otherwise be all one sees.
    for (size_t i = 0; i < rejected.size(); ++i) {
      const std::string text = "usbcamdrv: the item '" + rejected[i] +
                               "' of ZO_USB2_SIM_CAMERAS is not understood: " + reasons[i] +
                               " (items read SERIAL[:TYPE][@unplug=N][@replug=MS][@scene=dark], separated by commas)\n";
      std::fputs(text.c_str(), stderr);
      platform::OutputDebugText(text);
    }
    const char* eepromDir = std::getenv("ZO_USB2_SIM_EEPROM_DIR");
    for (const SimCameraSpec& spec : specs) {
      SimCamera entry;
      sim::usb2::Camera::Config config;
      if (eepromDir && *eepromDir) config.eepromFile = std::string(eepromDir) + "/" + spec.serial + ".eeprom";
      entry.camera = std::make_unique<sim::usb2::Camera>(config);
      // A camera that kept its EEPROM boots from it, as one that was unplugged does.
      if (!entry.camera->EepromFromFile())
        entry.camera->ProgramFirmware(spec.serial, static_cast<uint16_t>(spec.productType),
                                      kSimFirmwareVersion);
      AttachSensorChips(*entry.camera, spec.productType, entry);
      entry.camera->SetUnplugAfterFrames(spec.unplugAfterFrames, spec.replugAfterMs);
      if (spec.darkScene) entry.camera->SetScene(sim::usb2::Camera::Scene::Dark);
      entry.camera->PlugIn();
      (*g_cameras)[spec.serial] = std::move(entry);
      ++now;
    }
  });
  return now;
}

int SimCameraControl(const std::string& serial, const std::string& command, int argument) {
  std::lock_guard<std::mutex> guard(g_camerasLock);
  if (!g_cameras) return -2;
  auto it = g_cameras->find(serial);
  if (it == g_cameras->end()) return -2;
  sim::usb2::Camera& camera = *it->second.camera;
  if (command == "unplug") {
    camera.Unplug();
  } else if (command == "plug") {
    camera.PlugIn();
  } else if (command == "hold-images") {
    camera.SetHoldImages(argument != 0);
  } else if (command == "unplug-after-bytes") {
    camera.SetUnplugAfterBytes(static_cast<size_t>(argument < 0 ? 0 : argument));
  } else if (command == "footer-check-word") {
    camera.SetFooterCheckWord(static_cast<uint32_t>(argument));
  } else if (command == "digital-inputs" && argument >= 0 && argument <= 0x0F) {
    camera.SetDigitalInputs(static_cast<uint8_t>(argument));
  } else if (command == "snaps") {
    return camera.Snaps();
  } else if (command == "fpga-bytes") {
    return static_cast<int>(camera.FpgaBytesReceived());
  } else if (command == "fpga-register" && argument >= 0 && argument <= 0xFFFF) {
    return camera.FpgaRegister(static_cast<uint16_t>(argument));
  } else if (command == "chip-register" && it->second.chipRegister &&
             it->second.chipRegister(argument) >= 0) {
    return it->second.chipRegister(argument);
  } else if (command == "chip-writes" && it->second.chipDevice >= 0) {
    // Writes to the chip since the camera was made; argument: one register, or -1 for all.
    int count = 0;
    for (const sim::usb2::SensorWrite& w : camera.SensorWriteLog())
      if (w.device == it->second.chipDevice && (argument < 0 || w.reg == argument)) ++count;
    return count;
  } else {
    return -1;
  }
  return 0;
}

}  // namespace zo
