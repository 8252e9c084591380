// The feature lists of a producer's modules (System, Interface, Device, Stream) from the description
// file each module's port holds, and the URL parser that reads where that file lives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gentl/gentl.h"
#include "objmodel/objmodel.h"
#include "support/description_url.h"

namespace zo {

class GenICamAdapterTLI;
class GenTLPort;
class GenTLProducerAdapter;
class LogMsgWriter;

// What one URL of a module's list says; a new entry has no location yet (scheme 1000).
struct GenTLURLEntry {
  int32_t scheme = kURLLocationNone;
  uint64_t address = 0;
  uint64_t length = 0;
  std::string fileName;
  bool fileVersionValid = false;
  int32_t fileVersionMajor = 0;
  int32_t fileVersionMinor = 0;
  int32_t fileVersionSubMinor = 0;
  bool schemaVersionValid = false;
  int32_t schemaVersionMajor = 0;
  int32_t schemaVersionMinor = 0;
};

// Collects one entry per URL index of the parsed list. Bound to one thread.
class GenICamURLParserGenTL : public GenICamURLParser {
 public:
  // At most this many URL indices are kept; a list claiming more is refused by the parse.
  static constexpr uint32_t kMaxEntries = 256;

  explicit GenICamURLParserGenTL(LogMsgWriter* log) : m_log(log) {}
  const std::vector<GenTLURLEntry>& entries() const { return m_entries; }

 protected:
  void OnLocation(uint32_t index, int32_t location) override;
  void OnFileName(uint32_t index, const std::string& fileName) override;
  void OnAddress(uint32_t index, int64_t address) override;
  void OnLength(uint32_t index, int64_t length) override;
  void OnSchemaVersion(uint32_t index, int32_t major, int32_t minor) override;
  void OnFileVersion(uint32_t index, int32_t major, int32_t minor, int32_t subMinor) override;
  void OnErrorMessage(const std::string& text) override;

 private:
  // Null for an index beyond kMaxEntries.
  GenTLURLEntry* EntryAt(uint32_t index);

  std::vector<GenTLURLEntry> m_entries;
  LogMsgWriter* m_log;  // not owned
};

// A local description larger than this is refused (it is read into memory whole).
inline constexpr uint64_t kMaxLocalDescriptionSize = 64ull * 1024 * 1024;

// The working file name of a module description: the URL's name without any directory part, and for
// another vendor's producer with the producer's base name in front ("vendor.Device.xml").
std::string ModuleDescriptionFileName(const std::string& urlName, const std::string& moduleName,
                                      const std::string& producerFileName, bool ownProducer);

// Builds the feature list listName of one producer module below parentList (slot listIndex; 0xfffe
// and 0xffff: the next free one) from the description its port holds. The port and the adapter are
// handed out (the caller owns them) once the description could be read, also when the list could not be
// made. Returns the new list or -1; never throws.
HOBJ CreateFeaturesFromXML(LogMsgWriter* log, GenTLProducerAdapter* producer, PORT_HANDLE port,
                           std::unique_ptr<GenTLPort>& outPort, std::unique_ptr<GenICamAdapterTLI>& outAdapter,
                           HOBJ methodList, const std::string& moduleName, const std::string& listName,
                           uint16_t methodIndex, HOBJ parentList, uint16_t listIndex, HOBJ* outMethod = nullptr);

}  // namespace zo
