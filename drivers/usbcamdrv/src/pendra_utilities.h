// Small pieces of the USB2 camera driver: its driver configurator and text helpers.
#pragma once

#include <cstddef>
#include <string>

#include "driver_framework/driver_configurator.h"

namespace zo {

// Answers the device manager's driver-level queries: parameter 0 (a fresh enumeration is supported).
class DriverConfiguratorPendra : public DriverConfiguratorWithCustomFeatureListSupport {
 public:
  using DriverConfiguratorWithCustomFeatureListSupport::DriverConfiguratorWithCustomFeatureListSupport;
  int DoGetParam(HOBJ driver, int id, const UParam* in, int inCount, UParam* out, int outCount) override;
};

// The decimal value from the text's first digit on, up to the first non-digit; -1 without a digit.
// Saturates at INT32_MAX rather than overflowing.
int ParseNumber(const std::string& text);
// Removes the characters of set from both ends of text; returns how many leading ones went.
size_t TrimChars(std::string& text, const std::string& set);
// The run of hexadecimal digits that begins at the first one at or after start ("" when none).
std::string ExtractHexToken(const std::string& text, size_t start);

}  // namespace zo
