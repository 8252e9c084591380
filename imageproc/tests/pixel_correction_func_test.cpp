// Dark-current and flat-field front ends: their features, the calibration over consecutive images,
// the corrected images, the stored correction data and the correction image of each setting.
#include "imageproc/pixel_correction_func.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front_end_fixture.h"
#include "imageproc/calibration_data.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::imageproc_test {
namespace {

using Pixels = std::vector<int>;

// Serves both front ends. The list slot and the index of the stored data follow from m_position,
// so OpenDark or OpenFlat has to come before any other helper.
class PixelCorrectionTest : public FrontEndTest {
 protected:
  void OpenDark() { OpenWith(foiDarkCurrent, &CreateDarkCurrentFunc); }
  void OpenFlat() { OpenWith(foiFlatField, &CreateFlatFieldFunc); }
  unsigned int Slot() const { return m_position == foiDarkCurrent ? 3 : 4; }
  // Index of the driver's calibration data block that belongs to the open front end.
  int DataIndex() const { return m_position == foiDarkCurrent ? 2 : 1; }
  HOBJ List() const { return Feature(Slot()); }
  ComponentRef At(unsigned int slot) const { return ComponentRef(Entry(List(), slot)); }
  ComponentRef Mode() const { return At(pcsMode); }

  // Runs one request of width x 1 (or the given height) pixels; returns Prepare's result.
  int Run(int format, const Pixels& pixels, int height = 1, int offsetX = -1) {
    Request(format, -1);
    // The width follows from the number of pixels, which must be a multiple of the height;
    // otherwise Fill would write the remainder below the last row.
    CImageLayout2D& image = Image(format, int(pixels.size()) / height, height, -1);
    if (offsetX >= 0) image.SetAttribute(1, offsetX);
    Fill(image, pixels);
    m_last = &image;
    // The image has to be in place before Prepare. If Prepare fails, Execute is not called and the
    // caller gets the error code.
    const int result = m_front->Prepare(m_request);
    if (result != 0) return result;
    EXPECT_EQ(m_front->Execute(m_request), 0);
    return 0;
  }
  static void Fill(CImageLayout2D& image, const Pixels& pixels) {
    const int w = image.GetWidth();
    // One byte per pixel means 8-bit values; anything else is written as 16-bit values, so only
    // single-channel formats of one or two bytes fit.
    const int bytes = image.GetBytesPerPixelOfLayout();
    for (size_t i = 0; i < pixels.size(); ++i) {
      // Pixel i lies in row i / w and column i % w; in a frame 16 pixels wide, pixel 17 is the
      // second pixel of the second row.
      uint8_t* p = image.GetDataPointer() + (int(i) / w) * image.GetLinePitch(0) + (int(i) % w) * bytes;
      if (bytes == 1)
        *p = uint8_t(pixels[i]);
      else
        *reinterpret_cast<uint16_t*>(p) = uint16_t(pixels[i]);
    }
  }
  Pixels Output() const {
    // Reads the layout the request holds now, not the input image, because Execute may have put a
    // new one there. The pixels come out in the order Fill takes them, so both lists compare
    // directly.
    const CImageLayout2D& image = *m_request->GetImageLayout();
    const int w = image.GetWidth();
    const int bytes = image.GetBytesPerPixelOfLayout();
    Pixels out;
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = image.GetDataPointer() + y * image.GetLinePitch(0) + x * bytes;
        out.push_back(bytes == 1 ? *p : *reinterpret_cast<const uint16_t*>(p));
      }
    return out;
  }
  // Runs a whole calibration, one request per image. The mode goes back to Off by itself with the
  // last image, which the final check confirms. An ASSERT that fails here ends only this helper,
  // and the test goes on with its next line.
  void Calibrate(int format, const std::vector<Pixels>& images) {
    // The count must be set before the first image, as it is read only then.
    At(pcsCalibrationImageCount).writeI(int(images.size()));
    Mode().writeI(pcmCalibrate);
    for (const Pixels& p : images) ASSERT_EQ(Run(format, p), 0);
    ASSERT_EQ(Mode().readI(), pcmOff);
  }
  // Copies the driver's block, which holds the data of the base setting even when a derived
  // setting has calibrated. The result is empty as long as nothing was stored.
  std::vector<uint8_t> StoredBlock() const {
    std::vector<uint8_t> block(size_t(m_frontEndDriver->GetCalibrationDataSize(DataIndex())));
    if (!block.empty()) m_frontEndDriver->ReadCalibrationData(DataIndex(), block.data(), block.size());
    return block;
  }
  // Dark-current values are offsets that can be negative and need signed16; flat-field gains are
  // read with false.
  CorrectionImage StoredImage(bool signed16) const {
    const std::vector<uint8_t> block = StoredBlock();
    return DecodeCorrectionImage(LocateCalibrationPayload(block.data(), block.size()), signed16);
  }
  int32_t Outcome() const {
    // The start value remains if no result is recorded for this front end's chain id, so a missing
    // result cannot pass for 1, which is Applied.
    int32_t outcome = -1;
    m_request->GetImageProcessingResult(m_front->GetChainId(), outcome);
    return outcome;
  }

