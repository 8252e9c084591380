// Components, locators, properties and typed properties over a small object-model tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "obj_tree_fixture.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zoORVANT::duzudav {
namespace {

using zo::ComponentRef;
using zo::devhub::test::ObjTree;

constexpr int kReadWrite = 0x3;

class Accessors : public testing::Test {
 protected:
  ObjTree tree;

  // An int property of Root with the given dictionary and limits (none when absent).
  HOBJ intProperty(const char* name, std::vector<std::pair<std::string, int>> dict,
                   const int* minimum = nullptr, const int* maximum = nullptr) {
    ComponentRef p = ComponentRef(tree.root).registerProperty(name, vtInt, kReadWrite, 1);
    for (const auto& [text, value] : dict) p.addTranslationEntry(text, value);
    if (minimum) p.writeI(*minimum, plMinValue);
    if (maximum) p.writeI(*maximum, plMaxValue);
    return p.handle();
  }
};

TEST_F(Accessors, WalkVisitsEveryChildAndEndsOnInvalidId) {
  int visited = 0;
  Component it = Component(tree.root).firstChild();
  for (; it.isValid(); ++it) ++visited;
  EXPECT_EQ(visited, tree.childCount);
  EXPECT_EQ(it.hObj(), INVALID_ID);

  const Component empty = Component(tree.empty).firstChild();
  EXPECT_EQ(empty.hObj(), INVALID_ID);
  EXPECT_FALSE(empty.isValid());
  EXPECT_EQ(Component(tree.exposure).parent().name(), "Camera");
  EXPECT_EQ(ComponentList(tree.root).size(), unsigned(tree.childCount));
}

TEST_F(Accessors, ConstructorsCheckHandleAndKind) {
  EXPECT_NO_THROW(Component());
  EXPECT_THROW(Component(INVALID_ID), EInvalidListID);
  try {
    ComponentList list(tree.gain);
    FAIL() << "a property made a list";
  } catch (const ENotAList& e) {
    EXPECT_EQ(e.getErrorString(), "Component 'Gain' is not a list. Unable to perform list operation");
    EXPECT_EQ(e.getErrorOrigin().rfind("zoORVANT::duzudav::ComponentList::ComponentList (line: ", 0), 0u);
  }
  EXPECT_THROW(Method(tree.setting), ENotAMethod);
  EXPECT_THROW(Property(tree.setting), ENotAProperty);
  EXPECT_THROW(PropertyS(tree.width), EInvalidValueType);
  EXPECT_THROW(PropertyPtr(tree.width), EInvalidValueType);
  EXPECT_THROW(PropertyF(tree.width), EInvalidValueType);
  EXPECT_THROW(PropertyI(tree.gain), EInvalidValueType);
  EXPECT_THROW(PropertyI64(tree.pixelFormat), EInvalidValueType);
}

TEST_F(Accessors, AttributesAndMethodCall) {
  const Component width(tree.width);
  EXPECT_EQ(width.type(), ctPropInt);
  EXPECT_TRUE(width.isWriteable());
  EXPECT_FALSE(Component(tree.readOnly).isWriteable());
  EXPECT_TRUE(Component(tree.setting).isList());
  EXPECT_FALSE(width.flagsAsString(" | ").empty());
  EXPECT_FALSE(width.typeAsString().empty());
  const Method calc(tree.calc);
  EXPECT_EQ(calc.paramList(), "iif");
  EXPECT_EQ(calc.call("3 2.5", " "), 6);
  EXPECT_THROW(calc.call("3", " "), OrvantDuzudavException);
}

TEST(TypeCharToName, MapsSignatureLetters) {
  const std::pair<char, const char*> cases[] = {
      {'i', "int"}, {'I', "int64"}, {'f', "float"}, {'s', "char*"}, {'p', "void*"}, {'v', "void"}, {'x', ""}};
  for (const auto& [letter, name] : cases) EXPECT_EQ(TypeCharToName(letter), name) << letter;
}

TEST_F(Accessors, LocatorsFindBindAndMoveTheirSearchBase) {
  ComponentLocator locator(tree.root);
  PropertyI exposure;
  EXPECT_TRUE(locator.bindComponent(exposure, "Exposure"));
  EXPECT_EQ(exposure.read(), 20000);
  PropertyI missing;
  EXPECT_FALSE(locator.bindComponent(missing, "NoSuchThing"));
  EXPECT_EQ(missing.hObj(), INVALID_ID);
  EXPECT_EQ(locator.findComponent("NoSuchThing"), INVALID_ID);

  EXPECT_EQ(locator.bindSearchBase(tree.root, ""), tree.root);
  const HOBJ camera = locator.bindSearchBase(tree.root, "Setting/Camera");
  EXPECT_EQ(Component(camera).name(), "Camera");
  EXPECT_EQ(locator.searchbase(), camera);
  EXPECT_EQ(locator.hObj(), tree.root);

  ComponentLocator rootLocator(tree.root);
  PropertyF gain;
  EXPECT_TRUE(bindComponentWithAlternative(rootLocator, gain, "GainNewName", "Gain"));
  EXPECT_DOUBLE_EQ(gain.read(), 1.5);
}

TEST_F(Accessors, TextReadsGrowBeyondTheFirstBuffer) {
  const PropertyS text(tree.pixelFormat);
  const std::string longText(10000, 'x');
  text.writeS(longText);
  EXPECT_EQ(text.readS(), longText);
  EXPECT_EQ(text.read(), longText);
  const Property width(tree.width);
  EXPECT_EQ(width.readS(0, "%d"), "640");
  EXPECT_EQ(width.readS(plMaxValue), "4096");
  EXPECT_EQ(Property(tree.array).readSArray("", "", 1, kLastValueIndex), "2 3 4");
  EXPECT_EQ(Property(tree.array).readSArray("%d", ",", 0, 1), "1,2");
}

TEST_F(Accessors, ValuesToReadCountsRanges) {
  const Property array(tree.array);  // 4 values
  EXPECT_EQ(array.valuesToRead(2, -1), 2u);
  EXPECT_EQ(array.valuesToRead(1, 3), 3u);
  EXPECT_EQ(array.valuesToRead(1, 0), 0u);
  EXPECT_EQ(array.valuesToRead(6, -1), 0u);
  EXPECT_THROW(array.valuesToRead(-1, -1), EInvalidInputParameter);
  EXPECT_THROW(array.valuesToRead(3, 0), EInvalidInputParameter);
}

TEST_F(Accessors, BinaryDataKeepsEveryByte) {
  const PropertyS blob(tree.blob);
  const std::string bytes("a\0b\xff", 4);
  blob.writeBinary(bytes);
  EXPECT_EQ(blob.binaryDataBufferSize(), 4u);
  EXPECT_EQ(blob.readBinary(), bytes);
}

TEST_F(Accessors, IntegerReadsWritesAndSequences) {
  EXPECT_EQ(PropertyI(tree.big).read(),
            static_cast<int>(int64_t{1} << 40));  // 64-bit through the 32-bit call
  const PropertyI width(tree.width);
  EXPECT_EQ(width.getMaxValue(), 4096);
  EXPECT_EQ(width.getMinValue(), 16);
  EXPECT_EQ(width.getStepWidth(), 8);
  width.write(1024);
  EXPECT_EQ(width.read(), 1024);
  EXPECT_THROW(width.write(8192), EProperty);

  const PropertyI array(tree.array);
  std::vector<int> values;
  array.read(values, 1, -1);
  EXPECT_EQ(values, (std::vector<int>{2, 3, 4}));
  array.write(std::vector<int>{7, 8}, true, 2);
  array.write(std::vector<int>{5}, 0);
  array.read(values);
  EXPECT_EQ(values, (std::vector<int>{5, 2, 7, 8}));
  EXPECT_THROW(array.write(std::vector<int>{}, true, 0), EInvalidInputParameter);
  EXPECT_NO_THROW(array.write(std::vector<int>{}, false, 0));

  const PropertyI64 big(tree.big);
  big.write(int64_t{1} << 41);
  EXPECT_EQ(big.read(), int64_t{1} << 41);
}

TEST_F(Accessors, UndefinedStepWidthRaisesUnderRead) {
  const PropertyF gain(tree.gain);
  EXPECT_FALSE(gain.hasStepWidth());
  try {
    gain.getStepWidth();
    FAIL() << "an undefined step width was read";
  } catch (const OrvantDuzudavException& e) {
    EXPECT_EQ(e.getErrorOrigin().rfind("zoORVANT::duzudav::EnumPropertyF<double>::read (line: ", 0), 0u);
  }
  EXPECT_TRUE(PropertyI(tree.width).hasStepWidth());
}

TEST_F(Accessors, EnumerationOriginsNameTheirType) {
  const EnumPropertyI<TBoolean> readOnly(tree.readOnly);
  try {
    readOnly.write(bTrue);
    FAIL() << "a read-only property was written";
  } catch (const ENoWriteRights& e) {
    EXPECT_EQ(e.getErrorString(), "No write rights for component 'ReadOnly'");
    EXPECT_EQ(e.getErrorOrigin().rfind(
                  "zoORVANT::duzudav::EnumPropertyI<enum zoORVANT::duzudav::TBoolean>::write", 0),
              0u);
  }
}

TEST_F(Accessors, DictionariesOfEachType) {
  std::vector<std::pair<std::string, int>> modes;
  PropertyI(tree.mode).getTranslationDict(modes);
  EXPECT_EQ(modes, (std::vector<std::pair<std::string, int>>{{"Off", 0}, {"On", 1}, {"Continuous", 2}}));
  std::vector<std::pair<std::string, double>> fModes;
  PropertyF(tree.fMode).getTranslationDict(fModes);
  EXPECT_EQ(fModes, (std::vector<std::pair<std::string, double>>{{"Half", 0.5}, {"Full", 1.0}}));
  std::vector<std::pair<std::string, int64_t>> bigModes;
  PropertyI64(tree.bigMode).getTranslationDict(bigModes);
  EXPECT_EQ(bigModes,
            (std::vector<std::pair<std::string, int64_t>>{{"Small", 1}, {"Huge", int64_t{1} << 40}}));

  std::vector<std::pair<std::string, int>> none{{"stale", 9}};
  PropertyI(tree.width).getTranslationDict(none);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(Property(tree.width).hasDict());
}

TEST_F(Accessors, DictionaryTextLongerThanTheFirstBuffer) {
  const std::string longName(9000, 'n');
  const PropertyI p(intProperty("LongDict", {{"short", 1}, {longName, 2}}));
  std::vector<std::pair<std::string, int>> dict;
  p.getTranslationDict(dict);
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict[1].first, longName);
  EXPECT_EQ(dict[1].second, 2);
}

