// zo::CImageRotateFunc: the front end of the rotation filter in the processing chain.
#include "imageproc/image_rotate_func.h"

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

// Adapts the callback signature to the member function: the changed property's handle is taken
// from the parameters and passed to PropertyChanged.
int64_t RotationPropHandler(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                            unsigned int paramCount) {
  return ObjectHandlerCall(&CImageRotateFunc::PropertyChanged, fe::HandleParam(params, paramCount), defaults,
                           defaultCount);
}

}  // namespace

LogMsgWriter* ObjectHandlerLogWriter(CImageRotateFunc& object) {
  return object.GetDriver() ? object.GetDriver()->GetLogWriter() : nullptr;
}

// The filter is a direct member of the request data and points at the statistics of the owner,
// which therefore has to live longer than this data.
CImageRotateFunc::CData::CData(CImageRotateFunc& owner) { m_filter.AttachSkipStatistics(&owner.GetSkipStatistics()); }

CImageRotateFunc::CData::~CData() = default;

// The handler has to exist first, since BuildFeatures attaches it to the enable property.
CImageRotateFunc::CImageRotateFunc(CDriver& driver) : CImageProcFunc(&driver, "Rotation") {
  const ComponentRef handler = fe::RegisterHandler(driver, "RotationPropHandler", &RotationPropHandler, this);
  BuildFeatures(handler.handle());
}

// The filters point at the statistics of this object: drop them first.
CImageRotateFunc::~CImageRotateFunc() {
  m_data.clear();
  m_pDefaultData.reset();
}

void CImageRotateFunc::BuildFeatures(HOBJ handler) {
  const ComponentRef list =
      fe::CreateFeatureList(GetImageProcessingList(), GetName(), kListIndex,
                            "Features of this filter will allow to rotate the image before passing it back to the application");
  const HOBJ l = list.handle();
  ComponentRef enable = ComponentRef(l).registerProperty("RotationEnable", vtInt, kRWF, 1, std::string(), rEnable);
  enable.addTranslationEntry("Off", 0).addTranslationEntry("On", 1);
  enable.setDocString("Enables the filter").setRepresentation(fe::kRepresentationBoolean);
  // The angle is a floating-point value shown with three decimals, so the default below appears as
  // 90.000.
  ComponentRef angle = ComponentRef(l).registerProperty("RotationAngle", vtDouble, kRWF, 1, "%.3f", rAngle);
  angle.writeF(0.0, -2).writeF(360.0, -1);
  angle.writeF(90.0).setDocString("Defines the desired rotation value in degrees (counterclockwise)");
  // The callback sits on the enable property alone, because the angle does not influence the
  // visibility of anything.
  enable.registerCallback(ComponentRef(handler), 0);
}

// Shows the angle only while the filter is on. Its value is not touched, so it survives switching
// off and on. A failure is logged and 0 is returned all the same.
int CImageRotateFunc::PropertyChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    const bool on = ComponentRef(fe::EntryOf(h, rEnable)).readI() == 1;
    fe::SetInvisible(fe::EntryOf(h, rAngle), !on);
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CImageRotateFunc::PropertyChanged", e);
  }
  return 0;
}

// Announces the accepted formats and the extra buffer before the base class call, and picks up the
// resulting format and the angle after it. If the base class reports an error, the angle and
// output format of the filter stay as they were.
int CImageRotateFunc::Prepare(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  const HOBJ first = fe::FeatureListEntry(*request, kListIndex);
  const bool active = ComponentRef(fe::EntryOf(first, rEnable)).readI() != 0;
  RequestFormatState& state = FormatStateOf(*request);
  if (active) {
    const auto& formats = data.m_filter.GetSupportedInputFormats();
    RestrictAcceptedFormats(state, std::vector<int32_t>(formats.begin(), formats.end()));
  }
  // Also called for an inactive filter, so that one left enabled by an earlier use of this request
  // data is switched off.
  state.outputBufferCount += data.m_filter.SetEnabled(active) ? 1 : 0;
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  if (active) {
    data.m_filter.SetOutputFormat(state.currentPixelFormat);
    // The angle is copied here; a later change of the property reaches this request only when it
    // is prepared again.
    data.m_filter.m_angle = ComponentRef(fe::EntryOf(first, rAngle)).readF();
  }
  return 0;
}

// Relies on Prepare having set the filter's enabled state, format and angle for this request
// number. The successor runs afterwards, and its result is returned.
int CImageRotateFunc::Execute(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RunFilter(*request, data.m_filter);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

// A rotation can change the size of the image, so the layout is adjusted before the successors see
// it. It needs the enabled state and the angle, and so has to follow Prepare. When the filter is
// off or the request has no layout, the call is just passed on.
int CImageRotateFunc::UpdateBufferLayout(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  CImageLayout2D* layout = request->GetImageLayout();
  if (data.m_filter.IsEnabled() && layout) {
    int width = 0;
    int height = 0;
    // The new size goes into local variables first, because InstallBuffer then changes the very
    // layout from which it is calculated. The pixel format stays the same.
    data.m_filter.GetOutputDimension(layout, &width, &height);
    m_pDriver->InstallBuffer(*request, layout, layout->GetPixelFormat(), width, height, 0, 0, 0, 0);
    request->SetCurrentImageLayout(layout);
  }
  return m_pSucc ? m_pSucc->UpdateBufferLayout(request) : 0;
}

// Ownership of the new object passes to the caller; the unnamed parameters are ignored.
CFuncObj* CreateImageRotateFunc(CDriver& driver, int, CFuncObj*) { return new CImageRotateFunc(driver); }

}  // namespace zo
