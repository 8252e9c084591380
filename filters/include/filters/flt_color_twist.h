// Colour twist filter: one affine 3 x 4 colour transformation of every pixel, in place.
#pragma once

#include "driver_framework/filter.h"

namespace zo {

// Runs on the thread that processes the request; the front end writes the matrix between runs.
class CFltColorTwist : public CFltBase {
 public:
  CFltColorTwist();
  ~CFltColorTwist() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return false; }

  // product (m x p) = left (m x n) . right (n x p); each matrix is an array of row pointers and the
  // product shares no storage with the others. Terms are summed in order k = 0 .. n - 1.
  static void MultiplyMatrix(int m, int p, int n, const double* const* left, const double* const* right,
                             double* const* product);

  // Row r gives output sample r: columns 0..2 weigh input samples 0..2 (memory order of
  // RGB888Packed), column 3 is the offset in sample units.
  double m_twistMatrix[3][4] = {};

 private:
  void BuildSingleMatrix(int format, float matrix[3][4]) const;
};

}  // namespace zo
