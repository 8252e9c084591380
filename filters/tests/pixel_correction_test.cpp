// Tests of the dark-current and flat-field filters: calibration, correction, view and storing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver_framework/request_lists.h"
#include "filters/flt_dark_current.h"
#include "filters/flt_flat_field.h"
#include "pixel_correction_fixture.h"

namespace zo::test {
namespace {

// Holds what the last Write handed over; writes counts the calls, so 0 means that nothing was
// stored and the other fields still have their defaults.
struct StoredBlock {
  int propertyIndex = -1;
  uint32_t tag = 0;
  std::vector<uint8_t> payload;
  int writes = 0;
};

class RecordingStore : public CorrectionDataStore {
 public:
  void Write(int propertyIndex, uint32_t tag, const uint8_t* payload, size_t size) override {
    block.propertyIndex = propertyIndex;
    block.tag = tag;
    // Copies the bytes, so a test can examine the block after FinishCalibration has returned,
    // whatever becomes of the filter's own buffer.
    block.payload.assign(payload, payload + size);
    ++block.writes;
  }
  StoredBlock block;
};

// Reads four bytes in the machine's own byte order; memcpy allows any alignment. The caller must
// ensure that at + 4 lies within bytes, since nothing is checked here.
int32_t Int32At(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

class PixelCorrectionTest : public PixelFilterTest {
 protected:
  // Both kinds of filter work on the fixture's m_correction, so a new filter finds the correction
  // image its predecessor left. Within one test this carries over from case to case.
  std::unique_ptr<CFltPixelCorrectionBase> MakeFilter(bool flat) {
    if (flat) return std::make_unique<CFltFlatField>(&m_correction);
    return std::make_unique<CFltDarkCurrent>(&m_correction);
  }
  // Runs a calibration over images (row-major samples) the way the front end's states drive it.
  void Calibrate(CFltPixelCorrectionBase& f, int format, int w, int h,
                 const std::vector<std::vector<int>>& images,
                 const CImageLayout2D::AttributeMap& attributes = {}) {
    CImageLayout2D* last = nullptr;
    for (size_t i = 0; i < images.size(); ++i) {
      const bool first = i == 0, final = i + 1 == images.size();
      // The state is set anew before each image. Three images run as First, Calibrate, Last; a
      // lone image is first and final at once and takes pcsCalibrateSingle.
      f.SetState(first ? (final ? pcsCalibrateSingle : pcsCalibrateFirst)
                       : (final ? pcsCalibrateLast : pcsCalibrate));
      last = Mono(format, w, h, images[i]);
      last->SetAttributes(attributes);
      // Calibration may only read its images; the samples are kept to compare them after the run.
      const std::vector<int> before = Values(*last);
      // A failing ASSERT leaves only this helper, not the test that called it, so later
      // expectations of the test still run and may fail as a consequence.
      ASSERT_EQ(Run(f, last), iprApplied);
      EXPECT_EQ(Values(*last), before) << "calibration changed the image";
      EXPECT_EQ(Trampled(*last), 0);
    }
    // Holds for a single image too: its run has to move the state on from pcsCalibrateSingle to
    // pcsCalibrateLast.
    ASSERT_EQ(f.GetState(), pcsCalibrateLast);
    // Until here the correction image holds sums; the count passed is their divisor and must equal
    // the number of images run.
    f.FinishCalibration(m_driver.get(), last, int(images.size()), &m_store);
  }
  // Reads the samples as signed 32-bit values, row-major. Get would not do, as it loads at most 16
  // bits and would lose the sign of dark offsets and the top of large gains.
  std::vector<int> Correction() const {
    std::vector<int> v;
    for (int y = 0; y < m_correction.GetHeight(); ++y)
      for (int x = 0; x < m_correction.GetWidth(); ++x) {
        int32_t c;
        std::memcpy(&c, Line(m_correction, y) + 4 * x, 4);
        v.push_back(c);
      }
    return v;
  }
  // A correction image of w x h values set directly.
  void SetCorrection(int w, int h, const std::vector<int>& values) {
    // Values are row-major and must number at least w * h. They go in unaltered, so a test chooses
    // offsets or scaled gains itself, without a calibration.
    m_driver->InstallBuffer(&m_correction, ibpfMono32, w, h, 0, 0, 0, 0, false);
    for (int i = 0; i < w * h; ++i) {
      const int32_t v = values[size_t(i)];
      std::memcpy(Line(m_correction, i / w) + 4 * (i % w), &v, 4);
    }
  }

  // The state shared by calibration and correction: filters receive its address, and the tests
  // read or preset it directly. It outlives the filters, which are local to the tests.
  CImageLayout2D m_correction{ibpfMono32};
  RecordingStore m_store;
};

// The worked examples: calibration images, the correction image they give, and a corrected input.
struct NumericCase {
  const char* name;
  bool flat;
  int format;
  int w, h;
  int parity;  // -1: no Bayer parity
  // One row-major vector for each image.
  std::vector<std::vector<int>> calibration;
  // Dark: averaged pixel minus mean, later subtracted from the input. Flat: mean times scale
  // divided by averaged pixel, later multiplied in and divided by the scale.
  std::vector<int> correction;
  // Empty where a case checks the calibration alone.
  std::vector<int> input;
  std::vector<int> output;
};

// Dark, 10 12 14 16: the mean is 13, the first offset 10 - 13 = -3, and an input of 254 becomes
// 257, limited to 255. Flat, 100 and 200: the mean is 150, the gains 150 * 256 / 100 = 384 and
// 192, and 255 * 192 / 256 = 191.25 gives 191. Divisions drop the fraction: 4096 * 2000 / 3000
// gives 2730. With parity 0 the first and last pixel of a 2 x 2 block share a mean, (10 + 40) / 2
// = 25; with parity 1 the other two do, (20 + 40) / 2 = 30.
TEST_F(PixelCorrectionTest, WorkedExamples) {
  const std::vector<NumericCase> cases = {
      {"three images 5, 5, 6 average to 5",
       false,
       ibpfMono8,
       2,
       1,
       -1,
       {{5, 0}, {5, 0}, {6, 0}},
       {3, -2},
       {},
       {}},
      {"dark grey mean 13",
       false,
       ibpfMono8,
       4,
       1,
       -1,
       {{10, 12, 14, 16}},
       {-3, -1, 1, 3},
       {10, 12, 14, 200},
       {13, 13, 13, 197}},
      {"dark result limited at 0 and at the maximum",
       false,
       ibpfMono8,
       4,
       1,
       -1,
       {{10, 12, 14, 16}},
       {-3, -1, 1, 3},
       {254, 12, 14, 2},
       {255, 13, 13, 0}},
      {"dark Mono12 keeps 12 bits",
       false,
       ibpfMono12,
       2,
       1,
       -1,
       {{100, 300}},
       {-100, 100},
       {4000, 50},
       {4095, 0}},
      {"dark Bayer classes 0 and 3 share one mean",
       false,
       ibpfMono8,
       2,
       2,
       0,
       {{10, 20, 30, 40}},
       {-15, 0, 0, 15},
       {},
       {}},
      {"flat 8-bit mean 150", true, ibpfMono8, 2, 1, -1, {{100, 200}}, {384, 192}, {100, 200}, {150, 150}},
      {"flat limited at the maximum",
       true,
       ibpfMono8,
       2,
       1,
       -1,
       {{100, 200}},
       {384, 192},
       {255, 255},
       {255, 191}},
      {"flat averaged 0 gives S times the mean", true, ibpfMono8, 2, 1, -1, {{0, 100}}, {12800, 128}, {}, {}},
      {"flat Mono12 scale 4096",
       true,
       ibpfMono12,
       2,
       1,
       -1,
       {{1000, 3000}},
       {8192, 2730},
       {1000, 3000},
       {2000, 1999}},
      {"flat Bayer parity 1 shares the green mean",
       true,
       ibpfMono8,
       2,
       2,
       1,
       {{10, 20, 40, 80}},
       {256, 384, 192, 256},
       {},
       {}},
  };
  for (const NumericCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_layouts.clear();
    auto f = MakeFilter(c.flat);
    CImageLayout2D::AttributeMap attributes;
    // Without a parity the attribute is left out altogether; -1 never reaches the filter.
    if (c.parity >= 0) attributes[kLayoutAttrBayerParity] = c.parity;
    Calibrate(*f, c.format, c.w, c.h, {c.calibration.begin(), c.calibration.end()}, attributes);
    EXPECT_EQ(Correction(), c.correction);
    if (c.input.empty()) continue;
    f->SetState(pcsCorrect);
    CImageLayout2D* in = Mono(c.format, c.w, c.h, c.input);
    // The input carries the same parity as the calibration images.
    in->SetAttributes(attributes);
    ASSERT_EQ(Run(*f, in), iprApplied);
    EXPECT_EQ(Values(*in), c.output);
    EXPECT_EQ(Trampled(*in), 0);
  }
}

// The first AOI covers the two pixels of 100, so their gain is 256 and that of the 200s is 128.
// The second is cut to the last column, and the third, wholly outside, also yields the mean 200:
// 200 * 256 / 100 = 512. The mean of the whole image, 150, would give 384 and 192 instead.
TEST_F(PixelCorrectionTest, FlatCalibrationAoiSetsTheMeanAndIsClampedToTheImage) {
  const struct {
    CorrectionAOI aoi;
    std::vector<int> gains;
  } cases[] = {{{0, 0, 2, 1}, {256, 256, 128, 128}},
               {{3, 0, 10, 5}, {512, 512, 256, 256}},
               {{9, 9, 1, 1}, {512, 512, 256, 256}}};
  for (const auto& c : cases) {
    CFltFlatField f(&m_correction);
    f.m_calibrationAoiMode = CFltFlatField::aoiUseAoi;
    f.m_calibrationAoi = c.aoi;
    Calibrate(f, ibpfMono8, 4, 1, {{100, 100, 200, 200}});
    EXPECT_EQ(Correction(), c.gains) << c.aoi.x;
  }
}

TEST_F(PixelCorrectionTest, ViewOfUniformFlatFieldShowsThree) {
  auto f = MakeFilter(true);
  Calibrate(*f, ibpfMono8, 5, 3, {std::vector<int>(15, 77)});
  f->SetState(pcsTransmitCorrectionData);
  // The input of 200 differs from both the calibration level and the expected 3, so the result
  // shows that the view replaces the image's samples.
  CImageLayout2D* in = Mono(ibpfMono8, 5, 3, std::vector<int>(15, 200));
  ASSERT_EQ(Run(*f, in), iprApplied);
  EXPECT_EQ(Values(*in), std::vector<int>(15, 3));
  EXPECT_EQ(Trampled(*in), 0);
}

TEST_F(PixelCorrectionTest, DarkCalibrationOfMono8StoresHeaderAttributesAndInt16Pixels) {
  auto f = MakeFilter(false);
  Calibrate(*f, ibpfMono8, 2, 1, {{20, 26}}, {{kLayoutAttrOffsetX, 16}, {kLayoutAttrOffsetY, 4}});
  const StoredBlock& b = m_store.block;
  EXPECT_EQ(b.propertyIndex, 2);
  EXPECT_EQ(b.tag, kCorrectionTag16Bit);
  // An ASSERT, because the checks below read the payload up to its last byte.
  ASSERT_EQ(b.payload.size(), 276u);  // the stored block adds tag and offset: 284 bytes
  // The fourth value, at byte 12, counts the attributes; key and value pairs follow from byte 16,
  // here 16 and 4 for the offsets. Room for 32 pairs of 8 bytes ends the header at 16 + 256 = 272.
  const std::vector<int32_t> head = {2, 1, 11, 2, 1, 16, 2, 4};
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(Int32At(b.payload, 4 * i), head[i]) << i;
  // The 30 unused attribute slots must be zero.
  for (size_t i = 32; i < 272; ++i) ASSERT_EQ(b.payload[i], 0) << i;
  int16_t pixels[2];
  // The mean of 20 and 26 is 23, which gives the offsets -3 and 3.
  std::memcpy(pixels, b.payload.data() + 272, 4);
  EXPECT_EQ(pixels[0], -3);
  EXPECT_EQ(pixels[1], 3);
}

TEST_F(PixelCorrectionTest, FlatCalibrationOfMono12StoresInt32PixelsUnderItsProperty) {
  auto f = MakeFilter(true);
  Calibrate(*f, ibpfMono12, 3, 2, {std::vector<int>(6, 1000)});
  EXPECT_EQ(m_store.block.propertyIndex, 1);
  EXPECT_EQ(m_store.block.tag, kCorrectionTag32Bit);
  ASSERT_EQ(m_store.block.payload.size(), 272u + 3 * 2 * 4);
  // A uniform image has gain 1.0 everywhere, which is 4096 at the 12-bit scale; this value would
  // still fit 16 bits, but larger gains need not.
  EXPECT_EQ(Int32At(m_store.block.payload, 272), 4096);
}

TEST_F(PixelCorrectionTest, MoreThan32AttributesAreComputedButNotStored) {
  auto f = MakeFilter(false);
  CImageLayout2D::AttributeMap many;
  // Keys 10 to 42 make 33 attributes, one more than the stored header can take.
  for (int key = 10; key < 43; ++key) many[key] = key;
  m_correction.SetAttributes(many);
  Calibrate(*f, ibpfMono8, 2, 1, {{10, 20}});
  EXPECT_EQ(m_store.block.writes, 0);
  EXPECT_EQ(Correction(), (std::vector<int>{-5, 5}));
  EXPECT_NE(Log().find("detected while there is only storage space for 32"), std::string::npos) << Log();
}

TEST_F(PixelCorrectionTest, CountZeroKeepsTheSumsAndLogs) {
  auto f = MakeFilter(false);
  f->SetState(pcsCalibrateFirst);
  CImageLayout2D* in = Mono(ibpfMono8, 2, 1, {7, 9});
  ASSERT_EQ(Run(*f, in), iprApplied);
  // The run itself ends the First state, so without the next SetState the second image would not
  // be added.
  EXPECT_EQ(f->GetState(), pcsOff);
  f->SetState(pcsCalibrateLast);
  ASSERT_EQ(Run(*f, in), iprApplied);
  // Called directly, not through FinishCalibration, with a count that cannot divide. The sums of
  // the two runs, 7 + 7 and 9 + 9, must remain.
  f->AverageCorrectionLayout(m_driver->GetLogWriter(), 0);
  EXPECT_EQ(Correction(), (std::vector<int>{14, 18}));
  EXPECT_NE(Log().find("Invalid parameter: Calibration end count 0"), std::string::npos) << Log();
}

// No calibration run precedes the call, so there is nothing to average and the store must not be
// written.
TEST_F(PixelCorrectionTest, FinishingWithoutSumsStoresNothing) {
  CFltFlatField f(&m_correction);
  CImageLayout2D* in = Mono(ibpfMono8, 2, 1, {1, 2});
  f.FinishCalibration(m_driver.get(), in, 1, &m_store);
  EXPECT_EQ(m_store.block.writes, 0);
}

// Flat-field window cases over a 4 x 2 image of 100s and the gains 1.0 ... 2.5 (8-bit scale 256).
struct WindowCase {
  const char* name;
  bool reverseX, reverseY;
  int aoiMode;
  CorrectionAOI aoi;
  std::vector<int> output;
};

TEST_F(PixelCorrectionTest, FlatFieldWindowAndReverseDirections) {
  const std::vector<int> gains = {256, 320, 384, 448, 512, 576, 640, 704};
  // A sample of 100 with gain 320 gives 100 * 320 / 256 = 125; gain 704 gives 275, limited to 255.
  // Pixels outside the AOI stay 100. Reversal mirrors the gains inside the window: with the right
  // half reversed, column 2 takes the gain of column 3 (175) and not that of column 1, as
  // mirroring over the full width would give.
  const std::vector<WindowCase> cases = {
      {"full", false, false, CFltFlatField::aoiFull, {}, {100, 125, 150, 175, 200, 225, 250, 255}},
      {"reverse X", true, false, CFltFlatField::aoiFull, {}, {175, 150, 125, 100, 255, 250, 225, 200}},
      {"reverse Y", false, true, CFltFlatField::aoiFull, {}, {200, 225, 250, 255, 100, 125, 150, 175}},
      {"both", true, true, CFltFlatField::aoiFull, {}, {255, 250, 225, 200, 175, 150, 125, 100}},
      {"AOI outside the image",
       false,
       false,
       CFltFlatField::aoiUseAoi,
       {10, 0, 4, 2},
       {100, 100, 100, 100, 100, 100, 100, 100}},
      {"AOI of the right half",
       false,
       false,
       CFltFlatField::aoiUseAoi,
       {2, 0, 2, 2},
       {100, 100, 150, 175, 100, 100, 250, 255}},
      {"AOI of the right half reversed",
       true,
       false,
       CFltFlatField::aoiUseAoi,
       {2, 0, 2, 2},
       {100, 100, 175, 150, 100, 100, 255, 250}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each case, so that no reversal or AOI setting carries over.
    CFltFlatField f(&m_correction);
    SetCorrection(4, 2, gains);
    f.SetState(pcsCorrect);
    f.m_reverseX = c.reverseX;
    f.m_reverseY = c.reverseY;
    f.m_correctionAoiMode = c.aoiMode;
    f.m_correctionAoi = c.aoi;
    CImageLayout2D* in = Mono(ibpfMono8, 4, 2, std::vector<int>(8, 100));
    ASSERT_EQ(Run(f, in), iprApplied);
    EXPECT_EQ(Values(*in), c.output);
    EXPECT_EQ(Trampled(*in), 0);
  }
}

TEST_F(PixelCorrectionTest, ImageWithOffsetUsesItsPartOfTheCorrectionImage) {
  CFltDarkCurrent f(&m_correction);
  SetCorrection(4, 3, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
  m_correction.SetAttribute(kLayoutAttrOffsetX, 100);
  m_correction.SetAttribute(kLayoutAttrOffsetY, 50);
  f.SetState(pcsCorrect);
  CImageLayout2D* in = Mono(ibpfMono8, 2, 2, {100, 100, 100, 100});
  // The image begins one column and one line into the correction image (101 - 100, 51 - 50), so it
  // uses the offsets 11, 12, 21 and 22: 100 - 11 = 89.
  in->SetAttributes({{kLayoutAttrOffsetX, 101}, {kLayoutAttrOffsetY, 51}});
  ASSERT_EQ(Run(f, in), iprApplied);
  EXPECT_EQ(Values(*in), (std::vector<int>{89, 88, 79, 78}));
}

TEST_F(PixelCorrectionTest, FailuresPassTheImageOnUnchanged) {
  CFltDarkCurrent f(&m_correction);
  SetCorrection(4, 2, std::vector<int>(8, 5));
  f.SetState(pcsCorrect);

  CImageLayout2D* wide = Mono(ibpfMono8, 12, 2, std::vector<int>(24, 50));
  EXPECT_EQ(Run(f, wide), iprFailed);
  // A failed run still hands on the input image itself, so the chain behind the filter keeps
  // receiving images.
  EXPECT_EQ(m_last, wide);
  EXPECT_EQ(Values(*wide), std::vector<int>(24, 50));
  EXPECT_NE(
      Log().find("The ROI of the input image(0, 0(12x2)) does not intersect with the ROI of the correction "
                 "image(0, 0(4x2))"),
      std::string::npos)
      << Log();

  // Here the sizes match, but only the input is marked as line-corrected and the correction image
  // is not; this mismatch alone must fail the run.
  CImageLayout2D* lineCorrected = Mono(ibpfMono8, 4, 2, std::vector<int>(8, 50));
  lineCorrected->SetAttribute(kLayoutAttrCalibrationImage, 1);
  EXPECT_EQ(Run(f, lineCorrected), iprFailed);
  EXPECT_EQ(Values(*lineCorrected), std::vector<int>(8, 50));

  // A parity needs two correction lines under line correction.
  m_correction.SetAttribute(kLayoutAttrCalibrationImage, 1);
  SetCorrection(4, 1, std::vector<int>(4, 5));
  CImageLayout2D* bayer = Mono(ibpfMono8, 4, 2, std::vector<int>(8, 50));
  bayer->SetAttributes({{kLayoutAttrCalibrationImage, 1}, {kLayoutAttrBayerParity, 0}});
  EXPECT_EQ(Run(f, bayer), iprFailed);

  CImageLayout2D* rgb = Image(ibpfRGB888Packed, 4, 2);
  // Leaves open which outcome an unsupported format gives, as long as it is not iprApplied.
  EXPECT_NE(Run(f, rgb), iprApplied);
}

// 255 * 300 * 65535 is about 5.0e9, far above 2^31, while one line's worth over all images is 255
// * 65535 = 16,711,425 and fits easily.
TEST_F(PixelCorrectionTest, LineCorrectionKeepsSumsAndHistogramInRange) {
  // 255 images of 300 lines at the 16-bit maximum: summing every line would pass 2^31.
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "dark");
    m_layouts.clear();
    auto f = MakeFilter(flat);
    const CImageLayout2D::AttributeMap lineCorrection = {{kLayoutAttrCalibrationImage, 1},
                                                         {kLayoutAttrBayerParity, 2}};
    CImageLayout2D* image = Mono(ibpfMono16, 6, 300, std::vector<int>(6 * 300, 65535));
    image->SetAttributes(lineCorrection);
    // The same image can serve for every run because calibration leaves it unchanged.
    for (int i = 0; i < 255; ++i) {
      f->SetState(i == 0 ? pcsCalibrateFirst : (i == 254 ? pcsCalibrateLast : pcsCalibrate));
      ASSERT_EQ(Run(*f, image), iprApplied);
    }
    f->FinishCalibration(m_driver.get(), image, 255, &m_store);
    // With a Bayer parity, line correction reduces the 300 lines to two, one for even and one for
    // odd lines.
    ASSERT_EQ(m_correction.GetHeight(), 2);
    // All pixels equal the mean, so the dark offsets are 0 and the flat gains 1.0, which is 65536
    // at 16 bits.
    EXPECT_EQ(Correction(), std::vector<int>(12, flat ? 65536 : 0));
    EXPECT_EQ(Int32At(m_store.block.payload, 12), 4);  // parity, offsets and line correction
  }
}

TEST_F(PixelCorrectionTest, LineCorrectionCorrectsEveryLineFromItsParityLine) {
  CFltDarkCurrent f(&m_correction);
  const CImageLayout2D::AttributeMap attributes = {{kLayoutAttrCalibrationImage, 1},
                                                   {kLayoutAttrBayerParity, 0}};
  // Even lines of the dark frames read 10 and 14, odd lines 30 and 34 (per column parity).
  std::vector<int> dark;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x) dark.push_back((y & 1 ? 30 : 10) + (x & 1) * 4);
  // Two identical frames average to the frame itself, so the expected offsets follow directly from
  // its values.
  Calibrate(f, ibpfMono8, 4, 6, {dark, dark}, attributes);
  // Classes: (even, even) 0 = 10, (even, odd) 1 = 14, (odd, even) 2 = 30, (odd, odd) 3 = 34; green mean 22.
  EXPECT_EQ(Correction(), (std::vector<int>{-12, 0, -12, 0, 0, 12, 0, 12}));
  f.SetState(pcsCorrect);
  CImageLayout2D* in = Mono(ibpfMono8, 4, 6, std::vector<int>(24, 100));
  in->SetAttributes(attributes);
  ASSERT_EQ(Run(f, in), iprApplied);
  const std::vector<int> line0 = {112, 100, 112, 100}, line1 = {100, 88, 100, 88};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(Get(*in, x, y), (y & 1 ? line1 : line0)[size_t(x)]) << x << "," << y;
}

}  // namespace
}  // namespace zo::test
