// The LUT manager: gamma curves into the FPGA's two-channel lookup table.
#include "camcore/lut_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "camcore/dbg_output.h"
#include "camcore/fpgauio.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"

namespace {
constexpr char kName[] = "LutManager";
constexpr uint32_t kGammaScale = 1000;
constexpr uint32_t kSrgbLinearEnd = 36;
constexpr uint32_t kBurstValues = 16;

void LutOff() { IoWrite32(LUT_FPGA_BASE, 0, 0); }

uint32_t TwoChannelOffset(uint32_t size, uint32_t mode, uint32_t index) {
  const uint32_t m = (mode & 2) | ((mode & 1) << 2);
  return 4 * size + 4 * ((m * size) >> 2) + 8 * index;
}

int Initialize() {
  DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "AC_RW_SEGMENT_OFFSET", AC_RW_SEGMENT_OFFSET);
  return LutManagerInitialize();
}

int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  return LutManagerUpdate(reason, address, length);
}
}  // namespace

int RegisterLutManager() {
  const int initialize = DM_RegisterInitializeFunction(kName, Initialize);
  const int update = DM_RegisterUpdateFunction(kName, Update);
  return initialize == 0 && update == 0 ? 0 : -1;
}

int UnregisterLutManager() {
  const int initialize = DM_UnregisterInitializeFunction(kName);
  const int update = DM_UnregisterUpdateFunction(kName);
  return initialize == 0 && update == 0 ? 0 : -1;
}

int LutManagerInitialize() {
  WriteField32(LUT_GAMMA_LOCK_REGISTER, 0);
  WriteField32(LUT_GAMMA_SCALE_REGISTER, kGammaScale);
  WriteField32(LUT_GAMMA_ENABLE_REGISTER, 0);
  WriteField32(LUT_GAMMA_REGISTER, kGammaScale);
  LutOff();
  return 0;
}

uint32_t LutManagerGetTransformedValue(uint32_t selector, double p, uint32_t index) {
  const double x = static_cast<double>(index) / (LUT_ENTRIES - 1);
  double out;
  if (selector == 1) {
    out = std::pow(x, p) * LUT_MAX_OUTPUT + 0.5;
  } else if (index <= kSrgbLinearEnd) {
    const double d = (std::pow(36.0 / 2048.0, 0.45) * 1.096 - 0.096) * LUT_MAX_OUTPUT / kSrgbLinearEnd;
    out = index * d + 0.5;
  } else {
    out = (1.096 * std::pow(x, 0.45) - 0.096) * LUT_MAX_OUTPUT + 0.5;
  }
  // A negative user gamma gives infinity at 0; no value leaves the 9 bits.
  if (!(out < LUT_MAX_OUTPUT + 1.0)) {
    if (g_dbgMask & 0x1)
      dbgOutput("%s[%d]\tLMGTV WARN: gamma %d > Max %d, index %d\n", "LutManagerGetTransformedValue", __LINE__,
                std::isfinite(out) ? static_cast<int>(out) : -1, LUT_MAX_OUTPUT, index);
    return LUT_MAX_OUTPUT;
  }
  return out < 0 ? 0 : static_cast<uint32_t>(out);
}

int LutManagerUpdate(int reason, uint32_t address, uint64_t length) {
  if (reason != UPDATE_REASON_REGISTER_WRITE) return 0;
  const uint64_t end = uint64_t{address} + (length ? length : 1);
  if (end <= LUT_GAMMA_ENABLE_REGISTER || address >= LUT_GAMMA_REGISTER + 4) return 0;
  if (ReadField32(LUT_GAMMA_ENABLE_REGISTER) != 1) {
    LutOff();
    return 0;
  }
  const uint32_t selector = ReadField32(LUT_GAMMA_SELECTOR_REGISTER);
  const uint32_t scale = ReadField32(LUT_GAMMA_SCALE_REGISTER);
  const double p = static_cast<int32_t>(ReadField32(LUT_GAMMA_REGISTER)) / static_cast<double>(scale ? scale : kGammaScale);
  std::vector<uint32_t> table(LUT_ENTRIES);
  for (uint32_t i = 0; i < LUT_ENTRIES; ++i) table[i] = LutManagerGetTransformedValue(selector, p, i);
  IoBurstWrite32(LUT_FPGA_BASE, LUT_TABLE_OFFSET, table.data(), LUT_ENTRIES);
  IoBurstWrite32(LUT_FPGA_BASE, LUT_TABLE_OFFSET + 4 * LUT_ENTRIES, table.data(), LUT_ENTRIES);
  IoWrite32(LUT_FPGA_BASE, 0, 1);
  return 0;
}

void LutAccessWriteLutToFPGA(uint32_t count, uint32_t index, uint32_t base, const uint32_t* values) {
  if (values == nullptr || count == 0) return;
  IoBurstWrite32(LUT_FPGA_BASE, (index + base) * 4, values, count);
}

void LutAccessWriteSingleLutValueToTwoChannelFPGA(uint32_t size, uint32_t mode, uint32_t index, uint32_t value) {
  const uint32_t pair[] = {value, value};
  IoBurstWrite32(LUT_FPGA_BASE, TwoChannelOffset(size, mode, index), pair, 2);
}

uint8_t LutAccessWriteBurstLutValuesToTwoChannelFPGA(uint32_t size, uint32_t mode, uint32_t index,
                                                     const uint32_t* values, uint32_t count) {
  if (count == 0) return static_cast<uint8_t>(mode & 1);
  if (values == nullptr) return 0;
  uint32_t words[2 * kBurstValues];
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(kBurstValues, count - done);
    for (uint32_t k = 0; k < n; ++k) words[2 * k] = words[2 * k + 1] = values[done + k];
    IoBurstWrite32(LUT_FPGA_BASE, TwoChannelOffset(size, mode, index + done), words, 2 * n);
    done += n;
  }
  return 0;
}
