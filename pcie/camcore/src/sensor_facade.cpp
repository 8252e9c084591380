// The sensor facade and the per-frame control packets.
#include "camcore/sensor_facade.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "camcore/io_prog_gen_user.h"
#include "camcore/osutils.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_framework.h"
#include "camcore/streaming_manager.h"
#include "camcore/video_stream.h"
#include "sensor_access.h"
#include "support/byte_order.h"

using namespace sensorregs;

SensorManager g_sensorManager = {{0, 0, 1, 1, 1}};

namespace {

// Indexes of 32-bit words, not byte offsets. The five gains fill words 5 to 9, which is why the
// element must hold ten words, or 40 bytes.
constexpr uint32_t kAreaWordSequencerSet = 0, kAreaWordOffsetX = 1, kAreaWordOffsetY = 2, kAreaWordWidth = 3,
                   kAreaWordHeight = 4, kAreaWordGain = 5, kAreaWords = 10, kGainSelectors = 5;

std::atomic<int> s_acquisitionActive{0};  // read by the I/O interrupt's handler
// Written only while automatic exposure is on, so it keeps the last request after that mode ends.
int32_t s_requestedFrameRate = 0;

uint8_t* Ac() { return g_pSensorCtrlStruct ? g_pSensorCtrlStruct->acquisitionSegment : nullptr; }
uint8_t* Ifc() { return g_pSensorCtrlStruct ? g_pSensorCtrlStruct->imageFormatSegment : nullptr; }
uint8_t* ReadOnly() { return g_pSensorCtrlStruct ? g_pSensorCtrlStruct->readOnlySegment : nullptr; }

// A slot holding the placeholder function counts as absent, which lets callers return a default
// instead of calling it.
bool Implemented(int slot) {
  return g_pSensorFunction && g_pSensorFunction[slot] != sensorFuncNotImplemented;
}

void PutBigEndian(uint8_t* data, uint32_t word, uint32_t value) { zo::StoreBe32(data + 4 * word, value); }
uint32_t GetBigEndian(const uint8_t* data, uint32_t word) { return zo::LoadBe32(data + 4 * word); }

// The area element with room for its ten words; the lookup's error otherwise.
int AreaElement(ControlChunk** out) {
  // Callers hold SensorCtrlUserDataGuard across this lookup and their use of the pointer, because
  // freeing the elements takes the same lock.
  ControlChunk* element = nullptr;
  const int fetched = SensorCtrlGetUserDataElement(g_UserDataElementIndexAoiAndSequencerSet, &element);
  if (fetched != 0) return fetched;
  if (!element || !element->data || element->length < 4 * kAreaWords) return -4;
  *out = element;
  return 0;
}

// Holds the auto-mode critical section for a scope, so early returns release it too. Without a
// critical section it does nothing; the global pointer must not change while an instance lives.
class AutoModeLock {
 public:
  AutoModeLock() {
    if (g_pAutoModeUpdateCriticalSection) osCriticalSectionEnter(g_pAutoModeUpdateCriticalSection);
  }
  ~AutoModeLock() {
    if (g_pAutoModeUpdateCriticalSection) osCriticalSectionLeave(g_pAutoModeUpdateCriticalSection);
  }
  AutoModeLock(const AutoModeLock&) = delete;
  AutoModeLock& operator=(const AutoModeLock&) = delete;
};

// Delay of a global-shutter readout: output delay rows plus blank rows, times the row time. For
// example, 10 + 6 rows at a row time of 5000 give 80000. A rolling shutter has none.
uint64_t DataOutputDelay() {
  const SensorParameter& p = *g_pSensorParameter;
  if (p.rollingShutterSensor) return 0;
  const double rows = static_cast<double>(CallSensorSlot(sensorslot::sensorGetOutputDelayRows, 1)) +
                      CallSensorSlot(sensorslot::sensorGetBlackOrBlankRows, 1);
  const double delay = rows * p.rowTime;
  // Converting a negative double to an unsigned type is undefined, so such values become 0 first.
  return delay > 0 ? static_cast<uint64_t>(delay) : 0;
}

// Fills a PIV area from the window: width and height rounded down to the width increment.
void FillPivArea(int32_t* area) {
  SensorParameter& p = *g_pSensorParameter;
  // An increment of zero or less counts as 1, which avoids a division by zero and leaves the sizes
  // unrounded.
  const int32_t step = p.widthIncrement > 0 ? p.widthIncrement : 1;
  const int32_t width = p.windowWidth - p.windowWidth % step;
  const int32_t rest = p.windowWidth % step;
  // The blank rows are added before rounding: with step 16, 1080 rows plus 8 blank ones stay 1088,
  // while a width of 1930 becomes 1920.
  const int32_t height =
      CallSensorSlot(sensorslot::sensorGetBlackOrBlankRows, 0, rest, reinterpret_cast<intptr_t>(&p)) +
      p.windowHeight;
  area[0] = width;
  area[1] = height - height % step;
  area[2] = p.windowOffsetX;
  area[3] = p.windowOffsetY;
}

int32_t MultiAreaMode() { return SegmentWord(Ifc(), kIfcMultiAreaMode); }

// A zero divisor yields 0, because SENSOR_UpdateScalingAndWindow stores the requested factors
// unchanged, zeros included.
int32_t SafeDiv(int32_t a, int32_t b) { return b != 0 ? a / b : 0; }

}  // namespace

