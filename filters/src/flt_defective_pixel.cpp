// Defective-pixel filter: the list operations and the three replacement methods.
#include "filters/flt_defective_pixel.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "defective_pixel_support.h"
#include "pixel_correction_support.h"
#include "support/exceptions.h"
#include "support/string_utils.h"
#include "support/sync.h"

namespace zo {

using DpClass = dp::FormatClass;
using dp::Pixels;

namespace {

// How far (in rows) one entry's reads and writes reach: entries further apart do not interact.
int RowReach(int mode, int step) {
  // The 3x1 method reads and writes within one row, so entries in different rows are already
  // independent.
  if (mode == CFltDefectivePixel::dpm3x1Average) return 0;
  // The median writes one pixel but reads rows up to one step away, where another entry may have
  // written.
  if (mode == CFltDefectivePixel::dpm3x3Median) return step;
  // The block method writes rows r - 1 to r + 1 and reads r - 2 to r + 2. Entries at rows 10 and
  // 13 still share row 11, and at rows 10 and 14 they share none.
  return 3;
}

// Threads for n list entries: a team only pays for long lists.
int EntryThreads(int n) {
  constexpr int kEntriesPerThread = 64;
  // For example, 200 entries ask for 3 threads and fewer than 128 run on one. The inner max keeps
  // the upper limit of the clamp from falling below 1.
  return std::clamp(n / kEntriesPerThread, 1, std::max(1, omp_get_max_threads()));
}

// Runs each entry of the list in order, chunks of entries that cannot touch each other's pixels
// on the OpenMP team: the result is that of one thread whatever the team size.
template <class Fn>
void ForEachEntry(const std::vector<int32_t>& ys, int reach, Fn fn) {
  const int n = int(ys.size());
  std::vector<int> starts{0};
  // Gaps between consecutive rows prove independence only if the rows ascend. An unsorted list
  // therefore becomes one chunk and runs serially.
  const bool sorted = std::is_sorted(ys.begin(), ys.end());
  for (int i = 1; sorted && i < n; ++i)
    if (int64_t(ys[size_t(i)]) - ys[size_t(i) - 1] > reach) starts.push_back(i);
  starts.push_back(n);
  const int chunks = int(starts.size()) - 1;
#pragma omp parallel for schedule(static) num_threads(EntryThreads(n))
  // Order within a chunk is kept because later entries may read pixels that earlier ones repaired.
  // fn must not throw, as an exception cannot leave an OpenMP region.
  for (int k = 0; k < chunks; ++k)
    for (int i = starts[size_t(k)]; i < starts[size_t(k) + 1]; ++i) fn(i);
}

struct Neighbours {
  bool left;
  bool right;
  bool rightOfRight;  // entry i+2 continues the run behind the right neighbour
};

// Looks only at the entries directly before and after i, so it relies on the order of
// SortDefectivePixelLists: by row, then by column.
Neighbours ListedNeighbours(const std::vector<int32_t>& xs, const std::vector<int32_t>& ys, int i, int s) {
  const size_t n = xs.size(), u = size_t(i);
  Neighbours nb{false, false, false};
  nb.right = u + 1 < n && ys[u + 1] == ys[u] && int64_t(xs[u + 1]) == int64_t(xs[u]) + s;
  nb.left = u > 0 && ys[u - 1] == ys[u] && int64_t(xs[u - 1]) == int64_t(xs[u]) - s;
  nb.rightOfRight =
      nb.right && u + 2 < n && ys[u + 2] == ys[u + 1] && int64_t(xs[u + 2]) == int64_t(xs[u + 1]) + s;
  return nb;
}

// Repairs a pixel from its row, avoiding listed neighbours where it can. For a run at columns 10,
// 11, 12 with step 1, column 10 copies 9, column 11 copies the already repaired 10, and column 12
// copies 13. This works only if entries are handled from left to right.
template <class T>
void Replace3x1(const Pixels<T>& px, int c, int r, int s, const Neighbours& nb) {
  const int w = px.width;
  int from = -1, other = -1;  // copy from column `from`, or average it with `other`
  if (c < s) {
    // There is no left neighbour here, so a listed right neighbour is skipped over. If the pixel
    // behind it is listed too, the pixel stays unchanged.
    if (nb.right && c + 2 * s < w)
      from = nb.rightOfRight ? -1 : c + 2 * s;
    else if (c + s < w)
      from = c + s;
  } else if (c >= w - s) {
    // There is no right neighbour at this edge. The left one exists because c >= s, and if it was
    // listed it has been repaired by now.
    from = c - s;
  } else if (nb.right) {
    from = c - s;
  } else if (!nb.left) {
    from = c - s;
    other = c + s;
  } else {
    from = c + s;
  }
  if (from < 0) return;
  for (int k = 0; k < px.channels; ++k) {
    const unsigned a = px.Get(from, r, k);
    // The average is truncated: 100 and 103 give 101.
    px.Set(c, r, k, other < 0 ? a : (a + px.Get(other, r, k)) >> 1);
  }
}

// Neighbour offsets, in units of the step, of the median set of pixel (c, r).
int MedianSet(int c, int r, int w, int h, int s, int (*out)[2]) {
  // The pixel itself is not among the candidates. Offsets are scaled by the step later, so with
  // step 2 the set holds pixels of the same Bayer colour.
  enum { UL, U, UR, L, R, DL, D, DR };
  static const int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  // Copies the chosen offsets to out and returns their number; out must have room for eight.
  auto pick = [&](std::initializer_list<int> set) {
    int n = 0;
    for (int e : set) {
      out[n][0] = kOffsets[e][0];
      out[n][1] = kOffsets[e][1];
      ++n;
    }
    return n;
  };
  if (c < s) {
    if (r < s) return pick({R, D, DR});
    if (r == h - s) return pick({U, UR, R});
    if (r > h - s) return 0;
    return pick({U, UR, R, D, DR});
  }
  if (c >= w - s) {
    if (r < s) return pick({L, DL, D});
    if (r >= h - s) return pick({UL, U, L});
    return pick({UL, U, L, DL, D});
  }
  if (r < s) return pick({L, R, DL, D, DR});
  if (r == h - s) return pick({UL, U, UR, L, R});
  if (r > h - s) return 0;
  return pick({UL, U, UR, L, R, DL, D, DR});
}

// Each channel gets its own median, so the channels of the new pixel can come from different
// neighbours. Listed neighbours still take part; an outlying value merely sorts to one end.
template <class T>
void Replace3x3Median(const Pixels<T>& px, int c, int r, int s) {
  int offsets[8][2];
  int positions[8][2];
  int n = 0;
  const int candidates = MedianSet(c, r, px.width, px.height, s, offsets);
  for (int i = 0; i < candidates; ++i) {
    const int x = c + offsets[i][0] * s, y = r + offsets[i][1] * s;
    if (!px.Inside(x, y)) continue;  // small images: never read outside
    positions[n][0] = x;
    positions[n][1] = y;
    ++n;
  }
  // Without any usable neighbour the pixel keeps its value.
  if (n == 0) return;
  for (int k = 0; k < px.channels; ++k) {
    unsigned v[8];
    // At most eight values, sorted by insertion as they are read.
    for (int i = 0; i < n; ++i) {
      const unsigned value = px.Get(positions[i][0], positions[i][1], k);
      int j = i;
      for (; j > 0 && v[j - 1] > value; --j) v[j] = v[j - 1];
      v[j] = value;
    }
    // An even count averages the two middle values: 10, 20, 30, 90 gives (20 + 30) >> 1 = 25. An
    // odd count takes the middle one.
    px.Set(c, r, k, (n & 1) ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) >> 1);
  }
}

// The 3 x 3 block around (c, r) from the ring at distance 2; the image is at least 3 x 3.
template <class T>
void ReplaceBlockFromRing(const Pixels<T>& px, int c, int r) {
  // A flag is set when the ring lies outside the image on that side, which is already so one pixel
  // away from the border. Cells on a flagged side are neither computed nor written.
  const bool top = r <= 1, bottom = r >= px.height - 2, left = c <= 1, right = c >= px.width - 2;
  for (int k = 0; k < px.channels; ++k) {
    auto at = [&](int dx, int dy) { return px.Get(c + dx, r + dy, k); };
    auto avg = [](unsigned a, unsigned b) { return (a + b) >> 1; };
    unsigned ring[4];
    int n = 0;
    if (!top) ring[n++] = at(0, -2);
    if (!left) ring[n++] = at(-2, 0);
    if (!right) ring[n++] = at(2, 0);
    if (!bottom) ring[n++] = at(0, 2);
    const unsigned sum = std::accumulate(ring, ring + n, 0u);
    // Averages just the ring pixels that exist. With none, as in the middle of a 3 x 3 image, the
    // centre is not written at all.
    const unsigned centre = n == 4 ? sum >> 2 : n == 3 ? sum / 3 : n == 2 ? sum >> 1 : sum;
    unsigned block[3][3] = {};
    bool written[3][3] = {};
    auto put = [&](int dx, int dy, unsigned v) {
      block[dy + 1][dx + 1] = v;
      written[dy + 1][dx + 1] = true;
    };
    if (n > 0) put(0, 0, centre);
    // Edge cells average the two ring pixels diagonal to the centre's column or row. Where one
    // would fall outside the image, the pixel straight across replaces it.
    if (!top) put(0, -1, avg(at(left ? 0 : -1, -2), at(right ? 0 : 1, -2)));
    if (!bottom) put(0, 1, avg(at(left ? 0 : -1, 2), at(right ? 0 : 1, 2)));
    if (!left) put(-1, 0, avg(at(-2, top ? 0 : -1), at(-2, bottom ? 0 : 1)));
    if (!right) put(1, 0, avg(at(2, top ? 0 : -1), at(2, bottom ? 0 : 1)));
    // A corner cell averages the two ring pixels next to it, so it needs both of its sides inside
    // the image.
    if (!top && !left) put(-1, -1, avg(at(-1, -2), at(-2, -1)));
    if (!top && !right) put(1, -1, avg(at(1, -2), at(2, -1)));
    if (!bottom && !left) put(-1, 1, avg(at(-2, 1), at(-1, 2)));
    if (!bottom && !right) put(1, 1, avg(at(2, 1), at(1, 2)));
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (written[dy + 1][dx + 1]) px.Set(c + dx, r + dy, k, block[dy + 1][dx + 1]);
  }
}

// Runs the method of mode over every listed pixel inside the image.
template <class T>
void ReplaceListed(const Pixels<T>& px, int mode, int s, const std::vector<int32_t>& xs,
                   const std::vector<int32_t>& ys, int32_t a1, int32_t a2) {
  ForEachEntry(ys, RowReach(mode, s), [&](int i) {
    // List coordinates include the image offset: entry 100 with an offset of 64 is column 36. The
    // 64-bit difference cannot wrap, and entries outside the image are skipped.
    const int64_t c64 = int64_t(xs[size_t(i)]) - a1, r64 = int64_t(ys[size_t(i)]) - a2;
    if (c64 < 0 || r64 < 0 || c64 >= px.width || r64 >= px.height) return;
    const int c = int(c64), r = int(r64);
    // Neighbours are looked up in raw list coordinates, as the offset cancels out. An entry
    // outside the image still counts as a listed neighbour. The block method takes no step because
    // Replace admits it for packed formats only, where the step is 1.
    if (mode == CFltDefectivePixel::dpm3x1Average)
      Replace3x1(px, c, r, s, ListedNeighbours(xs, ys, i, s));
    else if (mode == CFltDefectivePixel::dpm3x3Median)
      Replace3x3Median(px, c, r, s);
    else
      ReplaceBlockFromRing(px, c, r);
  });
}

const char* ModeName(int mode) {
  switch (mode) {
    case CFltDefectivePixel::dpm3x1Average:
      return "3x1Average";
    case CFltDefectivePixel::dpm3x3Median:
      return "3x3Median";
    default:
      return "ReplaceDefectivePixelAfter3x3Filter";
  }
}

}  // namespace

