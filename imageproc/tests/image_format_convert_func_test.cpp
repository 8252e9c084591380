// Tests of the internal and the destination format converters.
#include "imageproc/image_format_convert_func.h"

#include <gtest/gtest.h>

#include "driver_framework/request_lists.h"
#include "format_front_end_fixture.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::format_test {
namespace {

// Runs the internal and the destination converter as one chain and checks what each leaves in the
// request. Prepare enters at the last front end and asks its predecessors first, whereas Execute
// enters at the device and runs towards the end. The internal converter unpacks to a format the
// next stage accepts; the destination converter follows the PixelFormat feature. Prepare must come
// before Execute or UpdateBufferLayout, since it decides whether the filter is enabled and which
// format it gives.
class FormatConvertTest : public FormatFrontEndTest {
 protected:
  void SetUp() override {
    FormatFrontEndTest::SetUp();
    OpenWith({{foiFormatConvertInternal, &CreateImageFormatConvertFuncInternal},
              {foiFormatConvertWithProperties, &CreateImageFormatConvertFuncWithProperties}});
    internal = static_cast<CImageFormatConvertFuncInternal*>(Front(foiFormatConvertInternal));
    destination = static_cast<CImageFormatConvertFuncWithProperties*>(Front(foiFormatConvertWithProperties));
  }
  CFltFormatConvert& FilterOf(CImageFormatConvertFunc* front) {
    // Filters belong to the data entry of a request, so the request number selects the one that
    // Prepare has just set up.
    return *static_cast<CImageFormatConvertFunc::CData*>(front->GetData(m_request->GetNumber()))->m_pFilter;
  }
  void SelectDestination(const char* text) { ComponentRef(DestinationPixelFormat()).writeS(text); }

