// zo::CPendraFunc: the device function object of a USB2 camera, the head of its processing chain and the
// sensor driver's way to the camera (CSensorInterface).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_framework/camera_auto_control.h"
#include "driver_framework/image_layout_2d.h"
#include "hrtc.h"
#include "sensors/sensor.h"
#include "sensors/sensor_interface.h"
#include "support/queue.h"
#include "support/sync.h"
#include "support/thread.h"

namespace zo {

class CPendra;
class CZoUsb;
class CZoUsbSnapRequest;
class DevicePendra;
class LogMsgWriter;
class ProcHeadPendra;

// Slots of the per-setting "Camera" list.
enum TPendraCameraSlot : uint16_t {
  pcsAoi = 0,
  pcsPixelFormat = 1,
  pcsAutoControlMode = 2,
  pcsAutoExposeControl = 3,
  pcsAutoGainControl = 4,
  pcsAutoControlParameters = 5,
  pcsGain_dB = 6,
  pcsOffsetAutoCalibration = 7,
  pcsOffsetAutoBlackLevel = 8,
  pcsOffsetAutoBlackSpeed = 9,
  pcsOffset_pc = 10,
  pcsOffsetCorrection_pc = 11,
  pcsTriggerMode = 12,
  pcsTriggerSource = 13,
  pcsExposeMode = 14,
  pcsPixelClock_KHz = 15,
  pcsExpose_us = 16,
  pcsBinningMode = 17,
  pcsFrameDelay_us = 18,
  pcsLineDelay_clk = 19,
  pcsFramerate_Hz = 20,
  pcsFlashMode = 21,
  pcsFlashType = 22,
  pcsTestMode = 23,
  pcsShutterMode = 24,
  pcsImageRequestTimeout_ms = 25,
  pcsFlashToExposeDelay_us = 26,
  pcsAdvancedOptions = 27,
  pcsHDRControl = 28,
  pcsSensorTimingMode = 29
};

// Slots of the Info "Camera" list.
enum TPendraInfoSlot : uint16_t {
  pisDeviceScanType = 0,
  pisSensorFPGAVersion = 1,
  pisSensorCaps = 2,
  pisSensorXRes = 3,
  pisSensorYRes = 4,
  pisSensorColorMode = 5,
  pisSensorColorPattern = 6,
  pisSensorType = 7,
  pisDeviceSensorRevision = 8,
  pisAvailableOptionalRAM_KB = 9,
  pisUsableOptionalRAM_KB = 10,
  pisUserEEPROMSize = 11,
  pisDeviceTemperature = 12
};

// Slots of the System "Camera" list.
enum TPendraSystemSlot : uint16_t {
  pssFrameResetMode = 0,
  pssTransferSize = 1,
  pssHeaderMode = 2,
  pssFooterMode = 3,
  pssFooterCheckEnable = 4,
  pssPipelineFillLevel = 5,
  pssRequestDelay_ms = 6
};

// The sensor's own exposure and gain control, laid out as the sensor reads it (16 words).
struct PendraAutoControlBlock {
  int32_t gainOn = 0;
  double gainUpperLimit_dB = 0.0;  // words 1 and 2
  int32_t gainSpeed = 0;
  int32_t gainDelay = 0;
  int32_t exposeOn = 0;
  int32_t exposeUpperLimit_us = 0;
  int32_t exposeLowerLimit_us = 0;
  int32_t exposeSpeed = 0;
  int32_t exposeDelay = 0;
  int32_t targetGrey_pc = 0;
  int32_t areaCode = 0;
  int32_t areaX = 0, areaY = 0, areaW = 0, areaH = 0;