  CImageLayout2D* m_last = nullptr;
};

TEST_F(PixelCorrectionTest, DarkCurrentFeaturesStandWithTheirLimits) {
  OpenDark();
  EXPECT_EQ(ComponentRef(List()).name(), "DarkCurrentFilter");
  EXPECT_EQ(Mode().name(), "Mode");
  EXPECT_EQ(Mode().readS(), "Off");
  for (const char* text : {"On", "Calibrate", "TransmitCorrectionData", "Off"})
    EXPECT_NO_THROW(Mode().writeS(text));
  // The four modes have the values 0 to 3, so 4 is the first one refused.
  EXPECT_THROW(Mode().writeI(4), Ezo);
  ComponentRef count = At(pcsCalibrationImageCount);
  EXPECT_EQ(count.name(), "CalibrationImageCount");
  EXPECT_EQ(count.readI(), 5);
  // Both ends of the range 1 to 255 are allowed; 0 and 256 lie just outside.
  EXPECT_EQ(count.readI(plMinValue), 1);
  EXPECT_NO_THROW(count.writeI(255));
  EXPECT_THROW(count.writeI(256), Ezo);
  EXPECT_THROW(count.writeI(0), Ezo);
  // rfind with position 0 can only match at the start, so this checks how the text begins.
  EXPECT_EQ(ComponentRef(List()).getStringParam(cpDocString).rfind("Features of this filter will allow", 0),
            0u);
}

TEST_F(PixelCorrectionTest, FlatFieldFeaturesStandWithTheirDefaults) {
  OpenFlat();
  EXPECT_EQ(ComponentRef(List()).name(), "FlatFieldFilter");
  const struct {
    unsigned int slot;
    const char* name;
    const char* value;
  } features[] = {{pcsMode, "Mode", "Off"},
                  {pcsCorrectionMode, "CorrectionMode", "Default"},
                  {pcsCorrectionAoiMode, "CorrectionAoiMode", "Full"},
                  {pcsCorrectionModeReverseX, "CorrectionModeReverseX", "Off"},
                  {pcsCorrectionModeReverseY, "CorrectionModeReverseY", "Off"},
                  {pcsCalibrationImageCount, "CalibrationImageCount", "5"},
                  {pcsCalibrationAoiMode, "CalibrationAoiMode", "Full"}};
  for (const auto& f : features) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(At(f.slot).name(), f.name);
    // Numbers are read as text too, so one table serves selections and integers alike.
    EXPECT_EQ(At(f.slot).readS(), f.value);
  }
  // Both AOI lists have the same four entries with the same defaults and the same limit; only
  // their names and documentation differ.
  for (unsigned int slot : {unsigned(pcsCorrectionAOI), unsigned(pcsCalibrationAOI)}) {
    const HOBJ aoi = At(slot).handle();
    EXPECT_EQ(ComponentRef(aoi).name(), slot == pcsCorrectionAOI ? "CorrectionAOI" : "CalibrationAOI");
    const int32_t defaults[4] = {0, 0, 640, 480};
    for (unsigned int i = 0; i < 4; ++i) {
      ComponentRef entry(Entry(aoi, i));
      EXPECT_EQ(entry.readI(), defaults[i]);
      EXPECT_EQ(entry.readI(plMaxValue), 100000);
      EXPECT_THROW(entry.writeI(100001), Ezo);
    }
    EXPECT_EQ(ComponentRef(Entry(aoi, 2)).getStringParam(cpDocString),
              slot == pcsCorrectionAOI ? "The width of the AOI used for the correction"
                                       : "The width of the AOI used for calibration");
  }
}

