// Tests of the file-backed registry: values, enumeration, deletion, names, volatile keys, processes.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "registry_key_file.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using Bytes = std::vector<uint8_t>;

// Runs the registry functions against a store in a fresh temporary directory and checks return
// codes as well as the files on disk. RegistryTest directs both the store and the runtime
// directory there; its create and open helpers record handles, which TearDown closes before it
// resets the root and deletes the files. Some tests fork to act as a second process. Such a child
// reports through its exit code or a pipe, since a failed expectation in it would not reach the
// parent, and it leaves by _exit so that no teardown runs twice.
Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Points the store and the runtime directory at a fresh temporary directory.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zo-registry-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    runtime_ = dir_ + "/run";
    ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1), 0);
    SetRegistryRoot(dir_ + "/store");
  }
  void TearDown() override {
    // Results are ignored on purpose: a test may have closed a recorded handle already, and a
    // failed create records an invalid one.
    for (RegKey key : open_) RegCloseKey(key);
    SetRegistryRoot("");
    unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir_);
  }
  RegKey create(RegKey parent, const std::string& path, uint32_t options = kRegOptionNonVolatile) {
    RegKey key = kRegInvalidKey;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so work only
    // in void functions.
    EXPECT_EQ(RegCreateKey(parent, path, options, &key, nullptr), kRegSuccess) << path;
    open_.push_back(key);
    return key;
  }
  // Returns the result code unchecked, so that tests can also expect a failure; only a handle that
  // was really opened is recorded for closing.
  long open(RegKey parent, const std::string& path, RegKey* key) {
    long result = RegOpenKey(parent, path, key);
    if (result == kRegSuccess) open_.push_back(*key);
    return result;
  }
  // A failed ASSERT leaves only this helper. The test that called it is marked as failed but runs
  // on.
  void set(RegKey key, const std::string& name, uint32_t type, const Bytes& data) {
    ASSERT_EQ(RegSetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size())), kRegSuccess) << name;
  }
  // Asks twice: a null buffer gives the size, then the data is read into a buffer of just that
  // size. For an empty value the second call passes size 0, and it must succeed as well.
  Bytes query(RegKey key, const std::string& name, uint32_t* type = nullptr) {
    uint32_t size = 0;
    EXPECT_EQ(RegQueryValue(key, name, type, nullptr, &size), kRegSuccess) << name;
    Bytes data(size);
    EXPECT_EQ(RegQueryValue(key, name, type, data.data(), &size), kRegSuccess) << name;
    return data;
  }
  // Any result other than success ends the list, so an empty list can mean an error as well as a
  // key without sub-keys.
  std::vector<std::string> subKeys(RegKey key) {
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; RegEnumKey(key, i, &name) == kRegSuccess; ++i) names.push_back(name);
    return names;
  }
  // Directories are not counted, so a difference between two counts is a number of files, one for
  // each key created or deleted.
  size_t filesBelow(const std::string& directory) {
    size_t count = 0;
    for (auto& entry : fs::recursive_directory_iterator(directory)) count += entry.is_regular_file() ? 1 : 0;
    return count;
  }

  std::string dir_, runtime_;
  std::vector<RegKey> open_;
};