  void toWords(int words[16]) const;
  bool operator==(const PendraAutoControlBlock& other) const;
};

// The part of a setting that goes to the sensor's setters; compared field by field.
struct PendraSensorRecord {
  int32_t x = -1, y = -1, width = -1, height = -1;
  int32_t offset = -1;
  int32_t offsetAutoCalibration = -1;
  int32_t blackLevel = -1;
  int32_t flashMode = -1;
  int32_t flashType = -1;
  int32_t triggerMode = 0;
  int32_t triggerSource = -1;
  int32_t pixelClock_kHz = -1;
  int32_t calibration[CSensor::MAX_CALIBRATION_PARAM_COUNT] = {0, 0};
  int32_t expose_us = 0;
  int32_t exposeMode = -1;
  int32_t frameDelay_us = 0;
  int32_t lineDelay_clk = 0;
  int32_t flashToExposeDelay_us = 0;
  double framerate_Hz = 0.0;
  int32_t advancedOptions = 0;
  int32_t binningMode = 0;
  int32_t binningShiftH = 0, binningShiftV = 0;
  int32_t binningFlags = 0;
  int32_t shutterMode = 0;
  int32_t sensorTimingMode = 0;
  int32_t testMode = 0;
  int32_t reserved[2] = {0, 0};
  double factorA[5] = {1, 1, 1, 1, 1};
  double factorB[4] = {1, 1, 1, 1};
  double channelOffsets[4] = {0, 0, 0, 0};

  bool operator==(const PendraSensorRecord& other) const;
};

// Free transfers in the pool of image transfers, and the pool itself (owned).
struct PendraSnapPool {
  std::vector<std::unique_ptr<CZoUsbSnapRequest>> all;
  std::deque<CZoUsbSnapRequest*> free;
};

// Bound to the driver's worker thread for Execute and the device controls; the acquisition and
// result-forwarding threads are its own. Property handlers run on the application's threads.
class CPendraFunc : public CCameraDeviceFuncObj, public CSensorInterface {
 public:
  class CData : public CCameraDeviceData {
   public:
    CData();
    CImageLayout2D layout{1};        // the capture layout (Mono8 until prepared)
    CImageLayout2D layoutOnly{1};    // UpdateBufferLayout
    PendraSensorRecord sensor;
    PendraAutoControlBlock autoControl;
    SensorHdrControl hdr;
    double gain_dB = 0.0;
    int32_t transferFormat = 1;
    int32_t bitsPerPixel = 8;
    int32_t offsetSpeedCode = 3;
    int32_t reserved = 0;
    int32_t timeout_ms = 0;
    bool hardwareLut = false;
    int32_t autoControlMode = 0;
    int32_t agc = 0;
    int32_t aec = 0;
  };

  // One item of the acquisition and result queues.
  struct QueueItem {
    int code = -1;  // -1 capture or result, 12 pause
    CProcHead* request = nullptr;
    CZoUsbSnapRequest* transfer = nullptr;
    int timeout_ms = 0;
    int apply = 1;
    CEvent* reached = nullptr;
    CEvent* resume = nullptr;
  };

  static constexpr int kMaxTransfers = 255;
  static constexpr uint32_t kIdleWaitMs = 200;

  explicit CPendraFunc(CPendra* driver);
  ~CPendraFunc() override;

  // ---- CFuncObj / CDeviceFuncObj
  int Prepare(CProcHead* request) override;
  int Execute(CProcHead* request) override;
  int ExecuteTrial(CProcHead* request) override;
  int UpdateBufferLayout(CProcHead* request) override;
  void Close() override;
  void Update() override;
  CFuncObjData* CreateData() override { return new CData; }
  bool IsReadyForNewRequest() override;
  void InitExternalListAccess(HOBJ list) override;
  // Worker thread: 1 arrival, 2 removal, 3 system settings, 4 abort.
  int DeviceControl(int code, void* data, int flag) override;
  int GetRawFormat(int setting) override;
  int OnDeviceTemperatureRead() override;
  int OnDigitalInputsRead(int component) override;
  void AdjustAutoControlAccess(HOBJ, HOBJ, HOBJ) {}
  void UpdateHDRFeatures(HOBJ) {}
  void OnDeviceAutoControlChanged(HOBJ cameraList, HOBJ gain, bool* agcOn, HOBJ exposure, bool* aecOn) override;
  bool IsAutoControlActive(HOBJ cameraList) override;

