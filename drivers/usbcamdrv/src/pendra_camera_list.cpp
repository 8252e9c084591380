// zo::CPendraFunc: the per-setting "Camera" list and its visibility handler.
#include "pendra_func.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "driver_framework/object_handler_call.h"
#include "pendra_driver.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo {

namespace {

// Builds the per-setting camera list in the driver's component tree and keeps its entries shown or
// hidden to match the current settings. CreateCamera registers the entries under fixed slot
// numbers, and the same slots are used later to find them again, so registration and lookup have
// to agree. Its last steps attach one registered method to the entries that control visibility. A
// call of that method runs through CameraPropChangedStub and CameraPropChanged into
// UpdateCameraVisibility, which reads the controlling values and rewrites the invisible flags. If
// building fails, the list is deleted and the exception goes on to the caller.
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;
using Dict = std::initializer_list<std::pair<const char*, int>>;

// Translation entries are added before the value is written, so the value already has its text
// when it arrives. A negative visibility means "not given" and leaves the property's own default
// alone.
ComponentRef IntProp(HOBJ list, const char* name, int flags, int slot, Dict dict, int value, int visibility = -1) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, flags, 1, "", slot);
  for (const auto& [text, v] : dict) p.addTranslationEntry(text, v);
  p.writeI(value);
  if (visibility >= 0) p.setVisibility(visibility);
  return p;
}

ComponentRef IntRange(HOBJ list, const char* name, int slot, int value, int minimum, int maximum, int step,
                      int visibility = -1) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, kRWF, 1, "", slot);
  // Negative indices address the limits: -1 is the maximum, -2 the minimum and -3 the step. The
  // value itself goes in last, when its range is in place. FrameDelay_us, for example, gets
  // 100000, 0 and 100 before its value 0.
  p.writeI(maximum, -1).writeI(minimum, -2).writeI(step, -3).writeI(value);
  if (visibility >= 0) p.setVisibility(visibility);
  return p;
}

// Entry point for the registered method. The object to call comes from the defaults bound at
// registration, and the first call parameter names the component that changed; without that
// parameter there is nothing to evaluate, so the call ends with -2108.
int64_t CameraPropChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                              unsigned int paramCount) {
  if (paramCount == 0 || params == nullptr) return -2108;
  return ObjectHandlerCall<CPendraFunc>(&CPendraFunc::CameraPropChanged, params[0].value.hObj, defaults,
                                        defaultCount);
}

// A missing template is thrown as an error instead of being returned, so CreateCamera never clones
// from an invalid handle and its catch block removes the list begun so far.
HOBJ TemplateAoi(HOBJ internalList) {
  const HOBJ found = FindChildByName(internalList, "Aoi");
  if (found == ComponentRef::kNoObject) throw EInternalError("the driver has no \"Aoi\" template list");
  return found;
}

}  // namespace

