// The node map: name lookup, finishing a load, change propagation, callbacks, polling, and the
// public reference and factory over it.
#include "platform/genapi/node_map.h"

#include <fstream>
#include <iterator>

#include "loader.h"
#include "node_map_impl.h"
#include "register_nodes.h"

namespace platform::genapi::detail {

NodeMapImpl::NodeMapImpl(std::string deviceName, LoadLimits limits)
    : m_deviceName(std::move(deviceName)), m_limits(limits) {}

NodeMapImpl::~NodeMapImpl() = default;

Node* NodeMapImpl::Add(std::unique_ptr<Node> node, bool named) {
  Node* n = node.get();
  if (m_nodes.size() >= m_limits.maxElements) throw RuntimeException("Description has too many nodes");
  if (named) {
    if (!m_byName.emplace(n->GetName(), n).second) ThrowFor(n, "is defined twice", "PropertyException");
    m_visible.push_back(n);
  }
  if (auto* port = dynamic_cast<PortNode*>(n)) m_ports.push_back(port);
  m_nodes.push_back(std::move(node));
  return n;
}

Node* NodeMapImpl::Find(const std::string& name) const {
  auto it = m_byName.find(name);
  return it == m_byName.end() ? nullptr : it->second;
}

void NodeMapImpl::Finish() {
  for (auto& n : m_nodes) n->Resolve();
  for (auto& n : m_nodes) {
    for (Node* c : n->Children()) c->m_dependents.push_back(n.get());
    for (Node* inv : n->m_invalidators) inv->m_invalidates.push_back(n.get());
    for (Node* s : n->m_selected) s->m_selecting.push_back(n.get());
  }
  CheckValueCycles();
}

// Value, address and formula references must form no cycle; access references are guarded
// when they are evaluated.
void NodeMapImpl::CheckValueCycles() {
  enum : uint32_t { White = 0, Grey = 1, Black = 2 };
  for (auto& n : m_nodes) n->m_mark = White;
  struct Frame {
    Node* node;
    std::vector<Node*> children;
    size_t next;
  };
  for (auto& start : m_nodes) {
    if (start->m_mark != White) continue;
    std::vector<Frame> stack;
    stack.push_back({start.get(), start->ValueChildren(), 0});
    start->m_mark = Grey;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.children.size()) {
        f.node->m_mark = Black;
        stack.pop_back();
        continue;
      }
      Node* c = f.children[f.next++];
      if (c->m_mark == Grey) ThrowFor(c, "is part of a cycle of value references (through '" + f.node->GetName() + "')", "PropertyException");
      if (c->m_mark == White) {
        c->m_mark = Grey;
        stack.push_back({c, c->ValueChildren(), 0});
      }
    }
  }
  m_mark = Black;
}

void NodeMapImpl::NodeChanged(Node* node, bool keepOwn) {
  const uint32_t mark = NewMark();
  std::vector<Node*> queue{node};
  node->m_mark = mark;
  for (size_t i = 0; i < queue.size(); ++i) {
    Node* n = queue[i];
    if (n != node || !keepOwn) n->DropCache();
    if (n->HasCallbacks() && !n->m_queued) {
      n->m_queued = true;
      m_pending.push_back(n);
    }
    for (auto* list : {&n->m_dependents, &n->m_invalidates})
      for (Node* d : *list)
        if (d->m_mark != mark) {
          d->m_mark = mark;
          queue.push_back(d);
        }
  }
}

void NodeMapImpl::Lock() const {
  m_mutex.lock();
  ++m_depth;
}

void NodeMapImpl::FlushInside() const {
  // A callback may change nodes again; the rounds are bounded so two callbacks that keep
  // writing each other's nodes cannot hold the map for ever.
  for (int round = 0; round < 64 && !m_pending.empty(); ++round) {
    std::vector<Node*> batch;
    batch.swap(m_pending);
    for (Node* n : batch) {
      n->m_queued = false;
      n->FireCallbacks(cbPostInsideLock);
      if (!n->m_queuedOutside) {
        n->m_queuedOutside = true;
        m_pendingOutside.push_back(n);
      }
    }
  }
  for (Node* n : m_pending) n->m_queued = false;
  m_pending.clear();
}

void NodeMapImpl::Unlock() const {
  if (m_depth == 1) FlushInside();
  std::vector<Node*> outside;
  if (--m_depth == 0) {
    outside.swap(m_pendingOutside);
    for (Node* n : outside) n->m_queuedOutside = false;
  }
  m_mutex.unlock();
  for (Node* n : outside) n->FireCallbacks(cbPostOutsideLock);
}

void NodeMapImpl::GetNodes(NodeList_t& nodes) const {
  MapLock lock(*this);
  nodes.assign(m_visible.begin(), m_visible.end());
}

INode* NodeMapImpl::GetNode(const gcstring& name) const {
  auto it = m_byName.find(name);  // the table is fixed after loading: no lock needed
  return it == m_byName.end() ? nullptr : it->second;
}

void NodeMapImpl::InvalidateNodes() const {
  MapLock lock(*this);
  for (const auto& n : m_nodes) {
    n->DropCache();
    if (n->HasCallbacks() && !n->m_queued) {
      n->m_queued = true;
      m_pending.push_back(n.get());
    }
  }
}

