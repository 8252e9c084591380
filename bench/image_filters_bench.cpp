// The image filters' pixel work on 5-megapixel frames (the demosaic also on a small window) against OpenCV
// doing the same work in the same run.
//
// Each benchmark calls our primitives the way the filter does (the LUT and colour-twist filters split
// the lines into the bands of the filters' line partition on the primitives' thread team; the
// others make one call per image), then the OpenCV
// function of the same operation. The reported time is ours; the counters give both
// throughputs in megapixels per second, "ours_over_opencv" (our time divided by OpenCV's; at most 1:
// we are as fast or faster) and its inverse "opencv_over_ours". Every benchmark sets the thread count
// of both sides to its "threads" argument; the format-conversion family drives the whole filter with
// a stand-in driver. The two sides run in alternating blocks and compare median run times.
// Both sides read one source frame. Where ours is a primitive writing a plain heap frame, OpenCV
// writes into that frame too (the frame ours works on, for the in-place filters), so that where the
// system placed its pages counts for both alike; the format-conversion filter writes into the
// driver's frame buffers and OpenCV into images of its own, as each does for a program.
// Both pools let idle workers sleep after a short spin; OMP_WAIT_POLICY (reported in the context)
// still governs the OpenMP regions of the filters that use them. "--busy_threads=N" runs N
// spinning threads beside the benchmarks, a repeatable stand-in for a loaded host.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver_framework/buffer.h"
#include "driver_framework/filter.h"
#include "driver_framework/driver_services.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/pixel_format.h"
#include "driver_framework/request_lists.h"
#include "filters/bayer_engine.h"
#include "filters/flt_format_convert.h"
#include "platform/ipp/color.h"
#include "platform/ipp/color_order.h"
#include "platform/ipp/copy.h"
#include "platform/ipp/cpu.h"
#include "platform/ipp/filter.h"
#include "platform/ipp/geometry.h"
#include "platform/ipp/lut.h"
#include "platform/ipp/parallel.h"
#include "platform/ipp/status.h"
#include "busy_threads.h"
#include "side_by_side.h"

namespace {

namespace ipp = platform::ipp;

constexpr int kWidth = 2448;
constexpr int kHeight = 2048;
constexpr double kPixels = double(kWidth) * kHeight;
constexpr double kRotationDegrees = 30.0;

// An 8-bit frame of bytesPerPixel bytes per pixel (2 for YUV 4:2:2) with a fixed pattern.
class Frame {
 public:
  Frame(int width, int height, int bytesPerPixel)
      : m_width(width),
        m_height(height),
        m_pitch(width * bytesPerPixel),
        m_data(size_t(m_pitch) * size_t(height)) {
    for (size_t i = 0; i < m_data.size(); ++i) m_data[i] = uint8_t((i * 7 + i / size_t(m_pitch) * 3) & 0xFF);
  }
  uint8_t* data() { return m_data.data(); }
  int pitch() const { return m_pitch; }
  ipp::Size size() const { return {m_width, m_height}; }
  cv::Mat mat(int type) { return cv::Mat(m_height, m_width, type, m_data.data(), size_t(m_pitch)); }

