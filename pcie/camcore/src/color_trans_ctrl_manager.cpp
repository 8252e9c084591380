// The colour transformation manager: ColorTransformationValue into the FPGA colour converter.
#include "camcore/color_trans_ctrl_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/feature_caps.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_framework.h"
#include "camcore/video_stream.h"

namespace {
// Feeds a 3x3 gain matrix and three offsets from registers into the colour converter at
// kConverterBase. RegisterColorTransCtrlManager stores the bit width and enable flag and registers
// the two callbacks. Initialization writes default values to the registers and sends them; later
// register writes reach ColorTransCtrlManagerUpdate, which resends the matrix or switches the
// converter. SendMatrix reads the registers each time, so a new value has to be in its register
// before the send.
constexpr char kName[] = "ColorTransCtrlManager";
constexpr uint32_t kConverterBase = 0x33200;  // the converter of the user matrix
int g_bitWidth = 12;
int g_enable = 1;

struct SensorTable {
  const char* names;  // space-separated, each name followed by a space
  double s[3][3];
};
const SensorTable kTables[] = {
    {"IMX174 IMX249 ", {{0.68307, 0.22175, 0.05929}, {0.16108, 0.99467, -0.15574}, {0.08020, -0.35082, 1.09578}}},
    {"IMX178 IMX226 ", {{0.65388, 0.25458, 0.05566}, {0.16494, 0.99411, -0.15905}, {0.04399, -0.31715, 1.09831}}},
    {"IMX183 ", {{0.55082, 0.40663, 0.00463}, {0.09350, 1.09294, -0.18989}, {0.05683, -0.34555, 1.12787}}},
    {"IMX250 IMX252 IMX264 IMX265 IMX255 IMX267 IMX253 IMX287 IMX273 IMX304 IMX342 IMX367 IMX387 IMX392 "
     "IMX250_ IMX252_ IMX253_ IMX255_ ",
     {{0.63422, 0.25346, 0.07643}, {0.13390, 0.98397, -0.11787}, {0.06018, -0.35460, 1.11958}}},
    {"IMX420 IMX428 IMX425 IMX432 IMX430 ",
     {{0.63032, 0.26127, 0.07253}, {0.12933, 0.99186, -0.12120}, {0.07086, -0.32452, 1.07882}}},
    {"IMX530 IMX531 IMX532 IMX535 IMX536 IMX537 IMX540 IMX541 IMX542 IMX545 IMX546 IMX547 IMX548 IMX565 IMX567 "
     "IMX568 ",
     {{0.61887, 0.30576, 0.03949}, {0.05114, 1.16748, -0.21862}, {0.10214, -0.43909, 1.16211}}},
};
// The left factor of the product in ColorTransDefaultMatrix: it is applied to the result of the
// sensor's own matrix.
constexpr double kOutput[3][3] = {{3.228027, -1.6654528, -0.5053573},
                                  {-1.0081799, 1.9737207, 0.0344593},
                                  {0.0741072, -0.2358725, 1.4474696}};

// A value in 1/10000, held to what an int32 carries.
int32_t Coefficient(float value) {
  const double scaled = static_cast<double>(value) * CTM_COEFFICIENT_SCALE;
  // Clamping does not catch a NaN, and converting one to an integer is undefined, so NaN and
  // infinities become 0.
  if (!std::isfinite(scaled)) return 0;
  // The cast drops the fraction: 1.5 gives 15000, while 0.9, held as a float just below 0.9, gives
  // 8999.
  return static_cast<int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

// The block as the converter takes it: the scale, then each row's three gains and its offset.
void SendMatrix() {
  ColorConverterMatrix m{};
  m.divisor = CTM_COEFFICIENT_SCALE;
  for (int i = 0; i < 3; ++i) {
    // The registers hold nine gains row by row and then the three offsets, whereas the converter
    // takes each offset as the fourth entry of its row. Row 1 is built from words 3, 4, 5 and 10.
    for (int j = 0; j < 3; ++j) m.rows[i][j] = Coefficient(ReadFieldFloat(CTM_VALUE_REGISTER + 4 * (3 * i + j)));
    m.rows[i][3] = Coefficient(ReadFieldFloat(CTM_VALUE_REGISTER + 36 + 4 * i));
  }
  // Every call is handed the complete block, so all rows are filled in before the first one is
  // sent.
  for (int row = 0; row < 3; ++row) video_stream_color_converter_update_matrix(kConverterBase, row, &m, 0);
}

int Initialize() {
  DM_GetSegmentOrDie(__func__, __LINE__, "ADV_RW_SEGMENT_OFFSET", ADV_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  return ColorTransCtrlManagerInitialize();
}
int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  return ColorTransCtrlManagerUpdate(reason, address, length);
}
}  // namespace

// Returns false and leaves the output untouched for a null name or one that is in no table.
bool ColorTransDefaultMatrix(const char* sensorName, double out[3][3]) {
  if (sensorName == nullptr) return false;
  // The added space makes the end of the name count, so that IMX25 does not match IMX250. The test
  // of the preceding character does the same for the start, so 250 does not match either.
  const std::string key = std::string(sensorName) + " ";
  for (const SensorTable& t : kTables) {
    const std::string names = t.names;
    const size_t at = names.find(key);
    if (at == std::string::npos || (at != 0 && names[at - 1] != ' ')) continue;
    double p[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) p[i][j] += kOutput[i][k] * t.s[k][j];
    double sums[3];
    for (int i = 0; i < 3; ++i) sums[i] = p[i][0] + p[i][1] + p[i][2];
    // If the smallest row sum is below 1, the whole matrix is scaled until that sum is 1, which
    // keeps the ratios between entries. A smallest sum of 0.8 gives a factor of 1.25, so equal
    // full-scale inputs reach full scale in every row.
    const double s = std::min(std::min(sums[1], sums[2]), sums[0]);
    const double factor = s < 1 ? 1 / s : 1;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[i][j] = p[i][j] * factor;
    return true;
  }
  return false;
}

// Only stores the settings; they take effect when initialization runs, so a later call does not
// alter the registers already written.
int RegisterColorTransCtrlManager(int bitWidth, int enable) {
  g_bitWidth = bitWidth;
  g_enable = enable;
  DM_RegisterInitializeFunction(kName, Initialize);
  DM_RegisterUpdateFunction(kName, Update);
  return 0;
}

int ColorTransCtrlManagerInitialize() {
  if (g_dbgMask & 0x2) dbgOutput("%s called\n", __func__);
  const SensorParameter* sensor = g_pSensorParameter;
  // Without a sensor, in another colour mode or above the line limit the feature is left out: no
  // capability bits are set, and 0 is returned because this is no error.
  if (sensor == nullptr || sensor->sensorInfo.colourMode != 1 || sensor->sensorWidth > CTM_LINE_LIMIT) return 0;
  namespace fc = featurecaps;
  for (const fc::Bit& b : {fc::kColorTransformationSelector, fc::kColorTransformationEnable,
                           fc::kColorTransformationValueSelector, fc::kColorTransformationValue})
    CAPS_SetBits(&g_capabilityStore, b.group, &b.bit, 1);
  const uint32_t rgbToRgb = 0;
  CAPS_SetBits(&g_capabilityStore, fc::kColorTransformationSelectorEntries, &rgbToRgb, 1);
  for (uint32_t value = 0; value < 12; ++value)  // Gain00 .. Offset2
    CAPS_SetBits(&g_capabilityStore, fc::kColorTransformationValueSelectorEntries, &value, 1);
  // Words 0, 4 and 8 are the diagonal of the row-wise matrix. They are set first so that a sensor
  // without a table keeps gains of 1 there.
  for (int i = 0; i < 3; ++i) WriteFieldFloat(CTM_VALUE_REGISTER + 4 * (4 * i), 1.0f);
  double p[3][3];
  if (ColorTransDefaultMatrix(GetSensorName(sensor->sensorInfo.type), p))
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) WriteFieldFloat(CTM_VALUE_REGISTER + 4 * (3 * i + j), static_cast<float>(p[i][j]));
  SendMatrix();
  const double b = g_bitWidth;
  // With 12 bits the gain limit is 4095 / 64, about 63.98, and the offset limit is 4095.
  const float gainRange = static_cast<float>((std::pow(2.0, b) - 1) / std::pow(2.0, b / 2));
  const float offsetRange = static_cast<float>(std::pow(2.0, b) - 1);
  // Four consecutive floats: gain minimum and maximum, then offset minimum and maximum.
  WriteFieldFloat(CTM_GAIN_MIN_REGISTER, -gainRange);
  WriteFieldFloat(CTM_GAIN_MIN_REGISTER + 4, gainRange);
  WriteFieldFloat(CTM_GAIN_MIN_REGISTER + 8, -offsetRange);
  WriteFieldFloat(CTM_GAIN_MIN_REGISTER + 12, offsetRange);
  // Comes after SendMatrix so that the converter is switched on with its matrix already loaded.
  if (g_enable == 1) {
    WriteField32(CTM_ENABLE_REGISTER, 1);
    video_stream_color_converter_enable(kConverterBase, 1);
  }
  return 0;
}

int ColorTransCtrlManagerUpdate(int reason, uint32_t address, uint64_t length) {
  if (reason != UPDATE_REASON_REGISTER_WRITE) return 0;
  if (g_dbgMask & 0x2) dbgOutput("%s called\n", __func__);
  // The two tests are independent because one write can cover both the enable register and the
  // values. Any enable value other than 1 switches the converter off.
  if (WriteOverlaps(address, length, CTM_ENABLE_REGISTER, 4))
    video_stream_color_converter_enable(kConverterBase, ReadField32(CTM_ENABLE_REGISTER) == 1);
  // A change to a single coefficient resends the whole matrix.
  if (WriteOverlaps(address, length, CTM_VALUE_REGISTER, CTM_VALUE_BYTES)) SendMatrix();
  return 0;
}
