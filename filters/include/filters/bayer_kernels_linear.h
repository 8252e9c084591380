// Portable Bayer kernels: bilinear demosaicing to packed RGB, grey from the mosaic, and the split
// of the four Bayer colours into quadrant planes.
#pragma once

#include <cstdint>

// Phase of pixel (x, y): 0 green on a red line, 1 red, 2 blue, 3 green on a blue line.
inline int BayerPhase(int parity, int x, int y) { return parity ^ (x & 1) ^ (2 * (y & 1)); }

// Packed output blue, green, red; pixelStep in bytes (3 or 4), the fourth byte is not written.
// Lines 1 .. h - 2 run on the OpenMP team; w and h below 2 write nothing.
void DemosaicLinear8(int parity, int w, int h, const std::uint8_t* src, int srcPitch, std::uint8_t* dst,
                     int dstPitch, int pixelStep);
// Each estimate goes through the gain table of its colour; estimates beyond the table's last
// entry (entries - 1) use that entry.
void DemosaicLinear8Gain(int parity, const std::uint16_t* red, const std::uint16_t* green,
                         const std::uint16_t* blue, int w, int h, const std::uint8_t* src, int srcPitch,
                         std::uint8_t* dst, int dstPitch, int pixelStep, int entries = 256);
// pixelStep in 16-bit samples (3).
void DemosaicLinear16(int parity, int w, int h, const std::uint16_t* src, int srcPitch, std::uint16_t* dst,
                      int dstPitch, int pixelStep);
void DemosaicLinear16Gain(int parity, const std::uint16_t* red, const std::uint16_t* green,
                          const std::uint16_t* blue, int w, int h, const std::uint16_t* src, int srcPitch,
                          std::uint16_t* dst, int dstPitch, int pixelStep, int entries);

// Grey = min(2^bits - 1, (wR * red + wG * green + wB * blue) >> 5) with the weights 0.299, 0.587,
// 0.114 times the gains times 32, truncated.
void DemosaicGrey8(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                   const std::uint8_t* src, int srcBits, int srcPitch, std::uint8_t* dst, int dstPitch);
void DemosaicGrey16(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                    const std::uint16_t* src, int srcBits, int srcPitch, std::uint16_t* dst, int dstPitch);

// Red lines fill the left quadrants (red top, green bottom), blue lines the right ones (blue top,
// green bottom); the bottom quadrants start at line h / 2, the right ones at byte dstPitch / 2.
// Runs on the calling thread.
void SplitRawToPlanes8(int parity, int w, int h, const std::uint8_t* src, int srcPitch, std::uint8_t* dst,
                       int dstPitch);
void SplitRawToPlanes16(int parity, int w, int h, const std::uint16_t* src, int srcPitch, std::uint16_t* dst,
                        int dstPitch);
