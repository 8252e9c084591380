// Lookup-table filter: modes, interpolation types, channel routing per format, messages and failures.
#include "filters/flt_lut.h"

#include <cmath>

#include "driver_framework/proc_head.h"
#include "tone_filter_fixture.h"

namespace zo::test {
namespace {

// A request that carries LUT tables.
class TableRequest : public CProcHead, public LUTRequestTables {
 public:
  using CProcHead::CProcHead;
};

// Element positions of the samples of a pixel, and their size.
struct Sample {
  int offset;  // bytes from the pixel start
  bool wide;   // 16-bit
};

// The result is widened to unsigned, so 8-bit and 16-bit samples can be compared with table
// entries by the same assertion.
unsigned Read(const CImageLayout2D& l, int x, int y, Sample s) {
  const std::uint8_t* p = PixelAt(l, x, y, s.offset);
  return s.wide ? Load16(p) : *p;
}
// The value is cut to the width of the sample. A value beyond that width would be stored
// differently from what Fill records, and the later table lookup would then use the wrong index.
void Write(CImageLayout2D& l, int x, int y, Sample s, unsigned v) {
  std::uint8_t* p = PixelAt(l, x, y, s.offset);
  if (s.wide)
    Store16(p, std::uint16_t(v));
  else
    *p = std::uint8_t(v);
}

// Adds a request with tables and sample-wise filling to the tone filter fixture. The tests fill an
// image, set tables through Request(), run the filter and compare the image with the values
// recorded before the run.
class LUTTest : public ToneFilterTest {
 protected:
  // Creates the request on first use and then returns the same object, so tables set earlier in a
  // test stay in force for its later runs. A test must call this before it passes m_request.get(),
  // which is null until then.
  TableRequest& Request() {
    if (!m_request) m_request = std::make_unique<TableRequest>(m_driver->AddRequestList("Request0"), m_driver.get());
    return *m_request;
  }
  // Fills the samples and returns the values written, line by line.
  static std::vector<unsigned> Fill(CImageLayout2D& l, const std::vector<Sample>& samples, unsigned limit) {
    // The order is line, pixel, then sample. The checking loops walk the image in the same order
    // with one running index, so a change here has to be made there too. The record is needed
    // because the filter overwrites the image it reads.
    std::vector<unsigned> written;
    for (int y = 0; y < l.GetHeight(); ++y)
      for (int x = 0; x < l.GetWidth(); ++x)
        for (size_t e = 0; e < samples.size(); ++e) {
          const unsigned v = Pattern(x, y, int(e), limit);
          Write(l, x, y, samples[e], v);
          written.push_back(v);
        }
    return written;
  }
  std::unique_ptr<TableRequest> m_request;
};

// A direct table for LUT n over `entries` inputs whose outputs differ per LUT.
std::vector<int32_t> DirectTable(int n, int entries) {
  // The modulus keeps outputs inside the sample range: with 257 entries they lie in 0 to 255.
  // Input 200 gives 400 % 256 = 144 for LUT 0 and 607 % 256 = 95 for LUT 1.
  std::vector<int32_t> t(static_cast<size_t>(entries));
  for (int s = 0; s < entries; ++s) t[size_t(s)] = (s * (n + 2) + 7 * n) % (entries - 1);
  return t;
}

TEST_F(LUTTest, DirectModeOnMono8MapsEverySampleThroughLUT0) {
  CImageLayout2D* in = Image(ibpfMono8, 7, 5);
  // The parity marks the image as Bayer data. The expectation below is unchanged by it: a
  // one-channel image still goes through LUT 0 at every position.
  in->SetAttribute(kLayoutAttrBayerParity, 1);
  const auto written = Fill(*in, {{0, false}}, 256);
  // The table has one entry more than the 256 possible samples. The same rule of 2^bits + 1
  // entries is used for the deeper formats in this suite.
  Request().m_lutValues[0] = DirectTable(0, 257);
  CFltLUT filter;
  filter.SetLUTMode(CFltLUT::lutmDirect);
  ASSERT_EQ(Run(filter, in, m_request.get()), iprApplied) << Log();
  // The filter works in place, so the layout it hands back is the input itself and the comparison
  // below reads the result from there.
  EXPECT_EQ(m_last, in);
  size_t i = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x, ++i) ASSERT_EQ(*PixelAt(*in, x, y), m_request->m_lutValues[0][written[i]]);
  ExpectGuardIntact(*in);
}

// No levels are set in the request, yet the run must succeed: in gamma mode table entry n belongs
// to input n, just as in direct mode.
TEST_F(LUTTest, GammaModeOnMono12UsesTheIdentityLevels) {
  CImageLayout2D* in = Image(ibpfMono12, 9, 3);
  // The 12-bit samples sit in 16-bit words. The limit of 4096 keeps them within the 4097 entries
  // of the table, so written[i] is a valid index.
  const auto written = Fill(*in, {{0, true}}, 4096);
  Request().m_lutValues[0] = DirectTable(0, 4097);
  CFltLUT filter;
  filter.SetLUTMode(CFltLUT::lutmGamma);
  filter.SetInterpolationMode(CFltLUT::lutimCubic);  // ignored outside the interpolated mode
  ASSERT_EQ(Run(filter, in, m_request.get()), iprApplied) << Log();
  size_t i = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x, ++i) ASSERT_EQ(Load16(PixelAt(*in, x, y)), m_request->m_lutValues[0][written[i]]);
  ExpectGuardIntact(*in);
}

