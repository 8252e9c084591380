// The sensor controller driver: its control-RAM program and run-time registers.
#include "camcore/sensor_ctrl.h"

#include <algorithm>

#include "camcore/build_variant.h"
#include "camcore/dbg_output.h"
#include "camcore/fpgauio.h"
#include "camcore/i2c.h"

namespace {

// Programs the controller's control RAM and run-time registers through a register writer that the
// caller installs on the device. Registers are addressed by 32-bit word index, and the byte offset
// is four times that. A device is inserted in the list by sctrl_multi_init and found by
// sctrl_multi_open, then gets its writer, dimensions and chunks before sctrl_multi_init_ctrl_ram
// lays out the RAM. That layout records the positions which later chunk and dimension updates
// overwrite in place.
constexpr uint32_t kControl = 0, kLvdsReset = 8, kEfrtReload = 28, kEfrtFraction = 29, kEfrtEnable = 30;
constexpr uint32_t kProgramPointer = 38, kBlockscan = 259, kDynRegs = 1776, kDynRegsEnd = 1784;
constexpr uint32_t kRam = 2048;
// Bit 8 sits above the data byte. It is set on a packet's command word and on its last payload
// word, so 0x10F is command 15 with the mark.
constexpr uint32_t kMark = 0x100;
constexpr uint32_t kRewriteBit = 0x10, kLogicReset = 0x80000000u;
constexpr uint32_t kHeader = 2052, kGroups = 2063, kSlots = 2095, kClearEnd = 2306;

// An empty circular list: both links point back to the head itself.
FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};

// Calls the writer without a check, so callers must first make sure that one is installed.
void Write(sctrl_multi_dev* d, uint32_t index, uint32_t value) { d->writeRegister(d->head.base, index, value); }

// Four hexadecimal digits, most significant first.
void WriteDigits(sctrl_multi_dev* d, uint32_t index, uint32_t value) {
  // 1920 is 0x780 and goes out as 0, 7, 8, 0; bits above the sixteenth are dropped.
  for (uint32_t k = 0; k < 4; ++k) Write(d, index + k, (value >> (12 - 4 * k)) & 0xF);
}

uint32_t BeatsOf(const sctrl_multi_dev* d, uint32_t width) {
  // Zero symbols per beat means the width is used undivided, which also avoids a division by zero.
  return d->symbolsPerBeat == 0 ? width : width / d->symbolsPerBeat;
}

uint32_t WritePixelWords(sctrl_multi_dev* d, uint32_t position, uint32_t pixelCount) {
  // Callers must rule out beatPixels 0. The count is stored less one, in three bytes that lie
  // beatPixels words apart. With 8 pixels per beat, 2073600 pixels make 259200 words; 259199 is
  // 0x3F47F, written as 0x7F, 0xF4 and 0x103.
  const uint32_t words = pixelCount / d->beatPixels;
  const uint32_t last = words == 0 ? 0 : words - 1;
  Write(d, position, last & 0xFF);
  Write(d, position + d->beatPixels, (last >> 8) & 0xFF);
  Write(d, position + 2u * d->beatPixels, ((last >> 16) & 0xFF) | kMark);
  return words;
}

// The chunk at word g; the word after it.
int WriteChunk(sctrl_multi_dev* d, uint32_t g, const ControlChunk& chunk) {
  if (d->writeRegister == nullptr) return -1;
  // An empty chunk takes no RAM, so the next one starts at the same word.
  if (chunk.data == nullptr || chunk.length == 0) return static_cast<int>(g);
  Write(d, g, chunk.command | kMark);
  uint32_t words[256];
  for (uint32_t i = 0; i < chunk.length; ++i) words[i] = chunk.data[i] | (i + 1 == chunk.length ? kMark : 0);
  if (d->singleWrites) {
    for (uint32_t i = 0; i < chunk.length; ++i) Write(d, g + 1 + i, words[i]);
  } else {
    // The burst takes a byte offset and bypasses the installed writer, while Write takes a word
    // index.
    IoBurstWrite32(d->head.base, 4 * (g + 1), words, chunk.length);
  }
  // A chunk of 3 at word 2105 fills 2105 to 2108 and returns 2109.
  return static_cast<int>(g + 1 + chunk.length);
}

}  // namespace

// The initializer is positional, so its order must follow the structure's fields.
sctrl_multi_dev g_sensorCtrl20 = {
    {nullptr, nullptr, "/dev/sensor_ctrl_2_0", 0x20000}, kVariant.beatPixels, kVariant.laneCount, 8,
    kVariant.symbolsPerBeat, 28, 10, 0, nullptr, 0, 0, 0, 0, 0, {}, 0};

void sctrl_multi_io_write(uint32_t base, uint32_t index, uint32_t value) { IoWrite32(base, 4 * index, value); }

