// Integer, Float, Boolean, Command, String, Enumeration and Category nodes.
#include "value_nodes.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "faces.h"
#include "node_map_impl.h"

namespace platform::genapi::detail {

// Shortest round trip: std::to_chars without a precision writes the fewest digits that parse back
// to the same double, so 0.1 gives "0.1", and it ignores the locale. The result is not
// null-terminated, so the string is built from the returned end pointer. The longest such text is
// well under 64 characters.
std::string FormatDouble(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, r.ptr);
}

// Reads decimal or 0x-prefixed hex with an optional sign, and tolerates spaces on both ends. The
// whole remaining text must be digits: "12a", "0x" and an empty string all throw. For example, "
// -0x10 " skips the space, notes the sign, parses 10 in base 16 and returns -16.
int64_t ParseIntText(const Node* node, const std::string& text) {
  const char* s = text.c_str();
  while (*s == ' ') ++s;
  bool negative = false;
  // The sign is consumed here because from_chars on an unsigned type accepts none; a second sign,
  // as in "--5", therefore fails below.
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  // Parsed unsigned so that full 64-bit patterns fit: 0xFFFFFFFFFFFFFFFF is accepted and comes
  // back as -1.
  uint64_t v = 0;
  const char* end = s + std::strlen(s);
  while (end > s && end[-1] == ' ') --end;
  const auto r = std::from_chars(s, end, v, base);
  // Three separate failures: no digits or overflow, leftover characters, and nothing left after
  // the sign or prefix. The text is cut to 64 characters to bound the message.
  if (r.ec != std::errc() || r.ptr != end || s == end)
    ThrowFor(node, "\"" + text.substr(0, 64) + "\" is not an integer", "InvalidArgumentException");
  // Negating in unsigned arithmetic avoids signed overflow for INT64_MIN, whose magnitude does not
  // fit an int64_t.
  return static_cast<int64_t>(negative ? 0ull - v : v);
}

// Leading white space is skipped by strtod, but a character left after the number is an error, a
// trailing space included: "1.5 " throws where ParseIntText would accept "15 ".
double ParseFloatText(const Node* node, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end) ThrowFor(node, "\"" + text.substr(0, 64) + "\" is not a number", "InvalidArgumentException");
  return v;
}

// --- ValuedNode

bool ValuedNode::ParseValueElement(const Element& e) {
  const std::string& n = e.name;
  // The last argument of SetOperand tells a reference to another node (the p-prefixed elements)
  // from a constant. Both forms fill the same operand, so later code checks op.node to tell them
  // apart.
  if (n == "Value") SetOperand(m_value, e, false);
  else if (n == "pValue") SetOperand(m_value, e, true);
  else if (n == "pValueCopy") {
    // Each pValueCopy appends one more operand, so the element may be repeated, and the copies are
    // written in the order they were parsed.
    m_copies.emplace_back();
    SetOperand(m_copies.back(), e, true);
  } else if (n == "pIndex") SetOperand(m_index, e, true);
  else if (n == "ValueIndexed" || n == "pValueIndexed") {
    const std::string* index = e.attr("Index");
    if (!index) ThrowFor(this, "<" + n + "> without Index", "PropertyException");
    // The pair is added first with an empty operand, then filled in place. An Index of 3 with
    // ValueIndexed text 50 becomes the pair {3, 50}; for pValueIndexed the leading 'p' makes the
    // operand a reference.
    m_indexed.emplace_back(ParseInt(*index, "Index"), Operand{});
    SetOperand(m_indexed.back().second, e, n[0] == 'p');
  } else if (n == "ValueDefault") SetOperand(m_default, e, false);
  else if (n == "pValueDefault") SetOperand(m_default, e, true);
  else return false;
  // False means the element is not one of the value forms, which lets the derived ParseElement try
  // its own names or report it as unknown in turn.
  return true;
}

// Hands out pointers to the operands so that a caller can work on them in place. They point into
// m_copies and m_indexed, so parsing another element that grows those vectors would leave them
// dangling. Operands that were not given are listed too, with present still false.
void ValuedNode::ValueOperands(std::vector<Operand*>& out) {
  out.push_back(&m_value);
  for (auto& c : m_copies) out.push_back(&c);
  out.push_back(&m_index);
  for (auto& i : m_indexed) out.push_back(&i.second);
  out.push_back(&m_default);
}

