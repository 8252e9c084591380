// zo::CTorvikFunc: the device function object of the maker's GigE Vision cameras in the classic,
// device-specific interface layout; the Torvik variants derive from it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gentl_func.h"
#include "platform/genapi/interfaces.h"
#include "platform/genapi/node_map.h"
#include "platform/genapi/types.h"
#include "support/queue.h"
#include "support/sync.h"
#include "support/thread.h"

namespace zo {

class ComponentRef;

// One trigger row: the TriggerSelector value and what the trigger features hold for it. Also the
// row type of the trigger table of the sensor-settings record.
struct TriggerSelectorEntry {
  TriggerSelectorEntry() = default;
  explicit TriggerSelectorEntry(int64_t selector) : selectorValue(selector) {}
  int64_t selectorValue = 0;
  int64_t triggerMode = 0;
  int64_t triggerSource = 0;
  int64_t triggerActivation = 0;
  double triggerDelay = 0.0;
  bool operator==(const TriggerSelectorEntry& other) const = default;
};

// One digital line of a Torvik camera; attached as user data to the components that stand for it.
struct TorvikIOLine {
  TorvikIOLine(std::string name, int64_t selector, int64_t sourceOff = -1, int64_t sourceExposureActive = -1,
               int64_t sourceExposureAndAcquisitionActive = -1, int64_t sourceUserOutput = -1,
               int64_t userOutputSelector = -1, int64_t sourceTemperatureOutOfRange = -1)
      : lineName(std::move(name)),
        selectorValue(selector),
        lineSourceOff(sourceOff),
        lineSourceExposureActive(sourceExposureActive),
        lineSourceExposureAndAcquisitionActive(sourceExposureAndAcquisitionActive),
        lineSourceUserOutput(sourceUserOutput),
        userOutputSelectorValue(userOutputSelector),
        lineSourceTemperatureOutOfRange(sourceTemperatureOutOfRange) {}
  std::string lineName;
  int64_t selectorValue;
  int64_t featureSetIndex = -1;
  int32_t direction = 0;  // 0 not set, 1 input, 2 output
  int64_t lineSourceOff;
  int64_t lineSourceExposureActive;
  int64_t lineSourceExposureAndAcquisitionActive;
  int64_t lineSourceUserOutput;
  int64_t userOutputSelectorValue;
  int64_t lineSourceTemperatureOutOfRange;
};

// The GenICam features behind the classic camera properties; a pointer is null when the device
// lacks the feature, it is not implemented or of another interface.
struct CameraFeatureTable {
  platform::genapi::CEnumerationPtr SensorTaps;
  platform::genapi::CIntegerPtr SensorWidth, SensorHeight, WidthMax, HeightMax, OffsetX, OffsetY;
  platform::genapi::CIntegerPtr BinningHorizontal, BinningVertical;
  platform::genapi::CEnumerationPtr PartialScanMode, PixelColorFilter, TestImageSelector, GainSelector;
  platform::genapi::CFloatPtr Gain;
  platform::genapi::CEnumerationPtr GainAuto;
  platform::genapi::CIntegerPtr GainAutoDelayImages;
  platform::genapi::CEnumerationPtr GainAutoSpeed;
  platform::genapi::CFloatPtr BlackLevel;
  platform::genapi::CIntegerPtr BlackLevelRaw;
  platform::genapi::CEnumerationPtr BalanceWhiteAuto, ExposureAuto;
  platform::genapi::CIntegerPtr ExposureAutoDelayImages;
  platform::genapi::CEnumerationPtr ExposureAutoSpeed, ExposureMode, ALCAdjustMode;
  platform::genapi::CIntegerPtr ALCAdjustRaw;
  platform::genapi::CIntegerPtr AverageGrey;
  platform::genapi::CFloatPtr ExposureTime, AcquisitionFrameRate;
  platform::genapi::CEnumerationPtr PixelClock;
  platform::genapi::CEnumerationPtr TapCalibrationMode, TriggerSelector, TriggerMode;
  platform::genapi::CCommandPtr TriggerSoftware;
  platform::genapi::CEnumerationPtr TriggerSource, TriggerActivation;
  platform::genapi::CFloatPtr TriggerDelay;
  platform::genapi::CIntegerPtr AcquisitionBurstFrameCount;
  platform::genapi::CEnumerationPtr SharpnessMode;
  platform::genapi::CIntegerPtr SharpnessRaw;
  platform::genapi::CEnumerationPtr SensorColorMode;
  platform::genapi::CEnumerationPtr zoAcquisitionFrameRateEnable;
  platform::genapi::CFloatPtr GainAutoLowerLimit, GainAutoUpperLimit;
  platform::genapi::CFloatPtr ExposureAutoLowerLimit, ExposureAutoUpperLimit;

