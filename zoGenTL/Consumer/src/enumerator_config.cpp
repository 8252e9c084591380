// zo::TorvikEnumerator: library-wide features, producer configuration entries, their file and the switches.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "driver_framework/device_enumerator.h"
#include "gentl_helpers.h"
#include "list_utils.h"
#include "platform/registry.h"
#include "producer_adapter.h"
#include "support/debug_flags.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/regular_file.h"
#include "support/string_utils.h"
#include "torvik_enumerator.h"

namespace zo {

namespace {

// Load and save both reach the file through GetProducerConfigurationFilePath(), so a different
// name here means that settings stored earlier are no longer found.
constexpr const char kConfigurationFileName[] = "GenTLProducerConfigurationData.xml";
// Passed to the import as well as to the export, so a change affects how existing files are read,
// not only how new ones are written.
constexpr int kConfigurationStorageFlags = 0x1188;
constexpr int kListFlags = cfReadAccess | cfWriteAccess;
// Each property registered with these flags holds exactly one value, which is why cfFixedSize is
// part of them; lists use kListFlags, since entries come and go.
constexpr int kEntryFlags = cfReadAccess | cfWriteAccess | cfFixedSize | cfAlwaysForceClone;

// Shown on two lists: ProducersConfiguration itself and the ConfigurationData list created when no
// file could be loaded.
constexpr const char kProducersConfigurationDoc[] =
    "For all GenTL third party producers detected on this system this list contains features to configure things "
    "like enumeration behaviour(e.g. shall a producer be enumerated or not) to e.g. allow to exclude a faulty "
    "producer from enumeration. Features configured here will be stored automatically on the system so will be "
    "applied automatically during the next session.";
constexpr const char kEnumerationEnableDoc[] =
    "When switched off all interfaces reported by this producer (except the ones set to 'ForceEnumerate') will be "
    "ignored";
constexpr const char kInterfacesDoc[] =
    "Contains an entry per interface to define the enumeration behavior of this particular interface";
constexpr const char kInterfaceEntryDoc[] =
    "When set to 'ForceIgnore' this interface will not enumerate device, when set to 'NotConfigured' this interface "
    "will enumerate devices when the producers 'EnumerationEnable' property is set to 'True' and when set to "
    "'ForceEnumerate' this interface will enumerate devices even when the producers 'EnumerationEnable' property is "
    "set to 'False'";

// Gets the enumerator back from the default parameter that RegisterProducersConfiguration()
// attaches to each method. The cast from void* is only valid because exactly a TorvikEnumerator*
// is stored there; storing a pointer to a base class would break it.
TorvikEnumerator* EnumeratorOf(UParam* defaults, unsigned count) {
  if (count == 0 || !defaults || defaults[0].type != ptPtr) return nullptr;
  return static_cast<TorvikEnumerator*>(defaults[0].value.pVal);
}

// A null string pointer becomes an empty string, since constructing std::string from null is
// undefined.
std::string ParamText(const UParam& p) { return p.value.pStr ? std::string(p.value.pStr) : std::string(); }

// The common checks of the four configuration method stubs.
template <typename Call>
int64_t RunStub(const char* name, UParam* defaults, unsigned defaultCount, UParam* params, unsigned paramCount,
                unsigned needed, Call call) {
  // The enumerator comes first because it supplies the log: without it the call can only return
  // -2111, with no message.
  TorvikEnumerator* enumerator = EnumeratorOf(defaults, defaultCount);
  if (!enumerator) return -2111;
  LogMsgWriter* log = enumerator->logWriter();
  // The count is tested before the pointer, so a call with no parameters and a null array gives
  // -2113, not -2112. The value of needed must cover the highest p[] index that the stub's lambda
  // reads, as the lambda relies on this test alone.
  if (paramCount < needed) {
    if (log) log->writeError("%s: ERROR!!! Too few parameters(got %d, need %d).\n", name, int(paramCount), int(needed));
    return -2113;
  }
  if (!params) {
    if (log) log->writeError("%s: ERROR!!! Input parameter invalid.\n", name);
    return -2112;
  }
  // The entry methods turn an Ezo into a return code themselves; this handler covers what is
  // thrown outside their own try blocks, so that no Ezo crosses into the object model that calls
  // the stub.
  try {
    return call(*enumerator);
  } catch (const Ezo& e) {
    if (log) log->writeError("%s: Exception: %s(%d)\n", name, e.message().c_str(), e.code());
    return -2124;
  }
}

int64_t CreateProducerConfigurationEntryStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  return RunStub("zo::TorvikEnumerator::CreateProducerConfigurationEntryStub", d, dc, p, pc, 1,
                 [&](TorvikEnumerator& e) { return e.CreateProducerConfigurationEntry(ParamText(p[0])); });
}
int64_t DeleteProducerConfigurationEntryStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  return RunStub("zo::TorvikEnumerator::DeleteProducerConfigurationEntryStub", d, dc, p, pc, 1,
                 [&](TorvikEnumerator& e) { return e.DeleteProducerConfigurationEntry(ParamText(p[0])); });
}
int64_t CreateProducerInterfaceConfigurationEntryStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  return RunStub("zo::TorvikEnumerator::CreateProducerInterfaceConfigurationEntryStub", d, dc, p, pc, 2,
                 [&](TorvikEnumerator& e) {
                   return e.CreateProducerInterfaceConfigurationEntry(ParamText(p[0]), ParamText(p[1]));
                 });
}
int64_t DeleteProducerInterfaceConfigurationEntryStub(HOBJ, HOBJ, UParam* d, unsigned dc, UParam* p, unsigned pc) {
  return RunStub("zo::TorvikEnumerator::DeleteProducerInterfaceConfigurationEntryStub", d, dc, p, pc, 2,
                 [&](TorvikEnumerator& e) {
                   return e.DeleteProducerInterfaceConfigurationEntry(ParamText(p[0]), ParamText(p[1]));
                 });
}

