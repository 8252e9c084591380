// zo::CImageProcFuncChannelSplit: the front end of the channel-split filter.
#include "imageproc/image_proc_func_channel_split.h"

#include <vector>

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/request_format_state.h"
#include "support/exceptions.h"

namespace zo {
namespace {

// Lets a user rearrange or extract the channels of an image and carries the settings into a filter
// for each request. The constructor registers this handler with the object as default parameter
// and then builds the property list, so a change of the enable or mode property ends up in
// PropertyChanged, which only adjusts visibility. Prepare restricts the accepted formats, calls
// the base Prepare and configures the filter from the format found afterwards. It then replaces
// that format in the shared state by the single-channel one, and Execute runs the filter and
// passes the request on.
int64_t ChannelSplitPropertyChangedHandler(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                                           unsigned int paramCount) {
  return ObjectHandlerCall(&CImageProcFuncChannelSplit::PropertyChanged, fe::HandleParam(params, paramCount),
                           defaults, defaultCount);
}

}  // namespace

// Gives null for an object without a driver, so callers have to check the result.
LogMsgWriter* ObjectHandlerLogWriter(CImageProcFuncChannelSplit& object) {
  return object.GetDriver() ? object.GetDriver()->GetLogWriter() : nullptr;
}

CImageProcFuncChannelSplit::CData::CData(CImageProcFuncChannelSplit& owner)
    : m_pFilter(std::make_unique<CFltChannelSplit>()) {
  m_pFilter->AttachSkipStatistics(&owner.GetSkipStatistics());
}

CImageProcFuncChannelSplit::CData::~CData() = default;

CImageProcFuncChannelSplit::CImageProcFuncChannelSplit(CDriver& driver) : CImageProcFunc(&driver, "ChannelSplit") {
  // The handler must exist before the features are built, because BuildFeatures attaches it to two
  // of them.
  const ComponentRef handler = fe::RegisterHandler(driver, "ChannelSplitPropertyChangedHandler",
                                                      &ChannelSplitPropertyChangedHandler, this);
  BuildFeatures(handler.handle());
}

CImageProcFuncChannelSplit::~CImageProcFuncChannelSplit() {
  // The filters point to the owner's skip statistics. Dropping them in the destructor body ends
  // them while the base class part of this object is still intact.
  m_data.clear();
  m_pDefaultData.reset();
}

void CImageProcFuncChannelSplit::BuildFeatures(HOBJ handler) {
  // Prepare finds the list again through the same kListIndex, so both places have to agree.
  ComponentRef list = ComponentRef(GetImageProcessingList()).createList(GetName(), 0, fe::kRW, kListIndex);
  list.setDocString(
      "Features of this filter will allow to re-arrange pixel data of various multi-channel formats into a single "
      "channel buffer");
  const HOBJ l = list.handle();
  const std::string none;
  ComponentRef enable = fe::RegisterInt(l, csEnable, "ChannelSplitEnable", fe::kRWF, none,
                                           {{"On", 1}, {"Off", 0}}, "Enables the filter", 0);
  enable.setRepresentation(fe::kRepresentationBoolean);
  // Mode and channel index start invisible because the filter is off by default. PropertyChanged
  // reveals them when they matter.
  ComponentRef mode = fe::RegisterInt(
      l, csMode, "ChannelSplitMode", fe::kRWF | cfInvisible, none,
      {{"Vertical", csmVertical}, {"Horizontal", csmHorizontal}, {"ExtractSingle", csmExtractSingle}},
      "Defines the way the data will be processed. In 'Vertical' mode the channels will be re-arranged one after the "
      "other thus the resulting image will have the same width but 'channel count' times more lines then the input "
      "image. In 'Horizontal' mode, the resulting image will have the same height but 'channel count' times more "
      "pixels per line. In 'ExtractSingle' only one selectable channel will be extracted and forwarded.",
      csmVertical);
  ComponentRef index = fe::RegisterInt(
      l, csChannelIndex, "ChannelSplitChannelIndex", fe::kRWF | cfInvisible, none, {},
      "If 'ChannelSplitMode' is set to 'ExtractSingle' this property will define which channel shall be extracted.",
      0);
  // Index -2 sets the lower limit and index -1 the upper one, so channels 0 to 3 can be selected.
  index.writeI(0, -2);
  index.writeI(3, -1);
  ComponentRef deinterlace = fe::RegisterInt(
      l, csDeinterlaceEnable, "ChannelSplitDeinterlaceEnable", fe::kRWF, none, {{"On", 1}, {"Off", 0}},
      "Enables deinterlacing within this filter. If Active odd and even lines within the image will also be "
      "split(for Bayer data every 2 lines will be considered to belong to one frame)",
      0);
  deinterlace.setRepresentation(fe::kRepresentationBoolean);
  fe::SetVisibilityTree(l, fe::kVisibilityExpert);
  const ComponentRef method(handler);
  // Only these two properties influence the visibility of others, so the remaining ones need no
  // callback.
  enable.registerCallback(method, 0);
  mode.registerCallback(method, 0);
}

// The handle received is that of a list entry, and the other entries are reached from it by slot.
// An Ezo exception ends here as a log entry, and the result is 0 either way, so the caller does
// not learn of a failure.
int CImageProcFuncChannelSplit::PropertyChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    const bool on = ComponentRef(fe::EntryOf(h, csEnable)).readI() != 0;
    const int32_t mode = ComponentRef(fe::EntryOf(h, csMode)).readI();
    fe::SetInvisible(fe::EntryOf(h, csMode), !on);
    // The channel index has a meaning only for a single extracted channel: with the filter on it
    // is hidden in Vertical mode and shown in ExtractSingle mode.
    fe::SetInvisible(fe::EntryOf(h, csChannelIndex), !(on && mode == csmExtractSingle));
    fe::SetInvisible(fe::EntryOf(h, csDeinterlaceEnable), !on);
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncChannelSplit::PropertyChanged", e);
  }
  return 0;
}

