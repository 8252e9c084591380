// The request object: the in-memory counterpart of one request list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver_framework/image_buffer_list.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/request_format_state.h"
#include "objmodel/objmodel.h"
#include "support/string_utils.h"
#include "support/sync.h"

namespace zo {

class DriverServices;

// What a device tells about one part of a multi-part buffer.
struct BufferPartDescription {
  void* address = nullptr;
  int64_t dataSize = 0;
  int64_t dataType = 1;
  int32_t pixelFormat = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t offsetX = 0;
  int64_t offsetY = 0;
  int64_t paddingX = 0;
  int64_t bayerMosaicParity = -1;
  int64_t bytesPerPixel = 0;
  int64_t channelCount = 1;
  std::vector<int64_t> channelBitDepth;
  std::vector<std::string> channelDesc;
  std::vector<int64_t> channelOffset;
  std::vector<int64_t> linePitch;
  std::vector<int64_t> pixelPitch;
  int64_t sourceID = 0;
  int64_t regionID = 0;
  int64_t groupID = 0;
};

// Bits of the capture-value change mask.
enum TRequestInfoChange : uint32_t {
  ricFrameID = 0x1,
  ricFrameNr = 0x2,
  ricExposeTime_us = 0x4,
  ricExposeStart_us = 0x8,
  ricTimeStamp_us = 0x10,
  ricGain_dB = 0x20,
  ricMissingData_pc = 0x40,
  ricVideoChannel = 0x80
};

// One request of a driver object. The worker thread, the device function object's threads and
// application threads reach it: state changes and stored processing results take the request lock,
// publishing takes the results lock inside the object model's component-access lock; everything else
// is called by the thread that owns the request in its life cycle.
class CProcHead {
 public:
  // Scratch space of the device function object, owned by the request.
  struct DeviceWorkingBlock {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> values;
    bool pending = false;  // cleared each time the request is prepared
  };

  // Binds the request list's entries; raises the object-model exception of a failed call.
  CProcHead(HOBJ requestList, DriverServices* driver);
  CProcHead(const CProcHead&) = delete;
  CProcHead& operator=(const CProcHead&) = delete;
  virtual ~CProcHead();
  // Data size of the current image layout, 0 without one.
  virtual uint64_t GetBufferSize() const;
  // Publishes the capture values and the processing results, then clears both.
  virtual void UpdateRequestInfo();

  int GetNumber() const { return m_number; }
  HOBJ GetList() const { return m_hList; }
  DriverServices* GetDriver() const { return m_pDriver; }
  uint32_t GetSequenceNumber() const { return m_sequenceNumber; }
  void SetSequenceNumber(uint32_t number) { m_sequenceNumber = number; }

  // Request control and setting
  void BindRequestControl(HOBJ control);
  HOBJ GetRequestControl() const { return m_hControl; }
  HOBJ GetModeHandle() const { return m_hMode; }
  void RefreshFromRequestControl();
  int GetRequestQueue() const { return m_requestQueue; }
  int GetResultQueue() const { return m_resultQueue; }
  HOBJ GetSetting() const { return m_hSetting; }
  HOBJ GetSettingFirstComponent() const { return m_hSettingFirst; }
  int GetSettingIndex() const { return int(uint32_t(m_hSetting) & 0xFFFF); }
  HOBJ GetSettingEntry(int position) const { return position == 3 ? m_hSettingEntry3 : m_hSettingEntry4; }
  bool IsSettingChanged() const { return m_settingChanged; }
  void ClearSettingChanged() { m_settingChanged = false; }
  // What the whole chain prepared for this request last; 0 when that is nothing that may be kept.
  uint64_t GetPreparationKey() const { return m_preparationKey; }
  void SetPreparationKey(uint64_t key) { m_preparationKey = key; }

  // State and result. SetRequestState returns 0 when the old state was expected, -1 otherwise.
  int SetRequestState(int newState, int expectedState, bool force);
  int GetRequestState() const;
  void SetRequestResult(int code);
  int GetLastResult() const { return m_lastResult; }
  void SetImageProcessingResult(uint16_t elementId, int32_t result);
  // False when the element stored none since the last publication.
  bool GetImageProcessingResult(uint16_t elementId, int32_t& result) const;

