// Common node state: parsing of the shared elements, access modes, cycles, callbacks.
#include "node.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "node_map_impl.h"

namespace platform::genapi {

const char* AccessModeName(EAccessMode mode) {
  switch (mode) {
    case NI: return "NI";
    case NA: return "NA";
    case WO: return "WO";
    case RO: return "RO";
    case RW: return "RW";
    default: return "(undefined value)";
  }
}

}  // namespace platform::genapi

namespace platform::genapi::detail {

namespace {
thread_local int t_evalDepth = 0;
constexpr int kMaxEvalDepth = 256;
}  // namespace

void ThrowFor(const Node* node, const std::string& what, const char* kind) {
  const std::string text = "Node '" + (node ? node->GetName() : std::string("?")) + "': " + what;
  const std::string k = kind;
  if (k == "AccessException") throw AccessException(text);
  if (k == "OutOfRangeException") throw OutOfRangeException(text);
  if (k == "InvalidArgumentException") throw InvalidArgumentException(text);
  if (k == "RuntimeException") throw RuntimeException(text);
  if (k == "PropertyException") throw PropertyException(text);
  throw LogicalErrorException(text);
}

EvalGuard::EvalGuard(const Node* node, Kind kind) : m_node(node), m_kind(kind) {
  int& busy = kind == Value ? node->m_valueBusy : (kind == Access ? node->m_accessBusy : node->m_cachingBusy);
  if (busy > 0) ThrowFor(node, kind == Access ? "cycle in the access references" : "cycle in the value references");
  if (t_evalDepth >= kMaxEvalDepth) ThrowFor(node, "references nested deeper than 256 nodes");
  ++busy;
  ++t_evalDepth;
}

EvalGuard::~EvalGuard() {
  --(m_kind == Value ? m_node->m_valueBusy : (m_kind == Access ? m_node->m_accessBusy : m_node->m_cachingBusy));
  --t_evalDepth;
}

EAccessMode CombineAccess(EAccessMode a, EAccessMode b) {
  if (a == NI || b == NI) return NI;
  if (a == NA || b == NA) return NA;
  if (a == RW) return b;
  if (b == RW) return a;
  return a == b ? a : NA;  // RO with WO
}

ERepresentation ParseRepresentation(const std::string& t) {
  static const char* const kNames[] = {"Linear", "Logarithmic", "Boolean", "PureNumber",
                                       "HexNumber", "IPV4Address", "MACAddress"};
  for (int i = 0; i < 7; ++i)
    if (t == kNames[i]) return static_cast<ERepresentation>(i);
  return _UndefinedRepresentation;
}

int64_t Node::ParseInt(const std::string& text, const char* what) const {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, base);
  while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
  if (end == s || (end && *end) || errno == ERANGE || *s == '-' || *s == '+')
    ThrowFor(this, std::string(what) + " \"" + text.substr(0, 64) + "\" is not an integer", "PropertyException");
  const uint64_t u = negative ? 0ull - v : v;
  return static_cast<int64_t>(u);
}

double Node::ParseFloat(const std::string& text, const char* what) const {
  const char* s = text.c_str();
  char* end = nullptr;
  const std::string trimmed = text;
  if (trimmed.find("0x") != std::string::npos || trimmed.find("0X") != std::string::npos)
    return static_cast<double>(ParseInt(text, what));
  const double v = std::strtod(s, &end);
  while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
  if (end == s || (end && *end))
    ThrowFor(this, std::string(what) + " \"" + text.substr(0, 64) + "\" is not a number", "PropertyException");
  return v;
}

bool Node::ParseYesNo(const std::string& text, const char* what) const {
  if (text == "Yes" || text == "true" || text == "1") return true;
  if (text == "No" || text == "false" || text == "0") return false;
  ThrowFor(this, std::string(what) + " \"" + text.substr(0, 64) + "\" is neither Yes nor No", "PropertyException");
}

void Node::SetOperand(Operand& op, const Element& e, bool isReference) {
  op.present = true;
  op.text = e.text;
  if (isReference) {
    op.ref = e.text;
    if (op.ref.empty()) ThrowFor(this, "empty reference in <" + e.name + ">", "PropertyException");
    return;
  }
  // Constants are kept both ways; integers win when the text is one.
  const std::string& t = e.text;
  const bool looksFloat = t.find_first_of(".eEn") != std::string::npos && t.find("0x") == std::string::npos &&
                          t.find("0X") == std::string::npos;
  if (looksFloat) {
    op.value = Number::ofDouble(ParseFloat(t, e.name.c_str()));
  } else {
    op.value = Number::ofInt(ParseInt(t, e.name.c_str()));
  }
}

