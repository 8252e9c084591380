// The fourth-generation IMX sensors' tables of the B camera: working timing for the second group
// (IMX540 to IMX547), line lengths only for the dual-ADC group. Rows are chosen by lanes alone: the
// line length from rows 4 (8 lanes) and 5 (4 lanes), everything else from rows 2 and 3. The rows no
// lookup selects hold -1.
#include <array>

#include "camcore/build_variant.h"
#include "imx_v4_tables.h"

namespace {

using namespace imxv4::shared;

using Cell = int32_t[6];  // 8, 10, 12 bits, then reduced 8, 10, 12 bits
constexpr int32_t kNone = -1;
constexpr Cell kNoCell = {-1, -1, -1, -1, -1, -1};
constexpr int kHmaxRow = 4, kTimingRow = 2;  // the 8-lane row; the 4-lane row follows

constexpr std::array<TIMXv4Timing32, kImxv4Rows> T32(int first, const Cell& eight, const Cell& four) {
  std::array<TIMXv4Timing32, kImxv4Rows> t{};
  for (int i = 0; i < kImxv4Rows; ++i) t[i] = {i, {kNone, kNone, kNone}, {kNone, kNone, kNone}};
  const Cell* cells[2] = {&eight, &four};
  for (int k = 0; k < 2; ++k) {
    const Cell& c = *cells[k];
    t[first + k] = {first + k, {c[0], c[1], c[2]}, {c[3], c[4], c[5]}};
  }
  return t;
}
constexpr std::array<TIMXv4Timing32, kImxv4Rows> Hmax(const Cell& eight, const Cell& four) {
  return T32(kHmaxRow, eight, four);
}
constexpr std::array<TIMXv4Timing32, kImxv4Rows> Vmax(const Cell& eight, const Cell& four) {
  return T32(kTimingRow, eight, four);
}

constexpr int16_t S(int32_t v) { return static_cast<int16_t>(v); }
constexpr std::array<TIMXv4Timing16, kImxv4Rows> T16(const Cell& eight, const Cell& four) {
  std::array<TIMXv4Timing16, kImxv4Rows> t{};
  for (int i = 0; i < kImxv4Rows; ++i)
    t[i] = {S(i), 0, {S(kNone), S(kNone), S(kNone)}, {S(kNone), S(kNone), S(kNone)}};
  const Cell* cells[2] = {&eight, &four};
  for (int k = 0; k < 2; ++k) {
    const Cell& c = *cells[k];
    t[kTimingRow + k] = {S(kTimingRow + k), 0, {S(c[0]), S(c[1]), S(c[2])}, {S(c[3]), S(c[4]), S(c[5])}};
  }
  return t;
}

constexpr std::array<TIMXv4FpsMax, kImxv4Rows> Fps(int32_t eight, int32_t four) {
  std::array<TIMXv4FpsMax, kImxv4Rows> t{};
  for (int i = 0; i < kImxv4Rows; ++i) t[i] = {i, 123456};
  t[kTimingRow].constant = eight, t[kTimingRow + 1].constant = four;
  return t;
}

constexpr std::array<TIMXv4DualAdcHmax, kImxv4Rows> NoDualAdc() {
  std::array<TIMXv4DualAdcHmax, kImxv4Rows> t{};
  for (int i = 0; i < kImxv4Rows; ++i) t[i] = {i, {kNone, kNone, kNone}};
  return t;
}

constexpr std::array<TIMXv4WidthHmax, kImxv4Rows> NoWidthHmax() {
  std::array<TIMXv4WidthHmax, kImxv4Rows> t{};
  for (int i = 0; i < kImxv4Rows; ++i) {
    t[i].index = i;
    for (auto& depth : t[i].term)
      for (int32_t& v : depth) v = kNone;
  }
  return t;
}

// Second group.
constexpr Cell k540Hmax8 = {520, 646, 716, 306, 338, 466}, k540Hmax4 = {990, 1233, 1396, 562, 698, 738};
constexpr Cell k540Gmrwt8 = {4, 4, 2, 4, 8, 4}, k540Gmrwt4 = {2, 2, 2, 4, 4, 4};
constexpr Cell k540Gtwait8 = {8, 8, 6, 16, 12, 12}, k540Gtwait4 = {6, 4, 4, 8, 6, 6};
constexpr Cell k540Gsdly8 = {12, 10, 10, 20, 20, 16}, k540Gsdly4 = {8, 6, 6, 12, 10, 10};
constexpr Cell k540Vmax8 = {4720, 4718, 4714, 2400, 2400, 2392},
               k540Vmax4 = {4712, 4708, 4708, 2380, 2376, 2376};

constexpr auto kImx540Hmax = Hmax(k540Hmax8, k540Hmax4);
constexpr auto kImx540Vmax = Vmax(k540Vmax8, k540Vmax4);
constexpr auto kImx540Gmrwt = T16(k540Gmrwt8, k540Gmrwt4);
constexpr auto kImx540Gtwait = T16(k540Gtwait8, k540Gtwait4);
constexpr auto kImx540Gsdly = T16(k540Gsdly8, k540Gsdly4);
constexpr auto kImx540Fps = Fps(1900, 123456);

constexpr auto kImx541Hmax = Hmax(k540Hmax8, kNoCell);
constexpr auto kImx541Vmax = Vmax(k540Vmax8, kNoCell);
constexpr auto kImx541Gmrwt = T16(k540Gmrwt8, kNoCell);
constexpr auto kImx541Gtwait = T16(k540Gtwait8, kNoCell);
constexpr auto kImx541Gsdly = T16(k540Gsdly8, kNoCell);
constexpr auto kImx541Fps = Fps(123456, 123456);

constexpr auto kImx542Hmax = Hmax(k540Hmax8, k540Hmax4);
constexpr auto kImx542Vmax = Vmax({-1, 3150, 3148, -1, 1616, 1612}, kNoCell);
constexpr auto kImx542Gmrwt = T16(k540Gmrwt8, k540Gmrwt4);
constexpr auto kImx542Gtwait = T16({-1, 8, 6, -1, 12, 12}, kNoCell);
constexpr auto kImx542Gsdly = T16(k540Gsdly8, k540Gsdly4);

constexpr auto kImx545Hmax = Hmax({385, 477, 566, 270, 284, 408}, {739, 919, 1096, 395, 489, 580});
constexpr auto kImx545Vmax = Vmax({3154, 3144, 3136, 1672, 1648, 1636}, {3128, 3122, 3116, 1620, 1612, 1604});
constexpr auto kImx545Gmrwt = T16({6, 6, 4, 12, 8, 8}, {4, 4, 2, 8, 4, 4});
constexpr auto kImx545Gtwait = T16({38, 30, 26, 68, 56, 48}, {20, 16, 14, 36, 32, 28});
constexpr auto kImx545Gsdly = T16({16, 14, 12, 32, 24, 20}, {10, 8, 6, 16, 16, 12});

constexpr auto kImx546Hmax = Hmax({281, 347, 411, 270, 284, 408}, kNoCell);
constexpr auto kImx546Vmax = Vmax({3016, 3000, 2992, 1620, 1596, 1584}, kNoCell);
constexpr auto kImx546Gmrwt = T16({8, 6, 6, 12, 12, 12}, kNoCell);
constexpr auto kImx546Gtwait = T16({52, 42, 36, 88, 72, 64}, kNoCell);
constexpr auto kImx546Gsdly = T16({22, 18, 16, 40, 32, 28}, kNoCell);

constexpr auto kImx547Hmax = Hmax({270, 307, 408, 270, 284, 408}, kNoCell);
constexpr auto kImx547Vmax = Vmax({2236, 2224, 2208, 1248, 1216, 1200}, kNoCell);
constexpr auto kImx547Gmrwt = T16({8, 8, 6, 16, 12, 12}, kNoCell);
constexpr auto kImx547Gtwait = T16({54, 46, 36, 100, 80, 68}, kNoCell);
constexpr auto kImx547Gsdly = T16({24, 20, 16, 44, 36, 32}, kNoCell);
constexpr auto kImx547WidthHmax = NoWidthHmax();

// The dual-ADC group keeps its normal line lengths only; everything else is -1.
constexpr auto kImx531Hmax = Hmax({452, 561, 614, 264, 326, 332}, {854, 1063, 1192, 478, 593, 628});
constexpr auto kNoHmax = Hmax(kNoCell, kNoCell);
constexpr auto kNo32 = Vmax(kNoCell, kNoCell);
constexpr auto kNo16 = T16(kNoCell, kNoCell);
constexpr auto kNoFps = Fps(123456, 123456);
constexpr auto kNoDualAdc = NoDualAdc();

// Set A of this camera (IMX530, IMX531).
constexpr TIMXv4ChipID8Row kChipId8SetA[] = {{0, 540, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
                                             Row(541, 948, 874),
                                             Row(949, 2036, 1915),
                                             Row(2037, 3368, 3058),
                                             Row(3369, 9999, 4095)};


constexpr imxv4::AdcSettings kAdc530 = {{25, 178, 134}, {137, 176, 34}, {13, 177, 67}};
constexpr imxv4::AdcSettings kAdc531 = {{145, 177, 100}, {101, 176, 25}, {201, 176, 50}};
constexpr imxv4::AdcSettings kAdc535 = {{81, 177, 84}, {85, 176, 21}, {169, 176, 42}};
constexpr imxv4::AdcSettings kAdc536 = {{125, 176, 31}, {33, 176, 8}, {65, 176, 16}};
constexpr imxv4::AdcSettings kAdc537 = {{61, 176, 15}, {17, 176, 4}, {33, 176, 8}};

// Pointer cells: the driver reaches its tables through pointers.
template <const auto& table>
constexpr auto kAt = table.data();

using imxv4::Group;
using imxv4::SensorInfo;

struct Tables {
  const TIMXv4Timing32* const* hmax;
  const TIMXv4Timing32* const* vmax;
  const TIMXv4Timing16* const* gmrwt;
  const TIMXv4Timing16* const* gtwait;
  const TIMXv4Timing16* const* gsdly;
  const TIMXv4FpsMax* const* fps;
};

constexpr SensorInfo Sensor(int32_t type, const char* name, Group group, const TIMXv4SensorParams* size,
                            int32_t offsetNs, bool whiteBalance, bool standby, const int32_t (&blank)[2][2],
                            int32_t fallRows, const Tables& t, const TIMXv4WidthHmax* width,
                            const TIMXv4DataOutputDelayLines* delays, const uint8_t* chipAddresses,
                            const TIMXv4ChipID8Row* chipRows, const imxv4::AdcSettings* adc) {
  return {type,
          name,
          group,
          size,
          68,
          offsetNs,
          group == Group::DualAdc ? 16 : 8,
          whiteBalance,
          standby,
          blank,
          fallRows,
          t.hmax,
          t.vmax,
          t.gmrwt,
          t.gtwait,
          t.gsdly,
          t.fps,
          group == Group::DualAdc ? kNoDualAdc.data() : nullptr,
          width,
          delays,
          chipAddresses,
          chipRows,
          adc};
}

constexpr Tables kDualAdc530 = {&kAt<kImx540Hmax>, &kAt<kNo32>, &kAt<kNo16>,
                                &kAt<kNo16>,       &kAt<kNo16>, &kAt<kNoFps>};
constexpr Tables kDualAdc531 = {&kAt<kImx531Hmax>, &kAt<kNo32>, &kAt<kNo16>,
                                &kAt<kNo16>,       &kAt<kNo16>, &kAt<kNoFps>};
constexpr Tables kDualAdcOther = {&kAt<kNoHmax>, &kAt<kNo32>, &kAt<kNo16>,
                                  &kAt<kNo16>,   &kAt<kNo16>, &kAt<kNoFps>};
constexpr Tables k540 = {&kAt<kImx540Hmax>,   &kAt<kImx540Vmax>,  &kAt<kImx540Gmrwt>,
                         &kAt<kImx540Gtwait>, &kAt<kImx540Gsdly>, &kAt<kImx540Fps>};
constexpr Tables k541 = {&kAt<kImx541Hmax>,   &kAt<kImx541Vmax>,  &kAt<kImx541Gmrwt>,
                         &kAt<kImx541Gtwait>, &kAt<kImx541Gsdly>, &kAt<kImx541Fps>};
constexpr Tables k542 = {&kAt<kImx542Hmax>,   &kAt<kImx542Vmax>,  &kAt<kImx542Gmrwt>,
                         &kAt<kImx542Gtwait>, &kAt<kImx542Gsdly>, &kAt<kImx540Fps>};
constexpr Tables k545 = {&kAt<kImx545Hmax>,   &kAt<kImx545Vmax>,  &kAt<kImx545Gmrwt>,
                         &kAt<kImx545Gtwait>, &kAt<kImx545Gsdly>, &kAt<kNoFps>};
constexpr Tables k546 = {&kAt<kImx546Hmax>,   &kAt<kImx546Vmax>,  &kAt<kImx546Gmrwt>,
                         &kAt<kImx546Gtwait>, &kAt<kImx546Gsdly>, &kAt<kNoFps>};
constexpr Tables k547 = {&kAt<kImx547Hmax>,   &kAt<kImx547Vmax>,  &kAt<kImx547Gmrwt>,
                         &kAt<kImx547Gtwait>, &kAt<kImx547Gsdly>, &kAt<kNoFps>};
constexpr Tables kNone4 = {&kAt<kNoHmax>, &kAt<kNo32>, &kAt<kNo16>, &kAt<kNo16>, &kAt<kNo16>, &kAt<kNoFps>};

const TIMXv4DataOutputDelayLines* const kDelays535 = IMX535TIMXv4DataOutputDelayLinesBaseValues;
const TIMXv4DataOutputDelayLines* const kDelays540 = IMX540TIMXv4DataOutputDelayLinesBaseValues;

constexpr TIMXv4DataOutputDelayLines kImx530Delays[4] = {{0, 0, {21, 21}, {4, 8}, {4, 8}},
                                                         {1, 0, {17, 17}, {0, 0}, {0, 0}},
                                                         {0, 0, {21, 13}, {4, 4}, {4, 4}},
                                                         {1, 0, {17, 13}, {0, 0}, {0, 0}}};

// clang-format off
// type, name, group, size, exposure offset, white balance, second standby, blank rows, trigger-fall
// rows; tables; width formula, delays, chip ID 8 set, ADC settings. Black rows are 68 for all.
const SensorInfo kSensors[] = {
    Sensor(74, "IMX530", Group::DualAdc, &IMX530SensorParams, 2460, true, false, kBlank530, 9, kDualAdc530,
           nullptr, kImx530Delays, IMX531ChipID8Addresses, kChipId8SetA, &kAdc530),
    Sensor(80, "IMX531", Group::DualAdc, &IMX531SensorParams, 2460, true, false, kBlank530, 9, kDualAdc531,
           nullptr, kImx530Delays, IMX531ChipID8Addresses, kChipId8SetA, &kAdc531),
    // The IMX532 has the chip ID 8 offsets but no value rows: the window writes none of them.
    Sensor(81, "IMX532", Group::DualAdc, &IMX532SensorParams, 2460, true, false, kBlank530, 9, kDualAdc530,
           nullptr, kImx530Delays, IMX531ChipID8Addresses, nullptr, &kAdc530),
    Sensor(84, "IMX535", Group::DualAdc, &IMX535SensorParams, 2500, true, false, kBlank535, 9, kDualAdcOther,
           nullptr, kDelays535, nullptr, nullptr, &kAdc535),
    Sensor(85, "IMX536", Group::DualAdc, &IMX536SensorParams, 2500, true, false, kBlank536, 9, kDualAdcOther,
           nullptr, kDelays535, nullptr, nullptr, &kAdc536),
    Sensor(86, "IMX537", Group::DualAdc, &IMX537SensorParams, 2500, true, false, kBlank537, 9, kDualAdcOther,
           nullptr, kDelays535, nullptr, nullptr, &kAdc537),
    Sensor(94, "IMX487", Group::DualAdc, &IMX487SensorParams, 2470, false, false, kBlank536, 9, kDualAdcOther,
           nullptr, kDelays535, nullptr, nullptr, &kAdc536),
    Sensor(77, "IMX540", Group::Second, &IMX540SensorParams, 2460, true, false, kBlank540, 19, k540,
           nullptr, kDelays540, IMX541ChipID8Addresses, IMX541ChipID8Values, nullptr),
    Sensor(78, "IMX541", Group::Second, &IMX541SensorParams, 2460, true, false, kBlank540, 19, k541,
           nullptr, kDelays540, IMX541ChipID8Addresses, IMX541ChipID8Values, nullptr),
    Sensor(79, "IMX542", Group::Second, &IMX542SensorParams, 2460, true, false, kBlank540, 19, k542,
           nullptr, kDelays540, IMX541ChipID8Addresses, IMX541ChipID8Values, nullptr),
    Sensor(87, "IMX545", Group::Second, &IMX545SensorParams, 2500, true, true, kBlank545, 5, k545,
           nullptr, kDelays540, nullptr, nullptr, nullptr),
    Sensor(88, "IMX546", Group::Second, &IMX546SensorParams, 2500, true, true, kBlank545, 5, k546,
           nullptr, kDelays540, nullptr, nullptr, nullptr),
    Sensor(89, "IMX547", Group::Second, &IMX547SensorParams, 2500, true, true, kBlank545, 5, k547,
           kImx547WidthHmax.data(), kDelays540, nullptr, nullptr, nullptr),
    Sensor(90, "IMX548", Group::Second, &IMX548SensorParams, 2500, true, true, kBlank545, 5, kNone4,
           nullptr, kDelays540, nullptr, nullptr, nullptr),
};
// clang-format on

}  // namespace

extern "C" {
// The set-A rows of this build (the IMX532 itself selects no rows in the B build).
const TIMXv4ChipID8Row* const IMX532ChipID8Values =
    kVariant.secondSensorTables ? kChipId8SetA : IMX531ChipID8Values;
}

namespace imxv4 {

const SensorInfo* FindSensorSecondSet(int32_t type) {
  for (const SensorInfo& s : kSensors)
    if (s.type == type) return &s;
  return nullptr;
}

}  // namespace imxv4
