// Binning, decimation, window and multi-area of the sensor manager.
#include "camcore/sensor_manager_scaling.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "camcore/capabilities.h"
#include "camcore/custom_command_manager.h"
#include "camcore/dbg_output.h"
#include "camcore/device_control.h"
#include "camcore/feature_caps.h"
#include "camcore/fpga_devices.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager.h"
#include "camcore/video_stream.h"

namespace {

// The three rows are the request, the sensor's share and the FPGA's share, six slots each. The
// request is used up as it is served: the sensor halves the slots it takes, the FPGA sets its own
// to 1, and whatever stays above 1 has been realised by neither.
SmScalingState g_state = {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}};
// In each mask bit k stands for factor 2^k, so 1 offers only factor 1, which is no scaling.
// SM_InitBinningCaps widens the masks when FPGA scaling is permitted.
int32_t g_fpgaMasks[SM_MASKS] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
// Holds one bit for each factor register whose last write was refused. The bit stays set until a
// valid value is written to that same register.
uint32_t g_errorBits = 0;
SmScalingMaxima g_maxima = {1, 1, 1, 1};

// The factors and modes last applied, the window they were applied to, and the settings that
// change what the sensor reads (smart frame recall, feature mode, compression, scan type).
struct Shadow {
  int32_t factor[4], mode[4];
  int32_t width, height, offsetX, offsetY;
  int32_t smartFrameRecall, featureMode, compression, scanType;
};
// The -1 entries mean "nothing applied yet". A real window does not hold them, so the first
// SM_UpdateScaling sees a change and runs in full.
Shadow g_shadow = {{1, 1, 1, 1}, {1, 1, 1, 1}, -1, -1, -1, -1, -1, -1, -1, -1};

// The Height minimum and increment of the read-only segment, carried with the vertical factors.
int32_t g_heightMinimum = -1, g_heightIncrement = -1;

// Areas are kept in sensor coordinates, as they are checked against the sensor's full width and
// height. The registers show just the one chosen by zoAreaSelector; SM_StoreSelectedArea and
// SM_LoadSelectedArea move it between the two.
SmUserArea g_userAreas[SM_MAX_AREAS];
// A count of 1 means the sensor has no multi-area support, and the area functions then return
// early. It is otherwise between 2 and SM_MAX_AREAS.
int g_areaCount = 1;
struct SavedWindow {
  uint32_t width, height, offsetX, offsetY, linesPerBlock;
};
// The single-area window the host had before multi-area mode replaced width, height and offsets
// with the combined image. It is put back on leaving the mode, or when no area is enabled.
SavedWindow g_saved = {};
int32_t g_lastPacketResults[4] = {-1, -1, -1, -1};

// These tables, Shadow::factor and Shadow::mode share one index: binning H, binning V, decimation
// H, decimation V. It is not the six-slot SM_BIN_H numbering of g_state, which has separate slots
// for averaging.
constexpr uint32_t kFactorRegisters[4] = {SM_BINNING_H, SM_BINNING_V, SM_DECIMATION_H, SM_DECIMATION_V};
constexpr uint32_t kErrorBits[4] = {4, 8, 16, 32};
constexpr uint32_t kStatusOfFactor[4] = {2, 3, 4, 5};
constexpr uint32_t kStatusVerticalFpgaWidth = 7, kStatusUnrealised = 6;

// Bit 1 stands for factor 2, the one factor the sensor is ever given here.
bool Has2(int32_t mask) { return (mask & 2) != 0; }
int32_t Signed(uint32_t address) { return static_cast<int32_t>(ReadField32(address)); }
int32_t AtLeast1(int32_t v) { return v < 1 ? 1 : v; }
int32_t RoundDown(int32_t v, int32_t step) { return step > 1 ? v / step * step : v; }
// The addition before the division makes this correct for sizes of zero and up: 500 in steps of 16
// gives 515 / 16 * 16 = 512. A step of 1 or less leaves the value alone.
int32_t RoundUp(int32_t v, int32_t step) { return step > 1 ? (v + step - 1) / step * step : v; }

const int32_t* SensorMasks() {
  // Without a sensor the all-zero masks make each Has2 test fail, so the whole request passes on
  // to the FPGA.
  static const int32_t none[SM_MASKS] = {};
  return g_pSensorParameter ? g_pSensorParameter->binningCapabilities : none;
}

void Take(int factor) {
  // The sensor does a factor of 2 and the rest stays in the request. A request of 4 becomes sensor
  // 2 and request 2, which SM_AssignFpgaScaling can then serve. Callers must have checked that the
  // request is at least 2, or the division would leave 0.
  g_state.sensor[factor] = 2;
  g_state.request[factor] /= 2;
}

// Takes the first of binning H, averaging H, decimation H that is wanted and possible.
void TakeFirstHorizontal() {
  const int32_t* m = SensorMasks();
  const int32_t* r = g_state.request;
  if (r[SM_BIN_H] >= 2 && Has2(m[SM_MASK_BIN_H]))
    Take(SM_BIN_H);
  else if (r[SM_AVG_H] >= 2 && Has2(m[SM_MASK_AVG_H]))
    Take(SM_AVG_H);
  else if (r[SM_DEC_H] >= 2 && Has2(m[SM_MASK_DEC_H]))
    Take(SM_DEC_H);
}

// Vertical counterpart of TakeFirstHorizontal, used once a horizontal factor has been taken. It
// tries binning and then decimation; the sensor gets vertical averaging only as half of the
// averaging pair.
void RuleV() {
  const int32_t* m = SensorMasks();
  const int32_t* r = g_state.request;
  if (r[SM_BIN_V] >= 2 && Has2(m[SM_MASK_BIN_V]))
    Take(SM_BIN_V);
  else if (r[SM_DEC_V] >= 2 && Has2(m[SM_MASK_DEC_V]))
    Take(SM_DEC_V);
}

bool LensCalibrationImplemented() {
  constexpr featurecaps::Bit kLens = featurecaps::kLensCalibrationEnable;
  return CAPS_ReadBit(&g_capabilityStore, kLens.group, kLens.bit) == 1;
}

// zoLensCalibrationEnable, off while not implemented.
int32_t LensCalibration() {
  return LensCalibrationImplemented() ? Signed(AC_RW_SEGMENT_OFFSET + sensorregs::kAcLensCalibrationEnable) : 0;
}

int32_t SensorWidth() { return g_pSensorParameter ? g_pSensorParameter->sensorWidth : 0; }
int32_t SensorHeight() { return g_pSensorParameter ? g_pSensorParameter->sensorHeight : 0; }
int32_t WidthStep() { return g_pSensorParameter ? AtLeast1(g_pSensorParameter->widthIncrement) : 1; }
int32_t HeightStep() { return g_pSensorParameter ? AtLeast1(g_pSensorParameter->heightIncrement) : 1; }
int32_t MinWidth() { return g_pSensorParameter ? g_pSensorParameter->minWidth : 1; }
int32_t MinHeight() { return g_pSensorParameter ? g_pSensorParameter->minHeight : 1; }

