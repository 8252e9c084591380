// Frames per second shown through a display window from the virtual device (640 x 480 and
// 2448 x 2048, Mono8 ramp), beside the conversion alone of the same frames into the display
// buffer; ratio = shown frames per second / converted frames per second.
//
// Needs an X server: bash platform/win32/tests/run_with_xvfb.sh build/release/out/display_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "imgview/imgview.h"
#include "skip_case.h"

namespace {

constexpr int kWaitMs = 10000;

class Device {
 public:
  Device(int width, int height) {
    HDMR hDmr = 0;
    ok_ = DMR_Init(&hDmr) == DMR_NO_ERROR && DMR_GetDevice(&dev_, dmdsmSerial, "VD000001", 0, '\x01') == DMR_NO_ERROR &&
          DMR_OpenDevice(dev_, &drv_) == DMR_NO_ERROR && DMR_FindList(drv_, "Base", dmltSetting, 0, &base_) == 0 &&
          set("Camera/FrameDelay_us", "0") && set("Camera/TestMode", "HorizontalMonoRamp") &&
          set("Camera/Aoi/W", std::to_string(width)) && set("Camera/Aoi/H", std::to_string(height));
  }
  ~Device() {
    if (buffer_) DMR_ReleaseImageRequestBufferDesc(&buffer_);
    if (drv_ != -1) DMR_CloseDevice(drv_, dev_);
    DMR_Close();
  }
  bool ok() const { return ok_; }
  // The next frame; the previous one is given back. Null on a failure.
  const ImageBuffer* next() {
    if (held_ < 0) DMR_ImageRequestSingle(drv_, 0, nullptr);
    int nr = -1;
    if (DMR_ImageRequestWaitFor(drv_, kWaitMs, 0, &nr) != DMR_NO_ERROR) return nullptr;
    DMR_ImageRequestSingle(drv_, 0, nullptr);
    if (held_ >= 0) DMR_ImageRequestUnlock(drv_, held_);
    held_ = nr;
    return DMR_GetImageRequestBuffer(drv_, nr, &buffer_) == DMR_NO_ERROR ? buffer_ : nullptr;
  }

 private:
  bool set(const char* path, const std::string& value) {
    HOBJ h = INVALID_ID;
    return OBJ_GetHandle(base_, path, &h) == 0 && h != INVALID_ID && OBJ_SetS(h, value.c_str(), 0) == 0;
  }
  bool ok_ = false;
  HDEV dev_ = -1;
  HDRV drv_ = -1;
  HLIST base_ = -1;
  int held_ = -1;
  ImageBuffer* buffer_ = nullptr;
};

// One frame of the device, converted again and again (a copy: pitch 1 more than the width).
void BM_ConversionAlone(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<std::uint8_t> frame(std::size_t(w + 1) * h, 0x55);
  TImageDisplay* display = zoDispInit(nullptr);
  for (auto _ : state) {
    zoDispSetImage(display, frame.data(), w, h, 8, w + 1);
    void* data = nullptr;
    zoDispGetImage(display, &data, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(data);
  }
  zoDispDeinit(&display);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Frames from the virtual device, each set, converted and drawn into a display window.
void BM_ShownThroughTheWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    zobench::SkipCase(state, "no X server: run through run_with_xvfb.sh");
    return;
  }
  Device device(int(state.range(0)), int(state.range(1)));
  TDisplayWindow* window = zoDispWindowCreate("bench");
  zoDispWindowShow(window);
  TImageDisplay* display = zoDispWindowGetDisplayHandle(window);
  if (!device.ok() || !zoDispWindowGetWindowHandle(window)) {
    zobench::SkipCase(state, "no virtual device or no window");
    zoDispWindowDestroy(window);
    return;
  }
  zoDispSetDisplayMode(display, 0);
  for (auto _ : state) {
    const ImageBuffer* frame = device.next();
    if (!frame) {
      state.SkipWithError("no frame");
      break;
    }
    zoDispSetImageFromImageBuffer(display, frame);
    zoDispUpdate(display);
  }
  zoDispSetImage(display, nullptr, 0, 0, 8, 0);
  zoDispWindowDestroy(window);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ConversionAlone)->Args({640, 480})->Args({2448, 2048})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShownThroughTheWindow)->Args({640, 480})->Args({2448, 2048})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
