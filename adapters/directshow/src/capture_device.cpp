// The capture device: opening a device by serial, feature binding, frame period, pixel format, and
// the capture thread with the snap handshake.
#include "capture_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "platform/thread.h"
#include "support/log_writer.h"

using namespace zoORVANT::duzudav;
using platform::HRESULT;

namespace {

// Holders per serial in the process. Filters may be created and released on several threads.
std::mutex g_openCountLock;  // guards OpenDeviceCounts()
std::map<std::string, int32_t>& OpenDeviceCounts() {
  static auto* counts = new std::map<std::string, int32_t>;  // outlives every static destructor
  return *counts;
}

// Pixel format codes of the image destination. SetBitsPerPixel writes them and GetBitsPerPixel
// maps them back, so a new format needs a case in both.
constexpr int kDestMono8 = 2;
constexpr int kDestRGBx888Packed = 3;
constexpr int kDestYUV422Packed = 4;
constexpr int kDestRGB888Packed = 10;
constexpr int kDestBGR888Packed = 22;
constexpr int kPriorityAboveNormal = platform::kPriorityNormal + 1;
// The frame-period measurement gives up after this many empty 100 ms waits.
constexpr int kMaxEmptyPeriodWaits = 50;

// Failures go to the adapter's log, not to the host application's output.
void StartAcquisition(Device* pDev, FunctionInterface* pFI, zo::LogMsgWriter* log) {
  // Acquisition is started by hand only in the assbUser mode, which Initialize selects where the
  // device supports it; otherwise this does nothing. A failed start is logged but not reported, so
  // the callers carry on.
  if (!pDev->acquisitionStartStopBehaviour.isValid() || pDev->acquisitionStartStopBehaviour.read() != assbUser) return;
  const int result = pFI->acquisitionStart();
  if (result != DMR_NO_ERROR && log)
    log->writeError("'FunctionInterface.acquisitionStart' returned with an unexpected result: %d(%s)\n",
                    result, OrvantDuzudavException::getErrorCodeAsString(result).c_str());
}

void StopAcquisition(Device* pDev, FunctionInterface* pFI, zo::LogMsgWriter* log) {
  if (!pDev->acquisitionStartStopBehaviour.isValid() || pDev->acquisitionStartStopBehaviour.read() != assbUser) return;
  const int result = pFI->acquisitionStop();
  if (result != DMR_NO_ERROR && log)
    log->writeError("'FunctionInterface.acquisitionStop' returned with an unexpected result: %d(%s)\n",
                    result, OrvantDuzudavException::getErrorCodeAsString(result).c_str());
}

int64_t PerformanceCounter_us() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set. Its starting point is arbitrary,
  // so only differences between two readings mean anything.
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Opens nothing; Initialize does that. The two events form the snap handshake: m_hSnapEvent
// carries a request from GetImage to the capture thread, and m_hSnapResultEvent carries the answer
// back.
COrvantDuzudavDevice::COrvantDuzudavDevice(DeviceManager* pDeviceManager, zo::LogMsgWriter* pLog)
    : m_hSnapEvent(platform::Event::create(false, false, nullptr)),
      m_hSnapResultEvent(platform::Event::create(false, false, nullptr)),
      m_pLog(pLog),
      m_pDeviceManager(pDeviceManager) {}

// Close joins the capture thread, without which destroying a joinable std::thread would end the
// process.
COrvantDuzudavDevice::~COrvantDuzudavDevice() { Close(); }

int32_t COrvantDuzudavDevice::OpenCount(const std::string& serial) {
  const std::lock_guard lock(g_openCountLock);
  const auto it = OpenDeviceCounts().find(serial);
  return it == OpenDeviceCounts().end() ? 0 : it->second;
}

// Finds the device, opens it or joins its present holders, then binds the features that the
// controls use. The result tells the stage that failed: E_FAIL for no device at all, E_INVALIDARG
// for an unknown serial, E_ACCESSDENIED for an exception while opening or binding.
HRESULT COrvantDuzudavDevice::Initialize(const std::string& serial) {
  m_pDeviceManager->updateInternalDeviceList();
  if (m_pDeviceManager->deviceCount() == 0) {
    m_pLog->writeError("%s(%d): No device found! Unable to continue.\n", "COrvantDuzudavDevice::Initialize", 634);
    return platform::E_FAIL;
  }
  m_pDevice = m_pDeviceManager->findDeviceBySerial(serial, 0, '*');
  if (!m_pDevice) {
    m_pLog->writeError("%s(%d): Device with serial number '%s' could not be detected! Unable to continue.\n",
                       "COrvantDuzudavDevice::Initialize", 641, serial.c_str());
    return platform::E_INVALIDARG;
  }
  try {
    {
      // Held across the open itself, so that two filters with the same serial cannot both take
      // themselves for the first holder.
      const std::lock_guard lock(g_openCountLock);
      auto& counts = OpenDeviceCounts();
      const auto it = counts.find(serial);
      // Only the first holder chooses the interface layout and start/stop behaviour, and does so
      // before the device is opened. Later holders take both as they find them and just raise the
      // count.
      if (it == counts.end()) {
        if (m_pDevice->interfaceLayout.isValid() && m_pDevice->interfaceLayout.read() != dilGenICam &&
            supportsValue(m_pDevice->interfaceLayout, dilGenICam))
          m_pDevice->interfaceLayout.write(dilGenICam);
        if (m_pDevice->acquisitionStartStopBehaviour.isValid() &&
            m_pDevice->acquisitionStartStopBehaviour.read() != assbUser &&
            supportsValue(m_pDevice->acquisitionStartStopBehaviour, assbUser))
          m_pDevice->acquisitionStartStopBehaviour.write(assbUser);
        HOBJ hDrv = INVALID_ID;
        const int result = DMR_OpenDevice(m_pDevice->deviceHandle(), &hDrv);
        if (result != DMR_NO_ERROR)
          ExceptionFactory::raiseException("zoORVANT::duzudav::Device::open", __LINE__, result, INVALID_ID);
        // Counted only after the open succeeded. When it fails, the exception leaves the map
        // without an entry and m_serial empty, so the Close in the handler gives back no count
        // that was never taken.
        counts.emplace(serial, 1);
      } else {
        ++it->second;
      }
      // A non-empty m_serial marks that this object holds one count; Close relies on it.
      m_serial = serial;
    }
    if (!m_pFunctionInterface) m_pFunctionInterface = std::make_unique<FunctionInterface>(m_pDevice);
    if (!m_pImageRequestControl) m_pImageRequestControl = std::make_unique<ImageRequestControl>(m_pDevice, "Base");
    const std::string settingName = "capfilterSetting" + m_pDevice->serial.readS() + m_pDevice->family.readS();
    DMR_LoadSetting(m_pDevice->driverHandle(), settingName.c_str(), 1, 1);  // a missing setting changes nothing
    if (!m_pSystemSettings) m_pSystemSettings = std::make_unique<SystemSettings>(m_pDevice);
    if (!m_pImageDestination) m_pImageDestination = std::make_unique<ImageDestination>(m_pDevice, "Base");
    // The layout decides which set of features gets bound, and so which of the paired members are
    // valid later. A device without the property is treated as device specific.
    const int layout = m_pDevice->interfaceLayout.isValid() ? m_pDevice->interfaceLayout.read() : dilDeviceSpecific;
    if (layout == dilGenICam)
      bindGenICamFeatures();
    else if (layout == dilDeviceSpecific)
      bindDeviceSpecificFeatures();
    // Needs the exposure feature bound above, as its limits are read here.
    setExposureClamps();
    // The factor can arrive as 0 when the device range is wider than 20000, or as the most
    // negative int32 from the overflow case. SetBrightness divides by it, so it is raised to 1.
    m_blackLevelFactor = std::max(m_blackLevelFactor, 1);
    SetBitsPerPixel(32);
    BuildPropertyMap();
  } catch (const OrvantDuzudavException& e) {
    m_pLog->writeError("%s(%d): Device with serial '%s' could not be opened. And exception occurred: %s(%s)\n",
                       "COrvantDuzudavDevice::Initialize", 768, serial.c_str(), e.getErrorString().c_str(),
                       e.getErrorCodeAsString().c_str());
    Close();  // gives the open count back and closes a device that only this holder opened
    return platform::E_ACCESSDENIED;
  }
  return platform::S_OK;
}

void COrvantDuzudavDevice::bindGenICamFeatures() {
  if (!m_pBasicDeviceSettings) m_pBasicDeviceSettings = std::make_unique<BasicDeviceSettings>(m_pDevice, "Base");
  if (!m_pImageFormatControl)
    m_pImageFormatControl = std::make_unique<GenICam::ImageFormatControl>(m_pDevice, "Base");
  DeviceComponentLocator locator(m_pDevice, dmltSetting, "Base");
  bindComponentWithAlternative(locator, m_blackLevel, "BlackLevel", "BlackLevelAbs");
  locator.bindComponent(m_blackLevelAuto, "BlackLevelAuto");
  bindComponentWithAlternative(locator, m_exposureTime, "ExposureTime", "ExposureTimeAbs");
  locator.bindComponent(m_exposureAuto, "ExposureAuto");
  bindComponentWithAlternative(locator, m_gain, "Gain", "GainAbs");
  locator.bindComponent(m_gainAuto, "GainAuto");
  // Spreads the 20000 brightness units over the device range: 0 to 100 gives 200 units per step.
  // An empty range counts as 1 and gives 20000.
  if (m_blackLevel.isValid()) {
    double range = m_blackLevel.getMaxValue() - m_blackLevel.getMinValue();
    if (range <= 0) range = 1;
    const double factor = 20000.0 / range;
    // A tiny range can push the quotient past int32, for instance 0.000001 gives 20000000000, and
    // casting that would be undefined. The substitute is negative, and Initialize then turns it
    // into 1.
    m_blackLevelFactor = (factor >= -2147483648.0 && factor < 2147483648.0) ? static_cast<int32_t>(factor)
                                                                              : std::numeric_limits<int32_t>::min();
  }
}

void COrvantDuzudavDevice::bindDeviceSpecificFeatures() {
  if (!m_pBasicDeviceSettings) {
    auto settings = std::make_unique<CameraSettingsFrameGrabber>(m_pDevice, "Base");
    // A second, non-owning pointer to the object that m_pBasicDeviceSettings owns. It gives access
    // to the frame grabber members and must be cleared whenever the owner is reset.
    m_pFrameGrabberSettings = settings.get();
    m_pBasicDeviceSettings = std::move(settings);
  }
  ComponentLocator locator(m_pBasicDeviceSettings->hObj());
  locator.bindComponent(m_exposeUs, "Expose_us");
  locator.bindComponent(m_autoExposeControl, "AutoExposeControl");
  locator.bindComponent(m_gain, "Gain_dB");
  locator.bindComponent(m_autoGainControl, "AutoGainControl");
  locator.bindComponent(m_autoOffsetCalibration, "AutoOffsetCalibration");
  locator.bindComponent(m_offsetAutoBlackLevel, "OffsetAutoBlackLevel");
  // Integer division, so the top of the scale may not be reached: a range of 0 to 255 gives 78,
  // and 255 reads as 255 * 78 - 10000 = 9890. The lower bound of 1 avoids a division by zero.
  if (m_offsetAutoBlackLevel.isValid())
    m_blackLevelFactor =
        20000 / std::max(m_offsetAutoBlackLevel.getMaxValue() - m_offsetAutoBlackLevel.getMinValue(), 1);
  // Without this object setSize, setOffset and sizeLimit take their frame grabber branch.
  m_pImageFormatControl.reset();
}

// Keeps the limits that SetExposure clamps to, with the int32 range in place of a missing one. If
// neither exposure feature is bound the members keep their values.
void COrvantDuzudavDevice::setExposureClamps() {
  if (m_exposeUs.isValid()) {
    m_exposureMin_us = m_exposeUs.hasMinValue() ? m_exposeUs.getMinValue() : -2147483648.0;
    m_exposureMax_us = m_exposeUs.hasMaxValue() ? m_exposeUs.getMaxValue() : 2147483647.0;
  } else if (m_exposureTime.isValid()) {
    m_exposureMin_us = m_exposureTime.hasMinValue() ? m_exposureTime.getMinValue() : -2147483648.0;
    m_exposureMax_us = m_exposureTime.hasMaxValue() ? m_exposureTime.getMaxValue() : 2147483647.0;
  }
}

// Gives back one holder's count, and the last holder closes the device. The lock spans the close
// as well, so an Initialize on another thread cannot open the same serial halfway through.
void COrvantDuzudavDevice::releaseOpenCount() {
  const std::lock_guard lock(g_openCountLock);
  auto& counts = OpenDeviceCounts();
  const auto it = counts.find(m_serial);
  if (it == counts.end()) return;
  if (--it->second > 0) return;
  // Erased before the close, so that even if closing throws, the next Initialize starts as a first
  // holder.
  counts.erase(it);
  try {
    m_pDevice->close();
  } catch (const OrvantDuzudavException&) {
    // the holder is gone either way
  }
}

// The order matters: the capture thread uses the objects below and has to be joined first, and
// releaseOpenCount needs both m_pDevice and m_serial. Clearing them makes a repeated call harmless
// to the count.
void COrvantDuzudavDevice::Close() {
  StopLive();
  if (m_pDevice && !m_serial.empty()) releaseOpenCount();
  m_serial.clear();
  m_pDevice = nullptr;
  m_pImageRequestControl.reset();
  m_pFunctionInterface.reset();
  m_pSystemSettings.reset();
  m_pImageDestination.reset();
  m_pBasicDeviceSettings.reset();
  m_pFrameGrabberSettings = nullptr;
  m_pImageFormatControl.reset();
}

double COrvantDuzudavDevice::GetFramePeriod() {
  // The stored period is returned unless a change has marked it dirty. Measuring takes requests
  // from the same queue as the capture thread, so it is left out while that thread exists, and it
  // needs the frame grabber settings.
  if (!m_pDevice || !m_bPeriodDirty || !m_pFrameGrabberSettings || m_hLiveThread.joinable()) return m_framePeriod_us;
  m_bPeriodDirty = false;
  const double previous = m_framePeriod_us;
  try {
    m_framePeriod_us = computeFramePeriod();
  } catch (const OrvantDuzudavException&) {
    // Keep a usable period; a failed measurement is tried again once the settings change.
    m_framePeriod_us = previous > 0.0 ? previous : 5000.0;
    return 50000.0;
  }
  // Zero means that too few good frames came in to form an interval. The negated test would catch
  // NaN too.
  if (!(m_framePeriod_us > 0.0)) m_framePeriod_us = previous > 0.0 ? previous : 5000.0;
  return m_framePeriod_us;
}

// In trigger mode 4 on the named family the period is configured rather than measured: 40 ms gives
// 40000 us. GetFramePeriod has already made sure that m_pFrameGrabberSettings is not null.
double COrvantDuzudavDevice::computeFramePeriod() {
  const std::string family = m_pDevice->family.readS();
  if (family.find("zoGorse") != std::string::npos && m_pFrameGrabberSettings->triggerMode.isValid() &&
      m_pFrameGrabberSettings->triggerMode.read() == 4)
    return m_pFrameGrabberSettings->softwareTriggerPeriod_ms.read() * 1000.0;
  return measureFramePeriod();
}

// Captures up to m_requestCount frames and averages the intervals between their timestamps,
// leaving out the first interval. Good frames at 0, 40000, 80000 and 120100 us give the samples
// 40000 and 40100, and so a period of 40050 us.
double COrvantDuzudavDevice::measureFramePeriod() {
  m_periodSampleCount = 0;
  double period = 0.0;
  m_pSystemSettings->requestCount.write(m_requestCount);
  fillRequestQueue();
  StartAcquisition(m_pDevice, m_pFunctionInterface.get(), m_pLog);
  int64_t previous = 0;
  int emptyWaits = 0;
  // Empty waits add up over the whole run and are not reset by a frame, so a silent device holds
  // the caller for about 50 * 100 ms = 5 s.
  for (int v = 0; v < m_requestCount && emptyWaits < kMaxEmptyPeriodWaits;) {
    const int nr = m_pFunctionInterface->imageRequestWaitFor(100);
    if (nr < 0) {
      ++emptyWaits;
      continue;
    }
    // A number beyond the known list means that the driver has more requests than were last seen,
    // so the list is refreshed before the number is checked.
    if (static_cast<unsigned>(nr) >= m_pFunctionInterface->getRequestCount()) m_pFunctionInterface->updateRequests();
    if (!m_pFunctionInterface->isRequestNrValid(nr)) {
      ++emptyWaits;
      continue;
    }
    const Request* request = m_pFunctionInterface->getRequest(nr);
    if (request->result.read() == rrOK) {
      const int64_t t = request->timeStamp_us.read();
      if (v >= 2) {
        ++m_periodSampleCount;
        // Running mean: the new interval moves the average by its difference divided by the sample
        // count, so no sum has to be kept.
        period += (double(t - previous) - period) / double(m_periodSampleCount);
      }
      previous = t;
    }
    m_pFunctionInterface->imageRequestUnlock(nr);
    ++v;
  }
  StopAcquisition(m_pDevice, m_pFunctionInterface.get(), m_pLog);
  // Empties the queue, so that requests left over from the measurement do not reach the next
  // capture run.
  m_pFunctionInterface->imageRequestReset();
  return period;
}

// An unlisted format stores 0 and returns false. Both byte orders of packed RGB count as 24 bits,
// although SetBitsPerPixel writes only one of them.
bool COrvantDuzudavDevice::GetBitsPerPixel(int32_t* pBitsPerPixel) {
  if (!m_pDevice || !m_pImageDestination || !pBitsPerPixel) return false;
  try {
    switch (m_pImageDestination->pixelFormat.read()) {
      case kDestMono8: *pBitsPerPixel = 8; return true;
      case kDestRGBx888Packed: *pBitsPerPixel = 32; return true;
      case kDestYUV422Packed: *pBitsPerPixel = 16; return true;
      case kDestRGB888Packed:
      case kDestBGR888Packed: *pBitsPerPixel = 24; return true;
      default: *pBitsPerPixel = 0; return false;
    }
  } catch (const OrvantDuzudavException&) {
    return false;
  }
}

bool COrvantDuzudavDevice::SetBitsPerPixel(uint32_t bitsPerPixel) {
  if (!m_pDevice || !m_pImageDestination) return false;
  int format = 0;
  // DirectShow expects uncompressed RGB images bottom line first, so these are flipped in
  // copyImage; YUV is passed on top line first.
  int flip = 1;
  switch (bitsPerPixel) {
    case 8: format = kDestMono8; break;
    case 16: format = kDestYUV422Packed; flip = 0; break;
    case 24: format = kDestRGB888Packed; break;
    case 32: format = kDestRGBx888Packed; break;
    default: return false;
  }
  try {
    ImageProcessing check(m_pDevice, "Base");
    m_pImageDestination->pixelFormat.write(static_cast<TImageDestinationPixelFormat>(format));
    // Set only after the format was accepted, so that a refused format leaves the old flip setting
    // with the old format.
    m_bFlipVertically = flip;
    return true;
  } catch (const OrvantDuzudavException&) {
    return false;
  }
}

// The outputs receive the stored area whenever a device is present; the return value tells only
// whether it was read afresh in this call. During capture it is not queried, because
// handleGoodRequest updates it from each good frame.
bool COrvantDuzudavDevice::GetAOI(int32_t* pX, int32_t* pY, int32_t* pWidth, int32_t* pHeight) {
  if (!m_pDevice) return false;
  bool refreshed = false;
  if (m_bAOIDirty && !m_hLiveThread.joinable()) {
    try {
      Request* pRequest = nullptr;
      if (m_pFunctionInterface->queryCaptureBufferLayout(*m_pImageRequestControl, &pRequest, nullptr) ==
              DMR_NO_ERROR &&
          pRequest) {
        m_aoiX = pRequest->offsetX.read();
        m_aoiY = pRequest->offsetY.read();
        m_aoiWidth = pRequest->width.read();
        m_aoiHeight = pRequest->height.read();
        // Cleared only on success, so a failed query is tried again by the next call.
        m_bAOIDirty = false;
        refreshed = true;
      }
    } catch (const OrvantDuzudavException&) {
      refreshed = false;
    }
  }
  if (pX) *pX = m_aoiX;
  if (pY) *pY = m_aoiY;
  if (pWidth) *pWidth = m_aoiWidth;
  if (pHeight) *pHeight = m_aoiHeight;
  return refreshed;
}

bool COrvantDuzudavDevice::SetAOI(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!m_pDevice) return false;
  // Marked before the writes because the chain below stops at the first step that fails and leaves
  // the earlier ones applied. GetAOI then reads what the device really has.
  m_bAOIDirty = true;
  // A change of width or offset alone does not cause a new measurement of the frame period.
  if (height != m_aoiHeight) m_bPeriodDirty = true;
  try {
    if (m_pFrameGrabberSettings && m_pFrameGrabberSettings->aoiMode.isValid())
      m_pFrameGrabberSettings->aoiMode.write(static_cast<TCameraAoiMode>(1));
    // Offsets first to 0, so that any new size fits.
    return SetOffsetX(0, 0) && SetOffsetY(0, 0) && SetWidth(width, 0) && SetHeight(height, 0) && SetOffsetX(x, 0) &&
           SetOffsetY(y, 0);
  } catch (const OrvantDuzudavException&) {
    return false;
  }
}