  // Image layouts. SetImageLayout makes layout (not owned) the current one and hands it to the
  // "Image" list; DetachImageLayout takes it back from there.
  void SetImageLayout(CImageLayout2D* layout);
  CImageLayout2D* DetachImageLayout();
  CImageLayout2D* GetImageLayout() const { return m_pImageLayout; }
  void SetCurrentImageLayout(CImageLayout2D* layout) { m_pImageLayout = layout; }
  CImageLayout2D& GetCaptureLayout() { return *m_pCaptureLayout; }
  CImageLayout2D& GetUserLayout() { return *m_pUserLayout; }
  CImageBuffer& GetImageBuffer() { return *m_pImageBuffer; }
  bool HasUserBuffer() const { return m_pUserLayout->GetBuffer() != nullptr; }
  bool IsUserBufferUsed() const { return m_userBufferUsed; }
  void SetUserBufferUsed(bool used) { m_userBufferUsed = used; }
  int GetInstallsToSkip() const { return m_installsToSkip; }
  void SetInstallsToSkip(int count) { m_installsToSkip = count; }
  // Checks the application's buffer described in the "Image" list and installs it; 0, or -2138
  // (no address), -2139 (misaligned) or -2123 (size 0). Raises std::invalid_argument for an
  // alignment that is not a power of two.
  int ValidateAndConfigureUserBuffer();

  // Buffer parts
  HOBJ ResizeBufferPartList(unsigned int count);
  unsigned int GetBufferPartCount() const;
  HOBJ GetBufferPartList(unsigned int index) const;
  void UpdateBufferPartProperties(unsigned int index, const BufferPartDescription& part, bool hasSizeInformation);
  void SetBufferPartFeatureVisibility(unsigned int index, int64_t dataType, bool hasSizeInformation);
  void UpdateSelectedBufferPart();
  int GetSelectedBufferPart() const { return m_selectedBufferPart; }
  void SetSelectedBufferPart(int index) { m_selectedBufferPart = index; }

  // Capture values; a setter marks its value for publication when it differs from the published one.
  void SetFrameID(int64_t v) { MarkIfChanged(m_frameID, v, ricFrameID); }
  void SetFrameNr(int64_t v) { MarkIfChanged(m_frameNr, v, ricFrameNr); }
  void SetExposeTime_us(int32_t v) { MarkIfChanged(m_exposeTime_us, v, ricExposeTime_us); }
  void SetExposeStart_us(int32_t v) { MarkIfChanged(m_exposeStart_us, v, ricExposeStart_us); }
  void SetTimeStamp_us(int64_t v) { MarkIfChanged(m_timeStamp_us, v, ricTimeStamp_us); }
  void SetGain_dB(double v) { MarkIfChanged(m_gain_dB, v, ricGain_dB); }
  void SetMissingData_pc(double v) { MarkIfChanged(m_missingData_pc, v, ricMissingData_pc); }
  void SetVideoChannel(int32_t v) { MarkIfChanged(m_videoChannel, v, ricVideoChannel); }
  int64_t GetFrameID() const { return m_frameID; }
  int64_t GetFrameNr() const { return m_frameNr; }
  int64_t GetTimeStamp_us() const { return m_timeStamp_us; }
  uint32_t GetChangeMask() const { return m_changeMask; }

  // Timing: three stop watches and four durations in seconds.
  StopWatch& GetStopWatch(int index) { return m_stopWatches[index]; }
  double m_queueTime = 0.0;
  double m_captureTime = 0.0;
  double m_imageProcessingTime = 0.0;
  double m_formatConversionTime = 0.0;

  // Used by the thread that owns the request in its life cycle.
  RequestFormatState& GetFormatState() const { return m_formatState; }

  CCriticalSection& GetRequestLock() { return m_requestLock; }
  DeviceWorkingBlock& GetWorkingBlock() { return *m_pWorkingBlock; }
  void DumpToLogFile() const;

