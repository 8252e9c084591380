// Error codes of the C interface as exceptions: class, text, code, code name and origin.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "obj_tree_fixture.h"
#include "objmodel/objmodel.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zoORVANT::duzudav {
namespace {

using zo::devhub::test::ObjTree;

// Appears in none of the fixed messages, so finding it in an exception's text proves that it came
// from the last error.
constexpr const char kLastError[] = "driver says no";
// Only a text that is passed on as the origin. The function it names is not called in these tests.
constexpr const char kFunction[] = "zoORVANT::duzudav::Property::readS";

// The exception raiseException gives for code, after the given last error, on the component "Gain".
template <typename Check>
void expectRaised(int code, const char* lastError, HOBJ hObj, Check check) {
  // Has to come before raiseException, which builds many of its texts from the last error.
  objmodelSetLastError(code, lastError);
  try {
    ExceptionFactory::raiseException(kFunction, 3232, code, hObj);
  } catch (const OrvantDuzudavException& e) {
    // The exception is caught by reference and checked inside the handler, so its real class is
    // still there for the dynamic_cast in is.
    check(e);
    return;
  }
  // Reached only when raiseException returns normally. An exception of an unrelated type is not
  // caught here and is reported by googletest as a failure of the test.
  ADD_FAILURE() << "nothing raised for " << code;
}

template <typename T>
bool is(const OrvantDuzudavException& e) {
  // For the base class itself a cast could not fail, so the answer is true at once. Rows that name
  // OrvantDuzudavException are thus told apart by their text and code, not by this check.
  if constexpr (std::is_base_of_v<T, OrvantDuzudavException>) {
    return true;
  } else {
    return dynamic_cast<const T*>(&e) != nullptr;
  }
}

// One code with what it must turn into. The class is held as a function because a type cannot be
// stored in a table: is<ENotAList> is the test for ENotAList.
struct Row {
  int code;
  std::function<bool(const OrvantDuzudavException&)> isClass;
  std::string text;  // with "NAME" for the component's name and "LAST" for the last-error text
};

// Fills in the placeholders: "No read rights for component 'NAME'" becomes "No read rights for
// component 'Gain'". Each search starts again at the beginning, so name must not contain "NAME"
// and last must not contain "LAST", or the loop would not end.
std::string expand(std::string text, const std::string& name, const std::string& last) {
  for (auto pos = text.find("NAME"); pos != std::string::npos; pos = text.find("NAME"))
    text.replace(pos, 4, name);
  for (auto pos = text.find("LAST"); pos != std::string::npos; pos = text.find("LAST"))
    text.replace(pos, 4, last);
  return text;
}

class ErrorTable : public testing::TestWithParam<Row> {
 protected:
  // Built anew for each row, so the handle tree.gain is alive while raiseException looks up the
  // component's name.
  ObjTree tree;
};

TEST_P(ErrorTable, CodeRaisesItsClassWithItsText) {
  const Row& row = GetParam();
  // Capturing by reference is fine here, as expectRaised runs the check before it returns.
  expectRaised(row.code, kLastError, tree.gain, [&](const OrvantDuzudavException& e) {
    EXPECT_TRUE(row.isClass(e)) << row.code;
    EXPECT_EQ(e.getErrorString(), expand(row.text, "Gain", kLastError));
    EXPECT_STREQ(e.what(), e.getErrorString().c_str());
    EXPECT_EQ(e.getErrorCode(), row.code);
    EXPECT_EQ(e.getErrorOrigin(), std::string(kFunction) + " (line: 3232)");
    // The expected code name is taken from the C interface, so both layers must agree on it for
    // every row.
    EXPECT_EQ(e.getErrorCodeAsString(), DMR_ErrorCodeToString(row.code));
  });
}

// Codes without a class of their own fall back to the base class and "Unknown error(LAST)". The
// rows -2099 and -2148 lie just outside the device manager's range of -2100 to -2147 and mark its
// two borders. A new code needs its row here with the exact text.
const Row kRows[] = {
    {-2000, is<ENotAList>, "Component 'NAME' is not a list. Unable to perform list operation"},
    {-2001, is<ENotAProperty>, "Component 'NAME' is not a property. Unable to perform property operation"},
    {-2002, is<ENotAMethod>, "Component 'NAME' is not a method. Unable to perform function call operation"},
    {-2003, is<ENoReadRights>, "No read rights for component 'NAME'"},
    {-2004, is<ENoWriteRights>, "No write rights for component 'NAME'"},
    {-2005, is<ENoModifySizeRights>, "Component 'NAME's size is fixed and therefore cannot be modified"},
    {-2006, is<EIncompatibleComponents>, "LAST"},
    {-2007, is<OrvantDuzudavException>, "Unknown error(LAST)"},
    {-2008, is<EUnsupportedParameter>, "Unsupported parameter"},
    {-2009, is<ESizeMismatch>, "LAST"},
    {-2010, is<EImplementationMissing>, "LAST"},
    {-2011, is<OrvantDuzudavException>, "Unknown error(LAST)"},
    {-2012, is<EInvalidValue>, "LAST"},
    {-2013, is<ETranslationTableCorrupted>, "The translation dictionary of property 'NAME' is corrupted"},
    {-2014, is<EValIDOutOfBounds>, "LAST"},
    {-2015, is<ETranslationTableNotDefined>,
     "Translation dictionary has not been defined for property 'NAME'"},
    {-2016, is<EInvalidValueType>, "Property 'NAME' does not support this value type"},
    {-2017, is<EValTooLarge>, "LAST"},
    {-2018, is<EValTooSmall>, "LAST"},
    {-2019, is<EComponentNotFound>, "LAST"},
    {-2020, is<EInvalidListID>, "LAST"},
    {-2021, is<EComponentIDInvalid>, "Invalid component ID"},
    {-2022, is<EListEntryOccupied>, "List entry occupied already"},
    {-2023, is<OrvantDuzudavException>, "Unknown error(LAST)"},
    {-2024, is<OrvantDuzudavException>, "Unknown error(LAST)"},
    {-2025, is<ECantAccessData>, "Cannot access data from 'LAST'"},
    {-2026, is<EMethodPtrInvalid>, "The function pointer for Method 'NAME' is invalid"},
    {-2027, is<EInvalidParameterList>, "LAST"},
    {-2028, is<OrvantDuzudavException>, "Unknown error(LAST)"},
    {-2029, is<EInvalidInputParameter>, "LAST"},
    {-2030, is<OrvantDuzudavException>, "Unknown error(LAST)"},
    {-2031, is<EInputBufferTooSmall>, "The user supplied input buffer was too small for the result"},
    {-2032, is<EWrongParamCount>, "LAST"},
    {-2033, is<EUnsupportedOperation>, "This component does not support this operation"},
    {-2034, is<ECantSerializeData>, "No serialize rights for list 'NAME'"},
    {-2035, is<EInvalidFileContent>, "The file 'LAST' does not contain valid data for this operation"},
    {-2036, is<ECantAllocateNewList>, "Cannot allocate a new list until an old one has been deleted"},
    {-2037, is<ECantRegisterComponent>, "LAST"},
    {-2038, is<EValidationFailed>, "The assigned value doesn't pass the validation test for property 'LAST'"},
    {-2039, is<OrvantDuzudavException>, "Unknown error(LAST)"},
    {-2099, is<OrvantDuzudavException>, "Unknown error(LAST)"},
    {-2100, is<EDeviceManager>, "LAST"},
    {-2108, is<EDeviceManager>, "LAST"},
    {-2120, is<EDeviceManager>, "LAST"},
    {-2147, is<EDeviceManager>, "LAST"},
    {-2148, is<OrvantDuzudavException>, "Unknown error(LAST)"},
    {-1, is<OrvantDuzudavException>, "Unknown error(LAST)"},
    {1, is<OrvantDuzudavException>, "Unknown error(LAST)"},
};

INSTANTIATE_TEST_SUITE_P(AllCodes, ErrorTable, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& p) {
                           // googletest allows only letters, digits and underscores in these
                           // names, so the sign is spelled out: -2000 gives "minus2000" and 1
                           // gives "plus1". The names stay unique as long as no code is listed
                           // twice.
                           const int code = p.param.code;
                           return (code < 0 ? "minus" : "plus") + std::to_string(code < 0 ? -code : code);
                         });

