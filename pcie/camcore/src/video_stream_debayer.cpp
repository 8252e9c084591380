// The debayer function: Bayer phase, line width in beats, height and the sharpening filter.
#include "camcore/video_stream.h"

#include <algorithm>

#include "camcore/fpgauio.h"
#include "camcore/sensor_ctrl_user_data.h"
#include "camcore/sensor_framework.h"

namespace {

// Sets up the debayer registers for one picture geometry and Bayer code. Configuration checks the
// geometry, writes size and phase, and then goes through the two sharpening setters, which clamp a
// value, keep it in the device and write it as a coefficient. Devices are found through a list
// that init fills, so init comes first.
FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};

void Write(VideoStreamDebayer* d, uint32_t offset, uint32_t value) {
  if (d->head.base != kFpgaFunctionAbsent) IoWrite32(d->head.base, offset, value);
}

// (2^bits - 1) x value, truncated to 16 bits.
uint32_t Coefficient(VideoStreamDebayer* d, float value) {
  // With 12 coefficient bits, 0.024 gives 4095 x 0.024 = 98.28, written as 98.
  return static_cast<uint32_t>(static_cast<float>((1u << d->coefficientBits) - 1) * value) & 0xFFFF;
}

}  // namespace

VideoStreamDebayer g_videoStreamDebayer0 = {{nullptr, nullptr, "/dev/video_stream_debayer_0", kDebayerBase},
                                            8, 12, 12, 0x400, 0.0f, 0.0f};

int video_stream_debayer_init(VideoStreamDebayer* device) {
  if (!device || alt_dev_llist_insert(&device->head, &g_list) != 0) return -1;
  Write(device, 0x10, 0);
  return 0;
}

VideoStreamDebayer* video_stream_debayer_open(const char* name) {
  return reinterpret_cast<VideoStreamDebayer*>(alt_find_dev(name, &g_list));
}

int video_stream_debayer_set_sharpen_amplification(VideoStreamDebayer* device, float value) {
  if (!device) return -1;
  device->sharpenAmplification = std::clamp(value, 0.0f, 1.0f);
  Write(device, 0x0C, Coefficient(device, device->sharpenAmplification));
  return 0;
}

int video_stream_debayer_set_sharpen_filter(VideoStreamDebayer* device, float value) {
  if (!device) return -1;
  device->sharpenFilter = std::clamp(value, 0.0f, 1.0f);
  Write(device, 0x10, Coefficient(device, device->sharpenFilter));
  return 0;
}

int video_stream_debayer_config(VideoStreamDebayer* device, uint32_t width, uint32_t height, int bayerCode) {
  static constexpr uint32_t kPhase[] = {4, 12, 0, 8};
  if (!device || device->pixelsPerBeat == 0 || bayerCode < 1 || bayerCode > 4) return -1;
  // Whole beats only, the remainder is dropped: at 8 pixels per beat, 1920 pixels make 240 beats,
  // and a limit of 1024 beats admits a width of 8192.
  const uint32_t beats = width / device->pixelsPerBeat;
  if (beats > device->maxBeatsPerLine) return -1;
  Write(device, 0x08, height);
  Write(device, 0x04, beats);
  Write(device, 0x00, 2);
  // Each phase value has bit 1 clear, so this write takes back the bit set by the write before it.
  Write(device, 0x00, kPhase[bayerCode - 1]);
  // Each configuration replaces sharpening values set earlier, so custom ones must be set
  // afterwards.
  video_stream_debayer_set_sharpen_filter(device, 0.0f);
  video_stream_debayer_set_sharpen_amplification(device, 0.024f);
  return 0;
}

int setVideoStreamDeBayer(uint32_t width, uint32_t height, int bayerCode, int) {
  VideoStreamDebayer* device = video_stream_debayer_open("/dev/video_stream_debayer_0");
  CheckSensorPLLUnlocked();
  video_stream_debayer_config(device, width, height, bayerCode);
  return -1;
}