  CImageFormatConvertFuncInternal* internal = nullptr;
  CImageFormatConvertFuncWithProperties* destination = nullptr;
};

TEST_F(FormatConvertTest, PixelFormatIsPublishedWithItsDictionary) {
  ASSERT_EQ(Last(), destination);
  EXPECT_EQ(internal->GetName(), "FormatConvertInternal");
  EXPECT_EQ(destination->GetName(), "FormatConvert");
  const ComponentRef p(DestinationPixelFormat());
  EXPECT_EQ(p.name(), "PixelFormat");
  EXPECT_EQ(p.readI(), 0);
  // The mask limits the comparison to these three flags; others may be set without failing the
  // test.
  EXPECT_EQ(unit::FlagsOf(p.handle()) & (cfReadAccess | cfWriteAccess | cfFixedSize),
            cfReadAccess | cfWriteAccess | cfFixedSize);
  const std::pair<const char*, int> entries[] = {
      {"Raw", 1}, {"Mono8", 2}, {"Mono12Packed_V1", 28}, {"Mono12Packed_V2", 19}, {"Mono16", 9},
      {"BGR101010Packed_V2", 23}, {"RGB888Packed", 10}, {"RGBx888Packed", 3}, {"RGB888Planar", 30},
      {"YUV422_UYVYPacked", 18}, {"YUV444_10Packed", 27}, {"YUV422Planar", 13}, {"Auto", 0}};
  ComponentRef writable(p.handle());
  // Writing the text and reading the integer back checks the dictionary in both directions of use.
  // The integers are feature values, not ibpf constants, and need the mapping tested at the end.
  for (const auto& [text, value] : entries) {
    writable.writeS(text);
    EXPECT_EQ(writable.readI(), value) << text;
  }
  EXPECT_FALSE(p.isValueValid("Mono32"));
  EXPECT_FALSE(p.isValueValid("YUV444Planar"));
}

TEST_F(FormatConvertTest, AutoAndRawLeaveTheImageAloneAndAskUpstreamForRawPreferences) {
  for (const char* text : {"Auto", "Raw"}) {
    SelectDestination(text);
    CProcHead& request = Request(ibpfMono8);
    ASSERT_EQ(Last()->Prepare(&request), 0);
    CFltFormatConvert& filter = FilterOf(destination);
    EXPECT_FALSE(filter.IsEnabled()) << text;
    // With no conversion of its own the converter still states a preference upstream, the one it
    // has for raw output.
    EXPECT_EQ(State().acceptedInputFormats, filter.GetPreferredInputFormats(ibpfRaw)) << text;
    EXPECT_EQ(State().outputBufferCount, 0);
    // Both texts switch the filter off, but the request can tell them apart: Auto leaves -1, Raw
    // leaves ibpfRaw.
    EXPECT_EQ(State().destinationPixelFormat, std::string(text) == "Auto" ? -1 : ibpfRaw);
  }
}

TEST_F(FormatConvertTest, DestinationConverterRunsOnlyWhenTheFormatDiffers) {
  SelectDestination("Mono16");
  CProcHead& request = Request(ibpfMono8);
  ASSERT_EQ(Last()->Prepare(&request), 0);
  CFltFormatConvert& filter = FilterOf(destination);
  EXPECT_EQ(State().destinationPixelFormat, ibpfMono16);
  EXPECT_EQ(State().acceptedInputFormats, filter.GetPreferredInputFormats(ibpfMono16));
  EXPECT_TRUE(filter.IsEnabled());
  EXPECT_EQ(filter.GetOutputFormat(), ibpfMono16);
  EXPECT_EQ(State().outputBufferCount, 1);
  EXPECT_EQ(State().currentPixelFormat, ibpfMono8);  // the layout changes in Execute

  // The same request is filled again with the format already wanted, so the filter enabled by the
  // first Prepare has to be switched off and no output buffer asked for.
  Request(ibpfMono16);
  ASSERT_EQ(Last()->Prepare(&request), 0);
  EXPECT_FALSE(filter.IsEnabled());
  EXPECT_EQ(State().outputBufferCount, 0);
}

TEST_F(FormatConvertTest, ExecuteConvertsTheImageAndWritesBothTimes) {
  SelectDestination("Mono16");
  CProcHead& request = Request(ibpfMono8);
  CImageLayout2D& image = Image(ibpfMono8, 4, 2);
  image.GetDataPointer()[0] = 0x12;
  ASSERT_EQ(Last()->Prepare(&request), 0);
  // Negative start values prove that Execute writes the times: a conversion too short to measure
  // may give 0.0, but never -1.0.
  request.m_formatConversionTime = -1.0;
  request.m_imageProcessingTime = -1.0;
  ASSERT_EQ(m_driverObject->device->Execute(&request), 0);
  CImageLayout2D* result = request.GetImageLayout();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetPixelFormat(), ibpfMono16);
  EXPECT_EQ(result->GetWidth(), 4);
  // Checks only that the pixel 0x12 arrives as something other than zero; the scaling to 16 bits
  // is not fixed here.
  EXPECT_NE(reinterpret_cast<uint16_t*>(result->GetDataPointer())[0], 0);
  EXPECT_GE(request.m_formatConversionTime, 0.0);
  EXPECT_GE(request.m_imageProcessingTime, 0.0);
  int32_t outcome = 0;
  // Results are filed by chain id, so the converter's outcome is looked up under its own.
  ASSERT_TRUE(request.GetImageProcessingResult(destination->GetChainId(), outcome));
  EXPECT_EQ(outcome, iprApplied);

  // A disabled converter still writes the times.
  SelectDestination("Auto");
  Request(ibpfMono8);
  Image(ibpfMono8, 4, 2);
  ASSERT_EQ(Last()->Prepare(&request), 0);
  request.m_formatConversionTime = -1.0;
  ASSERT_EQ(m_driverObject->device->Execute(&request), 0);
  EXPECT_EQ(request.GetImageLayout()->GetPixelFormat(), ibpfMono8);
  EXPECT_GE(request.m_formatConversionTime, 0.0);
}

