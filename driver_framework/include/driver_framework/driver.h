// zo::CDriver: the acquisition engine of one open device: its property tree, request objects, queues,
// worker thread, statistics, processing chain and the methods the device manager binds by name.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_framework/device_error_codes.h"
#include "driver_framework/driver_services.h"
#include "driver_framework/frame_rate_calculator.h"
#include "driver_framework/mem_mgr.h"
#include "driver_framework/request_queue.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/string_utils.h"
#include "support/sync.h"
#include "support/thread.h"

namespace zo {

class CDeviceFuncObj;
class CFuncObj;
class CImageLayout;
class CImageLayout2D;
class CProcHead;
class DeviceBase;
class LogMsgWriter;

// Error codes of the request operations.
enum TDriverErrorCode : int {
  DEV_REQUEST_CANT_BE_UNLOCKED = -2115,
  DEV_INVALID_REQUEST_NUMBER = -2116,
  DEV_NO_FREE_REQUEST_AVAILABLE = -2118,
  DEV_WAIT_FOR_REQUEST_FAILED = -2119,
  DMR_FUNCTION_NOT_IMPLEMENTED = -2126,
  DMR_WAIT_ABANDONED = -2135,
  DMR_EXECUTION_FAILED = -2136,
  DEV_REQUEST_ALREADY_IN_USE = -2137,
  DMR_FILE_ACCESS_ERROR = -2143,
  DMR_INVALID_QUEUE_SELECTION = -2144
};

// Position ids of the framework's chain elements.
enum TFuncObjId : int32_t {
  foiDevice = 0,
  foiDecoupler = 1,
  foiFormatConvertInternal = 2,
  foiFormatReinterpreter = 3,
  foiDefectivePixels = 4,
  foiDarkCurrent = 5,
  foiFlatField = 6,
  foiLUT = 7,
  foiMirror = 8,
  foiGainOffsetKnee = 9,
  foiBayer = 10,
  foiColorTwist = 11,
  foiSoftScaler = 12,
  foiFormatConvertWithProperties = 13,
  foiWatermark = 14,
  foiChannelSplit = 15,
  foiPolarizedDataExtraction = 16,
  foiRotate = 17,
  foiBuffer = 18
};

// One element to insert into the chain: element (ownership passes to the driver), the id after
// which it goes and its own id.
struct FuncObjInsertion {
  CFuncObj* element = nullptr;
  int32_t insertAfter = 0;
  int32_t newId = 0;
};

// Makes the image-processing front end of one position id (2 .. 17, and 1 for the decoupler, which
// also gets the buffer function object). Registered by the imaging subsystem of a driver library;
// a position without a factory stays out of the chain.
using FrontEndFactory = CFuncObj* (*)(class CDriver& driver, int bayerValue, CFuncObj* bufferFuncObj);
void SetFrontEndFactory(int32_t id, FrontEndFactory factory);

// Marks the calling thread as library code for the driver's "GetInstance@p" method; only while a
// scope is alive does the method answer the driver object's address. Bound to one thread.
class DriverInstanceAccess {
 public:
  DriverInstanceAccess();
  ~DriverInstanceAccess();
  DriverInstanceAccess(const DriverInstanceAccess&) = delete;
  DriverInstanceAccess& operator=(const DriverInstanceAccess&) = delete;
  static bool IsActive();
};

// The driver object of a root-list handle as DriverInit returned it (through "GetInstance@p");
// null when the handle names none.
class CDriver* FindDriverInstance(HOBJ rootList);

// One per open device. The device library's subclass constructor creates the device function object,
// builds the chain (CreateProcessingChain), the request template (CreateDefRequest), the imaging lists
// (CreateImagingSubsystemLists), the setting "Base", sizes the request array and starts the worker.
// A driver library does not end the driver itself: the framework's DriverClose runs Shutdown and
// DeleteLists before the library's CloseDriver deletes the object, and this destructor runs both again
// (once is enough) for a driver deleted any other way. A subclass whose own members the worker or the device threads use calls
// Shutdown first in its destructor.
//
// Threads: the request operations are thread-safe and run on application threads; the worker thread
// serves the request and control queues; the chain is built and changed only during construction.
class CDriver : public DriverServices {
 public:
  explicit CDriver(DeviceBase* device);
  CDriver(const CDriver&) = delete;
  CDriver& operator=(const CDriver&) = delete;
  ~CDriver() override;

