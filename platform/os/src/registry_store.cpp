// The registry store on disk: one directory per key, holding its key file and
// the directories of its sub-keys ("k<N>"). A volatile key below a persistent
// one lives in the runtime directory ("v<random>") and is named by an absolute
// path in its parent's entry; when the runtime directory is gone after a boot,
// the entry no longer resolves and the key counts as absent.
#include "registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace platform::registry {
namespace {

// Maps registry keys to directories and carries out loading, storing, creating and deleting on
// them. A change runs in steps: the caller loads a key into a KeyData, alters that copy, and
// writes it back with StoreKey. Creating a sub-key makes the child's directory first, and the
// child becomes reachable once the parent's data is stored. The functions that read or change keys
// take no lock themselves, so the caller holds a StoreLock, or an open batch, across the whole
// sequence. A batch belongs to one thread, holds the exclusive lock and keeps decoded key files in
// memory, so repeated reads skip the disk.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr int kMaxTreeDepth = 512;  // more than any path the store accepts; guards against a looping location

std::mutex g_rootMutex;  // guards g_root
std::string g_root;      // set by SetRootDirectory; empty for the default
std::atomic<uint64_t> g_rootChanges{0};  // a batch begun before a change no longer holds the store's lock

std::string Env(const char* name) {
  // An unset variable and an empty one both come back as an empty string, so DefaultRoot falls
  // through to the user data directory in either case.
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string DefaultRoot() {
  std::string root = Env("ZO_REGISTRY_ROOT");
  if (!root.empty()) return root;
  std::string data = UserDataDirectory();
  if (data.empty()) return {};
  return data + "/Corvel/Orvant Duzudav/registry";
}

// A directory only this user can enter, never a link planted by someone else.
bool IsPrivateDirectory(const std::string& path) {
  struct stat st {};
  // lstat reports a symbolic link as a link, so S_ISDIR fails for it even when it points to a
  // directory. Mode 0700 passes the mask; 0750 leaves 050 and is refused.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

bool IsDigits(const std::string& text, size_t from) {
  // At least one digit is required after the prefix: "k" checked from index 1 is refused, "k7" is
  // accepted.
  if (text.size() <= from) return false;
  for (size_t i = from; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Accepts an absolute path without empty, "." or ".." steps whose last part has the form
// RandomVolatileName produces: "v" and 16 lower-case hex digits, 17 characters in all. The
// location comes from a key file and RemoveKeyTree deletes the directory it names, so other paths
// must not pass.
bool IsVolatileLocation(const std::string& location) {
  if (location.size() < 2 || location[0] != '/') return false;
  for (const char* bad : {"/../", "/./", "//"})
    if (location.find(bad) != std::string::npos) return false;
  size_t slash = location.find_last_of('/');
  std::string leaf = location.substr(slash + 1);
  if (leaf.size() != 17 || leaf[0] != 'v') return false;
  return leaf.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
}

std::string RandomVolatileName() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof(bits), 0) != static_cast<ssize_t>(sizeof(bits))) return {};
  // Room for "v", 16 digits and the terminating zero. The zero padding keeps the length fixed:
  // bits of 0x1f give "v000000000000001f", which IsVolatileLocation accepts.
  char name[18];
  std::snprintf(name, sizeof(name), "v%016llx", static_cast<unsigned long long>(bits));
  return name;
}

// Only a scope root is created on demand. For any other key this returns true without looking at
// the disk, so callers find out separately whether its directory is there.
bool EnsureScopeDirectory(const KeyRef& key) { return !key.isRoot || CreateDirectories(key.directory); }

// The calling thread's batch. Its key files are as on disk: only this thread writes while it holds
// the lock, and each of its writes goes through here.
struct Batch {
  // Nesting count: only the outermost BeginBatch and EndBatch take and release the lock.
  int depth = 0;
  uint64_t rootChanges = 0;
  std::string root;
  std::unique_ptr<StoreLock> lock;
  std::unordered_map<std::string, KeyData> keys;  // by key directory
  std::unordered_set<std::string> present;        // key directories whose key file exists
};
thread_local Batch t_batch;

// Returns null unless this thread has a batch that really got the lock and the root has not been
// changed since it began. With null, the helpers below go straight to disk, so a batch whose lock
// failed still works but keeps nothing.
Batch* ActiveBatch() {
  const bool active = t_batch.depth > 0 && t_batch.lock && t_batch.lock->held() &&
                      t_batch.rootChanges == g_rootChanges.load();
  return active ? &t_batch : nullptr;
}

void RememberKey(const std::string& directory, const KeyData& data) {
  if (Batch* batch = ActiveBatch()) {
    batch->keys[directory] = data;
    batch->present.insert(directory);
  }
}

// After a key's directory was removed: what was kept of it and below it.
void ForgetKeys(const std::string& directory) {
  Batch* batch = ActiveBatch();
  if (!batch) return;
  auto below = [&directory](const std::string& kept) {
    // The character after the prefix must be a slash, so forgetting "/r/k1" also drops "/r/k1/k2"
    // but leaves "/r/k10".
    return kept.size() >= directory.size() && kept.compare(0, directory.size(), directory) == 0 &&
           (kept.size() == directory.size() || kept[directory.size()] == '/');
  };
  std::erase_if(batch->keys, [&](const auto& kept) { return below(kept.first); });
  std::erase_if(batch->present, below);
}

// Only successful reads are kept. A missing or corrupt key file is looked up on disk again at the
// next call.
ReadResult ReadKey(const std::string& directory, KeyData* data) {
  Batch* batch = ActiveBatch();
  if (batch) {
    auto kept = batch->keys.find(directory);
    if (kept != batch->keys.end()) {
      *data = kept->second;
      return ReadResult::kOk;
    }
  }
  const ReadResult result = ReadKeyFile(directory, data);
  if (result == ReadResult::kOk) RememberKey(directory, *data);
  return result;
}

bool KeyFilePresent(const std::string& directory) {
  if (Batch* batch = ActiveBatch()) {
    if (batch->present.count(directory)) return true;
    // The key is about to be read anyway: one read instead of a stat and a read. A file that does not
    // decode is looked at as before.
    KeyData data;
    const ReadResult result = ReadKey(directory, &data);
    // kOk means present and kMissing means absent. A corrupt file falls through to the existence
    // check, so it counts as present here just as it does outside a batch.
    if (result != ReadResult::kCorrupt) return result == ReadResult::kOk;
  }
  return FileExists(directory + "/" + kKeyFileName);
}

void RemoveAll(const std::string& directory) {
  std::error_code ignored;
  // remove_all returns 0 when nothing was there and the largest value on an error, so a removal
  // that failed halfway also drops the kept copies, which may no longer match the disk.
  if (std::filesystem::remove_all(directory, ignored) != 0) ForgetKeys(directory);
}

}  // namespace

void BeginBatch() {
  if (t_batch.depth++ > 0) return;
  // The counter is read before the root. If SetRootDirectory runs in between, the recorded count
  // is already out of date and the batch stays inactive, instead of being active with a mismatched
  // root.
  t_batch.rootChanges = g_rootChanges.load();
  t_batch.root = RootDirectory();
  t_batch.lock = std::make_unique<StoreLock>(true);  // taken for real: the batch has no lock yet
}

void EndBatch() {
  // An EndBatch without a matching BeginBatch does nothing, and an inner one only lowers the
  // count.
  if (t_batch.depth == 0 || --t_batch.depth > 0) return;
  // Kept keys must not outlive the lock: once it is released, other processes can rewrite the
  // files.
  t_batch.keys.clear();
  t_batch.present.clear();
  t_batch.lock.reset();
}

std::string RootDirectory() {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  return g_root.empty() ? DefaultRoot() : g_root;
}

void SetRootDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  g_root = directory;
  ++g_rootChanges;
}

