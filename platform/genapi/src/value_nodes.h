// The value node types: Integer, Float, Boolean, Command, String, Enumeration, Category, and the
// typed faces that every integer- or float-valued node type shares.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "node.h"

namespace platform::genapi::detail {

class EnumEntryNode;

// Value, pValue, pValueCopy and the indexed forms (pIndex with ValueIndexed/pValueIndexed).
class ValuedNode : public Node {
 public:
  using Node::Node;

 protected:
  bool ParseValueElement(const Element& e);
  void ValueOperands(std::vector<Operand*>& out);
  // The operand that currently gives the value.
  Operand& Current(bool ignoreCache);
  // True if a direct value or an indexed one was given. A default or an index alone does not
  // count.
  bool HasValue() const { return m_value.present || !m_indexed.empty(); }
  int64_t ReadValueInt(bool ignoreCache);
  double ReadValueFloat(bool ignoreCache);
  // Both write methods store without checking access or range; the public setters make their
  // checks before calling them.
  void WriteValueInt(int64_t v, bool verify);
  void WriteValueFloat(double v, bool verify);
  EAccessMode ValueAccess() const;
  bool ValueIsInt() const;

  // The direct value, as a constant or a reference. It is not used for reading or writing while
  // m_index is present.
  Operand m_value;
  // References that receive each number written to this node; they are not consulted when reading.
  std::vector<Operand> m_copies;
  // Its presence switches the node to indexed mode, in which its number is matched against the
  // keys in m_indexed.
  Operand m_index;
  // Kept in the order parsed, which decides between equal keys: the first one is taken.
  std::vector<std::pair<int64_t, Operand>> m_indexed;
  // Used in indexed mode when no key matches the index.
  Operand m_default;
};

// IInteger over a node type's internal numbers.
template <class Base>
class IntegerFace : public Base, public virtual IInteger {
 public:
  using Base::Base;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
  // Converts to INode from this object, so a caller holding just the interface can get back to the
  // node.
  INode* GetNode() override { return this; }
  void SetValue(int64_t value, bool verify = true) override;
  int64_t GetValue(bool verify = false, bool ignoreCache = false) override;
  int64_t GetMin() override;
  int64_t GetMax() override;
  int64_t GetInc() override;
  EIncMode GetIncMode() override;
  int64_autovector_t GetListOfValidValues(bool bounded = true) override;
  // The this-> is required: Base is a template parameter, so its members are not found by a bare
  // name.
  ERepresentation GetRepresentation() override { return this->m_representation; }
  gcstring GetUnit() const override { return this->m_unit; }
  gcstring ToString(bool verify = false, bool ignoreCache = false) override;
  void FromString(const gcstring& text, bool verify = true) override;
  bool IsValueCacheValid() const override;

 private:
  void CheckRange(int64_t value);
};

// IFloat over a node type's internal numbers.
template <class Base>
class FloatFace : public Base, public virtual IFloat {
 public:
  using Base::Base;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
  INode* GetNode() override { return this; }
  void SetValue(double value, bool verify = true) override;
  double GetValue(bool verify = false, bool ignoreCache = false) override;
  double GetMin() override;
  double GetMax() override;
  bool HasInc() override;
  EIncMode GetIncMode() override;
  double GetInc() override;
  double_autovector_t GetListOfValidValues(bool bounded = true) override;
  ERepresentation GetRepresentation() override { return this->m_representation; }
  gcstring GetUnit() const override { return this->m_unit; }
  EDisplayNotation GetDisplayNotation() const override { return this->m_notation; }
  int64_t GetDisplayPrecision() const override { return this->m_precision; }
  gcstring ToString(bool verify = false, bool ignoreCache = false) override;
  void FromString(const gcstring& text, bool verify = true) override;
  bool IsValueCacheValid() const override;

