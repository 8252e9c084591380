// Bayer conversion front end: its features, the handler that shows them, what Prepare asks of the
// filters, the conversion of a request and the white-balance calibration.
#include "imageproc/bayer_conversion_func.h"

#include <cstring>

#include "front_end_fixture.h"
#include "driver_framework/request_lists.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::imageproc_test {
namespace {

using B = CBayerConversionFunc;

// Drives the Bayer front end the way a request passes through it: Open creates it for a raw
// format, features are written, Request sets up the request, and Prepare carries the settings to
// the filters. The tests then inspect the filters in CData and the request's format state, or go
// on to Execute or UpdateBufferLayout with an image attached. Features are addressed by slot
// number, and a feature written after Prepare reaches the filters only with the next Prepare. Open
// has to come first, since the accessors depend on the front end it creates.
class BayerFrontEndTest : public FrontEndTest {
 protected:
  // The default raw format 1 stands for a device without Bayer data; the tests that expect Auto to
  // convert pass 2 or 3.
  void Open(int rawFormat = 1) { OpenWith(foiBayer, &CreateBayerConversionFunc, rawFormat); }
  // The unchecked cast holds because Open creates the object with CreateBayerConversionFunc.
  B& Front() { return *static_cast<B*>(m_front); }
  ComponentRef F(int slot) { return ComponentRef(Feature(unsigned(slot))); }
  // Sets count from 0 while the feature names count from 1, so set 1 is the one selected by
  // "User2".
  ComponentRef UserSet(int set, int slot) { return ComponentRef(Entry(Feature(unsigned(B::bsWhiteBalanceSettings1 + set)), unsigned(slot))); }
  // Looks at the data of request number 0 only.
  B::CData& Data() { return static_cast<B::CData&>(*m_front->GetData(0)); }
  // Fills a Mono8 Bayer image with one value per colour class (parity 0).
  static void Fill(CImageLayout2D& image, uint8_t green, uint8_t red, uint8_t blue) {
    auto* p = static_cast<uint8_t*>(image.GetBuffer()->GetBufferPointer());
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x) {
        // Column parity goes to bit 0 and row parity to bit 1. The pixels (0,0), (1,0), (0,1) and
        // (1,1) give 0, 1, 2 and 3, so even rows read green, red and odd rows blue, green.
        const int c = (x & 1) ^ ((y & 1) * 2);
        // Rows are stepped by the line pitch, which may be larger than the width.
        p[y * image.GetLinePitch(0) + x] = c == 1 ? red : c == 2 ? blue : green;
      }
  }
};

