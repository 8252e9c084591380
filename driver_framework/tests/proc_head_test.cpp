// The request object: states, results, capture values, buffer parts, the application's buffer.
#include <stdexcept>

#include "request_fixture.h"
#include "support/exceptions.h"

namespace zo::test {
namespace {

// Tests the request object mostly through the property lists that an application reads. Capture
// values and processing results are first held in the object, and UpdateRequestInfo() writes them
// to the lists and empties the pending state, so the tests compare the lists around that call.
// State changes, buffer parts and request control also decide which entries are writable or
// hidden. The helpers find entries by their position below the request's list, which is why the
// templates are built before a request is added.
class ProcHeadTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    m_driver->BuildTemplates();
    m_request = m_driver->AddRequest();
  }
  void TearDown() override {
    m_request.reset();
    RequestTest::TearDown();
  }
  HOBJ Info(unsigned int position) { return Child(Child(m_request->GetList(), kRequestInfoPos), position); }
  HOBJ Result(unsigned int position) { return Child(Info(kInfoImageProcessingResults), position); }
  HOBJ Image(TImageBufferEntry e) { return m_request->GetImageBuffer().GetEntry(e); }
  // The index selects the buffer part and the position a property inside it.
  HOBJ Part(unsigned int index, unsigned int position) {
    return Child(Child(Child(m_request->GetList(), kRequestBufferPartsPos), index), position);
  }
  bool Hidden(HOBJ h) { return (Flags(h) & cfInvisible) != 0; }
  bool Writable(HOBJ h) { return (Flags(h) & cfWriteAccess) != 0; }
  // Describes an application buffer in the "Image" list as an application would.
  void DescribeUserBuffer(const void* address, int size) {
    // The mode is what makes the later check look at address and size; in Auto mode the check
    // returns 0 without them.
    ComponentRef(Image(ibeMemoryMode)).writeI(rimmUser);
    WritePointer(Image(ibeData), address);
    ComponentRef(Image(ibeSize)).writeI(size);
  }

  std::unique_ptr<CProcHead> m_request;
};

TEST_F(ProcHeadTest, FreshRequestIsIdleAndOk) {
  EXPECT_EQ(ComponentRef(Child(m_request->GetList(), kRequestStatePos)).readS(), "Idle");
  EXPECT_EQ(ComponentRef(Child(m_request->GetList(), kRequestResultPos)).readS(), "OK");
  // The value -1 marks a number or time stamp that no capture has delivered yet.
  EXPECT_EQ(ComponentRef(Info(kInfoFrameNr)).readI64(), -1);
  EXPECT_EQ(ComponentRef(Info(kInfoTimeStamp_us)).readI64(), -1);
  EXPECT_EQ(ComponentRef(Info(kInfoFrameID)).readI64(), -1);
  // The request number is its slot in the request list, held in the low 16 bits of the list
  // handle.
  EXPECT_EQ(m_request->GetNumber(), int(uint32_t(m_request->GetList()) & 0xFFFF));
  EXPECT_EQ(m_request->GetBufferSize(), 0u);
}

TEST_F(ProcHeadTest, StateChangesNeedTheExpectedStateUnlessForced) {
  struct Case {
    int current, next, expected;
    bool force;
    int result, after;
  };
  // In the first two rows the request is capturing while the caller expects it to be ready.
  // Unforced, the state stays as it is; forced, it becomes idle, but the result is -1 in both. The
  // return value therefore tells whether the expectation held, and not whether the state changed.
  const Case cases[] = {
      {rsCapturing, rsIdle, rsReady, false, -1, rsCapturing},
      {rsCapturing, rsIdle, rsReady, true, -1, rsIdle},
      {rsReady, rsIdle, rsReady, false, 0, rsIdle},
      {rsIdle, rsIdle, rsIdle, false, 0, rsIdle},
  };
  for (const Case& c : cases) {
    // Forced, so that each row starts in its own state whatever the row before left behind.
    m_request->SetRequestState(c.current, 0, true);
    EXPECT_EQ(m_request->SetRequestState(c.next, c.expected, c.force), c.result) << c.current << "->" << c.next;
    EXPECT_EQ(m_request->GetRequestState(), c.after) << c.current << "->" << c.next;
  }
}

