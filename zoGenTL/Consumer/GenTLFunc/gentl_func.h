// zo::CGenTLFunc: the device function object of every device that producerlink drives through a
// GenTL producer; the interface layouts derive from it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver_framework/camera_auto_control.h"
#include "driver_framework/driver_services.h"
#include "driver_framework/image_layout_2d.h"
#include "gentl/gentl.h"
#include "gentl_buffer_info.h"
#include "objmodel/objmodel.h"
#include "platform/genapi/adapters.h"
#include "platform/genapi/interfaces.h"
#include "support/queue.h"
#include "support/string_utils.h"
#include "support/sync.h"
#include "support/thread.h"

namespace platform::genapi {
class CEventAdapterGeneric;
}

namespace zo {

class CDriver;
class CProcHead;
class DeviceTorvik;
class GenICamAdapterRemoteDevice;
class GenTLPortRemoteDevice;
class GenTLProducerAdapter;
class LogMsgWriter;
class ProcHeadTorvikRemoteDriver;
class StreamChannelData;
template <typename T>
class GenTLEvent;
struct DefectivePixelFeatures;
struct BufferPartDescription;

// The chunk adapter of the post-processing thread (one of the two kinds, by the producer's GenTL version)
// and the buffer it is attached to. Bound to that thread.
struct ChunkAdapterHolder {
  std::unique_ptr<platform::genapi::CChunkAdapterGEV> gev;          // producers below GenTL 1.3
  std::unique_ptr<platform::genapi::CChunkAdapterGeneric> generic;  // GenTL 1.3 and later
  const void* attachedTo = nullptr;
  bool IsAttached() const { return gev ? gev->IsAttached() : generic && generic->IsAttached(); }
  void UpdateBuffer(void* data) {
    if (gev) gev->UpdateBuffer(static_cast<uint8_t*>(data));
    if (generic) generic->UpdateBuffer(data);
  }
};
struct CodeGenerationContext;

// The GenApi pointers of the chunk features a delivered buffer may describe itself with.
struct ChunkFeatures {
  platform::genapi::CBooleanPtr m_pChunkModeActive;
  platform::genapi::CEnumerationPtr m_pChunkSelector;
  platform::genapi::CBooleanPtr m_pChunkEnable;
  platform::genapi::CIntegerPtr m_pChunkWidth;
  platform::genapi::CIntegerPtr m_pChunkHeight;
  platform::genapi::CIntegerPtr m_pChunkOffsetX;
  platform::genapi::CIntegerPtr m_pChunkOffsetY;
  platform::genapi::CIntegerPtr m_pChunkPixelFormat;
  platform::genapi::CIntegerPtr m_pChunkVideoChannel;
  void Bind(platform::genapi::INodeMap* nodeMap);
};

// The features every acquisition needs, bound once from the remote device's node map.
struct MandatoryFeatureSet {
  std::map<std::string, std::string> m_missing;     // absent or of another interface type
  std::map<std::string, std::string> m_unreadable;  // their value could not be read
  platform::genapi::INodeMap* m_pNodeMap = nullptr;
  platform::genapi::CIntegerPtr m_pWidth;
  platform::genapi::CIntegerPtr m_pHeight;
  platform::genapi::CEnumerationPtr m_pPixelFormat;
  platform::genapi::CIntegerPtr m_pPayloadSize;
  platform::genapi::CEnumerationPtr m_pAcquisitionMode;
  platform::genapi::CEnumEntryPtr m_pAcquisitionModeContinuous;
  platform::genapi::CCommandPtr m_pAcquisitionStart;
  platform::genapi::CCommandPtr m_pAcquisitionStop;

  void Bind(platform::genapi::INodeMap* nodeMap);
  bool IsComplete() const { return m_missing.empty() && m_unreadable.empty(); }
};

// One row of the pixel-format table: the PFNC code and the name of an entry of PixelFormat.
struct PixelFormatHashTableEntry {
  int32_t pfncValue = 0;
  std::string name;
};

// Thread use: construction, Close and destruction on the driver's thread; Prepare, ProcessRequest and
// DeviceControl on the worker thread (or a layout's request thread); the post-processing, error and
// event listener threads are owned here. m_requestLock (recursive) guards the request counters, the
// stream list during device controls and the hand-over of buffers to the producer. The threads call
// the layout's hooks (OnIdle, SetTLParamsLocked ...): a layout ends them (Close) in its destructor.
class CGenTLFunc : public CCameraDeviceFuncObj {
 public:
  // The base part of every setting's data: how the capture buffer of a request is laid out.
  class CGenICamDeviceData : public CCameraDeviceData {
   public:
    CGenICamDeviceData();
    ~CGenICamDeviceData() override;

