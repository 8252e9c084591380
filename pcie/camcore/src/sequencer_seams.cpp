// Stand-ins for the sequencer's neighbours while they are not linked: no scaling layer, no
// frame-event callbacks, no service mode, no user-output notifications.
#include "camcore/sequencer_seams.h"

__attribute__((weak)) int SM_SetScaling(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t, int32_t, int32_t, int32_t) {
  return 0;
}
__attribute__((weak)) int SM_UpdateScaling(SensorManager*) { return 0; }
__attribute__((weak)) void SM_UpdateTemporaryFrameRate() {}
__attribute__((weak)) int SM_RegisterSCDMCallback(SM_SCDMCallback, void*) { return -1; }
__attribute__((weak)) int SM_UnregisterSCDMCallback(SM_SCDMCallback) { return -1; }
__attribute__((weak)) bool SM_ServiceModeUnlocked(uint32_t) { return false; }
__attribute__((weak)) int Iopg_RegisterUserOutputCallback(void*, void (*)(uint32_t)) { return -1; }