bool ContainsPixel(int32_t x, int32_t y, const std::vector<int32_t>& xList,
                   const std::vector<int32_t>& yList) {
  // Lists of unequal length are compared only as far as both reach.
  const size_t n = std::min(xList.size(), yList.size());
  for (size_t i = 0; i < n; ++i)
    if (xList[i] == x && yList[i] == y) return true;
  return false;
}

// Sorting pairs of (y, x) orders by row first and then by column, which ForEachEntry needs to form
// chunks and ListedNeighbours to find runs. Lists of different lengths are left untouched.
void SortDefectivePixelLists(std::vector<int32_t>& xList, std::vector<int32_t>& yList) {
  if (xList.empty() || yList.empty() || xList.size() != yList.size()) return;
  std::vector<std::pair<int32_t, int32_t>> pairs(xList.size());
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {yList[i], xList[i]};
  std::sort(pairs.begin(), pairs.end());
  for (size_t i = 0; i < pairs.size(); ++i) {
    yList[i] = pairs[i].first;
    xList[i] = pairs[i].second;
  }
}

// The lists, their lock and the limit are held by pointer, so they must stay valid while the
// filter is used.
CFltDefectivePixel::CFltDefectivePixel(CCriticalSection* listsLock, std::vector<int32_t>* xList,
                                       std::vector<int32_t>* yList, uint32_t* maxDetectionCount)
    : CFltBase("DefectivePixel", true),
      m_pListsLock(listsLock),
      m_pXList(xList),
      m_pYList(yList),
      m_pMaxDetectionCount(maxDetectionCount) {
  for (int format :
       {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfBGR888Packed, ibpfRGB888Packed,
        ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed, ibpfRGB161616Packed, ibpfRGBx888Packed,
        ibpfYUV444_UYVPacked, ibpfYUV444_UYV_10Packed, ibpfYUV444Packed, ibpfYUV444_10Packed}) {
    RegisterInputFormat(format);
  }
}

