// Rotation filter: turns an image by any angle about its centre into an image that holds all of it.
#pragma once

#include "driver_framework/filter.h"

namespace zo {

// Runs on the thread that processes the request. The front end writes m_angle while it prepares a
// request; nothing is cached between images.
class CFltRotate : public CFltBase {
 public:
  CFltRotate();
  ~CFltRotate() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return IsEnabled(); }

  // Size of the rotated image of input; either pointer may be null.
  void GetOutputDimension(const CImageLayout2D* input, int* width, int* height) const;

  double m_angle = 0.0;  // degrees, counter-clockwise on screen

 private:
  struct Transform {
    double coeffs[2][3];
    double shiftX;
    double shiftY;
    double bound[2][2];
    int width;
    int height;
  };
  Transform ComputeTransform(const char* routine, int width, int height) const;
  void Warp(const CImageLayout2D& input, CImageLayout2D& output, const Transform& t) const;
};

}  // namespace zo
