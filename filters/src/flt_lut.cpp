// Lookup-table filter: maps every sample of an image through a per-channel table, in place.
#include "filters/flt_lut.h"

#include <climits>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver_framework/driver_services.h"
#include "driver_framework/pixel_format.h"
#include "driver_framework/proc_head.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"
#include "filter_support.h"

namespace zo {
namespace {

namespace ipp = platform::ipp;

// IdentityLevels fills this many entries, 0 to 65536, so 65537 values is the longest table the
// direct and gamma modes accept; SelectTables raises on a longer one.
constexpr int kIdentityLevelCount = 65537;
// Carried as the error code by each table check in SelectTables and CheckLevels.
constexpr int kDevInputParamInvalid = -2112;

}  // namespace

// Runs one lookup primitive over the image band by band and writes the result over the source
// samples. Each band sizes, builds and drops its own spec, so bands have only the table arrays in
// common, and those are only read.
template <class T>
void ippLUTFunctionCall(LUTInitFn pInitFn, LUTApplyFn<T> pFn, T* data, const CImageLayout2D& layout,
                        ipp::DataType dataType, ipp::InterpolationType interpolation, ipp::Channels channels,
                        const int32_t* const values[], const int32_t* const levels[], const int nLevels[]) {
  filter_support::RequireData("zo::ippLUTFunctionCall", data);
  const int width = layout.GetWidth();
  const int pitch = layout.GetLinePitch(0);
  auto block = [&](int firstLine, int lines) -> filter_support::BandFailure {
    T* start = reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(data) + std::ptrdiff_t(firstLine) * pitch);
    const ipp::Size roi{width, lines};
    int size = 0;
    // The size is asked for per band because it is computed from the band's roi. The test catches
    // any nonzero status, so a warning ends the band just as an error does.
    if (ipp::Status s = ipp::LUT_GetSize(interpolation, dataType, channels, roi, nLevels, &size))
      return {s, "(ippiLUT_GetSize)"};
    // The spec lives inside this block, so work has to stay in scope until pFn has returned.
    filter_support::PrimitiveBlock work(size);
    if (!work.get()) return {ipp::StsNoMemErr, "(ippMalloc)"};
    auto* spec = reinterpret_cast<ipp::LUTSpec*>(work.get());
    // The tables enter the spec here; pFn receives the spec and no table pointers, so this step
    // has to come first.
    if (ipp::Status s = pInitFn(interpolation, channels, roi, values, levels, nLevels, spec)) return {s, "(pInitFn)"};
    if (ipp::Status s = pFn(start, pitch, roi, spec)) return {s, "(pFn)"};
    return {};
  };
  // A band reports trouble by returning it. The exception is raised only after ForEachBand has
  // come back, and names the step that failed.
  const filter_support::BandFailure failure = filter_support::ForEachBand(width, layout.GetHeight(), block);
  if (failure.status != ipp::StsNoErr)
    CFltBase::RaiseProcessingErrorWithCode("zo::ippLUTFunctionCall", failure.status, failure.what);
}

// The template body is in a .cpp, so other translation units can link only to the two sample types
// instantiated here.
template void ippLUTFunctionCall<std::uint8_t>(LUTInitFn, LUTApplyFn<std::uint8_t>, std::uint8_t*,
                                               const CImageLayout2D&, ipp::DataType, ipp::InterpolationType,
                                               ipp::Channels, const int32_t* const[], const int32_t* const[],
                                               const int[]);
template void ippLUTFunctionCall<std::uint16_t>(LUTInitFn, LUTApplyFn<std::uint16_t>, std::uint16_t*,
                                                const CImageLayout2D&, ipp::DataType, ipp::InterpolationType,
                                                ipp::Channels, const int32_t* const[], const int32_t* const[],
                                                const int[]);

