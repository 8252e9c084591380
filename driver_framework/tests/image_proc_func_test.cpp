// Image-processing front-end base: filter outcomes, skip statistics, its feature list, the chain hook;
// deriving setting lists; pointer values and 64-bit dictionary entries of the access layer.
#include "driver_framework/image_proc_func.h"

#include <stdexcept>

#include "driver_framework/derive_setting_list.h"
#include "driver_unit_fixture.h"
#include "request_fixture.h"
#include "support/exceptions.h"

namespace zo::test {
namespace {

// Runs a filter through a front end on a fixture request and checks what stays behind: the outcome
// stored under the chain id, the current layout, and skip statistics that are reported when the
// front end is destroyed. The filter stub returns its own output layout or throws an exception of
// a foreign type; the front-end stub owns such a filter and passes the request to its successor.
// Further tests check the slot, name and content of derived setting lists, and pointer and 64-bit
// values in the property layer. The last group registers a factory before opening a driver, so
// that the same front-end stub is built into its chain.
class TestFilter : public CFltBase {
 public:
  enum Behaviour { kOwnOutput, kThrowForeign };
  explicit TestFilter(bool enabled = true) : CFltBase("TestFilter", enabled) {}
  CImageLayout2D* DoExecute(DriverServices*, CProcHead*, CImageLayout2D*) override {
    if (behaviour == kThrowForeign) throw std::runtime_error("not a filter error");
    return &m_outputLayout;
  }
  bool RequiresOutputBuffer() const override { return true; }
  CImageLayout2D* Output() { return &m_outputLayout; }
  Behaviour behaviour = kOwnOutput;
};

// Runs its filter on every request, then hands the request on.
class TestFrontEnd : public CImageProcFunc {
 public:
  TestFrontEnd(DriverServices* driver, const std::string& name) : CImageProcFunc(driver, name) {}
  // The filter outcome is not looked at here: the successor gets the request after a failed or
  // disabled filter too. Only an exception leaving RunFilter() stops the hand-over. At the end of
  // the chain the result is 0.
  int Execute(CProcHead* request) override {
    RunFilter(*request, filter);
    return m_pSucc ? m_pSucc->Execute(request) : 0;
  }
  CFuncObjData* CreateData() override { return new CFuncObjData; }
  TestFilter filter;
};

class ImageProcFuncTest : public RequestTest {
 protected:
  // The chain id 3 set here is the key under which StoredResult() looks up the outcome, so both
  // must change together.
  void SetUp() override {
    RequestTest::SetUp();
    m_driver->BuildTemplates();
    m_request = m_driver->AddRequest();
    m_front = std::make_unique<TestFrontEnd>(m_driver.get(), "TestFront");
    m_front->SetChainId(3);
  }
  // The front end and the request were made from m_driver, so both go before the base fixture is
  // torn down.
  void TearDown() override {
    m_front.reset();
    m_request.reset();
    RequestTest::TearDown();
  }
  // Makes a new layout with an 8 x 4 buffer. The raw pointer stays valid when m_layouts grows,
  // because the vector moves its unique_ptrs and not the layouts themselves.
  CImageLayout2D* Layout(int format) {
    m_layouts.push_back(std::make_unique<CImageLayout2D>(format));
    m_driver->InstallBuffer(m_layouts.back().get(), format, 8, 4, 0, 0, 0, 0, true);
    return m_layouts.back().get();
  }
  std::string Log() const { return m_capture->text(); }
  // A missing entry is reported as a test failure here, and -1 is then returned unless the lookup
  // changed it.
  int32_t StoredResult() const {
    int32_t result = -1;
    EXPECT_TRUE(m_request->GetImageProcessingResult(3, result));
    return result;
  }