    int32_t m_pixelFormat = -1;  // the buffer pixel format of the capture
    int32_t m_width = -1;
    int32_t m_height = -1;
    int32_t m_bayerParity = -1;  // -1: none, else 0 ... 3
    int32_t m_aoiX = 0;          // image-layout attribute 1
    int32_t m_aoiY = 0;          // image-layout attribute 2
    int32_t m_streamIndex = 0;   // RequestQueue of the request
    int32_t m_imageRequestTimeout_ms = 2000;
    bool m_requestDataRead = false;  // PrepareRequestData ran for the request's current setting
    int m_preparedMode = -1;         // the request mode of the last Prepare
    std::unique_ptr<CImageLayout2D> m_pLayout;       // the setting's capture layout
    std::unique_ptr<CImageLayout2D> m_pLayoutChunk;  // layout of the chunk or part data
  };

  // The sensor settings the device-specific layout fills, compares and applies per setting.
  struct SensorSettings {
    SensorSettings();
    double m_gain_dB;                       // -1000.0: not set yet
    std::array<int32_t, 11> m_values;       // -1 each: not set yet
    bool m_boUpdateRequired;                // 1: write everything at the next request
    std::array<double, 8> m_hdrValues;      // all 0
    std::array<int32_t, 32> m_misc;         // further sensor values, all 0
    std::vector<uint8_t> m_lutArea;         // 65536 bytes, all 0
  };

  class CData : public CGenICamDeviceData {
   public:
    SensorSettings m_sensorSettings;
  };

  static constexpr int kDMR_ACQUISITION_ENGINE_BUSY = -2145;
  static constexpr int kDMR_FEATURE_NOT_AVAILABLE = -2127;
  static constexpr int kDMR_FUNCTION_NOT_IMPLEMENTED = -2126;
  static constexpr int kDMR_INTERNAL_ERROR = -2122;
  static constexpr int kDMR_DEV_REQUEST_QUEUE_EMPTY = -2106;
  static constexpr int kDMR_DEV_ACCESS_DENIED = -2140;
  static constexpr uint32_t kPostProcessWait_ms = 150;
  static constexpr uint32_t kListenerWait_ms = 200;
  // Bound of every wait that an application thread (or the worker) does for this object's threads.
  static constexpr uint32_t kApplicationWaitBound_ms = 10000;
  // Added to a device's heartbeat timeout when waiting for another host's control to end.
  static constexpr uint32_t kControlReleaseMargin_ms = 500;

  // Opens the device through the driver's device entry and builds its node map. Throws
  // zo::EAccessDenied when the device cannot be opened with the desired access, zo::EInternalError
  // when the description cannot be read or a GenICam exception ends the construction.
  explicit CGenTLFunc(CDriver* driver);
  ~CGenTLFunc() override;

  // -- framework operations
  int Prepare(CProcHead* request) override;
  int UpdateBufferLayout(CProcHead* request) override;
  void Close() override;
  void Update() override {}
  CFuncObjData* CreateData() override { return new CData(); }
  bool IsReadyForNewRequest() override { return true; }
  int DeviceControl(int code, void* data, int flag) override;
  void OnRequestUnlocked(CProcHead* request) override;
  void OnRequestDiscarded(CProcHead* request) override;
  void OnRequestRemoved(CProcHead* request) override;
  int OnDeviceTemperatureRead() override { return 0; }
  int OnDigitalInputsRead(int) override { return 0; }
  void UpdateSettingFromDevice(HOBJ) override {}
  int AcquisitionStart() override;
  int AcquisitionStop() override;
  int UpdateDeviceFirmware() override { return kDMR_FUNCTION_NOT_IMPLEMENTED; }
  int VerifyFirmwareChecksum() override { return kDMR_FUNCTION_NOT_IMPLEMENTED; }
  void OnAutoControlFeaturesCreated(HOBJ, HOBJ, HOBJ) override {}  // AdjustAutoControlAccess
  void OnHDRFeaturesCreated(HOBJ) override {}                      // UpdateHDRFeatures
  // The defective-pixel list kept by the device (gentl_defective_pixels.cpp).
  bool IsDefectivePixelReadSupported() override;
  bool IsDefectivePixelWriteSupported() override;
  int GetDefectivePixelMaxCount(int* count) override;
  int ReadDefectivePixelDataFromDevice(std::vector<int32_t>& x, std::vector<int32_t>& y) override;
  int WriteDataDefectivePixelToDevice(const std::vector<int32_t>& x, const std::vector<int32_t>& y) override;