// With an index, the index is evaluated on each call and the first entry with that number wins;
// m_value is then not looked at. If the index reads 2 and the entries are 0 and 1, the default is
// used, and without a default the call throws. The reference returned is to the member itself, so
// a write through it lasts.
Operand& ValuedNode::Current(bool ignoreCache) {
  if (m_index.present) {
    // The caller's ignoreCache applies to the index as well, so a fresh read of the value also
    // selects by a fresh index.
    const int64_t index = OpInt(m_index, ignoreCache);
    for (auto& i : m_indexed)
      if (i.first == index) return i.second;
    if (m_default.present) return m_default;
    ThrowFor(this, "index " + std::to_string(index) + " selects no value and there is no default", "AccessException");
  }
  if (!m_value.present) ThrowFor(this, "has no value", "PropertyException");
  return m_value;
}

// A reference answers for itself, which follows a chain of references to its end; a constant
// answers by the type it was stored with.
bool ValuedNode::ValueIsInt() const {
  const Operand& op = m_value;
  return op.node ? op.node->NumericIsInt() : op.value.isInt;
}

int64_t ValuedNode::ReadValueInt(bool ignoreCache) {
  // Held across Current as well as OpInt, so evaluating the index falls under the guard together
  // with the value.
  EvalGuard guard(this, EvalGuard::Value);
  return OpInt(Current(ignoreCache), ignoreCache);
}

double ValuedNode::ReadValueFloat(bool ignoreCache) {
  EvalGuard guard(this, EvalGuard::Value);
  return OpFloat(Current(ignoreCache), ignoreCache);
}

// Writes the selected operand first, then the copies, and calls Changed last, when the new values
// are in place. If the first write throws, the copies keep their old values and Changed is not
// reached.
void ValuedNode::WriteValueInt(int64_t v, bool verify) {
  EvalGuard guard(this, EvalGuard::Value);
  // With an index, the write lands in the entry the index selects now, or in the default if none
  // matches.
  Operand& op = Current(false);
  if (op.node) {
    op.node->WriteInt(v, verify);
  } else {
    // A constant doubles as storage: after the write, this node reads back the new number.
    op.value = Number::ofInt(v);
  }
  // Copies need no constant branch, since pValueCopy is parsed as a reference and so has a node to
  // write to.
  for (Operand& c : m_copies) c.node->WriteInt(v, verify);
  Changed();
}

// Same order as WriteValueInt, but a constant is stored as a double, so the fraction is kept.
void ValuedNode::WriteValueFloat(double v, bool verify) {
  EvalGuard guard(this, EvalGuard::Value);
  Operand& op = Current(false);
  if (op.node) {
    op.node->WriteFloat(v, verify);
  } else {
    op.value = Number::ofDouble(v);
  }
  for (Operand& c : m_copies) c.node->WriteFloat(v, verify);
  Changed();
}

EAccessMode ValuedNode::ValueAccess() const {
  if (m_index.present) {
    // The indexed values are written through whichever the index selects.
    Operand& op = const_cast<ValuedNode*>(this)->Current(false);
    // A constant lives in this node and can be replaced at will, hence RW; a reference is as
    // accessible as its target.
    return op.node ? op.node->GetAccessMode() : RW;
  }
  if (m_value.node) return m_value.node->GetAccessMode();
  return RW;
}

// --- Integer

bool IntegerCore::ParseElement(const Element& e) {
  // The shared value elements go first; the names below are the ones an integer adds to them.
  if (ParseValueElement(e)) return true;
  const std::string& n = e.name;
  if (n == "Min") SetOperand(m_min, e, false);
  else if (n == "pMin") SetOperand(m_min, e, true);
  else if (n == "Max") SetOperand(m_max, e, false);
  else if (n == "pMax") SetOperand(m_max, e, true);
  else if (n == "Inc") SetOperand(m_inc, e, false);
  else if (n == "pInc") SetOperand(m_inc, e, true);
  else if (n == "ValidValueSet") {
    std::string item;
    // The added ';' ends the last item, so no extra step is needed after the loop. "1;2,5" becomes
    // 1, 2 and 5, and empty items, as in "1;;2" or after a trailing separator, are skipped.
    for (char c : e.text + ";") {
      if (c == ';' || c == ',') {
        if (!item.empty()) m_valid.push_back(ParseInt(item, "ValidValueSet"));
        item.clear();
      } else {
        item += c;
      }
    }
  } else return false;
  return true;
}

