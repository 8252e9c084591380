// Wide texts and the system's message texts for result codes.
#include <cstring>

#include "platform/netcfg.h"
#include "platform/setupapi.h"

namespace platform {

// Decodes one sequence per pass. Malformed input consumes a single byte and yields one U+FFFD, so
// the loop advances on every pass and picks up again at the next byte: a text ending in the
// cut-off bytes E2 82 gives two replacement characters.
std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t code = 0xFFFD;
    size_t length = 1;
    if (c < 0x80) {
      code = c;
    } else {
      const size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      if (n != 0 && i + n <= text.size()) {
        // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for n of 2, 3 or
        // 4. E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        uint32_t value = c & (0x7F >> n);
        bool valid = true;
        for (size_t k = 1; k < n; ++k) {
          const auto next = static_cast<unsigned char>(text[i + k]);
          if ((next & 0xC0) != 0x80) valid = false;
          value = (value << 6) | (next & 0x3F);
        }
        // Indexed by n, the smallest code point that needs that many bytes. It rejects overlong
        // forms: C0 80 decodes to 0, which is below 0x80, so both bytes turn into U+FFFD.
        // Surrogate values are refused too, since UTF-8 may not carry them.
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && value >= kSmallest[n] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
          code = value;
          length = n;
        }
      }
    }
    // Code points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the
    // subtraction, giving D83D and DE00.
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    // Only a high surrogate directly followed by a low one is joined, and the extra increment then
    // skips the low half. A surrogate without its partner, also at the end of the text, becomes
    // U+FFFD.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// The caller owns the result and frees it with CoTaskMemFree. Sizes are in bytes and include the
// terminator, so an empty text still allocates one char16_t. Null means the allocation failed.
LPWSTR CoTaskMemDuplicate(const std::u16string& text) {
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (!copy) return nullptr;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}

std::string SystemMessageText(HRESULT code) {
  struct Entry {
    uint32_t code;
    const char* text;
  };
  static constexpr Entry kMessages[] = {
      {0x80070002u, "The system cannot find the file specified."},
      {0x80070003u, "The system cannot find the path specified."},
      {0x80070005u, "Access is denied."},
      {0x80070006u, "The handle is invalid."},
      {0x8007000Eu, "Not enough memory resources are available to complete this operation."},
      {0x80070057u, "The parameter is incorrect."},
      {0x8007007Au, "The data area passed to a system call is too small."},
      {0x800704C7u, "The operation was canceled by the user."},
      {0x80004005u, "Unspecified error"},
      {0x8004A020u, "The network configuration was initialised already."},
      {0x8004A021u, "The network configuration has not been initialised."},
      {0x8004A022u, "The network configuration is in use."},
      {0x8004A024u, "The network configuration could not get the write lock."},
      {0xE0000000u, "A section name was expected in the INF file."},
      {0xE0000001u, "The INF file holds an invalid section name line."},
      {0xE0000002u, "A section name in the INF file is too long."},
      {0xE0000003u, "The syntax of the INF file is invalid."},
      {0xE0000100u, "The style of the INF file is different from what was requested."},
      {0xE0000101u, "The required section was not found in the INF file."},
      {0xE0000102u, "The required line was not found in the INF file."},
      {0xE0000203u, "No driver was found for this component in the INF store."},
  };
  // HRESULT is signed while the table holds unsigned values, hence the cast. A code that is not
  // listed, S_OK included, gives an empty string.
  for (const Entry& entry : kMessages)
    if (entry.code == static_cast<uint32_t>(code)) return entry.text;
  return {};
}

}  // namespace platform
