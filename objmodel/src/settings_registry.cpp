// Settings in the registry store: one key per list and property, values for type, slot, flags and data.
#include "settings_registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>

#include "library.h"
#include "prop_list.h"
#include "property.h"
#include "setting_log.h"
#include "setting_xml.h"
#include "settings_memory.h"
#include "settings_registry_key.h"
#include "support/exceptions.h"
#include "value_text.h"

namespace zo {

// Saves property lists as key trees below one base key of the registry store and restores them
// into new or existing lists. An export builds the whole tree in memory with RegistryWriter and
// puts it in place with one call; a read takes the setting as one snapshot, which RegistryReader
// then walks. The walk follows the stored keys or, for a list-driven update, the list's own
// entries. Raw mode needs none of the stored metadata: it treats subkeys as lists and values as
// properties. Writer and reader must agree on value names, on the pairing of dictionary texts and
// on the splitting of long texts.
const char* const kSettingsBaseKey = "SOFTWARE\\Ostrand\\Settings";

namespace {

using namespace platform;

// Where earlier versions built a new tree before copying it into place; a copy that a killed
// export left there is discarded.
constexpr const char* kLegacyStagingBaseKey = "SOFTWARE\\Ostrand\\SettingsStaging";
constexpr size_t kMaxPieceBytes = 523264;  // one REG_SZ value with its terminating zero
constexpr size_t kExpandBufferBytes = 32768;

std::string join(const std::string& path, const std::string& name) { return path + "\\" + name; }

// An x or X anywhere in the format counts, so both "%x" and "0x%08X" select hexadecimal.
bool isHexFormat(const CProperty& property) {
  return property.formatString().find_first_of("xX") != std::string::npos;
}

// One value of the property's type from a stored text; hexadecimal when the format asks for it.
Values valueFromText(const CProperty& property, const std::string& text) {
  // A string comes back in texts with cells left empty, every other type in cells with texts left
  // empty, so callers must look at the member that fits the property's type.
  Values values;
  values.type = property.valueType();
  if (values.type == vtString) {
    values.texts.push_back(text);
    return values;
  }
  std::vector<UValue> cells;
  if (values.type == vtInt64) {
    UValue cell{};
    cell.int64Val = parseInt64(text, isHexFormat(property));
    cells.push_back(cell);
  } else {
    // The prefix is what conveys hexadecimal here: with the format "%x" a stored "1F" is passed on
    // as "0x1F", while a text that already starts with "0x" is passed as it is.
    parseNumbers(values.type, isHexFormat(property) && text.rfind("0x", 0) != 0 ? "0x" + text : text, false,
                 cells);
  }
  // Exactly one cell is returned for a non-string type: a zeroed one when the text yielded no
  // number, the first one when it yielded several.
  values.cells.push_back(cells.empty() ? UValue{} : cells.front());
  return values;
}

// %NAME% references replaced by the environment; unknown names stay as they are.
std::string expandEnvironment(const std::string& text) {
  // Percent signs are consumed in pairs from the left. In "%HOME%\a%b" the first pair is looked up
  // and replaced, the third sign finds no partner, and the rest "\a%b" is copied unchanged. An
  // empty name, as in "%%", is not looked up and stays as written.
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('%', pos);
    const size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
    if (close == std::string::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    const std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    out += value ? std::string(value) : text.substr(open, close - open + 1);
    pos = close + 1;
  }
  // The limit counts a terminating zero, so at most 32767 bytes of text remain; anything longer is
  // cut without a warning.
  if (out.size() >= kExpandBufferBytes) out.resize(kExpandBufferBytes - 1);
  return out;
}

// effectiveFlags has to be the component's own flags combined with those its list keeps for the
// slot, since either side may carry the bit that decides. Without sfIncludeReadOnly an entry needs
// write access; invisibility excludes it only under sfSkipInvisible.
bool takesPart(int effectiveFlags, int storageFlags) {
  if (!(storageFlags & sfIncludeReadOnly) && !(effectiveFlags & cfWriteAccess)) return false;
  if ((storageFlags & sfSkipInvisible) && (effectiveFlags & cfInvisible)) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------------------------

// Builds the setting's tree in memory; it reaches the store in one piece (RegReplaceTree), so a
// stored setting is always the old one or the new one whole.
class RegistryWriter {
 public:
  explicit RegistryWriter(int storageFlags) : m_flags(storageFlags) {}

  // The values position, type, flags and size are the four that buildAndRegisterComponent
  // requires; dropping or renaming one here makes the entry unreadable for an import. Data is
  // written even when isDefault is set, because a reader whose list has no base list falls back on
  // it.
  void storeComponent(RegTree& key, CComponent& component, uint16_t position, bool isDefault) {
    setDword(key, "position", position);
    setDword(key, "type", static_cast<uint32_t>(component.type()));
    setDword(key, "flags", static_cast<uint32_t>(component.flags()));
    setDword(key, "default", isDefault ? 1 : 0);
    if (component.isList()) {
      auto& list = static_cast<CPropList&>(component);
      // This is the number of slots, not of live entries, so a list rebuilt by an import starts
      // with enough slots for the stored positions even when there are gaps between them.
      setDword(key, "size", static_cast<uint32_t>(list.slotCount()));
      if (!list.contentDescriptor().empty()) setString(key, "contentDescriptor", list.contentDescriptor());
    } else if (component.isProperty()) {
      storeProperty(key, static_cast<CProperty&>(component));
    }
  }

  // The slot index is stored as the entry's position, which is how an import puts it back into the
  // same slot. Methods and entries flagged cfDisallowSerialize are left out, and a list that does
  // not take part is skipped together with everything below it.
  void exportComponents(RegTree& listKey, CPropList& list) {
    for (size_t i = 0; i < list.slotCount(); ++i) {
      if (!list.isLive(i)) continue;
      const auto index = static_cast<uint16_t>(i);
      CComponent& entry = *list.slot(i)->component;
      if (entry.isMethod() || (entry.flags() & cfDisallowSerialize)) continue;
      if (!takesPart(entry.flags() | list.componentFlags(index), m_flags)) continue;
      // Valid only until the next key is made in listKey.
      RegTree* key = listKey.createKey(entry.name());
      if (!key) {
        settingError("%s: ERROR!!! Couldn't create key %s.\n", "zo::CSettingImpl::exportList",
                     entry.name().c_str());
        // A key that cannot be made costs only this entry and its children; the export goes on
        // with the next slot.
        continue;
      }
      storeComponent(*key, entry, index, list.isDefaultAt(index));
      if (entry.isList()) exportComponents(*key, static_cast<CPropList&>(entry));
    }
  }

 private:
  void storeProperty(RegTree& key, CProperty& property) {
    // For a property, size is the number of values. The reader hands it to createProperty and also
    // to unpackMultiString, which needs it to bring back empty values.
    setDword(key, "size", property.valueCount());
    storeValues(key, property);
    setString(key, "formatString", property.formatString());
    const auto& shared = property.propShared();
    if ((m_flags & sfTranslationDict) && !shared.dictionary().empty()) {
      // Keys and values go into two parallel multi-strings, matched by position: the third text of
      // one belongs to the third of the other. Both must therefore be filled in the same pass.
      std::vector<std::string> keys, values;
      for (const auto& entry : shared.dictionary()) {
        keys.push_back(entry.text);
        values.push_back(
            formatVal(property.valueType(), entry.value, entry.stringValue, property.formatString().c_str()));
      }
      setMultiString(key, "translationDictKeys", keys);
      setMultiString(key, "translationDictValues", values);
    }
    if ((m_flags & sfConstants) && !shared.constants().empty()) {
      std::vector<std::string> keys, values;
      for (const auto& [id, cell] : shared.constants()) {
        keys.push_back(std::to_string(id));
        values.push_back(
            id == kConstMaxBinarySize && property.valueType() == vtString
                ? std::to_string(cell.intVal)
                : formatVal(property.valueType(), cell, std::string(), property.formatString().c_str()));
      }
      setMultiString(key, "constantsDictKeys", keys);
      setMultiString(key, "constantsDictValues", values);
    }
  }

  void storeValues(RegTree& key, CProperty& property) {
    // Everything but a single value, including a property with no values, goes into one
    // multi-string. Splitting into pieces applies to a single value only.
    if (property.valueCount() != 1) {
      std::vector<std::string> texts;
      for (uint32_t i = 0; i < property.valueCount(); ++i)
        texts.push_back(property.getValAsString(nullptr, static_cast<int>(i)));
      setMultiString(key, "data", texts);
      return;
    }
    const std::string text = property.getValAsString(nullptr, 0);
    if (text.size() + 1 <= kMaxPieceBytes) {
      setString(key, "data", text);
      return;
    }
    // Each piece holds up to 523263 bytes, leaving one for the terminating zero. A text of 600000
    // bytes becomes data_0 with 523263 bytes and data_1 with the remaining 76737; the loop ends
    // because a third piece would start at 1046526, past the end. No "data" value is written then,
    // and its absence is what sends the reader to the pieces.
    for (size_t piece = 0; piece * (kMaxPieceBytes - 1) < text.size(); ++piece)
      setString(key, "data_" + std::to_string(piece), text.substr(piece * (kMaxPieceBytes - 1), kMaxPieceBytes - 1));
  }

  int m_flags;
};

// ---------------------------------------------------------------------------------------------
// Import and update
// ---------------------------------------------------------------------------------------------

class RegistryReader {
 public:
  explicit RegistryReader(int storageFlags) : m_flags(storageFlags) {}

  // The order in which the subkeys are listed does not matter, since each component is registered
  // at its own stored position.
  void importSubkeys(const SettingRegKey& key, CPropList& list) {
    for (const auto& name : key.subKeyNames()) {
      SettingRegKey sub;
      if (key.open(name, &sub) != kRegSuccess) continue;
      buildAndRegisterComponent(sub, name, list);
    }
  }

  // Nothing is created unless all four numbers can be read. A list is registered before its
  // subkeys are read, so the recursion fills a list that already has its owner.
  void buildAndRegisterComponent(const SettingRegKey& key, const std::string& name, CPropList& list) {
    constexpr const char* kFunction = "zo::CSettingImpl::buildAndRegisterComponent";
    static const char* const kValues[] = {"type", "position", "flags", "size"};
    uint32_t numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
      const auto value = key.readDword(kValues[i]);
      if (!value) {
        settingError("%s: ERROR!!! Can't query %s value of %s. No new component created!\n", kFunction,
                     kValues[i], name.c_str());
        return;
      }
      numbers[i] = *value;
    }
    // The names here follow the order of kValues; changing one without the other would silently
    // swap the numbers.
    const auto [type, position, flags, size] = std::tuple(numbers[0], numbers[1], numbers[2], numbers[3]);
    if (type & kKindProperty) {
      buildProperty(key, name, list, type, static_cast<uint16_t>(position), static_cast<int>(flags), size);
    } else if (type & kKindList) {
      // Slots are addressed with 16 bits, so a stored size above 65535 is reduced to that before
      // the list is built.
      auto sub = std::make_unique<CPropList>(name, nullptr, std::min<uint32_t>(size, 0xFFFF),
                                             static_cast<int>(flags));
      CPropList* registered = saveRegistration(list, std::move(sub), static_cast<uint16_t>(position));
      importSubkeys(key, *registered);
    } else {
      settingError("%s: ERROR!!! Invalid type(%d) detected! Ignored.\n", kFunction, static_cast<int>(type));
    }
  }

  void readDictionaries(const SettingRegKey& key, CProperty& property) {
    // The dictionaries belong to the shared part of a property. Only the property that owns that
    // part may restore them; another one using the same part would otherwise change them for the
    // owner too.
    if (property.shared().owner() != &property) return;
    if (m_flags & sfTranslationDict) {
      // The table is emptied first so that the stored entries replace the present ones instead of
      // being added to them.
      property.removeTranslationTable();
      const auto keys = key.readMultiString("translationDictKeys");
      const auto values = key.readMultiString("translationDictValues");
      if (keys && values)
        for (size_t i = 0; i < keys->size() && i < values->size(); ++i) {
          const Values value = valueFromText(property, (*values)[i]);
          UValue cell = value.cells.empty() ? UValue{} : value.cells.front();
          // The cell only points into the text held by value, which lives until the end of this
          // pass; the pointer must not be used beyond the registration below.
          if (property.valueType() == vtString) cell.pStr = const_cast<char*>(value.texts.front().c_str());
          property.registerTranslationEntry((*keys)[i], cell);
        }
    }
    if (m_flags & sfConstants) {
      const auto keys = key.readMultiString("constantsDictKeys");
      const auto values = key.readMultiString("constantsDictValues");
      if (keys && values)
        for (size_t i = 0; i < keys->size() && i < values->size(); ++i) {
          const int id = static_cast<int>(std::strtol((*keys)[i].c_str(), nullptr, 10));
          if (property.valueType() == vtString && id == kConstMaxBinarySize)
            property.setBinarySizeMax(static_cast<uint32_t>(std::strtol((*values)[i].c_str(), nullptr, 10)),
                                      kLibraryRights);
          else
            property.setVal(kLibraryRights, valueFromText(property, (*values)[i]), id);
        }
    }
  }

  // Registry result of the read, 0 on success. expectedCount (the stored size) lets a multi-string
  // bring back empty values too.
  long setPropVal(const SettingRegKey& key, const std::string& valueName, CProperty& property,
                  std::optional<uint32_t> expectedCount) {
    // The result tells only whether the stored value could be read. A text the property refuses,
    // or a registry type that is not supported, still gives kRegSuccess, so restoreValues does not
    // go on to look for pieces in those cases.
    constexpr const char* kFunction = "zo::CSettingImpl::setPropVal";
    uint32_t type = 0;
    uint32_t size = 0;
    // A missing value is returned without a log entry, because restoreValues meets it in the
    // normal course of reading a text stored in pieces.
    long result = key.query(valueName, &type, &size);
    if (result != kRegSuccess) return result;
    std::vector<uint8_t> data;
    result = key.readRaw(valueName, &type, &data);
    if (result != kRegSuccess) {
      settingError("%s: ERROR!!! Can't read value of %s for object '%s'(errorCode: %ld).\n", kFunction,
                   valueName.c_str(), property.name().c_str(), result);
      return result;
    }
    // The raw bytes may include the terminating zero, or more bytes after it; the text ends at the
    // first zero, or at the end of the data when there is none.
    const auto text = [&] {
      std::string t(data.begin(), data.end());
      const size_t zero = t.find('\0');
      if (zero != std::string::npos) t.resize(zero);
      return t;
    };
    const auto number = [&](size_t bytes) {
      int64_t value = 0;
      // No more bytes are copied than were stored, and the rest of value stays zero. The copy
      // relies on the low byte coming first in memory.
      std::memcpy(&value, data.data(), std::min(bytes, data.size()));
      // Four-byte numbers are read as signed: stored bytes FF FF FF FF give -1 and not 4294967295.
      return bytes == 4 ? static_cast<int64_t>(static_cast<int32_t>(value)) : value;
    };
    switch (type) {
      case kRegSz:
        assignPropValChecked(property, text(), 0);
        break;
      case kRegExpandSz:
        assignPropValChecked(property, expandEnvironment(text()), 0);
        break;
      case kRegDword:
        assignPropValChecked(property, std::to_string(number(4)), 0);
        break;
      case kRegQword:
        assignPropValChecked(property, std::to_string(number(8)), 0);
        break;
      case kRegMultiSz:
        // Each text of the multi-string becomes one value index. The other types hold a single
        // value, which goes to index 0.
        assignMultiString(key, valueName, property, unpackMultiString(data, expectedCount));
        break;
      default:
        settingWarning(
            "%s( %p, %s, %s ): WARNING!!! Found unsupported type (%d) value in registry! Ignored!\n",
            kFunction, const_cast<void*>(key.id()), valueName.c_str(), property.name().c_str(),
            static_cast<int>(type));
    }
    return kRegSuccess;
  }

  void setPropLongVal(const SettingRegKey& key, CProperty& property) {
    std::string joined;
    // Pieces are numbered without gaps from 0, so the first name that is not found marks the end.
    // The property is written once, with the joined text, because a single piece is not a complete
    // value.
    for (int piece = 0;; ++piece) {
      const std::string name = "data_" + std::to_string(piece);
      uint32_t type = 0;
      uint32_t size = 0;
      const long result = key.query(name, &type, &size);
      if (result != kRegSuccess) break;
      const auto text = key.readString(name);
      if (!text) {
        settingError("%s: ERROR!!! Found value '%s', but can't read data! Error code: %ld.\n",
                     "zo::CSettingImpl::setPropLongVal", name.c_str(), result);
        continue;
      }
      joined += *text;
    }
    assignPropValChecked(property, joined, 0);
  }

  void restoreValues(const SettingRegKey& key, CProperty& property) {
    // Dictionaries and limits must be in place before the value is written: assignPropValChecked
    // clips to the maximum and minimum and replaces texts the dictionary does not know. With an
    // old maximum of 10 still in force, a stored 50 would be clipped to 10 even if the setting
    // raises the limit to 100.
    readDictionaries(key, property);
    if (setPropVal(key, "data", property, key.readDword("size")) != kRegSuccess)
      setPropLongVal(key, property);
  }

  // Follows the setting: the stored keys decide what is visited, in the order of their positions.
  // A stored entry the list lacks is created under sfCreateMissing and passed over otherwise;
  // entries of the list that are not stored are left untouched without a message.
  void updateList(const SettingRegKey& key, CPropList& list) {
    for (const auto& name : subkeysSortedByPosition(key)) {
      SettingRegKey sub;
      if (key.open(name, &sub) != kRegSuccess) {
        settingError("%s: ERROR!!! Can't open key %s.\n", "zo::CSettingImpl::updateList", name.c_str());
        continue;
      }
      const HOBJ handle = list.indexOf(name, false);
      if (handle == INVALID_ID) {
        if (m_flags & sfCreateMissing) buildAndRegisterComponent(sub, name, list);
        continue;
      }
      // The low 16 bits of the handle are the entry's index in its list.
      const auto index = static_cast<uint16_t>(handle & 0xFFFF);
      CComponent* entry = list.componentAt(index, false);
      if (!entry || entry->isMethod() || !takesPart(entry->flags() | list.componentFlags(index), m_flags))
        continue;
      updateEntry(sub, list, index, *entry, false);
    }
  }

  // Follows the list instead of the setting: each live entry is looked up by name among the stored
  // keys. Stored keys the list does not know are never created here, whatever sfCreateMissing
  // says; they show up only in the count comparison.
  void updateListEx(const SettingRegKey& key, CPropList& list) {
    constexpr const char* kFunction = "zo::CSettingImpl::updateListEx";
    const int required = cfReadAccess | ((m_flags & sfIncludeReadOnly) ? 0 : cfWriteAccess);
    const uint32_t listed = list.elementCount(required, cfDisallowSerialize, 4);
    const uint32_t stored = key.subKeyCount();
    // A difference in the counts is only reported. The entries that exist on both sides are still
    // updated.
    if (stored != listed)
      settingWarning(
          "%s: WARNING!!! For list %s %u sub-entries are stored, but %u entries are in the list itself\n",
          kFunction, list.name().c_str(), stored, listed);
    // The slot count and the live test are evaluated anew on each pass, since restoring a value
    // can remove a property from its list while the loop runs.
    for (size_t i = 0; i < list.slotCount(); ++i) {
      if (!list.isLive(i)) continue;
      const auto index = static_cast<uint16_t>(i);
      CComponent& entry = *list.slot(i)->component;
      if (entry.isMethod()) continue;
      SettingRegKey sub;
      if (key.open(entry.name(), &sub) != kRegSuccess) {
        settingWarning(
            "%s: WARNING!!! Component %s is not stored in this parameter set but is part of the list to "
            "update...\n",
            kFunction, entry.name().c_str());
        continue;
      }
      if (!takesPart(entry.flags() | list.componentFlags(index), m_flags)) continue;
      // exportComponents leaves such entries out, so one found in the store was written while the
      // flag was not set; its stored content is not applied.
      if (entry.flags() & cfDisallowSerialize) {
        settingWarning(
            "%s(%s): Component %s does specify the 'cfDisallowSerialize' flag. This might be due to an old "
            "setting. Ignoring feature.\n",
            kFunction, list.name().c_str(), entry.name().c_str());
        continue;
      }
      updateEntry(sub, list, index, entry, true);
    }
  }

  // Builds a list from a key that carries no metadata. Subkeys become lists and are handled before
  // the values of the key itself, and the registry type of a value alone decides the type of its
  // property.
  void importListRaw(const SettingRegKey& key, CPropList& list) {
    for (const auto& name : key.subKeyNames()) {
      SettingRegKey sub;
      if (key.open(name, &sub) != kRegSuccess) {
        settingError("%s: ERROR!!! Can't open key %s.\n", "zo::CSettingImpl::importListRaw", name.c_str());
        continue;
      }
      CPropList* child = saveRegistration(list, std::make_unique<CPropList>(name, nullptr, 0, 3), 0xFFFF);
      importListRaw(sub, *child);
    }
    forEachValue(key, [&](const std::string& name, uint32_t type) {
      auto property = buildPropFromRegType(type, name);
      if (!property) return;
      CProperty* registered = saveRegistration(list, std::move(property), 0xFFFF);
      // A raw key has no stored size, so no expected count can be given for a multi-string.
      const long result = setPropVal(key, name, *registered, std::nullopt);
      if (result != kRegSuccess)
        settingError("%s: ERROR!!! While processing property %s(result: %ld).\n",
                     "zo::CSettingImpl::importListRaw", name.c_str(), result);
    });
  }

  // Matches by name alone, without the takesPart test. A subkey updates an entry only if that is a
  // list, and a value only if it is a property; where the kinds differ the entry stays as it is
  // and nothing is created, even with sfCreateMissing.
  void updateListRaw(const SettingRegKey& key, CPropList& list) {
    constexpr const char* kFunction = "zo::CSettingImpl::updateListRaw";
    for (const auto& name : key.subKeyNames()) {
      SettingRegKey sub;
      if (key.open(name, &sub) != kRegSuccess) {
        settingError("%s: ERROR!!! Can't open key %s.\n", kFunction, name.c_str());
        continue;
      }
      const HOBJ handle = list.indexOf(name, false);
      if (handle != INVALID_ID) {
        CComponent* entry = list.componentAt(static_cast<uint16_t>(handle & 0xFFFF), false);
        if (entry && entry->isList()) updateListRaw(sub, static_cast<CPropList&>(*entry));
      } else if (m_flags & sfCreateMissing) {
        // Once a subkey has no counterpart, nothing below it can have one either, so the whole
        // branch is imported rather than compared.
        importListRaw(sub, *saveRegistration(list, std::make_unique<CPropList>(name, nullptr, 0, 3), 0xFFFF));
      }
    }
    forEachValue(key, [&](const std::string& name, uint32_t type) {
      const HOBJ handle = list.indexOf(name, false);
      if (handle != INVALID_ID) {
        CComponent* entry = list.componentAt(static_cast<uint16_t>(handle & 0xFFFF), false);
        if (!entry || !entry->isProperty()) return;
        CProperty* property =
            list.getWritableProperty(static_cast<uint16_t>(handle & 0xFFFF), kLibraryRights);
        const long result = setPropVal(key, name, *property, std::nullopt);
        if (result != kRegSuccess)
          settingError("%s: ERROR!!! While processing existing property %s(result: %ld).\n", kFunction,
                       name.c_str(), result);
      } else if (m_flags & sfCreateMissing) {
        auto property = buildPropFromRegType(type, name);
        if (!property) return;
        // A new property receives its value before it is registered. Even when that fails, the
        // property is still added to the list.
        const long result = setPropVal(key, name, *property, std::nullopt);
        if (result != kRegSuccess)
          settingError("%s: ERROR!!! While processing property %s(result: %ld).\n", kFunction, name.c_str(),
                       result);
        saveRegistration(list, std::move(property), 0xFFFF);
      }
    });
  }

 private:
  void updateEntry(const SettingRegKey& key, CPropList& list, uint16_t index, CComponent& entry,
                   bool listDriven) {
    // The chosen direction is handed down, so nested lists are walked the same way as the one they
    // belong to.
    if (entry.isList()) {
      if (listDriven)
        updateListEx(key, static_cast<CPropList&>(entry));
      else
        updateList(key, static_cast<CPropList&>(entry));
      return;
    }
    if (!entry.isProperty()) return;
    // The stored default mark means something only if there is a base list to take the default
    // from. Without one the stored data is restored like any other value.
    if (key.readDword("default").value_or(0) == 1 && list.baseList()) {
      list.restoreDefault(index, kLibraryRights);
      return;
    }
    // The values are written to the property getWritableProperty returns for this slot, which need
    // not be assumed to be the entry passed in.
    restoreValues(key, *list.getWritableProperty(index, kLibraryRights));
  }

  void buildProperty(const SettingRegKey& key, const std::string& name, CPropList& list, uint32_t type,
                     uint16_t position, int flags, uint32_t size) {
    uint32_t formatType = 0;
    uint32_t formatSize = 0;
    if (key.query("formatString", &formatType, &formatSize) != kRegSuccess) {
      settingError("%s: ERROR!!! Can't query %s value size of %s. No Property created!\n",
                   "zo::CSettingImpl::queryStringFromRegistryValue", "formatString", name.c_str());
      return;
    }
    // The format is needed before the property is created and filled, because it decides whether
    // stored dictionary numbers are read as hexadecimal. A key without it gives no property.
    const auto format = key.readString("formatString");
    if (!format) {
      settingError("%s: ERROR!!! Can't query %s value of %s. No Property created!\n",
                   "zo::CSettingImpl::queryStringFromRegistryValue", "formatString", name.c_str());
      return;
    }
    std::unique_ptr<CProperty> property(
        createProperty(static_cast<int>(type & 0xFFFF), name, nullptr, size, flags, *format));
    // Values and dictionaries are restored while the property still belongs to this function
    // alone; if that throws, the property is deleted and the list has not been touched.
    restoreValues(key, *property);
    CProperty* registered = saveRegistration(list, std::move(property), position);
    // restoreDefault addresses the property by its index in the list, so it can only follow the
    // registration.
    if (key.readDword("default").value_or(0) == 1) list.restoreDefault(registered->index(), kLibraryRights);
  }

  // The list gets a plain pointer, and ownership passes to it only once registerComponent has
  // returned. If that throws, the unique_ptr deletes the component, and the exception travels on
  // and ends the whole read.
  template <typename T>
  T* saveRegistration(CPropList& list, std::unique_ptr<T> component, uint16_t slot) {
    try {
      list.registerComponent(component.get(), slot);
    } catch (const Ezo& e) {
      settingWarning("%s: WARNING: Exception caught (%s/%d). Object deleted.\n",
                     "zo::CSettingImpl::saveRegistration", e.message().c_str(), e.code());
      throw;
    }
    return component.release();
  }

  void assignMultiString(const SettingRegKey& key, const std::string& valueName, CProperty& property,
                         std::vector<std::string> texts) {
    const uint32_t maximum = property.maxValCount();
    // With a maximum of 3 and 5 stored texts, the last two are dropped after the warning and
    // indices 0 to 2 are written.
    if (texts.size() > maximum) {
      settingWarning(
          "%s( %p, %s, %s ): WARNING!!! Too many values detected(%d, max.: %d)! Will only process %d\n",
          "zo::CSettingImpl::setPropVal", const_cast<void*>(key.id()), valueName.c_str(),
          property.name().c_str(), static_cast<int>(texts.size()), static_cast<int>(maximum),
          static_cast<int>(maximum));
      texts.resize(maximum);
    }
    // A value restored to its base's default can take the property away with it.
    const auto alive = property.lifeToken();
    for (size_t i = 0; i < texts.size() && !alive.expired(); ++i)
      assignPropValChecked(property, texts[i], static_cast<int>(i));
  }

  template <typename OnValue>
  void forEachValue(const SettingRegKey& key, OnValue onValue) {
    // Names and types are copied before the first call, so onValue never runs while the key's own
    // values are being iterated.
    std::vector<std::pair<std::string, uint32_t>> values;
    for (const RegTreeValue& value : key.values()) values.emplace_back(value.name, value.type);
    for (const auto& [valueName, valueType] : values) onValue(valueName, valueType);
  }

  static std::unique_ptr<CProperty> buildPropFromRegType(uint32_t type, const std::string& name) {
    int valueType = 0;
    switch (type) {
      case kRegSz:
      case kRegExpandSz:
      case kRegMultiSz:
        // Texts of all three kinds give a string property; a multi-string can still fill several
        // indices of it, up to the property's maximum value count.
        valueType = vtString;
        break;
      case kRegDword:
        valueType = vtInt;
        break;
      case kRegQword:
        valueType = vtInt64;
        break;
      default:
        settingWarning("%s(%s): WARNING!!! Unsupported type (%d) value in registry! Ignored!\n",
                       "zo::CSettingImpl::buildPropFromRegType", name.c_str(), static_cast<int>(type));
        return nullptr;
    }
    return std::unique_ptr<CProperty>(
        createProperty(valueType, name, nullptr, 1, cfReadAccess | cfWriteAccess, ""));
  }

  // Keys that cannot be opened or have no position are logged and left out of the result, so
  // updateList does not visit them at all.
  std::vector<std::string> subkeysSortedByPosition(const SettingRegKey& key) {
    std::vector<std::pair<uint16_t, std::string>> keys;
    for (const auto& name : key.subKeyNames()) {
      SettingRegKey sub;
      if (key.open(name, &sub) != kRegSuccess) {
        settingError("%s: getSubkeysSortedByPosition: ERROR!!! Can't open key %s.\n",
                     "zo::CSettingImpl::updateList", name.c_str());
        continue;
      }
      const auto position = sub.readDword("position");
      if (!position) {
        settingError("%s: getSubkeysSortedByPosition: ERROR!!! Can't query %s value of %s.\n",
                     "zo::CSettingImpl::updateList", "position", name.c_str());
        continue;
      }
      keys.emplace_back(static_cast<uint16_t>(*position), name);
    }
    // Stored positions 7, 0 and 3 are visited as 0, 3, 7. Equal positions keep the order in which
    // the store listed them.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& [position, name] : keys) names.push_back(std::move(name));
    return names;
  }

  int m_flags;
};

// In raw mode key stays unread and only the path and name are filled in; otherwise key holds the
// snapshot from which the name was taken.
struct FoundSetting {
  bool found = false;
  std::string keyPath;
  std::string listName;
  SettingRegKey key;  // the setting key as read, once it has been
};

FoundSetting getPathAndName(const std::string& name, int storageFlags, int scope) {
  FoundSetting result;
  // A raw name is itself the path below the hive and is not placed under the base key. The list is
  // called after the last part, so "Tools\Panel" gives "Panel", and a name without a separator
  // serves as both.
  if (storageFlags & sfRaw) {
    result.keyPath = name;
    const size_t slash = name.find_last_of("\\/");
    result.listName = slash == std::string::npos ? name : name.substr(slash + 1);
    result.found = true;
    return result;
  }
  result.keyPath = join(kSettingsBaseKey, name);
  if (SettingRegKey::read(SettingRegKey::hive(scope), result.keyPath, &result.key) != kRegSuccess) {
    settingWarning("%s: WARNING!!! Can't open key %s.\n", "zo::CSettingImpl::getPathAndName",
                   result.keyPath.c_str());
    return result;
  }
  const auto names = result.key.subKeyNames();
  if (names.empty()) {
    settingWarning("%s: WARNING!!! No stored settings found under %s.\n", "zo::CSettingImpl::getPathAndName",
                   result.keyPath.c_str());
    return result;
  }
  // An export writes a single list key below the setting, so the first subkey name is the name of
  // the stored list. A setting exported from a list that did not take part has no subkey and ends
  // above as not found.
  result.listName = names.front();
  result.found = true;
  return result;
}

// The whole setting is read in one piece, so an export in another process at the same time shows
// either its old tree or its new one, never a mix.
SettingRegKey openSetting(const FoundSetting& setting, int scope) {
  // A snapshot already taken while looking for the name is used again. Reading a second time could
  // return a newer tree in which the list has another name.
  SettingRegKey key = setting.key;
  if (!setting.found ||
      (!key.valid() && SettingRegKey::read(SettingRegKey::hive(scope), setting.keyPath, &key) != kRegSuccess))
    throw ECantAccessData(accessText(join(setting.keyPath, setting.listName)));
  return key;
}

SettingRegKey openChild(const SettingRegKey& parent, const std::string& name,
                        const std::string& pathForMessage) {
  SettingRegKey key;
  if (parent.open(name, &key) != kRegSuccess) throw ECantAccessData(accessText(pathForMessage));
  return key;
}

// The setting key's content: empty when the list does not take part.
RegTree buildSettingTree(const std::string& name, CPropList& list, int storageFlags) {
  // The root list is checked separately because its visibility depends on an owner: the invisible
  // flag is the one its owner keeps for its slot, and a list without owner or slot counts as
  // visible.
  RegTree setting;
  const bool visible = !(storageFlags & sfSkipInvisible) || !list.ownerList() || list.index() == kNoIndex ||
                       !(list.ownerList()->componentFlags(list.index()) & cfInvisible);
  if (!((storageFlags & sfIncludeReadOnly) || (list.flags() & cfWriteAccess)) || !visible) return setting;
  RegTree* listKey = setting.createKey(list.name());
  if (!listKey) throw ECantAccessData(accessText(join(join(kSettingsBaseKey, name), list.name())));
  RegistryWriter writer(storageFlags);
  // The root is stored at position 0 and never marked as default, since within its own setting it
  // has no list to take either from.
  writer.storeComponent(*listKey, list, 0, false);
  writer.exportComponents(*listKey, list);
  return setting;
}

// Closes the key on every way out of a function, exceptions included. It cannot be copied, as two
// objects would then close the same key.
class OpenRegKey {
 public:
  OpenRegKey() = default;
  ~OpenRegKey() {
    if (key != kRegInvalidKey) RegCloseKey(key);
  }
  OpenRegKey(const OpenRegKey&) = delete;
  OpenRegKey& operator=(const OpenRegKey&) = delete;
  RegKey key = kRegInvalidKey;
};

}  // namespace

void CSettingImpl::exportList(const std::string& name, CPropList& list, int scope, int storageFlags) {
  const RegKey hive = SettingRegKey::hive(scope);
  OpenRegKey base;
  // The base key is created non-volatile even for a volatile export: other settings share it, and
  // the Windows registry does not allow a lasting key below a volatile one.
  const long result = RegCreateKey(hive, kSettingsBaseKey, kRegOptionNonVolatile, &base.key, nullptr);
  if (result != kRegSuccess) {
    settingError("%s: ERROR!!! Couldn't create root key (%s)(WinApi code: %ld).\n",
                 "zo::CSettingImpl::exportList", kSettingsBaseKey, result);
    throw ECantAccessData(accessText(kSettingsBaseKey));
  }
  // The tree is complete before the store is touched, so an exception while it is built leaves the
  // stored setting as it was.
  const RegTree setting = buildSettingTree(name, list, storageFlags);
  const uint32_t options = (storageFlags & sfVolatile) ? kRegOptionVolatile : kRegOptionNonVolatile;
  if (const long stored = RegReplaceTree(base.key, name, setting, options); stored != kRegSuccess) {
    settingError("%s: ERROR!!! Couldn't store the setting %s (WinApi code: %ld). The stored one is kept.\n",
                 "zo::CSettingImpl::exportList", join(kSettingsBaseKey, name).c_str(), stored);
    throw ECantAccessData(accessText(join(kSettingsBaseKey, name)));
  }
  // Reached only after the new setting is in place. The result is not looked at, because normally
  // there is nothing there to delete.
  RegDeleteTree(hive, kLegacyStagingBaseKey);
}

CPropList* CSettingImpl::importList(const std::string& name, int scope, int storageFlags,
                                    CPropList* parentList, uint16_t slot) {
  const FoundSetting setting = getPathAndName(name, storageFlags, scope);
  SettingRegKey key = openSetting(setting, scope);
  auto list = std::make_unique<CPropList>(setting.listName, nullptr, 0, cfReadAccess | cfWriteAccess);
  CPropList* root = list.get();
  if (parentList) {
    // The list is registered empty and filled afterwards. From here on the parent owns it; without
    // a parent the unique_ptr keeps it until reading is done, so an exception during the read
    // deletes it.
    parentList->registerComponent(root, slot);
    list.release();
  }
  RegistryReader reader(storageFlags);
  if (storageFlags & sfRaw) {
    reader.importListRaw(key, *root);
  } else {
    SettingRegKey listKey = openChild(key, setting.listName, join(setting.keyPath, setting.listName));
    reader.importSubkeys(listKey, *root);
  }
  // Hands a list without a parent to the caller. For a registered list the pointer was released
  // earlier and this does nothing.
  list.release();
  return root;
}

void CSettingImpl::updateSetting(const std::string& name, CPropList& list, int scope, int storageFlags) {
  const FoundSetting setting = getPathAndName(name, storageFlags, scope);
  SettingRegKey key = openSetting(setting, scope);
  RegistryReader reader(storageFlags);
  if (storageFlags & sfRaw) {
    reader.updateListRaw(key, list);
    return;
  }
  // Looked up under the target list's own name, so a setting stored from a list with a different
  // name is refused here.
  SettingRegKey listKey = openChild(key, list.name(), join(setting.keyPath, list.name()));
  const auto descriptor = listKey.readString("contentDescriptor");
  if (!descriptor)
    throw EIncompatibleComponents(
        printfText("No content descriptor detected for list '%s'", list.name().c_str()));
  // The descriptors must be equal byte for byte. The test comes before the first value is written,
  // so a mismatch leaves the list unchanged.
  if (*descriptor != list.contentDescriptor())
    throw EIncompatibleComponents(
        printfText("List '%s' defines a type descriptor of '%s' while the setting defines one of type '%s'",
                   list.name().c_str(), list.contentDescriptor().c_str(), descriptor->c_str()));
  const bool visible = !(storageFlags & sfSkipInvisible) || !list.ownerList() || list.index() == kNoIndex ||
                       !(list.ownerList()->componentFlags(list.index()) & cfInvisible);
  // A list that does not take part is left alone without an error, but only after the setting has
  // been found and its descriptor accepted.
  if (!((storageFlags & sfIncludeReadOnly) || (list.flags() & cfWriteAccess)) || !visible) return;
  if (storageFlags & sfListDriven)
    reader.updateListEx(listKey, list);
  else
    reader.updateList(listKey, list);
}

void CSettingImpl::deleteSetting(const std::string& name, int scope) {
  OpenRegKey base;
  if (RegOpenKey(SettingRegKey::hive(scope), kSettingsBaseKey, &base.key) != kRegSuccess)
    throw ECantAccessData(printfText("Couldn't open root key (%s)", kSettingsBaseKey));
  const long result = RegDeleteTree(base.key, name);
  if (result != kRegSuccess)
    throw ECantAccessData(
        printfText("Could not delete subkey '%s'. SHDeleteKey returned %ld", name.c_str(), result));
}

bool CSettingImpl::doesSettingExist(const std::string& name, int scope) {
  OpenRegKey key;
  // Only the setting's key is tested. The answer is also true for a setting that holds no list,
  // which an import would refuse.
  return RegOpenKey(SettingRegKey::hive(scope), join(kSettingsBaseKey, name), &key.key) == kRegSuccess;
}

std::string CSettingImpl::getContentDescriptor(const std::string& name, int scope, int storageFlags) {
  const FoundSetting setting = getPathAndName(name, storageFlags, scope);
  SettingRegKey key = openSetting(setting, scope);
  SettingRegKey listKey = openChild(key, setting.listName, join(setting.keyPath, setting.listName));
  const auto descriptor = listKey.readString("contentDescriptor");
  if (!descriptor)
    throw EIncompatibleComponents(
        printfText("No content descriptor detected for list '%s'", setting.listName.c_str()));
  // A missing descriptor and an empty one are told apart by the exception type, so a successful
  // return is never an empty text.
  if (descriptor->empty()) throw ECantAccessData(accessText(join(setting.keyPath, setting.listName)));
  return *descriptor;
}

}  // namespace zo
