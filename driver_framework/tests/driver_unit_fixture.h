// In-process fixture of the driver object: a device entry in a temporary device list, a device function
// object that captures on the worker thread, and a driver subclass with test switches.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/func_obj.h"
#include "support/access_layer.h"

namespace zo::unit {

class UnitDevice : public DeviceBase {
 public:
  UnitDevice(HOBJ deviceList, const std::string& serial);
  std::string GetDriverLibName() const override { return "zo_unit_no_such_library"; }
};

// Passes requests on unchanged.
class PassFuncObj : public CFuncObj {
 public:
  PassFuncObj(DriverServices* driver, const std::string& name) : CFuncObj(driver, name) {}
  int Execute(CProcHead* request) override { return m_pSucc ? m_pSucc->Execute(request) : 0; }
  CFuncObjData* CreateData() override { return new CFuncObjData; }
};

// Captures an empty 16 x 2 Mono8 image on the worker thread. DeviceControl with code 99 blocks the
// worker until Unblock. Its checksum verification answers 7; digital-input reads are counted.
class UnitFuncObj : public CDeviceFuncObj {
 public:
  explicit UnitFuncObj(CDriver* driver) : CDeviceFuncObj(driver), m_driver(driver) {}
  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CDeviceFuncData; }
  int GetRawFormat(int) override { return 1; }
  int DeviceControl(int code, void* data, int flag) override;
  int VerifyFirmwareChecksum() override { return 7; }
  int OnDigitalInputsRead(int component) override {
    m_lastDigitalInputRead = component;
    ++m_digitalInputReads;
    return 0;
  }
  void Unblock();
  bool WaitUntilBlocked();

  // The device's members as the feature tests use them.
  using CDeviceFuncObj::m_pDigitalInputsReadCallback;
  int m_digitalInputReads = 0;
  int m_lastDigitalInputRead = -1;

 private:
  CDriver* m_driver;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_blocked = false;
  bool m_unblocked = false;
};

struct UnitOptions {
  bool startWorker = true;
  std::vector<FuncObjInsertion> custom;
};

class UnitDriver : public CDriver {
 public:
  UnitDriver(DeviceBase& device, UnitOptions options);
  ~UnitDriver() override;
  int AddCustomFuncObjects(std::vector<FuncObjInsertion>& records) override;
  UnitFuncObj& Device() { return *m_device; }

  // The chain from the head, by element name.
  std::vector<std::string> ChainNames() const;

 private:
  UnitOptions m_options;
  UnitFuncObj* m_device;
};

int FlagsOf(HOBJ component);

// One device entry and one driver object per test, with a private data directory.
class DriverUnitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  UnitDriver& Open(UnitOptions options = {});

  // Entry by path of names below a list component.
  static HOBJ Find(HOBJ list, const std::string& path);
  HOBJ System(const std::string& path) const { return Find(m_driver->GetSystemList(), path); }

  std::string m_root;
  HOBJ m_devices = -1;
  std::unique_ptr<UnitDevice> m_device;
  std::unique_ptr<UnitDriver> m_driver;
};

}  // namespace zo::unit
