// zo::CImageProcFuncGainOffsetKnee: its feature tree, its handler and what each request asks of the filter.
#include "imageproc/gain_offset_knee_func.h"

#include <string>

#include "driver_framework/driver.h"
#include "driver_framework/proc_head.h"
#include "imageproc/request_format_state.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {
namespace {

constexpr int R = cfReadAccess;
constexpr int W = cfWriteAccess;
constexpr int RW = cfReadAccess | cfWriteAccess | cfFixedSize;

HOBJ WithIndex(HOBJ handle, unsigned int index) { return HOBJ((uint32_t(handle) & 0xFFFF0000u) | (index & 0xFFFFu)); }
HOBJ EntryOf(HOBJ listComponent, unsigned int index) {
  return WithIndex(ComponentRef(listComponent).contentList(), index);
}

ComponentRef RegisterDouble(HOBJ list, const char* name, const char* format, double minimum, double maximum,
                            double step, double value, int slot) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtDouble, RW, 1, format, slot);
  p.writeF(maximum, plMaxValue).writeF(minimum, plMinValue).writeF(step, plStepWidth).writeF(value);
  p.setVisibility(cvExpert);
  return p;
}

std::string ChannelText(int channel) {
  static const char* const pieces[4] = {
      "GREY channel for MONO images, the RED channel for RGB or Bayer images or the Y channel for YUV images",
      ("GREEN channel for RGB images, the GREEN channel of the RED-GREEN lines for Bayer images or the U channel for "
       "YUV images"),
      "BLUE channel for RGB or Bayer images or the V channel for YUV images",
      "GREEN channel of the BLUE-GREEN lines for Bayer images"};
  return std::string("Parameters in this list will be applied to the ") + pieces[channel];
}

int64_t PropHandlerStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params, unsigned int count) {
  if (!defaults || defaultCount < 1 || defaults[0].type != ptPtr || !defaults[0].value.pVal || !params || count < 1)
    return -2108;  // DMR_INVALID_PARAMETER
  return static_cast<CImageProcFuncGainOffsetKnee*>(defaults[0].value.pVal)->PropertyChanged(params[0].value.hObj);
}

}  // namespace

CImageProcFuncGainOffsetKnee::CData::CData(CImageProcFuncGainOffsetKnee& owner) {
  m_filter.AttachSkipStatistics(&owner.GetSkipStatistics());
}

CImageProcFuncGainOffsetKnee::CImageProcFuncGainOffsetKnee(CDriver& driver)
    : CImageProcFunc(&driver, "GainOffsetKnee") {
  const HOBJ processing = GetImageProcessingList();
  if (processing == -1) throw EInvalidListID();
  UParam self{};
  self.type = ptPtr;
  self.value.pVal = this;
  const ComponentRef method = ComponentRef(driver.GetCallbacksList())
                                  .registerMethod("GainOffsetKneePropHandler", "ii", &PropHandlerStub, &self, 1,
                                                  cfReadAccess);
  ComponentRef list = ComponentRef(processing).createList("GainOffsetKnee", 0, R | W, kListSlot);
  list.setDocString(
          "Features of this filter will allow to apply different gains, offsets and knee points to all channels of "
          "an image")
      .setVisibility(cvExpert);
  ComponentRef enable = list.registerProperty("GainOffsetKneeEnable", vtInt, RW, 1, "", 0);
  enable.addTranslationEntry("On", 1).addTranslationEntry("Off", 0).writeI(0);
  enable.setRepresentation(crBoolean).setDocString("Enables the filter").setVisibility(cvExpert);
  RegisterDouble(list.handle(), "GainOffsetKneeMasterOffset_pc", "%.2f %%", -100.0, 100.0, 0.05, 0.0, 1)
      .setDocString("Defines the master offset(in percent) of this filter");
  RegisterChannels(list.handle());
  enable.registerCallback(method, ctChanged);
}

void CImageProcFuncGainOffsetKnee::RegisterChannels(HOBJ list) {
  ComponentRef channels = ComponentRef(list).createList("GainOffsetKneeChannels", 4, RW, 2);
  channels
      .setDocString(
          "Defines the channel to which the different gains, offsets and knee points should be applied to")
      .setVisibility(cvExpert);
  for (int i = 0; i < 4; ++i) {
    ComponentRef channel = channels.createList("Channel-" + std::to_string(i), 2, RW, i);
    const std::string text = ChannelText(i);
    channel.setDocString(text).setContentDescription(text).setVisibility(cvExpert);
    RegisterDouble(channel.handle(), "Gain", "%.4f", 0.0, 10.0, 0.0625, 1.0, 0);
    RegisterDouble(channel.handle(), "Offset_pc", "%.2f %%", -100.0, 100.0, 0.05, 0.0, 1);
  }
}

int CImageProcFuncGainOffsetKnee::PropertyChanged(HOBJ changed) {
  try {
    const bool hide = ComponentRef(WithIndex(changed, 0)).readI() == 0;
    ComponentRef(WithIndex(changed, 1)).setFlag(hide, cfInvisible);
    const HOBJ channels = WithIndex(changed, 2);
    ComponentRef(channels).setFlag(hide, cfInvisible);
    for (unsigned int i = 0; i < 4; ++i) {
      const HOBJ channel = EntryOf(channels, i);
      ComponentRef(channel).setFlag(hide, cfInvisible);
      for (unsigned int j = 0; j < 2; ++j) ComponentRef(EntryOf(channel, j)).setFlag(hide, cfInvisible);
    }
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = m_pDriver->GetLogWriter())
      log->writeError("%s failed (exception: %s(%d))\n", "zo::CImageProcFuncGainOffsetKnee::PropertyChanged",
                      e.message().c_str(), e.code());
  }
  return 0;
}

int CImageProcFuncGainOffsetKnee::Prepare(CProcHead* request) {
  CData& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RequestFormatState& state = FormatStateOf(*request);
  const HOBJ list = EntryOf(request->GetSettingEntry(3), kListSlot);
  const bool run = ComponentRef(EntryOf(list, 0)).readI() == 1;
  CFltGainOffsetKnee& filter = data.m_filter;
  if (run) {
    const std::set<int32_t>& supported = filter.GetSupportedInputFormats();
    RestrictAcceptedFormats(state, std::vector<int32_t>(supported.begin(), supported.end()));
  }
  state.outputBufferCount += filter.SetEnabled(run) ? 1 : 0;
  const int result = CImageProcFunc::Prepare(request);
  if (result != 0 || !run) return result;
  double gains[4];
  double offsets[4];
  HOBJ channel = ComponentRef(EntryOf(list, 2)).firstChild();
  for (int i = 0; i < 4; ++i) {
    gains[i] = ComponentRef(EntryOf(channel, 0)).readF();
    offsets[i] = ComponentRef(EntryOf(channel, 1)).readF();
    UParam next{};
    if (i < 3) {
      const int code = zoCompGetParam(channel, cpNextSibling, nullptr, 0, &next, 1, 0);
      if (code != 0) ComponentRef(channel).raiseException(code);
      channel = next.value.hObj;
    }
  }
  filter.SetGains(gains);
  filter.SetOffsets(ComponentRef(EntryOf(list, 1)).readF(), offsets);
  filter.SetOutputFormat(state.currentPixelFormat);
  return 0;
}

int CImageProcFuncGainOffsetKnee::Execute(CProcHead* request) {
  CData& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RunFilter(*request, data.m_filter);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

CFuncObj* CreateGainOffsetKneeFunc(CDriver& driver, int, CFuncObj*) { return new CImageProcFuncGainOffsetKnee(driver); }

}  // namespace zo
