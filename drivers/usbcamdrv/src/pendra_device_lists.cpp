// zo::CPendraFunc: the Info and System "Camera" lists, the IOSubSystem features and the digital I/O handlers.
#include "pendra_func.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "device_pendra.h"
#include "driver_framework/device_entry.h"
#include "driver_framework/features_file.h"
#include "driver_framework/object_handler_call.h"
#include "pendra_driver.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

// Builds the device-wide Info and System lists and the IOSubSystem features, and serves the
// digital I/O callbacks that belong to them. The Create methods register properties and store the
// handles through which the handlers later reach them. Writes to the outputs or the threshold
// arrive in DigitalOutputsChanged, which forwards real changes to the sensor object; reads of
// inputs and measurement results go the other way, from the sensor into the properties. The last
// output, threshold and input values are cached, and because the threshold selects which raw bits
// count as inputs, a threshold change also invalidates the input cache.
constexpr int R = cfReadAccess, W = cfWriteAccess, F = cfFixedSize;
// The handlers compare ReadState() with this before they touch the sensor object; in any other
// state they return 0 without doing anything.
constexpr int kStatePresent = 1;
using Dict = std::initializer_list<std::pair<const char*, int>>;

// Registers a property, fills its dictionary, and then writes the same start value to each of its
// count elements. An empty doc string and a negative visibility are skipped, leaving those
// attributes untouched.
ComponentRef Prop(HOBJ list, const char* name, int flags, int slot, Dict dict, int value, const char* doc,
                  int visibility = -1, unsigned count = 1, int type = vtInt, const char* format = "") {
  ComponentRef p = ComponentRef(list).registerProperty(name, type, flags, count, format, slot);
  for (const auto& [text, v] : dict) p.addTranslationEntry(text, v);
  for (unsigned i = 0; i < count; ++i) {
    // The start value is an int, so it is written to vtInt properties only; for another type the
    // caller has to set the value.
    if (type == vtInt) p.writeI(value, static_cast<int>(i));
  }
  if (doc && *doc) p.setDocString(doc);
  if (visibility >= 0) p.setVisibility(visibility);
  return p;
}

// The call parameters are ignored on purpose of the design: the handler reads outputs and
// threshold itself, so it need not know which of the two triggered it.
int64_t DigitalOutputsChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall<CPendraFunc>(&CPendraFunc::DigitalOutputsChanged, defaults, defaultCount);
}

// The callback object carries the device function object as a CDeviceFuncObj.
int64_t MeasurementReadCallback(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  auto* base = ObjectFromDefaults<CDeviceFuncObj>(defaults, defaultCount);
  // The stored pointer has the base type, so the cast checks that the object really is a
  // CPendraFunc. A null base also yields null here, and both cases end with -2111.
  auto* self = dynamic_cast<CPendraFunc*>(base);
  if (!self) return -2111;
  try {
    return self->OnIOMeasurementResultRead();
  } catch (...) {
    // OnIOMeasurementResultRead turns Ezo into a return code itself; whatever else is thrown is
    // converted here, so that no exception crosses the callback boundary.
    return ReportObjectHandlerException(ObjectHandlerLogWriter(*self), __LINE__);
  }
}

}  // namespace