// This and the following setters forward to the current sensor's function table, so the effect and
// the result come from the installed slot.
int32_t SENSOR_SetAllGains(intptr_t gains, intptr_t second) {
  return CallSensorSlot(sensorslot::sensorSetAllGains, gains, second);
}
int32_t SENSOR_SetExpose(int32_t exposureUs) {
  return CallSensorSlot(sensorslot::sensorSetAutoExposeInternal, exposureUs);
}
int32_t SENSOR_SetTriggerMode(int32_t mode, int32_t overlap, int32_t frames, int32_t value) {
  return CallSensorSlot(sensorslot::sensorSetTriggerMode, mode, overlap, frames, value);
}
int32_t SENSOR_ShutterModeForceGlobalResetToFinallyStartAcquisition() {
  return CallSensorSlot(sensorslot::sensorForceGlobalResetToStart);
}
int32_t SENSOR_ShutterModeForceRollingShutterBeforeStart() {
  return CallSensorSlot(sensorslot::sensorForceRollingShutterBeforeStart);
}
// Reports 0 whatever the slot returns.
int32_t SENSOR_UpdateDynRegsInternal() {
  CallSensorSlot(sensorslot::sensorCtrlSetDynRegistersInternal);
  return 0;
}
int32_t SENSOR_UpdateSensorRegister(intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  return CallSensorSlot(sensorslot::sensorUpdateSensorRegister, a, b, c, d);
}

int32_t SENSOR_GetExposureTimeIncrement_ns() {
  return Implemented(sensorslot::sensorGetExposureTimeIncrement)
             ? CallSensorSlot(sensorslot::sensorGetExposureTimeIncrement)
             : 1000;
}
// The start delay is counted in exposure increments and multiplied by their length: 14 steps of
// 1000 ns give 14000 ns. Without an increment slot the delay is 0.
int32_t SENSOR_GetExposureStartDelay_ns() {
  if (!Implemented(sensorslot::sensorGetExposureTimeIncrement)) return 0;
  return CallSensorSlot(sensorslot::sensorGetExposureStartDelay) *
         CallSensorSlot(sensorslot::sensorGetExposureTimeIncrement);
}
int32_t SENSOR_GetInternalTemperature(intptr_t, intptr_t argument) {
  return Implemented(sensorslot::sensorReadInternalTemperatureSensor)
             ? CallSensorSlot(sensorslot::sensorReadInternalTemperatureSensor, 0, argument)
             : 0;
}
int32_t SENSOR_GetMaxDefectivePixelCount() { return g_pSensorParameter->maxDefectivePixelCount; }
int SENSOR_IsUpdateNecessary() { return g_pSensorParameter->updateFlags != 0 ? 1 : 0; }
int SENSOR_IsStateAcquisitionActive() { return s_acquisitionActive.load(); }
int SENSOR_SetStateAcquisitionStart() {
  // The flag is set before the I/O program is started, so an interrupt arriving during that call
  // already sees an active acquisition.
  s_acquisitionActive.store(1);
  return static_cast<int>(ipguAcquisitionStart());
}
int SENSOR_SetStateAcquisitionStop() {
  s_acquisitionActive.store(0);
  return 0;
}