// Width or height of the next capture's buffer, as the driver lays it out.
int32_t COrvantDuzudavDevice::currentLayoutValue(bool width) {
  Request* pRequest = nullptr;
  // The -1 for a failed query matches no real size, so setSize goes on to write the feature.
  if (m_pFunctionInterface->queryCaptureBufferLayout(*m_pImageRequestControl, &pRequest, nullptr) != DMR_NO_ERROR ||
      !pRequest)
    return -1;
  return width ? pRequest->width.read() : pRequest->height.read();
}

// Compares with the size the driver would use for the next buffer, and writes only on a
// difference. A missing or read-only image format feature falls through to the frame grabber
// settings; with neither the result is false.
bool COrvantDuzudavDevice::setSize(bool width, int32_t value, int32_t index) {
  if (!m_pDevice) return false;
  try {
    if (currentLayoutValue(width) == value) return true;
    if (m_pImageFormatControl) {
      const PropertyI64& feature = width ? m_pImageFormatControl->width : m_pImageFormatControl->height;
      if (feature.isValid() && (feature.flags() & cfWriteAccess)) {
        feature.write(value, index);
        return true;
      }
    }
    if (m_pFrameGrabberSettings) {
      const PropertyI& feature = width ? m_pFrameGrabberSettings->aoiWidth : m_pFrameGrabberSettings->aoiHeight;
      if (feature.isValid()) {
        feature.write(value, index);
        return true;
      }
    }
    return false;
  } catch (const OrvantDuzudavException&) {
    return false;
  }
}

