// The board's clock generator: its register list and the programming sequence over I2C module 0.
#include <time.h>

#include <array>
#include <cstdio>

#include "camcore/clock_phase.h"
#include "camcore/dbg_output.h"
#include "camcore/i2c.h"
#include "camcore/osutils.h"

namespace {

struct Range {
  int first, last;
};
struct Row {
  uint8_t reg, value, mask;
};

// Page 0 registers the sequence writes itself (outputs, loss of lock, soft reset, page select).
constexpr int kSequenceRegisters[] = {230, 241, 246, 255};
constexpr Range kSkipped0[] = {{0, 5},     {7, 26},    {43, 44},   {96, 96},   {145, 151},
                               {218, 229}, {231, 240}, {243, 245}, {247, 254}};
constexpr Range kSkipped1[] = {{0, 30}, {44, 46}, {60, 62}, {76, 78}, {92, 94}};
constexpr Row kValues0[] = {
    {6, 0x08, 0x1D},   {27, 0x70, 0x80},  {28, 0x16, 0xFF},  {29, 0x90, 0xFF},  {30, 0xB0, 0xFF},  {31, 0xC0, 0xFF},
    {32, 0xE3, 0xFF},  {33, 0xC0, 0xFF},  {34, 0xC0, 0xFF},  {35, 0x28, 0xFF},  {36, 0x06, 0x1F},  {38, 0x06, 0x1F},
    {39, 0x01, 0x1F},  {40, 0x83, 0xFF},  {41, 0x10, 0x7F},  {42, 0x37, 0x3F},  {47, 0x14, 0x3F},  {48, 0x2F, 0xFF},
    {49, 0x10, 0xFF},  {50, 0xC5, 0xFF},  {51, 0x07, 0xFF},  {52, 0x10, 0xFF},  {54, 0x0E, 0xFF},  {59, 0x01, 0xFF},
    {63, 0x10, 0xFF},  {74, 0x10, 0xFF},  {76, 0x03, 0xFF},  {81, 0x01, 0xFF},  {85, 0x10, 0xFF},  {87, 0x0E, 0xFF},
    {92, 0x01, 0xFF},  {98, 0x2E, 0xFF},  {103, 0x01, 0xFF}, {106, 0x80, 0xBF}, {110, 0xC0, 0xFF}, {114, 0x40, 0xFF},
    {116, 0x80, 0xFF}, {118, 0xC0, 0xFF}, {122, 0xC0, 0xFF}, {242, 0x02, 0x02},
    // Zeros under a mask: the reserved bits of these registers are kept.
    {37, 0, 0x1F},     {109, 0, 0x7F},    {113, 0, 0x7F},    {117, 0, 0x7F},    {121, 0, 0x7F},    {152, 0, 0x7F},
    {157, 0, 0x7F},    {162, 0, 0x7F},    {167, 0, 0x7F},    {172, 0, 0x7F},    {177, 0, 0x7F},    {182, 0, 0x7F},
    {187, 0, 0x7F},    {192, 0, 0x7F},    {197, 0, 0x7F}};
constexpr Row kValues1[] = {{33, 0x01, 0xFF}, {36, 0x90, 0xFF}, {37, 0x31, 0xFF}, {40, 0x01, 0xFF}, {49, 0x01, 0xFF},
                            {52, 0x90, 0xFF}, {53, 0x31, 0xFF}, {56, 0x01, 0xFF}, {65, 0x01, 0xFF}, {68, 0x90, 0xFF},
                            {69, 0x31, 0xFF}, {72, 0x01, 0xFF}, {84, 0x90, 0xFF}, {85, 0x31, 0xFF}, {88, 0x01, 0xFF}};

template <size_t N>
constexpr bool InRanges(const Range (&ranges)[N], int reg) {
  for (const Range& r : ranges)
    if (reg >= r.first && reg <= r.last) return true;
  return false;
}

template <size_t N>
constexpr Si5338Register PageRow(int reg, const Row (&values)[N], bool skipped) {
  if (skipped) return {static_cast<uint8_t>(reg), 0, 0};
  for (const Row& v : values)
    if (v.reg == reg) return {v.reg, v.value, v.mask};
  return {static_cast<uint8_t>(reg), 0, 0xFF};
}

constexpr std::array<Si5338Register, SI5338_REGISTER_ROWS> BuildList() {
  std::array<Si5338Register, SI5338_REGISTER_ROWS> list{};
  size_t n = 0;
  for (int reg = 0; reg < 256; ++reg) {
    bool sequence = false;
    for (int s : kSequenceRegisters) sequence = sequence || s == reg;
    if (!sequence) list[n++] = PageRow(reg, kValues0, InRanges(kSkipped0, reg));
  }
  list[n++] = {255, 0x01, 0xFF};
  for (int reg = 0; reg <= 94; ++reg) list[n++] = PageRow(reg, kValues1, InRanges(kSkipped1, reg));
  list[n++] = {255, 0x00, 0xFF};
  list[n++] = {0, 0, 0};
  return list;
}

constexpr std::array<Si5338Register, SI5338_REGISTER_ROWS> kList = BuildList();

constexpr int CountMask(int kind) {
  int count = 0;
  for (const Si5338Register& r : kList)
    count += kind == 0 ? r.mask == 0 : kind == 1 ? r.mask == 0xFF : (r.mask != 0 && r.mask != 0xFF);
  return count;
}
static_assert(CountMask(0) == 113 && CountMask(1) == 212 && CountMask(2) == 25, "the register list's row kinds");

constexpr uint8_t kPartNumber = 2, kOutputs = 230, kLossOfLock = 241, kSoftReset = 246, kStatus = 218;
constexpr uint8_t kFcalOverride = 49;
constexpr uint8_t kStatusInputLost = 0x04, kStatusNotLocked = 0x15;
constexpr int kStatusRereads = 499;

uint8_t g_address = SI5338_I2C_ADDRESS;

bool Read(uint8_t reg, uint8_t* value) { return sensori2c_read(g_address, reg, 1, value) == 0; }
bool Write(uint8_t reg, uint8_t value) { return sensori2c_write(g_address, reg, 1, &value) == 0; }
bool Modify(uint8_t reg, uint8_t value, uint8_t mask) {
  uint8_t old = 0;
  return Read(reg, &old) && Write(reg, static_cast<uint8_t>((old & ~mask) | value));
}

// Waits, 1 ms per re-read, until none of the bits shows; false on a timeout. A read that fails
// counts as a re-read.
bool WaitStatusClear(uint8_t bits) {
  uint8_t status = 0;
  bool read = Read(kStatus, &status);
  for (int i = 0; !read || (status & bits) != 0; ++i) {
    if (i == kStatusRereads) {
      coreLogError("%s: timeout on i2c read.\n", "SI5338_Init");
      return false;
    }
    osSleep(1);
    read = Read(kStatus, &status);
  }
  return true;
}

// A row whose transfer fails is passed over; the lock waits that follow tell whether the
// generator runs. A masked row whose old value could not be read is not written.
void ApplyList(const Si5338Register* list, size_t rows) {
  for (size_t i = 0; i < rows; ++i) {
    const Si5338Register& r = list[i];
    if (r.mask == 0) continue;
    if (!(r.mask == 0xFF ? Write(r.reg, r.value) : Modify(r.reg, r.value, r.mask)) && (g_dbgMask & 0x100))
      dbgOutput("%s: the transfer of register %d failed.\n", "SI5338_Init", r.reg);
  }
}

}  // namespace

