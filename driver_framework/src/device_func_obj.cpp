// zo::CDeviceFuncObj: storing and loading the element's setting lists and the building blocks of device
// features (firmware update list, request timeout, transfer pixel format, read callbacks).
#include "driver_framework/device_func_obj.h"

#include "driver_framework/driver.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/object_handler_call.h"
#include "prop_access.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr int R = cfReadAccess;
constexpr int RWF = cfReadAccess | cfWriteAccess | cfFixedSize;
// The listener is called from the driver: only library code may set it, so callers get no write access.
constexpr int kListenerFlags = cfReadAccess | cfFixedSize | cfInvisible;

const char* const kTimeoutDoc =
    "Defines the timeout for the request in ms. Once the timeout has elapsed the request object is returned to the "
    "user even if no data has been captured into it. The timespan taken into account for the measurement starts "
    "when the driver begins to capture data into this particular buffer! So when queuing 4 buffers with a timeout "
    "of 3000 ms each and no data being transmitted by the device will cause the last buffer to time out 3000*4 = "
    "12000 ms AFTER the buffer has been queued and the acquisition has been started. A timeout of 0 never elapses.";
const char* const kPixelFormatDoc =
    "Defines the transfer pixel format from the capture device into the host systems memory. This can differ from "
    "the pixel format delivered to the user application if needed.";
const char* const kListenerDoc =
    "The address of the progress listener function of type 'CBP_FIRMWARE_UPDATE' to call while the update is "
    "running. This value can be 0 if callbacks while the update is running are not desired";
const char* const kListenerUserDataDoc =
    "The user data to pass to the progress listener function to call while the update is running";
const char* const kStatusDoc =
    "A string property containing information about the current status of the update process. This value can e.g. "
    "be read whenever a user attached callback gets called";
const char* const kBreakingChangeDoc =
    "A boolean property allowing to define whether a firmware update that would result in an incompatible change "
    "of the device behaviour should be allowed. Otherwise the firmware update will fail when a breaking change is "
    "detected by the update algorithm";
const char* const kSameVersionDoc =
    "A boolean property allowing to define whether overriding the current firmware with the same version shall be "
    "allowed or not";
const char* const kDowngradeDoc =
    "A boolean property allowing to define whether downgrading to a previous firmware version should be possible. "
    "If set to 'bFalse' the firmware update will fall if the passed archive contains a smaller firmware version "
    "than the one currently running on the device to update";

int64_t UpdateDeviceFirmwareStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall(&CDeviceFuncObj::UpdateDeviceFirmware, defaults, defaultCount);
}

int64_t VerifyFirmwareChecksumStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall(&CDeviceFuncObj::VerifyFirmwareChecksum, defaults, defaultCount);
}

// Runs an object-model list update or export under the cross-process lock; raises after releasing it.
template <typename Call>
void UnderGlobalLock(HOBJ list, Call call) {
  const ComponentRef content(ComponentRef(list).contentList());
  int code = 0;
  {
    GlobalSettingLock lock;
    code = call(content.handle());
  }
  if (code != 0) content.raiseException(code);
}

}  // namespace

LogMsgWriter* ObjectHandlerLogWriter(CDeviceFuncObj& object) {
  return object.GetDriver() ? object.GetDriver()->GetLogWriter() : nullptr;
}

CDeviceFuncObj::~CDeviceFuncObj() {
  for (CallbackHolder* holder : {&m_pDigitalInputsReadCallback, &m_pDeviceTemperatureReadCallback}) {
    if (*holder) zoCompDeleteCallback(**holder, 0);
    holder->reset();
  }
}

int CDeviceFuncObj::SaveSettings(HOBJ list, const std::string& name, int storageFlags, int scope) {
  UnderGlobalLock(list, [&](HOBJ content) { return zoPropListExport(content, name.c_str(), storageFlags, scope, 0); });
  return 0;
}

int CDeviceFuncObj::LoadSettings(HOBJ list, const std::string& name, int storageFlags, int scope) {
  UnderGlobalLock(list, [&](HOBJ content) {
    return zoPropListUpdate(content, name.c_str(), storageFlags | sfListDriven, scope, 0);
  });
  return 0;
}

