// zo::CImageProcFuncWatermark: the front end of the watermark filter in the processing chain.
#include "imageproc/image_proc_func_watermark.h"

#include <climits>
#include <vector>

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/request_format_state.h"
#include "support/exceptions.h"

namespace zo {
namespace {

using fe::kRWF;

// Has the plain function signature that RegisterHandler takes and turns the call into a member
// call. fe::HandleParam takes the changed property's handle out of the parameters, and
// ObjectHandlerCall forwards it to PropertyChanged.
int64_t WatermarkPropHandler(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                             unsigned int paramCount) {
  return ObjectHandlerCall(&CImageProcFuncWatermark::PropertyChanged, fe::HandleParam(params, paramCount), defaults,
                           defaultCount);
}

// Copies the filter's format collection into the vector that RestrictAcceptedFormats takes in
// Prepare.
std::vector<int32_t> SupportedFormats(const CFltBase& filter) {
  const auto& formats = filter.GetSupportedInputFormats();
  return std::vector<int32_t>(formats.begin(), formats.end());
}

}  // namespace

// Returns null when the object has no driver, so a caller must be ready to go without a writer.
LogMsgWriter* ObjectHandlerLogWriter(CImageProcFuncWatermark& object) {
  return object.GetDriver() ? object.GetDriver()->GetLogWriter() : nullptr;
}

// The filter is given a pointer to the owner's skip statistics, so this data must not outlive the
// owner.
CImageProcFuncWatermark::CData::CData(CImageProcFuncWatermark& owner) : m_pFilter(std::make_unique<CFltWatermark>()) {
  m_pFilter->AttachSkipStatistics(&owner.GetSkipStatistics());
}

CImageProcFuncWatermark::CData::~CData() = default;

// The handler is registered before the features because BuildFeatures attaches it to the mode
// properties by its handle.
CImageProcFuncWatermark::CImageProcFuncWatermark(CDriver& driver)
    : CImageProcFunc(&driver, "WatermarkGenerator"), m_driver(driver) {
  const ComponentRef handler = fe::RegisterHandler(driver, "WatermarkPropHandler", &WatermarkPropHandler, this);
  BuildFeatures(handler.handle());
}

CImageProcFuncWatermark::~CImageProcFuncWatermark() { m_data.clear(); }

// Registers the filter's properties at fixed slots. PropertyChanged and ConfigureFilter find them
// again by slot, not by name, so a property must keep the slot under which these two read it.
void CImageProcFuncWatermark::BuildFeatures(HOBJ handler) {
  const ComponentRef list = fe::CreateFeatureList(GetImageProcessingList(), GetName(), kListIndex,
                                                  "Features of this filter will allow to add a watermark to an image");
  const HOBJ l = list.handle();
  ComponentRef enable = fe::RegisterInt(l, wmEnable, "WatermarkEnable", kRWF, {{"On", 1}, {"Off", 0}}, "Enables the filter", 0);
  enable.setRepresentation(fe::kRepresentationBoolean);
  fe::RegisterInt(l, wmLayout, "WatermarkLayout", kRWF, {{"Cross-hair", 0}},
                  "Allows the selection of the layout for the watermark to be added to the image", 0);
  ComponentRef positionMode = fe::RegisterInt(l, wmPositionMode, "WatermarkPositionMode", kRWF, {{"Centered", 0}, {"User", 1}},
                  "Allows the selection of the position for the watermark to be added to the image", 0);
  const char* const axisDoc[2] = {
      "When 'WatermarkPositionMode' is set to 'User' this property defines the X-position of the watermark",
      "When 'WatermarkPositionMode' is set to 'User' this property defines the Y-position of the watermark"};
  const char* const axisName[2] = {"WatermarkPositionUserX", "WatermarkPositionUserY"};
  // X and Y differ only in name and text. The slot is computed as wmPositionUserX + axis, so
  // wmPositionUserY has to follow wmPositionUserX directly in the enumeration.
  for (int axis = 0; axis < 2; ++axis) {
    ComponentRef p = ComponentRef(l).registerProperty(axisName[axis], vtInt, kRWF, 1, std::string(), wmPositionUserX + axis);
    fe::SetLimits(p, 0, INT_MAX);
    p.writeI(0).setDocString(axisDoc[axis]);
  }
  ComponentRef colorMode = fe::RegisterInt(l, wmColorMode, "WatermarkColorMode", kRWF,
      {{"Standard", 0}, {"Inverted", 1}, {"User", 2}},
      "This property defines how the watermark is generated. 'Standard' will add 25% of the current pixel formats value "
      "range to each pixel belonging to the watermark(this can result in clipping effects), 'Inverted' will invert all "
      "pixels in the image belonging to the watermark and 'User' will replace all pixels by a user defined value", 0);
  // Holds four values, one per channel. The format prints them as four hexadecimal digits, which
  // just fits the upper limit: 65535 appears as 0xffff.
  ComponentRef colorUser = ComponentRef(l).registerProperty("WatermarkColorUser", vtInt, kRWF | cfShouldBeDisplayedAsList,
                                                            4, "0x%04x", wmColorUser);
  fe::SetLimits(colorUser, 0, 65535);
  colorUser.writeI(0, 0).setDocString(
      "This property defines a custom intensity per channel for the watermark. Values larger than the max. value of the "
      "corresponding channel will get truncated");
  ComponentRef thicknessMode = fe::RegisterInt(l, wmThicknessMode, "WatermarkThicknessMode", kRWF, {{"Standard", 0}, {"User", 1}},
                  "Allows the selection of the thickness for the watermark to be added to the image", 0);
  ComponentRef thickness = ComponentRef(l).registerProperty("WatermarkThicknessUser", vtInt, kRWF, 1, std::string(), wmThicknessUser);
  // The default of 1 written below equals the thickness that ConfigureFilter uses in 'Standard'
  // mode, so switching to 'User' changes nothing until a value is entered.
  fe::SetLimits(thickness, 1, 500);
  thickness.writeI(1).setDocString(
      "When 'WatermarkThicknessMode' is set to 'User' this property defines the thickness of the watermark");
  // Runs after the last registration, when the whole list is in place.
  fe::SetVisibilityTree(l, fe::kVisibilityExpert);
  const ComponentRef method(handler);
  // Only these four properties decide what is visible. The layout and the user values have no
  // callback because PropertyChanged does not derive anything from them.
  for (ComponentRef* p : {&enable, &positionMode, &colorMode, &thicknessMode}) p->registerCallback(method, 0);
}

// Recomputes the visibility of the list from scratch, whichever property triggered the call. With
// the filter on and the position mode at 1, both user positions are shown; switching the filter
// off hides them but leaves their values alone, so they return unchanged when it is switched on
// again.
int CImageProcFuncWatermark::PropertyChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    const bool on = ComponentRef(fe::EntryOf(h, wmEnable)).readI() != 0;
    fe::SetInvisible(fe::EntryOf(h, wmLayout), !on);
    fe::SetInvisible(fe::EntryOf(h, wmPositionMode), !on);
    const bool userPosition = ComponentRef(fe::EntryOf(h, wmPositionMode)).readI() == 1;
    // A user value needs two conditions: the filter is on and its own mode selects 'User'. The
    // colour and thickness values below follow the same pattern.
    fe::SetInvisible(fe::EntryOf(h, wmPositionUserX), !(userPosition && on));
    fe::SetInvisible(fe::EntryOf(h, wmPositionUserY), !(userPosition && on));
    const bool userColor = ComponentRef(fe::EntryOf(h, wmColorMode)).readI() == 2;
    fe::SetInvisible(fe::EntryOf(h, wmColorMode), !on);
    fe::SetInvisible(fe::EntryOf(h, wmColorUser), !(userColor && on));
    const bool userThickness = ComponentRef(fe::EntryOf(h, wmThicknessMode)).readI() == 1;
    fe::SetInvisible(fe::EntryOf(h, wmThicknessMode), !on);
    fe::SetInvisible(fe::EntryOf(h, wmThicknessUser), !(userThickness && on));
  } catch (const Ezo& e) {
    // The failure is logged and the method still returns 0, so the write that triggered the
    // callback does not see it. Entries handled before the exception keep their new visibility.
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncWatermark::PropertyChanged", e);
  }
  return 0;
}

