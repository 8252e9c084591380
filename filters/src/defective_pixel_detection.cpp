// Defective-pixel detection: leaky, cold and hot pixels against the mean of their local area.
#include <algorithm>
#include <utility>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "defective_pixel_support.h"
#include "filters/flt_defective_pixel.h"
#include "local_area_means.h"
#include "pixel_correction_support.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"
#include "support/sync.h"

namespace zo {
namespace {

using detection::LocalAreaSums;
using detection::SampleView;
using Found = std::vector<std::pair<int, int>>;  // (column, row)

constexpr int kMaxHalfSize = 10;
constexpr int kRowsPerChunk = 64;

// What makes a sample defective, and which samples its mean is taken over.
struct Criteria {
  bool leaky = false;
  bool cold = false;
  bool hot = false;
  uint64_t limit = 0;                       // leaky: digits above the mean
  uint64_t deviation = 0;                   // cold and hot: per cent
  bool byColour = false;                    // Bayer mono: the mean of the pixel's colour only
  unsigned masks[2][2] = {{0, 0}, {0, 0}};  // [row parity][column parity]: cell positions of that colour

  bool Deviates(uint64_t v, uint64_t mean) const {
    if (leaky && mean + limit < v) return true;
    if (cold && v < (100 - std::min<uint64_t>(deviation, 100)) * mean / 100) return true;
    return hot && mean * (100 + deviation) / 100 < v;
  }
};

// Colour class of the cell position (row parity, column parity) for Bayer parity p; 0 and 3 are
// the two green positions and form one colour.
int ColourOf(int parity, int rowParity, int columnParity) {
  static const int kBase[4][2] = {{0, 2}, {1, 3}, {2, 0}, {3, 1}};
  const int p = parity >= 0 && parity <= 2 ? parity : 3;
  const int cls = kBase[p][rowParity] ^ columnParity;
  return cls == 3 ? 0 : cls;
}

void SetColourMasks(Criteria& crit, int parity) {
  for (int rp = 0; rp < 2; ++rp)
    for (int cp = 0; cp < 2; ++cp)
      for (int pos = 0; pos < 4; ++pos)
        if (ColourOf(parity, pos >> 1, pos & 1) == ColourOf(parity, rp, cp)) crit.masks[rp][cp] |= 1u << pos;
}

template <class T>
void FindInRows(const SampleView<T>& view, int n, const Criteria& crit, int r0, int r1, Found& found) {
  LocalAreaSums<T> sums(view, n, crit.byColour);
  for (int r = r0; r < r1; ++r) {
    sums.MoveToRow(r);
    for (int c = 0; c < view.width; ++c) {
      bool defective = false;
      for (int k = 0; k < view.channels && !defective; ++k) {
        const uint64_t mean = crit.byColour ? sums.MeanOf(c, crit.masks[r & 1][c & 1]) : sums.Mean(c, k);
        defective = crit.Deviates(view.At(c, r, k), mean);
      }
      if (defective) found.emplace_back(c, r);
    }
  }
}

int TeamSize() {
#ifdef _OPENMP
  return std::max(1, omp_get_max_threads());
#else
  return 1;
#endif
}

// Finds the pixels chunk by chunk of rows on the OpenMP team and hands them to add in row order,
// so the list holds the same pixels whatever the team size; stops once add refuses one.
template <class T, class Add>
void Scan(const SampleView<T>& view, int n, const Criteria& crit, Add add) {
  const int chunks = (view.height + kRowsPerChunk - 1) / kRowsPerChunk;
  const int group = 2 * TeamSize();
  for (int first = 0; first < chunks; first += group) {
    const int count = std::min(group, chunks - first);
    std::vector<Found> found(static_cast<size_t>(count));
#pragma omp parallel for schedule(static) num_threads(std::min(count, pc::Threads(view.width, view.height)))
    for (int i = 0; i < count; ++i) {
      const int r0 = (first + i) * kRowsPerChunk;
      FindInRows(view, n, crit, r0, std::min(view.height, r0 + kRowsPerChunk), found[size_t(i)]);
    }
    for (const Found& f : found)
      for (const auto& [c, r] : f)
        if (!add(c, r)) return;
  }
}

const char* CalibrationModeName(int mode) {
  switch (mode) {
    case CFltDefectivePixel::dpmCalibrateLeaky:
      return "CalibrateLeakyPixel";
    case CFltDefectivePixel::dpmCalibrateCold:
      return "CalibrateColdPixel";
    case CFltDefectivePixel::dpmCalibrateHot:
      return "CalibrateHotPixel";
    default:
      return "CalibrateHotAndColdPixel";
  }
}

}  // namespace

void CFltDefectivePixel::DetectDefectivePixels(CImageLayout2D* layout, LogMsgWriter* log) {
  pc::Require(layout && layout->GetDataPointer(), "zo::CFltDefectivePixel::DetectDefectivePixels",
              "Invalid image buffer");
  {
    CCriticalSectionLocker lock(*m_pListsLock);
    if (m_pXList->size() >= size_t(*m_pMaxDetectionCount)) return;
  }
  const dp::FormatClass cls = dp::ClassOf(layout->GetPixelFormat());
  if (cls == dp::FormatClass::none) {
    throw EInvalidInputFormat(FormatString("Invalid input format(%s) reached filter %s in '%s' mode",
                                           layout->GetPixelFormatName(), m_name.c_str(),
                                           CalibrationModeName(m_mode)));
  }
  const int w = layout->GetWidth(), h = layout->GetHeight();
  const int m = std::max(std::min(w, h) / 2, 1);
  if (m < kMaxHalfSize && log) {
    log->writeWarning(
        "%s(%d): Forcefully decreasing local area size from %dx%d to %dx%d due to small input image "
        "size(%dx%d)!\n",
        "zo::CFltDefectivePixel::DetectDefectivePixels", 379, kMaxHalfSize, kMaxHalfSize, m, m, w, h);
  }
  const int n = std::min(m, kMaxHalfSize);
  Criteria crit;
  crit.leaky = m_mode == dpmCalibrateLeaky;
  crit.cold = m_mode == dpmCalibrateCold || m_mode == dpmCalibrateHotAndCold;
  crit.hot = m_mode == dpmCalibrateHot || m_mode == dpmCalibrateHotAndCold;
  crit.limit = m_leakyLimit;
  crit.deviation = m_coldHotDeviation;
  int32_t parity = 0;
  if (!crit.leaky && !dp::IsPacked(cls) && layout->GetAttribute(kLayoutAttrBayerParity, parity)) {
    crit.byColour = true;
    SetColourMasks(crit, parity);
  }
  const int32_t a1 = pc::Attribute(*layout, kLayoutAttrOffsetX),
                a2 = pc::Attribute(*layout, kLayoutAttrOffsetY);
  auto add = [&](int c, int r) { return AddDefectivePixel(c + a1, r + a2); };
  const int channels = dp::IsPacked(cls) ? 3 : 1;
  const int pixelBytes = layout->GetBytesPerPixelOfLayout();
  if (dp::IsWide(cls)) {
    Scan(SampleView<uint16_t>{layout->GetDataPointer(), layout->GetLinePitch(0), pixelBytes, channels, w, h},
         n, crit, add);
  } else {
    Scan(SampleView<uint8_t>{layout->GetDataPointer(), layout->GetLinePitch(0), pixelBytes, channels, w, h},
         n, crit, add);
  }
  CCriticalSectionLocker lock(*m_pListsLock);
  SortDefectivePixelLists(*m_pXList, *m_pYList);
}

}  // namespace zo