TEST_F(BayerFrontEndTest, FeaturesStandAtTheirSlotsWithTheirDefaults) {
  Open();
  struct Row {
    int slot;
    const char* name;
    int value;
  };
  // Slot 13 is left out of the table because it holds a floating-point value and is checked with
  // readF below.
  const Row rows[] = {{10, "ColorProcessing", 0}, {11, "BayerConversionMode", 2},
                      {12, "AdaptiveEdgeSensingPlusSharpenThreshold", 10}, {14, "WhiteBalance", 6},
                      {15, "WhiteBalanceCalibration", 0}, {20, "Filter", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(F(r.slot).name(), r.name);
    EXPECT_EQ(F(r.slot).readI(), r.value);
  }
  EXPECT_EQ(F(13).name(), "AdaptiveEdgeSensingPlusSharpenGain");
  EXPECT_DOUBLE_EQ(F(13).readF(), 10.0);
  EXPECT_DOUBLE_EQ(F(13).readF(plStepWidth), 0.25);
  EXPECT_EQ(F(14).readS(), "User1");
  EXPECT_THROW(F(10).writeI(5), Ezo);  // not in the dictionary
  EXPECT_EQ(F(21).name(), "Saturation");
  EXPECT_TRUE(Hidden(Feature(21)));
  // Entry 1 is a percentage and entry 2 a factor; the sharpen test below relies on the 1.4 read
  // here.
  EXPECT_EQ(ComponentRef(Entry(Feature(21), 1)).readI(), 100);
  EXPECT_DOUBLE_EQ(ComponentRef(Entry(Feature(21), 2)).readF(), 1.4);
  // The four user sets stand at slots 16 to 19, directly behind one another.
  for (int set = 0; set < 4; ++set) {
    EXPECT_EQ(F(16 + set).name(), "WhiteBalanceSettings-" + std::to_string(set + 1));
    EXPECT_EQ(UserSet(set, B::wbResult).name(), "WBResult");
    EXPECT_DOUBLE_EQ(UserSet(set, B::wbTotalGain).readF(plMaxValue), 4.0);
    EXPECT_DOUBLE_EQ(UserSet(set, B::wbRedGain).readF(plMinValue), 0.1);
    EXPECT_TRUE(Hidden(UserSet(set, B::wbAoi).handle()));
    const HOBJ aoi = UserSet(set, B::wbAoi).handle();
    EXPECT_EQ(ComponentRef(Entry(aoi, 0)).readI(), 295);
    EXPECT_EQ(ComponentRef(Entry(aoi, 1)).readI(), 215);
    EXPECT_EQ(ComponentRef(Entry(aoi, 3)).readI(plMaxValue), 100000);
  }
}

// The steps build on each other: each block changes one or two features and relies on the values
// left by the blocks before it.
TEST_F(BayerFrontEndTest, HandlerShowsWhatTheModeMakesUseful) {
  Open(1);  // the device delivers no Bayer data
  for (int slot : {11, 14, 15, 16, 17, 20}) EXPECT_TRUE(Hidden(Feature(unsigned(slot)))) << slot;
  EXPECT_TRUE(Hidden(Feature(12)));

  // An explicit colour mode shows the conversion features even though the device delivers no Bayer
  // data.
  F(10).writeS("ColorBayer");
  for (int slot : {11, 14, 15, 16, 20}) EXPECT_FALSE(Hidden(Feature(unsigned(slot)))) << slot;
  // WhiteBalance still has its default User1, so only the first user set, slot 16, is shown.
  EXPECT_TRUE(Hidden(Feature(17)));
  EXPECT_TRUE(Hidden(UserSet(0, B::wbAoi).handle()));
  UserSet(0, B::wbAoiMode).writeS("UseAoi");
  EXPECT_FALSE(Hidden(UserSet(0, B::wbAoi).handle()));

  F(14).writeS("DayLight");  // a preset: no user set, no calibration
  EXPECT_TRUE(Hidden(Feature(16)));
  EXPECT_TRUE(Hidden(Feature(15)));
  F(14).writeS("User3");
  // User3 is set index 2, hence slot 16 + 2 = 18.
  EXPECT_FALSE(Hidden(Feature(18)));

  F(11).writeS("AdaptiveEdgeSensingPlus");
  EXPECT_FALSE(Hidden(Feature(12)));
  EXPECT_FALSE(Hidden(Feature(13)));
  F(10).writeS("ColorBayerToMono");
  EXPECT_TRUE(Hidden(Feature(11)));
  EXPECT_FALSE(Hidden(Feature(12)));  // follows the algorithm alone
}

// Leaves ColorProcessing at its default Auto, so the raw format given to Open is what turns the
// conversion on.
TEST_F(BayerFrontEndTest, AutoConvertsOnlyForBayerDevices) {
  Open(3);
  EXPECT_FALSE(Hidden(Feature(14)));
  EXPECT_FALSE(Hidden(Feature(11)));
  Request(ibpfMono8, -1);
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  EXPECT_TRUE(Data().m_pBayer->IsEnabled());
  EXPECT_EQ(Data().m_pBayer->m_conversionAlgorithm, CFltBayer::baPackedInterpolation);
  EXPECT_EQ(State().currentPixelFormat, ibpfRGBx888Packed);
  // The conversion writes to a buffer of its own, which the request has to count.
  EXPECT_EQ(State().outputBufferCount, 1);
}

// Counterpart of the test above: the same request on raw format 1 must keep its format and need no
// extra buffer.
TEST_F(BayerFrontEndTest, AutoOnANonBayerDeviceLeavesTheImageAlone) {
  Open(1);
  Request(ibpfMono8, -1);
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  EXPECT_FALSE(Data().m_pBayer->IsEnabled());
  EXPECT_FALSE(Data().m_pSharpen->IsEnabled());
  EXPECT_EQ(State().currentPixelFormat, ibpfMono8);
  EXPECT_EQ(State().outputBufferCount, 0);
}

// Runs one request per table row and checks that the request state and the filter agree on the
// output format. Rows that do not convert expect the current format to come out unchanged.
TEST_F(BayerFrontEndTest, PrepareChoosesTargetAndOutputFormat) {
  Open(2);
  struct Case {
    const char* what;
    const char* mode;
    const char* algorithm;
    bool saturation;
    int current;
    int destination;
    bool yuvAccepted;
    bool converts;
    int output;
  };
  // Bit depth is kept unless the destination asks for something else: packed 12-bit input becomes
  // RGB121212Packed in colour and Mono12 in grey. YUV422Packed is chosen only if the request
  // accepts it, otherwise the 8-bit rows fall back to RGBx888Packed. Planar output of an 8-bit
  // mosaic comes from PackedInterpolation, while LinearInterpolation delivers the packed format.
  const Case cases[] = {
      {"auto on raw 2", "Auto", "Auto", false, ibpfMono8, -1, false, true, ibpfRGBx888Packed},
      {"raw", "Raw", "Auto", false, ibpfMono8, -1, false, false, ibpfMono8},
      {"destination raw", "ColorBayer", "Auto", false, ibpfMono8, ibpfRaw, false, false, ibpfMono8},
      {"destination mono32", "ColorBayer", "Auto", false, ibpfMono8, ibpfMono32, false, false, ibpfMono8},
      {"destination mono8", "ColorBayer", "Auto", false, ibpfMono8, ibpfMono8, false, true, ibpfMono8},
      {"rgb888 directly", "ColorBayer", "Auto", false, ibpfMono8, ibpfRGB888Packed, false, true, ibpfRGB888Packed},
      {"packed 12 to colour", "ColorBayer", "Auto", false, ibpfMono12Packed_V1, -1, false, true, ibpfRGB121212Packed},
      {"packed 12 to grey", "ColorBayerToMono", "Auto", false, ibpfMono12Packed_V1, -1, false, true, ibpfMono12},
      {"mono10 to colour", "ColorBayer", "Auto", false, ibpfMono10, -1, false, true, ibpfRGB101010Packed},
      {"planes of mono16", "RawToPlanes", "Auto", false, ibpfMono16, -1, false, true, ibpfMono16},
      {"yuv destination", "ColorBayer", "Auto", false, ibpfMono8, ibpfYUV422Packed, true, true, ibpfYUV422Packed},
      {"yuv not accepted", "ColorBayer", "Auto", false, ibpfMono8, ibpfYUV422Packed, false, true, ibpfRGBx888Packed},
      {"planar packed", "ColorBayer", "PackedInterpolation", false, ibpfMono8, ibpfRGBx888Planar, false, true,
       ibpfRGBx888Planar},
      {"planar linear", "ColorBayer", "LinearInterpolation", false, ibpfMono8, ibpfRGB888Planar, false, true,
       ibpfRGBx888Packed},
      // The filter writes a deep mosaic as RGB of its depth; the destination's converter makes the rest.
      {"planar packed of mono12", "ColorBayer", "LinearPacked", false, ibpfMono12, ibpfRGBx888Planar, false, true,
       ibpfRGB121212Packed},
      {"packed interpolation of mono10", "ColorBayer", "PackedInterpolation", false, ibpfMono10, ibpfYUV422Packed,
       false, true, ibpfRGB101010Packed},
      {"saturation gives yuv", "ColorBayer", "Auto", true, ibpfMono8, ibpfRGBx888Packed, true, true, ibpfYUV422Packed},
      {"saturation, no yuv", "ColorBayer", "Auto", true, ibpfMono8, ibpfRGBx888Packed, false, true, ibpfRGBx888Packed},
  };
  // All rows share one front end, so mode, algorithm and saturation are written in each pass;
  // otherwise a row would inherit them from the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    F(10).writeS(c.mode);
    F(11).writeS(c.algorithm);
    ComponentRef(Entry(Feature(21), 0)).writeI(c.saturation ? 1 : 0);
    std::vector<int32_t> accepted = {ibpfRGBx888Packed, ibpfMono8};
    if (c.yuvAccepted) accepted.push_back(ibpfYUV422Packed);
    Request(c.current, c.destination, accepted);
    ASSERT_EQ(m_front->Prepare(m_request), 0);
    EXPECT_EQ(Data().m_pBayer->IsEnabled(), c.converts);
    EXPECT_EQ(State().currentPixelFormat, c.output);
    EXPECT_EQ(Data().m_pBayer->GetOutputFormat(), c.output);
    // The conditional applies to the whole conjunction: 1 is expected only for a converting
    // RawToPlanes row and 0 for the others.
    EXPECT_EQ(Data().m_pBayer->m_rawToPlanes, std::strcmp(c.mode, "RawToPlanes") == 0 && c.converts ? 1 : 0);
    if (c.converts) {
      // This holds for the 10, 12 and 16 bit rows as well, and also where the list included YUV
      // before Prepare.
      EXPECT_EQ(State().acceptedInputFormats, std::vector<int32_t>{ibpfMono8});  // mono from upstream
    }
  }
}