bool CFltDefectivePixel::IsEnabled() const {
  if (m_mode == dpm3x1Average || m_mode == dpm3x3Median || m_mode == dpmReplaceAfter3x3Filter) {
    // A replacement mode with an empty list has nothing to do and reports disabled. The
    // calibration modes skip this test and depend on the base class alone.
    CCriticalSectionLocker lock(*m_pListsLock);
    if (m_pXList->empty()) return false;
  }
  return CFltBase::IsEnabled();
}

// Returns false once the list is full, even for a pixel already in it. Below the limit a duplicate
// returns true and is not stored again.
bool CFltDefectivePixel::AddDefectivePixel(int32_t x, int32_t y) {
  CCriticalSectionLocker lock(*m_pListsLock);
  if (m_pXList->size() >= size_t(*m_pMaxDetectionCount)) return false;
  if (ContainsPixel(x, y, *m_pXList, *m_pYList)) return true;
  m_pXList->push_back(x);
  m_pYList->push_back(y);
  return true;
}

// Reads a 16-byte header with a 16-bit count at byte 2, followed by packed 12-bit values that
// alternate between x and y. Trailing bytes short of a 32-bit word are dropped: a size of 30
// leaves 14 bytes, hence 3 words.
void CFltDefectivePixel::ParseLegacyBlob(const uint8_t* payload, size_t size) {
  if (!payload || size <= 16) return;
  std::vector<uint32_t> words((size - 16) / 4);
  if (!words.empty()) std::memcpy(words.data(), payload + 16, words.size() * 4);
  uint16_t count = 0;
  std::memcpy(&count, payload + 2, sizeof(count));
  std::vector<uint32_t> values;
  m_bitAlign.Unpack(words, values, 12, count);
  // An unpaired last value is ignored, and reading stops when the list is full. AddDefectivePixel
  // takes the lock itself, so it is taken here only for the sort.
  for (size_t k = 0; k + 1 < values.size(); k += 2)
    if (!AddDefectivePixel(int32_t(values[k]), int32_t(values[k + 1]))) break;
  CCriticalSectionLocker lock(*m_pListsLock);
  SortDefectivePixelLists(*m_pXList, *m_pYList);
}