  // -- hooks of the interface layouts
  virtual void RegisterAdditionalRequestProperties(HOBJ requestTemplate, RequestInfoDescriptorMap& map) = 0;
  // Called by DeviceControl on removal and abort: wake whatever waits for requests.
  virtual void AbortPendingWaits() = 0;
  // Called by the post-processing thread; idleTime_ms in/out.
  virtual void OnIdle(int32_t& idleTime_ms) = 0;
  virtual void CreateCustomInfoElements() {}
  virtual void AddDeviceLUTImplementations() {}
  // Called by Prepare when the request's setting changed since the request last used it.
  virtual void PrepareRequestData(CProcHead* request) = 0;
  // Fallback of GetBufferSize for streams that do not define the payload size.
  virtual int64_t GetPayloadSize(int streamIndex) = 0;
  // Called on the post-processing thread for every request captured with result 0, 4 or 6.
  virtual void OnRequestCaptured(CProcHead* /*request*/) {}
  virtual void OnChunkDataDecoded(CProcHead* /*request*/) {}
  virtual void OnDeviceArrived() {}
  virtual void OnDeviceArriving() {}
  // True before a standard start, false after a stop.
  virtual void SetTLParamsLocked(bool locked) = 0;
  virtual bool IsTLParamsLocked() { return false; }

  // -- system settings, feature and command polling (gentl_system_settings.cpp)
  // The layout's lists, the system elements, the raw format and its PixelFormat callback; on a failure the
  // list's content is deleted and the exception passes (a GenICam one as zo::EInternalError).
  void InitExternalListAccess(HOBJ list) override;
  // Slots 7 to 13 of the driver's system settings and the "CodeGeneration" list; the layouts' overrides
  // call this first.
  virtual void CreateCustomSystemElements();
  // Reads "AcquisitionIdleTimeMax_ms" of systemList; 0 or the object model's error code.
  virtual int UpdateSystemSettings(HOBJ systemList);
  // The update methods of the polling settings: they push the values into the remote device's adapter.
  // Called on the thread that wrote the setting (and on arrival); 0 or an error code.
  int OnFeaturePollingParamsChanged();
  int OnMethodPollingParamsChanged();
  // "At least one mandatory feature is <reason>! ..." for a non-empty map; nothing for an empty one.
  static void AppendMandatoryFeatureReport(const std::map<std::string, std::string>& features,
                                           const std::string& reason, std::ostream& out);
  HOBJ GetCodeGenerationList() const { return m_hCodeGenerationList; }

  // -- chunk data and buffer parts of a delivered buffer (gentl_chunk_parts.cpp, post-processing thread)
  // True when the chunk data could not be decoded; the request still gets its pixel format and layout.
  bool HandleChunkData(CProcHead* request, GenTLBufferInfo& info, CImageLayout2D* layout,
                       ChunkAdapterHolder& holder);
  // Describes every part in the request's buffer-part list; the first complete 2D part gives the image
  // when takeImage is set.
  void HandleBufferParts(CProcHead* request, CImageLayout2D* layout, const GenTLBufferInfo& info, bool takeImage);

