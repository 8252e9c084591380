// zo::CFormatReinterpreterFunc: the front end that lets a buffer be described as another pixel format.
#include "imageproc/format_reinterpreter_func.h"

#include <vector>

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/request_format_state.h"
#include "support/exceptions.h"

namespace zo {
namespace {

int64_t FormatReinterpreterPropertyChangedHandler(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount,
                                                  UParam* params, unsigned int paramCount) {
  return ObjectHandlerCall(&CFormatReinterpreterFunc::PropertyChanged, fe::HandleParam(params, paramCount),
                           defaults, defaultCount);
}

bool KeepsMonoFormat(int32_t mode) { return (mode & 0xFFFF) == ((mode >> 16) & 0xFFFF); }

}  // namespace

LogMsgWriter* ObjectHandlerLogWriter(CFormatReinterpreterFunc& object) {
  return object.GetDriver() ? object.GetDriver()->GetLogWriter() : nullptr;
}

CFormatReinterpreterFunc::CData::CData(CFormatReinterpreterFunc& owner)
    : m_pFilter(std::make_unique<CFltFormatReinterpreter>()) {
  m_pFilter->AttachSkipStatistics(&owner.GetSkipStatistics());
}

CFormatReinterpreterFunc::CData::~CData() = default;

CFormatReinterpreterFunc::CFormatReinterpreterFunc(CDriver& driver) : CImageProcFunc(&driver, "FormatReinterpreter") {
  const ComponentRef handler = fe::RegisterHandler(driver, "FormatReinterpreterPropertyChangedHandler",
                                                      &FormatReinterpreterPropertyChangedHandler, this);
  BuildFeatures(handler.handle());
}

CFormatReinterpreterFunc::~CFormatReinterpreterFunc() {
  m_data.clear();
  m_pDefaultData.reset();
}

void CFormatReinterpreterFunc::BuildFeatures(HOBJ handler) {
  ComponentRef list = ComponentRef(GetImageProcessingList()).createList(GetName(), 0, fe::kRW, kListIndex);
  list.setDocString(
      "This filter will allow pixel data to be treated as a different format. This will NOT modify the actual pixel "
      "data, but will only adjust the buffers describing structure. E.g. when treating Mono8 data as RGB888Packed, "
      "the channel count will change from 1 to 3 and the line pitch will be modified by 3 while the width will be "
      "devided by 3.");
  const HOBJ l = list.handle();
  ComponentRef enable = fe::RegisterInt(
      l, frEnable, "FormatReinterpreterEnable", fe::kRWF, std::string(), {{"Off", 0}, {"On", 1}},
      "When this feature is enabled the buffer format will be treated as a format described by "
      "'FormatReinterpreterMode'",
      0);
  enable.setRepresentation(fe::kRepresentationBoolean);
  ComponentRef mode = fe::RegisterInt(
      l, frMode, "FormatReinterpreterMode", fe::kRWF, "0x%08x",
      {{"Mono8_To_Mono8", ibfrmMono8_To_Mono8},
       {"Mono8_To_RGB888Packed", ibfrmMono8_To_RGB888Packed},
       {"Mono8_To_BGR888Packed", ibfrmMono8_To_BGR888Packed},
       {"Mono10_To_Mono10", ibfrmMono10_To_Mono10},
       {"Mono10_To_RGB101010Packed", ibfrmMono10_To_RGB101010Packed},
       {"Mono12_To_Mono12", ibfrmMono12_To_Mono12},
       {"Mono12_To_RGB121212Packed", ibfrmMono12_To_RGB121212Packed},
       {"Mono14_To_Mono14", ibfrmMono14_To_Mono14},
       {"Mono14_To_RGB141414Packed", ibfrmMono14_To_RGB141414Packed},
       {"Mono16_To_Mono16", ibfrmMono16_To_Mono16},
       {"Mono16_To_RGB161616Packed", ibfrmMono16_To_RGB161616Packed}},
      "Defines the way the pixel data shall be reinterpreted. If the input format does not match the one selected "
      "here this filter does nothing",
      ibfrmMono8_To_RGB888Packed);
  fe::RegisterInt(l, frBayerMosaicParity, "FormatReinterpreterBayerMosaicParity", fe::kRWF | cfInvisible,
                     std::string(),
                     {{"Undefined", -1}, {"Green-red", 0}, {"Red-green", 1}, {"Blue-green", 2}, {"Green-blue", 3}},
                     "Defines the new Bayer parity to attach to the buffer. 'Undefined' will unset the buffers Bayer "
                     "attribute thus will result in a grey(mono) buffer being returned",
                     0);
  const ComponentRef method(handler);
  enable.registerCallback(method, 0);
  mode.registerCallback(method, 0);
}

int CFormatReinterpreterFunc::PropertyChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    const bool on = ComponentRef(fe::EntryOf(h, frEnable)).readI() != 0;
    const int32_t mode = ComponentRef(fe::EntryOf(h, frMode)).readI();
    fe::SetInvisible(fe::EntryOf(h, frMode), !on);
    fe::SetInvisible(fe::EntryOf(h, frBayerMosaicParity), !(on && KeepsMonoFormat(mode)));
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CFormatReinterpreterFunc::PropertyChanged", e);
  }
  return 0;
}

int CFormatReinterpreterFunc::Prepare(CProcHead* request) {
  CFltFormatReinterpreter& filter = *static_cast<CData&>(*GetData(request->GetNumber())).m_pFilter;
  const HOBJ first = fe::FeatureListEntry(*request, kListIndex);
  const bool run = ComponentRef(fe::EntryOf(first, frEnable)).readI() != 0;
  RequestFormatState& state = FormatStateOf(*request);
  if (run) {
    const auto& supported = filter.GetSupportedInputFormats();
    RestrictAcceptedFormats(state, std::vector<int32_t>(supported.begin(), supported.end()));
  }
  state.outputBufferCount += filter.SetEnabled(run) ? 1 : 0;
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  filter.SetOutputFormat(state.currentPixelFormat);
  if (run) {
    filter.m_mode = ComponentRef(fe::EntryOf(first, frMode)).readI();
    filter.m_bayerParity = ComponentRef(fe::EntryOf(first, frBayerMosaicParity)).readI();
  }
  return 0;
}

int CFormatReinterpreterFunc::Execute(CProcHead* request) {
  RunFilter(*request, *static_cast<CData&>(*GetData(request->GetNumber())).m_pFilter);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

CFuncObj* CreateFormatReinterpreterFunc(CDriver& driver, int, CFuncObj*) { return new CFormatReinterpreterFunc(driver); }

}  // namespace zo
