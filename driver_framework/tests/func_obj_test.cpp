// Function-object base and the chain tail.
#include <cstring>

#include "request_fixture.h"
#include "support/exceptions.h"

namespace zo::test {
namespace {

// The two numberings can't be converted by a fixed offset: 1 maps to 0, but 3 to 3, 9 to 2 and 10
// to 9. Destination 0 is valid and maps to -1, so a result of -1 is not an error.
TEST(FuncObj, DestinationFormatsMapToBufferFormats) {
  const std::pair<int, int> mapped[] = {{0, -1},  {1, 0},   {2, 1},   {3, 3},   {4, 4},   {5, 5},   {6, 6},
                                        {7, 7},   {8, 8},   {9, 2},   {10, 9},  {13, 12}, {14, 13}, {15, 14},
                                        {16, 15}, {17, 16}, {18, 17}, {19, 18}, {20, 20}, {25, 25}, {30, 30}};
  for (const auto& [destination, buffer] : mapped) EXPECT_EQ(CFuncObj::ToBufferFormat(destination), buffer) << destination;
  // 11 and 12 lie inside the valid range but have no buffer format, so a check of the limits alone
  // wouldn't refuse them.
  for (int invalid : {11, 12, 31, -1, 1000}) {
    try {
      CFuncObj::ToBufferFormat(invalid);
      ADD_FAILURE() << invalid << " was accepted";
    } catch (const EInternalError& e) {
      EXPECT_EQ(e.code(), -2124);
      EXPECT_EQ(e.message(), "Invalid input format detected in function zo::CFuncObj::ToBufferFormat(" +
                                 std::to_string(invalid) + ").\n");
    }
  }
}

// Records the calls that travel along a chain and the data objects it deletes.
struct Journal {
  // The function objects and their data hold references to the journal, and the data's destructor
  // writes to it. It must be declared before them so that it is destroyed after them.
  std::vector<std::string> calls;
  std::vector<int> deleted;
};

// Notes the calls and then passes them to the base class, which is what moves them on to the
// neighbour in the chain.
class RecordingFuncObj : public CFuncObj {
 public:
  class Data : public CFuncObjData {
   public:
    Data(Journal& j, int dataId) : journal(j), id(dataId) {}
    // Entries are made in the order of deletion, so a test sees which objects went and in what
    // sequence.
    ~Data() override { journal.deleted.push_back(id); }
    Journal& journal;
    int id;
  };
  RecordingFuncObj(Journal& journal, const std::string& name) : CFuncObj(nullptr, name), m_journal(journal) {}
  int Prepare(CProcHead* r) override {
    m_journal.calls.push_back("prepare " + m_name);
    // The base version carries the call to the predecessor; without it the chain would stop here.
    // UpdateBufferLayout relies on its base version in the same way to reach the successor.
    return CFuncObj::Prepare(r);
  }
  int UpdateBufferLayout(CProcHead* r) override {
    m_journal.calls.push_back("layout " + m_name);
    return CFuncObj::UpdateBufferLayout(r);
  }
  // A value that the chain itself would not produce, so a test can tell that this method was
  // reached.
  int Execute(CProcHead*) override { return 7; }
  // Ids count creations and are never reused, so after a shrink and a new growth an id is no
  // longer the same as the index.
  CFuncObjData* CreateData() override { return new Data(m_journal, m_created++); }