 private:
  int m_width, m_height, m_pitch;
  std::vector<uint8_t> m_data;
};

struct BlockFree {
  void operator()(uint8_t* block) const { ipp::Free(block); }
};
using Block = std::unique_ptr<uint8_t, BlockFree>;

Block Allocate(int bytes) { return Block(ipp::Malloc(bytes > 0 ? bytes : 1)); }

void Compare(benchmark::State& state, int threadCount, const std::function<ipp::Status()>& ours,
             const std::function<void()>& peer, double pixels = kPixels) {
  zo::bench::Compare(
      state, threadCount, pixels, [&] { return int(ours()); }, peer);
}

int CvType(int channels) { return CV_8UC(channels); }

// The bands of the filters' line partition on the primitives' thread team, as the band-wise
// filters split images.
ipp::Status ForEachBand(int height, const std::function<ipp::Status(int first, int lines)>& band) {
  const zo::LinePartition part = zo::ProcessorCount::Instance().GetLinePartition(kWidth, height);
  const int bands = part.threadCount > 0 ? part.threadCount : 0;
  std::vector<ipp::Status> status(size_t(bands), ipp::StsNoErr);
  ipp::ForEachPart(omp_get_max_threads(), bands, [&](int b) {
    status[size_t(b)] = band(b * part.linesPerThread, b == bands - 1 ? part.linesOfLastThread : part.linesPerThread);
  });
  for (const ipp::Status s : status)
    if (s != ipp::StsNoErr) return s;
  return ipp::StsNoErr;
}

// ---- mirror: both axes, in place as the filter does; OpenCV flips into a second frame

void BM_Mirror(benchmark::State& state) {
  const int channels = int(state.range(0));
  Frame ours(kWidth, kHeight, channels), src(kWidth, kHeight, channels);
  cv::Mat in = src.mat(CvType(channels)), out = ours.mat(CvType(channels));
  auto mirror = channels == 1 ? ipp::Mirror_8u_C1IR : ipp::Mirror_8u_C3IR;
  Compare(
      state, int(state.range(1)),
      [&] { return mirror(ours.data(), ours.pitch(), ours.size(), ipp::AxsBoth); },
      [&] { cv::flip(in, out, -1); });
}

// ---- rotation about the centre into the bounding frame, nearest neighbour, constant border

void BM_Rotate(benchmark::State& state) {
  const int channels = int(state.range(0));
  Frame src(kWidth, kHeight, channels);
  double shiftX = 0, shiftY = 0, coeffs[2][3], bound[2][2];
  ipp::GetRotateShift(double(kWidth / 2), double(kHeight / 2), kRotationDegrees, &shiftX, &shiftY);
  ipp::GetRotateTransform(kRotationDegrees, shiftX, shiftY, coeffs);
  ipp::GetAffineBound({0, 0, kWidth, kHeight}, bound, coeffs);
  ipp::GetRotateTransform(kRotationDegrees, shiftX - bound[0][0], shiftY - bound[0][1], coeffs);
  const ipp::Size dstSize{int(bound[1][0] - bound[0][0]) + 1, int(bound[1][1] - bound[0][1]) + 1};
  Frame dst(dstSize.width, dstSize.height, channels);
  int specSize = 0, initSize = 0, bufferSize = 0;
  ipp::WarpAffineGetSize(src.size(), dstSize, ipp::Data8u, coeffs, ipp::InterLinear, ipp::WarpForward,
                         ipp::BorderConst, &specSize, &initSize);
  Block spec = Allocate(specSize);
  const double border[4] = {0, 0, 0, 0};
  auto* warpSpec = reinterpret_cast<ipp::WarpSpec*>(spec.get());
  ipp::WarpAffineNearestInit(src.size(), dstSize, ipp::Data8u, coeffs, ipp::WarpForward, channels,
                             ipp::BorderConst, border, 0, warpSpec);
  ipp::WarpGetBufferSize(warpSpec, dstSize, &bufferSize);
  Block buffer = Allocate(bufferSize);
  auto warp = channels == 1 ? ipp::WarpAffineNearest_8u_C1R : ipp::WarpAffineNearest_8u_C3R;
  const cv::Mat matrix = (cv::Mat_<double>(2, 3) << coeffs[0][0], coeffs[0][1], coeffs[0][2], coeffs[1][0],
                          coeffs[1][1], coeffs[1][2]);
  cv::Mat in = src.mat(CvType(channels)), out = dst.mat(CvType(channels));
  Compare(
      state, int(state.range(1)),
      [&] {
        return warp(src.data(), src.pitch(), dst.data(), dst.pitch(), {0, 0}, dstSize, warpSpec,
                    buffer.get());
      },
      [&] {
        cv::warpAffine(in, out, matrix, cv::Size(dstSize.width, dstSize.height), cv::INTER_NEAREST,
                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
      });
}

// ---- resize by "percent" of the width and height (50: half, 130: enlarged)

void BM_Resize(benchmark::State& state) {
  const int channels = int(state.range(0));
  const bool linear = state.range(1) != 0;
  const int percent = int(state.range(2));
  Frame src(kWidth, kHeight, channels), dst(kWidth * percent / 100, kHeight * percent / 100, channels);
  const ipp::Size dstSize = dst.size();
  int specSize = 0, initSize = 0, bufferSize = 0;
  ipp::ResizeGetSize_8u(src.size(), dstSize, linear ? ipp::InterLinear : ipp::InterNearest, 0, &specSize,
                        &initSize);
  Block spec = Allocate(specSize);
  auto* resizeSpec = reinterpret_cast<ipp::ResizeSpec*>(spec.get());
  if (linear) {
    ipp::ResizeLinearInit_8u(src.size(), dstSize, resizeSpec);
  } else {
    ipp::ResizeNearestInit_8u(src.size(), dstSize, resizeSpec);
  }
  ipp::ResizeGetBufferSize_8u(resizeSpec, dstSize, channels, &bufferSize);
  Block buffer = Allocate(bufferSize);
  std::function<ipp::Status()> ours;
  if (linear) {
    auto resize = channels == 1 ? ipp::ResizeLinear_8u_C1R : ipp::ResizeLinear_8u_C3R;
    ours = [&, resize] {
      return resize(src.data(), src.pitch(), dst.data(), dst.pitch(), {0, 0}, dstSize, ipp::BorderRepl,
                    nullptr, resizeSpec, buffer.get());
    };
  } else {
    auto resize = channels == 1 ? ipp::ResizeNearest_8u_C1R : ipp::ResizeNearest_8u_C3R;
    ours = [&, resize] {
      return resize(src.data(), src.pitch(), dst.data(), dst.pitch(), {0, 0}, dstSize, resizeSpec,
                    buffer.get());
    };
  }
  cv::Mat in = src.mat(CvType(channels)), out = dst.mat(CvType(channels));
  const int interpolation = linear ? cv::INTER_LINEAR : cv::INTER_NEAREST;
  Compare(state, int(state.range(3)), ours,
          [&] { cv::resize(in, out, cv::Size(dstSize.width, dstSize.height), 0, 0, interpolation); });
}

// ---- 8-bit look-up table: a Direct table (every level its own value), in place per band as the
// filter does, including the per-band table set-up; the table inverts, so repeated runs stay spread

void BM_LUT8(benchmark::State& state) {
  const int channels = int(state.range(0));
  Frame ours(kWidth, kHeight, channels), src(kWidth, kHeight, channels);
  std::vector<int32_t> values(257), levels(257);
  for (int x = 0; x <= 256; ++x) {
    levels[size_t(x)] = x;
    values[size_t(x)] = x < 256 ? 255 - x : 0;
  }
  const int32_t* valueLists[3] = {values.data(), values.data(), values.data()};
  const int32_t* levelLists[3] = {levels.data(), levels.data(), levels.data()};
  const int nLevels[3] = {257, 257, 257};
  const ipp::Channels layout = channels == 1 ? ipp::C1 : ipp::C3;
  auto apply = channels == 1 ? ipp::LUT_8u_C1IR : ipp::LUT_8u_C3IR;
  auto band = [&](int first, int lines) {
    const ipp::Size roi{kWidth, lines};
    int size = 0;
    if (ipp::Status s = ipp::LUT_GetSize(ipp::InterNearest, ipp::Data8u, layout, roi, nLevels, &size))
      return s;
    Block work = Allocate(size);
    auto* spec = reinterpret_cast<ipp::LUTSpec*>(work.get());
    if (ipp::Status s =
            ipp::LUT_Init_8u(ipp::InterNearest, layout, roi, valueLists, levelLists, nLevels, spec))
      return s;
    return apply(ours.data() + ptrdiff_t(first) * ours.pitch(), ours.pitch(), roi, spec);
  };
  cv::Mat table(1, 256, CV_8U);
  for (int x = 0; x < 256; ++x) table.at<uint8_t>(x) = uint8_t(255 - x);
  cv::Mat in = src.mat(CvType(channels)), out = ours.mat(CvType(channels));
  Compare(
      state, int(state.range(1)), [&] { return ForEachBand(kHeight, band); },
      [&] { cv::LUT(in, table, out); });
}

// ---- colour twist of RGB888Packed, in place per band as the filter does

void BM_ColorTwist(benchmark::State& state) {
  Frame ours(kWidth, kHeight, 3), src(kWidth, kHeight, 3);
  const float twist[3][4] = {
      {0.90f, 0.05f, 0.05f, 2.0f}, {0.05f, 0.90f, 0.05f, -2.0f}, {0.05f, 0.05f, 0.90f, 1.0f}};
  cv::Mat matrix(3, 4, CV_32F);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) matrix.at<float>(r, c) = twist[r][c];
  auto band = [&](int first, int lines) {
    return ipp::ColorTwist32f_8u_C3IR(ours.data() + ptrdiff_t(first) * ours.pitch(), ours.pitch(),
                                      {kWidth, lines}, twist);
  };
  cv::Mat in = src.mat(CV_8UC3), out = ours.mat(CV_8UC3);
  Compare(
      state, int(state.range(0)), [&] { return ForEachBand(kHeight, band); },
      [&] { cv::transform(in, out, matrix); });
}

// ---- 3 x 3 sharpening, replicated border: (16 centre - the eight neighbours) / 8

void BM_Sharpen(benchmark::State& state) {
  const int channels = int(state.range(0));
  Frame src(kWidth, kHeight, channels), dst(kWidth, kHeight, channels);
  int bufferSize = 0;
  ipp::FilterSharpenBorderGetBufferSize(src.size(), ipp::MskSize3x3, ipp::Data8u, ipp::Data8u, channels,
                                        &bufferSize);
  Block buffer = Allocate(bufferSize);
  cv::Mat kernel(3, 3, CV_32F, cv::Scalar(-0.125f));
  kernel.at<float>(1, 1) = 2.0f;
  cv::Mat in = src.mat(CvType(channels)), out = dst.mat(CvType(channels));
  Compare(
      state, int(state.range(1)),
      [&] {
        return channels == 1 ? ipp::FilterSharpenBorder_8u_C1R(src.data(), src.pitch(), dst.data(),
                                                               dst.pitch(), src.size(), ipp::MskSize3x3,
                                                               ipp::BorderRepl, 0, buffer.get())
                             : ipp::FilterSharpenBorder_8u_AC4R(src.data(), src.pitch(), dst.data(),
                                                                dst.pitch(), src.size(), ipp::MskSize3x3,
                                                                ipp::BorderRepl, nullptr, buffer.get());
      },
      [&] { cv::filter2D(in, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE); });
}

// ---- pixel format conversions (RGB888Packed is B, G, R in memory, as OpenCV's BGR)

void BM_Mono8ToRGB888Packed(benchmark::State& state) {
  Frame src(kWidth, kHeight, 1), dst(kWidth, kHeight, 3);
  const uint8_t* planes[3] = {src.data(), src.data(), src.data()};
  cv::Mat in = src.mat(CV_8UC1), out = dst.mat(CV_8UC3);
  Compare(
      state, int(state.range(0)),
      [&] { return ipp::Copy_8u_P3C3R(planes, src.pitch(), dst.data(), dst.pitch(), src.size()); },
      [&] { cv::cvtColor(in, out, cv::COLOR_GRAY2BGR); });
}

// The filter hands the grey primitive the source's channel order (B, G, R in memory).
void BM_RGB888PackedToMono8(benchmark::State& state) {
  Frame src(kWidth, kHeight, 3), dst(kWidth, kHeight, 1);
  const int order[3] = {2, 1, 0};
  cv::Mat in = src.mat(CV_8UC3), out = dst.mat(CV_8UC1);
  Compare(
      state, int(state.range(0)),
      [&] { return ipp::RGBToGray_8u_C3C1R(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), order); },
      [&] { cv::cvtColor(in, out, cv::COLOR_BGR2GRAY); });
}

