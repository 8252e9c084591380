// Small object-model trees for the wrapper's tests, built directly with the object model's exports
// and read back through the device manager's OBJ_ functions.
#pragma once

#include <cstdint>
#include <string>

#include "objmodel/objmodel.h"

namespace zoORVANT::duzudav::test {

// One list: the handle of its slot in the parent (what searches return) and its content handle
// (where children are registered).
struct TestList {
  HOBJ slot = INVALID_ID;
  HLIST content = INVALID_ID;
};

// A top-level container that owns every list made below it; deleting the tree deletes them all.
class TestTree {
 public:
  TestTree();
  ~TestTree();
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  HLIST container() const { return m_container; }

  // A new list at the end of parent (a content handle); the content descriptor when given.
  static TestList addList(HLIST parent, const std::string& name, const char* contentDescriptor = nullptr);
  static HOBJ addInt(HLIST parent, const std::string& name, int32_t value);
  static HOBJ addInt64(HLIST parent, const std::string& name, int64_t value);
  static HOBJ addDouble(HLIST parent, const std::string& name, double value);
  static HOBJ addString(HLIST parent, const std::string& name, const std::string& value);
  static HOBJ addMethod(HLIST parent, const std::string& nameAndSignature);
  // Adds the list "<name>" with "X", "Y", "W" and "H" (values 1, 2, 3, 4).
  static TestList addArea(HLIST parent, const std::string& name);
  static void remove(HOBJ component);
  // The content handle of the list whose slot handle is given (to add children to a driver's list).
  static HLIST contentOf(HOBJ listSlot);

 private:
  HLIST m_container = INVALID_ID;
};

}  // namespace zoORVANT::duzudav::test
