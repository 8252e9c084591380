// Firmware packages: the description reader, sorting and the choice of the suitable image.
#include "firmware_package.h"

#include "bounded_regex.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "support/string_utils.h"
#include "support/zip_reader.h"

namespace zo {

bool VersionInfo::operator<(const VersionInfo& o) const {
  return std::tie(major, minor, sub, build) < std::tie(o.major, o.minor, o.sub, o.build);
}

VersionInfo ParseVersionInfo(const std::string& text) {
  VersionInfo v;
  std::vector<std::string> parts;
  SplitString(text, ".", parts);
  int32_t* fields[] = {&v.major, &v.minor, &v.sub, &v.build};
  for (size_t i = 0; i < parts.size() && i < 4; ++i) *fields[i] = std::atoi(parts[i].c_str());
  return v;
}

void PackageDescriptionFileParser::OnPostCreate() {
  m_packageVersion.major = 1;
  m_packageVersion.minor = 0;
  EnableStartElementHandler(true);
}

void PackageDescriptionFileParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  if (m_packageVersion.major != 1 || m_packageVersion.minor != 0) {
    m_lastError = FormatString("Unsupported package description version: %ld.%ld", static_cast<long>(m_packageVersion.major),
                               static_cast<long>(m_packageVersion.minor));
    return;
  }
  std::map<std::string, std::string> attr;
  for (const XML_Char** a = attributes; a && a[0] && a[1]; a += 2) attr.emplace(a[0], a[1]);
  const std::string element = name;
  if (element == "PackageDescription") {
    const auto v = attr.find("Version");
    if (v == attr.end()) {
      m_lastError = "Version information tag is missing in package format description";
      m_packageVersion = VersionInfo{};
    } else {
      m_packageVersion = ParseVersionInfo(v->second);
    }
  } else if (element == "File") {
    if (!attr.count("Description") || !attr.count("Name") || !attr.count("Type") || !attr.count("Version")) {
      m_lastError = "At least one required attribute for the file tag is missing";
      return;
    }
    FirmwarePackageEntry entry;
    entry.name = attr["Name"];
    entry.type = attr["Type"];
    entry.description = attr["Description"];
    entry.version = ParseVersionInfo(attr["Version"]);
    entry.packageVersion = m_packageVersion;
    m_entries.push_back(std::move(entry));
  } else if (element == "SuitableProductKey") {
    if (m_entries.empty()) {
      m_lastError = "Orphaned 'SuitableProductKey' tag detected";
      return;
    }
    if (!attr.count("Name") || !attr.count("RevisionMax") || !attr.count("RevisionMin")) return;
    ProductKey key{attr["Name"], ParseVersionInfo(attr["RevisionMin"]), ParseVersionInfo(attr["RevisionMax"])};
    m_entries.back().productKeys.emplace(key.name, key);
  }
}

bool PackageDescriptionFileParser::ParseDescription(const std::string& text) {
  if (!Create()) return false;
  return Parse(text, true) && GetErrorCode() == XML_ERROR_NONE;
}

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
      if (key->revisionMin <= revision && revision <= key->revisionMax) {
        result.push_back(entry);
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
  if (path.find("zou") == std::string::npos && path.find("zip") == std::string::npos) {
    error = prefix + ": Error: Invalid file format of ZOU-file '" + path + "'";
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
  const VersionInfo& top = sorted.front().version;
  highestVersion = FormatString("%d.%d.%d", top.major, top.minor, top.sub);
  suitable = SelectCompatibleEntries(sorted, product, alternativeProduct, revision);
  return true;
}

}  // namespace zo