HOBJ CDeviceFuncObj::CreateFirmwareUpdateList(bool withForceOverrideSameVersion, bool withForceDowngrade,
                                              bool withForceBreakingChange) {
  auto* driver = dynamic_cast<CDriver*>(m_pDriver);
  if (!driver) throw EInternalError("zo::CDeviceFuncObj::CreateFirmwareUpdateList: no driver object");
  ComponentRef list = ComponentRef(driver->GetSystemBaseList())
                          .createList("FirmwareUpdate", 0, cfReadAccess | cfWriteAccess | cfDisallowSerialize, 4);
  list.setDocString("This list contains firmware update features");
  const UParam self = ObjectHandlerParam(this);
  list.registerMethod("UpdateDeviceFirmware", "i", UpdateDeviceFirmwareStub, &self, 1, R, 0)
      .setDocString("This method will start the firmware update");
  list.registerMethod("VerifyDeviceFirmwareChecksum", "i", VerifyFirmwareChecksumStub, &self, 1, R, 1);
  const HOBJ l = list.handle();
  if (withForceOverrideSameVersion) RegisterBooleanProperty(l, "ForceOverrideSameVersion", 8, 1, kSameVersionDoc);
  if (withForceDowngrade) RegisterBooleanProperty(l, "ForceDowngrade", 9, 0, kDowngradeDoc);
  if (withForceBreakingChange) RegisterBooleanProperty(l, "ForceBreakingChange", 7, 0, kBreakingChangeDoc);
  ComponentRef(detail::RegisterString(l, "UpdateStatusMessage", cfReadAccess | cfFixedSize, "Idle", kStatusDoc, 10))
      .setVisibility(cvGuru);
  ComponentRef(detail::RegisterPointer(l, "ProgressListenerAddress", kListenerFlags, kListenerDoc, 3))
      .setVisibility(cvInvisible);
  ComponentRef(detail::RegisterPointer(l, "ProgressListenerUserDataAddress", kListenerFlags, kListenerUserDataDoc, 4))
      .setVisibility(cvInvisible);
  return l;
}

HOBJ CDeviceFuncObj::RegisterBooleanProperty(HOBJ list, const std::string& name, int position, int32_t defaultValue,
                                             const std::string& documentation) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, RWF, 1, "", position);
  p.addTranslationEntry("No", 0).addTranslationEntry("Yes", 1);
  p.writeI(defaultValue).setRepresentation(crBoolean).setVisibility(cvGuru).setDocString(documentation);
  return p.handle();
}

HOBJ CDeviceFuncObj::RegisterImageRequestTimeout(HOBJ list, int position) {
  ComponentRef p = ComponentRef(list).registerProperty("ImageRequestTimeout_ms", vtInt, RWF, 1, "%d ms", position);
  p.writeI(0, plMinValue).writeI(0x7FFFFFFF, plMaxValue).writeI(1, plStepWidth).writeI(0);
  p.setVisibility(cvExpert).setRepresentation(crLogarithmic).setDocString(kTimeoutDoc);
  return p.handle();
}

HOBJ CDeviceFuncObj::RegisterTransferPixelFormat(HOBJ list, int position) {
  if (m_hTransferPixelFormat != -1 && detail::IsLive(m_hTransferPixelFormat)) return m_hTransferPixelFormat;
  ComponentRef p = ComponentRef(list).registerProperty("PixelFormat", vtInt, RWF, 1, "", position);
  p.addTranslationEntry("Auto", -1).writeI(-1).setDocString(kPixelFormatDoc);
  m_hTransferPixelFormat = p.handle();
  return m_hTransferPixelFormat;
}

void CDeviceFuncObj::AddTransferPixelFormat(int format) {
  if (m_offeredTransferFormats.count(format) != 0) return;
  if (m_hTransferPixelFormat != -1 && detail::IsLive(m_hTransferPixelFormat)) {
    ComponentRef(m_hTransferPixelFormat).addTranslationEntry(CImageLayout2D::GetPixelFormatAsString_Stripped(format),
                                                             format);
  }
  m_offeredTransferFormats.insert(format);
}

HCALLBACK CDeviceFuncObj::GetCallback(CallbackHolder& holder, TPropertyAccessCallback function) {
  if (holder) return *holder;
  const UParam self = ObjectHandlerParam(this);
  HCALLBACK callback = 0;
  const int code = zoCompCreateCallback(1, function, &self, 1, &callback, 0);
  if (code != 0) RaiseObjectModelException(code, "GetCallback", GetLastErrorText());
  holder = std::make_unique<HCALLBACK>(callback);
  return callback;
}

int64_t CDeviceFuncObj::DigitalInputsReadCallback(HOBJ accessed, HOBJ, UParam* defaults, unsigned int defaultCount,
                                                  UParam*, unsigned int) {
  return ObjectHandlerCall(&CDeviceFuncObj::OnDigitalInputsRead, int(accessed), defaults, defaultCount);
}

int64_t CDeviceFuncObj::DeviceTemperatureReadCallback(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*,
                                                      unsigned int) {
  return ObjectHandlerCall(&CDeviceFuncObj::OnDeviceTemperatureRead, defaults, defaultCount);
}

}  // namespace zo
