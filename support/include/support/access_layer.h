// Typed access to the object model through its exports: component references, lock scopes,
// tree walks, the last-error text and dotted version numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The object model's handle and method types, as its public header declares them.
typedef int32_t HOBJ;
struct UParam;
typedef int64_t (*TMethodFunction)(HOBJ hObj, HOBJ hList, UParam* pDefaults, unsigned int defaultCount,
                                   UParam* pParams, unsigned int paramCount);

namespace zo {

// One object-model handle with typed operations. Every call uses library rights, and every
// failing export throws the zo::Ezo subclass of its code. A small value type, copied freely.
class ComponentRef {
 public:
  static constexpr HOBJ kNoObject = -1;
  static constexpr int kAppend = 0xFFFF;

  // Checks the handle by asking for its first sibling; kNoObject is held without a check.
  explicit ComponentRef(HOBJ handle = 0);
  // Without that check, for a handle whose next call (a value read or write, a list query) checks it in
  // full anyway: a stale handle raises there, with the same code. For paths that run once per frame.
  static ComponentRef Unchecked(HOBJ handle) { return ComponentRef(handle, UncheckedTag{}); }
  HOBJ handle() const { return m_handle; }

  [[noreturn]] void raiseException(int code) const;
  // One integer parameter of the component (zoCompGetParam: cpChangedCounter, cpValCount, ...).
  int32_t queryInt(int paramId, const UParam* in = nullptr, int inCount = 0) const;

  // Attributes
  std::string getStringParam(int paramId, const UParam* in = nullptr, int inCount = 0) const;
  std::string name() const;
  bool hasChild(const std::string& childName) const;
  unsigned int listSize() const;
  bool isValid() const;  // never raises
  HOBJ listEntry(unsigned int index) const;
  HOBJ firstChild() const;
  HOBJ contentList() const;
  ComponentRef& setDocString(const std::string& text);
  ComponentRef& setVisibility(int visibility);
  ComponentRef& setRepresentation(int representation);
  ComponentRef& setFlag(bool on, int mask);
  ComponentRef& setDisplayName(const std::string& text);
  ComponentRef& setContentDescription(const std::string& text);
  ComponentRef& registerCallback(const ComponentRef& method, int type);
  ComponentRef& attachCallback(int32_t callback);  // an object-model callback handle
  ComponentRef& setUserData(void* pointer);
  int type() const;
  // The type as text; the buffer grows while the object model says it is too small.
  std::string typeAsString() const;
  // True when the constant slot (-1 maximum, -2 minimum, -3 step, -4 default) holds a value.
  bool isConstantDefined(int index) const;
  unsigned int binaryBufferSize(int i = 0) const;
  ComponentRef& setBinaryBufferMaxSize(unsigned int size);

  // Lists and registration (into the content list of this component)
  ComponentRef createList(const std::string& listName, unsigned int size, int flags, int index = kAppend);
  // Registers list into parent; deletes list and raises when that fails.
  static HOBJ RegisterClonedList(HOBJ parent, HOBJ list, int index);
  ComponentRef cloneList(const ComponentRef& source, const std::string& cloneName, int index = kAppend);
  ComponentRef importList(const std::string& settingName, int storageFlags, int scope, int index = kAppend);
  void updateList(const std::string& settingName, int storageFlags, int scope);
  void deleteList();
  bool deleteListIfValid();
  bool deleteListIfNonNull();
  void removeChild(const std::string& childName);
  ComponentRef registerProperty(const std::string& propName, int valueType, int flags, unsigned int count = 1,
                                const std::string& format = std::string(), int index = kAppend);
  // The method's component name is name + "@" + signature.
  ComponentRef registerMethod(const std::string& methodName, const std::string& signature, TMethodFunction function,
                              const UParam* defaults = nullptr, unsigned int defaultCount = 0, int flags = 0,
                              int index = kAppend);
  ComponentRef& addTranslationEntry(const std::string& text, int32_t value);
  // One dictionary entry of a 64-bit property.
  ComponentRef& addTranslationEntryI64(const std::string& text, int64_t value);
  ComponentRef& removeTranslationTable();

  // Values (index i; -1 and -2 address the maximum and the minimum)
  int32_t readI(int i = 0) const;
  int64_t readI64(int i = 0) const;
  double readF(int i = 0) const;
  void* readP(int i = 0) const;
  std::string readStringValue(int i = 0) const;
  std::string readS(const std::string& format = std::string(), int i = 0) const;
  ComponentRef& writeI(int32_t value, int i = 0);
  ComponentRef& writeI64(int64_t value, int i = 0);
  ComponentRef& writeF(double value, int i = 0);
  ComponentRef& writeS(const std::string& value, int i = 0);
  ComponentRef& writeWithParams(const void* data, size_t size, int i = 0);
  bool isValueValid(const std::string& text) const;  // never raises
  bool acceptsI64(int64_t value) const;               // never raises

 private:
  struct UncheckedTag {};
  ComponentRef(HOBJ handle, UncheckedTag) : m_handle(handle) {}
  void check(int code) const {
    if (code != 0) raiseException(code);
  }

  HOBJ m_handle;
};

// Holds the object model's process-wide component lock for its scope.
class LockedCompAccess {
 public:
  LockedCompAccess();
  ~LockedCompAccess();
  LockedCompAccess(const LockedCompAccess&) = delete;
  LockedCompAccess& operator=(const LockedCompAccess&) = delete;
};

// Holds the object model's cross-process mutex for its scope, waiting without limit.
class GlobalSettingLock {
 public:
  GlobalSettingLock();
  ~GlobalSettingLock();
  GlobalSettingLock(const GlobalSettingLock&) = delete;
  GlobalSettingLock& operator=(const GlobalSettingLock&) = delete;

 private:
  bool m_held;
};

// Owns two objects and one list component in a parent list.
template <typename First, typename Second>
class OwnedListRef {
 public:
  std::unique_ptr<First> first;
  std::unique_ptr<Second> second;
  HOBJ handle = ComponentRef::kNoObject;

  // Frees both objects; then removes the list component from its list while it is live.
  void release();
};

void RemoveLiveComponent(HOBJ& handle);

template <typename First, typename Second>
void OwnedListRef<First, Second>::release() {
  first.reset();
  second.reset();
  RemoveLiveComponent(handle);
}

// The component called name directly in list; kNoObject when there is none, when list is not a live
// list or when it is empty. Never raises.
HOBJ FindChildByName(HOBJ list, const std::string& name) noexcept;

// The calling thread's last-error text of the object model; empty when it cannot be read.
std::string GetLastErrorText();

// A dotted version text packed as four bytes, the first part highest: "1.2.3" gives
// 0x01020300, so versions of different lengths compare correctly. Parts are clamped to 255;
// no digit gives 0.
uint32_t ParseDottedVersion(const std::string& text);

// Walks start and its siblings; a list's children are visited before the list itself.
void ForEachComponent(HOBJ start, const std::function<void(HOBJ)>& function);
void ForEachComponentInList(HOBJ start, void (*function)(HOBJ, void*, void*), void* argument1, void* argument2);
// Visits component, then, when it is a list, everything below it as ForEachComponent walks it.
// Nothing happens for kNoObject or a handle whose slot holds no live component.
void TraverseComponentTree(HOBJ component, void (*visitor)(HOBJ, void*), void* argument);

}  // namespace zo
