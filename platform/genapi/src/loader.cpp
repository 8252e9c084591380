// Description loader: expat into a bounded element tree, then one node per element.
#include "loader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "element.h"
#include "faces.h"
#include "formula_nodes.h"
#include "node_map_impl.h"
#include "register_nodes.h"
#include "support/expat_impl.h"
#include "support/zip_reader.h"

namespace platform::genapi::detail {

namespace {

// Collects the elements; every count and length is checked against the limits as it grows.
class TreeBuilder : public zo::CExpatImpl {
 public:
  explicit TreeBuilder(const LoadLimits& limits) : m_limits(limits) {}

  // Both limits are inclusive: with maxElements at 1000 the 1001st element fails, and with
  // maxDepth at 3 a fourth open level fails. The checks come before the element is created, so the
  // tree does not outgrow them.
  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override {
    if (++m_elements > m_limits.maxElements) fail("more than " + std::to_string(m_limits.maxElements) + " elements");
    if (m_stack.size() >= m_limits.maxDepth) fail("elements nested deeper than " + std::to_string(m_limits.maxDepth));
    Element* e = nullptr;
    if (m_stack.empty()) {
      e = &m_root;
    } else {
      // Growing children may move the earlier siblings, but those are closed and no longer on
      // m_stack, so the pointers held there stay valid.
      m_stack.back()->children.emplace_back();
      e = &m_stack.back()->children.back();
    }
    e->name = name;
    // Expat passes names and values alternately and ends the array with a null pointer.
    for (const XML_Char** a = attributes; a && a[0]; a += 2) e->attrs.emplace_back(a[0], a[1]);
    m_stack.push_back(e);
  }

  void OnEndElement(const XML_Char*) override {
    Element* e = m_stack.back();
    // Trimming has to wait for the end tag, because blanks at the edge of one piece of text may
    // lie in the middle of the whole.
    trim(e->text);
    m_stack.pop_back();
  }

  void OnCharacterData(const XML_Char* data, int length) override {
    if (m_stack.empty()) return;
    std::string& t = m_stack.back()->text;
    // Expat may deliver one text in several pieces, so the limit applies to the accumulated
    // length. Text before and after a child element ends up in the same string.
    if (t.size() + static_cast<size_t>(length) > m_limits.maxTextBytes)
      fail("text of <" + m_stack.back()->name + "> longer than " + std::to_string(m_limits.maxTextBytes) + " bytes");
    t.append(data, static_cast<size_t>(length));
  }

  Element& root() { return m_root; }
  size_t elements() const { return m_elements; }

 private:
  [[noreturn]] void fail(const std::string& why) {
    throw RuntimeException("Description line " + std::to_string(GetCurrentLineNumber()) + ": " + why);
  }
  static void trim(std::string& t) {
    // Text made only of blanks, such as the line breaks between child elements, becomes empty. For
    // "  0x10 " the first kept index is 2 and the last is 5, so four characters remain.
    const size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
      t.clear();
      return;
    }
    t = t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
  }

