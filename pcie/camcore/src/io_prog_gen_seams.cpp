// Stand-ins for the generator driver and the FPGA description until their own code is linked.
#include "camcore/io_prog_gen.h"

#include <unistd.h>

namespace {
constexpr int kNoGenerator = -19;
// This build's FPGA description: timestamp reset on output 4, temperature alarm on input 4,
// 4 user outputs, 4 inputs, 4 outputs, 4 counters, 2 timers.
const uint8_t kThisBuild[35] = {0xFF, 4,    4,    4,    0,    4,    0xFF, 4,    0xFF, 4,    2,    0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace

__attribute__((weak)) void* Iopg_Open(const char*) { return nullptr; }
__attribute__((weak)) int Iopg_Reset(void*) { return kNoGenerator; }
__attribute__((weak)) int Iopg_GetCounts(void*, IopgCounts*) { return kNoGenerator; }
__attribute__((weak)) int Iopg_ConfigureOutput(void*, uint32_t, uint32_t, const IopgSourceRef*) { return kNoGenerator; }
__attribute__((weak)) int Iopg_SetUserOutput(void*, uint32_t, const IopgSourceRef*) { return kNoGenerator; }
__attribute__((weak)) int Iopg_GetUserOutput(void*, uint32_t*) { return kNoGenerator; }
__attribute__((weak)) int Iopg_ReadDigitalInOuts(void*, uint32_t*) { return kNoGenerator; }
__attribute__((weak)) int Iopg_ConfigureDelay(void*, uint32_t, const IopgSourceRef*, const IopgSourceRef*, uint32_t) {
  return kNoGenerator;
}
__attribute__((weak)) const char* Iopg_ParseErrorCode(int code) {
  return code == 0 ? "IOPG_OK" : code == kNoGenerator ? "IOPG_NO_DEVICE" : "IOPG_ERROR";
}
__attribute__((weak)) int iostream_converter_write(uint32_t, uint32_t) { return kNoGenerator; }
__attribute__((weak)) const uint8_t* FpgaDescriptionBytes() { return kThisBuild; }
__attribute__((weak)) int Iopg_ConfigureCounter(void*, uint32_t, uint32_t, const IopgSourceRef*, uint32_t) {
  return kNoGenerator;
}
__attribute__((weak)) int Iopg_ConfigureCounter_Duration(void*, uint32_t, uint32_t) { return kNoGenerator; }
__attribute__((weak)) int Iopg_ConfigureCounter_Value(void*, uint32_t, uint32_t) { return kNoGenerator; }
__attribute__((weak)) int Iopg_ResetCounter(void*, uint32_t, uint32_t) { return kNoGenerator; }
__attribute__((weak)) int Iopg_ReadCounter(void*, uint32_t, uint32_t*, uint32_t*, uint32_t*) { return kNoGenerator; }
__attribute__((weak)) int Iopg_ConfigureAnd(void*, uint32_t, const IopgSourceRef*, const IopgSourceRef*) {
  return kNoGenerator;
}
__attribute__((weak)) int Iopg_ConfigureOr(void*, uint32_t, const IopgSourceRef*, const IopgSourceRef*) {
  return kNoGenerator;
}
__attribute__((weak)) int Iopg_ConfigureInterruptSrc(void*, uint32_t, const IopgSourceRef*) { return kNoGenerator; }
__attribute__((weak)) int Iopg_ConfigureInterruptMask(void*, uint16_t) { return kNoGenerator; }
__attribute__((weak)) int Iopg_EncoderGetValue(void*, int32_t*) { return kNoGenerator; }
__attribute__((weak)) int Iopg_EncoderSetValue(void*, int32_t) { return kNoGenerator; }
__attribute__((weak)) int Iopg_EncoderSetDivider(void*, uint32_t) { return kNoGenerator; }
__attribute__((weak)) int Iopg_EncoderSetConfig(void*, uint32_t) { return kNoGenerator; }
__attribute__((weak)) void fpgaSleep_ms(uint32_t ms) { usleep(ms * 1000); }
__attribute__((weak)) uint64_t SensorManagerGetCurrentFrameId() { return 0; }
__attribute__((weak)) int Iopg_GetInterrupts(void*, uint16_t* pending) {
  *pending = 0;
  return kNoGenerator;
}
__attribute__((weak)) int Iopg_GetAccurateTime4Irq(void*, uint32_t, uint64_t now, uint64_t* time) {
  *time = now;
  return kNoGenerator;
}
__attribute__((weak)) uint64_t UTILS_IEEEGetTimestamp64_raw(int) { return 0; }
__attribute__((weak)) void ECM_SingleEventIrNotify(uint32_t, uint32_t, uint32_t, uint64_t) {}
__attribute__((weak)) int SM_IsStateAcquisitionActive() { return 0; }
__attribute__((weak)) uint64_t SensorManagerGetExposureForEvent() { return 0; }
