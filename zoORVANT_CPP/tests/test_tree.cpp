// Small object-model trees for the wrapper's tests.
#include "test_tree.h"

#include <gtest/gtest.h>

namespace zoORVANT::duzudav::test {
namespace {

constexpr int kReadWrite = cfReadAccess | cfWriteAccess;

HOBJ addProperty(HLIST parent, const std::string& name, int type, UValue value) {
  HOBJ handle = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(zoPropListRegisterProp(parent, name.c_str(), type, 1, kReadWrite, "", &handle, 0), 0) << name;
  const ValBuffer buffer{type, 1, &value};
  EXPECT_EQ(zoPropSetVal(handle, &buffer, 0, smPlain, nullptr, 0, 1), 0) << name;
  return handle;
}

int64_t noOperation(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) { return 0; }

}  // namespace

TestTree::TestTree() { EXPECT_EQ(zoPropListCreate(&m_container, "TestContainer", 0, kReadWrite, 0), 0); }

TestTree::~TestTree() { zoPropListDelete(m_container, 1); }

TestList TestTree::addList(HLIST parent, const std::string& name, const char* contentDescriptor) {
  TestList list;
  EXPECT_EQ(zoPropListCreate(&list.content, name.c_str(), 0, kReadWrite, 0), 0) << name;
  list.slot = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(zoPropListRegisterList(parent, list.content, &list.slot, 0), 0) << name;
  if (contentDescriptor) {
    UParam text{};
    text.type = ptString;
    text.value.pStr = const_cast<char*>(contentDescriptor);
    EXPECT_EQ(zoCompSetParam(list.slot, cpContentDescription, &text, 1, 1), 0) << name;
  }
  return list;
}

HOBJ TestTree::addInt(HLIST parent, const std::string& name, int32_t value) {
  UValue v{};
  v.intVal = value;
  return addProperty(parent, name, vtInt, v);
}

HOBJ TestTree::addInt64(HLIST parent, const std::string& name, int64_t value) {
  UValue v{};
  v.int64Val = value;
  return addProperty(parent, name, vtInt64, v);
}

HOBJ TestTree::addDouble(HLIST parent, const std::string& name, double value) {
  UValue v{};
  v.doubleVal = value;
  return addProperty(parent, name, vtDouble, v);
}

HOBJ TestTree::addString(HLIST parent, const std::string& name, const std::string& value) {
  UValue v{};
  v.pStr = const_cast<char*>(value.c_str());
  return addProperty(parent, name, vtString, v);
}

HOBJ TestTree::addMethod(HLIST parent, const std::string& nameAndSignature) {
  HOBJ handle = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(zoPropListRegisterMethod(parent, nameAndSignature.c_str(), noOperation, nullptr, 0, kReadWrite,
                                     &handle, 0),
            0)
      << nameAndSignature;
  return handle;
}

TestList TestTree::addArea(HLIST parent, const std::string& name) {
  const TestList area = addList(parent, name);
  addInt(area.content, "X", 1);
  addInt(area.content, "Y", 2);
  addInt(area.content, "W", 3);
  addInt(area.content, "H", 4);
  return area;
}

void TestTree::remove(HOBJ component) { EXPECT_EQ(zoPropListRemoveComp(component, 1), 0); }

HLIST TestTree::contentOf(HOBJ listSlot) {
  UParam out{};
  EXPECT_EQ(zoCompGetParam(listSlot, cpContentList, nullptr, 0, &out, 1, 0), 0);
  return out.value.hObj;
}

}  // namespace zoORVANT::duzudav::test
