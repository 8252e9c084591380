// Reads a description file (XML text) into a node map.
#pragma once

#include <cstddef>
#include <string>

#include "platform/genapi/node_map.h"

namespace platform::genapi::detail {

class NodeMapImpl;

// Builds every node of the description into map and finishes it. A malformed file raises a
// GenericException naming the element or node at fault.
void LoadDescription(NodeMapImpl& map, const char* xml, size_t size);
// The XML inside zipped description data (the first ".xml" entry), bounded by the limits.
std::string UnzipDescription(const void* data, size_t size, const LoadLimits& limits);
std::string UnzipDescriptionFile(const std::string& path, const LoadLimits& limits);

}  // namespace platform::genapi::detail
