// Test harness of the driver object: the test driver library, its device list and method calls by name.
#include "driver_harness.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace dh {

namespace {

// Builds one process-wide fixture on first use: a temporary data directory, the loaded driver
// library and an enumerated device list in which OpenDevice looks up its serial. OpenDevice turns
// that entry into a root handle, and Find walks names down from it for method calls, statistics
// and request entries. The free functions at the end wrap single object-model calls. This table
// drives the log configuration and the device registration, and its length is the count DriverEnum
// must return. After the last test a global environment closes the enumeration and deletes the
// directory.
const TestDeviceSpec kDevices[] = {
    {"TD0001", 3, 4, 0},  // tree checks
    {"TD0002", 1, 1, 1},  // one request, image processing mode
    {"TD0003", 1, 4, 0},  // request flow
    {"TD0004", 2, 4, 0},  // two result queues
    {"TDF01", 1, 4, 0},   // construction fails: no Family
    {"TDF16", 1, 4, 0},   // construction fails: no DefaultRequestCount
    {"TDF17", 1, 4, 0},   // construction fails: no ResultQueueCount
};

// mkdtemp replaces the X characters in place, so the pattern has to be a writable string and holds
// the real directory name afterwards. The unique suffix keeps test processes that run at the same
// time apart.
std::string MakeTempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zo-h13-driver-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The environment variable wins; otherwise the library is expected beside the running executable,
// so the working directory plays no part.
std::string LibraryPath() {
  if (const char* dir = ::getenv("ZO_TEST_OUTPUT_DIR")) return std::string(dir) + "/libzo_test_driver.so";
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libzo_test_driver.so").string();
}

// T is deduced from the pointer passed in, and dlsym knows nothing of signatures: the declared
// type has to match the export exactly. A missing name throws here instead of leaving a null
// pointer for a test to call.
template <typename T>
void Bind(void* handle, const char* name, T& out) {
  out = reinterpret_cast<T>(::dlsym(handle, name));
  if (!out) throw std::runtime_error(std::string("missing export ") + name);
}

HOBJ ContentList(HOBJ h) {
  UParam out{};
  if (zoCompGetParam(h, cpContentList, nullptr, 0, &out, 1, 0) != 0) return INVALID_ID;
  return out.value.hObj;
}

// Needed for handles that were computed rather than looked up: the query has to succeed and also
// report a non-zero value.
bool IsLive(HOBJ h) {
  UParam out{};
  return zoCompGetParam(h, cpHandleValid, nullptr, 0, &out, 1, 0) == 0 && out.value.intVal != 0;
}

// Ends the enumeration and removes the temporary data directory once all tests ran.
class LibraryEnvironment : public ::testing::Environment {
 public:
  // Instance() would set the library up here if no test had used it. The enumeration is closed
  // while its data directory still exists, and the error_code overload keeps a failed removal from
  // throwing.
  void TearDown() override {
    DriverLibrary& library = DriverLibrary::Instance();
    library.DriverEnumClose();
    std::error_code ignored;
    std::filesystem::remove_all(library.dataDir, ignored);
  }
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

}  // namespace

// A function-local static is constructed once even with concurrent first calls. If the constructor
// throws, the next call tries again.
DriverLibrary& DriverLibrary::Instance() {
  static DriverLibrary library;
  return library;
}

DriverLibrary::DriverLibrary() {
  dataDir = MakeTempDirectory();
  std::filesystem::create_directories(dataDir + "/Logs");
  std::filesystem::create_directories(dataDir + "/ipc");
  // The registry store of the settings, private to this user as the store requires.
  std::filesystem::create_directories(dataDir + "/registry");
  // create_directories leaves the group and other bits to the umask; this call replaces the mode
  // with 0700.
  std::filesystem::permissions(dataDir + "/registry", std::filesystem::perms::owner_all);
  std::ofstream debugFlags(dataDir + "/Logs/zoDebugFlags.zod");
  debugFlags << "<?xml version=\"1.0\"?>\n<DebugWriterList>\n"
         "  <DebugWriter name=\"zo_test_driver\" flags=\"111110\" outputmask=\"100\" outputfile=\"STDLOGDIR/lib\" "
         "fileFormat=\"text\" />\n";
  // One writer per device gives each serial its own log: TDF01 writes to STDLOGDIR/TDF01, which
  // FailingConstructionTest reads back as Logs/TDF01.txt.
  for (const TestDeviceSpec& d : kDevices) {
    debugFlags << "  <DebugWriter name=\"zo_test_driver-" << d.serial
               << "\" flags=\"111110\" outputmask=\"100\" outputfile=\"STDLOGDIR/" << d.serial
               << "\" fileFormat=\"text\" />\n";
  }
  debugFlags << "</DebugWriterList>\n";
  // Flushes the file before the library is loaded; otherwise buffered text could reach the disk
  // only when the constructor ends.
  debugFlags.close();
  ::setenv("ZOORVANT_DUZUDAV_DATA_DIR", dataDir.c_str(), 1);
  ::setenv("ZO_PLATFORM_IPC_DIR", (dataDir + "/ipc").c_str(), 1);
  ::setenv("ZO_REGISTRY_ROOT", (dataDir + "/registry").c_str(), 1);
  // The environment variables are set by now, so even code that runs during loading sees them.
  // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a test.
  m_handle = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
  Bind(m_handle, "DriverInit", DriverInit);
  Bind(m_handle, "DriverEnum", DriverEnum);
  Bind(m_handle, "DriverEnumClose", DriverEnumClose);
  Bind(m_handle, "DriverGetParam", DriverGetParam);
  Bind(m_handle, "DriverSetParam", DriverSetParam);
  Bind(m_handle, "DriverClose", DriverClose);
  Bind(m_handle, "TestDriver_SetMode", SetMode);
  Bind(m_handle, "TestDriver_SetReady", SetReady);
  Bind(m_handle, "TestDriver_FailPrepare", FailPrepare);
  Bind(m_handle, "TestDriver_Release", Release);
  Bind(m_handle, "TestDriver_Counter", Counter);
  TestDriverAddDeviceFn addDevice = nullptr;
  Bind(m_handle, "TestDriver_AddDevice", addDevice);
  // The devices have to be known to the library before DriverEnum below, which is expected to find
  // all seven.
  for (const TestDeviceSpec& d : kDevices) {
    addDevice(d.serial, d.resultQueueCount, d.defaultRequestCount, d.userControlledImageProcessing);
  }
  HOBJ list = INVALID_ID;
  zoPropListCreate(&list, "Devices", 0, cfReadAccess | cfWriteAccess, 0);
  // In and out: passed as the request for a free position, it comes back as the handle under which
  // the list is registered.
  HOBJ slot = OBJMODEL_REGISTER_FIRST_FREE;
  zoPropListRegisterList(ContentList(0), list, &slot, 0);
  devices = slot;
  if (DriverEnum(devices) != int(std::size(kDevices))) throw std::runtime_error("DriverEnum: " + LastError().second);
  // Devices whose construction must fail lose one entry of their device list entry.
  const std::pair<const char*, unsigned int> broken[] = {{"TDF01", 1}, {"TDF16", 16}, {"TDF17", 17}};
  // Runs only after the enumeration has filled the entries. For TDF16 it removes the component at
  // position 16 of that device's entry, so a later DriverInit misses it.
  for (const auto& [serial, position] : broken) zoPropListRemoveComp(ChildAt(Entry(serial), position), 1);
}

HOBJ DriverLibrary::Entry(const std::string& serial) const { return ChildByName(devices, serial); }

// ---------------------------------------------------------------------------------------------
// OpenDevice

OpenDevice::OpenDevice(const std::string& serial) : m_serial(serial) {
  DriverLibrary& library = DriverLibrary::Instance();
  int root = INVALID_ID;
  const int code = library.DriverInit(library.Entry(serial), &root);
  // Not fatal: the object still exists with an invalid root, Find then returns INVALID_ID and
  // Close returns 0. Tests therefore assert on root() before going on.
  if (code != 0) ADD_FAILURE() << "DriverInit(" << serial << ") = " << code << ": " << LastError().second;
  m_root = code == 0 ? root : INVALID_ID;
}

OpenDevice::~OpenDevice() { Close(); }

int OpenDevice::Close() {
  if (m_root == INVALID_ID) return 0;
  const int code = DriverLibrary::Instance().DriverClose(m_root);
  // Cleared whatever DriverClose returned, so the destructor after an explicit Close does nothing
  // and a failed close is not repeated.
  m_root = INVALID_ID;
  return code;
}

HOBJ OpenDevice::Find(const std::string& path) const {
  HOBJ current = m_root;
  size_t start = 0;
  while (current != INVALID_ID && start <= path.size()) {
    // The last name has no slash, so npos is cut to the path's length. "DriverData/Info" gives end
    // 10, then start 11 and end 15; start becomes 16, past the size of 15, and the loop stops.
    const size_t end = std::min(path.find('/', start), path.size());
    current = ChildByName(current, path.substr(start, end - start));
    start = end + 1;
  }
  return current;
}

// A missing method or a failing zoMethCall is recorded as a test failure. A negative result of the
// method itself is returned silently, so tests can expect error codes.
int OpenDevice::CallWith(const std::string& path, std::vector<UParam>& params) const {
  const HOBJ method = Find(path);
  if (method == INVALID_ID) {
    ADD_FAILURE() << "no method " << path;
    return -1;
  }
  int64_t result = 0;
  const int code = zoMethCall(method, params.empty() ? nullptr : params.data(), int(params.size()), &result, 0);
  if (code != 0) {
    ADD_FAILURE() << "zoMethCall(" << path << ") = " << code;
    return code;
  }
  // Only the low 32 bits count: 0xFFFFF7A0 becomes -2144 whether or not the upper half was
  // sign-extended.
  return int(int32_t(result));
}

int OpenDevice::Call(const std::string& path, std::initializer_list<int> values) const {
  std::vector<UParam> params;
  for (int v : values) {
    UParam p{};
    p.type = ptInt;
    p.value.intVal = v;
    params.push_back(p);
  }
  return CallWith(path, params);
}

int OpenDevice::Statistic(const std::string& name) const { return GetInt(Find("DriverData/Statistics/" + name)); }

HOBJ OpenDevice::RequestEntry(int number, const std::string& path) const {
  return Find("DriverData/ImagingSubsystem/Requests/Entry " + std::to_string(number) + "/" + path);
}

// ---------------------------------------------------------------------------------------------
// Readers and writers

HOBJ ChildByName(HOBJ listComponent, const std::string& name) {
  HOBJ found = INVALID_ID;
  if (zoPropListFindComp(&found, listComponent, name.c_str(), 0, 0, 0) != 0) return INVALID_ID;
  return found;
}

HOBJ ChildAt(HOBJ listComponent, unsigned int position) {
  const HOBJ list = ContentList(listComponent);
  // A child's handle is its list's upper 16 bits with the position in the lower 16: list
  // 0x00050000 and position 16 give 0x00050010. The position must stay below 65536, or it would
  // alter the list part.
  const HOBJ h = HOBJ((uint32_t(list) & 0xFFFF0000u) | position);
  return list != INVALID_ID && IsLive(h) ? h : INVALID_ID;
}

std::string NameOf(HOBJ h) {
  UParam out{};
  if (zoCompGetParam(h, cpName, nullptr, 0, &out, 1, 0) != 0 || !out.value.pStr) return {};
  return out.value.pStr;
}

int ListSize(HOBJ listComponent) {
  UParam out{};
  if (zoCompGetParam(listComponent, cpListSize, nullptr, 0, &out, 1, 0) != 0) return -1;
  return out.value.intVal;
}

std::vector<std::string> ChildNames(HOBJ listComponent) {
  std::vector<std::string> names;
  const int size = ListSize(listComponent);
  for (int i = 0; i < size; ++i) {
    const HOBJ h = ChildAt(listComponent, unsigned(i));
    // An unoccupied position yields an empty string, so that index and list position stay the
    // same.
    names.push_back(h == INVALID_ID ? std::string() : NameOf(h));
  }
  return names;
}

// The cell starts at zero, so a failed read records a test failure and returns 0. Besides value
// positions, index takes selectors such as plMaxValue.
int32_t GetInt(HOBJ h, int index) {
  UValue cell{};
  ValBuffer b{vtInt, 1, &cell};
  EXPECT_EQ(zoPropGetVal(h, &b, index, 0), 0) << NameOf(h);
  return cell.intVal;
}

double GetDouble(HOBJ h) {
  UValue cell{};
  ValBuffer b{vtDouble, 1, &cell};
  EXPECT_EQ(zoPropGetVal(h, &b, 0, 0), 0) << NameOf(h);
  return cell.doubleVal;
}

std::string GetText(HOBJ h, int index) {
  char buffer[8192] = {};
  unsigned int size = sizeof(buffer);
  EXPECT_EQ(zoPropGetValAsStringEx(h, nullptr, buffer, &size, index, 0), 0) << NameOf(h);
  return buffer;
}

void* GetPointer(HOBJ h) {
  UValue cell{};
  ValBuffer b{vtPtr, 1, &cell};
  EXPECT_EQ(zoPropGetVal(h, &b, 0, 0), 0) << NameOf(h);
  return cell.pVal;
}

// Returns the code unchecked, unlike the readers, because tests also use it for writes that must
// be refused.
int SetInt(HOBJ h, int32_t value, int fullAccess) {
  UValue cell{};
  cell.intVal = value;
  ValBuffer b{vtInt, 1, &cell};
  return zoPropSetVal(h, &b, 0, smPlain, nullptr, 0, fullAccess);
}

int SetText(HOBJ h, const std::string& value, int fullAccess) {
  UValue cell{};
  cell.pStr = const_cast<char*>(value.c_str());
  ValBuffer b{vtString, 1, &cell};
  return zoPropSetVal(h, &b, 0, smPlain, nullptr, 0, fullAccess);
}

int FlagsOf(HOBJ h) {
  UParam out{};
  EXPECT_EQ(zoCompGetParam(h, cpFlags, nullptr, 0, &out, 1, 0), 0);
  return out.value.intVal;
}

std::pair<int, std::string> LastError() {
  int code = 0;
  char text[4096] = {};
  unsigned int size = sizeof(text);
  objmodelGetLastError(&code, text, &size);
  return {code, text};
}

HOBJ RootChild(const std::string& name) {
  HOBJ found = INVALID_ID;
  if (zoPropListFindComp(&found, 0, name.c_str(), 0, 0, 0) != 0) return INVALID_ID;
  return found;
}

}  // namespace dh
