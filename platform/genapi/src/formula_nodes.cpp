// Formula nodes: variables resolved once, formulas compiled once at load and evaluated per read.
#include "formula_nodes.h"

#include <stdexcept>

#include "faces.h"
#include "node_map_impl.h"

namespace platform::genapi::detail {

// Gathers the variables, constants and sub-expressions a formula node declares, compiles its
// formulas once, and evaluates them on reads, writes and limit queries. Parsing stores names and
// texts; Resolve then binds the variable names to nodes and compiles, in that order, because
// CompileFormula looks identifiers up in the bound m_variables. Compilation turns each variable
// identifier into an index into m_slots, and Run maps that index back to a node value, a limit, an
// enumeration entry or a number supplied by the caller. Converters use that last kind to pass FROM
// and TO.
bool FormulaScope::ParseScopeElement(const Element& e) {
  const std::string* name = e.attr("Name");
  if (e.name != "pVariable" && e.name != "Constant" && e.name != "Expression") return false;
  if (!name || name->empty()) ThrowFor(this, "<" + e.name + "> without a Name", "PropertyException");
  if (e.name == "pVariable") m_variableNames.emplace_back(*name, e.text);
  else if (e.name == "Constant") m_constants[*name] = e.text;
  else m_expressions[*name] = e.text;
  return true;
}

void FormulaScope::ResolveVariables() {
  // When two pVariable elements share a Name, the later one replaces the earlier, since both write
  // the same map entry.
  for (const auto& [formulaName, nodeName] : m_variableNames) m_variables[formulaName] = Lookup(nodeName, "pVariable");
}

// Yields nothing until ResolveVariables has filled m_variables; a node bound under two formula
// names is listed twice.
void FormulaScope::ExtraChildren(std::vector<Node*>& out) const {
  for (const auto& v : m_variables) out.push_back(v.second);
}

// Tries an identifier as a known slot, then an external, then a whole variable name, then a
// variable with a suffix, so an external hides a pVariable of the same name. Slots outlive the
// call: if FormulaTo gave FROM slot 0, FormulaFrom gets 0 again without a new search. That is why
// compilations in one scope must list their externals in the same order.
Formula FormulaScope::CompileFormula(const std::string& text, const char* what, const std::vector<std::string>& externals) {
  Formula::Names names;
  names.variable = [this, &externals](const std::string& id) -> int {
    if (auto it = m_slotOfName.find(id); it != m_slotOfName.end()) return it->second;
    Slot slot;
    bool found = false;
    for (size_t i = 0; i < externals.size(); ++i)
      if (externals[i] == id) {
        slot.kind = Slot::External;
        slot.external = static_cast<int>(i);
        found = true;
      }
    if (!found) {
      if (auto v = m_variables.find(id); v != m_variables.end()) {
        slot.node = v->second;
        found = true;
      }
    }
    // Splitting at the last dot lets variable names contain dots themselves: "A.B.Max" becomes
    // variable "A.B" with suffix "Max", unless a variable is named "A.B.Max" as a whole, which was
    // matched above.
    const size_t dot = id.rfind('.');
    if (!found && dot != std::string::npos) {
      auto v = m_variables.find(id.substr(0, dot));
      if (v == m_variables.end()) return -1;
      const std::string suffix = id.substr(dot + 1);
      slot.node = v->second;
      if (suffix == "Value") slot.kind = Slot::Value;
      else if (suffix == "Min") slot.kind = Slot::Min;
      else if (suffix == "Max") slot.kind = Slot::Max;
      else if (suffix == "Inc") slot.kind = Slot::Inc;
      else if (auto* e = dynamic_cast<EnumerationNode*>(v->second)) {
        IEnumEntry* entry = nullptr;
        for (EnumEntryNode* en : e->entries())
          if (en->GetSymbolic() == suffix) entry = en;
        if (!entry) return -1;
        // The entry's value is copied at compile time, so evaluation uses it as a constant and
        // does not read the enumeration. An entry named Value, Min, Max or Inc cannot be reached
        // this way, as those suffixes are tested first.
        slot.kind = Slot::Entry;
        slot.entryValue = entry->GetValue();
      } else {
        return -1;
      }
      found = true;
    }
    if (!found) return -1;
    // Reached by resolved names alone, so an unknown identifier leaves no slot behind.
    m_slots.push_back(slot);
    const int index = static_cast<int>(m_slots.size() - 1);
    m_slotOfName[id] = index;
    return index;
  };
  names.constant = [this](const std::string& id) -> const std::string* {
    auto it = m_constants.find(id);
    return it == m_constants.end() ? nullptr : &it->second;
  };
  names.expression = [this](const std::string& id) -> const std::string* {
    auto it = m_expressions.find(id);
    return it == m_expressions.end() ? nullptr : &it->second;
  };
  try {
    return Formula::Compile(text, names, m_integer, m_map.limits().maxFormulaLength);
  } catch (const std::invalid_argument& e) {
    // The label tells which formula failed, as a converter compiles two: the message starts with
    // "FormulaTo: " or "FormulaFrom: ".
    ThrowFor(this, std::string(what) + ": " + e.what(), "PropertyException");
  }
}

// externals may be null only for a formula compiled without externals, as the SwissKnife does,
// because an External slot indexes the array directly. ignoreCache affects value slots; limits and
// increments are queried without it.
Number FormulaScope::Run(const Formula& f, bool ignoreCache, const Number* externals) {
  EvalGuard guard(this, EvalGuard::Value);
  try {
    return f.Evaluate([&](int index) -> Number {
      const Slot& s = m_slots[static_cast<size_t>(index)];
      switch (s.kind) {
        case Slot::External: return externals[s.external];
        case Slot::Entry: return Number::ofInt(s.entryValue);
        // Integer nodes are asked through the integer getters so that limits beyond 2^53 keep all
        // their digits instead of passing through a double.
        case Slot::Min: return s.node->NumericIsInt() ? Number::ofInt(s.node->MinInt()) : Number::ofDouble(s.node->MinFloat());
        case Slot::Max: return s.node->NumericIsInt() ? Number::ofInt(s.node->MaxInt()) : Number::ofDouble(s.node->MaxFloat());
        case Slot::Inc:
          return s.node->NumericIsInt() ? Number::ofInt(s.node->IncInt()) : Number::ofDouble(s.node->IncFloat());
        default: return s.node->ReadNumber(ignoreCache);
      }
    });
  } catch (const std::domain_error& e) {
    ThrowFor(this, e.what(), "OutOfRangeException");
  }
}

// --- SwissKnife

bool SwissKnifeCore::ParseElement(const Element& e) {
  if (ParseScopeElement(e)) return true;
  if (e.name != "Formula") return false;
  m_text = e.text;
  return true;
}

void SwissKnifeCore::Resolve() {
  Node::Resolve();
  ResolveVariables();
  if (m_text.empty()) ThrowFor(this, "has no Formula", "PropertyException");
  m_formula = CompileFormula(m_text, "Formula", {});
}

int64_t SwissKnifeCore::ReadInt(bool ignoreCache) { return Run(m_formula, ignoreCache, nullptr).asInt(); }
double SwissKnifeCore::ReadFloat(bool ignoreCache) { return Run(m_formula, ignoreCache, nullptr).asDouble(); }

// --- Converter

bool ConverterCore::ParseElement(const Element& e) {
  if (ParseScopeElement(e)) return true;
  if (e.name == "FormulaTo") m_toText = e.text;
  else if (e.name == "FormulaFrom") m_fromText = e.text;
  else if (e.name == "pValue") SetOperand(m_value, e, true);
  else if (e.name == "Slope") {
    // Any other text selects Automatic, which Limits handles like Varying: it compares the two
    // converted ends.
    if (e.text == "Increasing") m_slope = Increasing;
    else if (e.text == "Decreasing") m_slope = Decreasing;
    else if (e.text == "Varying") m_slope = Varying;
    else m_slope = Automatic;
  } else return false;
  return true;
}

void ConverterCore::Resolve() {
  Node::Resolve();
  ResolveVariables();
  if (!m_value.node) ThrowFor(this, "has no pValue", "PropertyException");
  if (m_toText.empty() || m_fromText.empty()) ThrowFor(this, "needs FormulaTo and FormulaFrom", "PropertyException");
  // The order fixes the external indices, FROM as 0 and TO as 1; the two-element arrays in From,
  // WriteInt and WriteFloat rely on it.
  m_to = CompileFormula(m_toText, "FormulaTo", {"FROM", "TO"});
  m_from = CompileFormula(m_fromText, "FormulaFrom", {"FROM", "TO"});
}

// FormulaFrom turns the device value (TO) into ours; FormulaTo turns ours (FROM) into the device's.
Number ConverterCore::From(const Number& deviceValue, bool ignoreCache) {
  // FROM has no meaning in this direction and is filled with 0, so the array still covers both
  // indices.
  const Number externals[2] = {Number::ofInt(0), deviceValue};
  return Run(m_from, ignoreCache, externals);
}

int64_t ConverterCore::ReadInt(bool ignoreCache) {
  return From(m_value.node->ReadNumber(ignoreCache), ignoreCache).asInt();
}

double ConverterCore::ReadFloat(bool ignoreCache) {
  return From(m_value.node->ReadNumber(ignoreCache), ignoreCache).asDouble();
}

void ConverterCore::WriteFloat(double v, bool verify) {
  // An integer converter truncates before the formula runs: writing 2.7 evaluates FormulaTo with
  // FROM = 2.
  const Number externals[2] = {m_integer ? Number::ofInt(DoubleToInt64(v)) : Number::ofDouble(v), Number::ofInt(0)};
  const Number device = Run(m_to, false, externals);
  // The type of the pValue node, not of this converter, decides how the result is written. If the
  // write throws, Changed() is not reached.
  if (m_value.node->NumericIsInt()) m_value.node->WriteInt(device.asInt(), verify);
  else m_value.node->WriteFloat(device.asDouble(), verify);
  Changed();
}

void ConverterCore::WriteInt(int64_t v, bool verify) {
  const Number externals[2] = {Number::ofInt(v), Number::ofInt(0)};
  const Number device = Run(m_to, false, externals);
  if (m_value.node->NumericIsInt()) m_value.node->WriteInt(device.asInt(), verify);
  else m_value.node->WriteFloat(device.asDouble(), verify);
  Changed();
}

// Converts the limits of the pValue node with FormulaFrom. The result depends on the current
// variable values, so it is recomputed on each call rather than stored.
void ConverterCore::Limits(Number& lo, Number& hi) {
  Node* v = m_value.node;
  const Number dlo = v->NumericIsInt() ? Number::ofInt(v->MinInt()) : Number::ofDouble(v->MinFloat());
  const Number dhi = v->NumericIsInt() ? Number::ofInt(v->MaxInt()) : Number::ofDouble(v->MaxFloat());
  lo = From(dlo, false);
  hi = From(dhi, false);
  // A falling formula turns the device minimum into our maximum: with FormulaFrom "100-TO" and a
  // device range of 0 to 10, lo is 100 and hi is 90, and the swap gives 90 to 100. Decreasing
  // swaps without comparing, and Increasing keeps the order as it is.
  const bool swap = m_slope == Decreasing || (m_slope != Increasing && lo.asDouble() > hi.asDouble());
  if (swap) std::swap(lo, hi);
}

int64_t ConverterCore::MinInt() { Number lo, hi; Limits(lo, hi); return lo.asInt(); }
int64_t ConverterCore::MaxInt() { Number lo, hi; Limits(lo, hi); return hi.asInt(); }
double ConverterCore::MinFloat() { Number lo, hi; Limits(lo, hi); return lo.asDouble(); }
double ConverterCore::MaxFloat() { Number lo, hi; Limits(lo, hi); return hi.asDouble(); }

// Access follows the pValue node; the variables play no part here.
EAccessMode ConverterCore::BaseAccess() const { return m_value.node->GetAccessMode(); }

}  // namespace platform::genapi::detail
