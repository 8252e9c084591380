// Tests of the object-model access layer against a scripted stand-in for the object model's exports.
#include "support/access_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"
#include "support/exceptions.h"

namespace {

// What the stand-in exports answer, and what they were called with.
struct FakeObjectModel {
  // Each logging export appends one line here. Tests clear the list after building a ComponentRef,
  // because construction queries the handle and would add its own lines in front of the expected
  // ones.
  std::vector<std::string> calls;
  // Answers 1 with status 0 for any id, enough for a ComponentRef on a real handle to be
  // constructed. Tests that need other answers assign a new function, usually one that switches on
  // the id.
  std::function<int(HOBJ, int, const UParam*, UParam*)> getParam = [](HOBJ, int, const UParam*, UParam* out) {
    out->value.intVal = 1;
    return 0;
  };
  // Returned by zoPropListRegisterList after it has logged and written the index, so a nonzero
  // value makes registration fail once the new list already exists.
  int registerListResult = 0;
  std::string valueText;
  std::string lastError = "objmodel said no";
  // Raised and lowered by the component lock exports. A test reads it after a call to prove that
  // lock and unlock were balanced; zoPropGetVal also logs it to show the depth during the call.
  int lockDepth = 0;
  int globalLocks = 0;
};

// The C exports have no context argument, so they reach the running test's state through this
// pointer. It is set only between SetUp and TearDown, and an export called outside that span would
// dereference null.
FakeObjectModel* fake = nullptr;

void log(const std::string& call) { fake->calls.push_back(call); }

}  // namespace