  // Virtual operations of the driver object.
  virtual int DriverAOIPropChanged(HOBJ aoiList);
  virtual HOBJ CreateSetting(const std::string& name, const std::string& parentName);
  virtual CProcHead* CreateProcHead(HOBJ requestList);
  virtual void CreateImagingSubsystemLists(int position, HOBJ parent);
  virtual int AddCustomFuncObjects(std::vector<FuncObjInsertion>& records);
  virtual int OnUpdateSystemSettings() { return 0; }
  virtual void AdjustRecommendedListsForUIs(std::vector<std::string>& /*paths*/) {}
  virtual void OnStatistics(int /*result*/, CProcHead* /*request*/, bool /*reset*/) {}

  // DriverServices
  LogMsgWriter* GetLogWriter() const override { return m_pLog; }
  CFuncObj* GetDeviceFuncObj() const override;
  HOBJ GetDefaultSetting() const override;
  HOBJ GetInfoList() const override { return m_hInfo; }
  HOBJ GetBufferPartTemplate() const override { return m_hBufferPartTemplate; }
  HOBJ GetImageBufferTemplate() const override { return m_hImageBufferTemplate; }
  bool InstallBuffer(CImageLayout2D* layout, int pixelFormat, int width, int height, uint8_t deletionMode,
                     int memoryMode, int dataOffset, int footerSize, bool lock) override;
  bool InstallBuffer(CProcHead& request, CImageLayout2D*& layout, int pixelFormat, int width, int height,
                     uint8_t deletionMode, int memoryMode, int dataOffset, int footerSize) override;
  int GetImageProcessingOptimization() const override { return m_imageProcessingOptimization.load(); }
  // Thread-safe. The push result: 0, -1 full, -2 the worker has ended. With returns on the calling
  // thread, what the worker does for a returned request (state, statistics, result queue) is done on
  // the calling thread at once while the worker runs, and 0 is returned.
  int QueueRequestReturn(int result, CProcHead* request, bool countsAsError) override;
  // For a device whose requests reach QueueRequestReturn on threads of its own that hold no lock of the
  // device or the driver: a returned request then needs no pass through the worker thread. Such a
  // device gives back no request from OnRequestDiscarded or OnRequestUnlocked.
  void SetReturnsOnCallingThread(bool on) { m_returnsOnCallingThread.store(on); }
  // For a device whose Execute and IsReadyForNewRequest may run on any thread: ImageRequestSingle then
  // hands a request to the device itself while the worker would take it at once (no reset pending, none
  // queued before it, the device ready), in the same order as through the worker.
  void SetExecutesOnCallingThread(bool on) { m_executesOnCallingThread.store(on); }

  // Raw-size form: always locks.
  bool InstallBuffer(CImageLayout* layout, size_t dataSize, uint8_t deletionMode, int memoryMode, int dataOffset,
                     int footerSize);

  // Acquisition
  int AcquisitionStart();
  int AcquisitionStop();
  void RegisterAcquisitionMethods();

  // Request operations (thread-safe; never called from the worker thread or a callback it waits for).
  int ImageRequestSingle(int control);
  int ImageRequestWaitFor(int timeoutMs, int queue);
  // Wakes every caller waiting in ImageRequestWaitFor (they get DMR_WAIT_ABANDONED) and returns once
  // none is left inside; later waits return at once. For a driver object that is about to go.
  void EndResultQueueWaits();
  // Callers inside ImageRequestWaitFor at this moment.
  int GetActiveWaitCount() const { return m_activeWaits.load(); }
  int ImageRequestUnlock(int number);
  int ImageRequestConfigure(int number);
  int ImageRequestResultQueueElementCount(int queue);
  int ImageRequestReset(int control, int mode);
  HOBJ CreateRequestControl(const std::string& name, const std::string& sourceName);
  int DriverRequestControlPropChanged(HOBJ changed);
  void UpdateRequestArray();
  void DumpRequestsToLogFile();

