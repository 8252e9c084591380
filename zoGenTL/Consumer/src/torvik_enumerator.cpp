// zo::TorvikEnumerator: lifetime, producer discovery and loading.
#include "torvik_enumerator.h"

#include <algorithm>
#include <cctype>

#include "device_torvik.h"
#include "driver_framework/features_file.h"
#include "gentl_helpers.h"
#include "gentl_value_names.h"
#include "list_utils.h"
#include "platform/directory.h"
#include "platform/module.h"
#include "producer_adapter.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

// The string is built on the first call and lives until the program ends, so callers may keep the
// reference. A function-local static also works during static initialisation of other units.
const std::string& GetOwnProducerFileName() {
  static const std::string name = "camtransport.cti";
  return name;
}

// Init tries these names after the search path and after the own producer. Another kit producer is
// added here by its bare file name, because LoadKitProducerFromKitDirectory puts the directory in
// front.
const std::vector<std::string>& GetOtherKitProducerFileNames() {
  static const std::vector<std::string> names = {"pcietransport.cti"};
  return names;
}

namespace {

// Set by the constructor and cleared at the end of the destructor. Its address serves a second
// purpose: LoadKitProducerFromKitDirectory uses it as an address inside this library.
TorvikEnumerator* g_instance = nullptr;

// Compares the end of the name without regard to case, so a full path such as
// "/opt/x/CamTransport.cti" matches as well as the bare file name.
bool EndsWithOwnProducerName(const std::string& name) { return EndsWithNoCase(name, GetOwnProducerFileName()); }

// A value list of a string property of the features section, as read.
std::vector<std::string> StringValues(const ComponentRef& property) {
  std::vector<std::string> values;
  const unsigned count = ValueCount(property.handle());
  for (unsigned i = 0; i < count; ++i) values.push_back(property.readStringValue(static_cast<int>(i)));
  return values;
}


}  // namespace

InterfaceInfo::InterfaceInfo() = default;
InterfaceInfo::~InterfaceInfo() = default;

// Tears one interface down from the users to what they use: callback method, feature list, node
// map, port. The handle m_handle is not closed here; the enumerator's destructor calls pIFClose_
// itself, and leaves that call out for a hung producer.
void InterfaceInfo::release() {
  RemoveLiveComponent(propertyChangedMethod);  // it is bound to the adapter
  // The handle is dead after the removal and must not be kept as if it still named a method.
  propertyChangedMethod = -1;
  // The list first: its properties hold the adapter's callbacks until they are destroyed.
  RemoveLiveComponent(featureList);
  interfaceAdapter.reset();  // its node map reads through the port
  port.reset();
}

ProducerInfo::ProducerInfo() = default;

// The callback and the command pointer refer to a node of the system adapter's node map, so they
// go before the adapter, and the adapter before the port it reads through. The producer adapter is
// a member and is destroyed after this body, which keeps the library loaded meanwhile.
ProducerInfo::~ProducerInfo() {
  if (interfaceUpdateCommand) DeregisterNodeCallback(interfaceUpdateCommand->GetNode(), callbackHandle);
  interfaceUpdateCommand.Release();
  systemAdapter.reset();
  systemPort.reset();
}

// Takes the strings by value and moves them into the record. The adapter pointer is not owned, so
// the record must not outlive its ProducerInfo.
DetectedDeviceInfo::DetectedDeviceInfo(GenTLProducerAdapter* adapter, std::string tlType, std::string id,
                                       std::string key, std::string model_, std::string vendor_,
                                       std::string manufacturerInfo, std::string version_, std::string ip,
                                       uint64_t mac, std::pair<std::string, std::string> firstInterface,
                                       std::string userDefinedName_, std::string logWriterName_,
                                       bool switchoverSupported)
    : producerAdapter(adapter),
      transportType(std::move(tlType)),
      deviceID(std::move(id)),
      deviceKey(std::move(key)),
      model(std::move(model_)),
      vendor(std::move(vendor_)),
      manufacturerSpecificInfo(std::move(manufacturerInfo)),
      userDefinedName(std::move(userDefinedName_)),
      version(std::move(version_)),
      ipAddress(std::move(ip)),
      macAddress(mac),
      logWriterName(std::move(logWriterName_)),
      primaryApplicationSwitchoverSupported(switchoverSupported) {
  // A record starts with the one interface it was found on. The key is the first string of the
  // pair, and the value is the whole pair, so the value repeats its own key.
  interfaces.emplace(firstInterface.first, firstInterface);
}