  bool triggerComplete = false;
  bool autoLimitsPresent = false;
  int32_t modelColourCode = 0;  // 1 grey, 2 colour, 4 near infrared, 0 unknown
  int32_t triggerSelectorCount = 0;

  void Bind(const platform::genapi::CNodeMapRef& nodeMap, const std::string& modelName);
  // TriggerSelector complete and ExposureMode offers "TriggerWidth".
  bool TriggerWidthAvailable() const;
};

// The GenICam line features of the digital I/O.
struct IOFeatureTable {
  platform::genapi::CEnumerationPtr LineSelector, LineMode;
  platform::genapi::CBooleanPtr LineInverter, LineStatus;
  platform::genapi::CEnumerationPtr LineSource, LineFormat, UserOutputSelector;
  platform::genapi::CBooleanPtr UserOutputValue;
  platform::genapi::CCommandPtr LineUpdate;
  platform::genapi::CIntegerPtr LineThreshold;
  platform::genapi::CIntegerPtr HRTCSelector, HRTCProgramSizeMax, HRTCWaitClocksMax, HRTCClockFrequency, HRTCActive,
      HRTCVersion;
  platform::genapi::CRegisterPtr HRTCProgram;
  std::vector<std::string> lineNames;  // the symbolic entries of LineSelector, in order

  void Bind(const platform::genapi::CNodeMapRef& nodeMap);
};

// The camera values of one setting as the sensor update compares and writes them.
struct TorvikSensorSettings {
  static constexpr size_t kTriggerRows = 15;
  static constexpr size_t kChunkCount = 32;
  static constexpr size_t kGainChannels = 3;

  int32_t pixelFormat = -1;
  int32_t bayerParity = -1;
  int32_t aoiX = -1, aoiY = -1, aoiWidth = 0, aoiHeight = 0;
  std::array<double, kGainChannels> gain_dB{};
  int32_t imageRequestTimeout_ms = -1;
  double gainLowerLimit_dB = -1.0, gainUpperLimit_dB = -1.0;
  double offset_pc = -1000.0;
  int32_t partialScanMode = -1;
  int32_t pixelClock_kHz = -1;
  int32_t exposeLowerLimit_us = -1, exposeUpperLimit_us = -1;
  double frameRate_Hz = -1.0;
  int32_t binningFactorH = -1, binningFactorV = -1;
  int32_t testMode = -1;
  int32_t sharpness = -1;
  int32_t triggerInterface = -1;
  int32_t classicTriggerMode = -1;
  std::array<TriggerSelectorEntry, kTriggerRows> triggerTable{};
  int32_t exposeMode = -1;
  int32_t expose_us = -1;
  int32_t videoChannel = -1;
  std::array<int32_t, kChunkCount> chunkEnable{};
  int32_t chunkModeActive = 0;
  // The auto-control part (the framework's software controller or the camera's own).
  int32_t autoControlMode = -1;
  int32_t autoGainControl = -1;
  int32_t autoExposeControl = -1;
  double desiredAverageGrey = -1.0;
  int32_t controllerDelay_Images = -1;
  int32_t controllerSpeed = -1;
  // Values of the variants, compared and applied by them.
  CGenTLFunc::SensorSettings variant;

  // Every compared value back to one that no valid setting holds: the next request writes all.
  void Invalidate() { *this = TorvikSensorSettings(); }
  // The plain sensor values (everything but the exposure mode, the exposure time and the
  // auto-control part) equal those of other.
  bool SensorValuesEqual(const TorvikSensorSettings& other) const;
};

// Thread use: construction, CreateBase, UpdateSettingFromDevice, Close and destruction on the thread
// that opens or closes the device; Execute on the driver's worker thread; the own request thread
// writes settings and hands requests to the streams; OnIdle on the post-processing thread; the
// property handlers on application threads (the node map serialises node access).
// m_requestLock of the base guards pendingRequestCount and the two drain flags.
class CTorvikFunc : public CGenTLFunc {
 public:
  // The per-request data of this layout: the engine's data plus the sensor-settings record.
  class CTorvikData : public CGenTLFunc::CData {
   public:
    TorvikSensorSettings m_record;
  };