TEST_F(PixelCorrectionTest, FlatFieldModeShowsOnlyTheFeaturesThatApply) {
  OpenFlat();
  // Collects the slots 1 to 8 that are not hidden. The mode itself is left out, since it is what
  // switches the others.
  const auto visible = [&] {
    std::vector<unsigned int> shown;
    for (unsigned int slot = 1; slot <= 8; ++slot)
      if (!Hidden(At(slot).handle())) shown.push_back(slot);
    return shown;
  };
  using V = std::vector<unsigned int>;
  EXPECT_EQ(visible(), V{});
  Mode().writeS("On");
  EXPECT_EQ(visible(), (V{pcsCorrectionMode, pcsCorrectionAoiMode, pcsCorrectionModeReverseX,
                          pcsCorrectionModeReverseY}));
  // The rectangle in slot 3 appears only once the AOI mode asks for it.
  At(pcsCorrectionAoiMode).writeS("UseAoi");
  EXPECT_EQ(visible(), (V{1, 2, 3, 4, 5}));
  Mode().writeS("Calibrate");
  // The correction AOI mode is still UseAoi here, yet its rectangle goes away, because the main
  // mode decides first.
  EXPECT_EQ(visible(), (V{pcsCalibrationImageCount, pcsCalibrationAoiMode}));
  At(pcsCalibrationAoiMode).writeS("UseAoi");
  EXPECT_EQ(visible(), (V{6, 7, 8}));
  // Off hides everything, although both AOI modes are still set to UseAoi.
  Mode().writeS("Off");
  EXPECT_EQ(visible(), V{});
}

TEST_F(PixelCorrectionTest, DarkCurrentShowsTheImageCountOnlyWhileCalibrating) {
  OpenDark();
  // The count is hidden from the start, before the mode was ever written.
  EXPECT_TRUE(Hidden(At(pcsCalibrationImageCount).handle()));
  Mode().writeS("Calibrate");
  EXPECT_FALSE(Hidden(At(pcsCalibrationImageCount).handle()));
  Mode().writeS("On");
  EXPECT_TRUE(Hidden(At(pcsCalibrationImageCount).handle()));
}

// The numeric examples of both corrections, calibrated and applied through the front ends.
struct CorrectionCase {
  const char* name;
  // Chooses the front end and also how the stored values are decoded.
  bool dark;
  std::vector<Pixels> calibration;
  std::vector<int32_t> stored;  // correction values in the stored data
  Pixels input;
  Pixels expected;
};

class CorrectionExamples : public PixelCorrectionTest,
                           public ::testing::WithParamInterface<CorrectionCase> {};

// Checks the stored values and the corrected pixels separately, so that a failure shows whether
// calibration or correction went wrong.
TEST_P(CorrectionExamples, CalibrateStoreAndCorrect) {
  const CorrectionCase& c = GetParam();
  c.dark ? OpenDark() : OpenFlat();
  Calibrate(ibpfMono8, c.calibration);
  const CorrectionImage stored = StoredImage(c.dark);
  EXPECT_EQ(stored.values, c.stored);
  Mode().writeS("On");
  ASSERT_EQ(Run(ibpfMono8, c.input), 0);
  // Without this check a skipped image could go unnoticed where input and expected pixels are
  // alike.
  EXPECT_EQ(Outcome(), 1);
  EXPECT_EQ(Output(), c.expected);
}