// Output of the interpolated mode for sample s: levels l, values v, 4 entries each.
double Interpolated(int mode, const std::vector<int32_t>& l, const std::vector<int32_t>& v, double s) {
  // Finds the last level that is not above s. With levels 0, 60, 170, 255 a sample of 100 gives k
  // = 1, and a sample that equals a level belongs to the segment that starts there.
  int k = 0;
  while (k + 1 < 4 && l[size_t(k + 1)] <= s) ++k;
  // At or above the last level there is no segment to the right, and the formulas below would read
  // past the four entries.
  if (k == 3) return v[3];
  // The threshold type holds the value of the lower level until the next one is reached: with the
  // 8-bit table, sample 100 gives 250.
  if (mode == CFltLUT::lutimThreshold) return v[size_t(k)];
  // For sample 100 between levels 60 and 170 with values 250 and 30 this gives 250 + 40 * (-220) /
  // 110 = 170.
  if (mode == CFltLUT::lutimLinear)
    return v[size_t(k)] + (s - l[size_t(k)]) * (v[size_t(k + 1)] - v[size_t(k)]) / double(l[size_t(k + 1)] - l[size_t(k)]);
  double sum = 0;  // the cubic through all four points
  for (size_t i = 0; i < 4; ++i) {
    // Each weight is 1 at its own level and 0 at the other three, so the curve meets the table
    // values exactly. The levels must differ, or the division is by zero. Between levels a cubic
    // can leave the range of its values, which is why the caller clamps.
    double w = 1;
    for (size_t j = 0; j < 4; ++j)
      if (j != i) w *= (s - l[j]) / double(l[i] - l[j]);
    sum += w * v[i];
  }
  return sum;
}

struct InterpolationCase {
  int format;
  int mode;
};

class LUTInterpolationTest : public LUTTest, public ::testing::WithParamInterface<InterpolationCase> {};

