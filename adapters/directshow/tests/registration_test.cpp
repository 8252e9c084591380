// libcapfilter.so as installers and hosts meet it: the KPF_ functions, self-registration of the
// present devices, creation of a slot's filter through the COM layer, and unregistration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capfilter/capfilter.h"
#include "capfilter_exports.h"
#include "platform/dshow_controls.h"
#include "platform/module.h"
#include "platform/olectl.h"
#include "platform/registry.h"
#include "registry_database.h"
#include "slot_table.h"

using namespace platform;

namespace {

// Calls the shared library through the symbols it exports and then reads the registry to see what
// each call stored, so the checks cover the stored state as well as the return codes. Suite setup
// makes a temporary directory, names it in ZO_REGISTRY_ROOT and only then loads the library; the
// test's own registry calls and the library's must meet in that one store. Each test begins with
// the SOFTWARE tree deleted and therefore builds the entries it needs. Database functions such as
// WriteDeviceCount are called directly, without a symbol lookup.
ModuleHandle g_library = nullptr;
std::string g_root;

// The cast checks nothing: F has to match the exported function's real signature. The aliases
// below take it from the header with decltype, so they follow a changed declaration.
// KPF_UnregisterDevice is bound with the type of KPF_RegisterDevice, which holds only while both
// take the same arguments.
template <class F>
F bind(const char* name) {
  return reinterpret_cast<F>(ResolveSymbol(g_library, name));
}
using RegisterDeviceFn = decltype(&KPF_RegisterDevice);
using GetDeviceInfoFn = decltype(&KPF_GetDeviceInfo);
using GetDeviceCountFn = decltype(&KPF_GetDeviceCount);
using ServerFn = decltype(&DllRegisterServer);

// DeviceCount is a value of this key, and the entries are its subkeys Device0, Device1 and so on.
const std::string kBase = "SOFTWARE\\Ostrand\\Settings\\DirectShow\\InstallInfo";

// Failures come back as marker texts, so a failed comparison shows whether the key or just the
// value was absent. The stored type is not looked at, and the result ends at the first zero byte.
std::string text(const std::string& path, const std::string& name) {
  RegKey key = kRegInvalidKey;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, path, &key) != kRegSuccess) return "<missing>";
  char value[256] = {};
  // One byte less than the buffer is offered, so value[255] stays zero and the text ends even when
  // the stored value has no terminator.
  uint32_t type = 0, size = sizeof value - 1;
  const long rc = RegQueryValue(key, name, &type, value, &size);
  RegCloseKey(key);
  return rc == kRegSuccess ? std::string(value) : "<no value>";
}

bool exists(const std::string& path) {
  RegKey key = kRegInvalidKey;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, path, &key) != kRegSuccess) return false;
  RegCloseKey(key);
  return true;
}

// The key under which a slot's filter is listed among the video input devices; it comes and goes
// separately from the slot's DeviceN entry.
std::string listing(int slot) {
  return FilterInstanceKey(CLSID_VideoInputDeviceCategory, GuidToString(SlotClassId(slot)));
}

// Holds one reference and gives it back at the end of the scope. out() hands over the bare address
// without releasing what p holds, so use it on an empty Ref.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    // p stays null when the creation was refused, as with the tests that expect a failure.
    if (p) p->Release();
  }
  void** out() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
};

class CapfilterRegistration : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/capfilter-registry-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    g_root = dir;
    setenv("ZO_REGISTRY_ROOT", dir, 1);  // before the library's own store reads it
    const char* path = std::getenv("ZO_CAPFILTER_LIBRARY");
    ASSERT_NE(path, nullptr);
    g_library = LoadLibrary(path);
    ASSERT_NE(g_library, nullptr) << LastLoadError();
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(g_root); }
  // A fatal failure here keeps the test body from running, so no test looks up symbols in a
  // library that did not load. The result of the delete is not checked because a fresh store has
  // no SOFTWARE tree yet.
  void SetUp() override {
    ASSERT_NE(g_library, nullptr);
    RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE");
  }
};

