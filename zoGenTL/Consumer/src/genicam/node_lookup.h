// Node lookups by feature name that tolerate missing features and older feature names.
#pragma once

#include <string>
#include <vector>

#include "platform/genapi/interfaces.h"
#include "platform/genapi/node_map.h"

namespace zo {

// "Implemented": the node exists and its access mode is not NI. None of these raise for a missing
// node; they give null.
platform::genapi::INode* GetImplementedNode(const platform::genapi::CNodeMapRef& nodeMap, const std::string& name);
// name, else (alternative empty) name + "Abs", else alternative.
platform::genapi::INode* GetNodeWithAbsFallback(const platform::genapi::CNodeMapRef& nodeMap, const std::string& name,
                                                const std::string& alternative = std::string());
// name, else the first implemented of alternatives, in order.
platform::genapi::INode* GetNodeWithAlternatives(const platform::genapi::CNodeMapRef& nodeMap, const std::string& name,
                                                 const std::vector<std::string>& alternatives);
// The entry of name, else of alternative, of an enumeration that is writable; null otherwise.
platform::genapi::IEnumEntry* GetEnumEntryWithFallback(platform::genapi::IEnumeration* enumeration,
                                                       const std::string& name, const std::string& alternative);

}  // namespace zo