// Three stages on one front end, with feature values carried over from one to the next unless they
// are rewritten.
TEST_F(BayerFrontEndTest, SaturationAndSharpenSettingsReachTheFilters) {
  Open(2);
  F(10).writeS("ColorBayer");
  ComponentRef(Entry(Feature(21), 0)).writeI(1);
  ComponentRef(Entry(Feature(21), 1)).writeI(200);
  F(20).writeS("Sharpen");
  F(12).writeI(30);
  // YUV is the only accepted format here, which lets the enabled saturation take effect through a
  // YUV output.
  Request(ibpfMono8, ibpfYUV422Packed, {ibpfYUV422Packed});
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  CFltBayer& bayer = *Data().m_pBayer;
  EXPECT_DOUBLE_EQ(bayer.m_saturation, 2.0);
  // The percentage 200 gives the factor 2.0, and multiplied by the default 1.4 from entry 2 this
  // makes 2.8.
  EXPECT_DOUBLE_EQ(bayer.m_saturationUV, 2.8);
  EXPECT_EQ(bayer.m_sharpenThreshold, 30);
  // A new threshold has to mark the sharpen table as stale, or the filter would go on using the
  // old one.
  EXPECT_TRUE(bayer.m_sharpenTableStale);
  EXPECT_TRUE(bayer.m_yuvSharpen);  // sharpened during the YUV conversion
  EXPECT_FALSE(Data().m_pSharpen->IsEnabled());

  // An RGB888Packed destination gets the format the sharpen filter takes; the chain's tail packs it.
  ComponentRef(Entry(Feature(21), 0)).writeI(0);
  // Without sharpening, the Bayer filter writes RGB888Packed directly. With it, RGBx888Packed has
  // to come out, because the separate sharpen filter runs on that result.
  for (const char* filter : {"Off", "Sharpen"}) {
    F(20).writeS(filter);
    Request(ibpfMono8, ibpfRGB888Packed, {ibpfRGBx888Packed, ibpfMono8});
    ASSERT_EQ(m_front->Prepare(m_request), 0);
    const bool sharpen = std::strcmp(filter, "Sharpen") == 0;
    EXPECT_EQ(Data().m_pSharpen->IsEnabled(), sharpen) << filter;
    EXPECT_EQ(Data().m_pBayer->GetOutputFormat(), sharpen ? ibpfRGBx888Packed : ibpfRGB888Packed) << filter;
  }

  // A destination that keeps the mosaic: no conversion and no sharpening of the raw mosaic, whatever
  // target the setting kept from before.
  ComponentRef(Entry(Feature(21), 0)).writeI(0);
  // Filter still reads "Sharpen" from the last pass of the loop above, so the disabled sharpen
  // filter is the effect of the destination and not of the setting.
  for (int destination : {ibpfRaw, ibpfMono32})
    for (auto target : {B::tYuv, B::tColour}) {
      Data().m_target = target;
      Request(ibpfMono8, destination);
      ASSERT_EQ(m_front->Prepare(m_request), 0);
      EXPECT_FALSE(Data().m_pBayer->IsEnabled());
      EXPECT_FALSE(Data().m_pSharpen->IsEnabled()) << destination << " target " << target;
      EXPECT_EQ(State().outputBufferCount, 0);
    }
}

