// Tests of the network configuration layer: INF reading, the INF store, the write lock and
// installing and removing a network service component.
#include "platform/netcfg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/com_server.h"
#include "platform/registry.h"
#include "platform/setupapi.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class NetCfgLayer : public testing::Test {
 protected:
  // Runs once for the suite, so the tests share the scratch directory and the registry below it.
  // mkdtemp rewrites the pattern in place and returns it.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zo-netcfg-XXXXXX";
    s_root = mkdtemp(pattern);
    SetRegistryRoot(s_root + "/registry");
    RegisterNetCfgClass();
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  // The stream is a temporary that closes at the end of its statement, so the content is on file
  // before the path is returned. Binary mode keeps the line endings exactly as given, and a name
  // used again is overwritten.
  static std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = s_root + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The caller owns the returned reference and must release it. EXPECT does not stop the test, so
  // a failed creation is reported here and a null pointer may still be returned.
  static INetCfg* Create() {
    INetCfg* cfg = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfg,
                               reinterpret_cast<void**>(&cfg)),
              S_OK);
    return cfg;
  }
  // QueryInterface adds a reference of its own, so the lock is released separately from the
  // configuration object it came from.
  static INetCfgLock* LockOf(INetCfg* cfg) {
    INetCfgLock* lock = nullptr;
    EXPECT_EQ(cfg->QueryInterface(IID_INetCfgLock, reinterpret_cast<void**>(&lock)), S_OK);
    return lock;
  }
  // Whether the key can be opened is the whole answer; the handle is closed again straight away.
  static bool ServiceKeyExists(const std::string& service) {
    RegKey key = kRegInvalidKey;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\" + service, &key) != kRegSuccess)
      return false;
    RegCloseKey(key);
    return true;
  }
  static inline std::string s_root;
};

// Packs the awkward parts of the syntax into one file: doubled quotes, a semicolon inside quotes,
// a trailing comment, a decorated section, a continued line, and strings defined after their use.
// The tests below depend on these exact texts, so a change here changes their expected values.
const char kSampleInf[] =
    "; a sample\r\n"
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"\r\n"
    "ClassGUID = {4D36E974-E325-11CE-BFC1-08002BE10318}\r\n"
    "[Manufacturer]\r\n"
    "%Maker% = Models, NTamd64 ; decorated below\r\n"
    "[Models.NTamd64]\r\n"
    "%Desc% = Install, zo_sample\r\n"
    "[Install.Services]\r\n"
    "AddService = zosample, 0x2, \\\r\n"
    "  Service\r\n"
    "[Strings]\r\n"
    "Maker = \"Maker; with \"\"quotes\"\"\"\r\n"
    "Desc = \"Sample, capture\"\r\n";

