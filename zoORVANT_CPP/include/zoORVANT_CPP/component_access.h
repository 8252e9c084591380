// Accessors over object-model handles: components, lists, methods, and locators that find them by name.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/detail/text_buffers.h"
#include "zoORVANT_CPP/exceptions.h"

namespace zoORVANT::duzudav {

// Component types and flags of the object model.
inline constexpr int ctProp = 0x10000;
inline constexpr int ctPropInt = 0x10001;
inline constexpr int ctPropFloat = 0x10002;
inline constexpr int ctPropPtr = 0x10003;
inline constexpr int ctPropString = 0x10004;
inline constexpr int ctPropInt64 = 0x10005;
inline constexpr int ctList = 0x20000;
inline constexpr int ctMeth = 0x40000;

enum TComponentFlag : int {
  cfReadAccess = 0x1,
  cfWriteAccess = 0x2,
  cfFixedSize = 0x4,
  cfInvisible = 0x10,
  cfAllowValueCombinations = 0x20,
  cfShouldBeDisplayedAsList = 0x40,
  cfDisallowSerialize = 0x80,
  cfAlwaysForceClone = 0x100,
  cfNotAvailable = 0x200,
  cfNotImplemented = 0x400,
  cfContainsBinaryData = 0x800,
  cfShouldBeDisplayedAsEnumeration = 0x1000,
  cfAlwaysForceUpdate = 0x2000
};

// Query numbers of the string queries.
enum TComponentStringQuery : int {
  sqObjName = 0,
  sqObjDocString = 1,
  sqListContentDescriptor = 2,
  sqPropVal = 3,
  sqPropFormatString = 4,
  sqMethParamString = 5,
  sqObjDisplayName = 6
};

inline constexpr int kNoSearchDepthLimit = INT_MAX;

class ComponentLocatorBase;

// The root accessor: one handle. A plain value; copying it shares nothing in the device manager.
class ComponentAccess {
  friend class ComponentLocatorBase;

 public:
  ComponentAccess() = default;
  // Checks that the handle names a component of a valid list (INVALID_ID raises too).
  explicit ComponentAccess(HOBJ hObj) : m_hObj(hObj) {
    detail::check(OBJ_CheckHandle(hObj, 1), "zoORVANT::duzudav::ComponentAccess::ComponentAccess", hObj);
  }
  virtual ~ComponentAccess() = default;

  HOBJ hObj() const { return m_hObj; }
  // True while the handle names a live component. Never raises.
  bool isValid() const { return m_hObj != INVALID_ID && OBJ_CheckHandle(m_hObj, 2) == 0; }
  unsigned int changedCounter() const {
    unsigned int counter = 0;
    detail::check(OBJ_GetChangedCounter(m_hObj, &counter),
                  "zoORVANT::duzudav::ComponentAccess::changedCounter", m_hObj);
    return counter;
  }
  unsigned int changedCounterAttr() const {
    unsigned int counter = 0;
    detail::check(OBJ_GetChangedCounterAttr(m_hObj, &counter),
                  "zoORVANT::duzudav::ComponentAccess::changedCounterAttr", m_hObj);
    return counter;
  }
  std::string compGetStringParam(int query, int reserved = 0, int index = 0) const {
    std::string text;
    detail::check(detail::queryString(m_hObj, query, reserved, index, text),
                  "zoORVANT::duzudav::ComponentAccess::compGetStringParam", m_hObj);
    return text;
  }

 protected:
  HOBJ m_hObj = INVALID_ID;
};

// Navigation and attributes of any component.
class Component : public ComponentAccess {
 public:
  using TextFunction = int (*)(HOBJ, char*, std::size_t);
  using FeatureFunction = int (*)(HOBJ, int, HOBJ*, unsigned int*);

  Component() = default;
  explicit Component(HOBJ hObj) : ComponentAccess(hObj) {}

