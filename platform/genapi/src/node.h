// The node classes behind the interfaces: common state, access, invalidation and callbacks.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "element.h"
#include "formula.h"
#include "platform/genapi/interfaces.h"

namespace platform::genapi::detail {

class Node;
class NodeMapImpl;
class PortNode;

// A constant or a reference to a node ("Min" or "pMin"), resolved after loading.
struct Operand {
  bool present = false;
  std::string ref;
  Node* node = nullptr;
  Number value;
  std::string text;  // the constant as written (for strings)
};

// Raises with the node's name in front of the message.
[[noreturn]] void ThrowFor(const Node* node, const std::string& what, const char* kind = "LogicalErrorException");

// Guards one evaluation step of a node: a node re-entered through its own references is a
// cycle, and chains deeper than the limit are refused, so no description recurses for ever.
class EvalGuard {
 public:
  enum Kind { Value, Access, Caching };
  EvalGuard(const Node* node, Kind kind);
  ~EvalGuard();
  EvalGuard(const EvalGuard&) = delete;
  EvalGuard& operator=(const EvalGuard&) = delete;

 private:
  const Node* m_node;
  Kind m_kind;
};

class Node : public virtual INode, public virtual ISelector {
 public:
  Node(NodeMapImpl& map, std::string name) : m_map(map), m_name(std::move(name)) {}
  ~Node() override = default;

  // Loading: the element's own children, then names resolved to nodes once all exist.
  void Parse(const Element& element);
  virtual void Resolve();
  // After Resolve: the nodes this one reads for its value, address or access (no duplicates).
  std::vector<Node*> Children() const;

  // INode
  gcstring GetName(bool FullQualified = false) const override;
  gcstring GetNameSpace() const override { return m_nameSpace; }
  EVisibility GetVisibility() const override { return m_visibility; }
  ECachingMode GetCachingMode() const override;
  bool IsCachable() const override { return GetCachingMode() != NoCache; }
  int64_t GetPollingTime() const override { return m_pollingTime; }
  gcstring GetToolTip() const override { return m_toolTip; }
  gcstring GetDescription() const override { return m_description; }
  gcstring GetDisplayName() const override { return m_displayName.empty() ? m_name : m_displayName; }
  gcstring GetDeviceName() const override;
  gcstring GetEventID() const override { return m_eventId; }
  gcstring GetDocuURL() const override { return m_docuUrl; }
  bool IsStreamable() const override { return m_streamable; }
  bool IsDeprecated() const override { return m_deprecated; }
  bool IsFeature() const override { return m_isFeature; }
  void GetChildren(NodeList_t& children) const override;
  void GetParents(NodeList_t& parents) const override;
  void InvalidateNode() override;
  INodeMap* GetNodeMap() const override;
  CallbackHandleType RegisterCallback(NodeCallback callback, ECallbackType type) override;
  bool DeregisterCallback(CallbackHandleType handle) override;
  INode* GetAlias() const override { return m_alias.node; }
  EAccessMode GetAccessMode() const override;

  // ISelector
  bool IsSelector() const override { return !m_selected.empty(); }
  void GetSelectedFeatures(FeatureList_t& features) const override;
  void GetSelectingFeatures(FeatureList_t& features) const override;