// Works in two stages with different error rules. A failure while building the list is logged,
// undone and passed on; a failure while reading the optional features file is swallowed, and the
// finished list remains.
void CPendraFunc::CreateInfo(HOBJ infoList, const char* listName) {
  ComponentRef camera(ComponentRef::kNoObject);
  try {
    camera = ComponentRef(infoList).createList(listName, 0, R | W, 8);
    camera.setDocString("This list contains features to obtain information about the device");
    m_hInfoCamera = camera.handle();
    const HOBJ l = camera.handle();
    Prop(l, "DeviceScanType", R | F, pisDeviceScanType, {{"Areascan", 0}}, 0, "Scan type of the sensor of the device");
    Prop(l, "SensorFPGAVersion", R | F, pisSensorFPGAVersion, {}, -1, "The version of the FPGA in the device");
    // Each capability is one bit and combinations are allowed: 0x5 reads as Exposure plus Gain.
    // The property starts at 0, which is None.
    Prop(l, "SensorCaps", R | F | cfAllowValueCombinations, pisSensorCaps,
         {{"None", 0}, {"Exposure", 0x1}, {"ExposureAuto", 0x2}, {"Gain", 0x4}, {"GainAuto", 0x8}, {"Offset", 0x10},
          {"OffsetAuto", 0x20}, {"Binning", 0x40}, {"Trigger", 0x80}, {"Flash", 0x100}, {"LineTrigger", 0x200},
          {"ShadingCorrection", 0x400}, {"OverlappedExposure", 0x800}, {"FrameDelay", 0x1000}, {"LineDelay", 0x2000},
          {"AutoControlAOI", 0x4000}, {"AutoControlSpeed", 0x8000}, {"AutoControlDelay", 0x10000},
          {"TemperatureSensor", 0x20000}},
         0,
         "An enumerated property providing information about various capabilities of the image sensor of the device");
    Prop(l, "SensorXRes", R | F, pisSensorXRes, {}, 0, "Effective width of the sensor in pixels");
    Prop(l, "SensorYRes", R | F, pisSensorYRes, {}, 0, "Effective height of the sensor in pixels");
    Prop(l, "SensorColorMode", R | F, pisSensorColorMode, {{"Unknown", 0}, {"Grey", 1}, {"BayerMosaic", 2}}, 0,
         "The color mode of the image sensor of the device");
    Prop(l, "SensorColorPattern", R | F | cfInvisible, pisSensorColorPattern,
         {{"Green-red", 0}, {"Red-green", 1}, {"Blue-green", 2}, {"Green-blue", 3}, {"Unknown", 4}}, 4,
         "The sensor color pattern of the image sensor of the device");
    Prop(l, "SensorType", R | F, pisSensorType, {{"Unknown", 0}, {"CCD", 1}, {"CMOS", 2}}, 0,
         "The type of the sensor of the device");
    ComponentRef(l)
        .registerProperty("DeviceSensorRevision", vtInt64, R | F, 1, "0x%llx", pisDeviceSensorRevision)
        .setDocString("The revision of the image sensor of the device");
    // Index -2 sets the minimum to 0; no maximum is given here.
    Prop(l, "AvailableOptionalRAM_KB", R | F, pisAvailableOptionalRAM_KB, {}, 0,
         "The amount of available optional RAM to use for data storage in case of a temporary bandwidth shortage", 1)
        .writeI(0, -2);
    Prop(l, "UsableOptionalRAM_KB", R | F, pisUsableOptionalRAM_KB, {}, 0,
         "The amount of usable optional RAM to use for data storage in case of a temporary bandwidth shortage", 1)
        .writeI(0, -2);
    Prop(l, "UserEEPROMSize", R | F, pisUserEEPROMSize, {}, 0,
         "The size of user EEPROM space(in bytes) that can be used for non-volatile application data storage", 2)
        .writeI(0, -2);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", "zo::CPendraFunc::CreateInfo",
                      e.message().c_str(), e.code());
    // The stored handle is reset together with the deletion, so no later code finds a handle to a
    // list that is gone.
    if (camera.handle() != ComponentRef::kNoObject) camera.deleteListIfValid();
    m_hInfoCamera = -1;
    throw;
  }
  try {
    if (!FeaturesFileExists()) return;
    // Imported into the object model's root: a list that no list holds cannot be searched by name.
    const HOBJ features = ImportFeaturesFile(0);
    if (features == ComponentRef::kNoObject) return;
    // Deletes the imported list on every way out of this block, including an exception. The
    // destructor has to swallow Ezo itself, since an exception leaving a destructor would end the
    // program.
    struct Drop {
      HOBJ h;
      ~Drop() {
        try {
          ComponentRef(h).deleteListIfValid();
        } catch (const Ezo&) {
        }
      }
    } drop{features};
    // The wanted entries may sit inside a "usbcamdrv" list or directly in the imported root, so
    // the search falls back to the root when there is no such list.
    HOBJ content = features;
    const HOBJ own = FindChildByName(content, "usbcamdrv");
    if (own != -1) content = own;
    const HOBJ diagnostics = FindChildByName(content, "Diagnostics");
    if (diagnostics != -1) {
      // The diagnostics are copied into the Info list because the imported original is deleted at
      // the end of this block. The traversal then gives the clone's components visibility 2.
      ComponentRef clone = ComponentRef(infoList).cloneList(ComponentRef(diagnostics), "Diagnostics", 13);
      TraverseComponentTree(
          clone.handle(), [](HOBJ h, void*) { ComponentRef(h).setVisibility(2); }, nullptr);
    }
    HOBJ unrecommended = -1;
    DevicePendra* device = Device();
    // The conditions run from left to right: the device must exist before its slot is read, and
    // the handle must be found before its value is. The flag is only ever set here; a value of 0
    // or a missing entry leaves it as it was.
    if (device && device->slotRef(18).readI() == 1 &&
        zoPropListFindComp(&unrecommended, content, "EnableUnrecommenedPixelClockSpeeds", 0,
                           -1, 0) == 0 &&
        unrecommended != -1 && ComponentRef(unrecommended).readI() != 0)
      m_allowUnrecommendedClocks = true;
  } catch (const Ezo&) {
    // The features file only adds; the Info list stays as built.
  }
}