TEST_F(RegistryTest, EveryValueTypeRoundTrips) {
  RegKey key = create(HKEY_CURRENT_USER, "SOFTWARE\\Ostrand\\Settings\\Types");
  uint32_t dword = 0x80000001u;
  uint64_t qword = 0x0123456789ABCDEFull;
  // The length is given because a plain literal would end at the first null and leave just
  // "first". The 14 bytes are 6 for "first" and its null, 1 for the empty string, 6 for "third"
  // and 1 for the final null.
  const std::string multi("first\0\0third\0\0", 14);  // an empty string inside
  const std::pair<uint32_t, Bytes> cases[] = {
      {kRegSz, ToBytes(std::string("text\0", 5))},
      {kRegExpandSz, ToBytes(std::string("%HOME%/x\0", 9))},
      {kRegBinary, Bytes{0, 1, 0, 255, 0}},
      {kRegBinary, Bytes{}},
      {kRegDword, Bytes(reinterpret_cast<uint8_t*>(&dword), reinterpret_cast<uint8_t*>(&dword) + 4)},
      {kRegQword, Bytes(reinterpret_cast<uint8_t*>(&qword), reinterpret_cast<uint8_t*>(&qword) + 8)},
      {kRegMultiSz, ToBytes(multi)},
      {kRegNone, Bytes{9}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) set(key, "v" + std::to_string(i), cases[i].first, cases[i].second);
  RegKey again = kRegInvalidKey;
  // Opened with other letter case and forward slashes, and queried below with "V" for "v": paths
  // and value names are both found without regard to case.
  ASSERT_EQ(open(HKEY_CURRENT_USER, "software/ostrand/SETTINGS/types", &again), kRegSuccess);
  for (size_t i = 0; i < std::size(cases); ++i) {
    uint32_t type = 99;
    EXPECT_EQ(query(again, "V" + std::to_string(i), &type), cases[i].second) << i;
    EXPECT_EQ(type, cases[i].first) << i;
  }
  // The two number types demand exactly 4 and 8 bytes, and a null pointer is refused when the size
  // is not zero.
  EXPECT_EQ(RegSetValue(key, "short", kRegDword, &dword, 3), kRegInvalidParameter);
  EXPECT_EQ(RegSetValue(key, "short", kRegQword, &qword, 4), kRegInvalidParameter);
  EXPECT_EQ(RegSetValue(key, "null", kRegBinary, nullptr, 4), kRegInvalidParameter);
}

TEST_F(RegistryTest, QueryReportsMoreDataWithTheNeededSize) {
  RegKey key = create(HKEY_CURRENT_USER, "Sizes");
  set(key, "name", kRegSz, ToBytes(std::string("abcdef\0", 7)));
  char buffer[16] = {};
  // Room for 3 of the 7 stored bytes. The call fails, yet it still reports the type and raises
  // size to 7, so the caller can retry with a large enough buffer.
  uint32_t size = 3, type = 0;
  EXPECT_EQ(RegQueryValue(key, "name", &type, buffer, &size), kRegMoreData);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(type, kRegSz);
  size = 7;
  EXPECT_EQ(RegQueryValue(key, "name", nullptr, buffer, &size), kRegSuccess);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(RegQueryValue(key, "name", &type, nullptr, nullptr), kRegSuccess);  // type only
  // Without a size the function cannot know how much room the buffer has.
  EXPECT_EQ(RegQueryValue(key, "name", nullptr, buffer, nullptr), kRegInvalidParameter);
  EXPECT_EQ(RegQueryValue(key, "missing", nullptr, nullptr, &size), kRegFileNotFound);
}

TEST_F(RegistryTest, EnumeratesByIndexInCreationOrder) {
  RegKey key = create(HKEY_CURRENT_USER, "Order");
  // Sorting would give alpha, Mid, Zeta, with or without regard to case for the first pair, so
  // creation order cannot be mistaken for a sorted one.
  for (const char* name : {"Zeta", "alpha", "Mid"}) create(key, name);
  uint32_t disposition = 0;
  RegKey existing = kRegInvalidKey;
  // Creating a key that exists under another letter case opens it. It adds no entry and does not
  // rename the old one.
  ASSERT_EQ(RegCreateKey(key, "ALPHA", 0, &existing, &disposition), kRegSuccess);
  open_.push_back(existing);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
  EXPECT_EQ(subKeys(key), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
  std::string name;
  EXPECT_EQ(RegEnumKey(key, 3, &name), kRegNoMoreItems);

  set(key, "b", kRegBinary, {1});
  set(key, "a", kRegBinary, {2});
  set(key, "B", kRegBinary, {3});  // replaces "b" in its place, keeps its name
  uint32_t type = 0;
  Bytes data;
  ASSERT_EQ(RegEnumValue(key, 0, &name, &type, &data), kRegSuccess);
  EXPECT_EQ(name, "b");
  EXPECT_EQ(data, Bytes{3});
  ASSERT_EQ(RegEnumValue(key, 1, &name, &type, &data), kRegSuccess);
  EXPECT_EQ(name, "a");
  EXPECT_EQ(RegEnumValue(key, 2, &name, &type, &data), kRegNoMoreItems);
  uint32_t subKeyCount = 0, valueCount = 0;
  ASSERT_EQ(RegQueryInfoKey(key, &subKeyCount, &valueCount), kRegSuccess);
  EXPECT_EQ(subKeyCount, 3u);
  EXPECT_EQ(valueCount, 2u);
  ASSERT_EQ(RegDeleteValue(key, "A"), kRegSuccess);
  EXPECT_EQ(RegDeleteValue(key, "a"), kRegFileNotFound);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow) {
  RegKey top = create(HKEY_CURRENT_USER, "Tree\\Group\\Camera\\Deep");
  set(top, "x", kRegBinary, {1});
  RegKey group = create(HKEY_CURRENT_USER, "Tree\\Group");
  set(group, "y", kRegBinary, {2});
  size_t filesBefore = filesBelow(dir_ + "/store");
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Tree\\Group"), kRegAccessDenied);  // has sub-keys
  ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "tree\\group"), kRegSuccess);
  RegKey gone = kRegInvalidKey;
  EXPECT_EQ(open(HKEY_CURRENT_USER, "Tree\\Group", &gone), kRegFileNotFound);
  EXPECT_EQ(open(HKEY_CURRENT_USER, "Tree\\Group\\Camera\\Deep", &gone), kRegFileNotFound);
  // These are the files of Group, Camera and Deep; Tree still has its own.
  EXPECT_EQ(filesBelow(dir_ + "/store"), filesBefore - 3);  // three key files went
  EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Tree\\Group"), kRegFileNotFound);

  RegKey tree = create(HKEY_CURRENT_USER, "Tree");
  create(tree, "Leaf");
  set(tree, "z", kRegBinary, {3});
  ASSERT_EQ(RegDeleteKey(tree, "Leaf"), kRegSuccess);
  create(tree, "Again");
  ASSERT_EQ(RegDeleteTree(tree, ""), kRegSuccess);  // empties the key itself
  // The counts start at 9, so a query that succeeded without writing them would be noticed.
  uint32_t subKeyCount = 9, valueCount = 9;
  ASSERT_EQ(RegQueryInfoKey(tree, &subKeyCount, &valueCount), kRegSuccess);
  EXPECT_EQ(subKeyCount + valueCount, 0u);
}

