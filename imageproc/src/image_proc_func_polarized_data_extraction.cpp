// zo::CImageProcFuncPolarizedDataExtraction: the front end of the polarised-data extraction filter.
#include "imageproc/image_proc_func_polarized_data_extraction.h"

#include <vector>

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/request_format_state.h"
#include "support/exceptions.h"

namespace zo {
namespace {

using P = CImageProcFuncPolarizedDataExtraction;
using fe::kRWF;
// Properties with these flags start out invisible. PropertyChanged later reveals the mode,
// interpolation, channel index and limits as the settings call for them.
constexpr int kHidden = kRWF | cfInvisible;

// Adapts the callback signature to the member function; the handle of the changed property is the
// one argument taken from the parameter array.
int64_t PropertyChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                            unsigned int paramCount) {
  return ObjectHandlerCall(&P::PropertyChanged, fe::HandleParam(params, paramCount), defaults, defaultCount);
}

int64_t WindowChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                          unsigned int paramCount) {
  return ObjectHandlerCall(&P::WindowChanged, fe::HandleParam(params, paramCount), defaults, defaultCount);
}

const char* const kModeDoc =
    "Defines the way the data will be processed. In 'Vertical' mode the channels will be re-arranged one after the "
    "other thus the resulting image will have a reduced width but 'window width' times more lines then the input "
    "image. In 'Horizontal' mode, the resulting image will have a reduced height but 'window height' times more "
    "pixels per line. In 'ExtractSingle' only one selectable pixel from a user defined window will be extracted and "
    "forwarded. In 'MinimumValue' the pixel with the minimum value from a user defined window will be extracted an "
    "forwarded. In 'MeanValue' mode the mean value of all pixels within certain limits will be calculated and "
    "forwarded from a user defined window. In '2By2' mode the resulting image will have the same dimensions as the "
    "input image but the pixels of a 2 by 2 region will be rearranged into 2 by 2 macro blocks. In "
    "'DegreeOfPolarization' mode the degree of the polarization in the image is visualized. In "
    "'AngleOfPolarization' mode the angle of the polarization in the image is visualized. In "
    "'PseudoColorRepresentation' mode the degree and the angle of the polarization in the image are used to "
    "generate a pseudo-color image to visualize the degree and angle of the polarization in the image. ";

// Registers a single integer with a closed range. The limits are set before the value is written,
// so the initial value should lie within them, as with 2 in the range 1 to 4 for the window width.
ComponentRef RegisterRange(HOBJ list, int slot, const char* name, int flags, int32_t minimum, int32_t maximum,
                           int32_t value, const char* doc) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, flags, 1, std::string(), slot);
  fe::SetLimits(p, minimum, maximum);
  p.writeI(value).setDocString(doc);
  return p;
}

}  // namespace

LogMsgWriter* ObjectHandlerLogWriter(CImageProcFuncPolarizedDataExtraction& object) {
  return object.GetDriver() ? object.GetDriver()->GetLogWriter() : nullptr;
}

// Hands the filter a raw pointer to the owner's scratch layout, which must therefore exist before
// the first CData is created and outlive the last one.
P::CData::CData(P& owner) : m_pFilter(std::make_unique<CFltPolarizedDataExtraction>(owner.m_pScratchLayout.get())) {
  m_pFilter->AttachSkipStatistics(&owner.GetSkipStatistics());
}

P::CData::~CData() = default;

// The driver reference and the scratch layout are initialised before the body runs; BuildFeatures
// needs the former when it registers the handlers.
P::CImageProcFuncPolarizedDataExtraction(CDriver& driver)
    : CImageProcFunc(&driver, "PolarizedDataExtraction"),
      m_driver(driver),
      m_pScratchLayout(std::make_unique<CImageLayout2D>(ibpfMono8)) {
  BuildFeatures();
}

P::~CImageProcFuncPolarizedDataExtraction() { m_data.clear(); }