bool COrvantDuzudavDevice::setOffset(bool x, int32_t value, int32_t index) {
  if (!m_pDevice) return false;
  try {
    if (m_pImageFormatControl) {
      const PropertyI64& feature = x ? m_pImageFormatControl->offsetX : m_pImageFormatControl->offsetY;
      // A missing offset feature counts as 0. A request for 0 then succeeds without a write, which
      // lets SetAOI reset the offsets on a device that has none.
      const int64_t current = feature.isValid() ? int64_t(feature.read()) : 0;
      if (current == value) return true;
      if (feature.isValid() && (feature.flags() & cfWriteAccess)) {
        feature.write(value, index);
        return true;
      }
      return false;
    }
    if (m_pFrameGrabberSettings) {
      const PropertyI& feature = x ? m_pFrameGrabberSettings->aoiStartX : m_pFrameGrabberSettings->aoiStartY;
      const int32_t current = feature.isValid() ? feature.read() : 0;
      if (current == value) return true;
      if (feature.isValid()) {
        feature.write(value, index);
        return true;
      }
      return false;
    }
    // With neither settings object the offset cannot be moved, so only 0 is accepted.
    return value == 0;
  } catch (const OrvantDuzudavException&) {
    return false;
  }
}

// A which of 0 asks for the current size; other values are passed on as the index of a limit such
// as plMinValue. The reads may throw, and FillStreamCaps depends on that to notice a missing step
// width.
int32_t COrvantDuzudavDevice::sizeLimit(bool width, int32_t which) {
  if (which == 0) return currentLayoutValue(width);
  if (m_pImageFormatControl)
    return int32_t((width ? m_pImageFormatControl->width : m_pImageFormatControl->height).read(which));
  if (m_pFrameGrabberSettings) {
    const PropertyI& feature = width ? m_pFrameGrabberSettings->aoiWidth : m_pFrameGrabberSettings->aoiHeight;
    if (feature.isValid()) return feature.read(which);
  }
  return 1;
}