TEST_F(RegistryTest, RefusesNamesThatWouldLeaveTheStore) {
  RegKey key = create(HKEY_CURRENT_USER, "Names");
  // The list holds dot elements, empty elements at the start, middle and end, an embedded null,
  // and a name of 256 characters. The string with the null needs its length given, or it would be
  // just "a".
  const std::string bad[] = {"..", ".", "", "a\\..\\b", "../../etc", "a//b", "a\\.\\b", "a\\", "\\a",
                             std::string("a\0b", 3), std::string(256, 'n')};
  for (const std::string& name : bad) {
    if (name.empty()) continue;  // the empty path names the key itself
    RegKey out = kRegInvalidKey;
    EXPECT_EQ(RegCreateKey(key, name, 0, &out, nullptr), kRegBadPathName) << name;
    // The name is refused as such, before any lookup: otherwise opening or deleting it would
    // report a key that was not found.
    EXPECT_EQ(RegOpenKey(key, name, &out), kRegBadPathName) << name;
    EXPECT_EQ(RegDeleteTree(key, name), kRegBadPathName) << name;
  }
  EXPECT_TRUE(subKeys(key).empty());
  // The empty path is not an error for RegDeleteTree, which empties the key itself, but
  // RegDeleteKey refuses it.
  EXPECT_EQ(RegDeleteKey(key, ""), kRegInvalidParameter);
  // Nothing appeared beside the store.
  std::vector<std::string> beside;
  for (auto& entry : fs::directory_iterator(dir_)) beside.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"run", "store"}));
  // Names that are odd on a file system but fine as key names.
  RegKey odd = create(key, "a b:c*?<>|\"%");
  set(odd, "../value", kRegBinary, {1});
  // Values are kept inside the key file, so a value name never becomes part of a path and may look
  // like one.
  EXPECT_EQ(query(odd, "../value"), Bytes{1});
}

