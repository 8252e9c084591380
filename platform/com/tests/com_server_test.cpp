// Tests of the in-process server layer on its own: registration keys, activation failures and
// process classes, the wide registry calls and UUID texts.
#include "platform/com_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/registry.h"
#include "platform/registry_w.h"

namespace platform {
namespace {

// Exercises class registration, activation and the wide registry calls against a registry kept in
// a temporary directory. The suite creates that directory once and removes it at the end, so its
// tests share one registry. The activation test takes a single class through successive states,
// from unknown to registered with unusable paths, then served by a factory in the process, and
// finally unregistered; its steps depend on that order.
constexpr GUID kClass{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

class ComServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/com-server-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    SetRegistryRoot(root);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(root); }
  static inline std::string root;
};

// A factory that lives on the test's stack: AddRef and Release return fixed numbers and never
// delete it. CreateInstance counts its calls and fails with E_NOTIMPL, a code the earlier registry
// lookups in the test do not give, so the result shows who answered.
struct Factory final : IClassFactory {
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (iid != IID_IClassFactory && iid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    *ppv = nullptr;
    ++made;
    return E_NOTIMPL;
  }
  HRESULT LockServer(int) override { return S_OK; }
  int made = 0;
};

TEST_F(ComServer, ActivationFailsClearlyForUnknownClassesAndUnusableServers) {
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  ClassRegistration r;
  r.clsid = kClass;
  r.progId = "Test.Class.1";
  r.typeName = "Test class";
  r.serverPath = "libtest.so";
  r.threadingModel = "Both";
  ASSERT_EQ(RegisterClassServer(r), S_OK);
  EXPECT_EQ(RegisteredServerPath(kClass), "libtest.so");
  // A bare name would be searched for: refused.
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CO_E_DLLNOTFOUND);
  // A full path gets past the refusal of bare names, so this time the failure comes from the file
  // being absent.
  r.serverPath = root + "/no-such-library.so";
  ASSERT_EQ(RegisterClassServer(r), S_OK);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CO_E_DLLNOTFOUND);
  EXPECT_EQ(object, nullptr);

  // A class of the process answers ahead of the registry.
  Factory factory;
  CoRegisterClassObject(kClass, &factory);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            E_NOTIMPL);
  EXPECT_EQ(factory.made, 1);

  ASSERT_EQ(UnregisterClassServer(kClass, "Test.Class.1"), S_OK);
  EXPECT_EQ(RegisteredServerPath(kClass), "");
  // Removing a class that is already gone still succeeds, so callers may unregister twice.
  EXPECT_EQ(UnregisterClassServer(kClass, "Test.Class.1"), S_OK);
}

TEST_F(ComServer, WideRegistryCallsAndUuidTexts) {
  HKEY key = kRegInvalidKey;
  // The top bit is not among the known rights, so the call fails before the key is created.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\W\u00e4rme", 0, nullptr, 0, 0x80000000u, nullptr, &key,
                            nullptr),
            kRegInvalidParameter);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\W\u00e4rme", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            kRegSuccess);
  RegCloseKey(key);
  // The narrow call must find the key made by the wide one: U+00E4 becomes C3 (0xC0 | 3) and A4
  // (0x80 | 0x24).
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\W\xC3\xA4rme", &key), kRegSuccess);  // stored as UTF-8
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", 0, KEY_QUERY_VALUE, &key), kRegFileNotFound);
  // The four characters take one, two, three and four bytes in UTF-8, so each branch of the
  // encoder runs.
  EXPECT_EQ(Utf8ToWide(WideToUtf8(L"a\u00e4\u20ac\U0001F600")), std::wstring(L"a\u00e4\u20ac\U0001F600"));

  wchar_t* text = nullptr;
  ASSERT_EQ(UuidToStringW(&kClass, &text), RPC_S_OK);
  EXPECT_EQ(std::wstring(text), L"11111111-2222-3333-4444-555555555555");
  RpcStringFreeW(&text);
  EXPECT_EQ(text, nullptr);
}

}  // namespace
}  // namespace platform
