// The white-balance function: one gain per Bayer position, or a shadow that stands in for its registers.
#include "camcore/video_stream.h"

#include <algorithm>

#include "camcore/build_variant.h"
#include "camcore/fpgauio.h"

namespace {

// Turns four gains, given in 1/10000, into fixed-point coefficients for the four Bayer positions.
// Configuration stores a channel map for the Bayer code, and the set function uses it to decide
// which gain each position gets, so it has to run first. The results go to a shadow array if the
// device has one, otherwise to the registers.
FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};

void Write(VideoStreamWhiteBalance* d, int shadowIndex, uint32_t offset, uint32_t value) {
  // Index 0 of the shadow is the control word and 1 to 4 are the gains, so it needs room for five
  // values.
  if (d->shadow) d->shadow[shadowIndex] = static_cast<uint16_t>(value);
  else if (d->head.base != kFpgaFunctionAbsent) IoWrite32(d->head.base, offset, value);
}

uint8_t MapByte(uint32_t map, int n) { return static_cast<uint8_t>(map >> (8 * n)); }

}  // namespace

// This FPGA build has no white-balance registers; the sensor controller applies the shadow.
VideoStreamWhiteBalance g_videoStreamWhiteBalance0 = {
    {nullptr, nullptr, "/dev/video_stream_whitebalance_0", kFpgaFunctionAbsent}, kVariant.beatPixels, 12, 8, 8, 0, 0,
    nullptr};

int video_stream_whitebalance_init(VideoStreamWhiteBalance* device) {
  if (!device) return -1;
  device->channelMap = 0;
  device->polarisationFilter = 0;
  return alt_dev_llist_insert(&device->head, &g_list);
}

VideoStreamWhiteBalance* video_stream_whitebalance_open(const char* name) {
  return reinterpret_cast<VideoStreamWhiteBalance*>(alt_find_dev(name, &g_list));
}

int video_stream_whitebalance_config(VideoStreamWhiteBalance* device, int bayerCode) {
  if (!device) return -1;
  static constexpr uint32_t kWide[] = {0x00030201, 0x02010003, 0x01020300, 0x03000102};
  static constexpr uint32_t kNarrow[] = {0x01020300, 0x03000102, 0x00030201, 0x02010003};
  // Map bytes 0 to 3 hold the positions of gains A, D, B and C: 0x00030201 puts C, A, D, B at
  // positions 0 to 3. Other codes keep the previous map.
  if (bayerCode >= 1 && bayerCode <= 4)
    device->channelMap = device->layout >= 2 ? kWide[bayerCode - 1] : kNarrow[bayerCode - 1];
  return 0;
}

uint32_t video_stream_whitebalance_get_granularity(VideoStreamWhiteBalance* device) {
  return device ? 10000u >> device->granularityShift : 0;
}

uint32_t video_stream_whitebalance_get_maximum_multiplication_value(VideoStreamWhiteBalance* device) {
  // Just below the limit: a maxShift of 8 gives 2559999, that is 255.9999.
  return device ? (10000u << device->maxShift) - 1 : 0;
}

int video_stream_whitebalance_set(VideoStreamWhiteBalance* device, uint32_t gainA, uint32_t gainB, uint32_t gainC,
                                  uint32_t gainD) {
  if (!device) return -1;
  const uint32_t largest = video_stream_whitebalance_get_maximum_multiplication_value(device);
  gainA = std::min(gainA, largest);
  gainB = std::min(gainB, largest);
  gainC = std::min(gainC, largest);
  gainD = std::min(gainD, largest);
  const uint32_t map = device->channelMap;
  for (int i = 0; i < 4; ++i) {
    // Gain B is the default, so map byte 2 is never compared.
    uint32_t gain = gainB;
    if (i == MapByte(map, 1)) gain = gainD;
    else if (i == MapByte(map, 0)) gain = gainA;
    else if (i == MapByte(map, 3)) gain = gainC;
    // With a shift of 8, 12500 becomes 256 x 12500 / 10000 = 320.
    const uint64_t value = (uint64_t(1) << device->granularityShift) * gain / 10000;
    Write(device, 1 + i, 0x30 + 4 * i, static_cast<uint32_t>(value));
  }
  const bool any = gainA || gainB || gainC || gainD;
  // Four zero gains switch the function off; otherwise the word is 1, or 17 with the polarisation
  // filter.
  Write(device, 0, 0x00, any ? device->polarisationFilter * 16u + 1 : 0);
  return 0;
}

int video_stream_whitebalance_use_polfilter(VideoStreamWhiteBalance* device, int on) {
  if (!device) return -1;
  // Takes effect at the next video_stream_whitebalance_set, which builds the control word.
  device->polarisationFilter = on ? 1 : 0;
  return 0;
}