TEST_F(ProcHeadTest, BeingConfiguredOpensTheUserBufferEntries) {
  for (TImageBufferEntry e : {ibeMemoryMode, ibeData, ibeSize}) EXPECT_FALSE(Writable(Image(e)));
  EXPECT_EQ(m_request->SetRequestState(rsBeingConfigured, rsIdle, false), 0);
  for (TImageBufferEntry e : {ibeMemoryMode, ibeData, ibeSize}) EXPECT_TRUE(Writable(Image(e)));
  // Entries that do not describe the application's memory stay read-only even while the request is
  // being configured.
  EXPECT_FALSE(Writable(Image(ibeWidth)));
  EXPECT_EQ(m_request->SetRequestState(rsIdle, rsBeingConfigured, false), 0);
  for (TImageBufferEntry e : {ibeMemoryMode, ibeData, ibeSize}) EXPECT_FALSE(Writable(Image(e)));
}

TEST_F(ProcHeadTest, ResultIsWrittenOnChange) {
  m_request->SetRequestResult(rrTimeout);
  EXPECT_EQ(ComponentRef(Child(m_request->GetList(), kRequestResultPos)).readS(), "Timeout");
  EXPECT_EQ(m_request->GetLastResult(), rrTimeout);
}

TEST_F(ProcHeadTest, PublishingWritesSkippedForElementsWithoutResult) {
  // Element 0 reports nothing, so publishing has to fill in its entry; otherwise it would keep the
  // value of an earlier frame.
  m_request->SetImageProcessingResult(1, iprApplied);
  m_request->UpdateRequestInfo();
  EXPECT_EQ(ComponentRef(Result(0)).readS(), "Skipped");
  EXPECT_EQ(ComponentRef(Result(1)).readS(), "Applied");
  m_request->UpdateRequestInfo();
  EXPECT_EQ(ComponentRef(Result(0)).readI(), iprSkipped);
  EXPECT_EQ(ComponentRef(Result(1)).readI(), iprSkipped) << "the map is emptied by publishing";
}

// Results arrive in chain order, not id order, and an element may report twice; an id without an entry is
// kept for the chain but never published.
TEST_F(ProcHeadTest, ProcessingResultsKeepTheLastValueOfEachElementWhateverTheOrder) {
  // Several frames on one request show that a result does not leak into the next one. In frame 1
  // the second report of element 1 is iprSkipped, which must replace the failure as well.
  for (int frame = 0; frame < 3; ++frame) {
    m_request->SetImageProcessingResult(1, iprFailed);
    // The id has no entry in the result list. It can be queried until the results are published,
    // and publishing must pass over it without an error.
    m_request->SetImageProcessingResult(0xFFFF, iprFailed);
    m_request->SetImageProcessingResult(0, iprApplied);
    m_request->SetImageProcessingResult(1, frame == 1 ? iprSkipped : iprApplied);
    int32_t kept = -1;
    ASSERT_TRUE(m_request->GetImageProcessingResult(0xFFFF, kept));
    EXPECT_EQ(kept, iprFailed);
    m_request->UpdateRequestInfo();
    EXPECT_EQ(ComponentRef(Result(0)).readI(), iprApplied) << frame;
    EXPECT_EQ(ComponentRef(Result(1)).readI(), frame == 1 ? iprSkipped : iprApplied) << frame;
    EXPECT_FALSE(m_request->GetImageProcessingResult(1, kept)) << "publishing empties the results";
  }
}

