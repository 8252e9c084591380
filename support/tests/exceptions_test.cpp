// Tests of the exception hierarchy: codes, messages, families and the raise functions.
#include "support/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace {

struct Case {
  const char* what;
  // A function that throws, not a stored exception object: keeping it as a base class value would
  // slice it and lose the type being tested.
  std::function<void()> raise;
  int code;
  const char* message;
};

// Prints the throwing expression as the name of the case when a test fails.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ExceptionMessage : public ::testing::TestWithParam<Case> {};

TEST_P(ExceptionMessage, CarriesCodeAndText) {
  const Case& c = GetParam();
  try {
    c.raise();
    // Reached only if raise returns. Without it a case that throws nothing would pass, as the
    // checks are all in the handler.
    FAIL() << "nothing thrown";
  } catch (const zo::Ezo& e) {
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
  }
}

// The expression serves both as the printed title and as the operand of throw. Its commas are
// shielded by the constructor's own parentheses, so the macro sees a single argument.
#define CASE(expr, code, text) Case{#expr, [] { throw expr; }, code, text}

// Depending on the class, a lone text argument is the complete message or just a component name
// put into a sentence: ENoWriteRights("t") says "t", while ENoReadRights("G") builds a sentence
// around G. For EValIDOutOfBounds the last number is a count: 4 with 1 names index 4, and 4 with 3
// names the range 4 to 4 + 3 - 1 = 6. Several classes share the code -1, so there the code alone
// does not identify the class.
INSTANTIATE_TEST_SUITE_P(
    Table, ExceptionMessage,
    ::testing::Values(
        CASE(zo::ENotAList("Gain"), -2000, "Component 'Gain' is not a list. Unable to perform list operation."),
        CASE(zo::ENotAProperty("G"), -2001, "Component 'G' is not a property. Unable to perform property operation."),
        CASE(zo::ENotAMethod("G"), -2002,
             "Component 'G' is not a method. Unable to perform function call operation."),
        CASE(zo::ENoReadRights("G"), -2003, "No read rights for component 'G'"),
        CASE(zo::ENoWriteRights("t"), -2004, "t"),
        CASE(zo::ENoModifySizeRights("G"), -2005, "Component 'G' size is fixed and therefore can't be modified"),
        CASE(zo::EIncompatibleComponents("t"), -2006, "t"),
        CASE(zo::EUnsupportedParameter(), -2008, "Unsupported parameter"),
        CASE(zo::ESizeMismatch("t"), -2009, "t"), CASE(zo::EImplementationMissing("t"), -2010, "t"),
        CASE(zo::EInvalidValue("t"), -2012, "t"),
        CASE(zo::ETranslationTableCorrupted("G"), -2013, "G: Translation table corrupted"),
        CASE(zo::EValIDOutOfBounds("t"), -2014, "t"),
        CASE(zo::EValIDOutOfBounds("G", 4, 1), -2014, "Val index 4 is out of bounds for 'G'"),
        CASE(zo::EValIDOutOfBounds("G", 4, 3), -2014, "Val ID range (4 - 6) out of bounds for 'G'"),
        CASE(zo::ETranslationTableNotDefined("G"), -2015, "Translation table hasn't been defined for property G"),
        CASE(zo::EInvalidValueType("G"), -2016, "Property 'G' does not support this value type"),
        CASE(zo::EValTooLarge("t"), -2017, "t"), CASE(zo::EValTooSmall("t"), -2018, "t"),
        CASE(zo::EComponentNotFound("t"), -2019, "t"),
        CASE(zo::EComponentNotFound("G", "Cam"), -2019, "Component 'G' is no member of list Cam"),
        CASE(zo::EInvalidListID(), -2020, "Invalid list ID"), CASE(zo::EInvalidListID("t"), -2020, "t"),
        CASE(zo::EComponentIDInvalid(), -2021, "Invalid component ID"),
        CASE(zo::EListEntryOccupied(), -2022, "List entry occupied already"),
        CASE(zo::EComponentHasOwnerAlready("G", "Cam"), -2023,
             "Component 'G' is already owned by 'Cam'. Cannot get ownership"),
        CASE(zo::EComponentAlreadyRegistered("t"), -2024, "t"), CASE(zo::ECantAccessData("t"), -2025, "t"),
        CASE(zo::EMethodPtrInvalid("M"), -2026, "The function pointer for Method 'M' is invalid"),
        CASE(zo::EInvalidParameterList(), -2027, "The functions parameter list is invalid"),
        CASE(zo::EInvalidInputParameter(), -2029,
             "One or more of the input parameters are invalid (NULL-pointers?)"),
        CASE(zo::EInputBufferTooSmall(), -2031, "The user supplied input buffer was too small for the result"),
        CASE(zo::EInputBufferTooSmall("G"), -2031,
             "The user supplied input buffer was too small for the result while accessing component G"),
        CASE(zo::EWrongParamCount("t"), -2032, "t"),
        CASE(zo::EUnsupportedOperation("G"), -2033, "The component 'G' does not support this operation"),
        CASE(zo::ECantSerializeData("L"), -2034, "No serialize rights for list 'L'"),
        CASE(zo::EInvalidFileContent("t"), -2035, "t"),
        CASE(zo::ECantAllocateNewList(), -2036, "Cannot allocate a new list until an old one has been deleted"),
        CASE(zo::ECantRegisterComponent("G", "Cam"), -2037, "Component 'G' cannot be registered in list 'Cam'"),
        CASE(zo::EValidationFailed("G"), -2038,
             "The assigned value doesn't pass the validation test for property 'G'"),
        CASE(zo::EInternalError("t"), -2124, "t"), CASE(zo::ELibraryNotFound("t"), -2125, "t"),
        CASE(zo::EExportedSymbolNotFound("f", "libx.so"), -2109, "The symbol f couldn't be found in libx.so"),
        CASE(zo::EFeatureNotAvailable("t"), -2127, "t"), CASE(zo::EAccessDenied("t"), -2140, "t"),
        CASE(zo::ERequest("t", -2116), -2116, "t"), CASE(zo::ENoBufferAvailable(), -4050, "No Buffer Available"),
        CASE(zo::EInternalMemBlock("t"), -4051, "t"), CASE(zo::EMaxBufferSizeExceeded("t"), -4052, "t"),
        CASE(zo::EImageLayout("t"), -4070, "t"), CASE(zo::EInvalidInputFormat("t"), -4000, "t"),
        CASE(zo::EInvalidOutputFormat("t"), -4001, "t"), CASE(zo::EImageProcessing("t"), -4002, "t"),
        CASE(zo::ETLGeneralError("t"), -1001, "t"), CASE(zo::ETLAmbiguous("t"), -1023, "t"),
        CASE(zo::EGigEInvalidInputData("t"), -1, "t"), CASE(zo::EGigEPacketTooLarge("t"), -1, "t"),
        CASE(zo::EContainerFull(), -1, "Can't store any more data"), CASE(zo::EInvalidInputData("t"), -1, "t")));

