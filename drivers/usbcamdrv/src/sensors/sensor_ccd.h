// CSensorCCD: the first-generation CCD heads: CCD type detection, signal processor, the FPGA timing program.
#pragma once

#include <array>
#include <string>

#include "sensor_fpga.h"

// One line of the CCD timing: sixteen durations in pixel clocks, ended by -1, and a key word.
struct CcdTimingRecord {
  std::array<int, 16> r{};
  int key = 0;
  // Clocks of one line: the sum of (value + 1) over the values before the first negative one.
  int list_length() const;
};

class CSensorCCD : public CSensorFPGA {
 public:
  static constexpr int kSignalProcessor = 0x3E;
  static constexpr int kTypeDevice = 0x3C;
  static constexpr uint32_t kX = 0x80000000u;  // exposure flag
  static constexpr uint32_t kE = 0x40000000u;  // pixel-valid flag
  static constexpr uint32_t kD = 0x08000000u;  // erase pulse

  explicit CSensorCCD(CSensorInterface* sensorInterface);
  ~CSensorCCD() override;

  int set_all_dirty() override;
  int get_info(int type, int argument = 0) override;
  int set_clock(int kHz) override;
  uint32_t update_sensor() override;
  int reset_sensor() override;
  int sensor_off() override { return set_control_bits(1, 0); }
  int sensor_on() override { return set_control_bits(1, 1); }
  int sensor_init(int colourMode) override;
  bool is_sensor_i2c_address(int) override { return false; }
  std::string create_features(std::string& text, bool unrecommendedClocks, bool bayer) override;

  // The FPGA timing program for the current settings: 0, or -1 when it does not fit or the trigger mode is unknown.
  int update_timing_par(int exposure, int triggerMode, int left, int top, int width, int height);
  // The timing program when dirty has timing bits: the bits that stay due because the program failed.
  uint32_t update_timing(uint32_t dirty);
  int update_offset();
  int update_gain();

  int ccdIndex() const { return m_ccdIndex; }
  int m_valItype = 0;

  // Exposure lines of the last program (for the caller's diagnostics and tests).
  int lastExposureLines() const { return m_lastExposureLines; }
  int lastWordCount() const { return m_lastWordCount; }
  const CcdTimingRecord& record(int slot) const { return m_records[slot]; }

 protected:
  // Features both CCD boards offer alike: exposure, line delay and AOI; trigger modes and sources.
  void add_exposure_and_aoi_features();
  void add_trigger_features();
  // Expose, shutter and binning modes (vertical binning not on most Bayer boards), then the triggers.
  void add_mode_and_trigger_features(bool fastCenterReadout, bool verticalBinning);
  // The sampling set-up of every timing update: the signal processor's ADC delays here.
  virtual void apply_sampling() { adc_timing(); }
  void adc_timing();
  int sp_write(int reg, int value);
  // Queues one line block; index -1 continues at the current index.
  void line_block(int index, int count, int vshift, uint32_t X, uint32_t D, uint32_t E, uint32_t F, int G,
                  const CcdTimingRecord& rec, int mult);
  void line_block_1600(int index, int count, int vshift, uint32_t X, uint32_t D, uint32_t E, uint32_t F, int G,
                       const CcdTimingRecord& rec);
  void frame_transfer(uint32_t X, int binning, int remainderClocks, int divisor);
  void exposure_blocks(int lines, int slot);

  int m_adcCache[3] = {-1, -1, -1};
  int m_ccdIndex = -1;
  CcdTimingRecord m_records[8];
  int m_hasFastLineSkip = 0;
  int m_hasLowSmear = 0;
  int m_hOffset = 0;
  int m_exposureOverhead = 0;
  double m_gainOffset = 0;
  uint8_t m_autoOffset = 0;
  bool m_skipMultiplierTable = false;
  int m_lastExposureLines = 0;
  int m_lastWordCount = 0;
  // The second-generation head's variant of the program (see CSensorCCDAfe) and its first visible-record value.
  bool m_afe = false;
  int m_visibleBase = 12;
};
