// Whole-text matching of the product key patterns of firmware packages: a regular-expression subset of the
// ECMAScript grammar, matched in time linear in the text, and never raising.
#pragma once

#include <string>

namespace zo {

// Supported: literals, '.', classes ([a-z], [^...]), \d \w \s and their negations, escaped characters,
// groups ( ) and (?: ), alternation, * + ? {n} {n,} {n,m} (a trailing '?' is accepted), '^' at the start and
// '$' at the end. Anything else (back references, look-arounds), a malformed pattern, or one that would
// need more than maxStates states, matches nothing.
bool BoundedRegexMatch(const std::string& pattern, const std::string& text, size_t maxStates = 4096);

}  // namespace zo