void Node::Parse(const Element& element) {
  if (const std::string* ns = element.attr("NameSpace")) m_nameSpace = *ns;
  for (const Element& e : element.children) {
    const std::string& n = e.name;
    if (n == "ToolTip") m_toolTip = e.text;
    else if (n == "Description") m_description = e.text;
    else if (n == "DisplayName") m_displayName = e.text;
    else if (n == "DocuURL") m_docuUrl = e.text;
    else if (n == "EventID") m_eventId = e.text;
    else if (n == "Visibility") {
      if (e.text == "Beginner") m_visibility = Beginner;
      else if (e.text == "Expert") m_visibility = Expert;
      else if (e.text == "Guru") m_visibility = Guru;
      else if (e.text == "Invisible") m_visibility = Invisible;
      else ThrowFor(this, "unknown Visibility \"" + e.text.substr(0, 64) + "\"", "PropertyException");
    } else if (n == "pIsImplemented") SetOperand(m_isImplemented, e, true);
    else if (n == "pIsAvailable") SetOperand(m_isAvailable, e, true);
    else if (n == "pIsLocked") SetOperand(m_isLocked, e, true);
    else if (n == "pBlockPolling") SetOperand(m_blockPolling, e, true);
    else if (n == "pAlias") SetOperand(m_alias, e, true);
    else if (n == "pError") SetOperand(m_error, e, true);
    else if (n == "pInvalidator") m_invalidatorNames.push_back(e.text);
    else if (n == "pSelected") m_selectedNames.push_back(e.text);
    else if (n == "ImposedAccessMode") {
      if (e.text == "RO") m_imposed = RO;
      else if (e.text == "WO") m_imposed = WO;
      else if (e.text == "RW") m_imposed = RW;
      else if (e.text == "NA") m_imposed = NA;
      else if (e.text == "NI") m_imposed = NI;
      else ThrowFor(this, "unknown ImposedAccessMode \"" + e.text.substr(0, 64) + "\"", "PropertyException");
    } else if (n == "Streamable") m_streamable = ParseYesNo(e.text, "Streamable");
    else if (n == "IsDeprecated") m_deprecated = ParseYesNo(e.text, "IsDeprecated");
    else if (n == "PollingTime") m_pollingTime = ParseInt(e.text, "PollingTime");
    else if (n == "Cachable") {
      if (e.text == "NoCache") m_caching = NoCache;
      else if (e.text == "WriteThrough") m_caching = WriteThrough;
      else if (e.text == "WriteAround") m_caching = WriteAround;
      else ThrowFor(this, "unknown Cachable \"" + e.text.substr(0, 64) + "\"", "PropertyException");
    } else if (n == "Representation") m_representation = ParseRepresentation(e.text);
    else if (n == "Unit") m_unit = e.text;
    else if (n == "DisplayNotation") {
      m_notation = e.text == "Fixed" ? fnFixed : (e.text == "Scientific" ? fnScientific : fnAutomatic);
    } else if (n == "DisplayPrecision") m_precision = ParseInt(e.text, "DisplayPrecision");
    else if (!ParseElement(e)) {
      // Extensions, comments and elements of later schema versions carry nothing we evaluate.
    }
  }
}

Node* Node::Lookup(const std::string& name, const char* what) {
  Node* n = m_map.Find(name);
  if (!n) ThrowFor(this, std::string(what) + " refers to the unknown node '" + name.substr(0, 128) + "'", "PropertyException");
  return n;
}

void Node::ResolveOperand(Operand& op) {
  if (op.present && !op.ref.empty() && !op.node) op.node = Lookup(op.ref, "a reference");
}

void Node::Resolve() {
  for (Operand* op : {&m_isImplemented, &m_isAvailable, &m_isLocked, &m_blockPolling, &m_alias, &m_error})
    ResolveOperand(*op);
  std::vector<Operand*> ops;
  Operands(ops);
  for (Operand* op : ops) ResolveOperand(*op);
  for (const auto& n : m_invalidatorNames) m_invalidators.push_back(Lookup(n, "pInvalidator"));
  for (const auto& n : m_selectedNames) m_selected.push_back(Lookup(n, "pSelected"));
}

