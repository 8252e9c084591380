// Escaping of the texts a setting file holds, so that any byte string survives a write and a parse.
#include "setting_xml_escape.h"

#include <cstdint>

#include "support/xml_text.h"

namespace zo {
namespace {

// Length of the character at text[pos] when XML may carry it and the byte escape leaves it alone;
// 0 when each of its bytes must be escaped instead. The test of what XML carries is the one the log
// files use too (support/xml_text.h); their escapes differ, since a log file is read by people
// (visible "\xNN") while a setting's texts must come back byte for byte.
size_t representableLength(std::string_view text, size_t pos) {
  char32_t cp = 0;
  const size_t length = XmlCharacterLength(text, pos, &cp);
  if (length > 1 && cp >= kEscapedByteBase && cp <= kEscapedByteBase + 0xFF) return 0;
  return length;
}

void appendEscapedByte(std::string& out, uint8_t b) {
  const char32_t cp = kEscapedByteBase + b;
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

// Walks the text, handing each representable character to onChar (as a view) and escaping the rest.
template <typename OnChar>
void forEachCharacter(std::string_view text, std::string& out, OnChar onChar) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t length = representableLength(text, pos);
    if (length == 0) {
      appendEscapedByte(out, static_cast<uint8_t>(text[pos]));
      ++pos;
      continue;
    }
    onChar(text.substr(pos, length), pos);
    pos += length;
  }
}

bool needsCData(std::string_view text) { return text.find_first_of("<>&") != std::string_view::npos; }

}  // namespace

std::string escapeXMLAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  forEachCharacter(text, out, [&](std::string_view ch, size_t) {
    switch (ch[0]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += ch;
    }
  });
  return out;
}

std::string escapeXMLContent(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  if (!needsCData(text)) {
    forEachCharacter(text, out, [&](std::string_view ch, size_t) {
      if (ch[0] == '\r')
        out += "&#13;";
      else
        out += ch;
    });
    return out;
  }
  out += "<![CDATA[";
  forEachCharacter(text, out, [&](std::string_view ch, size_t pos) {
    if (ch[0] == '\r') {
      out += "]]>&#13;<![CDATA[";
    } else if (ch[0] == '>' && pos >= 2 && text.compare(pos - 2, 2, "]]") == 0) {
      out += "]]><![CDATA[>";
    } else {
      out += ch;
    }
  });
  out += "]]>";
  return out;
}

std::string unescapeXMLBytes(std::string_view text) {
  if (text.find('\xEF') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size(); ++pos) {
    const auto b0 = static_cast<uint8_t>(text[pos]);
    if (b0 == 0xEF && pos + 2 < text.size()) {
      const auto b1 = static_cast<uint8_t>(text[pos + 1]);
      const auto b2 = static_cast<uint8_t>(text[pos + 2]);
      if (b1 >= 0x9C && b1 <= 0x9F && (b2 & 0xC0) == 0x80) {
        out += static_cast<char>(((b1 & 0x03) << 6) | (b2 & 0x3F));
        pos += 2;
        continue;
      }
    }
    out += text[pos];
  }
  return out;
}

}  // namespace zo