  // The first live child; an empty list gives an accessor on INVALID_ID.
  Component firstChild() const {
    HOBJ child = INVALID_ID;
    detail::check(OBJ_GetFirstChild(m_hObj, &child), "zoORVANT::duzudav::Component::firstChild", m_hObj);
    return child == INVALID_ID ? Component() : Component(child);
  }
  // The owning list; INVALID_ID at a root.
  Component parent() const {
    HOBJ owner = INVALID_ID;
    detail::check(OBJ_GetParent(m_hObj, &owner), "zoORVANT::duzudav::Component::parent", m_hObj);
    return owner == INVALID_ID ? Component() : Component(owner);
  }
  // Moves to the next live sibling; INVALID_ID after the last one.
  Component& operator++() {
    const HOBJ current = m_hObj;
    detail::check(OBJ_GetNextSibling(current, &m_hObj), "zoORVANT::duzudav::Component::operator ++", current);
    return *this;
  }
  int type() const {
    int value = 0;
    detail::check(OBJ_GetType(m_hObj, &value), "zoORVANT::duzudav::Component::type", m_hObj);
    return value;
  }
  bool isList() const { return (type() & ctList) != 0; }
  bool isMethod() const { return (type() & ctMeth) != 0; }
  int flags() const {
    int value = 0;
    detail::check(OBJ_GetFlags(m_hObj, &value), "zoORVANT::duzudav::Component::flags", m_hObj);
    return value;
  }
  bool isWriteable() const { return (flags() & cfWriteAccess) != 0; }
  std::string flagsAsString(const std::string& separator = " | ") const {
    std::string text;
    const HOBJ h = m_hObj;
    const int rc = detail::readGrowingText(
        [&](char* buf, std::size_t size) { return OBJ_GetFlagsS(h, buf, size, separator.c_str()); }, text);
    detail::check(rc, "zoORVANT::duzudav::Component::flagsAsString", m_hObj);
    return text;
  }
  int visibility() const {
    int value = 0;
    detail::check(OBJ_GetVisibility(m_hObj, &value), "zoORVANT::duzudav::Component::visibility", m_hObj);
    return value;
  }
  int representation() const {
    int value = 0;
    detail::check(OBJ_GetRepresentation(m_hObj, &value), "zoORVANT::duzudav::Component::representation",
                  m_hObj);
    return value;
  }
  // The text a device-manager text function (OBJ_GetTypeS, OBJ_GetVisibilityS, ...) gives.
  std::string queryAsString(TextFunction function) const {
    std::string text;
    const HOBJ h = m_hObj;
    const int rc =
        detail::readGrowingText([&](char* buf, std::size_t size) { return function(h, buf, size); }, text);
    detail::check(rc, "zoORVANT::duzudav::Component::queryAsString", m_hObj);
    return text;
  }
  std::string typeAsString() const { return queryAsString(&OBJ_GetTypeS); }
  std::string visibilityAsString() const { return queryAsString(&OBJ_GetVisibilityS); }
  std::string representationAsString() const { return queryAsString(&OBJ_GetRepresentationS); }
  bool isDefault() const {
    unsigned int result = 0;
    detail::check(OBJ_IsDefault(m_hObj, &result), "zoORVANT::duzudav::Component::isDefault", m_hObj);
    return result != 0;
  }
  void restoreDefault() const {
    detail::check(OBJ_RestoreDefault(m_hObj), "zoORVANT::duzudav::Component::restoreDefault", m_hObj);
  }
  std::string name() const { return compGetStringParam(sqObjName); }
  std::string docString() const { return compGetStringParam(sqObjDocString); }
  std::string displayName() const { return compGetStringParam(sqObjDisplayName); }
  // The components this one selects (OBJ_GetSelectedFeatures) or that select it
  // (OBJ_GetSelectingFeatures); the number found.
  unsigned int queryFeatures(std::vector<Component>& features, FeatureFunction function) const {
    features.clear();
    unsigned int count = 0;
    detail::check(function(m_hObj, 0, nullptr, &count), "zoORVANT::duzudav::Component::queryFeatureCount",
                  m_hObj);
    if (count == 0) return 0;
    std::vector<HOBJ> handles(count, INVALID_ID);
    detail::check(function(m_hObj, 0, handles.data(), &count), "zoORVANT::duzudav::Component::queryFeatures",
                  m_hObj);
    if (count < handles.size()) handles.resize(count);
    for (const HOBJ h : handles) features.emplace_back(h);
    return static_cast<unsigned int>(features.size());
  }
};

// An accessor known to hold a list.
class ComponentList : public Component {
 public:
  ComponentList() = default;
  explicit ComponentList(HOBJ hList) : Component(hList) {
    if (!isList())
      ExceptionFactory::raiseException("zoORVANT::duzudav::ComponentList::ComponentList", __LINE__, -2000,
                                       hList);
  }
  unsigned int size() const {
    unsigned int count = 0;
    detail::check(OBJ_GetElementCount(m_hObj, &count), "zoORVANT::duzudav::ComponentList::size", m_hObj);
    return count;
  }
  std::string contentDescriptor() const { return compGetStringParam(sqListContentDescriptor); }
};

// An accessor known to hold a method.
class Method : public Component {
 public:
  Method() = default;
  explicit Method(HOBJ hMeth) : Component(hMeth) {
    if (!isMethod())
      ExceptionFactory::raiseException("zoORVANT::duzudav::Method::Method", __LINE__, -2002, hMeth);
  }
  // The signature: one letter per type, the return type first.
  std::string paramList() const { return compGetStringParam(sqMethParamString); }
  // Calls the method with params split at the characters of delimiters; the method's result.
  int call(const std::string& params = "", const std::string& delimiters = " ") const {
    int result = 0;
    detail::check(OBJ_Execute(m_hObj, params.c_str(), delimiters.c_str(), &result),
                  "zoORVANT::duzudav::Method::call", m_hObj);
    return result;
  }
};

// The display name of one signature letter; empty for an unknown letter.
inline std::string TypeCharToName(char typeChar) {
  switch (typeChar) {
    case 'i':
      return "int";
    case 'I':
      return "int64";
    case 'f':
      return "float";
    case 's':
      return "char*";
    case 'p':
      return "void*";
    case 'v':
      return "void";
    default:
      return std::string();
  }
}

// Finds components by name below a search base.
class ComponentLocatorBase {
 public:
  ComponentLocatorBase() = default;
  explicit ComponentLocatorBase(HOBJ searchBase) : m_searchBase(searchBase) {}