extern "C" {
int zoCompGetParam(HOBJ h, int id, const UParam* in, int, UParam* out, int, int) {
  log("get " + std::to_string(h) + " " + std::to_string(id));
  return fake->getParam(h, id, in, out);
}
int zoCompSetParam(HOBJ h, int id, const UParam* in, int n, int access) {
  // Logs the access argument and then each parameter as {type,value}. The value is read through
  // intVal whatever the type says, so expected lines hold plain integers such as {11,1}.
  std::string c = "set " + std::to_string(h) + " " + std::to_string(id) + " access " + std::to_string(access);
  for (int i = 0; i < n; ++i) c += " {" + std::to_string(in[i].type) + "," + std::to_string(in[i].value.intVal) + "}";
  log(c);
  return 0;
}
int zoCompRegisterCallback(HOBJ, HOBJ, int, int) { return 0; }
int zoCompAttachCallback(HOBJ h, HCALLBACK callback, int) {
  log("attach " + std::to_string(h) + " " + std::to_string(callback));
  return 0;
}
int zoPropListCreate(HLIST* pNew, const char* name, unsigned int, int, int) {
  // The new list gets the handle 0x0007FFFF, that is list 7 with all index bits set. The tests
  // look for this number, 524287 in decimal, in the delete line.
  log(std::string("create ") + name);
  *pNew = 0x00070000 | 0xFFFF;
  return 0;
}
int zoPropListDelete(HLIST h, int) {
  log("delete " + std::to_string(h));
  return 0;
}
int zoPropListRegisterList(HLIST parent, HLIST, HOBJ* pIndex, int) {
  // The index the caller asked for is logged before it is overwritten with the registered one,
  // which is slot 4 of the parent's list.
  log("register " + std::to_string(parent) + " " + std::to_string(*pIndex));
  *pIndex = (parent & 0xFFFF0000) | 4;
  return fake->registerListResult;
}
int zoPropListClone(HLIST*, HLIST, const char*, int) { return 0; }
int zoPropListImportEx(HLIST, HOBJ*, const char*, int, int, int) {
  // Records how many global locks are held at the moment of the import and then fails, so one call
  // shows both that the lock was taken and what happens to it on an error.
  log("import locks " + std::to_string(fake->globalLocks));
  return PROPHANDLING_INVALID_FILE_CONTENT;
}
int zoPropListUpdate(HLIST, const char*, int, int, int) { return 0; }
int zoPropListRemoveComp(HOBJ h, int) {
  log("remove " + std::to_string(h));
  return 0;
}
int zoPropListRegisterProp(HLIST, const char*, int, unsigned int, int, const char*, HOBJ*, int) { return 0; }
int zoPropListRegisterMethod(HLIST, const char*, TMethodFunction, const UParam*, unsigned int, int, HOBJ*, int) {
  return 0;
}
int zoPropRegisterTranslationEntry(HOBJ, const char*, UValue, int) { return 0; }
int zoPropRemoveTranslationTable(HOBJ, int) { return 0; }
int zoPropGetVal(HOBJ, ValBuffer* b, int, int) {
  // The depth has to be logged inside the call, since the lock is expected to be released again by
  // the time a test can look.
  log("getval locked " + std::to_string(fake->lockDepth));
  // Hands out a pointer into valueText, not a copy, so the text is good only as long as that
  // string is unchanged. The caller must copy it while it holds the lock.
  b->pValues[0].pStr = fake->valueText.data();
  return 0;
}
int zoPropGetValAsStringEx(HOBJ, const char*, char* buffer, unsigned int* size, int, int) {
  // Logs the offered size before it is replaced by the needed one; the sequence of these lines
  // shows how the caller grows its buffer.
  log("asstring " + std::to_string(*size));
  const unsigned int needed = unsigned(fake->valueText.size()) + 1;
  const bool fits = *size >= needed;
  // A short buffer gets as much text as fits and a terminator: with 8192 bytes for 20000
  // characters, 8191 are copied. The size must be at least 1, or the subtraction wraps.
  std::memcpy(buffer, fake->valueText.c_str(), fits ? needed : *size - 1);
  if (!fits) buffer[*size - 1] = '\0';
  *size = needed;
  return fits ? 0 : PROPHANDLING_INPUT_BUFFER_TOO_SMALL;
}
int zoPropSetVal(HOBJ, const ValBuffer*, int, int mode, const UParam* p, int n, int access) {
  // The first parameter is read only if there is one, so p may be null when n is 0; the size is
  // then logged as 0.
  log("setval mode " + std::to_string(mode) + " params " + std::to_string(n) + " size " +
      std::to_string(n ? p[0].value.uint64Val : 0) + " access " + std::to_string(access));
  return 0;
}
// Refuses every value, which lets the tests check that validation queries turn this code into
// false.
int zoPropValidateVal(HOBJ, const ValBuffer*, int, int, int, int, int) { return PROPHANDLING_INVALID_PROP_VALUE; }
void zoLockCompAccess(int) { ++fake->lockDepth; }
void zoUnlockCompAccess(void) { --fake->lockDepth; }
int zoGlobalLock(unsigned int) {
  ++fake->globalLocks;
  return OBJMODEL_GLOBAL_LOCK_ACQUIRED;
}
int zoGlobalUnlock(void) {
  --fake->globalLocks;
  return 0;
}
int objmodelGetLastError(int* code, char* buffer, unsigned int* size) {
  // The needed size counts the terminator and is reported in every case, while text is copied only
  // into a buffer that can hold it. A caller may therefore pass null first to learn the size.
  const unsigned int needed = unsigned(fake->lastError.size()) + 1;
  if (buffer && *size >= needed) std::memcpy(buffer, fake->lastError.c_str(), needed);
  *size = needed;
  *code = -1;
  return 0;
}
}

