// Plain geometry and enumeration types shared by the image primitives.
#pragma once

#include <cstdint>

namespace platform::ipp {

struct Size {
  int width;
  int height;
};

struct Point {
  int x;
  int y;
};

struct Rect {
  int x;
  int y;
  int width;
  int height;
};

// Sample types as callers pass them by number.
enum DataType : int { Data8u = 1, Data16u = 5 };

// Channel layouts as callers pass them by number; AC4 is three colours in four samples.
enum Channels : int { C1 = 1, C3 = 3, C4 = 4, AC4 = 9 };

enum InterpolationType : int { InterNearest = 1, InterLinear = 2, InterCubic = 6 };

enum BorderType : int { BorderRepl = 1, BorderConst = 6 };

// Axis 0 flips top-down, 1 left-right, 2 both.
enum Axis : int { AxsHorizontal = 0, AxsVertical = 1, AxsBoth = 2 };

enum MaskSize : int { MskSize3x3 = 33 };

enum WarpDirection : int { WarpForward = 0, WarpBackward = 1 };

// First two samples of the Bayer mosaic's first line.
enum BayerGrid : int { BayerBGGR = 0, BayerRGGB = 1, BayerGBRG = 2, BayerGRBG = 3 };

}  // namespace platform::ipp
