// Loading a description file into a node map, and the reference that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/genapi/interfaces.h"

namespace platform::genapi {

// Limits that bound what a description file can make the loader do.
struct LoadLimits {
  size_t maxXmlBytes = 64u << 20;
  size_t maxElements = 4u << 20;
  size_t maxDepth = 64;
  size_t maxTextBytes = 1u << 20;
  size_t maxFormulaLength = 64u << 10;
};

// Builds node maps from description data (XML text or zipped XML). The data is copied.
class CNodeMapFactory {
 public:
  CNodeMapFactory(EContentType contentType, const void* pData, size_t size,
                  ECacheUsage cacheUsage = CacheUsage_Automatic, bool suppressStrings = false);
  // Reads a file; zipped when its name ends in ".zip".
  explicit CNodeMapFactory(const std::string& fileName);
  // Parses now; a malformed description raises with the offending node's name. The caller owns
  // the result (or hands it to a CNodeMapRef).
  INodeMap* CreateNodeMap(const gcstring& deviceName = "Device", const LoadLimits& limits = {});

 private:
  EContentType m_type;
  std::string m_data;
};

// Owns a node map, shared by its copies; forwards to it.
class CNodeMapRef {
 public:
  explicit CNodeMapRef(const gcstring& deviceName = "Device");
  ~CNodeMapRef();
  CNodeMapRef(const CNodeMapRef&);
  CNodeMapRef& operator=(const CNodeMapRef&);

  void _LoadXMLFromFile(const gcstring& fileName);
  void _LoadXMLFromString(const gcstring& xml);
  void _LoadXMLFromZIPFile(const gcstring& zipFileName);
  void _LoadXMLFromZIPData(const void* pData, size_t size);
  // Takes ownership of a map made by CNodeMapFactory; RuntimeException when one is held already.
  void _Attach(INodeMap* nodeMap);
  void _Destroy();
  bool _IsValid() const { return m_map != nullptr; }

  bool _Connect(IPort* pPort, const gcstring& portName) const;
  bool _Connect(IPort* pPort) const;
  INode* _GetNode(const gcstring& name) const;
  void _GetNodes(NodeList_t& nodes) const;
  void _InvalidateNodes() const;
  void _Poll(int64_t elapsedTime);
  gcstring _GetDeviceName() const;
  INodeMap* _Ptr() const { return m_map.get(); }
  operator INodeMap*() const { return m_map.get(); }  // NOLINT: used as the node map itself

 private:
  INodeMap& map() const;
  gcstring m_deviceName;
  std::shared_ptr<INodeMap> m_map;
};

}  // namespace platform::genapi