  // -- streams and request buffers
  HOBJ CreateStreams(bool reinitialiseNodes);
  void InitStreams();
  uint32_t GetBufferSize(int streamIndex);
  // Makes the next GetBufferSize read the stream's payload size again.
  void ForgetStreamPayloadSizes() { m_payloadSizeEpoch.fetch_add(1, std::memory_order_acq_rel); }
  bool PrepareBuffer(ProcHeadTorvikRemoteDriver* request, CGenICamDeviceData* data);
  void ProcessRequest(CGenICamDeviceData* data, CProcHead* request);
  void InstallRequestBuffer(CProcHead* request, CGenICamDeviceData* data, CImageLayout2D* layout);
  int SetLinePitchPadding(int padding, CProcHead* request);
  // Chunk-data form: the geometry from the chunk features where readable, else from the buffer.
  void ResizeImageLayout(CProcHead* request, const GenTLBufferInfo& info);
  // Part form: false (logged) when the buffer cannot hold offset plus the image.
  bool ResizeImageLayout(CProcHead* request, CImageLayout2D* layout, int format, int width, int height, size_t offset,
                         unsigned pass);
  // Lays a delivered image out in layout; a size beyond the buffer keeps format and geometry. The part index.
  int HandleImageDataDescribedByLayoutPointer(CProcHead* request, CImageLayout2D* layout, int partIndex, uint64_t size,
                                              uint64_t formatNamespace, uint64_t dataFormat, int64_t xOffset,
                                              int64_t yOffset, int64_t width, int64_t height, uint64_t dataOffset,
                                              uint64_t offsetFromBase);
  void SetBufferBayerAttribute(CProcHead* request, int64_t pixelFormat);
  int GetRawFormatFromGenICamPixelFormat(bool tryName);
  HOBJ GetRequestChunkListHandle(CProcHead* request);
  // Gives the request back to the driver: its buffer released, result and flag as given.
  void ReturnRequest(CProcHead* request, int result, bool countsAsError = true);

  // -- acquisition start, stop and device controls
  int StartAcquisition();
  int StartAcquisition_Standard();
  int StartAcquisition_MultiSource();
  int StopAcquisition(bool releaseLock, bool flush, bool force);
  int StopAcquisition_Standard(bool releaseLock, bool flush, bool force);
  int StopAcquisition_MultiSource(bool flush);
  int CallAcquisitionCommand(platform::genapi::ICommand* command);
  void CallDSFlushQueue(DS_HANDLE stream, int streamIndex);
  void RegisterAcquisitionModeProperty(HOBJ list, int index, HOBJ* out);
  void RegisterTranslationTableFromEnumeration(HOBJ property, platform::genapi::IEnumeration* enumeration,
                                               bool numericText);
  // 0, or -2106 when no buffer is queued and no request is on its way. The wait for a request on its
  // way is bounded (kApplicationWaitBound_ms).
  int CheckBuffersBeforeCommand();
  // The GenICam layout's name for the same step before a device command.
  int EnsureBufferQueued() { return CheckBuffersBeforeCommand(); }

  // -- threads and events
  bool EnableErrorEventListener(bool enable);
  void StartRemoteDeviceEventListener();
  bool AnyStreamHasPendingBuffers();
  bool IsAnyStreamGrabbing();
  bool IsAcquisitionActive();
  void ResetStreamStatistics();
  static uint32_t ThreadPostProcessBuffer(void* self);
  static uint32_t ThreadErrorListener(void* self);
  static uint32_t ThreadEventListener(void* self);

  // -- pixel formats, sensor preset, GenICam objects
  void AddPixelFormatHashTableEntry(platform::genapi::IEnumEntry* entry);
  void LogPixelFormatHashTable();
  void DetectSensorColourPreset();
  void ReleaseGenICamObjects();

  // -- C++ header generator (gentl_code_generator.cpp)
  // The "CodeGeneration" list at slot 13 of the system-settings list; sets the device namespace.
  // Object-model failures raise.
  void CreateCodeGenerationList();
  // "GenerateCode@i"; method is its handle. 0, or the failure's code (its text also in "LastResult").
  virtual int OnGenerateCode(HOBJ method);
  // Appends the class of one list; className empty: the list's name.
  void GenerateLocatorCode(HOBJ list, CodeGenerationContext& context, const std::string& locatorType,
                           const std::string& indexPrefix, const std::string& className = std::string());
  // Called last in the generator's walk: the layout adds its own lists.
  virtual void AddCustomCodeGeneratorLists(CodeGenerationContext& /*context*/) {}
  static int64_t GenerateCodeStub(HOBJ method, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*,
                                  unsigned int);
  // "<vendor>_<model>_<major version>" of the remote device's description, set by CreateCodeGenerationList.
  const std::string& GetDeviceNamespace() const { return m_deviceNamespace; }

