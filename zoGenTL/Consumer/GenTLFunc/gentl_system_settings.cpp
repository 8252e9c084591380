// zo::CGenTLFunc: the GenTL system settings, feature and command polling, the code-generation list and
// the lists created after opening.
#include <ostream>

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func.h"
#include "gentl_func_helpers.h"
#include "support/environment.h"
#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {

using namespace platform::genapi;

namespace {

constexpr int kFlags = cfReadAccess | cfWriteAccess | cfFixedSize;
constexpr int kMaxInt = 2147483647;

enum SystemSlot : unsigned {
  kFeaturePollingEnable = 7,
  kFeaturePollingInterval = 8,
  kMethodPollingInterval = 9,
  kMethodPollingMaxRetryCount = 10,
  kStandbyHeartbeatEnable = 11,
  kAcquisitionIdleTimeMax = 12,
  kCodeGeneration = 13,
};


int64_t FeaturePollingParamsChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned count, UParam*, unsigned) {
  return ObjectHandlerCall(&CGenTLFunc::OnFeaturePollingParamsChanged, defaults, count);
}
int64_t MethodPollingParamsChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned count, UParam*, unsigned) {
  return ObjectHandlerCall(&CGenTLFunc::OnMethodPollingParamsChanged, defaults, count);
}

ComponentRef RegisterInt(HOBJ list, const char* name, const char* format, unsigned slot, int32_t minimum,
                         int32_t value, int visibility, const char* doc) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, kFlags, 1, format, int(slot));
  p.writeI(kMaxInt, plMaxValue).writeI(minimum, plMinValue).writeI(value).writeI(value, plDefaultValue);
  p.setVisibility(visibility).setDocString(doc);
  return p;
}

ComponentRef RegisterOnOff(HOBJ list, const char* name, unsigned slot, int visibility, const char* doc) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, kFlags, 1, "", int(slot));
  p.addTranslationEntry("Off", 0).addTranslationEntry("On", 1);
  p.writeI(1).writeI(1, plDefaultValue).setRepresentation(crBoolean).setVisibility(visibility).setDocString(doc);
  return p;
}

}  // namespace

LogMsgWriter* ObjectHandlerLogWriter(CGenTLFunc& func) { return func.GetLog(); }

HOBJ CGenTLFunc::SystemSettingsList() const {
  const HOBJ derived = m_pCDriver->GetSystemList();
  return derived != -1 && ComponentRef(derived).isValid() ? derived : m_pCDriver->GetSystemBaseList();
}

void CGenTLFunc::CreateCustomSystemElements() {
  const HOBJ system = m_pCDriver->GetSystemBaseList();
  const UParam self = ObjectHandlerParam(this);
  ComponentRef callbacks(m_pCDriver->GetCallbacksList());
  const ComponentRef featureHandler = callbacks.registerMethod("TorvikFeaturePollingParamsChanged", "i",
                                                               &FeaturePollingParamsChangedStub, &self, 1);
  const ComponentRef methodHandler = callbacks.registerMethod("TorvikMethodPollingParamsChanged", "i",
                                                              &MethodPollingParamsChangedStub, &self, 1);
  RegisterOnOff(system, "FeaturePollingEnable", kFeaturePollingEnable, cvGuru,
                "When this feature is active, features that define a recommended polling interval will "
                "automatically be updated with a period defined by 'FeaturePollingInterval_ms'.")
      .registerCallback(featureHandler, ctChanged);
  RegisterInt(system, "FeaturePollingInterval_ms", "%d ms", kFeaturePollingInterval, 5, 200, cvGuru,
              "This parameter defines the polling interval(in milliseconds) the application will use to update "
              "features that define a recommended polling interval")
      .setRepresentation(crLogarithmic)
      .registerCallback(featureHandler, ctChanged);
  RegisterInt(system, "MethodPollingInterval_ms", "%d ms", kMethodPollingInterval, 5, 100, cvGuru,
              "When executing a command on the device, this parameter defines the polling interval(in milliseconds) "
              "the application will use to check if the command execution has finished")
      .setRepresentation(crLogarithmic)
      .registerCallback(methodHandler, ctChanged);
  RegisterInt(system, "MethodPollingMaxRetryCount", "", kMethodPollingMaxRetryCount, 0, 5, cvGuru,
              "When executing a command on the device, this parameter multiplied by 'MethodPollingInterval_ms' "
              "defines the max. command execution time. When this time elapses and the device does not inform the "
              "application, that the command execution takes additional time to complete, the command execution is "
              "assumed to have failed")
      .registerCallback(methodHandler, ctChanged);
  RegisterOnOff(system, "StandbyHeartbeatEnable", kStandbyHeartbeatEnable, cvInvisible,
                "When this feature is active heartbeat messages will automatically exchanged with the device "
                "preventing it to go into standby mode while an application maintains an open connection to it when "
                "the device defines the 'zoDeviceStandbyTimeoutEnable' and 'zoDeviceStandbyTimeout' property.");
  RegisterInt(system, "AcquisitionIdleTimeMax_ms", "%d ms", kAcquisitionIdleTimeMax, 0, 150, cvGuru,
              "Defines the max. time in ms until the acquisition engine will stop the streaming automatically if no "
              "more buffer are available to capture data into")
      .writeI(150, plStepWidth);
  CreateCodeGenerationList();
  OnFeaturePollingParamsChanged();
  OnMethodPollingParamsChanged();
}

