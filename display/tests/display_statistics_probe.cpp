// Calls display exports a known number of times and exits, so that unloading writes the
// statistics file the test then reads.
#include <cstdint>

#include "imgview/imgview.h"

int main() {
  TImageDisplay* display = zoDispInit(nullptr);
  zoDispSetWindow(display, nullptr, 0, 0, 8, 0);
  zoDispSetWindow(display, nullptr, 0, 0, 8, 0);
  zoDispSetImage(display, nullptr, 0, 0, 8, 0);
  zoDispSetImageFromImageBuffer(display, nullptr);  // counted as zoDispSetImage
  std::uint8_t pixel = 0;
  ChannelData channel{};
  ImageBuffer buffer{1, 1, 1, ibpfMono8, 1, &pixel, 1, &channel};
  zoDispSetImageFromImageBuffer(display, &buffer);  // counted as zoDispSetImageEx
  zoSetInterpolationMode(display, 1);
  zoDispSetInterpolationMode(display, 0);
  int format = 0, bits = 0;
  zoDispConvertFormat(1, &format, &bits);  // not counted
  zoDispGetError(nullptr);
  zoDispDeinit(&display);
  return 0;
}