int sctrl_multi_init(sctrl_multi_dev* device) {
  if (device == nullptr) return -1;
  device->chunkCount = 0;
  // Without a writer the register functions below return early, so one must be installed after
  // this call.
  device->writeRegister = nullptr;
  if (alt_dev_llist_insert(&device->head, &g_list) != 0) return -1;
  // An absent device stays in the list and can still be opened; its registers are not touched.
  if (device->head.base == FPGA_DEVICE_ABSENT) return 0;
  for (uint32_t i = 0; i < 256; ++i)
    if (i != 81) IoWrite32(device->head.base, 4 * i, 0);
  // Setting and then clearing the bit pulses the logic reset. IoWrite32 is used directly because
  // the writer has just been cleared.
  IoWrite32(device->head.base, 4 * kControl, kLogicReset);
  IoWrite32(device->head.base, 4 * kControl, 0);
  return 0;
}

sctrl_multi_dev* sctrl_multi_open(const char* name) {
  // The cast relies on head being the first member of the device.
  return reinterpret_cast<sctrl_multi_dev*>(alt_find_dev(name, &g_list));
}

void sctrl_multi_set_reg_write_functions(sctrl_multi_dev* device, SctrlRegisterWrite function, uint8_t singleWrites) {
  if (device == nullptr) return;
  device->writeRegister = function;
  device->singleWrites = singleWrites;
}

void sctrl_multi_set_symbols_per_beat(sctrl_multi_dev* device, uint8_t n) {
  if (device) device->symbolsPerBeat = n;
}

void sctrl_multi_set_nr_of_ios(sctrl_multi_dev* device, uint16_t n) {
  if (device) device->ioInfoLength = n;
}

void sctrl_multi_set_dim_for_ctrl_ram(sctrl_multi_dev* device, uint16_t width, uint16_t height, uint32_t pixelCount) {
  if (device == nullptr) return;
  // Nothing reaches the hardware here; sctrl_multi_init_ctrl_ram reads these values later.
  device->width = width;
  device->height = height;
  device->pixelCount = pixelCount;
}

int sctrl_multi_add_chunk(sctrl_multi_dev* device, uint8_t command, uint8_t length, const uint8_t* data) {
  if (device == nullptr || device->chunkCount >= SCTRL_MAX_CHUNKS) return -1;
  // The data pointer is kept, not the bytes, so the payload must stay alive until the RAM is
  // written. The RAM offset is 0 until then.
  device->chunks[device->chunkCount++] = ControlChunk{command, length, const_cast<uint8_t*>(data), 0};
  return 0;
}

int sctrl_multi_init_ctrl_ram(sctrl_multi_dev* d) {
  if (d == nullptr || d->beatPixels == 0 || d->writeRegister == nullptr) return -1;
  const uint32_t control = IoRead32(d->head.base, 4 * kControl);
  // The rewrite bit is off while the RAM changes; the last write of this function puts the saved
  // control word back.
  Write(d, kControl, control & ~kRewriteBit);
  for (uint32_t k = kHeader; k <= kClearEnd; ++k) Write(d, k, 0);
  Write(d, kProgramPointer, 480);
  Write(d, kRam, kSlots);
  // Command 15 with nine payload words: four width digits, four height digits and a marked last
  // word.
  Write(d, kHeader, 0x10F);
  WriteDigits(d, kHeader + 1, BeatsOf(d, d->width));
  WriteDigits(d, kHeader + 5, d->height);
  Write(d, kHeader + 9, kMark);
  Write(d, kHeader + 10, 0x105);
  Write(d, kProgramPointer, 2062);
  // The values 1 to 8, four times over. With the marked word at kSlots they form the 33 payload
  // words of command 5.
  for (uint32_t k = 0; k < 32; ++k) Write(d, kGroups + k, k % 8 + 1);
  Write(d, kSlots, kMark);
  Write(d, kSlots + 1, 0x106);
  // ioInfoLength counts the command word too. With 9, command 6 is at 2096, its marked last word
  // at 2104 and the first chunk at 2105.
  Write(d, kSlots + d->ioInfoLength, kMark);
  uint32_t g = kSlots + 1 + d->ioInfoLength;
  for (uint32_t i = 0; i < d->chunkCount; ++i) {
    // Kept relative to the RAM start so that sctrl_multi_update_chunk can find the chunk again.
    d->chunks[i].ramOffset = static_cast<uint16_t>(g - kRam);
    g = static_cast<uint32_t>(WriteChunk(d, g, d->chunks[i]));
  }
  Write(d, g, kMark);
  d->efrtPosition = static_cast<uint16_t>(g + d->beatPixels);
  WritePixelWords(d, d->efrtPosition, d->pixelCount);
  Write(d, kControl, control);
  return 0;
}

int sctrl_multi_update_chunk(sctrl_multi_dev* device, const ControlChunk* chunk) {
  if (device == nullptr || chunk == nullptr) return -1;
  // Needs the offset assigned by sctrl_multi_init_ctrl_ram. A payload longer than the one laid out
  // there would run into the following words.
  return WriteChunk(device, kRam + chunk->ramOffset, *chunk);
}

