// Format conversion: every source and destination pair at odd and even sizes, checked pixel by
// pixel against ideal colour math, with the in-place decision, guards and attributes.
#include <cmath>
#include <set>
#include <sstream>
#include <vector>

#include "format_convert_fixture.h"

namespace zo::test {
namespace {

// The filter's own registered input formats, so a format it gains is swept too.
std::vector<int> RegisteredSources() {
  // The list is copied into the vector while the filter still exists, so the result does not
  // depend on the filter's lifetime. The set makes each source distinct and the order ascending.
  const CFltFormatConvert filter(nullptr);
  const std::set<int32_t>& formats = filter.GetSupportedInputFormats();
  return {formats.begin(), formats.end()};
}

// Channels are R, G, B or Y, U, V by kind, with U and V centred on 128. Results are neither
// rounded nor clamped here; Tolerance leaves room for the filter's rounding.
Ideal Expected(Kind from, Kind to, const Ideal& s) {
  Ideal e;
  if (from == to) return s;
  if (from == Kind::Grey) {
    const double g = s.c[0];
    if (to == Kind::RGB)
      e.c[0] = e.c[1] = e.c[2] = g;
    else
      e.c[0] = g, e.c[1] = e.c[2] = 128;
    return e;
  }
  if (from == Kind::RGB) {
    // For R, G, B = 100, 100, 200, y is 111.4, U is 0.492 * 88.6 + 128 = 171.59 and V is 0.877 *
    // -11.4 + 128 = 118.0.
    const double y = 0.299 * s.c[0] + 0.587 * s.c[1] + 0.114 * s.c[2];
    e.c[0] = y;
    if (to == Kind::YUV) e.c[1] = 0.492 * (s.c[2] - y) + 128, e.c[2] = 0.877 * (s.c[0] - y) + 128;
    return e;
  }
  const double y = s.c[0], du = s.c[1] - 128, dv = s.c[2] - 128;
  if (to == Kind::Grey) return e.c[0] = y, e;
  // For Y, U, V = 100, 138, 118, du is 10 and dv is -10, which gives R 88.6, G 101.87 and B
  // 120.32.
  e.c[0] = y + 1.14 * dv;
  e.c[1] = y - 0.394 * du - 0.581 * dv;
  e.c[2] = y + 2.032 * du;
  return e;
}

// Allowed distance in 8-bit units: layout moves and depth changes are exact; colour math rounds.
double Tolerance(Kind from, Kind to) {
  if (from == to || from == Kind::Grey || (from == Kind::YUV && to == Kind::Grey)) return 0;
  // Only RGB to grey gets here; what remains below is RGB to YUV and back.
  if (to == Kind::Grey) return 1;
  return 3;
}

struct Size2 {
  int w, h;
};

class FormatConvertSweep : public FormatConvertTest, public ::testing::WithParamInterface<int> {
 protected:
  // Runs one pair and returns a description of the first fault, empty when all is right.
  std::string Check(int source, int output, int w, int h) {
    std::ostringstream fault;
    const std::string pair = std::string(CImageLayout2D::GetPixelFormatAsString(source)) + " -> " +
                             CImageLayout2D::GetPixelFormatAsString(output) + " " + std::to_string(w) + "x" +
                             std::to_string(h) + ": ";
    CFltFormatConvert filter(m_scratch);
    GuardOutput(filter, w, h);
    CImageLayout2D* in = Filled(source, w, h);
    in->SetAttribute(kLayoutAttrBayerParity, 1);
    // Taken before the run because an in-place conversion overwrites the source.
    const std::vector<std::uint8_t> before = Snapshot(*in);
    const int outcome = Run(filter, in, output);
    // These two outputs must be refused for every source, even one of the same format, with the
    // source returned as the last image and its bytes unchanged.
    if (output == ibpfYUV444Planar || output == ibpfMono32) {
      if (outcome != iprFailed || m_last != in) return pair + "expected the failure result";
      if (Snapshot(*in) != before) return pair + "a failed conversion changed the source";
      return {};
    }
    if (outcome != iprApplied) return pair + "failed: " + Log();
    if (m_last->GetPixelFormat() != output) return pair + "wrong label";
    const bool inPlace = !CFltFormatConvert::NeedsOutputBuffer(source, output);
    if ((m_last == in) != inPlace) return pair + "in-place decision wrong";
    // In place, the source is also the result, so its lock count is not checked.
    if (!inPlace && in->GetBuffer() && in->GetBuffer()->GetLockCount() != 0)
      return pair + "source not released";
    if (int bad = GuardDamage(*m_last, inPlace ? &before : nullptr))
      return pair + std::to_string(bad) + " bytes written outside the image";
    if (m_scratch0.GetBuffer() && m_scratch0.GetBuffer()->GetLockCount() != 0) return pair + "scratch 0 held";
    if (m_scratch1.GetBuffer() && m_scratch1.GetBuffer()->GetLockCount() != 0) return pair + "scratch 1 held";
    const bool colour = CImageLayout2D::GetChannelCount(output) > 1;
    // Equality is the fault: a colour output must have lost the attribute set above, and a
    // single-channel output must still have it.
    if (source != output && m_last->HasAttribute(kLayoutAttrBayerParity) == colour)
      return pair + "Bayer parity handled wrongly";
    const Kind from = KindOf(source), to = KindOf(output);
    const double tolerance = Tolerance(from, to);
    // 4:1:1 lines with a partial group cannot hold every pixel; their other bytes are checked by the guards.
    const int checkedWidth =
        (source == ibpfYUV411_UYYVYY_Packed || output == ibpfYUV411_UYYVYY_Packed) ? w / 4 * 4 : w;
    // For 4:1:1, widths 7, 6 and 13 are checked up to 4, 4 and 12 pixels; width 8 is checked
    // whole.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < checkedWidth; ++x) {
        // The source value is computed from kind and position, not read from the image, so it
        // holds after an in-place run too.
        const Ideal want = Expected(from, to, SourceIdeal(from, x, y));
        const Ideal got = Decode(*m_last, x, y);
        for (int c = 0; c < (to == Kind::Grey ? 1 : 3); ++c) {
          if (!got.valid[c]) continue;
          // The small extra term absorbs floating-point error, which matters most where the
          // tolerance is 0.
          if (std::fabs(got.c[c] - want.c[c]) > tolerance + 1e-9) {
            fault << pair << "pixel " << x << "," << y << " channel " << c << ": " << got.c[c]
                  << " instead of " << want.c[c];
            return fault.str();
          }
        }
      }
    return {};
  }
};

TEST_P(FormatConvertSweep, EveryOutputFormatMatchesTheReference) {
  const int source = GetParam();
  const Size2 sizes[] = {{7, 3}, {6, 2}, {8, 3}, {13, 2}};
  for (const Size2 s : sizes) {
    for (int output = ibpfRaw + 1; output <= ibpfLastValid; ++output) {
      if (output == 19) continue;
      m_capture->clear();
      // Check stops at a pair's first fault, but EXPECT_EQ lets the sweep go on to the other
      // pairs.
      const std::string fault = Check(source, output, s.w, s.h);
      EXPECT_EQ(fault, "");
      m_layouts.clear();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllSources, FormatConvertSweep, ::testing::ValuesIn(RegisteredSources()),
                         [](const ::testing::TestParamInfo<int>& p) {
                           // GoogleTest needs unique names of letters, digits and underscores
                           // here, so two sources must not share a stripped name.
                           return std::string(CImageLayout2D::GetPixelFormatAsString_Stripped(p.param));
                         });

}  // namespace
}  // namespace zo::test