TEST(ExceptionFamilies, CatchByBaseKeepsCodeAndText) {
  try {
    // Thrown as the derived class and caught as its family, which must not lose the code or the
    // text set by the derived constructor.
    throw zo::ENoBufferAvailable();
  } catch (const zo::EBuffer& e) {
    EXPECT_EQ(e.code(), -4050);
    EXPECT_EQ(e.message(), "No Buffer Available");
  }
  const zo::ENoBufferAvailable original;
  const zo::Ezo copy = original;  // slicing copy keeps both members
  EXPECT_EQ(copy.code(), -4050);
  EXPECT_EQ(copy.message(), "No Buffer Available");
}

// Handlers are tried in order, and exceptions of the component family are also caught as Ezo, so
// the narrower handler has to come first. A function that throws nothing gives false as well.
bool caughtAsComponent(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const zo::EComponent&) {
    return true;
  } catch (const zo::Ezo&) {
    return false;
  }
  return false;
}

TEST(ExceptionFamilies, ComponentFamilyExcludesPropertyHandling) {
  EXPECT_TRUE(caughtAsComponent([] { throw zo::ENotAList("x"); }));
  EXPECT_TRUE(caughtAsComponent([] { throw zo::EComponentNotFound("x"); }));  // via EPropertyList
  EXPECT_TRUE(caughtAsComponent([] { throw zo::EValidationFailed("x"); }));   // via EProperty
  EXPECT_TRUE(caughtAsComponent([] { throw zo::EMethodPtrInvalid("x"); }));   // via EMethod
  EXPECT_FALSE(caughtAsComponent([] { throw zo::EUnsupportedParameter(); }));
  // The base of the property-handling errors can carry any code, here one that belongs to another
  // class. Membership in the family depends on the type and not on the number.
  EXPECT_FALSE(caughtAsComponent([] { throw zo::EPropertyHandling("x", -2035); }));
}

// Raises code for a component named Gain whose last error reads "objmodel text".
struct Raised {
  // Type information cannot be copied, but it lives as long as the program, so a pointer to it
  // stays good after the exception is gone.
  const std::type_info* type = nullptr;
  int code = 0;
  std::string message;
  // Counts the calls of the name reader, which shows whether a name was fetched when it was not
  // needed and whether a failing read was repeated.
  int nameReads = 0;
};

// nameReadResult is the status the name reader returns; a nonzero value simulates a component
// whose name cannot be read either.
Raised raiseFor(int code, int nameReadResult = 0) {
  Raised r;
  try {
    // Name and last error are passed as functions, so the raise function can fetch just the one
    // that the chosen class needs.
    zo::RaiseObjectModelException(
        code,
        [&](std::string& name) {
          ++r.nameReads;
          name = "Gain";
          return nameReadResult;
        },
        [] { return std::string("objmodel text"); });
  } catch (const zo::Ezo& e) {
    // Applied to a reference, typeid yields the class actually thrown, not Ezo.
    r.type = &typeid(e);
    r.code = e.code();
    r.message = e.message();
  }
  return r;
}