  // Held by reference, so the limits must outlive the builder.
  const LoadLimits& m_limits;
  Element m_root;
  // The path of open elements from the root to the current one; the elements belong to the tree,
  // not to this stack.
  std::vector<Element*> m_stack;
  size_t m_elements = 0;
};

// Maps an element name, compared case-sensitively, to its node class. Null means the element
// describes no known node, and AddNodes skips it.
std::unique_ptr<Node> MakeNode(NodeMapImpl& map, const std::string& kind, const std::string& name) {
  if (kind == "Category") return std::make_unique<CategoryNode>(map, name);
  if (kind == "Integer") return std::make_unique<IntegerNode>(map, name);
  if (kind == "IntReg") return std::make_unique<IntRegNode>(map, name);
  if (kind == "MaskedIntReg") return std::make_unique<MaskedIntRegNode>(map, name);
  if (kind == "Float") return std::make_unique<FloatNode>(map, name);
  if (kind == "FloatReg") return std::make_unique<FloatRegNode>(map, name);
  if (kind == "SwissKnife") return std::make_unique<SwissKnifeNode>(map, name);
  if (kind == "IntSwissKnife") return std::make_unique<IntSwissKnifeNode>(map, name);
  if (kind == "Converter") return std::make_unique<ConverterNode>(map, name);
  if (kind == "IntConverter") return std::make_unique<IntConverterNode>(map, name);
  if (kind == "Enumeration") return std::make_unique<EnumerationNode>(map, name);
  if (kind == "Boolean") return std::make_unique<BooleanNode>(map, name);
  if (kind == "Command") return std::make_unique<CommandNode>(map, name);
  if (kind == "String") return std::make_unique<StringNode>(map, name);
  if (kind == "StringReg") return std::make_unique<StringRegNode>(map, name);
  if (kind == "Register") return std::make_unique<RegisterNode>(map, name);
  if (kind == "Port") return std::make_unique<PortNode>(map, name);
  if (kind == "Node") return std::make_unique<PlainNode>(map, name, RO);
  // Legacy IIDC and vendor node kinds: loaded so that references resolve, not evaluated.
  if (kind == "ConfRom" || kind == "TextDesc" || kind == "IntKey" || kind == "AdvFeatureLock" || kind == "SmartFeature")
    return std::make_unique<PlainNode>(map, name, NI);
  return nullptr;
}

const std::string& RequireName(const Element& e) {
  static const std::string empty;
  const std::string* name = e.attr("Name");
  if (!name || name->empty()) throw PropertyException("<" + e.name + "> without a Name");
  return *name;
}

// A StructReg is a register shared by StructEntry bit fields; each entry is a MaskedIntReg.
void AddStructReg(NodeMapImpl& map, const Element& e) {
  // Holds the attributes and everything but the entries, to be parsed into each entry in turn. A
  // StructReg with an Address, a Length and three StructEntry elements yields three nodes that
  // each parse that Address and Length, and no node for the StructReg itself.
  Element common;
  common.name = e.name;
  common.attrs = e.attrs;
  for (const Element& c : e.children)
    if (c.name != "StructEntry") common.children.push_back(c);
  auto cache = std::make_shared<RegisterCache>();
  std::vector<std::string> names;
  std::vector<MaskedIntRegNode*> entries;
  for (const Element& c : e.children) {
    if (c.name != "StructEntry") continue;
    auto entry = std::make_unique<MaskedIntRegNode>(map, RequireName(c));
    // The shared elements go first, then the entry's own.
    entry->Parse(common);
    entry->Parse(c);
    entry->ShareCache(cache);
    // The names are collected here and applied in a second loop, because the list is complete only
    // after the last entry.
    names.push_back(RequireName(c));
    // The map takes over the node, so the plain pointer is what remains for the second loop. The
    // cast fits because the node was created as a MaskedIntRegNode above.
    entries.push_back(static_cast<MaskedIntRegNode*>(map.Add(std::move(entry), true)));
  }
  // Entries share their register: a write to one changes what the others read.
  for (MaskedIntRegNode* entry : entries) entry->AddInvalidators(names);
}

// Flattens groups: their children land in the same map, and the Group itself becomes no node. The
// root is depth 0, so 16 nested groups load and a 17th throws, which bounds the recursion.
void AddNodes(NodeMapImpl& map, const Element& parent, int depth) {
  if (depth > 16) throw PropertyException("Groups nested deeper than 16");
  for (const Element& e : parent.children) {
    if (e.name == "Group") {
      AddNodes(map, e, depth + 1);
      continue;
    }
    if (e.name == "StructReg") {
      AddStructReg(map, e);
      continue;
    }
    // The name is required before the kind is known, so an element of an unknown kind must have
    // one as well.
    std::unique_ptr<Node> node = MakeNode(map, e.name, RequireName(e));
    if (!node) continue;  // elements of later schema versions that describe no node
    // Parsing comes before adding: if it throws, the node is destroyed here and does not enter the
    // map.
    node->Parse(e);
    map.Add(std::move(node), true);
  }
}

// A missing attribute or one without leading digits gives 0. Base 10 is explicit, so "010" reads
// as 10 and not as octal 8.
uint16_t VersionPart(const Element& root, const char* key) {
  const std::string* v = root.attr(key);
  if (!v) return 0;
  return static_cast<uint16_t>(std::strtoul(v->c_str(), nullptr, 10));
}

void ReadDeviceInfo(NodeMapImpl& map, const Element& root) {
  // A missing attribute becomes an empty string, so none of these texts is required.
  auto text = [&root](const char* key) {
    const std::string* v = root.attr(key);
    return v ? *v : std::string();
  };
  auto& info = map.m_info;
  info.model = text("ModelName");
  info.vendor = text("VendorName");
  info.toolTip = text("ToolTip");
  info.standardNameSpace = text("StandardNameSpace");
  info.productGuid = text("ProductGuid");
  info.versionGuid = text("VersionGuid");
  info.schema = {VersionPart(root, "SchemaMajorVersion"), VersionPart(root, "SchemaMinorVersion"),
                 VersionPart(root, "SchemaSubMinorVersion")};
  info.device = {VersionPart(root, "MajorVersion"), VersionPart(root, "MinorVersion"), VersionPart(root, "SubMinorVersion")};
}

}  // namespace

