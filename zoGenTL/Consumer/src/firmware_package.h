// Firmware packages: the "packageDescription.xml" reader and the choice of the image for a product and revision.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/expat_impl.h"

namespace zo {

class ZipArchive;

struct VersionInfo {
  int32_t major = -1;
  int32_t minor = -1;
  int32_t sub = -1;
  int32_t build = 0;
  bool operator==(const VersionInfo&) const = default;
  bool operator<(const VersionInfo& other) const;
  bool operator>(const VersionInfo& other) const { return other < *this; }
  bool operator<=(const VersionInfo& other) const { return !(other < *this); }
};

// Dotted text, each part read like atoi; missing parts keep (-1, -1, -1, 0).
VersionInfo ParseVersionInfo(const std::string& text);

struct ProductKey {
  std::string name;
  VersionInfo revisionMin;
  VersionInfo revisionMax;
};

struct FirmwarePackageEntry {
  std::string name;
  std::string type;
  std::string description;
  VersionInfo version;
  VersionInfo packageVersion;
  std::map<std::string, ProductKey> productKeys;
};

// Longest product key pattern and product text matched; longer ones never match.
inline constexpr size_t kMaxProductPatternLength = 256;
inline constexpr size_t kMaxProductTextLength = 256;

// Only start tags and their attributes are evaluated. Bound to one thread.
class PackageDescriptionFileParser : public CExpatImpl {
 public:
  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;
  void OnPostCreate() override;

  const std::string& lastError() const { return m_lastError; }
  const std::vector<FirmwarePackageEntry>& entries() const { return m_entries; }

  // Reads and parses the archive's description and selects the suitable entries, newest first. False with
  // error set when the description could not be read or parsed.
  static bool GetCompatibleFirmwareEntryFromZOU(const std::string& path, const std::string& product,
                                                const VersionInfo& revision, ZipArchive& archive,
                                                const std::string& alternativeProduct,
                                                std::vector<FirmwarePackageEntry>& suitable,
                                                std::string& highestVersion, std::string& error);
  // Parses a description text alone (also used by the fuzz target). False on an XML error.
  bool ParseDescription(const std::string& text);

 private:
  std::string m_lastError;
  std::vector<FirmwarePackageEntry> m_entries;
  VersionInfo m_packageVersion;
};

void SortFirmwareEntries(std::vector<FirmwarePackageEntry>& entries);
std::string BuildProductKeyPattern(const FirmwarePackageEntry& entry, const std::string& keyName);
// Whole-text match; a pattern that is too long, malformed or too costly matches nothing.
bool MatchesProductPattern(const std::string& pattern, const std::string& text);
std::vector<const ProductKey*> MatchProductKeys(const FirmwarePackageEntry& entry, const std::string& product,
                                                const std::string& alternativeProduct);
std::vector<FirmwarePackageEntry> SelectCompatibleEntries(const std::vector<FirmwarePackageEntry>& entries,
                                                          const std::string& product,
                                                          const std::string& alternativeProduct,
                                                          const VersionInfo& revision);

// -- choosing the image for an update or a verification

// Every update that crosses this version, in either direction, is a breaking change.
inline constexpr VersionInfo kBreakingChangeVersion{1, 1, 86, 0};

struct FirmwareVersionRules {
  bool allowBreakingChange = false;
  bool allowDowngrade = false;
  bool allowSameVersion = false;
  bool allowNewer = true;
};

// withoutProperVersion is set when current has major part 0 and the candidate differs (the caller
// then stops keeping the user sets).
bool IsBreakingChange(const VersionInfo& current, const VersionInfo& candidate, bool* withoutProperVersion = nullptr);
// Keeps the candidates (in their order) that the rules allow from current; true when any remain.
bool FilterFirmwareEntriesByVersion(const std::vector<FirmwarePackageEntry>& candidates,
                                    std::vector<FirmwarePackageEntry>& result, const VersionInfo& current,
                                    const FirmwareVersionRules& rules, bool* withoutProperVersion = nullptr);
// The part after the last ';' of the manufacturer information (all of it without one).
std::string GetAlternativeProductText(const std::string& manufacturerSpecificInformation);
// The entry whose product key matches subject most specifically (length minus wildcards); name stays
// as it is when no key of specificity above 0 matches.
void SelectBestProductMatch(std::string& name, const std::vector<FirmwarePackageEntry>& entries,
                            const std::string& subject);

// The companion hash files of an image: B.sha1 and B.crc32b, B being the name up to its last '.'.
std::string FirmwareHashEntryBase(const std::string& imageName);
// Hexadecimal text (two characters per byte, either case, surrounding white space ignored) as bytes;
// false for anything else.
bool ParseHashText(const std::string& text, std::vector<uint8_t>& bytes);
uint32_t FirmwareCrc32(const uint8_t* data, size_t size);

// What the package itself says about an image: each hash file present must be readable, well-formed
// and agree with the image's bytes.
struct PackageHashCheck {
  bool ok = false;              // every hash file present was readable and matched
  bool anyHash = false;         // at least one hash file was present
  std::string sha1Text;         // as read (empty when absent)
  std::string crc32Text;
  std::string error;            // why ok is false
};
PackageHashCheck CheckImageAgainstPackageHashes(ZipArchive& archive, const std::string& imageName,
                                                const std::vector<uint8_t>& image);

}  // namespace zo
