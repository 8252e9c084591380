// zo::CVirtualDeviceFunc: the device function object of a simulated device and its "Camera" features.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver_framework/device_func_obj.h"
#include "driver_framework/image_layout_2d.h"

namespace zo {

class CDriver;
class LogMsgWriter;

// Slots of the "Camera" list.
enum TVirtualCameraSlot : int {
  vcsBufferPartCount = 0,
  vcsAoi = 1,
  vcsAoiMode = 2,
  vcsPixelFormat = 3,
  vcsGain_dB = 4,
  vcsTestMode = 5,
  vcsChannelBitDepth = 6,
  vcsPaddingX = 7,
  vcsTapsXGeometry = 8,
  vcsTapsYGeometry = 9,
  vcsFrameDelay_us = 10,
  vcsImageDirectory = 11,
  vcsImageType = 12,
  vcsBayerMosaicParity = 13,
  vcsTestImageBarWidth = 14,
  vcsUserData = 15,
  vcsImageRequestTimeout_ms = 16,
  vcsPseudoFeatures = 17
};

// Test modes with a meaning of their own in the feature logic.
enum TVirtualTestMode : int {
  vtmMovingMonoRamp = 3,
  vtmMovingBayerDataRamp = 10,
  vtmImageDirectory = 12,
  vtmEmptyMonoBuffer = 23
};

// Maps a transfer pixel format to the test mode and channel bit depth it produces; unknown formats
// leave both unchanged.
inline constexpr int kMono8 = 1;

bool TestModeFromPixelFormat(int pixelFormat, int bayerParity, int& testMode, int& channelBitDepth);

class CVirtualDeviceFunc : public CDeviceFuncObj {
 public:
  // Per-request record; filled from the request's setting.
  class CData : public CDeviceFuncData {
   public:
    CImageLayout2D layout{kMono8};
    CImageLayout2D layoutOnly{kMono8};
    int bufferPartCount = 1;
    int aoiX = -1, aoiY = -1, aoiW = -1, aoiH = -1;
    int aoiMode = 1;
    double gain = -1.0;
    int testMode = vtmMovingMonoRamp;
    bool raw = false;
    int channelBitDepth = 8;
    int paddingX = 0;
    int imageTypes = 1;
    int bayerParity = -1;
    int frameDelay_us = 20000;
    int requestTimeout_ms = 0;
    int barWidth = 32;
    std::string imageDirectory;
    std::string currentImageFile;
    bool lastFile = false;
    std::vector<std::string> userData;
    int64_t frameID = -1;
    int tapsX = 0, tapsY = 0;
  };

  // Builds the "Camera" feature lists in the driver's setting template.
  explicit CVirtualDeviceFunc(CDriver* driver);
  ~CVirtualDeviceFunc() override;

  int Execute(CProcHead* request) override;
  CFuncObjData* CreateData() override { return new CData; }
  int GetRawFormat(int settingIndex) override;

  // Shows and hides the features of one setting's "Camera" list to fit its mode. 0 or the error code.
  int CameraPropChanged(HOBJ cameraList);
  // The raw-format category of the images of a "Camera" list.
  int RawFormatOfCameraList(HOBJ cameraList) const;
  HOBJ GetCameraList() const { return m_hCamera; }
  LogMsgWriter* DeviceLog() const;

 private:
  void CreateFeatureLists(HOBJ settingTemplate, const char* listName);
  void RegisterCameraProperties(HOBJ camera);
  void RegisterPseudoFeatures(HOBJ camera);
  void RegisterChangeHandler(HOBJ camera);
  void UpdateVisibility(HOBJ cameraList);
  void FillRamp(CProcHead* request);

  CDriver* m_pVirtualDriver;
  HOBJ m_hCamera = -1;
};

inline LogMsgWriter* ObjectHandlerLogWriter(CVirtualDeviceFunc& func) { return func.DeviceLog(); }

}  // namespace zo
