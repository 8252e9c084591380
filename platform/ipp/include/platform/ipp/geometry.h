// Geometric primitives: mirroring, resizing (nearest, linear, cubic; packed 4:2:2 too) and the
// nearest-neighbour affine warp with its rotation helpers.
//
// Specifications live in caller-owned memory of the size the GetSize query reports (allocate it
// with Malloc); an Init call fills it, and the resize or warp reads it, so one specification
// may serve several threads at once when each has its own work buffer.
#pragma once

#include <cstdint>

#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace platform::ipp {

// ---- mirror, in place ----
Status Mirror_8u_C1IR(std::uint8_t* srcDst, int step, Size roi, Axis flip);
Status Mirror_8u_C3IR(std::uint8_t* srcDst, int step, Size roi, Axis flip);
Status Mirror_8u_C4IR(std::uint8_t* srcDst, int step, Size roi, Axis flip);
// The fourth byte of each pixel stays where it is.
Status Mirror_8u_AC4IR(std::uint8_t* srcDst, int step, Size roi, Axis flip);
Status Mirror_16u_C1IR(std::uint16_t* srcDst, int step, Size roi, Axis flip);
Status Mirror_16u_C3IR(std::uint16_t* srcDst, int step, Size roi, Axis flip);
Status Mirror_16u_C4IR(std::uint16_t* srcDst, int step, Size roi, Axis flip);

// ---- resize ----
// Pixel centres map onto each other: source x = (dst x + 0.5) * srcW / dstW - 0.5. Nearest takes
// the source pixel that contains that point; linear and cubic replicate the outermost pixels.
struct ResizeSpec;

Status ResizeGetSize_8u(Size srcSize, Size dstSize, InterpolationType interpolation,
                        std::uint32_t antialiasing, int* specSize, int* initBufSize);
Status ResizeGetSize_16u(Size srcSize, Size dstSize, InterpolationType interpolation,
                         std::uint32_t antialiasing, int* specSize, int* initBufSize);
Status ResizeNearestInit_8u(Size srcSize, Size dstSize, ResizeSpec* spec);
Status ResizeNearestInit_16u(Size srcSize, Size dstSize, ResizeSpec* spec);
Status ResizeLinearInit_8u(Size srcSize, Size dstSize, ResizeSpec* spec);
Status ResizeLinearInit_16u(Size srcSize, Size dstSize, ResizeSpec* spec);
// Cubic filters of the (B, C) family: B 0, C 0.5 is Catmull-Rom, B 1/3, C 1/3 Mitchell.
Status ResizeCubicInit_8u(Size srcSize, Size dstSize, float valueB, float valueC, ResizeSpec* spec,
                          std::uint8_t* initBuf);
Status ResizeCubicInit_16u(Size srcSize, Size dstSize, float valueB, float valueC,
                           ResizeSpec* spec, std::uint8_t* initBuf);
Status ResizeGetBufferSize_8u(const ResizeSpec* spec, Size dstSize, int numChannels, int* bufSize);
Status ResizeGetBufferSize_16u(const ResizeSpec* spec, Size dstSize, int numChannels,
                               int* bufSize);

// dst points at the destination region; only dstOffset {0, 0} is supported, and dstSize may be
// at most the destination size of the specification.
Status ResizeNearest_8u_C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                            Point dstOffset, Size dstSize, const ResizeSpec* spec,
                            std::uint8_t* buffer);
Status ResizeNearest_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                            Point dstOffset, Size dstSize, const ResizeSpec* spec,
                            std::uint8_t* buffer);
Status ResizeNearest_8u_C4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                            Point dstOffset, Size dstSize, const ResizeSpec* spec,
                            std::uint8_t* buffer);
Status ResizeNearest_16u_C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst,
                             int dstStep, Point dstOffset, Size dstSize, const ResizeSpec* spec,
                             std::uint8_t* buffer);
Status ResizeNearest_16u_C3R(const std::uint16_t* src, int srcStep, std::uint16_t* dst,
                             int dstStep, Point dstOffset, Size dstSize, const ResizeSpec* spec,
                             std::uint8_t* buffer);

// Linear and cubic take BorderRepl only; the border value is not used and may be null.
#define ZO_IPP_RESIZE_FILTERED(Name, T)                                                    \
  Status Name(const T* src, int srcStep, T* dst, int dstStep, Point dstOffset, Size dstSize, \
              BorderType border, const T* borderValue, const ResizeSpec* spec,             \
              std::uint8_t* buffer)
