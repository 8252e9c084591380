// The test driver library: a fake device whose function object fills buffers with a predictable ramp,
// a driver object over the framework, the six driver entry points and the test controls.
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_enumerator.h"
#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/driver_entry_points.h"
#include "driver_framework/driver_exports.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "support/access_layer.h"
#include "support/log_writer.h"
#include "test_driver_control.h"

namespace {

constexpr const char* kFamily = "TestDriverFamily";
constexpr int kWidth = 64;
constexpr int kHeight = 4;

struct DeviceSpec {
  std::string serial;
  int resultQueueCount = 1;
  int defaultRequestCount = 4;
  int userControlledImageProcessing = 0;
};

// Fills requests with pixel (x, y) of frame n = (n + x + y) & 0xFF. Execute runs on the worker thread;
// Release and the counters on test threads; m_lock guards the held requests and the mode.
class RampFuncObj : public zo::CDeviceFuncObj {
 public:
  explicit RampFuncObj(zo::CDriver* driver) : CDeviceFuncObj(driver), m_driver(driver) {}

  int Prepare(zo::CProcHead* /*request*/) override {
    const int code = m_prepareResult.load();
    if (code != 0) objmodelSetLastError(code, "The test device refused the request");
    return code;
  }
  // An override that answers with a code instead of raising, as device-specific ones may.
  int LoadSettings(HOBJ list, const std::string& name, int storageFlags, int scope) override {
    const int code = m_loadSettingsResult.load();
    if (code == 0) return CDeviceFuncObj::LoadSettings(list, name, storageFlags, scope);
    objmodelSetLastError(code, "The test device refused the setting");
    return code;
  }
  void SetLoadSettingsResult(int code) { m_loadSettingsResult.store(code); }
  int Execute(zo::CProcHead* request) override {
    ++m_counters[tdcExecutes];
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_mode != tdmImmediate) {
        m_held.push_back(request);
        return 0;
      }
    }
    Capture(request, zo::rrOK);
    return 0;
  }
  int ExecuteTrial(zo::CProcHead* request) override {
    ++m_counters[tdcTrialExecutes];
    return Execute(request);
  }
  bool IsReadyForNewRequest() override {
    const bool ready = m_ready.load();
    ++m_counters[tdcReadyQueries];
    return ready;
  }
  CFuncObjData* CreateData() override { return new CDeviceFuncData; }
  int GetRawFormat(int /*setting*/) override { return zo::ibpfMono8; }
  void OnRequestDiscarded(zo::CProcHead* /*request*/) override { ++m_counters[tdcDiscarded]; }
  void OnRequestUnlocked(zo::CProcHead* /*request*/) override { ++m_counters[tdcUnlocked]; }
  int DeviceControl(int code, void* /*data*/, int /*flag*/) override {
    ++m_counters[tdcDeviceControls];
    m_counters[tdcLastDeviceControl] = code;
    if (code == zo::dcAbort && Mode() != tdmHoldThroughAbort) AbortHeld();
    return 0;
  }

  void SetMode(int mode) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_mode = mode;
  }
  int Mode() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mode;
  }
  void SetReady(bool ready) { m_ready.store(ready); }
  void SetPrepareResult(int code) { m_prepareResult.store(code); }
  // Captures and returns up to count held requests on the calling thread; the number returned.
  int Release(int count, int result) {
    int released = 0;
    while (released < count) {
      zo::CProcHead* request = nullptr;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_held.empty()) break;
        request = m_held.front();
        m_held.pop_front();
      }
      Capture(request, result);
      ++released;
    }
    return released;
  }
  int Counter(int counter) const { return counter == -1 ? HeldCount() : m_counters[counter].load(); }
  int HeldCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_held.size());
  }

 private:
  void Capture(zo::CProcHead* request, int result) {
    const int64_t frame = m_frame.fetch_add(1);
    zo::CImageLayout2D& layout = request->GetCaptureLayout();
    m_driver->InstallBuffer(&layout, zo::ibpfMono8, kWidth, kHeight, 0, zo::kMemoryModeHeap, 0, 0, true);
    auto* pixels = static_cast<uint8_t*>(layout.GetBuffer()->GetBufferPointer());
    const int pitch = layout.GetLinePitch(0);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) pixels[y * pitch + x] = uint8_t((frame + x + y) & 0xFF);
    }
    request->SetFrameID(frame);
    request->SetFrameNr(frame);
    request->SetTimeStamp_us(1000 + frame * 10000);
    if (result == zo::rrFrameIncomplete) request->SetMissingData_pc(25.0);
    request->SetCurrentImageLayout(&layout);
    request->SetRequestResult(result);
    if (CFuncObj* next = GetSuccessor()) next->Execute(request);
  }

  void AbortHeld() {
    std::deque<zo::CProcHead*> held;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      held.swap(m_held);
    }
    for (zo::CProcHead* request : held) {
      ++m_counters[tdcAborted];
      request->SetRequestResult(zo::rrRequestAborted);
      m_driver->QueueRequestReturn(zo::rrRequestAborted, request, true);
    }
  }

  zo::CDriver* m_driver;
  mutable std::mutex m_lock;
  int m_mode = tdmImmediate;
  std::deque<zo::CProcHead*> m_held;
  std::atomic<bool> m_ready{true};
  std::atomic<int> m_prepareResult{0};
  std::atomic<int> m_loadSettingsResult{0};
  std::atomic<int64_t> m_frame{0};
  std::atomic<int> m_counters[8] = {};
};