uint32_t sctrl_multi_dyn_set_dimensions(sctrl_multi_dev* d, uint16_t width, uint16_t height, uint32_t pixelCount) {
  if (d == nullptr || d->beatPixels == 0) return 0;
  if (d->writeRegister == nullptr) return pixelCount / d->beatPixels;
  // Overwrites the digits and pixel words in place, so the RAM must have been laid out before. The
  // dimensions stored in the device stay as they were.
  WriteDigits(d, kHeader + 1, BeatsOf(d, width));
  WriteDigits(d, kHeader + 5, height);
  return WritePixelWords(d, d->efrtPosition, pixelCount);
}

int sctrl_multi_get_ctrl_packet_layouts(sctrl_multi_dev* d, uint8_t* first, uint8_t* second) {
  if (d == nullptr || first == nullptr || second == nullptr) return -1;
  // The fixed packets come first, so both arrays need room for three entries plus one per chunk.
  first[0] = 15, first[1] = 5, first[2] = 6;
  second[0] = 9, second[1] = 33, second[2] = static_cast<uint8_t>(d->ioInfoLength);
  for (uint32_t i = 0; i < d->chunkCount; ++i) {
    first[3 + i] = d->chunks[i].command;
    second[3 + i] = d->chunks[i].length;
  }
  return d->chunkCount > 0 ? d->chunkCount : d->ioInfoLength;
}

void sctrl_multi_set_efrt(sctrl_multi_dev* d, double rate, uint32_t bit) {
  if (d == nullptr || d->writeRegister == nullptr) return;
  // Zero, negative and NaN rates all switch the generator off.
  if (!(rate > 0)) {
    Write(d, kEfrtEnable, 0);
    return;
  }
  // The rate is in frames per 1000 s and the period in ns. 30000 gives 33333333 ns: counter 33333,
  // reload 33332, and a remainder of 333 ns that makes tenth 3.
  const uint64_t period = static_cast<uint64_t>(1e12 / rate);
  const uint64_t limit = d->efrtCounterBits >= 32 ? 0xFFFFFFFFull + 1 : 1ull << d->efrtCounterBits;
  const uint64_t counter = std::max<uint64_t>(1, std::min(limit, period / 1000));
  Write(d, kEfrtReload, static_cast<uint32_t>(counter - 1));
  const uint32_t tenth = static_cast<uint32_t>((period % 1000) / 100);
  // The two fields hold tenth and 10 - tenth, each less one; tenth 3 gives 2 and 6.
  Write(d, kEfrtFraction, tenth == 0 ? 0 : 0x80000000u | (tenth - 1) << 16 | (9 - tenth));
  // Enabled last, once reload and fraction are in place.
  Write(d, kEfrtEnable, 1u << (bit & 31));
}

int sctrl_multi_get_efrt_counter_dimension(sctrl_multi_dev* device) { return device ? device->efrtCounterBits : -1; }
int sctrl_multi_get_efrt_rounds_dimension(sctrl_multi_dev* device) { return device ? device->efrtRoundsBits : -1; }

int sctrl_multi_set_dyn_regs(sctrl_multi_dev* d, uint32_t count, const uint32_t* values) {
  if (d == nullptr || d->writeRegister == nullptr || count > SCTRL_DYN_REGS || (count > 0 && values == nullptr))
    return -1;
  for (uint32_t i = 0; i < count; ++i) Write(d, kDynRegs + i, values[i]);
  // A shorter set is closed with a zero in the word after the eight registers.
  if (count != SCTRL_DYN_REGS) Write(d, kDynRegsEnd, 0);
  return 0;
}

int sctrl_multi_get_nr_of_dyn_regs(sctrl_multi_dev* device) { return device ? static_cast<int>(SCTRL_DYN_REGS) : -1; }

void sctrl_multi_hold_lvds_in_reset(sctrl_multi_dev* d, uint32_t on) {
  if (d && d->writeRegister) Write(d, kLvdsReset, on);
}

void sctrl_multi_reset_logic(sctrl_multi_dev* d) {
  if (d == nullptr || d->writeRegister == nullptr) return;
  const uint32_t control = IoRead32(d->head.base, 4 * kControl);
  Write(d, kControl, control | kLogicReset);
  // Restoring the word as read ends the reset pulse.
  Write(d, kControl, control);
}

int sctrl_multi_set_BlockscanAndLineToCut(sctrl_multi_dev* d, int blockscan, int line) {
  if (d == nullptr || d->writeRegister == nullptr) return line;
  const uint32_t scan = static_cast<uint32_t>(std::max(blockscan - 1, 0));
  Write(d, kBlockscan, scan << 16 | (static_cast<uint32_t>(line) & 0xFFFF));
  return 0;
}

void sctrl_multi_set_tapsorter(sctrl_multi_dev* device, uint16_t value) {
  // Replaces the width that the next RAM layout uses; 0 keeps the present one.
  if (device && value != 0) device->width = value;
}