  // ---- CSensorInterface
  int i2c_access_byte(int device, int subAddress, int value, uint8_t& out) override;
  int i2c_write_string(int device, int ignored, const std::string& bytes) override;
  int i2c_read_string(int device, int maxLength, std::string& out) override;
  int i2c_write_byte(int device, int value) override;
  int i2c_write_reg8(int device, int subAddress, int value) override;
  int i2c_write_reg16(int device, int subAddress, int value) override;
  int i2c_read_reg16(int device, int subAddress, int& out) override;
  void i2c_write_u32(int device, uint32_t value) override;
  int i2c_get_status() override;
  int fpga_load(const uint8_t* image, size_t size, int flags) override;
  void reset_fifo() override;
  int setPropI(const std::string& path, const std::string& name, const int* values, int minimum, int maximum,
               int step, int count) override;
  int setPropI(const std::string& path, const std::string& name, int value, int minimum, int maximum,
               int step) override;
  int setPropIVal(const std::string& path, const std::string& name, int value) override;
  int setPropF(const std::string& path, const std::string& name, double value, double minimum, double maximum,
               double step) override;
  int setPropFVal(const std::string& path, const std::string& name, double value) override;
  int setPropIEnum(const std::string& list, const std::string& path, const std::string& name,
                   const std::string& text, int value) override;
  int setPropIEnum(const std::string& path, const std::string& name, const std::string& text, int value) override;
  void getPropIEnumDict(const std::string& path, const std::string& name, EnumEntries& out) override;
  void fpga_write_reg32(int reg, int page, uint32_t value, int addrLowDevice, int addrHighDevice,
                        int dataDevice) override;
  int fpga_write_reg8(int addrLow, int addrHigh, int value, int addrLowDevice, int addrHighDevice,
                      int dataDevice) override;
  int fpga_read_reg8(int addrLow, int addrHigh, uint8_t& out, int addrLowDevice, int addrHighDevice,
                     int dataDevice) override;
  bool has_product_flag_b7() override { return m_productFlagB7; }
  bool has_product_flag_b14() override { return m_productFlagB14; }
  int get_usable_optional_ram_kb() override;
  void trace_printf(int level, const char* format, ...) override
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  int get_eeprom_size() override;
  int snap_and_flush(int count, int ignored) override;

  // ---- handlers (object-model methods through ObjectHandlerCall)
  int CameraPropChanged(int changed);
  int DigitalOutputsChanged();
  int OnIOMeasurementResultRead();
  int SensorAccessCheck();
  int I2CControlFeatureChanged();
  int OnMotorFocusSend();
  int OnMotorFocusNear();
  int OnMotorFocusFar();
  int OnMotorFocusAbsolute();
  // Relative (direction 1 near, 0 far) or absolute move.
  int OnMotorFocusMove(bool absolute, int direction);
  // Asks the position thread to stop, wakes it and waits for it.
  void StopMotorFocusThread();
  int OnI2COperationExecute();

  // Ends both threads and deletes the transfers; called before the USB device goes away. Idempotent.
  void ReleaseTransfers();

  // The result of the last arrival (worker thread; read by the hook after its wait).
  int arrivalResult() const { return m_arrivalResult.load(); }
  bool deviceOpen() const { return m_deviceInitialised.load(); }
  uint32_t usbRetransmitTotal() const { return m_usbRetransmitTotal.load(); }
  void resetUsbRetransmitTotal() { m_usbRetransmitTotal.store(0); }
  CSensor* sensor() const { return m_pSensor.get(); }
  const HRTCPendra& hrtc() const { return m_hrtc; }
  LogMsgWriter* DeviceLog() const;

  // Binning table: BinningMode value to shifts and flags; false for a value outside it.
  static bool BinningShifts(int mode, int& h, int& v, int& flags);
  // The sensor's offset-speed code of an OffsetAutoBlackSpeed value.
  int OffsetSpeedCode(int value) const;
  // "Auto" (-1) resolved by the destination format, the candidates and the supported set.
  static int ChooseTransferFormat(int setting, int destination, const std::vector<int32_t>& candidates,
                                  const std::set<int32_t>& supported);

