// The sensor manager's status and service registers, the service features, the pixel formats the
// sensor and the video stream offer, and the window limits of the read-only segment.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "camcore/analog_ctrl_manager.h"
#include "camcore/capabilities.h"
#include "camcore/clock_phase.h"
#include "camcore/custom_command_manager.h"
#include "camcore/dbg_output.h"
#include "camcore/device_control.h"
#include "camcore/fpgauio.h"
#include "camcore/frame_buffer.h"
#include "camcore/i2c.h"
#include "camcore/persistent_entries.h"
#include "camcore/register_fields.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager.h"
#include "camcore/sensor_manager_scaling.h"
#include "camcore/system_parameters.h"
#include "camcore/video_stream.h"

using namespace sensorregs;

// Only read and cleared in the code below. A non-zero word is copied to the matching g_statSums
// entry when its sum register is refreshed, and SM_STATE_SUM3_RESET_COMMAND sets it back to 0.
uint32_t g_RunTimeError3Detection = 0, g_RunTimeError4Detection = 0, g_RunTimeError5Detection = 0,
         g_RunTimeError6Detection = 0;

namespace {

constexpr uint32_t kCtrlLvdsStatus = 1040, kCtrlDebugMask = 252, kCtrlAlignment = 256;
constexpr uint32_t kServiceGroup = 584;  // the service features' capability bits (a group of their own)
constexpr uint32_t kPixelFormatGroup = 252;
constexpr uint32_t kTestShiftBy = 200, kTestShiftOne = 201, kTestShiftBackBy = 202, kTestShiftBackOne = 203,
                   kTestStoreWhiteBalance = 600;

// Sticky values behind the sum registers; they outlive a single read. The first two collect bits
// by OR, while each g_statSums entry is replaced by the newest non-zero error word.
uint32_t g_stateSum = 0, g_stat2Sum = 0, g_statSums[4] = {};
// Signed, so uses cast it to uint16_t first; otherwise a mask of 0x8000 would widen to 0xFFFF8000.
int16_t g_debugMask = 0;

// The index runs from 0 to 3 and must keep the same order as kStatSums, because callers use one
// index for both.
uint32_t* RunTimeErrorWord(int i) {
  uint32_t* words[4] = {&g_RunTimeError3Detection, &g_RunTimeError4Detection, &g_RunTimeError5Detection,
                        &g_RunTimeError6Detection};
  return words[i];
}
constexpr uint32_t kStatSums[4] = {smreg::zoStat3SumRegister, smreg::zoStat4SumRegister,
                                   smreg::zoStat5SumRegister, smreg::zoStat6SumRegister};
void* Controller() { return sensorGetGlobalSensorControllerHandle(); }
// With no controller handle, reads give 0 and writes are dropped, so callers need no check of
// their own.
uint32_t CtrlRead(uint32_t offset) { return Controller() ? dualctrlmachine_read(Controller(), offset) : 0; }
void CtrlWrite(uint32_t offset, uint32_t value) {
  if (Controller()) dualctrlmachine_write(Controller(), offset, value);
}
// The 4 is the register width in bytes. One access that spans several registers triggers the
// handling of each of them.
bool Reads(uint32_t address, uint64_t length, uint32_t reg) { return WriteOverlaps(address, length, reg, 4); }

// Run-time error bits of the dispatcher and the sensor side folded into the two sum words.
uint32_t StateSumBits(uint32_t errors) {
  uint32_t bits = 0;
  // Several error bits can share one sum bit: errors 0x5 hits masks 0x3 and 0xC and gives bits 24
  // and 25, 0x03000000. Bits 24 to 29 lie between the LVDS status in bits 8 to 23 and the flags in
  // bits 30 and 31.
  const struct {
    uint32_t mask, bit;
  } map[] = {{0x3, 24}, {0xC, 25}, {0x70, 26}, {0x780, 27}, {0x800, 28}, {0x1000, 29}};
  for (const auto& m : map)
    if (errors & m.mask) bits |= 1u << m.bit;
  return bits;
}
uint32_t Stat2Bits(uint32_t errors) {
  uint32_t bits = 0;
  // Takes the error bits from 13 to 22, which StateSumBits ignores. A plain shift by 13 would not
  // do: 0x400000 goes to bit 8, 0x200000 to bit 10, and bit 9 stays unset.
  const struct {
    uint32_t mask, bit;
  } map[] = {{0x2000, 0},  {0x4000, 1},  {0x8000, 2},   {0x10000, 3},  {0x20000, 4},
             {0x40000, 5}, {0x80000, 6}, {0x100000, 7}, {0x400000, 8}, {0x200000, 10}};
  for (const auto& m : map)
    if (errors & m.mask) bits |= 1u << m.bit;
  return bits;
}

void ShiftOutputClock(int32_t steps) {
  WriteField32(SM_RUN_TEST, 0xFFFFFFFFu);
  // The result of the shift is reported through zoTestMax; a negative one appears there in two's
  // complement.
  WriteField32(smreg::zoTestMax, static_cast<uint32_t>(sensorSetClockShift4Output(steps)));
}

// The white-balance calibration: Red and Blue ratios times 1000 as 16-bit integers, four zero bytes.
void StoreWhiteBalanceCalibration() {
  uint8_t data[8] = {};
  const uint32_t ratios[2] = {ANA_BALANCE_RATIO_RED, ANA_BALANCE_RATIO_BLUE};
  for (int i = 0; i < 2; ++i) {
    // The conversion truncates: a ratio of 1.5 is stored as 1500. Red takes bytes 0 and 1, Blue
    // bytes 2 and 3.
    const uint16_t value = static_cast<uint16_t>(ReadFieldFloat(ratios[i]) * 1000.0f);
    std::memcpy(data + 2 * i, &value, 2);
  }
  int out = 0;
  sensorEepromCalibDataReadWrite(1, data, 8, &out, 1);
  WriteField32(SM_RUN_TEST, 0xFFFFFFFFu);
}

// Writing SM_RUN_TEST triggers this, so the test number and zoTestMin must be in place before the
// gate value is written. The shift tests read zoTestMin as a signed step count.
void RunTest() {
  if (ReadField32(SM_RUN_TEST) != PE_SERVICE_TEST_GATE) return;
  const int32_t minimum = static_cast<int32_t>(ReadField32(smreg::zoTestMin));
  switch (ReadField32(SM_TEST_NUMBER)) {
    case kTestShiftBy:
      ShiftOutputClock(minimum);
      break;
    case kTestShiftOne:
      ShiftOutputClock(1);
      break;
    case kTestShiftBackBy:
      ShiftOutputClock(-minimum);
      break;
    case kTestShiftBackOne:
      ShiftOutputClock(-1);
      break;
    case kTestStoreWhiteBalance:
      if (g_pSensorParameter && g_pSensorParameter->whiteBalanceInSensor) StoreWhiteBalanceCalibration();
      break;
    default:
      break;  // another manager's test
  }
}

// Each command clears its own set of sums together with the error words that feed them. Any other
// value returns early and leaves the register as it was.
void ResetCommand() {
  const uint32_t command = ReadField32(SM_STATE_SUM_RESET);
  if (command == SM_STATE_SUM3_RESET_COMMAND) {
    for (int i = 0; i < 4; ++i) {
      // The source word has to go as well, or the next refresh would copy it straight back into
      // the sum.
      g_statSums[i] = 0;
      *RunTimeErrorWord(i) = 0;
      WriteField32(kStatSums[i], 0);
    }
  } else if (command == SM_STATE_SUM_RESET_COMMAND) {
    CtrlRead(kCtrlLvdsStatus);  // reading clears the controller's LVDS status
    g_IMXLVDSFoundOtherResultsAtLongerWaitTimes = 0;
    // Bit 31 of the state sum comes back at the next refresh while
    // g_LastLvdsPhaseSearchWasSuccessful is still false, since that flag is not touched here.
    g_stateSum = g_stat2Sum = 0;
    WriteField32(SM_STATE_SUM, 0);
    WriteField32(smreg::zoStat2SumRegister, 0);
    // Left set, these bits would be ORed into both sums again at the next refresh.
    g_RunTimeErrorDetection = 0;
  } else {
    return;
  }
  WriteField32(SM_STATE_SUM_RESET, 0xFFFFFFFFu);
}

// The low 16 bits are kept in g_debugMask because LvdsAlignment later uses them to choose its
// target registers.
void LvdsSelection() {
  g_debugMask = static_cast<int16_t>(ReadField32(smreg::zoLVDSSelection));
  CtrlWrite(kCtrlDebugMask, static_cast<uint16_t>(g_debugMask));
}

void LvdsAlignment() {
  const uint32_t alignment = ReadField32(smreg::zoLVDSAlignment);
  // All ones means no request. It is also what a refresh puts into the register, so writing back a
  // value just read changes nothing.
  if (alignment == 0xFFFFFFFFu) return;
  // Mask bit i selects the controller register at 256 + 4 * i: a mask of 0x5 writes offsets 256
  // and 264. Mask bits above 8 have no alignment register here.
  for (uint32_t i = 0; i < 9; ++i)
    if (static_cast<uint16_t>(g_debugMask) & (1u << i)) CtrlWrite(kCtrlAlignment + 4 * i, alignment);
}

// ---- pixel formats ----

enum Family { kMono8, kMono10, kMono12, kMono14, kMono16, kMono12Packed, kMono12p, kFamilies };
struct FormatBit {
  uint32_t pfnc;
  uint32_t bit;
  int family;   // -1 for the colour formats
  int pattern;  // 0 mono, 1 RG, 2 GB, 3 GR, 4 BG
};
// Group 252's bits: the mono formats, then the Bayer formats by depth (RG, GB, GR, BG), then colour.
constexpr FormatBit kFormats[] = {
    {0x01080001, 0, kMono8, 0},         {0x01100003, 1, kMono10, 0},
    {0x01100005, 2, kMono12, 0},        {0x01100025, 3, kMono14, 0},
    {0x01100007, 4, kMono16, 0},        {0x010C0006, 5, kMono12Packed, 0},
    {0x010C0047, 6, kMono12p, 0},       {0x01080009, 7, kMono8, 1},
    {0x0108000A, 8, kMono8, 2},         {0x01080008, 9, kMono8, 3},
    {0x0108000B, 10, kMono8, 4},        {0x0110000D, 11, kMono10, 1},
    {0x0110000E, 12, kMono10, 2},       {0x0110000C, 13, kMono10, 3},
    {0x0110000F, 14, kMono10, 4},       {0x01100011, 15, kMono12, 1},
    {0x01100012, 16, kMono12, 2},       {0x01100010, 17, kMono12, 3},
    {0x01100013, 18, kMono12, 4},       {0x010C002B, 19, kMono12Packed, 1},
    {0x010C002C, 20, kMono12Packed, 2}, {0x010C002A, 21, kMono12Packed, 3},
    {0x010C002D, 22, kMono12Packed, 4}, {0x010C0059, 23, kMono12p, 1},
    {0x010C0055, 24, kMono12p, 2},      {0x010C0057, 25, kMono12p, 3},
    {0x010C0053, 26, kMono12p, 4},      {0x0110002F, 27, kMono16, 1},
    {0x01100030, 28, kMono16, 2},       {0x0110002E, 29, kMono16, 3},
    {0x01100031, 30, kMono16, 4},       {0x02180014, 31, -1, -1},
    {0x02180015, 32, -1, -1},           {0x02200017, 33, -1, -1},
    {0x0220001C, 34, -1, -1},           {0x02100032, 35, -1, -1},
    {0x0210001F, 36, -1, -1},           {0x02180020, 37, -1, -1},
};
// Indexed by Family, so the order must follow the enum. The mono code is the one the video stream
// is asked about on behalf of the whole family.
constexpr uint32_t kMonoFormat[kFamilies] = {0x01080001, 0x01100003, 0x01100005, 0x01100025,
                                             0x01100007, 0x010C0006, 0x010C0047};
// The 8-bit format for each colour filter pattern, indexed by the numbering of FormatBit::pattern.
constexpr uint32_t kFirstOfPattern[5] = {0x01080001, 0x01080009, 0x0108000A, 0x01080008, 0x0108000B};

void SetFormat(uint32_t bit, bool on) {
  if (on)
    CAPS_SetBits(&g_capabilityStore, kPixelFormatGroup, &bit, 1);
  else
    CAPS_ResetBits(&g_capabilityStore, kPixelFormatGroup, &bit, 1);
}
// Only adds bits, so the caller must clear the group first. Colour rows have family -1 and never
// match.
void SetFamily(int family, bool withBayer) {
  for (const FormatBit& f : kFormats)
    if (f.family == family && (withBayer || f.pattern == 0)) SetFormat(f.bit, true);
}
bool StreamOffers(uint32_t pfnc) { return IsVideoStreamFormatAvailable(pfnc) == 1; }
// One offered code can enable several formats: 0x210001F turns on both 0x02100032 and 0x0210001F.
// Codes without a row in kFormats are ignored.
void SetColourIfOffered(uint32_t offered, std::initializer_list<uint32_t> formats) {
  if (!StreamOffers(offered)) return;
  for (uint32_t pfnc : formats)
    for (const FormatBit& f : kFormats)
      if (f.pfnc == pfnc) SetFormat(f.bit, true);
}

}  // namespace

