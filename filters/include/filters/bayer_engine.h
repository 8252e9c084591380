// Bayer demosaicing engine: parity, white-balance gains and their tables, sharpening table, and
// one entry method per output kind and algorithm, each picking a kernel.
#pragma once

#include <cstdint>
#include <memory>

// Plain image descriptor handed to the engine.
struct TIMAGE {
  virtual ~TIMAGE() = default;
  void* pData = nullptr;
  std::int32_t linePitch = 0;  // bytes
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pixelPitch = 0;  // bytes
  std::int16_t bitsPerPixel = 0;
  std::int16_t channelCount = 0;
};

// Created by the Bayer front end and shared by the Bayer filters of its settings. Bound to one
// thread at a time (the driver's processing thread); the kernels it calls run on the OpenMP team, the
// bilinear ones on the primitives' team (small mosaics on the calling thread).
class BayerMosaicConversion {
 public:
  static constexpr std::uint32_t kCpuMmx = 0x800000;
  static constexpr std::uint32_t kCpuSse2 = 0x4000000;

  // Reads the CPU flags (CPUID leaf 1, EDX) and the processor count.
  BayerMosaicConversion();
  // For tests: fixed CPU flags and processor count.
  BayerMosaicConversion(std::uint32_t cpuFlags, int processorCount);
  ~BayerMosaicConversion();
  BayerMosaicConversion(const BayerMosaicConversion&) = delete;
  BayerMosaicConversion& operator=(const BayerMosaicConversion&) = delete;

  bool IsSIMDAvailable() const;
  // Each pointer may be null.
  void GetGainsAndOffsets(double* redGain, double* redOffset, double* greenGain, double* greenOffset,
                          double* blueGain, double* blueOffset, int* tableBitDepth) const;
  void SetGainsAndOffsets(double redGain, double redOffset, double greenGain, double greenOffset,
                          double blueGain, double blueOffset, int bitDepth);
  void SetBitDepth(int bitDepth);
  void SetBayerParity(int parity);
  void SetSaturation(double saturationUV, double saturation);
  void SetSharpenParameters(int threshold, double gain, int bitDepth);

  // Entry methods: the work is the common part of source and destination. The third argument is
  // the luma sharpening flag of ConvertToYUV422 and ignored elsewhere.
  void ConvertLinear8To3(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertLinear8To4(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertLinear16(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertAdaptiveEdgeSensing(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertAdaptiveEdgeSensingPlus(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertToYUV422(const TIMAGE& src, TIMAGE& dst, bool sharpen);
  void ConvertPackedInterpolation8(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertPackedInterpolation16(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertPackedInterpolationPlanar(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertLinearPacked8(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertLinearPacked16(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertLinearPackedPlanar(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertToGrey8(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertToGrey16(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertRawToPlanes8(const TIMAGE& src, TIMAGE& dst, bool unused = false);
  void ConvertRawToPlanes16(const TIMAGE& src, TIMAGE& dst, bool unused = false);

  // Views for tests and the filter.
  const std::uint16_t* GainTable(int colour) const;  // 0 red, 1 green, 2 blue
  int GainTableEntries(int colour) const;
  const std::int32_t* SharpenTable() const;
  int SharpenTableEntries() const;

 private:
  struct State;
  void BuildGainTables(int bitDepth);
  void BuildSharpenTable(int bitDepth);
  bool GainsOn() const;
  std::unique_ptr<State> m_pState;
};

// Sums of samples 0, 1, 2 over the AOI divided by its pixel count, as red (sample 2), green
// (sample 1), blue (sample 0). Layouts other than 4 x 8-bit or 3 x 16-bit, and empty AOIs, give 0.
bool ComputeChannelAverages(const TIMAGE& image, int x, int y, int width, int height, std::uint64_t* red,
                            std::uint64_t* green, std::uint64_t* blue);
// Gains that lift every channel average to the largest one; averages of 0 count as 1.
void ComputeWhiteBalanceGains(const TIMAGE& image, int x, int y, int width, int height, double* redGain,
                              double* greenGain, double* blueGain);
