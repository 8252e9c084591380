// The test driver's driver object: a small tree with the methods the device manager binds, whose
// requests are filled with a ramp at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"

namespace test_driver {

// The image every request carries: a pixel format (1 Mono8, 4 YUV422Packed or 30 RGB888Planar)
// and its size.
struct ImageFormat {
  int pixelFormat = 1;
  int width = 16;
  int height = 4;
};

// Tree under the object model's root: <device>/Methods, <device>/ImagingSubsystem/Setting/Base,
// .../ImageRequestCtrl/Base and .../Requests/Request<n> with "State", "Result", "BufferParts",
// "Image" and "Info" at positions 0 to 4. With maintenance on, also the lists "Info",
// "Statistics", "System", "DeviceSpecificData", "ImagingSubsystem/ImageMemoryManager",
// "IOSubSystem" (with "Update@v" and the program "HardwareRealTimeController/HRTCtrl_0") and
// "CameraDescriptions" (with "Desc0"), and the methods that save to the default setting.
// Thread-safe: the methods may run on several threads at once.
class DriverObject {
 public:
  static constexpr int kRequestCount = 4;

  // startResult is what "AcquisitionStart@i" answers.
  DriverObject(const std::string& deviceName, int startResult, const ImageFormat& format, bool maintenance);
  ~DriverObject();
  DriverObject(const DriverObject&) = delete;
  DriverObject& operator=(const DriverObject&) = delete;

  HOBJ rootList() const { return m_root; }

  int acquisitionStart() const { return m_startResult; }
  int requestSingle();
  int waitFor(int timeoutMs, int queue);
  int unlock(int requestNr);
  int reset();
  int resultQueueCount(int queue);
  int saveSettings(const char* name, int storageFlags, int scope);
  int loadSettings(const char* name, int storageFlags, int scope);
  // A new list name in the list listName of "ImagingSubsystem" ("Setting" or "ImageRequestCtrl").
  int createNamedList(const char* listName, const char* name, HOBJ* pCreated);

 private:
  struct Request {
    HOBJ state = -1;
    HOBJ result = -1;
    HOBJ data = -1;
    HOBJ frameNr = -1;
    HOBJ frameID = -1;
    HOBJ exposeStart = -1;
    HOBJ timeStamp = -1;
    std::vector<uint8_t> pixels;
  };

  void buildMethods(bool maintenance);
  void buildSettings();
  void buildRequests();
  void buildImage(HOBJ image);
  void buildMaintenanceLists();
  void fill(Request& request, int frame);

  HOBJ m_root = -1;
  HOBJ m_imaging = -1;
  int m_startResult;
  ImageFormat m_format;
  size_t m_dataSize = 0;
  std::mutex m_mutex;  // guards the request states, m_frames and m_results
  std::condition_variable m_resultReady;
  std::vector<Request> m_requests;
  int m_frames = 0;
  std::deque<int> m_results;
};

}  // namespace test_driver