// Extends the shared operands with the limits. A new operand member that can be a reference has to
// be listed here as well.
void IntegerCore::Operands(std::vector<Operand*>& out) {
  ValueOperands(out);
  out.push_back(&m_min);
  out.push_back(&m_max);
  out.push_back(&m_inc);
}

// Limits are found in three steps: the node's own Min, then the minimum of the node that pValue
// refers to, then the full int64_t range. With Min 10 here and 0 at the target, the answer is 10;
// the two are not combined.
int64_t IntegerCore::MinInt() {
  EvalGuard guard(this, EvalGuard::Value);
  if (m_min.present) return OpInt(m_min, false);
  // With an index, m_value is not what Current returns, so its limits are not borrowed.
  if (!m_index.present && m_value.node) return m_value.node->MinInt();
  return INT64_MIN;
}

int64_t IntegerCore::MaxInt() {
  EvalGuard guard(this, EvalGuard::Value);
  if (m_max.present) return OpInt(m_max, false);
  if (!m_index.present && m_value.node) return m_value.node->MaxInt();
  return INT64_MAX;
}

// Same search as the limits, ending at 1, which lets each integer in the range through.
int64_t IntegerCore::IncInt() {
  EvalGuard guard(this, EvalGuard::Value);
  if (m_inc.present) return OpInt(m_inc, false);
  if (!m_index.present && m_value.node) return m_value.node->IncInt();
  return 1;
}

// --- Float

bool FloatCore::ParseElement(const Element& e) {
  if (ParseValueElement(e)) {
    // A constant written without a fraction, such as 10, may have been stored as an integer; it is
    // turned into 10.0 so that the operand is marked as a float.
    if (e.name == "Value" && m_value.value.isInt) m_value.value = Number::ofDouble(static_cast<double>(m_value.value.i));
    return true;
  }
  const std::string& n = e.name;
  // Used for the constant forms only. A reference has no constant to convert, so pMin, pMax and
  // pInc skip it.
  auto asFloat = [](Operand& op) {
    if (op.value.isInt) op.value = Number::ofDouble(static_cast<double>(op.value.i));
  };
  if (n == "Min") { SetOperand(m_min, e, false); asFloat(m_min); }
  else if (n == "pMin") SetOperand(m_min, e, true);
  else if (n == "Max") { SetOperand(m_max, e, false); asFloat(m_max); }
  else if (n == "pMax") SetOperand(m_max, e, true);
  else if (n == "Inc") { SetOperand(m_inc, e, false); asFloat(m_inc); }
  else if (n == "pInc") SetOperand(m_inc, e, true);
  else if (n == "ValidValueSet") {
    std::string item;
    for (char c : e.text + ";") {
      if (c == ';' || c == ',') {
        if (!item.empty()) m_valid.push_back(ParseFloat(item, "ValidValueSet"));
        item.clear();
      } else {
        item += c;
      }
    }
  } else return false;
  return true;
}

void FloatCore::Operands(std::vector<Operand*>& out) {
  ValueOperands(out);
  out.push_back(&m_min);
  out.push_back(&m_max);
  out.push_back(&m_inc);
}

// Own Min first, then that of the pValue target, then the lowest finite double. It is -DBL_MAX
// because DBL_MIN is the smallest positive normal value, not the most negative one.
double FloatCore::MinFloat() {
  EvalGuard guard(this, EvalGuard::Value);
  if (m_min.present) return OpFloat(m_min, false);
  if (!m_index.present && m_value.node) return m_value.node->MinFloat();
  return -DBL_MAX;
}

double FloatCore::MaxFloat() {
  EvalGuard guard(this, EvalGuard::Value);
  if (m_max.present) return OpFloat(m_max, false);
  if (!m_index.present && m_value.node) return m_value.node->MaxFloat();
  return DBL_MAX;
}

// --- Boolean

bool BooleanNode::ParseElement(const Element& e) {
  if (ParseValueElement(e)) return true;
  if (e.name == "OnValue") SetOperand(m_on, e, false);
  else if (e.name == "OffValue") SetOperand(m_off, e, false);
  else return false;
  return true;
}