// Dark current stores pixel average minus image mean, in whole numbers: 16 / 3 gives 5, the mean
// of 5 and 20 gives 12, so -7 and 8 are stored, and 5 + 7 and 20 - 8 both become 12. Flat field
// stores 256 * mean / average: for 100 and 200 the mean is 150 and the gains are 384 and 192, so
// 100 * 384 / 256 is 150. Results stay within 0 to 255: 0 - 3 becomes 0 and 255 * 384 / 256
// becomes 255. An average of 0 counts as 1, which gives 256 * 100 = 25600.
INSTANTIATE_TEST_SUITE_P(
    PixelCorrection, CorrectionExamples,
    ::testing::Values(
        CorrectionCase{
            "DarkAveragesThreeImages", true, {{5, 20}, {5, 20}, {6, 20}}, {-7, 8}, {5, 20}, {12, 12}},
        CorrectionCase{
            "DarkGrey", true, {{10, 12, 14, 16}}, {-3, -1, 1, 3}, {10, 12, 14, 200}, {13, 13, 13, 197}},
        CorrectionCase{
            "DarkLimitsAtZero", true, {{10, 12, 14, 16}}, {-3, -1, 1, 3}, {10, 12, 14, 0}, {13, 13, 13, 0}},
        CorrectionCase{"FlatGains", false, {{100, 200}}, {384, 192}, {100, 200}, {150, 150}},
        CorrectionCase{"FlatLimitsAtMaximum", false, {{100, 200}}, {384, 192}, {255, 200}, {255, 150}},
        CorrectionCase{
            "FlatZeroAverageGivesScaledMean", false, {{0, 200}}, {25600, 128}, {1, 200}, {100, 100}}),
    [](const auto& p) { return std::string(p.param.name); });

// Frames of 16 x 8 pixels: a fixed offset pattern for the dark current, a vignetted 12-bit white
// frame for the flat field. After calibration the corrected frames are flat up to the rounding.
template <class Value>
Pixels Frame(Value value) {
  // Filled row by row, so pixel (x, y) is at index y * 16 + x; the dark-current test below relies
  // on this order.
  Pixels p;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) p.push_back(value(x, y));
  return p;
}

// Difference between the brightest and the darkest pixel, 0 for a flat image. The list must not be
// empty.
int Spread(const Pixels& p) {
  return *std::max_element(p.begin(), p.end()) - *std::min_element(p.begin(), p.end());
}

TEST_F(PixelCorrectionTest, DarkFramesCorrectToAFlatImage) {
  OpenDark();
  // The pattern runs from 20 to 34. All four frames are equal, so the averages are exact, and with
  // 100 added the peak of 134 stays clear of the 8-bit limit.
  const Pixels dark = Frame([](int x, int y) { return 20 + (x * 7 + y * 3) % 15; });
  At(pcsCalibrationImageCount).writeI(4);
  Mode().writeS("Calibrate");
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Run(ibpfMono8, dark, 8), 0);
  Mode().writeS("On");
  ASSERT_EQ(Run(ibpfMono8, Frame([&](int x, int y) { return dark[size_t(y * 16 + x)] + 100; }), 8), 0);
  // Input minus offset is 100 plus the mean for each pixel, without any rounding, so the result
  // must be exactly flat.
  EXPECT_EQ(Spread(Output()), 0);
}

TEST_F(PixelCorrectionTest, FlatFramesCorrectToAFlatImage) {
  OpenFlat();
  // Brightness falls from 2915 in the middle to 1925 in the corners, which fits into 12 bits.
  const Pixels white =
      Frame([](int x, int y) { return 3000 - 60 * std::abs(2 * x - 15) - 25 * std::abs(2 * y - 7); });
  At(pcsCalibrationImageCount).writeI(2);
  Mode().writeS("Calibrate");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Run(ibpfMono12, white, 8), 0);
  Mode().writeS("On");
  ASSERT_EQ(Run(ibpfMono12, white, 8), 0);
  // Each gain is cut to a whole number, which can cost a pixel one grey level.
  EXPECT_LE(Spread(Output()), 1);
}