// Stores the rate only while automatic exposure is on, and returns the rate in force, which may be
// an earlier one.
int32_t SENSOR_SetRequestedFrameRateForAEC(int32_t rate) {
  if (SegmentWord(Ac(), kAcExposureAuto) == 1) s_requestedFrameRate = rate;
  return s_requestedFrameRate;
}

// Fits the frame rate to a new automatic exposure, then sets the exposure. It works only while
// automatic exposure is on; otherwise it returns 0 and changes nothing. The rate goes first, so
// that the frame period has room for a longer exposure.
int32_t SENSOR_SetAutoExpose(uint32_t exposureUs) {
  AutoModeLock lock;
  if (SegmentWord(Ac(), kAcExposureAuto) != 1) return 0;
  SensorParameter& p = *g_pSensorParameter;
  // The lower of the resulting and the requested rate, compared below with the highest rate the
  // exposure allows. Rates are scaled integers: with scale 1000, an exposure of 20000 us allows
  // 50000, or 50 frames per second.
  const int32_t a = std::min(SegmentWord(ReadOnly(), kRoResultingFrameRate), s_requestedFrameRate);
  const uint32_t scale = static_cast<uint32_t>(SegmentWord(ReadOnly(), kRoFrameRateScale));
  // A zero exposure allows any rate.
  const int32_t c = exposureUs
                        ? static_cast<int32_t>(static_cast<uint32_t>(uint64_t(scale) * 1000000 / exposureUs))
                        : INT32_MAX;
  int32_t e;
  // A margin of 100 units is kept below the limit. With a limit of 50000, a request and resulting
  // rate of 60000 drop to 49900, while 30000 stays. If an earlier long exposure had lowered the
  // rate to 25000, a request of 30000 is restored. The 64-bit difference cannot overflow.
  if (static_cast<int64_t>(c) - a <= 100)
    e = std::max(c - 100, 1);
  else if (a == s_requestedFrameRate)
    e = s_requestedFrameRate;
  else
    e = std::min(c - 100, s_requestedFrameRate);
  // Register offsets count bytes but the shadow is an array of 32-bit words, hence the division by
  // 4.
  if (int32_t* shadow = sensorGetActAcquisitionReg()) shadow[kAcExposureTime / 4] = -3;
  if (e != p.temporaryFrameRate) {
    // The new rate is stored before the call, as the slot receives no argument carrying it. An
    // unchanged rate skips the call.
    p.temporaryFrameRate = e;
    CallSensorSlot(sensorslot::sensorSetExactFPS);
  }
  // The next call reads this value back as the resulting rate, so it has to follow each decision
  // made here.
  SetSegmentWord(ReadOnly(), kRoResultingFrameRate, e);
  return CallSensorSlot(sensorslot::sensorSetAutoExposeInternal, exposureUs);
}

// Stores the gain in the register segment, copies the gains into the area packet and then calls
// the sensor's slot. If the area element is unavailable, only the packet is skipped. The auto-mode
// lock is taken before the user-data lock; code needing both must keep that order to avoid a
// deadlock.
int32_t SENSOR_SetAutoGain(intptr_t a, int32_t gain, intptr_t b) {
  AutoModeLock lock;
  if (SegmentWord(Ac(), kAcGainAuto) != 1) return 0;
  SetSegmentWord(Ac(), kAcGain, gain);
  ControlChunk* element = nullptr;
  // The guard lives until the end of this if statement, so the user-data lock is already released
  // when the sensor slot runs.
  if (const SensorCtrlUserDataGuard guard; AreaElement(&element) == 0) {
    for (uint32_t i = 0; i < kGainSelectors; ++i)
      PutBigEndian(element->data, kAreaWordGain + i,
                   static_cast<uint32_t>(SegmentWord(Ac(), kAcGain + 4 * i)));
    // Marks the changed packet as due for transfer. This takes the user-data lock a second time on
    // the same thread, which works because the mutex is recursive.
    SensorCtrlSetUpdateUserDataNecessary(1);
  }
  return CallSensorSlot(sensorslot::sensorSetAutoGainInternal, a, gain, b, reinterpret_cast<intptr_t>(Ac()));
}