  // -- accessors for the layouts and the stream layer
  GenTLProducerAdapter* GetProducer() const { return m_pProducer; }
  DeviceTorvik* GetDeviceTorvik() const { return m_pDevice; }
  GenICamAdapterRemoteDevice* GetRemoteDeviceAdapter() const { return m_pRemoteDeviceAdapter; }
  GenTLPortRemoteDevice* GetRemoteDevicePort() const { return m_pRemoteDevicePort; }
  CDriver* GetCDriver() const { return m_pCDriver; }
  LogMsgWriter* GetLog() const;
  // The hand-over queue that the streams' buffer threads push into (two or more streams).
  CQueue<GenTLBufferInfoPtr>& GetFilledBufferQueue() { return m_filledBufferQueue; }
  CCriticalSection& GetRequestLock() { return m_requestLock; }
  const std::vector<StreamChannelData*>& GetStreams() const { return m_streams; }
  const MandatoryFeatureSet& GetMandatoryFeatures() const { return m_mandatoryFeatures; }
  const std::map<int64_t, PixelFormatHashTableEntry>& GetPixelFormatHashTable() const {
    return m_pixelFormatHashTable;
  }
  double GetTimestampTicksPerMicrosecond() const { return m_timestampTicksPerMicrosecond; }
  uint64_t GetLostBufferCount() const { return m_lostBufferCount.load(); }
  // True from a removal until the arrival. Thread-safe.
  bool IsDeviceLost() const { return m_deviceLost.load(); }
  // Lost, or its device entry already marked Absent while the removal is still on its way to the worker.
  bool IsDeviceGone() const;
  void SetUserControlledAcquisition(bool on) { m_boUserControlledAcquisition.exchange(on); }
  bool IsUserControlledAcquisition() const { return m_boUserControlledAcquisition.load(); }
  int64_t GetFramesToDuzudav() const { return m_framesToDuzudav; }
  uint64_t GetFramesDelivered() const { return m_framesDelivered; }
  int32_t GetPendingRequestCount();