// Restores what a setting file does not keep: Boolean shape and default of EnumerationEnable, the default of
// interface entries, visibility Guru everywhere.
void PrepareImportedConfigurationComponent(HOBJ component) {
  ComponentRef ref(component);
  const std::string name = ref.name();
  if (name == "EnumerationEnable") {
    ref.setRepresentation(crBoolean).writeI(0, plDefaultValue);
  } else {
    // The entries below "Interfaces" are named after interface IDs, so they can't be told by their
    // own name, only by that of their parent. For a component "eth0" in "Interfaces" the default
    // becomes 1 (ForceIgnore), the same as CreateProducerInterfaceConfigurationEntry() sets; the
    // current value from the file is left alone.
    UParam out{};
    if (zoCompGetParam(component, cpParent, nullptr, 0, &out, 1, 0) == 0 && out.value.hObj != -1 &&
        ComponentRef(out.value.hObj).name() == "Interfaces")
      ref.writeI(1, plDefaultValue);
  }
  ref.setVisibility(cvGuru);
}

}  // namespace

// Imports the file below parent and returns the handle of the repaired list. On failure the
// imported list is deleted and the exception passed on, so the caller never holds a handle to a
// half prepared list.
HOBJ ImportProducerConfiguration(HOBJ parent, const std::string& path) {
  ComponentRef imported = ComponentRef(parent).importList(path, kConfigurationStorageFlags, 0, 1);
  try {
    // A readable settings file may still hold some other list; the name decides whether it is the
    // producer configuration, before anything in it is altered.
    if (imported.name() != "ConfigurationData")
      throw EInvalidFileContent("'" + path + "' holds the list '" + imported.name() + "', not 'ConfigurationData'");
    if (imported.isValid()) {
      PrepareImportedConfigurationComponent(imported.handle());
      // The root is prepared on its own above because the walk starts at its first child, which an
      // empty list does not have.
      if (ComponentRef(imported.handle()).listSize() > 0)
        ForEachComponent(imported.firstChild(), [](HOBJ h) { PrepareImportedConfigurationComponent(h); });
    }
  } catch (...) {
    imported.deleteListIfValid();  // a list that cannot be repaired is not used
    throw;
  }
  return imported.handle();
}

