// Restores a parsed setting document into an existing list or into a new one.
#include "setting_xml.h"

#include <algorithm>
#include <cstdlib>

#include "library.h"
#include "prop_list.h"
#include "prop_list_manager.h"
#include "property.h"
#include "setting_log.h"
#include "support/exceptions.h"
#include "value_text.h"

namespace zo {
namespace {

constexpr const char* kReader = "zo::CSettingXML::OnStartElement";
// Lists nested deeper than this are not created or entered: the tree stays walkable by every
// recursive operation of the model.
constexpr int kMaxListDepth = 256;
// A property created from a file gets at most this many values beyond those the file lists.
constexpr uint64_t kMaxUnlistedValues = 1024;
// A list created from a file gets at most this many slots beyond its entries in the file.
constexpr long long kMaxUnlistedSlots = 1024;

using AttributeList = std::vector<std::pair<std::string, std::string>>;
// A view of an element's attributes; lookups scan them, the first of a repeated name counts.
struct Attributes {
  const AttributeList* list;
};

// Copies nothing: the view, and the pointers find() returns from it, stay usable only while the
// node's attribute list lives unchanged.
Attributes collect(const AttributeList& attributes) { return Attributes{&attributes}; }

const std::string* find(const Attributes& attributes, const char* name) {
  for (const auto& [key, value] : *attributes.list)
    if (key == name) return &value;
  return nullptr;
}

// The fallback stands for a missing attribute only. One that is present without a leading number
// gives 0, so position="x" yields 0 where a missing position yields -1.
long long decimal(const std::string* text, long long fallback) {
  if (!text) return fallback;
  return std::strtoll(text->c_str(), nullptr, 10);
}

int constantNameToIndex(const std::string& key) {
  static const std::pair<const char*, int> kNames[] = {{"Max", kConstMax},
                                                       {"Min", kConstMin},
                                                       {"Inc", kConstStep},
                                                       {"Default", kConstDefault},
                                                       {"MaxBinaryBufferSize", kConstMaxBinarySize}};
  for (const auto& [name, id] : kNames)
    if (key == name) return id;
  // A key outside the table is taken as the decimal number of the constant; text without a leading
  // number gives 0.
  return static_cast<int>(std::strtol(key.c_str(), nullptr, 10));
}

// One value of the property's type from a text (decimal numbers; the text itself for strings).
Values oneValue(const CProperty& property, const std::string& text) {
  // The result holds exactly one entry, in texts for a string property and in cells otherwise. If
  // the text yields no number a zero cell stands in, and of several numbers the first is kept.
  Values values;
  values.type = property.valueType();
  if (values.type == vtString) {
    values.texts.push_back(text);
    return values;
  }
  std::vector<UValue> cells;
  parseNumbers(values.type, text, false, cells);
  values.cells.push_back(cells.empty() ? UValue{} : cells.front());
  return values;
}

// Direct child elements (of one name, or all); jumps over their subtrees, so each node is seen once.
uint32_t countChildren(const SettingDocument& document, uint32_t nodeIndex, const char* name) {
  uint32_t count = 0;
  const auto& nodes = document.nodes;
  // The step is at least one, so a node whose subtreeEnd does not lie beyond it cannot stall the
  // loop. With children at 3 (subtreeEnd 6) and 6 (subtreeEnd 9) under a node that ends at 9, i
  // runs 3, 6, 9 and two children are seen.
  for (uint32_t i = nodeIndex + 1; i < nodes[nodeIndex].subtreeEnd;
       i = std::max(i + 1, nodes[i].subtreeEnd)) {
    if (nodes[i].kind == SettingDocument::NodeKind::Element && (!name || nodes[i].name == name)) ++count;
  }
  return count;
}

// Constants are read through the same index argument as values, so the limit goes into one cell
// and is then written like an ordinary value. An exception raised here leaves
// assignPropValChecked, as handlers of the same try do not catch for one another.
void clipToConstant(CProperty& property, int constant, int index) {
  UValue cell{};
  ValBuffer buffer{property.valueType(), 1, &cell};
  property.getVal(buffer, constant);
  property.setVal(kLibraryRights, buffer, index);
}

// True when list is inner or one of its owners.
bool encloses(const CPropList& outer, const CPropList& inner) {
  for (const CPropList* list = &inner; list; list = list->ownerList())
    if (list == &outer) return true;
  return false;
}

// The property's default value at index; in a derived list the entry goes back to its base's,
// which may destroy the property (callers check its life token).
void useDefault(CProperty& property, int index) {
  CPropList* owner = property.ownerList();
  const UValue* value = property.propShared().constant(kConstDefault);
  // The default constant is written directly only where no base can supply the value: in a
  // property without an owner, or in a list that is not derived.
  if (value && (!owner || !owner->baseList())) {
    Values values;
    values.type = property.valueType();
    values.cells.push_back(*value);
    property.setVal(kLibraryRights, values, index);
  } else if (owner && property.index() != kNoIndex) {
    owner->restoreDefault(property.index(), kLibraryRights);
  } else if (property.flags() & cfAlwaysForceClone) {
    // Reached when no owner's slot can be restored. Without this flag the value simply stays as it
    // was.
    property.restoreDefault(kLibraryRights);
  }
}

}  // namespace

// Hands the text to setVal as a string, whatever the property's type, and returns true only if
// that text was accepted. An invalid value falls back to the default and one out of range is
// clipped, both with a warning and the result false. With a maximum of 100, the text "250" raises
// EValTooLarge and 100 is stored.
bool assignPropValChecked(CProperty& property, const std::string& text, int index) {
  constexpr const char* kFunction = "zo::assignPropValChecked";
  Values values;
  values.type = vtString;
  values.texts.push_back(text);
  try {
    property.setVal(kLibraryRights, values, index);
    return true;
  } catch (const EInvalidValue&) {
    if (property.propShared().hasDictionary())
      settingWarning(
          "%s(%s): WARNING! This property defines a translation dictionary, that doesn't contain the value "
          "specified. Using default.\n",
          kFunction, property.name().c_str());
    else
      settingWarning("%s(%s): WARNING! The value '%.64s' of the setting is no valid value of this property. Using "
                     "default.\n",
                     kFunction, property.name().c_str(), text.c_str());
    useDefault(property, index);
  } catch (const EValTooLarge& e) {
    // Clipping moves the limit in a single cell, which cannot carry a shortened text, so a string
    // that is too large is reported and not repaired.
    if (property.valueType() == vtString) {
      settingError(
          "%s(%s): ERROR!!! Setting this property raise an internal exception (%s(%d)) the data from the "
          "setting does not match the data expected by / allowed for this property. Its update might be "
          "incomplete.\n",
          kFunction, property.name().c_str(), e.message().c_str(), e.code());
      return false;
    }
    settingWarning(
        "%s(%s): WARNING! This property defines a max. value, that is smaller than the value stored in "
        "the setting. Clipping to maximum.\n",
        kFunction, property.name().c_str());
    clipToConstant(property, kConstMax, index);
  } catch (const EValTooSmall&) {
    settingWarning(
        "%s(%s): WARNING! This property defines a min. value, that is larger than the value stored in "
        "the setting. Clipping to minimum.\n",
        kFunction, property.name().c_str());
    clipToConstant(property, kConstMin, index);
  } catch (const EComponent& e) {
    settingError(
        "%s(%s): ERROR!!! Setting this property raise an internal exception (%s(%d)) the data from the "
        "setting does not match the data expected by / allowed for this property. Its update might be "
        "incomplete.\n",
        kFunction, property.name().c_str(), e.message().c_str(), e.code());
  }
  return false;
}

// With a list the object updates it; with null it imports, and the first PropList element taken
// makes the root. An import has no existing root to compare, so m_rootHandled starts true. The
// parent list and slot matter only for an import, the name check only for an update.
CSettingXML::CSettingXML(std::string settingName, CPropList* list, int storageFlags, CPropList* parentList,
                         uint16_t slot, bool checkRootName)
    : m_settingName(std::move(settingName)),
      m_flags(storageFlags),
      m_checkRootName(checkRootName),
      m_rootHandled(list == nullptr),
      m_currentList(list),
      m_root(list),
      m_parentList(parentList),
      m_slotInParent(slot) {}

CSettingXML::~CSettingXML() = default;

// Passes ownership to the caller. The result is null after an update, after an import into a
// parent list, which then owns the root, and on a second call. If the walk stopped on an
// exception, a root built up to that point is still returned, so the recorded error has to be
// looked at too.
CPropList* CSettingXML::releaseNewRoot() { return m_newRoot.release(); }

// An Ezo exception ends the walk and is kept as code and text. What was written before it stays in
// the list; nothing is rolled back. Exceptions of other types pass through to the caller.
void CSettingXML::apply(const SettingDocument& document) {
  try {
    walk(document);
  } catch (const Ezo& e) {
    RecordException(e.code(), e.message());
  }
}

void CSettingXML::RecordException(int code, const std::string& text) {
  // Code 0 is stored as -1, so the code is nonzero after any recorded exception.
  m_errorCode = code != 0 ? code : -1;
  m_errorText = text;
}

// Replays the tree as start, text and end events, without recursion.
void CSettingXML::walk(const SettingDocument& document) {
  const auto& nodes = document.nodes;
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    // Nodes stand in document order and subtreeEnd is the first index behind the subtree, so
    // elements ending at or before i are closed before node i is handled, innermost first. If
    // element 1 and its child 2 both end at 4, then at i = 4 the end of 2 is reported, then that
    // of 1.
    while (!open.empty() && nodes[open.back()].subtreeEnd <= i) {
      onEndElement(nodes[open.back()]);
      open.pop_back();
    }
    if (nodes[i].kind == SettingDocument::NodeKind::Text) {
      // A text node keeps its characters in name. It gets no end event and therefore does not go
      // on the stack.
      onCharacterData(nodes[i].name);
      continue;
    }
    // The parent is taken before the push, while the top of the stack is still the enclosing
    // element.
    onStartElement(document, i, open.empty() ? nullptr : &nodes[open.back()]);
    open.push_back(i);
  }
  // Elements that reach to the end of the document have no later node to close them, so their end
  // events are sent here.
  while (!open.empty()) {
    onEndElement(nodes[open.back()]);
    open.pop_back();
  }
}