 private:
  // ---- construction (pendra_camera_list.cpp, pendra_device_lists.cpp)
  void CreateCamera(HOBJ baseSetting, const char* listName);
  void CreateInfo(HOBJ infoList, const char* listName);
  void CreateSystem(HOBJ systemList, const char* listName);
  void CreateIOSubSystem();
  void UpdateCameraVisibility(HOBJ changed);

  // ---- device controls (pendra_func.cpp)
  int PnPArrival(int* result);
  void PnPRemoval();
  void CreateSensor(int productWord);
  void UpdateTemperatureProperty();
  // Builds "I2CControl" when the sensor allows user I2C access, removes it otherwise.
  void UpdateI2CControlList();
  // Builds "MotorFocusControl" and starts the position thread when the sensor has a motor focus.
  void UpdateMotorFocusList();
  bool MotorFocusPresent();
  // One command and its answer, kept together.
  std::string MotorFocusCommand(const std::string& command);
  static uint32_t UpdateMotorFocusAbsolutePositionThread(void* self);
  // The real-time controller's program words to FPGA page 0xA0, and its run register (I2C 0x3C).
  static int HRTCUpload(void* owner, int controller, int count, const uint32_t* words);
  static int HRTCRun(void* owner, int controller, int run);
  // The sensor's permission, else the device entry's unblocked addresses (the full address value).
  bool I2CAccessAllowed(bool write, int address, int subAddress, int length);
  // Empties the offered transfer formats; PixelFormat offers "Auto" alone and holds it.
  void ResetPixelFormatChoices();
  void SetDiagnosticsResult(HOBJ infoList);

  // ---- requests (pendra_prepare.cpp)
  void ReadSetting(CProcHead* request, CData& data);
  void PrepareBufferLayout(CProcHead* request, CData& data);
  void ApplySettingsToSensor(CData& data, CProcHead* request);
  void ApplyBayerAttribute(CImageLayout2D& layout, const CData& data);

  // ---- acquisition (pendra_acquisition.cpp)
  static uint32_t ThreadImageGenerator(void* self);
  static uint32_t ResultForwardThread(void* self);
  void ImageGeneratorPass();
  void Capture(const QueueItem& item);
  int StartSnap(CData& data, CProcHead* request, CZoUsbSnapRequest& transfer);
  uint32_t EvaluateFooter(CProcHead* request, CData& data, uint32_t status);
  void ComputeImageAverage(CProcHead* request);
  void ResetFifoAfterCapture(CZoUsbSnapRequest& transfer);
  int UpdateSystemSettings();
  void ResizeSnapPool(int count);
  void ConfigureSnapRequests();
  void Abort();
  void ReturnRequest(CProcHead* request, int result);
  bool NeedsSensorUpdate(CData& data, CProcHead* request);

  // ---- helpers
  HOBJ CameraEntry(uint16_t slot) const;       // base setting's Camera list
  HOBJ InfoCameraEntry(uint16_t slot) const;   // Info "Camera"
  HOBJ SystemCameraEntry(uint16_t slot) const; // System "Camera"
  int ReadState() const;
  void WriteState(int state);
  HOBJ FindFeature(const std::string& list, const std::string& path, const std::string& name) const;
  DevicePendra* Device() const;

  CPendra* m_pendra;
  CZoUsb& m_usb;
  std::map<int32_t, int32_t> m_offsetSpeedMap;
  int32_t m_offsetSpeedDefault = 3;
  std::atomic<bool> m_settingsUpdatePending{false};
  std::atomic<bool> m_abortPending{false};
  CEvent m_abortDone{false, false, nullptr};
  CCriticalSection m_settingsLock;  // sensor updates and the abort's check of pending work; before m_poolLock
  // Last-applied copies; under m_settingsLock (the pipelined gain under m_poolLock on the worker thread).
  PendraSensorRecord m_lastSensor;
  PendraAutoControlBlock m_lastAutoControl;
  SensorHdrControl m_lastHdr;
  double m_lastGain = -1e300;
  int m_lastBitsPerPixel = -1;

