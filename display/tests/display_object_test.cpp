// The display object through its exports, without a window: pass-through and copies, planes,
// the shift, allocation failures, pending errors, image buffer records, the format table and
// the call statistics written at unload.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imgview/imgview.h"

namespace {

// Creates a display without a window and releases it at the end of the test, also when an ASSERT
// leaves early.
struct Display {
  Display() : d(zoDispInit(nullptr)) {}
  ~Display() { zoDispDeinit(&d); }
  // Passes null for the outputs it does not need. The result is null when the display has no image
  // to show.
  void* image() {
    void* data = nullptr;
    zoDispGetImage(d, &data, nullptr, nullptr, nullptr, nullptr);
    return data;
  }
  TImageDisplay* d;
};

// The step of 7 shares no factor with 256, so any 256 consecutive bytes all differ and a shifted
// copy is noticed.
std::vector<std::uint8_t> ramp(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 7 + 3);
  return v;
}

}  // namespace

TEST(DisplayObject, MonoEightBitIsDrawnFromTheCallersMemoryOnlyWhenRowsNeedNoCopy) {
  Display display;
  auto pixels = ramp(8 * 4);
  // Eight pixels of one byte fill the pitch of 8 exactly, so the display can use the caller's rows
  // as they are.
  zoDispSetImage(display.d, pixels.data(), 8, 4, 8, 8);
  EXPECT_EQ(display.image(), pixels.data());
  zoDispSetImage(display.d, pixels.data(), 6, 4, 8, 8);  // pitch != width: copied
  auto* copy = static_cast<std::uint8_t*>(display.image());
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, pixels.data());
  // The copy's rows of 6 bytes are padded to 8, the same as the source pitch, so index 8 + 5 is
  // pixel 5 of row 1 in both.
  EXPECT_EQ(copy[8 + 5], pixels[8 + 5]);
  // 24 bits through zoDispSetImage: blue-green-red, passed through when rows are whole.
  auto colour = ramp(4 * 3 * 2);
  // Four pixels of 3 bytes make 12, which equals the pitch and is a multiple of 4.
  zoDispSetImage(display.d, colour.data(), 4, 2, 24, 12);
  int bits = 0;
  zoDispGetImage(display.d, nullptr, nullptr, nullptr, &bits, nullptr);
  EXPECT_EQ(bits, 24);
  EXPECT_EQ(display.image(), colour.data());
  // 16 bits through zoDispSetImage: monochrome, narrowed to 8 bits.
  zoDispSetImage(display.d, colour.data(), 4, 2, 16, 8);
  zoDispGetImage(display.d, nullptr, nullptr, nullptr, &bits, nullptr);
  EXPECT_EQ(bits, 8);
}

TEST(DisplayObject, UnknownDepthsOfPackedTwelveBitAndMissingPlanesAreHandledWithoutErrors) {
  Display display;
  auto pixels = ramp(64);
  const void* one[1] = {pixels.data()};
  zoDispSetImageEx(display.d, one, 1, 7, 4, 4, 16, 8);  // packed 12 with 16 bits: passed through
  EXPECT_EQ(display.image(), pixels.data());
  // The missing middle plane is tried first with the full count, then a count of 1 is passed with
  // the same array.
  const void* planes[3] = {pixels.data(), nullptr, pixels.data()};
  for (int format : {1, 4}) {
    zoDispSetImageEx(display.d, planes, 3, format, 4, 4, 8, 4);
    EXPECT_EQ(display.image(), nullptr) << format;
    zoDispSetImageEx(display.d, planes, 1, format, 4, 4, 8, 4);  // fewer than three planes
    EXPECT_EQ(display.image(), nullptr) << format;
  }
  // None of the images above leaves an error behind, even where nothing can be shown. This read
  // also clears the state for the next step.
  EXPECT_EQ(zoDispGetError(display.d), DISP_NO_ERROR);
  zoDispSetImageEx(display.d, nullptr, 0, 2, 4, 4, 8, 4);  // no plane array
  EXPECT_EQ(display.image(), nullptr);
  // Redrawing without an image is what the caller finally sees as a drawing error.
  zoDispUpdate(display.d);
  EXPECT_EQ(zoDispGetError(display.d), DISP_DRAWING_FAILED);
}