  // Numeric access used between nodes (pValue, pMin, formula variables, ...), no access checks.
  virtual bool NumericIsInt() const { return true; }
  virtual int64_t ReadInt(bool ignoreCache);
  virtual double ReadFloat(bool ignoreCache) { return static_cast<double>(ReadInt(ignoreCache)); }
  virtual void WriteInt(int64_t value, bool verify);
  virtual void WriteFloat(double value, bool verify) { WriteInt(DoubleToInt64(value), verify); }
  virtual int64_t MinInt() { return INT64_MIN; }
  virtual int64_t MaxInt() { return INT64_MAX; }
  virtual int64_t IncInt() { return 1; }
  virtual double MinFloat() { return static_cast<double>(MinInt()); }
  virtual double MaxFloat() { return static_cast<double>(MaxInt()); }
  virtual bool HasIncFloat() { return false; }
  virtual double IncFloat() { return 0; }
  virtual std::vector<int64_t> ValidInts() { return {}; }
  virtual std::vector<double> ValidFloats() { return {}; }
  // Caching of the node: its own, else the weakest of the nodes its value comes from.
  ECachingMode EffectiveCaching() const;
  Number ReadNumber(bool ignoreCache) {
    return NumericIsInt() ? Number::ofInt(ReadInt(ignoreCache)) : Number::ofDouble(ReadFloat(ignoreCache));
  }
  // The access of the node type itself, before pIsImplemented, pIsAvailable, pIsLocked and ImposedAccessMode.
  virtual EAccessMode BaseAccess() const { return RW; }
  // True when reading would not touch the port.
  virtual bool CacheValid() const;
  // Drops cached register contents (the node's value may have changed).
  virtual void DropCache() {}
  virtual bool Hidden() const { return false; }
  bool HasCallbacks() const { return !m_callbacks.empty(); }
  void MarkFeature() { m_isFeature = true; }
  void AddInvalidators(const std::vector<std::string>& names) {
    for (const auto& n : names)
      if (n != m_name) m_invalidatorNames.push_back(n);
  }
  bool m_queued = false;          // waiting for its cbPostInsideLock callbacks
  bool m_queuedOutside = false;   // waiting for its cbPostOutsideLock callbacks
  void FireCallbacks(ECallbackType type);

  // Graph built after Resolve.
  std::vector<Node*> m_dependents;       // nodes that read this one
  std::vector<Node*> m_invalidates;      // nodes naming this one as pInvalidator
  std::vector<Node*> m_selecting;        // nodes naming this one in pSelected
  int64_t m_pollElapsed = 0;
  uint32_t m_mark = 0;                   // visit mark of the map's graph walks
  mutable int m_valueBusy = 0;
  mutable int m_accessBusy = 0;
  mutable int m_cachingBusy = 0;

 protected:
  // One child element of the type; false when the type does not know it.
  virtual bool ParseElement(const Element& e) { (void)e; return false; }
  // Every name reference of the node, for Resolve and Children.
  virtual void Operands(std::vector<Operand*>& out) { (void)out; }
  // Node references that are not operands (pFeature lists, variables).
  virtual void ExtraChildren(std::vector<Node*>& out) const { (void)out; }
 public:
  // The nodes the value or address comes from (no access references).
  std::vector<Node*> ValueChildren() const;
 protected:
  void ResolveOperand(Operand& op);
  Node* Lookup(const std::string& name, const char* what);
  int64_t OpInt(const Operand& op, bool ignoreCache) const;
  double OpFloat(const Operand& op, bool ignoreCache) const;
  // Tells the map that this node's value changed: dependents are invalidated and notified.
  void Changed();
  void CheckReadable() const;
  void CheckWritable() const;
  // Value text of an element, parsed as a constant or a reference.
  void SetOperand(Operand& op, const Element& e, bool isReference);
  int64_t ParseInt(const std::string& text, const char* what) const;
  double ParseFloat(const std::string& text, const char* what) const;
  bool ParseYesNo(const std::string& text, const char* what) const;

  NodeMapImpl& m_map;
  std::string m_name;
  std::string m_nameSpace = "Custom";
  std::string m_toolTip, m_description, m_displayName, m_docuUrl, m_eventId;
  EVisibility m_visibility = Beginner;
  ECachingMode m_caching = _UndefinedCachingMode;
  int64_t m_pollingTime = -1;
  bool m_streamable = false;
  bool m_deprecated = false;
  bool m_isFeature = false;
  EAccessMode m_imposed = RW;
  ERepresentation m_representation = _UndefinedRepresentation;
  std::string m_unit;
  EDisplayNotation m_notation = fnAutomatic;
  int64_t m_precision = 6;
  Operand m_isImplemented, m_isAvailable, m_isLocked, m_blockPolling, m_alias, m_error;
  std::vector<std::string> m_invalidatorNames, m_selectedNames;
  std::vector<Node*> m_invalidators, m_selected;

  struct Callback {
    CallbackHandleType handle;
    NodeCallback fn;
    ECallbackType type;
  };
  std::vector<Callback> m_callbacks;

  friend class NodeMapImpl;
};

EAccessMode CombineAccess(EAccessMode a, EAccessMode b);
ERepresentation ParseRepresentation(const std::string& text);

}  // namespace platform::genapi::detail