// Field 0 is the key of a line and the values count from 1. Each case looks up a section,
// optionally a key, and compares one field after string substitution.
TEST_F(NetCfgLayer, InfFieldsFollowQuotesCommentsContinuationsStringsAndDecorations) {
  HINF inf = SetupOpenInfFile(WriteFile("sample.inf", kSampleInf).c_str(), nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(inf, nullptr) << SetupGetLastError();
  struct Case {
    const char* section;
    const char* key;
    uint32_t field;
    const char* expected;
  };
  const Case cases[] = {
      {"Manufacturer", nullptr, 0, "Maker; with \"quotes\""},
      {"Manufacturer", nullptr, 1, "Models"},
      {"Manufacturer", nullptr, 2, "NTamd64"},   // the comment is not part of it
      {"Models", nullptr, 2, "zo_sample"},       // only the decorated section exists
      {"models.ntamd64", nullptr, 0, "Sample, capture"},
      {"Install.Services", "AddService", 3, "Service"},  // continued on the next line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " field " + std::to_string(c.field));
    INFCONTEXT at;
    ASSERT_TRUE(SetupFindFirstLine(inf, c.section, c.key, &at));
    std::string value;
    ASSERT_TRUE(SetupGetStringField(&at, c.field, &value));
    EXPECT_EQ(value, c.expected);
  }
  INFCONTEXT at;
  ASSERT_TRUE(SetupFindFirstLine(inf, "Models", nullptr, &at));
  // Four bytes cannot hold "zo_sample", so the call fails but still reports the size it needs:
  // nine characters and the terminator make 10.
  char small[4];
  uint32_t needed = 0;
  EXPECT_FALSE(SetupGetStringField(&at, 2, small, sizeof small, &needed));
  EXPECT_EQ(SetupGetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, 10u);
  // The line has only two values, so field 3 is out of range. That is reported as a different
  // error from the short buffer above.
  EXPECT_FALSE(SetupGetStringField(&at, 3, small, sizeof small, &needed));
  EXPECT_EQ(SetupGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetupFindFirstLine(inf, "Nowhere", nullptr, &at));
  EXPECT_EQ(SetupGetLastError(), ERROR_SECTION_NOT_FOUND);
  SetupCloseInfFile(inf);
}

TEST_F(NetCfgLayer, FilesThatAreNotWindows4StyleInfsAreRefused) {
  struct Case {
    const char* text;
    uint32_t error;
  };
  // In order: an unknown signature, no Version section at all, a line before the first section,
  // and a section name without its closing bracket.
  const Case cases[] = {
      {"[Version]\nSignature=\"$Unknown$\"\n", ERROR_WRONG_INF_STYLE},
      {"[Strings]\nA=B\n", ERROR_WRONG_INF_STYLE},
      {"key = value\n[Version]\n", ERROR_EXPECTED_SECTION_NAME},
      {"[Version\nSignature=\"$Windows NT$\"\n", ERROR_BAD_SECTION_NAME_LINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case rewrites the same file. The last error is read directly after the failed open,
    // before another call can replace it.
    EXPECT_EQ(SetupOpenInfFile(WriteFile("bad.inf", c.text).c_str(), nullptr, INF_STYLE_WIN4, nullptr), nullptr);
    EXPECT_EQ(SetupGetLastError(), c.error);
  }
  EXPECT_EQ(SetupOpenInfFile((s_root + "/missing.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr), nullptr);
  EXPECT_EQ(SetupGetLastError(), ERROR_FILE_NOT_FOUND);
}

// Copying the same file twice must return the same stored name, while one additional section is
// enough to get a new one. A text without any section is refused.
TEST_F(NetCfgLayer, TheInfStoreKeepsOneCopyPerContents) {
  char first[512], second[512], third[512];
  const std::string a = WriteFile("a.inf", kSampleInf);
  ASSERT_TRUE(SetupCopyOEMInf(a.c_str(), s_root.c_str(), SPOST_PATH, 0, first, sizeof first, nullptr, nullptr));
  ASSERT_TRUE(SetupCopyOEMInf(a.c_str(), s_root.c_str(), SPOST_PATH, 0, second, sizeof second, nullptr, nullptr));
  EXPECT_STREQ(first, second);
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(InfStoreDirectory()));
  const std::string b = WriteFile("b.inf", std::string(kSampleInf) + "[Extra]\n");
  ASSERT_TRUE(SetupCopyOEMInf(b.c_str(), s_root.c_str(), SPOST_PATH, 0, third, sizeof third, nullptr, nullptr));
  EXPECT_STRNE(first, third);
  const std::string notInf = WriteFile("c.txt", "just text\n");
  EXPECT_FALSE(SetupCopyOEMInf(notInf.c_str(), s_root.c_str(), SPOST_PATH, 0, third, sizeof third, nullptr, nullptr));
}

// Two configuration objects in one process compete for the lock, so ownership has to belong to the
// object and not to the process.
TEST_F(NetCfgLayer, AWriteLockHeldElsewhereNamesItsHolderAndChangesNeedTheLock) {
  INetCfg* holder = Create();
  INetCfgLock* holderLock = LockOf(holder);
  ASSERT_EQ(holderLock->AcquireWriteLock(100, u"the holder", nullptr), S_OK);

  INetCfg* other = Create();
  INetCfgLock* otherLock = LockOf(other);
  LPWSTR who = nullptr;
  // S_FALSE is a success code, so a SUCCEEDED check would take this refusal for a granted lock;
  // compare with S_OK instead. The holder's name comes back in memory that the caller frees.
  EXPECT_EQ(otherLock->AcquireWriteLock(200, u"the other", &who), S_FALSE);
  ASSERT_NE(who, nullptr);
  EXPECT_EQ(Utf16ToUtf8(who), "the holder");
  CoTaskMemFree(who);
  // Without the lock a configuration may be read but not changed.
  ASSERT_EQ(other->Initialize(nullptr), S_OK);
  INetCfgClassSetup* setup = nullptr;
  ASSERT_EQ(other->QueryNetCfgClass(&GUID_DEVCLASS_NETSERVICE, IID_INetCfgClassSetup, reinterpret_cast<void**>(&setup)),
            S_OK);
  OBO_TOKEN token;
  // Initialize succeeded without the lock, so the refusal appears only at the first attempt to
  // change something.
  EXPECT_EQ(setup->Install(u"zo_sample", &token, 0, 0, nullptr, nullptr, nullptr), NETCFG_E_NO_WRITE_LOCK);
  setup->Release();
  EXPECT_EQ(other->Uninitialize(), S_OK);

  // Once the holder lets go, the same request succeeds, which shows that the earlier refusal came
  // from the holder alone.
  EXPECT_EQ(holderLock->ReleaseWriteLock(), S_OK);
  EXPECT_EQ(otherLock->AcquireWriteLock(200, u"the other", nullptr), S_OK);
  EXPECT_EQ(otherLock->ReleaseWriteLock(), S_OK);
  // The casts give the list a single element type. The locks and the configurations each hold
  // their own reference, so all four are released.
  for (IUnknown* object : {static_cast<IUnknown*>(holderLock), static_cast<IUnknown*>(holder),
                           static_cast<IUnknown*>(otherLock), static_cast<IUnknown*>(other)})
    object->Release();
}

TEST_F(NetCfgLayer, AComponentOfTheStoreIsInstalledOnApplyAndRemovedAgain) {
  // Two packages of the component: the one copied last is installed.
  std::string newer = kSampleInf;
  // 15 is the length of "Sample, capture". Only the display name differs between the two packages,
  // and that is how the test later tells which one was installed.
  newer.replace(newer.find("Sample, capture"), 15, "Newer, capture");
  for (const std::string& inf : {WriteFile("newer.inf", newer), WriteFile("install.inf", kSampleInf)})
    ASSERT_TRUE(SetupCopyOEMInf(inf.c_str(), s_root.c_str(), SPOST_PATH, 0, nullptr, 0, nullptr, nullptr));
  // Brackets a body with the required order: lock, Initialize, work, Uninitialize, unlock. A
  // failing ASSERT leaves only the lambda it stands in, so one inside a body still lets the
  // session clean up, while one in the session itself skips the rest of that session.
  auto session = [&](auto body) {
    INetCfg* cfg = Create();
    INetCfgLock* lock = LockOf(cfg);
    ASSERT_EQ(lock->AcquireWriteLock(1000, u"test", nullptr), S_OK);
    ASSERT_EQ(cfg->Initialize(nullptr), S_OK);
    INetCfgClassSetup* setup = nullptr;
    ASSERT_EQ(cfg->QueryNetCfgClass(&GUID_DEVCLASS_NETSERVICE, IID_INetCfgClassSetup, reinterpret_cast<void**>(&setup)),
              S_OK);
    body(cfg, setup);
    setup->Release();
    EXPECT_EQ(cfg->Uninitialize(), S_OK);
    EXPECT_EQ(lock->ReleaseWriteLock(), S_OK);
    lock->Release();
    cfg->Release();
  };
  // Declared outside the sessions because the removal passes the same token that the installation
  // used.
  OBO_TOKEN token;
  session([&](INetCfg* cfg, INetCfgClassSetup* setup) {
    // The setup error is compared as an HRESULT, which is signed, hence the cast.
    EXPECT_EQ(setup->Install(u"not_in_store", &token, 0, 0, nullptr, nullptr, nullptr),
              static_cast<HRESULT>(ERROR_NO_DRIVER_SELECTED));
    INetCfgComponent* component = nullptr;
    // The INF spells the id in lower case, so this also checks that ids match regardless of case.
    ASSERT_EQ(setup->Install(u"ZO_SAMPLE", &token, 0, 0, nullptr, nullptr, &component), S_OK);
    EXPECT_FALSE(ServiceKeyExists("zosample")) << "written only on Apply";
    EXPECT_EQ(cfg->Apply(), S_OK);
    EXPECT_TRUE(ServiceKeyExists("zosample"));
    LPWSTR name = nullptr;
    // The name must be that of the package copied last, not "Newer, capture". The string belongs
    // to the caller.
    ASSERT_EQ(component->GetDisplayName(&name), S_OK);
    EXPECT_EQ(Utf16ToUtf8(name), "Sample, capture");
    CoTaskMemFree(name);
    component->Release();
  });
  // A new configuration object finds the component only if the first session's Apply made it
  // persistent.
  session([&](INetCfg* cfg, INetCfgClassSetup* setup) {
    INetCfgComponent* component = nullptr;
    ASSERT_EQ(cfg->FindComponent(u"zo_sample", &component), S_OK);
    GUID classGuid;
    ASSERT_EQ(component->GetClassGuid(&classGuid), S_OK);
    EXPECT_EQ(classGuid, GUID_DEVCLASS_NETSERVICE);
    EXPECT_EQ(setup->DeInstall(component, &token, nullptr), S_OK);
    // The removal is visible to lookups in this session before Apply. A null output pointer asks
    // only whether the component is present, and S_FALSE means it is not.
    EXPECT_EQ(cfg->FindComponent(u"zo_sample", nullptr), S_FALSE);
    EXPECT_EQ(cfg->Apply(), S_OK);
    EXPECT_FALSE(ServiceKeyExists("zosample"));
    // DeInstall does not take over the caller's reference, so the component is still released
    // here.
    component->Release();
  });
}

}  // namespace
}  // namespace platform
