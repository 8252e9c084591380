// zo::CPendraFunc: construction, the device controls (arrival, removal), the sensor factory and helpers.
#include "pendra_func.h"

#include <cstring>
#include <functional>
#include <string>

#include "device_pendra.h"
#include "driver_framework/device_entry.h"
#include "driver_framework/proc_head.h"
#include "pendra_driver.h"
#include "pendra_sensor_factory.h"
#include "snap_request.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "zo_usb.h"
#include "zo_usb_exceptions.h"

namespace zo {

namespace {

constexpr int kInfoStateSlot = 3;
constexpr int kInfoDiagnosticsSlot = 13;
// SensorAccessCheck lets only kStatePresent through, so a camera in power-down is refused in the
// same way as a removed one.
constexpr int kStateAbsent = 0, kStatePresent = 1, kStateInitializing = 2, kStatePowerDown = 4;
constexpr int kCapTemperatureSensor = 0x20000;

// Covers both a handle that was never set and one whose component has been removed from its list
// since.
bool Live(HOBJ h) { return h != ComponentRef::kNoObject && ComponentRef(h).isValid(); }

}  // namespace


// Compares member by member, because a memcmp over the whole record would also compare padding
// bytes, whose content is not defined. The arrays go through same, which takes them by reference,
// so sizeof covers the whole array. A member added to the record must be added here too, or a
// change of it goes unnoticed.
bool PendraSensorRecord::operator==(const PendraSensorRecord& o) const {
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  return x == o.x && y == o.y && width == o.width && height == o.height && offset == o.offset &&
         offsetAutoCalibration == o.offsetAutoCalibration && blackLevel == o.blackLevel && flashMode == o.flashMode &&
         flashType == o.flashType && triggerMode == o.triggerMode && triggerSource == o.triggerSource &&
         pixelClock_kHz == o.pixelClock_kHz && same(calibration, o.calibration) && expose_us == o.expose_us &&
         exposeMode == o.exposeMode && frameDelay_us == o.frameDelay_us && lineDelay_clk == o.lineDelay_clk &&
         flashToExposeDelay_us == o.flashToExposeDelay_us && framerate_Hz == o.framerate_Hz &&
         advancedOptions == o.advancedOptions && binningMode == o.binningMode && binningShiftH == o.binningShiftH &&
         binningShiftV == o.binningShiftV && binningFlags == o.binningFlags && shutterMode == o.shutterMode &&
         sensorTimingMode == o.sensorTimingMode && testMode == o.testMode && same(reserved, o.reserved) &&
         same(factorA, o.factorA) && same(factorB, o.factorB) && same(channelOffsets, o.channelOffsets);
}

// The gain limit is copied as raw bytes starting at word 1, and the next member starts at word 3,
// so the limit has the room of two ints. Clearing the array first gives every word a defined
// value, which operator== depends on.
void PendraAutoControlBlock::toWords(int words[16]) const {
  std::memset(words, 0, 16 * sizeof(int));
  words[0] = gainOn;
  std::memcpy(&words[1], &gainUpperLimit_dB, sizeof gainUpperLimit_dB);
  words[3] = gainSpeed;
  words[4] = gainDelay;
  words[5] = exposeOn;
  words[6] = exposeUpperLimit_us;
  words[7] = exposeLowerLimit_us;
  words[8] = exposeSpeed;
  words[9] = exposeDelay;
  words[10] = targetGrey_pc;
  words[11] = areaCode;
  words[12] = areaX;
  words[13] = areaY;
  words[14] = areaW;
  words[15] = areaH;
}

// Compares the word images, so the gain limit is compared bit by bit. A member that toWords leaves
// out would not count as a difference.
bool PendraAutoControlBlock::operator==(const PendraAutoControlBlock& other) const {
  int a[16], b[16];
  toWords(a);
  other.toWords(b);
  return std::memcmp(a, b, sizeof a) == 0;
}

CPendraFunc::CData::CData() {
  m_desiredValue = -1.0;
  m_controllerGain = 0.5;
  m_integralTime = 850.0;
}

// Binds a reference to the driver's USB object, so CPendra::Construct has to create that object
// first, and it must outlive the threads started here.
CPendraFunc::CPendraFunc(CPendra* driver)
    : CCameraDeviceFuncObj(driver), m_pendra(driver), m_usb(driver->usb()) {
  m_hInfo = driver->GetInfoList();
  m_hState = ComponentRef(ComponentRef(m_hInfo).contentList()).listEntry(kInfoStateSlot);
  SetCallbacksList(driver->GetCallbacksList());
  CreateCamera(driver->GetSettingTemplate(), "Camera");
  CreateInfo(m_hInfo, "Camera");
  CreateSystem(driver->GetSystemBaseList(), "Camera");
  // Values map to the same code except 7, which maps to 8; there is no entry for 5.
  for (auto [value, code] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 6}, {7, 8}})
    m_offsetSpeedMap.emplace(value, code);
  // The threads start last: they use the lists above.
  m_acquisitionThread.begin(&CPendraFunc::ThreadImageGenerator, this);
  m_resultThread.begin(&CPendraFunc::ResultForwardThread, this);
}

