// CSensorMT9J003: the 3840 x 2748 CMOS sensor at I2C address 0x20 (16-bit registers) with four readout modes.
#pragma once

#include <string>

#include "sensor_fpga.h"

// Register writes go through a cache, and sensor_init must run before them: until it fills the
// cache with -1 the entries are zero, and writing 0 would be skipped as unchanged. Setters store
// values in the base class, and update_sensor later carries them to the chip. The cache makes each
// object about 64 KiB large.
class CSensorMT9J003 : public CSensorFPGA {
 public:
  static constexpr int kOscillatorKHz = 48000;
  static constexpr int kSensorWidth = 3840;
  static constexpr int kSensorHeight = 2748;
  static constexpr int kCacheSize = 0x4000;
  // The low bytes of the two addresses are 0x20 and 0x21, the pair accepted by
  // is_sensor_i2c_address. Bit 0 separates reading from writing, as is usual on I2C.
  static constexpr int kChipWrite = 0x1020;
  static constexpr int kChipRead = 0x1021;
  static constexpr int kChipId = 0x2C01;

  explicit CSensorMT9J003(CSensorInterface* sensorInterface);
  ~CSensorMT9J003() override;

  int set_window(int& left, int& top, int& width, int& height) override;
  int get_info(int type, int argument = 0) override;
  int set_binning(int x, int y, int mode) override;
  // The mask 0x80200 meets both the window and exposure group and the FPGA timing group in
  // update_sensor.
  int set_shutter_mode(int mode) override { return setCached(m_shutterMode, mode, 0x80200); }
  int read_register(int reg) override;
  int write_register(int reg, int value) override;
  uint32_t update_sensor() override;
  int get_exposure() override;
  double get_gain() override { return m_valIgain; }
  int reset_sensor() override { return sensor_off() | sensor_on(); }
  int sensor_off() override { return 0; }
  int sensor_on() override { return 0; }
  int sensor_init(int colourMode) override;
  bool is_sensor_i2c_address(int device) override { return device == 0x20 || device == 0x21; }
  std::string create_features(std::string& text, bool unrecommendedClocks, bool bayer) override;

  // Value form and bit-field form (the field value is shifted to the mask's lowest set bit).
  int set_i2c_reg_cached(int reg, int value, int flags, int mask);
  int set_i2c_reg_cached(int reg, int fieldMask, int fieldValue);
  int calculate_sensor_timing();
  int update_gain();
  int update_fpga_timing();

  // Readout modes.
  int update_window();
  int set_pll();
  int set_mode_fullres_default();
  int set_mode_fullres(int left, int top, int w, int h);
  int set_mode_half_res(int left, int top, int W, int H, int c);
  int set_mode_quarter_res(int left, int top, int W, int H, int c);
  int set_mode_half_res_scaler(int left, int top, int W, int H, int c, int scale, int w, int h);

  int chipFound() const { return m_chipFound; }
  double tRowUs() const { return tRow; }
  // A result of -1 means either an address outside the cache or a register whose content is
  // unknown.
  int cachedRegister(int reg) const { return reg >= 0 && reg < kCacheSize ? m_cache[reg] : -1; }

 private:
  // Replaces all 16 bits without forcing, so a value already in the cache is not sent again unless
  // m_forceWrite is set.
  int write(int reg, int value) { return set_i2c_reg_cached(reg, value, 0, 0xFFFF); }
  int write_cached(int reg, int wanted, bool force);
  void read_mode(int x, int y, int b10, int b11, int b9, int b12, int b13);
  void read_back_3016();
  void common_tail(int waitMs);
  // W and H count sensor pixels before binning, and the output size is derived from them.
  int binned_mode(int left, int top, int W, int H, int c, int readX, bool quarter);

  // Holds the last value sent to each register, with -1 for unknown. Field writes take their
  // untouched bits from here.
  int m_cache[kCacheSize] = {};
  int m_forceWrite = 0;
  // Row time in microseconds, valid for the readout mode that was active when
  // calculate_sensor_timing last ran.
  double tRow = 0;
  double m_pixelPeriod = 0;
  // Frame time in microseconds, kept so that the next exposure change can wait for the old frame
  // to end.
  int m_previousFrameTime = 0;
  int m_chipFound = 0;
};
