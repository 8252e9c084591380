// pcikmd driver entry: the framework driver whose devices are the PCIe cameras on the bus.
// $ZO_PCIKMD_DEVICES chooses them: "simulated" for one simulated camera ("simulated-t" or
// "simulated-b": one of that camera variant; it streams by itself once acquisition starts), with
// "@unplug=N" and "@replug=MS" a user pulls it out after N frames and puts it back MS ms later,
// and with $ZO_PCIE_SIM_NVM_DIR its flash and EEPROMs live in files there; else a comma-separated
// list of PCI locations bound to vfio-pci; unset, every camera bound to vfio-pci.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "pcikmd.h"
#include "platform/debug_output.h"
#include "platform/kernel/vfio_pci.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/factory.h"
#include "sim/pcie/slot_user.h"
#include "sim/pcie/spi_flash.h"

namespace {

namespace k = platform::kernel;

constexpr const char* kService = "pcikmd";
constexpr unsigned kCameraVendorId = 0x5A4F;

// The camera's two device ids; a device of the vendor with another id is no camera.
bool IsCameraDevice(const std::string& sysfsDevice) {
  std::ifstream vendor(sysfsDevice + "/vendor"), device(sysfsDevice + "/device");
  unsigned vendorId = 0, deviceId = 0;
  if (!(vendor >> std::hex >> vendorId) || !(device >> std::hex >> deviceId)) return false;
  return vendorId == kCameraVendorId && (deviceId == 0x7014 || deviceId == 0x7024);
}

// The devices this module put on the bus; they leave with it (a simulated camera's code is ours).
// Kept apart from the bus's own lock: never held while the bus is called. Lasting: a slot user's
// thread reaches it.
std::mutex g_registeredLock;  // guards Registered()
std::vector<std::shared_ptr<k::PciBus>>& Registered() {
  return pcikmd::Lasting<std::vector<std::shared_ptr<k::PciBus>>>();
}

void Register(std::shared_ptr<k::PciBus> device) {
  {
    std::lock_guard<std::mutex> guard(g_registeredLock);
    Registered().push_back(device);
  }
  k::RegisterPciDevice(kService, std::move(device));
}

void Unregister(const k::PciBus* device) {
  {
    std::lock_guard<std::mutex> guard(g_registeredLock);
    auto& list = Registered();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& d) { return d.get() == device; }), list.end());
  }
  k::UnregisterPciDevice(kService, device);
}

void DriverCleanup(k::WDFDRIVER) {
  std::vector<std::shared_ptr<k::PciBus>> devices;
  {
    std::lock_guard<std::mutex> guard(g_registeredLock);
    devices.swap(Registered());
  }
  for (auto& device : devices) k::UnregisterPciDevice(kService, device.get());
}

// The users at the slots of the simulated cameras ("@unplug=N@replug=MS"). Their threads reach the
// bus and this module, so they end before the framework unloads the driver (which holds the bus's
// lock), and before the process ends or the module is unloaded without that: a card out of its slot
// is not put back into a bus that is going away.
using SlotUserList = std::vector<std::unique_ptr<sim::pcie::SlotUser>>;
std::mutex g_slotUsersLock;  // guards SlotUsers() and g_slotUsersProcess
SlotUserList& SlotUsers() { return pcikmd::Lasting<SlotUserList>(); }
pid_t g_slotUsersProcess = 0;  // whose threads they are

// Ends the slot users, each thread joined, and frees the list's room. A forked child has none of their
// threads: it leaves them alone.
void EndSlotUsers() {
  SlotUserList ending;
  {
    std::lock_guard<std::mutex> guard(g_slotUsersLock);
    if (g_slotUsersProcess != getpid()) return;
    ending.swap(SlotUsers());
  }
}

void AddSlotUser(std::unique_ptr<sim::pcie::SlotUser> user) {
  // A static's destructor runs when the process exits and when the module is unloaded, in both cases
  // before the destructor of any static object that exists now. (A plain atexit handler is not tied to
  // the module everywhere: a sanitizer's runtime calls it after the module is gone.)
  struct EndAtExit {
    ~EndAtExit() { EndSlotUsers(); }
  };
  static EndAtExit endAtExit;
  std::lock_guard<std::mutex> guard(g_slotUsersLock);
  g_slotUsersProcess = getpid();
  SlotUsers().push_back(std::move(user));
}

