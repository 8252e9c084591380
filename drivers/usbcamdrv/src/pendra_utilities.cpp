// Small pieces of the USB2 camera driver: its driver configurator and text helpers.
#include "pendra_utilities.h"

#include <cctype>
#include <cstdint>
#include <limits>

#include "support/log_writer.h"

namespace zo {

int DriverConfiguratorPendra::DoGetParam(HOBJ /*driver*/, int id, const UParam* /*in*/, int /*inCount*/,
                                         UParam* out, int outCount) {
  // Any other parameter is refused with -2120 before the output is looked at; a missing or empty
  // output array gives -2108.
  if (id != dlpEnumerateAgain) return -2120;
  if (!out || outCount <= 0) {
    if (m_log)
      m_log->writeError("%s(%s): Invalid output parameter: %p %zu for parameter %d!\n",
                        "zo::DriverConfiguratorPendra::DoGetParam", "usbcamdrv", static_cast<void*>(out),
                        static_cast<size_t>(outCount < 0 ? 0 : outCount), id);
    return -2108;
  }
  out[0].type = ptUInt;
  out[0].value.uintVal = 1;
  return 0;
}

// A sign is skipped like any other non-digit: "CAM12x3" gives 12 and "-5" gives 5.
int ParseNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) return -1;
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so the 64-bit value can't overflow however long the digit run is.
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int>(value);
}

size_t TrimChars(std::string& text, const std::string& set) {
  const size_t first = text.find_first_not_of(set);
  // Nothing but characters of the set: the text becomes empty and its whole former length is
  // returned, 0 for an empty text. Otherwise "  ab " trimmed of blanks becomes "ab" and returns 2.
  if (first == std::string::npos) {
    const size_t all = text.size();
    text.clear();
    return all;
  }
  const size_t last = text.find_last_not_of(set);
  text = text.substr(first, last - first + 1);
  return first;
}

// A "0x" prefix is not skipped: "0x1F" from 0 yields "0", because the x ends the run, while a
// start of 2 yields "1F".
std::string ExtractHexToken(const std::string& text, size_t start) {
  static const std::string kHex = "0123456789abcdefABCDEF";
  const size_t first = text.find_first_of(kHex, start);
  if (first == std::string::npos) return std::string();
  const size_t end = text.find_first_not_of(kHex, first);
  return text.substr(first, end == std::string::npos ? std::string::npos : end - first);
}

}  // namespace zo
