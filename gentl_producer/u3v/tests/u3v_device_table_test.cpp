// The USB3 Vision device list and the producer's table of device modules, in process over the USB
// layer's simulated camera: a new device finds no index left, a lost one leaves the table.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "device_module.h"
#include "events.h"
#include "frame.h"
#include "interface_module.h"
#include "system_module.h"
#include "u3v_interface.h"

namespace {

bool simCommand(const char* command) {
  using Command = int (*)(const char*);
  void* library = dlopen("liblibusbK.so", RTLD_NOW | RTLD_NOLOAD);
  auto* run = library ? reinterpret_cast<Command>(dlsym(library, "UsbKSim_Command")) : nullptr;
  const bool done = run && run(command);
  if (library) dlclose(library);
  return done;
}

TEST(U3VDeviceTable, ANewDeviceNeedsAnIndexAndALostOneGivesItBack) {
  const auto root = std::filesystem::temp_directory_path() / ("u3v_device_table_" + std::to_string(getpid()));
  setenv("ZO_USBK_BACKEND", "sim", 1);
  setenv("ZO_USBK_SIM_ROOT", root.c_str(), 1);
  setenv("ZO_USBK_SIM_DEVICES", "TABLE1", 1);
  GenTL::GlobalLockGuard lock;
  std::vector<std::unique_ptr<InterfaceEnumerator>> enumerators;
  enumerators.push_back(std::make_unique<InterfaceEnumeratorU3V>());
  std::unique_ptr<SystemModule> system(SystemModule::Create(std::move(enumerators)));
  system->UpdateInterfaceList();
  ASSERT_EQ(system->Interfaces().size(), 1u) << "no U3V interface with the simulated device";
  InterfaceModule* iface = system->Interfaces()[0];
  iface->AddRef();

  // Every index taken: the device is refused and not listed.
  EventHandleTable& table = DeviceModuleTable();
  int placeholder = 0;
  std::vector<uint16_t> taken;
  while (table.EntryCount() < 0xFFFF) taken.push_back(table.Allocate(&placeholder));
  EXPECT_THROW(iface->UpdateDeviceList(0), zo::EContainerFull);
  EXPECT_TRUE(iface->Devices().empty());

  // One index free again: the device takes it.
  ASSERT_TRUE(table.ReleaseObject(&placeholder));
  iface->UpdateDeviceList(0);
  ASSERT_EQ(iface->Devices().size(), 1u);
  DeviceModule* device = iface->Devices()[0];
  EXPECT_TRUE(table.Contains(device));

  // Unplugged (and not open): the module leaves the table before it goes.
  ASSERT_TRUE(simCommand("unplug TABLE1"));
  iface->UpdateDeviceList(0);
  EXPECT_TRUE(iface->Devices().empty());
  EXPECT_FALSE(table.Contains(device));
  while (table.ReleaseObject(&placeholder)) {
  }
  iface->Release();
  system.reset();
  std::filesystem::remove_all(root);
}

}  // namespace
