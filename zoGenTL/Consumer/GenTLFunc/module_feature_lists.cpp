// zo::CreateFeaturesFromXML: a producer module's description file as an object-model feature list.
#include "module_feature_lists.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "device_torvik.h"
#include "genicam/genicam_adapter.h"
#include "gentl_helpers.h"
#include "producer_adapter.h"
#include "support/access_layer.h"
#include "support/debug_flags.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {
constexpr const char kFunction[] = "zo::CreateFeaturesFromXML";
constexpr int kListFlags = cfReadAccess | cfWriteAccess;

std::string WithoutDirectory(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string WithoutLastExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The description text of a local file: it ends at its first zero byte, or at its end.
std::string TerminatedText(const std::vector<uint8_t>& bytes) {
  size_t end = 0;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  return std::string(reinterpret_cast<const char*>(bytes.data()), end);
}

HOBJ FindOrRegisterPropertyChangedMethod(GenICamAdapterTLI& adapter, HOBJ methodList, uint16_t methodIndex) {
  char name[96];
  std::snprintf(name, sizeof name, "GenICamAdapter_0x%" PRIxPTR "_PropertyChangedStub",
                reinterpret_cast<uintptr_t>(&adapter));
  HOBJ found = -1;
  const std::string fullName = std::string(name) + "@ii";
  if (zoPropListFindComp(&found, methodList, fullName.c_str(), 0, -1, 0) == 0 && found != -1) return found;
  UParam self{};
  self.type = ptPtr;
  self.value.pVal = static_cast<GenICamAdapter*>(&adapter);
  // Bound to the adapter and called by the object model only: not for users to call.
  return ComponentRef(methodList)
      .registerMethod(name, "ii", &GenICamAdapter::PropertyChangedStub, &self, 1, 0, methodIndex)
      .setVisibility(cvInvisible)
      .handle();
}

// Reads the module's description: true with the text and whether it is zipped.
bool ReadModuleDescription(LogMsgWriter* log, const GenTLURLEntry& entry, const std::string& fileName, GenTLPort& port,
                           std::string& description, bool& zipped) {
  if (entry.scheme == kURLLocationLocal) {
    if (entry.length > kMaxLocalDescriptionSize) {
      if (log)
        log->writeError("%s: The description file of %llu bytes exceeds the limit of %llu bytes.\n", kFunction,
                        static_cast<unsigned long long>(entry.length),
                        static_cast<unsigned long long>(kMaxLocalDescriptionSize));
      return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(entry.length));
    port.Read(bytes.data(), static_cast<int64_t>(entry.address), static_cast<int64_t>(bytes.size()));
    char directory[1024] = {};
    const std::string genicam = GetGenICamDirectory(directory, sizeof directory) > 0 ? directory : std::string();
    if (!WriteDescriptionFileToDisk(genicam, fileName, bytes.data(), bytes.size(), log) && log)
      log->writeWarning("%s: The description file '%s' could not be stored.\n", kFunction, fileName.c_str());
    description = TerminatedText(bytes);
    zipped = false;
    return true;
  }
  std::vector<uint8_t> bytes;
  if (!ValidateFilename(fileName, zipped, log) || !ReadDescriptionDataFromFile(fileName, bytes, log)) return false;
  description = zipped ? std::string(bytes.begin(), bytes.end()) : TerminatedText(bytes);
  return true;
}

HOBJ CreateModuleList(GenICamAdapterTLI& adapter, HOBJ methodList, const std::string& moduleName,
                      const std::string& listName, uint16_t methodIndex, HOBJ parentList, uint16_t listIndex,
                      HOBJ* outMethod) {
  const HOBJ method = FindOrRegisterPropertyChangedMethod(adapter, methodList, methodIndex);
  if (outMethod) *outMethod = method;
  ComponentRef list = ComponentRef(parentList).createList(listName, 0, kListFlags, listIndex);
  if (list.handle() == -1 || method == -1) {
    list.deleteListIfValid();
    throw EInvalidListID("The list '" + listName + "' could not be created");
  }
  list.setDocString(FormatString("This list contains features that have been extracted from the GenICam description "
                                 "file of the '%s' module of the GenTL producer library",
                                 moduleName.c_str()));
  list.setContentDescription(
      FormatString("Features extracted from the '%s' module of the GenTL producer library", moduleName.c_str()));
  adapter.CreateFeatures(list.handle(), method, false, GenICamAdapter::NameSet());
  return list.handle();
}

}  // namespace

GenTLURLEntry* GenICamURLParserGenTL::EntryAt(uint32_t index) {
  if (index >= kMaxEntries) return nullptr;
  if (m_entries.size() <= index) m_entries.resize(size_t(index) + 1);
  return &m_entries[index];
}

