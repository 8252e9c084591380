// Where the registry store lives on disk, its lock, and the steps on key directories.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"
#include "registry_key_file.h"

namespace platform::registry {

// A key as its directory; a scope root has no key file until it is first written.
struct KeyRef {
  std::string directory;
  bool isRoot = false;
};

// Root of the store: set by SetRootDirectory, else $ZO_REGISTRY_ROOT, else a per-user default.
std::string RootDirectory();
void SetRootDirectory(const std::string& directory);
// Directory of one scope below the root ("system" or "user").
KeyRef ScopeRoot(bool systemScope);

// Runtime directory for volatile keys ($XDG_RUNTIME_DIR/zo-registry, else
// /dev/shm/zo-registry-<uid>); created on demand, owned by the user and closed
// to others. Empty when no such directory can be had.
std::string VolatileDirectory();

// One lock for the whole store, shared by every process that uses it (flock on
// a file in the root): shared for reading, exclusive for writing.
class StoreLock {
 public:
  explicit StoreLock(bool exclusive);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A batch of the calling thread: it holds the exclusive lock until the outermost EndBatch, every
// StoreLock it makes meanwhile is held without locking again, and the key files it reads or writes
// are kept in memory, since no other writer can change them before the batch ends.
void BeginBatch();
void EndBatch();

// Splits a sub-key path at '\' and '/'; false for an empty, ".", ".." or over-long element.
bool SplitKeyPath(const std::string& path, std::vector<std::string>* names);
bool IsValidValueName(const std::string& name);
bool NamesEqual(const std::string& a, const std::string& b);  // ASCII case-insensitive

// Loads a key's file into data; volatile sub-keys that vanished with the runtime
// directory are left out unless dropVanished is false (a walk that only looks one child up
// checks that child with SubKeyPresent instead of every one). Result is a registry code.
long LoadKey(const KeyRef& key, KeyData* data, bool dropVanished = true);
// As LoadKey, without a copy when a batch keeps the key: *view is then the batch's content as in the
// file (vanished sub-keys not dropped), else scratch; valid until the next write or removal.
long ViewKey(const KeyRef& key, KeyData* scratch, const KeyData** view, bool dropVanished = false);
bool SubKeyPresent(const KeyRef& parent, const SubKeyEntry& entry);
long StoreKey(const KeyRef& key, const KeyData& data);

// Directory of a sub-key from its entry; empty when the entry's location is not one we write.
std::string SubKeyDirectory(const KeyRef& parent, const SubKeyEntry& entry);
// Creates the directory and empty file of a new sub-key, and its entry (not yet stored in the parent).
long MakeSubKey(const KeyRef& parent, KeyData* parentData, const std::string& name, bool isVolatile,
                KeyRef* child);
// Removes a key's directory with everything below it, volatile parts included.
void RemoveKeyTree(const std::string& directory);

// Writes tree as a new sub-key of parent in one pass, at a location no entry names yet (its entry,
// returned, is not yet stored in the parent). Nothing is left behind on failure.
long WriteNewSubTree(const KeyRef& parent, KeyData* parentData, const RegTree& tree, bool isVolatile,
                     SubKeyEntry* entry);
// Removes the sub-key directories of a key that its file does not name: trees of writers that
// ended before they were entered, or after they were replaced. Runs under the exclusive lock.
void RemoveUnreferencedSubKeys(const KeyRef& key, const KeyData& data);
// Reads the key with everything below it; kRegBadDb for a tree deeper than any the store writes.
long LoadTree(const KeyRef& key, RegTree* tree);
// Names and values a store can hold: what RegCreateKey and RegSetValue accept, no name twice.
bool IsStorableTree(const RegTree& tree);

}  // namespace platform::registry