 private:
  void CheckRange(double value);
};

// Integer: a value (or a reference) with Min, Max, Inc and valid values.
class IntegerCore : public ValuedNode {
 public:
  using ValuedNode::ValuedNode;
  // These overrides are what other nodes use when they refer to this one. They work on raw
  // numbers, while the interface methods of IntegerFace sit on top.
  int64_t ReadInt(bool ignoreCache) override { return ReadValueInt(ignoreCache); }
  void WriteInt(int64_t v, bool verify) override { WriteValueInt(v, verify); }
  int64_t MinInt() override;
  int64_t MaxInt() override;
  int64_t IncInt() override;
  // An empty list means that no ValidValueSet was given. The list is this node's own; unlike the
  // limits, it is not taken from a referenced node.
  std::vector<int64_t> ValidInts() override { return m_valid; }
  EAccessMode BaseAccess() const override { return ValueAccess(); }

 protected:
  bool ParseElement(const Element& e) override;
  void Operands(std::vector<Operand*>& out) override;
  // Each may be a constant or a reference, and present tells whether it was given at all; absent
  // limits are looked up as MinInt, MaxInt and IncInt describe.
  Operand m_min, m_max, m_inc;
  std::vector<int64_t> m_valid;
};
using IntegerNode = IntegerFace<IntegerCore>;

// A value held as a double, with the same operands and limit search as IntegerCore. Integer reads
// and writes are routed through the float path, so that a node of either kind can refer to it.
class FloatCore : public ValuedNode {
 public:
  using ValuedNode::ValuedNode;
  // Fixed to false even if pValue leads to an integer node, so expressions and references treat
  // this node's number as a float.
  bool NumericIsInt() const override { return false; }
  int64_t ReadInt(bool ignoreCache) override { return DoubleToInt64(ReadFloat(ignoreCache)); }
  double ReadFloat(bool ignoreCache) override { return ReadValueFloat(ignoreCache); }
  void WriteFloat(double v, bool verify) override { WriteValueFloat(v, verify); }
  // The conversion is exact up to 2^53 in magnitude; beyond that neighbouring integers merge, so
  // 9007199254740993 is written as 9007199254740992.
  void WriteInt(int64_t v, bool verify) override { WriteValueFloat(static_cast<double>(v), verify); }
  double MinFloat() override;
  double MaxFloat() override;
  // Looks at this node's own Inc or pInc; the increment of a referenced node is not picked up,
  // unlike the minimum and maximum.
  bool HasIncFloat() override { return m_inc.present; }
  // The 0 means that there is no increment, so ask HasIncFloat before stepping or dividing by it.
  double IncFloat() override { return m_inc.present ? OpFloat(m_inc, false) : 0; }
  std::vector<double> ValidFloats() override { return m_valid; }
  EAccessMode BaseAccess() const override { return ValueAccess(); }

 protected:
  bool ParseElement(const Element& e) override;
  void Operands(std::vector<Operand*>& out) override;
  Operand m_min, m_max, m_inc;
  std::vector<double> m_valid;
};
using FloatNode = FloatFace<FloatCore>;

// Maps two chosen numbers to true and false. The number is stored through ValuedNode, so it may
// live in this node, in another node or behind an index.
class BooleanNode : public ValuedNode, public virtual IBoolean {
 public:
  using ValuedNode::ValuedNode;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
  INode* GetNode() override { return this; }
  void SetValue(bool value, bool verify = true) override;
  bool GetValue(bool verify = false, bool ignoreCache = false) const override;
  gcstring ToString(bool verify = false, bool ignoreCache = false) override;
  void FromString(const gcstring& text, bool verify = true) override;
  bool IsValueCacheValid() const override;
  // Gives other nodes a clean 1 or 0 instead of the raw number: with OnValue 5, a raw 5 reads as 1
  // and each other number as 0.
  int64_t ReadInt(bool ignoreCache) override { return ReadValueInt(ignoreCache) == OnValue() ? 1 : 0; }
  // The reverse mapping: a nonzero v counts as on, so writing 7 with OnValue 5 stores 5.
  void WriteInt(int64_t v, bool verify) override { WriteValueInt(v ? OnValue() : OffValue(), verify); }
  EAccessMode BaseAccess() const override { return ValueAccess(); }