int32_t COrvantDuzudavDevice::GetWidthLimit(int32_t which) { return m_pDevice ? sizeLimit(true, which) : 1; }
int32_t COrvantDuzudavDevice::GetHeightLimit(int32_t which) { return m_pDevice ? sizeLimit(false, which) : 1; }

void COrvantDuzudavDevice::FillStreamCaps(platform::VIDEO_STREAM_CONFIG_CAPS* pCaps) {
  static constexpr platform::SIZE kOutputSizes[] = {
      {48, 16},   {48, 20},   {48, 32},   {48, 40},   {64, 16},   {64, 20},   {64, 32},
      {64, 40},   {80, 60},   {88, 72},   {96, 72},   {128, 96},  {160, 120}, {176, 120},
      {192, 144}, {240, 176}, {240, 180}, {320, 200}, {320, 240}};
  *pCaps = {};
  pCaps->guid = platform::FORMAT_VideoInfo;
  pCaps->CropGranularityX = pCaps->CropGranularityY = pCaps->CropAlignX = pCaps->CropAlignY = 1;
  pCaps->MaxFrameInterval = -1;
  pCaps->MaxBitsPerSecond = -1;
  if (!m_pDevice) return;
  try {
    pCaps->InputSize = {GetWidthLimit(0), GetHeightLimit(0)};
    pCaps->MinCroppingSize = {GetWidthLimit(plMinValue), GetHeightLimit(plMinValue)};
    pCaps->MaxCroppingSize = {GetWidthLimit(plMaxValue), GetHeightLimit(plMaxValue)};
    // The last table entry, 320 by 240, is the fallback. The loop takes the first size strictly
    // larger than the minimum in both directions: a minimum of 48 by 16 passes over 64 by 16 and
    // gives 64 by 20.
    pCaps->MinOutputSize = kOutputSizes[std::size(kOutputSizes) - 1];
    for (const auto& size : kOutputSizes)
      if (size.cx > pCaps->MinCroppingSize.cx && size.cy > pCaps->MinCroppingSize.cy) {
        pCaps->MinOutputSize = size;
        break;
      }
    pCaps->MaxOutputSize = {sizeLimit(true, plMaxValue), sizeLimit(false, plMaxValue)};
    // A separate try, so that a device without a step width gets a granularity of 4 and keeps the
    // sizes found above.
    try {
      pCaps->OutputGranularityX = sizeLimit(true, plStepWidth);
      pCaps->OutputGranularityY = sizeLimit(false, plStepWidth);
    } catch (const OrvantDuzudavException&) {
      pCaps->OutputGranularityX = pCaps->OutputGranularityY = 4;
    }
  } catch (const OrvantDuzudavException&) {
    // what could be read stays filled
  }
}