// Sets up the filter of this request in two phases. Before the base class call it announces which
// formats it accepts and whether it needs a buffer; afterwards it reads the resulting pixel format
// and copies the settings into the filter.
int CImageProcFuncWatermark::Prepare(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  const HOBJ first = fe::FeatureListEntry(*request, kListIndex);
  const bool run = ComponentRef(fe::EntryOf(first, wmEnable)).readI() == 1;
  RequestFormatState& state = FormatStateOf(*request);
  // Only an active filter narrows the accepted formats; a disabled one must not limit the rest of
  // the chain.
  if (run) RestrictAcceptedFormats(state, SupportedFormats(*data.m_pFilter));
  // SetEnabled is called with false as well, because the filter object stays with the request data
  // and could still be enabled from an earlier use. Its return value decides whether one more
  // output buffer is counted.
  state.outputBufferCount += data.m_pFilter->SetEnabled(run) ? 1 : 0;
  // An error from the base class is passed on unchanged, and the filter then keeps its earlier
  // output format and settings.
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  if (!run) return 0;
  // The current pixel format is read only here, after the base class call has succeeded.
  data.m_pFilter->SetOutputFormat(state.currentPixelFormat);
  ConfigureFilter(*data.m_pFilter, first);
  return 0;
}

// Copies the property values into the filter, so that Execute works with the values found during
// Prepare and does not read the properties again.
void CImageProcFuncWatermark::ConfigureFilter(CFltWatermark& filter, HOBJ first) {
  auto read = [first](int slot) { return ComponentRef(fe::EntryOf(first, slot)).readI(); };
  filter.m_layout = read(wmLayout);
  filter.m_positionMode = read(wmPositionMode);
  filter.m_positionY = read(wmPositionUserY);
  filter.m_positionX = read(wmPositionUserX);
  filter.m_colorMode = read(wmColorMode);
  // The colours are read only in 'User' mode. In the other modes the filter keeps whatever colours
  // it had before.
  if (filter.m_colorMode == 2) {
    const ComponentRef colors(fe::EntryOf(first, wmColorUser));
    // The size comes from the property and not from a constant, so the loop follows the number of
    // values actually held.
    std::vector<int> values(size_t(fe::ValueCount(colors.handle())));
    for (size_t i = 0; i < values.size(); ++i) values[i] = colors.readI(int(i));
    filter.SetUserColor(values);
  }
  filter.m_thicknessMode = read(wmThicknessMode);
  // In 'Standard' mode the user value is ignored: with 20 entered, mode 0 gives a thickness of 1
  // and mode 1 gives 20.
  filter.m_thickness = filter.m_thicknessMode == 1 ? read(wmThicknessUser) : 1;
}

// Runs the filter that Prepare set up for the same request number, then hands the request on. The
// filter is called without a check of the enable property, as that state was already stored in it
// by SetEnabled. The last element of the chain returns 0.
int CImageProcFuncWatermark::Execute(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RunFilter(*request, *data.m_pFilter);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

// The object comes from new, so ownership passes to the caller. The other two parameters are not
// used.
CFuncObj* CreateImageProcFuncWatermark(CDriver& driver, int, CFuncObj*) { return new CImageProcFuncWatermark(driver); }

}  // namespace zo
