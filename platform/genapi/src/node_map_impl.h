// The node map: owns the nodes, finds them by name, locks, and spreads changes to dependents.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "node.h"
#include "platform/genapi/node_map.h"

namespace platform::genapi::detail {

class PortNode;

class NodeMapImpl : public INodeMap, public IDeviceInfo {
 public:
  explicit NodeMapImpl(std::string deviceName, LoadLimits limits = {});
  ~NodeMapImpl() override;

  // Loading. Named nodes can be found by name; a second node of a name is an error.
  Node* Add(std::unique_ptr<Node> node, bool named);
  Node* Find(const std::string& name) const;
  void Reserve(size_t nodes) {
    m_nodes.reserve(nodes);
    m_visible.reserve(nodes);
    m_byName.reserve(nodes);
  }
  // Resolves references, builds the dependency graph and rejects value cycles.
  void Finish();
  const LoadLimits& limits() const { return m_limits; }

  // INodeMap
  void GetNodes(NodeList_t& nodes) const override;
  INode* GetNode(const gcstring& name) const override;
  void InvalidateNodes() const override;
  bool Connect(IPort* port, const gcstring& portName) const override;
  bool Connect(IPort* port) const override;
  gcstring GetDeviceName() override { return m_deviceName; }
  const std::string& GetDeviceName_() const { return m_deviceName; }
  void Poll(int64_t elapsedTime) override;
  uint32_t GetNumNodes() const override { return static_cast<uint32_t>(m_visible.size()); }
  EAccessMode GetAccessMode() const override { return RO; }

  // IDeviceInfo
  gcstring GetModelName() override { return m_info.model; }
  gcstring GetVendorName() override { return m_info.vendor; }
  gcstring GetToolTip() override { return m_info.toolTip; }
  gcstring GetStandardNameSpace() override { return m_info.standardNameSpace; }
  void GetSchemaVersion(Version_t& v) override { v = m_info.schema; }
  void GetDeviceVersion(Version_t& v) override { v = m_info.device; }
  gcstring GetProductGuid() override { return m_info.productGuid; }
  gcstring GetVersionGuid() override { return m_info.versionGuid; }

  struct Info {
    std::string model, vendor, toolTip, standardNameSpace, productGuid, versionGuid;
    Version_t schema, device;
  } m_info;

  // A node's value changed: dependents lose their caches (the node itself too unless keepOwn)
  // and all of them are queued for their callbacks, which run when the outermost lock ends.
  void NodeChanged(Node* node, bool keepOwn);
  uint32_t NewMark() { return ++m_mark; }
  const std::vector<PortNode*>& ports() const { return m_ports; }

  // Guards every public call. Bound to no thread; recursive.
  void Lock() const;
  void Unlock() const;
  CallbackHandleType NextCallbackHandle() { return ++m_lastCallback; }

 private:
  void FlushInside() const;
  void CheckValueCycles();

  std::string m_deviceName;
  LoadLimits m_limits;
  std::vector<std::unique_ptr<Node>> m_nodes;
  std::vector<Node*> m_visible;
  std::unordered_map<std::string, Node*> m_byName;
  std::vector<PortNode*> m_ports;
  uint32_t m_mark = 0;
  CallbackHandleType m_lastCallback = 0;

  mutable std::recursive_mutex m_mutex;  // guards all nodes and the queues below
  mutable int m_depth = 0;
  mutable std::vector<Node*> m_pending;  // changed nodes whose callbacks have not run
  mutable std::vector<Node*> m_pendingOutside;
};

// Holds the map's lock for one public call; runs the queued callbacks at the outermost exit.
class MapLock {
 public:
  explicit MapLock(const NodeMapImpl& map) : m_map(map) { m_map.Lock(); }
  ~MapLock() { m_map.Unlock(); }
  MapLock(const MapLock&) = delete;
  MapLock& operator=(const MapLock&) = delete;

 private:
  const NodeMapImpl& m_map;
};

}  // namespace platform::genapi::detail
