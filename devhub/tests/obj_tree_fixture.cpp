// A small property tree for the OBJ_ tests, built directly with the object model's exports.
#include "obj_tree_fixture.h"

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "devhub/devhub.h"

namespace zo::devhub::test {

// Builds the tree that the OBJ_ tests share and removes it again through its container. The
// constructor creates a container list, puts Root into it and fills Root through small helpers
// that register a component and hand back its handle. Registration order is part of the contract,
// since tests rely on Width being the first child and Empty the last. Calc is a plain function
// without access to a tree object, so it leaves its parameters and call count in these statics.
int ObjTree::s_calledInt = 0;
double ObjTree::s_calledDouble = 0.0;
int ObjTree::s_calls = 0;

namespace {

constexpr int kReadWrite = cfReadAccess | cfWriteAccess;

HOBJ addProperty(HLIST list, const char* name, int type, unsigned int count, int flags, const char* format = "") {
  // Goes in as a request for the next free slot and comes back as the handle of the new property.
  HOBJ handle = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(zoPropListRegisterProp(list, name, type, count, flags, format, &handle, 0), 0) << name;
  return handle;
}

// A list has two handles: its own, stored in pContent and used to register children, and its slot
// in the parent, returned here and used by tests as the component.
HLIST addList(HLIST parent, const char* name, HLIST* pContent) {
  EXPECT_EQ(zoPropListCreate(pContent, name, 0, kReadWrite, 0), 0) << name;
  HOBJ slot = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(zoPropListRegisterList(parent, *pContent, &slot, 0), 0) << name;
  return slot;
}

// The index is a value position or a pl constant such as plMaxValue.
void setValues(HOBJ handle, int type, std::initializer_list<UValue> values, int index = 0) {
  // The buffer needs a pointer to modifiable values, which an initializer_list cannot give, so the
  // values are copied first.
  std::vector<UValue> slots(values);
  const ValBuffer buffer{type, static_cast<uint32_t>(slots.size()), slots.data()};
  // Written with library rights (the final 1), which is how ReadOnly gets its 7.
  EXPECT_EQ(zoPropSetVal(handle, &buffer, index, smPlain, nullptr, 0, 1), 0);
}

UValue intValue(int32_t v) {
  UValue value{};
  value.intVal = v;
  return value;
}
UValue int64Value(int64_t v) {
  UValue value{};
  value.int64Val = v;
  return value;
}
UValue doubleValue(double v) {
  UValue value{};
  value.doubleVal = v;
  return value;
}
UValue textValue(const char* v) {
  UValue value{};
  // The cast drops const to fit the field; the text is not meant to be modified.
  value.pStr = const_cast<char*>(v);
  return value;
}

int64_t calcMethod(HOBJ, HOBJ, UParam*, unsigned int, UParam* params, unsigned int count) {
  // Counted before the parameter check, so a call with a wrong count shows up as well.
  ++ObjTree::s_calls;
  if (count != 2) return -1;
  ObjTree::s_calledInt = params[0].value.intVal;
  ObjTree::s_calledDouble = params[1].value.doubleVal;
  return ObjTree::s_calledInt * 2;
}

}  // namespace

ObjTree::ObjTree() {
  EXPECT_EQ(zoPropListCreate(&container, "Container", 0, kReadWrite, 0), 0);
  root = addList(container, "Root", &rootContent);
  width = addProperty(rootContent, "Width", vtInt, 1, kReadWrite, "%d");
  setValues(width, vtInt, {intValue(4096)}, plMaxValue);
  setValues(width, vtInt, {intValue(16)}, plMinValue);
  setValues(width, vtInt, {intValue(8)}, plStepWidth);
  setValues(width, vtInt, {intValue(640)}, plDefaultValue);
  // 640 fits the limits set above: it lies between 16 and 4096 and is 80 steps of 8.
  setValues(width, vtInt, {intValue(640)});
  gain = addProperty(rootContent, "Gain", vtDouble, 1, kReadWrite);
  setValues(gain, vtDouble, {doubleValue(1.5)});
  big = addProperty(rootContent, "Big", vtInt64, 1, kReadWrite);
  // 2^40 does not fit in 32 bits, so a value cut on its way would be noticed.
  setValues(big, vtInt64, {int64Value(int64_t{1} << 40)});
  // Gets no value, and the tests expect it to read as null.
  pointer = addProperty(rootContent, "Pointer", vtPtr, 1, kReadWrite);
  pixelFormat = addProperty(rootContent, "PixelFormat", vtString, 1, kReadWrite);
  setValues(pixelFormat, vtString, {textValue("Mono8")});
  readOnly = addProperty(rootContent, "ReadOnly", vtInt, 1, cfReadAccess);
  setValues(readOnly, vtInt, {intValue(7)});
  mode = addProperty(rootContent, "Mode", vtInt, 1, kReadWrite);
  EXPECT_EQ(zoPropRegisterTranslationEntry(mode, "Off", intValue(0), 1), 0);
  EXPECT_EQ(zoPropRegisterTranslationEntry(mode, "On", intValue(1), 1), 0);
  EXPECT_EQ(zoPropRegisterTranslationEntry(mode, "Continuous", intValue(2), 1), 0);
  // Written after the entries are registered; 1 is the value of On.
  setValues(mode, vtInt, {intValue(1)});
  fMode = addProperty(rootContent, "FMode", vtDouble, 1, kReadWrite);
  EXPECT_EQ(zoPropRegisterTranslationEntry(fMode, "Half", doubleValue(0.5), 1), 0);
  EXPECT_EQ(zoPropRegisterTranslationEntry(fMode, "Full", doubleValue(1.0), 1), 0);
  setValues(fMode, vtDouble, {doubleValue(0.5)});
  bigMode = addProperty(rootContent, "BigMode", vtInt64, 1, kReadWrite);
  EXPECT_EQ(zoPropRegisterTranslationEntry(bigMode, "Small", int64Value(1), 1), 0);
  EXPECT_EQ(zoPropRegisterTranslationEntry(bigMode, "Huge", int64Value(int64_t{1} << 40), 1), 0);
  setValues(bigMode, vtInt64, {int64Value(1)});
  array = addProperty(rootContent, "Array", vtInt, 4, kReadWrite);
  setValues(array, vtInt, {intValue(1), intValue(2), intValue(3), intValue(4)});
  fArray = addProperty(rootContent, "FArray", vtDouble, 2, kReadWrite);
  setValues(fArray, vtDouble, {doubleValue(0.5), doubleValue(1.5)});
  bigArray = addProperty(rootContent, "BigArray", vtInt64, 2, kReadWrite);
  setValues(bigArray, vtInt64, {int64Value(int64_t{1} << 33), int64Value(-5)});
  blob = addProperty(rootContent, "Blob", vtString, 1, kReadWrite | cfContainsBinaryData);
  calc = OBJMODEL_REGISTER_APPEND;
  // The letters after the @ are the signature: an int result, then an int and a double parameter.
  EXPECT_EQ(zoPropListRegisterMethod(rootContent, "Calc@iif", calcMethod, nullptr, 0, kReadWrite, &this->calc, 0), 0);
  HLIST settingContent = INVALID_ID;
  HLIST cameraContent = INVALID_ID;
  HLIST emptyContent = INVALID_ID;
  setting = addList(rootContent, "Setting", &settingContent);
  camera = addList(settingContent, "Camera", &cameraContent);
  exposure = addProperty(cameraContent, "Exposure", vtInt, 1, kReadWrite);
  setValues(exposure, vtInt, {intValue(20000)});
  // Must stay the last child of Root, because the sibling test expects it there.
  empty = addList(rootContent, "Empty", &emptyContent);
  // Direct children of Root: 13 properties, Calc, Setting and Empty. Adding a child means raising
  // this number.
  childCount = 16;
  // Statics outlive a tree, so the count of an earlier test is cleared here.
  s_calls = 0;
}

ObjTree::~ObjTree() {
  // Deleting the container takes every list it owns with it.
  zoPropListDelete(container, 1);
}

}  // namespace zo::devhub::test
