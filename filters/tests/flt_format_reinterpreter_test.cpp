// Format reinterpreter: every mode on its mono format, parity handling and refused modes.
#include "filters/flt_format_reinterpreter.h"

#include "geometry_test_support.h"

namespace zo::test {
namespace {

struct Pair {
  int mode;
  int input;
  int result;
};

// In these rows the upper 16 bits of the mode go with the input format and the lower 16 with the
// result: 0x60006 keeps Mono10, while 0x6000D makes it RGB101010Packed.
const Pair kPairs[] = {
    {0x10001, ibpfMono8, ibpfMono8},   {0x10009, ibpfMono8, ibpfRGB888Packed},   {0x10016, ibpfMono8, ibpfBGR888Packed},
    {0x60006, ibpfMono10, ibpfMono10}, {0x6000D, ibpfMono10, ibpfRGB101010Packed}, {0x70007, ibpfMono12, ibpfMono12},
    {0x7000E, ibpfMono12, ibpfRGB121212Packed}, {0x80008, ibpfMono14, ibpfMono14},
    {0x8000F, ibpfMono14, ibpfRGB141414Packed}, {0x20002, ibpfMono16, ibpfMono16},
    {0x20010, ibpfMono16, ibpfRGB161616Packed},
};

TEST(FormatReinterpreter, EveryModeRelabelsItsFormatWithoutTouchingPixels) {
  GeometryDriver driver;
  for (const Pair& p : kPairs) {
    CFltFormatReinterpreter filter;
    filter.SetEnabled(true);
    filter.m_mode = p.mode;
    filter.m_bayerParity = 3;
    // A width of 641 is not a multiple of 3, so the colour modes have to deal with two samples
    // left over in each line.
    TestImage in(driver, p.input, 641, 5, 6);
    in->SetAttribute(kLayoutAttrTotalWidth, -7);
    const int pitch = in->GetLinePitch(0);
    int outcome = -1;
    CImageLayout2D* out = filter.Execute(&driver, nullptr, in.get(), outcome);
    ASSERT_EQ(outcome, kApplied) << std::hex << p.mode;
    EXPECT_EQ(out, in.get());
    EXPECT_EQ(filter.GetCurrentOutputLayout(), in.get());
    EXPECT_EQ(out->GetPixelFormat(), p.result);
    EXPECT_EQ(std::memcmp(Bytes(*out), in.original().data(), in.original().size()), 0);
    int32_t value = 0;
    // A mono result keeps its width and takes the configured parity. A colour result has a third
    // of the width and must carry no parity, even though the filter has one set.
    if (p.result == p.input) {
      EXPECT_EQ(out->GetWidth(), 641);
      EXPECT_TRUE(out->GetAttribute(kLayoutAttrBayerParity, value) && value == 3);
      EXPECT_TRUE(out->GetAttribute(kLayoutAttrTotalWidth, value) && value == -7);
    } else {
      EXPECT_EQ(out->GetWidth(), 213);
      // No sample is moved, so the lines stay as far apart as before; the two spare samples remain
      // behind the 213 pixels.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out->GetLinePitch(c), pitch);
      EXPECT_FALSE(out->HasAttribute(kLayoutAttrBayerParity));
      // The total width is divided by 3 as well, towards zero: -7 becomes -2 and not -3.
      EXPECT_TRUE(out->GetAttribute(kLayoutAttrTotalWidth, value) && value == -2);
    }
    EXPECT_EQ(out->GetHeight(), 5);
  }
}

TEST(FormatReinterpreter, ParityIsSetRemovedOrLeft) {
  GeometryDriver driver;
  CFltFormatReinterpreter filter;
  filter.SetEnabled(true);
  filter.m_mode = 0x20002;
  TestImage in(driver, ibpfMono16, 8, 2);
  in->SetAttribute(kLayoutAttrBayerParity, 2);
  int outcome = -1;
  // -1 removes the attribute, 3 sets it, and 7 leaves it alone. The steps build on each other: the
  // last one can only find the 3 that the run before it stored.
  filter.m_bayerParity = -1;
  filter.Execute(&driver, nullptr, in.get(), outcome);
  EXPECT_FALSE(in->HasAttribute(kLayoutAttrBayerParity));
  filter.m_bayerParity = 3;
  filter.Execute(&driver, nullptr, in.get(), outcome);
  int32_t value = 0;
  EXPECT_TRUE(in->GetAttribute(kLayoutAttrBayerParity, value) && value == 3);
  filter.m_bayerParity = 7;
  filter.Execute(&driver, nullptr, in.get(), outcome);
  EXPECT_TRUE(in->GetAttribute(kLayoutAttrBayerParity, value) && value == 3);
}

TEST(FormatReinterpreter, ModeOfAnotherFormatFailsAndLeavesTheInput) {
  GeometryDriver driver;
  CFltFormatReinterpreter filter;
  filter.SetEnabled(true);
  EXPECT_FALSE(filter.RequiresOutputBuffer());
  TestImage in(driver, ibpfMono12, 9, 2);
  // DoExecute is called directly because Execute reports a failure as an outcome, and the message
  // would be lost. No mode has been set, so the text also fixes the default, Mono8 to
  // RGB888Packed.
  try {
    filter.DoExecute(&driver, nullptr, in.get());
    ADD_FAILURE() << "accepted";
  } catch (const EImageProcessing& e) {
    EXPECT_EQ(e.message(),
              "Unsupported mode(Mono8 to RGB888Packed) for filter 'FormatReinterpreter' while dealing with format "
              "'ibpfMono12'");
  }
  TestImage mono10(driver, ibpfMono10, 9, 2);
  // The first three modes expect Mono8 input. 0x60001 has the Mono10 input half but the Mono8
  // result half, and must be refused too.
  for (int mode : {0x10001, 0x10009, 0x10016, 0x60001}) {
    filter.m_mode = mode;
    int outcome = -1;
    EXPECT_EQ(filter.Execute(&driver, nullptr, mono10.get(), outcome), mono10.get());
    EXPECT_EQ(outcome, kFailed) << std::hex << mode;
    EXPECT_EQ(mono10->GetPixelFormat(), ibpfMono10);
    EXPECT_EQ(mono10->GetWidth(), 9);
  }
  TestImage rgb(driver, ibpfRGB888Packed, 3, 2);
  // A colour input is refused with an exception type of its own. Mode 0x60001 is still set from
  // the loop.
  EXPECT_THROW(filter.DoExecute(&driver, nullptr, rgb.get()), EInvalidInputFormat);
}

}  // namespace
}  // namespace zo::test
