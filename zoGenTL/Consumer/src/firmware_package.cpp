// Firmware packages: the description reader, sorting and the choice of the suitable image.
#include "firmware_package.h"

#include "bounded_regex.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>

#include "support/sha1.h"
#include "support/string_utils.h"
#include "support/zip_reader.h"

namespace zo {

// Compares major first, then minor, sub and build. Parts a text leaves out count as -1, so "1.2"
// is (1, 2, -1, 0) and sorts just below "1.2.0", which is (1, 2, 0, 0). The revision limits of
// product keys follow the same order.
bool VersionInfo::operator<(const VersionInfo& o) const {
  return std::tie(major, minor, sub, build) < std::tie(o.major, o.minor, o.sub, o.build);
}

VersionInfo ParseVersionInfo(const std::string& text) {
  VersionInfo v;
  std::vector<std::string> parts;
  SplitString(text, ".", parts);
  int32_t* fields[] = {&v.major, &v.minor, &v.sub, &v.build};
  // A part that does not start with a number becomes 0, not -1, as atoi returns 0 for it; parts
  // after the fourth are ignored.
  for (size_t i = 0; i < parts.size() && i < 4; ++i) *fields[i] = std::atoi(parts[i].c_str());
  return v;
}

// Presets version 1.0 so that the check at the top of OnStartElement lets the root element
// through. With the default of -1 it would reject the very element that carries the real version.
void PackageDescriptionFileParser::OnPostCreate() {
  m_packageVersion.major = 1;
  m_packageVersion.minor = 0;
  EnableStartElementHandler(true);
}

void PackageDescriptionFileParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  // Applies to every element, so once PackageDescription has stored a version other than 1.0,
  // nothing after it adds entries or keys.
  if (m_packageVersion.major != 1 || m_packageVersion.minor != 0) {
    m_lastError = FormatString("Unsupported package description version: %ld.%ld", static_cast<long>(m_packageVersion.major),
                               static_cast<long>(m_packageVersion.minor));
    return;
  }
  std::map<std::string, std::string> attr;
  // Expat passes the attributes as alternating name and value pointers that end with a null.
  for (const XML_Char** a = attributes; a && a[0] && a[1]; a += 2) attr.emplace(a[0], a[1]);
  const std::string element = name;
  if (element == "PackageDescription") {
    const auto v = attr.find("Version");
    if (v == attr.end()) {
      m_lastError = "Version information tag is missing in package format description";
      // The reset to -1.-1 makes the check above turn down all elements that follow.
      m_packageVersion = VersionInfo{};
    } else {
      m_packageVersion = ParseVersionInfo(v->second);
    }
  } else if (element == "File") {
    // An incomplete File adds no entry. A key after it would then join the previous entry, but the
    // error stays recorded and GetCompatibleFirmwareEntryFromZOU rejects the whole package for it.
    if (!attr.count("Description") || !attr.count("Name") || !attr.count("Type") || !attr.count("Version")) {
      m_lastError = "At least one required attribute for the file tag is missing";
      return;
    }
    FirmwarePackageEntry entry;
    entry.name = attr["Name"];
    entry.type = attr["Type"];
    entry.description = attr["Description"];
    entry.version = ParseVersionInfo(attr["Version"]);
    // Each entry carries the package version because BuildProductKeyPattern needs it later, when
    // only the entry is at hand.
    entry.packageVersion = m_packageVersion;
    m_entries.push_back(std::move(entry));
  } else if (element == "SuitableProductKey") {
    // Keys belong to the File element opened last. End tags are not tracked, so the order of the
    // elements alone decides.
    if (m_entries.empty()) {
      m_lastError = "Orphaned 'SuitableProductKey' tag detected";
      return;
    }
    // An incomplete key is skipped without an error, unlike an incomplete File.
    if (!attr.count("Name") || !attr.count("RevisionMax") || !attr.count("RevisionMin")) return;
    ProductKey key{attr["Name"], ParseVersionInfo(attr["RevisionMin"]), ParseVersionInfo(attr["RevisionMax"])};
    // emplace keeps the first key when a name occurs twice within one entry.
    m_entries.back().productKeys.emplace(key.name, key);
  }
}