void CPendraFunc::CreateSystem(HOBJ systemList, const char* listName) {
  ComponentRef camera(ComponentRef::kNoObject);
  try {
    camera = ComponentRef(systemList).createList(listName, 0, R | W, 5);
    camera.setVisibility(1).setDocString(
        "This list contains features to control the global behaviour of the device and the device driver");
    m_hSystemCamera = camera.handle();
    const HOBJ l = camera.handle();
    Prop(l, "FrameResetMode", R | W | F | cfInvisible, pssFrameResetMode, {{"Off", 0}, {"On", 1}}, 0, "", 2)
        .setRepresentation(3);
    // The sizes double from 0x4000 (16 KB) to 0x200000 (2048 KB). The start value is also the
    // maximum, so the setting can only be lowered from there.
    Prop(l, "TransferSize", R | W | F, pssTransferSize,
         {{"16KB", 0x4000}, {"32KB", 0x8000}, {"64KB", 0x10000}, {"128KB", 0x20000}, {"256KB", 0x40000},
          {"512KB", 0x80000}, {"1024KB", 0x100000}, {"2048KB", 0x200000}},
         0x200000, "", 1)
        .writeI(0x200000, -1)
        .writeI(0x4000, -2);
    Prop(l, "HeaderMode", R | W | F | cfInvisible, pssHeaderMode, {{"Off", 0}}, 0, "", 2);
    Prop(l, "FooterMode", R | W | F, pssFooterMode, {{"Off", 0}, {"Long(512B)", 512}}, 512, "", 2);
    Prop(l, "FooterCheckEnable", R | W | F, pssFooterCheckEnable, {{"On", 1}, {"Off", 0}}, 1,
         "Enables or disables the check of the footer. If disabled incorrect footer data will be treated as valid", 2)
        .setRepresentation(3);
    // Starts at 15 within 0 to 0x7FFFFFFF. It is hidden through setFlag after registration, not
    // through the registration flags as with HeaderMode.
    Prop(l, "PipelineFillLevel", R | W | F, pssPipelineFillLevel, {}, 15, "", 1)
        .writeI(0x7FFFFFFF, -1)
        .writeI(0, -2)
        .setFlag(true, cfInvisible);
    DevicePendra* device = Device();
    // Registered only for a device with production test features; otherwise its slot stays unused,
    // so code looking it up must expect that.
    if (device && device->productionTestFeatures())
      Prop(l, "RequestDelay_ms", R | W | F, pssRequestDelay_ms, {}, 0, "", 2);
    // PowerMode and StatusLEDEnable go directly into the System list at positions 6 and 7, beside
    // the camera list and not inside it. Their handles are kept for access without a search.
    m_hPowerMode = Prop(systemList, "PowerMode", R | W | F, 6, {{"On", 0}, {"Off", 1}}, 0,
                        "", 2)
                       .handle();
    m_hStatusLEDEnable = Prop(systemList, "StatusLEDEnable", R | W | F, 7,
                              {{"On", 1}, {"Off", 0}}, 1, "", 2)
                             .setRepresentation(3)
                             .handle();
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! Exception %s(%d)\n", "zo::CPendraFunc::CreateSystem", e.message().c_str(),
                      e.code());
    if (camera.handle() != ComponentRef::kNoObject) camera.deleteListIfValid();
    m_hSystemCamera = -1;
    throw;
  }
}