namespace {

class AccessLayer : public ::testing::Test {
 protected:
  void SetUp() override { fake = &m_fake; }
  void TearDown() override { fake = nullptr; }
  FakeObjectModel m_fake;
};

// A handle holds the list id in the upper 16 bits and the slot in the lower 16. This one is slot 2
// of list 3, logged as 3 * 65536 + 2 = 196610.
constexpr HOBJ kHandle = (3 << 16) | 2;

TEST_F(AccessLayer, ListEntryQueriesSameListAtIndex) {
  const zo::ComponentRef ref(kHandle);
  m_fake.calls.clear();
  EXPECT_EQ(ref.listEntry(5), (3 << 16) | 5);
  // The query goes to the handle with its slot replaced, not to the reference's own: 196608 + 5 =
  // 196613. An answer of 0 for such a handle turns into -1 below.
  EXPECT_EQ(m_fake.calls, std::vector<std::string>{"get 196613 9"});
  m_fake.getParam = [](HOBJ, int, const UParam*, UParam* out) {
    out->value.intVal = 0;
    return 0;
  };
  EXPECT_EQ(ref.listEntry(6), -1);
}

TEST_F(AccessLayer, ConstructionChecksHandleAndRaisesByCode) {
  // Scripts one failure per step: the sibling query made during construction reports "not a list",
  // and later queries report missing write rights. The name must still be readable, because the
  // first exception quotes it.
  m_fake.getParam = [](HOBJ, int id, const UParam*, UParam* out) {
    if (id == cpName) {
      // Static, so the text outlives the lambda call that hands out its address, and a mutable
      // array because it is assigned to pStr.
      static char name[] = "Gain";
      out->value.pStr = name;
      return 0;
    }
    // A lambda with a deduced return type needs the same type in all its returns, so the cast
    // matches the plain 0 above.
    return int(id == cpFirstSibling ? PROPHANDLING_NOT_A_LIST : PROPHANDLING_NO_WRITE_RIGHTS);
  };
  try {
    zo::ComponentRef ref(kHandle);
    FAIL() << "no exception";
  } catch (const zo::ENotAList& e) {
    EXPECT_EQ(e.code(), -2000);
    EXPECT_NE(e.message().find("'Gain'"), std::string::npos) << e.message();
  }
  // Building a reference from -1 raises nothing although the script refuses every query; the error
  // appears on first use, as listSize shows.
  const zo::ComponentRef none(-1);
  m_fake.calls.clear();
  EXPECT_FALSE(none.isValid());
  EXPECT_TRUE(m_fake.calls.empty()) << "isValid on -1 must not call the object model";
  try {
    none.listSize();
    FAIL() << "no exception";
  } catch (const zo::ENoWriteRights& e) {
    EXPECT_EQ(e.message(), "objmodel said no");
  }
}

TEST_F(AccessLayer, SettersUseLibraryRightsAndChain) {
  zo::ComponentRef ref(kHandle);
  m_fake.calls.clear();
  ref.setVisibility(cvExpert).setFlag(true, cfInvisible).writeI(5);
  // setFlag sends two parameters in one call, first the state (1 for true), then the flag (16).
  // All three calls pass access 1, and the plain write uses mode 1 without parameters.
  EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"set 196610 45 access 1 {11,1}",
                                                   "set 196610 20 access 1 {5,1} {4,16}",
                                                   "setval mode 1 params 0 size 0 access 1"}));
  m_fake.calls.clear();
  const char data[3] = {1, 2, 3};
  // The byte count travels in a parameter instead of being taken from a terminator, so binary data
  // may contain zeros. The write then uses mode 2 with one parameter of size 3.
  ref.writeWithParams(data, sizeof(data));
  EXPECT_EQ(m_fake.calls, std::vector<std::string>{"setval mode 2 params 1 size 3 access 1"});
  EXPECT_FALSE(ref.isValueValid("x")) << "a refused value answers false and raises nothing";
}

TEST_F(AccessLayer, ReadSGrowsBufferUntilTextFits) {
  zo::ComponentRef ref(kHandle);
  // With its terminator the text needs 20001 bytes, so 8192 and 16384 fail and 32768 fits. The
  // expected sizes show doubling, not a jump to the needed size that the export reports.
  m_fake.valueText = std::string(20000, 'v');
  m_fake.calls.clear();
  EXPECT_EQ(ref.readS(), m_fake.valueText);
  EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"asstring 8192", "asstring 16384", "asstring 32768"}));
}

