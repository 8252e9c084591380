// Node lookups by feature name that tolerate missing features and older feature names.
#include "node_lookup.h"

namespace zo {

namespace gapi = platform::genapi;

// Looks up features by name and gives null for a node that is missing or not implemented. The
// fallback lookups go through GetImplementedNode, so a name that is present but not implemented
// does not stop the search.
gapi::INode* GetImplementedNode(const gapi::CNodeMapRef& nodeMap, const std::string& name) {
  gapi::INode* node = nodeMap._GetNode(name);
  return gapi::IsImplemented(node) ? node : nullptr;
}

gapi::INode* GetNodeWithAbsFallback(const gapi::CNodeMapRef& nodeMap, const std::string& name,
                                    const std::string& alternative) {
  if (gapi::INode* node = GetImplementedNode(nodeMap, name)) return node;
  // "Gain" with no alternative given is tried as "GainAbs"; a given alternative is used as it
  // stands, without the suffix.
  return GetImplementedNode(nodeMap, alternative.empty() ? name + "Abs" : alternative);
}

gapi::INode* GetNodeWithAlternatives(const gapi::CNodeMapRef& nodeMap, const std::string& name,
                                     const std::vector<std::string>& alternatives) {
  if (gapi::INode* node = GetImplementedNode(nodeMap, name)) return node;
  for (const auto& alternative : alternatives)
    if (gapi::INode* node = GetImplementedNode(nodeMap, alternative)) return node;
  return nullptr;
}

gapi::IEnumEntry* GetEnumEntryWithFallback(gapi::IEnumeration* enumeration, const std::string& name,
                                           const std::string& alternative) {
  if (!enumeration || !gapi::IsWritable(enumeration)) return nullptr;
  // Only the enumeration has to be writable; the entry's own access mode is not checked.
  if (gapi::IEnumEntry* entry = enumeration->GetEntryByName(name)) return entry;
  return enumeration->GetEntryByName(alternative);
}

}  // namespace zo