// The result covers only the XML itself; missing attributes or a wrong version show up in
// lastError(), so callers must check both. Entries of an earlier text are not cleared here, so use
// a new parser for each text.
bool PackageDescriptionFileParser::ParseDescription(const std::string& text) {
  if (!Create()) return false;
  return Parse(text, true) && GetErrorCode() == XML_ERROR_NONE;
}

// Newest first. The stable sort keeps entries of equal version in package order, which also
// settles ties in SelectBestProductMatch.
void SortFirmwareEntries(std::vector<FirmwarePackageEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FirmwarePackageEntry& a, const FirmwarePackageEntry& b) { return b.version < a.version; });
}

std::string BuildProductKeyPattern(const FirmwarePackageEntry& entry, const std::string& keyName) {
  if (entry.packageVersion > VersionInfo{1, 0, 0, 0}) return keyName;
  std::string pattern;
  for (char c : keyName) {
    if (c == '?') pattern += '.';
    else if (c == '*') pattern += ".*";
    else pattern += c;
  }
  return pattern;
}

bool MatchesProductPattern(const std::string& pattern, const std::string& text) {
  if (pattern.size() > kMaxProductPatternLength || text.size() > kMaxProductTextLength) return false;
  return BoundedRegexMatch(pattern, text);
}

// The returned pointers refer into entry.productKeys, so entry must outlive them unchanged.
// Matches of the alternative text come first, and a key that matches both texts is listed twice.
std::vector<const ProductKey*> MatchProductKeys(const FirmwarePackageEntry& entry, const std::string& product,
                                                const std::string& alternativeProduct) {
  std::vector<const ProductKey*> matched;
  auto collect = [&](const std::string& text) {
    for (const auto& [name, key] : entry.productKeys)
      if (MatchesProductPattern(BuildProductKeyPattern(entry, name), text)) matched.push_back(&key);
  };
  if (!alternativeProduct.empty()) collect(alternativeProduct);
  collect(product);
  return matched;
}

std::vector<FirmwarePackageEntry> SelectCompatibleEntries(const std::vector<FirmwarePackageEntry>& entries,
                                                          const std::string& product,
                                                          const std::string& alternativeProduct,
                                                          const VersionInfo& revision) {
  std::vector<FirmwarePackageEntry> result;
  for (const FirmwarePackageEntry& entry : entries) {
    if (entry.type != "Firmware") continue;
    for (const ProductKey* key : MatchProductKeys(entry, product, alternativeProduct)) {
      // Both limits are inclusive, but a limit with missing parts is lower than it looks:
      // RevisionMax "1.2" excludes revision 1.2.0, because -1 is below 0.
      if (key->revisionMin <= revision && revision <= key->revisionMax) {
        result.push_back(entry);
        // One fitting key is enough; going on could add the same entry again.
        break;
      }
    }
  }
  return result;
}