// The threads have to end before the sensor object goes. ReleaseTransfers may have run already,
// from Close or from the driver's clean-up, so it must stay repeatable.
CPendraFunc::~CPendraFunc() {
  ReleaseTransfers();
  m_pSensor.reset();
}

// The threads are ended before the pool lock is taken: a thread waiting for that lock could not
// finish while it is held here. Only then are the pooled requests dropped, with no thread left to
// use them.
void CPendraFunc::ReleaseTransfers() {
  StopMotorFocusThread();
  m_resultThread.end(0xFFFFFFFFu);
  m_acquisitionThread.end(0xFFFFFFFFu);
  std::lock_guard<std::mutex> pool(m_poolLock);
  m_pool.free.clear();
  m_pool.all.clear();
}

// Prefers the device's own log and falls back to the driver's. The result can be null, so callers
// test it before writing.
LogMsgWriter* CPendraFunc::DeviceLog() const {
  DeviceBase* device = m_pendra->GetDevice();
  return device && device->logWriter() ? device->logWriter() : m_pendra->GetLogWriter();
}

DevicePendra* CPendraFunc::Device() const { return dynamic_cast<DevicePendra*>(m_pendra->GetDevice()); }

HOBJ CPendraFunc::CameraEntry(uint16_t slot) const {
  const HOBJ content = ComponentRef(m_hCameraList).contentList();
  return ComponentRef(content).listEntry(slot);
}

// m_hInfoCamera is filled by InitExternalListAccess; as long as it is -1 the lookup gives -1 as
// well.
HOBJ CPendraFunc::InfoCameraEntry(uint16_t slot) const {
  if (m_hInfoCamera == -1) return -1;
  return ComponentRef(ComponentRef(m_hInfoCamera).contentList()).listEntry(slot);
}

HOBJ CPendraFunc::SystemCameraEntry(uint16_t slot) const {
  if (m_hSystemCamera == -1) return -1;
  return ComponentRef(ComponentRef(m_hSystemCamera).contentList()).listEntry(slot);
}

// Gives -1 when the state property is gone, a value that matches none of the state constants.
int CPendraFunc::ReadState() const { return Live(m_hState) ? ComponentRef(m_hState).readI() : -1; }

void CPendraFunc::WriteState(int state) {
  if (Live(m_hState)) ComponentRef(m_hState).writeI(state);
}

void CPendraFunc::trace_printf(int /*level*/, const char* /*format*/, ...) {
  // The sensors' trace output is discarded in this driver.
}

// ---------------------------------------------------------------------------------------------
// Device controls

int CPendraFunc::DeviceControl(int code, void* data, int flag) {
  // Runs for the controls that CPendra::PostDeviceControl queues; the plug hooks wait until the
  // control has been handled.
  switch (code) {
    case dcArrival: {
      int result = 0;
      PnPArrival(&result);
      // The plug hook posts the arrival without a data pointer, so it fetches the outcome from
      // this member through arrivalResult() once its wait is over.
      m_arrivalResult.store(result);
      if (flag && data) *static_cast<int*>(data) = result;
      return result;
    }
    case dcRemoval: PnPRemoval(); return 0;
    case dcUpdateSystemSetting: return UpdateSystemSettings();
    case dcAbort: Abort(); return 0;
    default:
      if (LogMsgWriter* log = DeviceLog())
        log->writeError("%s: Unsupported device control: %s.\n", "zo::CPendraFunc::DeviceControl",
                        ("UNKNOWN DEVICE CONTROL(0x" + [&] {
                          char text[8];
                          // The mask limits the number to four hex digits, which with the
                          // terminator fit the eight bytes: 0x1F gives "001f", 0x12345 gives
                          // "2345".
                          std::snprintf(text, sizeof text, "%04x", code & 0xFFFF);
                          return std::string(text);
                        }() + ")").c_str());
      return -1;
  }
}

