// The exports of libobjmodel.so, bound by ordinal: results and error codes for good and bad arguments.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "objmodel/value_batch.h"
#include "om_helpers.h"
#include "skip_policy.h"

using namespace omtest;

namespace {

// Short access to the table returned by api(). The tests call the library through its function
// pointers, so what they pin down is the exported C interface: an integer return code, with
// results handed back through out parameters.
const Api& A() { return api(); }

// A tree with every property type, limits, dictionaries and a method.
class Tree : public ::testing::Test {
 protected:
  // The order of the addProp calls is part of the fixture: the nine properties fill slots 0 to 8
  // of Settings, and ListQueriesReportSlotsSiblingsAndPaths expects gain as the first child and
  // readOnly as the last one. A new property placed before gain or after readOnly, or one more in
  // total, changes those results.
  void SetUp() override {
    root = createList("Camera", 0);
    ASSERT_NE(root, INVALID_ID);
    settingsSlot = addSubList(root, "Settings");
    settings = contentList(settingsSlot);
    gain = addProp(settings, "Gain", vtInt);
    exposure = addProp(settings, "Exposure", vtDouble);
    pointer = addProp(settings, "Ptr", vtPtr);
    name = addProp(settings, "Name", vtString);
    counter = addProp(settings, "Counter", vtInt64);
    blob = addProp(settings, "Blob", vtString, cfReadAccess | cfWriteAccess | cfContainsBinaryData);
    mode = addProp(settings, "Mode", vtInt);
    color = addProp(settings, "Color", vtInt, cfReadAccess | cfWriteAccess | cfAllowValueCombinations);
    readOnly = addProp(settings, "ReadOnly", vtInt, cfReadAccess);
    // Gain accepts 0 to 100, and its untouched value is 0. Other tests lean on these bounds with
    // writes such as 101, -1 and 500 that must be refused.
    ASSERT_EQ(setConstant(gain, plMinValue, 0), 0);
    ASSERT_EQ(setConstant(gain, plMaxValue, 100), 0);
    // The limits of exposure are wide, but their presence matters: the NaN write in
    // WritesAreCheckedAgainstLimitsDictionariesAndTypes is refused on a property that has limits.
    ASSERT_EQ(setConstantD(exposure, plMinValue, -1000.0), 0);
    ASSERT_EQ(setConstantD(exposure, plMaxValue, 1e308), 0);
    UValue v{};
    v.intVal = 0;
    ASSERT_EQ(A().propRegisterTranslationEntry(mode, "Off", v, 1), 0);
    v.intVal = 1;
    ASSERT_EQ(A().propRegisterTranslationEntry(mode, "On", v, 1), 0);
    // The three names map to single bits, so combinations add up: Red and Blue give 1 + 4 = 5, all
    // three give 7, and 8 lies outside the dictionary. Writing the first element as std::pair
    // fixes the element type for the two braced ones after it.
    for (auto [text, bit] : {std::pair{"Red", 1}, {"Green", 2}, {"Blue", 4}}) {
      v.intVal = bit;
      ASSERT_EQ(A().propRegisterTranslationEntry(color, text, v, 1), 0);
    }
  }
  // Deleting root also deletes the Settings list and its properties. A test that registers root in
  // a holder and deletes the holder has lost the tree, so it must put a new list into root before
  // it ends, or this call would get a dead handle.
  void TearDown() override { A().listDelete(root, 1); }