CSettingXML::Tag CSettingXML::GetTagType(const std::string& name) {
  static const std::pair<const char*, Tag> kTags[] = {{"PropList", Tag::PropList},
                                                      {"Property", Tag::Property},
                                                      {"Value", Tag::Value},
                                                      {"ConstantsDictEntry", Tag::ConstantsDictEntry},
                                                      {"TranslationDictEntry", Tag::TranslationDictEntry},
                                                      {"DisplayName", Tag::DisplayName},
                                                      {"DocString", Tag::DocString}};
  // Set for unknown names too, so it tells that the document had an element, not that one was
  // understood.
  m_elementSeen = true;
  for (const auto& [text, tag] : kTags)
    if (name == text) return tag;
  return Tag::Unknown;
}

void CSettingXML::onStartElement(const SettingDocument& document, uint32_t nodeIndex, const Node* parent) {
  const Node& node = document.nodes[nodeIndex];
  const Tag tag = GetTagType(node.name);
  // Inside an unknown element each start is counted, even of a known tag, and onEndElement takes
  // one off per end. Both methods must test this counter before m_ignoredListDepth, or the counts
  // of an unknown element inside an ignored list would no longer match. Only the outermost unknown
  // element is warned about.
  if (m_unrecognizedDepth > 0 || tag == Tag::Unknown) {
    if (m_unrecognizedDepth == 0)
      settingWarning("%s: Unrecognized tag: %s.\n", "zo::CSettingXML::GetTagType", node.name.c_str());
    ++m_unrecognizedDepth;
    return;
  }
  if (m_ignoredListDepth > 0) {
    // Only nested PropList elements are counted, because onEndElement counts down on their ends
    // alone; properties and values inside an ignored list pass without effect.
    if (tag == Tag::PropList) ++m_ignoredListDepth;
    return;
  }
  switch (tag) {
    case Tag::Property:
      startProperty(document, nodeIndex);
      break;
    case Tag::PropList:
      startPropList(document, nodeIndex);
      break;
    case Tag::DocString:
      SetTextFeature(node, parent, sfDocStrings, true);
      break;
    case Tag::DisplayName:
      SetTextFeature(node, parent, sfDisplayNames, false);
      break;
    case Tag::Value:
      startValue(node);
      break;
    case Tag::TranslationDictEntry:
      startTranslationEntry(node);
      break;
    case Tag::ConstantsDictEntry:
      startConstantsEntry(node);
      break;
    case Tag::Unknown:
      break;
  }
}