TEST(DisplayObject, ShiftIsClampedAndOnlyAChangeConvertsAgain) {
  Display display;
  // The shift is kept within 0 to 8: -1 becomes 0 and 20 becomes 8.
  zoDispSetShift(display.d, -1);
  EXPECT_EQ(zoDispGetShift(display.d), 0);
  zoDispSetShift(display.d, 20);
  EXPECT_EQ(zoDispGetShift(display.d), 8);
  zoDispSetShift(display.d, 0);
  // With no user shift, the 12-bit value 0xFF0 is shifted right by 4 and shown as 0xFF.
  std::vector<std::uint16_t> pixels(4 * 2, 0x0FF0);  // 12 bits
  const void* plane[1] = {pixels.data()};
  zoDispSetImageEx(display.d, plane, 1, 2, 4, 2, 12, 8);
  auto* shown = static_cast<const std::uint8_t*>(display.image());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown[0], 0xFF);
  EXPECT_EQ(zoDispGetAppliedShift(display.d), 4);
  // Changing the source behind the display's back tells a kept buffer from a new conversion: the
  // old value shows 0xFF, the new one does not.
  pixels[0] = 0x0010;
  zoDispSetShift(display.d, 0);  // unchanged: the converted buffer stays
  EXPECT_EQ(static_cast<const std::uint8_t*>(display.image())[0], 0xFF);
  // A real change converts again and cancels the excess of 4 bits: 0x0010 now shows as 0x10, where
  // the old shift would have given 0x01.
  zoDispSetShift(display.d, 4);
  EXPECT_EQ(static_cast<const std::uint8_t*>(display.image())[0], 0x10);
  EXPECT_EQ(static_cast<const std::uint8_t*>(display.image())[1], 0xFF);  // 0xFF0 saturated
  EXPECT_EQ(zoDispGetAppliedShift(display.d), 0);
}

TEST(DisplayObject, AFailedConversionBufferIsNotRetriedForTheSameSize) {
  Display display;
  // One byte is enough as a source only because the buffer allocation must fail before any pixel
  // is read.
  std::uint8_t byte = 0;
  const void* plane[1] = {&byte};
  // 60000 x 60000 pixels of 4 bytes cannot be allocated; pitch 1 asks for a copy.
  zoDispSetImageEx(display.d, plane, 1, 2, 60000, 60000, 8, 1);
  EXPECT_EQ(display.image(), nullptr);
  EXPECT_EQ(zoDispGetError(display.d), DISP_ALLOCATION_FAILED);
  // The same size again still gives no image, but raises no second error; the first was cleared by
  // the read above.
  zoDispSetImageEx(display.d, plane, 1, 2, 60000, 60000, 8, 1);
  EXPECT_EQ(display.image(), nullptr);
  EXPECT_EQ(zoDispGetError(display.d), DISP_NO_ERROR);
  // A size that can be allocated brings an image again, so the earlier failure does not stick to
  // the display.
  auto pixels = ramp(3 * 2);
  const void* small[1] = {pixels.data()};
  zoDispSetImageEx(display.d, small, 1, 2, 3, 2, 8, 3);
  EXPECT_NE(display.image(), nullptr);
}

TEST(DisplayObject, ThePendingErrorIsTheFirstSinceTheLastRead) {
  Display display;
  // The null window leaves DISP_NO_WINDOW pending, ahead of the Direct3D error that follows.
  zoDispSetWindowHandle(display.d, nullptr);
  zoDispSetDisplayMode(display.d, 3);  // no window for Direct3D: error 5 waits behind 3
  // The mode is kept although setting it up failed.
  EXPECT_EQ(zoDispGetDisplayMode(display.d), 3);
  EXPECT_EQ(zoDispGetError(display.d), DISP_NO_WINDOW);
  // One read clears the state, and the later Direct3D error is dropped rather than queued.
  EXPECT_EQ(zoDispGetError(display.d), DISP_NO_ERROR);
  zoDispSetDisplayMode(display.d, 0);
  // Nothing is pending this time, so the Direct3D error is the first and is reported.
  zoDispSetDisplayMode(display.d, 3);
  EXPECT_EQ(zoDispGetError(display.d), DISP_DIRECT3D_FAILED);
}