// The table above holds just four codes of this range. This loop covers all 48, so a gap in the
// middle would show.
TEST(ExceptionFactory, EveryDeviceManagerCodeIsADeviceManagerError) {
  for (int code = -2147; code <= -2100; ++code) {
    // INVALID_ID is enough as the component, because these texts consist of the last error alone
    // and need no name.
    expectRaised(code, kLastError, INVALID_ID, [code](const OrvantDuzudavException& e) {
      EXPECT_TRUE(is<EDeviceManager>(e)) << code;
      EXPECT_EQ(e.getErrorString(), kLastError);
      EXPECT_EQ(e.getErrorCode(), code);
      EXPECT_EQ(e.getErrorCodeAsString(), DMR_ErrorCodeToString(code));
    });
  }
}

TEST(ExceptionFactory, EmptyLastErrorGivesEmptyTexts) {
  // The fallback text keeps its frame, so an empty last error leaves a pair of empty brackets.
  expectRaised(-2050, "", INVALID_ID, [](const OrvantDuzudavException& e) {
    EXPECT_EQ(e.getErrorString(), "Unknown error()");
    EXPECT_EQ(e.getErrorCode(), -2050);
  });
  // For this code the last error is the whole message, so nothing at all remains.
  expectRaised(-2017, "", INVALID_ID,
               [](const OrvantDuzudavException& e) { EXPECT_EQ(e.getErrorString(), ""); });
}

