// Parses the XML text of a setting into a tree of elements and texts, before anything touches a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zo {

// One parsed document. Nodes are stored in document order (pre-order); a node's subtree is the
// range [its index, subtreeEnd). Walking it needs no recursion, however deep the document nests.
struct SettingDocument {
  enum class NodeKind { Element, Text };
  struct Node {
    NodeKind kind = NodeKind::Element;
    std::string name;  // element name, or the character data of a text node
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order
    uint32_t subtreeEnd = 0;
  };

  std::vector<Node> nodes;
  int xmlErrorCode = 0;  // expat's error code, 0 when the text is well-formed
  std::string xmlErrorText;
  unsigned long errorLine = 0;

  bool wellFormed() const { return xmlErrorCode == 0; }
  bool hasElement() const { return !nodes.empty(); }
};

// What one setting may hold: beyond either bound the document is refused as not well-formed, with an
// error text that names the bound (everything a setting holds is read under the process-wide lock).
// 2^21 elements are far above any driver's tree (a few thousand properties and values); 256 MiB leave
// room for the binary calibration images of the pixel corrections.
inline constexpr uint32_t kMaxSettingElements = 1u << 21;
inline constexpr size_t kMaxSettingBytes = size_t(256) << 20;

// Attribute and text values come back with the writer's byte escape undone. Linear in the text's length.
SettingDocument parseSettingDocument(std::string_view text);

}  // namespace zo