TEST_F(RegistryTest, ScopesAreSeparateRoots) {
  RegKey system = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrand\\Settings\\S");
  set(system, "v", kRegBinary, {1});
  RegKey missing = kRegInvalidKey;
  EXPECT_EQ(open(HKEY_CURRENT_USER, "SOFTWARE\\Ostrand\\Settings\\S", &missing), kRegFileNotFound);
  EXPECT_TRUE(fs::exists(dir_ + "/store/system/key"));
  // The failed open above must not have created anything in the user scope.
  EXPECT_FALSE(fs::exists(dir_ + "/store/user/key"));
  EXPECT_EQ(RegistryRoot(), dir_ + "/store");
}

TEST_F(RegistryTest, VolatileKeyLivesInTheRuntimeDirectory) {
  RegKey settings = create(HKEY_CURRENT_USER, "Settings");
  size_t filesBefore = filesBelow(dir_ + "/store");
  // One call creates both levels, and the volatile option applies to Session as well as to Inner.
  RegKey gone = create(settings, "Session\\Inner", kRegOptionVolatile);
  set(gone, "v", kRegBinary, {7});
  EXPECT_EQ(filesBelow(runtime_ + "/zo-registry"), 2u);  // Session and Inner
  EXPECT_EQ(filesBelow(dir_ + "/store"), filesBefore);   // only the parent's index changed
  RegKey child = kRegInvalidKey;
  // A persistent key below a volatile one would vanish with the runtime directory, so its creation
  // is refused.
  EXPECT_EQ(RegCreateKey(gone, "Persistent", 0, &child, nullptr), kRegChildMustBeVolatile);
  EXPECT_EQ(query(gone, "v"), Bytes{7});

  fs::remove_all(runtime_ + "/zo-registry");  // what a reboot does
  RegKey reopened = kRegInvalidKey;
  // The index of Settings still names Session, but the files behind it are gone. Both opening and
  // enumerating must treat such an entry as absent.
  EXPECT_EQ(open(settings, "Session", &reopened), kRegFileNotFound);
  EXPECT_TRUE(subKeys(settings).empty());
  create(settings, "Session", kRegOptionVolatile);
  // Exactly one entry is expected: the new key must not be listed beside the leftover of the old
  // one.
  EXPECT_EQ(subKeys(settings), std::vector<std::string>{"Session"});

  ASSERT_EQ(RegDeleteTree(settings, "Session"), kRegSuccess);
  EXPECT_EQ(filesBelow(runtime_ + "/zo-registry"), 0u);
}

TEST_F(RegistryTest, HandleOfADeletedKeyFailsCleanly) {
  RegKey stale = create(HKEY_CURRENT_USER, "Gone\\Here");
  ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Gone"), kRegSuccess);
  create(HKEY_CURRENT_USER, "Gone\\Here");  // a new key of the same name
  uint32_t size = 0, count = 0;
  std::string name;
  RegKey out = kRegInvalidKey;
  // A handle stands for the key it was opened on, not for its path. Without that difference this
  // write would land in the new key of the same name.
  EXPECT_EQ(RegSetValue(stale, "v", kRegBinary, "x", 1), kRegKeyDeleted);
  EXPECT_EQ(RegQueryValue(stale, "v", nullptr, nullptr, &size), kRegKeyDeleted);
  EXPECT_EQ(RegEnumKey(stale, 0, &name), kRegKeyDeleted);
  EXPECT_EQ(RegQueryInfoKey(stale, &count, &count), kRegKeyDeleted);
  EXPECT_EQ(RegCreateKey(stale, "Sub", 0, &out, nullptr), kRegKeyDeleted);
  // A handle to a deleted key still has to be closed, and that succeeds once; afterwards the
  // number is no longer a handle at all.
  EXPECT_EQ(RegCloseKey(stale), kRegSuccess);
  EXPECT_EQ(RegCloseKey(stale), kRegInvalidHandle);
  EXPECT_EQ(RegSetValue(12345, "v", kRegBinary, "x", 1), kRegInvalidHandle);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), kRegSuccess);
}