 private:
  Journal& m_journal;
  int m_created = 0;
};

// Links are set in both directions by hand, since the two passes use different ones: Prepare
// starts at the tail and follows the predecessors, UpdateBufferLayout starts at the head and
// follows the successors. ExecuteTrial isn't overridden here and ends up in Execute.
TEST(FuncObj, PreparationRunsBackwardsAndLayoutForwards) {
  Journal j;
  RecordingFuncObj a(j, "a"), b(j, "b"), c(j, "c");
  a.SetSuccessor(&b);
  b.SetPredecessor(&a);
  b.SetSuccessor(&c);
  c.SetPredecessor(&b);
  EXPECT_EQ(c.Prepare(nullptr), 0);
  EXPECT_EQ(a.UpdateBufferLayout(nullptr), 0);
  EXPECT_EQ(b.ExecuteTrial(nullptr), 7);
  EXPECT_EQ(j.calls, (std::vector<std::string>{"prepare c", "prepare b", "prepare a", "layout a", "layout b",
                                                "layout c"}));
  EXPECT_EQ(a.GetChainId(), CFuncObj::kNoChainId);
}

// Growing to 3 makes ids 0 to 2, and shrinking to 1 deletes from the back: 2, then 1. Asking for
// index 4 grows the list to five with the new ids 3 to 6, so index 4 holds id 6. Index -1 names a
// separate default object, made once and then reused; lower indices are refused.
TEST(FuncObj, DataObjectsFollowTheRequestCount) {
  Journal j;
  {
    RecordingFuncObj f(j, "f");
    f.ResizeDataObjects(3);
    EXPECT_EQ(f.GetDataObjectCount(), 3u);
    f.ResizeDataObjects(1);
    EXPECT_EQ(j.deleted, (std::vector<int>{2, 1}));
    auto* fifth = static_cast<RecordingFuncObj::Data*>(f.GetData(4));
    EXPECT_EQ(f.GetDataObjectCount(), 5u);
    EXPECT_EQ(fifth->id, 6);
    CFuncObj::CFuncObjData* byDefault = f.GetData(-1);
    EXPECT_EQ(f.GetData(-1), byDefault);
    EXPECT_THROW(f.GetData(-2), EInternalError);
    // Cleared so that the count after the scope covers the destructor alone: five data objects and
    // the default one.
    j.deleted.clear();
  }
  EXPECT_EQ(j.deleted.size(), 6u) << "the destructor deletes every data object and the default one";
}

// The new list is the part of the request that was supported before: Mono12 was not, so it is
// dropped and not added. The former list is handed out in full, which lets a caller put it back
// later.
TEST(FuncObj, SupportedInputFormatsKeepTheirOrder) {
  CFuncObj::CFuncObjData data;
  data.m_inputFormats = {ibpfRGB888Packed, ibpfMono8, ibpfMono16, ibpfBGR888Packed};
  std::vector<int32_t> previous;
  CFuncObj::SetSupportedInputFormats(data, {ibpfMono16, ibpfBGR888Packed, ibpfMono12}, previous);
  EXPECT_EQ(previous, (std::vector<int32_t>{ibpfRGB888Packed, ibpfMono8, ibpfMono16, ibpfBGR888Packed}));
  EXPECT_EQ(data.m_inputFormats, (std::vector<int32_t>{ibpfMono16, ibpfBGR888Packed}));
  EXPECT_TRUE(CFuncObj::IsSupportedInputFormat(data, ibpfBGR888Packed));
  EXPECT_FALSE(CFuncObj::IsSupportedInputFormat(data, ibpfMono12));
}

// ---------------------------------------------------------------------------------------------
// Chain tail

class BufferFuncTest : public RequestTest {
 protected:
  // The templates are built before the request is added, and the request then takes over the
  // settings of its request control before a test changes them.
  void SetUp() override {
    RequestTest::SetUp();
    m_driver->BuildTemplates();
    m_request = m_driver->AddRequest();
    m_request->RefreshFromRequestControl();
  }
  void TearDown() override {
    // The request is released before the base fixture is torn down.
    m_request.reset();
    RequestTest::TearDown();
  }
  // A captured Mono8 image whose bytes count up from seed.
  void Capture(std::unique_ptr<CBuffer> buffer, int width, int height, uint8_t seed) {
    // The fixture owns the captured layout and the request gets just a pointer to it, so m_source
    // must not be replaced while the request still uses it.
    m_source = std::make_unique<CImageLayout2D>(ibpfMono8);
    m_source->AttachBuffer(std::move(buffer));
    // This lock stands for the capture's hold on the buffer. The tests read the count afterwards:
    // 0 once the image has been copied away, still 1 when the copy failed.
    m_source->GetBuffer()->Lock();
    m_source->Allocate(ibpfMono8, width, height);
    auto* p = static_cast<uint8_t*>(m_source->GetBuffer()->GetBufferPointer());
    // The cast wraps past 255, so images with more than 256 bytes would repeat the pattern.
    for (size_t i = 0; i < m_source->GetDataSize(); ++i) p[i] = uint8_t(seed + i);
    // A marker to show that the attributes travel with the image when it is copied to another
    // layout.
    m_source->SetAttribute(kLayoutAttrOffsetX, 5);
    m_request->SetCurrentImageLayout(m_source.get());
  }
  // Mode, address and size are written first, because the validation at the end reads them
  // together. From then on the tail has to deliver into m_user.
  void UseApplicationBuffer() {
    ComponentRef image(m_request->GetImageBuffer().GetEntry(ibeMemoryMode));
    image.writeI(rimmUser);
    WritePointer(m_request->GetImageBuffer().GetEntry(ibeData), m_user);
    ComponentRef(m_request->GetImageBuffer().GetEntry(ibeSize)).writeI(int(sizeof(m_user)));
    ASSERT_EQ(m_request->ValidateAndConfigureUserBuffer(), 0);
  }
  // Looks the result up under the tail's own chain id. The -1 start value can't be mistaken for a
  // stored outcome.
  int32_t TailResult() {
    int32_t r = -1;
    EXPECT_TRUE(m_request->GetImageProcessingResult(m_driver->tail->GetChainId(), r));
    return r;
  }

