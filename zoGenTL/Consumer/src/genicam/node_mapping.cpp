// Node-to-property mapping: categories become lists, value nodes typed properties, commands methods.

#include "driver_framework/device_error_codes.h"
#include "genicam_adapter.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {

// Beginner, Expert and Guru keep their numeric value. Invisible and undefined values end up as 3,
// so the result stays within 0 to 3.
int GenApiVisibilityToCompVisibility(gapi::EVisibility v) {
  return (v == gapi::Beginner || v == gapi::Expert || v == gapi::Guru) ? static_cast<int>(v) : 3;
}

// Shifts the GenApi value up by one so that 0 can stand for no representation, which is also the
// result for values outside the range. Boolean, with the value 2, becomes 3.
int GenApiRepresentationToCompRepresentation(gapi::ERepresentation r) {
  return (r >= gapi::Linear && r <= gapi::MACAddress) ? static_cast<int>(r) + 1 : 0;
}

}  // namespace

// The position of a name is the index CreateCategoryElementsByIndex accepts, so inserting or
// reordering names changes what existing indexes select. The table is built on the first call, and
// the returned reference stays valid afterwards.
const std::vector<std::string>& CategoryNameTable() {
  static const std::vector<std::string> names{
      "ImageFormatControl", "AcquisitionControl", "CounterAndTimerControl", "EventControl",
      "AnalogControl",      "LUTControl",         "GenICamControl",         "TransportLayerControl",
      "UserSetControl",     "ChunkDataControl",   "FileAccessControl",      "ColorTransformationControl",
      "ActionControl",      "DeviceControl",      "DigitalIOControl"};
  return names;
}

// A null log turns the call into a no-op, so catch blocks can pass their writer unchecked. The
// finished text goes to the writer as a "%s" argument, which keeps percent signs in an exception
// description from being taken as format specifiers.
void LogGenApiException(const gapi::GenericException& e, const char* functionName, int line, LogMsgWriter* log,
                        const std::string& extra) {
  if (!log) return;
  const std::string text = FormatString("GenApi exception: %s.%s", e.GetDescription(), extra.c_str());
  log->writeError("%s(%d): %s\n", functionName, line, text.c_str());
}

// Builds the doc string from the description, or from the tooltip if that is empty, and then adds
// what the interface type offers. A description "Exposure time" with the unit "us" gives "Exposure
// time (us)"; an enumeration gets one extra line per entry. Types without a representation of
// their own keep 0.
void SetComponentDocFromNode(ComponentRef comp, gapi::INode* node) {
  std::string doc = node->GetDescription();
  if (doc.empty()) doc = node->GetToolTip();
  int representation = 0;
  switch (node->GetPrincipalInterfaceType()) {
    case gapi::intfIInteger: {
      gapi::CIntegerPtr p(node);
      if (!p->GetUnit().empty()) doc += " (" + p->GetUnit() + ")";
      representation = GenApiRepresentationToCompRepresentation(p->GetRepresentation());
      break;
    }
    case gapi::intfIFloat: {
      gapi::CFloatPtr p(node);
      if (!p->GetUnit().empty()) doc += " (" + p->GetUnit() + ")";
      representation = GenApiRepresentationToCompRepresentation(p->GetRepresentation());
      break;
    }
    case gapi::intfIBoolean:
      // Same number that GenApiRepresentationToCompRepresentation yields for Boolean (2 + 1),
      // because a boolean node has no representation to query.
      representation = 3;
      break;
    case gapi::intfIEnumeration: {
      gapi::CEnumerationPtr p(node);
      gapi::StringList_t symbolics;
      p->GetSymbolics(symbolics);
      for (const auto& symbolic : symbolics) {
        gapi::CEnumEntryPtr entry = p->GetEntryByName(symbolic);
        if (!entry) continue;
        std::string text = entry->GetNode()->GetDescription();
        if (text.empty()) text = entry->GetNode()->GetToolTip();
        doc += "\n" + entry->GetSymbolic() + ": " + text;
      }
      break;
    }
    default:
      break;
  }
  comp.setDocString(doc);
  // An empty display name is not passed on, so the component keeps the one it has.
  if (!node->GetDisplayName().empty()) comp.setDisplayName(node->GetDisplayName());
  comp.setVisibility(GenApiVisibilityToCompVisibility(node->GetVisibility()));
  comp.setRepresentation(representation);
}

namespace {

// Lowers the creation depth again on every way out.
class CreationScope {
 public:
  // A counter instead of a flag lets creation calls nest: CreateFeatures can hold one scope while
  // a callee opens another. OnPropertyChanged ignores changes as long as the depth is above 0, so
  // values set while components are built are not written to the nodes.
  explicit CreationScope(int32_t& depth) : m_depth(depth) { ++m_depth; }
  ~CreationScope() { --m_depth; }
  // A copy would lower the depth a second time, hence no copying.
  CreationScope(const CreationScope&) = delete;
  CreationScope& operator=(const CreationScope&) = delete;