  HOBJ m_hSystemSettings = -1;
  HOBJ m_hInfo = -1;
  HOBJ m_hInfoCamera = -1;
  HOBJ m_hSystemCamera = -1;
  HOBJ m_hSystemCameraParent = -1;
  HOBJ m_hState = -1;
  HOBJ m_hDigitalInputs = -1;
  HOBJ m_hDigitalIOMeasurementControl = -1;
  HOBJ m_hDigitalIOMeasurementMode = -1;
  HOBJ m_hDigitalIOMeasurementSource = -1;
  HOBJ m_hDigitalIOMeasurementResult = -1;
  int32_t m_lastDigitalInputs = -1;
  HOBJ m_hDigitalOutputs = -1;
  int32_t m_lastDigitalOutputs = -1;
  HOBJ m_hDigitalInputThreshold = -1;
  int32_t m_lastThreshold = -1;
  HOBJ m_hDeviceTemperature = -1;
  HOBJ m_hIOSubSystem = -1;
  HOBJ m_hI2CControl = -1;
  HOBJ m_hI2CChangedMethod = -1;
  HOBJ m_hMotorFocusControl = -1;
  HOBJ m_hMotorFocusSendBuffer = -1;
  HOBJ m_hMotorFocusReceiveBuffer = -1;
  HOBJ m_hMotorFocusIncrement = -1;
  HOBJ m_hMotorFocusAbsolutePositionDesired = -1;
  HOBJ m_hMotorFocusAbsolutePositionCurrent = -1;
  CThread m_motorFocusThread;
  CEvent m_motorFocusWake{false, false, nullptr};
  std::mutex m_motorFocusLock;  // one motor-focus command and its answer
  HOBJ m_hPowerMode = -1;
  HOBJ m_hStatusLEDEnable = -1;
  CallbackHolder m_pMeasurementReadCallback;

  CEvent m_powerModeResume{false, false, nullptr};
  int32_t m_powerMode = 0;
  std::atomic<bool> m_deviceInitialised{false};
  std::atomic<int> m_arrivalResult{0};

  CQueue<QueueItem> m_resultQueue;
  CQueue<QueueItem> m_requestQueue;
  CThread m_resultThread;
  CThread m_acquisitionThread;
  std::unique_ptr<CSensor> m_pSensor;

  // From the System "Camera" list (worker thread; read by the acquisition thread between requests).
  std::atomic<int32_t> m_headerMode{0};
  std::atomic<int32_t> m_footerMode{512};
  std::atomic<bool> m_footerCheckEnable{true};
  std::atomic<int32_t> m_frameResetMode{0};
  std::atomic<int32_t> m_transferSize{0x200000};
  std::atomic<int32_t> m_requestDelay_ms{0};
  std::atomic<int32_t> m_pipelineFillLevel{15};
  std::atomic<bool> m_forceApply{true};
  int32_t m_fifoResetRequest = 0;  // acquisition thread: 1 reset the FIFO, 2 full reset

  int32_t m_fpgaAddressCache = -1;  // under m_i2cLock
  int32_t m_eepromSize = 0;         // under m_i2cLock
  bool m_productFlagB7 = false;
  bool m_productFlagB13 = false;
  bool m_productFlagB14 = false;
  bool m_productFlagB12B14 = false;
  std::recursive_mutex m_i2cLock;  // keeps one multi-byte or FPGA register access together

  PendraSnapPool m_pool;  // under m_poolLock
  std::atomic<uint32_t> m_usbRetransmitTotal{0};
  mutable std::mutex m_poolLock;  // after m_settingsLock, never before it
  bool m_allowUnrecommendedClocks = false;
  HRTCPendra m_hrtc;
};

}  // namespace zo
