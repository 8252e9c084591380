// The Torvik variant built from the camera's GenICam line features, and the choice of the
// device-specific function object by device type.
#include "torvik_variants.h"
#include "torvik_x_func.h"

#include <climits>

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

using namespace platform::genapi;

namespace {

// Sets up a Torvik camera from its GenICam nodes and picks the function object for a device type.
// CreateBaseCustom adds the camera properties, including the trigger features. CreateIOSubSystem
// walks the camera's lines, lets FillIOLineFromDevice describe each one and builds a digital input
// or output from it; the descriptions live in ioLines and the components point to them. Later
// changes to an output come back through DigitalOutputsChangedStub, which finds the object in the
// method's default parameter.
constexpr int kRW = cfReadAccess | cfWriteAccess;
constexpr int kROF = cfReadAccess | cfFixedSize;
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;

// Visitor for TraverseComponentTree. The exception is swallowed so that one component that refuses
// the visibility does not end the walk over the rest.
void SetExpert(HOBJ h, void*) {
  try {
    ComponentRef(h).setVisibility(cvExpert);
  } catch (const Ezo&) {
  }
}

}  // namespace

// While this body runs, virtual calls reach the overrides of this class but not those of a class
// derived from it, which is why such a class uses the NoConstruct constructor and calls Construct
// itself.
CTorvikCommonFunc::CTorvikCommonFunc(CDriver* driver) : CTorvikStandardFunc(driver) {
  try {
    Construct();
  } catch (...) {
    // The destructor of this class does not run when its constructor throws, so Close has to be
    // called here.
    Close();
    throw;
  }
}

void CTorvikCommonFunc::CreateBaseCustom() {
  const char* function = "zo::CTorvikCommonFunc::CreateBaseCustom";
  const ComponentRef camera(CameraList());
  const CameraFeatureTable& f = cameraFeatures;
  if (IsImplementedNode(f.ExposureAutoUpperLimit)) {
    ComponentRef mode(SlotOf(camera.handle(), cslAutoControlMode));
    mode.addTranslationEntry("DeviceSpecific", 1).writeI(1);
  }
  RegisterOffset_pcProperty(camera);
  if (IsReadableNode(f.PixelClock)) {
    ComponentRef clock = ComponentRef(camera.handle())
                             .registerProperty("PixelClock_KHz", vtInt, IsWritableNode(f.PixelClock) ? kRWF : kROF, 1,
                                               "", cslPixelClock);
    clock.setVisibility(cvExpert);
    SetComponentDocFromNode(clock, f.PixelClock->GetNode());
    // The dictionary comes from the node's entries and is filled before the current value is
    // written, so the value meets a property that already knows it.
    RegisterTranslationTableFromEnumeration(clock.handle(), f.PixelClock, true);
    clock.writeI(int32_t(f.PixelClock->GetIntValue()));
  } else if (GetLog()) {
    GetLog()->writeWarning("%s: WARNING: The PixelClock_KHz feature is currently unsupported by this device. A "
                           "firmware update will fix this.\n",
                           function);
  }
  RegisterTriggerFeatures(camera, true, false);
  // Switched on before the frame rate property is registered, so that the property is built while
  // the camera has its frame rate control enabled.
  if (IsWritableNode(f.zoAcquisitionFrameRateEnable)) f.zoAcquisitionFrameRateEnable->SetIntValue(1, true);
  RegisterAcquisitionFrameRateProperty(camera);
}

// The frame rate is hidden for every trigger mode except 0, Continuous: with OnRisingEdge, value
// 5, the flag is set. Both properties are found by slot, so the component passed in does not
// matter.
int CTorvikCommonFunc::UpdateFrameRateVisibility(int /*component*/) {
  const HOBJ rate = SlotOf(CameraList(), cslFrameRate);
  const HOBJ mode = SlotOf(CameraList(), cslTriggerMode);
  if (rate != ComponentRef::kNoObject && mode != ComponentRef::kNoObject)
    ComponentRef(rate).setFlag(ComponentRef(mode).readI() != 0, cfInvisible);
  return 0;
}