  // Worker thread and queues
  // Thread-safe. done (may be null) is completed once the worker has passed the code on.
  bool QueueDeviceControl(int code, int value, CRQDoneEvent* done = nullptr);
  void StartWorkerThread();
  // Waits a bounded time; false when the worker did not end within it (logged).
  bool StopWorkerThread(uint32_t timeoutMs = kStopTimeoutMs);
  bool IsWorkerRunning() const { return m_workerRunning.load(); }
  // The one ordered end of a driver object, for every driver library: stops the worker thread (nothing
  // new reaches the device), closes every chain element (ShutdownFuncObjects: the device ends its own
  // threads and gives back what it holds), then ends every wait in ImageRequestWaitFor and returns
  // once no caller is left inside, so that the result queues can go. Runs once; later calls (and
  // calls while it runs on another thread) return when it has finished. Thread-safe; not from the
  // worker thread or a device callback.
  void Shutdown() noexcept;
  bool IsShutDown() const { return m_shutDown.load(); }
  // Deletes the driver's lists (the hidden list, then the root list) and returns once no other thread
  // runs a method of them any more. A change handler of a write or a restored default may be running
  // one, a virtual operation of the library's driver class among them, so this runs while the whole
  // object is still there: after Shutdown, before the object is deleted. Later calls do nothing.
  void DeleteLists() noexcept;

  // Statistics
  int ResetStatistics(HOBJ method);
  double GetBandwidth() const;

  // Processing chain
  void CreateProcessingChain(CDeviceFuncObj* deviceFuncObj, int bayerValue);
  void InsertCustomFuncObject(const FuncObjInsertion& record);
  void ShutdownFuncObjects();
  void UpdateFuncObjects();
  // After a change of list attributes (flags) in a setting: every feature list of a setting derived
  // from the base setting that holds no values of its own takes the flags of its base again.
  // Raises object-model errors.
  void RefreshSettingLists();
  bool SetBufferAlignment(int memoryMode, int32_t alignment);
  CFuncObj* GetLastFuncObj() const { return m_pLastFuncObj; }
  CFuncObj* GetFuncObj(int32_t id) const;
  size_t GetFuncObjCount() const { return m_chain.size(); }

  // Memory initialisation
  int MemoryInitFeatureChanged(HOBJ changed);
  int MemoryInitPatternLoad(HOBJ method);
  void InitialiseBufferMemory(CImageLayout& layout);

  // System settings, handlers and services
  int UpdateSystemSettings();
  // Makes "DriverUpdateSystemSettings@i" the update handler of the "System" list: the object model runs
  // it at once and after every change. For the end of a driver's construction, once the request list,
  // the chain and the loaded system settings are in place. Raises object-model errors.
  void RegisterSystemSettingsHandler();
  int DoFirmwareUpdateInfoCallback(int progress, int detail, double elapsed);
  int ReportFirmwareUpdateProgress(int progress, double elapsed) {
    return DoFirmwareUpdateInfoCallback(progress, progress, elapsed);
  }
  HOBJ CreateIOSubSystemList(HOBJ parent);
  HOBJ RegisterRecommendedListsForUIs();
  void RefreshColorProcessingMode();
  int GetRawFormat(int setting);
  int GetSensorColorInfo() const;
  bool IsDefectivePixelReadSupported();
  bool IsDefectivePixelWriteSupported();
  int ReadDefectivePixelDataFromDevice(std::vector<int32_t>& x, std::vector<int32_t>& y);
  int WriteDefectivePixelDataToDevice(const std::vector<int32_t>& x, const std::vector<int32_t>& y);
  int GetDefectivePixelMaxCount(int* count);
  // Same as ApplyFamilyContentDescriptor.
  void UpdateDriverDataDescriptor();
  // Completes the request template and the settings' "RequestInfo"; needs the chain.
  void CreateDefRequest();