void Assign(const int32_t factor[4], const int32_t mode[4]) {
  // The order matters. The split fills the request, the sensor takes its part first, and the FPGA
  // is offered only what the sensor left over.
  SM_SplitScalingRequest(factor[0], factor[1], factor[2], factor[3], mode[0], mode[1], mode[2], mode[3]);
  SM_AssignSensorScaling();
  SM_AssignFpgaScaling();
}

int32_t HorizontalFpga() { return g_state.fpga[SM_BIN_H] * g_state.fpga[SM_AVG_H] * g_state.fpga[SM_DEC_H]; }
int32_t VerticalFpga() { return g_state.fpga[SM_BIN_V] * g_state.fpga[SM_AVG_V] * g_state.fpga[SM_DEC_V]; }

// The sensor's window for the factors assigned last.
void WindowAtSensor(int32_t offsetX, int32_t offsetY, int32_t width, int32_t height, int32_t pivArea) {
  // With lens calibration on, the sensor reads its full area unscaled, whatever window and factors
  // the registers hold.
  if (LensCalibration() == 1) {
    SENSOR_UpdateScalingAndWindow(1, 1, 1, 1, 1, 1, 0, 0, SensorWidth(), SensorHeight(), pivArea);
    return;
  }
  const int32_t* s = g_state.sensor;
  // The sensor has to deliver the pixels the FPGA will then combine, so the window grows by the
  // FPGA factors alone. A width of 1000 with an FPGA factor of 2 asks the sensor for 2000. The
  // sensor's own factors are passed separately and must not be multiplied in here. Only the height
  // is raised to the sensor's minimum.
  const int32_t fh = HorizontalFpga(), fv = VerticalFpga();
  SENSOR_UpdateScalingAndWindow(s[SM_BIN_H], s[SM_BIN_V], s[SM_AVG_H], s[SM_AVG_V], s[SM_DEC_H], s[SM_DEC_V],
                                offsetX * fh, offsetY * fv, width * fh, std::max(MinHeight(), height * fv), pivArea);
}

int ImageSizePacket(uint32_t width, uint32_t height, uint32_t offsetX, uint32_t offsetY) {
  const int32_t* f = g_state.fpga;
  // The guard lives until the function returns, so building the packet and raising the update flag
  // both happen while it is held.
  const SensorCtrlUserDataGuard guard;
  const int result = setControlPacketParameters_ImageSize(width, height, offsetX, offsetY, f[0], f[1], f[2], f[3], f[4],
                                                          f[5]);
  SensorCtrlSetUpdateUserDataNecessary(1);
  return result;
}

// An offset carried from the old to the new factor product, to the nearest step, within room.
int32_t CarryOffset(int32_t offset, int32_t oldProduct, int32_t newProduct, int32_t step, int32_t room) {
  int32_t w = oldProduct * offset / AtLeast1(newProduct);
  // Adding the remainder before rounding down gives the nearest step, with halves going up. For a
  // step of 16, 23 becomes 23 + 7 = 30 and then 16, while 24 becomes 24 + 8 = 32 and stays 32.
  w = RoundDown(w + (step > 1 ? w % step : 0), step);
  // The second rounding is needed because the room itself may not be a whole number of steps. A
  // negative room gives offset 0.
  return RoundDown(std::max(0, std::min(w, room)), step);
}

// A size carried the same way, within the maximum and at least the minimum.
int32_t CarrySize(int32_t size, int32_t oldMax, int32_t oldProduct, int32_t newProduct, int32_t newMax,
                  int32_t minimum, int32_t step) {
  // A window that filled the old maximum fills the new one too, rather than ending a step short of
  // it through rounding.
  if (oldMax == size) return newMax;
  const int32_t carried = RoundUp(oldProduct * size / AtLeast1(newProduct), step);
  // The minimum is applied last, so it wins if it is larger than the maximum. For example, size
  // 1000 going from product 1 to 2 with step 16 is carried to 500 and rounded up to 512 before
  // these limits.
  return std::max(std::min(newMax, carried), minimum);
}

bool Overlap(const SensorArea& a, const SensorArea& b) {
  const SensorArea& early = a.first <= b.first ? a : b;
  const SensorArea& late = a.first <= b.first ? b : a;
  return late.first == early.first || late.first < early.last;
}

// Merges overlapping enabled areas into the lower-numbered one, compacts and sorts them; the count.
int MergeAreas(SensorArea* areas, int n) {
  // Each merge restarts the search, because the grown area may now reach one that was already
  // compared. With 0..99, 200..299 and 50..249 the first and second do not meet; merging the third
  // makes 0..249, and the next pass takes in the second, giving 0..299. The loop ends because each
  // merge disables an area.
  for (bool merged = true; merged;) {
    merged = false;
    for (int i = 0; i < n && !merged; ++i) {
      for (int j = i + 1; j < n && !merged; ++j) {
        if (!areas[i].enable || !areas[j].enable || !Overlap(areas[i], areas[j])) continue;
        areas[i].first = std::min(areas[i].first, areas[j].first);
        areas[i].last = std::max(areas[i].last, areas[j].last);
        areas[j].enable = 0;
        merged = true;
      }
    }
  }
  // Compacting and sorting give up the link between position and user area number, so afterwards
  // an area's place has to be looked up with Resulting. Entries from the count onwards are
  // disabled but keep stale bounds.
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (areas[i].enable) areas[count++] = areas[i];
  for (int i = count; i < n; ++i) areas[i].enable = 0;
  std::sort(areas, areas + count, [](const SensorArea& a, const SensorArea& b) { return a.first < b.first; });
  return count;
}

// Index and offset of a position in the combined image of the merged areas.
void Resulting(const SensorArea* merged, int count, int32_t position, int32_t* index, int32_t* offset) {
  *index = 0;
  *offset = position - merged[0].first;
  // Each step to a later merged area removes the gap before it. With 100..199 and 400..499,
  // position 450 starts at offset 350 and loses the gap of 200, giving index 1 and offset 150.
  // This relies on the areas being sorted, free of overlap and at least one in number.
  for (int k = 1; k < count; ++k) {
    if (merged[k - 1].last >= position) break;
    *index = k;
    *offset -= merged[k].first - merged[k - 1].last - 1;
  }
}

