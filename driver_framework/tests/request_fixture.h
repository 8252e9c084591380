// Test fixture of the request lists: a stand-in driver object with its templates, chain and captured log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_framework/driver_services.h"
#include "driver_framework/func_obj.h"
#include "driver_framework/image_buffer_list.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "objmodel/objmodel.h"
#include "platform/debug_output.h"
#include "support/access_layer.h"
#include "support/log_writer.h"

namespace zo::test {

inline std::string MakeTempDirectory(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Collects the system debug output of this process while it lives.
class DebugOutputCapture {
 public:
  DebugOutputCapture() {
    previous_ = platform::SetDebugOutputSink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(text);
    });
  }
  ~DebugOutputCapture() { platform::SetDebugOutputSink(previous_); }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
  }

 private:
  platform::DebugOutputSink previous_;
  mutable std::mutex mutex_;
  std::string text_;
};

inline int CountOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// A chain element that does nothing but count its calls.
class NullFuncObj : public CFuncObj {
 public:
  NullFuncObj(DriverServices* driver, const std::string& name) : CFuncObj(driver, name) {}
  int Execute(CProcHead*) override { return 0; }
  CFuncObjData* CreateData() override { return new CFuncObjData; }
};

// Heap memory that claims to come from a variable-size pool region.
class RegionBuffer : public CBuffer {
 public:
  RegionBuffer() : CBuffer(0, 0) {}
  ~RegionBuffer() override { ReleaseMemory(); }
  void* Allocate(size_t size, size_t& allocated) override {
    allocated = size;
    return size ? new char[size] : nullptr;
  }
  void Free(void* memory) override { delete[] static_cast<char*>(memory); }
  bool IsFromVariableSizePool() const override { return true; }
};

// Stand-in for the driver object: templates, a chain head, element and tail, and the buffer
// installation forms the chain tail uses.
class FakeDriver : public DriverServices {
 public:
  FakeDriver();
  ~FakeDriver() override;

  LogMsgWriter* GetLogWriter() const override { return log.get(); }
  bool SupportsOptionalFeature(int id) override { return id < 32 && (optionalFeatures & (1u << id)) != 0; }
  void RegisterAdditionalRequestProperties(HOBJ, RequestInfoDescriptorMap& map) override {
    for (const auto& d : extraDescriptors) map[d.id] = d;
  }
  CFuncObj* GetDeviceFuncObj() const override { return head.get(); }
  HOBJ GetDefaultSetting() const override { return setting; }
  HOBJ GetInfoList() const override { return info; }
  HOBJ GetBufferPartTemplate() const override { return bufferPartTemplate; }
  HOBJ GetImageBufferTemplate() const override { return imageBufferTemplate; }
  bool InstallBuffer(CImageLayout2D* layout, int format, int width, int height, uint8_t deletionMode, int memoryMode,
                     int dataOffset, int footerSize, bool lock) override;
  bool InstallBuffer(CProcHead& request, CImageLayout2D*& layout, int format, int width, int height,
                     uint8_t deletionMode, int memoryMode, int dataOffset, int footerSize) override;
  int GetImageProcessingOptimization() const override { return 0; }
  int QueueRequestReturn(int result, CProcHead* request, bool countsAsError) override {
    returned.push_back({result, request, countsAsError});
    return 0;
  }

  // Builds the request template and the "RequestInfo" switches.
  void BuildTemplates();
  // A request list derived from the template, registered in "Requests".
  HOBJ AddRequestList(const std::string& name);
  std::unique_ptr<CProcHead> AddRequest(const std::string& name = "Request0");

  struct Returned {
    int result;
    CProcHead* request;
    bool countsAsError;
  };

  std::string dataDir;
  std::unique_ptr<LogMsgWriter> log;
  HOBJ top = -1;  // the driver's own top list (its own handle)
  HOBJ internal = -1;
  HOBJ requestTemplate = -1;
  HOBJ setting = -1;
  HOBJ info = -1;
  HOBJ alignment = -1;
  HOBJ requests = -1;
  HOBJ control = -1;
  HOBJ bufferPartTemplate = -1;
  HOBJ imageBufferTemplate = -1;
  HOBJ settingUsed = -1;
  uint32_t optionalFeatures = 0;
  std::vector<RequestInfoDescriptor> extraDescriptors;
  std::unique_ptr<CFuncObj> head;
  std::unique_ptr<CFuncObj> element;
  std::unique_ptr<CBufferFunc> tail;
  std::vector<Returned> returned;
  int installs = 0;
  bool failNextInstall = false;
};

// One stand-in driver per test with a private log directory.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string m_root;
  std::unique_ptr<DebugOutputCapture> m_capture;
  std::unique_ptr<FakeDriver> m_driver;
};

// Reads attributes of a component through the object model's exports.
int Flags(HOBJ h);
int Type(HOBJ h);
int Visibility(HOBJ h);
std::string Name(HOBJ h);
std::string Doc(HOBJ h);
int ValCount(HOBJ h);
HOBJ Child(HOBJ listComponent, unsigned int position);
bool HasChild(HOBJ listComponent, const std::string& name);
void* ReadPointer(HOBJ h, int index = 0);
void WritePointer(HOBJ h, const void* value);

}  // namespace zo::test
