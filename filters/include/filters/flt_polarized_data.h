// Polarised-data extraction filter: re-arranges, reduces or evaluates the pixel pattern of mono images.
#pragma once

#include <cstdint>

#include "filters/flt_channel_split.h"

namespace zo {

// Runs on the thread that processes the request; pixel loops run on the OpenMP team. The front
// end writes the members while it prepares a request.
class CFltPolarizedDataExtraction : public CFltPixelProcessingBase {
 public:
  enum TPolarizedDataExtractionMode {
    pdemVertical = 0,
    pdemHorizontal = 1,
    pdemExtractSingle = 2,
    pdemMinimumValue = 3,
    pdemMeanValue = 4,
    pdem2By2 = 5,
    pdemAngleOfPolarization = 6,
    pdemDegreeOfPolarization = 7,
    pdemPseudoColorRepresentation = 8
  };
  enum TPolarizedDataExtractionInterpolationMode { pdeimOff = 0, pdeimLinear = 1 };

  // colorWorkLayout: spare layout for the temporary image of the pseudo-colour mode; not owned,
  // must outlive the filter.
  explicit CFltPolarizedDataExtraction(CImageLayout2D* colorWorkLayout);
  ~CFltPolarizedDataExtraction() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return IsEnabled(); }

  // Fills the current output layout from input for the current mode.
  void Rearrange(DriverServices* driver, const CImageLayout2D& input);
  // Linear interpolation of pattern position (cx, cy) (each 0 or 1) to a full width x height plane
  // at destination, whose lines are destinationPitch bytes apart.
  template <class T>
  static void InterpolatePosition(const CImageLayout2D& input, T* destination, int destinationPitch, int width,
                                  int height, int cx, int cy);

  int32_t m_mode = pdemVertical;
  int32_t m_interpolation = pdeimOff;
  int32_t m_windowWidth = 2;
  int32_t m_windowHeight = 2;
  int32_t m_extractX = 0;  // window column of the pixel taken in mode ExtractSingle
  int32_t m_extractY = 0;  // window line of that pixel
  uint32_t m_lowerLimit = 0;
  uint32_t m_upperLimit = 0xFFFFFFFFu;

 private:
  struct Geometry;
  template <class T>
  void RearrangeSamples(DriverServices* driver, const CImageLayout2D& input, CImageLayout2D& output,
                        const Geometry& g);
  template <class T>
  void PseudoColor(DriverServices* driver, const CImageLayout2D& input, CImageLayout2D& output, const Geometry& g);

  CImageLayout2D* m_pColorWorkLayout;
};

}  // namespace zo
