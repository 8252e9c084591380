// Wide-character registry calls and UUID texts.
#include "platform/registry_w.h"

#include <cctype>
#include <cstdlib>
#include <cwchar>

namespace platform {

// Converts text between wide characters and UTF-8 so that wide callers can use the narrow registry
// functions, and turns a GUID into wide text. The two registry calls check the result pointer and
// the access mask, convert the subkey with WideToUtf8 and leave the work to RegCreateKey or
// RegOpenKey. UuidToStringW hands the caller a malloc block that goes back through RpcStringFreeW,
// so both must keep the same allocator.
std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    const uint32_t c = uint32_t(wc);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | ((c >> 18) & 0x07));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t c = b;
    std::size_t extra = 0;
    // The lead byte gives the first bits and the number of bytes to follow. For E2 82 AC, c starts
    // as 0x2 with extra 2, then becomes 0x82 and finally 0x20AC.
    if (b >= 0xF0) c = b & 0x07, extra = 3;
    else if (b >= 0xE0) c = b & 0x0F, extra = 2;
    else if (b >= 0xC0) c = b & 0x1F, extra = 1;
    else if (b >= 0x80) c = 0xFFFD;  // a stray continuation byte
    ++i;
    for (std::size_t k = 0; k < extra && i < text.size(); ++k, ++i) c = (c << 6) | (uint32_t(text[i]) & 0x3F);
    out += wchar_t(c);
  }
  return out;
}

namespace {
constexpr uint32_t kKnownRights = KEY_ALL_ACCESS | KEY_READ | KEY_WRITE;
}

long RegCreateKeyExW(HKEY root, const wchar_t* subKey, uint32_t, wchar_t*, uint32_t options, uint32_t access, void*,
                     HKEY* result, uint32_t* disposition) {
  // The mask is only checked here and not passed on, so it does not limit what the opened key can
  // do through this call.
  if (!result || (access & ~kKnownRights)) return kRegInvalidParameter;
  uint32_t ignored = 0;
  return RegCreateKey(root, WideToUtf8(subKey ? subKey : L""), options, result, disposition ? disposition : &ignored);
}

long RegOpenKeyExW(HKEY root, const wchar_t* subKey, uint32_t, uint32_t access, HKEY* result) {
  if (!result || (access & ~kKnownRights)) return kRegInvalidParameter;
  return RegOpenKey(root, WideToUtf8(subKey ? subKey : L""), result);
}

RPC_STATUS UuidToStringW(const GUID* uuid, wchar_t** text) {
  if (!uuid || !text) return kRegInvalidParameter;
  std::string braced = GuidToString(*uuid);
  std::wstring plain;
  // Characters 1 to 36 are the text between the braces.
  for (char c : braced.substr(1, 36)) plain += wchar_t(std::tolower(static_cast<unsigned char>(c)));
  auto* out = static_cast<wchar_t*>(std::malloc((plain.size() + 1) * sizeof(wchar_t)));
  if (!out) return RPC_S_OUT_OF_MEMORY;
  // The extra element copies the terminating null as well.
  std::wmemcpy(out, plain.c_str(), plain.size() + 1);
  *text = out;
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(wchar_t** text) {
  if (text) {
    std::free(*text);
    *text = nullptr;
  }
  return RPC_S_OK;
}

}  // namespace platform