// First a mosaic that is converted, then an image the filter does not take, each with its own
// Prepare.
TEST_F(BayerFrontEndTest, ExecuteConvertsTheRequestAndSkipsWhatItCannotTake) {
  Open(2);
  Request(ibpfMono8, -1);
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  // The image is attached after Prepare, which works from formats alone.
  Fill(Image(ibpfMono8, 16, 8), 100, 100, 100);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  ASSERT_NE(m_request->GetImageLayout(), nullptr);
  EXPECT_EQ(m_request->GetImageLayout()->GetPixelFormat(), ibpfRGBx888Packed);
  EXPECT_EQ(m_request->GetImageLayout()->GetWidth(), 16);
  int32_t result = -1;
  ASSERT_TRUE(m_request->GetImageProcessingResult(m_front->GetChainId(), result));
  EXPECT_EQ(result, iprApplied);

  Request(ibpfMono8, -1);
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  CImageLayout2D& colour = Image(ibpfRGB888Packed, 16, 8);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  // Comparing addresses shows that the very same layout is still attached. The skip is no error:
  // Execute returns 0 and only the statistics record it.
  EXPECT_EQ(m_request->GetImageLayout(), &colour);
  EXPECT_EQ(Front().GetSkipStatistics().m_skippedCount, 1);
}