TEST(ExceptionFactory, NameOfAGoneComponentRaisesInvalidListID) {
  // Outlives the tree in the block below, so the handle refers to a component that no longer
  // exists.
  HOBJ gone = INVALID_ID;
  {
    ObjTree tree;
    gone = tree.gain;
  }
  // The message for -2001 contains the component's name. Looking that name up fails for the dead
  // handle, and the error of the lookup, -2020, comes out in place of the -2001 that was asked
  // for.
  objmodelSetLastError(-2001, kLastError);
  try {
    ExceptionFactory::raiseException(kFunction, 1, -2001, gone);
    FAIL() << "nothing raised";
  } catch (const EInvalidListID& e) {
    EXPECT_EQ(e.getErrorCode(), -2020);
    // The origin is the place where the lookup failed, not kFunction. Its line number is left out
    // of the comparison so that edits there do not break the test.
    EXPECT_EQ(e.getErrorOrigin().rfind("zoORVANT::duzudav::ComponentAccess::ComponentAccess (line: ", 0), 0u);
  }
}

TEST(ExceptionFactory, RaiseWithMessageAlwaysGivesDeviceManagerError) {
  try {
    // Given to raiseException, -2001 would become ENotAProperty. Here the class is fixed, and the
    // code, message and origin are passed through as they are.
    ExceptionFactory::raiseWithMessage("f", 7, -2001, "plain message");
    FAIL() << "nothing raised";
  } catch (const EDeviceManager& e) {
    EXPECT_EQ(e.getErrorString(), "plain message");
    EXPECT_EQ(e.getErrorCode(), -2001);
    EXPECT_EQ(e.getErrorOrigin(), "f (line: 7)");
  }
}

TEST(ExceptionFactory, GroupsCatchTheirMembersOnly) {
  ObjTree tree;
  const auto caughtAsComponent = [&](int code) {
    objmodelSetLastError(code, kLastError);
    try {
      // The exceptions for the component codes fit both handlers below, so the one for EComponent
      // has to stand first. In the other order the lambda would never return true.
      ExceptionFactory::raiseException(kFunction, 1, code, tree.gain);
    } catch (const EComponent&) {
      return true;
    } catch (const OrvantDuzudavException&) {
      return false;
    }
    return false;
  };
  EXPECT_TRUE(caughtAsComponent(-2000));
  EXPECT_TRUE(caughtAsComponent(-2018));
  EXPECT_TRUE(caughtAsComponent(-2019));
  // A size mismatch and a device manager error are not component errors, so code that catches
  // EComponent lets them pass.
  EXPECT_FALSE(caughtAsComponent(-2009));
  EXPECT_FALSE(caughtAsComponent(-2100));
}

TEST(ExceptionFactory, CopiesKeepTextCodeAndOrigin) {
  const ENoWriteRights original("Gain", "here (line: 1)");
  // The copy has the base type and loses the derived class. Text, code and origin survive only
  // because the base part holds them.
  const OrvantDuzudavException copy = original;
  EXPECT_EQ(copy.getErrorString(), "No write rights for component 'Gain'");
  EXPECT_EQ(copy.getErrorCode(), -2004);
  EXPECT_EQ(copy.getErrorOrigin(), "here (line: 1)");
  // With false as the last argument the first one is taken as the finished message, not as a name
  // to put into the standard sentence.
  EXPECT_EQ(ENotAList("Gain", "o", false).getErrorString(), "Gain");
  EXPECT_EQ(OrvantDuzudavException::getErrorCodeAsString(-2000), DMR_ErrorCodeToString(-2000));
}

TEST(ExceptionFactory, LastErrorStringReadsTheThreadsText) {
  // Set and read on the same thread, without an exception being raised in between.
  objmodelSetLastError(-2029, "Invalid value for 'pVal'(NULL)");
  EXPECT_EQ(ExceptionFactory::getLastErrorString(), "Invalid value for 'pVal'(NULL)");
}

}  // namespace
}  // namespace zoORVANT::duzudav