// Splits the product word into flags and the sensor type. For 0x50BD the type is 0xBC, the flags
// for bits 7 and 14 and the combined flag for bits 12 and 14 are set, and the one for bit 13 is
// not.
void CPendraFunc::CreateSensor(int productWord) {
  m_productFlagB7 = (productWord & 0x80) != 0;
  m_productFlagB13 = (productWord & 0x2000) != 0;
  m_productFlagB14 = (productWord & 0x4000) != 0;
  m_productFlagB12B14 = (productWord & 0x5000) == 0x5000;
  const int type = productWord & 0xFC;
  m_pSensor = CreateSensorForType(type, this);
  // PnPArrival catches this and reports -9 as the arrival result. m_pSensor stays empty, so the
  // next arrival tries again.
  if (!m_pSensor) throw Ezo("No valid Sensor Type found ", -9);
  if (type == 0x3C || type == 0xBC) {
    RegisterHDRFeatures(pcsHDRControl, 2, 6, kHDROptionUserMode);
  } else if ((type == 0x7C || type == 0xFC) && (productWord & 3) == 0) {
    RegisterHDRFeatures(pcsHDRControl, 0, 7, 0);
  }
}

namespace {

// Each listed byte has 01 in its two low bits, the pattern PnPArrival turns into colour mode 2.
// Most come in pairs that differ only in bit 7 and share a value; 0x9D and 0xED stand alone. Any
// other byte keeps the current value.
int ColorInfoOfLowByte(int lowByte, int current) {
  switch (lowByte) {
    case 0x11: case 0x91: return 0x10040016;
    case 0x21: case 0xA1: return 0x10040007;
    case 0x31: case 0xB1: return 0x1004000B;
    case 0x3D: case 0xBD: return 0x10040001;
    case 0x41: case 0xC1: return 0x1004000C;
    case 0x5D: case 0xDD: return 0x10040006;
    case 0x7D: case 0xFD: return 0x10040003;
    case 0x9D: return 0x2001002A;
    case 0xED: return 0x10040002;
    default: return current;
  }
}

}  // namespace

