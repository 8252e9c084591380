// The image statistics function's driver and the computations on its histograms.
#include "camcore/vs_statistic.h"

#include <algorithm>

#include "camcore/build_variant.h"
#include "camcore/fpgauio.h"

namespace {

// Drives the image statistics function and evaluates the histograms it delivers. The driver part
// keeps a shadow of the control word, whose bits decide how rows are programmed and whether the
// histogram memory is split into four blocks; configuration therefore comes before setting the
// area or asking for addresses. A measurement is requested, polled until its bit clears, and then
// read. The computing part works only on the data passed in: it assigns blocks to colours and
// counts pixels, and from these derives channel means and a brightness in percent.
constexpr uint32_t kControl = 0x00, kFirstColumn = 0x04, kFirstRow = 0x08, kLastColumn = 0x0C, kLastRow = 0x10;
constexpr uint32_t kPictureWidth = 0x14, kPictureHeight = 0x18, kFirstRow2 = 0x1C, kLastRow2 = 0x20;
constexpr uint32_t kTwoField = 1u << 5, kDoubledRows = 1u << 6;

FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};

// Write does no check of its own, so each function that touches registers asks this first.
bool Usable(const VsStatisticDevice* d) { return d != nullptr && d->head.base != FPGA_DEVICE_ABSENT; }
void Write(VsStatisticDevice* d, uint32_t offset, uint32_t value) { IoWrite32(d->head.base, offset, value); }

}  // namespace

VsStatisticDevice g_vsStatistic0 = {{nullptr, nullptr, "/dev/vs_statistic_0", 0xA0000}, kVariant.beatPixels, 2, 8, 32, 0x4000, 1, 0,
                                    0, 0, 0, 0, 0, 0};

int vs_statistic_init(VsStatisticDevice* d) {
  if (d == nullptr) return -1;
  return alt_dev_llist_insert(&d->head, &g_list);
}

VsStatisticDevice* vs_statistic_open(const char* name) {
  return reinterpret_cast<VsStatisticDevice*>(alt_find_dev(name, &g_list));
}

int vs_statistic_configure(VsStatisticDevice* d, const StatisticConfig* config) {
  if (!Usable(d) || config == nullptr) return -1;
  // Entry i is the control bit for config byte i: bytes[2] sets bit 2, which splits the histogram,
  // and bytes[3] sets bit 5, the two-field layout.
  static const int kBits[6] = {1, 3, 2, 5, 6, 4};
  uint32_t control = d->control & 1;
  for (int i = 0; i < 6; ++i)
    if (config->bytes[i]) control |= 1u << kBits[i];
  d->control = control;
  Write(d, kControl, control);
  return 0;
}

// The shadow's bit 0 follows the measurement (set by a request, taken from the register at each
// read), so that a configuration written while one runs does not cancel it.
int vs_statistic_request_new_statistic(VsStatisticDevice* d) {
  if (!Usable(d)) return -1;
  d->control |= 1;
  Write(d, kControl, d->control);
  return 0;
}

uint32_t vs_statistic_read_control_word(VsStatisticDevice* d) {
  if (!Usable(d)) return 0;
  const uint32_t value = IoRead32(d->head.base, kControl);
  // Only bit 0 comes from the register; the configured bits stay as the shadow has them.
  d->control = (d->control & ~1u) | (value & 1);
  return value;
}
uint32_t vs_statistic_ack_irq(VsStatisticDevice* d) { return vs_statistic_read_control_word(d); }
// An absent or null device counts as not done, so a loop that waits for completion needs its own
// way out.
int vs_statistic_is_done(VsStatisticDevice* d) { return Usable(d) && (vs_statistic_read_control_word(d) & 1) == 0; }
uint32_t vs_statistic_get_irq_nr(VsStatisticDevice* d) { return d ? d->irqNumber : 0; }