  static constexpr uint16_t kNoIndex = 0xFFFF;
  // Camera-list slots.
  enum : uint16_t {
    cslAoi = 0, cslPixelFormat = 1, cslAutoControlMode = 2, cslAutoExposeControl = 3, cslAutoGainControl = 4,
    cslAutoControlParameters = 5, cslGain = 6, cslOffset = 7, cslSharpness = 8, cslExposeMode = 9,
    cslPartialScanMode = 10, cslPixelClock = 11, cslExpose = 12, cslFrameRate = 13, cslBinningMode = 14,
    cslTestMode = 15, cslTriggerInterface = 16, cslTriggerMode = 17, cslTriggerSource = 18, cslFrameDelay = 19,
    cslTriggerControls = 20, cslAcquisitionBurstFrameCount = 21, cslHDRControl = 22, cslImageRequestTimeout = 23
  };
  // How long a setting change or a single-frame request waits for buffers still in the streams.
  static constexpr uint32_t kDrainWait_ms = kApplicationWaitBound_ms;

  // Throws zo::EInternalError when AcquisitionMode has no "SingleFrame" entry.
  explicit CTorvikFunc(CDriver* driver);
  ~CTorvikFunc() override;

  // -- framework operations
  int Execute(CProcHead* request) override;
  void Close() override;
  CFuncObjData* CreateData() override { return new CTorvikData(); }
  int OnDigitalInputsRead(int component) override;
  void UpdateSettingFromDevice(HOBJ setting) override;
  void OnAutoControlFeaturesCreated(HOBJ mode, HOBJ agc, HOBJ aec) override { AdjustAutoControlAccess(mode, agc, aec); }
  void InitExternalListAccess(HOBJ list) override;

  // -- hooks of CGenTLFunc
  void RegisterAdditionalRequestProperties(HOBJ requestTemplate, RequestInfoDescriptorMap& map) override;
  void AbortPendingWaits() override;
  void OnIdle(int32_t& idleTime_ms) override;
  void CreateCustomInfoElements() override;
  void AddCustomCodeGeneratorLists(CodeGenerationContext& context) override;
  int64_t GetPayloadSize(int streamIndex) override;
  void OnRequestCaptured(CProcHead* request) override;
  void OnChunkDataDecoded(CProcHead* request) override;
  void OnDeviceArrived() override;
  void OnDeviceArriving() override {}
  void SetTLParamsLocked(bool locked) override;

  // -- operations of this layout
  void CreateCustomSystemElements() override;
  int UpdateSystemSettings(HOBJ changedList) override;
  virtual void UpdateSettingFromDeviceCustom(HOBJ setting) = 0;
  virtual bool IsSettingUnchanged(TorvikSensorSettings& /*record*/, CProcHead* /*request*/) { return true; }
  virtual int UpdateSensorCustom(TorvikSensorSettings& record, CProcHead* request) = 0;
  virtual void CreateBaseCustom() = 0;
  virtual double GetOffsetLowerLimit_pc() { return 0.0; }
  virtual bool IsFrameRateReadOnly() { return false; }
  virtual bool IsGainReadOnly() { return false; }
  virtual bool IgnoreDigitalOutputChanges() { return false; }
  virtual bool HasFixedImageGeometry() { return false; }
  virtual bool SkipSensorUpdate() { return false; }
  virtual bool UseBlackLevelRangeForOffset() { return false; }
  virtual int CamPropHandler(int component) = 0;
  virtual int OnDoFileDownload(int /*method*/) { return kDMR_FEATURE_NOT_AVAILABLE; }
  virtual int OnDoFileUpload(int /*method*/) { return kDMR_FEATURE_NOT_AVAILABLE; }
  virtual int OnDoInstallFile(int /*method*/) { return kDMR_FEATURE_NOT_AVAILABLE; }
  virtual int OnDoExecuteFile(int /*method*/) { return kDMR_FEATURE_NOT_AVAILABLE; }
  virtual int OnDoFirmwareUpdate(int /*method*/) { return kDMR_FEATURE_NOT_AVAILABLE; }

