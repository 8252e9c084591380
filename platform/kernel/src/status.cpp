// Status codes, interrupt levels, counted strings and the layer's diagnostics.
#include <cctype>
#include <cstdarg>
#include <cstdlib>

#include "kernel_api.h"

namespace platform::kernel {

uint32_t StatusToWin32Error(NTSTATUS status) {
  switch (status) {
    case STATUS_PENDING:
      return 997;  // ERROR_IO_PENDING
    case STATUS_CANCELLED:
      return 995;
    case STATUS_BUFFER_TOO_SMALL:
      return 122;
    case STATUS_BUFFER_OVERFLOW:
      return 234;  // ERROR_MORE_DATA: a warning, the data is there
    case STATUS_INVALID_HANDLE:
      return 6;
    case STATUS_NOT_SUPPORTED:
      return 50;
    case STATUS_INVALID_PARAMETER:
      return 87;
    case STATUS_INVALID_DEVICE_REQUEST:
      return 1;
    case STATUS_NOT_IMPLEMENTED:
      return 1;
    case STATUS_INSUFFICIENT_RESOURCES:
      return 1450;
    case STATUS_ACCESS_DENIED:
      return 5;
    case STATUS_OBJECT_NAME_NOT_FOUND:
      return 2;
    case STATUS_DEVICE_NOT_READY:
      return 21;
    case STATUS_INVALID_DEVICE_STATE:
      return 22;  // ERROR_BAD_COMMAND
    case STATUS_OBJECT_NAME_COLLISION:
      return 183;  // ERROR_ALREADY_EXISTS
    case STATUS_IO_TIMEOUT:
      return 258;  // WAIT_TIMEOUT: a wait of the driver's elapsed
    default:
      break;
  }
  return NT_SUCCESS(status) ? 0 : 31;  // ERROR_SUCCESS, else ERROR_GEN_FAILURE
}

namespace {
// Initial-exec: the level is read and written around every spin lock, and a dynamic TLS block of this
// library read from the DPC and receive threads up to the process end derails the leak checker's
// walk over their thread-local blocks at exit (it stops with a fault of its own).
__attribute__((tls_model("initial-exec"))) thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL level, KIRQL* oldLevel) {
  if (level < t_irql) detail::Fatal("KeRaiseIrql to %u below the current level %u", level, t_irql);
  *oldLevel = t_irql;
  t_irql = level;
}

void KeLowerIrql(KIRQL level) {
  if (level > t_irql) detail::Fatal("KeLowerIrql to %u above the current level %u", level, t_irql);
  t_irql = level;
}

void RtlInitUnicodeString(UNICODE_STRING* s, const char16_t* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  if (n > 0x7FFE) n = 0x7FFE;  // lengths are 16-bit byte counts
  s->Buffer = const_cast<char16_t*>(text);
  s->Length = static_cast<uint16_t>(n * 2);
  s->MaximumLength = text != nullptr ? static_cast<uint16_t>(n * 2 + 2) : 0;
}

std::u16string ToU16(const UNICODE_STRING& s) {
  if (s.Buffer == nullptr) return {};
  return std::u16string(s.Buffer, s.Length / 2);
}

std::string ToUtf8(const UNICODE_STRING& s) {
  std::string out;
  const std::u16string text = ToU16(s);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // lone surrogate
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace detail {

void Report(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fprintf(stderr, "kernel: %s\n", line);
}

void Fatal(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fprintf(stderr, "kernel: fatal driver fault: %s\n", line);
  fflush(stderr);
  abort();
}

std::string NameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace detail
}  // namespace platform::kernel
