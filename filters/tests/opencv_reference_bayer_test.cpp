// Bayer filter compared with OpenCV's demosaicing: parity mapping, bilinear interior, and the
// quality of every full-resolution algorithm on a synthetic scene.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <vector>

#include "bayer_filter_fixture.h"
#include "filters/flt_bayer.h"

namespace zo::test {
namespace {

constexpr std::uint32_t kSimd = BayerMosaicConversion::kCpuSse2 | BayerMosaicConversion::kCpuMmx;

// OpenCV names a pattern by the second and third pixel of its second line.
struct ParityCode {
  int parity;
  int bilinear;
  int edgeAware;
};
const ParityCode kParities[] = {
    {0, cv::COLOR_BayerGB2BGR, cv::COLOR_BayerGB2BGR_EA},  // G R / B G
    {1, cv::COLOR_BayerBG2BGR, cv::COLOR_BayerBG2BGR_EA},  // R G / G B
    {2, cv::COLOR_BayerRG2BGR, cv::COLOR_BayerRG2BGR_EA},  // B G / G R
    {3, cv::COLOR_BayerGR2BGR, cv::COLOR_BayerGR2BGR_EA},  // G B / R G
};

// Colour (0 blue, 1 green, 2 red: OpenCV's channel order) of the mosaic at (x, y).
int ChannelAt(int parity, int x, int y) {
  static const int kCell[4][4] = {{1, 2, 0, 1}, {2, 1, 1, 0}, {0, 1, 1, 2}, {1, 0, 2, 1}};
  return kCell[parity][(y & 1) * 2 + (x & 1)];
}

cv::Mat View(const CImageLayout2D& l, int cvType) {
  return cv::Mat(l.GetHeight(), l.GetWidth(), cvType, Bytes(l), size_t(l.GetLinePitch(0)));
}

// Samples a three-channel image (OpenCV order) through the colour filter array.
cv::Mat Mosaic(const cv::Mat& bgr, int parity) {
  cv::Mat raw(bgr.size(), CV_MAKETYPE(bgr.depth(), 1));
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const int c = ChannelAt(parity, x, y);
      if (bgr.depth() == CV_8U)
        raw.at<std::uint8_t>(y, x) = bgr.at<cv::Vec3b>(y, x)[c];
      else
        raw.at<std::uint16_t>(y, x) = bgr.at<cv::Vec3w>(y, x)[c];
    }
  return raw;
}

class BayerReference : public FilterFixture {
 protected:
  void UseEngine(std::uint32_t cpuFlags) {
    m_engine = std::make_unique<BayerMosaicConversion>(cpuFlags, 4);
    m_filter = std::make_unique<CFltBayer>(m_engine.get(), m_works);
    m_filter->SetGainOffsetParameters(0, 1.0, 1.0, 1.0, 0.0, 1.0);
  }
  // Runs the filter on a padded copy of raw with the parity attribute; returns the colour image.
  cv::Mat Demosaic(const cv::Mat& raw, int parity, int algorithm, int outputFormat) {
    const int format = raw.depth() == CV_8U ? ibpfMono8 : ibpfMono12;
    CImageLayout2D* in = Image(format, raw.cols, raw.rows, raw.depth() == CV_8U ? 5 : 6);
    raw.copyTo(View(*in, raw.type()));
    in->SetAttribute(kLayoutAttrBayerParity, parity);
    m_filter->m_conversionAlgorithm = algorithm;
    m_filter->SetOutputFormat(outputFormat);
    EXPECT_EQ(Run(*m_filter, in), 1) << Log();
    EXPECT_EQ(Trampled(*m_last), 0);
    const int depth = raw.depth();
    if (outputFormat == ibpfRGBx888Packed) {
      cv::Mat bgr;
      cv::cvtColor(View(*m_last, CV_8UC4), bgr, cv::COLOR_BGRA2BGR);
      return bgr;
    }
    return View(*m_last, CV_MAKETYPE(depth, 3)).clone();
  }

