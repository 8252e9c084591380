// Test harness of the driver object: loads the test driver library, drives it through the six entry
// points and calls the driver's object-model methods by name, as the device manager does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"
#include "test_driver/test_driver_control.h"

namespace dh {

// Devices the test driver library finds: serial, result queues, default request count, and whether
// the user controls the image processing mode.
struct TestDeviceSpec {
  const char* serial;
  int resultQueueCount;
  int defaultRequestCount;
  int userControlledImageProcessing;
};

// Process-wide: the library, its temporary data directory and the device list. Set up once.
class DriverLibrary {
 public:
  static DriverLibrary& Instance();

  int (*DriverInit)(HOBJ, int*) = nullptr;
  int (*DriverEnum)(HOBJ) = nullptr;
  int (*DriverEnumClose)() = nullptr;
  int (*DriverGetParam)(HOBJ, int, const UParam*, int, UParam*, int) = nullptr;
  int (*DriverSetParam)(HOBJ, int, const UParam*, int) = nullptr;
  int (*DriverClose)(HOBJ) = nullptr;
  TestDriverSetIntFn SetMode = nullptr;
  TestDriverSetIntFn SetReady = nullptr;
  TestDriverFailPrepareFn FailPrepare = nullptr;
  TestDriverReleaseFn Release = nullptr;
  TestDriverCounterFn Counter = nullptr;

  HOBJ devices = INVALID_ID;  // the device list component
  std::string dataDir;

  // The device entry of serial in the device list (INVALID_ID when none).
  HOBJ Entry(const std::string& serial) const;

 private:
  DriverLibrary();
  void* m_handle = nullptr;
};

// An open device: DriverInit on construction, DriverClose (once) on Close or destruction.
class OpenDevice {
 public:
  explicit OpenDevice(const std::string& serial);
  ~OpenDevice();
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;

  int Close();
  HOBJ root() const { return m_root; }
  const std::string& serial() const { return m_serial; }
  const char* id() const { return m_serial.c_str(); }

  // A component by its path of names below the root list ("DriverData/Methods/ImageRequestSingle@ii").
  HOBJ Find(const std::string& path) const;
  // Calls a method by path with int or text parameters; returns the method's int32 result.
  int Call(const std::string& path, std::initializer_list<int> params = {}) const;
  int CallWith(const std::string& path, std::vector<UParam>& params) const;

  int Single(int control = 0) const { return Call("DriverData/Methods/ImageRequestSingle@ii", {control}); }
  int WaitFor(int timeoutMs, int queue = 0) const {
    return Call("DriverData/Methods/ImageRequestWaitFor@iii", {timeoutMs, queue});
  }
  int Unlock(int number) const { return Call("DriverData/Methods/ImageRequestUnlock@ii", {number}); }
  int Reset() const { return Call("DriverData/Methods/ImageRequestReset@iii", {0, 0}); }
  int Statistic(const std::string& name) const;
  // Request n's entry by path inside its list ("State", "Info/FrameNr").
  HOBJ RequestEntry(int number, const std::string& path) const;

 private:
  std::string m_serial;
  HOBJ m_root = INVALID_ID;
};

// Readers and writers over the exports; writes use caller rights unless fullAccess is 1.
HOBJ ChildByName(HOBJ listComponent, const std::string& name);
HOBJ ChildAt(HOBJ listComponent, unsigned int position);
std::string NameOf(HOBJ h);
std::vector<std::string> ChildNames(HOBJ listComponent);
int ListSize(HOBJ listComponent);
int32_t GetInt(HOBJ h, int index = 0);
double GetDouble(HOBJ h);
std::string GetText(HOBJ h, int index = 0);
void* GetPointer(HOBJ h);
int SetInt(HOBJ h, int32_t value, int fullAccess = 0);
int SetText(HOBJ h, const std::string& value, int fullAccess = 0);
int FlagsOf(HOBJ h);
std::pair<int, std::string> LastError();
// A child of the object model's root list by name, INVALID_ID when none.
HOBJ RootChild(const std::string& name);

}  // namespace dh