 protected:
  bool IsSourceSelectorWritable() const;
  bool HasStartFeatures() const;
  void ResetFrameCounts(int64_t framesPerStream);
  StreamChannelData* SelectedSourceStream(const char* function);
  void StopStream(StreamChannelData* stream, bool flush, const char* function);
  void OnArrival();
  void OnRemoval();
  void OnAbort();
  // Opens the device with its desired access; raises zo::EAccessDenied. Control held by another host is
  // waited for up to its heartbeat timeout (bounded), as a host that ended without closing keeps it as long.
  void OpenWithDesiredAccess();
  // Construction steps from the description to the bound features; raise on failure.
  void BuildGenICamObjects();
  void BindAcquisitionFeatures();
  // Deletes every stream object and clears the list (destruction).
  void DeleteStreams();
  void BindDefectivePixelFeatures();
  void ReleaseDefectivePixelFeatures();
  void DetermineTimestampFrequency();
  // The framework format for a GenICam pixel format in the device's namespace.
  int64_t PixelFormatNamespace() const;
  // True once the request's data was read for its setting and its mode is the one of the last Prepare:
  // what a layout whose elements decide from the setting alone answers to IsPrepareRepeatable.
  bool RequestDataUnchanged(CProcHead& request);
  // Lowers m_pendingRequestCount and wakes CheckBuffersBeforeCommand; under m_requestLock.
  void RequestNoLongerPending();
  bool IsMarkedForDestruction(StreamChannelData* stream) const { return m_markedForDestruction.count(stream) != 0; }
  // Revokes the request's buffer from the stream it was announced on (when that stream is still
  // open in the same generation) and clears the request's GenTL state.
  void ForgetAnnouncedBuffer(ProcHeadTorvikRemoteDriver* request);
  // True while the request's announced range lies in the capture memory its data object keeps
  // between requests (not an application buffer): the announcement may then stay.
  bool KeepsAnnouncedBuffer(ProcHeadTorvikRemoteDriver* request);
  // -- post-processing steps (post-processing thread)
  void AddIdleTime(int32_t& idle_ms);
  void HandleFrameLimit(const GenTLBufferInfo& info);
  void StopAfterFrameLimit();
  // After a single frame: the next one for requests still queued at the producer (the engine has stopped
  // and no new request would start it). Called with m_requestLock held.
  void StartNextSingleFrame(const GenTLBufferInfo& info);
  void CompleteRecordFromDevice(GenTLBufferInfo& info);
  bool CheckRequest(GenTLBufferInfo& info);
  void HandImageData(GenTLBufferInfo& info, ProcHeadTorvikRemoteDriver* request);
  bool HandChunkData(GenTLBufferInfo& info, ProcHeadTorvikRemoteDriver* request, ChunkAdapterHolder& chunks);
  int ResultOf(const GenTLBufferInfo& info, bool inconsistentChunkData) const;
  void UpdateRequestInformation(const GenTLBufferInfo& info, ProcHeadTorvikRemoteDriver* request,
                                uint64_t& frameCounter, int result);
  void PostProcess(GenTLBufferInfo& info, uint64_t& frameCounter, ChunkAdapterHolder& chunks);
  // Chunk steps: the pixel format the producer left unknown; the channel table of an image part.
  void SettlePixelFormat(GenTLBufferInfo& info);
  static void DescribeImagePart(BufferPartDescription& description, int32_t rawFormat);
  void RevokeDeliveredBuffer(ProcHeadTorvikRemoteDriver* request, bool filled);
  void DestroyIdleMarkedStreams();
  // -- listener steps
  struct HeartbeatState {
    platform::genapi::CIntegerPtr timeout;  // zoDeviceStandbyTimeout, null when not implemented
    int64_t interval_s = 0;                 // computed once
    StopWatch watch;
    HOBJ enable = -1;                       // StandbyHeartbeatEnable, resolved on first use
  };
  void LogUnexpectedWaitResult(GenTLEvent<unsigned char>& event, int32_t result);
  bool TryReconnect();
  // Stops the error listener and ends the wait it is in (an event wait or the pause between two looks
  // at a lost device) at once.
  void StopErrorListenerWaits();
  // The error listener's pause; false when it was stopped meanwhile.
  bool ErrorListenerPause(uint32_t ms);
  bool WaitForErrorEvent(GenTLEvent<unsigned char>& event);
  // Marks the device lost; its entry turns Absent and sends the removal to the driver's worker.
  void DisconnectLostDevice(const char* function, int line, const std::string& message);
  // The kit's producers report a device that went away as unreachable (DEVICE_ACCESS_STATUS_NOACCESS)
  // before they hand back a buffer it failed or refuse a queue: a failure then tells of the removal
  // without the error event. False for another vendor's producer. Thread-safe.
  bool ProducerReportsDeviceUnreachable() const;
  void DeliverRemoteDeviceEvent(platform::genapi::CEventAdapterGeneric& adapter);
  void StandbyHeartbeat(HeartbeatState& state);
  void ReportFailure(const char* function, int line, int code, const std::string& message);
  // -- system settings helpers
  HOBJ SystemSettingsList() const;
  void RefreshCurrentRawFormat();
  void OnPixelFormatNodeChanged(platform::genapi::INode* node);