TEST_F(RegistryTest, CorruptKeyFileIsReportedNotTrusted) {
  RegKey key = create(HKEY_CURRENT_USER, "Broken");
  set(key, "v", kRegBinary, {1});
  // k1 is the directory of the first sub-key created below the user root, here Broken. The seven
  // bytes written are the start of the file magic without its final null, so the file ends before
  // its header is complete.
  std::ofstream(dir_ + "/store/user/k1/key", std::ios::trunc) << "ZOREG1\n";
  uint32_t size = 0;
  EXPECT_EQ(RegQueryValue(key, "v", nullptr, nullptr, &size), kRegBadDb);

  registry::KeyData data;
  data.subKeys.push_back({"Sub", "k1", false});
  data.values.push_back({"name", kRegSz, ToBytes("abc")});
  Bytes encoded = registry::EncodeKeyData(data);
  ASSERT_TRUE(registry::DecodeKeyData(encoded).has_value());
  // Every proper prefix, from no bytes to all but the last, must be refused; a decoder that
  // accepted one would silently drop values or sub-keys.
  for (size_t cut = 0; cut < encoded.size(); ++cut)
    EXPECT_FALSE(registry::DecodeKeyData(Bytes(encoded.begin(), encoded.begin() + cut)).has_value()) << cut;
  Bytes huge = encoded;
  huge[17] = 0xff;  // sub-key count far beyond the file
  huge[18] = 0xff;
  EXPECT_FALSE(registry::DecodeKeyData(huge).has_value());
}

TEST_F(RegistryTest, ValuesWrittenByOneProcessAreReadByAnother) {
  RegKey key = create(HKEY_LOCAL_MACHINE, "Shared");
  // The child inherits the open handle and uses it without opening the key again.
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    uint32_t dword = 42;
    bool ok = RegSetValue(key, "fromChild", kRegDword, &dword, 4) == kRegSuccess;
    RegKey sub = kRegInvalidKey;
    ok = ok && RegCreateKey(HKEY_LOCAL_MACHINE, "Shared\\ChildKey", 0, &sub, nullptr) == kRegSuccess;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint32_t dword = 0;
  // The parent opened this handle before the child wrote, so it must look at the store again and
  // not at something it remembers. The bytes are 42 as a little-endian dword.
  EXPECT_EQ(query(key, "fromChild"), Bytes({42, 0, 0, 0}));
  EXPECT_EQ(subKeys(key), std::vector<std::string>{"ChildKey"});
  (void)dword;
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
  RegKey key = create(HKEY_CURRENT_USER, "Busy");
  constexpr int kWriters = 4, kValues = 20;
  auto writeValues = [key](int writer) {
    bool ok = true;
    for (int i = 0; i < kValues; ++i) {
      uint32_t value = static_cast<uint32_t>(writer * 1000 + i);
      std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
      // The write stands to the left of the &&, so the remaining values are still written after
      // one has failed.
      ok = RegSetValue(key, name, kRegDword, &value, 4) == kRegSuccess && ok;
    }
    return ok;
  };
  std::vector<pid_t> children;
  // All children are forked before the first thread starts. A fork copies only the calling thread,
  // so a lock held by another thread at that moment would stay locked in the child for good.
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(writeValues(writer) ? 0 : 1);
    children.push_back(child);
  }
  std::vector<std::thread> threads;
  std::atomic<bool> threadsOk{true};
  for (int writer = kWriters; writer < 2 * kWriters; ++writer)
    threads.emplace_back([&, writer] { threadsOk = writeValues(writer) && threadsOk; });
  for (std::thread& thread : threads) thread.join();
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_TRUE(threadsOk);
  uint32_t valueCount = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, &valueCount), kRegSuccess);
  // Eight writers with 20 differently named values each make 160. Two writers that read the same
  // old key file and each wrote it back would lose one of the values and lower the count.
  EXPECT_EQ(valueCount, static_cast<uint32_t>(2 * kWriters * kValues));
}