int CImageProcFuncChannelSplit::Prepare(CProcHead* request) {
  CFltChannelSplit& filter = *static_cast<CData&>(*GetData(request->GetNumber())).m_pFilter;
  const HOBJ first = fe::FeatureListEntry(*request, kListIndex);
  auto read = [first](int slot) { return ComponentRef(fe::EntryOf(first, slot)).readI(); };
  const bool run = read(csEnable) == 1;
  RequestFormatState& state = FormatStateOf(*request);
  if (run) {
    const auto& supported = filter.GetSupportedInputFormats();
    // The restriction must come before the base Prepare, while the resulting currentPixelFormat is
    // read only after it.
    RestrictAcceptedFormats(state, std::vector<int32_t>(supported.begin(), supported.end()));
  }
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  if (run) {
    // The input format has to be taken here, before the state is overwritten further down;
    // otherwise the filter would record its own output format as input.
    filter.m_inputPixelFormat = state.currentPixelFormat;
    filter.m_mode = read(csMode);
    filter.m_channelIndex = read(csChannelIndex);
    filter.m_deinterlace = read(csDeinterlaceEnable) == 1;
  }
  state.outputBufferCount += filter.SetEnabled(run) ? 1 : 0;
  if (run) {
    const int output = CFltPixelProcessingBase::GetChannelPixelFormat(state.currentPixelFormat);
    filter.SetOutputFormat(output);
    // Elements that read the state after this point see the format of one channel instead of the
    // multi-channel input.
    state.currentPixelFormat = output;
  }
  return 0;
}

int CImageProcFuncChannelSplit::Execute(CProcHead* request) {
  // RunFilter is called for disabled filters too; the enabled state set in Prepare travels with
  // the filter.
  RunFilter(*request, *static_cast<CData&>(*GetData(request->GetNumber())).m_pFilter);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

CFuncObj* CreateImageProcFuncChannelSplit(CDriver& driver, int, CFuncObj*) {
  return new CImageProcFuncChannelSplit(driver);
}

}  // namespace zo