bool CSettingXML::storedFlagsSkip(const std::vector<std::pair<std::string, std::string>>& attributes,
                                  const std::string& name) {
  // Nothing is skipped when read-only entries are included and invisible ones are not excluded.
  // Under any other combination the stored flags must show write access and must not show
  // cfInvisible.
  if ((m_flags & sfIncludeReadOnly) && !(m_flags & sfSkipInvisible)) return false;
  const Attributes map = collect(attributes);
  const std::string* flags = find(map, "flags");
  // An entry without stored flags is let through. A compact setting gets no warning for it.
  if (!flags) {
    if (!(m_flags & sfCompact))
      settingWarning(
          "%s: WARNING! No flags stored in file for component %s(storage flags: 0x%08x). Continue "
          "processing component.\n",
          kReader, name.c_str(), static_cast<unsigned>(m_flags));
    return false;
  }
  const long long stored = decimal(flags, 0);
  return !(stored & cfWriteAccess) || (stored & cfInvisible);
}

// The live entry decides, not the flags a file claims: an update never writes into an entry that
// an export would leave out for its rights or visibility.
bool CSettingXML::liveEntryTakesPart(uint16_t index) {
  CComponent* entry = m_currentList->componentAt(index, false);
  if (!entry) return false;
  // Flags of the entry and of its slot are joined, so write access from either one is enough, and
  // either one can hide the entry.
  const int flags = entry->flags() | m_currentList->componentFlags(index);
  if (!(m_flags & sfIncludeReadOnly) && !(flags & cfWriteAccess)) return false;
  if ((m_flags & sfSkipInvisible) && (flags & cfInvisible)) return false;
  return true;
}