TEST_F(PixelCorrectionTest, CalibrationRunsThroughItsStatesAndStoresOnce) {
  OpenDark();
  At(pcsCalibrationImageCount).writeI(3);
  Mode().writeS("Calibrate");
  // Fetches the filter anew on each call, so it is first touched after Prepare has run.
  const auto filter = [&]() -> CFltDarkCurrent& {
    return *static_cast<CDarkCurrentFunc::CData&>(*m_front->GetData(0)).m_pCurrent;
  };
  const int states[] = {pcsCalibrateFirst, pcsCalibrate, pcsCalibrateLast};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The steps of Run are written out here because the checks have to sit between Prepare and
    // Execute.
    Request(ibpfMono8, -1);
    Fill(Image(ibpfMono8, 2, 1, -1), {10, 30});
    ASSERT_EQ(m_front->Prepare(m_request), 0);
    EXPECT_EQ(filter().GetState(), states[i]);
    EXPECT_TRUE(State().calibrationMark);
    // The mode already returns to Off in Prepare of the last image, while the data is stored only
    // when that image is executed.
    EXPECT_EQ(Mode().readI(), i == 2 ? pcmOff : pcmCalibrate);
    EXPECT_EQ(StoredBlock().size(), 0u);  // nothing stored before the last image ran
    ASSERT_EQ(m_front->Execute(m_request), 0);
  }
  // The last 4 bytes are the two pixels with one 16-bit value each.
  EXPECT_EQ(StoredBlock().size(), 8u + 272u + 2u * 2u);
}

TEST_F(PixelCorrectionTest, InterruptedCalibrationContinuesWithItsSums) {
  OpenDark();
  At(pcsCalibrationImageCount).writeI(3);
  Mode().writeS("Calibrate");
  ASSERT_EQ(Run(ibpfMono8, {10, 30}), 0);
  Mode().writeS("On");
  // This image is only corrected; its 99s must not enter the calibration sums.
  ASSERT_EQ(Run(ibpfMono8, {99, 99}), 0);
  Mode().writeS("Calibrate");
  // If the new count were taken over, the mode would still be Calibrate after the next two images.
  At(pcsCalibrationImageCount).writeI(5);  // read once, at the first image
  ASSERT_EQ(Run(ibpfMono8, {10, 30}), 0);
  ASSERT_EQ(Run(ibpfMono8, {40, 60}), 0);
  EXPECT_EQ(Mode().readI(), pcmOff);
  // The sums are 10 + 10 + 40 = 60 and 30 + 30 + 60 = 120. Divided by three they give 20 and 40
  // around a mean of 30.
  EXPECT_EQ(StoredImage(true).values, (std::vector<int32_t>{-10, 10}));  // averages 20 and 40
}

TEST_F(PixelCorrectionTest, CountOfOneClearsSumsAndStoresInOneRequest) {
  OpenDark();
  // The only image is the first and the last at once: old sums are cleared, the image is added and
  // the result is stored within the same request.
  Calibrate(ibpfMono8, {{10, 12, 14, 16}});
  EXPECT_EQ(StoredImage(true).values, (std::vector<int32_t>{-3, -1, 1, 3}));
}

TEST_F(PixelCorrectionTest, CalibratingAnUnsupportedFormatIsRefusedAndLeavesTheCount) {
  OpenDark();
  At(pcsCalibrationImageCount).writeI(2);
  Mode().writeS("Calibrate");
  Request(ibpfRGBx888Packed, -1);
  Image(ibpfRGBx888Packed, 2, 1, -1);
  // Calibration refuses the format with an error, unlike correction, which skips the buffer. The
  // mode stays on Calibrate and the image is not counted.
  EXPECT_EQ(m_front->Prepare(m_request), -2108);
  EXPECT_EQ(Mode().readI(), pcmCalibrate);
  ASSERT_EQ(Run(ibpfMono8, {10, 30}), 0);  // still the first image of two
  ASSERT_EQ(Run(ibpfMono8, {30, 50}), 0);
  EXPECT_EQ(Mode().readI(), pcmOff);
  // Averages of 20 and 40 show that just the two Mono8 images were summed.
  EXPECT_EQ(StoredImage(true).values, (std::vector<int32_t>{-10, 10}));
}

