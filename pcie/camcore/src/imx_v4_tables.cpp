// The fourth-generation IMX sensors' constants and timing tables. Each timing table has eight rows,
// one per lookup index; rows 0, 1, 4 and 5 (8 and 4 lanes, monochrome then colour) hold values,
// -1 marks a cell without one.
#include "imx_v4_tables.h"

#include <array>

#include "camcore/build_variant.h"

namespace {

using namespace imxv4::shared;

using Cells = int32_t[4][6];  // per row 0, 1, 4, 5: 8, 10, 12 bits, then reduced 8, 10, 12 bits
constexpr int kFilledRows[4] = {0, 1, 4, 5};
constexpr int32_t kNone = -1;

constexpr std::array<TIMXv4Timing32, kImxv4Rows> T32(const Cells& c) {
  std::array<TIMXv4Timing32, kImxv4Rows> t{};
  for (int i = 0; i < kImxv4Rows; ++i) t[i] = {i, {kNone, kNone, kNone}, {kNone, kNone, kNone}};
  for (int k = 0; k < 4; ++k)
    t[kFilledRows[k]] = {kFilledRows[k], {c[k][0], c[k][1], c[k][2]}, {c[k][3], c[k][4], c[k][5]}};
  return t;
}

constexpr int16_t S(int32_t v) { return static_cast<int16_t>(v); }
constexpr std::array<TIMXv4Timing16, kImxv4Rows> T16(const Cells& c) {
  std::array<TIMXv4Timing16, kImxv4Rows> t{};
  for (int i = 0; i < kImxv4Rows; ++i)
    t[i] = {S(i), 0, {S(kNone), S(kNone), S(kNone)}, {S(kNone), S(kNone), S(kNone)}};
  for (int k = 0; k < 4; ++k)
    t[kFilledRows[k]] = {
        S(kFilledRows[k]), 0, {S(c[k][0]), S(c[k][1]), S(c[k][2])}, {S(c[k][3]), S(c[k][4]), S(c[k][5])}};
  return t;
}

constexpr std::array<TIMXv4FpsMax, kImxv4Rows> Fps(int32_t m8, int32_t m4, int32_t c8, int32_t c4) {
  std::array<TIMXv4FpsMax, kImxv4Rows> t{};
  for (int i = 0; i < kImxv4Rows; ++i) t[i] = {i, 123456};
  t[0].constant = m8, t[1].constant = m4, t[4].constant = c8, t[5].constant = c4;
  return t;
}

constexpr std::array<TIMXv4DualAdcHmax, kImxv4Rows> DualAdc(int32_t bits12) {
  std::array<TIMXv4DualAdcHmax, kImxv4Rows> t{};
  for (int i = 0; i < kImxv4Rows; ++i) t[i] = {i, {kNone, kNone, kNone}};
  for (int row : kFilledRows) t[row].value[2] = bits12;
  return t;
}

constexpr Cells kUnset = {
    {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}};

constexpr std::array<TIMXv4WidthHmax, kImxv4Rows> UnsetWidthHmax() {
  std::array<TIMXv4WidthHmax, kImxv4Rows> t{};
  for (int i = 0; i < kImxv4Rows; ++i) {
    t[i].index = i;
    for (auto& depth : t[i].term)
      for (int32_t& v : depth) v = kNone;
  }
  return t;
}

// IMX530 (and the IMX532's line length).
constexpr auto kImx530Hmax = T32({{145, 151, 209, 73, 81, 105},
                                  {145, 151, 209, 145, 151, 209},
                                  {231, 281, 335, 124, 149, 174},
                                  {231, 281, 335, 145, 151, 209}});
constexpr auto kImx530Vmax = T32({{4792, 4792, 4772, 2544, 2536, 2496},
                                  {4764, 4756, 4752, 2488, 2472, 2456},
                                  {4792, 4792, 4772, 2448, 2448, 2428},
                                  {4764, 4756, 4752, 2448, 2448, 2428}});
constexpr auto kImx530Gmrwt =
    T16({{8, 12, 12, 8, 24, 16}, {8, 8, 8, 8, 16, 16}, {8, 12, 12, 8, 12, 12}, {8, 8, 8, 8, 12, 12}});
constexpr auto kImx530Gtwait = T16(
    {{28, 28, 20, 28, 56, 40}, {20, 16, 16, 28, 32, 24}, {28, 28, 20, 28, 28, 20}, {20, 16, 16, 28, 28, 20}});
constexpr auto kImx530Gsdly = T16(
    {{44, 44, 32, 44, 80, 64}, {28, 24, 20, 44, 48, 40}, {44, 44, 32, 44, 44, 32}, {28, 24, 20, 44, 44, 32}});
constexpr auto kImx530Fps = Fps(3700, 2800, 123456, 2800);

constexpr auto kImx531Hmax = T32({{145, 151, 209, 73, 76, 105},
                                  {145, 151, 209, 145, 151, 209},
                                  {198, 241, 280, 107, 129, 151},
                                  {198, 241, 280, 145, 151, 209}});
constexpr auto kImx531Vmax = T32({{4696, 4696, 4676, 2496, 2488, 2448},
                                  {4680, 4668, 4660, 2448, 2424, 2424},
                                  {4696, 4696, 4676, 2400, 2400, 2380},
                                  {4680, 4668, 4660, 2400, 2400, 2380}});
constexpr auto kImx531Gmrwt =
    T16({{-1, 12, 12, -1, 24, 16}, {-1, 8, 8, -1, 16, 16}, {-1, 12, 12, -1, 12, 12}, {-1, 8, 8, -1, 12, 12}});
constexpr auto kImx531Gtwait = T16(
    {{-1, 28, 20, -1, 56, 40}, {-1, 20, 16, -1, 32, 32}, {-1, 28, 20, -1, 28, 20}, {-1, 20, 16, -1, 28, 20}});
constexpr auto kImx531Gsdly = T16(
    {{-1, 44, 32, -1, 80, 64}, {-1, 28, 24, -1, 48, 48}, {-1, 44, 32, -1, 44, 32}, {-1, 28, 24, -1, 44, 32}});
constexpr auto kImx531Fps = Fps(123456, 3035, 123456, 3035);

constexpr auto kImx532Vmax = T32({{3224, 3224, 3204, 1760, 1752, 1712},
                                  {3196, 3188, 3184, 1704, 1688, 1672},
                                  {3224, 3224, 3204, 1664, 1664, 1644},
                                  {3196, 3188, 3184, 1664, 1664, 1644}});
constexpr auto kImx532Gmrwt = kImx531Gmrwt;
constexpr auto kImx532Gtwait = T16(
    {{-1, 28, 20, -1, 56, 40}, {-1, 16, 16, -1, 32, 24}, {-1, 28, 20, -1, 28, 20}, {-1, 16, 16, -1, 28, 20}});
constexpr auto kImx532Gsdly = T16(
    {{-1, 44, 32, -1, 80, 64}, {-1, 24, 20, -1, 48, 40}, {-1, 44, 32, -1, 44, 32}, {-1, 24, 20, -1, 44, 32}});

constexpr auto kImx535Hmax = T32({{122, 124, 190, 62, 65, 95},
                                  {122, 124, 190, 122, 129, 190},
                                  {182, 221, 257, 98, 117, 139},
                                  {182, 221, 257, 122, 129, 190}});
constexpr auto kImx535Vmax = T32({{3292, 3248, 3228, 1944, 1928, 1816},
                                  {3236, 3212, 3196, 1816, 1784, 1744},
                                  {3292, 3248, 3228, 1748, 1740, 1684},
                                  {3236, 3212, 3196, 1748, 1740, 1684}});
constexpr auto kImx535Gmrwt = T16(
    {{16, 16, 12, 32, 32, 24}, {12, 12, 8, 24, 24, 16}, {16, 16, 12, 16, 16, 12}, {12, 12, 8, 16, 16, 12}});
constexpr auto kImx535Gtwait = T16({{116, 112, 76, 232, 224, 152},
                                    {80, 64, 56, 152, 128, 104},
                                    {116, 112, 76, 116, 112, 76},
                                    {80, 64, 56, 116, 112, 76}});
constexpr auto kImx535Gsdly = T16({{52, 12, 32, 104, 96, 64},
                                   {36, 28, 24, 64, 56, 48},
                                   {52, 12, 32, 52, 48, 32},
                                   {36, 28, 24, 52, 48, 32}});
constexpr auto kImx535Fps = Fps(123456, 2150, 123456, 2150);

constexpr auto kImx536Hmax = T32({{122, 124, 190, 61, 65, 95},
                                  {122, 124, 190, 122, 129, 190},
                                  {130, 157, 190, 71, 84, 96},
                                  {130, 157, 190, 122, 129, 190}});
constexpr auto kImx536Vmax = T32({{3132, 3088, 3068, 1864, 1848, 1736},
                                  {3128, 3100, 3072, 1816, 1776, 1736},
                                  {3132, 3088, 3068, 1668, 1660, 1604},
                                  {3124, 3096, 3068, 1668, 1660, 1604}});
constexpr auto kImx536Gmrwt = T16(
    {{16, 16, 12, 32, 32, 24}, {16, 16, 12, 32, 24, 24}, {16, 16, 12, 16, 16, 12}, {16, 16, 12, 16, 16, 12}});
constexpr auto kImx536Gtwait = T16({{116, 112, 76, 232, 224, 152},
                                    {112, 92, 76, 200, 176, 152},
                                    {116, 112, 76, 116, 112, 76},
                                    {112, 92, 76, 116, 112, 76}});
constexpr auto kImx536Gsdly = T16({{52, 12, 32, 104, 96, 64},
                                   {48, 40, 32, 88, 80, 64},
                                   {52, 12, 32, 52, 48, 32},
                                   {48, 40, 32, 52, 48, 32}});
constexpr auto kImx536Fps = Fps(123456, 2400, 123456, 2400);

constexpr auto kImx537Hmax = T32({{122, 124, 190, 61, 65, 95},
                                  {122, 124, 190, 122, 129, 190},
                                  {122, 136, 190, 65, 77, 95},
                                  {122, 136, 190, 122, 129, 190}});
constexpr auto kImx537Vmax = T32({{2352, 2308, 2288, 1472, 1456, 1344},
                                  {2352, 2336, 2288, 1456, 1400, 1344},
                                  {2348, 2304, 2284, 1276, 1268, 1212},
                                  {2348, 2332, 2284, 1276, 1268, 1212}});
constexpr auto kImx537Gmrwt = T16(
    {{16, 16, 12, 32, 32, 24}, {16, 16, 12, 32, 32, 24}, {16, 16, 12, 16, 16, 12}, {16, 16, 12, 16, 16, 12}});
constexpr auto kImx537Gtwait = T16({{116, 112, 76, 232, 224, 152},
                                    {112, 92, 76, 224, 184, 152},
                                    {116, 112, 76, 116, 112, 76},
                                    {116, 104, 76, 116, 112, 76}});
constexpr auto kImx537Gsdly = T16({{52, 12, 32, 104, 96, 64},
                                   {52, 48, 32, 96, 80, 64},
                                   {52, 12, 32, 52, 48, 32},
                                   {52, 48, 32, 52, 48, 32}});
constexpr auto kImx537Fps = Fps(123456, 2460, 123456, 2460);

// The IMX487 is always monochrome; its colour rows repeat the monochrome ones.
constexpr auto kImx487Hmax = T32({{122, 124, 190, 61, 65, 95},
                                  {122, 124, 190, 61, 65, 95},
                                  {130, 157, 190, 71, 84, 96},
                                  {130, 157, 190, 71, 84, 96}});
constexpr auto kImx487Vmax = T32({{3136, 3092, 3072, 1864, 1848, 1736},
                                  {3128, 3100, 3072, 1816, 1776, 1736},
                                  {3136, 3092, 3072, 1864, 1848, 1736},
                                  {3128, 3100, 3072, 1816, 1776, 1736}});
constexpr auto kImx487Gmrwt = T16(
    {{16, 16, 12, 32, 32, 24}, {16, 16, 12, 32, 24, 24}, {16, 16, 12, 32, 32, 24}, {16, 16, 12, 32, 24, 24}});
constexpr auto kImx487Gtwait = T16({{116, 112, 76, 232, 224, 152},
                                    {112, 92, 76, 200, 176, 152},
                                    {116, 112, 76, 232, 224, 152},
                                    {112, 92, 76, 200, 176, 152}});
constexpr auto kImx487Gsdly = T16({{52, 12, 32, 104, 96, 64},
                                   {48, 40, 32, 88, 80, 64},
                                   {52, 12, 32, 104, 96, 64},
                                   {48, 40, 32, 88, 80, 64}});

// This build holds no timing for the second group (IMX540 to IMX542, IMX545 to IMX548).
constexpr auto kUnset32 = T32(kUnset);
constexpr auto kUnset16 = T16(kUnset);
constexpr auto kUnsetFps = Fps(123456, 123456, 123456, 123456);
constexpr auto kImx547WidthHmax = UnsetWidthHmax();

constexpr auto kDualAdc418 = DualAdc(418);
constexpr auto kDualAdc380 = DualAdc(380);

constexpr TIMXv4DataOutputDelayLines kImx530Delays[4] = {{0, 0, {21, 21}, {4, 8}, {4, 8}},
                                                         {1, 0, {17, 17}, {0, 0}, {0, 0}},
                                                         {0, 0, {21, 13}, {4, 4}, {4, 4}},
                                                         {1, 0, {17, 13}, {0, 0}, {0, 0}}};

constexpr TIMXv4ChipID8Row Zeros(uint16_t last) { return {0, last, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0}; }


constexpr imxv4::AdcSettings kAdc530 = {{25, 178, 134}, {137, 176, 34}, {13, 177, 67}};
constexpr imxv4::AdcSettings kAdc531 = {{145, 177, 100}, {101, 176, 25}, {201, 176, 50}};
constexpr imxv4::AdcSettings kAdc535 = {{81, 177, 84}, {85, 176, 21}, {169, 176, 42}};
constexpr imxv4::AdcSettings kAdc536 = {{81, 177, 84}, {33, 176, 8}, {65, 176, 16}};
constexpr imxv4::AdcSettings kAdc537 = {{81, 177, 84}, {17, 176, 4}, {33, 176, 8}};

}  // namespace