// Chooses the target for the child elements that follow: a new property kept in m_newProperty, a
// live one named by m_currentSlot, or none. The children reach it through currentProperty(), and
// endProperty() finishes it.
void CSettingXML::startProperty(const SettingDocument& document, uint32_t nodeIndex) {
  const Node& node = document.nodes[nodeIndex];
  const Attributes attributes = collect(node.attributes);
  const std::string* nameAttr = find(attributes, "name");
  const std::string name = nameAttr ? *nameAttr : std::string();
  // The property counts as ignored from the start, so each early return below leaves its children
  // without a target. Only the two accepting paths clear these flags.
  m_propertyIgnored = true;
  m_skipValues = true;
  m_currentSlot = -1;
  if (storedFlagsSkip(node.attributes, name) || !m_currentList) return;
  const uint32_t valueElements = countChildren(document, nodeIndex, "Value");
  const HOBJ handle = m_currentList->indexOf(name, false);
  if (handle == INVALID_ID) {
    if (!(m_flags & sfCreateMissing)) {
      settingWarning("%s: Property '%s' ignored while updating setting.\n", kReader, name.c_str());
      return;
    }
    // A missing position gives -1, which endProperty() passes on as 0xFFFF instead of a slot.
    m_currentSlot = static_cast<int16_t>(static_cast<uint16_t>(decimal(find(attributes, "position"), -1)));
    m_newProperty = BuildProperty(node, valueElements);
    m_valueLimit = m_newProperty->valueCount() + valueElements;
    m_skipValues = false;
    m_propertyIgnored = false;
    m_dictionaryNotCleared = false;
    return;
  }
  // The low 16 bits of the handle are the slot in the current list.
  const auto index = static_cast<uint16_t>(handle & 0xFFFF);
  CComponent* entry = m_currentList->componentAt(index, false);
  if (entry && (entry->flags() & cfDisallowSerialize)) {
    settingWarning(
        "%s: WARNING! Component %s does specify the 'cfDisallowSerialize' flag. This might be due to an "
        "old setting. Ignoring feature.\n",
        kReader, name.c_str());
    return;
  }
  if (!entry || !entry->isProperty()) {
    settingWarning("%s: Property '%s' is no property in list %s. Ignored.\n", kReader, name.c_str(),
                   m_currentList->name().c_str());
    return;
  }
  if (!liveEntryTakesPart(index)) {
    settingWarning("%s: Property '%s' may not be written by this setting. Ignored.\n", kReader, name.c_str());
    return;
  }
  // In a derived list the entry goes back to its base and stays ignored, so Value elements listed
  // with it cannot overwrite the restored state. In a list without a base the attribute has no
  // effect and the listed values are written.
  if (decimal(find(attributes, "default"), 0) != 0 && m_currentList->baseList()) {
    m_currentList->restoreDefault(index, kLibraryRights);
    return;
  }
  m_currentSlot = index;
  // Present values plus listed ones: a property with 4 values and 3 Value elements takes indexes 0
  // to 6, as far as maxValCount() allows.
  m_valueLimit = static_cast<CProperty*>(entry)->valueCount() + valueElements;
  m_skipValues = false;
  m_propertyIgnored = false;
  // The live property may already have a dictionary; startTranslationEntry() removes it when the
  // first complete entry arrives. A new property has none to remove.
  m_dictionaryNotCleared = true;
}