void GenICamURLParserGenTL::OnLocation(uint32_t index, int32_t location) {
  if (GenTLURLEntry* e = EntryAt(index)) e->scheme = location;
}
void GenICamURLParserGenTL::OnFileName(uint32_t index, const std::string& fileName) {
  if (GenTLURLEntry* e = EntryAt(index)) e->fileName = fileName;
}
void GenICamURLParserGenTL::OnAddress(uint32_t index, int64_t address) {
  if (GenTLURLEntry* e = EntryAt(index)) e->address = static_cast<uint64_t>(address);
}
void GenICamURLParserGenTL::OnLength(uint32_t index, int64_t length) {
  if (GenTLURLEntry* e = EntryAt(index)) e->length = static_cast<uint64_t>(length);
}
void GenICamURLParserGenTL::OnSchemaVersion(uint32_t index, int32_t major, int32_t minor) {
  if (GenTLURLEntry* e = EntryAt(index)) {
    e->schemaVersionValid = true;
    e->schemaVersionMajor = major;
    e->schemaVersionMinor = minor;
  }
}
void GenICamURLParserGenTL::OnFileVersion(uint32_t index, int32_t major, int32_t minor, int32_t subMinor) {
  if (GenTLURLEntry* e = EntryAt(index)) {
    e->fileVersionValid = true;
    e->fileVersionMajor = major;
    e->fileVersionMinor = minor;
    e->fileVersionSubMinor = subMinor;
  }
}
void GenICamURLParserGenTL::OnErrorMessage(const std::string& text) {
  if (m_log) m_log->writeError("%s: %s.\n", "zo::GenICamURLParserGenTL::OnErrorMessage", text.c_str());
}

std::string ModuleDescriptionFileName(const std::string& urlName, const std::string& moduleName,
                                      const std::string& producerFileName, bool ownProducer) {
  // A name from a producer never chooses a directory, the kit's own producers included.
  std::string name = WithoutDirectory(urlName);
  if (ownProducer) return name;
  if (name.find_last_of('.') == 0) name = FormatString("%sModule.%s", moduleName.c_str(), name.c_str());
  return WithoutLastExtension(WithoutDirectory(producerFileName)) + "." + name;
}

HOBJ CreateFeaturesFromXML(LogMsgWriter* log, GenTLProducerAdapter* producer, PORT_HANDLE port,
                           std::unique_ptr<GenTLPort>& outPort, std::unique_ptr<GenICamAdapterTLI>& outAdapter,
                           HOBJ methodList, const std::string& moduleName, const std::string& listName,
                           uint16_t methodIndex, HOBJ parentList, uint16_t listIndex, HOBJ* outMethod) {
  std::unique_ptr<GenTLPort> modulePort;
  std::unique_ptr<GenICamAdapterTLI> adapter;
  HOBJ result = -1;
  try {
    std::string urls;
    if (GetPortURL(log, producer, port, urls) != 0) return -1;
    GenICamURLParserGenTL parser(log);
    parser.parse(urls);
    if (parser.entries().empty()) return -1;
    const GenTLURLEntry& entry = parser.entries().front();
    if (entry.scheme == kURLLocationNone || entry.fileName.empty() ||
        (entry.scheme == kURLLocationLocal && entry.length == 0))
      return -1;
    const std::string fileName =
        ModuleDescriptionFileName(entry.fileName, moduleName, producer->fileName(), producer->isOwnProducer());
    if (entry.scheme != kURLLocationLocal && entry.scheme != kURLLocationFile) {
      if (log) log->writeError("%s: Unsupported description file URL scheme: %d.\n", kFunction, entry.scheme);
      return -1;
    }
    modulePort = std::make_unique<GenTLPort>(producer, port);
    std::string description;
    bool zipped = false;
    if (!ReadModuleDescription(log, entry, entry.scheme == kURLLocationFile ? entry.fileName : fileName,
                               *modulePort, description, zipped))
      return -1;
    adapter = std::make_unique<GenICamAdapterTLI>(description, zipped, log);
    adapter->nodeMap()._Connect(modulePort.get(), GetPortStringInfo(log, producer, port, PORT_INFO_PORTNAME));
    if (parentList != -1 && ComponentRef(parentList).isValid())
      result = CreateModuleList(*adapter, methodList, moduleName, listName, methodIndex, parentList, listIndex,
                                outMethod);
  } catch (const Ezo& e) {
    if (log) log->writeError("%s: ERROR: %s(%d)\n", kFunction, e.message().c_str(), e.code());
    result = -1;
  } catch (const gapi::GenericException& e) {
    LogGenApiException(e, kFunction, __LINE__, log);
    result = -1;
  }
  // The adapter reads through the port: both go to the caller together, or neither.
  if (adapter) {
    outPort = std::move(modulePort);
    outAdapter = std::move(adapter);
  }
  return result;
}

}  // namespace zo
