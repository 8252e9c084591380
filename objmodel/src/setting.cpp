// Front of the setting operations: files and process memory here, the registry through CSettingImpl.
#include "setting.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "library.h"
#include "prop_list.h"
#include "setting_file_reader.h"
#include "setting_file_store.h"
#include "setting_file_writer.h"
#include "setting_log.h"
#include "setting_xml.h"
#include "settings_memory.h"
#include "settings_registry.h"
#include "support/exceptions.h"

namespace zo {
namespace {

// Routes setting operations by their storage flags: sfNative leads to CSettingImpl, sfRAM to the
// shared CSettingRAMTable, and for files the name serves as a path. An export builds one XML text
// and stores it; an import or update loads the text, parses it completely and only then lets
// CSettingXML apply it to a list. Those three operations fall back to sfFile when no location flag
// is given. Failures reach the caller as exceptions.
constexpr const char* kExtension = ".xml";

std::string contentText(const std::string& name) {
  return "The file '" + name + "' doesn't contain valid data for this operation";
}

// Filters the top list only; the entries below it are filtered by the writer. The invisible test
// reads the flags the owner holds for this list's slot, so a list without an owner or index is
// never skipped as invisible.
bool takesPart(const CPropList& list, int storageFlags) {
  if (!(storageFlags & sfIncludeReadOnly) && !(list.flags() & cfWriteAccess)) return false;
  if ((storageFlags & sfSkipInvisible) && list.ownerList() && list.index() != kNoIndex &&
      (list.ownerList()->componentFlags(list.index()) & cfInvisible))
    return false;
  return true;
}

void refuseDerivedListsInRegistry(int storageFlags) {
  if (storageFlags & sfDerivedLists) throw EUnsupportedParameter();
}

// A list that is filtered out returns silently, with nothing written and no error. With both
// sfFile and sfRAM set, the same text goes to both places, the file first, so a failed write
// throws before the table is changed.
void doFileOrRAMExport(const std::string& name, CPropList& list, int storageFlags) {
  if (storageFlags & sfRaw) throw EUnsupportedParameter();
  if (!takesPart(list, storageFlags)) return;
  const std::string text = buildXMLSetting(list, storageFlags);
  if (storageFlags & sfFile) {
    if (!writeFileReplacing(addExtensionIfMissing(name, kExtension), text)) {
      // errno is saved at once because the logging call below may overwrite it before strerror
      // uses it.
      const int error = errno;
      settingError("%s: ERROR!!! Could not open file %s for writing(path valid?).\n",
                   "zo::CSetting::doFileOrRAMExport", name.c_str());
      throw ECantAccessData(accessText(name) + " (" + std::strerror(error) + ")");
    }
  }
  if (storageFlags & sfRAM) {
    // The table is keyed by the bare name, without the extension that the file path gets.
    if (CSettingRAMTable::instance().store(name, text))
      settingWarning("%s: Overwriting existing setting '%s' in RAM.\n", "zo::CSetting::doFileOrRAMExport",
                     name.c_str());
  }
}

std::string loadText(const std::string& name, int storageFlags) {
  if (storageFlags & sfRAM) return CSetting::findInRAM(name);
  const auto text = readWholeFile(addExtensionIfMissing(name, kExtension));
  if (!text) throw ECantAccessData(accessText(name));
  return *text;
}

// Parses a file or RAM text into list, or into a new list when list is null.
CPropList* doFileOrRAMUpdate(const std::string& name, CPropList* list, int storageFlags,
                             CPropList* parentList, uint16_t slot, bool checkRootName) {
  if (storageFlags & sfRaw) throw EUnsupportedParameter();
  // An update needs exactly one source, whereas an export may have two targets. Without this test
  // loadText would take the RAM text and ignore the file.
  if ((storageFlags & sfFile) && (storageFlags & sfRAM))
    throw EInvalidInputParameter(
        printfText("When trying to update a setting 'sfFile' and 'sfRAM' must not be "
                   "combined! Storage flags got: 0x%08x",
                   static_cast<unsigned>(storageFlags)));
  const std::string text = loadText(name, storageFlags);
  if (text.empty()) throw EInvalidFileContent(contentText(name));
  const SettingDocument document = parseSettingDocument(text);
  // This also catches a text over the size or element limit, which the parser reports as an XML
  // error. The list has not been touched yet, so refused text leaves it as it was.
  if (!document.wellFormed()) {
    settingError("%s: ERROR!!! XML error: %d(%s).\n", "zo::CSetting::doFileOrRAMUpdate",
                 document.xmlErrorCode, document.xmlErrorText.c_str());
    throw EInvalidFileContent(contentText(name) + printfText(" (XML error: %d(%s))", document.xmlErrorCode,
                                                             document.xmlErrorText.c_str()));
  }
  CSettingXML reader(name, list, storageFlags, parentList, slot, checkRootName);
  // Problems met while applying are recorded in the reader, not returned by apply, so the three
  // checks below must run before the result is used.
  reader.apply(document);
  if (!reader.elementSeen()) throw EInvalidFileContent(contentText(name));
  if (reader.exceptionRecorded()) throw EPropertyHandling(reader.errorText(), reader.errorCode());
  if (!reader.root()) throw EInvalidFileContent(contentText(name));
  // Reached only after the last check that can throw, so the reader gives up a new root only on
  // success.
  reader.releaseNewRoot();
  return reader.root();
}

}  // namespace

// The serialize ban is tested before any target is written. With sfNative the registry is written
// first, and a file or RAM copy follows only if its flag is set too; sfNative alone does not bring
// in the sfFile default.
void CSetting::exportList(const std::string& name, CPropList& list, int scope, int storageFlags) {
  if (list.flags() & cfDisallowSerialize) throw ECantSerializeData(list.name());
  if (storageFlags & sfNative) {
    refuseDerivedListsInRegistry(storageFlags);
    CSettingImpl::exportList(name, list, scope, storageFlags);
    if (storageFlags & (sfFile | sfRAM)) doFileOrRAMExport(name, list, storageFlags);
    return;
  }
  if (!(storageFlags & (sfFile | sfRAM))) storageFlags |= sfFile;
  doFileOrRAMExport(name, list, storageFlags);
}

CPropList* CSetting::importList(const std::string& name, int scope, int storageFlags, CPropList* parentList,
                                uint16_t slot) {
  if (storageFlags & sfNative) {
    refuseDerivedListsInRegistry(storageFlags);
    return CSettingImpl::importList(name, scope, storageFlags, parentList, slot);
  }
  // There is no existing list to match entries against, so creating missing ones is switched on
  // whatever the caller passed.
  storageFlags |= sfCreateMissing;
  if (!(storageFlags & (sfFile | sfRAM))) storageFlags |= sfFile;
  return doFileOrRAMUpdate(name, nullptr, storageFlags, parentList, slot, false);
}

// Unlike an import, this works on the caller's list, passes no parent and asks for the root name
// check. A list that takesPart rejects is left unchanged without an error, before the source is
// even read.
void CSetting::updateList(const std::string& name, CPropList& list, int scope, int storageFlags) {
  if ((storageFlags & sfNative) && (storageFlags & sfFile)) throw EInvalidInputParameter();
  if (storageFlags & sfNative) {
    refuseDerivedListsInRegistry(storageFlags);
    CSettingImpl::updateSetting(name, list, scope, storageFlags);
    return;
  }
  if (!(storageFlags & (sfFile | sfRAM))) storageFlags |= sfFile;
  // The live list decides whether it may be restored, as it decides whether it is written.
  if (!takesPart(list, storageFlags)) return;
  doFileOrRAMUpdate(name, &list, storageFlags, nullptr, 0xFFFF, true);
}

void CSetting::deleteSetting(const std::string& name, int scope, int storageFlags) {
  // The whole flag value is compared, not single bits: sfFile | sfRAM, or no flag at all, ends in
  // the default branch and throws. There is no fallback to sfFile here.
  switch (storageFlags) {
    case sfNative:
    case sfNative | sfRaw:
      CSettingImpl::deleteSetting(name, scope);
      return;
    case sfFile:
      if (std::remove(addExtensionIfMissing(name, kExtension).c_str()) != 0)
        throw ECantAccessData("Could not locate setting '" + name + "' in file system");
      return;
    case sfRAM:
      CSettingRAMTable::instance().remove(name);
      return;
    default:
      throw EInvalidInputParameter(
          printfText("Unsupported storage location for 'deleteSetting' operation detected: "
                     "0x%08x",
                     static_cast<unsigned>(storageFlags)));
  }
}

// For a file, existing means only that it can be opened; its content is not looked at, so an
// import of the same name may still fail.
bool CSetting::doesSettingExist(const std::string& name, int scope, int storageFlags) {
  if (storageFlags & sfNative) return CSettingImpl::doesSettingExist(name, scope);
  if (storageFlags & sfRAM) return CSettingRAMTable::instance().contains(name);
  return canOpenForReading(addExtensionIfMissing(name, kExtension));
}

std::string CSetting::getContentDescriptor(const std::string& name, int scope, int storageFlags) {
  // Flags are compared as whole values here as well: sfRAM must be passed alone to reach the
  // table, and other combinations are looked up as a file.
  if (storageFlags == sfNative || storageFlags == (sfNative | sfRaw))
    return CSettingImpl::getContentDescriptor(name, scope, storageFlags);
  std::optional<std::string> descriptor;
  if (storageFlags == sfRAM) {
    descriptor = findContentDescriptor(CSetting::findInRAM(name));
  } else {
    bool opened = false;
    descriptor = findContentDescriptorInFile(addExtensionIfMissing(name, kExtension), &opened);
    // Keeps a file that cannot be opened apart from one that opens but holds no descriptor; the
    // two cases throw different exceptions.
    if (!opened) throw ECantAccessData(accessText(name));
  }
  if (!descriptor) throw EIncompatibleComponents("No content descriptor detected in setting '" + name + "'");
  return *descriptor;
}

std::string CSetting::findInRAM(const std::string& name) { return CSettingRAMTable::instance().find(name); }

std::string CSetting::readFromRAM(const std::string& name) { return findInRAM(name); }

// No parsing is done here, so malformed text shows up only when an import or update reads it.
void CSetting::writeToRAM(const std::string& name, const std::string& text) {
  CSettingRAMTable::instance().write(name, text);
}

}  // namespace zo
