// zo::DeviceTorvik: GenICam description file locations, the chosen description and the SHA-1 checked cache.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "device_torvik.h"
#include "driver_framework/object_handler_call.h"
#include "gentl_helpers.h"
#include "gentl_value_names.h"
#include "list_utils.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "producer_adapter.h"
#include "support/debug_flags.h"
#include "support/description_url.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/sha1.h"
#include "support/string_utils.h"

namespace zo {

namespace {

// Finds, lists, loads and caches the GenICam description of a Torvik device.
// createDescriptionLocations turns the port's URLs into location lists, and
// updateXMLDescriptionSublists refreshes them later; slot n of the list stands for URL n
// throughout. GetSelectedDeviceDescription follows the choice in dtsDescriptionToUse to a custom
// file, a verified cached copy or a new read through GetDescriptionData. Reads from device memory
// go through ReadDescriptionDataFromDevice, which also fills the cache. DoDownload uses the same
// read for the Download method of a location.
constexpr int kInternalError = -2122;  // DMR_INTERNAL_ERROR
// Location n has the value 100 + n in dtsDescriptionToUse, which leaves 0 for the custom file.
// With 227 as the last value there is room for 128 locations, 0 to 127.
constexpr int kDescriptionLocationBase = 100;
constexpr int kDescriptionLocationLast = 227;
// Positions within one location list. Positions 4 to 8 hold the schema and file versions and are
// written as plain numbers below, so a new entry must not take them.
constexpr int kLocationSlotFileLocation = 0;
constexpr int kLocationSlotFileName = 1;
constexpr int kLocationSlotFileAddress = 2;
constexpr int kLocationSlotFileSize = 3;
constexpr int kLocationSlotSHA1 = 9;
constexpr int kLocationSlotDownload = 10;
constexpr int kLocationSlotDestination = 11;

// Plain function that the property system can call; the object arrives in defaults, where
// AddDescriptionFileLocation put it, and the method's handle tells DoDownload which location was
// meant.
int64_t DownloadStub(HOBJ method, HOBJ, UParam* defaults, unsigned count, UParam*, unsigned) {
  return ObjectHandlerCall(&DeviceTorvik::DoDownload, static_cast<int>(method), defaults, count);
}

bool IsZipName(const std::string& name) { return EndsWithNoCase(name, ".zip"); }

// Asks for the size of value 0 first and then fetches that many bytes. A failed call gives an
// empty string, just like a value without data, so callers test the length.
std::string BinaryValue(HOBJ property) {
  UParam index{};
  index.type = ptInt;
  index.value.intVal = 0;
  UParam out{};
  if (zoCompGetParam(property, cpBinaryBufferSize, &index, 1, &out, 1, 0) != 0) return std::string();
  std::string value(static_cast<size_t>(out.value.intVal), '\0');
  if (value.empty()) return value;
  if (zoPropGetValAsBinaryData(property, value.data(), static_cast<unsigned>(value.size()), 0, 0) != 0) return std::string();
  return value;
}

}  // namespace

std::string CacheFileName(const std::string& name) {
  std::string sanitised = name;
  SanitizeFileName(sanitised, '@');
  // A name of nothing but dots, such as "..", would point at a directory, so it gives an empty
  // result, as an empty name does. Callers take that as having no cache file.
  if (sanitised.find_first_not_of('.') == std::string::npos) return std::string();
  return sanitised;
}

// Compares the first expectedSize bytes of the digest. A size of 0 would compare nothing and give
// true, so callers rule out an empty hash beforehand.
bool MatchesSHA1(const void* data, size_t size, const uint8_t* expected, size_t expectedSize) {
  if (!expected || expectedSize > SHA1::kDigestSize) return false;
  SHA1 sha;
  sha.Update(data, size);
  sha.Final();
  uint8_t digest[SHA1::kDigestSize];
  sha.GetDigest(digest);
  return std::memcmp(digest, expected, expectedSize) == 0;
}

bool ReadDescriptionDataFromFile(const std::string& path, std::vector<uint8_t>& buffer, LogMsgWriter* log,
                                 bool followLinks) {
  // Regular files only, never waiting on a FIFO or reading a device; the size is that of a description.
  platform::ReadOptions options;
  options.maxBytes = kMaxDescriptionFileSize;
  options.followLinks = followLinks;
  const std::optional<std::string> content = platform::ReadWholeFile(path, options);
  // Emptied before the result is checked, so old bytes don't remain in the buffer after a failed
  // read.
  buffer.clear();
  if (!content) {
    if (log) log->writeError("%s: Cannot open file '%s'.\n", "zo::ReadDescriptionDataFromFile", path.c_str());
    return false;
  }
  buffer.assign(content->begin(), content->end());
  return true;
}

// Asks for a dot in the name and accepts any extension after it; the extension just decides isZip.
// "Cam.ZIP" counts as a zip file because the name is lowered first.
bool ValidateFilename(const std::string& name, bool& isZip, LogMsgWriter* log) {
  const std::string lower = ToLower(name);
  const size_t dot = lower.find_last_of('.');
  if (dot == std::string::npos) {
    if (log) log->writeError("%s: Invalid file extension: %s.\n", "zo::ValidateFilename", name.c_str());
    return false;
  }
  isZip = lower.substr(dot + 1) == "zip";
  return true;
}

bool WriteDescriptionFileToDisk(const std::string& directory, const std::string& name, const void* data, size_t size,
                                LogMsgWriter* log) {
  // The name may come from the device, so it is cleaned before it becomes part of a path; an empty
  // result stops the write.
  const std::string file = CacheFileName(name);
  if (directory.empty() || file.empty()) return false;
  platform::CreateDirectories(directory);
  const std::string path = JoinPath(directory, file);
  // A planted link, FIFO or device in the file's place is left as it is: only a regular file is replaced,
  // through a fresh temporary file and a rename.
  struct stat existing {};
  // Uses lstat because it reports a link itself and not its target. When nothing exists at the
  // path, the call fails and the write goes on.
  if (lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (log)
      log->writeError("%s: '%s' is not a regular file; it is left as it is and not written.\n",
                      "zo::WriteDescriptionFileToDisk", path.c_str());
    return false;
  }
  platform::ReplaceOptions options;
  options.refuseLinks = true;
  options.sync = false;
  return platform::ReplaceFile(path, std::string_view(static_cast<const char*>(data), size), options);
}

std::string AppendGenICamFolder(const std::string& directory) {
  std::string result = directory;
  // Adds a separator where one is needed: "/data" and "/data/" both give "/data/genicam". An empty
  // directory gives the relative name "genicam".
  if (!result.empty() && result.back() != '/' && result.back() != '\\') result += '/';
  return result + "genicam";
}

// A custom data directory takes precedence over the GenICam directory of the system. The result is
// empty when neither is available, and ReadDescriptionDataFromDevice then skips the caching.
std::string DeviceTorvik::GetDescriptionCacheDirectory() const {
  const std::string custom = prop(desCustomDataDirectory).readS();
  if (!custom.empty()) return AppendGenICamFolder(custom);
  char buffer[1024] = {};
  return GetGenICamDirectory(buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string();
}

namespace {
// FileLocation of a location list, with the names of the three kinds.
ComponentRef RegisterFileLocationProperty(ComponentRef& location) {
  return location.registerProperty("FileLocation", vtInt, cfReadAccess | cfFixedSize, 1, "", kLocationSlotFileLocation)
      .addTranslationEntry("DeviceMemory", kURLLocationLocal)
      .addTranslationEntry("Web", kURLLocationHttp)
      .addTranslationEntry("LocalDirectory", kURLLocationFile)
      .setDocString("Location of the GenICam description file which is used to open the device");
}
}  // namespace

// Bridges a plain function pointer with an argument to ForEachComponent, which takes a callable.
void TraverseComponentList(HOBJ first, void (*visitor)(HOBJ, void*), void* argument) {
  ForEachComponent(first, [&](HOBJ h) { visitor(h, argument); });
}

bool ParseIntegerText(const std::string& text, int base, uint64_t& value) {
  // The limit of 16 digits keeps std::stoull from overflowing: 16 hexadecimal digits just fill 64
  // bits.
  if (text.empty() || text.size() > 16 || (base != 10 && base != 16)) return false;
  const char* digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  // Letting nothing but digits through excludes signs, blanks and "0x", which std::stoull would
  // accept. The value is left untouched when the text is refused.
  if (text.find_first_not_of(digits) != std::string::npos) return false;
  value = std::stoull(text, nullptr, base);
  return true;
}

HOBJ DeviceTorvik::locationList(uint32_t index) const { return SlotOf(SlotOf(entryList(), dtsDescriptionFileLocations), index); }

// Each location sits in slot n of the list, the slot every lookup of location n uses.
void DeviceTorvik::AddDescriptionFileLocation(HOBJ list, uint32_t n, const GenICamURL& url, const std::string& sha1) {
  const std::string name = FormatString("XMLLocation%u", n);
  // The explicit position n matters because createDescriptionLocations skips unusable records, so
  // the list may have gaps.
  ComponentRef location = ComponentRef(list).createList(name, 0, cfReadAccess | cfWriteAccess, static_cast<int>(n));
  location.setDocString("GenICam description file which is used to open the device");
  RegisterFileLocationProperty(location).writeI(url.location);
  location.registerProperty("FileName", vtString, cfReadAccess | cfFixedSize, 1, "", kLocationSlotFileName)
      .writeS(url.fileName)
      .setRepresentation(crFileName)
      .setDocString("Name of the GenICam description file which is used to open the device");
  // These four entries exist for device memory alone. ReadDescriptionDataFromDevice uses the
  // presence of the Download entry to recognise such a location.
  if (url.location == kURLLocationLocal) {
    location.registerProperty("FileAddress", vtInt64, cfReadAccess | cfFixedSize, 1, "0x%llx", kLocationSlotFileAddress)
        .writeI64(url.address)
        .setVisibility(cvExpert)
        .setDocString("The memory address of the GenICam description file which is used to open the device");
    location.registerProperty("FileSize_bytes", vtInt64, cfReadAccess | cfFixedSize, 1, "", kLocationSlotFileSize)
        .writeI64(url.length)
        .setVisibility(cvExpert)
        .setDocString("The size of the GenICam description file which is used to open the device in bytes");
    // Stored as the method's default parameter, which is how DownloadStub gets back to this
    // object.
    UParam self = ObjectHandlerParam(this);
    location.registerMethod("Download", "i", &DownloadStub, &self, 1, cfReadAccess, kLocationSlotDownload)
        .setDocString("Downloads the selected GenICam description file which is used to open the device");
    // Starts as the cache directory but can be written, so a user can send a download elsewhere.
    location.registerProperty("DestinationDirectory", vtString, cfReadAccess | cfWriteAccess | cfFixedSize, 1, "",
                              kLocationSlotDestination)
        .writeS(GetDescriptionCacheDirectory())
        .setRepresentation(crDirectoryName)
        .setDocString("Defines the location where the GenICam description file which is used to open the device will "
                      "be cached");
  }
  // A version that the URL does not state is registered all the same and just hidden. Slots 4 to 8
  // therefore exist in every location, and a later update can write to them without checking.
  const int schemaFlags = cfReadAccess | cfFixedSize | (url.schemaVersionPresent ? 0 : cfInvisible);
  location.registerProperty("FileSchemaVersionMajor", vtInt, schemaFlags, 1, "", 4)
      .writeI(url.schemaVersionMajor)
      .setDocString("This property defines the major schema version this XML file is compliant with");
  location.registerProperty("FileSchemaVersionMinor", vtInt, schemaFlags, 1, "", 5)
      .writeI(url.schemaVersionMinor)
      .setDocString("This property defines the minor schema version this XML file is compliant with");
  const int fileFlags = cfReadAccess | cfFixedSize | (url.fileVersionPresent ? 0 : cfInvisible);
  location.registerProperty("FileVersionMajor", vtInt, fileFlags, 1, "", 6)
      .writeI(url.fileVersionMajor)
      .setDocString("This property contains the major version of this XML file");
  location.registerProperty("FileVersionMinor", vtInt, fileFlags, 1, "", 7)
      .writeI(url.fileVersionMinor)
      .setDocString("This property contains the minor version of this XML file");
  location.registerProperty("FileVersionSubMinor", vtInt, fileFlags, 1, "", 8)
      .writeI(url.fileVersionSubMinor)
      .setDocString("This property contains the sub-minor version of this XML file");
  // The slot is missing when no hash was reported; readers take the handle -1 as having no hash to
  // check.
  if (!sha1.empty()) {
    location.registerProperty("FileSHA1Hash", vtString, cfReadAccess | cfFixedSize | cfContainsBinaryData, 1, "",
                              kLocationSlotSHA1)
        .writeWithParams(sha1.data(), sha1.size())
        .setVisibility(cvExpert)
        .setDocString("This property contains the SHA1 hash for this XML file");
  }
  // Offers the kinds that GetDescriptionData can load. Web locations stay visible in the list but
  // can't be chosen here.
  if (url.location == kURLLocationLocal || url.location == kURLLocationFile) {
    ComponentRef use = prop(dtsDescriptionToUse);
    use.addTranslationEntry(name, kDescriptionLocationBase + static_cast<int>(n));
    // While the choice is still 0, the first offered location takes it: if that is location 2, the
    // value becomes 102, and the later ones leave it alone.
    if (use.readI() == 0) use.writeI(kDescriptionLocationBase + static_cast<int>(n));
  }
}

void DeviceTorvik::createDescriptionLocations() {
  std::string urls;
  if (GetPortURL(logWriter(), m_adapter, m_hPort, urls) != 0 || urls.empty()) return;
  GenICamURLParserDevice parser(logWriter());
  parser.parse(urls);
  const HOBJ list = SlotOf(entryList(), dtsDescriptionFileLocations);
  const auto& records = parser.records();
  // Stops after 128 records, since a higher n would get a value beyond kDescriptionLocationLast,
  // which GetSelectedDeviceDescription refuses.
  for (uint32_t n = 0; n < records.size() && n <= kDescriptionLocationLast - kDescriptionLocationBase; ++n) {
    const GenICamURL& url = records[n];
    // Skipped records still use up their number, so n remains the URL index that the hash query
    // below needs.
    if (url.location == kURLLocationNone || url.fileName.empty()) continue;
    if (url.location == kURLLocationLocal && url.length == 0) continue;
    // The hash needs the producer's URL info call, so it is asked for when the producer is the
    // kit's own or exports that function; otherwise the location gets no hash.
    const std::string sha1 = m_adapter->isOwnProducer() || m_adapter->pGCGetPortURLInfo_
                                 ? GetPortURLStringInfo(logWriter(), m_adapter, m_hPort, URL_INFO_FILE_SHA1_HASH, n, true)
                                 : std::string();
    AddDescriptionFileLocation(list, n, url, sha1);
  }
  TraverseComponentList(
      ComponentRef(list).firstChild(), [](HOBJ h, void*) { ComponentRef(h).setVisibility(cvExpert); }, nullptr);
  ComponentRef(list).setVisibility(cvExpert);
}

void DeviceTorvik::updateXMLDescriptionSublists() {
  const HOBJ list = SlotOf(entryList(), dtsDescriptionFileLocations);
  if (list == -1 || ComponentRef(list).listSize() == 0) return;
  // The port can be used while the device is open, so the scope has to cover the URL query and all
  // hash queries that follow.
  OpenScope scope(*this, DEVICE_ACCESS_READONLY);
  if (!m_hDev) {
    if (logWriter()) logWriter()->writeError("%s(%d): No access to device.\n", "zo::DeviceTorvik::UpdateXMLDescriptionSublists", __LINE__);
    return;
  }
  std::string urls;
  if (GetPortURL(logWriter(), m_adapter, m_hPort, urls) != 0) return;
  GenICamURLParserDevice parser(logWriter());
  parser.parse(urls);
  const auto& records = parser.records();
  for (uint32_t n = 0; n < records.size(); ++n) {
    const GenICamURL& url = records[n];
    // Refreshes device memory entries alone, whose address, size and versions can change while the
    // lists stay registered.
    if (url.location != kURLLocationLocal || url.fileName.empty() || url.length == 0) continue;
    const HOBJ location = locationList(n);
    if (location == -1) continue;
    const int32_t stored = ComponentRef(SlotOf(location, kLocationSlotFileLocation)).readI();
    // A location created as another kind has no address and size entries to write to, so it is
    // reported and left as it was.
    if (stored != 0) {
      if (logWriter())
        logWriter()->writeError("%s(%d): URL location changed from %d to %d. Skipped update. Close and reopen the device "
                                "manager.\n",
                                "zo::DeviceTorvik::UpdateXMLDescriptionSublists", __LINE__, stored, url.location);
      continue;
    }
    ComponentRef(SlotOf(location, kLocationSlotFileAddress)).writeI64(url.address);
    ComponentRef(SlotOf(location, kLocationSlotFileSize)).writeI64(url.length);
    ComponentRef(SlotOf(location, kLocationSlotFileName)).writeS(url.fileName);
    ComponentRef(SlotOf(location, 4)).writeI(url.schemaVersionMajor);
    ComponentRef(SlotOf(location, 5)).writeI(url.schemaVersionMinor);
    ComponentRef(SlotOf(location, 6)).writeI(url.fileVersionMajor);
    ComponentRef(SlotOf(location, 7)).writeI(url.fileVersionMinor);
    ComponentRef(SlotOf(location, 8)).writeI(url.fileVersionSubMinor);
    // Refreshes a hash entry that is there; a location created without one does not get it here.
    if (const HOBJ hash = SlotOf(location, kLocationSlotSHA1); hash != -1) {
      const std::string sha1 = m_adapter->isOwnProducer()
                                   ? GetPortURLStringInfo(logWriter(), m_adapter, m_hPort, URL_INFO_FILE_SHA1_HASH, n, true)
                                   : std::string();
      ComponentRef(hash).writeWithParams(sha1.data(), sha1.size());
    }
  }
}

bool DeviceTorvik::tryCachedDescription(const std::string& fileName, const std::string& sha1, std::vector<uint8_t>& buffer) {
  const std::string name = CacheFileName(fileName);
  if (name.empty()) return false;
  const std::string path = GetDescriptionCacheDirectory() + "/" + name;
  // Reads without a log, as a missing cache file is an ordinary case, and without following links,
  // so a link in the cache directory is not used as a description.
  if (!platform::FileExists(path) || !ReadDescriptionDataFromFile(path, buffer, nullptr, false)) return false;
  // Relies on a hash of full length; GetSelectedDeviceDescription clears any other and then does
  // not call this method.
  if (MatchesSHA1(buffer.data(), buffer.size(), reinterpret_cast<const uint8_t*>(sha1.data()), sha1.size())) {
    if (logWriter())
      logWriter()->writeInformation("%s: Skipping file download. Will use cached file '%s' instead.\n",
                                    "zo::DeviceTorvik::TryToUseLocalDeviceDescription", path.c_str());
    return true;
  }
  if (logWriter())
    logWriter()->writeError("%s: The SHA1 hash from the cached file '%s' did not match the one reported by the device.\n",
                            "zo::DeviceTorvik::TryToUseLocalDeviceDescription", path.c_str());
  // Drops the rejected bytes so that the caller continues with an empty buffer and reads a new
  // copy.
  buffer.clear();
  return false;
}

bool DeviceTorvik::GetSelectedDeviceDescription(std::string& content, bool& isZip) {
  const char* function = "zo::DeviceTorvik::GetSelectedDeviceDescription";
  isZip = false;
  const int32_t d = prop(dtsDescriptionToUse).readI();
  std::vector<uint8_t> buffer;
  if (d == 0) {
    const std::string name = prop(dtsCustomDescriptionFileName).readS();
    // The custom name is used as a path as it stands, without the cache directory and without a
    // hash check.
    if (!ValidateFilename(name, isZip, logWriter()) || !ReadDescriptionDataFromFile(name, buffer, logWriter())) return false;
  } else if (d < kDescriptionLocationBase || d > kDescriptionLocationLast) {
    if (logWriter()) logWriter()->writeError("%s: ERROR!!! Unhandled device description location(%d)\n", function, d);
    return false;
  } else {
    // Turns the choice back into the slot number, so 103 leads to location 3.
    const uint32_t n = static_cast<uint32_t>(d - kDescriptionLocationBase);
    const HOBJ location = locationList(n);
    if (location == -1) return false;
    const std::string name = ComponentRef(SlotOf(location, kLocationSlotFileName)).readS();
    // Sets isZip from the name for both ways that follow; the cached copy gives no answer of its
    // own, and the flag from GetDescriptionData is not used.
    if (!ValidateFilename(name, isZip, logWriter())) return false;
    std::string sha1;
    if (const HOBJ hash = SlotOf(location, kLocationSlotSHA1); hash != -1) {
      sha1 = BinaryValue(hash);
      // A hash of the wrong length is treated like none: the cache is passed over and the new copy
      // is taken unchecked.
      if (sha1.size() != SHA1::kDigestSize) {
        if (logWriter())
          logWriter()->writeError("%s: Invalid SHA1 hash length(%d bytes) detected while expecting %d bytes at XML "
                                  "description location %d.\n",
                                  function, static_cast<int>(sha1.size()), static_cast<int>(SHA1::kDigestSize), d);
        sha1.clear();
      }
    } else if (ClassifyManufacturer(prop(dtsManufacturer).readS()) != 0) {
      std::vector<std::string> parts;
      SplitString(name, ".", parts);
      // Some file names carry the hash as the part before the extension, in the form
      // name.hash.xml, with 40 hexadecimal digits for the 20 bytes.
      if (parts.size() >= 3 && parts[parts.size() - 2].size() == 40) {
        const std::string& hex = parts[parts.size() - 2];
        uint64_t byte = 0;
        // Reads two digits per byte and stops at the first pair that is not hexadecimal. The
        // string is then shorter than 20 bytes and is cleared below.
        for (size_t i = 0; i < 40 && ParseIntegerText(hex.substr(i, 2), 16, byte); i += 2)
          sha1.push_back(static_cast<char>(byte));
        if (sha1.size() != SHA1::kDigestSize) sha1.clear();  // not a hash after all
      }
    }
    // Without a hash nothing could show that a cached file still belongs to this device, so a new
    // copy is read.
    if (sha1.empty() || !tryCachedDescription(name, sha1, buffer)) {
      if (logWriter())
        logWriter()->writeInformation("%s: Downloading a fresh copy of '%s'(description location %d).\n", function,
                                      name.c_str(), d);
      bool zip = false;
      if (!GetDescriptionData(n, buffer, zip)) return false;
      // A freshly read file that does not match the hash the device reports is not used.
      if (!sha1.empty() && !MatchesSHA1(buffer.data(), buffer.size(), reinterpret_cast<const uint8_t*>(sha1.data()), sha1.size())) {
        if (logWriter()) logWriter()->writeError("%s: SHA1 hash mismatch detected at XML description location %d.\n", function, d);
        return false;
      }
    }
  }
  content.assign(buffer.begin(), buffer.end());
  // XML text gets a closing zero so that it can be read as a C string, which makes content one
  // byte longer than the file. Zip data must keep its exact length.
  if (!isZip) content.push_back('\0');
  return true;
}

bool DeviceTorvik::GetDescriptionData(uint32_t n, std::vector<uint8_t>& buffer, bool& isZip) {
  const char* function = "zo::DeviceTorvik::GetDescriptionData";
  const HOBJ list = SlotOf(entryList(), dtsDescriptionFileLocations);
  if (n >= ComponentRef(list).listSize()) {
    if (logWriter()) logWriter()->writeError("%s: ERROR Invalid index parameter(%d).\n", function, static_cast<int>(n));
    return false;
  }
  const HOBJ location = locationList(n);
  const HOBJ kind = SlotOf(location, kLocationSlotFileLocation);
  if (location == -1 || kind == -1) return false;
  const int32_t where = ComponentRef(kind).readI();
  if (where == kURLLocationLocal) return ReadDescriptionDataFromDevice(n, buffer, isZip);
  const std::string name = ComponentRef(SlotOf(location, kLocationSlotFileName)).readS();
  if (where == kURLLocationFile) {
    isZip = IsZipName(name);
    const std::string directory = GetDescriptionCacheDirectory();
    // Tries the name as a path first, then its last part in the cache directory. Both tries are
    // silent, because a miss leads on to the next one.
    if (ReadDescriptionDataFromFile(name, buffer, nullptr)) return true;
    const std::string file = CacheFileName(FileNameOfPath(name));
    if (file.empty()) return false;
    if (ReadDescriptionDataFromFile(directory + "/" + file, buffer, nullptr)) return true;
    // Last, looks for a file whose name differs in case alone, since URL and file system may not
    // agree on it. The first such name decides the result, and this read does log a failure.
    for (const std::string& listed : platform::ListDirectory(directory + "/*"))
      if (ToLower(listed) == ToLower(file)) return ReadDescriptionDataFromFile(directory + "/" + listed, buffer, logWriter());
    return false;
  }
  // Reached for locations that are neither in device memory nor a local file.
  if (logWriter())
    logWriter()->writeError("%s: ERROR Can't obtain file %s from %s.\n", function, name.c_str(), ComponentRef(kind).readS().c_str());
  return false;
}

bool DeviceTorvik::ReadDescriptionDataFromDevice(uint32_t n, std::vector<uint8_t>& buffer, bool& isZip) {
  const char* function = "zo::DeviceTorvik::ReadDescriptionDataFromDevice";
  const HOBJ list = SlotOf(entryList(), dtsDescriptionFileLocations);
  if (n >= ComponentRef(list).listSize()) {
    if (logWriter()) logWriter()->writeError("%s: ERROR Invalid index parameter(%d).\n", function, static_cast<int>(n));
    return false;
  }
  const HOBJ location = locationList(n);
  if (SlotOf(location, kLocationSlotDownload) == -1) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR This choice index(%d) does not specify a file in device memory.\n", function,
                              static_cast<int>(n));
    return false;
  }
  const int64_t fileSize = ComponentRef(SlotOf(location, kLocationSlotFileSize)).readI64();
  // The size was reported by the device, so it is checked before memory is allocated for it. The
  // test for 0 and below comes first, which makes the cast to unsigned valid.
  if (fileSize <= 0 || static_cast<uint64_t>(fileSize) > kMaxDescriptionFileSize) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR The description file in device memory has a size of %lld bytes; from 1 to %llu "
                              "bytes are accepted.\n",
                              function, static_cast<long long>(fileSize),
                              static_cast<unsigned long long>(kMaxDescriptionFileSize));
    return false;
  }
  buffer.assign(static_cast<size_t>(fileSize), 0);
  const uint64_t address = static_cast<uint64_t>(ComponentRef(SlotOf(location, kLocationSlotFileAddress)).readI64());
  // Starts as an error, so a device that could not be opened takes the same way out as a failed
  // read.
  int32_t result = GC_ERR_INVALID_HANDLE;
  size_t size = buffer.size();
  {
    // The braces limit the device access to the read itself; checking the result and writing the
    // cache happen after it has ended.
    OpenScope scope(*this, DEVICE_ACCESS_READONLY);
    if (m_hDev) result = m_adapter->pGCReadPort_(m_hPort, address, buffer.data(), &size);
  }
  if (result != 0) {
    if (logWriter())
      logWriter()->writeError("%s: ERROR while calling GCReadPort( port: %p, fileAddress: 0x%llx, fileBuffer: %p, "
                              "fileBufferSize: %d ): %s.\n",
                              function, m_hPort, static_cast<unsigned long long>(address),
                              static_cast<void*>(buffer.data()), static_cast<int>(buffer.size()), GCErrorToString(result));
    return false;
  }
  const std::string name = ComponentRef(SlotOf(location, kLocationSlotFileName)).readS();
  isZip = IsZipName(name);
  // The cache keeps the very bytes that were read, so its SHA-1 check compares what the device hashed.
  const std::string cache = GetDescriptionCacheDirectory();
  // The result is ignored on purpose of the return value: the description has been read and is in
  // the buffer, whether or not it could be cached.
  if (!cache.empty()) WriteDescriptionFileToDisk(cache, name, buffer.data(), buffer.size(), logWriter());
  return true;
}

