// zo::CTorvikFunc: the trigger features: the Standard interface (TriggerMode, TriggerSource,
// FrameDelay_us) and the Advanced one (one "TriggerControls" sub-list per TriggerSelector entry).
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

// Builds the trigger part of a camera's property lists from its GenICam nodes and records the
// values it starts with. RegisterTriggerFeatures makes the plain properties first, then calls
// BuildTriggerSubList once per selector entry. That call moves the camera's TriggerSelector,
// creates the entry's properties and can hand the FrameStart activation property back through a
// reference. UpdateTriggerModeDictionary turns that property's texts into trigger modes, so it has
// to run last.
constexpr int kRW = cfReadAccess | cfWriteAccess;
constexpr int kROF = cfReadAccess | cfFixedSize;
constexpr int kRWF = cfReadAccess | cfWriteAccess | cfFixedSize;

// The texts of a property's dictionary, in order.
std::vector<std::string> DictionaryOf(HOBJ property) {
  std::vector<std::string> texts;
  UParam out{};
  // A property whose dictionary size cannot be read counts as having no entries.
  if (zoCompGetParam(property, cpDictSize, nullptr, 0, &out, 1, 0) != 0) return texts;
  const unsigned size = out.value.uintVal;
  for (unsigned i = 0; i < size; ++i) {
    UParam in{};
    in.type = ptUInt;
    in.value.uintVal = i;
    UParam entry[2]{};
    // Entries that fail to read or have no text are left out, so a position in the result need not
    // equal the dictionary index.
    if (zoCompGetParam(property, cpDictEntry, &in, 1, entry, 2, 0) == 0 && entry[0].value.pStr)
      texts.emplace_back(entry[0].value.pStr);
  }
  return texts;
}

// The handle is tested first, so callers can pass the result of a CreateElement call that made
// nothing.
bool Accepts(HOBJ property, const std::string& text) {
  return property != ComponentRef::kNoObject && ComponentRef(property).isValueValid(text);
}

// Zero stands for a property the camera does not offer, which lets a row of the trigger table be
// filled without a test for each field.
int64_t ReadI64Or0(HOBJ h) { return h == ComponentRef::kNoObject ? 0 : ComponentRef(h).readI64(); }
double ReadFOr0(HOBJ h) { return h == ComponentRef::kNoObject ? 0.0 : ComponentRef(h).readF(); }

}  // namespace

// Returns the TriggerMode property in every case. When triggerComplete is false, only
// TriggerInterface and TriggerMode are registered, and neither the sub-lists nor the mode
// dictionary are built.
ComponentRef CTorvikFunc::RegisterTriggerFeatures(const ComponentRef& list, bool deriveTriggerModes,
                                                  bool forceCloneTriggerMode) {
  const CameraFeatureTable& f = cameraFeatures;
  ComponentRef camera(list.handle());
  ComponentRef interfaceProperty =
      camera.registerProperty("TriggerInterface", vtInt, kRWF, 1, "", cslTriggerInterface);
  interfaceProperty.addTranslationEntry("Standard", 0).writeI(0);
  // TriggerMode and TriggerSource share these flags: a writable node is not enough, a read-only
  // frame rate makes both properties read-only too.
  const int modeFlags = IsWritableNode(f.TriggerMode) && !IsFrameRateReadOnly() ? kRWF : kROF;
  ComponentRef triggerMode = camera.registerProperty("TriggerMode", vtInt, modeFlags, 1, "", cslTriggerMode);
  if (forceCloneTriggerMode) triggerMode.setFlag(true, cfAlwaysForceClone);
  HOBJ activation = ComponentRef::kNoObject;
  if (!f.triggerComplete) return triggerMode;
  camera.registerProperty("TriggerSource", vtInt, modeFlags, 1, "", cslTriggerSource)
      .addTranslationEntry("GP-IN0", 0)
      .addTranslationEntry("GP-IN1", 1)
      .writeI(0);
  RegisterFrameDelay_usProperty(list);
  // A selector that cannot be written cannot be stepped through its entries, so such a camera gets
  // the Standard interface alone.
  if (IsWritableNode(f.TriggerSelector)) {
    interfaceProperty.addTranslationEntry("Advanced", 1);
    ComponentRef controls = camera.createList("TriggerControls", 0, kRW | cfInvisible, cslTriggerControls);
    StringList_t entries;
    f.TriggerSelector->GetSymbolics(entries);
    for (size_t i = 0; i < entries.size(); ++i)
      BuildTriggerSubList(controls, entries[i].c_str(), i, deriveTriggerModes, triggerMode, activation);
  }
  // The activation handle is set inside the loop above. It is still kNoObject here if there was no
  // FrameStart entry or deriveTriggerModes is false, and the dictionary then gets no edge or level
  // modes.
  UpdateTriggerModeDictionary(triggerMode, activation, deriveTriggerModes && f.TriggerWidthAvailable());
  return triggerMode;
}