std::unique_ptr<CProperty> CSettingXML::BuildProperty(const Node& node, uint32_t valueElements) {
  const Attributes attributes = collect(node.attributes);
  const std::string* name = find(attributes, "name");
  const std::string* format = find(attributes, "formatString");
  const auto size = static_cast<uint64_t>(std::max<long long>(0, decimal(find(attributes, "size"), 0)));
  // The size is a claim of the file, so it is capped by the larger of the listed Value elements
  // and kMaxUnlistedValues. A size of 1000000 with 3 elements creates 1024 values, a size of 5000
  // with 2000 elements creates 2000. A negative size was raised to 0 before.
  const uint64_t count = std::min<uint64_t>(size, std::max<uint64_t>(valueElements, kMaxUnlistedValues));
  return std::unique_ptr<CProperty>(createProperty(
      static_cast<int>(decimal(find(attributes, "valType"), vtString)), name ? *name : std::string(), nullptr,
      static_cast<uint32_t>(count), static_cast<int>(decimal(find(attributes, "flags"), 3)),
      format ? *format : std::string()));
}

// The text in why is a format that takes two strings, the reader and the list name; null ignores
// the list without a message. The depth of 1 stands for the list whose start is being handled, so
// its own end brings the counter back to 0.
void CSettingXML::ignoreList(const char* why, const std::string& name) {
  m_ignoredListDepth = 1;
  if (why) settingWarning(why, kReader, name.c_str());
}

void CSettingXML::startPropList(const SettingDocument& document, uint32_t nodeIndex) {
  const Node& node = document.nodes[nodeIndex];
  const Attributes attributes = collect(node.attributes);
  const std::string* nameAttr = find(attributes, "name");
  const std::string name = nameAttr ? *nameAttr : std::string();
  // This applies to the root as well: if its stored flags exclude it, the whole tree below it is
  // passed over without a message.
  if (storedFlagsSkip(node.attributes, name)) {
    ignoreList(nullptr, name);
    return;
  }
  const uint32_t childElements = countChildren(document, nodeIndex, nullptr);
  // The order of the tests carries the state. No root yet means an import, a root not yet handled
  // means an update whose identity must be checked first, and after that a PropList is an entry of
  // the current list.
  if (!m_root) {
    startRootOfImport(node, childElements);
  } else if (!m_rootHandled) {
    startRootOfUpdate(node);
  } else if (!m_currentList) {
    ignoreList(nullptr, name);
  } else if (m_listDepth >= kMaxListDepth) {
    ignoreList("%s: List '%s' nested too deeply. Ignored.\n", name);
  } else {
    enterEntryList(document, nodeIndex);
  }
}

void CSettingXML::startRootOfImport(const Node& node, uint32_t childElements) {
  const Attributes attributes = collect(node.attributes);
  const std::string* name = find(attributes, "name");
  // A negative size becomes 0, and a large one is held to the child elements plus
  // kMaxUnlistedSlots, then to 0xFFFF. A size of 500000 with 10 child elements gives 1034 slots.
  const auto size =
      std::clamp<long long>(decimal(find(attributes, "size"), 0), 0, childElements + kMaxUnlistedSlots);
  auto list = std::make_unique<CPropList>(name ? *name : std::string(), nullptr,
                                          static_cast<uint32_t>(std::min<long long>(size, 0xFFFF)),
                                          static_cast<int>(decimal(find(attributes, "flags"), 3)));
  if (const std::string* descriptor = find(attributes, "contentDescriptor"))
    list->setContentDescriptor(*descriptor);
  // These two pointers only observe the list. Ownership goes to the parent list if one was given,
  // otherwise to m_newRoot.
  m_root = list.get();
  m_currentList = list.get();
  if (m_parentList) {
    m_parentList->registerComponent(list.get(), m_slotInParent);  // on failure the list dies with `list`
    list.release();
  } else {
    m_newRoot = std::move(list);
  }
}