TorvikEnumerator::TorvikEnumerator(HOBJ deviceList, LogMsgWriter* log) : DeviceEnumerator(deviceList, log) {
  g_instance = this;
}

TorvikEnumerator* TorvikEnumerator::Instance() { return g_instance; }

TorvikEnumerator::~TorvikEnumerator() {
  // Runs while the producers and device entries still exist; the teardown below removes them.
  SaveConfiguration();
  // Nothing may leave a destructor: a failure of one interface leaves the others to be closed.
  for (auto& producer : m_producers) {
    for (auto& [id, iface] : producer->interfaces) {
      try {
        // A hung producer is not called again: it would not come back.
        if (producer->adapter->IsHung()) {
          iface->release();
          continue;
        }
        // A failed close is reported and does not by itself stop the teardown. The try block is
        // inside the loop so that an exception costs one interface and not the rest.
        if (const int32_t result = producer->adapter->pIFClose_(iface->m_handle))
          producer->adapter->ReportFailure("zo::TorvikEnumerator::~TorvikEnumerator", "pIFClose_",
                                           "( it->second->m_handle )", result);
        iface->release();
      } catch (...) {
      }
    }
    producer->interfaces.clear();
  }
  // The entries hold plain pointers to the adapters: they go before the producers.
  m_devices.clear();
  m_producers.clear();
  g_instance = nullptr;
}

std::string TorvikEnumerator::GetProducerFileName(const GenTLProducerAdapter& adapter) { return adapter.fileName(); }

// Tests whether a listed entry begins with the file name, ignoring case. The entry "ABC.cti" or
// "abc.cti.old" excludes "abc.cti", while the entry "abc" does not, being shorter than the file
// name.
bool TorvikEnumerator::IsProducerToBeLoaded(const std::string& fileName) const {
  const std::string lowered = ToLower(fileName);
  for (const std::string& entry : m_ignoredProducers) {
    if (ToLower(entry).rfind(lowered, 0) == 0) return false;
  }
  return true;
}

// Imports the features file as a temporary list, copies the wanted values into the sets and
// deletes the list again. An Ezo on the way ends the reading quietly: values copied before it stay
// in force, and the flag keeps the caller's value unless the property was read.
void TorvikEnumerator::ReadFeaturesFileSettings(bool& productionFeaturesWanted) {
  HOBJ imported = -1;
  try {
    if (!FeaturesFileExists()) return;
    imported = ImportFeaturesFile(0);
    const HOBJ section = imported == -1 ? -1 : FindChildByName(imported, "producerlink");
    if (section != -1) {
      // The addresses are stored in lower case, so a lookup in m_macSet must use lower case too.
      // Names of ignored producers are kept as written, because IsProducerToBeLoaded lowers them
      // itself.
      if (const HOBJ macs = FindChildByName(section, "MACsToTreatAszoTorvik-S"); macs != -1)
        for (const std::string& mac : StringValues(ComponentRef(macs))) m_macSet.insert(ToLower(mac));
      if (const HOBJ ignore = FindChildByName(section, "ProducersToIgnore"); ignore != -1)
        for (const std::string& name : StringValues(ComponentRef(ignore))) m_ignoredProducers.insert(name);
      if (const HOBJ unlock = FindChildByName(section, "UnlockProductionFeatures"); unlock != -1)
        productionFeaturesWanted = ComponentRef(unlock).readI(0) != 0;
    }
  } catch (const Ezo&) {
  }
  // Reached after success and after a caught Ezo, so the imported list does not stay behind. A
  // failure to delete it is swallowed too.
  if (imported != -1) {
    try {
      ComponentRef(imported).deleteListIfValid();
    } catch (const Ezo&) {
    }
  }
}