  // The camera list of the base setting; its entries sit at the slots above.
  void CreateBase(const std::string& listName);
  void AdjustAutoControlAccess(HOBJ mode, HOBJ agc, HOBJ aec);

  // Request thread and sensor update
  int UpdateSensor(TorvikSensorSettings& record, CProcHead* request);
  // True when no stream has a pending buffer any more; false after timeout_ms or a wake-up
  // (Close, abort) with buffers still pending.
  bool WaitForStreamsDrained(uint32_t timeout_ms);

  // Property registration (camera list: a component of the base setting's camera list)
  ComponentRef RegisterAOIList(const ComponentRef& list);
  ComponentRef RegisterAcquisitionFrameRateProperty(const ComponentRef& list);
  ComponentRef RegisterExposureModeProperty(const ComponentRef& list);
  ComponentRef RegisterExposureTimeProperty(const ComponentRef& list);
  ComponentRef RegisterGainProperty(const ComponentRef& list);
  ComponentRef RegisterOffset_pcProperty(const ComponentRef& list);
  ComponentRef RegisterSharpnessProperty(const ComponentRef& list);
  ComponentRef RegisterPartialScanModeProperty(const ComponentRef& list);
  ComponentRef RegisterTestModeProperty(const ComponentRef& list);
  ComponentRef RegisterFrameDelay_usProperty(const ComponentRef& list);
  void RegisterCapturePixelFormats();
  ComponentRef RegisterTriggerFeatures(const ComponentRef& list, bool deriveTriggerModes, bool forceCloneTriggerMode);
  static void UpdateTriggerModeDictionary(const ComponentRef& triggerMode, HOBJ activation, bool offerHighExpose);

  // Request information
  void UpdateChunkRequestInfoEntry(HOBJ requestInfo, RequestInfoDescriptorMap& map, const RequestInfoDescriptor& entry,
                                   int number);
  void CollectRequestChunkEnables(CProcHead* request);

  // Digital I/O and the software trigger
  int OnDigitalOutputsChanged(int outputList);
  int OnTriggerSoftware(int triggerList);

  // Lists
  static HOBJ FindComponentByName(HOBJ list, const std::string& name);
  static HOBJ FindComponentByNameOrAlternative(HOBJ list, const std::string& name, const std::string& alternative);
  static bool IsValueValid(HOBJ property, int32_t value);

  // The per-request record of a request (created on demand).
  TorvikSensorSettings& RecordOf(CProcHead* request);

  // Accessors
  const CameraFeatureTable& GetCameraFeatures() const { return cameraFeatures; }
  const IOFeatureTable& GetIOFeatures() const { return ioFeatures; }
  const TorvikSensorSettings& GetAppliedSettings() const { return appliedSettings; }
  HOBJ GetCameraPropChangedMethod() const { return cameraPropChangedMethod; }

 protected:
  static uint32_t ThreadRequests(void* self);
  void ProcessQueuedRequest(CProcHead* request);
  void ReturnQueuedRequests();
  void StopForSettingChange();
  void WriteAoi(const TorvikSensorSettings& record);
  void WriteGains(const TorvikSensorSettings& record);
  void WriteBlackLevel(const TorvikSensorSettings& record);
  void WriteChunks(const TorvikSensorSettings& record);
  bool IsSingleFrameMode();
  // A stream still holds a buffer of ours: queued for the device or filled and not yet handed back.
  // Under m_requestLock.
  bool StreamsHoldBuffers();
  bool IsTriggeredAcquisition() const;
  void ResetAppliedSettings() { appliedSettings.Invalidate(); }
  HOBJ CameraList() const { return m_hCameraList; }
  void BuildTriggerSubList(ComponentRef& controls, const std::string& entry, size_t index, bool deriveTriggerModes,
                           const ComponentRef& triggerMode, HOBJ& activation);
  void RegisterFileExchange();
  void CreateInfoCameraList(HOBJ& list);
  static int64_t CameraPropChangedStub(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);
  static int64_t TriggerSoftwareStub(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int);

