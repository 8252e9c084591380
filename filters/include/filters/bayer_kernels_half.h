// Half-height Bayer kernels: output line j from source lines 2j and 2j + 1 ("PackedInterpolation"
// and "LinearPacked"), packed blue, green, red or planar red, green, blue.
#pragma once

#include <cstdint>

// gR, gG, gB: gains x 32; max: largest output value. Pixel steps in bytes (8 bit) or samples (16 bit).
void DemosaicPacked8(int parity, int w, int firstLine, int h, const std::uint8_t* src, int srcPitch,
                     std::uint8_t* dst, int dstPitch, int pixelStep);
void DemosaicPacked8Gain(int parity, int w, int firstLine, int h, int gR, int gG, int gB,
                         const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch, int max,
                         int pixelStep);
void DemosaicPacked16(int parity, int w, int firstLine, int h, const std::uint16_t* src, int srcPitch,
                      std::uint16_t* dst, int dstPitch, int pixelStep);
void DemosaicPacked16Gain(int parity, int w, int firstLine, int h, int gR, int gG, int gB,
                          const std::uint16_t* src, int srcPitch, std::uint16_t* dst, int dstPitch, int max,
                          int pixelStep);
// Planes red, green, blue, planeSize bytes apart.
void DemosaicPackedPlanar(int parity, int w, int firstLine, int h, int gR, int gG, int gB,
                          const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch, int max,
                          int planeSize);

void DemosaicLinearPacked8(int parity, int w, int h, const std::uint8_t* src, int srcPitch, std::uint8_t* dst,
                           int dstPitch, int pixelStep);
void DemosaicLinearPacked8Gain(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                               const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch,
                               int bits, int pixelStep);
void DemosaicLinearPacked16(int parity, int w, int h, const std::uint16_t* src, int srcPitch,
                            std::uint16_t* dst, int dstPitch, int pixelStep);
void DemosaicLinearPacked16Gain(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                                const std::uint16_t* src, int srcPitch, std::uint16_t* dst, int dstPitch,
                                int bits, int pixelStep);
// Planes red, green, blue, each h / 2 lines of dstPitch bytes.
void DemosaicLinearPackedPlanar(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                                const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch,
                                int bits);