TEST_F(CapfilterRegistration, RegisterDeviceNumbersNewSerialsAndKeepsKnownOnes) {
  auto registerDevice = bind<RegisterDeviceFn>("KPF_RegisterDevice");
  auto unregisterDevice = bind<RegisterDeviceFn>("KPF_UnregisterDevice");
  auto deviceCount = bind<GetDeviceCountFn>("KPF_GetDeviceCount");
  ASSERT_NE(registerDevice, nullptr);

  // A negative first argument and a missing friendly name are both refused with 1, and the refusal
  // comes before anything is written: not even the base key exists afterwards.
  EXPECT_EQ(registerDevice(-1, "P", "F", "S", 0), 1);
  EXPECT_EQ(registerDevice(0, "P", nullptr, "S", 0), 1);
  EXPECT_FALSE(exists(kBase));

  EXPECT_EQ(registerDevice(0, "zoCam", "zoCam_A1", "A1", 0), 0);
  // The count is stored as text with a leading blank, so one device reads " 1" and not "1".
  EXPECT_EQ(text(kBase, "DeviceCount"), " 1");
  EXPECT_EQ(text(kBase + "\\Device0", "Serial"), "A1");
  // The entry keeps the slot's class id in lower case and without braces.
  EXPECT_EQ(text(kBase + "\\Device0", "Guid"), "3923a640-bbfd-4ddc-9fe0-d4c6e0bc53ca");
  EXPECT_EQ(text(listing(0), "FriendlyName"), "zoCam_A1");
  EXPECT_EQ(registerDevice(0, "zoCam", "zoCam_B2", "B2", 0), 0);
  EXPECT_EQ(text(kBase, "DeviceCount"), " 2");
  EXPECT_EQ(text(listing(1), "FriendlyName"), "zoCam_B2");

  // A known serial keeps its slot and is listed under its new name.
  EXPECT_EQ(registerDevice(5, "zoCam2", "Renamed", "A1", 0), 0);
  // The 5 passed as first argument did not choose a slot: serial A1 was found in Device0, which
  // was rewritten in place, so the count stays at 2.
  EXPECT_EQ(text(kBase, "DeviceCount"), " 2");
  EXPECT_EQ(text(kBase + "\\Device0", "Product"), "zoCam2");
  EXPECT_EQ(text(listing(0), "FriendlyName"), "Renamed");
  int count = 0;
  EXPECT_EQ(deviceCount(&count), 0);
  EXPECT_EQ(count, 2);
  // Without a place for the result the call answers 1.
  EXPECT_EQ(deviceCount(nullptr), 1);

  // Unregistering one device unlists it and keeps its entry; serials compare exactly.
  EXPECT_EQ(unregisterDevice(0, nullptr, nullptr, "a1", 0), 1);
  // The serial is the one text that unregistering needs; product and friendly name may be null, as
  // the successful call for B2 shows.
  EXPECT_EQ(unregisterDevice(0, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(unregisterDevice(0, nullptr, nullptr, "B2", 0), 0);
  EXPECT_FALSE(exists(listing(1)));
  EXPECT_EQ(text(kBase + "\\Device1", "Serial"), "B2");
  // Since Device1 still holds B2, registering it again finds that entry and lists slot 1 again
  // instead of taking slot 2.
  EXPECT_EQ(registerDevice(0, "zoCam", "zoCam_B2", "B2", 0), 0);
  EXPECT_EQ(text(listing(1), "FriendlyName"), "zoCam_B2");
}

TEST_F(CapfilterRegistration, DeviceCountReadsTextAndNumbersAndIsWrittenOnlyBelowAnExistingKey) {
  // With no base key the write is dropped without creating the key, and reading gives 0 rather
  // than an error.
  WriteDeviceCount(3);
  EXPECT_FALSE(exists(kBase));
  EXPECT_EQ(ReadDeviceCount(), 0);
  // The order here is product, serial, friendly name, while KPF_RegisterDevice takes the friendly
  // name before the serial. Swapping them would make the search for "S" below fail.
  WriteDeviceEntry(0, "P", "S", "F");
  EXPECT_EQ(ReadDeviceCount(), 0);  // the key exists, the count does not
  RegKey key = kRegInvalidKey;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kBase, &key), kRegSuccess);
  const uint32_t two = 2;
  ASSERT_EQ(RegSetValue(key, "DeviceCount", kRegDword, &two, sizeof two), kRegSuccess);
  EXPECT_EQ(ReadDeviceCount(), 2);
  // The size of 2 counts the digit and its terminating zero. Text without the leading blank is
  // read just like the number before it.
  ASSERT_EQ(RegSetValue(key, "DeviceCount", kRegSz, "2", 2), kRegSuccess);
  EXPECT_EQ(ReadDeviceCount(), 2);
  RegCloseKey(key);
  // Writing goes back to the blank-led text form, whatever form was stored before.
  WriteDeviceCount(1);
  EXPECT_EQ(text(kBase, "DeviceCount"), " 1");
  // The result is the entry's index, so 0 is a hit and -1 means not found; testing it as a boolean
  // would get both wrong.
  EXPECT_EQ(FindDeviceEntryBySerial("S"), 0);
  EXPECT_EQ(FindDeviceEntryBySerial("s"), -1);
  // The DirectShow key goes with everything below it, but its parent has to survive.
  ClearDeviceDatabase();
  EXPECT_FALSE(exists("SOFTWARE\\Ostrand\\Settings\\DirectShow"));
  EXPECT_TRUE(exists("SOFTWARE\\Ostrand\\Settings"));
}

