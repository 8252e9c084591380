// Which characters an XML 1.0 document can carry: the one test behind the escapes of every file we write.
#pragma once

#include <cstddef>
#include <string_view>

namespace zo {

// Length of the character at text[pos] when an XML 1.0 document may hold it: tab, line feed,
// carriage return, U+0020 and above, in well-formed shortest UTF-8, without surrogates, U+FFFE and
// U+FFFF. 0 when the byte at pos starts no such character; each file format then escapes that byte
// in its own way. codePoint (may be null) receives the character.
size_t XmlCharacterLength(std::string_view text, size_t pos, char32_t* codePoint = nullptr);

}  // namespace zo