bool PackageDescriptionFileParser::GetCompatibleFirmwareEntryFromZOU(
    const std::string& path, const std::string& product, const VersionInfo& revision, ZipArchive& archive,
    const std::string& alternativeProduct, std::vector<FirmwarePackageEntry>& suitable, std::string& highestVersion,
    std::string& error) {
  const std::string prefix = "PackageDescriptionFileParser::GetCompatibleFirmwareEntryFromZOU";
  // Only the path text is tested here; the caller has already tried to open the archive, and that
  // outcome is checked next.
  if (path.find("zou") == std::string::npos && path.find("zip") == std::string::npos) {
    error = prefix + ": Error: Invalid file format of ZOU-file '" + path + "'";
    return false;
  }
  // A missing or unreadable file is named as such, not as an archive without its description.
  if (!archive.isOpen()) {
    std::error_code ec;
    // If the existence check itself fails, ec is set and the file is not reported as missing; the
    // libzip error is given instead.
    if (!std::filesystem::exists(path, ec) && !ec) {
      error = prefix + ": Error: ZOU-file '" + path + "' not found";
    } else {
      error = prefix + ": Error: ZOU-file '" + path + "' could not be opened as an archive (libzip error " +
              std::to_string(archive.openError()) + ")";
    }
    return false;
  }
  const std::vector<std::string>& names = archive.entryNames();
  if (std::find(names.begin(), names.end(), "packageDescription.xml") == names.end()) {
    error = prefix + ": Error: No 'packageDescription.xml' in ZOU-file '" + path + "'";
    return false;
  }
  std::string text;
  if (!archive.readEntryToString("packageDescription.xml", text)) {
    error = prefix + ": Error while reading 'packageDescription.xml' of ZOU-file '" + path + "'";
    return false;
  }
  PackageDescriptionFileParser parser;
  if (!parser.ParseDescription(text)) {
    error = prefix + ": Error while parsing 'packageDescription.xml' of ZOU-file '" + path + "'";
    return false;
  }
  // The XML was well-formed, but a single recorded content error is enough to refuse the package.
  if (!parser.lastError().empty()) {
    error = prefix + ": Package description file parser error (last error: " + parser.lastError() + ")";
    return false;
  }
  if (parser.entries().empty()) {
    error = prefix + ": No device entries found in 'packageDescription.xml' of ZOU-file '" + path + "'";
    return false;
  }
  std::vector<FirmwarePackageEntry> sorted = parser.entries();
  SortFirmwareEntries(sorted);
  // front() relies on the check for empty entries above. The highest version is taken before the
  // selection and from entries of every type, so it can be newer than anything in suitable.
  const VersionInfo& top = sorted.front().version;
  highestVersion = FormatString("%d.%d.%d", top.major, top.minor, top.sub);
  // suitable may end up empty and the call still succeeds: the package was readable but has
  // nothing for this product and revision.
  suitable = SelectCompatibleEntries(sorted, product, alternativeProduct, revision);
  return true;
}

}  // namespace zo