  // Two kinds of handle name the same list. A list's own handle has 0xFFFF in its low 16 bits,
  // while settingsSlot is the component handle of the slot that holds Settings inside root. The
  // high 16 bits carry the id of the list. Exports that need a component refuse the own handle.
  HLIST root = INVALID_ID, settings = INVALID_ID;
  HOBJ settingsSlot = INVALID_ID, gain = INVALID_ID, exposure = INVALID_ID, pointer = INVALID_ID, name = INVALID_ID,
       counter = INVALID_ID, blob = INVALID_ID, mode = INVALID_ID, color = INVALID_ID, readOnly = INVALID_ID;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Ordinal table and library frame
// ---------------------------------------------------------------------------------------------------------

TEST(OrdinalTable, HoldsTheFiftyNineExportsInOrdinalOrderWithTheirAddresses) {
  const Api& a = A();
  std::set<std::string> names;
  for (int i = 0; i < OBJMODEL_EXPORT_COUNT; ++i) {
    if (i > 0) {
      // Strictly ascending order also rules out two entries with the same ordinal.
      EXPECT_LT(a.table[i - 1].ordinal, a.table[i].ordinal);
    }
    EXPECT_TRUE(names.insert(a.table[i].name).second);
    // The address bound for an ordinal must be the one the dynamic linker finds under the entry's
    // name, so a table entry whose name and function were mixed up fails here.
    EXPECT_EQ(reinterpret_cast<void*>(a.table[i].address), dlsym(a.module, a.table[i].name)) << a.table[i].name;
  }
  EXPECT_EQ(a.table[0].ordinal, 2);
  EXPECT_EQ(a.table[OBJMODEL_EXPORT_COUNT - 1].ordinal, 351);
  // These numbers are gaps between the first ordinal 2 and the last one 351. A lookup has to
  // answer null for them and must not fall through to a neighbouring entry.
  for (uint16_t empty : {5, 6, 8, 19, 29, 99, 112, 117, 199, 203, 215, 249, 252, 299, 312, 349}) {
    EXPECT_EQ(exportByOrdinal(empty), nullptr) << empty;
  }
}

// The table walks both sides of each gap: -2006 and -2008 have names while -2007 between them has
// none, and -2039 and -2099 are named while -2040 and -2098 are not. Positive codes and -1 are
// unknown as well.
TEST(ErrorNames, NamesTheObjectModelCodesOnly) {
  const struct {
    int code;
    const char* name;
  } cases[] = {{0, "PROPHANDLING_NO_ERROR"},
               {-2000, "PROPHANDLING_NOT_A_LIST"},
               {-2006, "PROPHANDLING_INCOMPATIBLE_COMPONENTS"},
               {-2007, "UNKNOWN ERROR CODE"},
               {-2008, "PROPHANDLING_UNSUPPORTED_PARAMETER"},
               {-2029, "PROPHANDLING_INVALID_INPUT_PARAMETER"},
               {-2038, "PROPHANDLING_PROP_VALIDATION_FAILED"},
               {-2039, "PROPHANDLING_LAST_ASSIGNED_ERROR_CODE"},
               {-2040, "UNKNOWN ERROR CODE"},
               {-2098, "UNKNOWN ERROR CODE"},
               {-2099, "PROPHANDLING_LAST_VALID_ERROR_CODE"},
               {1, "UNKNOWN ERROR CODE"},
               {-1, "UNKNOWN ERROR CODE"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(A().errorCodeToString(c.code), c.name) << c.code;
  }
}

TEST(LastError, IsKeptUntilTheNextFailureAndCopiedOutWithTheSizeProtocol) {
  // Earlier tests in this process may have left a failure on this thread, so the record is first
  // set to a known state.
  ASSERT_EQ(A().setLastError(0, "No error"), 0);
  HLIST dummy;
  EXPECT_EQ(A().listCreate(&dummy, nullptr, 0, 3, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(lastErrorCode(), PROPHANDLING_INVALID_INPUT_PARAMETER);
  const std::string failure = lastErrorText();
  EXPECT_EQ(failure, "One or more of the input parameters are invalid (NULL-pointers?)");
  HLIST list = createList("LastErrorList");
  EXPECT_EQ(lastErrorCode(), PROPHANDLING_INVALID_INPUT_PARAMETER) << "a success keeps the earlier failure";

  int code = 0;
  unsigned int size = 0;
  // With a null buffer the call is a size query: it succeeds and reports the length including the
  // terminating zero.
  EXPECT_EQ(A().getLastError(&code, nullptr, &size), 0);
  EXPECT_EQ(size, failure.size() + 1);
  // One byte too few. The call fails but still delivers the stored code and the needed size, and
  // it leaves the buffer alone, which the 'x' filling makes visible.
  std::vector<char> small(size - 1, 'x');
  unsigned int smallSize = size - 1;
  code = 0;
  EXPECT_EQ(A().getLastError(&code, small.data(), &smallSize), PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(code, PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(smallSize, size);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(lastErrorCode(), PROPHANDLING_INVALID_INPUT_PARAMETER) << "its own failure is not stored";
  // The code and the size pointer are both required; only the text buffer may be null.
  EXPECT_EQ(A().getLastError(nullptr, nullptr, &size), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(A().getLastError(&code, nullptr, nullptr), PROPHANDLING_INVALID_INPUT_PARAMETER);

  // A null text replaces the code and keeps the text of the previous failure.
  EXPECT_EQ(A().setLastError(-5, nullptr), 0);
  EXPECT_EQ(lastErrorCode(), -5);
  EXPECT_EQ(lastErrorText(), failure);
  // A text that is too long is cut, not refused: of 9000 characters 8191 remain.
  EXPECT_EQ(A().setLastError(-6, std::string(9000, 'a').c_str()), 0);
  EXPECT_EQ(lastErrorText().size(), 8191u);
  A().listDelete(list, 1);
}

// The last error belongs to a thread, so a new thread starts with code 0 whatever this one
// recorded. code begins at -1 so that the 0 must come from the library, and join() makes both
// results readable here.
TEST(LastError, ThreadThatNeverFailedReadsNoError) {
  int code = -1;
  std::string text;
  std::thread([&] {
    code = lastErrorCode();
    text = lastErrorText();
  }).join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, "No error");
}

TEST(Library, CountsInitialisationsOnTopOfTheLoad) {
  // Each call returns the count after it took effect. Loading the library counts as the first
  // initialisation, hence 2 and not 1. The two libDone calls bring the count back to 1, which a
  // later run of this test in the same process depends on.
  EXPECT_EQ(A().libInit(), 2);
  EXPECT_EQ(A().libInit(), 3);
  EXPECT_EQ(A().libDone(), 2);
  EXPECT_EQ(A().libDone(), 1);
}

TEST(Library, GlobalLockIsTakenAndReleasedOnce) {
  // With 0 the call does not wait. The test with a second process at the end shows the other
  // outcome, a failure at once while someone else holds the lock.
  EXPECT_EQ(A().globalLock(0), OBJMODEL_GLOBAL_LOCK_ACQUIRED);
  EXPECT_EQ(A().globalUnlock(), 1);
  EXPECT_EQ(A().globalUnlock(), 0) << "not held any more";
}

// The lock is taken twice and other exports are then called from the same thread. With a lock that
// its owner cannot take again, this test would hang instead of failing.
TEST(Library, ComponentLockNestsAcrossExports) {
  A().lockCompAccess(0);
  A().lockCompAccess(0);
  HLIST list = createList("Locked");
  EXPECT_EQ(A().isListValid(list, 0), 1);
  A().unlockCompAccess();
  A().unlockCompAccess();
  EXPECT_EQ(A().listDelete(list, 1), 0);
  EXPECT_EQ(A().isListValid(list, 0), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Handles and lists
// ---------------------------------------------------------------------------------------------------------

TEST(Handles, InvalidHandlesFailWithTheirCodeInEveryExport) {
  // Each export is called with INVALID_ID, whose list part names no list, and those marked
  // needsComponent also with the own handle of a live list. The two cases must end in different
  // codes: list id invalid against component id invalid.
  HLIST list = createList("HandleList");
  HOBJ own = list;  // a list's own handle names no component
  UParam out[2]{};
  UValue cell{};
  ValBuffer buffer{vtInt, 1, &cell};
  unsigned int size = 16;
  char text[16];
  HOBJ found;
  int64_t result;
  const struct {
    const char* what;
    std::function<int(HOBJ)> call;
    bool needsComponent;
  } cases[] = {
      {"GetParam", [&](HOBJ h) { return A().compGetParam(h, cpName, nullptr, 0, out, 1, 0); }, true},
      {"SetParam", [&](HOBJ h) { UParam p = textParam("x"); return A().compSetParam(h, cpDocString, &p, 1, 1); }, true},
      {"GetVal", [&](HOBJ h) { return A().propGetVal(h, &buffer, 0, 0); }, true},
      {"SetVal", [&](HOBJ h) { return A().propSetVal(h, &buffer, 0, smPlain, nullptr, 0, 1); }, true},
      {"AsStringEx", [&](HOBJ h) { return A().propGetValAsStringEx(h, nullptr, text, &size, 0, 0); }, true},
      {"RemoveVal", [&](HOBJ h) { return A().propRemoveVal(h, 0, 1); }, true},
      {"MethCall", [&](HOBJ h) { return A().methCall(h, nullptr, 0, &result, 0); }, true},
      {"FindComp", [&](HOBJ h) { return A().listFindComp(&found, h, "x", 0, 0, 0); }, true},
      {"RestoreDefault", [&](HOBJ h) { return A().compRestoreDefault(h, 1); }, false},
      {"RemoveComp", [&](HOBJ h) { return A().listRemoveComp(h, 1); }, false},
  };
  // Code and text are checked right after each call, since the next failure overwrites the record
  // of the last error.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(INVALID_ID), PROPHANDLING_LIST_ID_INVALID) << c.what;
    EXPECT_EQ(lastErrorText(), "Invalid list ID(0xffffffff)") << c.what;
    if (c.needsComponent) {
      EXPECT_EQ(c.call(own), PROPHANDLING_COMPONENT_ID_INVALID) << c.what;
      EXPECT_EQ(lastErrorText(), "Array index out of range") << c.what;
    }
  }
  EXPECT_EQ(A().isListValid(INVALID_ID, 0), 0);
  A().listDelete(list, 1);
}

TEST(Handles, FreedListIdsAreReusedLastFreedFirst) {
  HLIST a = createList("A"), b = createList("B");
  // The low half 0xFFFF marks a handle of the list itself; what remains in the high half is its
  // id.
  ASSERT_EQ(a & 0xFFFF, 0xFFFF);
  ASSERT_EQ(A().listDelete(b, 1), 0);
  // b goes first and a second, so the next list gets a's id and the one after it b's. Equal
  // handles mean that an old handle kept by a caller can come to name a new list once its id is
  // reused.
  ASSERT_EQ(A().listDelete(a, 1), 0);
  HLIST c = createList("C"), d = createList("D");
  EXPECT_EQ(c, a);
  EXPECT_EQ(d, b);
  A().listDelete(c, 1);
  A().listDelete(d, 1);
}

namespace {

// Fills the list ids the way device entries are built (a new list with a doc string and a property,
// registered in the device list) until the manager refuses; returns the number of entries made.
size_t FillListIds(HLIST devices, int& refused) {
  // Returns in three ways: the manager refuses a list, the entry cannot be registered, or the
  // bound is reached. Only the first leaves a non-zero code in refused, so callers that compare it
  // with PROPHANDLING_CANT_ALLOCATE_LIST notice the other two.
  size_t entries = 0;
  for (;;) {
    const std::string serial = "Dev" + std::to_string(entries);
    HLIST entry = INVALID_ID;
    refused = A().listCreate(&entry, serial.c_str(), 0, cfReadAccess | cfWriteAccess, 0);
    // A list id has 16 bits, so after 0x10000 entries the manager should long have refused; the
    // bound keeps a manager that never does from looping without end.
    if (refused != 0 || entries >= 0x10000u) return entries;
    // The index argument works both ways: it goes in as the request to append and comes back as
    // the handle of the slot, which the doc string is then written to.
    HOBJ slot = OBJMODEL_REGISTER_APPEND;
    if (A().listRegisterList(devices, entry, &slot, 0) != 0) return entries;
    UParam doc = textParam("device related properties");
    A().compSetParam(slot, cpDocString, &doc, 1, 1);
    addProp(entry, "Serial", vtString);
    ++entries;
  }
}

// Runs body in a forked process that leaves through exit(), so the library's exit-time teardown runs
// there too; the filled id table stays out of this process.
void InChild(const std::function<void()>& body) {
  // Text still buffered at the fork would exist in both processes and be printed twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Failed checks inside body are recorded only in the child's copy of the test state. The exit
  // code carries them over: 3 after a failure, 0 otherwise. std::exit, unlike _exit, runs the exit
  // handlers and static destructors that the tests want to see.
  if (child == 0) {
    body();
    std::fflush(nullptr);
    std::exit(testing::Test::HasFailure() ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A crash during teardown ends the child by a signal, which has no exit code; it is told apart
  // here and reported with the signal's number.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

TEST(Handles, FullListIdSpaceRefusesCleanlyAndTearsDown) {
  InChild([] {
    // The list that collects the entries takes one id itself. It is deleted near the end of the
    // body, so this test covers teardown by an explicit delete and the next one teardown at exit.
    HLIST devices = createList("Devices");
    ASSERT_NE(devices, INVALID_ID);
    int refused = 0;
    const size_t entries = FillListIds(devices, refused);
    EXPECT_EQ(refused, PROPHANDLING_CANT_ALLOCATE_LIST);
    EXPECT_EQ(lastErrorText(), "Cannot allocate a new list until an old one has been deleted");
    // The ids 0 to 0xFFFE make 65535 lists. Three are in use before the first entry, so 65532
    // entries fit.
    EXPECT_EQ(entries + 3, 0xFFFFu) << "globalRoot, root and the device list hold the other ids";
    HLIST copy = INVALID_ID, derived = INVALID_ID;
    EXPECT_EQ(A().listClone(&copy, devices, nullptr, 0), PROPHANDLING_CANT_ALLOCATE_LIST);
    EXPECT_EQ(A().listDerive(&derived, devices, nullptr, 0), PROPHANDLING_CANT_ALLOCATE_LIST);
    // A refused creation holds no id: one removed entry makes room for exactly one more list.
    const HOBJ firstEntry = devices & ~0xFFFF;
    // Entries were appended, so entry n sits in slot n. Clearing the low half of the list handle
    // gives slot 0, and a slot number can then be or-ed in: entries - 1 is the last entry.
    ASSERT_EQ(A().listRemoveComp(firstEntry | HOBJ(entries - 1), 1), 0);
    HLIST again = INVALID_ID;
    EXPECT_EQ(A().listCreate(&again, "Again", 0, cfReadAccess | cfWriteAccess, 0), 0);
    EXPECT_EQ(A().listCreate(&derived, "OneTooMany", 0, cfReadAccess | cfWriteAccess, 0),
              PROPHANDLING_CANT_ALLOCATE_LIST);
    // A clone that runs out part-way gives back the ids it took.
    ASSERT_EQ(A().listDelete(again, 1), 0);
    // Deleting again and removing two more entries leaves exactly three free ids, the number that
    // the derive calls below count out.
    ASSERT_EQ(A().listRemoveComp(firstEntry | HOBJ(entries - 2), 1), 0);
    ASSERT_EQ(A().listRemoveComp(firstEntry | HOBJ(entries - 3), 1), 0);
    // The clone would need an id for each of the 65529 remaining entries and fails with three to
    // spare. Three derived lists then succeed and a fourth fails, which shows that the clone
    // returned all the ids it had taken and no more.
    EXPECT_EQ(A().listClone(&copy, devices, nullptr, 0), PROPHANDLING_CANT_ALLOCATE_LIST);
    EXPECT_EQ(A().listDerive(&derived, contentList(firstEntry), nullptr, 0), 0);
    EXPECT_EQ(A().listDerive(&derived, contentList(firstEntry), nullptr, 0), 0);
    EXPECT_EQ(A().listDerive(&derived, contentList(firstEntry), nullptr, 0), 0);
    EXPECT_EQ(A().listDerive(&derived, contentList(firstEntry), nullptr, 0), PROPHANDLING_CANT_ALLOCATE_LIST);
    // Once the device list is gone its entries are gone too, and a new list can be created again.
    ASSERT_EQ(A().listDelete(devices, 1), 0);
    HLIST after = createList("After");
    EXPECT_NE(after, INVALID_ID);
    A().listDelete(after, 1);
  });
}

// Nothing is deleted in the child on purpose. The real check is InChild's demand for a normal exit
// with code 0 after the library has torn down a full id table.
TEST(Handles, FullListIdSpaceIsTornDownAtProcessExit) {
  InChild([] {
    int refused = 0;
    FillListIds(createList("Devices"), refused);  // left for the exit-time teardown
    EXPECT_EQ(refused, PROPHANDLING_CANT_ALLOCATE_LIST);
  });
}

// The index argument of a registration is a request on the way in (a slot number, append or first
// free) and the handle of the new component on the way out. Slot, name and list size are each
// checked with an error code of their own.
TEST(Lists, RegistrationSlotsAndFirstFreeSlot) {
  HLIST list = createList("Slots", 3);
  // Slot 10 lies past the three slots the list was created with; the list grows, because it does
  // not have cfFixedSize.
  HOBJ index = 10;
  ASSERT_EQ(A().listRegisterProp(list, "Ten", vtInt, 1, 3, nullptr, &index, 0), 0);
  EXPECT_EQ(index & 0xFFFF, 10);
  EXPECT_EQ(getUInt(list | 0, cpListSize) , 0u) << "the own handle is no component";
  UParam out{};
  ASSERT_EQ(A().compGetParam(list, cpFirstFreeSlot, nullptr, 0, &out, 1, 0), PROPHANDLING_COMPONENT_ID_INVALID);
  HOBJ slot = addSubList(createList("Holder"), "Slots2");
  (void)slot;
  // A first-free request takes the lowest empty slot.
  HOBJ first = OBJMODEL_REGISTER_FIRST_FREE;
  // Only slot 10 is taken at this point, so the lowest empty slot is 0.
  ASSERT_EQ(A().listRegisterProp(list, "First", vtInt, 1, 3, nullptr, &first, 0), 0);
  EXPECT_EQ(first & 0xFFFF, 0);
  // A taken slot is refused even though the name is new. The case after it is the reverse: a free
  // slot with a name that already exists in the list.
  HOBJ occupied = 10;
  EXPECT_EQ(A().listRegisterProp(list, "Again", vtInt, 1, 3, nullptr, &occupied, 0), PROPHANDLING_LIST_ENTRY_OCCUPIED);
  HOBJ dup = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(A().listRegisterProp(list, "Ten", vtInt, 1, 3, nullptr, &dup, 0),
            PROPHANDLING_COMPONENT_ALREADY_REGISTERED);
  // The list has one slot and may not grow. Appending would need a second slot and fails, while
  // slot 0, which exists and is empty, can still be filled.
  HLIST fixed = createList("Fixed", 1, cfReadAccess | cfWriteAccess | cfFixedSize);
  HOBJ grow = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(A().listRegisterProp(fixed, "P", vtInt, 1, 3, nullptr, &grow, 0), PROPHANDLING_NO_MODIFY_SIZE_RIGHTS);
  HOBJ inside = 0;
  EXPECT_EQ(A().listRegisterProp(fixed, "P", vtInt, 1, 3, nullptr, &inside, 0), 0);
  A().listDelete(fixed, 1);
  A().listDelete(list, 1);
}

TEST_F(Tree, ListQueriesReportSlotsSiblingsAndPaths) {
  EXPECT_EQ(getUInt(settingsSlot, cpListSize), 9u);
  UParam out{};
  ASSERT_EQ(A().compGetParam(settingsSlot, cpFirstChild, nullptr, 0, &out, 1, 0), 0);
  EXPECT_EQ(out.value.hObj, gain);
  ASSERT_EQ(A().compGetParam(readOnly, cpNextSibling, nullptr, 0, &out, 1, 0), 0);
  // This is how a walk over siblings ends: the last step yields a handle that cpHandleValid
  // answers with 0, so a loop has to test validity and not compare with INVALID_ID.
  EXPECT_EQ(out.value.hObj, settings) << "after the last live slot comes the list's own handle";
  EXPECT_EQ(getUInt(out.value.hObj, cpHandleValid), 0u);
  ASSERT_EQ(A().compGetParam(gain, cpParent, nullptr, 0, &out, 1, 0), 0);
  EXPECT_EQ(out.value.hObj, settingsSlot);
  EXPECT_EQ(getString(gain, cpName), "Gain");
  EXPECT_EQ(getUInt(gain, cpType), static_cast<uint32_t>(ctPropInt));
  EXPECT_EQ(getString(gain, cpFormatString), "%d");

  HOBJ camera = addSubList(root, "Sub");
  (void)camera;
  const struct {
    const char* path;
    int rc;
    HOBJ expected;
  } paths[] = {{"", 0, INVALID_ID},          {"///", 0, INVALID_ID}, {"Settings", 0, settingsSlot},
               {"//Settings//", 0, settingsSlot}, {"Settings/Gain", PROPHANDLING_NOT_A_LIST, 0},
               {"Nothing", PROPHANDLING_COMPONENT_NOT_FOUND, 0}};
  // The path query starts at a component handle, and root has none until some list holds it. The
  // holder gives it a slot.
  HLIST holder = createList("PathHolder");
  HOBJ rootSlot = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(A().listRegisterList(holder, root, &rootSlot, 0), 0);
  // Surplus slashes are ignored. A path without any name succeeds with INVALID_ID, an unknown name
  // is an error, and so is a path that ends at a property, because the query looks for lists.
  for (const auto& p : paths) {
    UParam in = textParam(p.path);
    UParam result{};
    EXPECT_EQ(A().compGetParam(rootSlot, cpHandleByPath, &in, 1, &result, 1, 0), p.rc) << p.path;
    if (p.rc == 0) {
      EXPECT_EQ(result.value.hObj, p.expected) << p.path;
    }
  }
  // The holder owns the camera list now; deleting it deletes the tree.
  A().listDelete(holder, 1);
  // TearDown deletes root, so a fresh list replaces the one that went with the holder.
  root = createList("Camera");
}

TEST_F(Tree, UnsupportedParameterIdsAreRefused) {
  UParam out[2]{};
  // The same unknown id gives a different code with a bad handle: the handle is judged before the
  // parameter id.
  for (int id : {0, 16, 35, 50, 55, 1000}) {
    EXPECT_EQ(A().compGetParam(gain, id, nullptr, 0, out, 1, 0), PROPHANDLING_UNSUPPORTED_PARAMETER) << id;
    EXPECT_EQ(A().compGetParam(INVALID_ID, id, nullptr, 0, out, 1, 0), PROPHANDLING_LIST_ID_INVALID) << id;
  }
  UParam in = param(ptInt, 1);
  for (int id : {1, 11, 21, 1000}) {
    EXPECT_EQ(A().compSetParam(gain, id, &in, 1, 1), PROPHANDLING_UNSUPPORTED_PARAMETER) << id;
  }
  EXPECT_EQ(A().compGetParam(gain, cpName, nullptr, 0, nullptr, 1, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(A().compGetParam(gain, cpName, nullptr, 0, out, 0, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // Looking up a child by name takes the name as an input parameter, so a call without inputs is
  // refused.
  EXPECT_EQ(A().compGetParam(settingsSlot, cpChildByName, nullptr, 0, out, 1, 0),
            PROPHANDLING_INVALID_INPUT_PARAMETER);
}

// For text results the first input holds the size of the caller's buffer and the second, where
// needed, the separator. The buffer itself is passed in through out.value.pStr.
TEST_F(Tree, TextsIntoCallerBuffers) {
  char buffer[64];
  UParam in[2] = {param(ptUInt, 5), textParam(", ")};
  UParam out{};
  out.value.pStr = buffer;
  // Five bytes are just enough for "list" and its terminator.
  EXPECT_EQ(A().compGetParam(settingsSlot, cpTypeAsString, in, 1, &out, 1, 0), 0);
  EXPECT_STREQ(buffer, "list");
  // When the room is too small, this query writes as much as fits: four characters and the
  // terminator. That differs from getLastError and the value readers, which leave the buffer
  // untouched.
  EXPECT_EQ(A().compGetParam(gain, cpTypeAsString, in, 1, &out, 1, 0), PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
  EXPECT_STREQ(buffer, "32 b");
  in[0] = param(ptUInt, sizeof buffer);
  EXPECT_EQ(A().compGetParam(gain, cpFlagsAsString, in, 2, &out, 1, 0), 0);
  EXPECT_STREQ(buffer, "cfWriteAccess, cfReadAccess");
  // The flag text needs a separator. Leaving it out is a wrong count, while an integer in its
  // place is an invalid parameter.
  EXPECT_EQ(A().compGetParam(gain, cpFlagsAsString, in, 1, &out, 1, 0), PROPHANDLING_WRONG_PARAM_COUNT);
  UParam badSeparator[2] = {param(ptUInt, sizeof buffer), param(ptInt, 1)};
  EXPECT_EQ(A().compGetParam(gain, cpFlagsAsString, badSeparator, 2, &out, 1, 0),
            PROPHANDLING_INVALID_INPUT_PARAMETER);
  UParam visibility[2] = {param(ptUInt, sizeof buffer), param(ptVisibility, 2)};
  // The two conversions of plain numbers work with INVALID_ID as handle, since they concern no
  // component.
  EXPECT_EQ(A().compGetParam(INVALID_ID, cpVisibilityToString, visibility, 2, &out, 1, 0), 0);
  EXPECT_STREQ(buffer, "Guru");
  // A number without a name gives a fixed text and success, not an error.
  UParam representation[2] = {param(ptUInt, sizeof buffer), param(ptRepresentation, 42)};
  EXPECT_EQ(A().compGetParam(INVALID_ID, cpRepresentationToString, representation, 2, &out, 1, 0), 0);
  EXPECT_STREQ(buffer, "Unknown representation");
}

TEST_F(Tree, DictionaryEntriesAreReadByIndex) {
  UParam in = param(ptUInt, 1);
  UParam out[2]{};
  // An entry consists of a name and a value, so room for a single output is refused before
  // anything is read.
  EXPECT_EQ(A().compGetParam(mode, cpDictEntry, &in, 1, out, 1, 0), PROPHANDLING_WRONG_PARAM_COUNT);
  ASSERT_EQ(A().compGetParam(mode, cpDictEntry, &in, 1, out, 2, 0), 0);
  EXPECT_STREQ(out[0].value.pStr, "On");
  EXPECT_EQ(out[1].type, ptInt);
  EXPECT_EQ(out[1].value.intVal, 1);
  in = param(ptUInt, 2);
  EXPECT_EQ(A().compGetParam(mode, cpDictEntry, &in, 1, out, 2, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(A().compGetParam(gain, cpDictEntry, &in, 1, out, 2, 0),
            PROPHANDLING_PROP_TRANSLATION_TABLE_NOT_DEFINED);
  EXPECT_EQ(getUInt(color, cpDictSize), 3u);

  std::vector<UValue> texts(2), values(2);
  ValBuffer t{vtString, 2, texts.data()}, v{vtInt, 2, values.data()};
  ASSERT_EQ(A().propGetTranslationTable(mode, &t, &v, 0), 0);
  EXPECT_STREQ(texts[0].pStr, "Off");
  EXPECT_EQ(values[1].intVal, 1);
  // The buffer asks for three values although the dictionary has two entries, and that mismatch is
  // refused. On gain the same buffers pass, because without a dictionary their sizes and the null
  // cells are never looked at.
  ValBuffer wrong{vtInt, 3, nullptr};
  EXPECT_EQ(A().propGetTranslationTable(mode, &t, &wrong, 0), PROPHANDLING_SIZE_MISMATCH);
  EXPECT_EQ(A().propGetTranslationTable(gain, &t, &wrong, 0), 0) << "no dictionary: nothing to read";
}

TEST_F(Tree, ComponentWritesNeedTheirRights) {
  UParam doc = textParam("documented");
  // The last argument tells who is writing. With 0 the component's own rights apply; with 1 the
  // library writes, and a property without write access accepts the change.
  EXPECT_EQ(A().compSetParam(readOnly, cpDocString, &doc, 1, 0), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_EQ(A().compSetParam(readOnly, cpDocString, &doc, 1, 1), 0);
  EXPECT_EQ(getString(readOnly, cpDocString), "documented");
  const struct {
    int id;
    UParam value;
  } libraryOnly[] = {{cpUserData, param(ptPtr, 1)},
                     {cpChangeMask, param(ptInt64Halves, 4)},
                     {cpVisibility, param(ptVisibility, cvGuru)},
                     {cpRepresentation, param(ptRepresentation, crHexNumber)}};
  // Gain has write access, and still these four parameters are closed to a caller that passes 0.
  // Write access covers values, not this metadata.
  for (const auto& c : libraryOnly) {
    EXPECT_EQ(A().compSetParam(gain, c.id, &c.value, 1, 0), PROPHANDLING_NO_WRITE_RIGHTS) << c.id;
    EXPECT_EQ(A().compSetParam(gain, c.id, &c.value, 1, 1), 0) << c.id;
  }
  EXPECT_EQ(getUInt(gain, cpVisibility), static_cast<uint32_t>(cvGuru));
  // The first parameter is 1 to set the flags in the second. A set that includes cfReadAccess is
  // refused as a whole, so cfInvisible is not applied by that call either.
  UParam flags[2] = {param(ptUInt, 1), param(ptComponentFlags, cfInvisible | cfReadAccess)};
  EXPECT_EQ(A().compSetParam(gain, cpFlags, flags, 2, 1), PROPHANDLING_INVALID_PROP_VALUE);
  EXPECT_EQ(A().compSetParam(gain, cpFlags, flags, 1, 1), PROPHANDLING_WRONG_PARAM_COUNT);
  flags[1] = param(ptComponentFlags, cfInvisible);
  EXPECT_EQ(A().compSetParam(settingsSlot, cpFlags, flags, 2, 1), 0);
  // The flag was set on the slot that holds Settings only; gain reports it because the flags read
  // from a component include what its owner passes down.
  EXPECT_NE(getUInt(gain, cpFlags) & cfInvisible, 0u) << "inherited from the list slot";
  flags[1] = param(ptComponentFlags, cfFixedSize);
  EXPECT_EQ(A().compSetParam(gain, cpFlags, flags, 2, 1), PROPHANDLING_NO_WRITE_RIGHTS);
  // Five values become the maximum, so a default count of 6 no longer fits and is refused even for
  // the library.
  UParam count = param(ptUInt, 5);
  EXPECT_EQ(A().compSetParam(gain, cpMaxValCount, &count, 1, 1), 0);
  count = param(ptUInt, 6);
  EXPECT_EQ(A().compSetParam(gain, cpDefaultValCount, &count, 1, 1), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // Deleting and removing ask for rights in the same way: refused with 0, carried out with 1.
  EXPECT_EQ(A().listDelete(settingsSlot, 0), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_EQ(A().listRemoveComp(gain, 0), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_EQ(A().listRemoveComp(gain, 1), 0);
  EXPECT_EQ(getUInt(gain, cpHandleValid), 0u);
}

TEST_F(Tree, FindsComponentsByNameAndDepth) {
  HOBJ found = 0;
  HLIST holder = createList("FindHolder");
  HOBJ rootSlot = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(A().listRegisterList(holder, root, &rootSlot, 0), 0);
  // The search starts at the tree's root slot. Depth 0 looks only at its direct entries, so Gain,
  // one level further down in Settings, needs depth 1, or -1 for no bound. The exclude argument
  // leaves out whole kinds of component.
  const struct {
    const char* name;
    int exclude, depth;
    HOBJ expected;
  } cases[] = {{"Gain", 0, 0, INVALID_ID}, {"Gain", 0, 1, gain}, {"Gain", 0, -1, gain},
               {"Gain", smIgnoreProperties, -1, INVALID_ID}, {"Settings", 0, 0, settingsSlot},
               {"Settings", smIgnoreLists, 0, INVALID_ID}, {"Absent", 0, -1, INVALID_ID}};
  for (const auto& c : cases) {
    // Finding nothing is no failure: the call returns 0 and sets found to INVALID_ID, so callers
    // must look at both.
    EXPECT_EQ(A().listFindComp(&found, rootSlot, c.name, c.exclude, c.depth, 0), 0) << c.name;
    EXPECT_EQ(found, c.expected) << c.name << " depth " << c.depth;
  }
  // A list's own handle is not accepted as the starting point; it has to be the handle of a slot.
  EXPECT_EQ(A().listFindComp(&found, root, "Gain", 0, -1, 0), PROPHANDLING_COMPONENT_ID_INVALID);
  EXPECT_EQ(A().listFindComp(nullptr, rootSlot, "Gain", 0, -1, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  A().listDelete(holder, 1);
  root = createList("Camera");
}

TEST_F(Tree, SelectedFeaturesAreReadFromAStartIndex) {
  // The order of adding is the order of reading. With start index 1 the result begins at pointer,
  // and blob, the fifth, lands in buffer[3].
  for (HOBJ f : {exposure, pointer, name, counter, blob}) {
    ASSERT_EQ(A().compAddSelectedFeature(gain, f, 1), 0);
  }
  EXPECT_EQ(A().compAddSelectedFeature(gain, mode, 0), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_EQ(A().compAddSelectedFeature(gain, exposure, 1), PROPHANDLING_COMPONENT_ALREADY_REGISTERED);
  HOBJ buffer[10] = {};
  unsigned int count = 10;
  ASSERT_EQ(A().compGetSelectedFeatures(gain, 1, buffer, &count, 0), 0);
  // The count comes back as the total number of features, 5, not as the number copied: from index
  // 1 only four are left. With room for two it is 5 again, so callers must not take it as the
  // number of filled cells.
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(buffer[0], pointer);
  EXPECT_EQ(buffer[3], blob);
  count = 2;
  ASSERT_EQ(A().compGetSelectedFeatures(gain, 1, buffer, &count, 0), 0);
  EXPECT_EQ(count, 5u);
  // A null buffer with a count of 0 serves as the size query.
  count = 0;
  ASSERT_EQ(A().compGetSelectedFeatures(gain, 0, nullptr, &count, 0), 0);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(A().compGetSelectedFeatures(gain, -1, buffer, &count, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // The start index must name an existing feature. With five of them, 5 is already outside.
  EXPECT_EQ(A().compGetSelectedFeatures(gain, 5, buffer, &count, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(A().compGetSelectedFeatures(gain, 0, buffer, nullptr, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // The relation can be read from the other end too: blob is selected by gain, though only gain
  // was given the link.
  count = 10;
  ASSERT_EQ(A().compGetSelectingFeatures(blob, 0, buffer, &count, 0), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buffer[0], gain);
}

TEST_F(Tree, CloneUpdateAndMove) {
  HLIST copy = INVALID_ID;
  ASSERT_EQ(A().listClone(&copy, settings, "Copy", 0), 0);
  // A clone keeps the slot numbers, so the counterpart of a property is found by joining the
  // clone's list id with the original's low half.
  HOBJ copyGain = (copy & 0xFFFF0000) | (gain & 0xFFFF);
  ASSERT_EQ(setInt(gain, 42), 0);
  EXPECT_NE(getInt(copyGain), 42) << "a clone has its own values";
  UParam mask[1] = {};
  mask[0].type = ptInt64Halves;
  // The change mask belongs to the property in the list being updated. When the update alters that
  // property, its mask is added to the result, which is why changed comes out as 0x100.
  mask[0].value.uint64Val = 0x100;
  ASSERT_EQ(A().compSetParam(copyGain, cpChangeMask, mask, 1, 1), 0);
  uint64_t changed = 0;
  ASSERT_EQ(A().listUpdateWithList(copy, settings, &changed, 0), 0);
  EXPECT_EQ(getInt(copyGain), 42);
  EXPECT_EQ(changed, 0x100u);
  EXPECT_EQ(A().listUpdateWithList(copy, settings, nullptr, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);

  HLIST holder = createList("MoveHolder");
  HOBJ source = addSubList(holder, "Src");
  HOBJ target = addSubList(holder, "Dst");
  HLIST src = contentList(source);
  addProp(src, "A", vtInt);
  addProp(src, "B", vtInt);
  addProp(src, "C", vtInt);
  // Slots 1 to 2 of Src hold B and C. They are appended to Dst in that order, so C ends in slot 1.
  // Because the emptied source positions are removed, Src shrinks from three slots to one.
  ASSERT_EQ(A().listMoveEntries(source, target, 1, 2, OBJMODEL_REGISTER_APPEND, OBJMODEL_MOVE_REMOVE_SOURCE_POSITIONS, 0), 0);
  EXPECT_EQ(getUInt(source, cpListSize), 1u);
  EXPECT_EQ(getUInt(target, cpListSize), 2u);
  UParam in = textParam("C");
  UParam out{};
  ASSERT_EQ(A().compGetParam(contentList(target), cpChildByName, &in, 1, &out, 1, 0), 0);
  EXPECT_EQ(out.value.hObj & 0xFFFF, 1);
  // Src has a single slot left, so positions 3 to 4 do not exist.
  EXPECT_EQ(A().listMoveEntries(source, target, 3, 4, 0, 0, 0), PROPHANDLING_COMPONENT_ID_INVALID);
  A().listDelete(holder, 1);
  A().listDelete(copy, 1);
}

// A list moved into itself or into one of its sub-lists would make the tree a cycle: refused as
// registering it there is (-2029), and nothing moves.
TEST(MoveEntries, RefusesToMoveAListIntoItsOwnDescendant) {
  // The shape is Tree holding Outer and Sibling, Outer holding Middle, Middle holding Inner. Slot
  // 0 of Tree is Outer, so the three destinations in the loop are Outer itself, its child and its
  // grandchild.
  HLIST holder = createList("CycleHolder");
  HOBJ tree = addSubList(holder, "Tree");
  HOBJ outer = addSubList(contentList(tree), "Outer");
  HOBJ middle = addSubList(contentList(outer), "Middle");
  HOBJ inner = addSubList(contentList(middle), "Inner");
  HOBJ sibling = addSubList(contentList(tree), "Sibling");
  for (HOBJ destination : {outer, middle, inner}) {
    EXPECT_EQ(A().listMoveEntries(tree, destination, 0, 0, OBJMODEL_REGISTER_APPEND, 0, 0),
              PROPHANDLING_INVALID_INPUT_PARAMETER);
    EXPECT_NE(lastErrorText().find("cannot be moved into itself or into one of its sub-lists"), std::string::npos)
        << lastErrorText();
  }
  // The sizes and the name show that a refused move has left both ends as they were.
  EXPECT_EQ(getUInt(tree, cpListSize), 2u);
  EXPECT_EQ(getUInt(inner, cpListSize), 0u);
  EXPECT_EQ(getString(outer, cpName), "Outer");
  // Into a list that is no descendant it still moves; a list may also move up into its owner's owner.
  ASSERT_EQ(A().listMoveEntries(tree, sibling, 0, 0, OBJMODEL_REGISTER_APPEND, 0, 0), 0) << lastErrorText();
  // Outer has gone to Sibling, but the move did not ask to remove the source position, so Tree
  // keeps an empty slot 0. That explains the size of 3 below: the empty slot, Sibling and the
  // appended Inner.
  EXPECT_EQ(getUInt(sibling, cpListSize), 1u);
  ASSERT_EQ(A().listMoveEntries(middle, tree, 0, 0, OBJMODEL_REGISTER_APPEND, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getUInt(tree, cpListSize), 3u);
  A().listDelete(holder, 1);
}

// Integer texts: whole numbers of the int32 range ("%i": decimal, 0x, octal; up to 0xFFFFFFFF as the bit
// pattern); anything else is refused and changes nothing.
TEST(ValueTexts, IntegerTextsOutsideTheRangeOrWithoutANumberAreRefused) {
  HLIST list = createList("IntTexts");
  HOBJ i = addProp(list, "I", vtInt);
  ASSERT_EQ(setInt(i, 7), 0);
  // Each text fails for its own reason: 4294967296 and -2147483649 lie one past the ends of the
  // range, "08" has a digit that octal lacks, "5abc" has letters after the number, and "-" and
  // "0x" have no digits at all.
  for (const char* text : {"99999999999", "4294967296", "-2147483649", "abc", "", "  ", "5abc", "08", "-", "0x"}) {
    EXPECT_EQ(setText(i, text), PROPHANDLING_INVALID_PROP_VALUE) << "'" << text << "'";
    EXPECT_EQ(getInt(i), 7) << "'" << text << "'";
    EXPECT_EQ(getUInt(i, cpValCount), 1u);
  }
  // Texts from 2147483648 up to 4294967295 are taken as the bit pattern, so 4294967295 and
  // 0xFFFFFFFF both read as -1. A leading 0 means octal: "010" is 8.
  const struct {
    const char* text;
    int32_t value;
  } accepted[] = {{"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"4294967295", -1}, {"0xFFFFFFFF", -1},
                  {"0x10", 16}, {"010", 8}, {"+5", 5}, {" 12 ", 12}};
  for (const auto& c : accepted) {
    ASSERT_EQ(setText(i, c.text), 0) << c.text;
    EXPECT_EQ(getInt(i), c.value) << c.text;
  }
  ASSERT_EQ(setText(i, "1 2 3"), 0) << "a text may still hold several numbers";
  EXPECT_EQ(getUInt(i, cpValCount), 3u);
  // The 4 in front is a valid number but must not be stored. All tokens are converted before the
  // property is touched, and value 0 is still the 1 from the write before.
  EXPECT_EQ(setText(i, "4 99999999999"), PROPHANDLING_INVALID_PROP_VALUE);
  EXPECT_EQ(getInt(i, 0), 1) << "one bad number refuses the whole write";
  // A hexadecimal format reads back what it wrote, as for int64.
  HOBJ hex = addProp(list, "Hex", vtInt, cfReadAccess | cfWriteAccess, 1, "%08x");
  // With "%08x" the texts are ffffffff, 000000ff and 80000000. None has a 0x prefix, so reading
  // them back works only because the property's format selects base 16. The write of 3 in between
  // makes sure the final value comes from the text.
  for (int32_t value : {-1, 255, INT32_MIN}) {
    ASSERT_EQ(setInt(hex, value), 0);
    const std::string text = getText(hex);
    ASSERT_EQ(setInt(hex, 3), 0);
    ASSERT_EQ(setText(hex, text.c_str()), 0) << text;
    EXPECT_EQ(getInt(hex), value) << text;
  }
  HOBJ d = addProp(list, "D", vtDouble);
  ASSERT_EQ(setDouble(d, 2.5), 0);
  // 1e999 is a well-formed number but larger than a double can hold. It is refused and not stored
  // as infinity.
  for (const char* text : {"abc", "1e999", "", "-"}) {
    EXPECT_EQ(setText(d, text), PROPHANDLING_INVALID_PROP_VALUE) << "'" << text << "'";
    EXPECT_EQ(getDouble(d), 2.5) << "'" << text << "'";
  }
  A().listDelete(list, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------------------

TEST_F(Tree, WritesAreCheckedAgainstLimitsDictionariesAndTypes) {
  // The cases run from top to bottom on the same tree, and the checks after the loop depend on the
  // last successful write to each property. A case inserted or moved can change those final
  // values.
  const struct {
    const char* what;
    std::function<int()> write;
    int rc;
  } cases[] = {
      {"in range", [&] { return setInt(gain, 50); }, 0},
      {"above max", [&] { return setInt(gain, 101); }, PROPHANDLING_PROP_VAL_TOO_LARGE},
      {"below min", [&] { return setInt(gain, -1); }, PROPHANDLING_PROP_VAL_TOO_SMALL},
      {"double into int", [&] { return setDouble(gain, 1.0); }, PROPHANDLING_INVALID_PROP_VALUE_TYPE},
      {"text into int", [&] { return setText(gain, "0x10"); }, 0},
      {"nan with limits", [&] { return setDouble(exposure, std::nan("")); }, PROPHANDLING_INVALID_PROP_VALUE},
      {"dictionary value", [&] { return setInt(mode, 1); }, 0},
      {"no dictionary value", [&] { return setInt(mode, 7); }, PROPHANDLING_INVALID_PROP_VALUE},
      {"dictionary text", [&] { return setText(mode, "Off"); }, 0},
      {"unknown text", [&] { return setText(mode, "Maybe"); }, PROPHANDLING_INVALID_PROP_VALUE},
      {"combination", [&] { return setText(color, "Red|Blue"); }, 0},
      {"combination blanks", [&] { return setText(color, "\"Red\" Green"); }, 0},
      {"empty combination", [&] { return setText(color, ""); }, PROPHANDLING_INVALID_PROP_VALUE},
      {"bits outside", [&] { return setInt(color, 8); }, PROPHANDLING_INVALID_PROP_VALUE},
      {"combination max", [&] { return setConstant(color, plMaxValue, 15); }, PROPHANDLING_NO_WRITE_RIGHTS},
      {"read-only caller", [&] { return setInt(readOnly, 1, 0, 0); }, PROPHANDLING_NO_WRITE_RIGHTS},
      {"read-only library", [&] { return setInt(readOnly, 1, 0, 1); }, 0},
      {"string limit", [&] { return setConstant(name, plMaxValue, 1); }, PROPHANDLING_UNSUPPORTED_OPERATION},
      {"pointer step", [&] { return setConstant(pointer, plStepWidth, 1); }, PROPHANDLING_UNSUPPORTED_OPERATION},
      {"zero step", [&] { return setConstant(gain, plStepWidth, 0); }, PROPHANDLING_INVALID_PROP_VALUE},
      {"constant -6", [&] { return setConstant(gain, -6, 0); }, PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.write(), c.rc) << c.what;
  }
  // The traced results: gain went from 50 to 16 through the text "0x10", color from Red|Blue (5)
  // to Red Green (3), mode from 1 to "Off". The refused writes in between left no mark.
  EXPECT_EQ(getInt(gain), 16);
  EXPECT_EQ(getInt(color), 3);
  EXPECT_EQ(getText(color), "Red Green");
  // For a combination the format is applied to each name in turn, so "%s|" yields a bar after the
  // last name too. By default the names are separated by a blank.
  EXPECT_EQ(getText(color, 0, "%s|"), "Red|Green|");
  EXPECT_EQ(getText(mode), "Off");
}

TEST_F(Tree, SetValReportsItsOwnErrorsAndResetsTheLastErrorOnSuccess) {
  UValue cell{};
  ValBuffer buffer{vtInt, 1, &cell};
  EXPECT_EQ(A().propSetVal(gain, &buffer, 0, 3, nullptr, 0, 1), PROPHANDLING_UNSUPPORTED_PARAMETER);
  EXPECT_EQ(A().propSetVal(gain, nullptr, 0, smPlain, nullptr, 0, 1), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // A count without cells is refused before the count is used.
  ValBuffer noSlots{vtInt, 3, nullptr};
  EXPECT_EQ(A().propSetVal(gain, &noSlots, 0, smPlain, nullptr, 0, 1), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(setInt(gain, 101), PROPHANDLING_PROP_VAL_TOO_LARGE);
  // The message names the index, the rejected value, the limit and the property. It is compared
  // word for word, so a change of wording is a change of behaviour here.
  EXPECT_EQ(lastErrorText(), "The assigned value at index 0(101) is higher than the max. value(100) for property Gain");
  EXPECT_EQ(setInt(gain, 7), 0);
  // A successful value write clears the record, code and text. Creating a list does not do so, as
  // the LastError test shows.
  EXPECT_EQ(lastErrorCode(), 0);
  EXPECT_EQ(lastErrorText(), "");
}

TEST_F(Tree, IndexAndCountAreBoundedWithoutOverflow) {
  // Start index plus count would exceed the range of an int here: 0x7FFFFFFF + 2 wraps to a
  // negative number if it is added in 32 bits, and a simple check against the size would then
  // pass.
  std::vector<UValue> cells(2);
  ValBuffer two{vtInt, 2, cells.data()};
  EXPECT_EQ(A().propGetVal(gain, &two, 0x7FFFFFFF, 0), PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS);
  EXPECT_EQ(A().propSetVal(gain, &two, 0x7FFFFFFF, smPlain, nullptr, 0, 1), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // As an unsigned count -1 is 0xFFFFFFFF. It must be refused before any memory is requested, and
  // the property keeps its one value.
  UParam huge = param(ptUInt, -1);
  EXPECT_EQ(A().compSetParam(gain, cpValCount, &huge, 1, 1), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(getUInt(gain, cpValCount), 1u);
  HOBJ big = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(A().listRegisterProp(settings, "Big", vtInt, 0xFFFFFFFFu, 3, nullptr, &big, 0),
            PROPHANDLING_INVALID_INPUT_PARAMETER);
  ValBuffer empty{vtInt, 0, nullptr};
  EXPECT_EQ(A().propGetVal(gain, &empty, plMaxValue, 0), PROPHANDLING_INVALID_INPUT_PARAMETER)
      << "a constant needs a slot";
  ValBuffer one{vtInt, 1, cells.data()};
  EXPECT_EQ(A().propGetVal(gain, &one, plMaxValue, 0), 0);
  EXPECT_EQ(cells[0].intVal, 100);
  // Negative indexes address the limits and other constants. Gain has a maximum but no step width,
  // and a constant that was never set is reported as out of bounds.
  EXPECT_EQ(A().propGetVal(gain, &one, plStepWidth, 0), PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS);
  EXPECT_EQ(lastErrorText(), "Val index -3 is out of bounds for 'Gain'");
}

TEST_F(Tree, ValueArraysGrowShrinkAndReportRanges) {
  std::vector<UValue> cells(3);
  for (int i = 0; i < 3; ++i) cells[i].intVal = 10 + i;
  ValBuffer three{vtInt, 3, cells.data()};
  // The write starts at index 5 of a property with one value. The property grows to 5 + 3 = 8
  // values, and the gap at indexes 1 to 4 is filled with 0.
  ASSERT_EQ(A().propSetVal(gain, &three, 5, smPlain, nullptr, 0, 1), 0);
  EXPECT_EQ(getUInt(gain, cpValCount), 8u);
  EXPECT_EQ(getInt(gain, 4), 0);
  EXPECT_EQ(getInt(gain, 7), 12);
  ValBuffer read{vtInt, 3, cells.data()};
  // Indexes 6 to 8 are asked for and 7 is the last. A range that is only partly valid is refused
  // as a whole, not shortened.
  EXPECT_EQ(A().propGetVal(gain, &read, 6, 0), PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS);
  EXPECT_EQ(lastErrorText(), "Val ID range (6 - 8) out of bounds for 'Gain'");
  // Removing index 5 closes the gap: the values 10, 11, 12 at 5 to 7 become 11, 12 at 5 and 6.
  ASSERT_EQ(A().propRemoveVal(gain, 5, 1), 0);
  EXPECT_EQ(getUInt(gain, cpValCount), 7u);
  EXPECT_EQ(getInt(gain, 5), 11);
  EXPECT_EQ(A().propRemoveVal(gain, 9, 1), PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS);
  unsigned int size = 0;
  // The first call has no buffer and gets the size, the second fills it. The end index 0x7FFFFFFF
  // is cut to the last value, which makes it usable as "to the end", unlike the strict range of
  // propGetVal.
  ASSERT_EQ(A().propGetValArrayAsStringEx(gain, nullptr, ";", nullptr, &size, 4, 0x7FFFFFFF, 0, 0), 0);
  std::vector<char> text(size);
  ASSERT_EQ(A().propGetValArrayAsStringEx(gain, nullptr, ";", text.data(), &size, 4, 0x7FFFFFFF, 0, 0), 0);
  EXPECT_STREQ(text.data(), "0;11;12");
  // Indexes -2 and -1 are the minimum and the maximum, so the constants can be read as a range as
  // well. A null delimiter gives a blank.
  ASSERT_EQ(A().propGetValArrayAsStringEx(gain, nullptr, nullptr, nullptr, &size, -2, -1, 0, 0), 0);
  text.resize(size);
  ASSERT_EQ(A().propGetValArrayAsStringEx(gain, nullptr, nullptr, text.data(), &size, -2, -1, 0, 0), 0);
  EXPECT_STREQ(text.data(), "0 100");
  EXPECT_EQ(A().propGetValArrayAsStringEx(gain, nullptr, nullptr, nullptr, &size, 3, 2, 0, 0),
            PROPHANDLING_INVALID_INPUT_PARAMETER);
}

TEST(StepWidth, SnapsRelativeToTheMinimumAndStaysInsideTheLimits) {
  HLIST list = createList("Steps");
  HOBJ withMin = addProp(list, "WithMin", vtInt);
  HOBJ noMin = addProp(list, "NoMin", vtInt);
  // Minimum 1 and step 2 allow 1, 3, 5, 7 and 9. A value half-way between two steps goes up, so 4
  // becomes 5 and 8 becomes 9. Without a minimum the steps count from 0, and 3 becomes 4.
  ASSERT_EQ(setConstant(withMin, plMinValue, 1), 0);
  ASSERT_EQ(setConstant(withMin, plMaxValue, 9), 0);
  ASSERT_EQ(setConstant(withMin, plStepWidth, 2), 0);
  ASSERT_EQ(setConstant(noMin, plStepWidth, 2), 0);
  const struct {
    HOBJ prop;
    int written, stored;
  } cases[] = {{withMin, 4, 5}, {withMin, 2, 3}, {withMin, 8, 9}, {withMin, 10, 9},
               {withMin, 0, 3}, {noMin, 4, 4},   {noMin, 3, 4}};
  for (const auto& c : cases) {
    // 10 and 0 lie outside the limits and are still accepted, ending at 9 and 3. On a property
    // without a step width, such as gain, values outside the limits are refused.
    ASSERT_EQ(setInt(c.prop, c.written), 0) << c.written;
    EXPECT_EQ(getInt(c.prop), c.stored) << c.written;
  }
  A().listDelete(list, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Value texts
// ---------------------------------------------------------------------------------------------------------

namespace {
// The text must carry enough digits to rebuild the exact double, so the comparison is an exact
// one. Storing 0.0 in between proves that the text write, and not the first write, produced the
// result.
void expectDoubleRoundTrip(HOBJ prop, double value) {
  ASSERT_EQ(setDouble(prop, value), 0);
  const std::string text = getText(prop);
  ASSERT_EQ(setDouble(prop, 0.0), 0);
  ASSERT_EQ(setText(prop, text.c_str()), 0) << text;
  EXPECT_EQ(getDouble(prop), value) << text;
}
}  // namespace

TEST(ValueTexts, DoublesReadBackToTheSameValue) {
  HLIST list = createList("Doubles");
  HOBJ d = addProp(list, "D", vtDouble);
  // The values cover tiny, huge and negative numbers and one that has no exact binary form, 0.1.
  // 5e-324 is the smallest positive double, where a lost digit would give 0.
  for (double v : {1e-7, 0.1, 1e300, -2.5, 123456789.125, -1e-300, 5e-324}) {
    expectDoubleRoundTrip(d, v);
  }
  ASSERT_EQ(setText(d, "1e-5"), 0);
  EXPECT_EQ(getUInt(d, cpValCount), 1u) << "an exponent with a sign is one number";
  EXPECT_EQ(getDouble(d), 1e-5);
  // A comma is never a decimal point in a property text: the first number ends before it, and
  // value 0 is 1.0.
  ASSERT_EQ(setText(d, "1,5"), 0);
  EXPECT_EQ(getDouble(d), 1.0);
  EXPECT_EQ(getText(d, 0, "%.2f"), "1.00");
  A().listDelete(list, 1);
}

// A German number locale (decimal comma) for LC_NUMERIC: the installed one, else one that localedef
// compiles into a folder of the test's own from the locale sources (Debian's "locales").
class GermanNumbers {
 public:
  GermanNumbers() {
    // Called with null, setlocale only reports the current name. The name is copied into saved_
    // because later calls may overwrite the string behind the pointer.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    saved_ = previous ? previous : "C";
    // With an installed locale folder_ stays empty, which tells the destructor that there is
    // neither a folder nor an environment variable to clean up.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE")) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "zo_locale_XXXXXX").string();
    // mkdtemp replaces the trailing X characters inside pattern itself, so the folder's name is
    // known only after the call.
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    // The output name contains a slash, so localedef writes the compiled locale into this folder
    // and not into the system's archive.
    const std::string compile = "localedef -c -i de_DE -f UTF-8 '" + folder_ + "/de_DE.UTF-8' > /dev/null 2>&1";
    // Only a failure to start the shell is caught here. If localedef itself fails, the setlocale
    // call below has no effect and active() reports false.
    if (std::system(compile.c_str()) == -1) return;
    // The C library looks in LOCPATH when it loads a locale, so the variable has to be set before
    // setlocale is called again.
    setenv("LOCPATH", folder_.c_str(), 1);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  }
  ~GermanNumbers() {
    // The old locale comes back first, on every path, since the number format is global to the
    // process and would otherwise reach the tests that follow.
    std::setlocale(LC_NUMERIC, saved_.c_str());
    if (folder_.empty()) return;
    unsetenv("LOCPATH");
    std::error_code ignored;
    // The overload with an error code does not throw, which a destructor must not do; a folder
    // that cannot be removed is left behind.
    std::filesystem::remove_all(folder_, ignored);
  }
  // A failed setlocale leaves the locale unchanged, so the current name tells whether one of the
  // attempts worked.
  bool active() const {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    return current && std::string(current).rfind("de_DE", 0) == 0;
  }

 private:
  std::string saved_, folder_;
};

TEST(ValueTexts, NumbersIgnoreTheProcessLocale) {
  // The object has to live until the end of the test: its destructor switches the number format
  // back.
  GermanNumbers german;
  if (!german.active())
    ZO_SKIP_MISSING() << "no de_DE locale: none installed, and localedef could not compile one (package locales)";
  // Checks the premise. If the locale did not use a comma, the checks below would pass without
  // showing anything.
  ASSERT_EQ(std::localeconv()->decimal_point, std::string(",")) << "a locale with a decimal comma";
  HLIST list = createList("Locale");
  // A hexadecimal format reads back what it wrote, as for int64.
  HOBJ hex = addProp(list, "Hex", vtInt, cfReadAccess | cfWriteAccess, 1, "%08x");
  for (int32_t value : {-1, 255, INT32_MIN}) {
    ASSERT_EQ(setInt(hex, value), 0);
    const std::string text = getText(hex);
    ASSERT_EQ(setInt(hex, 3), 0);
    ASSERT_EQ(setText(hex, text.c_str()), 0) << text;
    EXPECT_EQ(getInt(hex), value) << text;
  }
  HOBJ d = addProp(list, "D", vtDouble);
  ASSERT_EQ(setDouble(d, 2.5), 0);
  // A conversion that follows the locale would write "2,5" here, and when reading "3.25" below it
  // would stop at the point and give 3.
  EXPECT_EQ(getText(d), "2.5");
  EXPECT_EQ(getText(d, 0, "%.1f"), "2.5");
  ASSERT_EQ(setText(d, "3.25"), 0);
  EXPECT_EQ(getDouble(d), 3.25);
  A().listDelete(list, 1);
}

TEST_F(Tree, TextReadersFollowTheSizeProtocol) {
  ASSERT_EQ(setInt(gain, -5 + 10), 0);
  unsigned int size = 0;
  ASSERT_EQ(A().propGetValAsStringEx(gain, "%d", nullptr, &size, 0, 0), 0);
  // The size counts the terminator: "5" needs two bytes, and a buffer of exactly two is accepted.
  EXPECT_EQ(size, 2u);
  char exact[2];
  EXPECT_EQ(A().propGetValAsStringEx(gain, "%d", exact, &size, 0, 0), 0);
  EXPECT_STREQ(exact, "5");
  ASSERT_EQ(setInt(gain, 55), 0);
  size = 2;
  // "55" needs three bytes. The call leaves the old "5" in the buffer and raises size to 3, so the
  // caller can allocate and try again.
  EXPECT_EQ(A().propGetValAsStringEx(gain, nullptr, exact, &size, 0, 0), PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
  EXPECT_STREQ(exact, "5");
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(A().propGetValAsStringEx(gain, nullptr, exact, nullptr, 0, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  char buffer[3];
  // This variant takes the size by value, so it has no way to report how much room was needed.
  EXPECT_EQ(A().propGetValAsString(gain, nullptr, buffer, sizeof buffer, 0, 0), 0);
  EXPECT_STREQ(buffer, "55");
  EXPECT_EQ(getText(gain, 0, "%s%s%n"), "55") << "an unsafe format falls back to the default";
  // 55 is 0x37. Text around the single conversion is kept, so the fallback above is caused by the
  // number and kind of conversions and not by extra characters.
  EXPECT_EQ(getText(gain, 0, "[%04x]"), "[0037]");
  ASSERT_EQ(setInt64(counter, 31), 0);
  EXPECT_EQ(getText(counter), "31");
  UValue seven{};
  seven.intVal = 7;
  ValBuffer number{vtInt, 1, &seven};
  // An integer may be written to a string property; it is stored as its text.
  ASSERT_EQ(A().propSetVal(name, &number, 0, smPlain, nullptr, 0, 1), 0);
  EXPECT_EQ(getText(name), "7");
}

TEST(ValueTexts, Int64HexFormatsReadHexadecimalTexts) {
  HLIST list = createList("Hex");
  HOBJ hex = addProp(list, "Hex", vtInt64, 3, 1, "%llx");
  HOBJ dec = addProp(list, "Dec", vtInt64);
  // A format with x makes "1F" count as hexadecimal, and a 0x prefix does so under any format. On
  // the decimal property "1F" is stored as 0 with success: int64 texts are read leniently, while
  // an int32 property refuses a text that is no number.
  const struct {
    HOBJ prop;
    const char* text;
    int64_t value;
  } cases[] = {{hex, "1F", 31}, {dec, "1F", 0}, {dec, "12", 12}, {hex, "0x1F", 31}, {dec, "0x1F", 31},
               {dec, "-12", -12}};
  for (const auto& c : cases) {
    ASSERT_EQ(setText(c.prop, c.text), 0) << c.text;
    EXPECT_EQ(getInt64(c.prop), c.value) << c.text;
  }
  A().listDelete(list, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Binary values
// ---------------------------------------------------------------------------------------------------------

TEST_F(Tree, BinaryValuesKeepTextAndBytesInStep) {
  const char bytes[] = {'a', 'b', 'c'};
  UValue slot{};
  // The bytes have no terminator, so their length has to travel separately, in the size parameter
  // that smBinary requires for each value.
  slot.pVal = const_cast<char*>(bytes);
  ValBuffer block{vtString, 1, &slot};
  UParam size = param(ptUInt, 3);
  ASSERT_EQ(A().propSetVal(blob, &block, 0, smBinary, &size, 1, 1), 0);
  // The property shows binary data as Base64 text: the three bytes of "abc" become the four
  // characters YWJj.
  EXPECT_EQ(getText(blob), "YWJj");
  UParam in = param(ptInt, 0);
  UParam out{};
  ASSERT_EQ(A().compGetParam(blob, cpBinaryBufferSize, &in, 1, &out, 1, 0), 0);
  EXPECT_EQ(out.value.uintVal, 3u);
  char read[3];
  unsigned int readSize = sizeof read;
  ASSERT_EQ(A().propGetValAsBinaryDataEx(blob, read, &readSize, 0, 0), 0);
  EXPECT_EQ(readSize, 3u);
  EXPECT_EQ(std::memcmp(read, bytes, 3), 0);
  readSize = 2;
  EXPECT_EQ(A().propGetValAsBinaryDataEx(blob, read, &readSize, 0, 0), PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
  // The handle is invalid as well, yet the answer is about the parameter: null pointers are
  // checked before the handle.
  EXPECT_EQ(A().propGetValAsBinaryDataEx(INVALID_ID, read, nullptr, 0, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(A().propGetValAsBinaryDataEx(blob, nullptr, &readSize, 0, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // Two sizes for one value do not match and are refused.
  EXPECT_EQ(A().propSetVal(blob, &block, 0, smBinary, &size, 2, 1), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // The write succeeds because any text may be stored; the trouble shows only when the bytes are
  // asked for.
  ASSERT_EQ(setText(blob, "YWJ"), 0);
  readSize = sizeof read;
  EXPECT_EQ(A().propGetValAsBinaryDataEx(blob, read, &readSize, 0, 0), PROPHANDLING_SIZE_MISMATCH)
      << "a text of fewer than four characters holds no binary data";
  ASSERT_EQ(A().propSetVal(blob, &block, 0, smBinary, &size, 1, 1), 0);
  UParam max = param(ptUInt, 2);
  // Lowering the maximum also cuts what is stored, from three bytes to two. After that a write of
  // three bytes is refused, not cut.
  ASSERT_EQ(A().compSetParam(blob, cpBinaryBufferMaxSize, &max, 1, 1), 0);
  ASSERT_EQ(A().compGetParam(blob, cpBinaryBufferSize, &in, 1, &out, 1, 0), 0);
  EXPECT_EQ(out.value.uintVal, 2u);
  EXPECT_EQ(A().propSetVal(blob, &block, 0, smBinary, &size, 1, 1), PROPHANDLING_PROP_VAL_TOO_LARGE);
  // Only a property with cfContainsBinaryData has a binary maximum, and name is a plain string.
  EXPECT_EQ(A().compSetParam(name, cpBinaryBufferMaxSize, &max, 1, 1), PROPHANDLING_UNSUPPORTED_OPERATION);
}

// A text written after a binary write replaces the bytes, also when it equals the text of before.
TEST_F(Tree, TextWriteAfterBinaryWriteReplacesTheBytes) {
  // The first and the last text are the same on purpose. If the text from before the binary write
  // were still used for the test whether anything changes, the last write would be skipped and the
  // bytes would stay "xyz".
  ASSERT_EQ(setText(blob, "YWJj"), 0);  // "abc"
  const char bytes[] = {'x', 'y', 'z'};
  UValue slot{};
  slot.pVal = const_cast<char*>(bytes);
  ValBuffer block{vtString, 1, &slot};
  UParam size = param(ptUInt, 3);
  ASSERT_EQ(A().propSetVal(blob, &block, 0, smBinary, &size, 1, 1), 0);
  ASSERT_EQ(setText(blob, "YWJj"), 0);
  char read[3];
  unsigned int readSize = sizeof read;
  ASSERT_EQ(A().propGetValAsBinaryDataEx(blob, read, &readSize, 0, 0), 0);
  EXPECT_EQ(std::string(read, readSize), "abc");
  EXPECT_EQ(getText(blob), "YWJj");
}

// ---------------------------------------------------------------------------------------------------------
// Derived lists
// ---------------------------------------------------------------------------------------------------------

TEST_F(Tree, DerivedListsShareUntilWrittenAndRestoreTheBase) {
  // A property in a derived list has no value of its own until it is written. Up to that point it
  // reads through to the base, which this test follows through a base write, a write of its own
  // and a restore.
  ASSERT_EQ(setInt(gain, 10), 0);
  HLIST derived = INVALID_ID;
  ASSERT_EQ(A().listDerive(&derived, settings, "Derived", 0), 0);
  // Derived lists keep the slot numbers, so the handle is the derived list's id with gain's slot.
  const HOBJ derivedGain = (derived & 0xFFFF0000) | (gain & 0xFFFF);
  EXPECT_EQ(getInt(derivedGain), 10);
  EXPECT_EQ(getUInt(derivedGain, cpIsDefault), 1u);
  EXPECT_EQ(getUInt(derivedGain, cpIsDerived), 1u);
  ASSERT_EQ(setInt(gain, 20), 0);
  EXPECT_EQ(getInt(derivedGain), 20) << "the base shows through";
  UParam doc = textParam("x");
  // The description is shared with the base and cannot be changed from the derived side, even with
  // the library's rights. Values can, as the next write shows.
  EXPECT_EQ(A().compSetParam(derivedGain, cpDocString, &doc, 1, 1), PROPHANDLING_NO_WRITE_RIGHTS);
  ASSERT_EQ(setInt(derivedGain, 30), 0);
  EXPECT_EQ(getInt(gain), 20);
  EXPECT_EQ(getUInt(derivedGain, cpIsDefault), 0u);
  ASSERT_EQ(setInt(gain, 40), 0);
  EXPECT_EQ(getInt(derivedGain), 30) << "a private copy keeps its value";
  EXPECT_EQ(setInt(derivedGain, 101), PROPHANDLING_PROP_VAL_TOO_LARGE) << "limits are shared";
  EXPECT_EQ(setConstant(derivedGain, plMaxValue, 200), PROPHANDLING_NO_WRITE_RIGHTS);
  // Restoring drops the private 30 and shows the base again, with its current value 40 and not the
  // 20 it had when the copy was made.
  ASSERT_EQ(A().compRestoreDefault(derivedGain, 1), 0);
  EXPECT_EQ(getInt(derivedGain), 40);
  EXPECT_EQ(getUInt(derivedGain, cpIsDefault), 1u);
  UParam out{};
  HOBJ firstDerived = INVALID_ID;
  ASSERT_EQ(A().compGetParam(settingsSlot, cpFirstDerivedList, nullptr, 0, &out, 1, 0), 0);
  firstDerived = out.value.hObj;
  // A derived list is reported through its slot handle. This one is registered in no list, so
  // INVALID_ID comes back although the list exists.
  EXPECT_EQ(firstDerived, INVALID_ID) << "the derived list sits in no list";
  A().listDelete(derived, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------------------------------------

namespace {
std::vector<UParam> g_lastParams;
std::string g_lastText;
// Keeps what a call delivered so that tests can look at it afterwards. The parameters are copied
// as they are, pointers included, while a string is copied into g_lastText during the call. The
// result -7 looks like an error code, which lets a test tell the method's result from the return
// code of the export.
int64_t recordParams(HOBJ, HOBJ, UParam*, unsigned int, UParam* params, unsigned int count) {
  g_lastParams.assign(params, params + count);
  g_lastText.clear();
  for (unsigned int i = 0; i < count; ++i) {
    if (params[i].type == ptString) g_lastText = params[i].value.pStr;
  }
  return -7;
}
}  // namespace

// The letter after '@' is the return type and the rest are the parameters. 'v' is allowed as a
// return type only, so "vi" passes and "iv" does not, and an empty list or an unknown letter such
// as x is refused.
TEST_F(Tree, MethodSignaturesAreCheckedAtRegistration) {
  const struct {
    const char* name;
    int rc;
  } cases[] = {{"Plain@v", 0},       {"VoidInt@vi", 0}, {"IntVoid@iv", PROPHANDLING_METHOD_INVALID_PARAM_LIST},
               {"Empty@", PROPHANDLING_METHOD_INVALID_PARAM_LIST}, {"NoAt", PROPHANDLING_METHOD_INVALID_PARAM_LIST},
               {"Letter@ix", PROPHANDLING_METHOD_INVALID_PARAM_LIST}, {"All@vfiIps", 0}};
  for (const auto& c : cases) {
    HOBJ index = OBJMODEL_REGISTER_APPEND;
    EXPECT_EQ(A().listRegisterMethod(settings, c.name, recordParams, nullptr, 0, 3, &index, 0), c.rc) << c.name;
  }
  HOBJ index = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(A().listRegisterMethod(settings, "Null@v", nullptr, nullptr, 0, 3, &index, 0),
            PROPHANDLING_METHOD_PTR_INVALID);
  HOBJ found = 0;
  ASSERT_EQ(A().listFindComp(&found, settingsSlot, "Null@v", 0, 0, 0), 0);
  EXPECT_EQ(found, INVALID_ID) << "a failed registration leaves nothing behind";
}

TEST_F(Tree, MethodCallsMatchTheSignature) {
  HOBJ method = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(A().listRegisterMethod(settings, "Call@vif", recordParams, nullptr, 0, 3, &method, 0), 0);
  EXPECT_EQ(getString(method, cpParamList), "vif");
  // The signature "vif" returns nothing and takes an int and a double, so two parameters in that
  // order are needed.
  UParam params[2] = {param(ptInt, 3), {}};
  params[1].type = ptDouble;
  params[1].value.doubleVal = 2.5;
  int64_t result = 0;
  ASSERT_EQ(A().methCall(method, params, 2, &result, 0), 0);
  EXPECT_EQ(result, -7) << "the method's failure goes to the result, not the export";
  ASSERT_EQ(g_lastParams.size(), 2u);
  EXPECT_EQ(A().methCall(method, params, 1, &result, 0), PROPHANDLING_WRONG_PARAM_COUNT);
  // A parameter beyond the signature is an optional out parameter: handed to the function with its count.
  UParam extended[3] = {params[0], params[1], param(ptHandle, -1)};
  // The record is cleared first, otherwise the entries of the previous call could be mistaken for
  // this one's.
  g_lastParams.clear();
  ASSERT_EQ(A().methCall(method, extended, 3, &result, 0), 0);
  EXPECT_EQ(g_lastParams.size(), 3u);
  // The types are matched by position and not converted: a double where an int belongs is refused.
  UParam swapped[2] = {params[1], params[0]};
  EXPECT_EQ(A().methCall(method, swapped, 2, &result, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(A().methCall(method, nullptr, 2, &result, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(A().methCall(gain, params, 2, &result, 0), PROPHANDLING_NOT_A_METHOD);
  // The result pointer may be null when the caller does not care about it.
  EXPECT_EQ(A().methCall(method, params, 2, nullptr, 0), 0);

  // A text call splits at the delimiters, where several in a row count as one: "12;;  7.25" gives
  // two tokens. Integers follow the prefix rules, so "010" is 8 and "-0X1f" is -31. A comma is a
  // decimal point here, 2,5 being 2.5, unless it is named as a delimiter; then "12;2,5" has three
  // tokens and fails.
  const struct {
    const char* text;
    const char* delimiters;
    int rc;
    int32_t i;
    double f;
  } texts[] = {{"12;2,5", ";", 0, 12, 2.5},
               {"12;;  7.25", "; ", 0, 12, 7.25},
               {"010;1e-5", ";", 0, 8, 1e-5},
               {"0x10;1", ";", 0, 16, 1},
               {"-0X1f;1", ";", 0, -31, 1},
               {"12;2,5", ";,", PROPHANDLING_INVALID_INPUT_PARAMETER, 0, 0},
               {"12", ";", PROPHANDLING_WRONG_PARAM_COUNT, 0, 0},
               {"08;1", ";", PROPHANDLING_INVALID_INPUT_PARAMETER, 0, 0},
               {"12;abc", ";", PROPHANDLING_INVALID_INPUT_PARAMETER, 0, 0},
               {"12x;1", ";", PROPHANDLING_INVALID_INPUT_PARAMETER, 0, 0}};
  for (const auto& t : texts) {
    g_lastParams.clear();
    EXPECT_EQ(A().methCallS(method, t.text, t.delimiters, &result, 0), t.rc) << t.text;
    if (t.rc == 0) {
      ASSERT_EQ(g_lastParams.size(), 2u) << t.text;
      EXPECT_EQ(g_lastParams[0].value.intVal, t.i) << t.text;
      EXPECT_EQ(g_lastParams[1].value.doubleVal, t.f) << t.text;
    }
  }
  // A null text means no parameters, which is too few for this method. For the method with the
  // signature "i" at the end of the test, the same call succeeds.
  EXPECT_EQ(A().methCallS(method, nullptr, nullptr, &result, 0), PROPHANDLING_WRONG_PARAM_COUNT);
  EXPECT_EQ(A().methCallS(method, "1;2", nullptr, &result, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);

  HOBJ textMethod = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(A().listRegisterMethod(settings, "Text@isp", recordParams, nullptr, 0, 3, &textMethod, 0), 0);
  // A lone underscore stands for an empty string, which could not be written otherwise because
  // neighbouring delimiters are merged.
  ASSERT_EQ(A().methCallS(textMethod, "_ 0X1F", " ", &result, 0), 0);
  EXPECT_EQ(g_lastText, "");
  EXPECT_EQ(g_lastParams[1].value.uint64Val, 0x1Fu);
  HOBJ none = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(A().listRegisterMethod(settings, "None@i", recordParams, nullptr, 0, 3, &none, 0), 0);
  EXPECT_EQ(A().methCallS(none, nullptr, nullptr, &result, 0), 0);
}

namespace {
HOBJ g_selfDeleting = INVALID_ID;
// Deletes the list that holds the running method. The return value of listDelete becomes the
// method's result.
int64_t deleteOwnList(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) {
  return api().listDelete(g_selfDeleting, 1);
}
}  // namespace

TEST(Methods, AMethodMayDeleteItsOwnList) {
  g_selfDeleting = createList("SelfDeleting");
  HOBJ method = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(A().listRegisterMethod(g_selfDeleting, "Delete@i", deleteOwnList, nullptr, 0, 3, &method, 0), 0);
  // Starts at 1 so that the 0 checked below must have been written by the call. The library still
  // has to deliver this result after the method and its list are gone.
  int64_t result = 1;
  EXPECT_EQ(A().methCall(method, nullptr, 0, &result, 0), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(A().isListValid(g_selfDeleting, 0), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------------------------------------

namespace {
int g_onceRuns = 0;
int64_t changeHandlerOnce(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) {
  ++g_onceRuns;
  return 0;
}
// What onChanged should do, and what it saw. The callback holds only the address of this object,
// so it must stay alive as long as a write can still run the callback.
struct ChangeLog {
  std::vector<HOBJ> handles;
  // While this names a property, each call of the callback writes that property's value plus one.
  HOBJ writeBack = INVALID_ID;
  HCALLBACK deleteSelf = -1;
  HCALLBACK detachSelf = -1;
};
// The handle is logged before anything else, so the log counts calls even when one of the actions
// fails. The delete and detach requests are reset after use and therefore act once.
void onChanged(HOBJ h, void* user) {
  auto* log = static_cast<ChangeLog*>(user);
  log->handles.push_back(h);
  if (log->writeBack != INVALID_ID) {
    setInt(log->writeBack, getInt(log->writeBack) + 1);
  }
  if (log->deleteSelf != -1) {
    api().compDeleteCallback(log->deleteSelf, 0);
    log->deleteSelf = -1;
  }
  if (log->detachSelf != -1) {
    api().compDetachCallback(h, log->detachSelf, 0);
    log->detachSelf = -1;
  }
}
// Returns -1 when the callback cannot be created, which callers check. The address of the log
// travels as a pointer parameter and arrives as user in onChanged.
HCALLBACK createChanged(ChangeLog& log) {
  UParam user{};
  user.type = ptPtr;
  user.value.pVal = &log;
  HCALLBACK h = -1;
  api().compCreateFeatureChangedCallback(onChanged, &user, 1, &h, 0);
  return h;
}
int64_t failingRead(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) { return -2100; }
// Refuses exactly the value 13: a non-zero result rejects the write, 0 lets it pass.
int64_t refusingValidation(HOBJ, HOBJ, UParam*, unsigned int, UParam* p, unsigned int n) {
  return n == 1 && p[0].value.intVal == 13 ? 1 : 0;
}
int g_accessRuns = 0;
HCALLBACK g_accessToDelete = -1;
// Counts its runs and, when asked, deletes its own handle while it is running. The request is
// cleared so that later runs only count.
int64_t countAccess(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) {
  ++g_accessRuns;
  if (g_accessToDelete != -1) {
    api().compDeleteCallback(g_accessToDelete, 0);
    g_accessToDelete = -1;
  }
  return 0;
}
}  // namespace

TEST_F(Tree, ChangedCallbacksRunOnceAndMayDeleteOrDetachThemselves) {
  ChangeLog log;
  HCALLBACK cb = createChanged(log);
  ASSERT_NE(cb, -1);
  ASSERT_EQ(A().compAttachCallback(gain, cb, 0), 0);
  ASSERT_EQ(A().compAttachCallback(exposure, cb, 0), 0);
  ASSERT_EQ(setInt(gain, 5), 0);
  ASSERT_EQ(log.handles.size(), 1u);
  EXPECT_EQ(log.handles[0], gain);
  ASSERT_EQ(setInt(gain, 5), 0);
  EXPECT_EQ(log.handles.size(), 1u) << "an equal write notifies nobody";
  // The callback now answers a write with a write. The value 6 triggers it, it stores 7, and the
  // log grows by one only, so the nested write neither recursed nor was lost.
  log.writeBack = gain;
  ASSERT_EQ(setInt(gain, 6), 0);
  EXPECT_EQ(log.handles.size(), 2u) << "a write from inside does not call it again";
  EXPECT_EQ(getInt(gain), 7);
  log.writeBack = INVALID_ID;
  log.detachSelf = cb;
  // The write of 8 is still reported, since the callback detaches during that call; the write of 9
  // is not. That makes three entries in all.
  ASSERT_EQ(setInt(gain, 8), 0);  // detaching itself from inside must not wait for itself
  ASSERT_EQ(setInt(gain, 9), 0);
  EXPECT_EQ(log.handles.size(), 3u);
  log.deleteSelf = cb;
  ASSERT_EQ(setDouble(exposure, 1.5), 0);
  EXPECT_EQ(log.handles.size(), 4u);
  ASSERT_EQ(setDouble(exposure, 2.5), 0);
  EXPECT_EQ(log.handles.size(), 5u) << "deleted from inside its call: still attached to exposure";
  EXPECT_EQ(A().compDeleteCallback(cb, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid callback handle");
}

// Deleting a handle ends the table's use only: each component keeps the callback working until it is
// detached (through any handle of the same type) or the component is destroyed.
TEST_F(Tree, ADeletedCallbackKeepsWorkingForItsComponentsUntilDetachedOrDestroyed) {
  ChangeLog log;
  const HCALLBACK changed = createChanged(log);
  HCALLBACK read = -1;
  // A second kind of callback takes part, because a read callback changes the result of a read and
  // its survival can be seen directly.
  ASSERT_EQ(A().compCreateCallback(ctReadAccess, failingRead, nullptr, 0, &read, 0), 0);
  const HOBJ doomed = addProp(settings, "Doomed", vtInt);
  for (HOBJ h : {gain, exposure, doomed}) ASSERT_EQ(A().compAttachCallback(h, changed, 0), 0);
  ASSERT_EQ(A().compAttachCallback(doomed, read, 0), 0);
  ASSERT_EQ(A().compDeleteCallback(changed, 0), 0);
  ASSERT_EQ(A().compDeleteCallback(read, 0), 0);

  EXPECT_EQ(A().compAttachCallback(mode, changed, 0), PROPHANDLING_INVALID_INPUT_PARAMETER) << "the handle is gone";
  EXPECT_EQ(A().compDeleteCallback(read, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  ASSERT_EQ(setInt(gain, 41), 0);
  ASSERT_EQ(setDouble(exposure, 4.5), 0);
  ASSERT_EQ(log.handles, (std::vector<HOBJ>{gain, exposure})) << "one call per write after the delete";
  UValue cell{};
  ValBuffer buffer{vtInt, 1, &cell};
  EXPECT_EQ(A().propGetVal(doomed, &buffer, 0, 0), -2100) << "the read callback still guards its property";

  ChangeLog other;
  // This handle was never attached to anything. It serves to detach, since the type decides which
  // callback goes, not the handle.
  const HCALLBACK another = createChanged(other);
  ASSERT_EQ(A().compDetachCallback(gain, another, 0), 0);
  ASSERT_EQ(setInt(gain, 42), 0);
  ASSERT_EQ(setDouble(exposure, 5.5), 0);
  EXPECT_EQ(log.handles, (std::vector<HOBJ>{gain, exposure, exposure})) << "detached from gain only";
  EXPECT_TRUE(other.handles.empty());
  // The last components holding the two deleted callbacks go; LeakSanitizer and ASan check their end.
  ASSERT_EQ(A().listRemoveComp(doomed, 1), 0);
  ASSERT_EQ(A().compDetachCallback(exposure, another, 0), 0);
  ASSERT_EQ(setDouble(exposure, 6.5), 0);
  EXPECT_EQ(log.handles.size(), 3u);
  A().compDeleteCallback(another, 0);
}

// A write that would run nothing but the property's own change still notifies every list above it:
// a changed callback two lists up, a change handler of the list that holds it, and the change counters.
TEST_F(Tree, WritesNotifyTheListsAboveTheProperty) {
  // Value sits two lists below the root: in Inner, which sits in Settings. One write must raise
  // the change counter of both lists by exactly one.
  const HOBJ innerSlot = addSubList(settings, "Inner");
  const HOBJ value = addProp(contentList(innerSlot), "Value", vtInt);
  ChangeLog log;
  HCALLBACK cb = createChanged(log);
  ASSERT_NE(cb, -1);
  const uint32_t outerChanges = getUInt(settingsSlot, cpChangedCounter);
  const uint32_t innerChanges = getUInt(innerSlot, cpChangedCounter);
  ASSERT_EQ(setInt(value, 21), 0);
  EXPECT_EQ(getUInt(settingsSlot, cpChangedCounter), outerChanges + 1);
  EXPECT_EQ(getUInt(innerSlot, cpChangedCounter), innerChanges + 1);
  ASSERT_EQ(setInt(value, 21), 0);
  EXPECT_EQ(getUInt(settingsSlot, cpChangedCounter), outerChanges + 1) << "an equal write changes nothing";

  ASSERT_EQ(A().compAttachCallback(settingsSlot, cb, 0), 0);
  ASSERT_EQ(setInt(value, 22), 0);
  ASSERT_EQ(log.handles.size(), 1u);
  // The callback receives the handle of the component it is attached to, not that of the property
  // that was written.
  EXPECT_EQ(log.handles[0], settingsSlot);
  ASSERT_EQ(A().compDetachCallback(settingsSlot, cb, 0), 0);

  HOBJ handler = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(A().listRegisterMethod(settings, "Handler@ii", changeHandlerOnce, nullptr, 0, 3, &handler, 0), 0);
  ASSERT_EQ(A().compRegisterCallback(innerSlot, handler, 0, 0), 0);
  // Registering already runs the handler once, so the count is reset before the write that is to
  // be measured.
  g_onceRuns = 0;
  ASSERT_EQ(setInt(value, 23), 0);
  EXPECT_EQ(g_onceRuns, 1);
  EXPECT_EQ(getInt(value), 23);
  // The changed callback was detached before this write, so its log stays at one entry.
  EXPECT_EQ(log.handles.size(), 1u);
  A().compDeleteCallback(cb, 0);
}

// One number written alone: growing past the end, equal writes and forced updates count as they do for
// several values.
TEST_F(Tree, SingleValueWritesGrowAndCountChangesLikeRuns) {
  const HOBJ value = addProp(settings, "Single", vtInt64);
  const HOBJ forced =
      addProp(settings, "Forced", vtDouble, cfReadAccess | cfWriteAccess | cfAlwaysForceUpdate);
  // Index 4 of a property with one value makes it grow to five. The value 2^40 does not fit into
  // 32 bits, so a cut on the way in or out would show.
  ASSERT_EQ(setInt64(value, int64_t(1) << 40, 4), 0);
  EXPECT_EQ(getUInt(value, cpValCount), 5u);
  UValue cell{};
  ValBuffer read{vtInt64, 1, &cell};
  ASSERT_EQ(A().propGetVal(value, &read, 4, 0), 0);
  EXPECT_EQ(cell.int64Val, int64_t(1) << 40);
  const uint32_t changes = getUInt(value, cpChangedCounter);
  ASSERT_EQ(setInt64(value, int64_t(1) << 40, 4), 0);
  EXPECT_EQ(getUInt(value, cpChangedCounter), changes) << "an equal write changes nothing";
  ASSERT_EQ(setInt64(value, 3, 4), 0);
  EXPECT_EQ(getUInt(value, cpChangedCounter), changes + 1);
  // An index of 4194304 is beyond what a property may grow to; it is refused instead of allocating
  // that many cells.
  EXPECT_EQ(setInt64(value, 1, int(1u << 22)), PROPHANDLING_INVALID_INPUT_PARAMETER);

  ASSERT_EQ(setDouble(forced, 2.5), 0);
  const uint32_t forcedChanges = getUInt(forced, cpChangedCounter);
  ASSERT_EQ(setDouble(forced, 2.5), 0);
  EXPECT_EQ(getUInt(forced, cpChangedCounter), forcedChanges + 1) << "a forced update counts equal values";
}

// Handles of a deleted list or a removed property keep failing with their codes, through the reads and
// writes that run under a list's lock as well as the others.
TEST_F(Tree, StaleHandlesKeepTheirCodes) {
  // No list may be created between the deletes and the checks: freed ids are reused, and goneProp
  // could then name a slot of a new list.
  HLIST gone = createList("Gone");
  HOBJ goneProp = addProp(gone, "P", vtInt);
  ASSERT_EQ(setInt(goneProp, 1), 0);
  ASSERT_EQ(A().listDelete(gone, 1), 0);
  HOBJ removed = addProp(settings, "Removed", vtInt);
  ASSERT_EQ(A().listRemoveComp(removed, 1), 0);
  UValue cell{};
  ValBuffer buffer{vtInt, 1, &cell};
  UParam out{};
  const struct {
    const char* what;
    std::function<int(HOBJ)> call;
  } cases[] = {
      {"GetVal", [&](HOBJ h) { return A().propGetVal(h, &buffer, 0, 0); }},
      {"SetVal", [&](HOBJ h) { return setInt(h, 5); }},
      {"SetVal without rights", [&](HOBJ h) { return setInt(h, 5, 0, 0); }},
      {"ValCount", [&](HOBJ h) { return A().compGetParam(h, cpValCount, nullptr, 0, &out, 1, 0); }},
      {"Name", [&](HOBJ h) { return A().compGetParam(h, cpName, nullptr, 0, &out, 1, 0); }},
  };
  // The two handles must stay distinguishable. In one the list part no longer exists, in the other
  // the list is alive and only the slot is empty.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(goneProp), PROPHANDLING_LIST_ID_INVALID) << c.what;
    EXPECT_EQ(lastErrorCode(), PROPHANDLING_LIST_ID_INVALID) << c.what;
    EXPECT_EQ(c.call(removed), PROPHANDLING_COMPONENT_ID_INVALID) << c.what;
    EXPECT_EQ(lastErrorCode(), PROPHANDLING_COMPONENT_ID_INVALID) << c.what;
  }
  EXPECT_EQ(A().compGetParam(goneProp, cpFirstSibling, nullptr, 0, &out, 1, 0), PROPHANDLING_LIST_ID_INVALID);
  EXPECT_EQ(setInt(readOnly, 1, 0, 0), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_EQ(setInt(gain, 500), PROPHANDLING_PROP_VAL_TOO_LARGE);
  EXPECT_EQ(getInt(gain), 0) << "a refused write changes nothing";
}

namespace {

// Builds one entry of a run from a whole number. For doubles the number is halved, so 5 stands for
// 2.5 and 13 for 6.5; types other than double and int64 use the int cell.
ObjmodelValueWrite valueWrite(HOBJ h, int type, int64_t v) {
  ObjmodelValueWrite w{};
  w.hProp = h;
  w.type = type;
  if (type == vtDouble) {
    w.value.doubleVal = double(v) / 2.0;
  } else if (type == vtInt64) {
    w.value.int64Val = v;
  } else {
    w.value.intVal = int32_t(v);
  }
  return w;
}

}  // namespace

// A run of writes counts and refuses like single writes, stops at the first refused one, and still runs
// the change notifications of the lists above it.
TEST_F(Tree, ValueRunsWriteLikeSingleWritesAndStopAtTheFirstFailure) {
  using SetValues = decltype(&::objmodelSetValues);
  // This function is looked up by name in the loaded library and not taken from the table behind
  // A(). Its type comes from the declaration, so a changed signature shows when the test is
  // compiled.
  const auto setValues = reinterpret_cast<SetValues>(dlsym(api().module, "objmodelSetValues"));
  ASSERT_NE(setValues, nullptr);
  HLIST gone = createList("Gone");
  const HOBJ goneProp = addProp(gone, "P", vtInt);
  ASSERT_EQ(A().listDelete(gone, 1), 0);
  const uint32_t listChanges = getUInt(settingsSlot, cpChangedCounter);
  const uint32_t gainChanges = getUInt(gain, cpChangedCounter);

  const ObjmodelValueWrite run[] = {valueWrite(gain, vtInt, 7), valueWrite(exposure, vtDouble, 5),
                                    valueWrite(counter, vtInt64, 1LL << 40)};
  unsigned int written = 99;
  ASSERT_EQ(setValues(run, 3, &written, 1), 0);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(getInt(gain), 7);
  EXPECT_EQ(getDouble(exposure), 2.5);
  EXPECT_EQ(getInt64(counter), 1LL << 40);
  EXPECT_EQ(getUInt(gain, cpChangedCounter), gainChanges + 1);
  // Three successful writes in one run raise the list's counter by three, the same as three
  // separate calls.
  EXPECT_EQ(getUInt(settingsSlot, cpChangedCounter), listChanges + 3) << "each write counts in the list above";
  ASSERT_EQ(setValues(run, 3, &written, 1), 0);
  EXPECT_EQ(getUInt(settingsSlot, cpChangedCounter), listChanges + 3) << "equal values change nothing";

  const struct {
    const char* what;
    std::vector<ObjmodelValueWrite> run;
    int code;
  } refused[] = {
      {"stale handle", {valueWrite(gain, vtInt, 8), valueWrite(goneProp, vtInt, 1), valueWrite(exposure, vtDouble, 9)},
       PROPHANDLING_LIST_ID_INVALID},
      {"above the maximum", {valueWrite(gain, vtInt, 9), valueWrite(gain, vtInt, 500), valueWrite(exposure, vtDouble, 9)},
       PROPHANDLING_PROP_VAL_TOO_LARGE},
      {"not a property", {valueWrite(gain, vtInt, 10), valueWrite(settingsSlot, vtInt, 1)}, PROPHANDLING_NOT_A_PROPERTY},
      {"text", {valueWrite(gain, vtInt, 11), valueWrite(name, vtString, 0)}, PROPHANDLING_INVALID_INPUT_PARAMETER},
  };
  for (const auto& c : refused) {
    written = 99;
    EXPECT_EQ(setValues(c.run.data(), unsigned(c.run.size()), &written, 1), c.code) << c.what;
    EXPECT_EQ(lastErrorCode(), c.code) << c.what;
    EXPECT_EQ(written, 1u) << c.what;
    EXPECT_EQ(getInt(gain), c.run[0].value.intVal) << c.what << ": the writes before the refused one are made";
    // Two of the runs have a third entry that would set exposure to 4.5; the 2.5 from the first
    // run proves that it was not reached.
    EXPECT_EQ(getDouble(exposure), 2.5) << c.what << ": the writes after it are not";
  }
  const ObjmodelValueWrite noRights[] = {valueWrite(readOnly, vtInt, 1)};
  // The pointer for the number of writes may be null. The last argument 0 makes the run obey the
  // property's rights.
  EXPECT_EQ(setValues(noRights, 1, nullptr, 0), PROPHANDLING_NO_WRITE_RIGHTS);
  // An empty run is fine without an array, but a count of 1 with a null array is refused.
  EXPECT_EQ(setValues(nullptr, 0, nullptr, 1), 0);
  EXPECT_EQ(setValues(nullptr, 1, nullptr, 1), PROPHANDLING_INVALID_INPUT_PARAMETER);

  ChangeLog log;
  HCALLBACK cb = createChanged(log);
  ASSERT_NE(cb, -1);
  ASSERT_EQ(A().compAttachCallback(settingsSlot, cb, 0), 0);
  const ObjmodelValueWrite notified[] = {valueWrite(gain, vtInt, 12), valueWrite(exposure, vtDouble, 13)};
  ASSERT_EQ(setValues(notified, 2, nullptr, 1), 0);
  EXPECT_EQ(log.handles.size(), 2u) << "the list's changed callback runs for each write";
  EXPECT_EQ(getInt(gain), 12);
  A().compDeleteCallback(cb, 0);
}

TEST_F(Tree, PropertyCallbacksGuardReadsWritesAndAccess) {
  HCALLBACK read = -1, validate = -1, access = -1;
  ASSERT_EQ(A().compCreateCallback(ctReadAccess, failingRead, nullptr, 0, &read, 0), 0);
  ASSERT_EQ(A().compCreateCallback(ctValidation, refusingValidation, nullptr, 0, &validate, 0), 0);
  ASSERT_EQ(A().compCreateCallback(ctAccess, countAccess, nullptr, 0, &access, 0), 0);
  EXPECT_EQ(A().compCreateCallback(4, countAccess, nullptr, 0, &access, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(A().compCreateCallback(ctAccess, countAccess, nullptr, 0, nullptr, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  // A read callback belongs to a property, so a list's slot is refused.
  EXPECT_EQ(A().compAttachCallback(settingsSlot, read, 0), PROPHANDLING_NOT_A_PROPERTY);

  ASSERT_EQ(A().compAttachCallback(gain, read, 0), 0);
  UValue cell{};
  ValBuffer buffer{vtInt, 1, &cell};
  EXPECT_EQ(A().propGetVal(gain, &buffer, 0, 0), -2100);
  // The callback returned an error without storing a text, and the library fills in a general one.
  // ChangeHandlersRunOnRegistrationAndTheirFailureIsTheWriteResult covers a handler that sets its
  // own.
  EXPECT_EQ(lastErrorText(), "Internal error");
  ASSERT_EQ(A().compDetachCallback(gain, read, 0), 0);
  EXPECT_EQ(A().propGetVal(gain, &buffer, 0, 0), 0);

  ASSERT_EQ(A().compAttachCallback(gain, validate, 0), 0);
  // 13 lies within gain's limits; only the validation callback objects to it.
  EXPECT_EQ(setInt(gain, 13), PROPHANDLING_PROP_VALIDATION_FAILED);
  EXPECT_EQ(setInt(gain, 12), 0);
  EXPECT_EQ(A().propValidateVal(gain, &buffer, 0, 0, 0, 0, 0), 0);
  cell.intVal = 500;
  EXPECT_EQ(A().propValidateVal(gain, &buffer, 0, 0, 0, 0, 0), PROPHANDLING_PROP_VAL_TOO_LARGE);
  cell.intVal = 5;
  EXPECT_EQ(A().propValidateVal(mode, &buffer, 0, 0, 0, 0, 0), PROPHANDLING_INVALID_PROP_VALUE);
  // The record is still empty from the successful write of 12. propValidateVal reports a bad value
  // by its return code alone and does not store it as the last error.
  EXPECT_EQ(lastErrorText(), "");
  EXPECT_EQ(A().propValidateVal(gain, nullptr, 0, 0, 0, 0, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);

  g_accessRuns = 0;
  ASSERT_EQ(A().compAttachCallback(exposure, access, 0), 0);
  getDouble(exposure);
  EXPECT_EQ(g_accessRuns, 0) << "not armed yet";
  UParam none{};
  // An access callback runs for one access each time it is armed. Attaching does not arm it, and
  // of the two reads below only the first runs it.
  ASSERT_EQ(A().compSetParam(exposure, cpRearmAccessCallback, &none, 0, 1), 0);
  getDouble(exposure);
  getDouble(exposure);
  EXPECT_EQ(g_accessRuns, 1);
  // The access callback deletes itself while it runs: it stays alive until its call returned.
  g_accessToDelete = access;
  // During the next read the callback deletes its own handle. The component keeps it, so arming it
  // again gives a third run.
  ASSERT_EQ(A().compSetParam(exposure, cpRearmAccessCallback, &none, 0, 1), 0);
  getDouble(exposure);
  EXPECT_EQ(g_accessRuns, 2);
  ASSERT_EQ(A().compSetParam(exposure, cpRearmAccessCallback, &none, 0, 1), 0);
  getDouble(exposure);
  EXPECT_EQ(g_accessRuns, 3) << "its handle is deleted, but the component still holds it";
  A().compDeleteCallback(read, 0);
  A().compDeleteCallback(validate, 0);
}

namespace {
int g_handlerRuns = 0;
int64_t changeHandler(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) {
  ++g_handlerRuns;
  // The first run, caused by the registration, succeeds and all later ones fail. Otherwise the
  // registration itself would already end in an error.
  if (g_handlerRuns > 1) {
    api().setLastError(-2100, "handler refused");
    return -2100;
  }
  return 0;
}
}  // namespace

TEST_F(Tree, ChangeHandlersRunOnRegistrationAndTheirFailureIsTheWriteResult) {
  HOBJ handler = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(A().listRegisterMethod(settings, "Handler@ii", changeHandler, nullptr, 0, 3, &handler, 0), 0);
  g_handlerRuns = 0;
  ASSERT_EQ(A().compRegisterCallback(gain, handler, 0, 0), 0);
  EXPECT_EQ(g_handlerRuns, 1) << "registering runs the handler once";
  EXPECT_EQ(setInt(gain, 3), -2100);
  // Both the code and the text set by the handler survive to the caller; the library does not
  // replace them with its own.
  EXPECT_EQ(lastErrorCode(), -2100);
  EXPECT_EQ(lastErrorText(), "handler refused");
  EXPECT_EQ(A().compRegisterCallback(gain, handler, 1, 0), PROPHANDLING_IMPLEMENTATION_MISSING);
  EXPECT_EQ(A().compRegisterCallback(gain, gain, 0, 0), PROPHANDLING_NOT_A_METHOD);
  // The handler is a component of the list. Removing it ends the calls without a separate step to
  // unregister it.
  ASSERT_EQ(A().listRemoveComp(handler, 1), 0);
  EXPECT_EQ(setInt(gain, 4), 0) << "a removed handler is not called";
}

// ---------------------------------------------------------------------------------------------------------
// Derivation trees, capacity and lifetime
// ---------------------------------------------------------------------------------------------------------

TEST_F(Tree, DerivedListsFollowLaterRegistrationsAndNotifications) {
  HLIST derived = INVALID_ID;
  ASSERT_EQ(A().listDerive(&derived, root, "DerivedCamera", 0), 0);
  // The sub-list is added to the base after the derivation. The derived list gets a counterpart in
  // the same slot, which the search below finds by name.
  HOBJ added = addSubList(root, "Later");
  HOBJ found = INVALID_ID;
  HLIST holder = createList("DerivedHolder");
  HOBJ derivedSlot = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(A().listRegisterList(holder, derived, &derivedSlot, 0), 0);
  ASSERT_EQ(A().listFindComp(&found, derivedSlot, "Later", 0, 0, 0), 0);
  ASSERT_NE(found, INVALID_ID);
  EXPECT_EQ(found & 0xFFFF, added & 0xFFFF);
  EXPECT_EQ(getUInt(found, cpIsDerived), 1u) << "a derived sub-list of the new list";
  HOBJ derivedSettings = INVALID_ID;
  ASSERT_EQ(A().listFindComp(&derivedSettings, derivedSlot, "Settings", 0, 0, 0), 0);
  const uint32_t before = getUInt(derivedSettings, cpChangedCounter);
  ASSERT_EQ(setInt(gain, 33), 0);
  // Gain was never written on the derived side, so a write to the base changes what the derived
  // list shows, and its counter has to move too.
  EXPECT_GT(getUInt(derivedSettings, cpChangedCounter), before) << "a shared property's change reaches it";
  A().listDelete(holder, 1);
}

TEST(ListManager, RefusesTheListAfterTheLastFreeIdAndRecovers) {
  std::vector<HLIST> lists;
  HLIST h = INVALID_ID;
  int rc = 0;
  // Unlike the tests that use InChild, this loop fills the id table of the test process itself, so
  // the lists have to be deleted again below. The bound inside the loop stops a manager that never
  // refuses.
  while ((rc = A().listCreate(&h, "Many", 0, 3, 0)) == 0) {
    lists.push_back(h);
    ASSERT_LT(lists.size(), 0x10000u);
  }
  EXPECT_EQ(rc, PROPHANDLING_CANT_ALLOCATE_LIST);
  EXPECT_EQ(lastErrorText(), "Cannot allocate a new list until an old one has been deleted");
  // The highest list id is 0xFFFE, because 0xFFFF in the high half belongs to INVALID_ID. The mask
  // removes the sign bits that the shift of a negative handle brings in.
  EXPECT_EQ(lists.back() >> 16 & 0xFFFF, 0xFFFE);
  ASSERT_EQ(A().listDelete(lists[10], 1), 0);
  EXPECT_EQ(A().listCreate(&h, "Again", 0, 3, 0), 0);
  // With one id free, the new list must get exactly that one, which is also why the entry in lists
  // stays usable for the clean-up.
  EXPECT_EQ(h, lists[10]);
  lists[10] = h;
  for (HLIST list : lists) {
    A().listDelete(list, 1);
  }
}

namespace {
HLIST g_doomed = INVALID_ID;
void deleteDoomedList(HOBJ, void*) { api().listDelete(g_doomed, 1); }
}  // namespace

// The callback deletes the outermost list while the write to a property two levels below is still
// under way. The write must finish with success although its property is gone, and the callback
// handle stays valid on its own.
TEST(Lifetime, AChangedCallbackMayDeleteTheListItRunsFor) {
  g_doomed = createList("Doomed");
  HOBJ inner = addSubList(g_doomed, "Inner");
  HOBJ prop = addProp(contentList(inner), "P", vtInt);
  HCALLBACK cb = -1;
  ASSERT_EQ(A().compCreateFeatureChangedCallback(deleteDoomedList, nullptr, 0, &cb, 0), 0);
  ASSERT_EQ(A().compAttachCallback(prop, cb, 0), 0);
  EXPECT_EQ(setInt(prop, 1), 0);
  EXPECT_EQ(A().isListValid(g_doomed, 0), 0);
  EXPECT_EQ(A().compDeleteCallback(cb, 0), 0);
}

TEST(Lists, RegisteringAListInsideItselfIsRefused) {
  HLIST outer = createList("Outer");
  HOBJ innerSlot = addSubList(outer, "Inner");
  HOBJ index = OBJMODEL_REGISTER_APPEND;
  // Putting Outer into its own child would close a circle, and so would putting it into itself.
  // The third case is different: Inner is already held by Outer, and a list can have one owner
  // only.
  EXPECT_EQ(A().listRegisterList(contentList(innerSlot), outer, &index, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  index = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(A().listRegisterList(outer, outer, &index, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  index = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(A().listRegisterList(outer, contentList(innerSlot), &index, 0), PROPHANDLING_COMPONENT_ALREADY_REGISTERED);
  EXPECT_EQ(A().listRegisterList(outer, outer, nullptr, 0), PROPHANDLING_INVALID_INPUT_PARAMETER);
  A().listDelete(outer, 1);
}

TEST(Lists, TheGlobalRootHoldsTheRootListForTheDeviceManager) {
  UParam out{};
  // Handle 0 is slot 0 of list 0, where "root" sits. Its own handle is 0x1FFFF, that is list id 1
  // with 0xFFFF in the low half.
  ASSERT_EQ(A().compGetParam(0, cpFirstSibling, nullptr, 0, &out, 1, 0), 0);
  EXPECT_EQ(out.value.hObj, 0) << "\"root\" sits in slot 0 of \"globalRoot\"";
  EXPECT_EQ(getString(0, cpName), "root");
  ASSERT_EQ(A().compGetParam(0, cpContentList, nullptr, 0, &out, 1, 0), 0);
  EXPECT_EQ(out.value.hObj, static_cast<HOBJ>(0x1FFFF));
  // Even with the library's rights the root lists cannot be deleted.
  EXPECT_EQ(A().listDelete(0x1FFFF, 1), PROPHANDLING_NO_WRITE_RIGHTS) << "the roots live as long as the library";
  HOBJ slot = OBJMODEL_REGISTER_FIRST_FREE;
  HLIST drivers = createList("Drivers");
  ASSERT_EQ(A().listRegisterList(0x1FFFF, drivers, &slot, 0), 0);
  EXPECT_EQ(static_cast<uint32_t>(slot) >> 16, 1u);
  ASSERT_EQ(A().compGetParam(slot, cpRootBase, nullptr, 0, &out, 1, 0), 0);
  EXPECT_EQ(out.value.hObj, slot);
  ASSERT_EQ(A().compGetParam(slot, cpBaseList, nullptr, 0, &out, 1, 0), 0);
  EXPECT_EQ(out.value.hObj, INVALID_ID);
  // Deleting a list through its own handle also empties the slot that held it, so no dead entry
  // stays in the root list, which outlives this test.
  EXPECT_EQ(A().listDelete(drivers, 1), 0);
  EXPECT_EQ(getUInt(slot, cpHandleValid), 0u) << "the deleted list left its slot";
}

TEST(DerivedLists, ForceClonedPropertiesAndListDefaultsRestore) {
  HLIST base = createList("ForceBase");
  // cfAlwaysForceClone gives the derived list a real copy at once, where Shared stays linked to
  // the base until it is written.
  HOBJ cloned = addProp(base, "Cloned", vtDouble, cfReadAccess | cfWriteAccess | cfAlwaysForceClone);
  HOBJ shared = addProp(base, "Shared", vtInt);
  ASSERT_EQ(setConstantD(cloned, plDefaultValue, 2.5), 0);
  ASSERT_EQ(setDouble(cloned, 2.5), 0);
  HLIST derived = INVALID_ID;
  ASSERT_EQ(A().listDerive(&derived, base, nullptr, 0), 0);
  const HOBJ dCloned = (derived & 0xFFFF0000) | (cloned & 0xFFFF);
  const HOBJ dShared = (derived & 0xFFFF0000) | (shared & 0xFFFF);
  EXPECT_EQ(getUInt(dCloned, cpIsDerived), 0u) << "copied, not shared";
  EXPECT_EQ(getUInt(dCloned, cpIsDefault), 1u);
  ASSERT_EQ(setDouble(dCloned, 7.0), 0);
  ASSERT_EQ(setInt(dShared, 9), 0);
  EXPECT_EQ(getUInt(dCloned, cpIsDefault), 0u);
  EXPECT_EQ(getDouble(cloned), 2.5);
  UParam flag[2] = {param(ptUInt, 0), param(ptComponentFlags, cfAlwaysForceClone)};
  // The flag decides how a derivation is made, so it can no longer change once derived lists
  // exist. Another flag on the same property still can.
  EXPECT_EQ(A().compSetParam(shared, cpFlags, flag, 2, 1), PROPHANDLING_NO_WRITE_RIGHTS)
      << "the list has derived lists";
  flag[1] = param(ptComponentFlags, cfDisallowSerialize);
  flag[0] = param(ptUInt, 1);
  EXPECT_EQ(A().compSetParam(shared, cpFlags, flag, 2, 1), 0);
  // Restoring a whole list needs a component handle, so the derived list is first put into a slot.
  HLIST holder = createList("ForceHolder");
  HOBJ derivedSlot = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(A().listRegisterList(holder, derived, &derivedSlot, 0), 0);
  ASSERT_EQ(A().compRestoreDefault(derivedSlot, 1), 0);
  // The two properties are restored by different routes: the copied one returns to its default
  // value 2.5, the shared one drops its own 9 and shows the base's 0 again.
  EXPECT_EQ(getDouble(dCloned), 2.5);
  EXPECT_EQ(getInt(dShared), 0);
  EXPECT_EQ(getUInt(derivedSlot, cpIsDefault), 1u);
  A().listDelete(holder, 1);
  A().listDelete(base, 1);
}

TEST(Values, FixedSizePropertiesKeepTheirCountForCallers) {
  HLIST list = createList("FixedValues");
  HOBJ fixed = addProp(list, "Fixed", vtInt, cfReadAccess | cfWriteAccess | cfFixedSize, 2);
  UParam count = param(ptUInt, 3);
  EXPECT_EQ(A().compSetParam(fixed, cpValCount, &count, 1, 0), PROPHANDLING_NO_MODIFY_SIZE_RIGHTS);
  EXPECT_EQ(setInt(fixed, 1, 2, 0), PROPHANDLING_NO_MODIFY_SIZE_RIGHTS);
  EXPECT_EQ(A().propRemoveVal(fixed, 0, 0), PROPHANDLING_NO_MODIFY_SIZE_RIGHTS);
  // The library may change the size and is not held to the maximum of 2 either: the count becomes
  // 3 and the maximum stays.
  EXPECT_EQ(A().compSetParam(fixed, cpValCount, &count, 1, 1), 0);
  EXPECT_EQ(getUInt(fixed, cpValCount), 3u);
  EXPECT_EQ(getUInt(fixed, cpMaxValCount), 2u);
  A().listDelete(list, 1);
}

TEST(Values, UpdateWithListSkipsSlotsOfAnotherType) {
  HLIST a = createList("UpdateA"), b = createList("UpdateB");
  HOBJ a0 = addProp(a, "X", vtInt);
  addProp(a, "Y", vtInt);
  HOBJ b0 = addProp(b, "X", vtInt);
  HOBJ b1 = addProp(b, "Y", vtDouble);
  ASSERT_EQ(setInt(a0, 5), 0);
  ASSERT_EQ(setDouble(b1, 1.5), 0);
  // Starts at 1 so that the 0 at the end shows the result being set and not only added to.
  uint64_t mask = 1;
  // The lists are matched slot by slot. Slot 0 is an int in both and is copied; slot 1 is an int
  // in one and a double in the other, so it is skipped without an error.
  ASSERT_EQ(A().listUpdateWithList(b, a, &mask, 0), 0);
  EXPECT_EQ(getInt(b0), 5);
  EXPECT_EQ(getDouble(b1), 1.5);
  EXPECT_EQ(mask, 0u) << "properties without a change mask add nothing";
  A().listDelete(a, 1);
  A().listDelete(b, 1);
}

TEST(Library, GlobalLockIsSharedWithOtherProcessesAndReportsAnAbandonedHolder) {
  // Two pipes put the processes in step: the child reports on one that it has the lock, and waits
  // on the other until the parent has tested it.
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child may wait without limit here, and sends 'n' if it did not get the lock, so the
    // parent's check fails with a clear result.
    char c = A().globalLock(0xFFFFFFFFu) == OBJMODEL_GLOBAL_LOCK_ACQUIRED ? 'y' : 'n';
    (void)!write(toParent[1], &c, 1);
    (void)!read(toChild[0], &c, 1);
    // _exit skips all clean-up, so the lock is neither released here nor by the library's
    // teardown.
    _exit(0);  // ends while holding the mutex
  }
  char c = 0;
  // Blocks until the child's byte arrives, so the attempt below meets a lock that is really held.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(A().globalLock(0), OBJMODEL_GLOBAL_LOCK_FAILED) << "held by the other process";
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  int status = 0;
  // The child has to be gone before the next attempt, otherwise the lock could still count as held
  // and not as abandoned.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(A().globalLock(0), OBJMODEL_GLOBAL_LOCK_ABANDONED);
  // An abandoned lock now belongs to the caller, so it has to be released like one taken normally.
  EXPECT_EQ(A().globalUnlock(), 1);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}