TEST_P(LUTInterpolationTest, FollowsTheLevelsOfTheRequest) {
  const auto [format, mode] = GetParam();
  // Formats other than Mono8 are tested with 16-bit levels and a maximum of 65535. A format such
  // as Mono12 would need its own levels and maximum before it could be added to the cases.
  const bool wide = format != ibpfMono8;
  const int maxValue = wide ? 65535 : 255;
  CImageLayout2D* in = Image(format, 11, 3);
  const auto written = Fill(*in, {{0, wide}}, unsigned(maxValue) + 1);
  // The levels are unevenly spaced, so an implementation that assumes equal steps fails. They
  // start at 0 and end at the largest sample, so no input lies outside the table. The values rise,
  // fall and rise again, which exercises both slopes.
  const std::vector<int32_t> levels = wide ? std::vector<int32_t>{0, 20000, 41000, 65535}
                                           : std::vector<int32_t>{0, 60, 170, 255};
  const std::vector<int32_t> values = wide ? std::vector<int32_t>{1000, 64000, 3000, 60000}
                                           : std::vector<int32_t>{10, 250, 30, 240};
  Request().m_lutLevels[0] = levels;
  Request().m_lutValues[0] = values;
  CFltLUT filter;
  // The LUT mode is left alone because interpolated is the default; RegisteredFormatsAndDefaults
  // pins that default.
  filter.SetInterpolationMode(mode);
  ASSERT_EQ(Run(filter, in, m_request.get()), iprApplied) << Log();
  size_t i = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x, ++i) {
      // The reference is computed in double and rounded to the nearest integer, then limited to
      // the sample range. The filter has to match it exactly, without a tolerance.
      const long long r = std::llround(Interpolated(mode, levels, values, written[i]));
      const unsigned expected = unsigned(std::clamp<long long>(r, 0, maxValue));
      ASSERT_EQ(wide ? Load16(PixelAt(*in, x, y)) : *PixelAt(*in, x, y), expected) << "sample " << written[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LUTInterpolationTest,
                         ::testing::Values(InterpolationCase{ibpfMono8, CFltLUT::lutimThreshold},
                                           InterpolationCase{ibpfMono8, CFltLUT::lutimLinear},
                                           InterpolationCase{ibpfMono8, CFltLUT::lutimCubic},
                                           InterpolationCase{ibpfMono16, CFltLUT::lutimThreshold},
                                           InterpolationCase{ibpfMono16, CFltLUT::lutimLinear},
                                           InterpolationCase{ibpfMono16, CFltLUT::lutimCubic}));

// samples and luts run in parallel: samples[e] goes through table luts[e]. The bit depth sets both
// the range of the fill values and the size of the tables.
struct RoutingCase {
  int format;
  std::vector<Sample> samples;  // in memory order
  std::vector<int> luts;        // LUT of each sample
  int bits;
};

class LUTRoutingTest : public LUTTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(LUTRoutingTest, EachSamplePositionGoesThroughItsLUT) {
  const RoutingCase& c = GetParam();
  CImageLayout2D* in = Image(c.format, 5, 3);
  // One entry beyond the sample range, for example 1025 for 10 bits. Fill then gets 1024 as its
  // limit.
  const int entries = (1 << c.bits) + 1;
  const auto written = Fill(*in, c.samples, unsigned(entries - 1));
  // Loading four different tables makes a wrong route visible: 8-bit sample 100 becomes 200, 51,
  // 158 or 9 through LUT 0, 1, 2 or 3.
  for (int n = 0; n < 4; ++n) Request().m_lutValues[n] = DirectTable(n, entries);
  // The samples of this format cover bytes 0 to 2, so Fill leaves the fourth byte alone. It gets a
  // known value here to show later that the filter does not touch it.
  if (c.format == ibpfRGBx888Packed)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) *PixelAt(*in, x, y, 3) = 0x3C;
  CFltLUT filter;
  filter.SetLUTMode(CFltLUT::lutmDirect);
  ASSERT_EQ(Run(filter, in, m_request.get()), iprApplied) << Log();
  size_t i = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // The running index advances per sample, not per pixel, to stay in step with the order in
      // which Fill recorded the values.
      for (size_t e = 0; e < c.samples.size(); ++e, ++i)
        ASSERT_EQ(Read(*in, x, y, c.samples[e]), unsigned(m_request->m_lutValues[c.luts[e]][written[i]]))
            << "sample " << e << " of pixel " << x << "," << y;
      if (c.format == ibpfRGBx888Packed) {
        ASSERT_EQ(*PixelAt(*in, x, y, 3), 0x3C) << "the fourth byte stays";
      }
    }
  ExpectGuardIntact(*in);
}