// Fills one sub-list with fixed slots: 0 mode, 1 software trigger, 2 source, 3 activation, 4
// delay. A feature the camera lacks leaves its slot empty, and the others keep their numbers.
void CTorvikFunc::BuildTriggerSubList(ComponentRef& controls, const std::string& entry, size_t index,
                                      bool deriveTriggerModes, const ComponentRef& triggerMode, HOBJ& activation) {
  const char* function = "zo::CTorvikFunc::RegisterTriggerFeatures";
  const CameraFeatureTable& f = cameraFeatures;
  GenICamAdapter& adapter = *m_pRemoteDeviceAdapter;
  try {
    ComponentRef sub = controls.createList(entry, 0, kRW);
    if (IEnumEntry* e = f.TriggerSelector->GetEntryByName(entry.c_str())) SetComponentDocFromNode(sub, e->GetNode());
    // The selector must be moved before the elements below are created, because the trigger nodes
    // show the state of the selected entry.
    f.TriggerSelector->FromString(entry.c_str(), true);
    const int64_t selector = int64_t(int32_t(f.TriggerSelector->GetIntValue()));
    // The burst count belongs to the camera list, not to this sub-list, and is created once. The
    // selector value is stored only if the property was really made, so a negative value keeps
    // meaning that there is no burst count to write.
    if (entry == "FrameBurstStart" && frameBurstStartSelectorValue < 0 && f.AcquisitionBurstFrameCount) {
      HOBJ burst = ComponentRef::kNoObject;
      adapter.CreateElement(CameraList(), f.AcquisitionBurstFrameCount->GetNode(), m_hPropertyChangedMethod,
                            cslAcquisitionBurstFrameCount, std::string(), true, &burst, true);
      if (burst != ComponentRef::kNoObject) frameBurstStartSelectorValue = selector;
    }
    // The sub-list keeps a raw pointer to the record as user data. Holding the record by
    // unique_ptr keeps its address fixed when the vector grows with later entries.
    triggerRecords.push_back(std::make_unique<TriggerSelectorEntry>(selector));
    TriggerSelectorEntry* record = triggerRecords.back().get();
    sub.setUserData(record);
    const HOBJ list = sub.handle();
    HOBJ mode = ComponentRef::kNoObject, source = ComponentRef::kNoObject, act = ComponentRef::kNoObject,
         delay = ComponentRef::kNoObject;
    adapter.CreateElement(list, f.TriggerMode->GetNode(), m_hPropertyChangedMethod, 0, std::string(), true, &mode, true);
    // Puts the entry into a known state with the trigger off, provided that the property can be
    // written and knows the text.
    if (mode != ComponentRef::kNoObject && IsWritableNode(f.TriggerMode) && Accepts(mode, "Off"))
      ComponentRef(mode).writeS("Off", -4);
    if (f.TriggerSoftware) {
      const UParam self = ObjectHandlerParam(this);
      sub.registerMethod("TriggerSoftware", "i", TriggerSoftwareStub, &self, 1, cfReadAccess, 1);
      SetComponentDocFromNode(ComponentRef(SlotOf(list, 1)), f.TriggerSoftware->GetNode());
    }
    adapter.CreateElement(list, f.TriggerSource->GetNode(), m_hPropertyChangedMethod, 2, std::string(), true, &source,
                          true);
    if (source != ComponentRef::kNoObject && IsWritableNode(f.TriggerSource)) {
      // Sets the camera to the first line it accepts. With Software, Line0 and Line1 in the
      // dictionary, Software is skipped and Line0 is tried; if the camera refuses it with an
      // exception, Line1 follows.
      for (const std::string& text : DictionaryOf(source)) {
        if (text.rfind("Line", 0) != 0) continue;
        try {
          f.TriggerSource->FromString(text.c_str(), true);
          break;
        } catch (const Ezo&) {
        } catch (const GenericException&) {
        }
      }
      // The property itself prefers Software; where that is not offered, its own current text is
      // written back.
      ComponentRef(source).writeS(Accepts(source, "Software") ? "Software" : ComponentRef(source).readS(), -4);
    }
    if (IsReadableNode(f.TriggerActivation)) {
      adapter.CreateElement(list, f.TriggerActivation->GetNode(), m_hPropertyChangedMethod, 3, std::string(), true, &act,
                            true);
      if (act != ComponentRef::kNoObject && IsWritableNode(f.TriggerActivation))
        ComponentRef(act).writeS(Accepts(act, "FallingEdge") ? "FallingEdge" : ComponentRef(act).readS(), -4);
    }
    if (f.TriggerDelay)
      adapter.CreateElement(list, f.TriggerDelay->GetNode(), m_hPropertyChangedMethod, 4, "TriggerDelay", true, &delay,
                            true);
    // FrameStart is the entry behind the Standard interface: TriggerMode gets the same record as
    // this sub-list, and the activation property becomes the source of its dictionary.
    if (entry == "FrameStart") {
      ComponentRef(triggerMode.handle()).setUserData(record);
      frameStartSelectorValue = record->selectorValue;
      if (deriveTriggerModes) activation = act;
    }
    // The row is read back from the properties after the defaults were written, so it holds the
    // starting values. Entries from kTriggerRows on get a sub-list but no row.
    if (index < TorvikSensorSettings::kTriggerRows) {
      TriggerSelectorEntry& row = appliedSettings.triggerTable[index];
      row = TriggerSelectorEntry(record->selectorValue);
      row.triggerMode = ReadI64Or0(mode);
      row.triggerSource = ReadI64Or0(source);
      row.triggerActivation = ReadI64Or0(act);
      row.triggerDelay = ReadFOr0(delay);
    }
  } catch (const Ezo& e) {
    // Only this entry is given up: the loop in RegisterTriggerFeatures goes on with the next one,
    // and whatever was created before the exception stays.
    if (GetLog())
      GetLog()->writeError("%s(%d): Failed to create trigger feature list for trigger mode %s(%s/%d). This device needs "
                           "a firmware update!\n",
                           function, __LINE__, entry.c_str(), e.message().c_str(), e.code());
  }
}

