// Parses the XML text of a setting into a tree of elements and texts, before anything touches a list.
#include "setting_file_reader.h"

#include <utility>

#include "setting_xml_escape.h"
#include "support/expat_impl.h"

namespace zo {
namespace {

// Builds the node array from the parser's events. Bound to the parsing thread.
class TreeBuilder : public CExpatImpl {
 public:
  explicit TreeBuilder(SettingDocument& doc) : m_doc(doc) {}

  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override {
    SettingDocument::Node node;
    node.name = name;
    node.attributes.reserve(8);
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2)
      node.attributes.emplace_back(a[0], unescapeXMLBytes(a[1]));
    m_open.push_back(static_cast<uint32_t>(m_doc.nodes.size()));
    m_doc.nodes.push_back(std::move(node));
    m_inText = false;
  }

  void OnEndElement(const XML_Char*) override {
    m_inText = false;
    if (m_open.empty()) return;
    m_doc.nodes[m_open.back()].subtreeEnd = static_cast<uint32_t>(m_doc.nodes.size());
    m_open.pop_back();
  }

  // The byte escape is undone once the whole text is there: expat may split a character's bytes
  // across two calls.
  void OnCharacterData(const XML_Char* text, int length) override {
    if (m_open.empty()) return;
    auto& nodes = m_doc.nodes;
    if (!m_inText) {
      SettingDocument::Node node;
      node.kind = SettingDocument::NodeKind::Text;
      nodes.push_back(std::move(node));
      m_inText = true;
    }
    nodes.back().name.append(text, static_cast<size_t>(length));
    nodes.back().subtreeEnd = static_cast<uint32_t>(nodes.size());
  }

  // Elements left open by an error end with the document.
  void closeOpenElements() {
    for (const uint32_t index : m_open)
      m_doc.nodes[index].subtreeEnd = static_cast<uint32_t>(m_doc.nodes.size());
    m_open.clear();
  }

 private:
  SettingDocument& m_doc;
  std::vector<uint32_t> m_open;  // indices of the elements not yet closed
  bool m_inText = false;         // the last node is a text node that may still grow
};

void finishTextNodes(SettingDocument& doc) {
  for (auto& node : doc.nodes)
    if (node.kind == SettingDocument::NodeKind::Text) node.name = unescapeXMLBytes(node.name);
}

void recordError(SettingDocument& doc, XML_Error error, unsigned long line) {
  doc.xmlErrorCode = error;
  doc.xmlErrorText = CExpatImpl::GetErrorString(error);
  doc.errorLine = line;
}

}  // namespace

SettingDocument parseSettingDocument(std::string_view text) {
  SettingDocument doc;
  TreeBuilder builder(doc);
  if (!builder.Create()) {
    recordError(doc, XML_ERROR_NO_MEMORY, 0);
    return doc;
  }
  if (!builder.Parse(text.data(), text.size(), true))
    recordError(doc, builder.GetErrorCode(), static_cast<unsigned long>(builder.GetCurrentLineNumber()));
  builder.closeOpenElements();
  finishTextNodes(doc);
  return doc;
}

}  // namespace zo