void CTorvikCommonFunc::SetTriggerSourceFromLine(HOBJ triggerSource, const TorvikIOLine& line) {
  ComponentRef(triggerSource).writeS(line.lineName);
}

// False means that the entry cannot be selected. True alone does not mean a usable line: a mode
// other than Input or Output returns early without setting the direction, and the caller drops
// lines whose direction is 0.
bool CTorvikCommonFunc::FillIOLineFromDevice(size_t entry, TorvikIOLine& line, int outputIndex) {
  const IOFeatureTable& io = ioFeatures;
  if (entry >= io.lineNames.size() || !IsWritableNode(io.LineSelector)) return false;
  // LineMode and LineSource describe the selected line, so the selector has to move before they
  // are read. It is left on this entry afterwards.
  io.LineSelector->FromString(io.lineNames[entry].c_str(), true);
  const std::string mode = IsReadableNode(io.LineMode) ? io.LineMode->ToString().c_str() : std::string();
  if (mode != "Input" && mode != "Output") return true;
  line.lineName = io.LineSelector->ToString().c_str();
  line.selectorValue = io.LineSelector->GetIntValue();
  line.featureSetIndex = 0;
  line.direction = mode == "Input" ? 1 : 2;
  if (line.direction == 1) return true;
  IEnumeration* source = io.LineSource.get();
  line.lineSourceExposureActive = EnumEntryValue(source, "ExposureActive");
  line.lineSourceOff = EnumEntryValue(source, "Off");
  // A negative value means that the source has no such entry. The name with the zo prefix is tried
  // first, the plain one after it, and CreateIOSubSystem offers the matching output mode only for
  // values from 0 up.
  if (IsWritableNode(source)) {
    line.lineSourceExposureAndAcquisitionActive = EnumEntryValue(source, "zoExposureAndAcquisitionActive");
    if (line.lineSourceExposureAndAcquisitionActive < 0)
      line.lineSourceExposureAndAcquisitionActive = EnumEntryValue(source, "ExposureAndAcquisitionActive");
    line.lineSourceTemperatureOutOfRange = EnumEntryValue(source, "zoTemperatureOutOfRange");
    if (line.lineSourceTemperatureOutOfRange < 0)
      line.lineSourceTemperatureOutOfRange = EnumEntryValue(source, "TemperatureOutOfRange");
  }
  // The number counts outputs, not lines. With Line0 as input and Line1 and Line2 as outputs,
  // Line1 is matched with UserOutput0 and Line2 with UserOutput1.
  const std::string userOutput = "UserOutput" + std::to_string(outputIndex);
  const int64_t userSource = EnumEntryValue(source, userOutput);
  if (userSource >= 0) {
    line.lineSourceUserOutput = userSource;
    line.userOutputSelectorValue = EnumEntryValue(io.UserOutputSelector, userOutput);
  }
  return true;
}