 protected:
  bool ParseElement(const Element& e) override;
  // m_on and m_off are not listed because they are parsed as constants and hold no reference.
  void Operands(std::vector<Operand*>& out) override { ValueOperands(out); }
  // Defaults to 1, as OffValue does to 0, when the description gives no number of its own.
  int64_t OnValue() const { return m_on.present ? m_on.value.asInt() : 1; }
  int64_t OffValue() const { return m_off.present ? m_off.value.asInt() : 0; }
  Operand m_on, m_off;
};

// Execute writes a command number to the value and IsDone reads it back until it has changed. The
// value is normally a reference to something a device clears, since a constant would go on holding
// the command number.
class CommandNode : public ValuedNode, public virtual ICommand {
 public:
  using ValuedNode::ValuedNode;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
  INode* GetNode() override { return this; }
  void Execute(bool verify = true) override;
  bool IsDone(bool verify = true) override;
  gcstring ToString(bool verify = false, bool ignoreCache = false) override;
  void FromString(const gcstring& text, bool verify = true) override;
  bool IsValueCacheValid() const override;
  int64_t ReadInt(bool ignoreCache) override { return ReadValueInt(ignoreCache); }
  EAccessMode BaseAccess() const override { return ValueAccess(); }

 protected:
  bool ParseElement(const Element& e) override;
  void Operands(std::vector<Operand*>& out) override;
  // Number that starts the command, as a constant or a reference; 1 is used if absent. A reference
  // is evaluated anew for each Execute and IsDone.
  Operand m_commandValue;
};

// Takes just m_value from ValuedNode, and uses its text or its node rather than its number. The
// numeric read and write helpers of the base play no part here.
class StringNode : public ValuedNode, public virtual IString {
 public:
  using ValuedNode::ValuedNode;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
  INode* GetNode() override { return this; }
  void SetValue(const gcstring& value, bool verify = true) override;
  gcstring GetValue(bool verify = false, bool ignoreCache = false) override;
  int64_t GetMaxLength() override;
  gcstring ToString(bool verify = false, bool ignoreCache = false) override { return GetValue(verify, ignoreCache); }
  void FromString(const gcstring& text, bool verify = true) override { SetValue(text, verify); }
  bool IsValueCacheValid() const override;
  EAccessMode BaseAccess() const override { return ValueAccess(); }

 protected:
  bool ParseElement(const Element& e) override;
  void Operands(std::vector<Operand*>& out) override { ValueOperands(out); }
};

// One choice of an enumeration: a fixed number with a symbolic name. It is a node in its own
// right, so it has its own access mode, which lets an enumeration hide choices that do not apply
// at the moment.
class EnumEntryNode : public Node, public virtual IEnumEntry {
 public:
  // The name identifies the node in the map, while symbolic is what users see and type. The
  // enumeration passes the Name attribute for the latter, and a Symbolic element can replace it
  // during parsing.
  EnumEntryNode(NodeMapImpl& map, std::string name, std::string symbolic)
      : Node(map, std::move(name)), m_symbolic(std::move(symbolic)) {}
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
  INode* GetNode() override { return this; }
  int64_t GetValue() override { return m_intValue; }
  gcstring GetSymbolic() const override { return m_symbolic; }
  // Falls back to the integer value, so an entry with Value 3 and no NumericValue reports 3.0.
  double GetNumericValue() override { return m_numeric.present ? m_numeric.value.asDouble() : static_cast<double>(m_intValue); }
  bool IsSelfClearing() override { return m_selfClearing; }
  gcstring ToString(bool = false, bool = false) override { return m_symbolic; }
  void FromString(const gcstring&, bool = true) override { ThrowFor(this, "an enumeration entry cannot be written", "AccessException"); }
  // The entry's number is a constant from the description, so there is nothing that could go
  // stale.
  bool IsValueCacheValid() const override { return true; }
  int64_t ReadInt(bool) override { return m_intValue; }
  // The value can be read but not written; FromString refuses in line with this.
  EAccessMode BaseAccess() const override { return RO; }