// On a Bayer mosaic the nearest pixel of the same colour is two columns or rows away; in other
// images it is the adjacent one.
int CFltDefectivePixel::BayerStep(const CImageLayout2D& layout) const {
  const DpClass cls = dp::ClassOf(layout.GetPixelFormat());
  const bool mono = cls == DpClass::mono8 || cls == DpClass::mono16;
  return mono && layout.HasAttribute(kLayoutAttrBayerParity) ? 2 : 1;
}

CImageLayout2D* CFltDefectivePixel::DoExecute(DriverServices* driver, CProcHead*, CImageLayout2D* layout) {
  pc::Require(layout && layout->GetDataPointer(), "zo::CFltDefectivePixel::DoExecute",
              "Invalid image buffer");
  SetOutputFormat(layout->GetPixelFormat());
  dp::OffsetsOf(*layout);
  m_pCurrentLayout = layout;
  m_pCurrentOutputLayout = layout;
  switch (m_mode) {
    case dpm3x1Average:
    case dpm3x3Median:
    case dpmReplaceAfter3x3Filter:
      Replace(*layout);
      break;
    case dpmCalibrateLeaky:
    case dpmCalibrateCold:
    case dpmCalibrateHot:
    case dpmCalibrateHotAndCold:
      DetectDefectivePixels(layout, pc::LogOf(driver));
      break;
    default:
      break;
  }
  return layout;
}