TEST_F(ProcHeadTest, CaptureValuesArePublishedOnceMarked) {
  m_request->SetFrameNr(12);
  m_request->SetTimeStamp_us(1234567890123LL);
  m_request->SetGain_dB(6.5);
  m_request->SetVideoChannel(2);
  m_request->UpdateRequestInfo();
  EXPECT_EQ(ComponentRef(Info(kInfoFrameNr)).readI64(), 12);
  EXPECT_EQ(ComponentRef(Info(kInfoTimeStamp_us)).readI64(), 1234567890123LL);
  EXPECT_DOUBLE_EQ(ComponentRef(Info(kInfoGain_dB)).readF(), 6.5);
  EXPECT_EQ(ComponentRef(Info(kInfoVideoChannel)).readI(), 2);
  EXPECT_EQ(ComponentRef(Info(kInfoFrameID)).readI64(), -1) << "unmarked values stay";
  // Publishing clears the marks, so a second call would write none of these values again.
  EXPECT_EQ(m_request->GetChangeMask(), 0u);
}

// A device sets every value per frame; only those that differ from what was published are written,
// and readers see the same values either way.
TEST_F(ProcHeadTest, CaptureValuesEqualToThePublishedOnesAreNotMarked) {
  m_request->SetGain_dB(6.5);
  m_request->SetExposeTime_us(1000);
  m_request->SetFrameNr(1);
  m_request->UpdateRequestInfo();
  m_request->SetGain_dB(6.5);
  m_request->SetExposeTime_us(1000);
  // The comparison is made with what was last published, so repeating 6.5 and 1000 marks nothing.
  EXPECT_EQ(m_request->GetChangeMask(), 0u);
  m_request->SetFrameNr(2);
  m_request->SetGain_dB(7.0);
  m_request->SetGain_dB(6.5);  // back to the published value before the publication: still written
  // The gain was marked by 7.0, and setting it back to 6.5 does not remove the mark. The exposure
  // time was not set again and is absent from the mask.
  EXPECT_EQ(m_request->GetChangeMask(), uint32_t(ricFrameNr | ricGain_dB));
  m_request->UpdateRequestInfo();
  EXPECT_EQ(ComponentRef(Info(kInfoFrameNr)).readI64(), 2);
  EXPECT_DOUBLE_EQ(ComponentRef(Info(kInfoGain_dB)).readF(), 6.5);
  EXPECT_EQ(ComponentRef(Info(kInfoExposeTime_us)).readI(), 1000);
  // A first value equal to the property's default needs no write either.
  m_request->SetVideoChannel(ComponentRef(Info(kInfoVideoChannel)).readI());
  EXPECT_EQ(m_request->GetChangeMask(), 0u);
}

TEST_F(ProcHeadTest, MissingInfoEntryIsBoundAsInvalidAndFailsWhenPublished) {
  HOBJ clone = -1;
  // Works on a clone, so that removing an entry leaves the template and the other requests intact.
  ASSERT_EQ(zoPropListClone(&clone, ComponentRef(m_driver->requestTemplate).contentList(), "Odd", 0), 0);
  const HOBJ list =
      ComponentRef::RegisterClonedList(ComponentRef(m_driver->requests).contentList(), clone, ComponentRef::kAppend);
  // The entry is removed before the request object is constructed on the list, so the object meets
  // the gap when it binds its entries.
  ASSERT_EQ(zoPropListRemoveComp(Child(Child(list, kRequestInfoPos), kInfoFrameID), 1), 0);
  CProcHead odd(list, m_driver.get());
  odd.SetFrameNr(3);
  // The missing frame id does no harm here because only marked values are written. SetFrameID()
  // marks it, and the next publication then throws.
  EXPECT_NO_THROW(odd.UpdateRequestInfo());
  odd.SetFrameID(7);
  EXPECT_THROW(odd.UpdateRequestInfo(), Ezo);
}