// The user data a device gets (TestDriver_SetUserData), by serial; guarded by g_lock.
struct UserDataSpec {
  int memorySize = 0;
  int writeResult = 0;
};
std::mutex g_lock;
std::map<std::string, UserDataSpec> g_userData;

class TestDevice : public zo::DeviceBase {
 public:
  TestDevice(HOBJ deviceList, const DeviceSpec& spec)
      : DeviceBase(deviceList, "TestDriverProduct", "TestDriverModel", kFamily, "Test Driver Family",
                   spec.serial, "zo_test_driver", "1.0", 0x100, 0, zo::dsPresent, 1, "1.00", "zo_test_driver-" + spec.serial,
                   int16_t(spec.defaultRequestCount)),
        m_serial(spec.serial),
        m_userDataSize(UserData(spec.serial).memorySize) {
    WriteOption(zo::desResultQueueCount, spec.resultQueueCount);
    WriteOption(zo::desUserControlledImageProcessingEnable, spec.userControlledImageProcessing);
    if (m_userDataSize > 0) {
      const std::vector<uint8_t> empty(size_t(m_userDataSize), 0);
      CreateUserDataFeatures(empty.data(), empty.size());
    }
  }
  std::string GetDriverLibName() const override { return "zo_test_driver"; }
  int GetUserDataMemorySize() const override { return m_userDataSize; }
  int WriteToHardware(const uint8_t* /*block*/, size_t /*size*/) override {
    const int result = UserData(m_serial).writeResult;
    if (result != 0) objmodelSetLastError(result, "The test device did not take the user data");
    return result;
  }

 private:
  static UserDataSpec UserData(const std::string& serial) {
    std::lock_guard<std::mutex> guard(g_lock);
    const auto it = g_userData.find(serial);
    return it == g_userData.end() ? UserDataSpec{} : it->second;
  }

  void WriteOption(int slot, int value) {
    const zo::ComponentRef first(zo::ComponentRef(entryList()).firstChild());
    const HOBJ entry = first.listEntry(unsigned(slot));
    if (entry != zo::ComponentRef::kNoObject) zo::ComponentRef(entry).writeI(value);
  }

  std::string m_serial;
  int m_userDataSize;
};

class TestEnumerator : public zo::DeviceEnumerator {
 public:
  TestEnumerator(HOBJ deviceList, zo::LogMsgWriter* log, std::vector<DeviceSpec> specs)
      : DeviceEnumerator(deviceList, log), m_specs(std::move(specs)) {}
  int Enumerate() override {
    for (const DeviceSpec& spec : m_specs) {
      if (!FindDevice(spec.serial)) AddDevice(std::make_unique<TestDevice>(deviceList(), spec));
    }
    return int(DeviceCount());
  }

 private:
  std::vector<DeviceSpec> m_specs;
};

class TestDriver : public zo::CDriver {
 public:
  explicit TestDriver(TestDevice& device) : CDriver(&device) {
    m_device = new RampFuncObj(this);
    CreateProcessingChain(m_device, 0);
    CreateDefRequest();
    CreateImagingSubsystemLists(4, -1);
    CreateSetting("Base", "");
    RegisterAcquisitionMethods();
    UpdateRequestArray();
    LoadSystem(kFamily);  // what "SaveSystemToDefault@i" stored; nothing changes without it
    StartWorkerThread();
    AutoLoadSettings();
    RegisterSystemSettingsHandler();
  }
  // No shut-down of its own: the framework's DriverClose and the base destructor end the driver.
  RampFuncObj& Device() { return *m_device; }

 private:
  RampFuncObj* m_device;  // owned by the chain
};

// Library state: the devices to find and the open drivers by serial. Test threads and the device
// manager's thread reach it; g_lock guards both (and g_userData).
std::vector<DeviceSpec> g_specs;
std::map<std::string, TestDriver*> g_drivers;