// Unlike CreateInfo and CreateSystem, an Ezo is logged here and not passed on, so the caller
// continues even when the I/O features are incomplete. The callbacks are attached last, after the
// properties have their start values.
void CPendraFunc::CreateIOSubSystem() {
  try {
    m_hIOSubSystem = m_pendra->CreateIOSubSystemList(m_pendra->GetDriverDataList());
    const HOBJ l = m_hIOSubSystem;
    const int flags = m_pendra->productWord();
    int inputs = (flags & 0x2000) ? 4 : 2;
    // Bit 0x4000 overrides the choice made above. A word of 0x2000 gives 4 inputs, 0x5000 gives 3,
    // 0x6000 gives 2, and a word with none of these bits gives 2.
    if (flags & 0x4000) inputs = (flags & 0x1000) ? 3 : 2;
    const bool fixedThreshold = (flags & 0x7000) != 0;
    const bool measurement = (flags & 0x4080) != 0;
    DeviceBase* device = m_pendra->GetDevice();
    // Without a device object the state entry is passed on as -1.
    const HOBJ entryState = device ? ComponentRef(ComponentRef(device->entryList()).contentList()).listEntry(7) : -1;
    m_hrtc.CreateFeatures(DeviceLog(), &CPendraFunc::HRTCUpload, &CPendraFunc::HRTCRun, this, entryState,
                          m_pendra->GetInternalList(), m_pendra->GetCallbacksList(), m_hIOSubSystem, 3, inputs, 4);
    // One element per input. OnDigitalInputsRead later asks the property for its element count and
    // picks the bit mapping from it, so this count decides more than the display.
    ComponentRef in = Prop(l, "DigitalInputs", R | F | cfShouldBeDisplayedAsList, 0, {{"Off", 0}, {"On", 1}}, 0,
                           "An integer vector property to access the digital inputs", -1, unsigned(inputs));
    in.setRepresentation(3);
    m_hDigitalInputs = in.handle();
    // The count of 4 must match the fixed count in DigitalOutputsChanged, which reads elements 0
    // to 3.
    m_hDigitalOutputs = Prop(l, "DigitalOutputs", R | W | F | cfShouldBeDisplayedAsList, 1, {{"Off", 0}, {"On", 1}}, 0,
                             "An integer vector property to access the digital outputs", 1, 4)
                            .setRepresentation(3)
                            .handle();
    if (measurement) {
      ComponentRef m = ComponentRef(m_hIOSubSystem).createList("DigitalIOMeasurementControl", 0, R, 7);
      m.setDocString("This list contains features to configure the digital I/O measurement control of the device");
      m_hDigitalIOMeasurementControl = m.handle();
      const HOBJ ml = m.handle();
      m_hDigitalIOMeasurementMode =
          Prop(ml, "DigitalIOMeasurementMode", R | W, 0,
               {{"Frequency_Hz_10msGate", 0}, {"Frequency_Hz_100msGate", 1}}, 0,
               "This feature selects the digital I/O measurement mode")
              .handle();
      ComponentRef source = Prop(ml, "DigitalIOMeasurementSource", R | W, 1, {}, 0,
                                 "This feature selects the source for the digital I/O measurement");
      // The entry number is also the value: with 4 inputs the dictionary holds Input0 = 0 to
      // Input3 = 3. OnIOMeasurementResultRead translates that value into a channel.
      for (int i = 0; i < inputs; ++i) source.addTranslationEntry("Input" + std::to_string(i), i);
      m_hDigitalIOMeasurementSource = source.handle();
      ComponentRef result = ComponentRef(ml).registerProperty("DigitalIOMeasurementResult", vtDouble, R, 1, "%.2f", 2);
      result.setDocString("This feature contains result of the last digital I/O measurement");
      m_hDigitalIOMeasurementResult = result.handle();
    }
    // Products with one of the bits 0x1000, 0x2000 or 0x4000 have a read-only threshold with 2V as
    // its single entry. The others may write it and get 10V as a second choice.
    ComponentRef threshold =
        Prop(l, "DigitalInputThreshold", fixedThreshold ? (R | F) : (R | W | F), 2, {{"2V", 2}}, 2,
             "The input threshold of the digital inputs", 1);
    if (!fixedThreshold) threshold.addTranslationEntry("10V", 10);
    m_hDigitalInputThreshold = threshold.handle();
    // The result property exists only when the measurement list was built; with a handle of -1
    // there is nothing to attach to.
    if (m_hDigitalIOMeasurementResult != -1) {
      CallbackHolder& holder = m_pMeasurementReadCallback;
      zoCompAttachCallback(m_hDigitalIOMeasurementResult,
                           GetCallback(holder, &MeasurementReadCallback), 0);
    }
    zoCompAttachCallback(m_hDigitalInputs,
                         GetCallback(m_pDigitalInputsReadCallback, &CDeviceFuncObj::DigitalInputsReadCallback), 0);
    const UParam self = ObjectHandlerParam(this);
    const ComponentRef method =
        ComponentRef(m_pendra->GetCallbacksList())
            .registerMethod("PendraDigitalOutputsChangedStub", "i", DigitalOutputsChangedStub, &self, 1, R,
                            ComponentRef::kAppend);
    // Threshold and outputs share one method, as DigitalOutputsChanged checks both for a change on
    // each call.
    ComponentRef(m_hDigitalInputThreshold).registerCallback(method, 0);
    ComponentRef(m_hDigitalOutputs).registerCallback(method, 0);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! An exception occurred: %s(%d)\n", "zo::CPendraFunc::CreateIOSubSystem",
                      e.message().c_str(), e.code());
  }
}