// The access check comes before the write so that a refused write changes nothing. What is stored
// is the on or off number, not 1 or 0: with OnValue 5, setting true writes 5.
void BooleanNode::SetValue(bool value, bool verify) {
  MapLock lock(m_map);
  CheckWritable();
  WriteValueInt(value ? OnValue() : OffValue(), verify);
}

bool BooleanNode::GetValue(bool verify, bool ignoreCache) const {
  MapLock lock(m_map);
  CheckReadable();
  // The method is const in the interface, but reading evaluates operands through non-const
  // methods.
  auto* self = const_cast<BooleanNode*>(this);
  const int64_t v = self->ReadValueInt(ignoreCache);
  if (v == OnValue()) return true;
  // A number that is neither on nor off counts as false unless the caller asks for verification.
  // With on 5 and off 0, a raw 3 gives false, or throws when verify is set.
  if (v == OffValue() || !verify) return false;
  ThrowFor(this, "value " + std::to_string(v) + " is neither the on nor the off value", "OutOfRangeException");
}

gcstring BooleanNode::ToString(bool verify, bool ignoreCache) { return GetValue(verify, ignoreCache) ? "true" : "false"; }

// Matches whole, case-sensitive spellings: "TRUE" and " true" are rejected. "1" and "0" mean true
// and false here, whatever numbers OnValue and OffValue hold.
void BooleanNode::FromString(const gcstring& text, bool verify) {
  if (text == "true" || text == "True" || text == "1") SetValue(true, verify);
  else if (text == "false" || text == "False" || text == "0") SetValue(false, verify);
  else ThrowFor(this, "\"" + text.substr(0, 64) + "\" is not a boolean", "InvalidArgumentException");
}

bool BooleanNode::IsValueCacheValid() const {
  MapLock lock(m_map);
  return CacheValid();
}

// --- Command

bool CommandNode::ParseElement(const Element& e) {
  if (ParseValueElement(e)) return true;
  if (e.name == "CommandValue") SetOperand(m_commandValue, e, false);
  else if (e.name == "pCommandValue") SetOperand(m_commandValue, e, true);
  else return false;
  return true;
}

// The command value may be a reference, so it is listed with the shared operands.
void CommandNode::Operands(std::vector<Operand*>& out) {
  ValueOperands(out);
  out.push_back(&m_commandValue);
}

// Writes the command value to the node's value; 1 stands in when the description gives none.
void CommandNode::Execute(bool verify) {
  MapLock lock(m_map);
  CheckWritable();
  const int64_t v = m_commandValue.present ? OpInt(m_commandValue, false) : 1;
  WriteValueInt(v, verify);
}

// The command counts as done once the value no longer equals the command value. With command value
// 1, reading 1 means still running and reading 0 means done. The verify argument is not used.
bool CommandNode::IsDone(bool) {
  MapLock lock(m_map);
  const EAccessMode mode = GetAccessMode();
  if (!IsReadable(mode)) return true;  // a write-only command cannot be asked
  const int64_t command = m_commandValue.present ? OpInt(m_commandValue, false) : 1;
  // Ask the device itself: a cached value would report the command's own write.
  return ReadValueInt(true) != command;
}

gcstring CommandNode::ToString(bool, bool) { return IsDone() ? "0" : "1"; }

// The number acts as a switch and is not itself written: "5" runs the command with its own command
// value, "0" does nothing, and text that is no integer throws.
void CommandNode::FromString(const gcstring& text, bool verify) {
  if (ParseIntText(this, text) != 0) Execute(verify);
}

bool CommandNode::IsValueCacheValid() const {
  MapLock lock(m_map);
  return CacheValid();
}

// --- String

bool StringNode::ParseElement(const Element& e) {
  if (e.name == "Value") {
    // The text is stored as it stands, without SetOperand, so a string such as "007" stays a
    // string and keeps its zeros.
    m_value.present = true;
    m_value.text = e.text;
    return true;
  }
  if (e.name == "pValue") {
    SetOperand(m_value, e, true);
    return true;
  }
  return false;
}

