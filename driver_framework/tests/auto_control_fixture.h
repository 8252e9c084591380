// Test fixture of the camera auto control: a base setting with a camera list (gain, exposure, the
// auto-control features), a derived setting, a camera device function object and test images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "driver_framework/camera_auto_control.h"
#include "driver_framework/driver_services.h"
#include "driver_framework/image_layout_2d.h"
#include "request_fixture.h"
#include "support/log_writer.h"

namespace zo::test {

// The driver as the camera object sees it: a log writer and nothing else.
class CameraDriverStub : public DriverServices {
 public:
  CameraDriverStub() : log(std::make_unique<LogMsgWriter>("h23test", "zoDebugFlags.zod")) {}
  LogMsgWriter* GetLogWriter() const override { return log.get(); }
  CFuncObj* GetDeviceFuncObj() const override { return nullptr; }
  HOBJ GetDefaultSetting() const override { return -1; }
  HOBJ GetInfoList() const override { return -1; }
  HOBJ GetBufferPartTemplate() const override { return -1; }
  HOBJ GetImageBufferTemplate() const override { return -1; }
  bool InstallBuffer(CImageLayout2D*, int, int, int, uint8_t, int, int, int, bool) override { return false; }
  bool InstallBuffer(CProcHead&, CImageLayout2D*&, int, int, int, uint8_t, int, int, int) override { return false; }
  int GetImageProcessingOptimization() const override { return 0; }
  int QueueRequestReturn(int, CProcHead*, bool) override { return 0; }

  std::unique_ptr<LogMsgWriter> log;
};

// A camera that exposes the controller's protected steps.
class TestCamera : public CCameraDeviceFuncObj {
 public:
  using CCameraDeviceFuncObj::CCameraDeviceFuncObj;
  int Execute(CProcHead*) override { return 0; }
  CFuncObjData* CreateData() override { return new CCameraDeviceData; }
  int GetRawFormat(int) override { return ibpfMono8; }

  void SetHeld(double gain, int32_t exposure) {
    m_gain = gain;
    m_exposure = exposure;
  }
  void Apply(HOBJ parameters, bool agc, bool aec, double factor) { ApplyCorrection(parameters, agc, aec, factor); }
  int createdCallbacks = 0;
  void OnAutoControlFeaturesCreated(HOBJ, HOBJ, HOBJ) override { ++createdCallbacks; }
};

// Positions inside the camera list.
enum : uint16_t { kGain = 0, kExposure = 1, kParams = 2, kMode = 3, kAgc = 4, kAec = 5, kHdr = 6 };

class AutoControlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void BuildTree();

  // Handle of entry i of the camera list of a setting (base by default).
  HOBJ Cam(uint16_t i, HOBJ settingList = -1) const;
  // Handle of entry i of AutoControlParameters of the base setting.
  HOBJ Param(uint16_t i) const;
  HOBJ ParamList() const;
  // Switches AGC and AEC of the base setting and runs the change handling.
  void SetAuto(bool agc, bool aec);
  // Reads the base setting into data object 0 for format and runs the controller once.
  void Run(const CImageLayout2D* layout, int format, unsigned int requestCount = 1);

  std::string m_root;
  std::unique_ptr<DebugOutputCapture> m_capture;
  std::unique_ptr<CameraDriverStub> m_driver;
  std::unique_ptr<TestCamera> m_camera;
  HOBJ m_top = -1;
  HOBJ m_settings = -1;
  HOBJ m_base = -1;       // the base setting's list component
  HOBJ m_baseList = -1;   // its content
  HOBJ m_cameraList = -1; // the camera list component in the base setting
  HOBJ m_aoi = -1;        // the AOI list the auto control derives its "Aoi" from
  HOBJ m_callbacks = -1;
};

// An image of format whose every pixel has value; line pitch at least the default (extra bytes
// are filled with 0xFF so a reader that ignores the pitch sees them).
std::unique_ptr<CImageLayout2D> MakeImage(int format, int width, int height, int pitch = 0);
// Writes value to pixel (x, y) of an image made by MakeImage.
void SetPixel(CImageLayout2D& image, int x, int y, uint32_t value);
void FillImage(CImageLayout2D& image, const std::function<uint32_t(int, int)>& value);

}  // namespace zo::test
