// The registry's key handles and operations over the file-backed store.
#include "platform/registry.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "registry_store.h"

namespace platform {
namespace {

using registry::KeyData;
using registry::KeyRef;
using registry::LoadKey;
using registry::StoreKey;
using registry::StoreLock;
using registry::SubKeyEntry;
using registry::ValueEntry;

std::mutex g_handleMutex;                        // guards g_handles and g_nextHandle
std::unordered_map<RegKey, KeyRef> g_handles;  // open keys by handle
// Only ever counted up, so the number of a closed handle isn't handed to a key opened later.
RegKey g_nextHandle = 1;

// Predefined keys have no entry in g_handles; Resolve maps them to their scope's root on each
// call.
bool IsPredefined(RegKey key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }

bool Resolve(RegKey key, KeyRef* ref) {
  if (IsPredefined(key)) {
    *ref = registry::ScopeRoot(key == HKEY_LOCAL_MACHINE);
    return true;
  }
  // The reference is copied out under the mutex, so a RegCloseKey on another thread can't disturb
  // a call that has already resolved its handle.
  std::lock_guard<std::mutex> lock(g_handleMutex);
  auto found = g_handles.find(key);
  if (found == g_handles.end()) return false;
  *ref = found->second;
  return true;
}

// Each open gets its own handle, even for a key that is already open. A handle stores where the
// key is and not its content, which every operation reads again.
RegKey NewHandle(const KeyRef& ref) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  RegKey key = g_nextHandle++;
  g_handles.emplace(key, ref);
  return key;
}

// Gives a const or a mutable pointer, following the constness of entries. It points into the
// container, so it is good only until that container grows or shrinks; callers that erase subtract
// data() to get the index.
template <class Entries>
auto FindByName(Entries& entries, const std::string& name) -> decltype(&entries[0]) {
  for (auto& entry : entries)
    if (registry::NamesEqual(entry.name, name)) return &entry;
  return nullptr;
}

// Goes down names[0, count) from start; ref and data end at the last key reached.
long Walk(const KeyRef& start, const std::vector<std::string>& names, size_t count, KeyRef* ref, KeyData* data) {
  // Keys on the way are only looked at to find the next one: only the key at the end is loaded whole.
  *ref = start;
  // A count of 0 skips the loop and loads start itself. DeleteBelow passes one less than the
  // number of names to stop at the owner of the last one.
  for (size_t i = 0; i < count; ++i) {
    const KeyData* view = nullptr;
    long result = registry::ViewKey(*ref, data, &view);
    if (result != kRegSuccess) return result;
    const SubKeyEntry* entry = FindByName(view->subKeys, names[i]);
    // An entry can outlive the sub-key it names; such a key counts as not found.
    if (!entry || !registry::SubKeyPresent(*ref, *entry)) return kRegFileNotFound;
    *ref = KeyRef{registry::SubKeyDirectory(*ref, *entry), false};
  }
  return LoadKey(*ref, data);
}

// Resolves the handle and the path and takes the store lock; the common start of every call.
struct Call {
  // Callers must test this before using the other members: after a failure the lock may be null or
  // not held.
  long result = kRegSuccess;
  KeyRef key;
  std::vector<std::string> names;
  // Held as long as the Call lives, so a caller's whole sequence of load, change and store runs
  // under one lock.
  std::unique_ptr<StoreLock> lock;