TEST_F(ProcHeadTest, BufferPartListGrowsAndShrinks) {
  const HOBJ parts = Child(m_request->GetList(), kRequestBufferPartsPos);
  const HOBJ image = m_request->GetImageBuffer().GetList();
  // With parts present the call returns a valid handle, and with none it returns -1. The part list
  // and the "Image" list take turns: one is hidden while the other is shown.
  EXPECT_NE(m_request->ResizeBufferPartList(2), -1);
  EXPECT_EQ(m_request->GetBufferPartCount(), 2u);
  EXPECT_EQ(Name(Child(parts, 0)), "BufferPart0");
  EXPECT_EQ(Name(Child(parts, 1)), "BufferPart1");
  EXPECT_FALSE(Hidden(parts));
  EXPECT_TRUE(Hidden(image));
  EXPECT_EQ(ComponentRef(Part(1, 2)).readS(), "2DImage");
  EXPECT_EQ(m_request->ResizeBufferPartList(0), -1);
  EXPECT_EQ(m_request->GetBufferPartCount(), 0u);
  EXPECT_TRUE(Hidden(parts));
  EXPECT_FALSE(Hidden(image));
}

TEST_F(ProcHeadTest, BufferPartDataTypeDecidesPixelFormatAndVisibility) {
  struct Case {
    int64_t dataType;
    bool hasSize;
    const char* pixelFormat;  // after writing Mono16 over a Mono8 part
    bool sizeVisible, pixelVisible;
  };
  // Types 1 and 0x4200 show size and pixel entries even without a size. Type 1000 shows the size
  // entries only if a size is given, while 0x4203 hides them although one is. Type 10 ends up as
  // Raw, and 0x4204 leaves the pixel format untouched.
  const Case cases[] = {
      {1, false, "Mono16", true, true},        {0x4200, false, "Mono16", true, true},
      {1000, true, "Mono16", true, false},     {1000, false, "Mono16", false, false},
      {0x4203, true, "Mono16", false, false},  {10, true, "Raw", false, false},
      {0x4204, true, "Mono8", false, false},
  };
  m_request->ResizeBufferPartList(1);
  for (const Case& c : cases) {
    // Resets the format in each round, so that a kept Mono8 can be told from a written Mono16 and
    // nothing carries over from the previous case.
    ComponentRef(Part(0, 3)).writeI(ibpfMono8);
    BufferPartDescription d;
    d.dataType = c.dataType;
    d.pixelFormat = ibpfMono16;
    d.width = 4;
    d.channelDesc = {"Mono16"};
    d.linePitch = {8};
    m_request->UpdateBufferPartProperties(0, d, c.hasSize);
    EXPECT_EQ(ComponentRef(Part(0, 3)).readS(), c.pixelFormat) << c.dataType;
    // The width is written in every case, also where the entry ends up hidden.
    EXPECT_EQ(ComponentRef(Part(0, 4)).readI64(), 4);
    for (unsigned int p : {4u, 5u, 6u, 7u, 8u}) EXPECT_EQ(Hidden(Part(0, p)), !c.sizeVisible) << c.dataType << "/" << p;
    for (unsigned int p : {9u, 11u, 12u, 13u, 14u, 15u, 16u}) {
      EXPECT_EQ(Hidden(Part(0, p)), !c.pixelVisible) << c.dataType << "/" << p;
    }
  }
  // The part still shows the last case here, type 0x4204.
  EXPECT_EQ(ComponentRef(Part(0, 2)).readS(), "Unknown") << "a data type without a name";
  EXPECT_EQ(ComponentRef(Part(0, 12)).readStringValue(), "Mono16");
  // Four Mono16 pixels of two bytes each give the line pitch of 8.
  EXPECT_EQ(ComponentRef(Part(0, 14)).readI64(), 8);
}

