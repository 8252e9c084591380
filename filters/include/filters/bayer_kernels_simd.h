// Vector Bayer kernels of 8-bit mosaics (grey, RGBx888Packed, YUV422Packed) with fixed-point
// gains, and their scalar twins that compute the same values to the last bit.
#pragma once

#include <cstdint>

// Each converts the whole region on the calling thread; all are reentrant. The RGBx and YUV kernels need
// width >= 6 and height >= 2, the grey kernel width >= 3 and height >= 2; smaller regions write nothing.
// Gains (x 32) above 257 and grey weights beyond 16 bits are computed by the scalar code.
void DemosaicToGreyMmx(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                       const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch);
// Four-pixel blocks from column 3 on.
void DemosaicToRgbxMmx(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                       const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch);
// Sixteen-pixel blocks from column 4 on.
void DemosaicToRgbxSse2(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                        const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch);
void DemosaicToYuv422Mmx(int parity, float redGain, float greenGain, float blueGain, float uScale,
                         float vScale, bool sharpen, int width, int height, const std::uint8_t* src,
                         int srcPitch, std::uint8_t* dst, int dstPitch);
void DemosaicToYuv422Sse2(int parity, float redGain, float greenGain, float blueGain, float uScale,
                          float vScale, bool sharpen, int width, int height, const std::uint8_t* src,
                          int srcPitch, std::uint8_t* dst, int dstPitch);
// Sharpens the luma bytes (even bytes) of one YUV422Packed line in place.
void SharpenLumaLine(std::uint8_t* line, int width);

// The same conversions with every block pixel computed one at a time in scalar code (no vector
// instructions, no lock); blockLength 4 or 16 and startColumn as the vector kernel has them.
void DemosaicToGreyScalar(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                          const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch);
void DemosaicToRgbxScalar(int parity, float redGain, float greenGain, float blueGain, int width, int height,
                          const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch,
                          int startColumn, int blockLength);
void DemosaicToYuv422Scalar(int parity, float redGain, float greenGain, float blueGain, float uScale,
                            float vScale, bool sharpen, int width, int height, const std::uint8_t* src,
                            int srcPitch, std::uint8_t* dst, int dstPitch, int blockLength);
