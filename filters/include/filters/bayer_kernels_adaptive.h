// Adaptive edge-sensing Bayer kernels ("AdaptiveEdgeSensing" and "AdaptiveEdgeSensingPlus"):
// bilinear border band, edge-directed green, colour-difference red and blue, optional sharpening.
#pragma once

#include <cstdint>

// red, green, blue point at the channel samples of the first destination pixel; pixelStep is in
// bytes and halved for the 16-bit kernels. Bit depths up to 8 select the 8-bit kernel.
void DemosaicEdgeSensing(const void* src, int srcPitch, int bitDepth, int parity, void* red, void* green,
                         void* blue, int dstPitch, int pixelStep, int width, int height, int stripeLimit);
// sharpenTable: 2 x 2^bitDepth corrections indexed by difference + 2^bitDepth - 1.
void DemosaicEdgeSensingPlus(const void* src, int srcPitch, int bitDepth, int parity, void* red, void* green,
                             void* blue, int dstPitch, int pixelStep, int width, int height, int stripeLimit,
                             const std::int32_t* sharpenTable, bool sharpen);

void DemosaicEdgeSensing8(const std::uint8_t* src, int srcPitch, int bitDepth, int parity, std::uint8_t* red,
                          std::uint8_t* green, std::uint8_t* blue, int dstPitch, int pixelStep, int width,
                          int height, int stripeLimit);
void DemosaicEdgeSensing16(const std::uint16_t* src, int srcPitch, int bitDepth, int parity,
                           std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, int dstPitch,
                           int pixelStep, int width, int height, int stripeLimit);
void DemosaicEdgeSensingPlus8(const std::uint8_t* src, int srcPitch, int bitDepth, int parity,
                              std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue, int dstPitch,
                              int pixelStep, int width, int height, int stripeLimit,
                              const std::int32_t* sharpenTable, bool sharpen);
void DemosaicEdgeSensingPlus16(const std::uint16_t* src, int srcPitch, int bitDepth, int parity,
                               std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, int dstPitch,
                               int pixelStep, int width, int height, int stripeLimit,
                               const std::int32_t* sharpenTable, bool sharpen);

// Stripe bounds of the colour-difference phase: n + 1 values for n = min(limit, height / 16 + 1).
int EdgeSensingStripeBounds(int height, int stripeLimit, std::int32_t* bounds);
