// The capture filter in our filter graph over devhub and the virtual device: offered media types,
// connection checks and the frames a sink receives.
#include "source_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Runs the capture filter without the registry or the shared library: each filter comes straight
// from CreateInstance with a serial, and the tests talk to its pin. Types are taken from the pin
// by position, set on it and then used to connect a graph whose sink is a lambda; the run ends
// when that lambda returns false. Device settings such as the test mode or the bit depth are
// changed before the types that depend on them are fetched or checked. The pin is borrowed from
// the filter, so the filter's reference has to last as long as the pin is used.
constexpr const char* kSerial = "VD000001";
constexpr int kVerticalMonoRamp = 16;  // each line one value, rising with y
// Any id will do here, because no class lookup takes place.
constexpr CLSID kSlot0{0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

class SourceFilter : public testing::Test {
 protected:
  // The pointer and hr are checked separately, since CreateInstance can return an object and still
  // report a failure. The reference added here is the one TearDown gives back; no reference is
  // taken for m_pin.
  void SetUp() override {
    HRESULT hr = E_FAIL;
    m_filter = CSourceOrvantDuzudav::CreateInstance(nullptr, &hr, kSlot0, kSerial);
    ASSERT_NE(m_filter, nullptr);
    ASSERT_EQ(hr, S_OK);
    m_filter->NonDelegatingAddRef();
    m_pin = m_filter->pin();
    ASSERT_NE(m_pin, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no filter.
    if (m_filter) m_filter->NonDelegatingRelease();
  }

  // Writes the setting on the device that the pin already holds open. A failed ASSERT leaves only
  // this helper, so the calling test goes on with the failure recorded.
  void setTestMode(int mode) {
    zoORVANT::duzudav::PropertyI testMode;
    ASSERT_TRUE(zoORVANT::duzudav::DeviceComponentLocator(m_pin->captureDevice()->device(),
                                                          zoORVANT::duzudav::dmltSetting, "Base")
                    .bindComponent(testMode, "TestMode"));
    testMode.write(mode);
  }

  CSourceOrvantDuzudav* m_filter = nullptr;
  CSourceStreamOrvantDuzudav* m_pin = nullptr;
};

TEST_F(SourceFilter, OffersFourVideoTypesOfTheCurrentSize) {
  // The order is part of the contract: the other tests pick RGB32, RGB24, RGB8 and YUY2 by the
  // positions 0 to 3.
  const GUID subtypes[] = {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB8, MEDIASUBTYPE_YUY2};
  const uint16_t bits[] = {32, 24, 8, 16};
  for (int position = 0; position < 4; ++position) {
    CMediaType type;
    ASSERT_EQ(m_pin->GetMediaType(position, &type), S_OK);
    EXPECT_EQ(type.majortype, MEDIATYPE_Video);
    EXPECT_EQ(type.subtype, subtypes[position]);
    EXPECT_EQ(type.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(type.cbFormat, kVideoInfoSize);
    const VIDEOINFOHEADER* vih = type.videoInfo();
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biBitCount, bits[position]);
    EXPECT_GT(vih->bmiHeader.biWidth, 0);
    EXPECT_GT(vih->bmiHeader.biHeight, 0);  // bottom-up for RGB
    EXPECT_EQ(vih->bmiHeader.biSizeImage, GetBitmapSize(vih->bmiHeader));
    EXPECT_EQ(type.lSampleSize, vih->bmiHeader.biSizeImage);
    EXPECT_GT(vih->AvgTimePerFrame, 0);
    // The colour table follows the 88 bytes of VIDEOINFOHEADER with 4 bytes an entry. Entry 200
    // starts at 88 + 800 = 888, and its first byte, blue, must be 200. The table is expected with
    // all four types, not only with RGB8.
    EXPECT_EQ(type.pbFormat[88 + 4 * 200], 200);  // grey colour table
  }
  CMediaType type;
  // The end of the list is a success code, so a caller that only tests for failure would loop on;
  // a negative position is a real error.
  EXPECT_EQ(m_pin->GetMediaType(4, &type), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(m_pin->GetMediaType(-1, &type), E_INVALIDARG);
  EXPECT_EQ(m_pin->GetMediaType(0, nullptr), E_POINTER);
}

TEST_F(SourceFilter, CheckMediaTypeFollowsTheDeviceDepthAndSize) {
  // The depth is set first because the check compares with the device's current state: RGB32 is
  // still offered at position 0 but refused while the device runs at 8 bits.
  ASSERT_TRUE(m_pin->captureDevice()->SetBitsPerPixel(8));
  CMediaType rgb32, rgb8;
  ASSERT_EQ(m_pin->GetMediaType(0, &rgb32), S_OK);
  ASSERT_EQ(m_pin->GetMediaType(2, &rgb8), S_OK);
  EXPECT_EQ(m_pin->CheckMediaType(&rgb32), E_INVALIDARG);
  EXPECT_EQ(m_pin->CheckMediaType(&rgb8), S_OK);
  struct Case {
    int32_t width, height;
  };
  const auto* vih = rgb8.videoInfo();
  // Each case changes one dimension and leaves the other right, so a check that looked at the
  // width or the height alone would let one of them through.
  for (const Case c : {Case{19, vih->bmiHeader.biHeight}, Case{vih->bmiHeader.biWidth, 19},
                       Case{vih->bmiHeader.biWidth + 4, vih->bmiHeader.biHeight}}) {
    CMediaType changed = rgb8;
    auto* header = &reinterpret_cast<VIDEOINFOHEADER*>(changed.pbFormat)->bmiHeader;
    header->biWidth = c.width;
    header->biHeight = c.height;
    EXPECT_EQ(m_pin->CheckMediaType(&changed), E_INVALIDARG) << c.width << "x" << c.height;
  }
  CMediaType bare;
  bare.majortype = MEDIATYPE_Video;
  // A type with nothing but the video major type is accepted as a partial type. As soon as it
  // names a subtype while still having no format block, it is refused.
  EXPECT_EQ(m_pin->CheckMediaType(&bare), S_OK);
  bare.subtype = MEDIASUBTYPE_RGB8;
  EXPECT_EQ(m_pin->CheckMediaType(&bare), E_INVALIDARG);
  bare.majortype = GUID_NULL;
  EXPECT_EQ(m_pin->CheckMediaType(&bare), E_INVALIDARG);
  EXPECT_EQ(m_pin->CheckMediaType(nullptr), E_POINTER);
}

TEST_F(SourceFilter, StreamConfigReportsCapsAndAppliesFormats) {
  int32_t count = 0, size = 0;
  EXPECT_EQ(m_pin->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 4);
  // The size of VIDEO_STREAM_CONFIG_CAPS, which is how much room a caller must give GetStreamCaps.
  EXPECT_EQ(size, 128);
  AM_MEDIA_TYPE* type = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  // The call allocates the type, and the test has to free it with DeleteMediaType. It is kept
  // until the SetFormat calls below are done.
  ASSERT_EQ(m_pin->GetStreamCaps(2, &type, reinterpret_cast<uint8_t*>(&caps)), S_OK);
  EXPECT_EQ(type->subtype, MEDIASUBTYPE_RGB8);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
  EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
  EXPECT_EQ(caps.InputSize.cx, vih->bmiHeader.biWidth);
  EXPECT_EQ(caps.InputSize.cy, vih->bmiHeader.biHeight);
  EXPECT_LE(caps.MinCroppingSize.cx, caps.MaxCroppingSize.cx);
  EXPECT_GE(caps.MaxOutputSize.cx, caps.InputSize.cx);
  EXPECT_GT(caps.MinOutputSize.cx, caps.MinCroppingSize.cx);
  EXPECT_GE(caps.OutputGranularityX, 1);
  EXPECT_EQ(caps.MaxFrameInterval, -1);
  // Applying the RGB8 type switches the device to 8 bits; GetFormat still reports position 0.
  EXPECT_EQ(m_pin->SetFormat(type), S_OK);
  int32_t bits = 0;
  ASSERT_TRUE(m_pin->captureDevice()->GetBitsPerPixel(&bits));
  EXPECT_EQ(bits, 8);
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(m_pin->GetFormat(&current), S_OK);
  EXPECT_EQ(current->subtype, MEDIASUBTYPE_RGB32);
  DeleteMediaType(current);
  // A refused depth is reported, not hidden.
  reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader.biBitCount = 12;
  // Only the bit count in the test's block was changed to 12; the device does not take that depth,
  // and SetFormat passes the refusal on.
  EXPECT_EQ(m_pin->SetFormat(type), E_UNEXPECTED);
  DeleteMediaType(type);
  // Position 4 is past the end, and this call says so with E_NOTIMPL, unlike GetMediaType with its
  // success code.
  EXPECT_EQ(m_pin->GetStreamCaps(4, &type, nullptr), E_NOTIMPL);
  EXPECT_EQ(m_pin->GetFormat(nullptr), E_POINTER);
  EXPECT_EQ(m_pin->SetFormat(nullptr), E_POINTER);
}

// Filled by the sink: one start time is added per frame, while the two line values are overwritten
// and in the end belong to the last frame.
struct Received {
  std::vector<int64_t> starts;
  int firstLineValue = -1, lastLineValue = -1;
};

// The parameter is the position handed to GetMediaType.
class SourceFilterFormats : public SourceFilter, public testing::WithParamInterface<int> {};

TEST_P(SourceFilterFormats, GraphDeliversFramesInTheTypesLineOrderWithRisingTimes) {
  setTestMode(kVerticalMonoRamp);
  CMediaType type;
  ASSERT_EQ(m_pin->GetMediaType(GetParam(), &type), S_OK);
  ASSERT_EQ(m_pin->SetMediaType(&type), S_OK);  // what a stream-config SetFormat does first
  const BITMAPINFOHEADER header = type.videoInfo()->bmiHeader;
  const bool yuy2 = type.subtype == MEDIASUBTYPE_YUY2;
  Received got;
  FilterGraph graph;
  const SampleSink sink = [&](IMediaSample& sample, const CMediaType&) {
      int64_t start = 0, end = 0;
      EXPECT_EQ(sample.GetTime(&start, &end), S_OK);
      got.starts.push_back(start);
      uint8_t* data = nullptr;
      sample.GetPointer(&data);
      // Lines are padded to 4 bytes. At 24 bits a width of 10 needs 30 bytes, and (240 + 31) / 32
      // * 4 gives 32; without the padding the last line would be looked for in the wrong place.
      const std::size_t stride = ((std::size_t(header.biWidth) * header.biBitCount + 31) / 32) * 4;
      // Y (YUY2) or blue (RGB) of the first pixel of the buffer's first and last line.
      got.firstLineValue = data[0];
      got.lastLineValue = data[stride * std::size_t(header.biHeight - 1)];
      // The fifth frame makes this 5 < 5, so false ends the run. The test later expects exactly
      // five starts, so the sink must not be called again after that.
      return got.starts.size() < 5;
  };
  ASSERT_EQ(graph.ConnectWithType(m_pin, type, sink), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(graph.WaitForCompletion(120000));
  // Stopped before got is read, so that no further frame can change it during the checks.
  graph.Stop();
  ASSERT_EQ(got.starts.size(), 5u);
  EXPECT_EQ(got.starts.front(), 0);
  for (std::size_t i = 1; i < got.starts.size(); ++i) EXPECT_GT(got.starts[i], got.starts[i - 1]);
  // RGB buffers are bottom-up (the image's last line first); YUY2 stays top-down.
  if (yuy2)
    EXPECT_LT(got.firstLineValue, got.lastLineValue);
  else
    EXPECT_GT(got.firstLineValue, got.lastLineValue);
  int32_t notDropped = 0, average = 0;
  EXPECT_EQ(m_pin->GetNumNotDropped(&notDropped), S_OK);
  // At least five, because the pin may have handled more frames than the sink asked for.
  EXPECT_GE(notDropped, 5);
  EXPECT_EQ(m_pin->GetAverageFrameSize(&average), S_OK);
  EXPECT_GT(average, 0);
}

// Must list the names in the order of the media type positions, and has room for the parameters 0
// to 3 only. The results become part of the test names, so they have to differ and hold no blanks.
std::string TypeName(const testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"RGB32", "RGB24", "RGB8", "YUY2"};
  return kNames[info.param];
}
INSTANTIATE_TEST_SUITE_P(Types, SourceFilterFormats, testing::Values(0, 1, 2, 3), TypeName);

// A second run in a smaller type averages its own frames only.
TEST_F(SourceFilter, AverageFrameSizeStartsAfreshWithEachRun) {
  // The larger type goes first so that leftovers would show. With N bytes in an RGB8 frame, three
  // RGB32 frames kept from before would give (12N + 3N) / 6 = 2.5N instead of N.
  for (const int position : {0, 2}) {  // RGB32, then RGB8
    CMediaType type;
    ASSERT_EQ(m_pin->GetMediaType(position, &type), S_OK);
    ASSERT_EQ(m_pin->SetMediaType(&type), S_OK);
    int frames = 0;
    FilterGraph graph;
    ASSERT_EQ(graph.ConnectWithType(m_pin, type, [&](IMediaSample&, const CMediaType&) { return ++frames < 3; }),
              S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_TRUE(graph.WaitForCompletion(120000));
    graph.Stop();
    // Frees the pin for the next pass, which connects the same pin in a new graph.
    graph.Disconnect();
    int32_t average = 0, dropped = 0, notDropped = 0;
    EXPECT_EQ(m_pin->GetAverageFrameSize(&average), S_OK);
    // Every frame has the full image size, so the average has to be exact and not just close.
    EXPECT_EQ(average, int32_t(type.videoInfo()->bmiHeader.biSizeImage)) << position;
    EXPECT_EQ(m_pin->GetNumDropped(&dropped), S_OK);
    EXPECT_EQ(m_pin->GetNumNotDropped(&notDropped), S_OK);
    EXPECT_GE(notDropped, 3);
    // The 20 leaves room for frames handled beyond the sink's three.
    EXPECT_LE(dropped + notDropped, 3 + 20) << "counts of the earlier run kept";
  }
}

TEST(SourceFilterOpen, UnknownSerialFailsTheCreationAndAveragesStayZero) {
  HRESULT hr = S_OK;
  auto* filter = CSourceOrvantDuzudav::CreateInstance(nullptr, &hr, kSlot0, "NO-SUCH-1");
  // An object comes back although the device could not be opened; only hr tells of it. hr starts
  // as S_OK to show that the call sets it.
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(hr, E_INVALIDARG);
  int32_t average = -1;
  // With no frames delivered the average is 0 and the call succeeds, so there must be no division
  // by the empty count.
  EXPECT_EQ(filter->pin()->GetAverageFrameSize(&average), S_OK);
  EXPECT_EQ(average, 0);
  EXPECT_EQ(filter->pin()->GetAverageFrameSize(nullptr), E_POINTER);
  // The failed filter still has to be disposed of: taking a reference and giving it back destroys
  // it.
  filter->NonDelegatingAddRef();
  filter->NonDelegatingRelease();
}

}  // namespace

namespace {

// The pin's log writer is named after its device: "family-007" when the debug-flags file configures
// that name, else "family7". Only the configured writer's message reaches the debug output.
TEST(SourceFilterLog, WriterIsNamedFromFamilyAndDeviceId) {
  const char* data = std::getenv("ZOORVANT_DUZUDAV_DATA_DIR");
  const char* output = std::getenv("ZO_DEBUG_OUTPUT_FILE");
  ASSERT_TRUE(data && output);
  std::string family;
  int id = -1;
  {
    // The manager lives only in this block, so it is gone before the filters below open the same
    // device. The family and the id are copied out for that reason.
    zoORVANT::duzudav::DeviceManager manager;
    zoORVANT::duzudav::Device* device = manager.findDeviceBySerial(kSerial);
    ASSERT_NE(device, nullptr);
    family = device->family.readS();
    id = device->deviceID.read();
  }
  char padded[64], plain[64];
  std::snprintf(padded, sizeof padded, "%s-%03d", family.c_str(), id);
  std::snprintf(plain, sizeof plain, "%s%d", family.c_str(), id);
  // Each pass configures just one of the two names, so each form must be recognised without the
  // other being there.
  for (const char* name : {padded, plain}) {
    {
      // The block closes the stream, and so writes the file out, before the filter is created and
      // its log writer gets its name.
      std::ofstream flags(std::string(data) + "/Logs/zoDebugFlags.zod");
      flags << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DebugWriterList>\n  <DebugWriter name=\"" << name
            << "\" flags=\"111110\" outputmask=\"10\"/>\n</DebugWriterList>\n";
    }
    // Emptied for each pass; otherwise the message of the first name would satisfy the search for
    // the second.
    std::ofstream(output, std::ios::trunc).close();
    HRESULT hr = E_FAIL;
    auto* filter = CSourceOrvantDuzudav::CreateInstance(nullptr, &hr, kSlot0, kSerial);
    ASSERT_NE(filter, nullptr);
    filter->NonDelegatingAddRef();
    CMediaType audio;
    // A major type other than video makes CheckMediaType refuse, and the refusal is what gets
    // logged.
    audio.majortype = GUID{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_EQ(filter->pin()->CheckMediaType(&audio), E_INVALIDARG);
    // The filter is let go before the output is read back, so its logging is over by then.
    filter->NonDelegatingRelease();
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("CheckMediaType E_INVALIDARG MediaType"), std::string::npos) << name << ": " << text;
  }
}

}  // namespace
