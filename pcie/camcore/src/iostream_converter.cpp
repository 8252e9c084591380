// The IO stream converter's register bank and the FPGA code's sleep.
#include "camcore/clock_phase.h"
#include "camcore/fpgauio.h"
#include "camcore/osutils.h"

uint32_t iostream_converter_read(uint32_t offset) { return IoRead32(IOSTREAM_CONVERTER_REGISTERS, offset); }

int iostream_converter_write(uint32_t offset, uint32_t value) {
  IoWrite32(IOSTREAM_CONVERTER_REGISTERS, offset, value);
  return 0;
}

void fpgaSleep_ms(uint32_t ms) { osSleep(ms); }
