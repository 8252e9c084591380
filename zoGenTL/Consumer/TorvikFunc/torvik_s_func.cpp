// zo::CTorvikSFunc: camera features, the 12-pin connector and the flash upload of the S cameras.
#include "torvik_s_func.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "torvik_s_flash.h"
#include "torvik_variant_support.h"

namespace zo {

using namespace platform::genapi;

namespace {
constexpr int kRW = cfReadAccess | cfWriteAccess;
constexpr int kROF = cfReadAccess | cfFixedSize;
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;

void SetExpert(HOBJ h, void*) {
  try {
    ComponentRef(h).setVisibility(cvExpert);
  } catch (const Ezo&) {
  }
}

// The fixed inputs of the connector.
struct InputPin {
  const char* property;
  const char* line;
  int64_t selector;
  const char* doc;
};
constexpr InputPin kInputs[] = {
    {"GP-IN0", "Line1", 0, "This is pin 7 of the 12 pin connector"},
    {"GP-IN1", "Line3", 2, "This is pin 9 of the 12 pin connector"},
};
}  // namespace

CTorvikSFunc::CTorvikSFunc(CDriver* driver) : CTorvikStandardFunc(driver) {
  try {
    Construct();
  } catch (...) {
    Close();
    throw;
  }
}

void CTorvikSFunc::CreateBaseCustom() {
  const ComponentRef camera(CameraList());
  RegisterOffset_pcProperty(camera);
  ComponentRef(SlotOf(camera.handle(), cslAutoControlMode)).addTranslationEntry("DeviceSpecific", 1).writeI(1);
  RegisterPartialScanModeProperty(camera);
  RegisterSharpnessProperty(camera);
  RegisterPixelClock(camera);
  ComponentRef mode = RegisterTriggerFeatures(camera, false, false);
  if (mode.handle() != ComponentRef::kNoObject && mode.isValid())
    mode.addTranslationEntry("OnRisingEdge", 5)
        .addTranslationEntry("OnFallingEdge", 4)
        .addTranslationEntry("OnHighExpose", 6)
        .addTranslationEntry("OnLowExpose", 7);
  RegisterAcquisitionFrameRateProperty(camera);
}

// One entry, the clock the camera runs at.
void CTorvikSFunc::RegisterPixelClock(const ComponentRef& camera) {
  CIntegerPtr clock = m_pRemoteDeviceAdapter ? m_pRemoteDeviceAdapter->nodeMap()._GetNode("AcquisitionPixelClock") : nullptr;
  if (!clock || !IsReadable(clock)) {
    if (GetLog())
      GetLog()->writeWarning("%s: WARNING: The PixelClock_KHz feature is currently unsupported by this device. A "
                             "firmware update will fix this.\n",
                             "zo::CTorvikSFunc::CreateBaseCustom");
    return;
  }
  const auto value = static_cast<int32_t>(std::clamp<int64_t>(clock->GetValue(), INT_MIN, INT_MAX));
  ComponentRef p = ComponentRef(camera.handle())
                       .registerProperty("PixelClock_KHz", vtInt, IsWritable(clock) ? kRWF : kROF, 1, "", cslPixelClock);
  p.addTranslationEntry(std::to_string(value), value).writeI(value).setVisibility(cvExpert);
  SetComponentDocFromNode(p, clock->GetNode());
}

int CTorvikSFunc::UpdateFrameRateVisibility(int /*component*/) {
  const HOBJ rate = SlotOf(CameraList(), cslFrameRate);
  if (rate == ComponentRef::kNoObject) return 0;
  auto read = [&](uint16_t slot) {
    const HOBJ h = SlotOf(CameraList(), slot);
    return h == ComponentRef::kNoObject ? 0 : ComponentRef(h).readI();
  };
  const bool hide = read(cslTriggerMode) != 0 || read(cslBinningMode) != 0 || read(cslPartialScanMode) != 0;
  ComponentRef(rate).setFlag(hide, cfInvisible);
  return 0;
}

void CTorvikSFunc::SetTriggerSourceFromLine(HOBJ triggerSource, const TorvikIOLine& line) {
  ComponentRef(triggerSource).writeI64(line.selectorValue);
}

void CTorvikSFunc::CreateIOSubSystem() {
  try {
    BuildConnector();
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", "zo::CTorvikSFunc::CreateIOSubSystem",
                           e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CTorvikSFunc::CreateIOSubSystem", __LINE__, e);
  }
}

void CTorvikSFunc::BuildConnector() {
  if (ioFeatures.lineNames.empty()) return;
  CDriver& driver = *m_pCDriver;
  m_hIOSubSystem = driver.CreateIOSubSystemList(driver.GetDriverDataList());
  ComponentRef subsystem(m_hIOSubSystem);
  ComponentRef outputs = subsystem.createList("DigitalOutputs", 0, kRW, 0);
  outputs.setVisibility(cvExpert);
  ComponentRef inputs = subsystem.createList("DigitalInputs", 0, kRW, 1);
  m_hDigitalOutputs = outputs.handle();
  m_hDigitalInputs = inputs.handle();
  for (const InputPin& pin : kInputs) {
    auto line = std::make_unique<TorvikIOLine>(pin.line, pin.selector);
    inputs.registerProperty(pin.property, vtInt, kROF)
        .addTranslationEntry("Off", 0)
        .addTranslationEntry("On", 1)
        .setDocString(pin.doc)
        .setUserData(line.get())
        .setRepresentation(crBoolean);
    ioLines.push_back(std::move(line));
  }
  // The output switches LineSource between "Off" and "ExposureActive"; a camera without both gets none.
  const int64_t off = EnumEntryValue(ioFeatures.LineSource.get(), "Off");
  const int64_t exposureActive = EnumEntryValue(ioFeatures.LineSource.get(), "ExposureActive");
  if (off < 0 || exposureActive < 0) {
    if (GetLog())
      GetLog()->writeWarning("%s: WARNING: LineSource lacks 'Off' or 'ExposureActive'; GP-OUT0 is left out.\n",
                             "zo::CTorvikSFunc::CreateIOSubSystem");
    return;
  }
  ComponentRef pin = outputs.createList("GP-OUT0", 0, kRW);
  auto line = std::make_unique<TorvikIOLine>("Line2", 1, off, exposureActive);
  pin.setUserData(line.get());
  ioLines.push_back(std::move(line));
  pin.registerProperty("Mode", vtInt, kRWF, 1, "", 0)
      .addTranslationEntry("Manual", 0)
      .addTranslationEntry("ExposureActive", 3)
      .addTranslationEntry("InternalVD", 6)
      .writeI(0);
  pin.registerProperty("State", vtInt, kROF, 1, "", 1)
      .addTranslationEntry("Off", 0)
      .addTranslationEntry("On", 1)
      .writeI(0)
      .setRepresentation(crBoolean);
  pin.registerProperty("Inverter", vtInt, kRWF, 1, "", 2)
      .addTranslationEntry("Off", 0)
      .addTranslationEntry("On", 1)
      .writeI(0)
      .setRepresentation(crBoolean);
  TraverseComponentTree(pin.handle(), SetExpert, nullptr);
  const UParam self = ObjectHandlerParam(this);
  const ComponentRef method = ComponentRef(driver.GetCallbacksList())
                                  .registerMethod("TorvikSDigitalOutputsChangedStub", "i", DigitalOutputsChangedStub,
                                                  &self, 1, cfReadAccess);
  for (unsigned j = 0; j < 3; ++j)
    if (const HOBJ h = SlotOf(pin.handle(), j); h != ComponentRef::kNoObject) ComponentRef(h).registerCallback(method, 0);
}

int64_t CTorvikSFunc::DigitalOutputsChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int count, UParam* params,
                                                unsigned int paramCount) {
  if (!params || paramCount < 1) return -2112;  // DEV_INPUT_PARAM_INVALID
  return ObjectHandlerCall(&CTorvikSFunc::OnOutputChanged, int(params[0].value.hObj), defaults, count);
}

int CTorvikSFunc::OnDoFileUpload(int method) {
  TorvikSFlashDevice device;
  device.producer = GetProducer();
  device.device = GetDeviceTorvik() ? GetDeviceTorvik()->deviceHandle() : nullptr;
  device.port = GetDeviceTorvik() ? GetDeviceTorvik()->portHandle() : nullptr;
  device.nodeMap = m_pRemoteDeviceAdapter ? m_pRemoteDeviceAdapter->nodeMap()._Ptr() : nullptr;
  device.log = GetLog();
  device.stopErrorListener = [this] { EnableErrorEventListener(false); };
  device.waitForDeviceReappearance = [this] { return WaitForDeviceReappearance(*this); };
  std::string lastResult;
  const int code = TorvikSFlashUpload(device).Upload(ReadSourceFileName(method), lastResult);
  WriteLastResult(method, lastResult);
  return code;
}

}  // namespace zo