// A tree replaces a key as a whole: values and sub-keys of the old key are gone, case-insensitive
// names follow the store's rules, and a tree the store cannot hold leaves the old key as it was.
TEST_F(RegistryTest, ATreeReplacesAKeyWholeOrNotAtAll) {
  RegKey old = create(HKEY_CURRENT_USER, "Owner\\Target\\OldSub");
  set(old, "gone", kRegDword, Bytes(4, 1));
  RegTree tree;
  const uint32_t one = 1;
  tree.setValue("Top", kRegDword, &one, 4);
  // Creates A and B in one call and returns the last of them, so the value below goes into B.
  RegTree* deep = tree.createKey("A\\B");
  ASSERT_NE(deep, nullptr);
  deep->setValue("Text", kRegSz, "x", 2);
  ASSERT_EQ(tree.createKey("a"), &tree.subKeys[0]) << "names are compared without case";
  EXPECT_EQ(tree.createKey(".."), nullptr);
  ASSERT_EQ(RegReplaceTree(HKEY_CURRENT_USER, "Owner\\Target", tree, kRegOptionNonVolatile), kRegSuccess);
  RegKey stale = kRegInvalidKey;
  EXPECT_EQ(RegSetValue(old, "v", kRegDword, &one, 4), kRegKeyDeleted) << "the old key went with its tree";
  EXPECT_EQ(open(HKEY_CURRENT_USER, "Owner\\Target\\OldSub", &stale), kRegFileNotFound);
  RegTree read;
  ASSERT_EQ(RegReadTree(HKEY_CURRENT_USER, "Owner\\Target", &read), kRegSuccess);
  ASSERT_EQ(read.subKeys.size(), 1u);
  EXPECT_EQ(read.subKeys[0].name, "A");
  ASSERT_NE(read.subKeys[0].findKey("b"), nullptr);
  ASSERT_NE(read.subKeys[0].findKey("b")->findValue("TEXT"), nullptr);
  ASSERT_NE(read.findValue("top"), nullptr);

  RegTree bad;
  // The value is put into the vector directly, not through setValue, so it is RegReplaceTree that
  // has to find the wrong length of 3 bytes.
  bad.values.push_back({"short", kRegDword, Bytes(3, 0)});
  EXPECT_EQ(RegReplaceTree(HKEY_CURRENT_USER, "Owner\\Target", bad, 0), kRegInvalidParameter);
  RegTree twice;
  // The two names differ only in case and would be one key in the store, so the tree cannot be
  // held.
  twice.subKeys.push_back({"Same", {}, {}});
  twice.subKeys.push_back({"SAME", {}, {}});
  EXPECT_EQ(RegReplaceTree(HKEY_CURRENT_USER, "Owner\\Target", twice, 0), kRegInvalidParameter);
  RegTree again;
  ASSERT_EQ(RegReadTree(HKEY_CURRENT_USER, "Owner\\Target", &again), kRegSuccess);
  // Still the one sub-key A: neither refused tree has changed the key.
  EXPECT_EQ(again.subKeys.size(), 1u);
  EXPECT_EQ(RegReplaceTree(HKEY_CURRENT_USER, "Owner\\..", tree, 0), kRegBadPathName);

  // A volatile tree lives in the runtime directory; a persistent one cannot go below it.
  ASSERT_EQ(RegReplaceTree(HKEY_CURRENT_USER, "Owner\\Fleeting", tree, kRegOptionVolatile), kRegSuccess);
  // One file each for Fleeting, A and B.
  EXPECT_EQ(filesBelow(runtime_ + "/zo-registry"), 3u);
  EXPECT_EQ(RegReplaceTree(HKEY_CURRENT_USER, "Owner\\Fleeting\\Lasting", tree, 0), kRegChildMustBeVolatile);
}