// The registered formats are the same set that the switch in DoExecute handles. A format added
// here also needs a case there, or it ends in EInvalidInputFormat.
CFltLUT::CFltLUT() : CFltBase("LUT", false) {
  for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfBGR888Packed, ibpfRGB888Packed,
                     ibpfRGBx888Packed, ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed,
                     ibpfRGB161616Packed, ibpfYUV444_UYVPacked, ibpfYUV444_UYV_10Packed, ibpfYUV444Packed,
                     ibpfYUV444_10Packed})
    RegisterInputFormat(format);
}

CFltLUT::~CFltLUT() = default;

// Finds the tables that belong to a request: the request itself if it also derives from
// LUTRequestTables, otherwise an entry in a side map keyed by the request's address. An unknown
// request gets empty tables on its first lookup.
LUTRequestTables& CFltLUT::TablesOf(const CProcHead* request) {
  if (request == nullptr) {
    thread_local LUTRequestTables none;
    // Reset on every call, so values written through an earlier reference do not carry over. The
    // reference is shared by all null lookups of the same thread.
    none = LUTRequestTables();
    return none;
  }
  if (auto* own = dynamic_cast<const LUTRequestTables*>(request)) return const_cast<LUTRequestTables&>(*own);
  struct SideTables {
    std::mutex lock;  // guards tables
    std::map<const CProcHead*, std::unique_ptr<LUTRequestTables>> tables;
  };
  static SideTables side;
  // The lock covers finding and inserting the entry. It is released on return, so it does not
  // order later access to the contents of the tables.
  std::lock_guard<std::mutex> guard(side.lock);
  std::unique_ptr<LUTRequestTables>& tables = side.tables[request];
  if (!tables) tables = std::make_unique<LUTRequestTables>();
  return *tables;
}

// The level list 0, 1, 2 and so on is built once, at first use, and then shared by all filters and
// threads. Initialising a local static is thread-safe in C++, so no lock is needed.
const std::vector<int32_t>& CFltLUT::IdentityLevels() {
  static const std::vector<int32_t> levels = [] {
    std::vector<int32_t> v(kIdentityLevelCount);
    for (int i = 0; i < kIdentityLevelCount; ++i) v[size_t(i)] = i;
    return v;
  }();
  return levels;
}

// Turns the two mode settings into a primitive interpolation type. An unsupported mode gives false
// and leaves type unset; it is logged with the caller's routine and site if there is a driver with
// a log, and no exception is thrown.
bool CFltLUT::ChooseInterpolation(DriverServices* driver, const char* routine, int site,
                                  ipp::InterpolationType& type) const {
  LogMsgWriter* log = driver ? driver->GetLogWriter() : nullptr;
  switch (m_settings.lutMode) {
    case lutmGamma:
    // Nearest together with the identity levels makes a plain index: sample 200 lies between
    // levels 200 and 201 and so takes values[200]. The interpolation mode is not looked at in
    // these two modes.
    case lutmDirect: type = ipp::InterNearest; return true;
    case lutmInterpolated: break;
    default:
      if (log) log->writeError("%s(%d): Unsupported LUT mode(%d).\n", routine, site, m_settings.lutMode);
      return false;
  }
  switch (m_settings.interpolationMode) {
    // Threshold uses nearest too, but with the table's own levels: for levels 0, 100, 256 every
    // sample from 100 to 255 takes the second value.
    case lutimThreshold: type = ipp::InterNearest; return true;
    case lutimLinear: type = ipp::InterLinear; return true;
    case lutimCubic: type = ipp::InterCubic; return true;
    default:
      if (log)
        log->writeError("%s(%d): Unsupported LUT interpolation mode(%d).\n", routine, site,
                        m_settings.interpolationMode);
      return false;
  }
}