void CTorvikFunc::UpdateTriggerModeDictionary(const ComponentRef& triggerMode, HOBJ activation, bool offerHighExpose) {
  ComponentRef mode(triggerMode.handle());
  // The value is saved because the dictionary is torn down and rebuilt around it. An activation
  // property with RisingEdge and FallingEdge gives Continuous 0, OnRisingEdge 5 and OnFallingEdge
  // 4.
  const int32_t old = mode.readI();
  mode.removeTranslationTable();
  mode.addTranslationEntry("Continuous", 0);
  if (activation != ComponentRef::kNoObject) {
    for (const std::string& text : DictionaryOf(activation)) {
      if (text == "RisingEdge") mode.addTranslationEntry("OnRisingEdge", 5);
      else if (text == "FallingEdge") mode.addTranslationEntry("OnFallingEdge", 4);
      else if (text == "LevelHigh") mode.addTranslationEntry("OnHighLevel", 3);
      else if (text == "LevelLow") mode.addTranslationEntry("OnLowLevel", 2);
      else if (text == "AnyEdge") mode.addTranslationEntry("OnAnyEdge", 8);
    }
  }
  if (offerHighExpose) mode.addTranslationEntry("OnHighExpose", 6);
  // The old value is restored only if the new dictionary still has it: an old 4 is written back in
  // the example above, an old 8 is not.
  if (CTorvikFunc::IsValueValid(mode.handle(), old)) mode.writeI(old);
}

}  // namespace zo