bool COrvantDuzudavDevice::SetWidth(int32_t value, int32_t index) { return setSize(true, value, index); }
bool COrvantDuzudavDevice::SetHeight(int32_t value, int32_t index) { return setSize(false, value, index); }
bool COrvantDuzudavDevice::SetOffsetX(int32_t value, int32_t index) { return setOffset(true, value, index); }
bool COrvantDuzudavDevice::SetOffsetY(int32_t value, int32_t index) { return setOffset(false, value, index); }

void COrvantDuzudavDevice::StartLive() {
  // Assigning to a std::thread that is still joinable ends the process, so an earlier run is
  // joined first, even one that has ended by itself.
  StopLive();
  if (!m_pDevice) return;
  m_bLiveFailed = false;
  // Set before the thread starts, because capturePasses leaves its loop as soon as it finds the
  // flag false.
  m_bLive = true;
  m_hLiveThread = std::thread([this] { liveThread(); });
}

// The thread notices the flag after its current wait of at most 200 ms and the work of that pass.
// It must not be called on the capture thread, which cannot join itself.
void COrvantDuzudavDevice::StopLive() {
  m_bLive = false;
  if (m_hLiveThread.joinable()) m_hLiveThread.join();
}

int32_t COrvantDuzudavDevice::imageTimeout_ms() {
  try {
    if (m_pBasicDeviceSettings && m_pBasicDeviceSettings->imageRequestTimeout_ms.isValid()) {
      const int32_t t = m_pBasicDeviceSettings->imageRequestTimeout_ms.read();
      // The margin lets the driver's own time-out expire first: 2000 ms gives a wait of 2100 ms. A
      // time-out of zero or less falls back to 500 ms.
      if (t > 0) return t + 100;
    }
  } catch (const OrvantDuzudavException&) {
    // the default time-out serves
  }
  return 500;
}