// Offsets count bytes, so the 16-bit set advances by two.
const std::vector<Sample> k8 = {{0, false}, {1, false}, {2, false}};
const std::vector<Sample> k16 = {{0, true}, {2, true}, {4, true}};

// Colour formats use LUT 1 to 3 and the mono format uses LUT 0. The table follows the channel, not
// the position: the first sample goes through LUT 3 in RGB888Packed and through LUT 1 in
// BGR888Packed, and the UYV formats take LUT 2, 1, 3.
INSTANTIATE_TEST_SUITE_P(
    Formats, LUTRoutingTest,
    ::testing::Values(RoutingCase{ibpfRGB888Packed, k8, {3, 2, 1}, 8}, RoutingCase{ibpfBGR888Packed, k8, {1, 2, 3}, 8},
                      RoutingCase{ibpfRGBx888Packed, k8, {3, 2, 1}, 8},
                      RoutingCase{ibpfYUV444Packed, k8, {1, 2, 3}, 8},
                      RoutingCase{ibpfYUV444_UYVPacked, k8, {2, 1, 3}, 8},
                      RoutingCase{ibpfRGB101010Packed, k16, {3, 2, 1}, 10},
                      RoutingCase{ibpfRGB161616Packed, k16, {3, 2, 1}, 16},
                      RoutingCase{ibpfYUV444_UYV_10Packed, k16, {2, 1, 3}, 10},
                      RoutingCase{ibpfYUV444_10Packed, k16, {1, 2, 3}, 10},
                      RoutingCase{ibpfMono14, {{0, true}}, {0}, 14}));

TEST_F(LUTTest, UnknownModesAreLoggedLeaveTheImageAndAreNotReportedApplied) {
  CImageLayout2D* mono = Image(ibpfMono8, 4, 2);
  Fill(*mono, {{0, false}}, 256);
  const auto before = Snapshot(*mono);
  Request().m_lutValues[0] = DirectTable(0, 257);
  // There are far more levels than the 257 values, which is accepted; the refusal is for fewer
  // levels than values. The run therefore gets as far as the interpolation mode and fails there.
  Request().m_lutLevels[0] = CFltLUT::IdentityLevels();
  CFltLUT filter;
  filter.SetInterpolationMode(3);
  EXPECT_EQ(Run(filter, mono, m_request.get()), iprFailed);
  EXPECT_EQ(Snapshot(*mono), before);
  // The log is searched in two pieces, the function name up to its bracket and the message after
  // it, so the text between them is not fixed by the test.
  EXPECT_NE(Log().find("zo::CFltLUT::DoExecute("), std::string::npos) << Log();
  EXPECT_NE(Log().find("): Unsupported LUT interpolation mode(3).\n"), std::string::npos) << Log();

  CImageLayout2D* rgb = Image(ibpfRGB888Packed, 4, 2);
  const auto rgbBefore = Snapshot(*rgb);
  // The bad interpolation mode is still set, but the message expected now is about the LUT mode. A
  // three-channel image also takes another function, whose name has to appear in the log.
  filter.SetLUTMode(5);
  EXPECT_EQ(Run(filter, rgb, m_request.get()), iprFailed);
  EXPECT_EQ(Snapshot(*rgb), rgbBefore);
  EXPECT_NE(Log().find("zo::CFltLUT::Process_8u_C3_Data("), std::string::npos) << Log();
  EXPECT_NE(Log().find("): Unsupported LUT mode(5).\n"), std::string::npos) << Log();
  EXPECT_EQ(m_last, rgb);
}