bool SM_ServiceModeUnlocked(uint32_t serviceWord) { return DCM_ServiceCodeUnlocked(serviceWord); }

// Drops the collected sums but not the run-time error words, so an error still flagged there shows
// up again at the next refresh.
void SM_ClearStickyErrorWords() {
  g_stateSum = g_stat2Sum = 0;
  std::memset(g_statSums, 0, sizeof g_statSums);
}

// Updates only the registers that the given range touches. This matters for SM_STATE_SUM, whose
// refresh uses up the controller's LVDS status.
void SM_RefreshStatusRegisters(uint32_t address, uint64_t length) {
  if (Reads(address, length, SM_STATE_SUM)) {
    // The read clears the status in the controller, so it is ORed into the sticky sum or it would
    // be lost after one read. A status of 0x0003 becomes 0x300.
    g_stateSum |= (CtrlRead(kCtrlLvdsStatus) & 0xFFFF) << 8;
    if (!g_LastLvdsPhaseSearchWasSuccessful) g_stateSum |= 1u << 31;
    if (g_IMXLVDSFoundOtherResultsAtLongerWaitTimes) g_stateSum |= 1u << 30;
    g_stateSum |= StateSumBits(g_RunTimeErrorDetection);
    WriteField32(SM_STATE_SUM, g_stateSum);
  }
  if (Reads(address, length, smreg::zoStat2SumRegister)) {
    g_stat2Sum |= Stat2Bits(g_RunTimeErrorDetection);
    WriteField32(smreg::zoStat2SumRegister, g_stat2Sum);
  }
  for (int i = 0; i < 4; ++i) {
    if (!Reads(address, length, kStatSums[i])) continue;
    // A word of 0 keeps the previous sum, so the last error stays visible until it is reset.
    if (*RunTimeErrorWord(i) != 0) g_statSums[i] = *RunTimeErrorWord(i);
    WriteField32(kStatSums[i], g_statSums[i]);
  }
  if (Reads(address, length, smreg::zoSensorTemperature))
    WriteField32(smreg::zoSensorTemperature, static_cast<uint32_t>(SENSOR_GetInternalTemperature(0, 4)));
  if (Reads(address, length, smreg::zoAcquisitionMemoryFrameCount)) {
    // Smart frame recall of raw images keeps the memory full.
    const uint32_t maximum = ReadField32(smreg::zoAcquisitionMemoryMaxFrameCount);
    // A negative count is raised to 0 before the cast; -1 would otherwise become 4294967295 and be
    // reported as a full memory.
    const uint32_t filled = static_cast<uint32_t>(std::max(0, FB_GetNumberOfCurrentlyFilledFrames()));
    const bool recallRaw =
        CCM_IsSmartFrameRecallEnabled() && ReadField32(CCM_IMAGE_COMPRESSION_MODE_REGISTER) != 1;
    WriteField32(smreg::zoAcquisitionMemoryFrameCount, recallRaw ? maximum : std::min(maximum, filled));
  }
  if (Reads(address, length, smreg::zoLVDSSelection))
    WriteField32(smreg::zoLVDSSelection, static_cast<uint16_t>(g_debugMask));
  if (Reads(address, length, smreg::zoLVDSAlignment)) WriteField32(smreg::zoLVDSAlignment, 0xFFFFFFFFu);
}

