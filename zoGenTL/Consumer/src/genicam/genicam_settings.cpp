// zo::CGenICamFunc: settings stored as GenApi feature bags, and the import of settings that held the
// features unrolled below "GenICam".
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver_framework/driver.h"
#include "genicam/feature_bag_copies.h"
#include "genicam/genicam_adapter.h"
#include "genicam/genicam_func.h"
#include "gentl_func_helpers.h"
#include "gentl_helpers.h"
#include "gentl_port_remote_device.h"
#include "list_utils.h"
#include "objmodel/objmodel.h"
#include "platform/genapi/feature_bag.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

using namespace platform::genapi;

namespace {

// Saves and loads device settings through a temporary copy in the driver's internal list, which a
// CopyGuard deletes afterwards. SaveSettings turns the node map into feature bag text, writes it
// into the copy and exports the copy's content. LoadSettings compares the stored content
// descriptor with that of the live setting: if they match, the bag text is replayed into the node
// map; otherwise the values are read into an unrolled copy and written back one by one, selector
// by selector. Both refuse to work while streaming is locked.
constexpr int kDMR_EXECUTION_PROHIBITED = -2128;
// The bagger's two switches: bit 19 bags the user sets, bit 18 the sequencer sets.
constexpr int kBaggerUserSets = 0x80000;
constexpr int kBaggerSequencerSets = 0x40000;

// Deletes the temporary copy on every way out unless it was released.
class CopyGuard {
 public:
  // Handed by reference to the functions that make the copy, so a copy created just before an
  // exception is still deleted.
  HOBJ handle = ComponentRef::kNoObject;
  CopyGuard() = default;
  // Two guards with the same handle would delete the list twice.
  CopyGuard(const CopyGuard&) = delete;
  CopyGuard& operator=(const CopyGuard&) = delete;
  ~CopyGuard() {
    try {
      if (handle != ComponentRef::kNoObject && handle != 0) ComponentRef(handle).deleteListIfValid();
    } catch (...) {
      // The copy lives in the driver's internal list and goes with it.
    }
  }
};

// Switches the remote port's error raising off for its scope.
class QuietPort {
 public:
  explicit QuietPort(GenTLPort* port) : m_port(port) {
    if (m_port) m_port->setRaiseErrors(false);
  }
  ~QuietPort() {
    // Sets a fixed value, not the one found at the start. Scopes of this class must therefore not
    // be nested, or the inner one ends the silence of the outer.
    if (m_port) m_port->setRaiseErrors(true);
  }
  QuietPort(const QuietPort&) = delete;
  QuietPort& operator=(const QuietPort&) = delete;

 private:
  GenTLPort* m_port;
};

// Switches the remote port's error raising on for its scope (inside a QuietPort).
class LoudPort {
 public:
  explicit LoudPort(GenTLPort* port) : m_port(port) {
    if (m_port) m_port->setRaiseErrors(true);
  }
  ~LoudPort() {
    // Goes back to the quiet state of the enclosing QuietPort; used alone it would leave error
    // raising off.
    if (m_port) m_port->setRaiseErrors(false);
  }
  LoudPort(const LoudPort&) = delete;
  LoudPort& operator=(const LoudPort&) = delete;