// With multi-area mode 1 or 2 and fewer than two areas, the width comes from the multi-area
// result; with more areas it is the window's. A mode outside 0 to 2 gives 0. Dual output in
// direction 2 doubles the width, while direction 1 doubles the height in the next function.
int32_t SENSOR_GetCurrentWidthAtSensor() {
  const SensorParameter& p = *g_pSensorParameter;
  const int32_t m = MultiAreaMode();
  int32_t width = 0;
  if ((m == 1 || m == 2) && p.multiAreaCount < 2)
    width = p.multiAreaResult[0];
  else if (m >= 0 && m <= 2)
    width = p.windowWidth;
  if (p.dualOutputMode == 1 && p.dualOutputDirection == 2) width *= 2;
  return width;
}

int32_t SENSOR_GetCurrentHeightAtSensor() {
  const SensorParameter& p = *g_pSensorParameter;
  // These two types report the full sensor height, bypassing both the area selection and the
  // dual-output doubling.
  if (p.sensorInfo.type == 70 || p.sensorInfo.type == 71) return p.sensorHeight;
  const int32_t m = MultiAreaMode();
  int32_t height = 0;
  if ((m == 1 || m == 2) && p.multiAreaCount < 2)
    height = p.multiAreaResult[1];
  else if (m >= 0 && m <= 2)
    height = p.windowHeight;
  if (p.dualOutputMode == 1 && p.dualOutputDirection == 1) height *= 2;
  return height;
}

int32_t SENSOR_CalculateRowTime() {
  const int32_t m = MultiAreaMode();
  const int32_t width = SENSOR_GetCurrentWidthAtSensor();
  // The last argument is the multi-area mode made zero-based: mode 1 gives 0 and mode 2 gives 1.
  // Mode 0 also gives 0.
  return CallSensorSlot(sensorslot::sensorCalculateRowTime, width, width, (m == 1 || m == 2) ? m - 1 : 0);
}

// Copies the current window into the PIV areas, and only in PIV shutter mode. Argument 1 or 2
// refreshes that area alone, 0 sets both alike, and other values change nothing. The window fields
// must be up to date before the call.
int sensorUpdatePIVShutterAOIParameter(int32_t pivArea) {
  SensorParameter& p = *g_pSensorParameter;
  if (SegmentWord(Ac(), kAcShutterMode) != kShutterModePiv) return 0;
  if (pivArea == 1 || pivArea == 2) {
    FillPivArea(pivArea == 1 ? p.pivFirstArea : p.pivSecondArea);
    // The maximum covers both areas, including the one not refreshed: widths of 1920 and 1280 give
    // 1920.
    p.pivMaxWidth = std::max(p.pivFirstArea[0], p.pivSecondArea[0]);
  } else if (pivArea == 0) {
    FillPivArea(p.pivFirstArea);
    std::memcpy(p.pivSecondArea, p.pivFirstArea, sizeof p.pivFirstArea);
    p.pivMaxWidth = p.pivFirstArea[0];
  } else {
    return 0;
  }
  p.pivMaxWidth = std::max(p.pivMaxWidth, p.minWidth);
  return 0;
}