// Height minimum and increment: the sensor's own while the current height, carried to the new
// vertical factors, still reaches the sensor's minimum; else that carried height (even, at least 2)
// so the window the host has stays valid.
void UpdateHeightLimits(int32_t oldV, int32_t newV, int32_t height, int32_t heightMax) {
  const int32_t blocks = SM_BlockScanBlockCount();
  const int32_t carried = oldV * height / AtLeast1(newV);
  // In block-scan mode the sensor reads one block at a time, so it is the lines of a block that
  // must reach the sensor's minimum as well, not just the total height.
  const int32_t lines = blocks > 0 ? oldV * Signed(SM_LINES_PER_BLOCK) / AtLeast1(newV) : carried;
  // A negative minimum marks the first call after SM_InitBinningCaps, which starts from the
  // sensor's own limits whatever the height is.
  if (g_heightMinimum < 0 || (carried >= MinHeight() && lines >= MinHeight())) {
    g_heightMinimum = MinHeight();
    g_heightIncrement = HeightStep();
  } else if (oldV != newV) {
    // With a sensor minimum of 64, step 4 and height 100, going from factor 1 to 2 carries 50
    // lines; that is below 64, so the minimum becomes 52. If the factors did not change and the
    // height is still too small, the lowered limits stay as they are.
    int32_t minimum = RoundUp(std::min(blocks > 0 ? lines : carried, heightMax), HeightStep());
    if (minimum % 2) ++minimum;
    g_heightMinimum = std::max(minimum, 2);
    // The increment may not exceed the lowered minimum.
    g_heightIncrement = std::min(g_heightMinimum, HeightStep());
  }
  constexpr uint32_t ro = COMMONREADONLYSEGMENT_OFFSET;
  WriteField32(ro + sensorregs::kRoHeightMin, static_cast<uint32_t>(g_heightMinimum));
  WriteField32(ro + sensorregs::kRoHeightIncrement, static_cast<uint32_t>(g_heightIncrement));
}

}  // namespace


void SM_SplitScalingRequest(int32_t bh, int32_t bv, int32_t dh, int32_t dv, int32_t modeBH, int32_t modeBV,
                            int32_t modeDH, int32_t modeDV) {
  int32_t* r = g_state.request;
  // Mode 1 sends a factor to its own binning or decimation slot and mode 2 to averaging. Binning
  // and decimation share one averaging slot for each direction, so 2 and 2, both in mode 2, ask
  // for averaging by 4.
  if (modeBH == 1) r[SM_BIN_H] = bh;
  if (modeBV == 1) r[SM_BIN_V] = bv;
  if (modeDH == 1) r[SM_DEC_H] = dh;
  if (modeDV == 1) r[SM_DEC_V] = dv;
  r[SM_AVG_H] = (modeBH == 2 ? bh : 1) * (modeDH == 2 ? dh : 1);
  r[SM_AVG_V] = (modeBV == 2 ? bv : 1) * (modeDV == 2 ? dv : 1);
}

void SM_AssignSensorScaling() {
  // Both early returns below leave the sensor unscaled and the request untouched, so the FPGA is
  // asked to do everything.
  for (int32_t& f : g_state.sensor) f = 1;
  if (CCM_IsSmartFrameRecallEnabled()) return;
  if (g_pSensorParameter && g_pSensorParameter->dualOutputMode == 1 && g_pSensorParameter->dualOutputDirection == 2)
    return;
  const int32_t* m = SensorMasks();
  const int32_t* r = g_state.request;
  // The rules test these copies, taken before any Take changes the request. The order is a
  // preference: first pairs of exactly 2, which the sensor can finish alone, then a single exact 2
  // with whatever fits in the other direction, then pairs and singles of 2 or more that leave a
  // remainder for the FPGA.
  const int32_t a = r[SM_BIN_H], b = r[SM_BIN_V], c = r[SM_AVG_H], d = r[SM_AVG_V], e = r[SM_DEC_H], f = r[SM_DEC_V];
  auto pair = [](int x, int y) {
    Take(x);
    Take(y);
  };
  if (a == 2 && b == 2 && Has2(m[SM_MASK_BIN_HV])) return pair(SM_BIN_H, SM_BIN_V);
  if (c == 2 && d == 2 && Has2(m[SM_MASK_AVG_HV])) return pair(SM_AVG_H, SM_AVG_V);
  if (e == 2 && f == 2 && Has2(m[SM_MASK_DEC_HV])) return pair(SM_DEC_H, SM_DEC_V);
  if (a == 2 && f == 2 && Has2(m[SM_MASK_BIN_H]) && Has2(m[SM_MASK_DEC_V])) return pair(SM_BIN_H, SM_DEC_V);
  if (e == 2 && b == 2 && Has2(m[SM_MASK_DEC_H]) && Has2(m[SM_MASK_BIN_V])) return pair(SM_DEC_H, SM_BIN_V);
  if (a == 2 && Has2(m[SM_MASK_BIN_H])) return Take(SM_BIN_H), RuleV();
  // For binning 4 x 2 the vertical factor is finished here, and TakeFirstHorizontal then halves
  // the horizontal one to 2, which is left for the FPGA.
  if (b == 2 && Has2(m[SM_MASK_BIN_V])) return Take(SM_BIN_V), TakeFirstHorizontal();
  if (c == 2 && Has2(m[SM_MASK_AVG_H])) return Take(SM_AVG_H), RuleV();
  if (e == 2 && Has2(m[SM_MASK_DEC_H])) return Take(SM_DEC_H), RuleV();
  if (f == 2 && Has2(m[SM_MASK_DEC_V])) return Take(SM_DEC_V), TakeFirstHorizontal();
  // For binning 4 x 4 the sensor does 2 x 2 here and 2 x 2 stays in the request.
  if (a >= 2 && b >= 2 && Has2(m[SM_MASK_BIN_HV])) return pair(SM_BIN_H, SM_BIN_V);
  if (c >= 2 && d >= 2 && Has2(m[SM_MASK_AVG_HV])) return pair(SM_AVG_H, SM_AVG_V);
  if (e >= 2 && f >= 2 && Has2(m[SM_MASK_DEC_HV])) return pair(SM_DEC_H, SM_DEC_V);
  if (a >= 2 && f >= 2 && Has2(m[SM_MASK_BIN_H]) && Has2(m[SM_MASK_DEC_V])) return pair(SM_BIN_H, SM_DEC_V);
  if (e >= 2 && b >= 2 && Has2(m[SM_MASK_DEC_H]) && Has2(m[SM_MASK_BIN_V])) return pair(SM_DEC_H, SM_BIN_V);
  const struct {
    int factor, mask;
  } singles[] = {{SM_BIN_H, SM_MASK_BIN_H}, {SM_BIN_V, SM_MASK_BIN_V}, {SM_AVG_H, SM_MASK_AVG_H},
                 {SM_DEC_H, SM_MASK_DEC_H}, {SM_DEC_V, SM_MASK_DEC_V}};
  for (const auto& s : singles) {
    if (r[s.factor] >= 2 && Has2(m[s.mask])) return Take(s.factor);
  }
}

void SM_AssignFpgaScaling() {
  // Must follow SM_AssignSensorScaling, since it serves what is left in the request and sets the
  // served slots to 1.
  for (int32_t& f : g_state.fpga) f = 1;
  const struct {
    int factors[3], masks[3];
  } directions[2] = {{{SM_BIN_H, SM_AVG_H, SM_DEC_H}, {SM_MASK_BIN_H, SM_MASK_AVG_H, SM_MASK_DEC_H}},
                     {{SM_BIN_V, SM_AVG_V, SM_DEC_V}, {SM_MASK_BIN_V, SM_MASK_AVG_V, SM_MASK_DEC_V}}};
  for (const auto& direction : directions) {
    for (int i = 0; i < 3; ++i) {
      int32_t& request = g_state.request[direction.factors[i]];
      if (request < 2) continue;
      const int bit = getBitPos(static_cast<uint32_t>(request));
      const bool power = (request & (request - 1)) == 0 && request <= 16;
      // The FPGA does a factor whole or not at all. If 32 is left over, nothing is assigned and
      // the request keeps its 32.
      if (power && (g_fpgaMasks[direction.masks[i]] & (1 << bit))) {
        g_state.fpga[direction.factors[i]] = request;
        request = 1;
      }
      break;  // only the first wanted factor of a direction
    }
  }
}