// A planted DeviceCount past the 64 slots the library fills: registration still answers at once, and
// the count becomes the number of entries there are.
TEST_F(CapfilterRegistration, HostileDeviceCountIsRepairedToTheEntriesPresent) {
  auto registerDevice = bind<RegisterDeviceFn>("KPF_RegisterDevice");
  auto unregisterDevice = bind<RegisterDeviceFn>("KPF_UnregisterDevice");
  auto deviceCount = bind<GetDeviceCountFn>("KPF_GetDeviceCount");
  struct Planted {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> bytes;
  };
  const uint32_t billion = 1000000000u, minusOne = 0xFFFFFFFFu, seventyOne = 71u;
  auto bytesOf = [](const void* p, std::size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
  };
  // Ten characters and a terminator in 16-bit units make 22 bytes, planted as they lie in memory.
  const char16_t wide[] = u" 999999999";
  // Sizes of the text cases include the terminating zero: " 1000000000" is 11 characters, hence 12
  // bytes. 65 is the smallest planted count above the 64 slots.
  const Planted cases[] = {
      {"text 10^9", kRegSz, bytesOf(" 1000000000", 12)},
      {"dword 10^9", kRegDword, bytesOf(&billion, 4)},
      {"dword -1", kRegDword, bytesOf(&minusOne, 4)},
      {"text 65, past the slots", kRegSz, bytesOf(" 65", 4)},
      {"dword 71, the slot table's size", kRegDword, bytesOf(&seventyOne, 4)},
      {"negative text", kRegSz, bytesOf("-7", 3)},
      {"UTF-16 binary", kRegBinary, bytesOf(wide, sizeof wide)},
  };
  for (const Planted& c : cases) {
    // Every case starts from one real entry, A1 in Device0, so that the right answer after the
    // next registration is 2 whatever was planted.
    RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE");
    ASSERT_EQ(registerDevice(0, "zoCam", "zoCam_A1", "A1", 0), 0) << c.what;
    RegKey key = kRegInvalidKey;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kBase, &key), kRegSuccess);
    ASSERT_EQ(RegSetValue(key, "DeviceCount", c.type, c.bytes.data(), uint32_t(c.bytes.size())), kRegSuccess);
    RegCloseKey(key);

    // The new serial must land in Device1, directly after the one entry present, and not at a
    // position derived from the planted count.
    EXPECT_EQ(registerDevice(0, "zoCam", "zoCam_B2", "B2", 0), 0) << c.what;
    EXPECT_EQ(text(kBase, "DeviceCount"), " 2") << c.what;
    EXPECT_EQ(text(kBase + "\\Device1", "Serial"), "B2") << c.what;
    EXPECT_EQ(text(listing(1), "FriendlyName"), "zoCam_B2") << c.what;
    int count = -1;
    EXPECT_EQ(deviceCount(&count), 0);
    EXPECT_EQ(count, 2) << c.what;
  }
  // Unregistering first meets the planted count as well.
  RegKey key = kRegInvalidKey;
  // The last case left A1 and B2 registered, which is why the repaired count below is 2.
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kBase, &key), kRegSuccess);
  ASSERT_EQ(RegSetValue(key, "DeviceCount", kRegDword, &billion, 4), kRegSuccess);
  RegCloseKey(key);
  // The serial is unknown and the call answers 1, yet the count is repaired all the same.
  EXPECT_EQ(unregisterDevice(0, nullptr, nullptr, "NOT-THERE", 0), 1);
  EXPECT_EQ(text(kBase, "DeviceCount"), " 2");
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kBase, &key), kRegSuccess);
  // The failed call has just repaired the value, so it is planted again for the call that
  // succeeds.
  ASSERT_EQ(RegSetValue(key, "DeviceCount", kRegDword, &billion, 4), kRegSuccess);
  RegCloseKey(key);
  EXPECT_EQ(unregisterDevice(0, nullptr, nullptr, "A1", 0), 0);
  EXPECT_FALSE(exists(listing(0)));
}

