// dshow_capture: the capture filter in a small filter graph over the virtual device. It creates the
// filter for a device, connects its pin "Capture" as RGB24 (or -f RGB32, RGB8, YUY2), grabs -n N
// frames and prints each frame's size, times and mean byte value.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "slot_table.h"
#include "source_filter.h"

using namespace platform;

namespace {

struct Options {
  int frames = 5;
  std::string serial = "VD000001";
  GUID subtype = MEDIASUBTYPE_RGB24;
  const char* subtypeName = "RGB24";
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-n" && i + 1 < argc) {
      o->frames = std::atoi(argv[++i]);
      if (o->frames < 1) return false;
    } else if (arg == "--device" && i + 1 < argc) {
      o->serial = argv[++i];
    } else if (arg == "-f" && i + 1 < argc) {
      o->subtypeName = argv[++i];
      const std::string f = o->subtypeName;
      if (f == "RGB24") o->subtype = MEDIASUBTYPE_RGB24;
      else if (f == "RGB32") o->subtype = MEDIASUBTYPE_RGB32;
      else if (f == "RGB8") o->subtype = MEDIASUBTYPE_RGB8;
      else if (f == "YUY2") o->subtype = MEDIASUBTYPE_YUY2;
      else return false;
    } else {
      return false;
    }
  }
  return true;
}

int depthOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB32) return 32;
  if (subtype == MEDIASUBTYPE_RGB8) return 8;
  if (subtype == MEDIASUBTYPE_YUY2) return 16;
  return 24;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: dshow_capture [-n FRAMES] [--device SERIAL] [-f RGB24|RGB32|RGB8|YUY2]\n");
    return 2;
  }
  HRESULT hr = E_FAIL;
  CSourceOrvantDuzudav* filter = CSourceOrvantDuzudav::CreateInstance(nullptr, &hr, SlotClassId(0), o.serial);
  if (!filter) {
    std::fprintf(stderr, "the filter could not be made: HRESULT 0x%08x\n", unsigned(hr));
    return 1;
  }
  filter->NonDelegatingAddRef();
  int status = 0;
  if (FAILED(hr)) {
    std::fprintf(stderr, "opening device '%s' failed: HRESULT 0x%08x\n", o.serial.c_str(), unsigned(hr));
    status = 1;
  } else {
    std::printf("opened device %s\n", o.serial.c_str());
    CSourceStreamOrvantDuzudav* pin = filter->pin();
    // The pin offers the type of its current depth: ask the device for the chosen one first.
    pin->captureDevice()->SetBitsPerPixel(uint32_t(depthOf(o.subtype)));
    int count = 0;
    FilterGraph graph;
    hr = graph.Connect(
        pin, [&](const CMediaType& type) { return type.subtype == o.subtype; },
        [&](IMediaSample& sample, const CMediaType& type) {
          uint8_t* data = nullptr;
          sample.GetPointer(&data);
          int64_t start = 0, end = 0;
          sample.GetTime(&start, &end);
          const int32_t size = sample.GetSize();
          double sum = 0;
          for (int32_t i = 0; i < size; ++i) sum += data[i];
          const BITMAPINFOHEADER& bmi = type.videoInfo()->bmiHeader;
          std::printf("frame %d: %dx%d %s, %d bytes, start %lld end %lld (100 ns), mean %.1f\n", count, bmi.biWidth,
                      bmi.biHeight, o.subtypeName, size, static_cast<long long>(start), static_cast<long long>(end),
                      size > 0 ? sum / size : 0.0);
          return ++count < o.frames;
        });
    if (FAILED(hr)) {
      std::fprintf(stderr, "connecting the pin as %s failed: HRESULT 0x%08x\n", o.subtypeName, unsigned(hr));
      status = 1;
    } else {
      graph.Run();
      // A frame comes within milliseconds; the bound only ends a stream that stalls.
      if (!graph.WaitForCompletion(120000)) std::fprintf(stderr, "the stream stalled after %d frames\n", count);
      graph.Stop();
      graph.Disconnect();
      if (count < o.frames) status = 1;
    }
  }
  filter->NonDelegatingRelease();
  return status;
}
