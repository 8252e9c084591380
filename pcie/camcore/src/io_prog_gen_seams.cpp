// Stand-ins for what the IO layers take from managers that are not linked into every build.
#include "camcore/io_prog_gen.h"

#include <unistd.h>

__attribute__((weak)) void fpgaSleep_ms(uint32_t ms) { usleep(ms * 1000); }
__attribute__((weak)) uint64_t SensorManagerGetCurrentFrameId() { return 0; }
__attribute__((weak)) uint64_t UTILS_IEEEGetTimestamp64_raw(int) { return 0; }
__attribute__((weak)) void ECM_SingleEventIrNotify(uint32_t, uint32_t, uint32_t, uint64_t) {}
__attribute__((weak)) int SM_IsStateAcquisitionActive() { return 0; }
__attribute__((weak)) uint64_t SensorManagerGetExposureForEvent() { return 0; }
