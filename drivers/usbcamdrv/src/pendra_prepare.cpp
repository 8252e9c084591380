// zo::CPendraFunc: request preparation (the settings record), buffer layouts and the sensor update.
#include "pendra_func.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "device_pendra.h"
#include "driver_framework/buffer.h"
#include "driver_framework/mem_mgr.h"
#include "driver_framework/proc_head.h"
#include "pendra_driver.h"
#include "proc_head_pendra.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr int kMono8 = 1, kMono10 = 6;

// A buffer without memory: it only lays a request out.
class CVirtualBuffer : public CBuffer {
 public:
  CVirtualBuffer(int32_t alignment, size_t alignmentOffset) : CBuffer(alignment, alignmentOffset) {}
  void* Allocate(size_t size, size_t& allocatedSize) override {
    allocatedSize = size;
    return nullptr;
  }
  void Free(void*) override {}
  bool IsFromVariableSizePool() const override { return false; }
};

ComponentRef At(HOBJ list, int slot) { return ComponentRef(ComponentRef(list).listEntry(static_cast<unsigned>(slot))); }

}  // namespace

bool CPendraFunc::BinningShifts(int mode, int& h, int& v, int& flags) {
  struct Row {
    int mode, h, v, flags;
  };
  static constexpr Row kRows[] = {{0, 0, 0, 0},      {1, 1, 0, 0},      {2, 0, 1, 0},      {3, 1, 1, 0},
                                  {0x30, 2, 2, 0},   {0x101, 1, 0, 8},  {0x102, 0, 1, 8},  {0x103, 1, 1, 8},
                                  {0x130, 2, 2, 8},  {0x1001, 1, 0, 1}, {0x1002, 0, 1, 2}, {0x1003, 1, 1, 3},
                                  {0x1030, 2, 2, 3}};
  for (const Row& row : kRows) {
    if (row.mode != mode) continue;
    h = row.h;
    v = row.v;
    flags = row.flags;
    return true;
  }
  flags = 0;
  return false;
}

int CPendraFunc::OffsetSpeedCode(int value) const {
  auto it = m_offsetSpeedMap.find(value);
  return it == m_offsetSpeedMap.end() ? m_offsetSpeedDefault : it->second;
}

int CPendraFunc::ChooseTransferFormat(int setting, int destination, const std::vector<int32_t>& candidates,
                                      const std::set<int32_t>& supported) {
  if (setting != -1) return setting;
  if (destination == -1 || destination == 0) return kMono8;
  if (supported.size() == 1) return *supported.begin();
  std::vector<int32_t> remaining;
  for (int32_t f : candidates)
    if (supported.count(f)) remaining.push_back(f);
  static const std::set<int> kWide = {2, 6, 7, 8, 13, 14, 15, 16};
  if (!remaining.empty() && remaining.front() == kMono10 && kWide.count(destination))
    return supported.count(kMono10) ? kMono10 : kMono8;
  return kMono8;
}

int CPendraFunc::Prepare(CProcHead* request) {
  auto* data = dynamic_cast<CData*>(GetData(request->GetNumber()));
  if (!data) throw EInternalError("no data record for request " + std::to_string(request->GetNumber()));
  request->GetStopWatch(0).elapsedAndRestart();
  int result = 0;
  if (request->GetSettingFirstComponent() != -1) {
    ReadSetting(request, *data);
  }
  request->GetFormatState().currentPixelFormat = data->transferFormat;
  data->hardwareLut = false;
  data->sensor.calibration[0] = 0;
  data->sensor.calibration[1] = 0;
  if (DevicePendra* device = Device()) {
    const std::vector<int32_t> parameters = device->GetCalibrationData(data->sensor.pixelClock_kHz);
    // The sensor descriptions define at most two; more is our own inconsistency and fails the request.
    if (parameters.size() > static_cast<size_t>(CSensor::MAX_CALIBRATION_PARAM_COUNT))
      throw EInternalError("Sensor calibration data for " + std::to_string(data->sensor.pixelClock_kHz) + " kHz holds " +
                           std::to_string(parameters.size()) + " parameters, supported: 2");
    for (size_t i = 0; i < parameters.size(); ++i) data->sensor.calibration[i] = parameters[i];
  } else if (LogMsgWriter* log = DeviceLog()) {
    log->writeError("%s: ERROR!!! Invalid device pointer.\n", "zo::CPendraFunc::Prepare");
  }
  return result;
}