// Stores the scaling factors and the window, then updates what depends on them. The order matters:
// the PIV areas are filled from the window fields, so these are set first, and the sensor slots
// run after both.
int SENSOR_UpdateScalingAndWindow(int32_t binningH, int32_t binningV, int32_t averagingH, int32_t averagingV,
                                  int32_t decimationH, int32_t decimationV, int32_t offsetX, int32_t offsetY,
                                  int32_t width, int32_t height, int32_t pivArea) {
  SensorParameter& p = *g_pSensorParameter;
  p.scaleH1 = binningH, p.scaleV1 = binningV, p.scaleH2 = averagingH;
  p.scaleV2 = averagingV, p.scaleH3 = decimationH, p.scaleV3 = decimationV;
  // Factors of 0 count as 1, so a broken request cannot divide by zero.
  const int32_t h = std::max(binningH, 1) * std::max(averagingH, 1) * std::max(decimationH, 1);
  const int32_t v = std::max(binningV, 1) * std::max(averagingV, 1) * std::max(decimationV, 1);
  // The window cannot exceed the sensor size after scaling: a 4096-pixel sensor with a horizontal
  // factor of 2 limits a requested 3000 to 2048.
  p.windowWidth = std::min(width, p.sensorWidth / h);
  // The height is divided by the frame rate multiplier before it is limited, so 3000 rows with a
  // multiplier of 2 become 1500.
  p.windowHeight = std::min(height / std::max(p.frameRateMultiplier, 1), p.sensorHeight / v);
  p.windowOffsetX = offsetX;
  p.windowOffsetY = offsetY;
  sensorUpdatePIVShutterAOIParameter(pivArea);
  CallSensorSlot(sensorslot::sensorUpdateScalingAndWindowInternal);
  CallSensorSlot(sensorslot::sensorCalculateMaxFPS);
  p.dataOutputDelay = DataOutputDelay();
  if (!p.rollingShutterSensor)
    CallSensorSlot(sensorslot::sensorCtrlSetDynRegistersInternal, static_cast<intptr_t>(p.dataOutputDelay));
  return 0;
}

uint64_t sensorCalculateDataOutputDelay_ns() { return DataOutputDelay(); }

// Works out the scaling left over once the factors applied at the sensor are divided out of the
// registers. With binning 4 of which 2 is applied, and decimation 2 of which 1 is applied, the
// factor is 4, and a width of 512 becomes 2048. The vertical factor is returned even without a
// record.
int32_t internalSensorUpdateScalingData(SensorManager* record) {
  const SensorParameter& p = *g_pSensorParameter;
  const uint8_t* ifc = Ifc();
  const int32_t binH = SafeDiv(SegmentWord(ifc, kIfcBinningHorizontal), p.scaleH1);
  const int32_t binV = SafeDiv(SegmentWord(ifc, kIfcBinningVertical), p.scaleV1);
  const int32_t h = binH * SafeDiv(SegmentWord(ifc, kIfcDecimationHorizontal), p.scaleH3 * p.scaleH2);
  const int32_t v = binV * SafeDiv(SegmentWord(ifc, kIfcDecimationVertical), p.scaleV3 * p.scaleV2);
  if (record) {
    record->width = h * SegmentWord(ifc, kIfcWidth);
    record->height = v * SegmentWord(ifc, kIfcHeight);
    record->horizontalFactor = h;
    record->verticalFactor = v;
    record->binningProduct = binH * binV;
  }
  return v;
}

// Expects five gains. It changes only the packet bytes and, unlike SENSOR_SetAutoGain, does not
// mark the elements for transfer.
int setControlPacketParameters_Gain(const uint32_t* gains) {
  const SensorCtrlUserDataGuard guard;
  ControlChunk* element = nullptr;
  const int fetched = AreaElement(&element);
  if (fetched != 0) return fetched;
  for (uint32_t i = 0; i < kGainSelectors; ++i) PutBigEndian(element->data, kAreaWordGain + i, gains[i]);
  return 0;
}