void SM_GetFpgaScalingParameters(int32_t out[SM_FACTORS]) {
  if (out) std::memcpy(out, g_state.fpga, sizeof g_state.fpga);
}
const SmScalingState* SM_ScalingState() { return &g_state; }
int32_t* SM_FpgaScalingMasks() { return g_fpgaMasks; }
SmScalingMaxima SM_GetScalingMaxima() { return g_maxima; }

int SensorManagerPreWrite(uint32_t address, const void* data, uint64_t length, bool* flag) {
  // The checks run in turn and the first one that refuses ends the call, so a write refused for
  // its shutter mode or area does not touch the factor errors or the flag.
  if (const int shutterError = SM_ShutterModePreWrite(address, data, length)) return shutterError;
  if (const int areaErrors = SM_AreaPreWrite(address, data, length)) return areaErrors;
  bool touched = false;
  uint32_t touchedBits = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t r = kFactorRegisters[i];
    // A factor counts as written only if the write covers all four of its bytes. The sums are
    // 64-bit, so a range near the top of the address space does not wrap.
    if (data == nullptr || !(address <= r && uint64_t(r) + 4 <= uint64_t(address) + length)) continue;
    touched = true;
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + (r - address), 4);
    touchedBits |= kErrorBits[i];
    // Accepts 1, 2, 4 and so on up to 128, whether or not the camera can do it. A factor of 64
    // passes here, but sensor 2 and FPGA 16 cannot reach it, so SM_UpdateScaling reports it as
    // unrealised.
    if (value >= 1 && value <= 128 && (value & (value - 1)) == 0) {
      g_errorBits &= ~kErrorBits[i];
      DCM_UnsetDeviceRegistersStatus(kStatusOfFactor[i]);
    } else {
      g_errorBits |= kErrorBits[i];
      DCM_SetDeviceRegistersStatus(kStatusOfFactor[i]);
    }
  }
  if (!touched) return 0;
  if (flag) *flag = true;
  // Only this write's own factors decide: an earlier refused value of another factor does not
  // refuse a valid one.
  return static_cast<int>(g_errorBits & touchedBits);
}