void CPendraFunc::ReadSetting(CProcHead* request, CData& data) {
  const HOBJ setting = request->GetSettingFirstComponent();
  const HOBJ camera = ComponentRef(ComponentRef(setting).listEntry(uint32_t(m_hCameraList) & 0xFFFF)).contentList();
  PendraSensorRecord& r = data.sensor;
  r = PendraSensorRecord{};
  const HOBJ aoi = At(camera, pcsAoi).contentList();
  ComponentRef w = At(aoi, 2), h = At(aoi, 3);
  r.x = At(aoi, 0).readI();
  r.y = At(aoi, 1).readI();
  r.width = std::max(std::min(w.readI(), w.readI(-1) - r.x), w.readI(-2));
  r.height = std::max(std::min(h.readI(), h.readI(-1) - r.y), h.readI(-2));
  // Transfer pixel format.
  const int setFormat = At(camera, pcsPixelFormat).readI();
  RequestFormatState& state = request->GetFormatState();
  data.transferFormat = ChooseTransferFormat(setFormat, state.destinationPixelFormat, state.acceptedInputFormats,
                                             m_offeredTransferFormats);
  data.bitsPerPixel = data.transferFormat == kMono10 ? 10 : 8;
  ReadAutoControlParameters(request, data.transferFormat);
  int m = At(camera, pcsAutoControlMode).readI();
  if (m == 1 && m_pSensor && !m_pSensor->supports_device_auto_control(r.width, r.height)) m = 0;
  data.autoControlMode = m;
  data.agc = At(camera, pcsAutoGainControl).readI();
  data.aec = At(camera, pcsAutoExposeControl).readI();
  data.gain_dB = (data.agc != 1 || m != 0) ? At(camera, pcsGain_dB).readF() : GetHeldGain();
  r.expose_us = (data.aec != 1 || m != 0) ? At(camera, pcsExpose_us).readI() : GetHeldExposure();
  if (auto* pendra = dynamic_cast<ProcHeadPendra*>(request)) pendra->SetReportsSensorValues(m == 1);
  r.offset = static_cast<int32_t>(At(camera, pcsOffset_pc).readF());
  r.offsetAutoCalibration = At(camera, pcsOffsetAutoCalibration).readI();
  r.blackLevel = At(camera, pcsOffsetAutoBlackLevel).readI();
  data.offsetSpeedCode = OffsetSpeedCode(At(camera, pcsOffsetAutoBlackSpeed).readI());
  r.flashMode = At(camera, pcsFlashMode).readI();
  r.flashType = At(camera, pcsFlashType).readI();
  r.triggerMode = At(camera, pcsTriggerMode).readI();
  r.triggerSource = At(camera, pcsTriggerSource).readI();
  r.pixelClock_kHz = At(camera, pcsPixelClock_KHz).readI();
  r.exposeMode = At(camera, pcsExposeMode).readI();
  r.binningMode = At(camera, pcsBinningMode).readI();
  r.shutterMode = At(camera, pcsShutterMode).readI();
  r.frameDelay_us = At(camera, pcsFrameDelay_us).readI();
  r.flashToExposeDelay_us = At(camera, pcsFlashToExposeDelay_us).readI();
  r.advancedOptions = At(camera, pcsAdvancedOptions).readI();
  r.lineDelay_clk = At(camera, pcsLineDelay_clk).readI();
  r.framerate_Hz = At(camera, pcsFramerate_Hz).readF();
  r.testMode = At(camera, pcsTestMode).readI();
  data.timeout_ms = At(camera, pcsImageRequestTimeout_ms).readI();
  ComponentRef correction = At(camera, pcsOffsetCorrection_pc);
  for (int i = 0; i < 4; ++i) r.channelOffsets[i] = (r.advancedOptions & 0x40) ? correction.readF(i) : 0.0;
  data.hdr = SensorHdrControl{};
  const HOBJ hdrEntry = ComponentRef(camera).listEntry(pcsHDRControl);
  if (hdrEntry != -1 && ComponentRef(hdrEntry).isValid()) {
    const HOBJ hdr = ComponentRef(hdrEntry).contentList();
    data.hdr.enable = At(hdr, 0).readI() != 0 ? 1 : 0;
    data.hdr.mode = At(hdr, 1).readI();
    const int count = At(hdr, 2).readI();
    data.hdr.kneePointCount = count;
    // The record holds two knee points (the packed record's fields are copied, never referenced). A list
    // registered without knee points has no knee-point list to read.
    const HOBJ knees = count > 0 ? At(hdr, 3).contentList() : -1;
    for (int i = 0; i < std::min(count, 2); ++i) {
      const HOBJ knee = At(knees, i).contentList();
      const int32_t voltage = At(knee, 1).readI(), exposure = At(knee, 0).readI();
      data.hdr.kneeVoltage_mV[i] = voltage;
      data.hdr.kneeExposure_ppm[i] = exposure;
    }
  }
  PendraAutoControlBlock& a = data.autoControl;
  a = PendraAutoControlBlock{};
  const HOBJ params = At(camera, pcsAutoControlParameters).contentList();
  a.exposeOn = (data.aec == 1 && m == 1) ? 1 : 0;
  if (a.exposeOn) {
    a.exposeUpperLimit_us = At(params, acpExposeUpperLimit).readI();
    a.exposeLowerLimit_us = At(params, acpExposeLowerLimit).readI();
    a.exposeSpeed = std::clamp(At(params, acpControllerSpeed).readI(), 0, 3);
    a.exposeDelay = std::clamp(At(params, acpControllerDelay).readI(), 0, 15);
  }
  a.gainOn = (data.agc == 1 && m == 1) ? 1 : 0;
  if (a.gainOn) {
    a.gainUpperLimit_dB = At(params, acpGainUpperLimit).readF();
    a.gainSpeed = std::clamp(At(params, acpControllerSpeed).readI(), 0, 3);
    a.gainDelay = std::clamp(At(params, acpControllerDelay).readI(), 0, 15);
  }
  if (a.exposeOn || a.gainOn) {
    ComponentRef grey = At(params, acpDesiredAverageGreyValue);
    const int maximum = std::max(grey.readI(-1), 1);
    a.targetGrey_pc = std::clamp(grey.readI() * 100 / maximum, 10, 100);
    const int aoiMode = At(params, acpAoiMode).readI();
    if (aoiMode == 0) {
      a.areaCode = 1;
    } else if (aoiMode == 1) {
      a.areaCode = 0;
    } else if (aoiMode == 2) {
      a.areaCode = 2;
      const HOBJ area = At(params, acpAoi).contentList();
      a.areaX = At(area, 0).readI();
      a.areaY = At(area, 1).readI();
      a.areaW = At(area, 2).readI();
      a.areaH = At(area, 3).readI();
    }
  }
  if (data.timeout_ms > 0) data.timeout_ms += r.expose_us / 1000;
  r.sensorTimingMode = At(camera, pcsSensorTimingMode).readI();
  BinningShifts(r.binningMode, r.binningShiftH, r.binningShiftV, r.binningFlags);
  const int colorMode = ComponentRef(InfoCameraEntry(pisSensorColorMode)).readI();
  if (colorMode == 2) r.binningFlags |= 4;
  r.width >>= r.binningShiftH;
  r.height >>= r.binningShiftV;
}