// The order counts when one access covers several registers: the LVDS selection is taken over
// before the alignment that depends on it.
void SM_HandleServiceRegisters(uint32_t address, uint64_t length) {
  if (Reads(address, length, SM_STATE_SUM_RESET)) ResetCommand();
  if (Reads(address, length, SM_RUN_TEST)) RunTest();
  // Writing the address fetches the current value, and writing the value register stores to the
  // same address. The mask rounds down to a 32-bit boundary: 0x1237 becomes 0x1234.
  if (Reads(address, length, SM_INTERNAL_REGISTER))
    WriteField32(smreg::zoInternalRegisterValue, IoRead32(0, ReadField32(SM_INTERNAL_REGISTER) & ~3u));
  if (Reads(address, length, smreg::zoInternalRegisterValue))
    IoWrite32(0, ReadField32(SM_INTERNAL_REGISTER) & ~3u, ReadField32(smreg::zoInternalRegisterValue));
  // The register holds a word index, not a byte address: 0x10 reads byte offset 0x40. The mask
  // limits the offset to 0x3FFC.
  if (Reads(address, length, smreg::zoMSeqRegister))
    WriteField32(smreg::zoMSeqRegisterValue, IoRead32(0, 4 * (ReadField32(smreg::zoMSeqRegister) & 0xFFF)));
  if (Reads(address, length, smreg::zoLVDSSelection)) LvdsSelection();
  if (Reads(address, length, smreg::zoLVDSAlignment)) LvdsAlignment();
}