// Spreads one image size over the packets and finally hands the dimensions and pixel count to the
// sensor controller. A missing element skips its own packet without ending the call; the result is
// that of the last step alone.
int setControlPacketParameters_ImageSize(uint32_t width, uint32_t height, uint32_t offsetX, uint32_t offsetY,
                                         uint32_t f1, uint32_t f2, uint32_t f3, uint32_t f4, uint32_t f5,
                                         uint32_t f6) {
  const SensorParameter& p = *g_pSensorParameter;
  // Dual output in direction 1 delivers twice the rows, so this factor enters both the scaling
  // height and the pixel count.
  const uint32_t d = (p.dualOutputMode == 1 && p.dualOutputDirection == 1) ? 2 : 1;
  // The area, micro-sequencer and scaling packets of one image size reach a transfer together.
  const SensorCtrlUserDataGuard guard;
  ControlChunk* area = nullptr;
  if (AreaElement(&area) == 0) {
    PutBigEndian(area->data, kAreaWordWidth, width);
    PutBigEndian(area->data, kAreaWordHeight, height);
    PutBigEndian(area->data, kAreaWordOffsetX, offsetX);
    PutBigEndian(area->data, kAreaWordOffsetY, offsetY);
  }
  ControlChunk* sequencer = nullptr;
  if (SensorCtrlGetUserDataElement(g_UserDataElementIndexMicroSequencer, &sequencer) == 0 && sequencer)
    StreamingChannelSetDynVarPacket(width, height, 0, sequencer->data);
  VS_SetScalingDynVarPacket(f1, f2, f3, f4, f5, f6, p.sensorInfo.colourMode, width, height * d);
  // Starting with a 64-bit operand keeps the whole product in 64 bits.
  const uint64_t factors = uint64_t(f1) * d * f2 * f3 * f4 * f5 * f6;
  uint64_t pixels;
  // The pixel count takes the first match: a multi-area result with fewer than two areas, the full
  // sensor during lens calibration, a preset count other than -1, and finally the scaled window.
  // For 1920 x 1080 with one factor of 2 and the rest 1, the last gives 4147200.
  if (MultiAreaMode() != 0 && p.multiAreaCount < 2)
    pixels =
        factors * static_cast<uint32_t>(p.multiAreaResult[1]) * static_cast<uint32_t>(p.multiAreaResult[0]);
  else if (SegmentWord(Ac(), kAcLensCalibrationEnable) == 1)
    pixels = uint64_t(static_cast<uint32_t>(p.sensorWidth)) * static_cast<uint32_t>(p.sensorHeight);
  else if (p.payloadPixelCount != -1)
    pixels = static_cast<uint32_t>(p.payloadPixelCount);
  else
    pixels = uint64_t(width) * height * factors;
  // The controller takes 16-bit dimensions and a 32-bit pixel count, so larger values lose their
  // upper bits here.
  return set_SensCtrlMulti_dyndimensions(static_cast<sctrl_multi_dev*>(p.sensorController),
                                         static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                         static_cast<uint32_t>(pixels));
}

int32_t getSequencerSetActiveFromControlPacketParameters() {
  const SensorCtrlUserDataGuard guard;
  ControlChunk* element = nullptr;
  // -1 stands for an area element that is absent or too short, so it must not be used as a set
  // number.
  if (AreaElement(&element) != 0) return -1;
  return static_cast<int32_t>(GetBigEndian(element->data, kAreaWordSequencerSet));
}

uint32_t adaptPixelFormatToBayerParity(uint32_t format, int32_t parity) {
  // Each family in parity order RG, GB, GR, BG.
  static const uint32_t kFamilies[][4] = {
      {kPfncBayerRG8, kPfncBayerGB8, kPfncBayerGR8, kPfncBayerBG8},
      {kPfncBayerRG12Packed, kPfncBayerGB12Packed, kPfncBayerGR12Packed, kPfncBayerBG12Packed},
      {kPfncBayerRG12p, kPfncBayerGB12p, kPfncBayerGR12p, kPfncBayerBG12p},
      {kPfncBayerRG10, kPfncBayerGB10, kPfncBayerGR10, kPfncBayerBG10},
      {kPfncBayerRG12, kPfncBayerGB12, kPfncBayerGR12, kPfncBayerBG12},
      {kPfncBayerRG16, kPfncBayerGB16, kPfncBayerGR16, kPfncBayerBG16},
  };
  // Parity is one-based and selects the column; a value outside 1 to 4 leaves the format
  // unchanged.
  if (parity < 1 || parity > 4) return format;
  // The format is looked up in any column, so its present parity does not matter: BG8 with parity
  // 1 becomes RG8 and keeps its depth and packing. Formats outside the table, such as monochrome
  // ones, pass through unchanged.
  for (const auto& family : kFamilies)
    if (std::find(std::begin(family), std::end(family), format) != std::end(family))
      return family[parity - 1];
  return format;
}