// Static, so the owner pointer given to CreateFeatures supplies the object. Word i is written to
// index i in ascending order; a count of 0 writes nothing and still returns 0.
int CPendraFunc::HRTCUpload(void* owner, int /*controller*/, int count, const uint32_t* words) {
  auto* self = static_cast<CPendraFunc*>(owner);
  for (int i = 0; i < count; ++i) self->fpga_write_reg32(i, 0xA0, words[i], 0x32, 0x34, 0x30);
  return 0;
}

int CPendraFunc::HRTCRun(void* owner, int /*controller*/, int run) {
  auto* self = static_cast<CPendraFunc*>(owner);
  // Before the camera is open (the driver object's first update) its controllers are not running yet;
  // the arrival applies every program again.
  if (!run && !self->m_usb.is_open()) return 0;
  // The run value is passed through unchanged, and the result of the I2C write becomes the result
  // of the call.
  return self->i2c_write_byte(0x3C, run);
}

// ---------------------------------------------------------------------------------------------
// Digital I/O

int CPendraFunc::DigitalOutputsChanged() {
  if (ReadState() != kStatePresent || !m_pSensor) return 0;
  try {
    ComponentRef outputs(m_hDigitalOutputs);
    const unsigned count = 4;
    int bits = 0;
    // Each output takes four bits of the word, of which the lower three are used. Values 1, 0, 1,
    // 0 give 1 | 1 << 8 = 0x101.
    for (unsigned i = 0; i < count; ++i) bits |= (outputs.readI(static_cast<int>(i)) & 7) << (4 * i);
    // The sensor is written only when the packed word differs from the last one, so a call caused
    // by the threshold does not send the outputs again.
    if (bits != m_lastDigitalOutputs) {
      m_lastDigitalOutputs = bits;
      m_pSensor->set_digital_outputs(bits);
    }
    const int t = ComponentRef(m_hDigitalInputThreshold).readI();
    if (t != m_lastThreshold) {
      m_pSensor->set_input_threshold(t);
      m_lastThreshold = t;
      // Another threshold can select other raw bits even if the raw word is the same, so the cache
      // is set to -1 to get past the early return in OnDigitalInputsRead. m_lastThreshold must be
      // updated before that call: after a change from 10 to 2, the old 10 would still select the
      // bits for the high threshold.
      m_lastDigitalInputs = -1;
      OnDigitalInputsRead(m_hDigitalInputs);
    }
    return 0;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! %s/%d\n", "zo::CPendraFunc::DigitalOutputsChanged", e.message().c_str(), e.code());
    return e.code();
  }
}