// Takes a calibration through its whole life: requested by the feature, made pending by Prepare,
// and finished by Execute, which writes the result and gains back to the features.
TEST_F(BayerFrontEndTest, CalibrationStoresTheGainsInTheSelectedUserSet) {
  Open(2);
  F(14).writeS("User2");
  // Full makes the whole frame count; the default AOI offset of 295, 215 lies outside this 16 by 8
  // image.
  UserSet(1, B::wbAoiMode).writeS("Full");
  F(15).writeS("Calibrate Next Frame");
  Request(ibpfMono8, -1);
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  EXPECT_EQ(F(15).readI(), 0);  // reads back Off once the request is prepared
  EXPECT_TRUE(Front().IsCalibrationPending());

  // A second request while the calibration is pending keeps the switch for later.
  F(15).writeI(1);
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  EXPECT_EQ(F(15).readI(), 1);

  // Green is the brightest class and the reference: red needs 200 / 100 = 2.0, blue 200 / 50 = 4.0
  // and green itself 1.0.
  Fill(Image(ibpfMono8, 16, 8), 200, 100, 50);
  ASSERT_EQ(m_front->Execute(m_request), 0);
  EXPECT_FALSE(Front().IsCalibrationPending());
  EXPECT_EQ(UserSet(1, B::wbResult).readS(), "OK");
  EXPECT_NEAR(UserSet(1, B::wbRedGain).readF(), 2.0, 0.05);
  EXPECT_NEAR(UserSet(1, B::wbGreenGain).readF(), 1.0, 0.05);
  EXPECT_NEAR(UserSet(1, B::wbBlueGain).readF(), 4.0, 0.05);
  EXPECT_DOUBLE_EQ(UserSet(0, B::wbRedGain).readF(), 1.0);  // other sets untouched
}

