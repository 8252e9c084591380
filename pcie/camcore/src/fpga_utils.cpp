// Single FPGA register access and the FPGA description record.
#include <cstring>
#include <mutex>

#include "camcore/build_variant.h"
#include "camcore/clock_phase.h"
#include "camcore/device_control.h"
#include "camcore/fpgauio.h"
#include "camcore/io_prog_gen.h"
#include "camcore/sensor_ctrl.h"

namespace {

// Serves single FPGA registers at base 0 and a byte record describing the FPGA. The record starts
// as all 0xFF, so a byte nothing fills reads 0xFF, and is then filled from the product options,
// the sensor capability and the build variant. The fill order matters, since later assignments
// override what fpga_description_insert_info left. get_fpga_info builds it once, and the byte
// accessors read that copy.
FpgaDescriptionRecord BuildRecord() {
  FpgaDescriptionRecord record;
  uint8_t* b = record.bytes;
  memset(b, 0xFF, sizeof(record.bytes));
  const uint32_t option = GetProductOptions();
  b[40] = option & 0x01;
  // The masked bit is stored in place, so a set option reads 0x10 here, not 1; only bytes 40 and
  // 45 are 0 or 1.
  b[41] = option & 0x10;
  b[42] = option & 0x20;
  b[43] = option & 0x40;
  b[44] = option & 0x80;
  b[45] = (option >> 10) & 1;
  b[39] = 0;
  memset(b + 16, 0, 4);
  b[8] = 0;
  fpga_description_insert_info(&record);
  // Later matches override earlier ones.
  if (option & 0x2) b[5] = 4, b[7] = 4;
  if (option & 0x1000) b[5] = 1, b[7] = 2;
  if (option & 0x2000) b[5] = 2, b[7] = 1;
  b[11] = g_sensorCtrl20.capability;
  for (int i = 0; i < 4; ++i) b[35 + i] = kVariant.fpgaVersionBytes[i];  // the integrated FPGA version
  return record;
}

}  // namespace

// Returns 0 even when the access fails; a failed read shows up as the value 0 from IoRead32.
int fpga_reg_read(uint32_t address, uint32_t* value) {
  if (value) *value = IoRead32(0, address);
  return 0;
}

int fpga_reg_write(uint32_t address, uint32_t value) {
  IoWrite32(0, address, value);
  return 0;
}

uint32_t fpga_get_byte_length_of_io_info() { return 28; }

const FpgaDescriptionRecord* get_fpga_info() {
  static std::once_flag once;
  static FpgaDescriptionRecord record;
  // Options and sensor capability are sampled on the first call, so they must be final by then;
  // later changes do not reach the record.
  std::call_once(once, [] { record = BuildRecord(); });
  return &record;
}

const uint8_t* FpgaDescriptionBytes() { return get_fpga_info()->bytes; }
uint8_t SensorFpgaWidthStep() { return get_fpga_info()->bytes[46]; }