// Asks the capture thread for the next frame and waits until it has been copied into pBuffer.
// There is one buffer slot and one pair of events, so calls must not overlap.
bool COrvantDuzudavDevice::GetImage(uint8_t* pBuffer, int32_t bufferSize, int64_t* pTimestamp_us,
                                    int32_t* pDuration_us) {
  if (!m_bLive || !pBuffer || bufferSize <= 0) return false;
  const int32_t timeout = imageTimeout_ms();
  {
    const std::lock_guard lock(m_snapLock);
    m_hSnapResultEvent->reset();  // a frame copied for an earlier, timed-out call is not ours
    m_pDestBuffer = pBuffer;
    m_destBufferSize = bufferSize;
  }
  // Signalled after the buffer is stored, since the capture thread may act on it at once.
  m_hSnapEvent->set();
  // Waits without m_snapLock, which the capture thread needs for the copy.
  const bool signalled = m_hSnapResultEvent->wait(uint32_t(timeout)) == platform::kWaitSignalled;
  {
    // Withdraw the buffer: after a time-out the caller gives it away and no late frame may land there.
    const std::lock_guard lock(m_snapLock);
    // Takes back a request that no frame has answered; otherwise the next frame would answer a
    // caller that has gone.
    m_hSnapEvent->reset();
    m_pDestBuffer = nullptr;
    m_destBufferSize = 0;
  }
  if (!signalled) {
    m_pLog->writeWarning("%s(%d) snap_result_event not signaled within %d msec\n", "COrvantDuzudavDevice::GetImage",
                         1428, timeout);
    return false;
  }
  // Read without the lock: the values were stored before the result was signalled, and with the
  // buffer withdrawn the capture thread does not write them again until the next request.
  if (pTimestamp_us) *pTimestamp_us = m_lastTimestamp_us;
  if (pDuration_us) *pDuration_us = m_lastFrameDuration_us;
  return true;
}