void CTorvikCommonFunc::CreateIOSubSystem() {
  if (ioFeatures.lineNames.empty()) return;
  CDriver& driver = *m_pCDriver;
  m_hIOSubSystem = driver.CreateIOSubSystemList(driver.GetDriverDataList());
  ComponentRef subsystem(m_hIOSubSystem);
  ComponentRef outputs = subsystem.createList("DigitalOutputs", 0, kRW, 0);
  ComponentRef inputs = subsystem.createList("DigitalInputs", 0, kRW, 1);
  m_hDigitalOutputs = outputs.handle();
  m_hDigitalInputs = inputs.handle();
  int outputCount = 0;
  for (size_t n = 0; n < ioFeatures.lineNames.size(); ++n) {
    // The components below store the raw pointer as user data. Moving the unique_ptr into ioLines
    // at the end of the loop body does not change the address, and ioLines must keep the line for
    // as long as they use it.
    auto line = std::make_unique<TorvikIOLine>(std::string(), -1);
    if (!FillIOLineFromDevice(n, *line, outputCount) || line->direction == 0) continue;
    if (line->direction == 1) {
      // The current list size gives the number, so inputs are named GP-IN0, GP-IN1 and so on
      // without gaps, whatever their line names are. Outputs are numbered the same way in their
      // own list.
      ComponentRef pin = inputs.registerProperty("GP-IN" + std::to_string(inputs.listSize()), vtInt, kROF);
      pin.addTranslationEntry("Off", 0).addTranslationEntry("On", 1).setUserData(line.get()).setRepresentation(crBoolean);
      pin.attachCallback(GetCallback(m_pDigitalInputsReadCallback, DigitalInputsReadCallback));
    } else {
      ComponentRef pin = outputs.createList("GP-OUT" + std::to_string(outputs.listSize()), 0, kRW);
      pin.setUserData(line.get());
      ComponentRef mode = pin.registerProperty("Mode", vtInt, kRWF, 1, "", 0);
      mode.addTranslationEntry("Manual", 0).addTranslationEntry("ExposureActive", 3);
      if (line->lineSourceExposureAndAcquisitionActive >= 0) mode.addTranslationEntry("ExposureAndAcquisitionActive", 8);
      if (line->lineSourceTemperatureOutOfRange >= 0) mode.addTranslationEntry("TemperatureOutOfRange", 9);
      mode.writeI(0);
      pin.registerProperty("State", vtInt, kRWF, 1, "", 1)
          .addTranslationEntry("Off", 0)
          .addTranslationEntry("On", 1)
          .writeI(0)
          .setRepresentation(crBoolean);
      if (ioFeatures.LineInverter)
        pin.registerProperty("Inverter", vtInt, kRWF, 1, "", 2)
            .addTranslationEntry("Off", 0)
            .addTranslationEntry("On", 1)
            .writeI(0)
            .setRepresentation(crBoolean);
      // Has to follow the registration of Mode, State and Inverter, since the walk reaches only
      // what already exists.
      TraverseComponentTree(pin.handle(), SetExpert, nullptr);
      ++outputCount;
    }
    ioLines.push_back(std::move(line));
  }
  // The object travels as the method's default parameter, because the registered stub is static
  // and has no other way to reach it.
  const UParam self = ObjectHandlerParam(this);
  const ComponentRef method = ComponentRef(driver.GetCallbacksList())
                                  .registerMethod("TorvikDigitalOutputsChangedStub", "i", DigitalOutputsChangedStub,
                                                  &self, 1, cfReadAccess);
  // The callbacks are attached after all starting values are written, so those writes do not call
  // OnOutputChanged.
  const unsigned count = outputs.listSize();
  for (unsigned i = 0; i < count; ++i) {
    const HOBJ list = SlotOf(m_hDigitalOutputs, i);
    if (list == ComponentRef::kNoObject) continue;
    // Slots 0 to 2 are Mode, State and Inverter. Inverter is missing when the camera has no
    // LineInverter, hence the test of each handle.
    for (unsigned j = 0; j < 3; ++j)
      if (const HOBJ h = SlotOf(list, j); h != ComponentRef::kNoObject) ComponentRef(h).registerCallback(method, 0);
  }
}

// The first call parameter is the component that changed, and its handle is passed on as an int.
// Without it there is nothing to act on, so the call ends with an error code.
int64_t CTorvikCommonFunc::DigitalOutputsChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int count, UParam* params,
                                                     unsigned int paramCount) {
  if (!params || paramCount < 1) return -2112;  // DEV_INPUT_PARAM_INVALID
  return ObjectHandlerCall(&CTorvikCommonFunc::OnOutputChanged, int(params[0].value.hObj), defaults, count);
}

// CreateTorvikVariantFunc is asked first and its object wins. The object is created with new and
// returned as a raw pointer, and exceptions from its constructor pass through to the caller.
CGenTLFunc* CreateTorvikFunc(CDriver* driver, int32_t deviceType) {
  if (CGenTLFunc* variant = CreateTorvikVariantFunc(driver, deviceType)) return variant;
  switch (deviceType) {
    case 0x10002:
    case 0x10003:
    case 0x10005:
    case 0x10006:
    case 0x10007:
    case 0x10009:
      return new CTorvikCommonFunc(driver);
    default:
      return nullptr;
  }
}

}  // namespace zo
