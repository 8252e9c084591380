// zo::CVirtualDeviceFunc: the device function object of a simulated device: its "Camera" features, the
// request preparation and the generator thread that fills and hands on its requests (large ones through
// a completion thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver_framework/device_func_obj.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/request_queue.h"
#include "support/string_utils.h"
#include "support/sync.h"
#include "support/thread.h"
#include "test_image_generator.h"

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
    bool loaded = false;  // filled from a setting at least once
  };

  // Builds the "Camera" feature lists in the driver's setting template and starts the generator
  // thread. The time base of the time stamps starts when construction ends.
  explicit CVirtualDeviceFunc(CDriver* driver);
  // Ends the threads (Close) when the driver has not done so.
  ~CVirtualDeviceFunc() override;

  // Called on the thread that queues the request: copies the setting into the request's record and lays
  // the request out. Object-model failures raise.
  int Prepare(CProcHead* request) override;
  // A test pattern depends on the setting alone; the image directory picks a new file, and with it
  // perhaps a new format, for every request.
  bool IsPrepareRepeatable(CProcHead& request) override;
  // Worker thread: queues the request for the generator thread; always 0.
  int Execute(CProcHead* request) override;
  int ExecuteTrial(CProcHead* request) override { return Execute(request); }
  // Lays out the record's second layout on a buffer without memory; the successor's result.
  int UpdateBufferLayout(CProcHead* request) override;
  // Ends the generator thread, which hands every remaining request back, then the completion thread.
  // Called by the driver object's thread; safe to call more than once.
  void Close() override;
  CFuncObjData* CreateData() override { return new CData; }
  // Code 4 (abort): the queued requests and the one being delayed return as aborted. Others are ignored.
  int DeviceControl(int code, void* data, int flag) override;
  int GetRawFormat(int setting) override;

  // Generator thread: fills the request's record layout and makes it the request's current layout.
  // Layout errors raise; a pattern no generator knows raises zo::EInternalError.
  void GenerateImage(CProcHead* request);
  // Describes the image (and the JPEG and ramp parts) in the request's buffer parts; layoutOnly takes the
  // record's second layout.
  void UpdateBufferParts(CProcHead* request, bool layoutOnly);

  // "PseudoMethod@iiIfs" and "PseudoSleepMethod@i" of the "PseudoFeatures" list; any thread.
  static int64_t PseudoMethodStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                                  unsigned int count);
  int PseudoSleep();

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
  void RegisterPseudoMethods(HOBJ pseudoFeatures);

  // Request preparation
  CData& DataOf(CProcHead* request);
  void ReadSetting(CProcHead* request, CData& data);
  int RequestPixelFormat(CData& data);
  void LayOut(CProcHead* request, CData& data, int format);

  // Acquisition
  static uint32_t ThreadImageGenerator(void* self);
  static uint32_t ThreadRequestCompletion(void* self);
  void HandOn(CProcHead* request);
  void GenerateNext(CRQItem& item);
  void FillRequest(CProcHead* request);
  int FrameDelayMs(const CData& data);
  void FinishGenerated(CProcHead* request, std::vector<CProcHead*>& aborted);
  void DrainAbortedRequests(std::vector<CProcHead*>& aborted);
  void CompleteNext(CProcHead* request);
  void CompleteRequest(CProcHead* request);
  void WriteRequestInfo(CProcHead* request, const CData& data);
  void ReturnWithoutChain(CProcHead* request, int result) noexcept;
  void ReportThreadException(const char* function, CProcHead* request);
  void MarkFailed(CProcHead* request) noexcept;
  void SetResultNoThrow(CProcHead* request, int result) noexcept;
  void ReturnRemainingRequests();
  void StartThreads();

  CDriver* m_pVirtualDriver;
  HOBJ m_hCamera = -1;

  CRQueue m_generationQueue;  // items waiting for the generator thread
  CThread m_generatorThread;  // fills, paces and hands on every request, but large ones
  CRQueue m_completionQueue;  // large images handed on by the completion thread, and those after them
  CThread m_completionThread;
  std::atomic<int> m_completionPending{0};  // items given to the completion thread, not yet handed on
  std::atomic<bool> m_completionStarted{false};
  CEvent m_pacingEvent{false, false, nullptr};  // ends a frame-delay wait early
  CCriticalSection m_deviceLock;                 // the abort flag, the delay and the signalling of items
  bool m_abort = false;                          // guarded by m_deviceLock
  size_t m_generating = 0;  // guarded by m_deviceLock: items given to the generator, not yet signalled by it
  std::atomic<bool> m_closing{false};            // set by Close: no more delays, requests return aborted
  bool m_closed = false;                         // Close has run; owner thread only
  StopWatch m_timeBase;                          // time stamps count from here
  TestImageGenerator m_generator;                // generator thread only
  uint32_t m_fileCounter = 0;                    // next file of an image directory; preparing threads
  CCriticalSection m_fileLock;                   // m_fileCounter
  int64_t m_frameCounter = 0;                    // the thread that hands on (one at a time, see HandOn)
};

inline LogMsgWriter* ObjectHandlerLogWriter(CVirtualDeviceFunc& func) { return func.DeviceLog(); }

}  // namespace zo