std::string TorvikEnumerator::GetProducerConfigurationFilePath() {
  // If GetDataDirectory() reports 0 or less, the buffer is not used and the path is built from an
  // empty directory and the file name.
  char buffer[256] = {};
  const std::string directory = GetDataDirectory(buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string();
  return JoinPath(directory, kConfigurationFileName);
}

// Builds the library-wide features in a fixed order: base class first, then the notes on the
// search, then the GenTL list with the producer configuration, the feature lists per producer and
// the description reader. A nonzero result of the base class ends it at once.
int TorvikEnumerator::RegisterLibWideFeatures(LogMsgWriter* log) {
  if (const int result = DeviceEnumerator::RegisterLibWideFeatures(log)) return result;
  // Has to come before the test for an empty producer list: when nothing could be loaded, this
  // function ends with -2127, and the reasons must be readable by then.
  RegisterProducersNotLoaded();
  if (m_producers.empty()) {
    if (m_log)
      m_log->writeError("%s: No valid GenTL producer is attached. Cannot create features. Make sure that at least one "
                        "producer library is installed on your system.\n",
                        "zo::TorvikEnumerator::RegisterLibWideFeatures");
    return -2127;
  }
  const HOBJ custom = GetLibWideCustomFeatureList();
  // Without a custom feature list there is no place for the features; that counts as success, and
  // the configuration members keep the values they had.
  if (custom == -1 || !ComponentRef(custom).isValid()) return 0;
  // An existing "GenTL" list is reused, and below it an existing "ProducersConfiguration" too, so
  // a repeated call does not register either a second time.
  HOBJ genTLHandle = FindChildByName(custom, "GenTL");
  ComponentRef genTL(genTLHandle == -1 ? ComponentRef::kNoObject : genTLHandle);
  if (genTLHandle == -1) {
    genTL = ComponentRef(custom).createList("GenTL", 0, kListFlags);
    genTL.setDocString(
        "For all GenTL producers detected on this system this list contains all 'System' and 'Interface' module "
        "specific GenICam GenTL related features that have been extracted from the GenTL producers GenICam "
        "description files");
  }
  if (FindChildByName(genTL.handle(), "ProducersConfiguration") == -1) RegisterProducersConfiguration(genTL);
  CreateProducerFeatureLists(genTL);
  return RegisterZOUDescriptionInfoReader();
}

// The producer files that were found but failed to load, each with its reason: a program that finds no
// camera can name them (they are in the log too).
namespace {

// A read-only text property with one value per line, below list.
void RegisterTextLines(HOBJ list, const char* name, const char* doc, const std::vector<std::string>& lines) {
  // With no lines nothing is registered, so the presence of the property alone tells a program
  // that there is something to read. A property that already exists keeps its old text.
  if (lines.empty() || list == -1 || !ComponentRef(list).isValid() || FindChildByName(list, name) != -1) return;
  ComponentRef property = ComponentRef(list).registerProperty(name, vtString, kListFlags, unsigned(lines.size()));
  property.setDocString(doc);
  for (size_t i = 0; i < lines.size(); ++i) property.writeS(lines[i], int(i));
  // Write access is withdrawn last, since the loop above still has to write the values.
  property.setFlag(false, cfWriteAccess);
}

}  // namespace

void TorvikEnumerator::RegisterProducersNotLoaded() {
  RegisterTextLines(GetLibWideCustomFeatureList(), "ProducersNotLoaded",
                    "The GenTL producer files that were found but could not be loaded, each with the reason",
                    m_producersNotLoaded);
  RegisterTextLines(GetLibWideCustomFeatureList(), "SearchNotes",
                    "What kept the search from cameras it might have found, one line each", PcieDriverNotes());
}

// The kit's PCIe producer finds a camera only through its kernel driver, which runs once installed in the
// registry store: a missing installation, or a store this process cannot read, is said here, since the
// camera is otherwise simply not listed.
std::vector<std::string> TorvikEnumerator::PcieDriverNotes() const {
  const bool pcieProducer = std::any_of(m_producers.begin(), m_producers.end(), [](const auto& producer) {
    // Only the end of the file name is compared, without regard to case, so a prefix in front of
    // "pcietransport.cti" does not matter.
    return EndsWithNoCase(GetProducerFileName(*producer->adapter), "pcietransport.cti");
  });
  const char* moduleDirectory = std::getenv("ZO_KERNEL_MODULE_DIR");  // development: counts as installed
  if (!pcieProducer || (moduleDirectory && *moduleDirectory)) return {};
  const std::string root = platform::RegistryRoot();
  for (const std::string& folder : {root, root + "/system"}) {
    // Skips a folder that is absent and one that can be both listed and entered; what is left
    // exists but is closed to this process. Absence is not reported here, because the key lookup
    // below then fails and gives the other note.
    if (access(folder.c_str(), F_OK) != 0 || access(folder.c_str(), R_OK | X_OK) == 0) continue;
    // errno is saved at once, as building the strings below may allocate and overwrite it.
    const int error = errno;
    return {"the registry store folder " + folder + " could not be read (" + std::strerror(error) +
            "), so the PCIe camera driver pcikmd cannot start"};
  }
  // On a thread of its own: the store keeps per-thread state, which must not outlive this library on
  // a thread of the caller's.
  bool installed = false;
  // join() follows directly, so the captured local outlives the thread that writes it and is read
  // only after the thread has ended.
  std::thread([&installed] {
    platform::RegKey key = 0;
    installed = platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\pcikmd",
                                     &key) == platform::kRegSuccess;
    if (installed) platform::RegCloseKey(key);
  }).join();
  if (installed) return {};
  return {"the PCIe camera driver pcikmd is not installed in the registry store " + root +
          ": zo-pcikmd-install installs it (with the same ZO_REGISTRY_ROOT as the programs)"};
}