 private:
  template <typename T>
  void MarkIfChanged(T& member, T value, uint32_t bit) {
    // The members mirror the read-only info properties, so an equal value needs no write.
    if (member == value && (m_changeMask & bit) == 0) return;
    member = value;
    m_changeMask |= bit;
  }
  void BindInfo();
  void ReadCaptureDefaults();
  void BindSetting(HOBJ setting);
  void UpdateInfoVisibility(HOBJ requestInfo);
  void PublishCaptureValues();
  void PublishProcessingResults();
  int32_t* FindProcessingResult(uint16_t elementId);  // caller holds m_requestLock or m_resultsLock
  HOBJ PartEntry(unsigned int index, unsigned int position) const;
  void WriteBufferPart(unsigned int index, const BufferPartDescription& part);
  LogMsgWriter* Log() const;

  HOBJ m_hList;
  int m_number;
  uint32_t m_sequenceNumber = 0;
  DriverServices* m_pDriver;
  HOBJ m_hState = -1;
  HOBJ m_hResult = -1;
  int m_lastResult = 0;
  // The value of "State": read-only outside the library and written only by SetRequestState, so it is kept
  // here and never read back. Guarded by m_requestLock.
  int m_state = 0;
  HOBJ m_hInfoFirst = -1;
  HOBJ m_hInfo[9];
  HOBJ m_hProcessingResults = -1;  // the "ImageProcessingResults" list component
  HOBJ m_hBufferParts = -1;
  HOBJ m_hBufferPartsFirst = -1;
  int m_requestInfoPos = -1;
  HOBJ m_hAlignment = -1;
  HOBJ m_hControl = -1;
  HOBJ m_hMode = -1;
  HOBJ m_hSettingProp = -1;
  HOBJ m_hRequestQueue = -1;
  HOBJ m_hResultQueue = -1;
  int m_requestQueue = 0;
  int m_resultQueue = 0;
  HOBJ m_hSetting = -1;
  HOBJ m_hSettingFirst = -1;
  HOBJ m_hSettingEntry3 = -1;
  HOBJ m_hSettingEntry3First = -1;
  HOBJ m_hSettingEntry4 = -1;
  int m_settingChangeCounter = -1;
  bool m_settingChanged = false;
  uint64_t m_preparationKey = 0;
  int m_requestInfoChangeCounter = -1;
  CImageLayout2D* m_pImageLayout = nullptr;
  std::unique_ptr<CImageLayout2D> m_pCaptureLayout;
  std::unique_ptr<CImageLayout2D> m_pUserLayout;
  bool m_userBufferUsed = false;
  int m_installsToSkip = 0;
  int m_selectedBufferPart = -1;
  int64_t m_frameID = -1;
  int64_t m_frameNr = -1;
  int32_t m_exposeTime_us = -1;
  int32_t m_exposeStart_us = -1;
  int64_t m_timeStamp_us = -1;
  double m_gain_dB = -1.0;
  double m_missingData_pc = 0.0;
  int32_t m_videoChannel = 0;
  uint32_t m_changeMask = 0;
  // Results of this request's chain elements by element id, in the order they were first set; a short
  // list that keeps its capacity, so a frame allocates nothing. Guarded by m_requestLock and m_resultsLock.
  std::vector<std::pair<uint16_t, int32_t>> m_processingResults;
  // What this request last wrote into each entry of "ImageProcessingResults" (read-only for everyone
  // else), so that unchanged entries are not read again for every frame; guarded by m_resultsLock.
  std::vector<int64_t> m_publishedResults;
  std::vector<int32_t> m_frameResults;  // scratch of PublishProcessingResults; guarded by m_resultsLock
  StopWatch m_stopWatches[3];
  std::unique_ptr<CImageBuffer> m_pImageBuffer;
  mutable CCriticalSection m_requestLock;  // state changes and stored processing results
  CCriticalSection m_resultsLock;          // publishing and clearing the processing results
  std::unique_ptr<DeviceWorkingBlock> m_pWorkingBlock;
  mutable RequestFormatState m_formatState;
};

}  // namespace zo