// Serials planted in an entry by hand: other value types, no value, embedded zeros, bytes that are no
// UTF-8, 64 KiB of text. None of them is taken for another serial, a new device still gets a slot of its
// own, and the entry's serial still comes back through the size query protocol.
TEST_F(CapfilterRegistration, HostileSerialsInAnEntryMatchNoOtherSerial) {
  auto registerDevice = bind<RegisterDeviceFn>("KPF_RegisterDevice");
  auto unregisterDevice = bind<RegisterDeviceFn>("KPF_UnregisterDevice");
  auto info = bind<GetDeviceInfoFn>("KPF_GetDeviceInfo");
  struct Planted {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> bytes;  // empty with type 0: the value is deleted
  };
  // A number whose hexadecimal digits look like the serial A1; it must not be turned into text and
  // matched.
  const uint32_t number = 0xA1u;
  auto bytesOf = [](const void* p, std::size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
  };
  // 65536 letters and then A1 give 65538 characters, stored as 65539 bytes with the zero. A
  // comparison of the tail alone would match A1 here.
  std::string huge(65536, 'S');
  huge += "A1";
  const Planted cases[] = {
      {"no value", 0, {}},
      {"empty text", kRegSz, bytesOf("", 1)},
      {"a number", kRegDword, bytesOf(&number, 4)},
      {"binary A1", kRegBinary, bytesOf("A1", 2)},
      {"A1 and B2 as a list", kRegMultiSz, bytesOf("A1\0B2\0", 7)},
      {"A1 after a zero", kRegSz, bytesOf("\0A1", 4)},
      {"no UTF-8", kRegSz, bytesOf("\xff\xfe" "A1" "\xc0", 6)},
      {"64 KiB ending in A1", kRegSz, bytesOf(huge.c_str(), huge.size() + 1)},
  };
  for (const Planted& c : cases) {
    RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE");
    ASSERT_EQ(registerDevice(0, "zoCam", "zoCam_X9", "X9", 0), 0) << c.what;
    RegKey key = kRegInvalidKey;
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, kBase + "\\Device0", &key), kRegSuccess);
    // No bytes means delete the value. The empty text case carries one byte, its terminator, and
    // so is written as a value and takes the other branch.
    if (c.bytes.empty())
      ASSERT_EQ(RegDeleteValue(key, "Serial"), kRegSuccess) << c.what;
    else
      ASSERT_EQ(RegSetValue(key, "Serial", c.type, c.bytes.data(), uint32_t(c.bytes.size())), kRegSuccess) << c.what;
    RegCloseKey(key);

    EXPECT_EQ(unregisterDevice(0, nullptr, nullptr, "A1", 0), 1) << c.what << ": no device A1 is registered";
    EXPECT_TRUE(exists(listing(0))) << c.what;
    // A1 counts as new because slot 0 does not match it, so it gets Device1 and the count becomes
    // 2.
    ASSERT_EQ(registerDevice(0, "zoCam", "zoCam_A1", "A1", 0), 0) << c.what;
    EXPECT_EQ(text(kBase, "DeviceCount"), " 2") << c.what;
    EXPECT_EQ(text(kBase + "\\Device1", "Serial"), "A1") << c.what;
    EXPECT_EQ(text(listing(0), "FriendlyName"), "zoCam_X9") << c.what << ": the planted entry keeps its listing";
    EXPECT_EQ(text(listing(1), "FriendlyName"), "zoCam_A1") << c.what;

    unsigned length = 0;
    // A null buffer asks for the length, terminator included, which is why even an entry without a
    // serial must report at least 1.
    ASSERT_EQ(info(0, 1, nullptr, &length, nullptr), 0) << c.what;
    ASSERT_GE(length, 1u) << c.what;
    // One byte more than asked for is allocated and filled with 'x', while the call is told only
    // the real length. That last byte shows whether the copy ran over.
    std::vector<char> serial(length + 1, 'x');
    unsigned given = length;
    ASSERT_EQ(info(0, 1, serial.data(), &given, nullptr), 0) << c.what;
    EXPECT_EQ(given, length) << c.what;
    EXPECT_EQ(serial[length - 1], '\0') << c.what;
    EXPECT_EQ(serial[length], 'x') << c.what << ": written past the length it asked for";
  }
}

