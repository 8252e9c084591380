// The simulated cameras of ZO_USB2_SIM_CAMERAS.
#include "usbcamdrv_sim_cameras.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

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

struct SimCamera {
  std::unique_ptr<sim::usb2::Camera> camera;
  std::shared_ptr<sim::usb2::RegisterChip16> chip;
};

std::mutex g_camerasLock;  // guards the list; the cameras themselves are thread-safe
// Process-wide on purpose: the bus keeps references until the process ends.
std::map<std::string, SimCamera>* g_cameras = nullptr;

// The MT9V033's window (registers 0x03 height, 0x04 width) divided by its read-mode binning (0x0D).
std::shared_ptr<sim::usb2::RegisterChip16> AttachSensorChips(sim::usb2::Camera& camera, int productType) {
  // The variant board carries a motor-focus lens; its bridge answers before the head (which refuses 0x66).
  if (productType & 0x4000) camera.AddI2cChip(std::make_shared<sim::usb2::MotorFocusChip>());
  camera.AddI2cChip(std::make_shared<sim::usb2::SensorHeadChip>());
  const int sensorType = productType & 0xFC;
  if (sensorType != 0x3C && sensorType != 0xBC) return nullptr;
  std::shared_ptr<sim::usb2::RegisterChip16> chip = sim::usb2::MakeMt9v033Chip();
  camera.AddI2cChip(chip);
  camera.SetImageWindowSource([chip](uint32_t& width, uint32_t& height) {
    const uint16_t readMode = chip->Register(0x0D);
    width = chip->Register(0x04) >> ((readMode >> 2) & 3);
    height = chip->Register(0x03) >> (readMode & 3);
    return true;
  });
  return chip;
}

}  // namespace

std::vector<SimCameraSpec> ParseSimCameraList(const std::string& text, std::vector<std::string>* rejected) {
  std::vector<SimCameraSpec> result;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    start = comma + 1;
    if (item.empty()) continue;
    SimCameraSpec spec;
    const size_t colon = item.find(':');
    spec.serial = item.substr(0, colon);
    // The serial sits in a 16-character EEPROM field.
    bool ok = !spec.serial.empty() && spec.serial.size() <= 16;
    if (ok && colon != std::string::npos) ok = ParseType(item.substr(colon + 1), spec.productType);
    if (ok) {
      result.push_back(spec);
    } else if (rejected) {
      rejected->push_back(item);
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
    for (const SimCameraSpec& spec : ParseSimCameraList(list, nullptr)) {
      SimCamera entry;
      entry.camera = std::make_unique<sim::usb2::Camera>();
      entry.camera->ProgramFirmware(spec.serial, static_cast<uint16_t>(spec.productType), kSimFirmwareVersion);
      entry.chip = AttachSensorChips(*entry.camera, spec.productType);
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
  } else if (command == "snaps") {
    return camera.Snaps();
  } else if (command == "chip-register" && it->second.chip && argument >= 0 && argument <= 0xFF) {
    return it->second.chip->Register(static_cast<uint8_t>(argument));
  } else {
    return -1;
  }
  return 0;
}

}  // namespace zo
