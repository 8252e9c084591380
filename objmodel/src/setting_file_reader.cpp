// Parses the XML text of a setting into a tree of elements and texts, before anything touches a list.
#include "setting_file_reader.h"

#include <string>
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
    if (++m_elements > kMaxSettingElements) {
      m_tooLarge = true;
      XML_StopParser(parser(), XML_FALSE);
      return;
    }
    SettingDocument::Node node;
    node.name = name;
    size_t count = 0;
    while (attributes[2 * count] != nullptr) ++count;
    node.attributes.reserve(count);
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2)
      node.attributes.emplace_back(a[0], unescapeXMLBytes(a[1]));
    m_open.push_back(static_cast<uint32_t>(m_doc.nodes.size()));
    m_doc.nodes.push_back(std::move(node));
    m_inText = false;
  }

  void OnEndElement(const XML_Char*) override {
    m_inText = false;
    if (m_open.empty() || m_tooLarge) return;
    m_doc.nodes[m_open.back()].subtreeEnd = static_cast<uint32_t>(m_doc.nodes.size());
    m_open.pop_back();
  }

  // The byte escape is undone once the whole text is there: expat may split a character's bytes
  // across two calls.
  void OnCharacterData(const XML_Char* text, int length) override {
    if (m_open.empty() || m_tooLarge) return;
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

  bool tooLarge() const { return m_tooLarge; }

 private:
  SettingDocument& m_doc;
  uint32_t m_elements = 0;
  bool m_tooLarge = false;  // more elements than one setting may hold: parsing was stopped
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
  if (text.size() > kMaxSettingBytes) {
    doc.xmlErrorCode = XML_ERROR_ABORTED;
    doc.xmlErrorText = "The setting has " + std::to_string(text.size()) + " bytes; one setting may hold at most " +
                       std::to_string(kMaxSettingBytes);
    return doc;
  }
  TreeBuilder builder(doc);
  if (!builder.Create()) {
    recordError(doc, XML_ERROR_NO_MEMORY, 0);
    return doc;
  }
  if (!builder.Parse(text.data(), text.size(), true)) {
    recordError(doc, builder.GetErrorCode(), static_cast<unsigned long>(builder.GetCurrentLineNumber()));
    if (builder.tooLarge()) {
      doc.xmlErrorText = "The setting holds more than " + std::to_string(kMaxSettingElements) +
                         " elements, the most one setting may hold";
      builder.closeOpenElements();
      doc.nodes.clear();
      return doc;
    }
  }
  builder.closeOpenElements();
  finishTextNodes(doc);
  return doc;
}

}  // namespace zo