std::vector<Node*> Node::Children() const {
  std::vector<Node*> out;
  auto add = [&out](Node* n) {
    if (n && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  for (const Operand* op : {&m_isImplemented, &m_isAvailable, &m_isLocked, &m_blockPolling}) add(op->node);
  std::vector<Operand*> ops;
  const_cast<Node*>(this)->Operands(ops);
  for (const Operand* op : ops) add(op->node);
  std::vector<Node*> extra;
  ExtraChildren(extra);
  for (Node* n : extra) add(n);
  return out;
}

gcstring Node::GetName(bool fullQualified) const {
  return fullQualified ? m_map.GetDeviceName_() + "::" + m_name : m_name;
}

gcstring Node::GetDeviceName() const { return m_map.GetDeviceName_(); }

ECachingMode Node::GetCachingMode() const {
  MapLock lock(m_map);
  return EffectiveCaching();
}

ECachingMode Node::EffectiveCaching() const {
  if (m_caching != _UndefinedCachingMode) return m_caching;
  EvalGuard guard(this, EvalGuard::Caching);
  ECachingMode mode = WriteThrough;
  for (Node* n : ValueChildren()) {
    const ECachingMode c = n->EffectiveCaching();
    if (c == NoCache) return NoCache;
    if (c == WriteAround) mode = WriteAround;
  }
  return mode;
}

std::vector<Node*> Node::ValueChildren() const {
  std::vector<Node*> out;
  std::vector<Operand*> ops;
  const_cast<Node*>(this)->Operands(ops);
  for (const Operand* op : ops)
    if (op->node && std::find(out.begin(), out.end(), op->node) == out.end()) out.push_back(op->node);
  std::vector<Node*> extra;
  ExtraChildren(extra);
  for (Node* n : extra)
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

void Node::GetChildren(NodeList_t& children) const {
  MapLock lock(m_map);
  children.clear();
  for (Node* n : Children()) children.push_back(n);
}

void Node::GetParents(NodeList_t& parents) const {
  MapLock lock(m_map);
  parents.clear();
  for (Node* n : m_dependents)
    if (!n->Hidden()) parents.push_back(n);
}

INodeMap* Node::GetNodeMap() const { return &m_map; }

void Node::InvalidateNode() {
  MapLock lock(m_map);
  m_map.NodeChanged(this, false);
}

CallbackHandleType Node::RegisterCallback(NodeCallback callback, ECallbackType type) {
  MapLock lock(m_map);
  const CallbackHandleType h = m_map.NextCallbackHandle();
  m_callbacks.push_back({h, std::move(callback), type});
  return h;
}

bool Node::DeregisterCallback(CallbackHandleType handle) {
  MapLock lock(m_map);
  auto it = std::find_if(m_callbacks.begin(), m_callbacks.end(), [handle](const Callback& c) { return c.handle == handle; });
  if (it == m_callbacks.end()) return false;
  m_callbacks.erase(it);
  return true;
}

void Node::FireCallbacks(ECallbackType type) {
  // Copy first: a callback may register or deregister callbacks.
  std::vector<NodeCallback> fns;
  for (const Callback& c : m_callbacks)
    if (c.type == type) fns.push_back(c.fn);
  for (auto& fn : fns) {
    try {
      fn(this);
    } catch (...) {
      // A callback's failure is its own; the change it reports has happened.
    }
  }
}

void Node::GetSelectedFeatures(FeatureList_t& features) const {
  features.clear();
  for (Node* n : m_selected)
    if (IValue* v = dynamic_cast<IValue*>(n)) features.push_back(v);
}

void Node::GetSelectingFeatures(FeatureList_t& features) const {
  features.clear();
  for (Node* n : m_selecting)
    if (IValue* v = dynamic_cast<IValue*>(n)) features.push_back(v);
}

int64_t Node::OpInt(const Operand& op, bool ignoreCache) const {
  if (op.node) return op.node->ReadInt(ignoreCache);
  return op.value.asInt();
}

double Node::OpFloat(const Operand& op, bool ignoreCache) const {
  if (op.node) return op.node->ReadFloat(ignoreCache);
  return op.value.asDouble();
}

EAccessMode Node::GetAccessMode() const {
  MapLock lock(m_map);
  EvalGuard guard(this, EvalGuard::Access);
  if (m_isImplemented.node && m_isImplemented.node->ReadInt(false) == 0) return NI;
  if (m_imposed == NI) return NI;
  EAccessMode mode = BaseAccess();
  if (mode == NI) return NI;
  if (m_isAvailable.node && m_isAvailable.node->ReadInt(false) == 0) return NA;
  if (m_isLocked.node && m_isLocked.node->ReadInt(false) != 0) mode = CombineAccess(mode, RO);
  return CombineAccess(mode, m_imposed);
}

bool Node::CacheValid() const {
  for (Node* n : Children())
    if (!n->CacheValid()) return false;
  return true;
}

int64_t Node::ReadInt(bool) { ThrowFor(this, "has no integer value"); }

void Node::WriteInt(int64_t, bool) { ThrowFor(this, "cannot be written as an integer", "AccessException"); }

void Node::Changed() { m_map.NodeChanged(this, true); }

void Node::CheckReadable() const {
  const EAccessMode m = GetAccessMode();
  if (!IsReadable(m)) ThrowFor(this, std::string("is not readable (access mode ") + AccessModeName(m) + ")", "AccessException");
}

void Node::CheckWritable() const {
  const EAccessMode m = GetAccessMode();
  if (!IsWritable(m)) ThrowFor(this, std::string("is not writable (access mode ") + AccessModeName(m) + ")", "AccessException");
}

}  // namespace platform::genapi::detail