  std::unique_ptr<BayerMosaicConversion> m_engine;
  CImageLayout2D m_work0{ibpfMono8}, m_work1{ibpfMono8};
  CImageLayout2D* m_works[2] = {&m_work0, &m_work1};
  std::unique_ptr<CFltBayer> m_filter;
};

// A mosaic of one colour per Bayer site class: every interior pixel of OpenCV's and of each of
// the filter's algorithms shows that colour, which fixes which OpenCV code belongs to which parity.
TEST_F(BayerReference, ParityMapsToOpenCVPattern) {
  const cv::Vec3b colour(30, 100, 200);
  const cv::Mat truth(6, 8, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
  for (const ParityCode& p : kParities) {
    const cv::Mat raw = Mosaic(truth, p.parity);
    cv::Mat theirs;
    cv::cvtColor(raw, theirs, p.bilinear);
    EXPECT_EQ(cv::norm(theirs(cv::Rect(2, 2, 4, 2)), truth(cv::Rect(2, 2, 4, 2)), cv::NORM_INF), 0.0)
        << "OpenCV, parity " << p.parity;
    for (int algorithm : {0, 1, 3, 4, 5, 6}) {
      UseEngine(kSimd);
      const cv::Mat ours = Demosaic(raw, p.parity, algorithm, ibpfRGB888Packed);
      const bool halfHeight = algorithm == CFltBayer::baPackedInterpolation || algorithm == CFltBayer::baLinearPacked;
      const cv::Rect inner = halfHeight ? cv::Rect(2, 1, 4, 1) : cv::Rect(2, 2, 4, 2);
      ASSERT_EQ(ours.rows, halfHeight ? 3 : 6);
      EXPECT_EQ(cv::norm(ours(inner), truth(inner), cv::NORM_INF), 0.0)
          << "algorithm " << algorithm << ", parity " << p.parity;
    }
  }
}

// The bilinear kernels (portable and vector) against cvtColor on noise; the outer two lines and
// columns are left out, where OpenCV's border rule differs.
TEST_F(BayerReference, BilinearInteriorMatchesCvtColor) {
  struct Case {
    int cvDepth;
    int outputFormat;
    std::uint32_t cpu;
  };
  const Case cases[] = {{CV_8U, ibpfRGB888Packed, 0},
                        {CV_8U, ibpfRGB888Packed, kSimd},
                        {CV_8U, ibpfRGBx888Packed, kSimd},
                        {CV_16U, ibpfRGB121212Packed, 0}};
  for (const Case& c : cases)
    for (const ParityCode& p : kParities)
      for (auto size : {cv::Size(17, 11), cv::Size(64, 40)}) {
        UseEngine(c.cpu);
        cv::Mat raw(size, CV_MAKETYPE(c.cvDepth, 1));
        cv::RNG(unsigned(size.width * 4 + p.parity)).fill(raw, cv::RNG::UNIFORM, 0, c.cvDepth == CV_8U ? 256 : 4096);
        cv::Mat theirs;
        cv::cvtColor(raw, theirs, p.bilinear);
        const cv::Mat ours = Demosaic(raw, p.parity, CFltBayer::baLinearInterpolation, c.outputFormat);
        const cv::Rect inner(2, 2, size.width - 4, size.height - 4);
        std::vector<cv::Mat> a, b;
        cv::split(ours(inner), a);
        cv::split(theirs(inner), b);
        for (int channel : {0, 2})
          EXPECT_LE(cv::norm(a[size_t(channel)], b[size_t(channel)], cv::NORM_INF), 1.0)
              << "format " << CImageLayout2D::GetPixelFormatAsString(c.outputFormat) << " cpu " << c.cpu
              << " parity " << p.parity << " " << size.width << "x" << size.height
              << (channel ? " red" : " blue");
        // Green at green sites is the mean of the raw and the diagonal greens here, the raw sample
        // in OpenCV; at red and blue sites both take the mean of the four neighbours.
        cv::Mat redOrBlue(inner.size(), CV_8U);
        for (int y = 0; y < inner.height; ++y)
          for (int x = 0; x < inner.width; ++x)
            redOrBlue.at<std::uint8_t>(y, x) = ChannelAt(p.parity, x + inner.x, y + inner.y) != 1;
        EXPECT_LE(cv::norm(a[1], b[1], cv::NORM_INF, redOrBlue), 1.0) << "green, parity " << p.parity;
      }
}

// A smooth scene with hard edges: colour gradients, a disc, a slanted bar and thin stripes.
cv::Mat Scene(int width, int height) {
  cv::Mat scene(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      scene.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<std::uint8_t>(60 + 50 * std::sin(x * 0.07)),
                                            cv::saturate_cast<std::uint8_t>(90 + 60 * std::cos(y * 0.05)),
                                            cv::saturate_cast<std::uint8_t>(40 + 1.2 * (x + y)));
  cv::circle(scene, {width / 3, height / 2}, height / 4, cv::Scalar(20, 200, 230), cv::FILLED, cv::LINE_AA);
  const std::vector<cv::Point> bar{{width / 2, 4}, {width / 2 + 10, 4}, {width - 8, height - 4}, {width - 18, height - 4}};
  cv::fillConvexPoly(scene, bar, cv::Scalar(210, 40, 90), cv::LINE_AA);
  for (int x = 6; x < width / 4; x += 8) cv::line(scene, {x, height - 20}, {x, height - 6}, cv::Scalar(250, 250, 250), 3);
  return scene;
}

// PSNR against the scene, without a four-pixel frame that each method handles its own way.
double Psnr(const cv::Mat& got, const cv::Mat& truth) {
  const cv::Rect inner(4, 4, truth.cols - 8, truth.rows - 8);
  return cv::PSNR(got(inner), truth(inner));
}

// AdaptiveEdgeSensingPlus is measured without its sharpening, which by design moves pixels away
// from the scene. The two "packed" algorithms make one line of each line pair; they are measured
// against the scene with its line pairs averaged, and only held to a floor that a swapped colour
// or a shifted cell would fall far below.
TEST_F(BayerReference, AdaptiveAlgorithmsBeatBilinearOnASyntheticScene) {
  const cv::Mat truth = Scene(96, 64);
  for (const ParityCode& p : kParities) {
    UseEngine(kSimd);
    m_filter->m_sharpenGain = 0.0;
    const cv::Mat raw = Mosaic(truth, p.parity);
    auto psnrOf = [&](int algorithm) { return Psnr(Demosaic(raw, p.parity, algorithm, ibpfRGB888Packed), truth); };
    const double bilinear = psnrOf(CFltBayer::baLinearInterpolation);
    const double edge = psnrOf(CFltBayer::baAdaptiveEdgeSensing);
    const double edgePlus = psnrOf(CFltBayer::baAdaptiveEdgeSensingPlus);
    const double ahd = psnrOf(CFltBayer::baAdaptiveHomogeneityDirected);
    cv::Mat theirs;
    cv::cvtColor(raw, theirs, p.edgeAware);
    const double openCvEdgeAware = Psnr(theirs, truth);
    const std::string scores = "parity " + std::to_string(p.parity) + ": bilinear " + std::to_string(bilinear) +
                               ", edge sensing " + std::to_string(edge) + ", edge sensing plus " +
                               std::to_string(edgePlus) + ", AHD " + std::to_string(ahd) + ", OpenCV EA " +
                               std::to_string(openCvEdgeAware);
    cv::Mat pairs;
    cv::resize(truth, pairs, cv::Size(truth.cols, truth.rows / 2), 0, 0, cv::INTER_AREA);
    const double packed = Psnr(Demosaic(raw, p.parity, CFltBayer::baPackedInterpolation, ibpfRGB888Packed), pairs);
    const double linearPacked = Psnr(Demosaic(raw, p.parity, CFltBayer::baLinearPacked, ibpfRGB888Packed), pairs);
    const std::string all = scores + ", packed " + std::to_string(packed) + ", linear packed " +
                            std::to_string(linearPacked);
    RecordProperty("psnr_parity_" + std::to_string(p.parity), all);
    EXPECT_GT(packed, 20.0) << all;
    EXPECT_GT(linearPacked, 20.0) << all;
    EXPECT_GT(edge, bilinear) << scores;
    EXPECT_GT(edgePlus, bilinear) << scores;
    EXPECT_GT(ahd, bilinear) << scores;
    EXPECT_GE(ahd, openCvEdgeAware) << scores;
  }
}

}  // namespace
}  // namespace zo::test