// Brings sensor and FPGA into line with the registers. It compares them with g_shadow, splits the
// factors, works out the new limits, queues window corrections, then applies the window as the
// registers hold it now. On the run that sees the corrected window the factors are no longer new,
// so nothing is carried twice.
int SM_UpdateScaling(SensorManager* record) {
  int32_t factor[4], mode[4];
  for (int i = 0; i < 4; ++i) {
    // A register holding 0 is read as factor 1, which keeps the products below usable as divisors.
    factor[i] = AtLeast1(Signed(kFactorRegisters[i]));
    mode[i] = Signed(kFactorRegisters[i] - SM_MODE_OFFSET);
  }
  const int32_t width = Signed(SM_WIDTH), height = Signed(SM_HEIGHT);
  const int32_t offsetX = Signed(SM_OFFSET_X), offsetY = Signed(SM_OFFSET_Y);
  const bool factorsChanged = std::memcmp(factor, g_shadow.factor, sizeof factor) != 0 ||
                              std::memcmp(mode, g_shadow.mode, sizeof mode) != 0;
  const bool windowChanged = width != g_shadow.width || height != g_shadow.height || offsetX != g_shadow.offsetX ||
                             offsetY != g_shadow.offsetY;
  const bool widthChanged = width != g_shadow.width;
  // zoLensCalibrationEnable, while implemented, against its acquisition shadow, which takes the new
  // value at once.
  int32_t* acShadow = sensorGetActAcquisitionReg();
  bool lensCalibrationChanged = false, lensCalibrationSwitched = false;
  if (acShadow && LensCalibrationImplemented()) {
    int32_t& applied = acShadow[sensorregs::kAcLensCalibrationEnable / 4];
    lensCalibrationChanged = applied != LensCalibration();
    // A switch, not the first application after the shadows were cleared.
    lensCalibrationSwitched = lensCalibrationChanged && applied != -1;
    // Has to come after both comparisons, which need the value applied before.
    applied = LensCalibration();
  }
  const int32_t smartFrameRecall = Signed(CCM_SMART_FRAME_RECALL_ENABLE_REGISTER);
  const int32_t featureMode = Signed(CCM_FEATURE_MODE_REGISTER);
  const int32_t compression = Signed(CCM_IMAGE_COMPRESSION_MODE_REGISTER);
  const int32_t scanType = Signed(IFC_RW_SEGMENT_OFFSET + sensorregs::kIfcDeviceScanType);
  const bool readoutChanged = smartFrameRecall != g_shadow.smartFrameRecall || featureMode != g_shadow.featureMode ||
                              compression != g_shadow.compression;
  if (!factorsChanged && !windowChanged && !lensCalibrationChanged && !readoutChanged && scanType == g_shadow.scanType)
    return 0;

  // Comes before the limits because the maximum height depends on whether the sensor itself scales
  // vertically under the new split.
  Assign(factor, mode);
  // Limits: the largest window for the register factors.
  const int32_t bh = factor[0], bv = factor[1], dh = factor[2], dv = factor[3];
  // The old products must be taken here, before the new factors overwrite the shadow further down.
  const int32_t oldH = g_shadow.factor[0] * g_shadow.factor[2], oldV = g_shadow.factor[1] * g_shadow.factor[3];
  const int32_t newH = bh * dh, newV = bv * dv;
  auto heightMax = [](int32_t product, bool sensorVertical) {
    int32_t m = SensorHeight() / AtLeast1(product);
    // A sensor may allow fewer lines when it scales vertically itself; -1 means it has no such
    // limit. With 3000 lines, product 2 and a limit of 1200 the maximum is 1200, not 1500.
    if (sensorVertical && g_pSensorParameter && g_pSensorParameter->maxHeightWithSensorBinning != -1)
      m = std::min(m, g_pSensorParameter->maxHeightWithSensorBinning);
    return RoundDown(m, HeightStep());
  };
  const bool sensorVertical = g_state.sensor[SM_BIN_V] * g_state.sensor[SM_AVG_V] * g_state.sensor[SM_DEC_V] > 1;
  const int32_t widthMax = RoundDown(SensorWidth() / AtLeast1(newH), WidthStep());
  const int32_t blockCount = SM_BlockScanBlockCount();
  const int32_t newHeightMax =
      blockCount > 0 ? Signed(SM_HEIGHT_MAX_VARIABLE) : heightMax(newV, sensorVertical);
  const int32_t oldWidthMax = RoundDown(SensorWidth() / AtLeast1(oldH), WidthStep());
  const int32_t oldHeightMax = heightMax(oldV, sensorVertical);
  const int32_t widthMin = RoundUp(MinWidth() / AtLeast1(newH), WidthStep());
  // Sets g_heightMinimum and g_heightIncrement, which the corrections below use, so it has to run
  // before they are read.
  UpdateHeightLimits(oldV, newV, height, newHeightMax);
  const int32_t heightMin = g_heightMinimum;
  std::memcpy(g_shadow.factor, factor, sizeof factor);
  std::memcpy(g_shadow.mode, mode, sizeof mode);

  // Window corrections, queued: the dispatcher applies them after this update.
  if (factorsChanged && ReadField32(SM_SEQUENCER_SET_LOAD) == 0 && (oldV != newV || oldH != newH)) {
    // Reached only when a factor product changed. Changing just a mode, or moving a factor of 2
    // from binning to decimation, leaves the image size as it was and needs no correction.
    const int32_t blocks = blockCount;
    // In block-scan mode the height is always carried (the window holds whole blocks).
    const int32_t h = CarrySize(height, blocks > 0 ? -1 : oldHeightMax, oldV, newV, newHeightMax, heightMin,
                                g_heightIncrement);
    const int32_t offsetMax = SensorHeight() / AtLeast1(newV);
    // In block-scan mode the offset moves a single block over the sensor, so only one block's
    // lines have to fit. With 1000 lines and 4 blocks of 100 the room is 900 rather than 600.
    const int32_t room = blocks > 0 ? offsetMax - h / blocks : newHeightMax - h;
    const int32_t oy = CarryOffset(offsetY, oldV, newV, HeightStep(), room);
    const int32_t w = CarrySize(width, oldWidthMax, oldH, newH, widthMax, widthMin, WidthStep());
    const int32_t ox = CarryOffset(offsetX, oldH, newH, WidthStep(), widthMax - w);
    if (h != height) {
      DM_QueueWriteRegisterCommand(SM_HEIGHT, static_cast<uint32_t>(h));
      if (blocks > 0) {
        // The lines of a block follow from the corrected total, so both registers have to change
        // together. Rounding up to the step is left out at or below the sensor's minimum, and the
        // lowered height minimum is applied last.
        int32_t lines = h / blocks;
        if (lines > MinHeight()) lines = RoundUp(lines, HeightStep());
        lines = std::max(std::min(lines, offsetMax), heightMin);
        DM_QueueWriteRegisterCommand(SM_LINES_PER_BLOCK, static_cast<uint32_t>(lines));
      }
    }
    if (oy != offsetY) DM_QueueWriteRegisterCommand(SM_OFFSET_Y, static_cast<uint32_t>(oy));
    if (w != width) DM_QueueWriteRegisterCommand(SM_WIDTH, static_cast<uint32_t>(w));
    if (ox != offsetX) DM_QueueWriteRegisterCommand(SM_OFFSET_X, static_cast<uint32_t>(ox));
  }
  // The lens-calibration image is read in whole width steps.
  if (lensCalibrationSwitched) DM_QueueWriteRegisterCommand(SM_WIDTH, static_cast<uint32_t>(RoundUp(width, WidthStep())));
  // The shadow takes the window as read, not the queued corrections, so the corrected values count
  // as a change on a later run.
  g_shadow.width = width, g_shadow.height = height, g_shadow.offsetX = offsetX, g_shadow.offsetY = offsetY;
  g_shadow.scanType = scanType;
  if (acShadow) acShadow[sensorregs::kAcExposureTime / 4] = -4;
  // The sensor update the next acquisition start (or the dispatcher) applies: 3 re-initialises it.
  if (SensorParameter* p = g_pSensorParameter) {
    int32_t pending = 0;
    if (readoutChanged)
      pending = 3;
    else if (factorsChanged || (widthChanged && p->needsHmaxUpdateForWidth))
      pending = 1;
    // The larger value is kept, so a pending re-initialisation is not reduced to a plain update by
    // a later, smaller change.
    p->updateFlags = std::max(p->updateFlags, pending);
  }
  g_shadow.smartFrameRecall = smartFrameRecall, g_shadow.featureMode = featureMode, g_shadow.compression = compression;

  // The window at the sensor and the image size packet for the registers as they are now.
  WindowAtSensor(offsetX, offsetY, width, height, 0);
  ImageSizePacket(static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(offsetX),
                  static_cast<uint32_t>(offsetY));
  internalSensorUpdateScalingData(record);

  const int colour = g_pSensorParameter ? g_pSensorParameter->sensorInfo.colourMode : 0;
  // Vertical binning or averaging in the FPGA has a width limit that shrinks with the colour mode:
  // 8192 for mode 0, 4096 for mode 1, 2048 for mode 3. Vertical decimation is not restricted. The
  // update still goes ahead and only the status tells of it.
  if (g_state.fpga[SM_BIN_V] * g_state.fpga[SM_AVG_V] > 1 && width > 8192 / (colour + 1))
    DCM_SetDeviceRegistersStatus(kStatusVerticalFpgaWidth);
  else
    DCM_UnsetDeviceRegistersStatus(kStatusVerticalFpgaWidth);
  const int32_t* s = g_state.sensor;
  const int32_t* f = g_state.fpga;
  // Compares the registers' products with what sensor and FPGA really do. If binning H 2 and
  // decimation H 2 are both left to the FPGA, it does only the first, so 4 is wanted, 2 is done
  // and the status is set.
  const bool realised = newH == s[SM_BIN_H] * s[SM_AVG_H] * s[SM_DEC_H] * f[SM_BIN_H] * f[SM_AVG_H] * f[SM_DEC_H] &&
                        newV == s[SM_BIN_V] * s[SM_AVG_V] * s[SM_DEC_V] * f[SM_BIN_V] * f[SM_AVG_V] * f[SM_DEC_V];
  if (realised)
    DCM_UnsetDeviceRegistersStatus(kStatusUnrealised);
  else
    DCM_SetDeviceRegistersStatus(kStatusUnrealised);
  SENSOR_CalculateRowTime();
  return 0;
}

int SM_SetScaling(int32_t binningH, int32_t binningV, int32_t decimationH, int32_t decimationV, int32_t modeBH,
                  int32_t modeBV, int32_t modeDH, int32_t modeDV, int32_t offsetX, int32_t offsetY, int32_t width,
                  int32_t height, int32_t pivArea) {
  // Applies the caller's values directly. Registers, shadow, limits and statuses are left alone,
  // so the next SM_UpdateScaling still compares against the register values it applied last.
  const int32_t factor[4] = {binningH, binningV, decimationH, decimationV};
  const int32_t mode[4] = {modeBH, modeBV, modeDH, modeDV};
  Assign(factor, mode);
  WindowAtSensor(offsetX, offsetY, width, height, pivArea);
  return ImageSizePacket(static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(offsetX),
                         static_cast<uint32_t>(offsetY));
}