namespace {

// Levels of an interpolated table must ascend and must not end on a repeated level.
void CheckLevels(int lut, size_t count, const std::vector<int32_t>& levels, const char* routine) {
  // Equal neighbours pass as long as they are not the last pair: 0, 10, 10, 20 is accepted, while
  // 0, 10, 5 raises at k = 2. The caller has already made sure that levels holds at least count
  // entries.
  for (size_t k = 1; k < count; ++k)
    if (levels[k] < levels[k - 1])
      CFltBase::RaiseProcessingErrorWithCode(
          routine, kDevInputParamInvalid,
          FormatString("LUT-%d: level %zu (%d) is below the level before it (%d)", lut, k, levels[k],
                       levels[k - 1]));
  if (count >= 2 && levels[count - 1] == levels[count - 2])
    CFltBase::RaiseProcessingErrorWithCode(
        routine, kDevInputParamInvalid,
        FormatString("LUT-%d: the last level %d appears twice", lut, levels[count - 1]));
}

}  // namespace

// Collects for each sample position k the table numbered luts[k]. The result holds bare pointers
// into the request's tables and the shared identity levels, so those must stay unchanged until the
// lookup has finished.
CFltLUT::ChannelTables CFltLUT::SelectTables(const CProcHead* request, const int* luts, int count,
                                             const char* routine) const {
  const LUTRequestTables& tables = TablesOf(request);
  const bool identity = m_settings.lutMode != lutmInterpolated;
  ChannelTables out;
  for (int k = 0; k < count; ++k) {
    const int n = luts[k];
    const std::vector<int32_t>& values = tables.m_lutValues[n];
    const std::vector<int32_t>& levels = identity ? IdentityLevels() : tables.m_lutLevels[n];
    // The primitives read as many levels as there are values.
    if (levels.size() < values.size() || values.size() > size_t(INT_MAX))
      CFltBase::RaiseProcessingErrorWithCode(
          routine, kDevInputParamInvalid,
          FormatString("LUT-%d holds %zu values but only %zu levels", n, values.size(), levels.size()));
    // Identity levels ascend by construction, so only levels supplied with the request need the
    // check.
    if (!identity) CheckLevels(n, values.size(), levels, routine);
    out.values[k] = values.data();
    out.levels[k] = levels.data();
    // The count is that of the values, even if more levels exist: a direct table of 256 values
    // uses just identity levels 0 to 255. The cast loses nothing, since sizes above INT_MAX were
    // refused above.
    out.nLevels[k] = int(values.size());
  }
  return out;
}

// Single-channel images use table 0; the colour paths use tables 1 to 3.
bool CFltLUT::ProcessMono(DriverServices* driver, CProcHead* request, CImageLayout2D& layout) {
  ipp::InterpolationType type{};
  // The mode is settled before any table or sample is touched, so a refused mode leaves the image
  // as it was.
  if (!ChooseInterpolation(driver, "zo::CFltLUT::DoExecute", __LINE__, type)) return false;
  const int lut0 = 0;
  const ChannelTables t = SelectTables(request, &lut0, 1, "zo::CFltLUT::DoExecute");
  std::uint8_t* data = filter_support::DataPointer(layout);
  // All deeper mono formats share the 16-bit path. The stored sample value is looked up as it is,
  // with no scaling by bit depth.
  if (layout.GetPixelFormat() == ibpfMono8)
    ippLUTFunctionCall<std::uint8_t>(ipp::LUT_Init_8u, ipp::LUT_8u_C1IR, data, layout, ipp::Data8u, type, t.values,
                                     t.levels, t.nLevels);
  else
    ippLUTFunctionCall<std::uint16_t>(ipp::LUT_Init_16u, ipp::LUT_16u_C1IR, reinterpret_cast<std::uint16_t*>(data),
                                      layout, ipp::Data16u, type, t.values, t.levels, t.nLevels);
  return true;
}

// The first byte of a pixel goes through table 3, the second through 2 and the third through 1.
// AC4 primitives skip the fourth byte, so it keeps its value.
bool CFltLUT::ProcessRGBx(DriverServices* driver, CProcHead* request, CImageLayout2D& layout) {
  ipp::InterpolationType type{};
  if (!ChooseInterpolation(driver, "zo::CFltLUT::DoExecute", __LINE__, type)) return false;
  const int luts[3] = {3, 2, 1};
  const ChannelTables t = SelectTables(request, luts, 3, "zo::CFltLUT::DoExecute");
  ippLUTFunctionCall<std::uint8_t>(ipp::LUT_Init_8u, ipp::LUT_8u_AC4IR, filter_support::DataPointer(layout), layout,
                                   ipp::Data8u, type, ipp::AC4, t.values, t.levels, t.nLevels);
  return true;
}

