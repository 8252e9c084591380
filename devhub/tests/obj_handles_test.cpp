// The OBJ_ functions that find, walk and describe components, with callbacks, methods and settings.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devhub/devhub.h"
#include "obj_tree_fixture.h"

namespace zo::devhub::test {
namespace {

// Runs the OBJ_ functions against a freshly built ObjTree and checks return codes together with
// what lands in the out-parameters. GoogleTest makes a new fixture object per test, so a test may
// change or remove components without putting them back. Refused calls mostly go through
// ExpectRefused, which also compares the thread's last error; setAttribute and setDocString
// prepare attributes through the object model itself. Cases that differ in just a handle, mode or
// expected text are kept in tables and run in a loop. The last test calls in from a second thread
// to show that earlier calls left no lock behind.
class ObjHandles : public ::testing::Test {
 protected:
  ObjTree tree;
};

// The last error belongs to the calling thread, so this must run on the thread that made the
// refused call, with no further OBJ_ call in between. The text is compared whole, so a changed
// wording fails the tests too.
void ExpectRefused(int result, int code, const std::string& text) {
  EXPECT_EQ(result, code);
  int lastCode = 0;
  EXPECT_EQ(LastErrorText(&lastCode), text);
  EXPECT_EQ(lastCode, code);
}

// Attributes written with library rights, as the driver that built the tree would.
int setAttribute(HOBJ hObj, int paramId, int type, int value) {
  // The empty braces zero the parts of the parameter that are not set below, so no stray bytes
  // reach the object model.
  UParam in{};
  in.type = type;
  in.value.intVal = value;
  return zoCompSetParam(hObj, paramId, &in, 1, 1);
}

int setDocString(HOBJ hObj, const char* text) {
  UParam in{};
  in.type = ptString;
  // pStr is not const, hence the cast. Callers here pass string literals, which live as long as
  // the program but must not be written to.
  in.value.pStr = const_cast<char*>(text);
  return zoCompSetParam(hObj, cpDocString, &in, 1, 1);
}

TEST_F(ObjHandles, WalksChildrenSiblingsAndParent) {
  HOBJ child = 0;
  // The fixture registers Width first and Empty last, so these two are the ends of the sibling
  // chain.
  ASSERT_EQ(OBJ_GetFirstChild(tree.root, &child), 0);
  EXPECT_EQ(child, tree.width);
  std::vector<HOBJ> seen;
  // Stepping past the last sibling is no error: the call returns 0 and delivers INVALID_ID, which
  // ends the loop.
  while (child != INVALID_ID) {
    seen.push_back(child);
    HOBJ parent = 0;
    ASSERT_EQ(OBJ_GetParent(child, &parent), 0);
    EXPECT_EQ(parent, tree.root);
    // The variable is input and output at once, so the walk advances one step per pass. The ASSERT
    // leaves the test if a call fails; otherwise an unchanged handle could keep the loop running
    // for ever.
    ASSERT_EQ(OBJ_GetNextSibling(child, &child), 0);
  }
  // Camera and Exposure are not among these 16, because they lie deeper than root's own children.
  EXPECT_EQ(static_cast<int>(seen.size()), tree.childCount);
  HOBJ handle = 0;
  ASSERT_EQ(OBJ_GetLastSibling(tree.width, &handle), 0);
  EXPECT_EQ(handle, tree.empty);
  ASSERT_EQ(OBJ_GetFirstSibling(tree.empty, &handle), 0);
  EXPECT_EQ(handle, tree.width);
  unsigned int count = 0;
  ASSERT_EQ(OBJ_GetElementCount(tree.root, &count), 0);
  EXPECT_EQ(count, static_cast<unsigned int>(tree.childCount));
}

TEST_F(ObjHandles, EmptyListHasNoFirstChild) {
  HOBJ child = 0;
  ASSERT_EQ(OBJ_GetFirstChild(tree.empty, &child), 0);
  EXPECT_EQ(child, INVALID_ID);
  // Starts at 1 so that the expected 0 must have been written by the call.
  unsigned int count = 1;
  ASSERT_EQ(OBJ_GetElementCount(tree.empty, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(ObjHandles, FindsComponentsByNameAndPath) {
  HOBJ found = 0;
  ASSERT_EQ(OBJ_GetHandle(tree.root, "Width", &found), 0);
  EXPECT_EQ(found, tree.width);
  // A bare name is searched for in nested lists as well: Exposure sits in Camera, which sits in
  // Setting.
  ASSERT_EQ(OBJ_GetHandle(tree.root, "Exposure", &found), 0);
  EXPECT_EQ(found, tree.exposure);
  ASSERT_EQ(OBJ_GetHandle(tree.root, "Setting/Camera/Exposure", &found), 0);
  EXPECT_EQ(found, tree.exposure);
  // A bare name that matches nothing is a successful search with the answer INVALID_ID, so callers
  // must look at the handle and not just at the result.
  ASSERT_EQ(OBJ_GetHandle(tree.root, "Nowhere", &found), 0);
  EXPECT_EQ(found, INVALID_ID);
  // The previous search left INVALID_ID here. Resetting it shows that the failing path lookup
  // writes INVALID_ID itself; unlike a missing bare name, an unknown list in the path is an error.
  found = 0;
  EXPECT_EQ(OBJ_GetHandle(tree.root, "Bogus/Exposure", &found), PROPHANDLING_COMPONENT_NOT_FOUND);
  EXPECT_EQ(found, INVALID_ID);
  ExpectRefused(OBJ_GetHandle(tree.root, "Width", nullptr), -2029, "Invalid value for 'phObj'(NULL)");
  ExpectRefused(OBJ_GetHandle(tree.root, nullptr, &found), -2029, "Invalid value for 'pPathAndPropName'(NULL)");
}

TEST_F(ObjHandles, FindsWithSearchModesDepthsAndPathFallback) {
  HOBJ found = 0;
  // With methods and properties both ignored, lists remain as possible matches, and Camera is one.
  ASSERT_EQ(OBJ_GetHandleEx(tree.root, "Setting/Camera", &found, smIgnoreMethods | smIgnoreProperties, -1), 0);
  EXPECT_EQ(found, tree.camera);
  ASSERT_EQ(OBJ_GetHandleEx(tree.root, "Setting/Camera/Exposure", &found, 0, -1), 0);
  EXPECT_EQ(found, tree.exposure);
  // A path must begin at a child of the start list. Camera is a grandchild of root, so this fails
  // although the full path above succeeds.
  EXPECT_EQ(OBJ_GetHandleEx(tree.root, "Camera/Exposure", &found, 0, -1), PROPHANDLING_COMPONENT_NOT_FOUND);
  // Depth 0 stays among root's own children and misses Exposure without an error; depth 2 goes
  // down through Setting and Camera and reaches it.
  ASSERT_EQ(OBJ_GetHandleEx(tree.root, "Exposure", &found, 0, 0), 0);
  EXPECT_EQ(found, INVALID_ID);
  ASSERT_EQ(OBJ_GetHandleEx(tree.root, "Exposure", &found, 0, 2), 0);
  EXPECT_EQ(found, tree.exposure);
  // The filter hides Width because it is a property, which counts as not found rather than as an
  // error. The same filter still finds Setting, a list.
  ASSERT_EQ(OBJ_GetHandleEx(tree.root, "Width", &found, smIgnoreProperties, -1), 0);
  EXPECT_EQ(found, INVALID_ID);
  ASSERT_EQ(OBJ_GetHandleEx(tree.root, "Setting", &found, smIgnoreProperties, -1), 0);
  EXPECT_EQ(found, tree.setting);
  // Any negative depth searches every level; the ends of the int range do not overflow.
  for (const int depth : {INT_MIN, INT_MIN + 1, -2, INT_MAX}) {
    // Cleared per pass, so a handle left by the previous depth cannot satisfy the check.
    found = 0;
    ASSERT_EQ(OBJ_GetHandleEx(tree.root, "Exposure", &found, 0, depth), 0) << depth;
    EXPECT_EQ(found, tree.exposure) << depth;
  }
  // Set to 0 so that the check after the refused call proves that the handle is overwritten with
  // INVALID_ID even then.
  found = 0;
  ExpectRefused(OBJ_GetHandleEx(tree.root, nullptr, &found, 0, -1), -2029, "Invalid value for 'pObjName'(NULL)");
  EXPECT_EQ(found, INVALID_ID);
  ExpectRefused(OBJ_GetHandleEx(tree.root, "Width", nullptr, 0, -1), -2029, "Invalid value for 'phObj'(NULL)");
}

// One row of the OBJ_CheckHandle table.
struct CheckCase {
  const char* name;
  // Computes the handle from the tree when the row runs, so a row can also build handles that
  // match no component.
  std::function<HOBJ(const ObjTree&)> handle;
  // In the rows below, 1 checks the list part of the handle and 2 the component; 3 stands for an
  // unsupported mode.
  int mode;
  int code;
  // A null text marks an accepted handle, for which just the result 0 is checked.
  const char* text;
};

TEST_F(ObjHandles, ChecksHandlesByMode) {
  // INVALID_ID gives a different code and text per mode: -2021 as a component, -2020 as a list.
  // Adding 200 to Width's handle keeps the list but names a slot far beyond the 16 that are
  // filled.
  const CheckCase cases[] = {
      {"live component", [](const ObjTree& t) { return t.width; }, 2, 0, nullptr},
      {"live list part", [](const ObjTree& t) { return t.width; }, 1, 0, nullptr},
      {"invalid id as component", [](const ObjTree&) { return INVALID_ID; }, 2, -2021, "'hObj' is set to 'INVALID_ID'"},
      {"invalid id as list", [](const ObjTree&) { return INVALID_ID; }, 1, -2020,
       "'hObj' does not refer to a valid component"},
      {"slot beyond the list", [](const ObjTree& t) { return t.width + 200; }, 2, -2021,
       "'hObj' does not refer to a valid component"},
      {"unknown list id", [](const ObjTree&) { return HOBJ{0x7FF00000}; }, 2, -2021,
       "'hObj' does not refer to a valid component"},
      {"unsupported mode", [](const ObjTree& t) { return t.width; }, 3, -2029,
       "Unsupported mode parameter for 'OBJ_CheckHandle': 3"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows expect the same text. Overwriting the last error first means that a row cannot
    // pass on what its predecessor left behind.
    objmodelSetLastError(0, "before");
    const int result = OBJ_CheckHandle(c.handle(tree), c.mode);
    if (c.text) {
      ExpectRefused(result, c.code, c.text);
    } else {
      EXPECT_EQ(result, 0);
    }
  }
}

TEST_F(ObjHandles, ReadsNumericAttributes) {
  int value = 0;
  unsigned int count = 0;
  ASSERT_EQ(OBJ_GetType(tree.width, &value), 0);
  EXPECT_EQ(value, ctPropInt);
  ASSERT_EQ(OBJ_GetType(tree.setting, &value), 0);
  EXPECT_EQ(value, ctList);
  ASSERT_EQ(OBJ_GetType(tree.calc, &value), 0);
  EXPECT_EQ(value, ctMeth);
  ASSERT_EQ(OBJ_GetFlags(tree.readOnly, &value), 0);
  EXPECT_EQ(value, cfReadAccess);
  // Guru differs from the Beginner that an untouched property reports, so the getter must return
  // what was written here.
  ASSERT_EQ(setAttribute(tree.gain, cpVisibility, ptVisibility, cvGuru), 0);
  ASSERT_EQ(OBJ_GetVisibility(tree.gain, &value), 0);
  EXPECT_EQ(value, cvGuru);
  ASSERT_EQ(setAttribute(tree.gain, cpRepresentation, ptRepresentation, crLogarithmic),
            0);
  ASSERT_EQ(OBJ_GetRepresentation(tree.gain, &value), 0);
  EXPECT_EQ(value, crLogarithmic);
  // The three entries are Off, On and Continuous.
  ASSERT_EQ(OBJ_GetDictSize(tree.mode, &count), 0);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(OBJ_GetValCount(tree.array, &count), 0);
  EXPECT_EQ(count, 4u);
  unsigned int present = 0;
  ASSERT_EQ(OBJ_IsConstantDefined(tree.width, plMaxValue, &present), 0);
  EXPECT_EQ(present, 1u);
  // Gain was given no limits. The variable still holds 1 from Width, so the call has to write the
  // 0.
  ASSERT_EQ(OBJ_IsConstantDefined(tree.gain, plMaxValue, &present), 0);
  EXPECT_EQ(present, 0u);
}

TEST_F(ObjHandles, CountsChangesAndRestoresDefaults) {
  unsigned int before = 0;
  unsigned int after = 0;
  unsigned int attrBefore = 0;
  unsigned int attrAfter = 0;
  ASSERT_EQ(OBJ_GetChangedCounter(tree.width, &before), 0);
  ASSERT_EQ(OBJ_GetChangedCounterAttr(tree.width, &attrBefore), 0);
  // 800 lies within 16 to 4096, is a multiple of the step 8 and differs from the current 640, so
  // the write is accepted and is a real change.
  ASSERT_EQ(OBJ_SetI(tree.width, 800, 0), 0);
  ASSERT_EQ(OBJ_GetChangedCounter(tree.width, &after), 0);
  // The counter just has to grow; by how much is left open. Value changes and attribute changes
  // are read through separate counters.
  EXPECT_GT(after, before);
  ASSERT_EQ(setDocString(tree.width, "doc"),
            0);
  ASSERT_EQ(OBJ_GetChangedCounterAttr(tree.width, &attrAfter), 0);
  EXPECT_GT(attrAfter, attrBefore);

  unsigned int isDefault = 1;
  // Width now holds 800 while its default is 640, so the seeded 1 must turn into 0.
  ASSERT_EQ(OBJ_IsDefault(tree.width, &isDefault), 0);
  EXPECT_EQ(isDefault, 0u);
}

TEST_F(ObjHandles, RestoresDefaultsOfDerivedLists) {
  HLIST derived = INVALID_ID;
  ASSERT_EQ(zoPropListDerive(&derived, tree.rootContent, "Derived", 0), 0);
  // The upper 16 bits of a handle name the list and the lower 16 the slot, and a derived list
  // keeps the slots of its base. With derived 0x00050000 and gain 0x00030001, for example, this
  // gives 0x00050001: Gain as seen in the derived list.
  const HOBJ gain = (derived & ~0xFFFF) | (tree.gain & 0xFFFF);
  unsigned int isDefault = 0;
  // Nothing has been written in the derived list yet, so Gain still counts as default there.
  ASSERT_EQ(OBJ_IsDefault(gain, &isDefault), 0);
  EXPECT_EQ(isDefault, 1u);
  ASSERT_EQ(OBJ_SetF(gain, 4.0, 0), 0);
  ASSERT_EQ(OBJ_IsDefault(gain, &isDefault), 0);
  EXPECT_EQ(isDefault, 0u);
  // Restoring drops the 4.0 written in the derived list and brings back 1.5, the value that Gain
  // has in the base list.
  ASSERT_EQ(OBJ_RestoreDefault(gain), 0);
  ASSERT_EQ(OBJ_IsDefault(gain, &isDefault), 0);
  EXPECT_EQ(isDefault, 1u);
  double value = 0;
  ASSERT_EQ(OBJ_GetF(gain, &value, 0), 0);
  EXPECT_DOUBLE_EQ(value, 1.5);
  EXPECT_EQ(OBJ_RestoreDefault(INVALID_ID), PROPHANDLING_LIST_ID_INVALID);
  // Deleted while its base list still exists; the base goes later, with the fixture.
  zoPropListDelete(derived, 1);
}

TEST_F(ObjHandles, ChangesValueCountsWithCallerRights) {
  unsigned int count = 0;
  // Grows the array from 4 to 6 values, so index 5 is the last one and removing it leaves 5.
  ASSERT_EQ(OBJ_SetValCount(tree.array, 6), 0);
  ASSERT_EQ(OBJ_GetValCount(tree.array, &count), 0);
  EXPECT_EQ(count, 6u);
  ASSERT_EQ(OBJ_RemoveVal(tree.array, 5), 0);
  ASSERT_EQ(OBJ_GetValCount(tree.array, &count), 0);
  EXPECT_EQ(count, 5u);
  ASSERT_EQ(OBJ_GetMaxValCount(tree.array, &count), 0);
  // The maximum is checked as a lower bound, since it may be larger than the number of values in
  // use.
  EXPECT_GE(count, 5u);
  // ReadOnly was registered with read access alone. The fixture could fill it with library rights,
  // but these calls act with the caller's rights and are refused.
  EXPECT_EQ(OBJ_SetValCount(tree.readOnly, 3), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_EQ(OBJ_RemoveVal(tree.readOnly, 0), PROPHANDLING_NO_WRITE_RIGHTS);
}

TEST_F(ObjHandles, ValueCountsOfDeadHandlesReadZero) {
  const HOBJ dead = tree.width;
  // From here on the handle names a removed component in a list that still exists, which is
  // reported as an invalid component; INVALID_ID below is reported as an invalid list.
  ASSERT_EQ(zoPropListRemoveComp(dead, 1), 0);
  // 99 is a value that the calls must replace: on failure they set the count to 0, so a caller who
  // ignores the result does not loop over stale numbers.
  unsigned int count = 99;
  EXPECT_EQ(OBJ_GetValCount(dead, &count), PROPHANDLING_COMPONENT_ID_INVALID);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(OBJ_GetMaxValCount(INVALID_ID, &count), PROPHANDLING_LIST_ID_INVALID);
  EXPECT_EQ(count, 0u);
  int type = 0;
  EXPECT_EQ(OBJ_GetType(dead, &type), PROPHANDLING_COMPONENT_ID_INVALID);
}

TEST_F(ObjHandles, RefusesNullOutPointersByName) {
  const HOBJ w = tree.width;
  // Pairs a call with the parameter name expected in its error text. The lambdas capture by
  // reference and run in the loop below, while w and the tree are still alive. In the last row the
  // null is an input, the text to write, and it is refused in the same way.
  const std::vector<std::pair<std::function<int()>, const char*>> calls = {
      {[&] { return OBJ_GetFirstChild(tree.root, nullptr); }, "phFirstChild"},
      {[&] { return OBJ_GetFirstSibling(w, nullptr); }, "phFirstSibling"},
      {[&] { return OBJ_GetNextSibling(w, nullptr); }, "phNextSibling"},
      {[&] { return OBJ_GetLastSibling(w, nullptr); }, "phLastSibling"},
      {[&] { return OBJ_GetParent(w, nullptr); }, "phParent"},
      {[&] { return OBJ_GetElementCount(tree.root, nullptr); }, "pElementCount"},
      {[&] { return OBJ_GetType(w, nullptr); }, "pType"},
      {[&] { return OBJ_GetFlags(w, nullptr); }, "pFlags"},
      {[&] { return OBJ_GetVisibility(w, nullptr); }, "pVisibility"},
      {[&] { return OBJ_GetRepresentation(w, nullptr); }, "pRepresentation"},
      {[&] { return OBJ_GetChangedCounter(w, nullptr); }, "pChangedCounter"},
      {[&] { return OBJ_GetChangedCounterAttr(w, nullptr); }, "pChangedCounter"},
      {[&] { return OBJ_GetDictSize(w, nullptr); }, "pDictSize"},
      {[&] { return OBJ_GetValCount(w, nullptr); }, "pValCount"},
      {[&] { return OBJ_GetMaxValCount(w, nullptr); }, "pValCount"},
      {[&] { return OBJ_GetBinaryBufferSize(tree.blob, nullptr, 0); }, "pBufSize"},
      {[&] { return OBJ_GetBinaryBufferMaxSize(tree.blob, nullptr); }, "pBufSize"},
      {[&] { return OBJ_IsDefault(w, nullptr); }, "pResult"},
      {[&] { return OBJ_IsConstantDefined(w, -1, nullptr); }, "pResult"},
      {[&] { return OBJ_GetSWithInplaceConstruction(w, 0, nullptr, nullptr, nullptr, 0); }, "ppResult"},
      {[&] { return OBJ_CreateCallback(ctChanged, nullptr, nullptr, nullptr); }, "phCallback"},
      {[&] { return OBJ_GetI(w, nullptr, 0); }, "pVal"},
      {[&] { return OBJ_GetI64(tree.big, nullptr, 0); }, "pVal"},
      {[&] { return OBJ_GetF(tree.gain, nullptr, 0); }, "pVal"},
      {[&] { return OBJ_GetP(tree.pointer, nullptr, 0); }, "pVal"},
      {[&] { return OBJ_GetS(tree.pixelFormat, nullptr, 8, 0); }, "pVal"},
      {[&] { return OBJ_SetS(tree.pixelFormat, nullptr, 0); }, "val"},
  };
  for (const auto& [call, name] : calls) {
    // Some calls share a parameter name, such as pValCount, so a failure trace can point to more
    // than one row.
    SCOPED_TRACE(name);
    ExpectRefused(call(), -2029, std::string("Invalid value for '") + name + "'(NULL)");
  }
}

TEST_F(ObjHandles, CopiesAttributeTextsAndCutsTooLongOnes) {
  ASSERT_EQ(setDocString(tree.width, "Pixels"),
            0);
  char buf[64];
  ASSERT_EQ(OBJ_GetName(tree.width, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "Width");
  ASSERT_EQ(OBJ_GetDocString(tree.width, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "Pixels");
  ASSERT_EQ(OBJ_GetFormatString(tree.width, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "%d");
  // The tree sets neither a display name nor a content description, so for these two just the
  // success of the call is checked.
  ASSERT_EQ(OBJ_GetDisplayName(tree.width, buf, sizeof buf), 0);
  ASSERT_EQ(OBJ_GetContentDesc(tree.setting, buf, sizeof buf), 0);

  // Four bytes hold three characters and the terminator: Width is cut to Wid, and the cut is still
  // reported as an error.
  ExpectRefused(OBJ_GetName(tree.width, buf, 4), -2031, "Input buffer too small");
  EXPECT_STREQ(buf, "Wid");
  // With size 0 there is no room even for a terminator. The fill shows that the first byte is left
  // alone.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(OBJ_GetName(tree.width, buf, 0), -2031);
  EXPECT_EQ(buf[0], 'x');
  // Six bytes are an exact fit: five letters and the terminator.
  EXPECT_EQ(OBJ_GetName(tree.width, buf, 6), 0);
  ExpectRefused(OBJ_GetName(tree.width, nullptr, 64), -2029, "Invalid value for 'pBuf'(NULL)");
  EXPECT_EQ(OBJ_GetName(INVALID_ID, buf, sizeof buf), PROPHANDLING_LIST_ID_INVALID);
  EXPECT_EQ(OBJ_GetFormatString(tree.setting, buf, sizeof buf), PROPHANDLING_NOT_A_PROPERTY);
}

TEST_F(ObjHandles, CutsMethodSignaturesWithoutError) {
  char buf[16];
  ASSERT_EQ(OBJ_GetSParamList(tree.calc, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "iif");
  // Unlike OBJ_GetName, a cut signature counts as success: size 3 turns iif into ii with result 0.
  ASSERT_EQ(OBJ_GetSParamList(tree.calc, buf, 3), 0);
  EXPECT_STREQ(buf, "ii");
  ExpectRefused(OBJ_GetSParamList(tree.calc, nullptr, 16), -2029, "Invalid value for 'pBuf'(NULL)");
  // Size 0 is a bad argument (-2029) here, while OBJ_GetName and the functions that render names
  // report a buffer that is too small (-2031).
  ExpectRefused(OBJ_GetSParamList(tree.calc, buf, 0), -2029, "'bufSize' must not be 0");
  EXPECT_EQ(OBJ_GetSParamList(tree.width, buf, sizeof buf), PROPHANDLING_NOT_A_METHOD);
}

TEST_F(ObjHandles, RendersTypeFlagVisibilityAndRepresentationNames) {
  char buf[128];
  // Five bytes fit the word list and its terminator exactly.
  ASSERT_EQ(OBJ_GetTypeS(tree.setting, buf, 5), 0);
  EXPECT_STREQ(buf, "list");
  ASSERT_EQ(OBJ_GetTypeS(tree.width, buf, sizeof buf), 0);
  // The type name of an integer is not spelled out. It is read in full first, and the cut read
  // into 5 bytes must then equal its first 4 characters.
  const std::string intType = buf;
  EXPECT_EQ(OBJ_GetTypeS(tree.width, buf, 5), -2031);
  EXPECT_EQ(std::string(buf), intType.substr(0, 4));
  // Width has read and write access, so at least two flag names are rendered and the delimiter
  // must appear between them.
  ASSERT_EQ(OBJ_GetFlagsS(tree.width, buf, sizeof buf, " | "), 0);
  EXPECT_NE(std::string(buf).find(" | "), std::string::npos);
  EXPECT_EQ(OBJ_GetFlagsS(tree.width, buf, sizeof buf, nullptr), -2029);
  ASSERT_EQ(OBJ_GetVisibilityS(tree.width, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "Beginner");
  ASSERT_EQ(OBJ_GetRepresentationS(tree.width, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "Undefined");
  ASSERT_EQ(OBJ_VisibilityToString(cvGuru, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "Guru");
  ASSERT_EQ(OBJ_RepresentationToString(crHexNumber, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "HexNumber");
  // Three bytes leave room for Gu and the terminator.
  EXPECT_EQ(OBJ_VisibilityToString(cvGuru, buf, 3), -2031);
  EXPECT_STREQ(buf, "Gu");
  ExpectRefused(OBJ_GetTypeS(tree.width, nullptr, 64), -2029, "Invalid value for 'pBuf'(NULL)");
  ExpectRefused(OBJ_RepresentationToString(crLinear, buf, 0), -2031, "Input buffer too small");
}

// Caller-side constructor for OBJ_GetSWithInplaceConstruction. The size must include the
// terminator, since none is added here: Width arrives as 6 bytes and 7 are allocated, one of them
// for the marker. The memory comes from malloc, so whoever receives it must release it with free.
char* copyWithMarker(const char* text, size_t size) {
  char* copy = static_cast<char*>(std::malloc(size + 1));
  copy[0] = '#';
  std::memcpy(copy + 1, text, size);
  return copy;
}

TEST_F(ObjHandles, ConstructsTextsInCallerMemory) {
  ASSERT_EQ(setDocString(tree.width, "Pixels"),
            0);
  const struct {
    HOBJ handle;
    // Selects the text: 0 name, 1 doc string, 2 content description, 3 string value, 4 format
    // string, 5 parameter list.
    int what;
    const char* text;
  } cases[] = {{tree.width, 0, "Width"},        {tree.width, 1, "Pixels"},  {tree.pixelFormat, 3, "Mono8"},
               {tree.width, 4, "%d"},      {tree.calc, 5, "iif"},
               {tree.setting, 2, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char* text = nullptr;
    ASSERT_EQ(OBJ_GetSWithInplaceConstruction(c.handle, c.what, &text, nullptr, nullptr, 0), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    // Without a constructor function the text is handed back through OBJ_FreeSMemory. The text
    // made by copyWithMarker below goes to free instead; the two must not be swapped.
    EXPECT_EQ(OBJ_FreeSMemory(text), 0);
  }
  char* text = nullptr;
  ASSERT_EQ(OBJ_GetSWithInplaceConstruction(tree.width, 0, &text, copyWithMarker, nullptr, 0), 0);
  EXPECT_STREQ(text, "#Width");
  std::free(text);
  // Any non-null address will do; it is never read. It shows that a refused call resets the
  // pointer to null, so a caller cannot free a stale one.
  text = reinterpret_cast<char*>(&text);
  ExpectRefused(OBJ_GetSWithInplaceConstruction(tree.width, 7, &text, nullptr, nullptr, 0), -2029,
                "Unsupported value(7) for calling 'OBJ_GetSWithInplaceConstruction'");
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(OBJ_GetSWithInplaceConstruction(tree.width, 5, &text, nullptr, nullptr, 0), PROPHANDLING_NOT_A_METHOD);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(OBJ_GetSWithInplaceConstruction(tree.width, 3, &text, nullptr, nullptr, 0),
            PROPHANDLING_INVALID_PROP_VALUE_TYPE);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(OBJ_FreeSMemory(nullptr), 0);
}

TEST_F(ObjHandles, ReadsSelectedAndSelectingFeatures) {
  // Features are reported in the order in which they are added here.
  for (HOBJ feature : {tree.gain, tree.big, tree.pointer}) ASSERT_EQ(zoCompAddSelectedFeature(tree.width, feature, 1), 0);
  unsigned int count = 0;
  // A null array with count 0 asks for the number of features.
  ASSERT_EQ(OBJ_GetSelectedFeatures(tree.width, 0, nullptr, &count), 0);
  EXPECT_EQ(count, 3u);
  HOBJ features[4] = {};
  count = 4;
  // Count goes in as the room in the array and comes back as the total. Starting at index 1 copies
  // two handles, Big and Pointer, yet 3 is reported.
  ASSERT_EQ(OBJ_GetSelectedFeatures(tree.width, 1, features, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(features[0], tree.big);
  EXPECT_EQ(features[1], tree.pointer);
  count = 0;
  // The same relation read from the other side: Width selects Gain, so Width is the one selecting
  // feature of Gain.
  ASSERT_EQ(OBJ_GetSelectingFeatures(tree.gain, 0, nullptr, &count), 0);
  EXPECT_EQ(count, 1u);
  count = 1;
  ASSERT_EQ(OBJ_GetSelectingFeatures(tree.gain, 0, features, &count), 0);
  EXPECT_EQ(features[0], tree.width);
  EXPECT_EQ(OBJ_GetSelectedFeatures(tree.width, 0, features, nullptr), -2029);
  EXPECT_EQ(OBJ_GetSelectedFeatures(tree.width, -1, features, &count), -2029);
}

// Handed to the callback as user data by address, so it has to outlive the time the callback is
// attached.
struct ChangeLog {
  int calls = 0;
  HOBJ last = INVALID_ID;
};

void onChanged(HOBJ hObj, void* pUserData) {
  // The cast is valid because OBJ_CreateCallback was given the address of a ChangeLog.
  auto* log = static_cast<ChangeLog*>(pUserData);
  ++log->calls;
  log->last = hObj;
}

TEST_F(ObjHandles, ChangedCallbacksRunUntilDetached) {
  ChangeLog log;
  HCALLBACK callback = -1;
  ASSERT_EQ(OBJ_CreateCallback(ctChanged, onChanged, &log, &callback), 0);
  ASSERT_EQ(OBJ_AttachCallback(tree.width, callback), 0);
  ASSERT_EQ(OBJ_SetI(tree.width, 1024, 0), 0);
  // Read without waiting, so the callback must have run by the time OBJ_SetI returns, and exactly
  // once per change.
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.last, tree.width);
  ASSERT_EQ(OBJ_DetachCallback(tree.width, callback), 0);
  // 2048 is again a new value, so the silence comes from detaching and not from an unchanged
  // value.
  ASSERT_EQ(OBJ_SetI(tree.width, 2048, 0), 0);
  EXPECT_EQ(log.calls, 1);
  ASSERT_EQ(OBJ_DeleteCallback(callback), 0);
  // A deleted callback handle is refused, for deleting again as well as for attaching.
  EXPECT_EQ(OBJ_DeleteCallback(callback), -2029);
  EXPECT_EQ(OBJ_AttachCallback(tree.width, callback), -2029);

  // A marker value: a refused creation leaves the handle as it was, unlike the search functions,
  // which overwrite theirs with INVALID_ID.
  HCALLBACK other = 12345;
  ExpectRefused(OBJ_CreateCallback(ctReadAccess, onChanged, &log, &other), -2029,
                "Only 'ctChanged' callbacks can be registered by the user at the moment");
  EXPECT_EQ(other, 12345);
}

TEST_F(ObjHandles, ExecutesMethodsFromText) {
  int result = 0;
  // The semicolon separates the parameters, so the comma in 2,5 is read as a decimal point and
  // Calc receives 21 and 2.5. Its result is 21 * 2 = 42.
  ASSERT_EQ(OBJ_Execute(tree.calc, "21;2,5", ";", &result), 0);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ObjTree::s_calledInt, 21);
  EXPECT_DOUBLE_EQ(ObjTree::s_calledDouble, 2.5);
  // Integers read as "%i" reads them.
  ASSERT_EQ(OBJ_Execute(tree.calc, "0x10 1.0", " ", nullptr), 0);
  EXPECT_EQ(ObjTree::s_calledInt, 16);
  ASSERT_EQ(OBJ_Execute(tree.calc, "020 1.0", " ", nullptr), 0);
  EXPECT_EQ(ObjTree::s_calledInt, 16);
  // The missing second parameter is noticed before Calc runs, and the caller's 7 stays untouched.
  result = 7;
  EXPECT_EQ(OBJ_Execute(tree.calc, "21", ";", &result), PROPHANDLING_WRONG_PARAM_COUNT);
  EXPECT_EQ(result, 7);
  // A comma is refused as delimiter, even though the text would split into the right number of
  // parts.
  EXPECT_EQ(OBJ_Execute(tree.calc, "21,2", ",", &result), -2029);
  EXPECT_EQ(OBJ_Execute(tree.width, "1;2", ";", &result), PROPHANDLING_NOT_A_METHOD);
  // Calc counts itself on entry, so 3 proves that none of the refused calls reached it.
  EXPECT_EQ(ObjTree::s_calls, 3);
}

TEST_F(ObjHandles, NormalisesStorageFlagsOfSettingFunctions) {
  // The environment variable must be set before the test runs, because getenv returns null
  // otherwise and a path cannot be built from null.
  const std::string file = (std::filesystem::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "objsetting").string();
  ASSERT_EQ(zoPropListExport(tree.root, file.c_str(), sfFile, 0, 0), 0);
  // The setting exists as a file alone. With both flags given the file is meant, so the setting is
  // found here and deleted below.
  EXPECT_EQ(OBJ_IsSettingAvailable(file.c_str(), sfFile | sfRAM, 0), 0);
  ASSERT_EQ(OBJ_DeleteSetting(file.c_str(), sfFile | sfRAM, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(file + ".xml"));
  EXPECT_EQ(OBJ_IsSettingAvailable(file.c_str(), sfFile, 0), PROPHANDLING_LIST_CANT_ACCESS_DATA);

  ASSERT_EQ(zoPropListExport(tree.root, "ObjRamSetting", sfRAM, 0, 0), 0);
  EXPECT_EQ(OBJ_IsSettingAvailable("ObjRamSetting", sfRAM, 0), 0);
  ASSERT_EQ(OBJ_DeleteSetting("ObjRamSetting", sfRAM, 0), 0);
  EXPECT_EQ(OBJ_IsSettingAvailable("ObjRamSetting", sfRAM, 0), PROPHANDLING_LIST_CANT_ACCESS_DATA);

  // With sfNative and sfFile together, the native place is used.
  ASSERT_EQ(zoPropListExport(tree.root, "ObjNativeSetting", sfNative, 1, 0), 0);
  EXPECT_EQ(OBJ_IsSettingAvailable("ObjNativeSetting", sfNative | sfFile, 1), 0);
  ASSERT_EQ(OBJ_DeleteSetting("ObjNativeSetting", sfNative | sfFile, 1), 0);
  EXPECT_EQ(OBJ_IsSettingAvailable("ObjNativeSetting", sfNative, 1), PROPHANDLING_LIST_CANT_ACCESS_DATA);

  const char* kNoPlace = "Invalid input parameter: Either 'sfNative', 'sfFile' or 'sfRAM' must be specified";
  ExpectRefused(OBJ_DeleteSetting("ObjRamSetting", 0, 0), -2029, kNoPlace);
  // sfRaw next to sfRAM is refused with the same text as no place at all, although sfRAM is set.
  ExpectRefused(OBJ_IsSettingAvailable("ObjRamSetting", sfRAM | sfRaw, 0), -2029, kNoPlace);
  EXPECT_EQ(OBJ_DeleteSetting(nullptr, sfRAM, 0), -2029);
}

// The copying functions hold the object model's lock; none may keep it after returning, whatever
// the outcome, or another thread could never use the tree again.
TEST_F(ObjHandles, ReleasesTheComponentLockOnEveryPath) {
  // The calls up to the second thread leave by different ways: cut text, null buffer, invalid
  // handle, unknown selector, bad index, wrong entry count and wrong component type.
  char buf[4];
  char* text = nullptr;
  char storage[1][2];
  char* texts[1] = {storage[0]};
  int value = 0;
  EXPECT_EQ(OBJ_GetName(tree.width, buf, 2), -2031);
  EXPECT_EQ(OBJ_GetName(tree.width, nullptr, 2), -2029);
  EXPECT_EQ(OBJ_GetName(INVALID_ID, buf, 2), -2020);
  EXPECT_EQ(OBJ_GetSParamList(INVALID_ID, buf, 2), -2020);
  EXPECT_EQ(OBJ_GetSWithInplaceConstruction(tree.width, 9, &text, nullptr, nullptr, 0), -2029);
  EXPECT_EQ(OBJ_GetSWithInplaceConstruction(INVALID_ID, 3, &text, nullptr, nullptr, 0), -2020);
  EXPECT_EQ(OBJ_GetS(INVALID_ID, buf, 2, 0), -2020);
  EXPECT_EQ(OBJ_GetIDictEntry(tree.mode, buf, 1, &value, 0), -2031);
  EXPECT_EQ(OBJ_GetIDictEntry(tree.mode, buf, 4, &value, 9), -2029);
  // Mode has three entries and room is offered for one, so the size mismatch (-2009) is reported.
  EXPECT_EQ(OBJ_GetIDictEntries(tree.mode, texts, 2, nullptr, 1), -2009);
  EXPECT_EQ(OBJ_GetIDictEntries(tree.width, texts, 2, nullptr, 1), -2015);
  EXPECT_EQ(OBJ_GetIDictEntries(tree.calc, texts, 2, nullptr, 1), -2001);

  std::promise<int> done;
  std::future<int> result = done.get_future();
  // A second thread is needed because a lock that its owner may take again would let this thread
  // in and hide the mistake. The promise is captured by reference, so the thread must be joined
  // before this function returns.
  std::thread other([&done, width = tree.width] {
    char name[8];
    done.set_value(OBJ_GetName(width, name, sizeof name));
  });
  // A lock still held would block the other thread for ever. It could then not be joined, and
  // destroying a joinable thread terminates the program, so the process is ended at once after the
  // failure is recorded.
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the component lock is still held";
    std::_Exit(1);
  }
  other.join();
  EXPECT_EQ(result.get(), 0);
}

}  // namespace
}  // namespace zo::devhub::test