void TorvikEnumerator::Init() {
  bool productionFeaturesWanted = false;
  // Must come before any folder is searched: it fills m_ignoredProducers, which decides what gets
  // loaded.
  ReadFeaturesFileSettings(productionFeaturesWanted);
  std::vector<std::string> folders;
  GetGenTLProducerSearchPath(folders);
  std::set<std::string> processed;
  bool ownFound = false;
  // A copy, because the separator is appended to it below.
  for (std::string folder : folders) {
    // A relative folder would depend on the working directory of whatever process loads us.
    if (folder.front() != '/') {
      if (m_log)
        m_log->writeWarning("%s: Ignoring the relative folder '%s' of '%s': producers are loaded by full path only.\n",
                            "zo::TorvikEnumerator::Init", folder.c_str(), GenTLProducerPathVariable());
      continue;
    }
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    LoadProducersFromFolder(folder, processed, ownFound);
  }
  // The kit directory is tried when the search path did not yield the own producer. The test of
  // m_log comes last, so the attempt is made without a log writer too, and just the message
  // depends on it.
  if (!ownFound && !LoadKitProducerFromKitDirectory(GetOwnProducerFileName()) && m_log)
    m_log->writeError(
        "%s: Could not load our own GenTL producer '%s' from the systems search path. Our own GenTL "
        "producer will not be available.\n",
        "zo::TorvikEnumerator::Init", GetOwnProducerFileName().c_str());
  // The search path may have named them already; then that copy stays the only one.
  for (const std::string& name : GetOtherKitProducerFileNames()) {
    if (processed.count(name) || !IsProducerToBeLoaded(name)) continue;
    if (LoadKitProducerFromKitDirectory(name)) processed.insert(name);
  }
  ConfigureOwnProducers(productionFeaturesWanted);
}

// Loads the producers of one folder, which must end with a separator. A name enters processed once
// its file has loaded, so after a failed load a file of the same name in a later folder still gets
// its chance; after a success the first copy wins.
void TorvikEnumerator::LoadProducersFromFolder(const std::string& folder, std::set<std::string>& processed,
                                               bool& ownFound) {
  const char* function = "zo::TorvikEnumerator::Init";
  std::vector<std::string> names;
  for (const std::string& name : platform::ListDirectory(folder + "*.cti")) names.push_back(name);
  for (const std::string& name : names) {
    if (processed.count(name)) {
      if (m_log)
        m_log->writeImportantInformation("%s: Skipped processing of GenTL producer '%s' from '%s' as a file with the "
                                         "same name has already been processed.\n",
                                         function, name.c_str(), folder.c_str());
      continue;
    }
    if (!IsProducerToBeLoaded(name)) {
      if (m_log)
        m_log->writeImportantInformation("%s: GenTL producer '%s' found at '%s' will not be loaded because it either "
                                         "is listed in the 'ProducersToIgnore' property or is known to crash %s "
                                         "because of compatibility issues.\n",
                                         function, name.c_str(), folder.c_str(), "Orvant Duzudav");
      continue;
    }
    auto producer = std::make_unique<ProducerInfo>();
    try {
      // The adapter's constructor reports a failed load by throwing Ezo. The ProducerInfo is then
      // dropped, and m_producers holds producers with an adapter.
      producer->adapter = std::make_unique<GenTLProducerAdapter>(m_log, folder + name);
    } catch (const Ezo& e) {
      if (m_log) {
        m_log->writeError("%s: Could not load GenTL producer '%s' from '%s'.\n", function, name.c_str(), folder.c_str());
        m_log->writeError("%s: %s(%d)\n", function, e.message().c_str(), e.code());
      }
      m_producersNotLoaded.push_back(folder + name + ": " + e.message());
      continue;
    }
    // The search is done on the lowered name, so the spelling of the file does not matter. A match
    // turns off the interface property lists; the producer itself is loaded all the same.
    producer->interfaceFeatureListsWanted = ToLower(name).find("ximea.gentl") == std::string::npos;
    if (m_log)
      m_log->writeForced("%s: GenTL producer '%s' found and loaded from '%s'. It implements version %u.%u of the GenTL "
                         "standard according to its exported interface. Interface property lists will %sbe created!\n",
                         function, name.c_str(), folder.c_str(), producer->adapter->genTLMajor(),
                         producer->adapter->genTLMinor(), producer->interfaceFeatureListsWanted ? "" : "NOT ");
    m_producers.push_back(std::move(producer));
    processed.insert(name);
    if (EndsWithOwnProducerName(name)) {
      ownFound = true;
      // Moves the own producer to the front by exchange, not by shifting: A, B, own becomes own,
      // B, A. With a single element it is already there.
      if (m_producers.size() >= 2) std::swap(m_producers.front(), m_producers.back());
    }
  }
}