 private:
  GenTLPort* m_port;
};

// The registry store is bit 0 (with its raw form, bit 1): a setting stored there is looked up there.
int StoredSettingLocation(int flags) {
  // The registry wins over RAM, and a file is the answer when neither is asked for. Bit 1 alone
  // still brings sfNative into the result.
  if (flags & (sfNative | 2)) return (flags & 2) | sfNative;
  if (flags & sfRAM) return sfRAM;
  return sfFile;
}

// The stored setting's content descriptor; false when it cannot be read.
bool ReadStoredDescriptor(const std::string& name, int flags, int scope, std::string& descriptor) {
  const int location = StoredSettingLocation(flags);
  unsigned int size = 0;
  // The first call passes no buffer and only asks for the size; the second one fetches the text.
  if (zoSettingGetContentDescriptor(name.c_str(), location, scope, nullptr, &size, 0) != 0 || size == 0) return false;
  // The extra zero byte ends the text even if the reported size does not count a terminator.
  std::vector<char> buffer(size + 1, '\0');
  unsigned int got = size;
  if (zoSettingGetContentDescriptor(name.c_str(), location, scope, buffer.data(), &got, 0) != 0) return false;
  descriptor.assign(buffer.data());
  return true;
}

// An error of the search counts as not found, so callers have a single value to test.
HOBJ FindBelow(HOBJ target, const std::string& name) {
  HOBJ found = ComponentRef::kNoObject;
  if (zoPropListFindComp(&found, target, name.c_str(), 0, -1, 0) != 0) return ComponentRef::kNoObject;
  return found;
}

HOBJ NextSibling(HOBJ entry) {
  UParam out{};
  // A failed query also gives kNoObject, which IsLive turns into the end of the caller's loop.
  if (zoCompGetParam(entry, cpNextSibling, nullptr, 0, &out, 1, 0) != 0) return ComponentRef::kNoObject;
  return HOBJ(out.value.intVal);
}

bool IsLive(HOBJ entry) { return entry != ComponentRef::kNoObject && entry != 0 && ComponentRef(entry).isValid(); }

bool IsList(HOBJ entry) { return (ComponentRef(entry).type() & ctList) != 0; }

INode* NodeOf(HOBJ component) {
  UParam out{};
  if (zoCompGetParam(component, cpUserData, nullptr, 0, &out, 1, 0) != 0) return nullptr;
  // The cast is unchecked: the component must be one whose user data holds an INode pointer.
  return static_cast<INode*>(out.value.pVal);
}

// A selector that selects nothing counts as an ordinary feature, as does a missing node.
bool SelectsOtherFeatures(INode* node) {
  CSelectorPtr selector = node;
  if (!selector || !selector->IsSelector()) return false;
  FeatureList_t selected;
  selector->GetSelectedFeatures(selected);
  return !selected.empty();
}

// The text is checked against the property it was read from before it is written.
bool SourceAccepts(HOBJ source, const std::string& text) {
  ValBuffer buffer{};
  buffer.type = vtString;
  buffer.count = 1;
  UValue value{};
  // The buffer only borrows the characters of text for the duration of the check.
  value.pStr = const_cast<char*>(text.c_str());
  buffer.pValues = &value;
  return zoPropValidateVal(source, &buffer, 0, 0, 0, 0, 0) == 0;
}

}  // namespace

// Errors of single features are only logged, so a load that skipped some of them still succeeds.
void CGenICamFunc::LogFeatureBagErrors(const gcstring_vector& errors) {
  if (errors.empty() || !GetLog()) return;
  std::string joined;
  for (const gcstring& e : errors) joined += e + "\n";
  GetLog()->writeWarning("%s: Loading from the feature bag resulted in the following errors: %s.\n",
                         "zo::CGenICamFunc::LogFeatureBagErrors", joined.c_str());
}

bool CGenICamFunc::StreamingLockedForSettings() const {
  // Asks the node itself instead of the cached m_boTLParamsLocked. A missing or unreadable node
  // counts as not locked.
  IInteger* locked = m_pNodes ? m_pNodes->m_pTLParamsLocked.get() : nullptr;
  return IsReadableNode(locked) && locked->GetValue() != 0;
}