TEST_F(Accessors, SupportsValueUsesDictionaryElseLimits) {
  const int one = 1;
  const int ten = 10;
  const PropertyI dict(intProperty("Dict", {{"a", 0}, {"b", 1}, {"c", 4}}, &one, &ten));
  const PropertyI limits(intProperty("Limits", {}, &one, &ten));
  const PropertyI minimumOnly(intProperty("MinimumOnly", {}, &one));
  const PropertyI free(intProperty("Free", {}));
  struct Case {
    const PropertyI* property;
    int value;
    bool supported;
  };
  const Case cases[] = {{&dict, 4, true},      {&dict, 0, true},           {&dict, 2, false},
                        {&limits, 0, false},   {&limits, 1, true},         {&limits, 10, true},
                        {&limits, 11, false},  {&minimumOnly, 1000, true}, {&minimumOnly, 0, false},
                        {&free, -123456, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(supportsValue(*c.property, c.value), c.supported) << c.property->name() << " " << c.value;
  }
  std::vector<int> values;
  dict.getTranslationDictValues(values);
  EXPECT_EQ(values, (std::vector<int>{0, 1, 4}));
}

// A device entry is any list: its properties are found in its whole subtree.
TEST_F(Accessors, DeviceEntryBindsUserDataAndChecksTheInterfaceLayout) {
  ComponentRef userData = ComponentRef(tree.setting).createList("UserData", 0, kReadWrite);
  userData.registerProperty("MemoryAvailable_bytes", vtInt, kReadWrite).writeI(512);
  userData.createList("Entries", 0, kReadWrite).registerProperty("Note", vtString, kReadWrite);
  ComponentRef(tree.root).registerProperty("InterfaceLayout", vtInt, kReadWrite).writeI(dilDeviceSpecific);
  const Device device(tree.root);
  ASSERT_TRUE(device.userData.isAvailable());
  EXPECT_EQ(device.userData.memoryAvailable_bytes.read(), 512);
  EXPECT_FALSE(device.userData.reconnectBehaviour.isValid());
  EXPECT_NE(device.userData.entries().findComponent("Note"), INVALID_ID);
  EXPECT_EQ(device.deviceHandle(), tree.root);

  EXPECT_NO_THROW(device.validateInterfaceLayout(dilDeviceSpecific));
  try {
    device.validateInterfaceLayout(dilGenICam);
    FAIL() << "another layout was accepted";
  } catch (const EDeviceManager& e) {
    EXPECT_EQ(e.getErrorCode(), -2108);
    EXPECT_EQ(e.getErrorString(),
              "The current interface layout does not support the current operation or object "
              "instantiation. Refer to the API documentation for details about different interface "
              "layouts");
  }
}

TEST_F(Accessors, UserDataThatIsNoListIsUnavailable) {
  ComponentRef(tree.root).registerProperty("UserData", vtString, kReadWrite);
  EXPECT_FALSE(Device(tree.root).userData.isAvailable());
  EXPECT_THROW(Device(INVALID_ID), EInvalidListID);
}

// The growing buffers stop at their cap, whatever the device manager answers.
TEST(GrowingTextBuffer, StopsAtTheCapWhenTheAnswerStaysTooSmall) {
  std::vector<std::size_t> sizes;
  std::string text = "unchanged";
  const int rc = detail::readGrowingText(
      [&](char* buf, std::size_t size) {
        sizes.push_back(size);
        std::fill(buf, buf + size, 'x');  // no terminator
        return -2031;
      },
      text);
  EXPECT_EQ(rc, -2031);
  EXPECT_EQ(text, "unchanged");
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], 8192u);
  EXPECT_EQ(sizes[1], 49152u);
  EXPECT_EQ(sizes.back(), detail::kMaxTextBufferSize);
}

TEST(GrowingTextBuffer, HugeReportedSizeIsRefusedWithoutOverflow) {
  int calls = 0;
  std::string text;
  const int rc = detail::readSizedText(
      [&](char*, std::size_t* size) {
        ++calls;
        *size = SIZE_MAX;
        return -2031;
      },
      text);
  EXPECT_EQ(rc, -2031);
  EXPECT_EQ(calls, 1);
}

TEST(GrowingTextBuffer, UnterminatedTextStaysInsideTheBuffer) {
  std::string text;
  const int rc = detail::readGrowingText(
      [](char* buf, std::size_t size) {
        std::fill(buf, buf + size, 'y');
        return 0;
      },
      text);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text, std::string(8192, 'y'));
}

}  // namespace
}  // namespace zoORVANT::duzudav