TEST_F(AccessLayer, TypeTextGrowsItsBufferFourfoldAndSizesUseTheirInput) {
  zo::ComponentRef ref(kHandle);
  const std::string longType(9000, 't');
  std::vector<unsigned int> sizes;
  // For the type text, in[0] carries the buffer size and out->value.pStr points to the caller's
  // buffer. The 9001 bytes do not fit 8192, so the second try comes with four times as much,
  // 32768.
  m_fake.getParam = [&](HOBJ, int id, const UParam* in, UParam* out) {
    if (id == cpTypeAsString) {
      sizes.push_back(in[0].value.uintVal);
      if (longType.size() + 1 > in[0].value.uintVal) return int(PROPHANDLING_INPUT_BUFFER_TOO_SMALL);
      std::memcpy(out->value.pStr, longType.c_str(), longType.size() + 1);
      return 0;
    }
    // These answers depend on the input parameter, so a wrapper that failed to pass it on would be
    // noticed: -4 counts as defined and -1 does not, and a request for 2 gives 8 + 2 = 10.
    if (id == cpConstantDefined) out->value.intVal = in[0].value.intVal == -4 ? 1 : 0;
    else if (id == cpBinaryBufferSize) out->value.intVal = 8 + in[0].value.intVal;
    else out->value.intVal = 1;
    return 0;
  };
  EXPECT_EQ(ref.typeAsString(), longType);
  EXPECT_EQ(sizes, (std::vector<unsigned int>{8192, 32768}));
  EXPECT_TRUE(ref.isConstantDefined(-4));
  EXPECT_FALSE(ref.isConstantDefined(-1));
  EXPECT_EQ(ref.binaryBufferSize(2), 10u);
  m_fake.calls.clear();
  ref.attachCallback(7).setBinaryBufferMaxSize(64);
  EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"attach 196610 7", "set 196610 49 access 1 {1,64}"}));
  EXPECT_FALSE(ref.acceptsI64(5)) << "a refused value answers false and raises nothing";
  EXPECT_FALSE(zo::ComponentRef(-1).acceptsI64(5));
}

TEST_F(AccessLayer, StringReadsCopyUnderComponentLock) {
  zo::ComponentRef ref(kHandle);
  m_fake.valueText = "text value";
  m_fake.calls.clear();
  EXPECT_EQ(ref.readStringValue(), "text value");
  // Depth 1 during the read and 0 afterwards shows that the text was fetched under the lock and
  // the lock given back.
  EXPECT_EQ(m_fake.calls, std::vector<std::string>{"getval locked 1"});
  EXPECT_EQ(m_fake.lockDepth, 0);
}

TEST_F(AccessLayer, ImportRunsUnderGlobalLockAndReleasesItOnFailure) {
  zo::ComponentRef ref(kHandle);
  m_fake.lastError = "bad file";
  EXPECT_THROW(ref.importList("Setting", sfFile, 0), zo::EInvalidFileContent);
  // Searches all the lines because the import may be surrounded by other queries. The count of 1
  // proves that the lock was held during the import; the check below proves that the exception did
  // not leave it held.
  EXPECT_NE(std::find(m_fake.calls.begin(), m_fake.calls.end(), "import locks 1"), m_fake.calls.end());
  EXPECT_EQ(m_fake.globalLocks, 0);
}

TEST_F(AccessLayer, DeleteVariantsOnNullHandlesDoNothing) {
  zo::ComponentRef zero(0), none(-1);
  // Installed after both references are built, so the constructors still get the default answer of
  // 1. From here on each query answers 0.
  m_fake.getParam = [](HOBJ, int, const UParam*, UParam* out) {
    out->value.intVal = 0;
    return 0;
  };
  m_fake.calls.clear();
  EXPECT_FALSE(zero.deleteListIfNonNull());
  EXPECT_FALSE(none.deleteListIfValid());
  // A result of 0 from rfind with start position 0 means the line begins with "delete". Other
  // queries are allowed here; only a delete is not.
  for (const auto& c : m_fake.calls) EXPECT_EQ(c.rfind("delete", 0), std::string::npos) << c;
}

TEST_F(AccessLayer, UnregisteredListIsDeleted) {
  // The clone exists before its parent is found to be invalid, so it has to be deleted before the
  // exception leaves, or nobody would own it. Delete is then the last logged call.
  EXPECT_THROW(zo::ComponentRef::RegisterClonedList(-1, 0x0007FFFF, 0xFFFF), zo::EInvalidListID);
  EXPECT_EQ(m_fake.calls.back(), "delete " + std::to_string(0x0007FFFF));
  try {
    zo::ComponentRef::RegisterClonedList(-1, 0x0007FFFF, 0xFFFF);
  } catch (const zo::Ezo& e) {
    EXPECT_EQ(e.message(), "Invalid list ID");
    EXPECT_EQ(e.code(), -2020);
  }
  zo::ComponentRef ref(kHandle);
  // Creation succeeds and registration fails, so createList must delete the list it has just made,
  // the same 0x0007FFFF, before it raises.
  m_fake.registerListResult = PROPHANDLING_LIST_ENTRY_OCCUPIED;
  m_fake.calls.clear();
  EXPECT_THROW(ref.createList("L", 4, 0), zo::EListEntryOccupied);
  EXPECT_EQ(m_fake.calls.back(), "delete " + std::to_string(0x0007FFFF));
}