// A refusal comes back as an error code, while a failed export or a GenApi error is thrown. A
// return of 0 means that the setting was exported.
int CGenICamFunc::SaveSettings(HOBJ root, const std::string& name, int flags, int scope) {
  const char* function = "zo::CGenICamFunc::SaveSettings";
  if (StreamingLockedForSettings()) {
    return ReportRefusal(function, __LINE__, kDMR_EXECUTION_PROHIBITED,
                         "This device interface layout(GenICam) does not support saving of a setting while streaming "
                         "is active");
  }
  if (!m_pRemoteDeviceAdapter) return CGenTLFunc::SaveSettings(root, name, flags, scope);
  // LoadSettings recognises a feature bag setting by its content descriptor, so the layout's
  // descriptor must be in place before the copy is made and exported.
  m_pCDriver->ApplyInterfaceLayoutContentDescriptor();
  CopyGuard copy;
  HOBJ bag = ComponentRef::kNoObject;
  try {
    CreateFeatureBagCopy(m_pCDriver->GetInternalList(), root, copy.handle, bag);
    if (!IsLive(copy.handle)) {
      return ReportRefusal(function, __LINE__, kFeatureNotAvailable,
                           "Internal error: This branch should be unreachable as only during load operations the old "
                           "backward compatible setting entry point will be used");
    }
    INodeMap* map = m_pRemoteDeviceAdapter->nodeMap()._Ptr();
    std::ostringstream text;
    // If either switch is set, the text holds several bags, including the sets asked for;
    // otherwise it is one plain bag. LoadFeatureBagSetting has to cope with both forms.
    if (flags & (kBaggerUserSets | kBaggerSequencerSets)) {
      CFeatureBagger bagger;
      const size_t bags =
          bagger.Bag(map, true, (flags & kBaggerUserSets) != 0, (flags & kBaggerSequencerSets) != 0, -1);
      if (GetLog()) GetLog()->writeInformation("%s: %zu bags have been stored by the bagger.\n", function, bags);
      text << bagger;
    } else {
      CFeatureBag single;
      const int64_t entries = single.StoreToBag(map, -1, nullptr);
      if (GetLog())
        GetLog()->writeInformation("%s: %lld entries have been stored in the feature bag.\n", function,
                                   static_cast<long long>(entries));
      text << single;
    }
    ComponentRef(bag).writeS(text.str());
    const HOBJ content = ComponentRef(copy.handle).contentList();
    int code = 0;
    {
      // The global lock covers the export only; it is released before a failure is raised.
      GlobalSettingLock lock;
      code = zoPropListExport(content, name.c_str(), flags, scope, 0);
    }
    if (code != 0) ComponentRef(content).raiseException(code);
    return 0;
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
    throw ECantSerializeData(std::string("GenApi exception: ") + e.GetDescription() + ".");
  }
}

int CGenICamFunc::LoadSettings(HOBJ root, const std::string& name, int flags, int scope) {
  const char* function = "zo::CGenICamFunc::LoadSettings";
  // The name alone decides this. The caller gets the code and the last error, but nothing is
  // written to the log.
  if (ComponentRef(root).name() == "Setting") {
    objmodelSetLastError(kFeatureNotAvailable,
                         "Check for old way of storing settings detected. This interface was not available at that "
                         "time thus does not support it");
    return kFeatureNotAvailable;
  }
  if (StreamingLockedForSettings()) {
    return ReportRefusal(function, __LINE__, kDMR_EXECUTION_PROHIBITED,
                         "This device interface layout(GenICam) does not support importing a setting while streaming "
                         "is active");
  }
  // Cleared before either way of loading, so that names left from an earlier load are not taken
  // for results of this one.
  m_setsNotStored.clear();
  if (!m_pRemoteDeviceAdapter) return CGenTLFunc::LoadSettings(root, name, flags, scope);
  m_pCDriver->ApplyInterfaceLayoutContentDescriptor();
  std::string stored;
  const bool haveDescriptor = ReadStoredDescriptor(name, flags, scope, stored);
  // Read after the layout's descriptor has been applied, since this is the value a stored setting
  // must match.
  const std::string own = ComponentRef(root).getStringParam(cpContentDescription);
  CopyGuard copy;
  try {
    // An unreadable or different descriptor leads to the legacy way, not to an error.
    if (haveDescriptor && stored == own) {
      LoadFeatureBagSetting(root, name, flags, scope, copy.handle);
    } else {
      LoadLegacySetting(root, name, flags, scope, copy.handle);
    }
    return 0;
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
    throw ECantSerializeData(std::string("GenApi exception: ") + e.GetDescription() + ".");
  }
}

