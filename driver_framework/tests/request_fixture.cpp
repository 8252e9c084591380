// Test fixture of the request lists: stand-in driver object, templates, chain and log capture.
#include "request_fixture.h"

#include "support/exceptions.h"

namespace zo::test {

namespace {

// Points the named-object store of this test program at a private directory, once.
class NamedObjectStoreEnvironment : public ::testing::Environment {
 public:
  // GoogleTest calls this before the first test runs. The variable is set with overwrite on, so a
  // value inherited from the shell does not survive.
  void SetUp() override {
    dir_ = MakeTempDirectory("zo-fw-ipc-");
    ::setenv("ZO_PLATFORM_IPC_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_;
};

// Registration happens during static initialization, before RUN_ALL_TESTS() starts. GoogleTest
// owns the environment object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const kIpcEnvironment =
    ::testing::AddGlobalTestEnvironment(new NamedObjectStoreEnvironment);

// A failed read is recorded as a non-fatal failure and the zeroed value is returned, so callers
// carry on with 0 or a null pointer.
UParam Query(HOBJ h, int param) {
  UParam out{};
  EXPECT_EQ(zoCompGetParam(h, param, nullptr, 0, &out, 1, 0), 0) << "param " << param << " of " << h;
  return out;
}

// The lock is held until the text has been copied into the returned string. A null text pointer
// becomes an empty string.
std::string QueryText(HOBJ h, int param) {
  LockedCompAccess lock;
  const UParam out = Query(h, param);
  return out.value.pStr ? out.value.pStr : "";
}

HOBJ NewList(HOBJ parent, const char* name, int flags = cfReadAccess | cfWriteAccess) {
  return ComponentRef(parent).createList(name, 0, flags).handle();
}

}  // namespace

int Flags(HOBJ h) { return Query(h, cpFlags).value.intVal; }
int Type(HOBJ h) { return Query(h, cpType).value.intVal; }
int Visibility(HOBJ h) { return Query(h, cpVisibility).value.intVal; }
std::string Name(HOBJ h) { return QueryText(h, cpName); }
std::string Doc(HOBJ h) { return QueryText(h, cpDocString); }
int ValCount(HOBJ h) { return Query(h, cpValCount).value.intVal; }

// Builds the entry's handle from the upper 16 bits of the list handle and the position in the
// lower 16, e.g. list 0x00050000 and position 4 give 0x00050004. An empty position is an expected
// outcome, so validity is asked directly rather than through Query(), which would record a
// failure.
HOBJ Child(HOBJ listComponent, unsigned int position) {
  const HOBJ list = ComponentRef(listComponent).contentList();
  const HOBJ entry = HOBJ((uint32_t(list) & 0xFFFF0000u) | position);
  UParam out{};
  if (zoCompGetParam(entry, cpHandleValid, nullptr, 0, &out, 1, 0) != 0 || out.value.intVal == 0) return -1;
  return entry;
}

// Walks the positions rather than a chain of entries, so gaps between occupied positions have to
// be skipped.
bool HasChild(HOBJ listComponent, const std::string& name) {
  const unsigned int size = ComponentRef(listComponent).listSize();
  for (unsigned int i = 0; i < size; ++i) {
    const HOBJ h = Child(listComponent, i);
    if (h != -1 && Name(h) == name) return true;
  }
  return false;
}

void* ReadPointer(HOBJ h, int index) {
  UValue slot{};
  ValBuffer buffer{vtPtr, 1, &slot};
  EXPECT_EQ(zoPropGetVal(h, &buffer, index, 0), 0);
  return slot.pVal;
}

// ASSERT_EQ leaves only this function when the write fails; the calling test continues.
void WritePointer(HOBJ h, const void* value) {
  UValue slot{};
  slot.pVal = const_cast<void*>(value);
  ValBuffer buffer{vtPtr, 1, &slot};
  ASSERT_EQ(zoPropSetVal(h, &buffer, 0, smPlain, nullptr, 0, 1), 0);
}

// ---------------------------------------------------------------------------------------------
// FakeDriver

FakeDriver::FakeDriver() {
  log = std::make_unique<LogMsgWriter>("fwtest", "zoDebugFlags.zod");
  // EXPECT is used because GoogleTest's ASSERT macros return from the function and cannot be used
  // in a constructor.
  EXPECT_EQ(zoPropListCreate(&top, "FakeDevice", 0, cfReadAccess | cfWriteAccess, 0), 0);
  HOBJ internalList = -1;
  EXPECT_EQ(zoPropListCreate(&internalList, "Internal", 0, cfReadAccess, 0), 0);
  internal = ComponentRef::RegisterClonedList(top, internalList, ComponentRef::kAppend);
  requestTemplate = NewList(internal, "Request", cfReadAccess);
  bufferPartTemplate = CreateBufferPartList(internal);
  imageBufferTemplate = CreateImageBufferList(internal);
  // The lambda turns the out parameter of the create call into a value that can be passed on
  // directly.
  const HOBJ settings = ComponentRef::RegisterClonedList(top, [] {
    HOBJ l = -1;
    zoPropListCreate(&l, "Setting", 0, cfReadAccess | cfWriteAccess, 0);
    return l;
  }(), ComponentRef::kAppend);
  setting = NewList(settings, "Base");
  ComponentRef(setting).createList("ImageProcessing", 0, cfReadAccess | cfWriteAccess, 3);
  ComponentRef(setting).createList("ImageDestination", 0, cfReadAccess | cfWriteAccess, 4);
  info = NewList(settings, "Info");
  alignment = ComponentRef(info).registerProperty("CaptureBufferAlignment", vtInt, cfReadAccess, 1, "", 6).handle();
  ComponentRef(alignment).writeI(0);
  requests = NewList(settings, "Requests");
  control = NewList(settings, "ImageRequestCtrl");
  const char* const controlNames[] = {"Mode", "ImageCount", "Setting", "RequestQueue", "ResultQueue", "RequestToUse"};
  for (int i = 0; i < 6; ++i) {
    // Index i doubles as the position in the list. Entry 2, "Setting", starts with the handle of
    // "Base", so that list must exist by now; the others start at 0.
    ComponentRef p = ComponentRef(control).registerProperty(controlNames[i], vtInt, cfReadAccess | cfWriteAccess, 1, "", i);
    p.writeI(i == 2 ? setting : 0);
  }
  head = std::make_unique<NullFuncObj>(this, "Device");
  element = std::make_unique<NullFuncObj>(this, "Mirror");
  tail = std::make_unique<CBufferFunc>(this);
  // The links are raw pointers in both directions, while the unique_ptr members own the elements.
  // Chain ids start at 0 behind the head, which gets none here.
  head->SetSuccessor(element.get());
  element->SetPredecessor(head.get());
  element->SetSuccessor(tail.get());
  tail->SetPredecessor(element.get());
  element->SetChainId(0);
  tail->SetChainId(1);
}

FakeDriver::~FakeDriver() {
  // Runs before the members are destroyed, so the lists go while the chain elements and the log
  // writer still exist.
  if (top != -1) zoPropListDelete(top, 1);
}

// Kept apart from the constructor so that a test can first change the features, descriptors or
// chain. The added dictionary entry lets the setting's handle read back as "Base".
void FakeDriver::BuildTemplates() {
  settingUsed = CreateDefRequest(*this, setting, requestTemplate);
  ComponentRef(settingUsed).addTranslationEntry("Base", setting);
}

HOBJ FakeDriver::AddRequestList(const std::string& name) {
  HOBJ derived = -1;
  EXPECT_EQ(zoPropListDerive(&derived, ComponentRef(requestTemplate).contentList(), name.c_str(), 0), 0);
  return ComponentRef::RegisterClonedList(ComponentRef(requests).contentList(), derived, ComponentRef::kAppend);
}

std::unique_ptr<CProcHead> FakeDriver::AddRequest(const std::string& name) {
  auto request = std::make_unique<CProcHead>(AddRequestList(name), this);
  request->BindRequestControl(control);
  return request;
}

bool FakeDriver::InstallBuffer(CImageLayout2D* layout, int format, int width, int height, uint8_t deletionMode,
                               int /*memoryMode*/, int dataOffset, int footerSize, bool lock) {
  if (!layout) return false;
  // Counted before the simulated failure, so a failing attempt is included; a null layout is not.
  ++installs;
  if (failNextInstall) {
    failNextInstall = false;
    throw ENoBufferAvailable();
  }
  layout->SetFooterSize(size_t(footerSize));
  bool grown = false;
  if (CBuffer* buffer = layout->GetBuffer()) {
    if (lock) buffer->Lock();
    buffer->SetDataOffset(size_t(dataOffset));
    grown = layout->Allocate(format, width, height);
  } else {
    auto fresh = std::make_unique<CPoolBuffer>(0);
    if (lock) fresh->Lock();
    fresh->SetDataOffset(size_t(dataOffset));
    // No buffer is attached yet, so this result is dropped. EnsureSize() below reports the growth,
    // using the data size set here plus the footer size.
    layout->Allocate(format, width, height);
    layout->AttachBuffer(std::move(fresh));
    grown = layout->GetBuffer()->EnsureSize(layout->GetDataSize() + layout->GetFooterSize());
  }
  if (layout->GetBuffer()->OwnsMemory()) layout->GetBuffer()->SetDeletionMode(deletionMode);
  return grown;
}

bool FakeDriver::InstallBuffer(CProcHead& request, CImageLayout2D*& layout, int format, int width, int height,
                               uint8_t deletionMode, int memoryMode, int dataOffset, int footerSize) {
  if (request.HasUserBuffer()) {
    // With a skip count of 1, the first call lowers it to 0 and uses the caller's layout; the
    // second switches to the user layout. As the pointer is passed by reference, the caller sees
    // the switch.
    if (request.GetInstallsToSkip() > 0) {
      request.SetInstallsToSkip(request.GetInstallsToSkip() - 1);
    } else {
      if (layout) layout->ReleaseBuffer();
      layout = &request.GetUserLayout();
      request.SetUserBufferUsed(true);
    }
  }
  return InstallBuffer(layout, format, width, height, deletionMode, memoryMode, dataOffset, footerSize, true);
}

// ---------------------------------------------------------------------------------------------
// RequestTest

void RequestTest::SetUp() {
  m_root = MakeTempDirectory("zo-fw-");
  const std::string logs = m_root + "/data/Logs";
  std::filesystem::create_directories(logs);
  std::ofstream(logs + "/zoDebugFlags.zod")
      << "<DebugWriterList>\n  <DebugWriter name=\"fwtest\" flags=\"111110\" outputmask=\"010\" />\n"
         "</DebugWriterList>\n";
  ::setenv("ZOORVANT_DUZUDAV_DATA_DIR", (m_root + "/data").c_str(), 1);
  // Installed before the driver is created, so output from its construction is captured too. The
  // flags file and data directory must also be in place by then.
  m_capture = std::make_unique<DebugOutputCapture>();
  m_driver = std::make_unique<FakeDriver>();
}

void RequestTest::TearDown() {
  // The driver goes first, while the capture is still installed and the log directory still
  // exists.
  m_driver.reset();
  m_capture.reset();
  ::unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

}  // namespace zo::test