// A referenced string node takes over the whole write with its own checks; without a reference the
// text is kept in this node. A reference to a node that is no string throws before anything is
// written.
void StringNode::SetValue(const gcstring& value, bool verify) {
  MapLock lock(m_map);
  CheckWritable();
  if (IString* target = m_value.node ? dynamic_cast<IString*>(m_value.node) : nullptr) {
    target->SetValue(value, verify);
  } else if (m_value.node) {
    ThrowFor(this, "pValue is not a string node", "LogicalErrorException");
  } else {
    m_value.text = value;
    Changed();
  }
}

gcstring StringNode::GetValue(bool verify, bool ignoreCache) {
  MapLock lock(m_map);
  CheckReadable();
  EvalGuard guard(this, EvalGuard::Value);
  if (m_value.node) {
    IString* target = dynamic_cast<IString*>(m_value.node);
    if (!target) ThrowFor(this, "pValue is not a string node", "LogicalErrorException");
    return target->GetValue(verify, ignoreCache);
  }
  return m_value.text;
}

int64_t StringNode::GetMaxLength() {
  MapLock lock(m_map);
  if (IString* target = m_value.node ? dynamic_cast<IString*>(m_value.node) : nullptr) return target->GetMaxLength();
  // Reported for text held in this node: 1 << 20 is 1048576. A referenced string node gives its
  // own limit instead.
  return 1 << 20;
}

bool StringNode::IsValueCacheValid() const {
  MapLock lock(m_map);
  return CacheValid();
}

// --- Enumeration

bool EnumEntryNode::ParseElement(const Element& e) {
  if (e.name == "Value") {
    m_intValue = ParseInt(e.text, "Value");
    // Zero is a valid entry value, so the number alone cannot show whether a Value element was
    // present; the owning enumeration checks this flag after parsing.
    m_valueSeen = true;
  } else if (e.name == "NumericValue") {
    m_numeric.present = true;
    m_numeric.value = Number::ofDouble(ParseFloat(e.text, "NumericValue"));
  } else if (e.name == "Symbolic") {
    // Replaces the symbolic name the constructor set from the entry's Name attribute.
    m_symbolic = e.text;
  } else if (e.name == "IsSelfClearing") {
    m_selfClearing = ParseYesNo(e.text, "IsSelfClearing");
  } else {
    return false;
  }
  return true;
}

bool EnumerationNode::ParseElement(const Element& e) {
  if (e.name == "EnumEntry") {
    const std::string* name = e.attr("Name");
    if (!name || name->empty()) ThrowFor(this, "has an EnumEntry without a Name", "PropertyException");
    // The enumeration's name is part of the node name, so two enumerations can both have an entry
    // "Off": Mode and Gate give EnumEntry_Mode_Off and EnumEntry_Gate_Off.
    auto entry = std::make_unique<EnumEntryNode>(m_map, "EnumEntry_" + m_name + "_" + *name, *name);
    entry->Parse(e);
    // Checked before the entry is handed to the map, so an entry without a Value throws while the
    // local pointer still owns it.
    if (!entry->m_valueSeen) ThrowFor(entry.get(), "has no Value", "PropertyException");
    // Ownership moves to the map here; m_entries keeps the plain pointer, in the order of the
    // description.
    m_entries.push_back(static_cast<EnumEntryNode*>(m_map.Add(std::move(entry), true)));
    return true;
  }
  return ParseValueElement(e);
}

void EnumerationNode::ExtraChildren(std::vector<Node*>& out) const {
  (void)out;  // entries carry constants; their access references are their own
}

// A linear search in which the first entry parsed wins if two share a value. Returns null when no
// entry matches, which the callers turn into an error or pass on.
EnumEntryNode* EnumerationNode::EntryOfValue(int64_t value) const {
  for (EnumEntryNode* e : m_entries)
    if (e->m_intValue == value) return e;
  return nullptr;
}

void EnumerationNode::GetSymbolics(StringList_t& symbolics) {
  MapLock lock(m_map);
  symbolics.clear();
  // Only what can be chosen now: an entry that is implemented but not available is left out.
  for (EnumEntryNode* e : m_entries)
    if (IsAvailable(e->GetAccessMode())) symbolics.push_back(e->m_symbolic);
}