 private:
  int32_t& m_depth;
};

}  // namespace

// Bits are only added here, so a node hidden by its access mode stays hidden whatever its
// visibility says. RefreshComponent calls this again later and carries over just the access,
// visibility and not-implemented bits.
int GenICamAdapter::GetComponentFlags(gapi::INode* node) const {
  int flags = 0;
  switch (node->GetAccessMode()) {
    case gapi::NI: flags |= cfInvisible | cfNotImplemented; break;
    case gapi::NA: flags |= cfReadAccess | cfInvisible; break;
    case gapi::WO: flags |= cfWriteAccess; break;
    case gapi::RO: flags |= cfReadAccess; break;
    case gapi::RW: flags |= cfReadAccess | cfWriteAccess; break;
    default: break;
  }
  if (node->GetVisibility() == gapi::Invisible) flags |= cfInvisible;
  switch (node->GetPrincipalInterfaceType()) {
    case gapi::intfIRegister: flags |= cfContainsBinaryData | cfAlwaysForceClone | cfFixedSize; break;
    case gapi::intfIInteger:
    case gapi::intfIBoolean:
    case gapi::intfIFloat:
    case gapi::intfIString:
    case gapi::intfIEnumeration: flags |= cfAlwaysForceClone | cfFixedSize; break;
    default: break;
  }
  const gapi::ECachingMode caching = node->GetCachingMode();
  // With these two caching modes a read does not leave a dependable cached value, so the component
  // has to be updated on each access.
  if (caching == gapi::NoCache || caching == gapi::WriteAround) flags |= cfAlwaysForceUpdate;
  const std::string name = node->GetName();
  if (GetNonSerializableFeatures().count(name)) flags |= cfDisallowSerialize;
  if (GetInvisibleFeatures().count(name)) flags |= cfInvisible;
  return flags;
}

HOBJ GenICamAdapter::CreateFeatures(HOBJ parent, HOBJ method, bool unrolled, const NameSet& skip) {
  CreationScope scope(m_creationDepth);
  for (gapi::IValue* feature : m_rootFeatures) {
    const std::string featureName = feature->GetNode()->GetName();
    std::string listName = featureName;
    auto renamed = m_categoryRenames.find(featureName);
    // A rename is dropped when its target is itself the name of a root feature; otherwise two
    // lists with the same name would be created under one parent.
    if (renamed != m_categoryRenames.end() && !m_rootFeatureNames.count(renamed->second)) listName = renamed->second;
    // The skip set is matched against the final list name, so a renamed category must be listed
    // there under its new name.
    if (skip.count(listName)) continue;
    if (unrolled) CreateListFromCategoryUnrolled(parent, featureName, listName, -1, skip);
    else CreateListFromCategory(parent, featureName, method, listName, -1, skip);
  }
  return parent;
}

// Returns the category only if it is implemented and at least one feature passed the filter;
// features then holds those. On any failure caught here the vector is cleared again, so a null
// result comes with an empty list.
gapi::ICategory* GenICamAdapter::CreateListFromCategoryPrecondition(const std::string& categoryName,
                                                                    gapi::FeatureList_t& features) {
  static const char fn[] = "zo::GenICamAdapter::CreateListFromCategoryPrecondition";
  features.clear();
  try {
    gapi::CCategoryPtr category = GetNodeByName(categoryName);
    if (!category || !gapi::IsImplemented(category)) return nullptr;
    gapi::FeatureList_t all;
    category->GetFeatures(all);
    for (gapi::IValue* f : all) {
      bool keep = m_includeNotImplemented;
      if (!keep) {
        try {
          // The inner try confines a failing access mode query to one feature: that feature is
          // left out and the rest of the category is still mapped.
          keep = gapi::IsImplemented(f->GetAccessMode());
        } catch (const gapi::GenericException&) {
          keep = false;
        }
      }
      if (keep) features.push_back(f);
    }
    return features.empty() ? nullptr : category.get();
  } catch (const Ezo& e) {
    if (m_log) m_log->writeError("%s: %s(%d).\n", fn, e.message().c_str(), e.code());
  } catch (const gapi::GenericException& e) {
    LogGenApiException(e, fn, __LINE__, m_log);
  }
  features.clear();
  return nullptr;
}

// An empty listName falls back to the category name, and a negative index appends. The node is
// stored as user data so that it can be found again from the component.
HOBJ GenICamAdapter::CreateCategoryList(HOBJ parent, const std::string& categoryName, const std::string& listName,
                                        int index, gapi::INode* categoryNode) {
  ComponentRef list = ComponentRef(parent).createList(listName.empty() ? categoryName : listName, 0, 0,
                                                      index < 0 ? ComponentRef::kAppend : index);
  list.setUserData(categoryNode);
  SetComponentDocFromNode(list, categoryNode);
  return list.handle();
}