// Histograms start halfway into the device's window. With bit 2 set, block n follows at a quarter
// of the bins, four bytes each: for 256 bins, block 2 lies 2 x 64 x 4 = 512 bytes further. Without
// that bit n is ignored.
uint32_t vs_statistic_get_pointer(VsStatisticDevice* d, int n) {
  if (!Usable(d)) return 0;
  uint32_t address = d->head.base + d->windowBytes / 2;
  if (d->control & (1u << 2)) address += static_cast<uint32_t>(n) * ((1u << d->log2Bins) / 4) * 4;
  return address;
}

// Counts bins, not bytes: a quarter of them per block when bit 2 is set.
uint32_t vs_statistic_get_length(VsStatisticDevice* d) {
  if (d == nullptr) return 0;
  const uint32_t bins = 1u << d->log2Bins;
  return (d->control & (1u << 2)) ? bins / 4 : bins;
}

int32_t vs_statistic_get_nr_of_pixels(VsStatisticDevice* d) {
  if (d == nullptr) return -1;
  if (d->pixelsPerClock == 0 || d->divisor == 0) return 0;
  // Both divisions drop remainders: 1920 x 1080 at 8 pixels per clock and divisor 1 gives 259200.
  return static_cast<int32_t>(uint32_t(d->aoiHeight) * d->aoiWidth / d->pixelsPerClock / d->divisor);
}

int vs_statistic_check_picture_size(VsStatisticDevice* d, uint32_t width, uint32_t height) {
  if (!Usable(d) || d->pixelsPerClock == 0) return -1;
  d->pictureWidth = static_cast<int16_t>(width);
  d->pictureHeight = static_cast<uint16_t>(height);
  // The limit is 2^log2MaxPixels, times pixels per clock and the divisor, which counts as at least
  // 1. Values of log2MaxPixels above 30 skip the test.
  if (d->log2MaxPixels <= 30 &&
      uint64_t(width) * height > (uint64_t(1) << d->log2MaxPixels) * d->pixelsPerClock * uint64_t(std::max(d->divisor, 1)))
    return -1;
  Write(d, kPictureWidth, width / d->pixelsPerClock);
  Write(d, kPictureHeight, height);
  return 0;
}

// Uses the control bits and, in the two-field layout, the stored picture height, so
// vs_statistic_configure and vs_statistic_check_picture_size have to run before it.
int vs_statistic_set_aoi(VsStatisticDevice* d, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!Usable(d) || d->pixelsPerClock == 0) return -1;
  d->aoiX = static_cast<int16_t>(x);
  d->aoiY = static_cast<int16_t>(y);
  d->aoiWidth = static_cast<uint16_t>(width);
  d->aoiHeight = static_cast<uint16_t>(height);
  const int32_t ppc = d->pixelsPerClock;
  Write(d, kFirstColumn, static_cast<uint32_t>(x / ppc));
  // The last column is inclusive and in clocks: x 64 and width 128 at 8 pixels per clock give
  // columns 8 to 23.
  Write(d, kLastColumn, static_cast<uint32_t>((x + width) / ppc - 1));
  if (d->control & kTwoField) {
    Write(d, kFirstRow, static_cast<uint32_t>(2 * y));
    Write(d, kLastRow, static_cast<uint32_t>(2 * (y + height) - 2));
    // The second range is counted from the bottom of the picture. For picture height 1000, y 100
    // and height 200 the first range is 200 to 598 and the second 1402 to 1800.
    Write(d, kFirstRow2, static_cast<uint32_t>(2 * (d->pictureHeight - y - height) + 2));
    Write(d, kLastRow2, static_cast<uint32_t>(2 * (d->pictureHeight - y)));
  } else if (d->control & kDoubledRows) {
    Write(d, kFirstRow, static_cast<uint32_t>(2 * y));
    Write(d, kLastRow, static_cast<uint32_t>(2 * (y + height) - 2));
  } else {
    Write(d, kFirstRow, static_cast<uint32_t>(y));
    Write(d, kLastRow, static_cast<uint32_t>(y + height - 1));
  }
  return 0;
}

