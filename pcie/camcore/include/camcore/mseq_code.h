// Builders of microsequencer code: each writes instruction words into the program memory from word
// index a on and returns the next free index.
#pragma once

#include <cstdint>

int mseqWriteBlock(int a, const uint32_t* words, int n);
int mseqWriteBlockSwapped(int a, const uint32_t* words, int n);
int mseqWaitOnFifo(int a, uint32_t level, uint32_t mask);
int mseqShiftLeftAC(int a, uint32_t n);
int mseqShiftLeftADResultToAC(int a, uint32_t n);
int mseqShiftRightAC(int a, uint32_t n);
int mseqLoadLengthInACForSendRAMIndirect(int a, uint32_t length);
int mseqSubtract64(int a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g);
int mseqACLoadFifoCtrlData(int a, int count, int flag);