TEST(RaiseObjectModelException, NameWrappingClassGetsComponentName) {
  const Raised r = raiseFor(-2000);
  EXPECT_EQ(*r.type, typeid(zo::ENotAList));
  EXPECT_EQ(r.code, -2000);
  EXPECT_EQ(r.message, "Component 'Gain' is not a list. Unable to perform list operation.");
  EXPECT_EQ(raiseFor(-2038).message, "The assigned value doesn't pass the validation test for property 'Gain'");
}

TEST(RaiseObjectModelException, TextClassGetsLastErrorUnchanged) {
  const Raised r = raiseFor(-2004);
  EXPECT_EQ(*r.type, typeid(zo::ENoWriteRights));
  EXPECT_EQ(r.message, "objmodel text");
  // The message needs no component name, so the object model must not be asked for one.
  EXPECT_EQ(r.nameReads, 0);
}

TEST(RaiseObjectModelException, FixedTextIgnoresComponent) {
  const Raised r = raiseFor(-2036);
  EXPECT_EQ(*r.type, typeid(zo::ECantAllocateNewList));
  EXPECT_EQ(r.message, "Cannot allocate a new list until an old one has been deleted");
  EXPECT_EQ(r.nameReads, 0);
}

TEST(RaiseObjectModelException, UnknownCodesGivePlainEzo) {
  // Four gaps in the range from -2038 to -2000, one code outside it, and 0. Even 0 raises here, so
  // callers have to check for success before they call.
  for (int code : {-2007, -2011, -2028, -2030, -2100, 0}) {
    const Raised r = raiseFor(code);
    EXPECT_EQ(*r.type, typeid(zo::Ezo)) << code;
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.message, "unknown errorCode occurred during processing of component Gain");
  }
}

TEST(RaiseObjectModelException, FailedNameReadRaisesItsOwnCode) {
  // With no name available the first error cannot be described, so the error from reading the name
  // is raised in its place, with the last error as its text.
  const Raised r = raiseFor(-2000, -2020);
  EXPECT_EQ(*r.type, typeid(zo::EInvalidListID));
  EXPECT_EQ(r.message, "objmodel text");
  // A read failing with a name-wrapping code must not loop.
  const Raised again = raiseFor(-2000, -2001);
  EXPECT_EQ(*again.type, typeid(zo::ENotAProperty));
  // The code -2001 would need a name too. A single read shows that the failed attempt is not
  // repeated for the second exception.
  EXPECT_EQ(again.nameReads, 1);
}

TEST(RaiseObjectModelException, EveryClassCodeMapsToItsClass) {
  for (int code = -2038; code <= -2000; ++code) {
    const Raised r = raiseFor(code);
    EXPECT_EQ(r.code, code);
    const bool unknown = code == -2007 || code == -2011 || code == -2028 || code == -2030;
    // Compares two truth values, so it fails in both directions: when a known code yields plain
    // Ezo and when a gap yields a specific class.
    EXPECT_EQ(*r.type == typeid(zo::Ezo), unknown) << code;
  }
}

TEST(ThrowTransportLayerException, MapsGenTLCodes) {
  // Unlike the raise function above, this one treats 0 as success and returns.
  EXPECT_NO_THROW(zo::ThrowTransportLayerException("ok", 0));
  EXPECT_THROW(zo::ThrowTransportLayerException("x", -1012), zo::ETLOperationAborted);
  EXPECT_THROW(zo::ThrowTransportLayerException("x", -1001), zo::ETLGeneralError);
  // The first and last of these lie directly outside the mapped range of -1023 to -1001, which
  // pins down both of its ends. Such codes give the family's base class with code and text
  // unchanged.
  for (int code : {-1024, -1, -1000}) {
    try {
      zo::ThrowTransportLayerException("text", code);
      FAIL() << code;
    } catch (const zo::ETransportLayer& e) {
      // The handler would accept derived classes too, so the exact type is compared.
      EXPECT_EQ(typeid(e), typeid(zo::ETransportLayer));
      EXPECT_EQ(e.code(), code);
      EXPECT_EQ(e.message(), "text");
    }
  }
  // Sweeps the 23 codes between those ends; an exception caught here must be of a class derived
  // from the base and carry the code it was raised with.
  for (int code = -1023; code <= -1001; ++code) {
    try {
      zo::ThrowTransportLayerException("t", code);
    } catch (const zo::ETransportLayer& e) {
      EXPECT_NE(typeid(e), typeid(zo::ETransportLayer)) << code;
      EXPECT_EQ(e.code(), code);
    }
  }
}

}  // namespace