TEST_F(CapfilterRegistration, DeviceInfoFollowsTheSizeQueryProtocol) {
  auto registerDevice = bind<RegisterDeviceFn>("KPF_RegisterDevice");
  auto info = bind<GetDeviceInfoFn>("KPF_GetDeviceInfo");
  ASSERT_EQ(registerDevice(0, "zoCam", "zoCam_A1", "A1", 0), 0);
  unsigned length = 0;
  int valid = -1;
  EXPECT_EQ(info(0, 2, nullptr, &length, &valid), 0);
  // "zoCam_A1" is 8 characters, and the terminator makes 9.
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(valid, 1);
  char small[4] = {'x', 'x', 'x', 'x'};
  unsigned tooSmall = sizeof small;
  // A short buffer is no error: the call returns 0 and raises the length from 4 to 9. A caller has
  // to compare the length with its buffer size to learn that nothing was copied.
  EXPECT_EQ(info(0, 2, small, &tooSmall, nullptr), 0);
  EXPECT_EQ(tooSmall, 9u);
  EXPECT_EQ(small[0], 'x');  // nothing copied into a buffer that is too small
  char buffer[16] = {};
  // length still holds 9 from the first query, which is enough for the name and below the 16 bytes
  // of the buffer.
  EXPECT_EQ(info(0, 2, buffer, &length, nullptr), 0);
  EXPECT_STREQ(buffer, "zoCam_A1");
  // Selector 3 is not known: the call fails and also sets the validity flag to 0.
  EXPECT_EQ(info(0, 3, buffer, &length, &valid), 1);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(info(1, 0, buffer, &length, nullptr), 1);  // no such entry
  // The length pointer is required even when a buffer is given.
  EXPECT_EQ(info(0, 0, buffer, nullptr, nullptr), 1);
}