// With no usable root the returned KeyRef has an empty directory, which LoadKey answers with
// kRegAccessDenied.
KeyRef ScopeRoot(bool systemScope) {
  std::string root = RootDirectory();
  if (root.empty()) return {};
  return {root + (systemScope ? "/system" : "/user"), true};
}

std::string VolatileDirectory() {
  std::string runtime = UserRuntimeDirectory();
  std::string directory =
      !runtime.empty() ? runtime + "/zo-registry" : "/dev/shm/zo-registry-" + std::to_string(MachineUserId());
  // The result is ignored because the directory usually exists already; the check that follows
  // decides whether it can be used.
  mkdir(directory.c_str(), 0700);
  return IsPrivateDirectory(directory) ? directory : std::string();
}

StoreLock::StoreLock(bool exclusive) {
  std::string root = RootDirectory();
  // flock ties a lock to the open file, so opening the lock file a second time here would make the
  // thread wait for its own exclusive lock. Inside a batch for the same root the constructor
  // therefore opens nothing.
  if (ActiveBatch() && root == t_batch.root) {
    held_ = true;  // the batch holds the exclusive lock
    return;
  }
  if (root.empty() || !CreateDirectories(root)) return;
  // O_CLOEXEC matters for the lock: a program started meanwhile would otherwise inherit the
  // descriptor and keep the lock after this process closed its own.
  fd_ = open((root + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  int result;
  // A signal can interrupt the wait, so it is retried. Any other failure leaves held_ false, which
  // callers have to check through held().
  do {
    result = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  } while (result != 0 && errno == EINTR);
  held_ = result == 0;
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) close(fd_);  // closing the descriptor releases the lock
}

// Both slashes separate names: "a\b/c" gives a, b, c. An empty path succeeds with no names and so
// means the starting key itself. A leading, trailing or doubled separator yields an empty name and
// fails; names may then hold the parts read so far.
bool SplitKeyPath(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  if (path.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of("\\/", start);
    std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty() || name == "." || name == ".." || name.size() > kMaxKeyNameLength ||
        name.find('\0') != std::string::npos)
      return false;
    names->push_back(std::move(name));
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool IsValidValueName(const std::string& name) {
  return name.size() <= kMaxValueNameLength && name.find('\0') == std::string::npos;
}

// Folds only the letters A to Z, independent of locale. All other bytes, including those of
// multi-byte characters, must match exactly.
bool NamesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Turns an entry's location into a directory: "k7" lies inside the parent, and an absolute path is
// taken only for an entry marked volatile. Anything else gives an empty string, which callers
// treat as no such key.
std::string SubKeyDirectory(const KeyRef& parent, const SubKeyEntry& entry) {
  if (entry.location.size() > 1 && entry.location[0] == 'k' && IsDigits(entry.location, 1))
    return parent.directory + "/" + entry.location;
  if (entry.isVolatile && IsVolatileLocation(entry.location)) return entry.location;
  return {};
}

bool SubKeyPresent(const KeyRef& parent, const SubKeyEntry& entry) {
  std::string directory = SubKeyDirectory(parent, entry);
  return !directory.empty() && KeyFilePresent(directory);
}

long LoadKey(const KeyRef& key, KeyData* data, bool dropVanished) {
  if (key.directory.empty()) return kRegAccessDenied;
  switch (ReadKey(key.directory, data)) {
    case ReadResult::kOk:
      break;
    case ReadResult::kMissing:
      // A scope root with no key file yet is an empty key; for any other key the missing file
      // means it was deleted.
      if (!key.isRoot) return kRegKeyDeleted;
      *data = KeyData{};
      return kRegSuccess;
    case ReadResult::kCorrupt:
      return kRegBadDb;
  }
  // Filters only the caller's copy; the copy kept by the batch still matches the disk. Storing the
  // filtered data afterwards drops the entries from the file too.
  if (dropVanished)
    std::erase_if(data->subKeys, [&](const SubKeyEntry& entry) { return !SubKeyPresent(key, entry); });
  return kRegSuccess;
}

// Like LoadKey, but avoids a copy when the batch already keeps the key. The view then points into
// the batch: it ends when the key is forgotten or the batch closes, and a StoreKey of that key
// changes what it shows. Otherwise it points to scratch, which must live as long as the view.
long ViewKey(const KeyRef& key, KeyData* scratch, const KeyData** view, bool dropVanished) {
  if (Batch* batch = ActiveBatch(); batch && !key.directory.empty()) {
    auto kept = batch->keys.find(key.directory);
    if (kept != batch->keys.end()) {
      *view = &kept->second;
      return kRegSuccess;
    }
  }
  *view = scratch;
  return LoadKey(key, scratch, dropVanished);
}

long StoreKey(const KeyRef& key, const KeyData& data) {
  if (!EnsureScopeDirectory(key)) return kRegAccessDenied;
  // Without this check, storing through an old KeyRef could bring back the file of a key deleted
  // meanwhile.
  if (!key.isRoot && !KeyFilePresent(key.directory)) return kRegKeyDeleted;
  if (!WriteKeyFile(key.directory, data)) {
    // After a failed write the state on disk is uncertain, so the next read must come from the
    // file.
    ForgetKeys(key.directory);
    return kRegAccessDenied;
  }
  RememberKey(key.directory, data);
  return kRegSuccess;
}

// Creates the child on disk but changes the parent only in parentData, by a new entry and a higher
// nextId. The caller must then call StoreKey for the parent, or the child stays unreachable. The
// name is neither validated nor compared with existing sub-keys here.
long MakeSubKey(const KeyRef& parent, KeyData* parentData, const std::string& name, bool isVolatile,
                KeyRef* child) {
  if (parentData->isVolatile && !isVolatile) return kRegChildMustBeVolatile;
  if (!EnsureScopeDirectory(parent)) return kRegAccessDenied;
  SubKeyEntry entry{name, {}, isVolatile};
  // Only the step from a persistent parent to a volatile child goes to the runtime directory.
  // Below a volatile parent the child is an ordinary "k<N>", since the parent's directory already
  // lies there.
  if (isVolatile && !parentData->isVolatile) {
    std::string runtime = VolatileDirectory();
    std::string leaf = RandomVolatileName();
    if (runtime.empty() || leaf.empty()) return kRegAccessDenied;
    entry.location = runtime + "/" + leaf;
    child->directory = entry.location;
  } else {
    // With nextId 4 the child becomes "k4" and nextId 5. The number stays used up even when a
    // later step fails.
    entry.location = "k" + std::to_string(parentData->nextId++);
    child->directory = parent.directory + "/" + entry.location;
  }
  child->isRoot = false;
  // A directory left over from a crash before its parent was written is stale.
  RemoveAll(child->directory);
  KeyData empty;
  empty.isVolatile = isVolatile;
  if (mkdir(child->directory.c_str(), 0700) != 0 || !WriteKeyFile(child->directory, empty)) {
    RemoveAll(child->directory);
    return kRegAccessDenied;
  }
  RememberKey(child->directory, empty);
  parentData->subKeys.push_back(std::move(entry));
  return kRegSuccess;
}

// Walks the entries because volatile sub-keys lie outside this directory, where removing it alone
// would not reach them. Children go first, while the key file naming them still exists. The entry
// in the parent's data is left for the caller to drop.
void RemoveKeyTree(const std::string& directory) {
  KeyData data;
  KeyRef key{directory, false};
  if (ReadKeyFile(directory, &data) == ReadResult::kOk) {
    for (const SubKeyEntry& entry : data.subKeys) {
      std::string child = SubKeyDirectory(key, entry);
      if (!child.empty()) RemoveKeyTree(child);
    }
  }
  RemoveAll(directory);
}

namespace {

bool IsValidKeyName(const std::string& name) {
  std::vector<std::string> names;
  return SplitKeyPath(name, &names) && names.size() == 1;
}

bool IsValidTreeValue(const RegTreeValue& value) {
  // The key file stores data lengths as u32, so longer data could not be represented.
  if (!IsValidValueName(value.name) || value.data.size() > UINT32_MAX) return false;
  if (value.type == kRegDword) return value.data.size() == 4;
  if (value.type == kRegQword) return value.data.size() == 8;
  return true;
}

// Compares each pair without regard to ASCII case, so "Run" and "RUN" clash.
template <class Items>
bool NamesUnique(const Items& items) {
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t k = i + 1; k < items.size(); ++k)
      if (NamesEqual(items[i].name, items[k].name)) return false;
  return true;
}

// Checks the whole tree before anything is written, since WriteTreeAt does no checks of its own.
// The name of the topmost key is not examined, only those of its sub-keys.
bool IsStorableTree(const RegTree& tree, int depth) {
  if (depth > kMaxTreeDepth || !NamesUnique(tree.values) || !NamesUnique(tree.subKeys)) return false;
  for (const RegTreeValue& value : tree.values)
    if (!IsValidTreeValue(value)) return false;
  for (const RegTree& sub : tree.subKeys)
    if (!IsValidKeyName(sub.name) || !IsStorableTree(sub, depth + 1)) return false;
  return true;
}

// A key file in a directory that nothing refers to yet: no temporary file is needed.
bool WriteFreshKeyFile(const std::string& directory, const KeyData& data) {
  const std::string path = directory + "/" + kKeyFileName;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::vector<uint8_t> bytes = EncodeKeyData(data);
  bool written = WriteAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // close comes first in the condition so that the descriptor is released even after a failed
  // write; an error reported by close also counts as failure.
  return close(fd) == 0 && written;
}

// Writes the key at directory (made here) and its sub-keys, each in "k<N>" inside it.
bool WriteTreeAt(const std::string& directory, const RegTree& tree, bool isVolatile) {
  if (mkdir(directory.c_str(), 0700) != 0) return false;
  KeyData data;
  data.isVolatile = isVolatile;
  for (const RegTree& sub : tree.subKeys) {
    SubKeyEntry entry{sub.name, "k" + std::to_string(data.nextId++), isVolatile};
    if (!WriteTreeAt(directory + "/" + entry.location, sub, isVolatile)) return false;
    data.subKeys.push_back(std::move(entry));
  }
  for (const RegTreeValue& value : tree.values) data.values.push_back(ValueEntry{value.name, value.type, value.data});
  return WriteFreshKeyFile(directory, data);
}

// Stops at the first sub-key that fails to load and returns its error; the tree then holds only
// what was read before it.
long LoadTree(const KeyRef& key, RegTree* tree, int depth) {
  if (depth > kMaxTreeDepth) return kRegBadDb;
  KeyData data;
  long result = LoadKey(key, &data);
  if (result != kRegSuccess) return result;
  for (ValueEntry& value : data.values) tree->values.push_back({std::move(value.name), value.type, std::move(value.data)});
  for (const SubKeyEntry& entry : data.subKeys) {
    RegTree sub;
    sub.name = entry.name;
    result = LoadTree(KeyRef{SubKeyDirectory(key, entry), false}, &sub, depth + 1);
    if (result != kRegSuccess) return result;
    tree->subKeys.push_back(std::move(sub));
  }
  return kRegSuccess;
}

}  // namespace

bool IsStorableTree(const RegTree& tree) { return IsStorableTree(tree, 0); }

long LoadTree(const KeyRef& key, RegTree* tree) { return LoadTree(key, tree, 0); }

// Places the new key by the same rules as MakeSubKey, but fills only the location and volatile
// flag of entry. The caller sets the name, adds the entry to parentData and stores the parent.
long WriteNewSubTree(const KeyRef& parent, KeyData* parentData, const RegTree& tree, bool isVolatile,
                     SubKeyEntry* entry) {
  if (parentData->isVolatile && !isVolatile) return kRegChildMustBeVolatile;
  if (!EnsureScopeDirectory(parent)) return kRegAccessDenied;
  entry->isVolatile = isVolatile;
  if (isVolatile && !parentData->isVolatile) {
    std::string runtime = VolatileDirectory();
    std::string leaf = RandomVolatileName();
    if (runtime.empty() || leaf.empty()) return kRegAccessDenied;
    entry->location = runtime + "/" + leaf;
  } else {
    entry->location = "k" + std::to_string(parentData->nextId++);
  }
  const std::string directory = SubKeyDirectory(parent, *entry);
  RemoveAll(directory);  // left by a writer that died before its entry was stored
  if (WriteTreeAt(directory, tree, isVolatile)) return kRegSuccess;
  RemoveKeyTree(directory);
  return kRegAccessDenied;
}

// The data must be what the key file currently holds: a "k<N>" directory it does not name is
// deleted with everything below it. Other names, such as the key file itself, are left alone.
void RemoveUnreferencedSubKeys(const KeyRef& key, const KeyData& data) {
  std::set<std::string> named;
  for (const SubKeyEntry& entry : data.subKeys) named.insert(entry.location);
  DIR* dir = opendir(key.directory.c_str());
  if (!dir) return;
  // Names are collected first because removing entries while readdir is still running can change
  // what it returns.
  std::vector<std::string> stale;
  while (const dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name.size() > 1 && name[0] == 'k' && IsDigits(name, 1) && !named.count(name)) stale.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : stale) RemoveKeyTree(key.directory + "/" + name);
}

}  // namespace platform::registry