void COrvantDuzudavDevice::fillRequestQueue() {
  // Queues requests until the driver refuses one. A refusal is the normal end, and so another
  // error also just ends the loop.
  while (DMR_ImageRequestSingle(m_pDevice->driverHandle(), 0, nullptr) == DMR_NO_ERROR) {
  }
}

// Body of the capture thread. The request count is set before the queue is filled, and the queue
// is filled before acquisition starts, so that the first frames find buffers.
void COrvantDuzudavDevice::liveThread() {
  platform::SetCurrentThreadPriority(kPriorityAboveNormal);
  try {
    m_pSystemSettings->requestCount.write(m_requestCount);
    fillRequestQueue();
    StartAcquisition(m_pDevice, m_pFunctionInterface.get(), m_pLog);
    // Each run averages its own frames: bytes and counts start together.
    m_framesDelivered = 0;
    m_framesDropped = 0;
    m_bytesCaptured = 0;
    capturePasses();
  } catch (const std::exception& e) {
    // An exception leaving a thread function would end the process, so it is logged here. Clearing
    // m_bLive makes later GetImage calls fail at once instead of waiting for their time-out.
    m_pLog->writeError("%s: capture thread of device %s ended: %s\n", "COrvantDuzudavDevice::LiveThread",
                       m_serial.c_str(), e.what());
    m_bLiveFailed = true;
    m_bLive = false;
  }
  // Runs after a normal end and after a failure alike. It has its own try because the device that
  // failed above may fail again here.
  try {
    StopAcquisition(m_pDevice, m_pFunctionInterface.get(), m_pLog);
    m_pFunctionInterface->imageRequestReset();
  } catch (const std::exception& e) {
    m_pLog->writeError("%s: stopping device %s failed: %s\n", "COrvantDuzudavDevice::LiveThread", m_serial.c_str(),
                       e.what());
  }
}