void CFltDefectivePixel::Replace(CImageLayout2D& layout) {
  // Held until all replacements are done, because the worker threads read the lists without
  // locking.
  CCriticalSectionLocker lock(*m_pListsLock);
  const DpClass cls = dp::ClassOf(layout.GetPixelFormat());
  const bool packed = cls == DpClass::packed8 || cls == DpClass::packed16;
  if (m_mode == dpmReplaceAfter3x3Filter && (layout.GetWidth() < 3 || layout.GetHeight() < 3)) {
    throw EInvalidInputFormat(
        FormatString("When operating the filter %s in 'ReplaceDefectivePixelAfter3x3Filter' "
                     "mode the minimum image size is 3x3. Here we got %ux%u",
                     m_name.c_str(), unsigned(layout.GetWidth()), unsigned(layout.GetHeight())));
  }
  // The block method ignores the Bayer step, so it is refused for formats that are not packed
  // colour.
  if (cls == DpClass::none || (m_mode == dpmReplaceAfter3x3Filter && !packed)) {
    throw EInvalidInputFormat(FormatString("Invalid input format(%s) reached filter %s in '%s' mode",
                                           layout.GetPixelFormatName(), m_name.c_str(), ModeName(m_mode)));
  }
  if (m_pXList->size() != m_pYList->size()) return;
  const int32_t a1 = pc::Attribute(layout, kLayoutAttrOffsetX),
                a2 = pc::Attribute(layout, kLayoutAttrOffsetY);
  const int s = BayerStep(layout);
  if (dp::IsWide(cls))
    ReplaceListed(dp::PixelsOf<uint16_t>(layout), m_mode, s, *m_pXList, *m_pYList, a1, a2);
  else
    ReplaceListed(dp::PixelsOf<uint8_t>(layout), m_mode, s, *m_pXList, *m_pYList, a1, a2);
}

}  // namespace zo