void CGenICamFunc::LoadFeatureBagSetting(HOBJ root, const std::string& name, int flags, int scope, HOBJ& copy) {
  // The stored setting is read twice: first into the root, then into a copy made from the updated
  // root, because it is the copy that has the property for the bag text.
  ComponentRef(root).updateList(name, flags | sfListDriven, scope);
  HOBJ bag = ComponentRef::kNoObject;
  CreateFeatureBagCopy(m_pCDriver->GetInternalList(), root, copy, bag);
  ComponentRef(copy).updateList(name, flags | sfListDriven, scope);
  // Kept as a string because the fallback below has to parse it again from the beginning.
  const std::string text = ComponentRef(bag).readStringValue();
  INodeMap* map = m_pRemoteDeviceAdapter->nodeMap()._Ptr();
  gcstring_vector errors;
  // Lives to the end of the function, so the single bag fallback runs with error raising off as
  // well.
  QuietPort quiet(m_pRemoteDevicePort);
  try {
    std::istringstream in(text);
    CFeatureBagger bagger;
    in >> bagger;
    // A refused feature is skipped quietly, but a set the device refuses to store is lost: its save raises.
    bagger.SetSaveRunner([this](const std::function<void()>& save) {
      // Raising is switched on just for storing a set and goes off again when this scope ends,
      // also after an exception.
      LoudPort loud(m_pRemoteDevicePort);
      try {
        save();
      } catch (const Ezo& e) {
        // The port's error is translated into a GenApi exception, the kind that the handlers for
        // GenericException here and in LoadSettings can catch.
        throw AccessException(e.message());
      }
    });
    bagger.UnBag(map, false, &errors);
    m_setsNotStored = bagger.GetSetsNotStored();
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CGenICamFunc::LoadSettings", __LINE__, e);
    // Any GenApi exception from the attempt with several bags leads here. Its partial error list
    // is dropped and the same text is tried as one plain bag; if that throws too, LoadSettings
    // turns it into ECantSerializeData.
    errors.clear();
    std::istringstream in(text);
    CFeatureBag single;
    in >> single;
    m_setsNotStored.clear();
    single.LoadFromBag(map, false, &errors);
  }
  LogFeatureBagErrors(errors);
}

void CGenICamFunc::LoadLegacySetting(HOBJ root, const std::string& name, int flags, int scope, HOBJ& copy) {
  // Puts the layout's descriptor back on every way out. It exists before the family's descriptor
  // is applied, so even a failure of that call is covered, and its destructor swallows exceptions
  // because it may run while another one is under way.
  struct LayoutDescriptorBack {
    CDriver* driver;
    ~LayoutDescriptorBack() {
      try {
        driver->ApplyInterfaceLayoutContentDescriptor();
      } catch (...) {
        // The descriptor is set again before the next save or load.
      }
    }
  } back{m_pCDriver};
  // For the legacy load both the root and the copy are read under the family's descriptor instead
  // of the layout's.
  m_pCDriver->ApplyFamilyContentDescriptor();
  ComponentRef(root).updateList(name, flags | sfListDriven, scope);
  if (GetLog())
    GetLog()->writeWarning(
        "%s: No FeatureBag content detected. Will attempt 'legacy' loading. This may cause some settings which are "
        "stored under selectors, not to be loaded as intended. See documentation for the 'loadSetting' function for "
        "details.\n",
        "zo::CGenICamFunc::LoadSettings");
  // Made only now, so that it starts from the root as already updated from the stored setting.
  CreateUnrolledCopy(m_pCDriver->GetInternalList(), root, *m_pRemoteDeviceAdapter, m_hPropertyChangedMethod, copy);
  ComponentRef(copy).updateList(name, flags | sfListDriven, scope);
  const HOBJ unrolled = FindChildByName(FindCameraList(copy), "GenICamUnrolled");
  if (unrolled == ComponentRef::kNoObject) throw EInternalError("The unrolled copy holds no 'GenICamUnrolled' list");
  // Begins at the first child because the walk follows siblings; the "GenICamUnrolled" list itself
  // has no counterpart in the target.
  UpdateSettingFromUnrolledRepresentation(FindCameraList(root), ComponentRef(unrolled).firstChild());
}