void CPendraFunc::ApplyBayerAttribute(CImageLayout2D& layout, const CData& data) {
  const int colorMode = ComponentRef(InfoCameraEntry(pisSensorColorMode)).readI();
  if (colorMode == 2 || data.sensor.testMode == 2) {
    layout.SetAttribute(kLayoutAttrBayerParity, 0);
  } else if (layout.HasAttribute(kLayoutAttrBayerParity)) {
    layout.RemoveAttribute(kLayoutAttrBayerParity);
  }
}

void CPendraFunc::PrepareBufferLayout(CProcHead* request, CData& data) {
  CImageLayout2D* layout = &data.layout;
  const uint8_t deletionMode = m_pendra->GetImageProcessingOptimization() == 1 ? 1 : 0;
  const int footer = std::max(0, m_footerMode.load());
  m_pendra->InstallBuffer(*request, layout, data.transferFormat, std::max(data.sensor.width, 0),
                          std::max(data.sensor.height, 0), deletionMode, kMemoryModeHeap, 0, footer);
  ApplyBayerAttribute(*layout, data);
  layout->SetAttribute(kLayoutAttrOffsetX, data.sensor.x);
  layout->SetAttribute(kLayoutAttrOffsetY, data.sensor.y);
  request->SetCurrentImageLayout(layout);
}

int CPendraFunc::UpdateBufferLayout(CProcHead* request) {
  auto* data = dynamic_cast<CData*>(GetData(request->GetNumber()));
  if (!data) throw EInternalError("no data record for request " + std::to_string(request->GetNumber()));
  CImageLayout2D& layout = data->layoutOnly;
  if (!layout.GetBuffer()) {
    const HOBJ alignment = FindChildByName(m_hInfo, "CaptureBufferAlignment");
    const int bytes = alignment != -1 ? ComponentRef(alignment).readI() : 0;
    layout.AttachBuffer(std::make_unique<CVirtualBuffer>(bytes, 0));
  }
  m_pendra->InstallBuffer(&layout, data->transferFormat, std::max(data->sensor.width, 0),
                          std::max(data->sensor.height, 0), 0, kMemoryModeHeap, 0, std::max(0, m_footerMode.load()),
                          true);
  ApplyBayerAttribute(layout, *data);
  request->SetCurrentImageLayout(&layout);
  return CFuncObj::UpdateBufferLayout(request);
}

