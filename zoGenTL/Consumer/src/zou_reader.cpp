// zo::TorvikEnumerator: the library-wide "ZOUDescriptionInfoReader" list over the firmware package reader.
#include "firmware_package.h"
#include "list_utils.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"
#include "support/zip_reader.h"
#include "torvik_enumerator.h"

namespace zo {

namespace {

// Inputs can be written by the user of the list, whereas results carry no write flag. Both are
// invisible and of fixed size.
constexpr int kInput = cfReadAccess | cfWriteAccess | cfFixedSize | cfInvisible;
constexpr int kResult = cfReadAccess | cfFixedSize | cfInvisible;

// Bridges the plain function pointer of the method to the object: the enumerator arrives as the
// first default parameter, bound at registration. The count is tested before the array is touched,
// and a missing or wrongly typed pointer gives -2111. An Ezo is turned into -2124 here instead of
// passing into the caller of the method.
int64_t GetInfoFromZOUFileStub(HOBJ, HOBJ, UParam* defaults, unsigned count, UParam*, unsigned) {
  if (count == 0 || !defaults || defaults[0].type != ptPtr || !defaults[0].value.pVal) return -2111;
  auto* enumerator = static_cast<TorvikEnumerator*>(defaults[0].value.pVal);
  try {
    return enumerator->GetInfoFromZOUFile();
  } catch (const Ezo& e) {
    if (enumerator->logWriter())
      enumerator->logWriter()->writeError("%s: Exception: %s(%d)\n", "zo::TorvikEnumerator::GetInfoFromZOUFileStub",
                                          e.message().c_str(), e.code());
    return -2124;
  }
}

}  // namespace

// Builds the list once; a further call finds it by name and returns 0 without changes. The last
// number of each registration is the slot, and GetInfoFromZOUFile addresses the properties by
// these numbers, so both places must change together. Inputs take slots 0 to 2, the method slot 3
// and the results slots 4 to 6.
int TorvikEnumerator::RegisterZOUDescriptionInfoReader() {
  const HOBJ custom = GetLibWideCustomFeatureList();
  if (FindChildByName(custom, "ZOUDescriptionInfoReader") != -1) return 0;
  ComponentRef reader = ComponentRef(custom).createList("ZOUDescriptionInfoReader", 0, cfReadAccess | cfWriteAccess);
  reader.setDocString("Properties and methods in this list will allow to get information about the contents of a ZOU-file");
  reader.registerProperty("ZOUFilePath", vtString, kInput, 1, "", 0)
      .setVisibility(cvInvisible)
      .setRepresentation(crFileName)
      .setDocString("The path to the ZOU-file that shall be analyzed.");
  reader.registerProperty("ProductName", vtString, kInput, 1, "", 1)
      .setVisibility(cvInvisible)
      .setDocString("The product string for the device as found in the 'Product' property or the 'ManufacturerSpecificInfo'.");
  reader.registerProperty("ProductHWRevision", vtString, kInput, 1, "", 2)
      .setVisibility(cvInvisible)
      .setDocString("The hardware revision of the device, i.e. '1.0'.");
  reader.registerProperty("CompatibleFirmwareFile", vtString, kResult, 1, "", 4)
      .setVisibility(cvInvisible)
      .setDocString("The name of the firmware image suitable for the given device after a successful call to 'GetInfoFromZOUFile'.");
  reader.registerProperty("CompatibleFirmwareVersion", vtString, kResult, 1, "", 5)
      .setVisibility(cvInvisible)
      .setDocString("The version of the detected firmware file for the given device after a successful call to 'GetInfoFromZOUFile'.");
  reader.registerProperty("ZOUFileVersion", vtString, kResult, 1, "", 6)
      .setVisibility(cvInvisible)
      .setDocString("The overall maximum firmware file version found within the given ZOU file after a successful call to "
                    "'GetInfoFromZOUFile'.");
  UParam self{};
  self.type = ptPtr;
  // This pointer comes back to the stub as defaults[0], with ptPtr as the type it checks for.
  self.value.pVal = this;
  reader.registerMethod("GetInfoFromZOUFile", "i", &GetInfoFromZOUFileStub, &self, 1, cfReadAccess | cfInvisible, 3)
      .setVisibility(cvInvisible)
      .setDocString("Reads the package description of a given ZOU-file and returns the firmware file and version that is "
                    "meant for the specified product and hardware revision.");
  return 0;
}

// Reads the three inputs from the list, searches the package and writes the answer back into the
// result slots. Returns 0 on success, -2108 for an empty input and -2122 for a missing list, a
// package that could not be evaluated or no matching firmware. An Ezo is left to the stub.
int32_t TorvikEnumerator::GetInfoFromZOUFile() {
  const char* function = "zo::TorvikEnumerator::GetInfoFromZOUFile";
  const HOBJ reader = FindChildByName(GetLibWideCustomFeatureList(), "ZOUDescriptionInfoReader");
  if (reader == -1) return -2122;
  const std::string product = ComponentRef(SlotOf(reader, 1)).readS();
  const std::string revisionText = ComponentRef(SlotOf(reader, 2)).readS();
  const std::string path = ComponentRef(SlotOf(reader, 0)).readS();
  // Checked before the archive is opened. On this return, and when the package search fails, the
  // result properties keep what they held before the call.
  if (product.empty() || revisionText.empty() || path.empty()) {
    if (m_log)
      m_log->writeError("%s(%d): One or more of the mandatory input values are empty. Product: '%s', HW-Revision: '%s', "
                        "ZOU-Path: '%s'.\n",
                        function, __LINE__, product.c_str(), revisionText.c_str(), path.c_str());
    return -2108;
  }
  const VersionInfo revision = ParseVersionInfo(revisionText);
  ZipArchive archive(path);
  std::vector<FirmwarePackageEntry> suitable;
  std::string highest, error;
  if (!PackageDescriptionFileParser::GetCompatibleFirmwareEntryFromZOU(path, product, revision, archive, "", suitable,
                                                                        highest, error)) {
    if (m_log) m_log->writeError("%s(%d): %s", function, __LINE__, error.c_str());
    return -2122;
  }
  ComponentRef file(SlotOf(reader, 4)), version(SlotOf(reader, 5)), packageVersion(SlotOf(reader, 6));
  // The search itself worked but nothing fits the device. The results are overwritten so that
  // values of an earlier call cannot be taken for this one's.
  if (suitable.empty()) {
    if (m_log)
      m_log->writeError("%s(%d): Device: %s (Rev. %s): No matching firmware in archive '%s'\n", function, __LINE__,
                        product.c_str(), revisionText.c_str(), path.c_str());
    file.writeS("not found");
    version.writeS("not found");
    packageVersion.writeS("not found");
    return -2122;
  }
  // The first entry is used, so the choice among several suitable ones rests on the order the
  // parser gives them.
  const FirmwarePackageEntry& best = suitable.front();
  file.writeS(best.name);
  version.writeS(FormatString("%d.%d.%d.%d", best.version.major, best.version.minor, best.version.sub, best.version.build));
  // This is the highest version reported for the package and can differ from the version of the
  // chosen entry.
  packageVersion.writeS(highest);
  return 0;
}

}  // namespace zo
