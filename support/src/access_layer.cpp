// Typed access to the object model through its exports.
#include "support/access_layer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {

namespace {

// Passed as the last argument wherever this layer sets an attribute or value, deletes a list,
// removes a component or edits a translation table.
constexpr int kLibraryRights = 1;
// typeAsString and readS both start with a buffer of this size and enlarge it for as long as the
// object model reports it too small.
constexpr unsigned int kFirstTextBufferSize = 8192;
constexpr unsigned int kLargestTextBufferSize = 1u << 30;

// The parameter borrows the characters of text and copies nothing, so text must stay alive and
// unchanged until the export has returned. The const_cast is there only because pStr is a pointer
// to non-const char.
UParam textParam(const std::string& text) {
  UParam p{};
  p.type = ptString;
  p.value.pStr = const_cast<char*>(text.c_str());
  return p;
}

// The caller chooses the type tag; the number itself goes into intVal whatever the tag says. That
// is how enumerations such as ptVisibility travel through the same helper as plain integers.
UParam intParam(int type, int32_t value) {
  UParam p{};
  p.type = type;
  p.value.intVal = value;
  return p;
}

// A value buffer of one slot.
struct OneValue {
  // buffer keeps the address of this object's own slot. A copy would still point at the slot of
  // the original, so use the object where it was created and do not copy or return it.
  explicit OneValue(int type) : buffer{type, 1, &slot} {}
  UValue slot{};
  ValBuffer buffer;
};

// Replaces the low 16 bits of a handle by index and keeps the high 16 bits. For example,
// 0x00050003 with index 7 becomes 0x00050007. An index above 0xFFFF is cut to its low 16 bits, so
// 0x10002 acts as 2.
HOBJ withIndex(HOBJ handle, unsigned int index) {
  return HOBJ((uint32_t(handle) & 0xFFFF0000u) | (index & 0xFFFFu));
}

// Returns the result code instead of raising, because raiseFor uses it while an exception is being
// prepared; raising here would start a second report from within the first. The lock is held until
// the text has been copied into name. On failure name is left as it was, and a null text gives an
// empty name.
int readName(HOBJ handle, std::string& name) {
  LockedCompAccess lock;
  UParam out{};
  const int code = zoCompGetParam(handle, cpName, nullptr, 0, &out, 1, 0);
  if (code == 0) name = out.value.pStr ? out.value.pStr : "";
  return code;
}

// Hands over two callables instead of finished texts, so the component's name and the last error
// text are only fetched if and when RaiseObjectModelException asks for them.
[[noreturn]] void raiseFor(HOBJ handle, int code) {
  RaiseObjectModelException(
      code, [handle](std::string& name) { return readName(handle, name); }, [] { return GetLastErrorText(); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ComponentRef: attributes

ComponentRef::ComponentRef(HOBJ handle) : m_handle(handle) {
  // An empty reference is allowed and is not queried. For other handles the query serves purely as
  // a test: its answer is dropped and only the result code counts. Code that already knows its
  // handle, or must accept one that may not be live, uses the UncheckedTag constructor instead.
  if (handle == kNoObject) return;
  UParam out{};
  check(zoCompGetParam(handle, cpFirstSibling, nullptr, 0, &out, 1, 0));
}

void ComponentRef::raiseException(int code) const { raiseFor(m_handle, code); }

// Reads intVal without looking at the type of the answer. firstChild and contentList rely on this
// to fetch handles through the same path as numbers.
int32_t ComponentRef::queryInt(int paramId, const UParam* in, int inCount) const {
  UParam out{};
  check(zoCompGetParam(m_handle, paramId, in, inCount, &out, 1, 0));
  return out.value.intVal;
}

// Copies the text while the lock is held, since the pointer is only borrowed from the object
// model. The type is tested before pStr is touched, because a numeric answer in the same union
// would otherwise be followed as an address. A null text gives an empty string.
std::string ComponentRef::getStringParam(int paramId, const UParam* in, int inCount) const {
  int code = 0;
  std::string text;
  {
    LockedCompAccess lock;  // the text lives in the object model's storage
    UParam out{};
    code = zoCompGetParam(m_handle, paramId, in, inCount, &out, 1, 0);
    // A parameter that answers a number is no text.
    if (code == 0 && out.type != ptString) code = PROPHANDLING_INVALID_INPUT_PARAMETER;
    if (code == 0 && out.value.pStr) text = out.value.pStr;
  }
  // Runs after the block above has ended, so the component lock is already released when an error
  // is raised.
  check(code);
  return text;
}

std::string ComponentRef::name() const { return getStringParam(cpName); }

bool ComponentRef::hasChild(const std::string& childName) const {
  const UParam in = textParam(childName);
  return queryInt(cpChildExists, &in, 1) != 0;
}

unsigned int ComponentRef::listSize() const { return unsigned(queryInt(cpListSize)); }

// Answers false for a failed query too, where most other queries here raise. This makes it usable
// on handles that may have died.
bool ComponentRef::isValid() const {
  if (m_handle == kNoObject) return false;
  UParam out{};
  return zoCompGetParam(m_handle, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

// Builds the entry's handle from this one by swapping the index part. The reference is unchecked
// because the slot may be unoccupied, which is to be answered with kNoObject and not with an
// exception.
HOBJ ComponentRef::listEntry(unsigned int index) const {
  const ComponentRef entry(withIndex(m_handle, index), UncheckedTag{});
  return entry.queryInt(cpHandleValid) != 0 ? entry.m_handle : kNoObject;
}

HOBJ ComponentRef::firstChild() const { return queryInt(cpFirstChild); }

HOBJ ComponentRef::contentList() const { return queryInt(cpContentList); }

ComponentRef& ComponentRef::setDocString(const std::string& text) {
  const UParam in = textParam(text);
  check(zoCompSetParam(m_handle, cpDocString, &in, 1, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::setVisibility(int visibility) {
  const UParam in = intParam(ptVisibility, visibility);
  check(zoCompSetParam(m_handle, cpVisibility, &in, 1, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::setRepresentation(int representation) {
  const UParam in = intParam(ptRepresentation, representation);
  check(zoCompSetParam(m_handle, cpRepresentation, &in, 1, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::setFlag(bool on, int mask) {
  const UParam in[2] = {intParam(ptUInt, on ? 1 : 0), intParam(ptString, mask)};
  check(zoCompSetParam(m_handle, cpFlags, in, 2, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::setDisplayName(const std::string& text) {
  const UParam in = textParam(text);
  check(zoCompSetParam(m_handle, cpDisplayName, &in, 1, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::setContentDescription(const std::string& text) {
  const UParam in = textParam(text);
  check(zoCompSetParam(m_handle, cpContentDescription, &in, 1, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::registerCallback(const ComponentRef& method, int type) {
  check(zoCompRegisterCallback(m_handle, method.handle(), type, 0));
  return *this;
}

ComponentRef& ComponentRef::attachCallback(int32_t callback) {
  check(zoCompAttachCallback(m_handle, callback, 0));
  return *this;
}

int ComponentRef::type() const { return queryInt(cpType); }

std::string ComponentRef::typeAsString() const {
  // Each round allocates a fresh zero-filled buffer four times the last: 8192, 32768, 131072 and
  // so on. Only the "too small" code leads to another round, and only while the size is below the
  // limit; any other result goes to check.
  for (unsigned int size = kFirstTextBufferSize;; size *= 4) {
    std::vector<char> buffer(size);
    UParam in{};
    in.type = ptUInt;
    in.value.uintVal = size;
    UParam out{};
    // Here the output parameter also carries input: it tells the export where to write, while in
    // gives the room available.
    out.value.pStr = buffer.data();
    const int code = zoCompGetParam(m_handle, cpTypeAsString, &in, 1, &out, 1, 0);
    if (code == PROPHANDLING_INPUT_BUFFER_TOO_SMALL && size < kLargestTextBufferSize) continue;
    check(code);
    // strnlen keeps the length within the buffer even if the text fills it without a terminating
    // zero.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
}

bool ComponentRef::isConstantDefined(int index) const {
  const UParam in = intParam(ptInt, index);
  return queryInt(cpConstantDefined, &in, 1) != 0;
}

unsigned int ComponentRef::binaryBufferSize(int i) const {
  const UParam in = intParam(ptInt, i);
  return unsigned(queryInt(cpBinaryBufferSize, &in, 1));
}

ComponentRef& ComponentRef::setBinaryBufferMaxSize(unsigned int size) {
  UParam in{};
  in.type = ptInt;
  in.value.uintVal = size;
  check(zoCompSetParam(m_handle, cpBinaryBufferMaxSize, &in, 1, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::setUserData(void* pointer) {
  UParam in{};
  in.type = ptPtr;
  in.value.pVal = pointer;
  check(zoCompSetParam(m_handle, cpUserData, &in, 1, kLibraryRights));
  return *this;
}

// ---------------------------------------------------------------------------------------------
// ComponentRef: lists and registration

ComponentRef ComponentRef::createList(const std::string& listName, unsigned int size, int flags, int index) {
  // Fetched before the list is created, so that a failure here leaves no unregistered list behind.
  const HOBJ parent = contentList();
  HOBJ list = kNoObject;
  check(zoPropListCreate(&list, listName.c_str(), size, flags, 0));
  return ComponentRef(RegisterClonedList(parent, list, index), UncheckedTag{});
}

// Takes over list: on every failure it deletes the list before the exception leaves, so callers
// have nothing to clean up. On success it returns the handle under which the list is registered,
// which callers must use from then on.
HOBJ ComponentRef::RegisterClonedList(HOBJ parent, HOBJ list, int index) {
  if (parent == kNoObject || list == kNoObject) {
    if (list != kNoObject) zoPropListDelete(list, kLibraryRights);
    throw EInvalidListID();
  }
  // Goes in as the wanted index and comes back as the handle of the registered entry. Only the low
  // 16 bits are passed, so an index of -1 arrives as 0xFFFF.
  HOBJ slot = HOBJ(index & 0xFFFF);
  const int code = zoPropListRegisterList(parent, list, &slot, 0);
  if (code != 0) {
    const ComponentRef failed(list, UncheckedTag{});
    try {
      failed.raiseException(code);  // builds the message while the list still exists
    } catch (...) {
      zoPropListDelete(list, kLibraryRights);
      throw;
    }
  }
  return slot;
}

// An empty cloneName is passed on as null. The parent and source lists are both resolved before
// cloning, so a failure there leaves no clone to delete.
ComponentRef ComponentRef::cloneList(const ComponentRef& source, const std::string& cloneName, int index) {
  const HOBJ parent = contentList();
  const HOBJ sourceList = source.contentList();
  HOBJ clone = kNoObject;
  const int code = zoPropListClone(&clone, sourceList, cloneName.empty() ? nullptr : cloneName.c_str(), 0);
  // Raised through source, so that the message names the component that could not be cloned and
  // not the one that was to receive the clone.
  if (code != 0) source.raiseException(code);
  return ComponentRef(RegisterClonedList(parent, clone, index), UncheckedTag{});
}

ComponentRef ComponentRef::importList(const std::string& settingName, int storageFlags, int scope, int index) {
  // Declared first, so it is still held when the import result is checked and is released last,
  // also when an exception passes.
  GlobalSettingLock lock;
  const HOBJ parent = contentList();
  HOBJ slot = HOBJ(index & 0xFFFF);
  check(zoPropListImportEx(parent, &slot, settingName.c_str(), storageFlags, scope, 0));
  return ComponentRef(slot, UncheckedTag{});
}

void ComponentRef::updateList(const std::string& settingName, int storageFlags, int scope) {
  // Resolved before the global lock is taken, which keeps a failing query from ever involving that
  // lock.
  const HOBJ list = contentList();
  GlobalSettingLock lock;
  check(zoPropListUpdate(list, settingName.c_str(), storageFlags, scope, 0));
}

void ComponentRef::deleteList() { check(zoPropListDelete(contentList(), kLibraryRights)); }

// The validity test is made on this component's own handle, while deleteList acts on its content
// list. False means that nothing was deleted.
bool ComponentRef::deleteListIfValid() {
  if (!isValid()) return false;
  deleteList();
  return true;
}

bool ComponentRef::deleteListIfNonNull() { return m_handle != 0 && deleteListIfValid(); }

// Turns every failure into kNoObject, including exceptions from the checked ComponentRef
// constructor; the catch-all is what makes noexcept hold. The name is looked up through the first
// child, so an empty list ends early.
HOBJ FindChildByName(HOBJ list, const std::string& name) noexcept {
  try {
    if (list == ComponentRef::kNoObject || !ComponentRef(list).isValid()) return ComponentRef::kNoObject;
    const HOBJ first = ComponentRef(list).firstChild();
    if (first == ComponentRef::kNoObject) return ComponentRef::kNoObject;
    const UParam in = textParam(name);
    UParam out{};
    // Asks whether the name exists before asking for its handle, so an absent name is settled
    // without a failing lookup.
    if (zoCompGetParam(first, cpChildExists, &in, 1, &out, 1, 0) != 0 || out.value.intVal == 0)
      return ComponentRef::kNoObject;
    if (zoCompGetParam(first, cpChildByName, &in, 1, &out, 1, 0) != 0) return ComponentRef::kNoObject;
    return out.value.hObj;
  } catch (...) {
    return ComponentRef::kNoObject;
  }
}

// Looks the name up through the first child, then combines the high half of the list's handle with
// the low half of the child's. With list 0x00090000 and child 0x00090003, entry 0x00090003 is
// removed. A failed lookup raises before anything is removed.
void ComponentRef::removeChild(const std::string& childName) {
  const HOBJ list = contentList();
  const ComponentRef first(firstChild(), UncheckedTag{});
  const UParam in = textParam(childName);
  const HOBJ child = first.queryInt(cpChildByName, &in, 1);
  check(zoPropListRemoveComp(withIndex(list, unsigned(child) & 0xFFFF), kLibraryRights));
}

ComponentRef ComponentRef::registerProperty(const std::string& propName, int valueType, int flags, unsigned int count,
                                            const std::string& format, int index) {
  const HOBJ list = contentList();
  HOBJ slot = HOBJ(index & 0xFFFF);
  // The export takes count before flags, the reverse of this method's own order. Both are
  // integers, so the compiler would not notice a swap.
  check(zoPropListRegisterProp(list, propName.c_str(), valueType, count, flags, format.c_str(), &slot, 0));
  return ComponentRef(slot, UncheckedTag{});
}

ComponentRef ComponentRef::registerMethod(const std::string& methodName, const std::string& signature,
                                          TMethodFunction function, const UParam* defaults, unsigned int defaultCount,
                                          int flags, int index) {
  const HOBJ list = contentList();
  // Name and signature travel as one text: "Open" with signature "vI" is registered as "Open@vI".
  const std::string fullName = methodName + "@" + signature;
  HOBJ slot = HOBJ(index & 0xFFFF);
  check(zoPropListRegisterMethod(list, fullName.c_str(), function, defaults, defaultCount, flags, &slot, 0));
  return ComponentRef(slot, UncheckedTag{});
}

// The call carries no value type, so the caller must pick this or the 64-bit variant to suit the
// property.
ComponentRef& ComponentRef::addTranslationEntry(const std::string& text, int32_t value) {
  UValue v{};
  v.intVal = value;
  check(zoPropRegisterTranslationEntry(m_handle, text.c_str(), v, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::addTranslationEntryI64(const std::string& text, int64_t value) {
  UValue v{};
  v.int64Val = value;
  check(zoPropRegisterTranslationEntry(m_handle, text.c_str(), v, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::removeTranslationTable() {
  check(zoPropRemoveTranslationTable(m_handle, kLibraryRights));
  return *this;
}

// ---------------------------------------------------------------------------------------------
// ComponentRef: values

int32_t ComponentRef::readI(int i) const {
  OneValue v(vtInt);
  check(zoPropGetVal(m_handle, &v.buffer, i, 0));
  return v.slot.intVal;
}

int64_t ComponentRef::readI64(int i) const {
  OneValue v(vtInt64);
  check(zoPropGetVal(m_handle, &v.buffer, i, 0));
  return v.slot.int64Val;
}

double ComponentRef::readF(int i) const {
  OneValue v(vtDouble);
  check(zoPropGetVal(m_handle, &v.buffer, i, 0));
  return v.slot.doubleVal;
}

void* ComponentRef::readP(int i) const {
  OneValue v(vtPtr);
  check(zoPropGetVal(m_handle, &v.buffer, i, 0));
  return v.slot.pVal;
}

// Returns the stored text, whereas readS has the value formatted. The result code is kept aside
// and checked only after the lock has been released.
std::string ComponentRef::readStringValue(int i) const {
  int code = 0;
  std::string text;
  {
    LockedCompAccess lock;  // the text lives in the object model's storage
    OneValue v(vtString);
    code = zoPropGetVal(m_handle, &v.buffer, i, 0);
    if (code == 0 && v.slot.pStr) text = v.slot.pStr;
  }
  check(code);
  return text;
}

std::string ComponentRef::readS(const std::string& format, int i) const {
  std::vector<char> buffer(kFirstTextBufferSize);
  for (;;) {
    // Set anew in each round, because the export receives it by address and may change it.
    unsigned int size = unsigned(buffer.size());
    const char* fmt = format.empty() ? nullptr : format.c_str();
    const int code = zoPropGetValAsStringEx(m_handle, fmt, buffer.data(), &size, i, 0);
    if (code == PROPHANDLING_INPUT_BUFFER_TOO_SMALL && buffer.size() < kLargestTextBufferSize) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    check(code);
    // Guarantees a terminator inside the buffer before it is read as a C string.
    buffer.back() = '\0';
    return buffer.data();
  }
}

ComponentRef& ComponentRef::writeI(int32_t value, int i) {
  OneValue v(vtInt);
  v.slot.intVal = value;
  check(zoPropSetVal(m_handle, &v.buffer, i, smPlain, nullptr, 0, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::writeI64(int64_t value, int i) {
  OneValue v(vtInt64);
  v.slot.int64Val = value;
  check(zoPropSetVal(m_handle, &v.buffer, i, smPlain, nullptr, 0, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::writeF(double value, int i) {
  OneValue v(vtDouble);
  v.slot.doubleVal = value;
  check(zoPropSetVal(m_handle, &v.buffer, i, smPlain, nullptr, 0, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::writeS(const std::string& value, int i) {
  OneValue v(vtString);
  v.slot.pStr = const_cast<char*>(value.c_str());
  check(zoPropSetVal(m_handle, &v.buffer, i, smPlain, nullptr, 0, kLibraryRights));
  return *this;
}

ComponentRef& ComponentRef::writeWithParams(const void* data, size_t size, int i) {
  OneValue v(vtString);
  v.slot.pVal = const_cast<void*>(data);
  UParam sizeParam{};
  sizeParam.type = ptUInt;
  sizeParam.value.uint64Val = size;
  check(zoPropSetVal(m_handle, &v.buffer, i, smBinary, &sizeParam, 1, kLibraryRights));
  return *this;
}

// Any non-zero code means false, so a failed call cannot be told apart from a rejected value;
// nothing is raised or written.
bool ComponentRef::isValueValid(const std::string& text) const {
  OneValue v(vtString);
  v.slot.pStr = const_cast<char*>(text.c_str());
  return zoPropValidateVal(m_handle, &v.buffer, 0, 0, 0, 0, 0) == 0;
}

bool ComponentRef::acceptsI64(int64_t value) const {
  if (m_handle == kNoObject) return false;
  OneValue v(vtInt64);
  v.slot.int64Val = value;
  return zoPropValidateVal(m_handle, &v.buffer, 0, 0, 0, 0, 0) == 0;
}

// ---------------------------------------------------------------------------------------------
// Lock scopes

LockedCompAccess::LockedCompAccess() { zoLockCompAccess(0); }

LockedCompAccess::~LockedCompAccess() { zoUnlockCompAccess(); }

// Does not raise when the lock cannot be had. m_held records the outcome, so that the destructor
// never gives back a lock this object did not get.
GlobalSettingLock::GlobalSettingLock() : m_held(zoGlobalLock(0xFFFFFFFFu) != OBJMODEL_GLOBAL_LOCK_FAILED) {}

GlobalSettingLock::~GlobalSettingLock() {
  if (m_held) zoGlobalUnlock();
}

// ---------------------------------------------------------------------------------------------
// Free functions

void RemoveLiveComponent(HOBJ& handle) {
  if (handle == ComponentRef::kNoObject) return;
  UParam out{};
  const int code = zoCompGetParam(handle, cpHandleValid, nullptr, 0, &out, 1, 0);
  if (code != 0) raiseFor(handle, code);
  if (out.value.intVal == 0) return;
  const int removed = zoPropListRemoveComp(handle, kLibraryRights);
  if (removed != 0) raiseFor(handle, removed);
  handle = ComponentRef::kNoObject;
}

std::string GetLastErrorText() {
  int code = 0;
  unsigned int size = 0;
  // The first call passes no buffer and only learns the size; the second fetches the text. One
  // extra byte is allocated, so a size of 10 gives 11 bytes and the last can always be set to
  // zero.
  if (objmodelGetLastError(&code, nullptr, &size) != 0 || size == 0) return {};
  std::vector<char> buffer(size_t(size) + 1, '\0');
  if (objmodelGetLastError(&code, buffer.data(), &size) != 0) return {};
  buffer.back() = '\0';
  return buffer.data();
}

// Packs up to four parts, one byte each, with the first in the highest byte; further parts are
// ignored and absent ones stay 0. "v2.10.300" starts at the 2 and gives 2, 10 and 255, the last
// one capped, hence 0x020AFF00.
uint32_t ParseDottedVersion(const std::string& text) {
  const size_t digit = text.find_first_of("0123456789");
  if (digit == std::string::npos) return 0;
  std::vector<std::string> parts;
  size_t at = digit;
  for (size_t dot; parts.size() < 4; at = dot + 1) {
    dot = text.find('.', at);
    parts.push_back(text.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
    if (dot == std::string::npos) break;
  }
  uint32_t version = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    unsigned value = 0;  // leading digits only, saturating at 255
    for (size_t d = 0; d < p.size() && std::isdigit(static_cast<unsigned char>(p[d])); ++d)
      value = std::min(255u, value * 10 + unsigned(p[d] - '0'));
    version |= uint32_t(value) << (24 - 8 * i);
  }
  return version;
}

namespace {

// The int result of one query; raises with the handle's name when the export fails.
int32_t query(HOBJ handle, int paramId) {
  UParam out{};
  const int code = zoCompGetParam(handle, paramId, nullptr, 0, &out, 1, 0);
  if (code != 0) raiseFor(handle, code);
  return out.value.intVal;
}

// Never raises for a dead handle or a failed query, which lets walk use it as its loop condition.
bool isLive(HOBJ handle) {
  UParam out{};
  return handle != ComponentRef::kNoObject && zoCompGetParam(handle, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 &&
         out.value.intVal != 0;
}

// Visits the start, its following siblings and everything below them, children before their list:
// for a list L holding a and b, followed by c, the order is a, b, L, c. The next sibling is read
// from handle after visit has returned, so a visitor must not remove the component it was given.
void walk(HOBJ handle, const std::function<void(HOBJ)>& visit) {
  for (; isLive(handle); handle = query(handle, cpNextSibling)) {
    if (query(handle, cpType) == ctList) walk(query(handle, cpFirstChild), visit);
    visit(handle);
  }
}

}  // namespace

// Begins at start itself; siblings in front of it are not visited.
void ForEachComponent(HOBJ start, const std::function<void(HOBJ)>& function) { walk(start, function); }

void ForEachComponentInList(HOBJ start, void (*function)(HOBJ, void*, void*), void* argument1, void* argument2) {
  walk(start, [&](HOBJ handle) { function(handle, argument1, argument2); });
}

// Unlike ForEachComponent, leaves the siblings of component alone and visits component before its
// contents. Below it the order of walk applies, with children first: a root R holding a list L
// with x, then y, gives R, x, L, y. A component that is not live yields no call at all.
void TraverseComponentTree(HOBJ component, void (*visitor)(HOBJ, void*), void* argument) {
  if (!isLive(component)) return;
  visitor(component, argument);
  if (query(component, cpType) == ctList)
    walk(query(component, cpFirstChild), [&](HOBJ handle) { visitor(handle, argument); });
}

}  // namespace zo
