// SwissKnife, IntSwissKnife, Converter and IntConverter: nodes whose value is a formula.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "value_nodes.h"

namespace platform::genapi::detail {

// pVariable, Constant and Expression of a formula node, and the slots its formulas read.
class FormulaScope : public Node {
 public:
  FormulaScope(NodeMapImpl& map, std::string name, bool integer) : Node(map, std::move(name)), m_integer(integer) {}
  bool NumericIsInt() const override { return m_integer; }

 protected:
  // Tells Run what a compiled variable index stands for. kind decides which field counts: node for
  // Value, Min, Max and Inc, entryValue for Entry, external for External.
  struct Slot {
    enum Kind { Value, Min, Max, Inc, Entry, External } kind = Value;
    Node* node = nullptr;
    int64_t entryValue = 0;
    int external = 0;
  };
  bool ParseScopeElement(const Element& e);
  void ResolveVariables();
  void ExtraChildren(std::vector<Node*>& out) const override;
  Formula CompileFormula(const std::string& text, const char* what, const std::vector<std::string>& externals);
  Number Run(const Formula& f, bool ignoreCache, const Number* externals);

  // Selects integer compilation of the formulas, and through NumericIsInt tells other formulas
  // which getters to use on this node.
  bool m_integer;
  // Kept as text while parsing, since a variable may refer to a node that comes later in the
  // description.
  std::vector<std::pair<std::string, std::string>> m_variableNames;  // formula name, node name
  std::map<std::string, Node*> m_variables;
  std::map<std::string, std::string> m_constants, m_expressions;
  // Compiled formulas hold indices into this vector, so entries may be appended but not removed or
  // reordered.
  std::vector<Slot> m_slots;
  // Gives a repeated identifier its earlier slot, across both formulas of a converter.
  std::map<std::string, int> m_slotOfName;
};

// A read-only node computed from a single formula. Resolve must have run before a read, since it
// compiles m_text into m_formula.
class SwissKnifeCore : public FormulaScope {
 public:
  using FormulaScope::FormulaScope;
  void Resolve() override;
  int64_t ReadInt(bool ignoreCache) override;
  double ReadFloat(bool ignoreCache) override;
  EAccessMode BaseAccess() const override { return RO; }
  // The lowest double is -DBL_MAX; DBL_MIN would be the smallest positive normal value.
  double MinFloat() override { return -DBL_MAX; }
  double MaxFloat() override { return DBL_MAX; }

 protected:
  bool ParseElement(const Element& e) override;

 private:
  std::string m_text;
  Formula m_formula;
};

class IntSwissKnifeCore : public SwissKnifeCore {
 public:
  // Fixes the integer flag, so that MakeNode can build the node from a map and a name like the
  // other kinds.
  IntSwissKnifeCore(NodeMapImpl& map, std::string name) : SwissKnifeCore(map, std::move(name), true) {}
};
class FloatSwissKnifeCore : public SwissKnifeCore {
 public:
  FloatSwissKnifeCore(NodeMapImpl& map, std::string name) : SwissKnifeCore(map, std::move(name), false) {}
};
using IntSwissKnifeNode = IntegerFace<IntSwissKnifeCore>;
using SwissKnifeNode = FloatFace<FloatSwissKnifeCore>;

// An address term written inline in a register: an IntSwissKnife without a name.
class InlineSwissKnife : public IntSwissKnifeCore {
 public:
  using IntSwissKnifeCore::IntSwissKnifeCore;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
  bool Hidden() const override { return true; }
};

// A two-way node on top of m_value: reads pass the device value through m_from, writes pass the
// new value through m_to. Resolve rejects a node without pValue, which is why the other methods
// use m_value.node without a check; they must not run before it.
class ConverterCore : public FormulaScope {
 public:
  using FormulaScope::FormulaScope;
  void Resolve() override;
  int64_t ReadInt(bool ignoreCache) override;
  double ReadFloat(bool ignoreCache) override;
  void WriteInt(int64_t v, bool verify) override;
  void WriteFloat(double v, bool verify) override;
  int64_t MinInt() override;
  int64_t MaxInt() override;
  double MinFloat() override;
  double MaxFloat() override;
  EAccessMode BaseAccess() const override;

 protected:
  bool ParseElement(const Element& e) override;
  void Operands(std::vector<Operand*>& out) override { out.push_back(&m_value); }

 private:
  Number From(const Number& deviceValue, bool ignoreCache);
  void Limits(Number& lo, Number& hi);
  std::string m_toText, m_fromText;
  Formula m_to, m_from;
  Operand m_value;
  // Affects only the order of the two limits. Without a Slope element that order is found by
  // comparing them.
  ESlope m_slope = Automatic;
};

class IntConverterCore : public ConverterCore {
 public:
  IntConverterCore(NodeMapImpl& map, std::string name) : ConverterCore(map, std::move(name), true) {}
};
class FloatConverterCore : public ConverterCore {
 public:
  FloatConverterCore(NodeMapImpl& map, std::string name) : ConverterCore(map, std::move(name), false) {}
};
using IntConverterNode = IntegerFace<IntConverterCore>;
using ConverterNode = FloatFace<FloatConverterCore>;

}  // namespace platform::genapi::detail
