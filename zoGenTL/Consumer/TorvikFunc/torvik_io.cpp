// zo::CTorvikFunc: digital inputs and outputs over the GenICam line features, and the software trigger.
#include "driver_framework/object_handler_call.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "torvik_func.h"

namespace zo {

using namespace platform::genapi;

namespace {

constexpr uint32_t kCommandPolls = 5;
constexpr uint32_t kCommandPollSleep_ms = 100;
constexpr int kDMR_EXECUTION_FAILED = -2136;
constexpr int kDEV_INTERNAL_ERROR = -2124;

template <typename T>
T* UserDataOf(HOBJ h) {
  UParam out{};
  if (zoCompGetParam(h, cpUserData, nullptr, 0, &out, 1, 0) != 0) return nullptr;
  return static_cast<T*>(out.value.pVal);
}

HOBJ ParentOf(HOBJ h) {
  UParam out{};
  return zoCompGetParam(h, cpParent, nullptr, 0, &out, 1, 0) == 0 ? out.value.hObj : ComponentRef::kNoObject;
}

void SelectLine(IEnumeration* selector, int64_t value) {
  if (IsWritableNode(selector) && selector->GetIntValue() != value) selector->SetIntValue(value, true);
}

}  // namespace

int CTorvikFunc::OnDigitalInputsRead(int component) {
  const char* function = "zo::CTorvikFunc::OnDigitalInputsRead";
  try {
    if (ioFeatures.LineUpdate) GenICamAdapter::ExecuteCommandAndWait(ioFeatures.LineUpdate, kCommandPolls, kCommandPollSleep_ms);
    const TorvikIOLine* line = UserDataOf<TorvikIOLine>(component);
    if (!line) return 0;
    SelectLine(ioFeatures.LineSelector, line->selectorValue);
    if (IsReadableNode(ioFeatures.LineStatus))
      ComponentRef(component).writeI(ioFeatures.LineStatus->GetValue() ? 1 : 0);
    return 0;
  } catch (const Ezo& e) {
    const std::string text = FormatString("Failed to update input pins(%s(%d))", e.message().c_str(), e.code());
    ReportFailure(function, __LINE__, kDMR_EXECUTION_FAILED, text);
    return e.code();
  } catch (const GenericException& e) {
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR, e.GetDescription());
    return kDEV_INTERNAL_ERROR;
  }
}

int CTorvikFunc::OnDigitalOutputsChanged(int outputList) {
  const char* function = "zo::CTorvikFunc::OnDigitalOutputsChanged";
  if (IgnoreDigitalOutputChanges()) return 0;
  // The callback may name a component of the list: address the list itself.
  HOBJ list = outputList;
  if (!UserDataOf<TorvikIOLine>(list) || ComponentRef(list).type() != 0x20000) list = ParentOf(outputList);
  try {
    const HOBJ modeProperty = SlotOf(list, 0);
    const HOBJ state = SlotOf(list, 1);
    const HOBJ inverter = SlotOf(list, 2);
    if (modeProperty == ComponentRef::kNoObject) return 0;
    const int32_t mode = ComponentRef(modeProperty).readI();
    if (inverter != ComponentRef::kNoObject) ComponentRef(inverter).setFlag(mode == 0, cfInvisible);
    if (state != ComponentRef::kNoObject) ComponentRef(state).setFlag(mode != 0, cfInvisible);
    const TorvikIOLine* line = UserDataOf<TorvikIOLine>(list);
    if (!line) return 0;
    SelectLine(ioFeatures.LineSelector, line->selectorValue);
    const IOFeatureTable& io = ioFeatures;
    auto applyInverter = [&] {
      if (inverter != ComponentRef::kNoObject && IsWritableNode(io.LineInverter))
        io.LineInverter->SetValue(ComponentRef(inverter).readI() != 0, true);
    };
    switch (mode) {
      case 0:
        SetEnumIfChanged(io.LineSource, line->lineSourceUserOutput != -1 ? line->lineSourceUserOutput : line->lineSourceOff);
        if (IsWritableNode(io.UserOutputSelector) && line->userOutputSelectorValue != -1)
          io.UserOutputSelector->SetIntValue(line->userOutputSelectorValue, true);
        if (IsWritableNode(io.UserOutputValue) && state != ComponentRef::kNoObject)
          io.UserOutputValue->SetValue(ComponentRef(state).readI() != 0, true);
        return 0;
      case 3: SetEnumIfWritable(io.LineSource, line->lineSourceExposureActive); break;
      case 6: SetEnumIfWritable(io.LineSource, 3); break;
      case 8: SetEnumIfWritable(io.LineSource, line->lineSourceExposureAndAcquisitionActive); break;
      case 9: SetEnumIfWritable(io.LineSource, line->lineSourceTemperatureOutOfRange); break;
      default:
        if (GetLog()) GetLog()->writeError("%s: Unhandled output pin mode(%d).\n", function, mode);
        return 0;
    }
    applyInverter();
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: Failed to update output pin %s(%s(%d)).\n", function, ComponentRef(list).name().c_str(),
                           e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
  }
  return 0;
}

int CTorvikFunc::OnTriggerSoftware(int triggerList) {
  const char* function = "zo::CTorvikFunc::OnTriggerSoftware";
  if (!cameraFeatures.TriggerSoftware) return kDMR_FEATURE_NOT_AVAILABLE;
  try {
    if (const int r = CheckBuffersBeforeCommand(); r != 0) return r;
    if (const TriggerSelectorEntry* entry = UserDataOf<TriggerSelectorEntry>(triggerList))
      SetEnumIfChanged(cameraFeatures.TriggerSelector, entry->selectorValue);
    return GenICamAdapter::ExecuteCommandAndWait(cameraFeatures.TriggerSoftware, kCommandPolls, kCommandPollSleep_ms)
               ? 0
               : kDMR_EXECUTION_FAILED;
  } catch (const Ezo& e) {
    const std::string text = FormatString("Failed to execute trigger command(%s(%d))", e.message().c_str(), e.code());
    ReportFailure(function, __LINE__, kDMR_EXECUTION_FAILED, text);
    return e.code();
  } catch (const GenericException& e) {
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR, e.GetDescription());
    return kDEV_INTERNAL_ERROR;
  }
}

int64_t CTorvikFunc::TriggerSoftwareStub(HOBJ method, HOBJ, UParam* defaults, unsigned int count, UParam*,
                                         unsigned int) {
  return ObjectHandlerCall(&CTorvikFunc::OnTriggerSoftware, int(ParentOf(method)), defaults, count);
}

}  // namespace zo