// Works in two passes: the whole XML becomes an element tree first, and nodes are made only if the
// parse succeeds and the root has the right name. Exceeded limits surface as exceptions from the
// builder's handlers, XML errors as a false result from Parse. Finish comes last so that it sees
// every node, whatever their order in the description.
void LoadDescription(NodeMapImpl& map, const char* xml, size_t size) {
  if (size > map.limits().maxXmlBytes)
    throw RuntimeException("Description of " + std::to_string(size) + " bytes exceeds " + std::to_string(map.limits().maxXmlBytes));
  TreeBuilder builder(map.limits());
  if (!builder.Create()) throw BadAllocException("Cannot create the XML parser");
  if (!builder.Parse(xml, size, true))
    throw RuntimeException("Description line " + std::to_string(builder.GetCurrentLineNumber()) + ": " +
                           builder.GetErrorString());
  const Element& root = builder.root();
  if (root.name != "RegisterDescription") throw RuntimeException("Description root is <" + root.name + ">, not <RegisterDescription>");
  ReadDeviceInfo(map, root);
  map.Reserve(builder.elements() / 2);  // a rough upper bound: most nodes have a child or more
  AddNodes(map, root, 0);
  map.Finish();
}

namespace {

// Takes the first entry in listing order whose name ends in .xml, in any letter case, and ignores
// later ones.
std::string ReadFirstXml(zo::ZipArchive& zip, const LoadLimits& limits) {
  if (!zip.isOpen()) throw RuntimeException("Zipped description cannot be opened (libzip error " + std::to_string(zip.openError()) + ")");
  for (const std::string& name : zip.entryNames()) {
    // Without this check size() - 4 would wrap around for a name such as "a.b", and substr would
    // throw.
    if (name.size() < 4) continue;
    std::string ext = name.substr(name.size() - 4);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII names.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".xml") continue;
    const uint64_t size = zip.entrySize(name);
    // Compares the entry's size before reading it, so an oversized entry is refused without being
    // unpacked. A small archive can hold a large entry, so the size check in UnzipDescription does
    // not replace this one.
    if (size > limits.maxXmlBytes)
      throw RuntimeException("Zipped description entry " + name + " of " + std::to_string(size) + " bytes exceeds the limit");
    std::string text;
    if (!zip.readEntryToString(name, text)) throw RuntimeException("Zipped description entry " + name + " cannot be read");
    return text;
  }
  throw RuntimeException("Zipped description holds no .xml entry");
}

}  // namespace

std::string UnzipDescriptionFile(const std::string& path, const LoadLimits& limits) {
  zo::ZipArchive zip(path);
  return ReadFirstXml(zip, limits);
}

std::string UnzipDescription(const void* data, size_t size, const LoadLimits& limits) {
  if (size > limits.maxXmlBytes) throw RuntimeException("Zipped description of " + std::to_string(size) + " bytes exceeds the limit");
  // The ZIP reader works on files: hand it a private temporary copy.
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset and falls back to /tmp.
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/genapi-zip-XXXXXX";
  // mkstemp replaces the six X characters in place, so from here on path holds the name of the
  // file actually created.
  const int fd = mkstemp(path.data());
  if (fd < 0) throw RuntimeException("Cannot create a temporary file for the zipped description");
  // Declared after mkstemp so that it copies the final name. It removes the file on return and on
  // a throw alike; the descriptor is not its concern and is closed by hand on both paths.
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{path};
  const auto* p = static_cast<const char*>(data);
  size_t left = size;
  // write may accept fewer bytes than asked, so the loop advances by what was taken: of 100 bytes
  // with 60 written, the next call offers the remaining 40. Treating 0 as a failure keeps it from
  // looping forever.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ::close(fd);
      throw RuntimeException("Cannot write the zipped description to a temporary file");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  // The text is fully read before remove is destroyed, so the file still exists while the archive
  // is open.
  return UnzipDescriptionFile(path, limits);
}

}  // namespace platform::genapi::detail