  // A null subKey means the handle's own key and leaves names empty. Calls that change the store
  // pass true for exclusive, those that only read pass false.
  Call(RegKey handle, const std::string* subKey, bool exclusive) {
    if (!Resolve(handle, &key)) {
      result = kRegInvalidHandle;
    } else if (subKey && !registry::SplitKeyPath(*subKey, &names)) {
      result = kRegBadPathName;
    } else {
      // Taken only after the handle and path have proved good, so a bad argument never waits for
      // the store.
      lock = std::make_unique<StoreLock>(exclusive);
      if (!lock->held()) result = kRegAccessDenied;
    }
  }
};

// Creates what is missing of names below key; child ends at the last key.
long CreatePath(KeyRef key, const std::vector<std::string>& names, bool isVolatile, KeyRef* child,
                bool* created) {
  // The view shows the current key and may point into scratch, so each step down refreshes both.
  // For names A, B, C with only A present, the loop steps into A, stores B in A's index, then C in
  // B's.
  KeyData scratch;
  const KeyData* view = nullptr;
  long result = registry::ViewKey(key, &scratch, &view);
  *created = false;
  for (size_t i = 0; i < names.size() && result == kRegSuccess; ++i) {
    const SubKeyEntry* entry = FindByName(view->subKeys, names[i]);
    if (entry && registry::SubKeyPresent(key, *entry)) {
      key = KeyRef{registry::SubKeyDirectory(key, *entry), false};
      result = registry::ViewKey(key, &scratch, &view);
      *created = false;
      continue;
    }
    // The view is read-only, so the change is made on a copy. A key without sub-keys has no stale
    // entries to drop, which saves the full load.
    KeyData data = *view;
    // This key is written back with its new sub-key: without the entries of vanished ones.
    if (!data.subKeys.empty() && (result = LoadKey(key, &data)) != kRegSuccess) break;
    KeyRef made;
    // The sub-key is made before the parent's file is stored with it, so the stored index doesn't
    // name a key that was never made.
    result = registry::MakeSubKey(key, &data, names[i], isVolatile, &made);
    if (result == kRegSuccess) result = StoreKey(key, data);
    if (result != kRegSuccess) {
      // If making or storing failed, whatever was made is removed again. The directory is still
      // empty when the failure came before it was chosen.
      if (!made.directory.empty()) registry::RemoveKeyTree(made.directory);
      return result;
    }
    key = made;
    // The key just made is known to be empty, so an empty KeyData stands in for reading it. It
    // carries the volatile flag because the next round copies it and writes it back when a child
    // is added.
    scratch = KeyData{};
    scratch.isVolatile = isVolatile;
    view = &scratch;
    *created = true;
  }
  *child = key;
  return result;
}

// Removes the named sub-key of the key at owner from its index, then its files.
long Unlink(const KeyRef& owner, KeyData* ownerData, const std::string& name, bool onlyLeaf) {
  SubKeyEntry* entry = FindByName(ownerData->subKeys, name);
  if (!entry) return kRegFileNotFound;
  // Worked out before the erase below, which invalidates entry.
  KeyRef child{registry::SubKeyDirectory(owner, *entry), false};
  if (onlyLeaf) {
    KeyData childData;
    long result = LoadKey(child, &childData);
    if (result != kRegSuccess) return result;
    // Refuses to delete a key that still has sub-keys; its values don't matter and go with it.
    if (!childData.subKeys.empty()) return kRegAccessDenied;
  }
  ownerData->subKeys.erase(ownerData->subKeys.begin() + (entry - ownerData->subKeys.data()));
  // The index is stored first: if that fails, the sub-key's files are still complete and still
  // named. Once it succeeds, readers no longer find the key, even while its files are being
  // removed.
  long result = StoreKey(owner, *ownerData);
  if (result == kRegSuccess) registry::RemoveKeyTree(child.directory);
  return result;
}

long DeleteBelow(RegKey parent, const std::string& subKey, bool onlyLeaf) {
  Call call(parent, &subKey, true);
  if (call.result != kRegSuccess) return call.result;
  // Without names there is no owner to unlink from, and size() - 1 below would wrap round.
  if (call.names.empty()) return kRegInvalidParameter;
  KeyRef owner;
  KeyData data;
  // For names A, B, C this walks to B, whose index holds the entry for C.
  long result = Walk(call.key, call.names, call.names.size() - 1, &owner, &data);
  if (result != kRegSuccess) return result;
  return Unlink(owner, &data, call.names.back(), onlyLeaf);
}

// Empties a key: its values and every sub-key tree go.
long ClearKey(const KeyRef& key) {
  KeyData data;
  long result = LoadKey(key, &data);
  if (result != kRegSuccess) return result;
  // The entries are the only record of where the sub-keys lie, so the directories are collected
  // before the entries are cleared. As in Unlink, files go only after the emptied index is stored.
  std::vector<std::string> children;
  for (const SubKeyEntry& entry : data.subKeys) children.push_back(registry::SubKeyDirectory(key, entry));
  data.subKeys.clear();
  data.values.clear();
  result = StoreKey(key, data);
  if (result == kRegSuccess)
    for (const std::string& child : children) registry::RemoveKeyTree(child);
  return result;
}

// Only the two fixed-size types have their length checked; other types take any length. Null data
// is fine with size 0.
long ValidateValue(uint32_t type, const void* data, uint32_t size) {
  if (!data && size > 0) return kRegInvalidParameter;
  if (type == kRegDword && size != 4) return kRegInvalidParameter;
  if (type == kRegQword && size != 8) return kRegInvalidParameter;
  return kRegSuccess;
}

}  // namespace