// Unlike GetSymbolics this applies no access filter, so entries that cannot be chosen now are
// included.
void EnumerationNode::GetEntries(NodeList_t& entries) {
  MapLock lock(m_map);
  entries.assign(m_entries.begin(), m_entries.end());
}

// Two levels of checking: an entry that does not exist or is not implemented is refused in each
// case, while one that is merely unavailable is refused only with verify. Both checks run before
// the write, so a refusal leaves the value as it was.
void EnumerationNode::SetIntValue(int64_t value, bool verify) {
  MapLock lock(m_map);
  CheckWritable();
  EnumEntryNode* entry = EntryOfValue(value);
  if (!entry || !IsImplemented(entry->GetAccessMode()))
    ThrowFor(this, "value " + std::to_string(value) + " is not one of the entries", "OutOfRangeException");
  if (verify && !IsAvailable(entry->GetAccessMode()))
    ThrowFor(this, "entry " + entry->m_symbolic + " is not available", "AccessException");
  WriteValueInt(value, verify);
}

int64_t EnumerationNode::GetIntValue(bool verify, bool ignoreCache) {
  MapLock lock(m_map);
  CheckReadable();
  const int64_t v = ReadValueInt(ignoreCache);
  // Without verify the raw number is returned even if no entry has it; GetCurrentEntry then gives
  // null for it.
  if (verify && !EntryOfValue(v)) ThrowFor(this, "value " + std::to_string(v) + " matches no entry", "OutOfRangeException");
  return v;
}

IEnumEntry* EnumerationNode::GetEntryByName(const gcstring& symbolic) {
  MapLock lock(m_map);
  for (EnumEntryNode* e : m_entries)
    if (e->m_symbolic == symbolic) return e;
  return nullptr;
}

IEnumEntry* EnumerationNode::GetEntry(int64_t value) {
  MapLock lock(m_map);
  return EntryOfValue(value);
}

IEnumEntry* EnumerationNode::GetCurrentEntry(bool verify, bool ignoreCache) {
  MapLock lock(m_map);
  // GetIntValue takes the map lock again while it is held here, so the lock has to allow nesting
  // on one thread. Holding it over both calls keeps the value and the entry consistent.
  return EntryOfValue(GetIntValue(verify, ignoreCache));
}

gcstring EnumerationNode::ToString(bool verify, bool ignoreCache) {
  MapLock lock(m_map);
  const int64_t v = GetIntValue(verify, ignoreCache);
  EnumEntryNode* e = EntryOfValue(v);
  // Needed even after GetIntValue: without verify an unmatched number gets this far, and it has no
  // symbolic name to return.
  if (!e) ThrowFor(this, "value " + std::to_string(v) + " matches no entry", "OutOfRangeException");
  return e->m_symbolic;
}

// Looks up the exact symbolic name, then goes through SetIntValue so that the access and
// availability checks apply as for a numeric write.
void EnumerationNode::FromString(const gcstring& text, bool verify) {
  MapLock lock(m_map);
  IEnumEntry* e = GetEntryByName(text);
  if (!e) ThrowFor(this, "has no entry \"" + text.substr(0, 64) + "\"", "InvalidArgumentException");
  SetIntValue(e->GetValue(), verify);
}

bool EnumerationNode::IsValueCacheValid() const {
  MapLock lock(m_map);
  return CacheValid();
}

// --- Category

bool CategoryNode::ParseElement(const Element& e) {
  if (e.name != "pFeature") return false;
  // Only the name is kept at this point, since a feature may be defined further down in the
  // description; Resolve turns names into nodes.
  m_featureNames.push_back(e.text);
  return true;
}

// Must run after the nodes named by pFeature exist. It appends to m_features, so it is meant to
// run once per category; a second run would list each feature twice.
void CategoryNode::Resolve() {
  Node::Resolve();
  for (const auto& n : m_featureNames) {
    Node* f = Lookup(n, "pFeature");
    f->MarkFeature();
    m_features.push_back(f);
  }
}

// The result keeps the order of the pFeature elements. Nodes that do not offer IValue are left out
// here, though features() still holds them.
void CategoryNode::GetFeatures(FeatureList_t& features) {
  MapLock lock(m_map);
  features.clear();
  for (Node* n : m_features)
    if (IValue* v = dynamic_cast<IValue*>(n)) features.push_back(v);
}

}  // namespace platform::genapi::detail
