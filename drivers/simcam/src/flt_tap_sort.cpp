// zo::CFltTapSort: puts the pixels of a multi-tap sensor read-out back into geometric order.
#include "flt_tap_sort.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "driver_framework/driver_services.h"
#include "driver_framework/pixel_format.h"
#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {
namespace {

// Turns a tap geometry into column and row zones and uses them to move pixels from read-out order
// to image order. ResolveTapReadout pairs horizontal with vertical zones, DoExecute checks the
// result against the pixel format, and SortTaps hands groups of one or two lines to ScatterGroup,
// on several threads where OpenMP is present. With m_inPlace set, one-line groups are sorted
// within the input image; otherwise the result goes to the filter's own layout.
constexpr const char* kDoExecute = "zo::CFltTapSort::DoExecute";
// Sizes the fixed arrays in ScatterGroup, so SortTaps refuses a read-out with more placements.
constexpr size_t kMaxTaps = 8;

// Numbers of the raising statements in the messages of DoExecute.
enum : int { rsNoSort = 1, rsEightTaps = 2, rsTapCount = 3, rsLinePitch = 4 };

// First column, signed distance to the tap's next sample, and number of samples.
struct ColumnZone {
  int column, step, columns;
};
using ColumnZones = std::vector<ColumnZone>;

struct RowZone {
  int row, step, rows;
};

// One tap reads columns [a, b): from a upwards, or from b - 1 downwards.
void Up(ColumnZones& z, int a, int b) { z.push_back({a, 1, b - a}); }
void Down(ColumnZones& z, int a, int b) { z.push_back({b - 1, -1, b - a}); }
// Two taps share columns [a, b), one column each in turn: from a upwards, or from b - 1 downwards.
void PairUp(ColumnZones& z, int a, int b) {
  // With an odd width the first tap gets the extra column: [0, 5) splits into 0, 2, 4 and 1, 3.
  z.push_back({a, 2, (b - a + 1) / 2});
  z.push_back({a + 1, 2, (b - a) / 2});
}
void PairDown(ColumnZones& z, int a, int b) {
  // The pair moves down but keeps its inner order: [4, 8) gives 6, 4 to the first tap and 7, 5 to
  // the second, so the samples arrive as 6, 7, 4, 5.
  z.push_back({b - 2, -2, (b - a) / 2});
  z.push_back({b - 1, -2, (b - a + 1) / 2});
}

// Column k * width / parts, rounded down.
int Part(int width, int k, int parts) { return int((int64_t(k) * width) / parts); }

void EqualZones(ColumnZones& z, int width, int parts) {
  // Neighbouring zones share a rounded border, so no column is skipped or covered twice: width 10
  // in 4 parts has the borders 0, 2, 5, 7, 10 and zones of 2, 3, 2 and 3 columns.
  for (int k = 0; k < parts; ++k) Up(z, Part(width, k, parts), Part(width, k + 1, parts));
}

// Empty for the geometries whose lines arrive in order.
ColumnZones HorizontalZones(int32_t tapsX, int w) {
  ColumnZones z;
  const int half = w / 2, quarter = w / 4, threeQuarters = Part(w, 3, 4);
  switch (tapsX) {
    case tgx1X: Up(z, 0, w); break;
    case tgx1X2: PairUp(z, 0, w); break;
    case tgx2X: EqualZones(z, w, 2); break;
    case tgx2XE: Up(z, 0, half); Down(z, half, w); break;
    case tgx2XM: Down(z, 0, half); Up(z, half, w); break;
    case tgx3X: EqualZones(z, w, 3); break;
    case tgx4X: EqualZones(z, w, 4); break;
    case tgx2X2: PairUp(z, 0, half); PairUp(z, half, w); break;
    case tgx2X2E: PairUp(z, 0, half); PairDown(z, half, w); break;
    case tgx2X2M: PairDown(z, 0, half); PairUp(z, half, w); break;
    case tgx4XE:
      Up(z, 0, quarter); Up(z, quarter, half); Down(z, half, threeQuarters); Down(z, threeQuarters, w);
      break;
    case tgx8X: EqualZones(z, w, 8); break;
    case tgx4X2:
      PairUp(z, 0, quarter); PairUp(z, quarter, half); PairUp(z, half, threeQuarters); PairUp(z, threeQuarters, w);
      break;
    case tgx4X2E:
      PairUp(z, 0, quarter); PairUp(z, quarter, half); PairDown(z, half, threeQuarters);
      PairDown(z, threeQuarters, w);
      break;
    // tgx1X3, tgx1X4 and tgx1X8 end here along with unknown values.
    default: break;
  }
  return z;
}

// Empty for an unknown vertical geometry.
std::vector<RowZone> VerticalZones(int32_t tapsY, int h, int& lines) {
  lines = tapsY == tgy1Y ? 1 : 2;
  switch (tapsY) {
    case tgy1Y: return {{0, 1, h}};
    case tgy1Y2: return {{0, 2, (h + 1) / 2}, {1, 2, h / 2}};
    // The second zone starts at the bottom and takes the middle line of an odd height: for h = 5
    // the rows are 0, 1 and 4, 3, 2, so the last group holds row 2 alone.
    case tgy2YE: return {{0, 1, h / 2}, {h - 1, -1, h - h / 2}};
    default: return {};
  }
}

// Writes the samples of one line group, read one after the other from run.
template <int B>
void ScatterGroup(const TapReadout& readout, int group, const std::uint8_t* run, std::uint8_t* out,
                  std::ptrdiff_t outPitch) {
  std::ptrdiff_t offset[kMaxTaps], step[kMaxTaps];
  int columns[kMaxTaps];
  int n = 0, common = INT_MAX, longest = 0;
  for (const TapPlacement& t : readout.placements) {
    // A tap that has run out of rows is left out; the arrays hold just the n taps active in this
    // group.
    if (group >= t.rows) continue;
    offset[n] = (t.row + std::ptrdiff_t(group) * t.rowStep) * outPitch + std::ptrdiff_t(t.column) * B;
    step[n] = std::ptrdiff_t(t.columnStep) * B;
    columns[n] = t.columns;
    common = std::min(common, t.columns);
    longest = std::max(longest, t.columns);
    ++n;
  }
  // Here the taps take turns. Zones of 2, 3, 2 and 3 columns give 8 samples; the loop below then
  // reads one more for the second and the fourth tap, 10 in total.
  for (int i = 0; i < common; ++i) {
    for (int k = 0; k < n; ++k, run += B) {
      std::memcpy(out + offset[k], run, B);
      offset[k] += step[k];
    }
  }
  // Taps with longer zones go on alone once the shorter ones are done.
  for (int i = common; i < longest; ++i) {
    for (int k = 0; k < n; ++k) {
      if (i >= columns[k]) continue;
      std::memcpy(out + offset[k], run, B);
      offset[k] += step[k];
      run += B;
    }
  }
}

using ScatterFn = void (*)(const TapReadout&, int, const std::uint8_t*, std::uint8_t*, std::ptrdiff_t);

ScatterFn ScatterFor(int pixelBytes) {
  switch (pixelBytes) {
    case 1: return &ScatterGroup<1>;
    case 2: return &ScatterGroup<2>;
    case 3: return &ScatterGroup<3>;
    default: throw std::invalid_argument("SortTaps: unsupported pixel size");
  }
}

int MaxThreads() {
#ifdef _OPENMP
  // Upper limit for the team of the loop in SortTaps, so a thread number is a valid index into its
  // scratch buffers.
  return std::max(1, omp_get_max_threads());
#else
  return 1;
#endif
}

int ThreadNumber() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

}  // namespace