long RegCreateKey(RegKey parent, const std::string& subKey, uint32_t options, RegKey* key, uint32_t* disposition) {
  // Any option bit other than the volatile one is refused, before the lock is taken.
  if (!key || (options & ~kRegOptionVolatile) != 0) return kRegInvalidParameter;
  Call call(parent, &subKey, true);
  if (call.result != kRegSuccess) return call.result;
  KeyRef child;
  bool created = false;
  // The volatile option applies to each key created along the path; existing keys keep their own
  // setting. With no names, the result is another handle to the parent key itself.
  long result = CreatePath(call.key, call.names, (options & kRegOptionVolatile) != 0, &child, &created);
  if (result != kRegSuccess) return result;
  // Tells about the last key only, and is written only on success, like the handle.
  if (disposition) *disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
  *key = NewHandle(child);
  return kRegSuccess;
}

long RegOpenKey(RegKey parent, const std::string& subKey, RegKey* key) {
  if (!key) return kRegInvalidParameter;
  Call call(parent, &subKey, false);
  if (call.result != kRegSuccess) return call.result;
  KeyRef found;
  KeyData data;
  // Loading the last key here makes a missing or unreadable key fail at the open, not at the first
  // use of the handle.
  long result = Walk(call.key, call.names, call.names.size(), &found, &data);
  if (result != kRegSuccess) return result;
  *key = NewHandle(found);
  return kRegSuccess;
}

long RegCloseKey(RegKey key) {
  // Closing a predefined key does nothing and succeeds; closing an ordinary handle twice gives
  // kRegInvalidHandle the second time.
  if (IsPredefined(key)) return kRegSuccess;
  std::lock_guard<std::mutex> lock(g_handleMutex);
  return g_handles.erase(key) ? kRegSuccess : kRegInvalidHandle;
}

long RegDeleteTree(RegKey parent, const std::string& subKey) {
  // An empty path empties the key of the handle but keeps the key itself, so the handle stays
  // usable.
  if (!subKey.empty()) return DeleteBelow(parent, subKey, false);
  Call call(parent, nullptr, true);
  return call.result != kRegSuccess ? call.result : ClearKey(call.key);
}

long RegDeleteKey(RegKey parent, const std::string& subKey) { return DeleteBelow(parent, subKey, true); }

long RegSetValue(RegKey key, const std::string& name, uint32_t type, const void* data, uint32_t size) {
  if (!registry::IsValidValueName(name)) return kRegInvalidParameter;
  // Works because kRegSuccess is 0: any other result enters the branch and is returned.
  if (long invalid = ValidateValue(type, data, size)) return invalid;
  Call call(key, nullptr, true);
  if (call.result != kRegSuccess) return call.result;
  KeyData content;
  const KeyData* view = nullptr;
  long result = registry::ViewKey(call.key, &content, &view, true);
  if (result != kRegSuccess) return result;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The same value again changes nothing: the key file is not rewritten.
  const ValueEntry* same = FindByName(view->values, name);
  if (same && same->type == type && same->data.size() == size &&
      (size == 0 || std::memcmp(same->data.data(), bytes, size) == 0))
    return kRegSuccess;
  // The view may lie outside content; then content must be loaded before it can be changed and
  // stored. When the view is content itself, the data is already there.
  if (view != &content && (result = LoadKey(call.key, &content)) != kRegSuccess) return result;
  std::vector<uint8_t> value(bytes, bytes + size);
  // An existing entry keeps its stored name and its place in the list; only type and data change.
  if (ValueEntry* existing = FindByName(content.values, name)) {
    existing->type = type;
    existing->data = std::move(value);
  } else {
    content.values.push_back(ValueEntry{name, type, std::move(value)});
  }
  return StoreKey(call.key, content);
}