  HOBJ searchbase() const { return m_searchBase; }
  // The handle of the first component of that name below the search base, INVALID_ID when there is none.
  HOBJ findComponent(const std::string& name, int searchMode = 0,
                     int maxSearchDepth = kNoSearchDepthLimit) const {
    HOBJ found = INVALID_ID;
    detail::check(OBJ_GetHandleEx(m_searchBase, name.c_str(), &found, searchMode, maxSearchDepth),
                  "zoORVANT::duzudav::ComponentLocatorBase::findComponent", m_searchBase);
    return found;
  }
  // Points the accessor at what findComponent finds (unchecked); whether it is then valid.
  bool bindComponent(ComponentAccess& access, const std::string& name, int searchMode = 0,
                     int maxSearchDepth = kNoSearchDepthLimit) const {
    access.m_hObj = findComponent(name, searchMode, maxSearchDepth);
    return access.isValid();
  }
  // The search base becomes the list at path below baseList (baseList itself for an empty path).
  HOBJ bindSearchBase(HOBJ baseList, const std::string& path = "") {
    if (path.empty()) {
      m_searchBase = baseList;
      return m_searchBase;
    }
    HOBJ found = INVALID_ID;
    detail::check(OBJ_GetHandleEx(baseList, path.c_str(), &found, 12, 0),
                  "zoORVANT::duzudav::ComponentLocatorBase::bindSearchBase", baseList);
    m_searchBase = found;
    return m_searchBase;
  }

 protected:
  void setSearchBase(HOBJ searchBase) { m_searchBase = searchBase; }

 private:
  HOBJ m_searchBase = INVALID_ID;
};

// Binds the accessor to name, else to alternativeName.
inline bool bindComponentWithAlternative(const ComponentLocatorBase& locator, ComponentAccess& access,
                                         const std::string& name, const std::string& alternativeName) {
  return locator.bindComponent(access, name) || locator.bindComponent(access, alternativeName);
}

// A locator made for one list: its handle and its first search base are that list.
class ComponentLocator : public ComponentLocatorBase, public ComponentAccess {
 public:
  ComponentLocator() = default;
  explicit ComponentLocator(HOBJ hList) : ComponentLocatorBase(hList), ComponentAccess(hList) {}
  // As the base's; the locator's own handle becomes baseList.
  HOBJ bindSearchBase(HOBJ baseList, const std::string& path = "") {
    const HOBJ found = ComponentLocatorBase::bindSearchBase(baseList, path);
    m_hObj = baseList;
    return found;
  }
};

}  // namespace zoORVANT::duzudav
