// What the sequencer takes from the sensor manager, the scaling layer and the IO program
// generator's driver. Weak stand-ins (sequencer_seams.cpp) serve until those are linked.
#pragma once

#include <cstdint>

struct SensorManager;

// The scaling layer: explicit values without the register map, and the re-derivation after a change.
int SM_SetScaling(int32_t binningH, int32_t binningV, int32_t decimationH, int32_t decimationV, int32_t binningModeH,
                  int32_t binningModeV, int32_t decimationModeH, int32_t decimationModeV, int32_t offsetX,
                  int32_t offsetY, int32_t width, int32_t height, int32_t pivArea);
int SM_UpdateScaling(SensorManager* record);
// The sensor manager: the frame-rate limit after an exposure change, the frame-event callbacks and
// whether the service word holds the service code (with the administrator check).
void SM_UpdateTemporaryFrameRate();
using SM_SCDMCallback = void (*)(void* context);
int SM_RegisterSCDMCallback(SM_SCDMCallback callback, void* context);
int SM_UnregisterSCDMCallback(SM_SCDMCallback callback);
bool SM_ServiceModeUnlocked(uint32_t serviceWord);
// The IO program generator calls this with the software user outputs whenever they change.
int Iopg_RegisterUserOutputCallback(void* handle, void (*callback)(uint32_t value));