// YUV422Packed (Y0 U Y1 V) to RGB888Packed: the filter has the primitive write B, G, R straight.
void BM_YUV422PackedToRGB888Packed(benchmark::State& state) {
  Frame src(kWidth, kHeight, 2), dst(kWidth, kHeight, 3);
  const int reverse[3] = {2, 1, 0};
  cv::Mat in = src.mat(CV_8UC2), out = dst.mat(CV_8UC3);
  Compare(
      state, int(state.range(0)),
      [&] {
        return ipp::YUV422ToRGB_8u_C2C3R(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), false,
                                         reverse);
      },
      [&] { cv::cvtColor(in, out, cv::COLOR_YUV2BGR_YUY2); });
}

// ---- the format-conversion filter on every pair OpenCV also has, at a set thread count for both

// The least of a driver object the filter needs: buffer installation into heap memory.
class BenchDriver : public zo::DriverServices {
 public:
  zo::LogMsgWriter* GetLogWriter() const override { return nullptr; }
  zo::CFuncObj* GetDeviceFuncObj() const override { return nullptr; }
  HOBJ GetDefaultSetting() const override { return -1; }
  HOBJ GetInfoList() const override { return -1; }
  HOBJ GetBufferPartTemplate() const override { return -1; }
  HOBJ GetImageBufferTemplate() const override { return -1; }
  bool InstallBuffer(zo::CImageLayout2D* layout, int format, int width, int height, uint8_t, int, int dataOffset,
                     int footerSize, bool lock) override {
    if (!layout) return false;
    layout->SetFooterSize(size_t(footerSize));
    if (zo::CBuffer* buffer = layout->GetBuffer()) {
      if (lock) buffer->Lock();
      buffer->SetDataOffset(size_t(dataOffset));
      return layout->Allocate(format, width, height);
    }
    auto fresh = std::make_unique<zo::CPoolBuffer>(0);
    if (lock) fresh->Lock();
    fresh->SetDataOffset(size_t(dataOffset));
    layout->Allocate(format, width, height);
    layout->AttachBuffer(std::move(fresh));
    return layout->GetBuffer()->EnsureSize(layout->GetDataSize() + layout->GetFooterSize());
  }
  bool InstallBuffer(zo::CProcHead&, zo::CImageLayout2D*& layout, int format, int width, int height,
                     uint8_t deletionMode, int memoryMode, int dataOffset, int footerSize) override {
    return InstallBuffer(layout, format, width, height, deletionMode, memoryMode, dataOffset, footerSize, true);
  }
  int GetImageProcessingOptimization() const override { return 0; }
  int QueueRequestReturn(int, zo::CProcHead*, bool) override { return 0; }
};

