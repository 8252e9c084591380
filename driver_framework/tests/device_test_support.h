// Test support for the device entries: a temporary data directory, a device list, a fake device class
// and enumerator, and small readers over the object model's exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_enumerator.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"

namespace dftest {

// ---------------------------------------------------------------------------------------------
// Readers and writers over the exports (caller rights unless named otherwise)

inline HOBJ childByName(HOBJ list, const char* name) {
  // INVALID_ID is the answer for any nonzero return code, so tests can use this both to fetch an
  // entry and to check that it is absent.
  HOBJ found = INVALID_ID;
  if (zoPropListFindComp(&found, list, name, 0, 0, 0) != 0) return INVALID_ID;
  return found;
}

// Builds a component handle from the list's own handle: the upper 16 bits are kept and the lower
// 16 replaced by the slot. With a content handle of 0x00050000, slot 3 gives 0x00050003. The slot
// must fit in 16 bits, and nothing here checks that it is occupied; use isValid for that.
inline HOBJ slotOf(HOBJ list, unsigned slot) {
  UParam out{};
  if (zoCompGetParam(list, cpContentList, nullptr, 0, &out, 1, 0) != 0) return INVALID_ID;
  return HOBJ((uint32_t(out.value.hObj) & 0xFFFF0000u) | slot);
}

// A failed read is recorded as a non-fatal test failure and the helper still returns the cell,
// which starts as zero. A 0 next to a failed expectation is therefore no real reading.
inline int32_t getInt(HOBJ h, int index = 0) {
  UValue cell{};
  ValBuffer b{vtInt, 1, &cell};
  EXPECT_EQ(zoPropGetVal(h, &b, index, 0), 0);
  return cell.intVal;
}

inline std::string getText(HOBJ h, int index = 0) {
  // Zero-filling keeps the returned string terminated even if the call writes nothing. Text is
  // limited to this buffer, terminator included.
  char buffer[4096] = {};
  unsigned int size = sizeof(buffer);
  const int code = zoPropGetValAsStringEx(h, nullptr, buffer, &size, index, 0);
  EXPECT_EQ(code, 0);
  return buffer;
}

// Returns the code instead of expecting 0, so a test can also check that a write is refused. The
// default fullAccess of 0 writes with caller rights.
inline int setInt(HOBJ h, int32_t v, int fullAccess = 0) {
  UValue cell{};
  cell.intVal = v;
  ValBuffer b{vtInt, 1, &cell};
  return zoPropSetVal(h, &b, 0, smPlain, nullptr, 0, fullAccess);
}

inline int setText(HOBJ h, const std::string& text, int fullAccess = 0) {
  UValue cell{};
  // The cell borrows the characters of text, which outlives the call because it is held by
  // reference. The cast is needed only because pStr is not const.
  cell.pStr = const_cast<char*>(text.c_str());
  ValBuffer b{vtString, 1, &cell};
  return zoPropSetVal(h, &b, 0, smPlain, nullptr, 0, fullAccess);
}

// A failed query, a null name and an empty name all come back as an empty string.
inline std::string nameOf(HOBJ h) {
  UParam out{};
  if (zoCompGetParam(h, cpName, nullptr, 0, &out, 1, 0) != 0 || out.value.pStr == nullptr) return {};
  return out.value.pStr;
}

inline int32_t intParamOf(HOBJ h, int paramId) {
  UParam out{};
  EXPECT_EQ(zoCompGetParam(h, paramId, nullptr, 0, &out, 1, 0), 0);
  return out.value.intVal;
}

inline std::string textParamOf(HOBJ h, int paramId) {
  UParam out{};
  if (zoCompGetParam(h, paramId, nullptr, 0, &out, 1, 0) != 0 || out.value.pStr == nullptr) return {};
  return out.value.pStr;
}

// A handle counts as valid only if the query itself succeeds and reports a nonzero value.
inline bool isValid(HOBJ h) {
  UParam out{};
  return zoCompGetParam(h, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

// Any nonzero call code fails the test, even when the caller asks for it through code. A call that
// is meant to be refused therefore has to go to zoMethCall directly. The method's own result is
// separate and is returned unchecked.
inline int64_t callMethod(HOBJ method, std::vector<UParam> params = {}, int* code = nullptr) {
  int64_t result = 0;
  const int c = zoMethCall(method, params.empty() ? nullptr : params.data(), int(params.size()), &result, 0);
  if (code) *code = c;
  EXPECT_EQ(c, 0);
  return result;
}

// The number is stored in intVal whatever type is given; type changes only the tag that the callee
// sees.
inline UParam intValue(int32_t v, int type = ptInt) {
  UParam p{};
  p.type = type;
  p.value.intVal = v;
  return p;
}

// A new list registered in the object model's root, as the device manager's lists are; returns its component.
inline HOBJ newRootList(const char* name, int flags = cfReadAccess | cfWriteAccess) {
  HOBJ list = INVALID_ID;
  UParam root{};
  EXPECT_EQ(zoPropListCreate(&list, name, 0, flags, 0), 0);
  EXPECT_EQ(zoCompGetParam(0, cpContentList, nullptr, 0, &root, 1, 0), 0);
  // The slot goes in as the append marker and is returned as the handle of the registered
  // component. That differs from the handle in list, which is why deleteList has to look the list
  // up again.
  HOBJ slot = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(zoPropListRegisterList(root.value.hObj, list, &slot, 0), 0);
  return slot;
}

// Expects the component that newRootList returned, not the list's own handle. If the lookup fails,
// nothing is deleted and no failure is recorded.
inline void deleteList(HOBJ component) {
  UParam out{};
  if (zoCompGetParam(component, cpContentList, nullptr, 0, &out, 1, 0) == 0) zoPropListDelete(out.value.hObj, 1);
}

inline std::pair<int, std::string> lastError() {
  int code = 0;
  char text[2048] = {};
  // Passes the buffer's capacity in, so it has to be set before the call.
  unsigned int size = sizeof(text);
  objmodelGetLastError(&code, text, &size);
  return {code, text};
}

// ---------------------------------------------------------------------------------------------
// Fake device class and enumerator

struct FakeDeviceSpec {
  std::string serial = "TC000001";
  std::string deviceVersion = "1.2";
  int32_t firmwareVersion = 0x102;
  std::string firmwareVersionText = "1.02";
  int32_t deviceId = 1;
  // Must match a DebugWriter name in the flags file that the fixture writes. That entry directs
  // the output to the testcam file read by deviceLog().
  std::string logWriterName = "TestCam-001";
  std::string family = "TestCam";
  int16_t defaultRequestCount = 4;
};

// A device whose behaviour is set through public fields: a test changes them between calls and
// then reads back what WriteToHardware recorded.
class FakeDevice : public zo::DeviceBase {
 public:
  FakeDevice(HOBJ deviceList, const FakeDeviceSpec& s)
      : DeviceBase(deviceList, "TestProduct", "TestModel", s.family, s.family + "Family", s.serial, "testlib",
                   s.deviceVersion, s.firmwareVersion, s.deviceId, 1, 1, s.firmwareVersionText, s.logWriterName,
                   s.defaultRequestCount) {}

  std::string GetDriverLibName() const override { return "testlib"; }
  int GetUserDataMemorySize() const override { return memorySize; }
  // The throwing cases leave before anything is recorded, so written and writes keep their earlier
  // values. A nonzero writeResult still stores the block and counts the call.
  int WriteToHardware(const uint8_t* block, size_t size) override {
    if (writeThrows == 1) throw zo::Ezo("device gone", -2122);
    if (writeThrows == 2) throw std::runtime_error("no memory");
    written.assign(block, block + size);
    ++writes;
    return writeResult;
  }
  // Falls back to the default both when no list was assigned and when the assigned one has since
  // been deleted.
  HOBJ GetLibWideFeatureList(HOBJ defaultHandle) override {
    return callbacks != INVALID_ID && isValid(callbacks) ? callbacks : defaultHandle;
  }

  int memorySize = 512;
  int writeResult = 0;
  int writeThrows = 0;  // 1 zo::Ezo, 2 std::exception
  int writes = 0;
  std::vector<uint8_t> written;
  HOBJ callbacks = INVALID_ID;
};

// Finds the devices named in serials; each Enumerate adds the ones not yet known.
class FakeEnumerator : public zo::DeviceEnumerator {
 public:
  FakeEnumerator(HOBJ deviceList, zo::LogMsgWriter* log, std::vector<std::string> serials)
      : DeviceEnumerator(deviceList, log), m_serials(std::move(serials)) {}

  // Returns the total number of known devices, not the number added by this call, so a repeated
  // run that finds nothing new still reports them all.
  int Enumerate() override {
    for (const std::string& serial : m_serials) {
      if (FindDevice(serial)) continue;
      FakeDeviceSpec spec;
      spec.serial = serial;
      // The cast relies on AddDevice returning the very object passed in. The callbacks handle is
      // set only afterwards, so while the device is being added GetLibWideFeatureList still gives
      // the default.
      auto& device = static_cast<FakeDevice&>(AddDevice(std::make_unique<FakeDevice>(deviceList(), spec)));
      device.callbacks = callbacksList();
    }
    return int(DeviceCount());
  }

  // Public, so a test can change what the next Enumerate finds.
  std::vector<std::string> m_serials;
};

// ---------------------------------------------------------------------------------------------
// Fixture: a temporary data directory with a debug-flags file, and a device list

inline std::string readFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, so a missing log looks like an empty
  // one.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zo_h11_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dataDir = pattern;
    std::filesystem::create_directories(m_dataDir / "Logs");
    // The directory, this variable and the flags file are all in place before the device list and
    // any device are created.
    setenv("ZOORVANT_DUZUDAV_DATA_DIR", m_dataDir.c_str(), 1);
    writeDebugFlags(
        "<DebugWriter name=\"TestCam-001\" flags=\"111110\" outputmask=\"100\" outputfile=\"STDLOGDIR/testcam\" "
        "fileFormat=\"text\" />\n"
        "<DebugWriter name=\"Torvik-007\" flags=\"0\" outputmask=\"0\" />\n");
    m_devices = newRootList("Devices");
  }

  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, in which case the list may
    // never have been created.
    if (m_devices != INVALID_ID) deleteList(m_devices);
    unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(m_dataDir, ignored);
  }

  void writeDebugFlags(const std::string& writers) {
    // The temporary stream is closed at the end of the statement, so the file is complete on
    // return. Each call replaces the earlier contents.
    std::ofstream(m_dataDir / "Logs" / "zoDebugFlags.zod")
        << "<?xml version=\"1.0\"?>\n<DebugWriterList>\n" << writers << "</DebugWriterList>\n";
  }

  std::string deviceLog() const { return readFile(m_dataDir / "Logs" / "testcam.txt"); }

  // The caller owns the device. Held in a local of the test body, it is destroyed before TearDown
  // deletes the list it was built on.
  std::unique_ptr<FakeDevice> makeDevice(const FakeDeviceSpec& spec = FakeDeviceSpec()) {
    return std::make_unique<FakeDevice>(m_devices, spec);
  }

  std::filesystem::path m_dataDir;
  HOBJ m_devices = INVALID_ID;
};

}  // namespace dftest