const std::array<Si5338Register, SI5338_REGISTER_ROWS> g_SI5338Registers = kList;

int SI5338_Init(uint8_t address, const Si5338Register* list, size_t rows) {
  const struct timespec settle = {0, 100000};
  nanosleep(&settle, nullptr);
  setSensorI2CModul(0);
  g_address = address;
  uint8_t part = 0;
  if (list == nullptr || !Read(kPartNumber, &part) || (part & 0x3F) != 0x26) {
    coreLogError("Si5338 NOT found (read %d as base part number).\n", part & 0x3F);
    return -1;
  }
  osSleep(12);
  // Only a missing part and a timeout fail the set-up; a failed transfer is passed over.
  Write(kOutputs, 0x10);
  Write(kLossOfLock, 0xE5);
  ApplyList(list, rows);
  if (!WaitStatusClear(kStatusInputLost)) return -1;
  Modify(kFcalOverride, 0x00, 0x80);
  Write(kSoftReset, 0x02);
  Write(kLossOfLock, 0x65);
  osSleep(24);
  if (!WaitStatusClear(kStatusNotLocked)) return -1;
  uint8_t fcal[3] = {0, 0, 0};
  // The calibration results are copied only when all three were read.
  if (Read(235, &fcal[0]) && Read(236, &fcal[1]) && Read(237, &fcal[2])) {
    Write(45, fcal[0]);
    Write(46, fcal[1]);
    Modify(47, fcal[2] & 0x03, 0x03);
  }
  Modify(kFcalOverride, 0x80, 0x80);
  Write(kOutputs, 0x00);
  osSleep(10);
  return 0;
}
