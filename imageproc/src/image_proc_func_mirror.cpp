// zo::CImageProcFuncMirror: the front end of the mirror filter in the processing chain.
#include "imageproc/image_proc_func_mirror.h"

#include <string>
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

// Unpacks the component handle from the callback arguments and lets ObjectHandlerCall route it to
// MirrorOperationModeChanged. The two HOBJ arguments are ignored.
int64_t MirrorOperationModeHandler(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                                   unsigned int paramCount) {
  return ObjectHandlerCall(&CImageProcFuncMirror::MirrorOperationModeChanged, fe::HandleParam(params, paramCount),
                           defaults, defaultCount);
}

// Used for the global, the per-channel and the deprecated mode property, so they share one value
// set. Because cfAllowValueCombinations is set, TopDown and LeftRight can be selected together;
// readers therefore test for non-zero instead of comparing with single values.
ComponentRef RegisterMirrorMode(HOBJ list, int index, const std::string& name, const std::string& doc) {
  return fe::RegisterInt(list, index, name, kRWF | cfAllowValueCombinations,
                         {{"Off", CFltMirror::mmOff}, {"TopDown", CFltMirror::mmTopDown},
                          {"LeftRight", CFltMirror::mmLeftRight}},
                         doc, 0);
}

// The channel must be 0, 1 or 2, as it indexes the table unchecked. Channel 1 yields "... the
// GREEN channel for RGB images or the U channel for YUV images".
std::string ChannelDoc(int channel) {
  static const char* const pieces[3][2] = {
      {"GREY channel for MONO images, the RED channel for RGB", " images or the Y channel for YUV images"},
      {"GREEN channel for RGB images", " or the U channel for YUV images"},
      {"BLUE channel for RGB", " images or the V channel for YUV images"}};
  return std::string("Parameters in this list will be applied to the ") + pieces[channel][0] + pieces[channel][1];
}

// Throws through raiseException when the query fails, so a failed query can't be mistaken for a
// plain "not default".
bool IsDefaultValue(HOBJ property) {
  UParam out{};
  const int code = zoCompGetParam(property, cpIsDefault, nullptr, 0, &out, 1, 1);
  if (code != 0) ComponentRef(property).raiseException(code);
  return out.value.uintVal != 0;
}

// Sets the flag on the list itself first, then on the components reached from its first child. An
// empty list has no first child, hence the early return.
void SetInvisibleTree(HOBJ listComponent, bool invisible) {
  fe::SetInvisible(listComponent, invisible);
  const HOBJ first = ComponentRef(listComponent).firstChild();
  if (first == ComponentRef::kNoObject) return;
  ForEachComponent(first, [invisible](HOBJ h) { fe::SetInvisible(h, invisible); });
}

std::vector<int32_t> SupportedFormats(const CFltBase& filter) {
  const auto& formats = filter.GetSupportedInputFormats();
  return std::vector<int32_t>(formats.begin(), formats.end());
}

}  // namespace

// Yields null when the object has no driver, so a caller has to cope with a missing writer.
LogMsgWriter* ObjectHandlerLogWriter(CImageProcFuncMirror& object) {
  return object.GetDriver() ? object.GetDriver()->GetLogWriter() : nullptr;
}

// The filter receives the scratch layout as a raw pointer and the owner's statistics by address,
// so both must outlive this object.
CImageProcFuncMirror::CData::CData(CImageProcFuncMirror& owner, CImageLayout2D* scratch)
    : m_pFilter(std::make_unique<CFltMirror>(scratch)) {
  m_pFilter->AttachSkipStatistics(&owner.GetSkipStatistics());
}

CImageProcFuncMirror::CData::~CData() = default;

// The handler is registered before the features are built, because BuildFeatures needs its handle
// to attach the callback.
CImageProcFuncMirror::CImageProcFuncMirror(CDriver& driver)
    : CImageProcFunc(&driver, "Mirror"), m_pLayout(std::make_unique<CImageLayout2D>(ibpfMono8)) {
  const ComponentRef handler =
      fe::RegisterHandler(driver, "MirrorOperationModeHandler", &MirrorOperationModeHandler, this);
  BuildFeatures(handler.handle());
}

// The filters use the scratch layout: drop them first.
CImageProcFuncMirror::~CImageProcFuncMirror() {
  m_data.clear();
  m_pDefaultData.reset();
}