// Slot 0 of list 3 is a list whose content list 5 holds slots 0 and 1; slot 1 of list 3 is a
// property. Slots from 2 on are dead.
constexpr HOBJ kList3 = 3 << 16, kList5 = 5 << 16;
// Answers as a small tree would. The next sibling is simply index + 1, even past the end, so a
// walk stops only when cpHandleValid answers 0: after slot 1 of list 3 it is given slot 2, which
// is dead. Other ids fail with -2008.
void ScriptTwoLevelTree(FakeObjectModel& model) {
  model.getParam = [](HOBJ h, int id, const UParam*, UParam* out) {
    const int index = h & 0xFFFF;
    switch (id) {
      case cpHandleValid: out->value.intVal = index < 2; break;
      case cpType: out->value.intVal = (h == kList3) ? ctList : ctPropInt; break;
      case cpFirstChild: out->value.intVal = kList5; break;
      case cpNextSibling: out->value.intVal = (h & 0xFFFF0000) | (index + 1); break;
      default: return -2008;
    }
    return 0;
  };
}

TEST_F(AccessLayer, ForEachVisitsChildrenBeforeTheirList) {
  ScriptTwoLevelTree(m_fake);
  std::vector<HOBJ> seen;
  zo::ForEachComponent(kList3, [&](HOBJ h) { seen.push_back(h); });
  // Slot 0 of list 3 is a list, so both slots of list 5 come before it; slot 1 of list 3 follows,
  // because this walk includes the siblings of its start.
  EXPECT_EQ(seen, (std::vector<HOBJ>{kList5, kList5 | 1, kList3, kList3 | 1}));
}

TEST_F(AccessLayer, TraverseComponentTreeVisitsTheRootFirstAndNotItsSiblings) {
  ScriptTwoLevelTree(m_fake);
  // It captures nothing and gets the vector through the void pointer, so it can be passed as a
  // plain function pointer with a context argument.
  const auto collect = [](HOBJ h, void* seen) { static_cast<std::vector<HOBJ>*>(seen)->push_back(h); };
  const struct {
    HOBJ root;
    std::vector<HOBJ> expected;
  } cases[] = {
      {kList3, {kList3, kList5, kList5 | 1}},  // a list: itself, then its content
      {kList3 | 1, {kList3 | 1}},              // a property: only itself
      {kList3 | 2, {}},                        // a dead slot
      {zo::ComponentRef::kNoObject, {}},
  };
  for (const auto& c : cases) {
    std::vector<HOBJ> seen;
    zo::TraverseComponentTree(c.root, collect, &seen);
    EXPECT_EQ(seen, c.expected) << "root " << c.root;
  }
}

TEST(AccessLayerVersions, ParseDottedVersionComparesAcrossLengths) {
  EXPECT_EQ(zo::ParseDottedVersion("1.2.3"), 0x01020300u);
  // Leading letters are skipped, and a part too large for its byte is capped, not wrapped: 300
  // becomes 0xFF.
  EXPECT_EQ(zo::ParseDottedVersion("V1.02.300"), 0x0102FF00u);
  // Four parts fill the 32 bits, so the fifth part, 9, is dropped.
  EXPECT_EQ(zo::ParseDottedVersion("FW4.1.2.3.9"), 0x04010203u);
  EXPECT_EQ(zo::ParseDottedVersion("no digits"), 0u);
  // A part without digits counts as 0 but keeps its place, so the 7 stays in the third byte.
  EXPECT_EQ(zo::ParseDottedVersion("2.x.7"), 0x02000700u);
  // Parts are packed from the top byte down and missing ones are 0, which lets versions of
  // different length compare as numbers: 0x02000000 is greater than 0x01000000.
  EXPECT_GT(zo::ParseDottedVersion("2.0"), zo::ParseDottedVersion("1.0.0"));
  EXPECT_GT(zo::ParseDottedVersion("1.0.0.1"), zo::ParseDottedVersion("1.0"));
}

}  // namespace
