// The IO program generator's driver operations the IO layers call, with their source reference.
// The driver (io_prog_gen_driver.h) adds its device record, start-up and the remaining operations.
#pragma once

#include <cstdint>

struct IopgSourceRef {
  uint32_t type;
  uint8_t number;
  uint8_t subNumber;
  uint8_t invert;  // 1: the signal inverted
  uint8_t reserved;
  uint32_t activation;  // 0/3 level, 1 rising, 2 any edge, 4 level low, 5 falling
};
static_assert(sizeof(IopgSourceRef) == 12);

// Instance counts of the generator's configuration.
struct IopgCounts {
  int in1, in2, in3, in4, out1, out2, out3, delays, ands, ors, counters, interrupts, encoders, userSignals;
};

// 0 on success, -1 without a generator, else an error code 241..255 (Iopg_ParseErrorCode).
void* Iopg_Open(const char* device);
int Iopg_Reset(void* handle);
int Iopg_GetCounts(void* handle, IopgCounts* counts);
int Iopg_ConfigureOutput(void* handle, uint32_t dstType, uint32_t dstNumber, const IopgSourceRef* source);
int Iopg_SetUserOutput(void* handle, uint32_t userNumber, const IopgSourceRef* source);
int Iopg_GetUserOutput(void* handle, uint32_t* bits);
int Iopg_ReadDigitalInOuts(void* handle, uint32_t* word);  // bits 16-31 inputs, 0-15 outputs
int Iopg_ConfigureDelay(void* handle, uint32_t unit, const IopgSourceRef* input, const IopgSourceRef* enable,
                        uint32_t delayUs);
const char* Iopg_ParseErrorCode(int code);

// The FPGA description record's bytes (at least 35); null when none is known.
const uint8_t* FpgaDescriptionBytes();

// Counters (inputs 0 trigger, 1 event, 2 reset), delay units' sibling operations and the gates.
int Iopg_ConfigureCounter(void* handle, uint32_t counter, uint32_t input, const IopgSourceRef* source, uint32_t restart);
int Iopg_ConfigureCounter_Duration(void* handle, uint32_t counter, uint32_t duration);
int Iopg_ConfigureCounter_Value(void* handle, uint32_t counter, uint32_t value);
int Iopg_ResetCounter(void* handle, uint32_t counter, uint32_t rearm);
int Iopg_ReadCounter(void* handle, uint32_t counter, uint32_t* value, uint32_t* valueAtReset, uint32_t* status);
int Iopg_ConfigureAnd(void* handle, uint32_t unit, const IopgSourceRef* a, const IopgSourceRef* b);
int Iopg_ConfigureOr(void* handle, uint32_t unit, const IopgSourceRef* a, const IopgSourceRef* b);

int Iopg_ConfigureInterruptSrc(void* handle, uint32_t index, const IopgSourceRef* source);
int Iopg_ConfigureInterruptMask(void* handle, uint16_t mask);
int Iopg_EncoderGetValue(void* handle, int32_t* value);
int Iopg_EncoderSetValue(void* handle, int32_t value);
int Iopg_EncoderSetDivider(void* handle, uint32_t divider);
int Iopg_EncoderSetConfig(void* handle, uint32_t mode);

int Iopg_GetInterrupts(void* handle, uint16_t* pending);
// The exact time of the edge held by timestamp capture 0, 1 or 2 (2 shared by bits 2-6).
int Iopg_GetAccurateTime4Irq(void* handle, uint32_t capture, uint64_t now, uint64_t* time);
