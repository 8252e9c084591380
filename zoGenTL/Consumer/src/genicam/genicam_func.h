// zo::CGenICamFunc: the device function object of the GenICam interface layout.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gentl_func.h"
#include "platform/genapi/interfaces.h"

namespace zo {

class CDriver;
class GenICamAdapterTLI;
class GenTLPort;
class StopWatch;
class ZipArchive;
struct FirmwarePackageEntry;
struct FirmwareVersionRules;

// Threads: construction, Close and destruction on the driver's thread; the request hooks on the
// worker thread; OnIdle on the post-processing thread; CommandWriteHandler on the application thread
// that executes the command. m_requestLock of the engine guards the payload-size cache and the waiter.
class CGenICamFunc : public CGenTLFunc {
 public:
  // The per-request data of this layout: the engine's data plus the last exposure and gain written.
  class CDataGenICam : public CGenTLFunc::CData {
   public:
    int32_t m_exposure = -1;
    double m_gain = 0.0;
  };

  // The nullable node pointers of "OffsetX", "OffsetY" and "TLParamsLocked".
  struct NodeRecord {
    platform::genapi::CIntegerPtr m_pOffsetX;
    platform::genapi::CIntegerPtr m_pOffsetY;
    platform::genapi::CIntegerPtr m_pTLParamsLocked;
  };

  static constexpr int kRequestTimeoutPosition = 2;

  // Throws what the engine throws; a GenICam exception becomes zo::EInternalError.
  explicit CGenICamFunc(CDriver* driver);
  // Never throws.
  ~CGenICamFunc() override;

  int Execute(CProcHead* request) override;
  // Never throws.
  void Close() override;
  CFuncObjData* CreateData() override { return new CDataGenICam(); }
  int GetRawFormat(int setting) override;
  // The elements behind this layout decide from the request's setting and the geometry read with it,
  // which only a changed setting reads again.
  bool IsPrepareRepeatable(CProcHead& request) override { return RequestDataUnchanged(request); }
  // The firmware-update list, then the GenICam and GenTL feature lists in list ("Camera" of "Base").
  void InitExternalListAccess(HOBJ list) override;

  // Engine hooks
  void RegisterAdditionalRequestProperties(HOBJ requestTemplate, RequestInfoDescriptorMap& map) override;
  void AbortPendingWaits() override { ReleaseRequestWaiter(); }
  void OnIdle(int32_t& idleTime_ms) override { OnAcquisitionIdle(idleTime_ms); }
  void PrepareRequestData(CProcHead* request) override { UpdateRequestData(request); }
  int64_t GetPayloadSize(int streamIndex) override;
  size_t RequestsToCover(uint32_t milliseconds) override;
  void SetTLParamsLocked(bool locked) override;
  bool IsTLParamsLocked() override { return m_boTLParamsLocked.load(); }
  void OnDeviceArrived() override { OnDeviceModuleArrival(); }

  // Wakes a caller waiting for a queued buffer (device removal, abort).
  void ReleaseRequestWaiter();
  // Stops an acquisition that has been idle for "AcquisitionIdleTimeMax_ms"; idleTime_ms in/out.
  void OnAcquisitionIdle(int32_t& idleTime_ms);
  void UpdateRequestData(CProcHead* request);
  int64_t UpdatePayloadSizeCache();
  void OnDeviceModuleArrival();
  void ReadGeometryFromDevice(CGenICamDeviceData& data, int32_t* exposure, double* gain);
  HOBJ CreateCameraList(const std::string& name, unsigned int slots, int timeoutPosition);
  void CreateCustomSystemElements() override;
  void CreateFeatureLists(HOBJ cameraList);

  // Object-model method of the six trigger and transfer commands; the default parameter is this object.
  static int64_t CommandWriteHandler(HOBJ method, HOBJ, UParam* defaults, unsigned int count, UParam*, unsigned int);
  void PayloadSizeChanged(platform::genapi::INode* node);

  // -- firmware update and verification from a firmware package (genicam_firmware_update.cpp); they run
  // on the caller's thread with feature polling paused.
  int UpdateDeviceFirmware() override;
  int VerifyFirmwareChecksum() override;
  int GetSelectedFirmwareUpdateFileContent(std::vector<uint8_t>* content, std::string* sha1, std::string* crc32,
                                           const StopWatch& watch, const FirmwareVersionRules& rules);
  int GetFirmwareUpdateFileContent(ZipArchive* archive, const std::string& path,
                                   const std::vector<FirmwarePackageEntry>& entries, std::string& name,
                                   std::vector<uint8_t>* content, std::string* sha1, std::string* crc32);
  std::string GetAlternativeProductText() const;
  int DoFirmwareUpdateTorvik(const std::vector<uint8_t>& content, size_t blockSize, const StopWatch& watch);
  int DoFirmwareUpdatePendra3(const std::vector<uint8_t>& content, size_t blockSize, const StopWatch& watch);
  void MarkLostIfUnreachable();
  int SaveUserSets(std::string& name, const StopWatch& watch);
  // The status text of a failed SaveUserSets result: what went wrong and what to do.
  static const char* UserSetSaveFailureText(int code);
  int LoadUserSets(const std::string& name, const StopWatch& watch);
  bool LoadUserSetsOnce(const std::string& name, int storageFlags);
  int EraseDeviceFirmware();
  int UploadFirmwareAndReboot(const std::vector<uint8_t>& content, size_t blockSize, const StopWatch& watch);
  int UploadFirmwareFile(const std::vector<uint8_t>& content, size_t blockSize, const StopWatch& watch);
  int RebootDevice(const StopWatch& watch);
  // Enumerates by itself until the device has gone and come back (each phase bounded), then
  // reconnects this object to it.
  int WaitForDeviceToReappear(const StopWatch& watch);