int SM_InitBinningCaps(int inhibitFpgaScaling) {
  g_heightMinimum = g_heightIncrement = -1;
  // A new camera (a Create after a Destroy) is taken as changed in every respect.
  g_shadow = Shadow{{1, 1, 1, 1}, {1, 1, 1, 1}, -1, -1, -1, -1, -1, -1, -1, -1};
  for (int32_t& r : g_lastPacketResults) r = -1;
  for (uint32_t r : kFactorRegisters) {
    WriteField32(r, 1);
    WriteField32(r - SM_MODE_OFFSET, 0);
  }
  g_maxima = {1, 1, 1, 1};
  const int32_t* m = SensorMasks();
  auto F = [](int32_t mask) {
    // Gives the weight of the mask's highest set bit, which is the largest factor offered: 3 gives
    // 2, 7 gives 4, and 0 or 1 gives 1.
    int32_t f = 1;
    while (mask > 1 && f * 2 <= mask) f *= 2;
    return f;
  };
  auto setBits = [](uint32_t group, std::initializer_list<uint32_t> bits) {
    CAPS_SetBits(&g_capabilityStore, group, bits.begin(), static_cast<int>(bits.size()));
  };
  auto mode = [](int index, int32_t value) { WriteField32(kFactorRegisters[index] - SM_MODE_OFFSET, static_cast<uint32_t>(value)); };
  constexpr uint32_t kModeGroups[4] = {24, 28, 96, 100};
  int32_t* maxima[4] = {&g_maxima.binningH, &g_maxima.binningV, &g_maxima.decimationH, &g_maxima.decimationV};
  // Binning (Sum), averaging (Average on binning and decimation), decimation (Discard).
  if (m[SM_MASK_BIN_H] > 1) setBits(220, {16, 17}), setBits(24, {0}), mode(0, 1), *maxima[0] *= F(m[SM_MASK_BIN_H]);
  // Separate ways of scaling in one direction multiply the maximum, as they can be combined:
  // binning by 2 and averaging by 2 allow 4. The combined H and V masks only raise it through max,
  // since they offer the same factors in another form. Where several blocks set a mode, the last
  // one stands.
  if (m[SM_MASK_BIN_V] > 1) setBits(220, {18, 19}), setBits(28, {0}), mode(1, 1), *maxima[1] *= F(m[SM_MASK_BIN_V]);
  if (m[SM_MASK_BIN_HV] > 1) {
    setBits(220, {16, 17, 18, 19}), setBits(24, {0}), setBits(28, {0}), mode(0, 1), mode(1, 1);
    for (int i : {0, 1}) *maxima[i] = std::max(*maxima[i], F(m[SM_MASK_BIN_HV]));
  }
  if (m[SM_MASK_AVG_H] > 1) {
    setBits(220, {16, 17, 20, 21}), setBits(24, {1}), setBits(96, {1}), mode(0, 2), mode(2, 2);
    for (int i : {0, 2}) *maxima[i] *= F(m[SM_MASK_AVG_H]);
  }
  if (m[SM_MASK_AVG_V] > 1) {
    setBits(220, {18, 19, 22, 23}), setBits(28, {1}), setBits(100, {1}), mode(1, 2), mode(3, 2);
    for (int i : {1, 3}) *maxima[i] *= F(m[SM_MASK_AVG_V]);
  }
  if (m[SM_MASK_AVG_HV] > 1) {
    setBits(220, {16, 17, 18, 19, 20, 21, 22, 23});
    for (int i = 0; i < 4; ++i) setBits(kModeGroups[i], {1}), mode(i, 2), *maxima[i] = std::max(*maxima[i], F(m[SM_MASK_AVG_HV]));
  }
  if (m[SM_MASK_DEC_H] > 1) setBits(220, {20, 21}), setBits(96, {0}), mode(2, 1), *maxima[2] *= F(m[SM_MASK_DEC_H]);
  if (m[SM_MASK_DEC_V] > 1) setBits(220, {22, 23}), setBits(100, {0}), mode(3, 1), *maxima[3] *= F(m[SM_MASK_DEC_V]);
  if (m[SM_MASK_DEC_HV] > 1) {
    setBits(220, {20, 21, 22, 23}), setBits(96, {0}), setBits(100, {0}), mode(2, 1), mode(3, 1);
    for (int i : {2, 3}) *maxima[i] = std::max(*maxima[i], F(m[SM_MASK_DEC_HV]));
  }
  for (int32_t& mask : g_fpgaMasks) mask = 1;
  // Either the caller or the sensor can rule out FPGA scaling. The masks then stay at 1, and the
  // maxima are those of the sensor alone.
  const bool noFpga = inhibitFpgaScaling || (g_pSensorParameter && g_pSensorParameter->noFpgaScaling);
  if (!noFpga) {
    setBits(220, {16, 17, 18, 19, 20, 21, 22, 23});
    for (uint32_t group : kModeGroups) setBits(group, {0, 1});
    // Adds bits 1 to 4, the factors 2, 4, 8 and 16, the same ceiling SM_AssignFpgaScaling checks.
    for (int32_t& mask : g_fpgaMasks) mask |= 0x1E;
    // Replaces the sensor's figures rather than adding to them: each maximum becomes 16 and each
    // mode 1, even where averaging had set 2.
    for (int i = 0; i < 4; ++i) mode(i, 1), *maxima[i] = 16;
  }
  return 0;
}

SmUserArea* SM_UserAreas() { return g_userAreas; }
int SM_AreaCount() { return g_areaCount; }