  // Setting storage: the driver tree with the table of the settings' bases. A failed load leaves the
  // settings as they were. Results: 0 or an error code (also the thread's last error).
  int LoadSettings(const std::string& name, int storageFlags, int scope, bool update);
  int SaveSettings(const std::string& name, int storageFlags, int scope);
  int LoadSettingsFromDefault();
  int SaveSettingsToDefault();
  int SaveSystemToDefault();
  // The family's system settings that SaveSystemToDefault stored; the existence error when there are none.
  int LoadSystemFromDefault();
  int LoadSystem(const std::string& name);
  int SaveSystem(const std::string& name);
  int LoadDocFile(const std::string& fileName);
  int SaveDocFile(const std::string& fileName);
  // The content descriptor, written into every stored setting of the driver tree: only a setting with
  // the same descriptor loads into it. Object-model failures raise.
  void SetContentDescriptor(const std::string& text);
  // "<Family> data"; set by the constructor.
  void ApplyFamilyContentDescriptor();
  // "<Product> data(interface layout: <InterfaceLayout>)", for a device-specific interface layout.
  void ApplyInterfaceLayoutContentDescriptor();
  // Binary calibration data in entry index of "DeviceSpecificData". The read buffer must be exactly
  // GetCalibrationDataSize bytes; anything else, or data that does not decode to that size, raises
  // and leaves the buffer untouched. Results 0; object-model failures raise.
  int GetCalibrationDataSize(int index);
  int ReadCalibrationData(int index, void* buffer, size_t size);
  int WriteCalibrationData(int index, const void* data, size_t size);
  // The same for any binary property (a setting's own calibration data): its size, its whole value, and
  // its replacement (0 bytes empty it). Object-model failures raise.
  static size_t BinaryValueSize(HOBJ entry);
  static std::vector<uint8_t> ReadBinaryValue(HOBJ entry);
  static void WriteBinaryValue(HOBJ entry, const void* data, size_t size);
  // Loads the first stored setting of serial, product, family or "Default" (user scope before
  // system-wide scope) and publishes its name in "LoadedSettings".
  void AutoLoadSettings();
  bool AutoLoadSettingsStage(const std::string& name, const std::string& stageLabel);
  // A device text (serial, product, family) as a setting name that is a single file or key name.
  static std::string SettingNameOf(const std::string& deviceText);

  // Tree handles
  HOBJ GetRootList() const { return m_hRoot; }
  HOBJ GetDriverDataList() const { return m_hDriverData; }
  HOBJ GetInternalList() const { return m_hInvisible; }
  HOBJ GetSystemBaseList() const { return m_hSystemBase; }
  HOBJ GetSystemList() const { return m_hSystem; }
  HOBJ GetSettingContainer() const { return m_hSettingContainer; }
  HOBJ GetRequestControlContainer() const { return m_hRequestControlContainer; }
  HOBJ GetRequestsList() const { return m_hRequests; }
  HOBJ GetSettingTemplate() const { return m_hSettingTemplate; }
  HOBJ GetRequestTemplate() const { return m_hRequestTemplate; }
  HOBJ GetDeviceSpecificBaseList() const { return m_hDeviceSpecificBase; }
  HOBJ GetCallbacksList() const { return m_hCallbacks; }
  HOBJ GetStatisticsList() const { return m_hStatistics; }
  HOBJ GetMethodsList() const { return m_hMethods; }
  DeviceBase* GetDevice() const { return m_pDevice; }
  CMemMGR& GetMemMGR() { return *m_pMemMGR; }
  size_t GetRequestCount() const;
  CProcHead* GetRequest(int number) const;
  int GetResultQueueCount() const { return int(m_resultQueues.size()); }

  static constexpr uint32_t kStopTimeoutMs = 10000;

 protected:
  // Construction steps (Algorithms of the constructor), each raising on failure.
  void CreateRootLists(const std::string& deviceName);
  void CreateInfoList();
  void CreateCallbackAndAoiLists();
  void CreateRequestControlTemplate();
  void CreateSystemList();
  void CreateMemoryInitList(HOBJ systemList);
  void CreateImageProcessingControlList(HOBJ systemList);
  void CreateSettingAndRequestTemplates();
  void CreateMethodsList();
  void CreateStatisticsList();
  void CDriverCleanup() noexcept;

  UParam SelfParam();
  HOBJ RegisterCallbackMethod(const char* name, const char* signature, TMethodFunction function);

 private:
  struct WorkerState;
  friend struct DriverMethodStubs;

  // Request handling
  int TakeFreeRequest(int number, CProcHead*& out, int state);
  void FitRequestCountToFrameRate();
  // notifyDevice: the device filled the request and hears of its unlock.
  int ProcHeadUnlock(CProcHead* request, int number, bool notifyDevice = true);
  int UnlockRequest(int number, bool notifyDevice);
  int QueueLayoutRequest(HOBJ control);
  // Runs the chain's Prepare, or only the device's while what the chain prepared for the request holds.
  int PrepareRequest(CProcHead& request);
  uint64_t PreparationKey() const;
  int QueueCaptureRequest(int control, int requestToUse);
  void GrowRequestArray(size_t target);
  void ShrinkRequestArray(size_t target);
  void CreateLayoutRequest();
  void ResizeChainDataObjects();
  HOBJ FindRequestControl(int control) const;
  // ReportDriverError (object_handler_call.h) with the driver's log writer.
  int ReportError(const char* function, int line, int code, const std::string& text);