TEST_F(PixelCorrectionTest, CorrectingAnUnsupportedFormatSkipsAndCountsTheBuffer) {
  OpenDark();
  Calibrate(ibpfMono8, {{10, 12}});
  Mode().writeS("On");
  Request(ibpfRGBx888Packed, -1, {ibpfMono8, ibpfRGBx888Packed});
  CImageLayout2D& image = Image(ibpfRGBx888Packed, 2, 1, -1);
  // Prepare succeeds here: the unsupported format is merely dropped from the accepted ones, and
  // Execute then leaves the image as it is.
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  EXPECT_EQ(State().acceptedInputFormats, std::vector<int32_t>{ibpfMono8});
  ASSERT_EQ(m_front->Execute(m_request), 0);
  EXPECT_EQ(m_request->GetImageLayout(), &image);
  EXPECT_NE(Outcome(), 1);  // not Applied
  EXPECT_EQ(static_cast<CImageProcFunc*>(m_front)->GetSkipStatistics().m_skippedCount, 1);
}

TEST_F(PixelCorrectionTest, TransmitCorrectionDataShowsTheFlatFieldGains) {
  OpenFlat();
  // Equal pixels give the same gain of 256 * 90 / 90 = 256 everywhere.
  Calibrate(ibpfMono8, {{90, 90, 90}});
  Mode().writeS("TransmitCorrectionData");
  ASSERT_EQ(Run(ibpfMono8, {1, 2, 250}), 0);
  // The input of 1, 2 and 250 has no influence: all pixels show the same value, because the gains
  // are the same.
  EXPECT_EQ(Output(), (Pixels{3, 3, 3}));
  // Unlike Calibrate, this mode stays until it is changed.
  EXPECT_EQ(Mode().readI(), pcmTransmitCorrectionData);
}

TEST_F(PixelCorrectionTest, TwelveBitCalibrationStoresThirtyTwoBitValuesWithOffsets) {
  OpenFlat();
  Calibrate(ibpfMono12, {{1000, 2000, 3000, 4000}});
  const std::vector<uint8_t> block = StoredBlock();
  // Each gain takes four bytes here, twice as much as a dark-current value.
  ASSERT_EQ(block.size(), 8u + 272u + 4u * 4u);
  uint32_t tag;
  std::memcpy(&tag, block.data(), 4);
  EXPECT_EQ(tag, kCorrectionTag32Bit);
  const CorrectionImage image = StoredImage(false);
  EXPECT_EQ(image.values, (std::vector<int32_t>{10240, 5120, 3413, 2560}));  // 4096 * 2500 / v
  // at() throws if the entry is absent, so this also proves that the attribute was stored.
  EXPECT_EQ(image.attributes.at(1), 0);
  Mode().writeS("On");
  ASSERT_EQ(Run(ibpfMono12, {1000, 2000, 3000, 4000}), 0);
  // The third gain is cut from 3413.33 to 3413, and 3000 * 3413 / 4096 is 2499.8, which is cut to
  // 2499.
  EXPECT_EQ(Output(), (Pixels{2500, 2500, 2499, 2500}));
}

// Calibrate, save the setting, calibrate differently, load: the stored correction is back.
TEST_F(PixelCorrectionTest, CorrectionImageRoundTripsThroughASavedSetting) {
  OpenDark();
  Calibrate(ibpfMono8, {{10, 12, 14, 16}});
  const std::string file = m_root + "/pixel_correction.xml";
  ASSERT_EQ(m_frontEndDriver->SaveSettings(file, sfFile, 0), 0);
  // Replaces the stored offsets by 30, -10, -10 and -10, so that the values checked after the load
  // can only come from the file.
  Calibrate(ibpfMono8, {{50, 10, 10, 10}});
  ASSERT_EQ(m_frontEndDriver->LoadSettings(file, sfFile, 0, true), 0);
  EXPECT_EQ(StoredImage(true).values, (std::vector<int32_t>{-3, -1, 1, 3}));
  Mode().writeS("On");
  ASSERT_EQ(Run(ibpfMono8, {10, 12, 14, 16}), 0);
  EXPECT_EQ(Output(), (Pixels{13, 13, 13, 13}));
}