// Fills the list by fixed slots: 0 is the master switch, 1 the ConfigurationData list, 2 to 5 the
// four methods. The configuration data must be in place before the change counter is read at the
// end.
void TorvikEnumerator::RegisterProducersConfiguration(const ComponentRef& genTL) {
  ComponentRef configuration = ComponentRef(genTL).createList("ProducersConfiguration", 0, kListFlags, 3);
  configuration.setVisibility(cvGuru).setDocString(kProducersConfigurationDoc);
  m_producersConfiguration = configuration.handle();
  ComponentRef master = configuration.registerProperty("MasterEnumerationBehaviour", vtInt, kEntryFlags, 1, "", 0);
  master.addTranslationEntry("NotConfigured", 0).addTranslationEntry("ForceIgnore", 1).addTranslationEntry("ForceEnumerate", 2);
  master.writeI(0, plDefaultValue).setVisibility(cvGuru);
  master.setDocString(
      "When set to 'ForceIgnore' no third party producer will be enumerated, when set to 'NotConfigured' the "
      "settings made for individual producers will be used and when set to 'ForceEnumerate' ALL producers and "
      "interfaces will be enumerated regardless of the settings made for individual producers and interfaces");
  m_masterEnumerationBehaviour = master.handle();
  LoadOrCreateConfigurationData(configuration);
  UParam self = {};
  self.type = ptPtr;
  // The methods carry this raw pointer as their default parameter, so the enumerator has to stay
  // alive and in place for as long as they can be called.
  self.value.pVal = this;
  struct MethodRow {
    const char* name;
    const char* signature;
    TMethodFunction function;
    const char* doc;
  };
  // The signature, the stub and its needed count belong together: "is" goes with the stubs that
  // take one string, "iss" with those that take two.
  const MethodRow rows[] = {
      {"CreateProducerConfigurationEntry", "is", &CreateProducerConfigurationEntryStub,
       "Creates a new producer configuration entry. Pass the exact file name without the path of the producer a "
       "configuration entry shall be created for."},
      {"DeleteProducerConfigurationEntry", "is", &DeleteProducerConfigurationEntryStub,
       "Deletes a new producer configuration entry. Pass the exact file name without the path of the producer the "
       "configuration entry shall be deleted for."},
      {"CreateProducerInterfaceConfigurationEntry", "iss", &CreateProducerInterfaceConfigurationEntryStub,
       "Creates a new producer interface configuration entry. Pass the exact file name without the path for the "
       "producer and the exact interface ID of the interface a configuration entry shall be created for."},
      {"DeleteProducerInterfaceConfigurationEntry", "iss", &DeleteProducerInterfaceConfigurationEntryStub,
       "Deletes a new producer interface configuration entry. Pass the exact file name without the path of the "
       "producer and the exact interface ID of the interface the configuration entry shall be deleted for."}};
  // Slots 0 and 1 are taken by the master switch and ConfigurationData, so the rows land in 2, 3,
  // 4 and 5.
  int slot = 2;
  for (const MethodRow& row : rows)
    configuration.registerMethod(row.name, row.signature, row.function, &self, 1, cfReadAccess, slot++)
        .setVisibility(cvGuru)
        .setDocString(row.doc);
  // Taken after loading and repairing, so those writes do not count as changes and a session that
  // alters nothing leaves the file untouched. SaveConfiguration() compares against this value.
  m_configurationChangeCount = m_configurationData == -1 ? 0 : ChangedCounter(m_configurationData);
}