// Entry k of lutOfPosition names the table for byte k of each pixel, which lets one routine serve
// every 8-bit channel order.
bool CFltLUT::Process_8u_C3_Data(DriverServices* driver, CProcHead* request, CImageLayout2D& layout,
                                 const int lutOfPosition[3]) {
  static const char* const kRoutine = "zo::CFltLUT::Process_8u_C3_Data";
  ipp::InterpolationType type{};
  if (!ChooseInterpolation(driver, kRoutine, __LINE__, type)) return false;
  const ChannelTables t = SelectTables(request, lutOfPosition, 3, kRoutine);
  ippLUTFunctionCall<std::uint8_t>(ipp::LUT_Init_8u, ipp::LUT_8u_C3IR, filter_support::DataPointer(layout), layout,
                                   ipp::Data8u, type, ipp::C3, t.values, t.levels, t.nLevels);
  return true;
}

// Same scheme as the 8-bit routine, with lutOfPosition counted in 16-bit elements.
bool CFltLUT::Process_16u_C3_Data(DriverServices* driver, CProcHead* request, CImageLayout2D& layout,
                                  const int lutOfPosition[3]) {
  static const char* const kRoutine = "zo::CFltLUT::Process_16u_C3_Data";
  ipp::InterpolationType type{};
  if (!ChooseInterpolation(driver, kRoutine, __LINE__, type)) return false;
  const ChannelTables t = SelectTables(request, lutOfPosition, 3, kRoutine);
  ippLUTFunctionCall<std::uint16_t>(ipp::LUT_Init_16u, ipp::LUT_16u_C3IR,
                                    reinterpret_cast<std::uint16_t*>(filter_support::DataPointer(layout)), layout,
                                    ipp::Data16u, type, ipp::C3, t.values, t.levels, t.nLevels);
  return true;
}

// Picks element size and table order from the pixel format and filters in place, so the output is
// the input layout with its format unchanged.
CImageLayout2D* CFltLUT::DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) {
  static const int kRGB[3] = {3, 2, 1};
  static const int kBGR[3] = {1, 2, 3};
  // Table 1 belongs to Y, 2 to U and 3 to V. With U stored first the order becomes 2, 1, 3,
  // whereas a Y, U, V pixel uses 1, 2, 3 and can share kBGR.
  static const int kUYV[3] = {2, 1, 3};
  SetOutputFormat(input->GetPixelFormat());
  bool processed = false;
  switch (input->GetPixelFormat()) {
    case ibpfMono8:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16:
      processed = ProcessMono(driver, request, *input);
      break;
    case ibpfRGBx888Packed:
      processed = ProcessRGBx(driver, request, *input);
      break;
    case ibpfRGB888Packed:
      processed = Process_8u_C3_Data(driver, request, *input, kRGB);
      break;
    case ibpfBGR888Packed:
    case ibpfYUV444Packed:
      processed = Process_8u_C3_Data(driver, request, *input, kBGR);
      break;
    case ibpfYUV444_UYVPacked:
      processed = Process_8u_C3_Data(driver, request, *input, kUYV);
      break;
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
      processed = Process_16u_C3_Data(driver, request, *input, kRGB);
      break;
    case ibpfYUV444_UYV_10Packed:
      processed = Process_16u_C3_Data(driver, request, *input, kUYV);
      break;
    case ibpfYUV444_10Packed:
      processed = Process_16u_C3_Data(driver, request, *input, kBGR);
      break;
    default: throw EInvalidInputFormat(GetName());
  }
  // Set even when the mode was refused; callers can tell that case only by the null return value.
  m_pCurrentOutputLayout = input;
  // An unknown mode was logged where it was found; the untouched image is not reported as processed.
  return processed ? input : nullptr;
}

}  // namespace zo
