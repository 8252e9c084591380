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

// Tree under the object model's root: <device>/Methods and <device>/ImagingSubsystem/Requests/
// Request<n> with "State", "Result", "BufferParts", "Image" and "Info" at positions 0 to 4.
// Thread-safe: the methods may run on several threads at once.
class DriverObject {
 public:
  static constexpr int kRequestCount = 4;
  static constexpr int kWidth = 16;
  static constexpr int kHeight = 4;

  // startResult is what "AcquisitionStart@i" answers.
  DriverObject(const std::string& deviceName, int startResult);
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

 private:
  struct Request {
    HOBJ state = -1;
    HOBJ result = -1;
    HOBJ data = -1;
    HOBJ frameNr = -1;
    std::vector<uint8_t> pixels;
  };

  void buildMethods();
  void buildRequests();
  void fill(Request& request, int frame);

  HOBJ m_root = -1;
  int m_startResult;
  std::mutex m_mutex;  // guards the request states, m_frames and m_results
  std::condition_variable m_resultReady;
  std::vector<Request> m_requests;
  int m_frames = 0;
  std::deque<int> m_results;
};

}  // namespace test_driver
