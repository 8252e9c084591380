// zo::CSoftScalerFunc: the front end of the software scaler in the processing chain.
#include "imageproc/soft_scaler_func.h"

#include <climits>
#include <vector>

#include "driver_framework/driver.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/request_format_state.h"
#include "support/exceptions.h"

namespace zo {
namespace {

using fe::kRWF;
// Puts a scaling filter into the processing chain and exposes its settings as features of the
// image destination. The constructor registers a callback and builds the features; the callback
// then only decides which of them are visible. Prepare copies the feature values into the filter
// that belongs to the request's number, and UpdateBufferLayout and Execute work from that filter
// without reading the features again. Prepare therefore has to come first for a request. Layout
// and execution calls are passed on to the successor in the chain, if there is one.
constexpr int kInvalidParameter = -2021;  // DMR_INVALID_PARAMETER

// The owner passed at registration is looked up only as a check, because ScalerModeChanged is
// static and works from the changed feature alone. A missing owner or a zero handle gives
// kInvalidParameter before any feature is touched.
int64_t ScalerModeChangedHandler(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                                 unsigned int paramCount) {
  if (ObjectFromDefaults<CSoftScalerFunc>(defaults, defaultCount) == nullptr) return kInvalidParameter;
  const int changed = fe::HandleParam(params, paramCount);
  if (changed == 0) return kInvalidParameter;
  return CSoftScalerFunc::ScalerModeChanged(HOBJ(changed));
}

// Methods and properties are excluded from the search, so a property of the same name cannot be
// returned in place of a list. A nonzero search code goes to raiseException on the searched list.
HOBJ FindChild(HOBJ list, const char* name) {
  HOBJ found = -1;
  const int code = zoPropListFindComp(&found, list, name, smIgnoreMethods | smIgnoreProperties, 0, 0);
  if (code != 0) ComponentRef(list).raiseException(code);
  return found;
}

// Sets the flag on the list itself and then on its components. An empty list has no first child to
// start from, so the walk is left out.
void SetInvisibleTree(HOBJ listComponent, bool invisible) {
  fe::SetInvisible(listComponent, invisible);
  const HOBJ first = ComponentRef(listComponent).firstChild();
  if (first == ComponentRef::kNoObject) return;
  ForEachComponent(first, [invisible](HOBJ h) { fe::SetInvisible(h, invisible); });
}

void ConfigureAoiEntry(HOBJ entry, int32_t minimum, int32_t value, const char* doc) {
  ComponentRef p(entry);
  fe::SetLimits(p, minimum, 10000);
  p.writeI(value).setDocString(doc);
}

}  // namespace

// The filter keeps a pointer into the owner, so this data must not outlive the CSoftScalerFunc it
// was made for.
CSoftScalerFunc::CData::CData(CSoftScalerFunc& owner) : m_pFilter(std::make_unique<CFltSoftScaler>()) {
  m_pFilter->AttachSkipStatistics(&owner.GetSkipStatistics());
}

CSoftScalerFunc::CData::~CData() = default;

// The handler is registered before the features because BuildFeatures needs its handle to attach
// the callbacks.
CSoftScalerFunc::CSoftScalerFunc(CDriver& driver) : CImageProcFunc(&driver, "SoftScaler") {
  const ComponentRef handler = fe::RegisterHandler(driver, "ScalerModeChangedHandler", &ScalerModeChangedHandler, this);
  BuildFeatures(driver, handler.handle());
}

// The filters point at the statistics of this object: drop them first.
CSoftScalerFunc::~CSoftScalerFunc() {
  m_data.clear();
  m_pDefaultData.reset();
}

void CSoftScalerFunc::BuildFeatures(CDriver& driver, HOBJ handler) {
  const HOBJ destination = FindChild(driver.GetDefaultSetting(), "ImageDestination");
  ComponentRef mode = fe::RegisterInt(destination, sMode, "ScalerMode", kRWF, {{"Off", 0}, {"On", 1}},
                                      "Enables the scaling filter", 0);
  ComponentRef interpolation = fe::RegisterInt(
      destination, sInterpolation, "ScalerInterpolationMode", kRWF,
      {{"NearestNeighbor", 0}, {"Linear", 1}, {"Cubic", 2}},
      "The interpolation mode will only be taken into account when the scaling is done in software. See "
      "'ScalerMode' for details",
      0);
  ComponentRef aoiEnable = fe::RegisterInt(destination, sAoiEnable, "ScalerAoiEnable", kRWF, {{"Off", 0}, {"On", 1}},
                                           "Enable/Disable selecting an AOI to scale from", 0);
  // The AOI is a clone of the driver's internal list, so the limits and texts set below go to the
  // clone's entries. Entries 0 to 3 are X, Y, width and height, the order in which Prepare reads
  // them.
  ComponentRef aoi = ComponentRef(destination).cloneList(ComponentRef(FindChild(driver.GetInternalList(), "Aoi")),
                                                         "ScalerAoi", sAoi);
  const HOBJ aoiFirst = aoi.firstChild();
  ConfigureAoiEntry(fe::EntryOf(aoiFirst, 0), 0, 0, "The X-offset of the AOI used to scale from");
  ConfigureAoiEntry(fe::EntryOf(aoiFirst, 1), 0, 0, "The Y-offset of the AOI used to scale from");
  ConfigureAoiEntry(fe::EntryOf(aoiFirst, 2), 4, 320, "The width of the AOI used to scale from");
  ConfigureAoiEntry(fe::EntryOf(aoiFirst, 3), 4, 240, "The height of the AOI used to scale from");
  const struct {
    int slot;
    const char* name;
    int32_t minimum;
    int32_t value;
    const char* doc;
  } sizes[2] = {{sWidth, "ImageWidth", 64, 640, "The desired width of the image after the scaling process"},
                {sHeight, "ImageHeight", 48, 480, "The desired height of the image after the scaling process"}};
  for (const auto& s : sizes) {
    ComponentRef p = ComponentRef(destination).registerProperty(s.name, vtInt, kRWF, 1, std::string(), s.slot);
    fe::SetLimits(p, s.minimum, INT_MAX);
    p.writeI(1, -3).writeI(s.value).setDocString(s.doc).setVisibility(cvExpert);
  }
  for (ComponentRef* p : {&mode, &interpolation, &aoiEnable}) p->setVisibility(cvExpert);
  fe::SetVisibilityTree(aoi.handle(), cvExpert);
  const ComponentRef method(handler);
  // Only these two features carry the callback, since they are the two whose values
  // ScalerModeChanged reads to decide visibility.
  mode.registerCallback(method, 0);
  aoiEnable.registerCallback(method, 0);
}

// The changed handle serves as the way to its neighbours, which are found by slot. The AOI list
// needs both switches: with ScalerMode On and ScalerAoiEnable Off, the enable switch is visible
// but the AOI stays hidden. An Ezo exception is turned into its code and does not leave the
// callback.
int CSoftScalerFunc::ScalerModeChanged(HOBJ changed) {
  try {
    const bool on = ComponentRef(fe::EntryOf(changed, sMode)).readI() != 0;
    for (int slot : {sInterpolation, sHeight, sWidth, sAoiEnable}) fe::SetInvisible(fe::EntryOf(changed, slot), !on);
    const bool aoiOn = ComponentRef(fe::EntryOf(changed, sAoiEnable)).readI() != 0;
    SetInvisibleTree(fe::EntryOf(changed, sAoi), !(on && aoiOn));
  } catch (const Ezo& e) {
    return e.code();
  }
  return 0;
}

int CSoftScalerFunc::Prepare(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  CFltSoftScaler& filter = *data.m_pFilter;
  const HOBJ first = ComponentRef(request->GetSettingEntry(4)).firstChild();
  auto read = [first](int slot) { return ComponentRef(fe::EntryOf(first, slot)).readI(); };
  const bool run = read(sMode) != 0;
  RequestFormatState& state = FormatStateOf(*request);
  // The accepted formats must be narrowed before the base class Prepare runs, and only when
  // scaling is on, so that a switched-off scaler puts no restriction on the request.
  if (run) {
    const auto& formats = filter.GetSupportedInputFormats();
    RestrictAcceptedFormats(state, std::vector<int32_t>(formats.begin(), formats.end()));
  }
  // A failure returns here before the filter is changed. The output format below is read from the
  // state only after this call.
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  filter.SetOutputFormat(state.currentPixelFormat);
  int width = 0;
  int height = 0;
  filter.GetDestinationSize(&width, &height);
  const bool aoiOn = read(sAoiEnable) != 0;
  if (aoiOn) {
    const HOBJ aoiFirst = ComponentRef(fe::EntryOf(first, sAoi)).firstChild();
    auto aoi = [aoiFirst](int slot) { return ComponentRef(fe::EntryOf(aoiFirst, slot)).readI(); };
    filter.SetAOI(aoi(0), aoi(1), aoi(2), aoi(3));
  } else {
    filter.SetAOI(0, 0, width, height);
  }
  filter.SetAOIEnable(aoiOn);
  // With scaling off, the filter keeps its earlier interpolation mode and destination size.
  if (run) {
    filter.SetInterpolationMode(read(sInterpolation));
    filter.SetDestinationSize(read(sWidth), read(sHeight));
  }
  // One more output buffer is counted only if SetEnabled returns true.
  state.outputBufferCount += filter.SetEnabled(run) ? 1 : 0;
  return 0;
}

// The filter runs before the successor, and the returned code is the successor's, or 0 at the end
// of the chain.
int CSoftScalerFunc::Execute(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RunFilter(*request, *data.m_pFilter);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

// Only the size changes here: the buffer is installed with the layout's own pixel format and the
// destination size held by the filter. With a disabled filter or no layout, the request goes on
// unchanged.
int CSoftScalerFunc::UpdateBufferLayout(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  CImageLayout2D* layout = request->GetImageLayout();
  if (data.m_pFilter->IsEnabled() && layout) {
    int width = 0;
    int height = 0;
    data.m_pFilter->GetDestinationSize(&width, &height);
    m_pDriver->InstallBuffer(*request, layout, layout->GetPixelFormat(), width, height, 0, 0, 0, 0);
    request->SetCurrentImageLayout(layout);
  }
  return m_pSucc ? m_pSucc->UpdateBufferLayout(request) : 0;
}

// The new object is handed over as a raw pointer, so the caller has to take ownership; the two
// unnamed arguments have no effect.
CFuncObj* CreateSoftScalerFunc(CDriver& driver, int, CFuncObj*) { return new CSoftScalerFunc(driver); }

}  // namespace zo