 protected:
  bool ParseElement(const Element& e) override;

 private:
  std::string m_symbolic;
  int64_t m_intValue = 0;
  // Holds a constant parsed as a double; it does not affect which number is written to select the
  // entry.
  Operand m_numeric;
  bool m_selfClearing = false;
  bool m_valueSeen = false;
  // The enumeration reads the symbolic name, the value and the parse flag directly when it
  // searches and checks its entries.
  friend class EnumerationNode;
};

// A number restricted to a list of entries. The number itself is stored through ValuedNode, and
// the entries translate between it and the symbolic names, with their access modes deciding what
// can be chosen.
class EnumerationNode : public ValuedNode, public virtual IEnumeration {
 public:
  using ValuedNode::ValuedNode;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }
  INode* GetNode() override { return this; }
  void GetSymbolics(StringList_t& symbolics) override;
  void GetEntries(NodeList_t& entries) override;
  void SetIntValue(int64_t value, bool verify = true) override;
  int64_t GetIntValue(bool verify = false, bool ignoreCache = false) override;
  IEnumEntry* GetEntryByName(const gcstring& symbolic) override;
  IEnumEntry* GetEntry(int64_t value) override;
  IEnumEntry* GetCurrentEntry(bool verify = false, bool ignoreCache = false) override;
  gcstring ToString(bool verify = false, bool ignoreCache = false) override;
  void FromString(const gcstring& text, bool verify = true) override;
  bool IsValueCacheValid() const override;
  int64_t ReadInt(bool ignoreCache) override { return ReadValueInt(ignoreCache); }
  // Raw path for nodes that refer to this one: it stores the number without looking it up among
  // the entries, which SetIntValue does.
  void WriteInt(int64_t v, bool verify) override { WriteValueInt(v, verify); }
  EAccessMode BaseAccess() const override { return ValueAccess(); }
  const std::vector<EnumEntryNode*>& entries() const { return m_entries; }

 protected:
  bool ParseElement(const Element& e) override;
  void Operands(std::vector<Operand*>& out) override { ValueOperands(out); }
  void ExtraChildren(std::vector<Node*>& out) const override;

 private:
  EnumEntryNode* EntryOfValue(int64_t value) const;
  // Not owned: the map holds the entry nodes, so these pointers are good as long as the map keeps
  // them.
  std::vector<EnumEntryNode*> m_entries;
};

// A named, ordered group of other nodes. It has no value of its own, so reading it as text gives
// an empty string and writing it throws.
class CategoryNode : public Node, public virtual ICategory {
 public:
  using Node::Node;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
  INode* GetNode() override { return this; }
  void GetFeatures(FeatureList_t& features) override;
  gcstring ToString(bool = false, bool = false) override { return {}; }
  void FromString(const gcstring&, bool = true) override { ThrowFor(this, "a category has no value", "AccessException"); }
  bool IsValueCacheValid() const override { return true; }
  EAccessMode BaseAccess() const override { return RO; }
  // Extends the base step, because the names gathered while parsing can be looked up only once the
  // nodes exist.
  void Resolve() override;
  const std::vector<Node*>& features() const { return m_features; }

 protected:
  bool ParseElement(const Element& e) override;

 private:
  // Filled by ParseElement and read by Resolve, which adds one node to m_features for each name,
  // in the same order.
  std::vector<std::string> m_featureNames;
  std::vector<Node*> m_features;
};

// A node kind that carries no value we evaluate (Node, ConfRom, TextDesc, IntKey, ...).
class PlainNode : public Node {
 public:
  // The access mode is chosen by the creator, as there is no value or reference here to derive it
  // from.
  PlainNode(NodeMapImpl& map, std::string name, EAccessMode access) : Node(map, std::move(name)), m_access(access) {}
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
  EAccessMode BaseAccess() const override { return m_access; }

 private:
  EAccessMode m_access;
};

}  // namespace platform::genapi::detail