TEST_F(ProcHeadTest, UserBufferIsCheckedBeforeItIsInstalled) {
  // Aligned to 64, so the start of the array passes that alignment, while memory + 8 fails it and
  // passes an alignment of 8.
  alignas(64) static char memory[256];
  ComponentRef(m_driver->alignment).writeI(64);
  EXPECT_EQ(m_request->ValidateAndConfigureUserBuffer(), 0) << "Auto mode is not checked";
  EXPECT_FALSE(m_request->HasUserBuffer());

  struct Case {
    const void* address;
    int size;
    int alignment;
    int result;
  };
  // Null address, wrong alignment and zero size have separate error codes. The fourth row repeats
  // the address of the second with alignment 8 and is accepted, so the check follows the driver's
  // current alignment property.
  const Case cases[] = {{nullptr, 100, 64, -2138}, {memory + 8, 100, 64, -2139}, {memory, 0, 64, -2123},
                        {memory + 8, 100, 8, 0}, {memory, 256, 64, 0}};
  for (const Case& c : cases) {
    ComponentRef(m_driver->alignment).writeI(c.alignment);
    DescribeUserBuffer(c.address, c.size);
    EXPECT_EQ(m_request->ValidateAndConfigureUserBuffer(), c.result) << c.size << "/" << c.alignment;
    EXPECT_EQ(m_request->HasUserBuffer(), c.result == 0);
    // Detaches the buffer after HasUserBuffer() has been read, so that a row expecting a refusal
    // does not find the buffer of an earlier row.
    m_request->GetUserLayout().DetachBuffer();
  }
  DescribeUserBuffer(memory, 256);
  EXPECT_EQ(m_request->ValidateAndConfigureUserBuffer(), 0);
  // The memory is taken when the buffer is installed for a capture.
  EXPECT_TRUE(m_driver->InstallBuffer(&m_request->GetUserLayout(), ibpfMono8, 16, 16, 1, 0, 0, 0, true));
  EXPECT_EQ(m_request->GetUserLayout().GetBuffer()->GetBufferPointer(), memory);
  EXPECT_EQ(m_request->GetUserLayout().GetBuffer()->GetDeletionMode(), 0) << "application memory is never deleted";
  // These messages come from the refused rows of the table, so the log is searched for parts of
  // the text and not compared as a whole.
  const std::string log = m_capture->text();
  EXPECT_NE(log.find("Invalid user buffer assigned to request number"), std::string::npos) << log;
  EXPECT_NE(log.find("Alignment needed: 64"), std::string::npos) << log;
  EXPECT_NE(log.find("with size 0 to request number"), std::string::npos) << log;

  // An alignment of 48 is not a power of two. It raises an exception instead of returning an error
  // code, although the address and size were accepted before.
  ComponentRef(m_driver->alignment).writeI(48);
  DescribeUserBuffer(memory, 256);
  EXPECT_THROW(m_request->ValidateAndConfigureUserBuffer(), std::invalid_argument);
}

TEST_F(ProcHeadTest, RequestControlNamesTheSettingAndItsSwitches) {
  m_request->RefreshFromRequestControl();
  EXPECT_EQ(ComponentRef(Info(kInfoSettingUsed)).readS(), "Base");
  EXPECT_EQ(m_request->GetSetting(), m_driver->setting);
  // The first preparation counts as a change of setting.
  EXPECT_TRUE(m_request->IsSettingChanged());
  EXPECT_FALSE(Hidden(Info(kInfoFrameNr)));
  EXPECT_TRUE(Hidden(Info(kInfoFrameID))) << "an invisible switch hides its entry";
  EXPECT_TRUE(Hidden(Info(kInfoGain_dB)));

  // Switching an entry off hides it at the next preparation.
  ComponentRef(Child(Child(m_driver->setting, kSettingRequestInfoPos), kInfoFrameNr)).writeI(0);
  // Values other than the defaults, so that the next preparation visibly resets them to -1 and 0.
  m_request->SetSelectedBufferPart(1);
  m_request->SetInstallsToSkip(2);
  m_request->RefreshFromRequestControl();
  EXPECT_TRUE(Hidden(Info(kInfoFrameNr)));
  EXPECT_EQ(m_request->GetSelectedBufferPart(), -1);
  EXPECT_EQ(m_request->GetInstallsToSkip(), 0);
}

}  // namespace
}  // namespace zo::test
