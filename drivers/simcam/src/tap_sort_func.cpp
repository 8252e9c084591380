// zo::CTapSortFunc: the chain element that decides per request whether and how the tap sort runs.
#include "tap_sort_func.h"

#include <vector>

#include "driver_framework/driver.h"
#include "driver_framework/proc_head.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/request_format_state.h"
#include "support/access_layer.h"
#include "support/log_writer.h"

namespace zo {
namespace {

// Decides for each request whether its multi-tap image must be re-ordered, and runs the filter
// that does it. Prepare reads the enable switch, lets Configure judge the tap geometry and updates
// the request's format state; Execute later runs the filter and hands the request to the
// successor. Both find the same CData by request number, so the settings made in Prepare are those
// Execute works with.
constexpr const char* kPrepare = "zo::CTapSortFunc::Prepare";

// The horizontal geometries whose lines need re-ordering on their own.
bool NeedsHorizontalSort(int32_t tapsX) {
  // This comparison relies on the order of the enumerators: a value outside tgx1X to tgx4X2E needs
  // no horizontal sort.
  if (tapsX < tgx1X || tapsX > tgx4X2E) return false;
  return tapsX != tgx1X && tapsX != tgx1X2 && tapsX != tgx1X3 && tapsX != tgx1X4 && tapsX != tgx1X8;
}

bool IsTwoLineGeometry(int32_t tapsY) { return tapsY == tgy1Y2 || tapsY == tgy2YE; }

}  // namespace

CTapSortFunc::CData::CData(CTapSortFunc& owner) : m_pFilter(std::make_unique<CFltTapSort>()) {
  m_pFilter->AttachSkipStatistics(&owner.GetSkipStatistics());
}

CTapSortFunc::CData::~CData() = default;

CTapSortFunc::CTapSortFunc(CDriver& driver) : CImageProcFunc(&driver, "TapSort") { BuildFeatures(); }

CTapSortFunc::~CTapSortFunc() = default;

void CTapSortFunc::BuildFeatures() {
  const ComponentRef list =
      fe::CreateFeatureList(GetImageProcessingList(), GetName(), kListIndex,
                            "Features of this filter will allow to re-arrange data from multi-tap image sources");
  fe::RegisterInt(list.handle(), tsEnable, "TapSortEnable", fe::kRWF, {{"Off", 0}, {"On", 1}}, "Enables the filter", 1)
      .setRepresentation(fe::kRepresentationBoolean);
}

bool CTapSortFunc::ReadEnable(const CProcHead& request) const {
  const HOBJ first = fe::FeatureListEntry(request, kListIndex);
  return ComponentRef(fe::EntryOf(first, tsEnable)).readI() != 0;
}

bool CTapSortFunc::Configure(CFltTapSort& filter, int32_t x, int32_t y, bool& inPlace) const {
  bool sort = NeedsHorizontalSort(x);
  if (IsTwoLineGeometry(y)) {
    // Two-line geometries turn in-place work off, and they need the sort even where the horizontal
    // part alone does not: tgx1X with tgy1Y2 returns true, whereas tgx1X3 with tgy1Y2 is logged
    // and returns false.
    inPlace = false;
    if (!sort) {
      if (x == tgx1X3 || x == tgx1X4 || x == tgx1X8) {
        if (LogMsgWriter* log = m_pDriver ? m_pDriver->GetLogWriter() : nullptr)
          log->writeError("%s: Invalid tap geometry: %d_%d.\n", kPrepare, x, y);
      } else {
        sort = true;
      }
    }
  }
  filter.m_tapsX = x;
  filter.m_tapsY = y;
  filter.m_inPlace = inPlace;
  return sort;
}

int CTapSortFunc::Prepare(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  // Read ahead of the base's Prepare, so an exception raised here leaves the rest of the chain
  // unprepared.
  const bool enabled = ReadEnable(*request);
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  CFltTapSort& filter = *data.m_pFilter;
  RequestFormatState& state = FormatStateOf(*request);
  filter.SetOutputFormat(state.currentPixelFormat);
  bool sort = false;
  bool inPlace = m_pDriver->GetImageProcessingOptimization() == 1;
  if (enabled) {
    sort = Configure(filter, state.tapsXGeometry, state.tapsYGeometry, inPlace);
    const auto& supported = filter.GetSupportedInputFormats();
    // The restriction holds whenever the switch is on, even if Configure found nothing to sort.
    RestrictAcceptedFormats(state, std::vector<int32_t>(supported.begin(), supported.end()));
  }
  state.outputBufferCount += filter.SetEnabled(sort) ? 1 : 0;
  // The image leaving this element is in geometric order.
  if (filter.IsEnabled()) state.tapsXGeometry = state.tapsYGeometry = 0;
  return 0;
}

int CTapSortFunc::Execute(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RunFilter(*request, *data.m_pFilter);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

CFuncObj* CreateTapSortFunc(CDriver& driver) { return new CTapSortFunc(driver); }

}  // namespace zo
