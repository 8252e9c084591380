// Microsequencer code builders over the program memory at FPGA base 0.
#include "camcore/mseq_code.h"

#include "camcore/fpgauio.h"

namespace {

int Emit(int a, uint32_t word) {
  IoWrite32(0, 4 * static_cast<uint32_t>(a), word);
  return a + 1;
}

// The mask step shared by the left shift of AD into AC and the right shift.
int MaskFor(int a, uint32_t n) {
  if (n > 16) {
    a = Emit(a, 0x27800000 + (((1u << (32 - n)) - 1) & 0xFFFF));
    return Emit(a, 0x24000000);
  }
  a = Emit(a, 0x27C00000 + ((1u << (16 - n)) & 0xFFFF));
  a = Emit(a, 0x20800001);
  return Emit(a, 0x24000000);
}

}  // namespace

int mseqWriteBlock(int a, const uint32_t* words, int n) {
  for (int i = 0; i < n; ++i) a = Emit(a, words[i]);
  return a;
}

int mseqWriteBlockSwapped(int a, const uint32_t* words, int n) {
  for (int i = 0; i < n; ++i) a = Emit(a, __builtin_bswap32(words[i]));
  return a;
}

int mseqWaitOnFifo(int a, uint32_t level, uint32_t mask) {
  const uint32_t loop = static_cast<uint32_t>(a) & 0xFFF;
  a = Emit(a, 0x68000000);
  a = Emit(a, 0x04000000);
  a = Emit(a, 0x24800000 + (mask & 0xFFFF));
  a = Emit(a, 0x27200000);
  a = Emit(a, 0x27800000 + (level & 0xFFFF));
  return Emit(a, 0x85000000 | loop);
}

int mseqShiftLeftAC(int a, uint32_t n) {
  static const struct {
    uint32_t bits, word;
  } steps[] = {{24, 0x26800003}, {16, 0x26800002}, {8, 0x26800001}, {4, 0x26800006}, {2, 0x26800005}, {1, 0x26800004}};
  uint32_t left = n & 31;
  for (const auto& s : steps)
    if (left >= s.bits) {
      a = Emit(a, s.word);
      left -= s.bits;
    }
  return a;
}

int mseqShiftLeftADResultToAC(int a, uint32_t n) {
  n &= 31;
  if (n == 0) return a;
  return mseqShiftLeftAC(MaskFor(a, n), n);
}

int mseqShiftRightAC(int a, uint32_t n) {
  n &= 31;
  if (n == 0) return a;
  a = mseqShiftLeftAC(a, 32 - n);
  a = Emit(a, 0x27200000);
  return MaskFor(a, n);
}

int mseqLoadLengthInACForSendRAMIndirect(int a, uint32_t length) {
  a = Emit(a, 0x01000000 | (length & 0xFFF));
  a = Emit(a, 0x27C00080);
  a = Emit(a, 0x20800001);
  a = Emit(a, 0x24000000);
  return mseqShiftLeftAC(a, 9);
}

int mseqSubtract64(int a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g) {
  const uint32_t at = static_cast<uint32_t>(a);
  b &= 0xFFF, c &= 0xFFF, d &= 0xFFF, e &= 0xFFF, f &= 0xFFF, g &= 0xFFF;
  const uint32_t words[15] = {0x01000000 | d, b, 0x20000000, 0x10F00000 | f, 0x01000000 | e,
                              c, 0x20000000, 0x10F00000 | g, 0x01000000 | c, e,
                              0x87000000 | ((at + 12) & 0xFFF), 0x80000000 | ((at + 15) & 0xFFF), f, 0x20800001,
                              0x10F00000 | f};
  return mseqWriteBlock(a, words, 15);
}

int mseqACLoadFifoCtrlData(int a, int count, int flag) {
  a = Emit(a, 0x04000000);
  for (int k = 1; k < count; ++k) {
    if (flag) {
      a = Emit(a, 0x05000000);
      a = Emit(a, 0x26800001);
    } else {
      a = Emit(a, 0x27200000);
      a = Emit(a, 0x04000000);
      a = Emit(a, 0x26800000 + static_cast<uint32_t>(k));
    }
    a = Emit(a, 0x25000000);
  }
  return a;
}
