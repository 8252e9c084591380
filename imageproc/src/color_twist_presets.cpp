// The input colour-correction presets and output colour-space matrices of the colour twist front end.
#include "color_twist_presets.h"

#include <cstdio>

namespace zo::colortwist {
namespace {

constexpr int32_t kMethodWPPLS = 0x10000000;
constexpr int32_t kMethodCIECAM16 = 0x20000000;

const InputPreset kSensorPresets[] = {
    {"Aptina_AR0331_CIECAM16", 0x20010015},  {"Aptina_MT9F002_CIECAM16", 0x2001001A},
    {"Aptina_MT9J003_CIECAM16", 0x20010011}, {"Aptina_MT9M021_CIECAM16", 0x20010002},
    {"Aptina_MT9M023_CIECAM16", 0x20010003}, {"Aptina_MT9P031_CIECAM16", 0x20010006},
    {"Aptina_AR0135_CIECAM16", 0x2001002A},  {"Aptina_MT9V034_CIECAM16", 0x20010001},
    {"CMOSIS_CMV2000_CIECAM16", 0x20010012}, {"CMOSIS_CMV4000_CIECAM16", 0x20010013},
    {"e2v_EV76C560_CIECAM16", 0x20010004},   {"e2v_EV76C570_CIECAM16", 0x20010014},
    {"Sony_ICX204_CIECAM16", 0x20010016},    {"Sony_ICX267_CIECAM16", 0x2001000B},
    {"Sony_ICX274_CIECAM16", 0x2001000C},    {"Sony_ICX414_CIECAM16", 0x20010008},
    {"Sony_ICX415_CIECAM16", 0x20010009},    {"Sony_ICX424_CIECAM16", 0x20010007},
    {"Sony_ICX445_CIECAM16", 0x2001000A},    {"Sony_ICX625_CIECAM16", 0x20010019},
    {"Sony_ICX655_CIECAM16", 0x2001000D},    {"Sony_ICX674_CIECAM16", 0x2001000E},
    {"Sony_ICX694_CIECAM16", 0x2001000F},    {"Sony_ICX814_CIECAM16", 0x20010010},
    {"Sony_ICX834_CIECAM16", 0x20010018},    {"Sony_IMX174_CIECAM16", 0x20010017},
    {"Sony_IMX178_CIECAM16", 0x20010026},    {"Sony_IMX249_CIECAM16", 0x2001001B},
    {"Sony_IMX250_CIECAM16", 0x2001001C},    {"Sony_IMX420_CIECAM16", 0x20010027},
    {"Sony_IMX540_CIECAM16", 0x20010029}};

// Camera groups 2 .. 5: entries per method (WPPLS, CIECAM16).
struct GroupSize {
  int group;
  int wppls;
  int ciecam16;
};
const GroupSize kCameraGroups[] = {{2, 26, 26}, {3, 9, 10}, {4, 8, 8}, {5, 20, 20}};

constexpr double kMT9V034[3][3] = {
    {0.61441, 0.25853, 0.09117}, {0.14369, 0.96211, -0.10579}, {-0.11412, -0.34463, 1.28391}};
constexpr int32_t kUnnamedSensorId = 0x20010028;

// Camera entries carry neutral names: their matrices are not known here and stay the identity.
void AddCameraGroup(std::vector<InputPreset>& presets, int group, int count, int32_t method, const char* suffix) {
  for (int n = 1; n <= count; ++n) {
    char name[64];
    std::snprintf(name, sizeof(name), "ColorCamera%02d_%02d_%s", group, n, suffix);
    presets.push_back({name, method | (group << 16) | n});
  }
}

std::vector<InputPreset> BuildPresets() {
  std::vector<InputPreset> presets(std::begin(kSensorPresets), std::end(kSensorPresets));
  for (const GroupSize& g : kCameraGroups) AddCameraGroup(presets, g.group, g.ciecam16, kMethodCIECAM16, "CIECAM16");
  for (const GroupSize& g : kCameraGroups) AddCameraGroup(presets, g.group, g.wppls, kMethodWPPLS, "WPPLS");
  return presets;
}

void Copy(const double (&source)[3][3], double matrix[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrix[r][c] = source[r][c];
}

constexpr double kOutput[5][3][3] = {
    {{2.0213974, -0.6288806, -0.3515975}, {-1.0081799, 1.9737207, 0.0344593}, {0.0295489, -0.1449024, 1.3892953}},
    {{3.228027, -1.6654528, -0.5053573}, {-1.0081799, 1.9737207, 0.0344593}, {0.0741072, -0.2358725, 1.4474696}},
    {{1.4728701, -0.1853286, -0.2762481}, {-0.525383, 1.4571944, 0.0681886}, {0.0351745, -0.0975596, 1.2972735}},
    {{2.2421113, -0.6205016, -0.3785906}, {-1.0645808, 2.0604922, 0.0456425}, {0.0147698, -0.1300318, 1.115262}},
    {{3.5654731, -1.6913141, -0.5485343}, {-1.0664838, 2.0641755, 0.0457241}, {0.0612245, -0.2244898, 1.1632653}}};

}  // namespace

const std::vector<InputPreset>& InputPresets() {
  static const std::vector<InputPreset> presets = BuildPresets();
  return presets;
}

bool InputPresetMatrix(int32_t id, double matrix[3][3]) {
  if (id == 0x20010001 || id == 0x20020001) {
    Copy(kMT9V034, matrix);
    return true;
  }
  bool known = id == kUnnamedSensorId;
  for (const InputPreset& p : InputPresets()) known = known || p.id == id;
  if (!known) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrix[r][c] = r == c ? 1.0 : 0.0;
  return true;
}

bool InputPresetIsIdentity(int32_t id) {
  double matrix[3][3];
  if (!InputPresetMatrix(id, matrix)) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (matrix[r][c] != (r == c ? 1.0 : 0.0)) return false;
  return true;
}

bool OutputMatrix(int mode, double matrix[3][3]) {
  if (mode < 1 || mode > 5) return false;
  Copy(kOutput[mode - 1], matrix);
  return true;
}

}  // namespace zo::colortwist