  // Settings
  std::vector<HOBJ> SettingHandles() const;
  std::vector<std::pair<std::string, std::string>> DerivedSettings() const;
  void DeleteDerivedSettings();
  void CreateSettingsFrom(const std::map<std::string, std::string>& hierarchy, const std::string& parent);
  int LoadSettingValues(HOBJ list, const std::string& name, int storageFlags, int scope, bool update);
  int LoadSettingsFallback(const std::string& name, int storageFlags, int scope, bool update);
  int SaveFileWithHierarchy(const std::string& name, int storageFlags, int scope);
  void CheckStoredHierarchy(const std::string& name, const std::map<std::string, std::string>& hierarchy,
                            int storageFlags, int scope) const;
  HOBJ CalibrationEntry(int index) const;

  // Worker
  static uint32_t WorkerThread(void* arg);
  void WorkerLoop(WorkerState& state);
  void WorkerExit(WorkerState& state);
  void HandleItem(WorkerState& state, CRQItem& item);
  void HandleRequestForDevice(WorkerState& state, CProcHead* request);
  void HandleRequestReturned(WorkerState& state, CRQItem& item);
  void PublishReturnedRequest(CProcHead& request, int result, bool feedRate, bool isError);
  void HandleReset(WorkerState& state, CRQItem& item);
  void HandleDeviceControl(CRQItem& item);
  void DiscardQueuedRequests(WorkerState& state);
  bool AbortResultQueueWaits(WorkerState& state);
  void RunIdleCheck();
  bool HasRequestsInFlight(WorkerState& state);
  // 0 the device has the request, 1 it goes through the worker.
  int ExecuteOnCallingThread(CProcHead* request);
  void ExecuteCounted(CProcHead* request);
  void LogLeaving(const WorkerState& state);

  // Statistics
  void UpdateRequestStatistics(int result, CProcHead& request, bool isError);
  void FeedRateAndBandwidth(CProcHead& request);

  // Chain
  void LinkAfter(CFuncObj* anchor, CFuncObj* element);
  void VerifyChain(const char* function);
  void NumberChain();
  bool InstallNewBuffer(CImageLayout2D* layout, int pixelFormat, int width, int height, int memoryMode,
                        int dataOffset, bool lock);

  // Construction members, in construction order.
  std::unique_ptr<CRQueueEvent> m_pQueueEvent;  // wake-up record of the worker
  std::unique_ptr<CRQueue> m_pRequestQueue;
  std::vector<std::unique_ptr<CRQueue>> m_resultQueues;
  std::unique_ptr<CRQueue> m_pControlQueue;  // "feedback" queue: returns, resets, device controls, unlocks

  HOBJ m_hRoot = -1;
  HOBJ m_hDriverData = -1;
  HOBJ m_hInvisible = -1;
  HOBJ m_hInfo = -1;
  HOBJ m_hLoadedSettings = -1;
  HOBJ m_hImageBufferTemplate = -1;
  HOBJ m_hCallbacks = -1;
  HOBJ m_hAoi = -1;
  HOBJ m_hRequestControlTemplate = -1;
  HOBJ m_hSystemBase = -1;
  HOBJ m_hUpdateSystemSettingsMethod = -1;
  HOBJ m_hMemoryInit = -1;
  HOBJ m_hDeviceSpecificBase = -1;
  HOBJ m_hSettingTemplate = -1;
  HOBJ m_hBufferPartTemplate = -1;
  HOBJ m_hRequestTemplate = -1;
  HOBJ m_hMethods = -1;
  HOBJ m_hStatistics = -1;
  HOBJ m_hStat[16];
  HOBJ m_hSystem = -1;
  HOBJ m_hImagingSubsystem = -1;
  HOBJ m_hRequests = -1;
  HOBJ m_hRequestControlContainer = -1;
  HOBJ m_hSettingContainer = -1;
  HOBJ m_hDeviceSpecific = -1;
  HOBJ m_hBaseSetting = -1;
  HOBJ m_hBaseRequestControl = -1;
  HOBJ m_hSettingUsedTemplate = -1;

