// Escaping of the texts a setting file holds, so that any byte string survives a write and a parse.
#pragma once

#include <string>
#include <string_view>

namespace zo {

// XML 1.0 cannot carry control characters (other than tab, line feed and carriage return) nor bytes
// that are not UTF-8, not even as character references. Such a byte b is written as the private-use
// character U+F700 + b; a real U+F700..U+F7FF in a text is written byte by byte the same way, so every
// U+F7xx in a setting file stands for exactly one byte. What XML can carry is decided by the same
// test as for log files (support/xml_text.h); log files escape the rest differently, as a visible
// "\xNN" for people to read (EscapeXMLText, support/log_writer.h), since their texts need not come back.
inline constexpr char32_t kEscapedByteBase = 0xF700;

// The text as an attribute value (without the quotes): '&', '<', '>', '"' as entities, tab, line feed
// and carriage return as character references, unrepresentable bytes as above.
std::string escapeXMLAttribute(std::string_view text);

// The text as element content: plain character data, or CDATA sections when it holds '<', '>' or '&'.
// Sections are split where "]]>" would close them and around carriage returns, which parsers
// would otherwise turn into line feeds.
std::string escapeXMLContent(std::string_view text);

// Undoes the byte escape on a text the parser has decoded.
std::string unescapeXMLBytes(std::string_view text);

}  // namespace zo