void CPendraFunc::CreateCamera(HOBJ baseSetting, const char* listName) {
  // Starts as "no object" so that the catch block can tell a failure of createList, where nothing
  // has to be deleted, from a later failure that leaves a partly filled list.
  ComponentRef camera(ComponentRef::kNoObject);
  try {
    camera = ComponentRef(baseSetting).createList(listName, 0, cfReadAccess | cfWriteAccess, 1);
    camera.setDocString("This list contains features to control the device");
    SetCameraList(camera.handle());
    const HOBJ l = camera.handle();  // registration target; entries are looked up in its content
    const HOBJ content = camera.contentList();
    const HOBJ aoiTemplate = TemplateAoi(m_pendra->GetInternalList());
    // Each setting gets its own Aoi list, cloned from the shared template in the internal list.
    // The writes below go through the clone's content and set this setting's start values.
    ComponentRef aoi = camera.cloneList(ComponentRef(aoiTemplate), "Aoi", pcsAoi);
    aoi.setDocString("A list of values which define the number of lines, pixels per line and the offsets of both.");
    const HOBJ a = aoi.contentList();
    // The entries are addressed by position: 0 is the X-offset, 1 the Y-offset, 2 the width and 3
    // the height. The order in the template therefore must not change without changing these
    // indices.
    ComponentRef(ComponentRef(a).listEntry(0))
        .writeI(0)
        .setDocString("An integer property defining the X-offset for each capture line.");
    ComponentRef(ComponentRef(a).listEntry(1)).writeI(0).setDocString("An integer property defining the Y-offset.");
    // Width and height get the wide limits 0 to 100000 before their start values 640 and 480, so
    // the start value is not measured against limits that came with the template.
    ComponentRef(ComponentRef(a).listEntry(2))
        .writeI(100000, -1)
        .writeI(0, -2)
        .writeI(640)
        .setDocString("An integer property defining the number of pixels to capture per line.");
    ComponentRef(ComponentRef(a).listEntry(3))
        .writeI(100000, -1)
        .writeI(0, -2)
        .writeI(480)
        .setDocString("An integer property defining the number of lines to capture.");
    RegisterTransferPixelFormat(l, pcsPixelFormat);
    // The auto control features are given the Aoi template and not the clone made above, so they
    // do not start from the 640 x 480 written there.
    RegisterAutoControlFeatures(pcsAutoControlParameters, pcsAutoControlMode, pcsAutoGainControl,
                                pcsAutoExposeControl, aoiTemplate);
    ComponentRef gain = ComponentRef(l).registerProperty("Gain_dB", vtDouble, kRWF, 1, "%.3f dB", pcsGain_dB);
    // Same index convention as IntRange, here with doubles: maximum 20, minimum 0, step 0.05, then
    // the value 0. That gives 400 steps over the whole range.
    gain.writeF(20, -1).writeF(0, -2).writeF(0.05, -3).writeF(0).setDocString("A float property defining the gain in dB");
    IntProp(l, "OffsetAutoCalibration", kRWF, pcsOffsetAutoCalibration, {{"Off", 0}, {"On", 1}}, 1, 1)
        .setRepresentation(3)
        .setDocString("An enumerated integer property defining the offset calibration mode.");
    IntRange(l, "OffsetAutoBlackLevel", pcsOffsetAutoBlackLevel, 0, 0, 64, 1, 1)
        .setDocString(
            "An integer property defining the digital value assumed as black. Modifying this property in rare cases "
            "might be useful to achieve a higher dynamic range for noise close to the black level.");
    IntProp(l, "OffsetAutoBlackSpeed", kRWF, pcsOffsetAutoBlackSpeed, {{"Medium", 3}}, 3, 1)
        .setDocString(
            "An enumerated integer property defining the speed of the auto offset calibration circuit.\nValid values "
            "for this property are defined by the enumeration zoORVANT::duzudav::TPendraOffsetAutoBlackSpeed.");
    ComponentRef offset = ComponentRef(l).registerProperty("Offset_pc", vtDouble, kRWF, 1, "%.1f %%", pcsOffset_pc);
    offset.writeF(100, -1).writeF(-100, -2).writeF(10, -3).writeF(0).setVisibility(1).setDocString(
        "A float property defining the analogue sensor offset in percent of the allowed range (sensor specific). "
        "This property influences the average grey level when no light reaches the sensor");
    // One property with four values, one for each colour channel. Maximum and minimum are both
    // written as 0, so as built here 0 is the one value within the range.
    ComponentRef correction = ComponentRef(l).registerProperty(
        "OffsetCorrection_pc", vtDouble, kRWF | cfShouldBeDisplayedAsList, 4, "%.2f %%", pcsOffsetCorrection_pc);
    correction.writeF(0, -1).writeF(0, -2).writeF(0.01, -3);
    for (int i = 0; i < 4; ++i) correction.writeF(0, i);
    correction.setVisibility(1).setDocString(
        "A float property defining an ADDITIONAL analogue sensor offset in percent of the allowed range (sensor "
        "specific) PER COLOR CHANNEL. Index 0 applies to the green component of the red-green rows of the Bayer "
        "pattern, index 1 to red, index 2 to the green component of the blue-green rows and index 3 to blue.");
    // The dictionary starts with the single entry Continuous, but UpdateCameraVisibility also
    // tests for the values 1, 6 and 9. Renumbering a trigger mode means changing the conditions
    // there too.
    IntProp(l, "TriggerMode", kRWF, pcsTriggerMode, {{"Continuous", 0}}, 0)
        .setDocString("An enumerated integer property which defines what kind of trigger mode shall be used for an "
                      "image acquisition.");
    IntProp(l, "TriggerSource", kRWF, pcsTriggerSource, {{"DigIn0", 0}, {"DigIn1", 1}, {"RTCtrl", 2}}, 0)
        .setDocString(
            "An enumerated integer property defining where the trigger signal is expected to occur.\nWhen working "
            "with hardware generated signals via zoORVANT::duzudav::RTCtrProgram objects this property should be set "
            "to zoORVANT::duzudav::ctsRTCtrl as otherwise the program will not affect the behaviour of the camera.\n"
            "Valid values for this property are defined by the enumeration zoORVANT::duzudav::TCameraTriggerSource.");
    IntProp(l, "ExposeMode", kRWF, pcsExposeMode, {{"Standard", 0}}, 0)
        .setDocString("An enumerated integer property defining the exposure mode the camera sensor is operated in.");
    // No dictionary and no value are written here; the property is registered empty, with just its
    // slot, visibility and doc string.
    ComponentRef(l).registerProperty("PixelClock_KHz", vtInt, kRWF, 1, "", pcsPixelClock_KHz).setVisibility(1).setDocString(
        "An enumerated integer property defining the pixel clock of the camera sensor in KHz.\nValid values for this "
        "property are defined by the enumeration zoORVANT::duzudav::TCameraPixelClock.");
    ComponentRef(l).registerProperty("Expose_us", vtInt, kRWF, 1, "", pcsExpose_us).setRepresentation(2).setDocString(
        "An integer property which defines the exposure time for an image in us.");
    IntProp(l, "BinningMode", kRWF, pcsBinningMode, {{"Off", 0}}, 0, 1)
        .setDocString("An enumerated integer property defining the binning mode the camera is operated in. By default "
                      "the no binning will be performed.");
    IntRange(l, "FrameDelay_us", pcsFrameDelay_us, 0, 0, 100000, 100, 1)
        .setDocString("An integer property defining the delay in us between an external trigger event an the begin of "
                      "the sensor exposure.");
    IntRange(l, "LineDelay_clk", pcsLineDelay_clk, 0, 0, 1000, 1, 2)
        .setDocString("An integer property defining the delay in clocks between two lines. Can be used to slow down "
                      "the image readout the reduce the peak bandwidth required for the transfer.");
    ComponentRef rate = ComponentRef(l).registerProperty("Framerate_Hz", vtDouble, kRWF, 1, "", pcsFramerate_Hz);
    rate.writeF(100000, -1).writeF(1, -2).writeF(0.01, -3).writeF(50).setRepresentation(2);
    const char* flashDoc =
        "An enumerated integer property defining the behaviour of the flash output of the camera (if available).\nIf "
        "this property is set the cameras flash output (if available) will be pulsed during the exposure period of the "
        "sensor. In that case the pulse width will be equal to the exposure time.";
    // Value combinations are allowed, so the entries act as bits: 1 is Digout0, 2 is Digout1, and
    // 3 selects both outputs.
    IntProp(l, "FlashMode", kRWF | cfAllowValueCombinations, pcsFlashMode, {{"Off", 0}, {"Digout0", 1}, {"Digout1", 2}},
            0, 1)
        .setDocString(std::string(flashDoc) +
                      "\nValid values for this property are defined by the enumeration "
                      "zoORVANT::duzudav::TCameraFlashMode.");
    ComponentRef(l).registerProperty("FlashType", vtInt, kRWF, 1, "", pcsFlashType).setVisibility(1).setDocString(
        flashDoc);
    IntProp(l, "TestMode", kRWF, pcsTestMode, {{"Off", 0}, {"GreyRamp", 1}, {"MovingColor", 2}}, 0)
        .setDocString(
            "An enumerated integer property defining the image transmission mode of the camera. 'Off' transmits the "
            "normal sensor image (the default); a camera may define test modes with well-defined patterns (see "
            "TCameraTestMode). Not every test mode is supported by every device.");
    ComponentRef(l).registerProperty("ShutterMode", vtInt, kRWF, 1, "", pcsShutterMode).setDocString(
        "An enumerated integer property defining the shutter mode to use.");
    RegisterImageRequestTimeout(l, pcsImageRequestTimeout_ms);
    IntRange(l, "FlashToExposeDelay_us", pcsFlashToExposeDelay_us, 0, 0, 10000, 50, 2)
        .setDocString("An integer property defining the delay in us between the start of the flash signal output and "
                      "the beginning of the expose period of the image sensor.");
    // A bit mask like FlashMode. The start value 0 leaves bit 0x40 clear, and that is the bit
    // UpdateCameraVisibility needs before it shows OffsetCorrection_pc.
    IntProp(l, "AdvancedOptions", kRWF | cfAllowValueCombinations, pcsAdvancedOptions, {{"Off", 0}, {"ImageAverage", 4}},
            0, 2)
        .setDocString("LowLight: Put camera in low light mode.\n"
                      "EmbeddedImageInfo: Embed sensor specific info into the image readout buffer.\n"
                      "ImageAverage: Calculate the average intensity value of the image and return as part of the "
                      "request.\n"
                      "PipelinedGainExposeControl: Enable pipelined Gain/Exposure control.\n"
                      "OnDemandTriggerPreShot: Enable on demand trigger pre-shot option.\n"
                      "LowFrameRateOptimization: Enable low frame rate optimization.\n"
                      "EnablePerChannelOffsetCorrection: Enable per channel offset correction.\n"
                      "UseRawSensorGain: Enable raw sensor gain.");
    IntProp(l, "SensorTimingMode", kRWF, pcsSensorTimingMode, {{"Standard", 0}}, 0, 2)
        .setDocString("An enumerated integer property defining the current image sensor timing mode.");
    // Binds this object to the method as its default parameter; CameraPropChangedStub gets it back
    // from there, because the stub itself is a plain function without an object.
    const UParam self = ObjectHandlerParam(this);
    const ComponentRef method = ComponentRef(m_pendra->GetCallbacksList())
                                    .registerMethod("PendraCameraPropChangedStub", "ii", CameraPropChangedStub, &self,
                                                    1, cfReadAccess, ComponentRef::kAppend);
    // These are the four entries whose values UpdateCameraVisibility reads directly. They are
    // attached after every entry has been registered and given its start value, so the handler
    // cannot run from those writes and look up slots that do not exist yet.
    for (int slot : {pcsOffsetAutoCalibration, pcsTriggerMode, pcsExposeMode, pcsAdvancedOptions})
      ComponentRef(ComponentRef(content).listEntry(slot)).registerCallback(method, 0);
    // The auto control entries share the same method, which is why the handler can be called with
    // a component from inside AutoControlParameters.
    AttachAutoControlCallbacks(method.handle());
  } catch (...) {
    // Removes the partly built list. An Ezo thrown by the deletion is swallowed so that the caller
    // receives the first error and not the one from the cleanup.
    if (camera.handle() != ComponentRef::kNoObject) {
      try {
        camera.deleteListIfValid();
      } catch (const Ezo&) {
      }
    }
    throw;
  }
}