// A file that cannot be imported or repaired is reported and moved aside (".bad"), and an empty list takes its
// place: the devices are still listed and the next save writes a sound file.
void TorvikEnumerator::LoadOrCreateConfigurationData(const ComponentRef& producersConfiguration) {
  const char* function = "zo::TorvikEnumerator::RegisterLibWideFeatures";
  const std::string path = GetProducerConfigurationFilePath();
  if (const std::string kind = NotARegularFile(path); !kind.empty()) {
    // Not moved aside: it may be anything (a FIFO waits for a writer); the defaults apply and nothing is saved there.
    if (m_log)
      m_log->writeError("%s: The producer configuration file '%s' is %s, not a file; an empty configuration is used "
                        "instead.\n",
                        function, path.c_str(), kind.c_str());
  } else if (FILE* file = OpenRegularFileForReading(path)) {
    // The file is opened only to learn whether it exists and can be read; the import opens it
    // again by its path.
    std::fclose(file);
    try {
      m_configurationData = ImportProducerConfiguration(producersConfiguration.handle(), path);
      // Remembers that the file had content, so that deleting its last entry is still written
      // back.
      m_configurationHadEntries = ComponentRef(m_configurationData).listSize() > 0;
      return;
    } catch (const Ezo& e) {
      if (m_log) m_log->writeError("%s: Failed to load producer configuration data(%s(%d)).\n", function, e.message().c_str(), e.code());
    }
    // The handle is set here when the import itself succeeded but reading the list size failed;
    // the list then has to go before an empty one can take its slot.
    if (m_configurationData != -1) {
      try {
        ComponentRef(m_configurationData).deleteListIfValid();
      } catch (const Ezo&) {
      }
      m_configurationData = -1;
    }
    std::error_code ignored;
    // An earlier ".bad" file is replaced, as a POSIX rename overwrites its target. An error does
    // not throw, since loading must go on with the empty list either way.
    std::filesystem::rename(path, path + ".bad", ignored);
    if (m_log)
      m_log->writeError("%s: The producer configuration file '%s' has been moved to '%s.bad'; an empty configuration "
                        "is used instead.\n",
                        function, path.c_str(), path.c_str());
  }
  // A refused import may leave a part of the file's list behind under that name: it goes first, as the
  // defaults of a missing file take its place.
  try {
    if (const HOBJ leftover = FindChildByName(producersConfiguration.handle(), "ConfigurationData"); leftover != -1)
      ComponentRef(leftover).deleteListIfValid();
    ComponentRef data = ComponentRef(producersConfiguration).createList("ConfigurationData", 0, kListFlags, 1);
    data.setDocString(kProducersConfigurationDoc);
    m_configurationData = data.handle();
  } catch (const Ezo& e) {
    if (m_log)
      m_log->writeError("%s: Failed to create an empty producer configuration(%s(%d)); the defaults apply.\n", function,
                        e.message().c_str(), e.code());
    // With -1, SaveConfiguration() returns without writing and the change counter starts at 0.
    m_configurationData = -1;
  }
}

