// Tests of the expat wrapper: parsing, XML errors, exceptions raised inside handlers.
#include "support/expat_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/exceptions.h"

namespace {

// Records what the handlers see; throws from the start tag named throwAt.
class Recorder : public zo::CExpatImpl {
 public:
  std::vector<std::string> events;
  // Compared with each started name; while it is empty nothing matches, since an XML name has at
  // least one character, so a plain Recorder never throws.
  std::string throwAt;
  // Picks what is thrown at throwAt: true gives zo::EInvalidValue, which the aware mixin records,
  // false a std::runtime_error, which leaves Parse with or without the mixin.
  bool throwEzo = true;

  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override {
    std::string e = std::string("<") + name;
    // Expat passes names and values alternately and ends the array with a null name, hence the
    // step of two: x="1" on element a yields "<a x=1".
    for (int i = 0; attributes[i]; i += 2) {
      e += std::string(" ") + attributes[i] + "=" + attributes[i + 1];
    }
    // Stored before the throw below, so the refused tag is still the last event a test sees.
    events.push_back(e);
    if (name == throwAt) {
      if (throwEzo) {
        throw zo::EInvalidValue("value refused in " + throwAt);
      }
      throw std::runtime_error("not an object-model failure");
    }
  }
  void OnEndElement(const XML_Char* name) override { events.push_back(std::string("/") + name); }
  void OnCharacterData(const XML_Char* data, int length) override {
    // Expat's text is not null-terminated; length alone marks its end.
    events.push_back("#" + std::string(data, static_cast<size_t>(length)));
  }
};

class AwareRecorder : public Recorder, public zo::ExceptionAwareParser {};

// Installs the start-element handler alone.
class StartOnly : public Recorder {
  // With no end or text handler installed, kDoc gives four events here instead of nine.
  void OnPostCreate() override { EnableStartElementHandler(); }
};

// Nine events in full: four starts, one text and four ends, because an empty element such as <c/>
// reports both a start and an end.
const std::string kDoc = "<a x=\"1\"><b>t</b><c/><d/></a>";

TEST(CExpatImpl, ParsesWholeTextThroughHandlers) {
  Recorder r;
  ASSERT_TRUE(r.Create());
  ASSERT_TRUE(r.Parse(kDoc));
  EXPECT_EQ(r.GetErrorCode(), XML_ERROR_NONE);
  const std::vector<std::string> expected = {"<a x=1", "<b", "#t", "/b", "<c", "/c", "<d", "/d", "/a"};
  EXPECT_EQ(r.events, expected);
}

TEST(CExpatImpl, InstallationChoosesHandlers) {
  StartOnly r;
  ASSERT_TRUE(r.Create());
  ASSERT_TRUE(r.Parse(kDoc));
  const std::vector<std::string> expected = {"<a x=1", "<b", "<c", "<d"};
  EXPECT_EQ(r.events, expected);
}

TEST(CExpatImpl, ReportsXmlErrorCodeAndText) {
  Recorder r;
  ASSERT_TRUE(r.Create());
  EXPECT_FALSE(r.Parse(std::string("<a>\n<b></a>")));
  EXPECT_EQ(r.GetErrorCode(), XML_ERROR_TAG_MISMATCH);
  EXPECT_STREQ(r.GetErrorString(), "mismatched tag");
  EXPECT_EQ(r.GetCurrentLineNumber(), 2u);
}

TEST(CExpatImpl, ParsesFromExpatBuffer) {
  Recorder r;
  ASSERT_TRUE(r.Create());
  const int size = static_cast<int>(kDoc.size());
  // One byte more than the document, because the memcpy below also copies the terminating null;
  // ParseBuffer then gets the size without it, so the null is never parsed as content.
  auto* buffer = static_cast<char*>(r.GetBuffer(size + 1));
  ASSERT_NE(buffer, nullptr);
  std::memcpy(buffer, kDoc.c_str(), kDoc.size() + 1);
  EXPECT_TRUE(r.ParseBuffer(size));
  EXPECT_EQ(r.events.size(), 9u);
}

TEST(CExpatImpl, WithoutParserEverythingFails) {
  Recorder r;
  EXPECT_FALSE(r.Parse(kDoc));
  EXPECT_EQ(r.GetBuffer(10), nullptr);
  // The code stays XML_ERROR_NONE although Parse failed, so only the return value tells a caller
  // that there was no parser.
  EXPECT_EQ(r.GetErrorCode(), XML_ERROR_NONE);
}

TEST(CExpatImpl, OtherExceptionStopsParserAndLeavesParse) {
  Recorder r;
  r.throwAt = "c";
  r.throwEzo = false;
  ASSERT_TRUE(r.Create());
  EXPECT_THROW(r.Parse(kDoc), std::runtime_error);
  EXPECT_EQ(r.events.back(), "<c");  // nothing delivered after the failure
  ASSERT_TRUE(r.Create());           // the object stays usable
  // Without this the second parse would throw at <c/> again.
  r.throwAt.clear();
  EXPECT_TRUE(r.Parse(kDoc));
}

TEST(CExpatImpl, EzoWithoutAwareMixinLeavesParseToo) {
  Recorder r;
  r.throwAt = "b";
  ASSERT_TRUE(r.Create());
  EXPECT_THROW(r.Parse(kDoc), zo::EInvalidValue);
}

TEST(ExceptionAwareParser, RecordsFirstEzoAndSkipsRestOfDocument) {
  AwareRecorder r;
  r.throwAt = "b";
  ASSERT_TRUE(r.Create());
  EXPECT_TRUE(r.Parse(kDoc));  // the document itself is well-formed
  // Since Parse returned true, a caller learns of the refused value only by asking for the
  // recorded exception.
  EXPECT_TRUE(r.exceptionRecorded());
  EXPECT_EQ(r.recordedErrorCode(), -2012);
  EXPECT_EQ(r.recordedErrorText(), "value refused in b");
  const std::vector<std::string> expected = {"<a x=1", "<b"};
  EXPECT_EQ(r.events, expected);
}

TEST(ExceptionAwareParser, XmlErrorAfterRecordedExceptionStillShows) {
  AwareRecorder r;
  r.throwAt = "b";
  ASSERT_TRUE(r.Create());
  // </x> closes a after the handler failed at b, so the mismatch is found only if expat still
  // reads the rest of the text.
  EXPECT_FALSE(r.Parse(std::string("<a><b></b></x>")));
  EXPECT_EQ(r.GetErrorCode(), XML_ERROR_TAG_MISMATCH);
  EXPECT_TRUE(r.exceptionRecorded());
}

TEST(ExceptionAwareParser, KeepsOnlyTheFirstException) {
  zo::ExceptionAwareParser aware;
  aware.RecordException(nullptr, -2019, "first");
  aware.RecordException(nullptr, -2020, "second");
  EXPECT_EQ(aware.recordedErrorCode(), -2019);
  EXPECT_EQ(aware.recordedErrorText(), "first");
}

TEST(ExceptionAwareParser, NonEzoExceptionIsRaisedAgain) {
  AwareRecorder r;
  r.throwAt = "b";
  r.throwEzo = false;
  ASSERT_TRUE(r.Create());
  EXPECT_THROW(r.Parse(kDoc), std::runtime_error);
  EXPECT_FALSE(r.exceptionRecorded());
}

}  // namespace