void P::BuildFeatures() {
  const ComponentRef list = fe::CreateFeatureList(
      GetImageProcessingList(), GetName(), kListIndex,
      "Features of this filter will allow to extract or re-arrange pixel data of various multi-channel formats as "
      "well as from image sensors fitted with polarization filters into a single channel buffer");
  const HOBJ l = list.handle();
  fe::RegisterInt(l, pdEnable, "PolarizedDataExtractionEnable", kRWF, {{"On", 1}, {"Off", 0}}, "Enables the filter", 0)
      .setRepresentation(fe::kRepresentationBoolean);
  // The numbers are what counts: PropertyChanged compares against them and ConfigureFilter passes
  // them to the filter unchanged. Note that the entries aren't in numerical order, as
  // DegreeOfPolarization is 7 and AngleOfPolarization is 6.
  fe::RegisterInt(l, pdMode, "PolarizedDataExtractionMode", kHidden,
                  {{"Vertical", 0}, {"Horizontal", 1}, {"ExtractSingle", 2}, {"MinimumValue", 3}, {"MeanValue", 4},
                   {"2By2", 5}, {"DegreeOfPolarization", 7}, {"AngleOfPolarization", 6}, {"PseudoColorRepresentation", 8}},
                  kModeDoc, 0);
  RegisterRange(l, pdWindowWidth, "PolarizedDataExtractionWindowWidth", kHidden, 1, 4, 2,
                "Defines the width of the window to be considered as a single region. For modes working with a fixed "
                "window width this property will be invisible.");
  RegisterRange(l, pdWindowHeight, "PolarizedDataExtractionWindowHeight", kHidden, 1, 4, 2,
                "Defines the height of the window to be considered as a single region. For modes working with a fixed "
                "window height this property will be invisible.");
  // The range 0 to 3 covers the four pixels of the default 2 by 2 window. WindowChanged adapts it
  // when the window size changes, so the defaults of these three properties have to be altered
  // together.
  RegisterRange(l, pdChannelIndex, "PolarizedDataExtractionChannelIndex", kHidden | cfAlwaysForceClone, 0, 3, 0,
                "If 'PolarizedDataExtractionMode' is set to 'ExtractSingle' this property will define which pixel "
                "from a given window(default: 2 by 2) shall be extracted.")
      .writeI(0, -4);
  fe::RegisterInt(l, pdInterpolationMode, "PolarizedDataExtractionInterpolationMode", kHidden, {{"Off", 0}, {"Linear", 1}},
                  "Defines the interpolation mode for the data extraction. Everything different from 'Off' will "
                  "result in a larger output image. Interpolation will be applied to a "
                  "'PolarizedDataExtractionWindow' of 2 by 2 only.",
                  0);
  RegisterRange(l, pdLowerLimit, "PolarizedDataExtractionLowerLimit", kHidden, 0, 65535, 0,
                "If 'PolarizedDataExtractionMode' is set to 'MeanValue' this property will define the minimum value "
                "for a pixel to be taken into account for the mean calculation.");
  RegisterRange(l, pdUpperLimit, "PolarizedDataExtractionUpperLimit", kHidden, 0, 65535, 255,
                "If 'PolarizedDataExtractionMode' is set to 'MeanValue' this property will define the maximum value "
                "for a pixel to be taken into account for the mean calculation.");
  // Applied after the entries are registered, so that the whole list is there to receive the
  // visibility.
  fe::SetVisibilityTree(l, fe::kVisibilityExpert);
  // Callbacks are attached at the very end because both handlers access several slots, which must
  // be registered by then.
  AttachHandlers(list.firstChild());
}

// Any entry of the list would do as the base for the slot lookup; the first child is passed here.
// The switches that influence visibility share one handler, while the two window dimensions share
// another that adjusts the channel index.
void P::AttachHandlers(HOBJ first) {
  const ComponentRef changed =
      fe::RegisterHandler(m_driver, "PolarizedDataExtractionPropertyChangedHandler", &PropertyChangedStub, this);
  const ComponentRef window =
      fe::RegisterHandler(m_driver, "PolarizedDataExtractionWindowChangedHandler", &WindowChangedStub, this);
  for (int slot : {pdEnable, pdMode, pdInterpolationMode}) ComponentRef(fe::EntryOf(first, slot)).registerCallback(changed, 0);
  for (int slot : {pdWindowWidth, pdWindowHeight}) ComponentRef(fe::EntryOf(first, slot)).registerCallback(window, 0);
}

// Recomputes the visibility from the current enable and mode values instead of looking at which
// property changed, so one handler can serve three properties and repeated calls give the same
// result.
int P::PropertyChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    const bool on = ComponentRef(fe::EntryOf(h, pdEnable)).readI() != 0;
    const int mode = ComponentRef(fe::EntryOf(h, pdMode)).readI();
    fe::SetInvisible(fe::EntryOf(h, pdMode), !on);
    // Interpolation is offered for Vertical, Horizontal and ExtractSingle, the modes 0 to 2. For
    // example, with the filter on and mode 4 it is hidden while both limits are shown; with the
    // filter off, the mode and these options are hidden.
    fe::SetInvisible(fe::EntryOf(h, pdInterpolationMode), !(on && mode >= 0 && mode <= 2));
    fe::SetInvisible(fe::EntryOf(h, pdChannelIndex), !(on && mode == 2));
    fe::SetInvisible(fe::EntryOf(h, pdLowerLimit), !(on && mode == 4));
    fe::SetInvisible(fe::EntryOf(h, pdUpperLimit), !(on && mode == 4));
  } catch (const Ezo& e) {
    // Errors are logged and not passed on, so whoever changed the property gets 0 in any case.
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncPolarizedDataExtraction::PropertyChanged", e);
  }
  return 0;
}