// Writes the file only if the change counter moved since loading and the list has, or once had,
// entries. An empty start with no additions writes nothing; a start with one entry that is then
// deleted gives size 0 but m_configurationHadEntries true, so the empty list is saved. The log
// texts name the destructor: an exception leaving one would terminate the program, hence the final
// catch of everything.
void TorvikEnumerator::SaveConfiguration() {
  try {
    if (m_configurationData == -1 || !ComponentRef(m_configurationData).isValid()) return;
    ComponentRef data(m_configurationData);
    // The object model drops every slot of a list whose last entry goes: an emptied list is written
    // back as empty, so that a deleted entry does not return at the next start.
    if ((data.listSize() == 0 && !m_configurationHadEntries) ||
        ChangedCounter(m_configurationData) == m_configurationChangeCount)
      return;
    const std::string path = GetProducerConfigurationFilePath();
    // Held until the end of the try block, so it covers the whole export.
    GlobalSettingLock lock;
    // The export reports failure by its return code, not by an exception, so it needs its own log
    // message besides the handlers below.
    const int code = zoPropListExport(data.contentList(), path.c_str(), kConfigurationStorageFlags, 0, 0);
    if (code != 0 && m_log)
      m_log->writeError("%s: Failed to save the producer configuration to '%s': %s(%d).\n",
                        "zo::TorvikEnumerator::~TorvikEnumerator", path.c_str(), GetLastErrorText().c_str(), code);
  } catch (const Ezo& e) {
    if (m_log)
      m_log->writeError("%s: Failed to save the producer configuration: %s(%d).\n", "zo::TorvikEnumerator::~TorvikEnumerator",
                        e.message().c_str(), e.code());
  } catch (...) {
  }
}

// Builds the entry with a fixed layout: slot 0 is EnumerationEnable, slot 1 the Interfaces list.
// The switches below read both by slot number and not by name, so the order must not change. The
// handle is stored in entry only on success; an Ezo is logged and its code returned.
int32_t TorvikEnumerator::CreateProducerConfigurationEntry(const std::string& producer, HOBJ* entry) {
  try {
    ComponentRef list = ComponentRef(m_configurationData).createList(producer, 0, kListFlags, OBJMODEL_REGISTER_FIRST_FREE);
    // Set as soon as the list exists and not reset by a deletion, so an entry created and removed
    // again in the same session still allows the emptied list to be saved.
    m_configurationHadEntries = true;
    ComponentRef enable = list.registerProperty("EnumerationEnable", vtInt, kEntryFlags, 1, "", 0);
    enable.addTranslationEntry("Off", 0).addTranslationEntry("On", 1);
    enable.writeI(0, plDefaultValue).setRepresentation(crBoolean).setVisibility(cvGuru).setDocString(kEnumerationEnableDoc);
    list.createList("Interfaces", 0, kListFlags, 1).setVisibility(cvGuru).setDocString(kInterfacesDoc);
    if (entry) *entry = list.handle();
    return 0;
  } catch (const Ezo& e) {
    if (m_log)
      m_log->writeError("%s: Exception while creating producer configuration entry '%s': %s(%d)\n",
                        "zo::TorvikEnumerator::CreateProducerConfigurationEntry", producer.c_str(), e.message().c_str(),
                        e.code());
    return e.code();
  }
}