// Recurses into nested categories, so the component tree mirrors the node tree. Returns -1 if the
// category gave no list.
HOBJ GenICamAdapter::CreateListFromCategory(HOBJ parent, const std::string& categoryName, HOBJ method,
                                            const std::string& listName, int index, const NameSet& skip) {
  gapi::FeatureList_t features;
  gapi::ICategory* category = CreateListFromCategoryPrecondition(categoryName, features);
  if (!category) return -1;
  const HOBJ list = CreateCategoryList(parent, categoryName, listName, index, category->GetNode());
  for (gapi::IValue* f : features) {
    gapi::INode* node = f->GetNode();
    const std::string name = node->GetName();
    if (skip.count(name)) continue;
    if (node->GetPrincipalInterfaceType() == gapi::intfICategory) {
      CreateListFromCategory(list, name, method, std::string(), -1, skip);
    } else {
      CreateElement(list, node, method, kNextFreeSlot, std::string(), true, nullptr, true);
    }
  }
  ComponentRef ref(list);
  // The skip set or empty sub-categories can leave nothing in the list; it is then deleted rather
  // than shown empty.
  if (ref.listSize() == 0 || ref.firstChild() == ComponentRef::kNoObject || ref.firstChild() == 0) {
    ref.deleteList();
    return -1;
  }
  // Runs last because selector data relates features to each other, so the elements must exist
  // first.
  ProcessSelectorData(list);
  return list;
}

// Flat counterpart of CreateListFromCategory: nested categories are passed over, and a feature
// already created through this method is not created again, even if another category lists it too.
HOBJ GenICamAdapter::CreateCategoryElements(HOBJ parent, const std::string& categoryName, HOBJ method,
                                            const std::string& listName, int index, const NameSet& skip) {
  gapi::CCategoryPtr category = GetNodeByName(categoryName);
  if (!category) return -1;
  const HOBJ list = CreateCategoryList(parent, categoryName, listName, index, category->GetNode());
  gapi::FeatureList_t features;
  category->GetFeatures(features);
  LockedCompAccess lock;
  CreationScope scope(m_creationDepth);
  for (gapi::IValue* f : features) {
    gapi::INode* node = f->GetNode();
    const std::string name = node->GetName();
    if (m_createdOnceNames.count(name) || skip.count(name)) continue;
    if (node->GetPrincipalInterfaceType() == gapi::intfICategory) continue;
    CreateElement(list, node, method, kNextFreeSlot, std::string(), true, nullptr, true);
    // Recorded after creation, so a feature whose creation throws is not marked as done.
    m_createdOnceNames.insert(name);
  }
  ComponentRef ref(list);
  if (ref.listSize() == 0 || ref.firstChild() == ComponentRef::kNoObject || ref.firstChild() == 0) {
    ref.deleteList();
    return -1;
  }
  ProcessSelectorData(list);
  return list;
}

// Valid indexes run from 0 to 14 for the 15 names in the table: 1 selects AcquisitionControl,
// while 15 or -1 throws. An empty listName takes the category name.
HOBJ GenICamAdapter::CreateCategoryElementsByIndex(HOBJ parent, int categoryIndex, HOBJ method,
                                                   const std::string& listName, int index, const NameSet& skip) {
  const auto& table = CategoryNameTable();
  const int count = static_cast<int>(table.size());
  if (categoryIndex < 0 || categoryIndex >= count) {
    throw EInvalidInputParameter("Category index " + std::to_string(categoryIndex) + " outside [0, " +
                                 std::to_string(count - 1) + "]");
  }
  const std::string categoryName = table[categoryIndex];
  return CreateCategoryElements(parent, categoryName, method, listName.empty() ? categoryName : listName, index,
                                skip);
}

// Splits methodName at the first '@' into name and signature: "Run@i" registers "Run" with "i",
// and "Run" alone gets an empty signature. The adapter goes in as the first default parameter,
// which is where ObjectHandlerCall looks for it.
HOBJ GenICamAdapter::RegisterStubMethod(HOBJ list, const std::string& methodName, TMethodFunction function) {
  UParam defaults[1]{};
  defaults[0].type = ptPtr;
  defaults[0].value.pVal = this;
  const auto at = methodName.find('@');
  const std::string name = methodName.substr(0, at);
  const std::string signature = at == std::string::npos ? std::string() : methodName.substr(at + 1);
  return ComponentRef(list).registerMethod(name, signature, function, defaults, 1).handle();
}

}  // namespace zo