extern "C" {
const TIMXv4SensorParams IMX530SensorParams = {5328, 4608}, IMX531SensorParams = {4512, 4512},
                         IMX532SensorParams = {5328, 3040}, IMX535SensorParams = {4128, 3008},
                         IMX536SensorParams = {2848, 2848}, IMX537SensorParams = {2464, 2064},
                         IMX540SensorParams = {5328, 4608}, IMX541SensorParams = {4512, 4512},
                         IMX542SensorParams = {5328, 3040}, IMX545SensorParams = {4128, 3008},
                         IMX546SensorParams = {2856, 2848}, IMX547SensorParams = {2472, 2064},
                         IMX548SensorParams = {2472, 2064}, IMX487SensorParams = {2848, 2848};
const TIMXv4Timing32* IMX532HmaxValues = kImx530Hmax.data();
const TIMXv4Timing32* IMX542HmaxValues = kUnset32.data();
const TIMXv4Timing16* IMX542GmrwtValues = kUnset16.data();
const TIMXv4Timing16* IMX542GsdlyValues = kUnset16.data();
const TIMXv4FpsMax* IMX532FpsMaxValues = kImx530Fps.data();
const TIMXv4DataOutputDelayLines IMX535TIMXv4DataOutputDelayLinesBaseValues[4] = {
    {0, 0, {29, 25}, {8, 8}, {8, 8}},
    {1, 0, {21, 17}, {0, 0}, {0, 0}},
    {0, 0, {25, 17}, {4, 4}, {4, 4}},
    {1, 0, {21, 13}, {0, 0}, {0, 0}}};
const TIMXv4DataOutputDelayLines IMX540TIMXv4DataOutputDelayLinesBaseValues[4] = {
    {0, 0, {11, 9}, {4, 4}, {4, 4}},
    {1, 0, {11, 9}, {0, 0}, {0, 0}},
    {0, 0, {11, 9}, {4, 4}, {4, 4}},
    {1, 0, {11, 7}, {0, 0}, {0, 0}}};
const uint8_t IMX531ChipID8Addresses[9] = {0x4C, 0x4E, 0x4F, 0x74, 0x76, 0x77, 0x9C, 0x9E, 0x9F};
const TIMXv4ChipID8Row IMX531ChipID8Values[] = {Zeros(471), Row(472, 971, 884), Row(972, 2312, 2001),
                                                Row(2313, 3645, 3097), Row(3646, 9999, 4095)};
const uint8_t IMX541ChipID8Addresses[9] = {0x4C, 0x4E, 0x4F, 0x74, 0x76, 0x77, 0x9C, 0x9E, 0x9F};
const TIMXv4ChipID8Row IMX541ChipID8Values[] = {Zeros(521),
                                                Row(522, 569, 203),
                                                Row(570, 575, 297),
                                                Row(576, 688, 308),
                                                Row(689, 817, 534),
                                                Row(818, 953, 792),
                                                Row(954, 1199, 1064),
                                                Row(1200, 1546, 1556),
                                                Row(1547, 1841, 2250),
                                                Row(1842, 2147, 2840),
                                                Row(2148, 2508, 3452),
                                                Row(2509, 9999, 4095)};
}