void CImageProcFuncMirror::BuildFeatures(HOBJ handler) {
  const HOBJ imageProcessing = GetImageProcessingList();
  // Sits directly in the image processing list, not in the 'Mirror' list. It is hidden, yet
  // ReadModes still falls back to it, so settings that use the old property keep their effect.
  ComponentRef deprecated = RegisterMirrorMode(
      imageProcessing, kDeprecatedIndex, "MirrorMode",
      "This feature has been declared deprecated. Use the features grouped under the list 'Mirror' instead");
  deprecated.setFlag(true, cfInvisible);
  const ComponentRef list = fe::CreateFeatureList(
      imageProcessing, GetName(), kListIndex,
      "Features of this filter will allow to flip channels of an image vertically and/or horizontally");
  const HOBJ l = list.handle();
  ComponentRef mode = fe::RegisterInt(
      l, mOperationMode, "MirrorOperationMode", kRWF, {{"Global", 0}, {"ChannelBased", 1}},
      "When set to global, 'MirrorModeGlobal' will be applied to ALL channels of the image, when set to "
      "'ChannelBased' each channel of the image get have a different mirror mode.",
      0);
  RegisterMirrorMode(l, mModeGlobal, "MirrorModeGlobal",
                     "Defines the global mirror mode to be applied to all channels of the image");
  ComponentRef channels = ComponentRef(l).createList("MirrorChannels", 3, kRWF, mChannels);
  channels.setDocString("Contains features that can be configured per channel of the input image");
  for (int c = 0; c < 3; ++c) {
    // The slot equals the channel number, which ReadModes relies on when it looks up channel c.
    ComponentRef channel = channels.createList("Channel-" + std::to_string(c), 1, kRWF, c);
    const std::string doc = ChannelDoc(c);
    channel.setDocString(doc).setContentDescription(doc);
    RegisterMirrorMode(channel.handle(), 0, "MirrorMode", "Defines the mirror mode to be applied to this channel of the image");
  }
  // Attached last, when the global mode and the channel list that the callback touches already
  // exist.
  mode.registerCallback(ComponentRef(handler), 0);
}

// Shows either the global mode or the channel list, depending on the operation mode. The handle
// passed in is the starting point for reaching the other slots, so the callback belongs on a
// property of this list.
int CImageProcFuncMirror::MirrorOperationModeChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    const int mode = ComponentRef(fe::EntryOf(h, mOperationMode)).readI();
    // An unknown mode leaves the visibility as it is.
    if (mode != 0 && mode != 1) return 0;
    SetInvisibleTree(fe::EntryOf(h, mChannels), mode == 0);
    fe::SetInvisible(fe::EntryOf(h, mModeGlobal), mode == 1);
  } catch (const Ezo& e) {
    // The exception ends here: it is logged and the handler still returns 0.
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncMirror::MirrorOperationModeChanged", e);
  }
  return 0;
}

// Fills the three modes on each path that returns and reports whether at least one is non-zero.
// The newer features take precedence; the deprecated property is consulted when they request no
// mirroring.
bool CImageProcFuncMirror::ReadModes(const CProcHead& request, int32_t modes[3]) const {
  const HOBJ first = fe::FeatureListEntry(request, kListIndex);
  auto all = [modes](int32_t value) {
    for (int c = 0; c < 3; ++c) modes[c] = value;
    return value != 0;
  };
  const int operation = ComponentRef(fe::EntryOf(first, mOperationMode)).readI();
  if (operation == 0) {
    const HOBJ global = fe::EntryOf(first, mModeGlobal);
    const int32_t value = ComponentRef(global).readI();
    if (value != 0) return all(value);
    // A global Off that is no longer the default counts as a deliberate choice and suppresses the
    // deprecated property. With Off still at its default, control falls through to the old
    // setting.
    if (!IsDefaultValue(global)) return all(0);
  } else if (operation == 1) {
    const HOBJ channel0 = ComponentRef(fe::EntryOf(first, mChannels)).firstChild();
    bool any = false;
    for (int c = 0; c < 3; ++c) {
      // Each channel list holds one entry, so its first child is that channel's MirrorMode.
      const HOBJ channelFirst = ComponentRef(fe::EntryOf(channel0, c)).firstChild();
      modes[c] = ComponentRef(channelFirst).readI();
      any = any || modes[c] != 0;
    }
    // With channel modes Off, Off and LeftRight this returns true and keeps the individual values.
    // If the three are Off, the fallback below overwrites them.
    if (any) return true;
  }
  const HOBJ imageProcessingFirst = ComponentRef(request.GetSettingEntry(3)).firstChild();
  return all(ComponentRef(fe::EntryOf(imageProcessingFirst, kDeprecatedIndex)).readI());
}

int CImageProcFuncMirror::Prepare(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  int32_t modes[3] = {0, 0, 0};
  const bool active = ReadModes(*request, modes);
  RequestFormatState& state = FormatStateOf(*request);
  // Must precede the base class Prepare, which runs with the narrowed format list. An inactive
  // filter imposes no restriction.
  if (active) RestrictAcceptedFormats(state, SupportedFormats(*data.m_pFilter));
  // On failure the filter's enabled state, its modes and the buffer count stay untouched.
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  if (active) {
    // Read after the base class Prepare, so the filter gets the format in force at that point.
    data.m_pFilter->SetOutputFormat(state.currentPixelFormat);
    data.m_pFilter->SetMirrorModes(modes);
  }
  // SetEnabled is also called with false, so a filter switched on for an earlier request doesn't
  // stay on. Its result decides whether one more output buffer is counted.
  state.outputBufferCount += data.m_pFilter->SetEnabled(active) ? 1 : 0;
  return 0;
}

int CImageProcFuncMirror::Execute(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RunFilter(*request, *data.m_pFilter);
  // Passes the request down the chain and returns the successor's result; the last element returns
  // 0.
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

// Frees the buffer but keeps the layout object, since the filters still hold a pointer to it.
void CImageProcFuncMirror::Cleanup() { m_pLayout->ReleaseBuffer(); }

CFuncObj* CreateImageProcFuncMirror(CDriver& driver, int, CFuncObj*) { return new CImageProcFuncMirror(driver); }

}  // namespace zo