bool ResolveTapReadout(int32_t tapsX, int32_t tapsY, int width, int height, TapReadout& readout) {
  readout = TapReadout{};
  const ColumnZones columns = HorizontalZones(tapsX, width);
  if (columns.empty()) return false;
  std::vector<RowZone> rows{{0, 1, height}};
  // Only the geometries of up to two taps per line combine with a vertical geometry.
  if (tapsX <= tgx2XM) {
    // Single lines in rising column order already form the image.
    if (tapsY == tgy1Y && (tapsX == tgx1X || tapsX == tgx1X2)) return false;
    rows = VerticalZones(tapsY, height, readout.lines);
    // Returns true with taps at 0, a count that CheckedPixelBytes then refuses.
    if (rows.empty()) return true;
  }
  // Placement order is read-out order: the column taps of the first row zone come before those of
  // the second.
  for (const RowZone& r : rows) {
    for (const ColumnZone& c : columns) {
      readout.placements.push_back({c.column, c.step, c.columns, r.row, r.step, r.rows});
    }
  }
  readout.taps = int(readout.placements.size());
  return true;
}

void SortTaps(const TapReadout& readout, int pixelBytes, const std::uint8_t* source, int sourcePitch,
              std::uint8_t* destination, int destinationPitch, int width, int height) {
  if (readout.placements.size() > kMaxTaps) throw std::invalid_argument("SortTaps: too many taps");
  const bool inPlace = source == destination;
  // With two-line groups a write can hit rows that a later group has yet to read: for tgy2YE,
  // group 0 already fills the bottom row.
  if (inPlace && readout.lines != 1) throw std::invalid_argument("SortTaps: in place needs one-line groups");
  if (readout.placements.empty() || width <= 0 || height <= 0) return;
  const ScatterFn scatter = ScatterFor(pixelBytes);
  const int lines = readout.lines;
  // Rounded up, so an odd height ends with a one-line group: 5 lines in pairs make 3 groups.
  const int groups = (height + lines - 1) / lines;
  const size_t lineBytes = size_t(width) * size_t(pixelBytes);
  // A group is read through a copy when it is overwritten or when padding splits its run.
  const bool copy = inPlace || (lines > 1 && size_t(sourcePitch) != lineBytes);
  // One buffer per thread, allocated before the parallel loop because an exception must not leave
  // an OpenMP region.
  std::vector<std::vector<std::uint8_t>> scratch(copy ? size_t(MaxThreads()) : 0);
  for (auto& s : scratch) s.resize(lineBytes * size_t(lines));
#pragma omp parallel for schedule(static)
  for (int g = 0; g < groups; ++g) {
    const int first = g * lines;
    const int present = std::min(lines, height - first);
    const std::uint8_t* run = source + std::ptrdiff_t(first) * sourcePitch;
    if (copy) {
      std::uint8_t* own = scratch[size_t(ThreadNumber())].data();
      // Packs the lines without padding, since ScatterGroup reads a group as one unbroken run.
      for (int l = 0; l < present; ++l) std::memcpy(own + l * lineBytes, run + std::ptrdiff_t(l) * sourcePitch, lineBytes);
      run = own;
    }
    scatter(readout, g, run, destination, destinationPitch);
  }
}