  const std::map<int32_t, int64_t>& payloadSizeCache() const { return m_payloadSizeCache; }
  HOBJ cameraList() const { return m_hCameraList; }

  // Settings as GenApi feature bags (genicam_settings.cpp), on the thread that calls the driver's
  // settings methods. -2128 while streaming is locked; object-model failures raise their zo::Ezo, a
  // GenICam exception zo::ECantSerializeData.
  int SaveSettings(HOBJ root, const std::string& name, int storageFlags, int scope) override;
  int LoadSettings(HOBJ root, const std::string& name, int storageFlags, int scope) override;
  // Writes source and its following siblings (an unrolled setting) into the features below target.
  void UpdateSettingFromUnrolledRepresentation(HOBJ target, HOBJ source);
  void LogFeatureBagErrors(const platform::genapi::gcstring_vector& errors);
  // The header generator's setting classes: the lists below "GenICam" and "GenTL" of the camera list
  // (genicam_code_lists.cpp).
  void AddCustomCodeGeneratorLists(CodeGenerationContext& context) override { GenerateSettingListCode(context); }
  void GenerateSettingListCode(CodeGenerationContext& context);

 private:
  // Under m_requestLock: an acquisition runs and no stream has a pending buffer.
  bool IdleAcquisitionToStop();
  // Without m_requestLock.
  void StopIdleAcquisition();
  int32_t CurrentSourceKey();
  void RegisterCommandHandlers();
  void DeregisterPayloadSizeCallback() noexcept;
  // The raw format of the current "PixelFormat" entry and that entry's value; -1 without one.
  int32_t CurrentPixelFormatValue(int64_t* value);
  // "RequestCount" is writable only while streaming is not locked. Its object-model callback takes the
  // driver's request lock, and the engine may hold its own lock when it locks or unlocks streaming,
  // while an application thread that unlocks a request holds the driver's lock and waits for the
  // engine's: so the change is made by a thread of its own that holds neither.
  void RequestCountWritable(bool writable);
  void StartRequestCountThread();
  void StopRequestCountThread() noexcept;
  static void ApplyRequestCountWritable(HOBJ requestCount, bool writable) noexcept;
  // Firmware update helpers.
  HOBJ FirmwareUpdateEntry(int position) const;
  void SetUpdateStatus(const std::string& text);
  void WarnIfDowngradeKeepsUserSets(const char* function, const StopWatch& watch);
  // The status an update that ran through ends with: it says so when the user sets were not kept although
  // "KeepUserSets" asked for them.
  std::string FirmwareUpdateFinishedText() const;
  int FirmwareUpdateFailure(const char* function, int code, const std::string& message, bool status = true);
  // True once the entry's State is state, or (lostBefore given) once the entry went Absent after that count.
  bool WaitForDeviceState(int32_t state, int firstPollReport, const StopWatch& watch, int64_t lostBefore = -1);
  void ReconnectAfterReboot();
  // Steps of the settings (genicam_settings.cpp).
  bool StreamingLockedForSettings() const;
  void LoadFeatureBagSetting(HOBJ root, const std::string& name, int flags, int scope, HOBJ& copy);
  void LoadLegacySetting(HOBJ root, const std::string& name, int flags, int scope, HOBJ& copy);
  void RestoreSelectedFeatures(HOBJ target, HOBJ selectorList, HOBJ selector);
  bool WriteFeatureText(HOBJ component, const std::string& text);
  int ReportRefusal(const char* function, int line, int code, const char* text);

  // Set when the firmware selection switched "KeepUserSets" off for a device without a proper firmware
  // version (the text it reports); on the thread of the update.
  bool m_keepUserSetsSwitchedOff = false;
  std::string m_versionWithoutKeep;
  std::atomic<bool> m_boTLParamsLocked{false};  // written by the worker thread, read by the application's
  // The sets ("UserSetSelector=UserSet1", ...) that the last feature-bag load could not store into the
  // device; on the thread of the settings methods.
  platform::genapi::gcstring_vector m_setsNotStored;
  platform::genapi::CallbackHandleType m_hPayloadSizeCallback = 0;
  bool m_payloadSizeCallbackRegistered = false;
  std::map<int32_t, int64_t> m_payloadSizeCache;  // guarded by m_requestLock
  std::unique_ptr<NodeRecord> m_pNodes;
  int16_t m_requestTimeoutPosition = -1;
  // The geometry the streaming lock fixes: the worker reads it from the device at a start, Prepare on
  // the application's thread copies it into each request's data; guarded by m_defaultDataLock.
  CDataGenICam m_defaultData;
  std::mutex m_defaultDataLock;
  std::unique_ptr<GenTLPort> m_pDeviceModulePort;
  std::unique_ptr<GenICamAdapterTLI> m_pDeviceModuleAdapter;
  HOBJ m_hCameraList = -1;
  int64_t m_rawFormatPixelFormat = -1;  // the "PixelFormat" value m_currentRawFormat belongs to
  std::mutex m_requestCountMutex;        // guards the two members below
  std::optional<bool> m_requestCountWritable;
  bool m_requestCountThreadStop = false;
  std::condition_variable m_requestCountChanged;
  std::thread m_requestCountThread;
};

}  // namespace zo