int SM_InitMultiAreas() {
  const int n = g_pSensorParameter ? g_pSensorParameter->multiAreaCount : 0;
  g_areaCount = n >= 2 ? std::min(n, SM_MAX_AREAS) : 1;
  std::memset(g_userAreas, 0, sizeof g_userAreas);
  WriteField32(smreg::zoMultiAreaModeAvailable, g_areaCount >= 2 ? 1 : 0);
  if (g_areaCount < 2) return 0;
  const uint32_t features[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  CAPS_SetBits(&g_capabilityStore, 220, features, 11);
  const uint32_t modes[] = {0, 1};
  CAPS_SetBits(&g_capabilityStore, 596, modes, 2);
  if (g_areaCount == 2 || g_areaCount == 4 || g_areaCount == 8) {
    uint32_t selectors[SM_MAX_AREAS];
    for (int i = 0; i < g_areaCount; ++i) selectors[i] = static_cast<uint32_t>(i);
    CAPS_SetBits(&g_capabilityStore, 352, selectors, g_areaCount);
  }
  const int32_t sw = SensorWidth(), sh = SensorHeight(), count = g_areaCount;
  for (int i = 0; i < count; ++i) {
    SmUserArea& a = g_userAreas[i];
    a.enable = i < 2;
    // The default areas lie along the diagonal, each centred in its share of the sensor. With
    // width 4000, 2 areas and step 1 both are 1000 wide, at offsets 500 and 2500. The offsets are
    // capped afterwards because the minimum size may have made an area larger than its share.
    a.width = std::max(RoundDown(sw / (2 * count), WidthStep()), MinWidth());
    a.height = std::max(RoundDown(sh / (2 * count), HeightStep()), MinHeight());
    a.offsetX = std::min(RoundDown((1 + 4 * i) * sw / (4 * count), WidthStep()), sw - a.width);
    a.offsetY = std::min(RoundDown((1 + 4 * i) * sh / (4 * count), HeightStep()), sh - a.height);
    a.resultingHorizontalIndex = a.resultingVerticalIndex = -1;
  }
  WriteField32(IFC_RW_SEGMENT_OFFSET + sensorregs::kIfcMultiAreaMode, 0);
  WriteField32(smreg::zoAreaSelector, 0);
  // Has to follow the selector write, since it copies the selected area into the registers.
  SM_LoadSelectedArea();
  return 0;
}

namespace {
// The area words in register order, and the area field each one holds.
constexpr uint32_t kAreaWords[] = {smreg::zoAreaEnable, smreg::zoAreaWidth, smreg::zoAreaHeight,
                                   smreg::zoAreaOffsetX, smreg::zoAreaOffsetY};
// Must stay in step with kAreaWords, as the two are walked with one index. Enable comes first so
// that SM_AreaPreWrite can skip it by starting at 1.
int32_t SmUserArea::*const kAreaFields[] = {&SmUserArea::enable, &SmUserArea::width, &SmUserArea::height,
                                            &SmUserArea::offsetX, &SmUserArea::offsetY};
constexpr uint32_t kAreaSelectorError = 64, kAreaOutsideError = 128;

// The word at `reg` as this write leaves it.
bool Written(uint32_t address, const void* data, uint64_t length, uint32_t reg, uint32_t* value) {
  // When the register is not fully covered the value is left untouched; SM_AreaPreWrite relies on
  // this to keep the current selector.
  if (data == nullptr || !(address <= reg && uint64_t(reg) + 4 <= uint64_t(address) + length)) return false;
  std::memcpy(value, static_cast<const uint8_t*>(data) + (reg - address), 4);
  return true;
}
}  // namespace

int SM_AreaPreWrite(uint32_t address, const void* data, uint64_t length) {
  if (g_areaCount < 2 || !WriteOverlaps(address, length, smreg::zoAreaSelector, 0x14)) return 0;
  uint32_t selector = ReadField32(smreg::zoAreaSelector);
  if (Written(address, data, length, smreg::zoAreaSelector, &selector) &&
      selector >= static_cast<uint32_t>(g_areaCount))
    return static_cast<int>(kAreaSelectorError);
  if (selector >= static_cast<uint32_t>(g_areaCount)) return static_cast<int>(kAreaSelectorError);
  // The check works on a copy with the write laid over it, so a refused write changes nothing and
  // a block write is judged as a whole. If the write also moves the selector, its sizes are tested
  // against the newly selected area.
  SmUserArea area = g_userAreas[selector];
  bool sized = false;
  for (size_t i = 1; i < std::size(kAreaWords); ++i) {
    uint32_t value;
    if (!Written(address, data, length, kAreaWords[i], &value)) continue;
    // Refused before the cast, which would otherwise turn such a value into a negative size or
    // offset.
    if (value > 0x7FFFFFFFu) return static_cast<int>(kAreaOutsideError);
    area.*kAreaFields[i] = static_cast<int32_t>(value);
    sized = true;
  }
  if (!sized) return 0;
  // The sums are 64-bit because an offset of 0x7FFFFFFF plus a width of 1 would overflow 32 bits.
  const bool inside = area.width >= 1 && area.height >= 1 &&
                      int64_t{area.offsetX} + area.width <= SensorWidth() &&
                      int64_t{area.offsetY} + area.height <= SensorHeight();
  return inside ? 0 : static_cast<int>(kAreaOutsideError);
}

namespace {
// A shutter mode of the sensor's kind (rolling: 0 rolling, 1 global reset where the driver
// switches to it, 4 rolling with flash; global: 2 global, 5 PIV) whose entry the driver set. The
// kind comes first because the entries' capability word is shared with other features' values.
bool ShutterModeOffered(uint32_t mode) {
  constexpr uint32_t kShutterModeEntries = 0x278;
  const SensorParameter* p = g_pSensorParameter;
  if (p == nullptr) return false;
  const bool ofKind = p->rollingShutterSensor ? mode == 0 || mode == 4 || (mode == 1 && p->shutterModeByDriver)
                                              : mode == 2 || mode == 5;
  return ofKind && CAPS_ReadBit(&g_capabilityStore, kShutterModeEntries, mode) == 1;
}
}  // namespace

int SM_ShutterModePreWrite(uint32_t address, const void* data, uint64_t length) {
  const uint32_t reg = AC_RW_SEGMENT_OFFSET + sensorregs::kAcShutterMode;
  uint32_t mode = 0;
  // Writing the mode that is already set is accepted without asking the sensor, so a block write
  // that merely carries the register along is not refused.
  if (!Written(address, data, length, reg, &mode) || mode == ReadField32(reg) || ShutterModeOffered(mode)) return 0;
  dbgError("%s: shutter mode %u is not offered by the sensor\n", "SensorManagerPreWrite", mode);
  return static_cast<int>(GENCP_INVALID_PARAMETER);
}

void SM_StoreSelectedArea(uint32_t address, uint64_t length) {
  const uint32_t selector = ReadField32(smreg::zoAreaSelector);
  if (g_areaCount < 2 || selector >= static_cast<uint32_t>(g_areaCount)) return;
  // The values come from the registers, so this has to run after the write has reached them. Only
  // the words the write touched are copied.
  SmUserArea& area = g_userAreas[selector];
  for (size_t i = 0; i < std::size(kAreaWords); ++i)
    if (WriteOverlaps(address, length, kAreaWords[i], 4)) area.*kAreaFields[i] = Signed(kAreaWords[i]);
  // Any non-zero enable is stored as 1.
  area.enable = area.enable != 0;
}

void SM_LoadSelectedArea() {
  const uint32_t selector = ReadField32(smreg::zoAreaSelector);
  if (g_areaCount < 2 || selector >= static_cast<uint32_t>(g_areaCount)) return;
  const SmUserArea& area = g_userAreas[selector];
  for (size_t i = 0; i < std::size(kAreaWords); ++i)
    WriteField32(kAreaWords[i], static_cast<uint32_t>(area.*kAreaFields[i]));
  WriteField32(smreg::zoAreaResultingOffsetX, static_cast<uint32_t>(area.resultingOffsetX));
  WriteField32(smreg::zoAreaResultingOffsetY, static_cast<uint32_t>(area.resultingOffsetY));
  WriteField32(smreg::zoAreaResultingHorizontalIndex, static_cast<uint32_t>(area.resultingHorizontalIndex));
  WriteField32(smreg::zoAreaResultingVerticalIndex, static_cast<uint32_t>(area.resultingVerticalIndex));
}

namespace {
void RestoreSavedWindow() {
  WriteField32(SM_WIDTH, g_saved.width);
  WriteField32(SM_HEIGHT, g_saved.height);
  WriteField32(SM_OFFSET_X, g_saved.offsetX);
  WriteField32(SM_OFFSET_Y, g_saved.offsetY);
  WriteField32(SM_LINES_PER_BLOCK, g_saved.linesPerBlock);
}
}  // namespace

void SM_SaveSingleAreaWindow() {
  // While the sequencer set load register is non-zero the window is neither saved here nor
  // restored in SM_LeaveMultiAreaMode.
  if (ReadField32(SM_SEQUENCER_SET_LOAD) != 0) return;
  g_saved = {ReadField32(SM_WIDTH), ReadField32(SM_HEIGHT), ReadField32(SM_OFFSET_X), ReadField32(SM_OFFSET_Y),
             ReadField32(SM_LINES_PER_BLOCK)};
}

void SM_LeaveMultiAreaMode(int mode) {
  SensorParameter* p = g_pSensorParameter;
  if (p == nullptr) return;
  // The window is restored only on a real change away from a multi-area mode. Calling this again
  // with mode 0 therefore does not overwrite a window the host has set since.
  if (p->lastMultiAreaMode != mode && p->lastMultiAreaMode != 0) {
    for (int i = 0; i < SM_MAX_AREAS; ++i) p->columnAreas[i].enable = p->rowAreas[i].enable = 0;
    if (ReadField32(SM_SEQUENCER_SET_LOAD) == 0) RestoreSavedWindow();
  }
  p->lastMultiAreaMode = mode;
  for (int32_t& r : p->multiAreaResult) r = -1;
  // With -1 here, the first results after returning to multi-area mode all count as moved.
  for (int32_t& r : g_lastPacketResults) r = -1;
  p->enabledAreaCount = 1;
}

void SM_UpdateMultiAreaPacket() {
  if (g_areaCount < 2) {
    // Without multi-area support there is no packet to send; clearing the window shadow just makes
    // the next SM_UpdateScaling take the window again.
    g_shadow.width = g_shadow.height = g_shadow.offsetX = g_shadow.offsetY = -1;
    return;
  }
  SensorParameter* p = g_pSensorParameter;
  if (p == nullptr) return;
  int32_t results[4];
  VS_SetMultiAOIDynVarPacket(p->columnAreas, p->rowAreas, SM_MAX_AREAS, results);
  bool enabled = false;
  for (int i = 0; i < SM_MAX_AREAS; ++i) enabled = enabled || p->columnAreas[i].enable || p->rowAreas[i].enable;
  // With no area enabled the results are not passed on, and forgetting the last ones lets the next
  // enabled set count as new.
  if (!enabled) {
    for (int32_t& r : g_lastPacketResults) r = -1;
    return;
  }
  // A result that moved makes the next scaling update take the window again.
  int32_t* shadows[4] = {&g_shadow.width, &g_shadow.height, &g_shadow.offsetX, &g_shadow.offsetY};
  for (int i = 0; i < 4; ++i) {
    p->multiAreaResult[i] = results[i];
    if (results[i] == g_lastPacketResults[i]) continue;
    g_lastPacketResults[i] = results[i];
    *shadows[i] = -1;
  }
}

int SM_UpdateMultiAreas(int mode) {
  SensorParameter* p = g_pSensorParameter;
  if (g_areaCount < 2 || p == nullptr) return 0;
  if (mode == 0) {
    SM_LeaveMultiAreaMode(0);
  } else {
    // The window is saved only on the way in from mode 0, and before lastMultiAreaMode changes.
    // Saving on each update would replace the host's window with the combined one.
    if (p->lastMultiAreaMode == 0) SM_SaveSingleAreaWindow();
    p->lastMultiAreaMode = mode;
    int enabled = 0;
    for (int i = 0; i < SM_MAX_AREAS; ++i) {
      SmUserArea& a = g_userAreas[i];
      // Areas beyond the sensor's count do not take part.
      const int32_t on = i < g_areaCount && a.enable ? 1 : 0;
      // Bounds are inclusive: offset 100 and width 200 give 100..299.
      p->columnAreas[i] = {on, a.offsetX, a.offsetX + a.width - 1};
      p->rowAreas[i] = {on, a.offsetY, a.offsetY + a.height - 1};
      a.resultingHorizontalIndex = a.resultingVerticalIndex = -1;
      enabled += on;
    }
    if (enabled == 0) {
      // With a multi-area mode on but no area enabled, the saved single window is used and
      // reported as the result.
      RestoreSavedWindow();
      p->multiAreaResult[0] = static_cast<int32_t>(g_saved.width);
      p->multiAreaResult[1] = static_cast<int32_t>(g_saved.height);
      p->multiAreaResult[2] = static_cast<int32_t>(g_saved.offsetX);
      p->multiAreaResult[3] = static_cast<int32_t>(g_saved.offsetY);
    } else {
      // Columns and rows are merged separately, so their counts can differ: two areas side by side
      // at the same height give two column ranges but one row range.
      const int columns = MergeAreas(p->columnAreas, SM_MAX_AREAS);
      const int rows = MergeAreas(p->rowAreas, SM_MAX_AREAS);
      for (int i = 0; i < g_areaCount; ++i) {
        SmUserArea& a = g_userAreas[i];
        // A disabled area shows offset 0 and keeps the index -1 set above.
        if (!a.enable) {
          a.resultingOffsetX = a.resultingOffsetY = 0;
          continue;
        }
        Resulting(p->columnAreas, columns, a.offsetX, &a.resultingHorizontalIndex, &a.resultingOffsetX);
        Resulting(p->rowAreas, rows, a.offsetY, &a.resultingVerticalIndex, &a.resultingOffsetY);
      }
      // The gaps between areas are not part of the image, so the size is the sum of the merged
      // ranges: 100..199 and 400..499 give 200.
      int32_t width = 0, height = 0;
      for (int k = 0; k < columns; ++k) width += p->columnAreas[k].last - p->columnAreas[k].first + 1;
      for (int k = 0; k < rows; ++k) height += p->rowAreas[k].last - p->rowAreas[k].first + 1;
      p->enabledAreaCount = std::max(columns, rows);
      const int32_t blocks = SM_BlockScanBlockCount();
      WriteField32(SM_WIDTH, static_cast<uint32_t>(width));
      // The height register holds all blocks while SM_LINES_PER_BLOCK holds one: 200 lines and 3
      // blocks give 600 and 200.
      WriteField32(SM_HEIGHT, static_cast<uint32_t>(blocks > 0 ? height * blocks : height));
      // The positions are already in the area lists, so the combined window itself starts at 0.
      WriteField32(SM_OFFSET_X, 0);
      WriteField32(SM_OFFSET_Y, 0);
      DM_QueueWriteRegisterCommand(SM_LINES_PER_BLOCK, static_cast<uint32_t>(height));
      DM_QueueWriteRegisterCommand(SM_VERTICAL_OFFSET_MAX, static_cast<uint32_t>(height));
    }
  }
  // Runs in mode 0 too. If the areas have just been disabled, it then resets the last packet
  // results.
  SM_UpdateMultiAreaPacket();
  DM_QueueWriteRegisterCommand(SM_WIDTH, ReadField32(SM_WIDTH));
  return 0;
}