void COrvantDuzudavDevice::capturePasses() {
  int64_t previousTimestamp = 0;
  while (m_bLive) {
    // The short wait bounds how long StopLive has to wait when no frames arrive.
    const int nr = m_pFunctionInterface->imageRequestWaitFor(200);
    if (nr < 0) continue;
    if (static_cast<unsigned>(nr) >= m_pFunctionInterface->getRequestCount()) {
      m_pFunctionInterface->updateRequests();
      // Still unknown after the refresh, so the number is skipped rather than used as an index.
      if (static_cast<unsigned>(nr) >= m_pFunctionInterface->getRequestCount()) continue;
    }
    const Request* request = m_pFunctionInterface->getRequest(nr);
    if (request->result.read() != rrOK) {
      m_pLog->writeError("%s(%d): Request %d of device %s was not OK! RequestResult: '%s'\n",
                         "COrvantDuzudavDevice::LiveThread", 1191, nr, m_pDevice->serial.readS().c_str(),
                         request->result.readS().c_str());
      if (m_pDevice->family.readS() == "zoPendra") m_pFunctionInterface->imageRequestReset();
    } else {
      handleGoodRequest(*request, previousTimestamp);
    }
    // Comes after the copy, because unlocking hands the image buffer back to the driver. Failed
    // requests are unlocked too, and the refill then puts free ones back in the queue.
    m_pFunctionInterface->imageRequestUnlock(nr);
    fillRequestQueue();
  }
}

// Delivers the frame if a caller is waiting and otherwise counts it as dropped. previousTimestamp
// moves on in either case, so a duration is the distance to the preceding good frame, not to the
// last one delivered.
void COrvantDuzudavDevice::handleGoodRequest(const Request& request, int64_t& previousTimestamp) {
  m_aoiX = request.offsetX.read();
  m_aoiY = request.offsetY.read();
  m_aoiWidth = request.width.read();
  m_aoiHeight = request.height.read();
  const int64_t t = m_bUseRequestTimestamps ? int64_t(request.timeStamp_us.read()) : PerformanceCounter_us();
  // Dropped frames count here as well, so this total covers what was captured and not only what
  // was delivered.
  m_bytesCaptured += int64_t(request.height.read()) * int64_t(request.linePitch.read());
  // Polls without waiting, so that a slow consumer never holds up the capture loop.
  if (m_hSnapEvent->wait(0) != platform::kWaitSignalled) {
    ++m_framesDropped;
    previousTimestamp = t;
    return;
  }
  {
    const std::lock_guard lock(m_snapLock);
    if (!m_pDestBuffer) {  // the caller timed out meanwhile
      ++m_framesDropped;
      previousTimestamp = t;
      return;
    }
    copyImage(request);
    m_lastTimestamp_us = t;
    // A previous timestamp of 0 means the first good frame of a run, for which the stored frame
    // period serves: with timestamps 1000000 and 1040000 the second frame lasts 40000 us.
    m_lastFrameDuration_us =
        previousTimestamp != 0 ? int32_t(uint32_t(t - previousTimestamp)) : int32_t(GetFramePeriod());
    ++m_framesDelivered;
    // Signalled last, when image, timestamp and duration are in place.
    m_hSnapResultEvent->set();
  }
  previousTimestamp = t;
}

// Called on the capture thread under m_snapLock. Writes no more than the caller's buffer holds.
void COrvantDuzudavDevice::copyImage(const Request& request) {
  const int64_t height = request.height.read();
  const int64_t pitch = request.linePitch.read();
  const auto* source = static_cast<const uint8_t*>(request.data.read());
  if (!source || height <= 0 || pitch <= 0) return;
  const int64_t size = m_destBufferSize;
  if (m_bFlipVertically) {
    const int64_t lines = std::min(height, size / pitch);
    for (int64_t k = 0; k < lines; ++k)
      std::memcpy(m_pDestBuffer + k * pitch, source + (height - 1 - k) * pitch, std::size_t(pitch));
  } else {
    // Without the flip a short buffer is filled to its last byte, possibly ending within a line.
    std::memcpy(m_pDestBuffer, source, std::size_t(std::min(size, height * pitch)));
  }
}