  std::vector<std::unique_ptr<CProcHead>> m_requests;  // by number; guarded by m_requestLock
  std::atomic<size_t> m_requestArraySize{0};            // m_requests.size() once the layout request exists
  std::list<CProcHead*> m_freeRequests;                // Idle requests; guarded by m_requestLock
  // RequestCount follows the frame rate until the application (or a loaded setting) sets it.
  std::atomic<bool> m_requestCountFollowsRate{true};
  std::atomic<bool> m_fittingRequestCount{false};
  std::unique_ptr<CProcHead> m_pLayoutRequest;         // guarded by m_layoutLock
  HOBJ m_hLayoutRequestList = -1;

  CThread m_workerThread;
  std::atomic<bool> m_workerRunning{false};
  std::atomic<bool> m_workerStarted{false};
  // True while the worker's current pass takes new requests (written by the worker only).
  std::atomic<bool> m_workerAcceptsRequests{false};
  CFrameRateCalculator m_frameRate;  // m_publishLock, or the component lock (average readable anywhere)
  CBandwidthAverage m_bandwidth;     // as m_frameRate
  // Counters behind the statistics properties; m_publishLock, reset by ResetStatistics.
  uint32_t m_frameCount = 0;
  uint32_t m_errorCount = 0;
  uint32_t m_timedOutCount = 0;
  uint32_t m_abortedCount = 0;
  uint32_t m_incompleteCount = 0;
  // The statistics update needed the exclusive form once (a callback on a statistics property):
  // it is held that way from then on. Guarded by m_publishLock.
  bool m_statisticsNeedExclusive = false;
  // The running worker's bookkeeping is guarded by m_returnLock, the statistics above by
  // m_publishLock (and the component lock's holders are excluded by the publication's hold).
  std::mutex m_returnLock;
  WorkerState* m_pWorkerState = nullptr;  // set while the worker runs
  int m_returnsInside = 0;                // returns on other threads that use *m_pWorkerState
  std::mutex m_publishLock;               // one returned request's publication at a time
  std::atomic<bool> m_returnsOnCallingThread{false};
  // Held by whoever hands a request to the device, from taking it to Execute, and by a reset: requests
  // reach the device in their order. Taken before m_returnLock.
  std::mutex m_dispatchLock;
  std::atomic<bool> m_executesOnCallingThread{false};
  std::atomic<int32_t> m_requestSequence{0};
  // Bumped whenever the elements' prepared state may no longer belong to the requests that prepared
  // it (chain built, a layout request prepared): the requests' kept preparations are then void.
  std::atomic<uint64_t> m_preparationGeneration{1};
  std::atomic<int> m_activeWaits{0};  // callers inside ImageRequestWaitFor
  std::atomic<bool> m_waitsEnded{false};
  std::atomic<bool> m_shutDown{false};  // Shutdown has finished
  CCriticalSection m_shutdownLock;      // one Shutdown at a time
  // Written by UpdateSystemSettings on the application's thread, read by the worker and device threads.
  std::atomic<int> m_imageProcessingOptimization{1};
  std::atomic<int> m_imageProcessingMode{0};

  std::unique_ptr<CMemMGR> m_pMemMGR;
  DeviceBase* m_pDevice;
  LogMsgWriter* m_pLog;

  mutable CCriticalSection m_requestLock;  // the request vector, the free list and the state changes made here
  CCriticalSection m_layoutLock;   // the layout request

  std::map<int32_t, std::unique_ptr<CFuncObj>> m_chain;  // by position id; owns the elements
  CDeviceFuncObj* m_pDeviceFuncObj = nullptr;
  CFuncObj* m_pLastFuncObj = nullptr;

  // Copy of the memory-initialisation settings, read by every buffer installation.
  std::atomic<bool> m_memoryInitEnabled{false};
  CCriticalSection m_memoryInitLock;  // mode, value and pattern
  int32_t m_memoryInitMode = 0;
  int32_t m_memoryInitValue = 0;
  std::vector<uint8_t> m_memoryInitPattern;
};

// Gives a layout a buffer (locked) for the scope of one processing step and releases it afterwards.
class BufferInstallationScope {
 public:
  BufferInstallationScope(CDriver& driver, CImageLayout2D* layout, int pixelFormat, int width, int height,
                          uint8_t deletionMode, int memoryMode, int dataOffset, int footerSize);
  virtual ~BufferInstallationScope();
  BufferInstallationScope(const BufferInstallationScope&) = delete;
  BufferInstallationScope& operator=(const BufferInstallationScope&) = delete;

 private:
  CImageLayout2D* m_pLayout;
};

}  // namespace zo
