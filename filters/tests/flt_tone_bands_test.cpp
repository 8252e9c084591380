// Colour and tone filters on images large enough to be split into parallel bands of lines.
#include "filters/flt_color_twist.h"
#include "filters/flt_lut.h"
#include "filters/flt_polarized_data.h"
#include "driver_framework/proc_head.h"
#include "tone_filter_fixture.h"

namespace zo::test {
namespace {

// Runs a LUT, a colour twist and the extraction of polarised data over images of 200 or more lines
// and checks each pixel against a value computed from its position. The LUT inverts and the twist
// swaps the first and third channel, so a line that was skipped, or processed twice, would show
// its source values again. Those two results are read from the input image itself, the polarised
// one from m_last. TableRequest is a request that also carries the LUT tables.
class TableRequest : public CProcHead, public LUTRequestTables {
 public:
  using CProcHead::CProcHead;
};

class ToneBandsTest : public ToneFilterTest {};

TEST_F(ToneBandsTest, PartitionCoversEveryLineOnce) {
  const LinePartition part = ProcessorCount::Instance().GetLinePartition(401, 203);
  EXPECT_EQ((part.threadCount - 1) * part.linesPerThread + part.linesOfLastThread, 203);
}

TEST_F(ToneBandsTest, LUTMapsEveryBand) {
  const int w = 401, h = 203;
  CImageLayout2D* in = Image(ibpfMono16, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Store16(PixelAt(*in, x, y), std::uint16_t(Pattern(x, y, 0, 65536)));
  TableRequest request(m_driver->AddRequestList("Request0"), m_driver.get());
  request.m_lutValues[0].resize(65537);
  // The modulo gives the extra entry 65536 the value of entry 0. No 16-bit value maps to itself,
  // as 65535 is odd, so an untouched pixel is noticed.
  for (int s = 0; s <= 65536; ++s) request.m_lutValues[0][size_t(s)] = 65535 - s % 65536;
  CFltLUT filter;
  filter.SetLUTMode(CFltLUT::lutmGamma);
  ASSERT_EQ(Run(filter, in, &request), iprApplied) << Log();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(Load16(PixelAt(*in, x, y)), 65535 - Pattern(x, y, 0, 65536)) << x << "," << y;
  ExpectGuardIntact(*in);
}

TEST_F(ToneBandsTest, ColorTwistTransformsEveryBand) {
  const int w = 301, h = 207;
  CImageLayout2D* in = Image(ibpfRGB888Packed, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) *PixelAt(*in, x, y, k) = std::uint8_t(Pattern(x, y, k, 256));
  CFltColorTwist filter;
  filter.m_twistMatrix[0][2] = filter.m_twistMatrix[1][1] = filter.m_twistMatrix[2][0] = 1.0;
  ASSERT_EQ(Run(filter, in), iprApplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(*PixelAt(*in, x, y, k), Pattern(x, y, 2 - k, 256)) << x << "," << y;
  ExpectGuardIntact(*in);
}

TEST_F(ToneBandsTest, PolarisedMeanCoversEveryWindowLine) {
  const int w = 402, h = 201;
  CImageLayout2D* in = Image(ibpfMono8, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *PixelAt(*in, x, y) = std::uint8_t(4 * (y / 2) % 256);
  CImageLayout2D work(ibpfMono8);
  CFltPolarizedDataExtraction filter(&work);
  filter.m_mode = CFltPolarizedDataExtraction::pdemMeanValue;
  ASSERT_EQ(Run(filter, in), iprApplied);
  ASSERT_EQ(m_last->GetHeight(), h / 2);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) ASSERT_EQ(*PixelAt(*m_last, x, y), 4 * y % 256) << x << "," << y;
}

}  // namespace
}  // namespace zo::test
