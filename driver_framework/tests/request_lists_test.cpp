// Request template, "Info", "ImageProcessingResults", the switches and the "BufferPart" template, read back
// through the object model's exports.
#include "request_fixture.h"

#include "support/exceptions.h"

namespace zo::test {
namespace {

// One row of an expected list layout. Type and flags are compared for equality, so an additional
// flag bit fails the check just as a missing one does.
struct Expected {
  unsigned int position;
  const char* name;
  int type;
  int flags;
  int visibility;  // -1: not checked
};

// Checks only the positions that are named, so surplus entries go unnoticed; tests that care also
// check that the next position is empty. A missing entry ends this helper at once and leaves the
// remaining rows unchecked, but the calling test continues.
void ExpectEntries(HOBJ list, const std::vector<Expected>& entries) {
  for (const Expected& e : entries) {
    const HOBJ h = Child(list, e.position);
    ASSERT_NE(h, -1) << e.name;
    EXPECT_EQ(Name(h), e.name) << "position " << e.position;
    EXPECT_EQ(Type(h), e.type) << e.name;
    EXPECT_EQ(Flags(h), e.flags) << e.name;
    if (e.visibility >= 0) {
      EXPECT_EQ(Visibility(h), e.visibility) << e.name;
    }
  }
}

class RequestListsTest : public RequestTest {};

TEST_F(RequestListsTest, RequestTemplateHoldsStateResultPartsAndInfo) {
  // The fixture creates the request template without these entries; this call fills it, so it has
  // to come before any lookup.
  m_driver->BuildTemplates();
  const HOBJ req = m_driver->requestTemplate;
  ExpectEntries(req, {{0, "State", ctPropInt, 5, -1},
                      {1, "Result", ctPropInt, 5, -1},
                      {2, "BufferParts", ctList, cfReadAccess | cfInvisible, cvExpert},
                      {4, "Info", ctList, cfReadAccess, -1}});
  EXPECT_EQ(Child(req, 3), -1) << "Image belongs to each request, not to the template";
  EXPECT_EQ(Doc(Child(req, 0)), "The current state of this request");
  EXPECT_EQ(ComponentRef(Child(req, 0)).readS(), "Idle");
  EXPECT_EQ(ComponentRef(Child(req, 1)).readS(), "OK");

  const HOBJ info = Child(req, 4);
  ExpectEntries(info, {{0, "FrameNr", ctPropInt64, 0x15, -1},
                       {1, "TimeStamp_us", ctPropInt64, 0x15, -1},
                       {2, "SettingUsed", ctPropInt, 0x15, -1},
                       {3, "FrameID", ctPropInt64, 0x15, -1},
                       {4, "ExposeStart_us", ctPropInt, 0x15, -1},
                       {5, "ExposeTime_us", ctPropInt, 0x15, -1},
                       {6, "Gain_dB", ctPropFloat, 0x15, -1},
                       {7, "VideoChannel", ctPropInt, 0x15, -1},
                       {8, "MissingData_pc", ctPropFloat, 0x15, -1},
                       {9, "ImageProcessingResults", ctList, cfReadAccess, -1}});
  // A fresh template carries -1 in these fields, while the video channel starts at 0, which is
  // itself a usable index.
  EXPECT_EQ(ComponentRef(Child(info, 0)).readI64(), -1);
  EXPECT_EQ(ComponentRef(Child(info, 1)).readI64(), -1);
  EXPECT_EQ(ComponentRef(Child(info, 3)).readI64(), -1);
  EXPECT_DOUBLE_EQ(ComponentRef(Child(info, 6)).readF(), -1.0);
  EXPECT_EQ(ComponentRef(Child(info, 7)).readI(), 0);
  // CreateDefRequest() returns the handle of this entry, and the fixture keeps it to add the
  // setting's name to its dictionary.
  EXPECT_EQ(m_driver->settingUsed, Child(info, 2));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the text may change freely.
  EXPECT_EQ(Doc(Child(info, 5)).rfind("The 'real' expose time (in us) used to generate this image.", 0), 0u);
  EXPECT_EQ(Doc(Child(info, 6)).rfind("The gain(in dB) this image has been taken with.", 0), 0u);
  EXPECT_EQ(ComponentRef(m_driver->settingUsed).readS(), "Base") << "the setting's name through its dictionary";
}

TEST_F(RequestListsTest, ResultDictionaryCoversNegativeCodes) {
  m_driver->BuildTemplates();
  ComponentRef result(Child(m_driver->requestTemplate, 1));
  // ComponentRef writes succeed although the entry's flags are 5, without write access.
  result.writeI(rrNoBufferAvailable);
  EXPECT_EQ(result.readS(), "No buffer available");
  // This is one above the smallest 32-bit int, so it shows that a code with the sign bit set
  // passes through both the value and the dictionary unchanged.
  EXPECT_EQ(result.readI(), -2147483647);
  result.writeI(rrDataAcquisitionNotSupported);
  EXPECT_EQ(result.readS(), "Data acquisition is not supported in the current configuration");
  result.writeI(rrInconsistentBufferContent);
  EXPECT_EQ(result.readS(), "Inconsistent buffer content");
}

// The chain is Device, Mirror, Buffer. The head "Device" gets no entry, so Mirror lands at
// position 0 and Buffer at 1, matching their chain ids.
TEST_F(RequestListsTest, ProcessingResultsHaveOneEntryPerElementAfterTheHead) {
  m_driver->BuildTemplates();
  const HOBJ results = Child(Child(m_driver->requestTemplate, 4), 9);
  ExpectEntries(results, {{0, "Mirror", ctPropInt, 5, -1}, {1, "Buffer", ctPropInt, 5, -1}});
  EXPECT_EQ(Child(results, 2), -1);
  ComponentRef entry(Child(results, 1));
  EXPECT_EQ(entry.readS(), "NotActive");
  entry.writeI(iprNotApplicable);
  EXPECT_EQ(entry.readS(), "NotApplicable");
}

TEST_F(RequestListsTest, ProcessingResultsOfHeadAndTailOnlyHoldTheTail) {
  // The chain has to be shortened before BuildTemplates(), which derives the entries from it. The
  // tail moves from chain id 1 to 0, and its entry is then expected at position 0.
  m_driver->head->SetSuccessor(m_driver->tail.get());
  m_driver->tail->SetChainId(0);
  m_driver->BuildTemplates();
  const HOBJ results = Child(Child(m_driver->requestTemplate, 4), 9);
  ExpectEntries(results, {{0, "Buffer", ctPropInt, 5, -1}});
  EXPECT_EQ(Child(results, 1), -1);
}

TEST_F(RequestListsTest, SwitchesFollowTheOptionalFeatures) {
  // Bit 5 makes SupportsOptionalFeature(5) return true and leaves the other ids unsupported. The
  // difference shows at index 5, "ExposeTime_us": its flags are 7, while the other optional
  // switches have 0x17, which is 7 plus the bit 0x10.
  m_driver->optionalFeatures = 1u << 5;
  m_driver->BuildTemplates();
  const HOBJ switches = Child(m_driver->setting, kSettingRequestInfoPos);
  ASSERT_NE(switches, -1);
  EXPECT_EQ(Name(switches), "RequestInfo");
  EXPECT_EQ(Flags(switches), cfReadAccess | cfWriteAccess);
  const char* names[] = {"FrameNr", "TimeStamp_us", "SettingUsed", "FrameID", "ExposeStart_us",
                         "ExposeTime_us", "Gain_dB", "VideoChannel", "MissingData_pc"};
  // The first three switches have 5, which lacks the bit 2 contained in 7 and 0x17, so they can be
  // read but not written by the application.
  const int flags[] = {5, 5, 5, 0x17, 0x17, 7, 0x17, 0x17, 0x17};
  const char* values[] = {"On", "On", "On", "On", "Off", "Off", "Off", "Off", "Off"};
  for (unsigned int i = 0; i < 9; ++i) {
    const HOBJ s = Child(switches, i);
    ASSERT_NE(s, -1) << i;
    EXPECT_EQ(Name(s), names[i]);
    EXPECT_EQ(Type(s), ctPropInt);
    EXPECT_EQ(Flags(s), flags[i]) << names[i];
    EXPECT_EQ(ComponentRef(s).readS(), values[i]) << names[i];
    EXPECT_EQ(Doc(s), std::string("Enables/Disables the generation of '") + names[i] + "' info with each request");
  }
  // Without write access the application cannot switch the three fixed ones off.
  UValue off{};
  ValBuffer buffer{vtInt, 1, &off};
  EXPECT_EQ(zoPropSetVal(Child(switches, 0), &buffer, 0, smPlain, nullptr, 0, 0), PROPHANDLING_NO_WRITE_RIGHTS);
  // Switch 5 has flags 7, so the same call that was refused for switch 0 goes through here.
  EXPECT_EQ(zoPropSetVal(Child(switches, 5), &buffer, 0, smPlain, nullptr, 0, 0), 0);
}

TEST_F(RequestListsTest, DriverDescriptorsAddSwitches) {
  RequestInfoDescriptor extra;
  // The built-in switches occupy 0 to 8, so 9 is the first free id. The id is also the position at
  // which the switch is looked up below.
  extra.id = 9;
  extra.name = "LineStatus";
  extra.flags = 7;
  extra.defaultValue = 1;
  // Descriptors are handed over while the templates are being built, so one added after
  // BuildTemplates() would have no effect on the switches.
  m_driver->extraDescriptors.push_back(extra);
  m_driver->BuildTemplates();
  const HOBJ s = Child(Child(m_driver->setting, kSettingRequestInfoPos), 9);
  ASSERT_NE(s, -1);
  EXPECT_EQ(Name(s), "LineStatus");
  EXPECT_EQ(ComponentRef(s).readS(), "On");
}

TEST_F(RequestListsTest, FailureLeavesNoListBehindAndSetsTheLastError) {
  // The slot of "RequestInfo" is taken, so the last step fails.
  ComponentRef(m_driver->setting).registerProperty("Occupant", vtInt, cfReadAccess, 1, "", kSettingRequestInfoPos);
  // By the time this step fails, "BufferParts" and "Info" have already been created, so the checks
  // below show that they are removed again. "State" is a plain property of the template and stays.
  EXPECT_THROW(m_driver->BuildTemplates(), EListEntryOccupied);
  EXPECT_FALSE(HasChild(m_driver->requestTemplate, "BufferParts"));
  EXPECT_FALSE(HasChild(m_driver->requestTemplate, "Info"));
  EXPECT_FALSE(HasChild(m_driver->setting, "RequestInfo"));
  EXPECT_TRUE(HasChild(m_driver->requestTemplate, "State"));
  int code = 0;
  unsigned int size = 0;
  // Passing a null text buffer asks for the code alone. The lookups above include queries of empty
  // positions, and the code must still be that of the failed build.
  ASSERT_EQ(objmodelGetLastError(&code, nullptr, &size), 0);
  EXPECT_EQ(code, PROPHANDLING_LIST_ENTRY_OCCUPIED);
  EXPECT_NE(m_capture->text().find("zo::CDriver::CreateDefRequest("), std::string::npos) << m_capture->text();
}

TEST_F(RequestListsTest, FailingSwitchRemovesTheListsCreatedSoFar) {
  RequestInfoDescriptor twin;
  // Position 9 is free, so the clash comes from the name and not from an occupied slot. Unlike the
  // previous test, the failure strikes while "RequestInfo" is being filled, so that list has to be
  // removed as well.
  twin.id = 9;
  twin.name = "FrameNr";  // a second switch of this name cannot be registered
  m_driver->extraDescriptors.push_back(twin);
  EXPECT_THROW(m_driver->BuildTemplates(), EComponentAlreadyRegistered);
  EXPECT_FALSE(HasChild(m_driver->requestTemplate, "BufferParts"));
  EXPECT_FALSE(HasChild(m_driver->requestTemplate, "Info"));
  EXPECT_FALSE(HasChild(m_driver->setting, "RequestInfo"));
  int code = 0;
  unsigned int size = 0;
  ASSERT_EQ(objmodelGetLastError(&code, nullptr, &size), 0);
  EXPECT_EQ(code, PROPHANDLING_COMPONENT_ALREADY_REGISTERED);
}

// This template comes from the fixture's constructor, so BuildTemplates() is not needed. The
// positions run from 0 to 19 without a gap. Entries 12 to 16 have 0x45, which is the usual 5 plus
// the bit 0x40.
TEST_F(RequestListsTest, BufferPartTemplateDescribesOnePart) {
  const HOBJ part = m_driver->bufferPartTemplate;
  EXPECT_EQ(Flags(part), cfReadAccess);
  EXPECT_EQ(Visibility(part), cvExpert);
  ExpectEntries(part, {{0, "Address", ctPropPtr, 5, cvExpert},
                       {1, "DataSize", ctPropInt64, 5, cvExpert},
                       {2, "DataType", ctPropInt64, 5, cvExpert},
                       {3, "PixelFormat", ctPropInt, 5, -1},
                       {4, "Width", ctPropInt64, 5, cvExpert},
                       {5, "Height", ctPropInt64, 5, cvExpert},
                       {6, "OffsetX", ctPropInt64, 5, cvExpert},
                       {7, "OffsetY", ctPropInt64, 5, cvExpert},
                       {8, "PaddingX", ctPropInt64, 5, cvExpert},
                       {9, "BytesPerPixel", ctPropInt64, 5, cvExpert},
                       {10, "BayerMosaicParity", ctPropInt64, 5, cvExpert},
                       {11, "ChannelCount", ctPropInt64, 5, -1},
                       {12, "ChannelDesc", ctPropString, 0x45, -1},
                       {13, "PixelPitch", ctPropInt64, 0x45, cvExpert},
                       {14, "LinePitch", ctPropInt64, 0x45, cvExpert},
                       {15, "ChannelBitDepth", ctPropInt64, 0x45, cvExpert},
                       {16, "ChannelOffset", ctPropInt64, 0x45, cvExpert},
                       {17, "SourceID", ctPropInt64, 5, cvExpert},
                       {18, "RegionID", ctPropInt64, 5, cvExpert},
                       {19, "GroupID", ctPropInt64, 5, cvExpert}});
}

TEST_F(RequestListsTest, BufferPartCopyReadsItsDefaults) {
  // The copy is derived from the template's content list and then registered under "Internal".
  // Reads go through the handle that registration returns, and they deliver the defaults although
  // nothing was written to the copy.
  HOBJ copy = -1;
  ASSERT_EQ(zoPropListDerive(&copy, ComponentRef(m_driver->bufferPartTemplate).contentList(), "BufferPart0", 0), 0);
  const HOBJ entry = ComponentRef::RegisterClonedList(ComponentRef(m_driver->internal).contentList(), copy,
                                                      ComponentRef::kAppend);
  EXPECT_EQ(ComponentRef(Child(entry, 2)).readI64(), 1);
  EXPECT_EQ(ComponentRef(Child(entry, 2)).readS(), "2DImage");
  EXPECT_EQ(ComponentRef(Child(entry, 10)).readI64(), -1);
  EXPECT_EQ(ComponentRef(Child(entry, 10)).readS(), "Undefined");
  EXPECT_EQ(ComponentRef(Child(entry, 11)).readI64(), 1);
  // The data type dictionary is not limited to small consecutive values: 0x4203 is 16899 and still
  // has its own text.
  ComponentRef(Child(entry, 2)).writeI64(0x4203);
  EXPECT_EQ(ComponentRef(Child(entry, 2)).readS(), "GenDC-H.264");
}

}  // namespace
}  // namespace zo::test