  CDriver* m_pCDriver;  // not owned
  GenTLProducerAdapter* m_pProducer = nullptr;  // not owned
  // Raised without a lock (Prepare); lowered and compared under m_requestLock.
  std::atomic<int32_t> m_pendingRequestCount{0};
  bool m_boWaitingForPendingRequests = false;   // guarded by m_requestLock
  // The last transfer format PrepareBuffer looked up (namespace, raw format, Bayer parity, code), so
  // that a frame in the same format skips the name look-up; guarded by m_requestLock.
  struct TransferFormatMemo {
    int64_t ns = -1;
    int32_t raw = -1;
    int32_t parity = -1;
    uint32_t code = 0;
    bool valid = false;
  } m_transferFormatMemo;
  CEvent m_pendingRequestsDrained{false, false, nullptr};
  std::atomic<uint64_t> m_lostBufferCount{0};
  CCriticalSection m_requestLock;
  GenICamAdapterRemoteDevice* m_pRemoteDeviceAdapter = nullptr;  // owned
  ChunkFeatures m_chunkFeatures;
  HOBJ m_hInfoList = -1;
  HOBJ m_hPropertyChangedMethod = -1;
  DeviceTorvik* m_pDevice = nullptr;     // not owned
  std::vector<StreamChannelData*> m_streams;  // owned, index = GenTL stream index
  // Streams a removal found busy; the post-processing thread destroys them once idle. Guarded by
  // m_requestLock.
  std::set<StreamChannelData*> m_markedForDestruction;
  // False while m_markedForDestruction is empty: the post-processing thread looks without the lock.
  std::atomic<bool> m_anyMarkedForDestruction{false};
  // Set from the removal (or the error listener's disconnect) until the arrival: requests that
  // fail meanwhile come back as "Device access lost".
  std::atomic<bool> m_deviceLost{false};
  MandatoryFeatureSet m_mandatoryFeatures;
  platform::genapi::CEnumerationPtr m_pSourceSelector;
  DefectivePixelFeatures* m_pDefectivePixelFeatures = nullptr;  // owned; null when not built
  std::map<int64_t, PixelFormatHashTableEntry> m_pixelFormatHashTable;
  std::atomic<int32_t> m_acquisitionIdleTimeMax_ms{150};  // written by the system settings, read by the idle stops
  std::atomic<bool> m_boUserControlledAcquisition{false};
  platform::genapi::CallbackHandleType m_hPixelFormatCallback{};
  int32_t m_currentRawFormat = 0;
  std::string m_codeGenerationOutputFileName;
  std::string m_deviceNamespace;  // "<vendor>_<model>_<major version>" of the description
  HOBJ m_hCodeGenerationList = -1;
  CThread m_postProcessThread;
  CQueue<GenTLBufferInfoPtr> m_filledBufferQueue;
  CThread m_eventListenerThread;
  GenTLEvent<unsigned char>* m_pRemoteDeviceEvent = nullptr;  // owned
  CThread m_errorListenerThread;
  std::mutex m_errorListenerLock;                      // guards m_pErrorEvent; held to wake m_errorListenerWake
  std::condition_variable m_errorListenerWake;         // the error listener is asked to stop
  GenTLEvent<unsigned char>* m_pErrorEvent = nullptr;  // the error listener's own, while it waits on it
  // Registered by the enable before it starts the listener, which takes it: an error raised as soon as
  // the enable returns is not missed.
  std::unique_ptr<GenTLEvent<unsigned char>> m_errorEventForListener;
  GenTLPortRemoteDevice* m_pRemoteDevicePort = nullptr;       // owned
  bool m_boAcquisitionRunning = false;
  // The streams' payload sizes read while the acquisition runs (settings that change them are locked
  // then), by stream index; guarded by m_requestLock. An entry counts only while its epoch is
  // m_payloadSizeEpoch, which a start, a stop, a setting prepared for a request and a PayloadSize
  // change raise.
  struct StreamPayloadSize {
    uint64_t epoch = 0;
    uint32_t bytes = 0;
  };
  std::vector<StreamPayloadSize> m_streamPayloadSizes;
  std::atomic<uint64_t> m_payloadSizeEpoch{1};
  int64_t m_framesToDuzudav = 1;  // -1: unlimited
  uint64_t m_framesDelivered = 0;
  // Frame counts apply per stream: m_framesToDuzudav frames on each stream, the limit is reached
  // once every stream delivered them. Written at a start, counted on the post-processing thread.
  std::vector<uint64_t> m_framesDeliveredPerStream;
  platform::genapi::CEnumEntryPtr m_pAcquisitionModeMultiFrame;
  platform::genapi::CEnumEntryPtr m_pAcquisitionModeSingleFrame;
  platform::genapi::CIntegerPtr m_pAcquisitionFrameCount;
  double m_timestampTicksPerMicrosecond = 0.0;
};

// The log writer of the settings' method stubs: the function object's.
LogMsgWriter* ObjectHandlerLogWriter(CGenTLFunc& func);

// True when the pointer is set and the node's access mode is WO or RW.
bool IsWritable(platform::genapi::INode* node);

}  // namespace zo