  bool streamsDrainWaiting = false;    // guarded by m_requestLock
  bool pendingDrainWaiting = false;    // guarded by m_requestLock
  int32_t pendingRequestCount = 0;     // guarded by m_requestLock
  CEvent requestsDrainedEvent{false, false, nullptr};
  platform::genapi::CEnumEntryPtr singleFrameEntry;
  uint16_t GevSCPInterfaceIndex = kNoIndex, GevSCPHostPort = kNoIndex, GevSCPSFireTestPacket = kNoIndex,
           GevSCPSDoNotFragment = kNoIndex, GevSCPSBigEndian = kNoIndex, GevSCPSPacketSize = kNoIndex,
           GevSCDA = kNoIndex, GevSCPD = kNoIndex, GevSCBW = kNoIndex, GevSCBWControl = kNoIndex;
  struct ChunkRecord {
    int64_t selectorValue;
    platform::genapi::CValuePtr node;  // "Chunk" + the entry's name; null when the device has none
  };
  std::vector<std::unique_ptr<ChunkRecord>> chunkRecords;
  int64_t pixelFormatChunkSelector = -1;
  int64_t imageChunkSelector = -1;
  int64_t frameBurstStartSelectorValue = -1;
  HOBJ cameraPropChangedMethod = -1;
  HOBJ sensorColorPatternProperty = -1;
  CameraFeatureTable cameraFeatures;
  IOFeatureTable ioFeatures;
  int32_t bayerParity = -1;
  double offsetScale = 1.0;
  double offsetOrigin = -100.0;
  int64_t frameStartSelectorValue = 0;
  std::set<uint32_t> supportedPixelFormats;
  CThread requestThread;
  CQueue<CProcHead*> requestQueue;
  CEvent streamsDrainedEvent{false, false, nullptr};
  TorvikSensorSettings appliedSettings;  // what the device holds; written by the request thread
  std::vector<std::unique_ptr<TorvikIOLine>> ioLines;
  std::vector<std::unique_ptr<TriggerSelectorEntry>> triggerRecords;
  HOBJ m_hIOSubSystem = -1;
  HOBJ m_hDigitalOutputs = -1;
  HOBJ m_hDigitalInputs = -1;
  std::vector<int64_t> gainSelectorValues;
  HOBJ m_hSystemSettingsDerived = -1;  // the device's derived system-settings list
  CTorvikData m_defaultData;           // the record of setting index -1
  bool m_closed = false;
  // Set by OnDeviceArrived (device-control thread), consumed by the request thread before it compares.
  std::atomic<bool> m_resetAppliedSettings{false};
  // The stream-channel lock SetTLParamsLocked asked for (1 lock, 0 unlock, -1 nothing pending). The
  // engine asks under m_requestLock, which an application thread inside an object-model call may
  // wait for: the flags are changed later, by a thread that holds no lock (ApplyTLParamsLock).
  std::atomic<int> m_tlParamsLockWanted{-1};
  std::mutex m_tlParamsApplyLock;  // keeps the applications in the order they were asked for
  void ApplyTLParamsLock();
};

// The log writer of the object's method stubs.
LogMsgWriter* ObjectHandlerLogWriter(CTorvikFunc& object);

// The text of a GenICam exception for the exception that replaces it.
std::string FormatGenApiExceptionMessage(const platform::genapi::GenericException& e);
// The enumeration's value of the entry of that name; -1 when there is none.
int64_t EnumEntryValue(platform::genapi::IEnumeration* enumeration, const std::string& name);
// Writes value when the node exists, is writable and holds another value.
void SetEnumIfChanged(platform::genapi::IEnumeration* enumeration, int64_t value);
void SetEnumIfWritable(platform::genapi::IEnumeration* enumeration, int64_t value);
void SetFloatNodeIfWritable(platform::genapi::IFloat* node, double value);
// The framework can convert the GenICam pixel format (namespaces 1 and 4 with flag 0 only).
bool IsPixelFormatConvertible(int64_t pixelFormatNamespace, int flag, uint32_t pixelFormat);
// The binning mode property; slot 14 in the camera list.
ComponentRef RegisterBinningModeProperty(const ComponentRef& list, int32_t extraFlags, uint16_t slot,
                                         int32_t maxBinningH, int32_t maxBinningV);

}  // namespace zo