int CGenTLFunc::OnFeaturePollingParamsChanged() {
  try {
    const HOBJ system = SystemSettingsList();
    const bool on = ReadEntryI(system, kFeaturePollingEnable, 1) != 0;
    const HOBJ interval = SlotOf(system, kFeaturePollingInterval);
    if (interval != ComponentRef::kNoObject) ComponentRef(interval).setFlag(!on, cfInvisible);
    if (m_pRemoteDeviceAdapter) {
      m_pRemoteDeviceAdapter->EnablePolling(on);
      m_pRemoteDeviceAdapter->SetPollingInterval(uint32_t(ReadEntryI(system, kFeaturePollingInterval, 200)));
    }
    return 0;
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", "zo::CGenTLFunc::OnFeaturePollingParamsChanged",
                           e.message().c_str(), e.code());
    return e.code();
  }
}

int CGenTLFunc::OnMethodPollingParamsChanged() {
  try {
    const HOBJ system = SystemSettingsList();
    const int32_t count = ReadEntryI(system, kMethodPollingMaxRetryCount, 5);
    const int32_t interval = ReadEntryI(system, kMethodPollingInterval, 100);
    if (m_pRemoteDeviceAdapter) m_pRemoteDeviceAdapter->setCommandPolling(uint32_t(count), uint32_t(interval));
    return 0;
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", "zo::CGenTLFunc::OnMethodPollingParamsChanged",
                           e.message().c_str(), e.code());
    return e.code();
  }
}

int CGenTLFunc::UpdateSystemSettings(HOBJ systemList) {
  try {
    const HOBJ idle = SlotOf(systemList, kAcquisitionIdleTimeMax);
    if (idle == ComponentRef::kNoObject) return 0;
    // No lock: the object model's lock may be held here, and the request lock is taken before it.
    m_acquisitionIdleTimeMax_ms.store(ComponentRef(idle).readI());
    return 0;
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: ERROR: %s(%d)\n", "zo::CGenTLFunc::UpdateSystemSettings", e.message().c_str(), e.code());
    return e.code();
  }
}

void CGenTLFunc::RefreshCurrentRawFormat() {
  m_currentRawFormat = GetRawFormatFromGenICamPixelFormat(true);
  m_pCDriver->RefreshSettingLists();
}

void CGenTLFunc::InitExternalListAccess(HOBJ list) {
  const char* function = "zo::CGenTLFunc::InitExternalListAccess";
  auto dropList = [list] {
    if (list != -1 && list != 0 && ComponentRef(list).isValid()) ComponentRef(list).deleteList();
  };
  try {
    AddDeviceLUTImplementations();
    CreateCustomSystemElements();
    RefreshCurrentRawFormat();
    if (IsReadableNode(m_mandatoryFeatures.m_pPixelFormat))
      m_hPixelFormatCallback = Register(m_mandatoryFeatures.m_pPixelFormat->GetNode(), *this,
                                        &CGenTLFunc::OnPixelFormatNodeChanged, cbPostOutsideLock);
    if (GetLog() && m_pRemoteDeviceAdapter)
      GetLog()->writeImportantInformation("%s: %d features created.\n", function,
                                          m_pRemoteDeviceAdapter->createdComponentCount());
  } catch (const Ezo&) {
    dropList();
    throw;
  } catch (const GenericException& e) {
    dropList();
    throw EInternalError(e.GetDescription());
  }
}

void CGenTLFunc::OnPixelFormatNodeChanged(INode* /*node*/) {
  try {
    RefreshCurrentRawFormat();
  } catch (...) {
    // A node callback must not throw; the raw format is read again at the next change.
  }
}

void CGenTLFunc::AppendMandatoryFeatureReport(const std::map<std::string, std::string>& features,
                                              const std::string& reason, std::ostream& out) {
  if (features.empty()) return;
  out << "At least one mandatory feature is " << reason << "! This applies to the following feature(s): ";
  bool first = true;
  for (const auto& [name, text] : features) {
    if (!first) out << ", ";
    out << name << "(" << text << ")";
    first = false;
  }
  out << ". ";
}

}  // namespace zo