TEST_F(LUTTest, TablesThatDoNotFitAreRefused) {
  CImageLayout2D* in = Image(ibpfMono8, 4, 2);
  Fill(*in, {{0, false}}, 256);
  const auto before = Snapshot(*in);
  CFltLUT filter;
  // Run gets no request here, so there are no tables to find. The failure has to come back as a
  // result with a logged message, not as an exception that leaves the filter.
  EXPECT_EQ(Run(filter, in), iprFailed) << "a request without tables";
  EXPECT_NE(Log().find("'zo::ippLUTFunctionCall' raised an internal exception (errorCode: -106, additional "
                       "information: (ippiLUT_GetSize))"),
            std::string::npos)
      << Log();

  Request().m_lutValues[0] = {0, 100, 200, 255};
  Request().m_lutLevels[0] = {0, 128, 255};
  EXPECT_EQ(Run(filter, in, m_request.get()), iprFailed) << "fewer levels than values";
  EXPECT_NE(Log().find("LUT-0 holds 4 values but only 3 levels"), std::string::npos) << Log();

  // Levels the interpolation cannot use.
  const std::pair<std::vector<int32_t>, const char*> badLevels[] = {
      {{0, 200, 100, 255}, "LUT-0: level 2 (100) is below the level before it (200)"},
      {{0, 100, 255, 255}, "LUT-0: the last level 255 appears twice"},
  };
  // Only the levels are replaced; the four values from above stay. The counts therefore match and
  // the check of the level order is what refuses the run. The image must be untouched after each
  // attempt.
  for (const auto& [levels, message] : badLevels) {
    m_request->m_lutLevels[0] = levels;
    EXPECT_EQ(Run(filter, in, m_request.get()), iprFailed) << message;
    EXPECT_NE(Log().find(message), std::string::npos) << Log();
    EXPECT_EQ(Snapshot(*in), before);
  }

  filter.SetLUTMode(CFltLUT::lutmDirect);
  // The identity levels have 65537 entries, so 65538 values is the smallest count that does not
  // fit. The bad levels of the last loop pass are still set but play no part in direct mode.
  m_request->m_lutValues[0].assign(65538, 1);
  EXPECT_EQ(Run(filter, in, m_request.get()), iprFailed) << "more values than identity levels";

  // Three values are far fewer than the 256 possible samples, and the level list is empty. Direct
  // mode accepts both, which shows that a short table is no reason for refusal.
  m_request->m_lutValues[0] = {0, 10, 20};
  m_request->m_lutLevels[0] = {};
  EXPECT_EQ(Run(filter, in, m_request.get()), iprApplied) << "levels do not matter outside the interpolated mode";
  EXPECT_NE(Snapshot(*in), before);
}

TEST_F(LUTTest, RegisteredFormatsAndDefaults) {
  CFltLUT filter;
  EXPECT_EQ(filter.GetName(), "LUT");
  EXPECT_FALSE(filter.IsEnabled());
  EXPECT_FALSE(filter.RequiresOutputBuffer());
  EXPECT_EQ(filter.GetLUTMode(), CFltLUT::lutmInterpolated);
  EXPECT_EQ(filter.GetInterpolationMode(), CFltLUT::lutimLinear);
  EXPECT_EQ(filter.GetSupportedInputFormats().size(), 16u);
  for (int format : {ibpfYUV422Packed, ibpfMono32, ibpfRGB888Planar, ibpfRGBx888Planar})
    EXPECT_FALSE(filter.SupportsInputFormat(format)) << format;
  // An unregistered format is reported as failed even though the filter does no work on it.
  EXPECT_EQ(Run(filter, Image(ibpfYUV422Packed, 4, 2)), iprFailed) << "skipped";
  // The range ends at 65536, one past the largest 16-bit sample, so that sample 65535 also has a
  // level above it.
  EXPECT_EQ(CFltLUT::IdentityLevels().size(), 65537u);
  EXPECT_EQ(CFltLUT::IdentityLevels().back(), 65536);
}

}  // namespace
}  // namespace zo::test