// Builds one list of feature bits and either sets or resets exactly that list. Bits whose sensor
// option is absent are left alone in both directions.
void SM_SwitchServiceFeatures(uint32_t serviceWord) {
  const SensorParameter* p = g_pSensorParameter;
  // Exactly large enough when every option is present: 4 + 24 + 4 = 32 entries. More feature bits
  // need a larger array.
  uint32_t bits[32];
  int n = 0;
  if (p && p->registerAccessForDebugging) bits[n++] = 0, bits[n++] = 1;
  if (p && p->sensorIdAccessForDebugging) bits[n++] = 2, bits[n++] = 3;
  for (uint32_t bit = 4; bit <= 27; ++bit) bits[n++] = bit;
  const bool whiteBalance = p && p->whiteBalanceInSensor == 1;
  if (whiteBalance)
    for (uint32_t bit = 28; bit <= 31; ++bit) bits[n++] = bit;
  // Locking only withdraws the features; the register defaults below are written on unlocking
  // alone.
  if (!SM_ServiceModeUnlocked(serviceWord)) {
    CAPS_ResetCapsAndImplBitsFromArray(&g_capabilityStore, kServiceGroup, bits, n);
    return;
  }
  CAPS_SetCapsAndImplBitsFromArray(&g_capabilityStore, kServiceGroup, bits, n);
  if (p && p->registerAccessForDebugging) {
    WriteField32(SM_SENSOR_REGISTER, 0);
    WriteField32(SM_SENSOR_REGISTER_VALUE, 0);
  }
  WriteField32(SM_STATE_SUM_RESET, 0xFFFFFFFFu);
  WriteField32(smreg::zoLVDSSelection, 0);
  WriteField32(smreg::zoLVDSAlignment, 0xFFFFFFFFu);
  // whiteBalance is true only if the parameter pointer is set, so it can be followed here.
  if (whiteBalance) g_pSensorParameter->whiteBalancePending = 0;
  WriteField32(AC_RW_SEGMENT_OFFSET + kAcLensCalibrationEnable, 0);
}

