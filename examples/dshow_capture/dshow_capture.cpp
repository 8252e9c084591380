// dshow_capture: the capture filter in a small filter graph over the virtual device. It creates the
// filter for a device, connects its pin "Capture" as RGB24 (or -f RGB32, RGB8, YUY2), grabs -n N
// frames and prints each frame's size, times and mean byte value; -o FILE saves the first frame as a
// PPM (RGB24, RGB32) or PGM (RGB8, and the luma of YUY2) file, top row first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/example_options.h"
#include "slot_table.h"
#include "source_filter.h"

using namespace platform;

namespace {

const char* programName() { return exampleProgramName("zo-dshow-capture"); }

// "0x80004005 E_FAIL (unspecified failure)": the code with its name and meaning.
std::string hresultText(HRESULT hr) {
  struct Named {
    HRESULT code;
    const char* name;
    const char* meaning;
  };
  static const Named kNames[] = {
      {E_FAIL, "E_FAIL", "unspecified failure"},
      {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
      {E_NOINTERFACE, "E_NOINTERFACE", "the interface is not supported"},
      {E_POINTER, "E_POINTER", "a null pointer was passed"},
      {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
      {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
      {E_INVALIDARG, "E_INVALIDARG", "an argument is invalid, for example a serial that is not there"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "the class cannot be aggregated"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the class is not available"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
      {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED", "the pin is not connected"},
      {VFW_E_ALREADY_CONNECTED, "VFW_E_ALREADY_CONNECTED", "the pin is already connected"},
      {VFW_E_NOT_STOPPED, "VFW_E_NOT_STOPPED", "the filter is not stopped"},
      {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED", "the media type is not accepted"},
      {VFW_E_NOT_FOUND, "VFW_E_NOT_FOUND", "not found, for example no device of that serial"},
      {VFW_E_NO_TRANSPORT, "VFW_E_NO_TRANSPORT", "the pins share no transport"},
  };
  char text[160];
  std::snprintf(text, sizeof text, "HRESULT 0x%08x", unsigned(hr));
  for (const Named& named : kNames)
    if (named.code == hr) return std::string(text) + " " + named.name + " (" + named.meaning + ")";
  return text;
}

struct Options {
  long frames = 5;
  const char* serial = "VD000001";
  const char* output = nullptr;
  const char* subtypeName = "RGB24";
  GUID subtype = MEDIASUBTYPE_RGB24;
};

// 0 to go on, 2 for a usage error, -1 after --help.
int parse(int argc, char** argv, Options* o) {
  static const char* const kSubtypes[] = {"RGB24", "RGB32", "RGB8", "YUY2", nullptr};
  const ExampleOption table[] = {
      {"-n", "FRAMES", "number of frames to grab (default 5)", exokNumber, &o->frames, 1, 1000000L, nullptr},
      {"-f", "SUBTYPE", "media subtype of the pin \"Capture\" (default RGB24)", exokChoice, &o->subtypeName, 0, 0,
       kSubtypes},
      {"--device", "SERIAL", "the device to open, by its serial (default: VD000001, the virtual device)", exokText,
       &o->serial, 0, 0, nullptr},
      {"-o", "FILE", "save the first frame as a PPM or PGM file", exokText, &o->output, 0, 0, nullptr},
  };
  const ExampleProgram program = {"zo-dshow-capture", "Grabs frames through the capture filter in a small filter graph.",
                                  table, static_cast<int>(sizeof table / sizeof table[0])};
  const int status = exampleParseOptions(&program, argc, argv);
  const std::string f = o->subtypeName;
  if (f == "RGB32") o->subtype = MEDIASUBTYPE_RGB32;
  else if (f == "RGB8") o->subtype = MEDIASUBTYPE_RGB8;
  else if (f == "YUY2") o->subtype = MEDIASUBTYPE_YUY2;
  return status;
}

int depthOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB32) return 32;
  if (subtype == MEDIASUBTYPE_RGB8) return 8;
  if (subtype == MEDIASUBTYPE_YUY2) return 16;
  return 24;
}

// The frame as a PPM (colour) or PGM (grey) file, top row first. A DIB of positive height is stored
// bottom-up, its rows padded to 4 bytes; colour bytes are blue, green, red.
bool saveFrame(const char* path, const uint8_t* data, int32_t size, const BITMAPINFOHEADER& bmi, int depth) {
  const int width = bmi.biWidth, height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  const std::size_t stride = (std::size_t(width) * std::size_t(depth) / 8 + 3) & ~std::size_t(3);
  if (width <= 0 || height <= 0 || std::size_t(size) < stride * std::size_t(height)) return false;
  const bool colour = depth == 24 || depth == 32;
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  std::fprintf(file, "%s\n%d %d\n255\n", colour ? "P6" : "P5", width, height);
  std::string row;
  for (int y = 0; y < height; ++y) {
    const uint8_t* line = data + stride * std::size_t(bmi.biHeight < 0 ? y : height - 1 - y);
    row.clear();
    for (int x = 0; x < width; ++x) {
      if (colour) {
        const uint8_t* p = line + std::size_t(x) * std::size_t(depth / 8);
        row += char(p[2]);
        row += char(p[1]);
        row += char(p[0]);
      } else {
        row += char(line[std::size_t(x) * std::size_t(depth / 8)]);  // YUY2: Y U Y V, the Y of each pixel
      }
    }
    std::fwrite(row.data(), 1, row.size(), file);
  }
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const int parsed = parse(argc, argv, &o);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  HRESULT hr = E_FAIL;
  CSourceOrvantDuzudav* filter = CSourceOrvantDuzudav::CreateInstance(nullptr, &hr, SlotClassId(0), o.serial);
  if (!filter) {
    std::fprintf(stderr, "%s: the filter could not be made: %s\n", programName(), hresultText(hr).c_str());
    return 1;
  }
  filter->NonDelegatingAddRef();
  int status = 0;
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s: opening device '%s' failed: %s\n", programName(), o.serial, hresultText(hr).c_str());
    // The filter answers E_INVALIDARG for a serial that is not listed: a wrong value, like a wrong option.
    status = hr == E_INVALIDARG ? 2 : 1;
  } else {
    std::printf("opened device %s\n", o.serial);
    CSourceStreamOrvantDuzudav* pin = filter->pin();
    // The pin offers the type of its current depth: ask the device for the chosen one first.
    pin->captureDevice()->SetBitsPerPixel(uint32_t(depthOf(o.subtype)));
    int count = 0;
    bool saveFailed = false;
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
          if (count == 0 && o.output && !saveFrame(o.output, data, size, bmi, depthOf(o.subtype))) {
            std::fprintf(stderr, "%s: the frame could not be saved as '%s'\n", programName(), o.output);
            saveFailed = true;
          }
          std::printf("frame %d: %dx%d %s, %d bytes, start %lld end %lld (100 ns), mean %.1f\n", count, bmi.biWidth,
                      bmi.biHeight, o.subtypeName, size, static_cast<long long>(start), static_cast<long long>(end),
                      size > 0 ? sum / size : 0.0);
          return ++count < o.frames;
        });
    if (FAILED(hr)) {
      std::fprintf(stderr, "%s: connecting the pin as %s failed: %s\n", programName(), o.subtypeName,
                   hresultText(hr).c_str());
      status = 1;
    } else {
      graph.Run();
      // A frame comes within milliseconds; the bound only ends a stream that stalls.
      if (!graph.WaitForCompletion(120000))
        std::fprintf(stderr, "%s: the stream stalled after %d frames\n", programName(), count);
      graph.Stop();
      graph.Disconnect();
      if (count < o.frames || saveFailed) status = 1;
    }
  }
  filter->NonDelegatingRelease();
  return status;
}