TEST_F(FormatConvertTest, InternalConverterPicksTheFirstAcceptedUnpackedFormat) {
  struct Case {
    int current;
    std::vector<int32_t> accepted;
    int expected;  // -1: no conversion
  };
  // The order of the accepted list does not decide. Mono12Packed_V1 with Mono16 listed before
  // Mono12 still becomes Mono12, and BGR101010Packed_V2 takes RGB121212Packed over the 16-bit
  // format listed first. An accepted packed format stays as it is, and so does one for which the
  // list offers no suitable target.
  const Case cases[] = {
      {ibpfMono12Packed_V1, {ibpfMono16, ibpfMono12}, ibpfMono12},
      {ibpfMono12Packed_V1, {ibpfMono16}, ibpfMono16},
      {ibpfMono12Packed_V2, {ibpfMono14, ibpfMono16}, ibpfMono14},
      {ibpfMono12Packed_V2, {ibpfMono12Packed_V2, ibpfMono12}, -1},
      {ibpfBGR101010Packed_V2, {ibpfRGB161616Packed, ibpfRGB121212Packed}, ibpfRGB121212Packed},
      {ibpfRGB888Packed, {ibpfMono8}, -1},
      {ibpfMono12Packed_V1, {}, -1},
      {ibpfMono12Packed_V1, {ibpfMono8}, -1},
  };
  for (const Case& c : cases) {
    CProcHead& request = Request(c.current, c.accepted);
    ASSERT_EQ(internal->Prepare(&request), 0);
    CFltFormatConvert& filter = FilterOf(internal);
    EXPECT_EQ(filter.IsEnabled(), c.expected >= 0) << c.current;
    // The internal converter announces its output format already in Prepare, so that later stages
    // plan with the unpacked format; the destination converter leaves this value until Execute.
    EXPECT_EQ(State().currentPixelFormat, c.expected >= 0 ? c.expected : c.current) << c.current;
    if (c.expected >= 0) {
      EXPECT_EQ(filter.GetOutputFormat(), c.expected);
    }
  }
}

TEST_F(FormatConvertTest, InternalConverterUnpacksTheImage) {
  CProcHead& request = Request(ibpfMono12Packed_V2, {ibpfMono12});
  Image(ibpfMono12Packed_V2, 4, 2);
  ASSERT_EQ(internal->Prepare(&request), 0);
  // Without a successor Execute ends at this converter, and the layout checked below is its own
  // output.
  internal->SetSuccessor(nullptr);
  ASSERT_EQ(internal->Execute(&request), 0);
  EXPECT_EQ(request.GetImageLayout()->GetPixelFormat(), ibpfMono12);
  EXPECT_EQ(request.GetImageLayout()->GetWidth(), 4);
}

TEST_F(FormatConvertTest, PredecessorErrorIsReturnedAndTheFilterLeftAsItWas) {
  SelectDestination("Mono16");
  CProcHead& request = Request(ibpfMono8);
  ASSERT_EQ(Last()->Prepare(&request), 0);
  ASSERT_TRUE(FilterOf(destination).IsEnabled());
  m_driverObject->device->prepareResult = -2122;
  // Auto would disable the filter if Prepare went on after the error. That it is still enabled
  // shows that the predecessor's result is checked before the filter is touched.
  SelectDestination("Auto");
  Request(ibpfMono8);
  EXPECT_EQ(Last()->Prepare(&request), -2122);
  EXPECT_TRUE(FilterOf(destination).IsEnabled());
  EXPECT_EQ(State().outputBufferCount, 0);
}

TEST_F(FormatConvertTest, UpdateBufferLayoutInstallsTheOutputFormat) {
  SelectDestination("RGB888Packed");
  CProcHead& request = Request(ibpfMono8);
  Image(ibpfMono8, 6, 3);
  ASSERT_EQ(Last()->Prepare(&request), 0);
  // Called on the internal converter, yet the layout takes the format chosen at the destination:
  // the call has to travel along the chain. Width and height stay those of the source.
  ASSERT_EQ(internal->UpdateBufferLayout(&request), 0);
  CImageLayout2D* layout = request.GetImageLayout();
  EXPECT_EQ(layout->GetPixelFormat(), ibpfRGB888Packed);
  EXPECT_EQ(layout->GetWidth(), 6);
  EXPECT_EQ(layout->GetHeight(), 3);
}

TEST(FormatConvertMapping, UnmappedDestinationValuesRaiseTheInternalError) {
  // None of these values is in the PixelFormat dictionary, so a request for them counts as an
  // internal error and not as bad user input.
  for (int value : {11, 12, 31, -1}) EXPECT_THROW(CFuncObj::ToBufferFormat(value), EInternalError) << value;
}

}  // namespace
}  // namespace zo::format_test