int CPendraFunc::GetRawFormat(int setting) {
  try {
    if (ComponentRef(InfoCameraEntry(pisSensorColorMode)).readI() == 2) return 2;
    const HOBJ camera = CameraListIn(setting);
    if (camera != -1 && At(camera, pcsTestMode).readI() == 2) return 2;
  } catch (const Ezo&) {
  }
  return 1;
}

void CPendraFunc::OnDeviceAutoControlChanged(HOBJ cameraList, HOBJ, bool* agcOn, HOBJ, bool* aecOn) {
  const int caps = ComponentRef(InfoCameraEntry(pisSensorCaps)).readI();
  const bool agc = At(cameraList, pcsAutoGainControl).readI() == 1;
  const bool aec = At(cameraList, pcsAutoExposeControl).readI() == 1;
  if (agcOn) *agcOn = agc;
  if (aecOn) *aecOn = aec;
  ComponentRef parameters = At(cameraList, pcsAutoControlParameters);
  parameters.setFlag(!agc && !aec, cfInvisible);
  const HOBJ p = parameters.contentList();
  At(p, acpControllerParameter).setFlag(true, cfInvisible);
  if (caps & 0x4000) {
    At(p, acpAoiMode).setFlag(false, cfInvisible);
    At(p, acpAoi).setFlag(At(p, acpAoiMode).readI() != 2, cfInvisible);
  } else {
    At(p, acpAoiMode).setFlag(true, cfInvisible);
    At(p, acpAoi).setFlag(true, cfInvisible);
  }
  At(p, acpControllerSpeed).setFlag(!(caps & 0x8000), cfInvisible);
  At(p, acpControllerDelay).setFlag(!(caps & 0x10000), cfInvisible);
}

bool CPendraFunc::IsAutoControlActive(HOBJ cameraList) {
  if (!CCameraDeviceFuncObj::IsAutoControlActive(cameraList)) return false;
  if (!m_pSensor) return false;
  const HOBJ aoi = At(cameraList, pcsAoi).contentList();
  return m_pSensor->supports_device_auto_control(At(aoi, 2).readI(), At(aoi, 3).readI());
}

void CPendraFunc::ApplySettingsToSensor(CData& data, CProcHead* request) {
  CSensor& s = *m_pSensor;
  PendraSensorRecord& r = data.sensor;
  if (m_forceApply.exchange(false)) {
    CImageLayout2D* layout = request ? request->GetImageLayout() : nullptr;
    s.set_image_header(0, layout ? static_cast<int>(layout->GetFooterSize()) : m_footerMode.load());
  }
  int readout = 0;
  if (r.binningMode != 0) {
    s.set_binning(r.binningShiftH, r.binningShiftV, r.binningFlags);
    readout = 2;
  }
  s.set_binning_mode(readout);
  s.set_exposure(r.expose_us);
  s.set_expose_mode(r.exposeMode);
  s.set_trigger(r.triggerMode);
  s.set_trigger_source(r.triggerSource);
  s.set_offset(r.offsetAutoCalibration == 1 ? 0x80000 : r.offset, r.blackLevel);
  s.set_channel_offsets(r.channelOffsets);
  s.set_gain(data.gain_dB);
  s.set_frame_delay(r.frameDelay_us);
  s.set_flash_to_expose_delay(r.flashToExposeDelay_us);
  s.set_advanced_options(r.advancedOptions);
  s.set_line_delay(r.lineDelay_clk);
  s.set_frame_rate(r.framerate_Hz);
  s.set_clock(r.pixelClock_kHz);
  s.set_flash_mode(r.flashMode);
  s.set_flash_type(r.flashType);
  s.set_shutter_mode(r.shutterMode);
  s.set_test_mode(r.testMode);
  s.set_hdr_control(data.hdr);
  s.set_timing_pair(r.reserved[0], r.reserved[1]);
  s.set_calibration_params(r.calibration);
  s.set_window(r.x, r.y, r.width, r.height);
  s.set_digital_gain(r.factorA);
  s.set_colour_gain_factors(r.factorB);
  s.set_sensor_timing_mode(r.sensorTimingMode);
  s.set_offset_auto_speed(data.offsetSpeedCode);
  s.set_param_29(data.reserved);
  s.set_pixel_width(data.bitsPerPixel);
  int words[16];
  data.autoControl.toWords(words);
  s.set_auto_control_params(words);
  s.update_sensor();
  m_lastAutoControl = data.autoControl;
  m_lastHdr = data.hdr;
  m_lastSensor = r;
  m_lastBitsPerPixel = data.bitsPerPixel;
  m_lastGain = data.gain_dB;
}

}  // namespace zo