int CPendraFunc::CameraPropChanged(int changed) {
  UpdateCameraVisibility(changed);
  return 0;
}

// Recomputes every flag from the current values instead of reacting to the one that changed, so
// the result does not depend on the order of changes. With the start values (TriggerMode 0,
// OffsetAutoCalibration 1, AdvancedOptions 0), ExposeMode, FrameDelay_us, LineDelay_clk and the
// two OffsetAuto entries are shown, while TriggerSource, Framerate_Hz, Offset_pc and
// OffsetCorrection_pc are hidden.
void CPendraFunc::UpdateCameraVisibility(HOBJ changed) {
  HOBJ h = changed;
  // A change inside AutoControlParameters addresses the Camera list through that list's own component.
  UParam parent{};
  // The name is read only after the query returned 0 and delivered a parent other than -1. In
  // every other case the changed component itself stays the starting point for the slot lookups.
  if (zoCompGetParam(changed, cpParent, nullptr, 0, &parent, 1, 0) == 0 && parent.value.hObj != -1 &&
      ComponentRef(parent.value.hObj).name() == "AutoControlParameters")
    h = parent.value.hObj;
  const ComponentRef l(h);
  auto entry = [&](int slot) { return ComponentRef(l.listEntry(static_cast<unsigned>(slot))); };
  auto hide = [&](int slot, bool invisible) { entry(slot).setFlag(invisible, cfInvisible); };
  const int t = entry(pcsTriggerMode).readI();
  hide(pcsExposeMode, t != 0);
  const bool freeRun = t == 0 || t == 1;
  // The source matters for triggered modes only, so it disappears for 0, 1 and 9. Framerate_Hz is
  // the opposite case and is shown for 9 alone.
  hide(pcsTriggerSource, freeRun || t == 9);
  hide(pcsFramerate_Hz, t != 9);
  hide(pcsFrameDelay_us, t == 9 || t == 6);
  hide(pcsLineDelay_clk, t == 9);
  const bool a = entry(pcsOffsetAutoCalibration).readI() == 1;
  hide(pcsOffset_pc, a);
  const int options = entry(pcsAdvancedOptions).readI();
  // Needs both bit 0x40 in the options and calibration switched off. Options 0x44 with calibration
  // 0 shows the entry; the same options with calibration 1 hide it.
  hide(pcsOffsetCorrection_pc, !(options & 0x40) || a);
  hide(pcsOffsetAutoBlackLevel, !a);
  hide(pcsOffsetAutoBlackSpeed, !a);
  // Both results are collected first and applied at the end, because the trigger and exposure
  // modes below may still override the decision on Expose_us.
  bool hideGain = false, hideExpose = false;
  AutoControlPropertyChanged(l.handle(), entry(pcsGain_dB).handle(), &hideGain, entry(pcsExpose_us).handle(),
                             &hideExpose);
  // TriggerMode 6 is "OnHighExpose": the trigger signal itself is the exposure; ExposeMode 2 "NoShutter".
  const int e = entry(pcsExposeMode).readI();
  // Can only turn hiding on. If auto control already asked for Expose_us to be hidden, that stays
  // in force for every trigger mode.
  if (t == 6 || (t == 0 && e == 2)) hideExpose = true;
  hide(pcsGain_dB, hideGain);
  hide(pcsExpose_us, hideExpose);
}

}  // namespace zo