bool NodeMapImpl::Connect(IPort* port, const gcstring& portName) const {
  MapLock lock(*this);
  auto* node = dynamic_cast<PortNode*>(Find(portName));
  if (!node) return false;
  node->Connect(port);
  for (const auto& n : m_nodes) n->DropCache();
  return true;
}

bool NodeMapImpl::Connect(IPort* port) const {
  if (Find("Device")) return Connect(port, "Device");
  PortNode* only = nullptr;
  for (PortNode* p : m_ports) {
    if (p->IsChunkPort() || p->IsEventPort()) continue;
    if (only) return false;
    only = p;
  }
  return only && Connect(port, only->GetName());
}

void NodeMapImpl::Poll(int64_t elapsedTime) {
  MapLock lock(*this);
  for (const auto& n : m_nodes) {
    if (n->m_pollingTime <= 0) continue;
    n->m_pollElapsed += elapsedTime;
    if (n->m_pollElapsed < n->m_pollingTime) continue;
    n->m_pollElapsed = 0;
    if (n->m_blockPolling.node && n->m_blockPolling.node->ReadInt(false) != 0) continue;
    NodeChanged(n.get(), false);
  }
}

}  // namespace platform::genapi::detail

namespace platform::genapi {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RuntimeException("Cannot open the description file " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool EndsWithZip(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".zip";
}

std::shared_ptr<INodeMap> LoadMap(const std::string& deviceName, const std::string& xml, const LoadLimits& limits) {
  auto map = std::make_shared<detail::NodeMapImpl>(deviceName, limits);
  detail::LoadDescription(*map, xml.data(), xml.size());
  return map;
}

}  // namespace

CNodeMapFactory::CNodeMapFactory(EContentType contentType, const void* pData, size_t size, ECacheUsage, bool)
    : m_type(contentType) {
  if (!pData && size) throw InvalidArgumentException("Description data is null");
  const char* p = static_cast<const char*>(pData);
  // Plain XML ends at its first zero byte.
  m_data.assign(p, contentType == ContentType_Xml ? std::find(p, p + size, '\0') : p + size);
}

CNodeMapFactory::CNodeMapFactory(const std::string& fileName)
    : m_type(EndsWithZip(fileName) ? ContentType_ZippedXml : ContentType_Xml), m_data(ReadFile(fileName)) {}

INodeMap* CNodeMapFactory::CreateNodeMap(const gcstring& deviceName, const LoadLimits& limits) {
  auto map = std::make_unique<detail::NodeMapImpl>(deviceName, limits);
  if (m_type == ContentType_ZippedXml) {
    const std::string xml = detail::UnzipDescription(m_data.data(), m_data.size(), limits);
    detail::LoadDescription(*map, xml.data(), xml.size());
  } else {
    detail::LoadDescription(*map, m_data.data(), m_data.size());
  }
  return map.release();
}

CNodeMapRef::CNodeMapRef(const gcstring& deviceName) : m_deviceName(deviceName) {}
CNodeMapRef::~CNodeMapRef() = default;
CNodeMapRef::CNodeMapRef(const CNodeMapRef&) = default;
CNodeMapRef& CNodeMapRef::operator=(const CNodeMapRef&) = default;

void CNodeMapRef::_Attach(INodeMap* nodeMap) {
  if (m_map) {
    delete nodeMap;
    throw RuntimeException("Node map already created");
  }
  m_map.reset(nodeMap);
}

void CNodeMapRef::_LoadXMLFromFile(const gcstring& fileName) {
  if (m_map) throw RuntimeException("Node map already created");
  if (EndsWithZip(fileName)) {
    _LoadXMLFromZIPFile(fileName);
    return;
  }
  m_map = LoadMap(m_deviceName, ReadFile(fileName), {});
}

void CNodeMapRef::_LoadXMLFromString(const gcstring& xml) {
  if (m_map) throw RuntimeException("Node map already created");
  m_map = LoadMap(m_deviceName, xml, {});
}

void CNodeMapRef::_LoadXMLFromZIPFile(const gcstring& zipFileName) {
  if (m_map) throw RuntimeException("Node map already created");
  m_map = LoadMap(m_deviceName, detail::UnzipDescriptionFile(zipFileName, {}), {});
}

void CNodeMapRef::_LoadXMLFromZIPData(const void* pData, size_t size) {
  if (m_map) throw RuntimeException("Node map already created");
  m_map = LoadMap(m_deviceName, detail::UnzipDescription(pData, size, {}), {});
}

void CNodeMapRef::_Destroy() { m_map.reset(); }

INodeMap& CNodeMapRef::map() const {
  if (!m_map) throw LogicalErrorException("NULL pointer dereferenced: the node map reference holds no node map");
  return *m_map;
}

bool CNodeMapRef::_Connect(IPort* pPort, const gcstring& portName) const { return map().Connect(pPort, portName); }
bool CNodeMapRef::_Connect(IPort* pPort) const { return map().Connect(pPort); }
INode* CNodeMapRef::_GetNode(const gcstring& name) const { return map().GetNode(name); }
void CNodeMapRef::_GetNodes(NodeList_t& nodes) const { map().GetNodes(nodes); }
void CNodeMapRef::_InvalidateNodes() const { map().InvalidateNodes(); }
void CNodeMapRef::_Poll(int64_t elapsedTime) { map().Poll(elapsedTime); }
gcstring CNodeMapRef::_GetDeviceName() const { return m_map ? m_map->GetDeviceName() : m_deviceName; }

}  // namespace platform::genapi