TEST(DisplayExports, ANullDisplayIsIgnored) {
  // A null display reports an error code of its own, not DISP_NO_ERROR.
  EXPECT_EQ(zoDispGetError(nullptr), DISP_NO_WINDOW);
  EXPECT_EQ(zoDispGetDisplayMode(nullptr), 0);
  EXPECT_EQ(zoDispGetWindowHandle(nullptr), nullptr);
  EXPECT_EQ(zoDispUpdate(nullptr), 0);
  EXPECT_EQ(zoDispSetImage(nullptr, nullptr, 1, 1, 8, 1), 0);
  // A start value no image can have shows that the output is left untouched.
  int width = -1;
  EXPECT_EQ(zoDispGetImage(nullptr, nullptr, &width, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(width, -1);
  // Both a pointer to a null display and a null pointer itself must be accepted.
  TImageDisplay* none = nullptr;
  EXPECT_EQ(zoDispDeinit(&none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(zoDispDeinit(nullptr), 0);
  EXPECT_EQ(zoDispSetImageFromImageBuffer(nullptr, nullptr), 0);
}

TEST(DisplayExports, ConvertFormatFollowsTheTable) {
  struct Row {
    int pixelFormat, format, bits;
  };
  // bits -1: not written.
  const Row rows[] = {{0, 14, 0},   {1, 2, 8},    {2, 2, 16},   {3, 0, 32},   {4, 3, 16},   {5, 1, -1},
                      {6, 2, 10},   {7, 2, 12},   {8, 2, 14},   {9, 0, 24},   {10, 10, 24}, {11, 2, 32},
                      {12, 4, -1},  {13, 5, 30},  {14, 5, 36},  {15, 5, 42},  {16, 5, 48},  {17, 6, 16},
                      {18, 7, 12},  {20, 3, 20},  {21, 6, 20},  {22, 8, 24},  {23, 11, 30}, {24, 9, 24},
                      {25, 9, 30},  {26, 10, 24}, {27, 10, 30}, {28, 12, 12}, {29, 13, 12}, {30, 1, -1}};
  for (const Row& r : rows) {
    // The start value -1 makes an unwritten output visible. Rows 5, 12 and 30 leave the depth
    // alone, so a caller must have set it beforehand.
    int format = -1, bits = -1;
    zoDispConvertFormat(r.pixelFormat, &format, &bits);
    EXPECT_EQ(format, r.format) << r.pixelFormat;
    EXPECT_EQ(bits, r.bits) << r.pixelFormat;
  }
  // 19 is a gap inside the table and the others lie outside it; for all of them neither output is
  // written.
  for (int value : {19, 31, -1, 1000}) {
    int format = -7, bits = -7;
    zoDispConvertFormat(value, &format, &bits);
    EXPECT_EQ(format, -7) << value;
    EXPECT_EQ(bits, -7) << value;
  }
}

namespace {

// An image buffer record of w x h with n channels laid out as planes one after the other.
struct Buffer {
  // Fills the planes with a running pattern, so that equal positions in different planes hold
  // different values at the sizes used here.
  Buffer(int pixelFormat, int w, int h, int n, int pitch) : data(std::size_t(pitch) * h * n), channels(std::size_t(n)) {
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i % 251);
    record.iWidth = w;
    record.iHeight = h;
    record.pixelFormat = pixelFormat;
    record.vpData = data.data();
    record.iChannelCount = n;
    // The record points into this object's own vectors. A copied Buffer would still refer to the
    // original's memory, and resizing a vector would leave the pointers stale.
    record.pChannels = channels.data();
    for (int c = 0; c < n; ++c) {
      // Offsets are in bytes from the start of the data: with pitch 4 and height 2 the planes
      // begin at 0, 8 and 16.
      channels[std::size_t(c)].iChannelOffset = c * pitch * h;
      channels[std::size_t(c)].iLinePitch = pitch;
    }
  }
  // The first channel's pitch serves all planes, since the constructor gives every channel the
  // same one.
  std::uint8_t plane(int c, int x, int y) const {
    return data[std::size_t(channels[std::size_t(c)].iChannelOffset + y * channels[0].iLinePitch + x)];
  }
  std::vector<std::uint8_t> data;
  std::vector<ChannelData> channels;
  ImageBuffer record{};
};

}  // namespace

TEST(DisplayExports, ImageBuffersMapTheirChannelsToPlanes) {
  Display display;
  // Three channels in red, green, blue order must come out as blue, green, red. For pixel 1 of row
  // 0, the expected blue is 17 and the red 1.
  Buffer rgb(ibpfRGBx888Planar, 4, 2, 3, 4);
  zoDispSetImageFromImageBuffer(display.d, &rgb.record);
  auto* shown = static_cast<const std::uint8_t*>(display.image());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown[3 * 1 + 0], rgb.plane(2, 1, 0));  // blue from the third channel
  EXPECT_EQ(shown[3 * 1 + 2], rgb.plane(0, 1, 0));
  // Planar YUV 4:4:4 is shown from its three planes, not read as one packed plane.
  Buffer yuv(ibpfYUV444Planar, 4, 2, 3, 4);
  // Chroma of 128 is neutral, so each shown pixel must be grey at its Y value.
  for (std::size_t i = 0; i < 8; ++i) yuv.data[i] = 128, yuv.data[8 + i] = 128, yuv.data[16 + i] = 128;
  yuv.data[1] = 200;  // Y of pixel 1
  zoDispSetImageFromImageBuffer(display.d, &yuv.record);
  shown = static_cast<const std::uint8_t*>(display.image());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown[0], 128);
  EXPECT_EQ(shown[3], 200);  // grey pixel 1: B = G = R = Y
  EXPECT_EQ(shown[5], 200);
  // No data, raw, or no channels: an empty image.
  for (int format : {int(ibpfRaw), int(ibpfMono8)}) {
    // The raw record has data and a channel but an unusable format; the mono record has no
    // channels and thus no bytes.
    Buffer raw(format, 4, 2, format == ibpfRaw ? 1 : 0, 4);
    zoDispSetImageFromImageBuffer(display.d, &raw.record);
    EXPECT_EQ(display.image(), nullptr);
  }
  Buffer unknown(77, 4, 2, 1, 4);  // an unlisted format: 8-bit mono
  zoDispSetImageFromImageBuffer(display.d, &unknown.record);
  EXPECT_EQ(display.image(), unknown.data.data());
  EXPECT_EQ(zoDispGetError(display.d), DISP_NO_ERROR);
}

TEST(DisplayExports, TheOrdinalTableNamesEveryExport) {
  int lastOrdinal = 0;
  for (const ZoDispOrdinalEntry& e : imgviewOrdinalTable) {
    // Strictly rising ordinals also rule out duplicates.
    EXPECT_GT(e.ordinal, lastOrdinal) << e.name;
    EXPECT_NE(e.address, nullptr) << e.name;
    lastOrdinal = e.ordinal;
  }
  // The indices are positions in the table, not ordinals.
  EXPECT_EQ(imgviewOrdinalTable[8].address, imgviewOrdinalTable[10].address);    // zoDispSetWindow, zoDispSetImage
  EXPECT_EQ(imgviewOrdinalTable[17].address, imgviewOrdinalTable[18].address);   // the two interpolation names
  EXPECT_STREQ(imgviewOrdinalTable[40].name, "zoDispSetImageFromImageBuffer");
}

TEST(DisplayExports, UnloadWritesOneCountPerExportName) {
  const char* out = std::getenv("ZO_TEST_OUTPUT_DIR");
  ASSERT_NE(out, nullptr);
  // mkdtemp replaces the six X characters in place, so this must be a writable array, not a
  // pointer to a literal.
  char pattern[] = "/tmp/imgview-statistics-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The Logs directory is created before the probe starts, since the statistics are read from
  // there.
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "/Logs'").c_str()), 0);
  // The probe is a separate process: its exit unloads the library, and system waits for that
  // before the file is read.
  const std::string command = "ZOORVANT_DUZUDAV_DATA_DIR='" + dir + "' ZO_PLATFORM_IPC_DIR='" + dir + "/ipc' '" +
                              std::string(out) + "/display_statistics_probe'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(dir + "/Logs/statistics.txt");
  std::stringstream text;
  text << file.rdbuf();
  // The probe's two zoDispSetWindow calls, its zoDispSetImage call and the null image buffer add
  // up to 4 under zoDispSetImage. The two interpolation names share one count in the same way.
  EXPECT_EQ(text.str(),
            "zoDispDeinit: 1\n"
            "zoDispGetError: 1\n"
            "zoDispInit: 1\n"
            "zoDispSetImage: 4\n"
            "zoDispSetImageEx: 1\n"
            "zoDispSetInterpolationMode: 2\n");
  // A mismatch above does not leave the test, so the directory is removed in that case too.
  std::system(("rm -rf '" + dir + "'").c_str());
}