int CPendraFunc::OnDigitalInputsRead(int component) {
  if (ReadState() != kStatePresent || !m_pSensor) return 0;
  try {
    const int b = m_pSensor->read_digin();
    // An unchanged raw word means the elements already hold the right values, so nothing is
    // written.
    if (b == m_lastDigitalInputs) return 0;
    m_lastDigitalInputs = b;
    ComponentRef p(component);
    UParam count{};
    zoCompGetParam(component, cpValCount, nullptr, 0, &count, 1, 0);
    const int n = count.value.intVal;
    auto bit = [&](int i) { return (b >> i) & 1; };
    std::vector<int> values;
    // Two inputs are picked from the raw word by product and threshold. For a raw word of binary
    // 1010, flag B14 gives 0 and 1 (bits 0 and 1), a threshold above 6 gives 1 and 1 (bits 1 and
    // 3), and a lower one gives 0 and 0 (bits 0 and 2).
    if (n == 2) {
      if (m_productFlagB14) {
        values = {bit(0), bit(1)};
      } else if (m_lastThreshold > 6 || ComponentRef(m_hDigitalInputThreshold).readI() > 6) {
        values = {bit(1), bit(3)};
      } else {
        values = {bit(0), bit(2)};
      }
    } else if (n == 3 && m_productFlagB14 && m_productFlagB12B14) {
      values = {bit(0), bit(1), bit(2)};
    } else if (n == 4) {
      values = {bit(0), bit(1), bit(2), bit(3)};
    }
    // For a count that matched no case above, the vector is empty and the property keeps its
    // values.
    for (size_t i = 0; i < values.size(); ++i) p.writeI(values[i], static_cast<int>(i));
    return 0;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! %s/%d\n", "zo::CPendraFunc::OnDigitalInputsRead", e.message().c_str(), e.code());
    return e.code();
  }
}

int CPendraFunc::OnIOMeasurementResultRead() {
  if (ReadState() != kStatePresent || !m_pSensor) return 0;
  try {
    const int mode = ComponentRef(m_hDigitalIOMeasurementMode).readI();
    // Any mode other than the two registered ones leaves the last result in place and still
    // reports success.
    if (mode != 0 && mode != 1) return 0;
    const int source = ComponentRef(m_hDigitalIOMeasurementSource).readI();
    int channel = source;
    // Without flags B13 and B14 the source number has to be mapped to the same raw lines as in
    // OnDigitalInputsRead. At threshold 2, sources 0 and 1 become channels 0 and 2; at 10 they
    // become 1 and 3. With either flag set, the source is used as the channel directly.
    if (!m_productFlagB13 && !m_productFlagB14) {
      const int base = ComponentRef(m_hDigitalInputThreshold).readI() != 2 ? 1 : 0;
      channel = source == 1 ? base + 2 : source == 0 ? base : 0;
    }
    // The result is written from within the read callback, so each read of the property triggers a
    // new frequency query.
    ComponentRef(m_hDigitalIOMeasurementResult).writeF(m_pSensor->read_frequency(mode, channel));
    return 0;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = DeviceLog())
      log->writeError("%s: ERROR!!! %s/%d\n", "zo::CPendraFunc::OnIOMeasurementResultRead", e.message().c_str(),
                      e.code());
    return e.code();
  }
}

}  // namespace zo