void CSettingXML::startRootOfUpdate(const Node& node) {
  const Attributes attributes = collect(node.attributes);
  // A content descriptor in the file takes precedence and must equal that of the list. The name is
  // compared only when the file has no descriptor and the check was requested. A mismatch throws,
  // which ends the walk in apply().
  if (const std::string* descriptor = find(attributes, "contentDescriptor")) {
    if (*descriptor != m_root->contentDescriptor())
      throw EIncompatibleComponents(
          printfText("List '%s' defines a type descriptor of '%s' while the setting defines one of type '%s'",
                     m_root->name().c_str(), m_root->contentDescriptor().c_str(), descriptor->c_str()));
  } else if (m_checkRootName) {
    const std::string* name = find(attributes, "name");
    if (!name || *name != m_root->name()) throw ECantAccessData("Can't access data '" + m_settingName + "'");
  }
  m_rootHandled = true;
}

void CSettingXML::enterEntryList(const SettingDocument& document, uint32_t nodeIndex) {
  const Node& node = document.nodes[nodeIndex];
  const Attributes attributes = collect(node.attributes);
  const std::string* nameAttr = find(attributes, "name");
  const std::string name = nameAttr ? *nameAttr : std::string();
  const HOBJ handle = m_currentList->indexOf(name, false);
  if (handle != INVALID_ID) {
    const auto index = static_cast<uint16_t>(handle & 0xFFFF);
    CComponent* entry = m_currentList->componentAt(index, false);
    if (!entry || !entry->isList()) {
      settingWarning("%s(%d): WARNING!!! Current list pointer just became invalid...\n", kReader, __LINE__);
      ignoreList(nullptr, name);
      return;
    }
    if ((entry->flags() & cfDisallowSerialize) || !liveEntryTakesPart(index)) {
      ignoreList("%s: List '%s' may not be written by this setting. Ignored.\n", name);
      return;
    }
    // Entering only moves the pointer. endPropList() comes back through ownerList(), and
    // m_listDepth counts the lists entered below the root.
    m_currentList = static_cast<CPropList*>(entry);
    ++m_listDepth;
    return;
  }
  if (!(m_flags & sfCreateMissing)) {
    ignoreList("%s: List '%s' ignored while updating setting.\n", name);
    return;
  }
  CPropList* created =
      BuildAndRegisterPropList(node, static_cast<int>(decimal(find(attributes, "position"), -1)),
                               countChildren(document, nodeIndex, nullptr));
  if (!created) {
    settingWarning("%s(%d): WARNING!!! Current list pointer just became invalid...\n", kReader, __LINE__);
    ignoreList(nullptr, name);
    return;
  }
  m_currentList = created;
  ++m_listDepth;
}

CPropList* CSettingXML::BuildAndRegisterPropList(const Node& node, int position, uint32_t childElements) {
  const Attributes attributes = collect(node.attributes);
  const std::string* nameAttr = find(attributes, "name");
  const std::string name = nameAttr ? *nameAttr : std::string();
  const std::string* parent = find(attributes, "parent");
  std::unique_ptr<CPropList> list;
  if ((m_flags & sfDerivedLists) && parent && *parent != "none") {
    // Looks for the base from the current list outwards, so the nearest scope that knows the name
    // decides. If the hit is no list or may not serve as base, the search stops there and a plain
    // list is made.
    for (CPropList* scope = m_currentList; scope && !list; scope = scope->ownerList()) {
      const HOBJ found = scope->findComponent(*parent, 4 | 8, -1);
      if (found == INVALID_ID) continue;
      CComponent& base = decodeComponentHandle(decodeListHandle(found), found, false);
      if (!base.isList()) break;
      // encloses() also accepts equality, so neither the current list nor any of its owners can
      // become the base of a list placed inside it.
      if (encloses(static_cast<CPropList&>(base), *m_currentList)) {
        settingWarning(
            "%s: List '%s' cannot be derived from '%s', which would contain it. Made as a plain list.\n",
            "zo::CSettingXML::BuildAndRegisterPropList", name.c_str(), parent->c_str());
        break;
      }
      // On this path the size and flags attributes of the file are not used; they shape only a
      // plain list.
      list.reset(static_cast<CPropList&>(base).derive(nullptr, name.c_str()));
    }
  }
  if (!list) {
    const auto size = std::clamp<long long>(decimal(find(attributes, "size"), 0), 0,
                                            std::min<long long>(childElements + kMaxUnlistedSlots, 0xFFFF));
    // Without an owner until registered: a list that fails to register must not touch its would-be owner.
    list = std::make_unique<CPropList>(name, nullptr, static_cast<uint32_t>(size),
                                       static_cast<int>(decimal(find(attributes, "flags"), 3)));
  }
  try {
    // A missing position arrives as -1 and turns into 0xFFFF, the same value endProperty() passes
    // for a property without a slot.
    m_currentList->registerComponent(list.get(), static_cast<uint16_t>(position));
  } catch (const Ezo& e) {
    settingWarning("%s: Exception caught (%s/%d). Object deleted.\n",
                   "zo::CSettingXML::BuildAndRegisterPropList", e.message().c_str(), e.code());
    // The list is still held by the unique_ptr and dies here. Passing the exception on ends the
    // whole walk, not just this list.
    throw;
  }
  return list.release();
}