// One filter with its scratch layouts and a patterned source frame; Run converts once. The source
// keeps its memory between runs and is relabelled before each, as in-place pairs change its format.
class FilterRun {
 public:
  FilterRun(int sourceFormat, int outputFormat)
      : m_sourceFormat(sourceFormat), m_source(sourceFormat), m_filter(m_scratch) {
    m_driver.InstallBuffer(&m_source, sourceFormat, kWidth, kHeight, 0, 0, 0, 0, true);
    auto* p = static_cast<uint8_t*>(m_source.GetBuffer()->GetBufferPointer());
    const size_t bytes = m_source.GetDataSize();
    for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t((i * 7 + i / 4096 * 3) & 0xFF);
    m_filter.SetOutputFormat(outputFormat);
    m_filter.m_announcedInputFormat = sourceFormat;
    m_filter.SetEnabled(true);
  }
  ipp::Status Run() {
    if (m_source.GetBuffer()->GetLockCount() == 0) m_source.GetBuffer()->Lock();
    m_source.Allocate(m_sourceFormat, kWidth, kHeight);
    int outcome = zo::iprFailed;
    zo::CImageLayout2D* out = m_filter.Execute(&m_driver, nullptr, &m_source, outcome);
    if (out && out != &m_source) out->ReleaseBuffer();
    return outcome == zo::iprApplied ? ipp::StsNoErr : ipp::StsBadArgErr;
  }
  // A view of one plane (0 for packed formats) of the source frame, whose buffer stays between
  // runs; a kWidth x kHeight image of cvType must fit the plane.
  cv::Mat SourcePlane(int cvType, int plane) {
    const long long pitch = m_source.GetLinePitch(plane), offset = m_source.GetChannelOffset(plane);
    const long long row = static_cast<long long>(kWidth) * CV_ELEM_SIZE(cvType);
    if (pitch < row || offset + pitch * (kHeight - 1) + row > static_cast<long long>(m_source.GetDataSize()))
      throw std::logic_error("the source plane does not hold the OpenCV image");
    auto* base = static_cast<uint8_t*>(m_source.GetBuffer()->GetBufferPointer());
    return cv::Mat(kHeight, kWidth, cvType, base + offset, size_t(pitch));
  }

