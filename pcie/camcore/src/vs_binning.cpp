// The binning stage: its control word and the scaling packet that describes it to the sensor controller.
#include "camcore/video_stream.h"

#include <cstring>

#include "camcore/build_variant.h"
#include "camcore/custom_command_manager.h"
#include "camcore/fpgauio.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sensor_framework.h"

namespace {

// Encodes binning settings into a control word and delivers it in one of two ways.
// vs_binning_config writes the word to the stage's register, while the scaling packet puts it,
// with the picture size, into a user-data element of the sensor controller. Both use the same
// encoder, so a change to the bit layout reaches both. A further function sums up the sizes of
// several picture areas.
FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};

void Write(VsBinning* d, uint32_t offset, uint32_t value) {
  if (d && d->head.base != kFpgaFunctionAbsent) IoWrite32(d->head.base, offset, value);
}

// Groups factors into classes: 2 and 3 give 1, 4 to 6 give 2, 7 to 12 give 3, and 13 or more give
// 4.
int32_t FactorClass(uint32_t product) {
  if (product <= 1) return 0;
  if (product <= 3) return 1;
  if (product <= 6) return 2;
  if (product < 13) return 3;
  return 4;
}

constexpr uint32_t kClassCode[] = {0, 1, 2, 4, 8};

// Copying bytes lets data have any alignment; the word keeps the machine's byte order.
void PutWord(uint8_t* data, int index, uint32_t value) { std::memcpy(data + 4 * index, &value, 4); }

}  // namespace

int vs_binning_init(VsBinning* device) {
  if (!device) return -1;
  return alt_dev_llist_insert(&device->head, &g_list);
}

VsBinning* vs_binning_open(const char* name) { return reinterpret_cast<VsBinning*>(alt_find_dev(name, &g_list)); }

// Returns -1 for null or out-of-range settings and 0 when neither direction is binned. A valid
// word uses only the low 24 bits, so it can't be mistaken for the negative error value.
int32_t vs_binning_ctrl_word(VsBinning*, const VsBinningSettings* s) {
  if (!s) return -1;
  if (s->horizontalClass < 0 || s->verticalClass < 0 || s->horizontalClass > 4 || s->verticalClass > 4) return -1;
  if (s->horizontalClass == 0 && s->verticalClass == 0) return 0;
  // Bit 0 is set in every binning word, bit 1 follows flag and bit 2 follows smartRecall.
  const uint32_t byte0 = s->flag ? (s->smartRecall ? 7 : 3) : (s->smartRecall ? 5 : 1);
  uint32_t byte1 = kClassCode[s->horizontalClass] | (s->h1 ? 0x20 : 0) | (s->h2 ? 0x10 : 0) | (s->h3 ? 0x40 : 0);
  if (!s->flag && (s->h1 || s->h3) && s->horizontalClass >= 2) byte1 |= 0x80;
  const uint32_t byte2 = kClassCode[s->verticalClass] | (s->v1 ? 0x20 : 0) | (s->v2 ? 0x10 : 0) | (s->v3 ? 0x40 : 0);
  return static_cast<int32_t>(byte0 | byte1 << 8 | byte2 << 16);
}

int vs_binning_config(VsBinning* device, const VsBinningSettings* settings) {
  // Refused settings leave the register untouched.
  const int32_t word = vs_binning_ctrl_word(device, settings);
  if (word < 0) return -1;
  Write(device, 0x00, static_cast<uint32_t>(word));
  return 0;
}

int vs_binning_get_shiftVectors(VsBinning*, const VsBinningSettings*, uint8_t* out10) {
  if (out10) std::memset(out10, 0, 10);
  return 0;
}

int vs_binning_set_dimensions(VsBinning* device, uint32_t width, uint32_t height) {
  if (!device || device->pixelsPerBeat == 0) return -1;
  Write(device, 0x04, width / device->pixelsPerBeat);
  Write(device, 0x08, height);
  return 0;
}

int32_t VS_SetScalingDynVarPacket(uint32_t h1, uint32_t v1, uint32_t h2, uint32_t v2, uint32_t h3, uint32_t v3,
                                  int flag, uint32_t width, uint32_t height) {
  ControlChunk* element = nullptr;
  const int fetched = SensorCtrlGetUserDataElement(kUserDataElementIndexBinning, &element);
  if (fetched != 0) return fetched;
  if (!element || !element->data || element->length < 22) return -4;
  const uint32_t p = h1 * h2 * h3;
  const uint32_t q = v1 * v2 * v3;
  VsBinningSettings s = {};
  // Factors 1, 2, 1 in both directions give class 1 with the first two marks set, so bytes 1 and 2
  // are 0x31; with flag and smart recall off the word is 0x313101.
  s.horizontalClass = FactorClass(p);
  s.verticalClass = FactorClass(q);
  // The settings' marks are comparisons between the factors, not copies of the parameters with the
  // same names.
  s.h1 = h3 < h2;
  s.h2 = h2 * h3 > 1;
  s.h3 = h1 > 1;
  s.v1 = v3 < v2;
  s.v2 = v2 * v3 > 1;
  s.v3 = v1 > 1;
  s.flag = flag ? 1 : 0;
  s.smartRecall = CCM_IsSmartFrameRecallEnabled() ? 1 : 0;
  const int32_t word = vs_binning_ctrl_word(vs_binning_open("/dev/vs_binning_0"), &s);
  // Clears the whole element, so everything after the three words below reads as zero.
  std::memset(element->data, 0, element->length);
  PutWord(element->data, 0, static_cast<uint32_t>(word));
  // The width is multiplied back by the horizontal factor and given in beats: factor 2, width 1024
  // and 8 pixels per beat make 256.
  PutWord(element->data, 1, static_cast<uint32_t>(uint64_t(p) * width / kVariant.beatPixels));
  PutWord(element->data, 2, q * height);
  return word;
}

int VS_SetMultiAOIDynVarPacket(const SensorArea* columns, const SensorArea* rows, int count, int32_t results[4]) {
  if (results && columns && rows) {
    // The areas follow each other in the combined image, which starts at its origin.
    results[0] = results[1] = results[2] = results[3] = 0;
    for (int i = 0; i < count; ++i) {
      // Both ends are inclusive, so first 0 and last 99 add 100. Disabled areas add nothing.
      if (columns[i].enable) results[0] += columns[i].last - columns[i].first + 1;
      if (rows[i].enable) results[1] += rows[i].last - rows[i].first + 1;
    }
  }
  ControlChunk* element = nullptr;
  const int fetched = SensorCtrlGetUserDataElement(kUserDataElementIndexAoiAndSequencerSet, &element);
  if (fetched == 0) CheckSensorPLLUnlocked();
  return fetched;
}