// Works in layers that must keep their order: clear the group, add formats by depth, remove those
// that do not fit the colour filter, then add the colour formats. The default pixel format is
// rewritten along the way and the last write wins.
int SM_InitPixelFormatCaps() {
  uint32_t all[64];
  for (uint32_t i = 0; i < 64; ++i) all[i] = i;
  CAPS_ResetBits(&g_capabilityStore, kPixelFormatGroup, all, 64);
  // The 8-bit and 16-bit families are enabled without asking the video stream; the other depths
  // depend on its answer.
  SetFamily(kMono8, true);
  SetFamily(kMono16, true);
  for (int family : {kMono12, kMono10, kMono12Packed, kMono12p})
    if (StreamOffers(kMonoFormat[family])) SetFamily(family, true);
  if (StreamOffers(kMonoFormat[kMono14])) SetFamily(kMono14, false);

  constexpr uint32_t kPixelFormat = IFC_RW_SEGMENT_OFFSET + kIfcPixelFormat;
  // A provisional default that survives only if the filter value read below is above 4 and the
  // colour branch is not taken.
  WriteField32(kPixelFormat, kFirstOfPattern[1]);
  const uint32_t first = ReadField32(COMMONREADONLYSEGMENT_OFFSET + kReadOnlyPixelColorFilter + 4);
  const uint32_t second = ReadField32(COMMONREADONLYSEGMENT_OFFSET + kReadOnlyPixelColorFilter + 8);
  // Keeps Bayer rows that match either filter word, and mono rows only if the first word is 0.
  // With words 1 and 3, RG and GR stay while GB, BG and mono go. Colour rows have pattern -1 and
  // pass untouched.
  for (const FormatBit& f : kFormats) {
    if (f.pattern > 0 && static_cast<uint32_t>(f.pattern) != first &&
        static_cast<uint32_t>(f.pattern) != second)
      SetFormat(f.bit, false);
    if (f.pattern == 0 && first != 0) SetFormat(f.bit, false);
  }
  // The check keeps the index within the five entries of kFirstOfPattern.
  if (first <= 4) WriteField32(kPixelFormat, kFirstOfPattern[first]);

  const SensorParameter* p = g_pSensorParameter;
  if (p && p->sensorInfo.colourMode == 1 && first != 0 &&
      p->sensorWidth <= static_cast<int32_t>(GetAdditionalSystemParameter(11))) {
    SetColourIfOffered(0x2180014, {0x02180014, 0x02180015});
    SetColourIfOffered(0x2200017, {0x02200017});
    SetColourIfOffered(0x220001C, {0x0220001C});
    SetColourIfOffered(0x210001F, {0x02100032, 0x0210001F});
    SetColourIfOffered(0x2180020, {0x02180020});
    // Replaces the mono or Bayer default chosen above, so it has to come after that write.
    WriteField32(kPixelFormat, 0x02180014);
    WriteField32(IFC_RW_SEGMENT_OFFSET + kIfcDigitizationBitDepth + 4, 0);
  }
  return 0;
}