void CGenICamFunc::UpdateSettingFromUnrolledRepresentation(HOBJ target, HOBJ source) {
  const char* function = "zo::CGenICamFunc::UpdateSettingFromUnrolledRepresentation";
  // Walks the given entry and all siblings after it.
  for (HOBJ entry = source; IsLive(entry); entry = NextSibling(entry)) {
    const std::string entryName = ComponentRef(entry).name();
    // Each name is searched below the same target at every depth, so the nesting of the unrolled
    // lists need not match that of the live ones.
    const HOBJ found = FindBelow(target, entryName);
    if (found == ComponentRef::kNoObject) {
      if (GetLog())
        GetLog()->writeWarning(
            "%s: Internal error! Feature %s detected, that can only be found in the unrolled representation of the "
            "setting. Skipped.\n",
            function, entryName.c_str());
      continue;
    }
    // The test is made on the live feature, not on the stored entry: a list whose counterpart
    // selects others holds one child list per selector value, while another list is only a
    // grouping and is walked through.
    if (IsList(entry) && SelectsOtherFeatures(NodeOf(found))) {
      RestoreSelectedFeatures(target, entry, found);
    } else if (IsList(entry)) {
      UpdateSettingFromUnrolledRepresentation(target, ComponentRef(entry).firstChild());
    } else {
      const std::string text = ComponentRef(entry).readS();
      // A value that the live property does not accept is passed over without a log entry.
      if (ComponentRef(found).isValueValid(text)) WriteFeatureText(found, text);
    }
  }
}

// One child list per selector value: the selector takes each value in turn, the features below it are
// written, and the selector ends at the value it had.
void CGenICamFunc::RestoreSelectedFeatures(HOBJ target, HOBJ selectorList, HOBJ selector) {
  const char* function = "zo::CGenICamFunc::UpdateSettingFromUnrolledRepresentation";
  const std::string selectorName = ComponentRef(selector).name();
  // Has to be read before the loop, which changes the selector.
  const std::string kept = ComponentRef(selector).readS();
  for (HOBJ value = ComponentRef(selectorList).firstChild(); IsLive(value); value = NextSibling(value)) {
    if (!IsList(value)) continue;
    // The name of each child list is the selector value. With child lists "A" and "B", the
    // selector is set to "A", the features in that list are written, and then the same is done for
    // "B". If the device refuses a value, its whole list is skipped, since its features would
    // otherwise be written under the value selected before.
    if (!WriteFeatureText(selector, ComponentRef(value).name())) continue;
    for (HOBJ entry = ComponentRef(value).firstChild(); IsLive(entry); entry = NextSibling(entry)) {
      if (IsList(entry)) {
        // The list itself is handed over, not its first child, so that it is looked up and
        // recognised if it is a selector too.
        UpdateSettingFromUnrolledRepresentation(target, entry);
        continue;
      }
      const std::string entryName = ComponentRef(entry).name();
      const HOBJ found = FindBelow(target, entryName);
      if (found == ComponentRef::kNoObject) {
        if (GetLog())
          GetLog()->writeWarning(
              "%s: Internal error! Feature %s (selected by %s) detected, that can only be found in the unrolled "
              "representation of the setting. Skipped.\n",
              function, entryName.c_str(), selectorName.c_str());
        continue;
      }
      const std::string text = ComponentRef(entry).readS();
      if (SourceAccepts(entry, text)) WriteFeatureText(found, text);
    }
  }
  // If the old value is refused, that is only logged and the selector stays where it is.
  WriteFeatureText(selector, kept);
}

// A value the device refuses costs that value only; the rest of the setting is still applied.
bool CGenICamFunc::WriteFeatureText(HOBJ component, const std::string& text) {
  // Only Ezo is handled here; a GenApi exception passes through and ends the load in LoadSettings.
  try {
    ComponentRef(component).writeS(text);
    return true;
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeWarning("%s: %s = '%s' not restored: %s(%d).\n",
                             "zo::CGenICamFunc::UpdateSettingFromUnrolledRepresentation",
                             ComponentRef(component).name().c_str(), text.c_str(), e.message().c_str(), e.code());
    return false;
  }
}

// Logs the text, sets it as the last error and hands the code back, so that a caller can refuse
// with a single return statement.
int CGenICamFunc::ReportRefusal(const char* function, int line, int code, const char* text) {
  if (GetLog()) GetLog()->writeError("%s(%d): %s.\n", function, line, text);
  objmodelSetLastError(code, text);
  return code;
}

}  // namespace zo
