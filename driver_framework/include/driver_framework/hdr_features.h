// The "HDRControl" feature list of sensors with a multi-slope (knee-point) high-dynamic-range mode.
#pragma once

#include <cstdint>

#include "objmodel/objmodel.h"

namespace zo {

// Entry indices inside "HDRControl" and inside each knee-point list.
enum THDRControlIndex : uint16_t { hdrEnable = 0, hdrMode = 1, hdrKneePointCount = 2, hdrKneePoints = 3 };
enum THDRKneePointIndex : uint16_t { hdrKneePointExposure = 0, hdrKneePointControlVoltage = 1 };

inline constexpr int32_t kHDRUserMode = 100;

// Creates "HDRControl" at index of the camera list component's content with every entry below it.
// hdrList receives the HDRControl component as soon as it exists, so a caller can delete it when a
// later step raises. Raises the object-model exception of a failed call.
void CreateHDRFeatures(HOBJ cameraList, uint16_t index, int kneePoints, int fixedModes, bool userMode,
                       HOBJ& hdrList);

// Gives a list and every component below it the visibility.
void SetVisibilityRecursive(HOBJ list, int visibility);

// Visibility of the HDR entries after a change of one of them; changed is any entry of a setting's
// HDRControl list. Raises the object-model exception of a failed call.
void UpdateHDRVisibility(HOBJ changed);

}  // namespace zo