class TestLibrary : public zo::DriverLibrary {
 public:
  zo::LogMsgWriter* GetLogWriter() override {
    if (!m_log) m_log = std::make_unique<zo::LogMsgWriter>("zo_test_driver", "zoDebugFlags.zod");
    return m_log.get();
  }
  std::unique_ptr<zo::DeviceEnumerator> CreateEnumerator(HOBJ deviceList, zo::LogMsgWriter* log) override {
    std::lock_guard<std::mutex> guard(g_lock);
    return std::make_unique<TestEnumerator>(deviceList, log, g_specs);
  }
  bool IsOwnDevice(const zo::DeviceBase& device) const override {
    return dynamic_cast<const TestDevice*>(&device) != nullptr;
  }
  HOBJ CreateDriver(zo::DeviceBase& device) override {
    auto driver = std::make_unique<TestDriver>(static_cast<TestDevice&>(device));
    std::lock_guard<std::mutex> guard(g_lock);
    g_drivers[device.entryName()] = driver.get();
    return driver.release()->GetRootList();
  }
  int CloseDriver(HOBJ /*root*/, zo::CDriver* driver) override {
    if (!driver) return zo::DMR_DEV_NOT_FOUND;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      for (auto it = g_drivers.begin(); it != g_drivers.end(); ++it) {
        if (it->second == driver) {
          g_drivers.erase(it);
          break;
        }
      }
    }
    delete driver;
    return 0;
  }
  void OnEnumClose() override { m_log.reset(); }

 private:
  std::unique_ptr<zo::LogMsgWriter> m_log;
};

TestLibrary g_library;
zo::DriverEntryPoints g_entryPoints(g_library);

RampFuncObj* DeviceOf(const char* serial) {
  std::lock_guard<std::mutex> guard(g_lock);
  const auto it = serial ? g_drivers.find(serial) : g_drivers.end();
  return it == g_drivers.end() ? nullptr : &it->second->Device();
}

// Done under g_lock, so that a CloseDriver (which takes it before the delete) cannot pass in between.
template <typename Read>
int WithDriver(const char* serial, Read read) {
  std::lock_guard<std::mutex> guard(g_lock);
  const auto it = serial ? g_drivers.find(serial) : g_drivers.end();
  return it == g_drivers.end() ? -1 : read(*it->second);
}

}  // namespace

ZO_TEST_DRIVER_API int DriverInit(HOBJ deviceEntry, int* driver) { return g_entryPoints.Init(deviceEntry, driver); }
ZO_TEST_DRIVER_API int DriverEnum(HOBJ deviceList) { return g_entryPoints.Enum(deviceList); }
ZO_TEST_DRIVER_API int DriverEnumClose() { return g_entryPoints.EnumClose(); }
ZO_TEST_DRIVER_API int DriverGetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out, int outCount) {
  return g_entryPoints.GetParam(driver, id, in, inCount, out, outCount);
}
ZO_TEST_DRIVER_API int DriverSetParam(HOBJ driver, int id, const UParam* values, int count) {
  return g_entryPoints.SetParam(driver, id, values, count);
}
ZO_TEST_DRIVER_API int DriverClose(HOBJ driver) { return g_entryPoints.Close(driver); }

ZO_TEST_DRIVER_API int TestDriver_AddDevice(const char* serial, int resultQueueCount, int defaultRequestCount,
                                            int userControlledImageProcessing) {
  if (!serial) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  g_specs.push_back({serial, resultQueueCount, defaultRequestCount, userControlledImageProcessing});
  return 0;
}

ZO_TEST_DRIVER_API int TestDriver_SetMode(const char* serial, int mode) {
  RampFuncObj* device = DeviceOf(serial);
  if (!device) return -1;
  device->SetMode(mode);
  return 0;
}

ZO_TEST_DRIVER_API int TestDriver_SetReady(const char* serial, int ready) {
  RampFuncObj* device = DeviceOf(serial);
  if (!device) return -1;
  device->SetReady(ready != 0);
  return 0;
}

ZO_TEST_DRIVER_API int TestDriver_FailPrepare(const char* serial, int code) {
  RampFuncObj* device = DeviceOf(serial);
  if (!device) return -1;
  device->SetPrepareResult(code);
  return 0;
}

ZO_TEST_DRIVER_API int TestDriver_Release(const char* serial, int count, int result) {
  RampFuncObj* device = DeviceOf(serial);
  return device ? device->Release(count, result) : -1;
}

// counter -1: the number of requests the device holds.
ZO_TEST_DRIVER_API int TestDriver_Counter(const char* serial, int counter) {
  RampFuncObj* device = DeviceOf(serial);
  if (!device || counter < -1 || counter > tdcReadyQueries) return -1;
  return device->Counter(counter);
}

ZO_TEST_DRIVER_API int TestDriver_SetUserData(const char* serial, int memorySize, int writeResult) {
  if (!serial || memorySize < 0) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  g_userData[serial] = UserDataSpec{memorySize, writeResult};
  return 0;
}

ZO_TEST_DRIVER_API int TestDriver_FailLoadSettings(const char* serial, int code) {
  RampFuncObj* device = DeviceOf(serial);
  if (!device) return -1;
  device->SetLoadSettingsResult(code);
  return 0;
}

ZO_TEST_DRIVER_API int TestDriver_ActiveWaits(const char* serial) {
  return WithDriver(serial, [](TestDriver& driver) { return driver.GetActiveWaitCount(); });
}