// Brings the camera from plugged in to usable: sensor object, power, info properties, offered
// formats, then trigger and image header. An Ezo thrown on the way skips the remaining steps and
// becomes the result, upon which DeviceOpenHook posts a removal.
int CPendraFunc::PnPArrival(int* result) {
  try {
    m_forceApply.store(true);
    m_usb.ctrl(1);
    const int productWord = m_pendra->productWord();
    // The sensor object survives a removal, so it is created, and its HDR features registered,
    // only on the first successful arrival.
    if (!m_pSensor) CreateSensor(productWord);
    m_pSensor->set_diagnostic_mode(m_pendra->initMode());
    // Low bits 0 give mode 1, 1 gives mode 2, and 2 or 3 give mode 0: 0x3C becomes 1, 0x3D becomes
    // 2, 0x3E becomes 0.
    const int colorMode = (productWord & 3) == 0 ? 1 : (productWord & 3) == 1 ? 2 : 0;
    ComponentRef(InfoCameraEntry(pisSensorColorMode)).writeI(colorMode);
    m_sensorColorInfo = ColorInfoOfLowByte(productWord & 0xFF, m_sensorColorInfo);
    m_powerMode = ComponentRef(m_hPowerMode).readI();
    const int state = ReadState();
    if (DevicePendra* device = Device()) {
      // "CustomFPGAFileName" is a production feature; the selector is always there.
      try {
        // Only a missing feature is tolerated here; a different Ezo goes to the outer handler and
        // fails the arrival.
        m_pSensor->set_custom_fpga_file(device->feature("CustomFPGAFileName").readStringValue());
      } catch (const EComponentNotFound&) {
      }
      try {
        m_pSensor->set_fpga_file_selection(device->feature("CustomFPGAFileSelector").readI());
      } catch (const EComponentNotFound&) {
      }
    }
    // Power mode 0 also sets up the register cache and the focus motor. Any other mode skips both,
    // and the state ends as power-down instead of present.
    if (m_powerMode == 0) {
      m_usb.set_pwr(0);
      m_pSensor->reinit_register_cache(colorMode);
      // DeviceOpenHook writes the initializing state before it posts the arrival, so this branch
      // is taken when the device is being opened.
      m_pSensor->motor_focus_init();
    } else if (state == kStateInitializing) {
      m_usb.set_pwr(1);
    }
    if (m_pendra->initMode() != 0) SetDiagnosticsResult(m_hInfo);
    const int fpgaVersion = m_pSensor->get_info(6);
    ComponentRef(InfoCameraEntry(pisSensorFPGAVersion)).writeI(fpgaVersion);
    if (m_productFlagB7 || m_productFlagB13) {
      ComponentRef(InfoCameraEntry(pisAvailableOptionalRAM_KB)).writeI(8192);
      // With only bit 13 set, version 41 reports 8192 KB available but 0 usable and logs a hint,
      // while version 42 enables the RAM. With bit 7 set the version does not matter.
      if (fpgaVersion >= 42 || m_productFlagB7) {
        m_pSensor->set_sdram_enable(1);
        ComponentRef(InfoCameraEntry(pisUsableOptionalRAM_KB)).writeI(8192);
      } else {
        if (LogMsgWriter* log = DeviceLog())
          log->writeImportantInformation(
              "%s: A firmware update would allow the usable of internal SDRAM. This needs at least version %d of "
              "the firmware.\n",
              "zo::CPendraFunc::PnPArrival", 42);
        ComponentRef(InfoCameraEntry(pisUsableOptionalRAM_KB)).writeI(0);
      }
    } else {
      ComponentRef(InfoCameraEntry(pisAvailableOptionalRAM_KB)).writeI(0);
      ComponentRef(InfoCameraEntry(pisUsableOptionalRAM_KB)).writeI(0);
    }
    // The last 8192 are not offered to the user: a size of 65536 leaves 57344, and one of 4096
    // would give -4096, which is reported as 0.
    const int eeprom = get_eeprom_size() - 8192;
    ComponentRef(InfoCameraEntry(pisUserEEPROMSize)).writeI(eeprom > 0 ? eeprom : 0);
    UpdateTemperatureProperty();
    UpdateI2CControlList();
    UpdateMotorFocusList();
    // The transfer formats the sensor offers this time.
    ResetPixelFormatChoices();
    // A bit mask: 1 adds format 1, 2 adds format 6 and 3 adds both. With neither bit set only
    // "Auto" remains from the reset above.
    const int formats = m_pSensor->get_info(22);
    if (formats & 1) AddTransferPixelFormat(1);
    if (formats & 2) AddTransferPixelFormat(6);
    std::string calibration;
    // The sensor fills the calibration text, which the device entry then uses to build its
    // parameter lists.
    m_pSensor->create_lut_features(calibration, m_allowUnrecommendedClocks, colorMode == 2);
    if (DevicePendra* device = Device()) {
      device->CreateCalibrationParameterLists(calibration);
    } else if (LogMsgWriter* log = DeviceLog()) {
      log->writeError("%s: ERROR!!! Invalid device pointer.\n", "zo::CPendraFunc::PnPArrival");
    }
    UpdateAutoControlFeatures(ComponentRef(m_hCameraList).contentList(), CameraEntry(pcsGain_dB),
                              CameraEntry(pcsExpose_us));
    ComponentRef(InfoCameraEntry(pisSensorCaps)).writeI(m_pSensor->get_info(19));
    ComponentRef(InfoCameraEntry(pisSensorXRes)).writeI(m_pSensor->get_info(12));
    ComponentRef(InfoCameraEntry(pisSensorYRes)).writeI(m_pSensor->get_info(13));
    ConfigureSnapRequests();
    // Only the low 14 bits of the version count: 0x4020 is taken as 32 and passes, 31 does not.
    if ((m_usb.firmwareVersion() & 0x3FFF) > 31) m_usb.setAltIntfc(1, 0);
    ComponentRef pattern(InfoCameraEntry(pisSensorColorPattern));
    if (colorMode == 2) pattern.setFlag(false, cfInvisible);
    pattern.writeI(0);
    ComponentRef(InfoCameraEntry(pisSensorType)).writeI(m_pSensor->get_info(10));
    ComponentRef(InfoCameraEntry(pisDeviceSensorRevision)).writeI64(m_pSensor->get_info(26));
    m_pendra->RefreshSettingLists();
    m_pSensor->set_trigger_source(0);
    m_pSensor->set_trigger(1);
    m_usb.reset_fifo();
    m_pSensor->set_image_header(m_headerMode.load(), m_footerMode.load());
    m_pSensor->update_sensor();
    // Forgets the values of the previous connection, so none of them is taken for the state of the
    // camera plugged in now.
    m_lastDigitalInputs = -1;
    m_lastDigitalOutputs = -1;
    m_lastThreshold = -1;
    // Set only after the whole setup went through; PnPRemoval clears it again.
    m_deviceInitialised.store(true);
    WriteState(m_powerMode != 0 ? kStatePowerDown : kStatePresent);
    // The argument is inverted: a setting of 1 passes 0, any other value passes 1.
    m_pSensor->set_digout_control(ComponentRef(m_hStatusLEDEnable).readI() != 1 ? 1 : 0);
    *result = 0;
    return 0;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! Exception handled: %s(%d)\n", "zo::CPendraFunc::PnPArrival",
                      e.message().c_str(), e.code());
    *result = e.code();
    return e.code();
  }
}

