// The head's timing sequencer: what one pass of the program in its timing RAM reads out, how long, and the
// footer it appends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::usb2 {

// One frame of the program: the pixels it marks valid, before the head's column binning, and its length.
struct CcdFrame {
  uint32_t width = 0;   // pixel-valid clocks of one visible line
  uint32_t height = 0;  // visible lines
  uint64_t clocks = 0;  // pixel clocks of one pass of the loop
};

// Word layout of the timing RAM: bits 0-12 the duration in clocks - 1 (or, in a block header, the lines - 1),
// bit 13 waits for room in the image FIFO (the simulated FIFO always has room), bits 14-15 wait for the
// trigger, bit 16 starts a block of lines whose body ends at the word with bit 17, bit 30 marks the word's
// clocks as valid pixels, and 0x375C0000 | index jumps back to the word at index (the loop each frame runs).
inline constexpr size_t kCcdTimingWords = 256;

// Reads one pass of the loop from the words (little-endian, word i at byte 4i). false: the RAM holds no
// loop (no jump word) or a block without its end, as before the first program.
bool DecodeCcdProgram(const uint8_t* timingRam, CcdFrame& frame);

// The bytes of image footer the program sends after each image (at most kImageFooterSize): the count of its
// footer word, 0x40040000 | n on the CMOS heads or 0x66C40000 | n on the CCD heads, before the jump word
// that ends a looping program. 0 without one: the head sends the image alone.
size_t ImageFooterBytes(const uint8_t* timingRam);

}  // namespace sim::usb2