// Looks the property up anew for each element, because a value that falls back to its default may
// destroy the property and leave a kept pointer dangling. A new property comes first, since it is
// not in the list until endProperty() registers it.
CProperty* CSettingXML::currentProperty() {
  if (m_skipValues) return nullptr;
  if (m_newProperty) return m_newProperty.get();
  if (m_currentSlot < 0 || !m_currentList) return nullptr;
  return m_currentList->getWritableProperty(static_cast<uint16_t>(m_currentSlot), kLibraryRights);
}

void CSettingXML::startValue(const Node& node) {
  CProperty* property = currentProperty();
  if (!property || (m_flags & sfNoValues)) return;
  const Attributes attributes = collect(node.attributes);
  const std::string* indexAttr = find(attributes, "index");
  if (!indexAttr) return;
  const auto index = static_cast<int>(decimal(indexAttr, 0));
  // As an unsigned number a negative index is huge, -1 becoming 4294967295, so the comparisons
  // below reject it together with indexes that are too large.
  const auto unsignedIndex = static_cast<uint32_t>(index);
  // A file may grow a property only by the values it lists, whatever index it names.
  if (unsignedIndex >= property->maxValCount() || unsignedIndex >= m_valueLimit) {
    settingWarning("%s: Detected invalid(too large) value index(%d, max: %d) for property '%s'. Skipped.\n",
                   kReader, index, static_cast<int>(std::min(property->maxValCount(), m_valueLimit) - 1),
                   property->name().c_str());
    return;
  }
  if (const std::string* val = find(attributes, "val")) {
    assignPropValChecked(*property, *val, index);
    return;
  }
  // Without a val attribute the value is the text between the tags. An m_valueIndex of 0 or more
  // tells onCharacterData() to collect and onEndElement() to write.
  m_valueIndex = index;
  m_text.clear();
}

void CSettingXML::startTranslationEntry(const Node& node) {
  CProperty* property = currentProperty();
  if (!property || !(m_flags & sfTranslationDict)) return;
  // Only the property that owns its shared part may change it; through any other one the entry
  // would also reach the properties it shares with. The same rule guards constants and texts
  // below.
  if (property->shared().owner() != property) return;
  const Attributes attributes = collect(node.attributes);
  const std::string* key = find(attributes, "key");
  const std::string* value = find(attributes, "value");
  if (!key || !value) {
    settingError("%s: ERROR! Detected invalid translation dictionary entry for element '%s'.\n", kReader,
                 property->name().c_str());
    return;
  }
  // The old table goes once per property and only when a complete entry has arrived, so a file
  // without entries leaves the live dictionary in place.
  if (m_dictionaryNotCleared) {
    property->removeTranslationTable();
    m_dictionaryNotCleared = false;
  }
  const Values values = oneValue(*property, *value);
  UValue cell = values.cells.empty() ? UValue{} : values.cells.front();
  // The cell borrows the characters held by values, which must therefore live until the
  // registration has returned.
  if (property->valueType() == vtString) cell.pStr = const_cast<char*>(values.texts.front().c_str());
  property->registerTranslationEntry(*key, cell);
}

void CSettingXML::startConstantsEntry(const Node& node) {
  CProperty* property = currentProperty();
  if (!property || !(m_flags & sfConstants)) return;
  if (property->shared().owner() != property) return;
  const Attributes attributes = collect(node.attributes);
  const std::string* key = find(attributes, "key");
  const std::string* value = find(attributes, "value");
  if (!key || !value) {
    settingError("%s: ERROR! Detected invalid translation dictionary entry for element '%s'.\n", kReader,
                 property->name().c_str());
    return;
  }
  const int id = constantNameToIndex(*key);
  try {
    // For a string property oneValue() would deliver a text, so the maximum size, which is a
    // number, goes through its own setter.
    if (property->valueType() == vtString && id == kConstMaxBinarySize)
      property->setBinarySizeMax(static_cast<uint32_t>(std::strtol(value->c_str(), nullptr, 10)),
                                 kLibraryRights);
    else
      property->setVal(kLibraryRights, oneValue(*property, *value), id);
  } catch (const EComponent& e) {
    // A refused constant is logged and the walk goes on, unlike a failed registration, which ends
    // it.
    settingError("%s(%s): ERROR!!! Constant %d of the setting was refused (%s(%d)).\n", kReader,
                 property->name().c_str(), id, e.message().c_str(), e.code());
  }
}

