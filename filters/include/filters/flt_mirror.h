// Mirror filter: flips images top-down, left-right or both, for all channels at once or per channel.
#pragma once

#include <cstdint>

#include "driver_framework/filter.h"
#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace zo {

// Runs on the thread that processes the request; its own loops run on the OpenMP team. The front
// end sets the modes with SetMirrorModes while it prepares a request.
class CFltMirror : public CFltBase {
 public:
  // Mode bits of one channel.
  enum { mmOff = 0, mmTopDown = 1, mmLeftRight = 2 };

  template <class T>
  using SplitFn = platform::ipp::Status (*)(const T*, int, T*, int, platform::ipp::Size);
  template <class T>
  using FlipFn = platform::ipp::Status (*)(T*, int, platform::ipp::Size, platform::ipp::Axis);

  // planeLayout: spare layout for the per-channel path; not owned, must outlive the filter.
  explicit CFltMirror(CImageLayout2D* planeLayout);
  ~CFltMirror() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override;

  void SetMirrorModes(const int32_t modes[3]);
  // Flips whole pixels of layout in place with one mode and maps its Bayer parity.
  void ApplyFilter(CImageLayout2D& layout, int mode);
  // Flips one channel of packed data through a plane: split, flip, merge.
  template <class T>
  static void PackedChannelMirror(T* channel, int pitch, T* plane, int planePitch, int width, int height, int mode,
                                  SplitFn<T> split, FlipFn<T> flip, SplitFn<T> merge);
  static void ProcessYUV422PackedData(CImageLayout2D& layout, const int order[4], int mode);
  static void ProcessYUV411PackedData(const CImageLayout2D& source, CImageLayout2D& destination, int mode);

  // The mode reduced to what a width x height image allows.
  static int EffectiveMode(int mode, int width, int height);

  CImageLayout2D* m_pPlaneLayout;
  int32_t m_mirrorModes[3] = {0, 0, 0};

 private:
  void MirrorPlanes(CImageLayout2D& layout);
  void MirrorChannels(DriverServices* driver, CImageLayout2D& layout);
};

}  // namespace zo