namespace {

// Pointer cells for the tables reached directly.
constexpr const TIMXv4Timing32* kP530Hmax = kImx530Hmax.data();
constexpr const TIMXv4Timing32* kP530Vmax = kImx530Vmax.data();
constexpr const TIMXv4Timing16* kP530Gmrwt = kImx530Gmrwt.data();
constexpr const TIMXv4Timing16* kP530Gtwait = kImx530Gtwait.data();
constexpr const TIMXv4Timing16* kP530Gsdly = kImx530Gsdly.data();
constexpr const TIMXv4FpsMax* kP530Fps = kImx530Fps.data();
constexpr const TIMXv4Timing32* kP531Hmax = kImx531Hmax.data();
constexpr const TIMXv4Timing32* kP531Vmax = kImx531Vmax.data();
constexpr const TIMXv4Timing16* kP531Gmrwt = kImx531Gmrwt.data();
constexpr const TIMXv4Timing16* kP531Gtwait = kImx531Gtwait.data();
constexpr const TIMXv4Timing16* kP531Gsdly = kImx531Gsdly.data();
constexpr const TIMXv4FpsMax* kP531Fps = kImx531Fps.data();
constexpr const TIMXv4Timing32* kP532Vmax = kImx532Vmax.data();
constexpr const TIMXv4Timing16* kP532Gmrwt = kImx532Gmrwt.data();
constexpr const TIMXv4Timing16* kP532Gtwait = kImx532Gtwait.data();
constexpr const TIMXv4Timing16* kP532Gsdly = kImx532Gsdly.data();
constexpr const TIMXv4Timing32* kP535Hmax = kImx535Hmax.data();
constexpr const TIMXv4Timing32* kP535Vmax = kImx535Vmax.data();
constexpr const TIMXv4Timing16* kP535Gmrwt = kImx535Gmrwt.data();
constexpr const TIMXv4Timing16* kP535Gtwait = kImx535Gtwait.data();
constexpr const TIMXv4Timing16* kP535Gsdly = kImx535Gsdly.data();
constexpr const TIMXv4FpsMax* kP535Fps = kImx535Fps.data();
constexpr const TIMXv4Timing32* kP536Hmax = kImx536Hmax.data();
constexpr const TIMXv4Timing32* kP536Vmax = kImx536Vmax.data();
constexpr const TIMXv4Timing16* kP536Gmrwt = kImx536Gmrwt.data();
constexpr const TIMXv4Timing16* kP536Gtwait = kImx536Gtwait.data();
constexpr const TIMXv4Timing16* kP536Gsdly = kImx536Gsdly.data();
constexpr const TIMXv4FpsMax* kP536Fps = kImx536Fps.data();
constexpr const TIMXv4Timing32* kP537Hmax = kImx537Hmax.data();
constexpr const TIMXv4Timing32* kP537Vmax = kImx537Vmax.data();
constexpr const TIMXv4Timing16* kP537Gmrwt = kImx537Gmrwt.data();
constexpr const TIMXv4Timing16* kP537Gtwait = kImx537Gtwait.data();
constexpr const TIMXv4Timing16* kP537Gsdly = kImx537Gsdly.data();
constexpr const TIMXv4FpsMax* kP537Fps = kImx537Fps.data();
constexpr const TIMXv4Timing32* kP487Hmax = kImx487Hmax.data();
constexpr const TIMXv4Timing32* kP487Vmax = kImx487Vmax.data();
constexpr const TIMXv4Timing16* kP487Gmrwt = kImx487Gmrwt.data();
constexpr const TIMXv4Timing16* kP487Gtwait = kImx487Gtwait.data();
constexpr const TIMXv4Timing16* kP487Gsdly = kImx487Gsdly.data();
constexpr const TIMXv4Timing32* kPUnset32 = kUnset32.data();
constexpr const TIMXv4Timing16* kPUnset16 = kUnset16.data();
constexpr const TIMXv4FpsMax* kPUnsetFps = kUnsetFps.data();

using imxv4::Group;
using imxv4::SensorInfo;

// Second-group entry: no timing in this build.
constexpr SensorInfo Second(int32_t type, const char* name, const TIMXv4SensorParams* size, int32_t offsetNs,
                            bool standby, const int32_t (&blank)[2][2], int32_t fallRows,
                            const TIMXv4Timing32* const* hmax, const TIMXv4Timing16* const* gmrwt,
                            const TIMXv4Timing16* const* gsdly, const TIMXv4WidthHmax* width,
                            const uint8_t* chipAddresses, const TIMXv4ChipID8Row* chipRows) {
  return {type,          name,        Group::Second, size,    68,
          offsetNs,      8,           true,          standby, blank,
          fallRows,      hmax,        &kPUnset32,    gmrwt,   &kPUnset16,
          gsdly,         &kPUnsetFps, nullptr,       width,   IMX540TIMXv4DataOutputDelayLinesBaseValues,
          chipAddresses, chipRows,    nullptr};
}

// clang-format off
// type, name, group, size, black rows, exposure offset, step, white balance, second standby, blank
// rows, trigger-fall rows; HMAX, VMAX, GMRWT, GTWAIT, GSDLY, frame-rate limits; dual-ADC line
// length, width formula, delays, chip ID 8 set, ADC settings.
constexpr SensorInfo kSensors[] = {
    {74, "IMX530", Group::DualAdc, &IMX530SensorParams, 64, 2460, 16, true, false, kBlank530, 9,
     &kP530Hmax, &kP530Vmax, &kP530Gmrwt, &kP530Gtwait, &kP530Gsdly, &kP530Fps,
     kDualAdc418.data(), nullptr, kImx530Delays, IMX531ChipID8Addresses, IMX531ChipID8Values, &kAdc530},
    {80, "IMX531", Group::DualAdc, &IMX531SensorParams, 64, 2460, 16, true, false, kBlank530, 9,
     &kP531Hmax, &kP531Vmax, &kP531Gmrwt, &kP531Gtwait, &kP531Gsdly, &kP531Fps,
     kDualAdc418.data(), nullptr, kImx530Delays, IMX531ChipID8Addresses, IMX531ChipID8Values, &kAdc531},
    {81, "IMX532", Group::DualAdc, &IMX532SensorParams, 64, 2460, 16, true, false, kBlank530, 9,
     &IMX532HmaxValues, &kP532Vmax, &kP532Gmrwt, &kP532Gtwait, &kP532Gsdly, &IMX532FpsMaxValues,
     kDualAdc418.data(), nullptr, kImx530Delays, IMX531ChipID8Addresses, IMX531ChipID8Values, &kAdc530},
    {84, "IMX535", Group::DualAdc, &IMX535SensorParams, 64, 2500, 16, true, false, kBlank535, 9,
     &kP535Hmax, &kP535Vmax, &kP535Gmrwt, &kP535Gtwait, &kP535Gsdly, &kP535Fps,
     kDualAdc380.data(), nullptr, IMX535TIMXv4DataOutputDelayLinesBaseValues, nullptr, nullptr, &kAdc535},
    {85, "IMX536", Group::DualAdc, &IMX536SensorParams, 64, 2500, 16, true, false, kBlank536, 9,
     &kP536Hmax, &kP536Vmax, &kP536Gmrwt, &kP536Gtwait, &kP536Gsdly, &kP536Fps,
     kDualAdc380.data(), nullptr, IMX535TIMXv4DataOutputDelayLinesBaseValues, nullptr, nullptr, &kAdc536},
    {86, "IMX537", Group::DualAdc, &IMX537SensorParams, 64, 2500, 16, true, false, kBlank537, 9,
     &kP537Hmax, &kP537Vmax, &kP537Gmrwt, &kP537Gtwait, &kP537Gsdly, &kP537Fps,
     kDualAdc380.data(), nullptr, IMX535TIMXv4DataOutputDelayLinesBaseValues, nullptr, nullptr, &kAdc537},
    {94, "IMX487", Group::DualAdc, &IMX487SensorParams, 64, 2470, 16, false, false, kBlank536, 9,
     &kP487Hmax, &kP487Vmax, &kP487Gmrwt, &kP487Gtwait, &kP487Gsdly, &kP536Fps,
     kDualAdc380.data(), nullptr, IMX535TIMXv4DataOutputDelayLinesBaseValues, nullptr, nullptr, &kAdc536},
    Second(77, "IMX540", &IMX540SensorParams, 2460, false, kBlank540, 19, &kPUnset32, &kPUnset16, &kPUnset16,
           nullptr, IMX541ChipID8Addresses, IMX541ChipID8Values),
    Second(78, "IMX541", &IMX541SensorParams, 2460, false, kBlank540, 19, &kPUnset32, &kPUnset16, &kPUnset16,
           nullptr, IMX541ChipID8Addresses, IMX541ChipID8Values),
    Second(79, "IMX542", &IMX542SensorParams, 2460, false, kBlank540, 19, &IMX542HmaxValues, &IMX542GmrwtValues,
           &IMX542GsdlyValues, nullptr, IMX541ChipID8Addresses, IMX541ChipID8Values),
    Second(87, "IMX545", &IMX545SensorParams, 2500, true, kBlank545, 5, &kPUnset32, &kPUnset16, &kPUnset16,
           nullptr, nullptr, nullptr),
    Second(88, "IMX546", &IMX546SensorParams, 2500, true, kBlank545, 5, &kPUnset32, &kPUnset16, &kPUnset16,
           nullptr, nullptr, nullptr),
    Second(89, "IMX547", &IMX547SensorParams, 2500, true, kBlank545, 5, &kPUnset32, &kPUnset16, &kPUnset16,
           kImx547WidthHmax.data(), nullptr, nullptr),
    Second(90, "IMX548", &IMX548SensorParams, 2500, true, kBlank545, 5, &kPUnset32, &kPUnset16, &kPUnset16,
           nullptr, nullptr, nullptr),
};
// clang-format on

}  // namespace

namespace imxv4 {

const SensorInfo* FindSensor(int32_t type) {
  if (kVariant.secondSensorTables) return FindSensorSecondSet(type);
  for (const SensorInfo& s : kSensors)
    if (s.type == type) return &s;
  return nullptr;
}

}  // namespace imxv4