ZO_IPP_RESIZE_FILTERED(ResizeLinear_8u_C1R, std::uint8_t);
ZO_IPP_RESIZE_FILTERED(ResizeLinear_8u_C3R, std::uint8_t);
ZO_IPP_RESIZE_FILTERED(ResizeLinear_8u_C4R, std::uint8_t);
ZO_IPP_RESIZE_FILTERED(ResizeLinear_16u_C1R, std::uint16_t);
ZO_IPP_RESIZE_FILTERED(ResizeLinear_16u_C3R, std::uint16_t);
ZO_IPP_RESIZE_FILTERED(ResizeCubic_8u_C1R, std::uint8_t);
ZO_IPP_RESIZE_FILTERED(ResizeCubic_8u_C3R, std::uint8_t);
ZO_IPP_RESIZE_FILTERED(ResizeCubic_8u_C4R, std::uint8_t);
ZO_IPP_RESIZE_FILTERED(ResizeCubic_16u_C1R, std::uint16_t);
ZO_IPP_RESIZE_FILTERED(ResizeCubic_16u_C3R, std::uint16_t);
#undef ZO_IPP_RESIZE_FILTERED

// ---- resize of packed Y0 U Y1 V images ----
// Luma is resized at full width, U and V each at half width; widths of at least 2.
struct ResizeYUV422Spec;

Status ResizeYUV422GetSize(Size srcSize, Size dstSize, InterpolationType interpolation,
                           std::uint32_t antialiasing, int* specSize, int* initBufSize);
Status ResizeYUV422NearestInit(Size srcSize, Size dstSize, ResizeYUV422Spec* spec);
Status ResizeYUV422LinearInit(Size srcSize, Size dstSize, ResizeYUV422Spec* spec);
Status ResizeYUV422GetBufSize(const ResizeYUV422Spec* spec, Size dstSize, int* bufSize);
Status ResizeYUV422Nearest_8u_C2R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                  int dstStep, Point dstOffset, Size dstSize,
                                  const ResizeYUV422Spec* spec, std::uint8_t* buffer);
Status ResizeYUV422Linear_8u_C2R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                 int dstStep, Point dstOffset, Size dstSize, BorderType border,
                                 const std::uint8_t* borderValue, const ResizeYUV422Spec* spec,
                                 std::uint8_t* buffer);

// ---- affine warp, nearest neighbour ----
// Pixel (x, y) has its centre at (x, y). A forward transform maps source to destination:
// xd = c[0][0] xs + c[0][1] ys + c[0][2], yd = c[1][0] xs + c[1][1] ys + c[1][2]. Each destination
// pixel takes the source pixel nearest to its inverse image (halves round up), or the border
// value when that lies outside the source (BorderConst) or the nearest edge pixel (BorderRepl).
struct WarpSpec;

Status WarpAffineGetSize(Size srcSize, Size dstSize, DataType dataType, const double coeffs[2][3],
                         InterpolationType interpolation, WarpDirection direction,
                         BorderType border, int* specSize, int* initBufSize);
Status WarpAffineNearestInit(Size srcSize, Size dstSize, DataType dataType,
                             const double coeffs[2][3], WarpDirection direction, int numChannels,
                             BorderType border, const double* borderValue, int smoothEdge,
                             WarpSpec* spec);
Status WarpGetBufferSize(const WarpSpec* spec, Size dstSize, int* bufSize);
// dst points at the destination region whose top-left pixel is dstRoiOffset.
Status WarpAffineNearest_8u_C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                int dstStep, Point dstRoiOffset, Size dstRoiSize,
                                const WarpSpec* spec, std::uint8_t* buffer);
Status WarpAffineNearest_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                int dstStep, Point dstRoiOffset, Size dstRoiSize,
                                const WarpSpec* spec, std::uint8_t* buffer);
Status WarpAffineNearest_8u_C4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                int dstStep, Point dstRoiOffset, Size dstRoiSize,
                                const WarpSpec* spec, std::uint8_t* buffer);
Status WarpAffineNearest_16u_C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst,
                                 int dstStep, Point dstRoiOffset, Size dstRoiSize,
                                 const WarpSpec* spec, std::uint8_t* buffer);
Status WarpAffineNearest_16u_C3R(const std::uint16_t* src, int srcStep, std::uint16_t* dst,
                                 int dstStep, Point dstRoiOffset, Size dstRoiSize,
                                 const WarpSpec* spec, std::uint8_t* buffer);

// Rotation by `angle` degrees; positive angles turn counter-clockwise on screen (y down):
// xd = x cos a + y sin a + xShift, yd = -x sin a + y cos a + yShift. Multiples of 90 degrees are
// exact.
Status GetRotateTransform(double angle, double xShift, double yShift, double coeffs[2][3]);
// The shift that makes the rotation by `angle` keep (xCenter, yCenter) in place.
Status GetRotateShift(double xCenter, double yCenter, double angle, double* xShift,
                      double* yShift);
// Bounding box {{x0, y0}, {x1, y1}} of the transformed centres of the corner pixels of srcRoi.
Status GetAffineBound(Rect srcRoi, double bound[2][2], const double coeffs[2][3]);

}  // namespace platform::ipp