CFltTapSort::CFltTapSort() : CFltBase("TapSort", false) {
  // The same formats as in the switch of CheckedPixelBytes; a new one needs its byte size and tap
  // counts there too.
  for (int f : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfRGB888Packed}) RegisterInputFormat(f);
}

CFltTapSort::~CFltTapSort() = default;

int CFltTapSort::CheckedPixelBytes(int format, int taps) const {
  int bytes = 0;
  bool fits = false;
  switch (format) {
    case ibpfMono8:
      bytes = 1;
      fits = taps == 2 || taps == 3 || taps == 4 || taps == 8;
      break;
    case ibpfMono10: case ibpfMono12: case ibpfMono14: case ibpfMono16:
      bytes = 2;
      fits = taps == 2 || taps == 3 || taps == 4;
      break;
    case ibpfRGB888Packed:
      bytes = 3;
      fits = taps == 2;
      break;
    default: throw EInvalidInputFormat(m_name);
  }
  if (!fits) {
    throw EInvalidInputFormat(FormatString("%s(%d): Unsupported number of taps(%d) specified for pixel format %s.",
                                           kDoExecute, int(rsTapCount), taps,
                                           CImageLayout2D::GetPixelFormatAsString(format)));
  }
  return bytes;
}

CImageLayout2D* CFltTapSort::DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) {
  if (!input) throw EInvalidInputFormat(m_name);
  const int format = input->GetPixelFormat();
  SetOutputFormat(format);
  TapReadout readout;
  if (!ResolveTapReadout(m_tapsX, m_tapsY, input->GetWidth(), input->GetHeight(), readout)) {
    throw EInvalidInputFormat(FormatString("%s(%d): No sorting needed, therefore this filter should not be enabled",
                                           kDoExecute, int(rsNoSort)));
  }
  // Comes before CheckedPixelBytes, which would refuse these formats as well but with a less
  // specific message.
  if (readout.taps == 8 && format != ibpfMono8) {
    throw EInvalidInputFormat(
        FormatString("%s(%d): 8 tap sorting modes are only valid for mono8 input formats", kDoExecute, int(rsEightTaps)));
  }
  const int bytes = CheckedPixelBytes(format, readout.taps);
  std::uint8_t* data = input->GetDataPointer();
  if (!data) RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
  // With a shorter pitch the lines would overlap, and reading the last one could run past the
  // image data.
  if (input->GetLinePitch(0) < input->GetWidth() * bytes) {
    throw EInvalidInputFormat(FormatString("%s(%d): Line pitch %d is shorter than a line of %d pixels of %s", kDoExecute,
                                           int(rsLinePitch), input->GetLinePitch(0), input->GetWidth(),
                                           input->GetPixelFormatName()));
  }
  // Two-line groups take the other path even with m_inPlace set, because SortTaps refuses them in
  // place.
  if (m_inPlace && readout.lines == 1) {
    SortTaps(readout, bytes, data, input->GetLinePitch(0), data, input->GetLinePitch(0), input->GetWidth(),
             input->GetHeight());
    m_pCurrentOutputLayout = input;
    return input;
  }
  return SortIntoOwnLayout(driver, request, *input, readout, bytes);
}

