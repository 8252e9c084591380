// The FPGA's image statistics function: a brightness histogram of an area of interest of the
// streamed image, one of 256 bins (monochrome) or four of 64 bins, one per Bayer position
// (colour: blocks 0-3 hold the sites (1, 0), (0, 0), (1, 1) and (0, 1) of each 2 x 2 cell, x
// first, so that an RG sensor's red is block 1 and its blue block 2). A requested measurement is taken over the next frame that ends; when armed, its end
// raises interrupt source 2.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/pcie/sensor_response.h"

namespace sim::pcie {

// Byte offsets in the register window.
inline constexpr uint32_t kStatisticsBase = 0xA0000;
inline constexpr uint32_t kStatisticsLength = 0x4000;
inline constexpr uint32_t kStatisticsHistogram = 0x2000;  // 256 words
inline constexpr uint32_t kStatisticsPixelsPerClock = 16;

// Control word bits.
inline constexpr uint32_t kStatisticsRequest = 1u << 0;  // reads 0 once the measurement is done
inline constexpr uint32_t kStatisticsColour = 1u << 2;
inline constexpr uint32_t kStatisticsArmed = 1u << 3;
inline constexpr uint32_t kStatisticsAllWhite = 1u << 4;
inline constexpr uint32_t kStatisticsTwoField = 1u << 5;
inline constexpr uint32_t kStatisticsDoubledRows = 1u << 6;

class StatisticsUnit {
 public:
  // The level (0..255) of pixel (x, y) of frame `frame` in a picture `width` pixels wide.
  using Scene = std::function<uint8_t(uint64_t frame, uint32_t x, uint32_t y, uint32_t width)>;

  StatisticsUnit();
  bool Owns(uint64_t offset) const { return offset >= kStatisticsBase && offset < kStatisticsBase + kStatisticsLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);
  void SetInterrupt(std::function<void()> raise);
  // A frame ended: a pending measurement is taken over it, of the scene as the sensor's response
  // gives it. streamed: the levels of the image the camera streamed in place of SimPixel (its
  // response applied); a scene a test set comes first.
  void FrameEnd(const SensorResponse& response = SensorResponse(), const Scene& streamed = {});

  // ---- the test side ----
  // Default: the image the DMA engine streams, one byte per pixel (SimPixel).
  void SetScene(Scene scene);
  // Scales the levels by exposureUs / referenceUs (clipped at 255) before the sensor's response
  // (referenceUs 0: unscaled, the default).
  void SetExposure(double exposureUs, double referenceUs);
  double ExposureUs() const;
  uint64_t Measurements() const;
  uint64_t Acknowledges() const;
  uint32_t Control() const;

 private:
  // The default scene's histogram by runs of offsets instead of by pixel (same counts).
  void CountSimPixels(uint64_t frame, uint32_t width, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
                      bool colour, const uint32_t* levels);
  void Count(uint32_t x, uint32_t y, uint32_t level, bool colour);

  mutable std::mutex m_lock;  // guards everything below
  uint32_t m_registers[9] = {};  // 0x00 .. 0x20
  uint32_t m_histogram[256] = {};
  Scene m_scene;
  bool m_simPixels = true;  // m_scene is the default one
  // CountSimPixels' tables, kept between measurements: a difference table of 257 entries and a
  // count of whole cycles per run key, and the keys in use.
  std::vector<int64_t> m_runEdges;
  std::vector<int64_t> m_runCycles;
  std::vector<uint16_t> m_runKeys;
  std::function<void()> m_raise;
  double m_exposureUs = 0, m_referenceUs = 0;
  uint64_t m_frame = 0, m_measurements = 0, m_acknowledges = 0;
};

}  // namespace sim::pcie