 private:
  int m_sourceFormat;
  BenchDriver m_driver;
  zo::CImageLayout2D m_source;
  zo::CImageLayout2D m_scratch0{zo::ibpfMono8}, m_scratch1{zo::ibpfMono8};
  zo::CImageLayout2D* m_scratch[2] = {&m_scratch0, &m_scratch1};
  zo::CFltFormatConvert m_filter;
};

enum class Peer { Split, Merge, CvtColor, Widen, Narrow };

struct ConversionCase {
  const char* name;
  int from, to;
  Peer peer;
  int cvType;      // OpenCV source type
  int colorCode;   // for CvtColor
};

const ConversionCase kConversions[] = {
    {"RGB888Packed->RGBx888Planar", zo::ibpfRGB888Packed, zo::ibpfRGBx888Planar, Peer::Split, CV_8UC3, 0},
    {"RGBx888Planar->RGB888Packed", zo::ibpfRGBx888Planar, zo::ibpfRGB888Packed, Peer::Merge, CV_8UC1, 0},
    {"RGB888Packed->RGB888Planar", zo::ibpfRGB888Packed, zo::ibpfRGB888Planar, Peer::Split, CV_8UC3, 0},
    {"RGB888Planar->RGB888Packed", zo::ibpfRGB888Planar, zo::ibpfRGB888Packed, Peer::Merge, CV_8UC1, 0},
    {"RGB888Packed->BGR888Packed", zo::ibpfRGB888Packed, zo::ibpfBGR888Packed, Peer::CvtColor, CV_8UC3,
     cv::COLOR_BGR2RGB},
    {"BGR888Packed->RGB888Packed", zo::ibpfBGR888Packed, zo::ibpfRGB888Packed, Peer::CvtColor, CV_8UC3,
     cv::COLOR_BGR2RGB},
    {"Mono8->RGB888Packed", zo::ibpfMono8, zo::ibpfRGB888Packed, Peer::CvtColor, CV_8UC1, cv::COLOR_GRAY2BGR},
    {"RGB888Packed->Mono8", zo::ibpfRGB888Packed, zo::ibpfMono8, Peer::CvtColor, CV_8UC3, cv::COLOR_BGR2GRAY},
    {"RGBx888Packed->RGB888Packed", zo::ibpfRGBx888Packed, zo::ibpfRGB888Packed, Peer::CvtColor, CV_8UC4,
     cv::COLOR_BGRA2BGR},
    {"RGB888Packed->YUV444Packed", zo::ibpfRGB888Packed, zo::ibpfYUV444Packed, Peer::CvtColor, CV_8UC3,
     cv::COLOR_BGR2YUV},
    // OpenCV has no packed 4:2:2 output from RGB; its 4:4:4 conversion stands in.
    {"RGB888Packed->YUV422Packed", zo::ibpfRGB888Packed, zo::ibpfYUV422Packed, Peer::CvtColor, CV_8UC3,
     cv::COLOR_BGR2YUV},
    {"YUV444Packed->RGB888Packed", zo::ibpfYUV444Packed, zo::ibpfRGB888Packed, Peer::CvtColor, CV_8UC3,
     cv::COLOR_YUV2BGR},
    {"YUV422Packed->RGB888Packed", zo::ibpfYUV422Packed, zo::ibpfRGB888Packed, Peer::CvtColor, CV_8UC2,
     cv::COLOR_YUV2BGR_YUY2},
    {"YUV422_UYVYPacked->RGB888Packed", zo::ibpfYUV422_UYVYPacked, zo::ibpfRGB888Packed, Peer::CvtColor,
     CV_8UC2, cv::COLOR_YUV2BGR_UYVY},
    {"Mono16->Mono8", zo::ibpfMono16, zo::ibpfMono8, Peer::Narrow, CV_16UC1, 0},
    {"Mono8->Mono16", zo::ibpfMono8, zo::ibpfMono16, Peer::Widen, CV_8UC1, 0},
};

