// sim/gev: the Torvik personality (CameraConfig::personality "torvik"): the maker's camera with its
// sensor, AOI, binning, gain per colour channel, black level, exposure, trigger and digital I/O features.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gev_camera.h"

namespace sim::gev {

// The register of a Torvik feature (for a feature behind a selector: of that selector value);
// 0 for a name the personality does not have.
uint32_t TorvikAddress(const std::string& feature, int64_t selectorValue = 0);

// The feature name of a register (with "[selector value]" behind a selector); its address in hex otherwise.
std::string TorvikFeatureName(uint32_t address);

// The registers its settings and user sets hold (a feature behind a selector once per selector value, as
// "Name[value]"), with their words at power-up.
std::vector<Setting> TorvikSettings();

// Its description, generated from the same table as its registers.
std::string BuildTorvikDescription(const CameraConfig& config);

// A camera model name the consumer takes for the Torvik family of the Standard features.
inline constexpr const char kTorvikStandardModel[] = "zoTorvik-X Standard C";

}  // namespace sim::gev