int DeviceTorvik::DoDownload(int methodHandle) {
  const HOBJ list = SlotOf(entryList(), dtsDescriptionFileLocations);
  const unsigned count = ComponentRef(list).listSize();
  for (unsigned n = 0; n < count; ++n) {
    const HOBJ location = locationList(n);
    // All locations share one stub, so the right one is found by comparing its Download handle
    // with the handle that was called.
    if (location == -1 || SlotOf(location, kLocationSlotDownload) != methodHandle) continue;
    const std::string directory = ComponentRef(SlotOf(location, kLocationSlotDestination)).readS();
    const std::string name = ComponentRef(SlotOf(location, kLocationSlotFileName)).readS();
    std::vector<uint8_t> buffer;
    bool zip = false;
    // This read also puts a copy into the cache directory; the write below is for the directory
    // the user chose.
    if (!ReadDescriptionDataFromDevice(n, buffer, zip)) return kInternalError;
    if (!WriteDescriptionFileToDisk(directory, name, buffer.data(), buffer.size(), logWriter())) {
      if (logWriter())
        logWriter()->writeError("%s: Could not open file %s\n", "zo::DeviceTorvik::DoDownload",
                                JoinPath(directory, CacheFileName(name)).c_str());
      return kInternalError;
    }
    return 0;
  }
  // No location owns the handle, which ends in the same code as a failed read or write.
  return kInternalError;
}

}  // namespace zo
