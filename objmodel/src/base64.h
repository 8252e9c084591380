// Base64 (RFC 4648 alphabet with padding) as setting texts use it for binary values.
#pragma once

#include <string>
#include <vector>

namespace zo {

// CR LF after every 76 output characters, also after the last complete line.
std::string base64Encode(const void* data, size_t size);
// Accepts the encoder's output and plain base64; characters outside the alphabet are skipped.
std::vector<char> base64Decode(const std::string& text);

}  // namespace zo