long RegQueryValue(RegKey key, const std::string& name, uint32_t* type, void* data, uint32_t* size) {
  // The buffer's capacity comes in through size, so a buffer without it can't be used. Passing
  // neither just tests whether the value exists.
  if (data && !size) return kRegInvalidParameter;
  Call call(key, nullptr, false);
  if (call.result != kRegSuccess) return call.result;
  KeyData content;
  long result = LoadKey(call.key, &content);
  if (result != kRegSuccess) return result;
  const ValueEntry* value = FindByName(content.values, name);
  if (!value) return kRegFileNotFound;
  if (type) *type = value->type;
  auto needed = static_cast<uint32_t>(value->data.size());
  // The capacity must be read before size is overwritten below. For an 8-byte value and a capacity
  // of 4, the buffer stays untouched, size becomes 8 and the result is kRegMoreData, so the caller
  // can retry with enough room.
  if (data && *size < needed) result = kRegMoreData;
  else if (data && needed > 0) std::memcpy(data, value->data.data(), needed);
  if (size) *size = needed;
  return result;
}

long RegDeleteValue(RegKey key, const std::string& name) {
  Call call(key, nullptr, true);
  if (call.result != kRegSuccess) return call.result;
  KeyData content;
  long result = LoadKey(call.key, &content);
  if (result != kRegSuccess) return result;
  ValueEntry* value = FindByName(content.values, name);
  if (!value) return kRegFileNotFound;
  // Turns the pointer into an index, and that into the iterator erase needs.
  content.values.erase(content.values.begin() + (value - content.values.data()));
  return StoreKey(call.key, content);
}

long RegEnumKey(RegKey key, uint32_t index, std::string* name) {
  if (!name) return kRegInvalidParameter;
  Call call(key, nullptr, false);
  if (call.result != kRegSuccess) return call.result;
  KeyData content;
  long result = LoadKey(call.key, &content);
  if (result != kRegSuccess) return result;
  // The key is loaded afresh on each call, so an index holds only while the key is unchanged:
  // after entry 0 is deleted, the old entry 1 is at 0. Delete while enumerating from the highest
  // index down.
  if (index >= content.subKeys.size()) return kRegNoMoreItems;
  *name = content.subKeys[index].name;
  return kRegSuccess;
}

long RegEnumValue(RegKey key, uint32_t index, std::string* name, uint32_t* type, std::vector<uint8_t>* data) {
  Call call(key, nullptr, false);
  if (call.result != kRegSuccess) return call.result;
  KeyData content;
  long result = LoadKey(call.key, &content);
  if (result != kRegSuccess) return result;
  if (index >= content.values.size()) return kRegNoMoreItems;
  const ValueEntry& value = content.values[index];
  // Each output is optional; a null pointer just skips that part.
  if (name) *name = value.name;
  if (type) *type = value.type;
  if (data) *data = value.data;
  return kRegSuccess;
}

long RegQueryInfoKey(RegKey key, uint32_t* subKeyCount, uint32_t* valueCount) {
  Call call(key, nullptr, false);
  if (call.result != kRegSuccess) return call.result;
  KeyData content;
  long result = LoadKey(call.key, &content);
  if (result != kRegSuccess) return result;
  if (subKeyCount) *subKeyCount = static_cast<uint32_t>(content.subKeys.size());
  if (valueCount) *valueCount = static_cast<uint32_t>(content.values.size());
  return kRegSuccess;
}

RegTree* RegTree::createKey(const std::string& path) {
  std::vector<std::string> names;
  if (!registry::SplitKeyPath(path, &names)) return nullptr;
  // Works purely in memory, without the store or its lock. A path without names returns this node.
  RegTree* key = this;
  for (const std::string& part : names) {
    RegTree* found = FindByName(key->subKeys, part);
    if (!found) {
      // Growing the vector may move its elements, so pointers to siblings obtained earlier can
      // dangle; the new node's address is taken only after the push.
      key->subKeys.push_back(RegTree{part, {}, {}});
      found = &key->subKeys.back();
    }
    key = found;
  }
  return key;
}

