// The FPGA's image statistics function ("/dev/vs_statistic_0" at 0xA0000) and the statistics
// thread: histograms of an area of interest, per-channel means and a brightness figure handed to
// the registered callbacks (auto exposure and gain, white balance). Firmware-style: 0/-1 results.
#pragma once

#include <cstdint>

#include "camcore/callback_manager.h"
#include "camcore/fpga_devices.h"

struct VsStatisticDevice {
  FpgaDevice head;
  uint8_t pixelsPerClock;  // 16
  uint8_t irqNumber;       // 2: the camera core's interrupt source
  uint32_t log2Bins;       // 8
  uint32_t log2MaxPixels;  // 32
  uint32_t windowBytes;    // 0x4000; the histogram memory starts at half of it
  int32_t divisor;         // 1
  uint32_t control;        // shadow of the control register
  int16_t pictureWidth;
  uint16_t pictureHeight;
  int16_t aoiX, aoiY;
  uint16_t aoiWidth, aoiHeight;
};
extern VsStatisticDevice g_vsStatistic0;

// [0] highlight, [1] arm, [2] colour, [3] two-field rows, [4] doubled rows, [5] all white.
struct StatisticConfig {
  uint8_t bytes[6];
};

struct StatisticData {
  uint32_t colour;
  uint32_t bins;  // 64 or 256
  int32_t pixelCount;
  float gainR, gainG, gainB;
  int32_t countG1, countG2, countR, countB;  // monochrome: the total in countG1
  uint32_t* histogramR;  // monochrome uses R
  uint32_t* histogramG1;
  uint32_t* histogramG2;
  uint32_t* histogramB;
};

struct StatisticResult {
  float meanR, meanG1, meanG2, meanB;  // 0 for monochrome
  int32_t brightness;                  // percent
  int32_t sequence;                    // the processed wake-up
};

// ---- the FPGA function ----
int vs_statistic_init(VsStatisticDevice* device);
VsStatisticDevice* vs_statistic_open(const char* name);
int vs_statistic_configure(VsStatisticDevice* device, const StatisticConfig* config);
int vs_statistic_request_new_statistic(VsStatisticDevice* device);
int vs_statistic_is_done(VsStatisticDevice* device);
uint32_t vs_statistic_ack_irq(VsStatisticDevice* device);
uint32_t vs_statistic_read_control_word(VsStatisticDevice* device);
uint32_t vs_statistic_get_irq_nr(VsStatisticDevice* device);
// Register offset (from the FPGA's base 0) of histogram n.
uint32_t vs_statistic_get_pointer(VsStatisticDevice* device, int n);
uint32_t vs_statistic_get_length(VsStatisticDevice* device);
int32_t vs_statistic_get_nr_of_pixels(VsStatisticDevice* device);
int vs_statistic_check_picture_size(VsStatisticDevice* device, uint32_t width, uint32_t height);
int vs_statistic_set_aoi(VsStatisticDevice* device, int32_t x, int32_t y, int32_t width, int32_t height);

// ---- computations on a read histogram ----
// Bayer arrangement code: 1 G1 R B G2, 2 B G2 G1 R, 4 G1 B R G2, others R G1 G2 B (hardware blocks 0-3).
void StatisticAssignChannels(int colourFilter, uint32_t* blocks[4], StatisticData* data);
void StatisticChannelMeans(const StatisticData* data, StatisticResult* result);
// method 0: upper-percentile brightness; others: mean brightness.
int32_t StatisticBrightness(const StatisticData* data, int method);

// ---- the statistics module ----
typedef void (*StatisticCallback)(void* context, void* result);  // result: const StatisticResult*
int InitStatistics();
int CreateStatisticThread();
void DestroyStatisticThread();
void StartStatisticThread();
void RegisterStatisticsIRHandler();
int statisticsRegisterCallback(cbmCallback callback, void* context, const char* callerName);
int statisticsUnregisterCallback(cbmCallback callback, const char* callerName);
void statisticsRequestUsage();
int statisticsRevokeUsageRequest();
int setStatisticAOI(int32_t x, int32_t width, int32_t y, int32_t height, int colour, int twoField, int doubledRows);
int setStatisticDimension(uint32_t width, uint32_t height);
void setHighlightAOI(int on);
void setAllWhite(int on);
void setStatisticBrightnessMethod(int method);
void setStatisticColorFilter(int code);
void setStatisticsColorGain(float r, float g, float b);
// The result of the last processed measurement.
StatisticResult StatisticLastResult();
