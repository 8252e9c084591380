// The input colour-correction presets and output colour-space matrices of the colour twist front end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zo::colortwist {

struct InputPreset {
  std::string name;
  int32_t id;
};

// The presets in dictionary order: method 2 (groups 1 to 5), then method 1 (groups 2 to 5).
const std::vector<InputPreset>& InputPresets();
// The matrix of an input preset id (also of 0x20010028, which has no name); false for other ids.
bool InputPresetMatrix(int32_t id, double matrix[3][3]);
// True for a preset id whose matrix is the identity: its calibration is not known to the kit.
bool InputPresetIsIdentity(int32_t id);
// The XYZ-to-RGB matrix of output mode 1 .. 5; false for other modes.
bool OutputMatrix(int mode, double matrix[3][3]);

}  // namespace zo::colortwist