// Looks one level down only: keyName is a single name, not a path. Null when there is none.
const RegTree* RegTree::findKey(const std::string& keyName) const { return FindByName(subKeys, keyName); }

void RegTree::setValue(const std::string& valueName, uint32_t type, const void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Copies the bytes, so the caller's buffer may go afterwards. Null data is allowed only with
  // size 0.
  std::vector<uint8_t> value(bytes, bytes + size);
  if (RegTreeValue* existing = FindByName(values, valueName)) {
    existing->type = type;
    existing->data = std::move(value);
  } else {
    values.push_back(RegTreeValue{valueName, type, std::move(value)});
  }
}

const RegTreeValue* RegTree::findValue(const std::string& valueName) const {
  return FindByName(values, valueName);
}

long RegReadTree(RegKey parent, const std::string& subKey, RegTree* tree) {
  if (!tree) return kRegInvalidParameter;
  Call call(parent, &subKey, false);
  if (call.result != kRegSuccess) return call.result;
  KeyRef found;
  KeyData data;
  long result = Walk(call.key, call.names, call.names.size(), &found, &data);
  if (result != kRegSuccess) return result;
  // Filled aside and moved out only on success, so a failed read leaves the caller's tree as it
  // was.
  RegTree read;
  result = registry::LoadTree(found, &read);
  if (result == kRegSuccess) *tree = std::move(read);
  return result;
}

// The new tree is written beside the old one where no entry names it; storing the owner's key
// file with the entry pointing at it is the one step that swaps them (a rename). Only then does
// the old tree go.
long RegReplaceTree(RegKey parent, const std::string& subKey, const RegTree& tree, uint32_t options) {
  if ((options & ~kRegOptionVolatile) != 0 || !registry::IsStorableTree(tree)) return kRegInvalidParameter;
  const bool isVolatile = (options & kRegOptionVolatile) != 0;
  Call call(parent, &subKey, true);
  if (call.result != kRegSuccess) return call.result;
  if (call.names.empty()) return kRegInvalidParameter;
  const std::string name = call.names.back();
  call.names.pop_back();
  KeyRef owner;
  bool created = false;
  // Missing parents are created too, with the same volatility, and stay even when a later step
  // fails.
  long result = CreatePath(call.key, call.names, isVolatile, &owner, &created);
  KeyData data;
  if (result == kRegSuccess) result = LoadKey(owner, &data);
  if (result != kRegSuccess) return result;
  // Must come before WriteNewSubTree: until the owner's file is stored, no entry names the new
  // tree either, and this would remove it.
  registry::RemoveUnreferencedSubKeys(owner, data);
  SubKeyEntry entry;
  result = registry::WriteNewSubTree(owner, &data, tree, isVolatile, &entry);
  if (result != kRegSuccess) return result;
  // Computed now because entry may be moved from below.
  const std::string written = registry::SubKeyDirectory(owner, entry);
  std::string replaced;
  // The old location is saved before it is overwritten. The entry keeps its stored name and its
  // position among the sub-keys.
  if (SubKeyEntry* existing = FindByName(data.subKeys, name)) {
    replaced = registry::SubKeyDirectory(owner, *existing);
    existing->location = entry.location;
    existing->isVolatile = entry.isVolatile;
  } else {
    entry.name = name;
    data.subKeys.push_back(std::move(entry));
  }
  result = StoreKey(owner, data);
  // Exactly one side is left over: after success the old tree, or nothing if the name was new;
  // after a failed store the tree just written, since the old entry is still in force.
  const std::string& garbage = result == kRegSuccess ? replaced : written;
  if (!garbage.empty()) registry::RemoveKeyTree(garbage);
  return result;
}

// The constructor begins the batch and the destructor ends it, so it also ends on an early return
// or an exception.
RegBatch::RegBatch() { registry::BeginBatch(); }

RegBatch::~RegBatch() { registry::EndBatch(); }

void SetRegistryRoot(const std::string& directory) { registry::SetRootDirectory(directory); }

std::string RegistryRoot() { return registry::RootDirectory(); }

}  // namespace platform