// Adds an interface entry that starts as ForceIgnore, and creates the producer's entry first if
// there is none.
int32_t TorvikEnumerator::CreateProducerInterfaceConfigurationEntry(const std::string& producer,
                                                                    const std::string& interfaceID) {
  try {
    HOBJ entry = FindChildByName(m_configurationData, producer);
    if (entry == -1) {
      const int32_t code = CreateProducerConfigurationEntry(producer, &entry);
      // The failure has already been logged by the called method.
      if (code != 0) return code;
      // Once a producer has an entry, interfaces without one of their own follow
      // EnumerationEnable. Switching it on keeps them enumerated, so that ignoring one interface
      // does not silence the others.
      ComponentRef(SlotOf(entry, 0)).writeI(1);
    }
    const HOBJ interfaces = SlotOf(entry, 1);
    ComponentRef property = ComponentRef(interfaces).registerProperty(interfaceID, vtInt, kEntryFlags, 1, "",
                                                                      OBJMODEL_REGISTER_FIRST_FREE);
    property.addTranslationEntry("NotConfigured", 0).addTranslationEntry("ForceIgnore", 1).addTranslationEntry("ForceEnumerate", 2);
    // The first call writes the current value, the second the default; both are 1, ForceIgnore.
    property.writeI(1).writeI(1, plDefaultValue).setVisibility(cvGuru).setDocString(kInterfaceEntryDoc);
    return 0;
  } catch (const Ezo& e) {
    if (m_log)
      m_log->writeError("%s: Exception while creating producer interface configuration entry '%s': %s(%d)\n",
                        "zo::TorvikEnumerator::CreateProducerInterfaceConfigurationEntry", producer.c_str(),
                        e.message().c_str(), e.code());
    return e.code();
  }
}

// Changes only the list in memory; the file follows when SaveConfiguration() runs.
int32_t TorvikEnumerator::DeleteProducerConfigurationEntry(const std::string& producer) {
  try {
    ComponentRef(m_configurationData).removeChild(producer);
    return 0;
  } catch (const Ezo& e) {
    if (m_log)
      m_log->writeError("%s: Exception while deleting producer configuration entry '%s': %s(%d)\n",
                        "zo::TorvikEnumerator::DeleteProducerConfigurationEntry", producer.c_str(), e.message().c_str(),
                        e.code());
    return e.code();
  }
}

int32_t TorvikEnumerator::DeleteProducerInterfaceConfigurationEntry(const std::string& producer,
                                                                    const std::string& interfaceID) {
  try {
    const HOBJ entry = FindChildByName(m_configurationData, producer);
    // Thrown inside the try block, so an unknown producer is logged and returned as a code like
    // the other failures.
    if (entry == -1) throw EComponentNotFound(producer, "ConfigurationData");
    // Slot 1 is the Interfaces list, as laid out by CreateProducerConfigurationEntry(). The
    // producer's entry stays, even if this was its last interface.
    ComponentRef(SlotOf(entry, 1)).removeChild(interfaceID);
    return 0;
  } catch (const Ezo& e) {
    if (m_log)
      m_log->writeError("%s: Exception while deleting producer interface configuration entry '%s': %s(%d)\n",
                        "zo::TorvikEnumerator::DeleteProducerInterfaceConfigurationEntry", producer.c_str(),
                        e.message().c_str(), e.code());
    return e.code();
  }
}

int32_t TorvikEnumerator::ReadMasterEnumerationBehaviour() const {
  // Before the property is registered the result is 0, NotConfigured, so the individual settings
  // decide.
  return m_masterEnumerationBehaviour == -1 ? 0 : ComponentRef(m_masterEnumerationBehaviour).readI();
}

// Returns -1 unless the child is a list. The callers go on to read slots 0 and 1 of the result,
// which a plain property of the same name, possible in an edited file, would not have. A failed
// type query also counts as no entry.
HOBJ TorvikEnumerator::FindProducerEntry(const std::string& fileName) const {
  const HOBJ entry = FindChildByName(m_configurationData, fileName);
  if (entry == -1) return -1;
  UParam out{};
  if (zoCompGetParam(entry, cpType, nullptr, 0, &out, 1, 0) != 0 || out.value.intVal != ctList) return -1;
  return entry;
}