// The state goes first, so that SensorAccessCheck refuses access from then on, and a failure to
// write it must not keep the rest from running. This also runs after a failed arrival, when there
// may be no sensor object.
void CPendraFunc::PnPRemoval() {
  try {
    WriteState(kStateAbsent);
  } catch (const Ezo&) {
  }
  StopMotorFocusThread();
  m_deviceInitialised.store(false);
  if (!m_pSensor) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! Invalid sensor interface pointer.\n", "zo::CPendraFunc::PnPRemoval");
    return;
  }
  // The object is kept for the next arrival, but the camera may have lost its settings by then, so
  // nothing in it may pass as up to date.
  m_pSensor->set_all_dirty();
}

void CPendraFunc::Close() {
  // The threads use the driver's lists and requests, which go right after the chain's close.
  ReleaseTransfers();
  if (!m_pSensor) return;
  try {
    // The shutdown commands go to the camera, so they are sent only while the USB device is open;
    // the threads are ended in either case.
    if (m_usb.is_open()) {
      m_pSensor->motor_focus_stop();
      m_pSensor->sensor_off();
      i2c_write_byte(0x3C, 0);
    }
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! %s(%d)\n", "zo::CPendraFunc::Close", e.message().c_str(), e.code());
  }
}

void CPendraFunc::Update() {
  try {
    m_hrtc.UpdateAllPrograms();
    if (m_hDigitalInputs != -1) OnDigitalInputsRead(m_hDigitalInputs);
    if (m_hDigitalOutputs != -1) DigitalOutputsChanged();
  } catch (const Ezo&) {
  }
}

// Called through CPendra::InitExternalListAccessForAll before the worker thread starts. PnPArrival
// depends on it, because InfoCameraEntry finds nothing until m_hInfoCamera is set.
void CPendraFunc::InitExternalListAccess(HOBJ list) {
  try {
    m_hSystemSettings = ComponentRef(list).listEntry(4);
    m_hInfoCamera = FindChildByName(m_hInfo, "Camera");
    CreateIOSubSystem();
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s(%d): ERROR!!! Failed (exception: %s(%d))\n", "zo::CPendraFunc::InitExternalListAccess",
                      list, e.message().c_str(), e.code());
  }
}

// Removes the old choices and selects "Auto" (-1), so a format chosen earlier that the sensor no
// longer offers cannot stay selected.
void CPendraFunc::ResetPixelFormatChoices() {
  m_offeredTransferFormats.clear();
  if (m_hTransferPixelFormat == -1 || !ComponentRef(m_hTransferPixelFormat).isValid()) return;
  ComponentRef(m_hTransferPixelFormat).removeTranslationTable().addTranslationEntry("Auto", -1).writeI(-1);
}