// Keeps the upper end of the channel index range in step with the window, whose pixels are
// numbered from 0 to width times height minus 1.
int P::WindowChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    const int w = ComponentRef(fe::EntryOf(h, pdWindowWidth)).readI();
    const int height = ComponentRef(fe::EntryOf(h, pdWindowHeight)).readI();
    ComponentRef channel(fe::EntryOf(h, pdChannelIndex));
    // Index -1 addresses the maximum, not the value. A 2 by 2 window matches the registered
    // maximum of 3, so nothing is written; changing the width to 4 gives 8 pixels and a new
    // maximum of 7. The comparison avoids a needless write.
    if (w * height != channel.readI(-1) + 1) channel.writeI(w * height - 1, -1);
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncPolarizedDataExtraction::WindowChanged", e);
  }
  return 0;
}

// Settles the formats for one request and loads its settings into the filter. The settings come
// from the request itself, so the filter works with the values that belong to this request.
int P::Prepare(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  const HOBJ first = fe::FeatureListEntry(*request, kListIndex);
  const bool run = ComponentRef(fe::EntryOf(first, pdEnable)).readI() == 1;
  RequestFormatState& state = FormatStateOf(*request);
  if (run) {
    const auto& formats = data.m_pFilter->GetSupportedInputFormats();
    // Narrows the accepted formats before the base class Prepare runs. When the filter is off, the
    // formats are left alone.
    RestrictAcceptedFormats(state, std::vector<int32_t>(formats.begin(), formats.end()));
  }
  // An error leaves before the filter or the buffer count is changed.
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  // Called for both states, so that a filter enabled by an earlier request is switched off again
  // when the feature is off.
  state.outputBufferCount += data.m_pFilter->SetEnabled(run) ? 1 : 0;
  if (run) {
    // The input format has to be stored before currentPixelFormat is replaced below; otherwise the
    // filter would be told the output format as its input.
    data.m_pFilter->m_inputPixelFormat = state.currentPixelFormat;
    ConfigureFilter(*data.m_pFilter, first);
    // From here on the request state carries the single-channel format, which is what later users
    // of this state find.
    state.currentPixelFormat = CFltPixelProcessingBase::GetChannelPixelFormat(state.currentPixelFormat);
  }
  return 0;
}

// Copies the settings into the filter without checking them against each other. It runs only when
// the filter is enabled, so a disabled filter keeps its previous values.
void P::ConfigureFilter(CFltPolarizedDataExtraction& filter, HOBJ first) {
  auto read = [first](int slot) { return ComponentRef(fe::EntryOf(first, slot)).readI(); };
  const int w = read(pdWindowWidth);
  const int c = read(pdChannelIndex);
  const int upper = read(pdUpperLimit);
  const int lower = read(pdLowerLimit);
  const int h = read(pdWindowHeight);
  const int interpolation = read(pdInterpolationMode);
  // The mode number goes through as registered, so the filter and the property's value list must
  // agree on the numbering.
  filter.m_mode = read(pdMode);
  filter.m_interpolation = interpolation;
  filter.m_windowWidth = w;
  filter.m_windowHeight = h;
  // The limits keep w at 1 or more; guard anyway so a bad setting cannot divide by zero.
  filter.m_extractX = w > 0 ? c % w : 0;
  // The channel index counts row by row through the window: the remainder is the column and the
  // quotient the row. With a width of 2, index 3 gives x = 1 and y = 1; with a width of 4, index 6
  // gives x = 2 and y = 1.
  filter.m_extractY = w > 0 ? c / w : 0;
  // The registered range of 0 to 65535 rules out negative limits, so the conversion to unsigned
  // preserves the value.
  filter.m_lowerLimit = uint32_t(lower);
  filter.m_upperLimit = uint32_t(upper);
}

// Relies on Prepare having configured the filter stored for the same request number. RunFilter is
// called whether or not the feature is on; the enabled state was set during Prepare.
int P::Execute(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RunFilter(*request, *data.m_pFilter);
  // The successor's result becomes the result of this call; without a successor it is 0.
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

// Returns a newly allocated object that the caller has to own. The integer and the CFuncObj
// pointer are not used.
CFuncObj* CreateImageProcFuncPolarizedDataExtraction(CDriver& driver, int, CFuncObj*) {
  return new CImageProcFuncPolarizedDataExtraction(driver);
}

}  // namespace zo