// The first rule that applies decides: the master switch, then the producer's entry, then whether
// it is an own producer, then the transport type. The call can change the configuration, as it may
// add an entry.
bool TorvikEnumerator::IsProducerEnumerationEnabled(const ProducerInfo& producer) {
  const int32_t master = ReadMasterEnumerationBehaviour();
  if (master == 1) return false;
  if (master == 2) return true;
  const std::string fileName = GetProducerFileName(*producer.adapter);
  if (const HOBJ entry = FindProducerEntry(fileName); entry != -1) {
    if (ComponentRef(SlotOf(entry, 0)).readI() == 1) return true;
    const HOBJ interfaces = SlotOf(entry, 1);
    if (interfaces != -1 && ComponentRef(interfaces).listSize() > 0) {
      // A producer that is switched off must still be opened if one of its interfaces is set to
      // ForceEnumerate. With EnumerationEnable 0 and the interfaces A=0 and B=2, this returns
      // true, and IsInterfaceEnumerationEnabled() then refuses A and admits B.
      for (unsigned i = 0; i < ComponentRef(interfaces).listSize(); ++i) {
        const HOBJ item = SlotOf(interfaces, i);
        if (item == -1) break;
        if (ComponentRef(item).readI() == 2) return true;
      }
    }
    return false;
  }
  if (producer.adapter->isOwnProducer()) return true;
  if (IsGigEOrUSB3TransportType(GetSystemStringInfo(m_log, producer.adapter.get(), TL_INFO_TLTYPE))) {
    // A foreign GigE or USB3 producer is off until a user switches it on; the entry gives the user
    // something to switch. From the next call on the entry decides, and this branch is not reached
    // again for that producer. The result is not needed, since the answer is false even if the
    // entry could not be created.
    CreateProducerConfigurationEntry(fileName);
    return false;
  }
  return true;
}

// Follows the same order as IsProducerEnumerationEnabled(), with the interface's own entry placed
// above the producer's switch.
bool TorvikEnumerator::IsInterfaceEnumerationEnabled(const ProducerInfo& producer, const InterfacePair& iface) {
  const int32_t master = ReadMasterEnumerationBehaviour();
  if (master == 1) return false;
  if (master == 2) return true;
  const std::string& interfaceID = iface.first;
  const std::string fileName = GetProducerFileName(*producer.adapter);
  if (const HOBJ entry = FindProducerEntry(fileName); entry != -1) {
    const bool enabled = ComponentRef(SlotOf(entry, 0)).readI() == 1;
    const HOBJ item = FindChildByName(SlotOf(entry, 1), interfaceID);
    if (item != -1) {
      // A value of 1 refuses and 2 admits, whatever the producer's switch says; 0 falls through to
      // that switch. With EnumerationEnable 1, an interface set to 0 or without an entry is
      // admitted, one set to 1 is not.
      const int32_t value = ComponentRef(item).readI();
      if (value == 1) return false;
      if (value != 0) return true;
    }
    return enabled;
  }
  if (producer.adapter->isOwnProducer()) return true;
  // Asks for the transport type of this interface, not of the whole producer, as one producer may
  // serve interfaces of different types.
  if (IsGigEOrUSB3TransportType(
          GetInterfaceStringInfo(m_log, producer.adapter.get(), iface.second->m_handle, INTERFACE_INFO_TLTYPE))) {
    // Reached only when the producer has no entry, so this also creates one, with
    // EnumerationEnable set to 1 and this interface at ForceIgnore. Interfaces of the same
    // producer that are checked later find that entry and follow its switch.
    CreateProducerInterfaceConfigurationEntry(fileName, interfaceID);
    return false;
  }
  return true;
}

}  // namespace zo