  std::unique_ptr<CProcHead> m_request;
  std::unique_ptr<CImageLayout2D> m_source;
  // Holds 64 bytes: enough for the 8 by 4 image (32), too small for the 16 by 16 one (256). It
  // starts at zero, so untouched bytes can be recognised.
  uint8_t m_user[64] = {};
};

// A request that timed out has no image, but it must still go back to its owner with its result
// and count as an error. The negative capture time is replaced on the way.
TEST_F(BufferFuncTest, RequestWithoutLayoutIsStillReturned) {
  m_request->m_captureTime = -1.0;
  m_request->SetRequestResult(rrTimeout);
  EXPECT_EQ(m_driver->tail->Execute(m_request.get()), 0);
  EXPECT_EQ(TailResult(), iprApplied);
  EXPECT_GE(m_request->m_captureTime, 0.0);
  ASSERT_EQ(m_driver->returned.size(), 1u);
  EXPECT_EQ(m_driver->returned[0].request, m_request.get());
  EXPECT_EQ(m_driver->returned[0].result, rrTimeout);
  EXPECT_TRUE(m_driver->returned[0].countsAsError);
}

// Without an application buffer a heap image needs no copy: the request and its image buffer both
// point to the captured layout, and no buffer is installed.
TEST_F(BufferFuncTest, HeapImageIsPublishedInPlace) {
  Capture(std::make_unique<CPoolBuffer>(0), 8, 4, 1);
  m_driver->tail->Execute(m_request.get());
  EXPECT_EQ(m_request->GetImageLayout(), m_source.get());
  EXPECT_EQ(m_request->GetImageBuffer().GetImageLayout(), m_source.get());
  EXPECT_EQ(m_driver->installs, 0);
  EXPECT_EQ(TailResult(), iprApplied);
}

TEST_F(BufferFuncTest, ImageIsCopiedIntoTheApplicationBufferExactlyOnce) {
  UseApplicationBuffer();
  Capture(std::make_unique<CPoolBuffer>(0), 8, 4, 10);
  m_driver->tail->Execute(m_request.get());
  EXPECT_EQ(m_driver->installs, 1);
  EXPECT_EQ(m_request->GetImageLayout(), &m_request->GetUserLayout());
  EXPECT_TRUE(m_request->IsUserBufferUsed());
  for (int i = 0; i < 32; ++i) ASSERT_EQ(m_user[i], uint8_t(10 + i)) << i;
  EXPECT_EQ(m_user[32], 0) << "only the image's bytes are copied";
  EXPECT_EQ(m_request->GetUserLayout().GetAttributes().at(kLayoutAttrOffsetX), 5);
  EXPECT_EQ(m_source->GetBuffer()->GetLockCount(), 0) << "the captured buffer is released";
  EXPECT_EQ(TailResult(), iprApplied);

  // A second pass for the same capture hands the layout on unchanged.
  m_user[0] = 0xEE;
  m_driver->tail->Execute(m_request.get());
  EXPECT_EQ(m_driver->installs, 1);
  // A second copy would have written the first byte again as 10, so the surviving marker proves
  // that nothing was copied. The request is still returned a second time.
  EXPECT_EQ(m_user[0], 0xEE);
  EXPECT_EQ(m_request->GetImageLayout(), &m_request->GetUserLayout());
  EXPECT_EQ(m_driver->returned.size(), 2u);
}

// Here no application buffer is set, yet the image is copied: memory that is a region of a pool is
// not published itself. The bytes move to the request's capture layout and the region's lock is
// released for reuse.
TEST_F(BufferFuncTest, PoolRegionIsCopiedOutIntoTheCaptureLayout) {
  Capture(std::make_unique<RegionBuffer>(), 4, 4, 100);
  m_driver->tail->Execute(m_request.get());
  CImageLayout2D& capture = m_request->GetCaptureLayout();
  EXPECT_EQ(m_request->GetImageLayout(), &capture);
  ASSERT_NE(capture.GetBuffer(), nullptr);
  auto* p = static_cast<const uint8_t*>(capture.GetBuffer()->GetBufferPointer());
  for (int i = 0; i < 16; ++i) ASSERT_EQ(p[i], uint8_t(100 + i));
  EXPECT_EQ(capture.GetWidth(), 4);
  EXPECT_EQ(m_source->GetBuffer()->GetLockCount(), 0);
  EXPECT_EQ(TailResult(), iprApplied);
}

// An exception during installation stays inside the tail: it is logged, the outcome becomes failed
// and the request is returned all the same.
TEST_F(BufferFuncTest, FailedInstallationIsReportedAsFailed) {
  UseApplicationBuffer();
  Capture(std::make_unique<CPoolBuffer>(0), 8, 4, 1);
  m_driver->failNextInstall = true;
  m_driver->tail->Execute(m_request.get());
  EXPECT_EQ(TailResult(), iprFailed);
  EXPECT_EQ(m_request->GetImageLayout(), m_source.get()) << "the captured image stays described";
  // Still locked, because the request goes on describing this buffer; releasing it would let the
  // published image be overwritten.
  EXPECT_EQ(m_source->GetBuffer()->GetLockCount(), 1);
  ASSERT_EQ(m_driver->returned.size(), 1u);
  EXPECT_NE(m_capture->text().find("zo::CBufferFunc::Execute of Buffer: ERROR! An exception was raised during "
                                   "filter execution"),
            std::string::npos)
      << m_capture->text();
}

// The size is checked before any byte is written, so the application's memory stays at zero and
// the request keeps the captured layout.
TEST_F(BufferFuncTest, ImageLargerThanTheApplicationBufferIsFailedNotCopied) {
  UseApplicationBuffer();
  Capture(std::make_unique<CPoolBuffer>(0), 16, 16, 1);  // 256 bytes into 64
  m_driver->tail->Execute(m_request.get());
  EXPECT_EQ(TailResult(), iprFailed);
  EXPECT_EQ(m_user[0], 0);
  EXPECT_EQ(m_request->GetImageLayout(), m_source.get());
}

// The layout has a format and a size but no memory to read from. The tail must notice this before
// it copies and report a failure.
TEST_F(BufferFuncTest, SourceWithoutMemoryIsFailedNotCopied) {
  UseApplicationBuffer();
  m_source = std::make_unique<CImageLayout2D>(ibpfMono8);
  m_source->Allocate(ibpfMono8, 4, 4);  // laid out, but no buffer behind it
  m_request->SetCurrentImageLayout(m_source.get());
  m_driver->tail->Execute(m_request.get());
  EXPECT_EQ(TailResult(), iprFailed);
  EXPECT_EQ(m_request->GetImageLayout(), m_source.get());
}

}  // namespace
}  // namespace zo::test