// The OpenCV work of one case, reading the filter's source frame into images of its own.
std::function<void()> PeerOf(const ConversionCase& c, FilterRun& ours, cv::Mat& in, std::vector<cv::Mat>& planes,
                             cv::Mat& out) {
  in = ours.SourcePlane(c.cvType, 0);
  switch (c.peer) {
    case Peer::Split:
      return [&] { cv::split(in, planes); };
    case Peer::Merge:
      planes = {in, ours.SourcePlane(CV_8UC1, 1), ours.SourcePlane(CV_8UC1, 2)};
      return [&] { cv::merge(planes, out); };
    case Peer::Widen:
      return [&] { in.convertTo(out, CV_16U, 256.0); };
    case Peer::Narrow:
      return [&] { in.convertTo(out, CV_8U, 1.0 / 256.0); };
    case Peer::CvtColor:
      break;
  }
  const int code = c.colorCode;
  return [&in, &out, code] { cv::cvtColor(in, out, code); };
}

void BM_FormatConvert(benchmark::State& state) {
  const ConversionCase& c = kConversions[state.range(0)];
  state.SetLabel(c.name);
  FilterRun ours(c.from, c.to);
  cv::Mat in, out;
  std::vector<cv::Mat> planes;
  const std::function<void()> peer = PeerOf(c, ours, in, planes, out);
  Compare(
      state, int(state.range(1)), [&] { return ours.Run(); }, peer);
}

void FormatConvertCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"pair", "threads"});
  for (int i = 0; i < int(std::size(kConversions)); ++i)
    for (int threads : {1, 8}) b->Args({i, threads});
}

// ---- the Bayer filter's default demosaic (bilinear, 8-bit mosaic into three-byte pixels), at a small
// window and at full frame

// BayerRG8 (R G / G B, the filter's parity 1) is the layout OpenCV calls "BG".
constexpr int kBayerParityRedGreen = 1;

void BM_DemosaicLinear8To3(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  const int w = full ? kWidth : 256, h = full ? kHeight : 128;
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
  Frame mosaic(w, h, 1), out(w, h, 3);
  BayerMosaicConversion engine;
  engine.SetBayerParity(kBayerParityRedGreen);
  TIMAGE src, dst;
  src.pData = mosaic.data(), src.linePitch = mosaic.pitch(), src.width = w, src.height = h;
  src.pixelPitch = 1, src.bitsPerPixel = 8, src.channelCount = 1;
  dst.pData = out.data(), dst.linePitch = out.pitch(), dst.width = w, dst.height = h;
  dst.pixelPitch = 3, dst.bitsPerPixel = 24, dst.channelCount = 3;
  cv::Mat in = mosaic.mat(CV_8UC1), peerOut = out.mat(CV_8UC3);
  Compare(
      state, int(state.range(1)),
      [&] {
        engine.ConvertLinear8To3(src, dst);
        return ipp::StsNoErr;
      },
      [&] { cv::cvtColor(in, peerOut, cv::COLOR_BayerBG2BGR); }, double(w) * h);
}

void Configure(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

}  // namespace

BENCHMARK(BM_Mirror)->ArgNames({"channels", "threads"})->ArgsProduct({{1, 3}, {1, 8}})->Apply(Configure);
BENCHMARK(BM_Rotate)->ArgNames({"channels", "threads"})->ArgsProduct({{1, 3}, {1, 8}})->Apply(Configure);
BENCHMARK(BM_Resize)
    ->ArgNames({"channels", "linear", "percent", "threads"})
    ->ArgsProduct({{1, 3}, {0, 1}, {50, 130}, {1, 8}})
    ->Apply(Configure);
BENCHMARK(BM_LUT8)->ArgNames({"channels", "threads"})->ArgsProduct({{1, 3}, {1, 8}})->Apply(Configure);
BENCHMARK(BM_ColorTwist)->ArgName("threads")->Arg(1)->Arg(8)->Apply(Configure);
BENCHMARK(BM_Sharpen)->ArgNames({"channels", "threads"})->ArgsProduct({{1, 4}, {1, 8}})->Apply(Configure);
BENCHMARK(BM_Mono8ToRGB888Packed)->ArgName("threads")->Arg(1)->Arg(8)->Apply(Configure);
BENCHMARK(BM_RGB888PackedToMono8)->ArgName("threads")->Arg(1)->Arg(8)->Apply(Configure);
BENCHMARK(BM_YUV422PackedToRGB888Packed)->ArgName("threads")->Arg(1)->Arg(8)->Apply(Configure);
BENCHMARK(BM_FormatConvert)->Apply(FormatConvertCases)->Apply(Configure);
BENCHMARK(BM_DemosaicLinear8To3)->ArgNames({"full", "threads"})->ArgsProduct({{0, 1}, {1, 8}})->Apply(Configure);

int main(int argc, char** argv) {
  const int busy = zo::bench::TakeBusyThreads(argc, argv);
  if (busy < 0) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("frame", std::to_string(kWidth) + "x" + std::to_string(kHeight));
  const char* waitPolicy = std::getenv("OMP_WAIT_POLICY");
  benchmark::AddCustomContext("OMP_WAIT_POLICY", waitPolicy ? waitPolicy : "(default)");
  benchmark::AddCustomContext("busy_threads", std::to_string(busy));
  const zo::bench::BusyThreads load(busy);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