// Matches the property to the sensor's capability on each arrival. A live property is kept as it
// is, so a second arrival does not attach the callback twice.
void CPendraFunc::UpdateTemperatureProperty() {
  const bool wanted = m_pSensor && (m_pSensor->get_info(19) & kCapTemperatureSensor) != 0;
  if (!wanted) {
    if (m_hDeviceTemperature != -1 && Live(m_hDeviceTemperature)) {
      // The callback is detached while the handle is still valid, before the property is removed.
      zoCompDetachCallback(m_hDeviceTemperature, GetCallback(m_pDeviceTemperatureReadCallback, &CDeviceFuncObj::DeviceTemperatureReadCallback), 0);
      ComponentRef(m_hInfoCamera).removeChild("DeviceTemperature");
    }
    m_hDeviceTemperature = -1;
    return;
  }
  if (m_hDeviceTemperature != -1 && Live(m_hDeviceTemperature)) return;
  ComponentRef t = ComponentRef(m_hInfoCamera).registerProperty("DeviceTemperature", vtDouble, cfReadAccess | cfFixedSize,
                                                          1, "%.3f", pisDeviceTemperature);
  t.setDocString("Device temperature in degrees Celsius of the selected(if there are more than one) temperature "
                 "sensor");
  t.writeF(0.0);
  m_hDeviceTemperature = t.handle();
  zoCompAttachCallback(m_hDeviceTemperature,
                       GetCallback(m_pDeviceTemperatureReadCallback, &CDeviceFuncObj::DeviceTemperatureReadCallback), 0);
}

// Without a sensor or a property this is no error, and the last value stays. If the sensor fails
// to deliver a temperature, its error code is returned and the old value stays too.
int CPendraFunc::OnDeviceTemperatureRead() {
  if (!m_pSensor || m_hDeviceTemperature == -1) return 0;
  try {
    ComponentRef(m_hDeviceTemperature).writeF(m_pSensor->get_temperature());
    return 0;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! %s/%d\n", "zo::CPendraFunc::OnDeviceTemperatureRead", e.message().c_str(),
                      e.code());
    return e.code();
  }
}

void CPendraFunc::SetDiagnosticsResult(HOBJ infoList) {
  try {
    const HOBJ diagnostics = ComponentRef(ComponentRef(infoList).contentList()).listEntry(kInfoDiagnosticsSlot);
    if (!Live(diagnostics)) return;
    HOBJ memTest = -1, memTestResult = -1;
    zoPropListFindComp(&memTest, diagnostics, "MemTest", 0, -1, 0);
    zoPropListFindComp(&memTestResult, diagnostics, "MemTestResult", 0, -1, 0);
    // Without a sensor object the result is taken as -3, which reads "No RAM available!".
    const int r = m_pSensor ? m_pSensor->get_info(21) : -3;
    std::string text;
    if (r == 0) {
      text = "0 errors detected!";
    } else if (r >= 1 && r <= 255) {
      text = std::to_string(r) + " errors detected!";
    } else if (r == -1) {
      text = "FPGAFile not found";
    } else if (r == -2) {
      text = "Test not ready";
    } else if (r == -3) {
      text = "No RAM available!";
    } else {
      text = "Unknown error: " + std::to_string(r);
    }
    // The two entries are written independently, so one may be missing. MemTest becomes 1 only for
    // a result of 0, so a test that is not ready counts as not passed.
    if (Live(memTest)) ComponentRef(memTest).writeI(r == 0 ? 1 : 0);
    if (Live(memTestResult)) ComponentRef(memTestResult).writeS(text);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! Failed (exception: %s(%d))\n", "zo::CPendraFunc::SetDiagnosticsResult",
                      e.message().c_str(), e.code());
  }
}

// Returns 0 if the sensor may be used. The checks go from the state property over the state to the
// sensor object, and the first that fails decides the code; -2122 stands for a missing property as
// well as a missing sensor.
int CPendraFunc::SensorAccessCheck() {
  const char* name = "zo::CPendraFunc::SensorAccessCheck";
  LogMsgWriter* log = DeviceLog();
  if (!Live(m_hState)) {
    if (log) log->writeError("%s: ERROR!!! No access to device state property.\n", name);
    return -2122;
  }
  // Every state but present ends here, including initializing and power-down, although the message
  // speaks of a removed device.
  if (ReadState() != kStatePresent) {
    if (log) log->writeError("%s: ERROR!!! Device has been removed.\n", name);
    return -2140;
  }
  if (!m_pSensor) {
    if (log) log->writeError("%s: ERROR!!! No access to sensor board.\n", name);
    return -2122;
  }
  return 0;
}

}  // namespace zo