void CSettingXML::SetTextFeature(const Node& node, const Node* parent, int mask, bool docString) {
  if (!(m_flags & mask) || !parent) return;
  CComponent* target = nullptr;
  // The text belongs to the element directly around it. Under a PropList that is the current list,
  // under a Property the one startProperty() chose; under any other parent the text is dropped.
  if (parent->name == "PropList") {
    target = m_currentList;
  } else if (parent->name == "Property") {
    if (m_propertyIgnored) return;
    target = currentProperty();
  }
  if (!target) return;
  const Attributes attributes = collect(node.attributes);
  const std::string* value = find(attributes, "value");
  if (!value || target->shared().owner() != target) return;
  const bool changed = docString ? target->shared().setDocString(*value, target)
                                 : target->shared().setDisplayName(*value, target);
  // Listeners hear of it only when the stored text really changed.
  if (changed) target->onChanged(true, false, false, false);
}

void CSettingXML::onEndElement(const Node& node) {
  if (m_unrecognizedDepth > 0) {
    --m_unrecognizedDepth;
    return;
  }
  if (m_ignoredListDepth > 0) {
    // The end of the ignored list itself takes the counter from 1 to 0 and returns here.
    // endPropList() is not called for it, which is right because m_currentList was not moved at
    // its start.
    if (node.name == "PropList") --m_ignoredListDepth;
    return;
  }
  if (node.name == "PropList") {
    endPropList();
  } else if (node.name == "Value" && m_valueIndex >= 0) {
    // A value given as text can be written only now, when all of its pieces have been collected.
    CProperty* property = currentProperty();
    if (property)
      assignPropValChecked(*property, m_text, m_valueIndex);
    else
      settingError(
          "%s(%d): Invalid property pointer detected while expecting to write value '%s' at index %d.\n",
          "zo::CSettingXML::OnEndElement", __LINE__, m_text.c_str(), m_valueIndex);
    // Closes the collection, so that white space between later elements is not gathered.
    m_valueIndex = -1;
    m_text.clear();
  } else if (node.name == "Property") {
    endProperty();
  }
}

void CSettingXML::endPropList() {
  // The root is not left, so m_currentList still points to it after its end tag and its owner is
  // not touched.
  if (!m_currentList || m_currentList == m_root) return;
  m_currentList = m_currentList->ownerList();
  --m_listDepth;
  if (!m_currentList)
    settingWarning("%s(%d): WARNING!!! Current list pointer just became invalid...\n",
                   "zo::CSettingXML::OnEndElement", __LINE__);
}

void CSettingXML::endProperty() {
  // Registration waits for the end tag, so a new property enters the list with its values,
  // constants and texts already set.
  if (m_newProperty && m_currentList) {
    try {
      m_currentList->registerComponent(
          m_newProperty.get(), m_currentSlot < 0 ? uint16_t{0xFFFF} : static_cast<uint16_t>(m_currentSlot));
      // The list owns the property only after registerComponent() has returned, so ownership is
      // given up here and not earlier. If it throws, the property is deleted and the exception
      // ends the walk.
      m_newProperty.release();
    } catch (const Ezo& e) {
      settingWarning("%s: Exception caught (%s/%d). Object deleted.\n", "zo::CSettingXML::OnEndElement",
                     e.message().c_str(), e.code());
      m_newProperty.reset();
      throw;
    }
  }
  m_newProperty.reset();
  // With no new property and slot -1, currentProperty() gives null, so elements between two
  // properties find no target although m_skipValues is cleared.
  m_currentSlot = -1;
  m_skipValues = false;
  m_propertyIgnored = false;
}

void CSettingXML::onCharacterData(const std::string& text) {
  // Appends, because the text of one value may arrive in several nodes. Text outside an open value
  // is dropped.
  if (m_valueIndex >= 0) m_text += text;
}

}  // namespace zo