// A kit producer by full path: beside this library (the build tree) or in the installed producer directory
// below it; never by bare name, which would let the library search pick any file of that name.
bool TorvikEnumerator::LoadKitProducerFromKitDirectory(const std::string& fileName) {
  const char* function = "zo::TorvikEnumerator::Init";
  std::string directory = platform::ModulePathOfAddress(reinterpret_cast<const void*>(&g_instance));
  // Keeps the trailing slash: "/opt/x/libfoo.so" has its last slash at index 6, so 7 characters
  // remain, "/opt/x/".
  directory = directory.substr(0, directory.find_last_of('/') + 1);
  for (const std::string& candidate :
       {directory + fileName, directory + "orvant-duzudav/gentl/" + fileName}) {
    if (!platform::FileExists(candidate)) continue;
    auto producer = std::make_unique<ProducerInfo>();
    try {
      producer->adapter = std::make_unique<GenTLProducerAdapter>(m_log, candidate);
    } catch (const Ezo& e) {
      if (m_log)
        m_log->writeError("%s: Could not load GenTL producer '%s': %s(%d)\n", function, candidate.c_str(),
                          e.message().c_str(), e.code());
      m_producersNotLoaded.push_back(candidate + ": " + e.message());
      // A copy that fails to load does not end the search; the next candidate is tried, and the
      // failure stays recorded for the listing.
      continue;
    }
    if (m_log)
      m_log->writeForced("%s: GenTL producer '%s' found and loaded from '%s'.\n", function, fileName.c_str(),
                         producer->adapter->libraryPath().c_str());
    m_producers.push_back(std::move(producer));
    return true;
  }
  return false;
}

// Runs after loading, since it needs the adapters. The parameter function is an optional export,
// so a producer without it is passed over, as are producers of other vendors.
void TorvikEnumerator::ConfigureOwnProducers(bool productionFeaturesWanted) {
  for (auto& producer : m_producers) {
    GenTLProducerAdapter& adapter = *producer->adapter;
    if (!adapter.isOwnProducer() || !adapter.pTLIZO_GCSetParam_) continue;
    INFO_DATATYPE dataType = INFO_DATATYPE_UNKNOWN;
    uint8_t enable = 1;
    size_t size = 1;
    // Sends the one-byte value 1 for parameter 1000, the legacy mode according to the failure
    // text. This is done whether or not production features are wanted.
    if (const int32_t result = adapter.pTLIZO_GCSetParam_(1000, &dataType, &enable, &size))
      adapter.ReportFailure("zo::TorvikEnumerator::Init", "pTLIZO_GCSetParam_",
                            "( GenTL::TL_INFO_LEGACY_MODE, &dataType, &legacyModeEnable, &bufSize )", result);
    if (!productionFeaturesWanted) continue;
    // The first call received both variables by address and may have changed them, so they are set
    // again before the second call.
    dataType = INFO_DATATYPE_UNKNOWN;
    size = 1;
    if (const int32_t result = adapter.pTLIZO_GCSetParam_(1001, &dataType, &enable, &size))
      adapter.ReportFailure("zo::TorvikEnumerator::Init", "pTLIZO_GCSetParam_",
                            "( GenTL::TL_INFO_PRODUCTION_FEATURES_UNLOCKED, &dataType, &unlockProductionFeatures, "
                            "&bufSize )",
                            result);
  }
}

// The comparison is exact, including case and spaces: "GEV" and "GigE Vision" match, "gev" does
// not. The table therefore lists several spellings of the same transport.
bool IsGigEOrUSB3TransportType(const std::string& tlType) {
  static const char* const kTypes[] = {"GEV", "GigEVision", "GigE Vision", "U3V", "USB3Vision", "USB3 Vision", "USB3"};
  return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return tlType == t; });
}

}  // namespace zo