TEST_F(PixelCorrectionTest, DamagedStoredDataIsRefusedAndTheCorrectionStays) {
  OpenDark();
  Calibrate(ibpfMono8, {{10, 12, 14, 16}});
  std::vector<uint8_t> block = StoredBlock();
  const uint32_t wider = 400;  // the header now claims far more pixels than follow
  std::memcpy(block.data() + 8, &wider, 4);
  // Writing the block alone changes only the driver's data; Update makes the front end take it up.
  m_frontEndDriver->WriteCalibrationData(DataIndex(), block.data(), block.size());
  m_front->Update();
  Mode().writeS("On");
  ASSERT_EQ(Run(ibpfMono8, {10, 12, 14, 16}), 0);
  // 13 everywhere means that the offsets from the calibration are still in use, although the
  // driver now holds the damaged block.
  EXPECT_EQ(Output(), (Pixels{13, 13, 13, 13}));
  // An unknown tag is refused in the same way, again without losing the correction in use.
  const uint32_t unknownTag = 0;
  std::memcpy(block.data(), &unknownTag, 4);
  m_frontEndDriver->WriteCalibrationData(DataIndex(), block.data(), block.size());
  m_front->Update();
  ASSERT_EQ(Run(ibpfMono8, {10, 12, 14, 16}), 0);
  EXPECT_EQ(Output(), (Pixels{13, 13, 13, 13}));
}

TEST_F(PixelCorrectionTest, OlderDataWithoutHeaderTakesTheSizeOfTheFirstImage) {
  OpenDark();
  // The block starts with the tag and an offset of 8. The values follow at byte 16, which is 8
  // bytes past that offset.
  std::vector<uint8_t> block(16, 0);
  const uint32_t tag = kCalibrationTagLegacyPlus8, offset = 8;
  std::memcpy(block.data(), &tag, 4);
  std::memcpy(block.data() + 4, &offset, 4);
  for (int16_t v : {int16_t(-3), int16_t(-1), int16_t(1), int16_t(3)}) {
    // The low byte goes first: -3 is 0xFFFD and is stored as FD FF.
    block.push_back(uint8_t(v));
    block.push_back(uint8_t(uint16_t(v) >> 8));
  }
  m_frontEndDriver->WriteCalibrationData(DataIndex(), block.data(), block.size());
  m_front->Update();
  Mode().writeS("On");
  // The block names no width or height, so its four values are laid over this image of 4 x 1
  // pixels.
  ASSERT_EQ(Run(ibpfMono8, {10, 12, 14, 200}), 0);
  EXPECT_EQ(Output(), (Pixels{13, 13, 13, 197}));
}

// A setting that calibrates gets a correction image of its own; the base setting keeps its one.
TEST_F(PixelCorrectionTest, EachSettingKeepsItsOwnCorrectionImage) {
  OpenDark();
  Calibrate(ibpfMono8, {{10, 12, 14, 16}});
  const HOBJ other = m_frontEndDriver->CreateSetting("Other", "Base");
  const HOBJ control = ComponentRef(m_frontEndDriver->GetRequestControlContainer()).firstChild();
  // Entry 2 of the request control selects the setting that the next request uses.
  const auto use = [&](HOBJ setting) { ComponentRef(Entry(control, 2)).writeI(setting); };
  // Mode() refers to the default setting, so the derived setting's mode is reached through its own
  // tree.
  const HOBJ otherMode = Entry(Entry(Entry(other, 3), Slot()), pcsMode);
  use(other);
  ComponentRef(otherMode).writeS("On");
  ASSERT_EQ(Run(ibpfMono8, {10, 12, 14, 16}), 0);
  EXPECT_EQ(Output(), (Pixels{13, 13, 13, 13}));  // inherits the base setting's image
  // With a count of one, a single image completes the calibration.
  ComponentRef(Entry(Entry(Entry(other, 3), Slot()), pcsCalibrationImageCount)).writeI(1);
  ComponentRef(otherMode).writeS("Calibrate");
  ASSERT_EQ(Run(ibpfMono8, {20, 20, 40, 40}), 0);
  ComponentRef(otherMode).writeS("On");
  ASSERT_EQ(Run(ibpfMono8, {20, 20, 40, 40}), 0);
  // The mean is 30 and the offsets are -10, -10, 10 and 10; with the inherited image the result
  // would not be flat.
  EXPECT_EQ(Output(), (Pixels{30, 30, 30, 30}));
  use(m_frontEndDriver->GetDefaultSetting());
  Mode().writeS("On");
  ASSERT_EQ(Run(ibpfMono8, {10, 12, 14, 16}), 0);
  // The base setting still corrects with -3, -1, 1 and 3, so the other calibration did not replace
  // its image.
  EXPECT_EQ(Output(), (Pixels{13, 13, 13, 13}));
}

