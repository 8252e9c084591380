// The third-generation IMX sensors' constants and timing lookups: line length, frame length,
// GTWAIT, GSDLY and the window's output-delay rows by type, lanes, bit depth, scaling and clock.
#include "camcore/build_variant.h"
#include "camcore/sensor_ctrl_registers.h"
#include "imx_common_access.h"
#include "imx_v3_access.h"

using namespace imxcommon;

namespace imxv3 {

namespace {

// The rows are filled by position, so their order must stay that of SensorConstants; two swapped
// integers would still compile. Where the lane count is fixed, both rate columns hold the same
// number, for example 2850 and 2850 for the IMX430.
constexpr SensorConstants kSensors[] = {
    // type, model, size, black rows, delay rows, exposure offset, settle, fixed lanes, rates, auto depth,
    // areas, steps
    {kIMX420, "IMX420", 3216, 2208, 25, 16, 4997, 30, 0, 700, 2300, true, 8, 8, 8},
    {kIMX428, "IMX428", 3216, 2208, 17, 10, 4997, 30, 0, 1700, 2150, false, 1, 8, 8},
    {kIMX425, "IMX425", 1600, 1104, 32, 24, 4997, 30, 0, 2600, 3800, true, 8, 8, 8},
    {kIMX432, "IMX432", 1600, 1104, 33, 13, 4997, 30, 4, 1350, 1350, false, 1, 16, 16},
    {kIMX342, "IMX342", 6480, 4856, 11, 7, 30060, 50, 0, 123456, 1400, true, 8, 8, 8},
    {kIMX430, "IMX430", 1632, 1248, 17, 17, 4997, 30, 4, 2850, 2850, false, 1, 8, 8},
    {kIMX367, "IMX367", 4432, 4432, 11, 7, 30060, 50, 0, 123456, 1850, true, 8, 8, 8},
    {kIMX387, "IMX387", 5472, 3080, 11, 7, 30060, 50, 0, 123456, 1850, true, 8, 8, 8},
    {kIMX990, "IMX990", 1296, 1032, 21, 10, 7372, 50, 4, 3000, 3000, true, 8, 8, 8},
    {kIMX992, "IMX992", 2592, 2056, 25, 45, 7372, 50, 8, 3000, 3000, true, 8, 4, 8},
    {kIMX993, "IMX993", 2080, 1544, 25, 45, 7372, 50, 8, 1234, 1234, true, 8, 4, 8},
};

// The B camera's IMX425: one more black row, one more delay row, its own frame-rate constants.
constexpr SensorConstants kImx425B = {kIMX425, "IMX425", 1600, 1104, 33, 25, 4997, 30,
                                      0,       1350,     2150, true, 8,  8,  8};

int32_t Type() { return P().sensorInfo.type; }
// Any lane count other than 8 is looked up as 4 lanes.
bool Lanes8() { return S().lanes == 8; }
// The value for 10 bits or for 12 bits.
int32_t D(int32_t bits10, int32_t bits12) { return Bits12() ? bits12 : bits10; }
// The value at 74250 kHz or at 54000 kHz.
int32_t K(int32_t at74, int32_t at54) { return At54MHz() ? at54 : at74; }

}  // namespace

// One static object serves all callers, so a mode set through one reference is seen by the next
// lookup.
State& S() {
  static State state;
  return state;
}

// The second-table variant must be tested before the loop, since the IMX425 also has a row in
// kSensors that would otherwise win. The result points to constant storage and may be kept in
// State::sensor; an unlisted type gives null.
const SensorConstants* FindSensor(int32_t type) {
  if (kVariant.secondSensorTables && type == kIMX425) return &kImx425B;
  for (const SensorConstants& s : kSensors)
    if (s.type == type) return &s;
  return nullptr;
}

bool H2() { return P().scaleH1 == 2 || P().scaleH2 == 2 || P().scaleH3 == 2; }
// Vertical reduction counts when scaleV1 or scaleV3 is exactly 2. FrameLengthBaseRows reads the
// two factors separately where their frame lengths differ.
bool V2() { return P().scaleV1 == 2 || P().scaleV3 == 2; }
bool Bits12() { return P().bitDepth == 12; }
// The clock is compared exactly: every frequency other than 54000 takes the 74250 column in K.
bool At54MHz() { return Ifc(sensorregs::kIfcDeviceClockFrequency) == 54000; }

// Picks by type, then horizontal reduction, lanes, clock and bit depth. An IMX420 with 4 lanes, 12
// bits, 74250 kHz and no reduction gives 422, or 1242 with the second tables.
int32_t LineLength() {
  const bool h2 = H2(), l8 = Lanes8();
  if (kVariant.secondSensorTables) {
    // With horizontal reduction the IMX420 has no separate second-table values, so it falls
    // through to the shared switch below.
    if (Type() == kIMX420 && !h2) return l8 ? K(D(536, 640), D(390, 466)) : K(D(1040, 1242), D(757, 904));
    if (Type() == kIMX425) return l8 ? K(D(286, 338), D(208, 246)) : K(D(536, 640), D(390, 466));
  }
  switch (Type()) {
    case kIMX420:
      if (h2) return l8 ? K(D(286, 338), D(208, 246)) : K(D(536, 640), D(390, 466));
      return l8 ? D(186, 240) : D(356, 422);
    case kIMX428:
      if (h2) return l8 ? K(480, 350) : K(640, 466);
      return l8 ? K(640, 466) : K(1244, 905);
    case kIMX425:
      return l8 ? D(102, 122) : D(188, 222);
    case kIMX432:
      // This type is fixed to 4 lanes in kSensors; -1 marks 8 lanes as a combination without a
      // value.
      return l8 ? -1 : K(640, 466);
    case kIMX342:
      if (h2) return l8 ? K(D(540, 645), D(393, 470)) : K(D(1047, 1251), D(762, 910));
      return l8 ? K(D(1047, 1251), D(762, 910)) : K(D(2061, 2466), D(1499, 1794));
    case kIMX430:
      return h2 ? K(416, 303) : K(648, 472);
    case kIMX367:
      if (h2) return l8 ? D(302, 424) : D(531, 635);
      return l8 ? D(528, 630) : D(1035, 1240);
    case kIMX387:
      if (h2) return l8 ? D(336, 424) : D(648, 773);
      return l8 ? D(648, 773) : D(1270, 1519);
    case kIMX990:
      return K(D(555, 972), D(404, 707));
    case kIMX992:
      return l8 ? D(287, 489) : h2 ? D(511, 489) : D(472, 557);
    case kIMX993:
      return l8 ? D(287, 489) : h2 ? D(511, 489) : D(392, 489);
    default:
      return -1;
  }
}

// Returns the row count before any window or exposure adjustment, chosen by type, vertical
// reduction, lanes, bit depth and, for the IMX420, the dual-ADC state.
int32_t FrameLengthBaseRows() {
  const SensorParameter& p = P();
  const bool v2 = V2(), l8 = Lanes8(), dual = S().dualAdc;
  switch (Type()) {
    case kIMX420:
      // The dual-ADC cases come first, so the scaling tests after them apply to single-ADC
      // readout. With 8 lanes and 10 bits, scaleV1 of 2 gives 1180 and scaleV3 of 2 gives 1192; if
      // both are 2, scaleV1 decides.
      if (dual && v2) return l8 ? D(2300, 2292) : D(2284, 2280);
      if (dual) return l8 ? D(4492, 4488) : 4480;
      if (p.scaleV1 == 2) return l8 ? D(1180, 1172) : D(1164, 1160);
      if (p.scaleV3 == 2) return l8 ? D(1192, 1184) : D(1176, 1172);
      // The second tables replace just the unreduced single-ADC value, because reduced and
      // dual-ADC readout have returned already.
      if (kVariant.secondSensorTables) return l8 ? D(2280, 2276) : 2268;
      return l8 ? D(2320, 2300) : D(2288, 2284);
    case kIMX428:
      return v2 ? (l8 ? 1156 : 1152) : (l8 ? 2256 : 2248);
    case kIMX425:
      if (kVariant.secondSensorTables) return l8 ? 1216 : 1200;
      return l8 ? D(1288, 1264) : D(1240, 1232);
    case kIMX432:
      return 1176;
    case kIMX342:
      return v2 ? (l8 ? D(2504, 2494) : D(2478, 2474)) : (l8 ? D(4908, 4904) : D(4898, 4896));
    case kIMX430:
      return v2 ? 666 : 1286;
    case kIMX367:
      return v2 ? (l8 ? D(2306, 2288) : D(2278, 2272)) : (l8 ? D(4496, 4490) : D(4478, 4474));
    case kIMX387:
      return v2 ? (l8 ? D(1622, 1612) : D(1596, 1590)) : (l8 ? D(3138, 3132) : D(3122, 3120));
    case kIMX990:
      return p.scaleV3 == 2 ? 552 : 1068;
    case kIMX992:
      return p.scaleV3 == 2 ? 1116 : 2140;
    case kIMX993:
      return p.scaleV3 == 2 ? 860 : 1628;
    default:
      return -1;
  }
}

// Looks at vertical reduction, not horizontal. With 8 lanes and 10 bits an unreduced IMX420 gives
// 40, or 16 with the second tables; reduced, both variants give 24. An unknown type gives -1.
int32_t Gtwait() {
  const bool v2 = V2(), l8 = Lanes8();
  if (kVariant.secondSensorTables) {
    if (Type() == kIMX420 && !v2) return l8 ? D(16, 12) : 8;
    if (Type() == kIMX425) return l8 ? 24 : 16;
  }
  switch (Type()) {
    case kIMX420:
      return v2 ? (l8 ? D(24, 20) : D(16, 12)) : (l8 ? D(40, 28) : D(20, 16));
    case kIMX428:
      return v2 ? (l8 ? 14 : 12) : (l8 ? 12 : 6);
    case kIMX425:
      return l8 ? D(72, 56) : D(40, 32);
    case kIMX432:
      return 12;
    case kIMX342:
      return v2 ? (l8 ? D(32, 26) : D(16, 14)) : (l8 ? D(16, 14) : D(10, 8));
    case kIMX430:
      return v2 ? 8 : 6;
    case kIMX367:
      return v2 ? (l8 ? D(42, 30) : D(24, 20)) : (l8 ? D(24, 20) : D(12, 10));
    case kIMX387:
      return v2 ? (l8 ? D(36, 30) : D(20, 16)) : (l8 ? D(20, 16) : D(10, 8));
    case kIMX990:
      return 6;
    case kIMX992:
    case kIMX993:
      return 38;
    default:
      return -1;
  }
}

// Follows the same selection as Gtwait, including the second-table exception for a vertically
// reduced IMX420. Keep the conditions of the two functions in step when a type or variant is
// added.
int32_t Gsdly() {
  const bool v2 = V2(), l8 = Lanes8();
  if (kVariant.secondSensorTables) {
    if (Type() == kIMX420 && !v2) return l8 ? 12 : 8;
    if (Type() == kIMX425) return l8 ? 24 : 16;
  }
  switch (Type()) {
    case kIMX420:
      return v2 ? (l8 ? D(20, 16) : 12) : (l8 ? D(28, 20) : 16);
    case kIMX428:
      return v2 ? (l8 ? 10 : 8) : (l8 ? 8 : 6);
    case kIMX425:
      return l8 ? D(48, 40) : 32;
    case kIMX432:
      return 12;
    case kIMX342:
      return v2 ? (l8 ? D(22, 18) : D(12, 10)) : (l8 ? D(12, 10) : 8);
    case kIMX430:
      return v2 ? 6 : 4;
    case kIMX367:
      return v2 ? (l8 ? D(26, 20) : D(16, 14)) : (l8 ? D(16, 14) : D(10, 8));
    case kIMX387:
      return v2 ? (l8 ? D(24, 20) : D(14, 12)) : (l8 ? D(14, 12) : 8);
    case kIMX990:
      return 4;
    case kIMX992:
    case kIMX993:
      return 8;
    default:
      return -1;
  }
}

// Without vertical reduction no rows are added. Types that are not listed also give 0 rather than
// -1, so the result can be added to a height without a test.
int32_t WindowOutputDelayRows() {
  if (!V2()) return 0;
  switch (Type()) {
    case kIMX420:
      return 8;
    case kIMX428:
      return Lanes8() ? 2 : 6;
    case kIMX342:
    case kIMX367:
    case kIMX387:
      // The bit depth matters with 8 lanes alone: 16 rows at 10 bits, 12 rows at 12 bits, and 6
      // rows with 4 lanes at either depth.
      return Lanes8() ? D(16, 12) : 6;
    case kIMX430:
      return 2;
    default:
      return 0;
  }
}

}  // namespace imxv3