// A calibration that fails still makes Execute return 0; the failure shows in WBResult.
TEST_F(BayerFrontEndTest, CalibrationOutsideTheGainLimitsResetsTheGains) {
  Open(2);
  UserSet(0, B::wbAoiMode).writeS("Full");
  F(15).writeS("Calibrate Next Frame");
  Request(ibpfMono8, -1);
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  // Red would need 240 / 2 = 120.
  Fill(Image(ibpfMono8, 16, 8), 240, 2, 240);  // red needs a gain far above 10
  ASSERT_EQ(m_front->Execute(m_request), 0);
  EXPECT_EQ(UserSet(0, B::wbResult).readS(), "Image too dark");
  // The three gains go back to 1.0 together, including green and blue, which were within the
  // limits.
  for (int slot : {B::wbRedGain, B::wbGreenGain, B::wbBlueGain}) EXPECT_DOUBLE_EQ(UserSet(0, slot).readF(), 1.0);
  EXPECT_DOUBLE_EQ(Data().m_pBayer->m_redGain, 1.0);  // the filter is reset too
  EXPECT_EQ(Data().m_pBayer->m_calibrationMode, 0);
}

// Choosing a preset cancels a calibration that no image has served yet, so no Execute is needed to
// end it.
TEST_F(BayerFrontEndTest, PresetsReachTheFilterAndEndAPendingCalibration) {
  Open(2);
  F(15).writeS("Calibrate Next Frame");
  Request(ibpfMono8, -1);
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  ASSERT_TRUE(Front().IsCalibrationPending());
  F(14).writeS("TungstenLamp");
  // Prepares the same request again; the preset gets to the filter in this second call.
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  EXPECT_FALSE(Front().IsCalibrationPending());
  CFltBayer& bayer = *Data().m_pBayer;
  // The preset's gains go to the colour channels and the total gain stays at 1.0.
  EXPECT_DOUBLE_EQ(bayer.m_greenGain, 2.24);
  EXPECT_DOUBLE_EQ(bayer.m_blueGain, 7.5);
  EXPECT_DOUBLE_EQ(bayer.m_totalGain, 1.0);
}


// No Execute takes place: the layout must already describe the converted image, with the new pixel
// format and the old height.
TEST_F(BayerFrontEndTest, UpdateBufferLayoutLaysTheLayoutOutForTheOutput) {
  Open(2);
  Request(ibpfMono8, -1);
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  // UpdateBufferLayout needs a layout to start from, so the image is attached before the call.
  Image(ibpfMono8, 16, 8);
  ASSERT_EQ(m_front->UpdateBufferLayout(m_request), 0);
  ASSERT_NE(m_request->GetImageLayout(), nullptr);
  EXPECT_EQ(m_request->GetImageLayout()->GetPixelFormat(), ibpfRGBx888Packed);
  EXPECT_EQ(m_request->GetImageLayout()->GetHeight(), 8);
}

// An exception raised while the settings are read must not leave Prepare. It comes back as -2122
// and is also recorded as the last error.
TEST_F(BayerFrontEndTest, AFailingSettingReadGivesAnInternalError) {
  Open(2);
  F(10).writeS("ColorBayer");
  // Removing the whole list makes the reads of its entries fail.
  ComponentRef(Feature(B::bsSaturation)).deleteList();
  Request(ibpfMono8, -1);
  EXPECT_EQ(m_front->Prepare(m_request), -2122);
  char text[256] = {};
  int code = 0;
  // Passes in the capacity of the text buffer.
  unsigned int size = sizeof(text);
  objmodelGetLastError(&code, text, &size);
  EXPECT_EQ(code, -2122);
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(std::string(text).rfind("ERROR!!! ", 0), 0u) << text;
}

}  // namespace
}  // namespace zo::imageproc_test