TEST_F(CapfilterRegistration, SelfRegistrationListsThePresentDevicesAndMakesTheirFilters) {
  ASSERT_EQ(bind<ServerFn>("DllRegisterServer")(), S_OK);
  int count = 0;
  bind<GetDeviceCountFn>("KPF_GetDeviceCount")(&count);
  // Only a lower bound, as the number depends on the devices present when the library registers
  // itself.
  ASSERT_GE(count, 1);
  EXPECT_EQ(text(kBase + "\\Device0", "Serial"), "VD000001");
  EXPECT_EQ(text(listing(0), "FriendlyName"), text(kBase + "\\Device0", "FriendlyName"));
  EXPECT_EQ(text("SOFTWARE\\Classes\\CLSID\\" + GuidToString(SlotClassId(0)) + "\\InprocServer32", "ThreadingModel"),
            "Both");
  EXPECT_EQ(text(FilterInstanceKey(CLSID_LegacyAmFilterCategory, GuidToString(SlotClassId(0))), "FriendlyName"),
            "zoPendrai");

  // A host creates slot 0's filter through the registry; it opens the slot's device.
  Ref<IUnknown> filter;
  ASSERT_EQ(CoCreateInstance(SlotClassId(0), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, filter.out()), S_OK);
  Ref<IAMVideoProcAmp> procAmp;
  ASSERT_EQ(filter->QueryInterface(IID_IAMVideoProcAmp, procAmp.out()), S_OK);
  int32_t gain = -1, flags = 0;
  // Success of the read is what counts here; the gain itself is the device's current value and is
  // not compared.
  EXPECT_EQ(procAmp->Get(VideoProcAmp_Gain, &gain, &flags), S_OK);

  auto getClassObject = bind<DllGetClassObjectFunction>("DllGetClassObject");
  Ref<IClassFactory> none;
  // Slots run from 0 to 63, so 64 is the first id without a class object. Slot 63 below does get a
  // factory, and fails only when the factory is asked for a filter.
  EXPECT_EQ(getClassObject(SlotClassId(64), IID_IClassFactory, none.out()), CLASS_E_CLASSNOTAVAILABLE);
  // A slot without a database entry cannot open a device.
  Ref<IClassFactory> factory;
  ASSERT_EQ(getClassObject(SlotClassId(63), IID_IClassFactory, factory.out()), S_OK);
  Ref<IUnknown> unbound;
  EXPECT_TRUE(FAILED(factory->CreateInstance(nullptr, IID_IUnknown, unbound.out())));
  // A failed creation must leave the pointer null, or Ref would release something it never
  // received.
  EXPECT_EQ(unbound.p, nullptr);
}

TEST_F(CapfilterRegistration, PropertyPageAnswersWithoutAnObject) {
  ASSERT_EQ(bind<ServerFn>("DllRegisterServer")(), S_OK);
  const CLSID page{0x75BFBB0F, 0x4D69, 0x405F, {0xB6, 0x26, 0x1A, 0x22, 0x6E, 0xD0, 0x0C, 0x2F}};
  Ref<ole::IPropertyPage> properties;
  ASSERT_EQ(CoCreateInstance(page, nullptr, CLSCTX_INPROC_SERVER, ole::IID_IPropertyPage, properties.out()), S_OK);
  ole::PROPPAGEINFO info;
  ASSERT_EQ(properties->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.pszTitle, "Capture Settings");
  EXPECT_EQ(info.size.cx, 485);
  EXPECT_EQ(info.size.cy, 525);
  EXPECT_EQ(properties->IsPageDirty(), S_FALSE);
  const ole::RECT rect{0, 0, 10, 10};
  // Activating and applying both need an object set first, and none has been.
  EXPECT_EQ(properties->Activate(nullptr, &rect, 0), E_UNEXPECTED);
  EXPECT_EQ(properties->Apply(), E_UNEXPECTED);
  IUnknown* two[2] = {properties.p, properties.p};
  // The page takes a single object. Two are refused with E_UNEXPECTED for their number; one is
  // asked for the interface the page needs, and its lack gives the different code E_NOINTERFACE.
  EXPECT_EQ(properties->SetObjects(2, two), E_UNEXPECTED);
  EXPECT_EQ(properties->SetObjects(1, two), E_NOINTERFACE);  // a page is no pin
  EXPECT_EQ(properties->Help(nullptr), E_NOTIMPL);
}

TEST_F(CapfilterRegistration, UnregisterServerRemovesTheDatabaseAndListings) {
  ASSERT_EQ(bind<ServerFn>("DllRegisterServer")(), S_OK);
  ASSERT_TRUE(exists(listing(0)));
  EXPECT_EQ(bind<ServerFn>("DllUnregisterServer")(), S_OK);
  EXPECT_FALSE(exists("SOFTWARE\\Ostrand\\Settings\\DirectShow"));
  EXPECT_FALSE(exists(listing(0)));
  EXPECT_FALSE(exists("SOFTWARE\\Classes\\CLSID\\" + GuidToString(SlotClassId(0))));
  // The database is already gone by now, so this call reports it as not found instead of
  // succeeding silently. The HRESULT is cast because the export returns an int.
  EXPECT_EQ(bind<int (*)(int)>("KPF_UnregisterAllDevices")(0), int(HRESULT_ERROR_FILE_NOT_FOUND));
}

}  // namespace