// A batch keeps what it read: it must see its own deletions and re-creations, never a kept copy.
TEST_F(RegistryTest, ABatchSeesItsOwnChanges) {
  // Stays open until the end of the test, so all steps below run inside it.
  RegBatch batch;
  RegKey first = create(HKEY_LOCAL_MACHINE, "Batch\\Entry\\Deep");
  set(first, "v", kRegDword, Bytes(4, 1));
  {
    // Ends right after the deletion while the outer batch goes on; what was deleted in it must
    // stay deleted for the steps that follow.
    RegBatch nested;
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Batch\\Entry"), kRegSuccess);
  }
  RegKey gone = kRegInvalidKey;
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, "Batch\\Entry\\Deep", &gone), kRegFileNotFound);
  EXPECT_EQ(RegSetValue(first, "v", kRegDword, "\2\0\0\0", 4), kRegKeyDeleted);
  RegKey again = create(HKEY_LOCAL_MACHINE, "Batch\\Entry\\Deep");
  uint32_t size = 0;
  // The new key starts empty. Finding v here would mean that the contents of the deleted key had
  // been kept under its path.
  EXPECT_EQ(RegQueryValue(again, "v", nullptr, nullptr, &size), kRegFileNotFound);
  set(again, "v", kRegDword, Bytes(4, 2));
  RegTree tree;
  tree.createKey("Deep")->setValue("w", kRegDword, "\3\0\0\0", 4);
  ASSERT_EQ(RegReplaceTree(HKEY_LOCAL_MACHINE, "Batch\\Entry", tree, 0), kRegSuccess);
  // The new tree has a key at the same path, but this handle belongs to the replaced one and must
  // fail.
  EXPECT_EQ(RegQueryValue(again, "v", nullptr, nullptr, &size), kRegKeyDeleted);
  RegKey replaced = kRegInvalidKey;
  ASSERT_EQ(open(HKEY_LOCAL_MACHINE, "Batch\\Entry\\Deep", &replaced), kRegSuccess);
  EXPECT_EQ(query(replaced, "w"), Bytes({3, 0, 0, 0}));
}

// Other processes and threads wait for a batch as for one write; a writer killed inside its batch leaves what
// it wrote, and the lock, behind.
TEST_F(RegistryTest, ABatchHoldsOtherProcessesOffAndDiesCleanly) {
  RegKey shared = create(HKEY_LOCAL_MACHINE, "Shared");
  // go holds the waiting child back until the batch is open; ready lets the second child tell that
  // its writes are done.
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  char byte = 0;
  const pid_t waiter = fork();  // before the batch: a child must not inherit it
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    if (read(go[0], &byte, 1) != 1) _exit(2);
    const uint32_t one = 1;
    _exit(RegSetValue(shared, "fromWaiter", kRegDword, &one, 4) == kRegSuccess ? 0 : 1);
  }
  std::atomic<bool> threadDone{false};
  std::thread thread;
  {
    RegBatch batch;
    set(shared, "fromBatch", kRegDword, Bytes(4, 7));
    // Sent only after the batch has made its first write, so the child cannot get its own write in
    // earlier.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    thread = std::thread([&] {
      const uint32_t two = 2;
      threadDone = RegSetValue(shared, "fromThread", kRegDword, &two, 4) == kRegSuccess;
    });
    // Gives both rivals time to reach their write. A slow start does not fail the test; it only
    // makes the two checks below less strict.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running.
    EXPECT_EQ(waitpid(waiter, &status, WNOHANG), 0) << "the other process wrote during the batch";
    EXPECT_FALSE(threadDone) << "another thread wrote during the batch";
  }
  // The join comes after the batch has ended. Inside the block it would never return, because the
  // thread waits for the batch.
  thread.join();
  EXPECT_TRUE(threadDone);
  int status = 0;
  ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(query(shared, "fromWaiter"), Bytes({1, 0, 0, 0}));
  EXPECT_EQ(query(shared, "fromThread"), Bytes({2, 0, 0, 0}));

  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    RegBatch batch;
    RegKey key = kRegInvalidKey;
    const uint32_t two = 2;
    bool ok = RegCreateKey(HKEY_LOCAL_MACHINE, "Shared\\Written", 0, &key, nullptr) == kRegSuccess &&
              RegSetValue(key, "v", kRegDword, &two, 4) == kRegSuccess;
    // The child must not exit yet, so it reports by pipe: the parent may kill it only once both
    // writes have returned.
    if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(1);
    // Keeps the batch open until SIGKILL arrives. That signal runs no destructor, so the batch has
    // no chance to finish or to unlock by itself.
    pause();
    _exit(0);
  }
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  RegKey written = kRegInvalidKey;
  // The batch never ended, so the key can be found only if each write reached the store when it
  // was made. This call would also hang if the dead process still held the lock.
  ASSERT_EQ(open(HKEY_LOCAL_MACHINE, "Shared\\Written", &written), kRegSuccess);
  EXPECT_EQ(query(written, "v"), Bytes({2, 0, 0, 0}));
  set(shared, "afterKill", kRegDword, Bytes(4, 3));
  for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
}

}  // namespace