CImageLayout2D* CFltTapSort::SortIntoOwnLayout(DriverServices* driver, CProcHead* request, CImageLayout2D& input,
                                               const TapReadout& readout, int pixelBytes) {
  if (!driver) RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
  const std::uint8_t deletionMode = driver->GetImageProcessingOptimization() == 1 ? 1 : 0;
  const int w = input.GetWidth(), h = input.GetHeight();
  try {
    if (request)
      driver->InstallBuffer(*request, m_pCurrentOutputLayout, m_outputFormat, w, h, deletionMode, 0, 0, 0);
    else
      driver->InstallBuffer(m_pCurrentOutputLayout, m_outputFormat, w, h, deletionMode, 0, 0, 0, true);
    std::uint8_t* out = m_pCurrentOutputLayout ? m_pCurrentOutputLayout->GetDataPointer() : nullptr;
    if (!out) RaiseProcessingError(kDoExecute, "Either source or destination pointer is null");
    m_pCurrentOutputLayout->SetAttributes(input.GetAttributes());
    SortTaps(readout, pixelBytes, input.GetDataPointer(), input.GetLinePitch(0), out,
             m_pCurrentOutputLayout->GetLinePitch(0), w, h);
  } catch (...) {
    // After a failure the output buffer is given back, the input keeps its own, and the exception
    // goes on to the caller.
    if (m_pCurrentOutputLayout) m_pCurrentOutputLayout->ReleaseBuffer();
    throw;
  }
  // Released last, because SortTaps reads from the input's buffer until it returns.
  input.ReleaseBuffer();
  return m_pCurrentOutputLayout;
}

}  // namespace zo