void SM_UpdateScalingLimits() {
  const SensorParameter* p = g_pSensorParameter;
  if (p == nullptr) return;
  // Values of 0 or below count as 1, so the divisions by h and v are always defined.
  auto factor = [](uint32_t address) {
    return std::max<int32_t>(1, static_cast<int32_t>(ReadField32(address)));
  };
  const int32_t h = factor(SM_BINNING_H) * factor(SM_DECIMATION_H);
  const int32_t v = factor(SM_BINNING_V) * factor(SM_DECIMATION_V);
  const int32_t wStep = std::max(1, p->widthIncrement), hStep = std::max(1, p->heightIncrement);
  const SmScalingState* s = SM_ScalingState();
  // A product above 1 means the sensor itself reduces the rows; only then does
  // maxHeightWithSensorBinning apply, with -1 standing for no such limit.
  const bool sensorVertical = s->sensor[SM_BIN_V] * s->sensor[SM_AVG_V] * s->sensor[SM_DEC_V] > 1;
  int32_t heightMax = p->sensorHeight / v;
  if (sensorVertical && p->maxHeightWithSensorBinning != -1)
    heightMax = std::min(heightMax, p->maxHeightWithSensorBinning);
  // Rounds down to a whole step: 1085 with a step of 4 gives 1084.
  heightMax = heightMax / hStep * hStep;
  // Block scan replaces the computed height altogether, so the sensor limit and the rounding above
  // do not affect it.
  if (ReadField32(IFC_RW_SEGMENT_OFFSET + kIfcDeviceScanType) == static_cast<uint32_t>(zoBlockscan))
    heightMax = static_cast<int32_t>(ReadField32(SM_HEIGHT_MAX_VARIABLE));
  // Evaluated from left to right: a width of 2050 with h = 2 and a step of 16 gives 1025, then 64
  // steps, then 1024.
  const int32_t widthMax = p->sensorWidth / h / wStep * wStep;
  // The minimum is rounded up instead, so it stays on the step grid: minWidth 100 with h = 2 and a
  // step of 16 gives 50, then 64. A result of 0 is published as 1.
  const int32_t widthMin = (p->minWidth / h + wStep - 1) / wStep * wStep;
  constexpr uint32_t ro = COMMONREADONLYSEGMENT_OFFSET;
  WriteField32(ro + kRoWidthMax, static_cast<uint32_t>(widthMax));
  WriteField32(ro + kRoHeightMax, static_cast<uint32_t>(heightMax));
  WriteField32(ro + kRoWidthMin, static_cast<uint32_t>(std::max(1, widthMin)));
  // Uses the plain scaled sensor height, without the step rounding, the sensor binning limit or
  // the block scan value that shape heightMax.
  WriteField32(SM_VERTICAL_OFFSET_MAX, static_cast<uint32_t>(p->sensorHeight / v));
}