k::PDRIVER_UNLOAD g_frameworkUnload = nullptr;

void DriverUnload(k::DRIVER_OBJECT* driver) {
  EndSlotUsers();
  if (g_frameworkUnload) g_frameworkUnload(driver);
}

void AddVfioDevice(const std::string& location) {
  std::string error;
  if (auto device = k::OpenVfioPciDevice(location, &error)) {
    Register(device);
  } else {
    platform::OutputDebugText(("pcikmd: " + error + "\n").c_str());
  }
}

bool IsHex(const std::string& text, size_t begin, size_t count) {
  if (begin + count > text.size()) return false;
  for (size_t i = begin; i < begin + count; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// "DDDD:BB:SS.F" or "BB:SS.F", hexadecimal, as sysfs and lspci write a PCI location.
bool IsPciLocation(const std::string& text) {
  const size_t at = text.size() == 12 ? 5 : 0;
  if (text.size() != 12 && text.size() != 7) return false;
  if (at == 5 && (!IsHex(text, 0, 4) || text[4] != ':')) return false;
  return IsHex(text, at, 2) && text[at + 2] == ':' && IsHex(text, at + 3, 2) && text[at + 5] == '.' &&
         text[at + 6] >= '0' && text[at + 6] <= '7';
}

// A simulated camera streams by itself once the core starts acquisition, as a real one does. Its
// board comes from the factory: the flash (firmware, user file, user sets) behind its SPI master
// holds the FPGA image the core carries and the EEPROM's record names it, so the core counts the
// camera's firmware as its own. Its sensor is a colour IMX174. A card put back into its slot powers
// up anew and keeps what its flash and EEPROMs hold. With board files, the EEPROMs live in them (the
// flash given is the one in its file): a board whose boot EEPROM file is there has been through the
// factory, so a process killed while it was being made there is made anew.
std::shared_ptr<sim::pcie::Camera> MakeSimulatedCamera(sim::pcie::CameraSettings settings, sim::pcie::Camera* pulled,
                                                       std::shared_ptr<sim::pcie::SpiFlash> flash,
                                                       const sim::pcie::BoardFiles* files) {
  if (files) {
    settings.bootEepromFile = files->bootEeprom;
    settings.sensorEepromFile = files->sensorEeprom;
  }
  auto camera = std::make_shared<sim::pcie::Camera>(settings);
  if (files ? !camera->BootEeprom().FromFile() : pulled == nullptr) sim::pcie::FlashAtFactory(*camera, flash.get());
  camera->Spi().Attach(flash);
  camera->AttachImxSensor("IMX174");
  constexpr uint8_t kImx174 = 39;
  if (!camera->SensorEeprom().FromFile())
    camera->SensorEeprom().Load(0, {kImx174, 0, 1, 0, 1, 0, 0, 0, 0, 0});  // type, colour, revision 1.0
  if (pulled != nullptr && files == nullptr) {
    camera->BootEeprom().Load(0, pulled->BootEeprom().Contents());
    camera->SensorEeprom().Load(0, pulled->SensorEeprom().Contents());
  }
  // Its LVDS lanes receive cleanly in one window of phases, so the B core's phase search finds it.
  camera->Lvds().SetGoodWindow(300, 90);
  return camera;
}

// The board files of the camera named `name` in $ZO_PCIE_SIM_NVM_DIR (made when missing); none
// without the variable, or, said on stderr, when the directory cannot be made.
std::optional<sim::pcie::BoardFiles> BoardFilesOf(const std::string& name) {
  const char* dir = getenv("ZO_PCIE_SIM_NVM_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_directory(dir)) {
    const std::string text = std::string("pcikmd: ZO_PCIE_SIM_NVM_DIR '") + dir +
                             "' is no directory that can be made (" +
                             (error ? error.message() : std::string("not a directory")) +
                             "); the simulated camera keeps its flash and EEPROMs in memory\n";
    std::fputs(text.c_str(), stderr);
    platform::OutputDebugText(text.c_str());
    return std::nullopt;
  }
  return sim::pcie::BoardFilesIn(dir, name);
}

// The camera and, with a plug cycle, the user at its slot: the card pulled goes off the bus, the one
// put back comes onto it (once).
void AddSimulatedCamera(const sim::pcie::CameraSettings& settings, const sim::pcie::PlugCycle& cycle,
                        const std::optional<sim::pcie::BoardFiles>& files) {
  auto flash = std::make_shared<sim::pcie::SpiFlash>(sim::pcie::SpiFlashChip(), files ? files->flash : "");
  if (!flash->Ready()) {
    const std::string text =
        "pcikmd: the simulated camera's flash file " + files->flash + " cannot be used; the camera is not added\n";
    std::fputs(text.c_str(), stderr);
    platform::OutputDebugText(text.c_str());
    return;
  }
  auto camera = MakeSimulatedCamera(settings, nullptr, flash, files ? &*files : nullptr);
  Register(camera);
  if (cycle.unplugAfterFrames == 0) return;
  auto pulled = [](const std::shared_ptr<sim::pcie::Camera>& card) { Unregister(card.get()); };
  auto reinsert = [settings, flash, files](const std::shared_ptr<sim::pcie::Camera>& card) {
    Register(MakeSimulatedCamera(settings, card.get(), flash, files ? &*files : nullptr));
  };
  AddSlotUser(std::make_unique<sim::pcie::SlotUser>(camera, cycle, pulled, reinsert));
}

void ReportNotUnderstood(const std::string& item, const std::string& reason) {
  // A misspelt value would otherwise only show as a camera that is not found.
  const std::string text = "pcikmd: '" + item + "' of ZO_PCIKMD_DEVICES is not understood" +
                           (reason.empty() ? "" : " (" + reason + ")") +
                           " (accepted: simulated, simulated-t, simulated-b, each optionally followed by "
                           "@unplug=N@replug=MS, or PCI locations such as 0000:03:00.0 separated by commas)\n";
  std::fputs(text.c_str(), stderr);
  platform::OutputDebugText(text.c_str());
}

// "simulated", "simulated-t" or "simulated-b" with its plug options; false when it is none of them.
bool AddSimulatedCameraOf(const std::string& item) {
  const size_t at = item.find('@');
  const std::string name = item.substr(0, at);
  if (name != "simulated" && name != "simulated-t" && name != "simulated-b") return false;
  sim::pcie::PlugCycle cycle;
  std::string reason;
  if (!sim::pcie::ParsePlugCycle(at == std::string::npos ? "" : item.substr(at), &cycle, &reason)) {
    ReportNotUnderstood(item, reason);
    return true;
  }
  sim::pcie::CameraSettings settings;
  settings.freeRunning = true;
  if (name != "simulated")
    settings.variant = name == "simulated-b" ? sim::pcie::CameraVariant::B : sim::pcie::CameraVariant::T;
  AddSimulatedCamera(settings, cycle, BoardFilesOf(name));
  return true;
}

void RegisterDevices() {
  if (!k::PciDevicesOf(kService).empty()) return;  // registered already (tests, a second load)
  const char* chosen = getenv("ZO_PCIKMD_DEVICES");
  const std::string list = chosen != nullptr ? chosen : "";
  if (AddSimulatedCameraOf(list)) return;
  if (!list.empty()) {
    for (size_t begin = 0; begin <= list.size();) {
      const size_t end = std::min(list.find(',', begin), list.size());
      const std::string item = list.substr(begin, end - begin);
      if (IsPciLocation(item)) {
        AddVfioDevice(item);
      } else if (!item.empty()) {
        ReportNotUnderstood(item, "");
      }
      begin = end + 1;
    }
    return;
  }
  DIR* dir = opendir("/sys/bus/pci/drivers/vfio-pci");
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.find(':') == std::string::npos) continue;
    if (IsCameraDevice("/sys/bus/pci/drivers/vfio-pci/" + name)) AddVfioDevice(name);
  }
  closedir(dir);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) k::NTSTATUS ZoDriverEntry(k::DRIVER_OBJECT* driver,
                                                                            const k::UNICODE_STRING* registryPath) {
  RegisterDevices();
  k::WDF_DRIVER_CONFIG config;
  config.EvtDriverDeviceAdd = pcikmd::DeviceAdd;
  config.EvtDriverCleanup = DriverCleanup;
  const k::NTSTATUS status = k::WdfDriverCreate(driver, registryPath, &config, nullptr);
  if (k::NT_SUCCESS(status)) {
    g_frameworkUnload = driver->DriverUnload;
    driver->DriverUnload = DriverUnload;
  }
  return status;
}