// Each setting's calibration is stored with it: after a save, other calibrations and a load, the base
// setting and the derived one correct with their own again; the driver's block stays the base setting's.
TEST_F(PixelCorrectionTest, EachSettingsCorrectionImageComesBackFromASavedSetting) {
  OpenDark();
  Calibrate(ibpfMono8, {{10, 12, 14, 16}});
  const HOBJ other = m_frontEndDriver->CreateSetting("Other", "Base");
  const HOBJ control = ComponentRef(m_frontEndDriver->GetRequestControlContainer()).firstChild();
  const auto use = [&](HOBJ setting) { ComponentRef(Entry(control, 2)).writeI(setting); };
  const auto otherAt = [&](unsigned int slot) { return ComponentRef(Entry(Entry(Entry(other, 3), Slot()), slot)); };
  const auto calibrateOther = [&](const Pixels& pixels) {
    use(other);
    otherAt(pcsCalibrationImageCount).writeI(1);
    otherAt(pcsMode).writeS("Calibrate");
    // A failing ASSERT leaves only this lambda, not the test.
    ASSERT_EQ(Run(ibpfMono8, pixels), 0);
  };
  calibrateOther({20, 20, 40, 40});
  // Only the derived setting was calibrated since, so the driver's block must not have changed.
  EXPECT_EQ(StoredImage(true).values, (std::vector<int32_t>{-3, -1, 1, 3})) << "the base setting's data";
  const std::string file = m_root + "/two_calibrations.xml";
  ASSERT_EQ(m_frontEndDriver->SaveSettings(file, sfFile, 0), 0);
  // Both settings are calibrated with different images after the save, so neither can pass with
  // what is left in memory.
  calibrateOther({90, 10, 10, 10});
  use(m_frontEndDriver->GetDefaultSetting());
  Calibrate(ibpfMono8, {{50, 10, 10, 10}});
  ASSERT_EQ(m_frontEndDriver->LoadSettings(file, sfFile, 0, true), 0);
  // The handles are fetched again after the load instead of relying on those from before it.
  const HOBJ loaded = m_frontEndDriver->GetDefaultSetting();
  Mode().writeS("On");
  use(loaded);
  ASSERT_EQ(Run(ibpfMono8, {10, 12, 14, 16}), 0);
  EXPECT_EQ(Output(), (Pixels{13, 13, 13, 13}));
  // Remains -1 if the search by name finds nothing, which the check below catches.
  HOBJ reloaded = -1;
  ASSERT_EQ(zoPropListFindComp(&reloaded, m_frontEndDriver->GetSettingContainer(), "Other",
                               smIgnoreMethods | smIgnoreProperties, 0, 0),
            0);
  ASSERT_NE(reloaded, -1);
  use(reloaded);
  // The calibration had set the mode back to Off before the save, so it must be switched on for
  // the loaded setting.
  ComponentRef(Entry(Entry(Entry(reloaded, 3), Slot()), pcsMode)).writeS("On");
  ASSERT_EQ(Run(ibpfMono8, {20, 20, 40, 40}), 0);
  EXPECT_EQ(Output(), (Pixels{30, 30, 30, 30}));
}

}  // namespace
}  // namespace zo::imageproc_test