namespace zo {

// The limit itself belongs to the upper side: 1.1.85 to 1.1.86 is breaking, 1.1.86 to 1.2.0 is
// not, and 1.2.0 to 1.1.85 is again. The flag is only set, never cleared, so the caller must
// initialise it.
bool IsBreakingChange(const VersionInfo& current, const VersionInfo& candidate, bool* withoutProperVersion) {
  if (candidate == current) return false;
  if (current.major == 0) {
    if (withoutProperVersion) *withoutProperVersion = true;
    return false;
  }
  if (kBreakingChangeVersion <= current) return candidate < kBreakingChangeVersion;
  return kBreakingChangeVersion <= candidate;
}

bool FilterFirmwareEntriesByVersion(const std::vector<FirmwarePackageEntry>& candidates,
                                    std::vector<FirmwarePackageEntry>& result, const VersionInfo& current,
                                    const FirmwareVersionRules& rules, bool* withoutProperVersion) {
  // Cleared before candidates is read, so the two must not be the same vector.
  result.clear();
  for (const FirmwarePackageEntry& candidate : candidates) {
    const VersionInfo& v = candidate.version;
    const bool passes = (current < v && rules.allowNewer) || (v < current && rules.allowDowngrade) ||
                        (v == current && rules.allowSameVersion);
    if (!passes) continue;
    // A candidate must pass both the direction rule and the breaking change rule. With the default
    // rules and current 1.1.80, 1.1.82 is kept while 1.2.0 is dropped, as it crosses 1.1.86.
    // withoutProperVersion is touched only for candidates that get this far.
    if (!IsBreakingChange(current, v, withoutProperVersion) || rules.allowBreakingChange) result.push_back(candidate);
  }
  return !result.empty();
}

std::string GetAlternativeProductText(const std::string& info) {
  const size_t semicolon = info.rfind(';');
  // A text that ends in ';' gives an empty result, which MatchProductKeys then leaves out.
  return semicolon == std::string::npos ? info : info.substr(semicolon + 1);
}

void SelectBestProductMatch(std::string& name, const std::vector<FirmwarePackageEntry>& entries,
                            const std::string& subject) {
  size_t best = 0;
  for (const FirmwarePackageEntry& entry : entries) {
    for (const auto& [key, productKey] : entry.productKeys) {
      const size_t wildcards = static_cast<size_t>(std::count_if(key.begin(), key.end(), [](char c) {
        return c == '*' || c == '?';
      }));
      const size_t specificity = key.size() - wildcards;
      // The strict comparison keeps the first of equally specific keys, and testing it first
      // avoids needless pattern matches.
      if (specificity > best && MatchesProductPattern(BuildProductKeyPattern(entry, key), subject)) {
        best = specificity;
        name = entry.name;
      }
    }
  }
}

std::string FirmwareHashEntryBase(const std::string& imageName) {
  const size_t dot = imageName.rfind('.');
  // Only the last extension goes: "fw.v2.bin" gives "fw.v2".
  return dot == std::string::npos ? imageName : imageName.substr(0, dot);
}

bool ParseHashText(const std::string& text, std::vector<uint8_t>& bytes) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  bytes.clear();
  if (first == std::string::npos) return false;
  const std::string hex = text.substr(first, last - first + 1);
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    // strtoul alone would accept a sign or a blank, as in "+1", so both digits are tested first.
    // On failure bytes may hold the part already read; use it only when the result is true.
    if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
      return false;
    bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

// The common reflected CRC-32, as used by zip and zlib: it starts with all ones and is inverted at
// the end. The text "123456789" gives 0xCBF43926, and empty input gives 0.
uint32_t FirmwareCrc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

PackageHashCheck CheckImageAgainstPackageHashes(ZipArchive& archive, const std::string& imageName,
                                                const std::vector<uint8_t>& image) {
  PackageHashCheck check;
  const std::string base = FirmwareHashEntryBase(imageName);
  const std::vector<std::string>& names = archive.entryNames();
  auto present = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  // One hash file: read, parse and compare with what the image really hashes to.
  auto verify = [&](const std::string& entry, std::string& text, const std::vector<uint8_t>& actual) {
    // A hash file that is absent counts as passed. With neither file present ok is true and
    // anyHash false, so callers that require a hash must look at both.
    if (!present(entry)) return true;
    check.anyHash = true;
    std::vector<uint8_t> expected;
    if (!archive.readEntryToString(entry, text)) {
      check.error = "The hash file '" + entry + "' could not be read";
      return false;
    }
    if (!ParseHashText(text, expected) || expected.size() != actual.size()) {
      check.error = "The hash file '" + entry + "' does not hold a hash of the expected form";
      return false;
    }
    if (expected != actual) {
      check.error = "The firmware file '" + imageName + "' does not match its hash file '" + entry + "'";
      return false;
    }
    return true;
  };
  SHA1 sha1;
  sha1.Update(image.data(), image.size());
  sha1.Final();
  std::vector<uint8_t> digest(SHA1::kDigestSize);
  sha1.GetDigest(digest.data());
  const uint32_t crc = FirmwareCrc32(image.data(), image.size());
  // Highest byte first, the order in which the hexadecimal text is read: 0xCBF43926 is compared as
  // CB F4 39 26.
  const std::vector<uint8_t> crcBytes{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  // When the SHA-1 check fails, the CRC file is not read: crc32Text stays empty and error keeps
  // the first cause.
  check.ok = verify(base + ".sha1", check.sha1Text, digest) && verify(base + ".crc32b", check.crc32Text, crcBytes);
  return check;
}

}  // namespace zo