  std::unique_ptr<CProcHead> m_request;
  std::unique_ptr<TestFrontEnd> m_front;
  // Owns the layouts that requests refer to by raw pointer. They are destroyed after TearDown()
  // has already removed the request and the front end.
  std::vector<std::unique_ptr<CImageLayout2D>> m_layouts;
};

TEST_F(ImageProcFuncTest, RunFilterStoresTheOutcomeUnderTheChainId) {
  struct Case {
    const char* what;
    bool enabled;
    int format;
    int expected;
    bool outputBecomesCurrent;
  };
  // The disabled case uses a supported format, so its outcome can only come from the switch. The
  // last case is enabled again, so its failure can only come from the format.
  const Case cases[] = {
      {"applied", true, ibpfMono8, iprApplied, true},
      {"disabled", false, ibpfMono8, iprNotActive, false},
      {"unsupported format", true, ibpfMono16, iprFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFilter& filter = m_front->filter;
    filter.SetEnabled(c.enabled);
    // The filter is shared by all cases, so the format is registered on the first pass alone.
    // Mono8 stays the one supported format, which is what makes Mono16 fail.
    if (filter.GetSupportedInputFormats().empty()) filter.RegisterInputFormat(ibpfMono8);
    CImageLayout2D* input = Layout(c.format);
    m_request->SetCurrentImageLayout(input);
    m_front->RunFilter(*m_request, filter);
    EXPECT_EQ(StoredResult(), c.expected);
    // Without an applied filter the input stays current, so the next chain element still finds an
    // image.
    EXPECT_EQ(m_request->GetImageLayout(), c.outputBecomesCurrent ? filter.Output() : input);
  }
}

// RunFilter() does not turn a std::runtime_error into a failed outcome: the caller receives it,
// while the request records iprSkipped and keeps its input layout. No input format is registered
// in this test and DoExecute() is still reached, so an empty format list does not refuse the
// buffer.
TEST_F(ImageProcFuncTest, ForeignExceptionIsPassedOnWithOutcomeSkipped) {
  m_front->filter.behaviour = TestFilter::kThrowForeign;
  CImageLayout2D* input = Layout(ibpfMono8);
  m_request->SetCurrentImageLayout(input);
  EXPECT_THROW(m_front->RunFilter(*m_request, m_front->filter), std::runtime_error);
  EXPECT_EQ(StoredResult(), iprSkipped);
  EXPECT_EQ(m_request->GetImageLayout(), input);
}

TEST_F(ImageProcFuncTest, SkippedBuffersAreReportedOnceWhenTheFrontEndGoesAway) {
  TestFilter standalone;  // outlives the front end that ran it
  standalone.RegisterInputFormat(ibpfMono8);
  // Three buffers of the same unsupported format raise the counter to 3 but log the refusal once,
  // so a running stream does not flood the log.
  for (int i = 0; i < 3; ++i) {
    m_request->SetCurrentImageLayout(Layout(ibpfMono16));
    m_front->RunFilter(*m_request, standalone);
  }
  EXPECT_EQ(m_front->GetSkipStatistics().m_skippedCount, 3);
  // The message carries the name of the front end, 'TestFront', and not the 'TestFilter' that the
  // filter was constructed with.
  EXPECT_EQ(CountOf(Log(), "is not supported by filter 'TestFront'"), 1) << Log();
  const std::string report = std::string("3 buffers with pixel format '") +
                             CImageLayout2D::GetPixelFormatAsString(ibpfMono16) +
                             "' have been skipped by filter 'TestFront'!\n";
  // The summary is written by the destruction of the front end, so it must be absent before the
  // reset and present once after it. The later reset in TearDown() then finds an empty pointer and
  // does nothing.
  EXPECT_EQ(CountOf(Log(), report), 0);
  m_front.reset();
  EXPECT_EQ(CountOf(Log(), report), 1) << Log();

  // The filter keeps no pointer to the statistics of the destroyed front end.
  int outcome = -1;
  // Runs the filter directly, with a null request. The refused format takes the path that counted
  // skips above, now with no front end behind it.
  standalone.Execute(m_driver.get(), nullptr, Layout(ibpfMono16), outcome);
  EXPECT_EQ(outcome, iprFailed);
}

TEST_F(ImageProcFuncTest, ImageProcessingListOfTheDefaultSetting) {
  const HOBJ list = m_front->GetImageProcessingList();
  EXPECT_EQ(list, Child(m_driver->setting, 3));
  EXPECT_EQ(Name(list), "ImageProcessing");

  // Once the list is deleted the lookup gives -1 and not the handle returned before. A front end
  // without a driver gives the same answer instead of dereferencing null.
  ComponentRef(list).deleteList();
  EXPECT_EQ(m_front->GetImageProcessingList(), -1);
  EXPECT_EQ(TestFrontEnd(nullptr, "Detached").GetImageProcessingList(), -1);
}

// ---------------------------------------------------------------------------------------------
// DeriveSettingList

class DeriveSettingListTest : public RequestTest {
 protected:
  // Leaves "A" in slot 0, a gap at slot 1 and "C" in slot 2, so that taking the first free slot
  // and appending give different results.
  void SetUp() override {
    RequestTest::SetUp();
    m_parent = ComponentRef(m_driver->internal).createList("Container", 0, cfReadAccess | cfWriteAccess).handle();
    for (const char* name : {"A", "B", "C"}) ComponentRef(m_parent).createList(name, 0, cfReadAccess | cfWriteAccess);
    ComponentRef(Child(m_parent, 1)).deleteList();  // slot 1 is free now
    m_base = ComponentRef(m_driver->internal).createList("Template", 0, cfReadAccess | cfWriteAccess).handle();
    ComponentRef(m_base).registerProperty("Value", vtInt, cfReadAccess | cfWriteAccess).writeI(7);
  }
  // The low 16 bits of a handle hold the position within the parent list.
  static int Slot(HOBJ h) { return int(uint32_t(h) & 0xFFFF); }

  HOBJ m_parent = -1;
  HOBJ m_base = -1;
};

TEST_F(DeriveSettingListTest, RegistersAtFirstFreeSlotAppendedOrExactly) {
  // The order of these calls matters. "First" fills the gap at 1, "Appended" goes behind "C" to 3,
  // and "Exact" takes 6 and leaves 4 and 5 empty. The next search for a free slot therefore finds
  // 4.
  const HOBJ first = DeriveSettingList(m_parent, m_base, "First", kDeriveFirstFreeSlot);
  const HOBJ appended = DeriveSettingList(m_parent, m_base, "Appended", kDeriveAppend);
  const HOBJ exact = DeriveSettingList(m_parent, m_base, "Exact", 6);
  EXPECT_EQ(Slot(first), 1);
  EXPECT_EQ(Slot(appended), 3);
  EXPECT_EQ(Slot(exact), 6);
  EXPECT_EQ(Slot(DeriveSettingList(m_parent, m_base, "Next", kDeriveFirstFreeSlot)), 4);
  for (HOBJ h : {first, appended, exact}) {
    EXPECT_EQ(Child(m_parent, unsigned(Slot(h))), h);
    // The 7 was written to the base in SetUp(), so reading it here shows that the content came
    // along with the derivation.
    EXPECT_EQ(ComponentRef(Child(h, 0)).readI(), 7) << Name(h);
  }
  EXPECT_EQ(Name(first), "First");

  // Derived content follows the base until it is changed.
  ComponentRef(Child(m_base, 0)).writeI(9);
  // Nothing was written to the derived property itself, so the new base value 9 shows through.
  EXPECT_EQ(ComponentRef(Child(first, 0)).readI(), 9);
}

TEST_F(DeriveSettingListTest, EmptyNameTakesTheBaseName) {
  EXPECT_EQ(Name(DeriveSettingList(m_parent, m_base, "", kDeriveAppend)), "Template");
  // A list's own handle works as well as its list component.
  const HOBJ own = ComponentRef(m_parent).contentList();
  EXPECT_EQ(Name(DeriveSettingList(own, ComponentRef(m_base).contentList(), "ByOwnHandle", kDeriveAppend)),
            "ByOwnHandle");
}

TEST_F(DeriveSettingListTest, FailedRegistrationLeavesNothingBehind) {
  // The size is taken first because both refused calls must leave it unchanged, whether the slot
  // or the name was the obstacle.
  const unsigned int before = ComponentRef(m_parent).listSize();
  EXPECT_THROW(DeriveSettingList(m_parent, m_base, "Clash", 0), Ezo);   // slot 0 holds "A"
  EXPECT_THROW(DeriveSettingList(m_parent, m_base, "A", kDeriveAppend), Ezo);  // name in use
  EXPECT_EQ(ComponentRef(m_parent).listSize(), before);
  EXPECT_FALSE(HasChild(m_parent, "Clash"));
  EXPECT_THROW(DeriveSettingList(m_parent, -1, "NoBase", kDeriveAppend), Ezo);
}

// ---------------------------------------------------------------------------------------------
// Access layer: pointer values and 64-bit dictionary entries

TEST_F(RequestTest, ComponentRefReadsPointersAndAddsInt64DictionaryEntries) {
  int a = 0;
  int b = 0;
  // The property holds two values. WritePointer() fills index 0 and the direct call below fills
  // index 1, so mixing up the indices would swap &a and &b.
  ComponentRef pointers = ComponentRef(m_driver->internal).registerProperty("Pointers", vtPtr, cfReadAccess | cfWriteAccess, 2);
  WritePointer(pointers.handle(), &a);
  UValue slot{};
  slot.pVal = &b;
  ValBuffer second{vtPtr, 1, &slot};
  ASSERT_EQ(zoPropSetVal(pointers.handle(), &second, 1, smPlain, nullptr, 0, 1), 0);
  EXPECT_EQ(pointers.readP(), &a);
  EXPECT_EQ(pointers.readP(1), &b);
  EXPECT_THROW(pointers.readP(5), Ezo);

  // Needs 41 bits: cut to 32 bits it would read back as 0x456789AB. The entry -2 covers the sign
  // in the same way.
  constexpr int64_t kBig = 0x123456789ABLL;
  ComponentRef wide = ComponentRef(m_driver->internal).registerProperty("Wide", vtInt64, cfReadAccess | cfWriteAccess);
  wide.addTranslationEntryI64("Big", kBig).addTranslationEntryI64("Small", -2);
  // Writing the text selects the dictionary entry, and the property then reads back as that
  // entry's number or as its name.
  wide.writeS("Big");
  EXPECT_EQ(wide.readI64(), kBig);
  EXPECT_EQ(wide.readS(), "Big");
  wide.writeS("Small");
  EXPECT_EQ(wide.readI64(), -2);
}

}  // namespace
}  // namespace zo::test

// ---------------------------------------------------------------------------------------------
// The driver's chain assembly takes front ends built on the base.

namespace zo::unit {
namespace {

// Carries the lookup result out of MakeMirror(), which is passed as a plain function pointer and
// so cannot capture state of the test. The value -1 stands for no list found.
HOBJ g_listAtConstruction = -1;

// Asks for the feature list while the chain is still being assembled, to show that the setting
// already exists when a factory is called.
CFuncObj* MakeMirror(CDriver& driver, int, CFuncObj*) {
  auto* front = new test::TestFrontEnd(&driver, "TestMirror");
  g_listAtConstruction = front->GetImageProcessingList();
  return front;
}

class FrontEndFactoryTest : public DriverUnitTest {
 protected:
  void SetUp() override {
    DriverUnitTest::SetUp();
    SetFrontEndFactory(foiMirror, &MakeMirror);
  }
  // The factory is registered apart from any driver object, so it is cleared here. Otherwise
  // drivers opened by later tests in the same process would get this front end too.
  void TearDown() override {
    SetFrontEndFactory(foiMirror, nullptr);
    DriverUnitTest::TearDown();
  }
};

TEST_F(FrontEndFactoryTest, FrontEndJoinsTheChainAndFindsItsFeatureList) {
  UnitOptions options;
  options.startWorker = false;
  UnitDriver& driver = Open(options);
  auto* front = dynamic_cast<CImageProcFunc*>(driver.GetFuncObj(foiMirror));
  ASSERT_NE(front, nullptr);
  const std::vector<std::string> names = driver.ChainNames();
  // Stops the test on a different length, because the next lines index the vector.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1], "TestMirror");
  EXPECT_EQ(names[2], "Buffer");
  // Chain id 0 belongs to the second name in the chain, so ids and positions in ChainNames() are
  // one apart here.
  EXPECT_EQ(front->GetChainId(), 0);
  EXPECT_NE(g_listAtConstruction, -1);
  const HOBJ list = front->GetImageProcessingList();
  ASSERT_NE(list, -1);
  EXPECT_EQ(ComponentRef(list).name(), "ImageProcessing");
}

}  // namespace
}  // namespace zo::unit