// Stores the block pointers themselves, so the blocks must outlive the use of data, and data->bins
// must be set before the call because the counts are summed over it.
void StatisticAssignChannels(int code, uint32_t* blocks[4], StatisticData* data) {
  // Channel order of the data: R, G1, G2, B.
  uint32_t** channels[4] = {&data->histogramR, &data->histogramG1, &data->histogramG2, &data->histogramB};
  int order[4] = {0, 1, 2, 3};  // channel of hardware block i
  switch (code) {
    case 1: order[0] = 1, order[1] = 0, order[2] = 3, order[3] = 2; break;  // G1 R B G2
    case 2: order[0] = 3, order[1] = 2, order[2] = 1, order[3] = 0; break;  // B G2 G1 R
    case 4: order[0] = 1, order[1] = 3, order[2] = 0, order[3] = 2; break;  // G1 B R G2
    default: break;
  }
  // Pointers are set before the sums below read through them. With code 2, block 0 goes to B and
  // block 3 to R.
  for (int i = 0; i < 4; ++i) *channels[order[i]] = blocks[i];
  int32_t* counts[4] = {&data->countR, &data->countG1, &data->countG2, &data->countB};
  for (int c = 0; c < 4; ++c) {
    int64_t sum = 0;
    for (uint32_t k = 0; k < data->bins; ++k) sum += (*channels[c])[k];
    *counts[c] = static_cast<int32_t>(sum);
  }
}

void StatisticChannelMeans(const StatisticData* d, StatisticResult* r) {
  r->meanR = r->meanG1 = r->meanG2 = r->meanB = 0;
  if (!d->colour) return;
  auto mean = [d](const uint32_t* h, int32_t count, float gain) -> float {
    // A missing histogram, no pixels or no gain yields 0 and avoids a division by zero.
    if (h == nullptr || count <= 0 || gain <= 0) return 0;
    double sum = 0;
    // Bin k stands for the values 4k to 4k + 3, whose middle is 4k + 1.5. The gain is applied
    // before the clip at 255 and divided out at the end: bin 40 at gain 2 gives 323, clipped to
    // 255, and counts as 127.5.
    for (uint32_t k = 0; k < d->bins; ++k) sum += std::min(255.0, double(gain) * (4.0 * k + 1.5)) * h[k];
    return static_cast<float>(sum / (double(count) * gain));
  };
  r->meanR = mean(d->histogramR, d->countR, d->gainR);
  r->meanG1 = mean(d->histogramG1, d->countG1, d->gainG);
  r->meanG2 = mean(d->histogramG2, d->countG2, d->gainG);
  r->meanB = mean(d->histogramB, d->countB, d->gainB);
}

int32_t StatisticBrightness(const StatisticData* d, int method) {
  const uint32_t bins = d->bins;
  if (bins == 0) return 0;
  auto at = [d](uint32_t k) -> uint64_t {
    // For colour data both greens are added bin by bin and stand for the brightness.
    if (d->colour) return uint64_t(d->histogramG1[k]) + d->histogramG2[k];
    return d->histogramR[k];
  };
  const int64_t total = d->colour ? int64_t(d->countG1) + d->countG2 : d->countG1;
  if (method != 0) {
    if (total <= 0) return 0;
    double sum = 0;
    for (uint32_t k = 0; k < bins; ++k) sum += double(at(k)) * (k + 1);
    // Bins are weighted from 1, so a picture entirely in the last bin gives 100.
    return static_cast<int32_t>(sum / double(total) * 100.0 / bins);
  }
  // The other method looks for the level that the brightest 12 percent of pixels reach: of 1000
  // pixels, more than 120 must be collected from the top.
  const int64_t threshold = total * 12 / 100;
  int64_t sum = 0;
  for (uint32_t skipped = 0; skipped < bins; ++skipped) {
    sum += static_cast<int64_t>(at(bins - 1 - skipped));
    // With 64 bins and 16 skipped, the result is 48 x 100 / 64 = 75. An empty histogram never
    // exceeds the threshold and ends in the 0 below.
    if (sum > threshold) return static_cast<int32_t>(int64_t(bins - skipped) * 100 / bins);
  }
  return 0;
}
