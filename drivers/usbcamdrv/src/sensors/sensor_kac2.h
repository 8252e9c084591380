// CSensorKAC2: the 1280 x 1024 rolling-shutter CMOS sensor with 8-bit registers at I2C address 0xAA.
#pragma once

#include <string>

#include "sensor_fpga.h"

class CSensorKAC2 : public CSensorFPGA {
 public:
  static constexpr int kFullWidth = 1280;
  static constexpr int kFullHeight = 1024;
  static constexpr int kCacheSize = 144;  // registers 0x00..0x8F
  static constexpr int KAC2_DEVID = 0x48;
  static constexpr int kChip = 0xAA;

  explicit CSensorKAC2(CSensorInterface* sensorInterface);
  ~CSensorKAC2() override;

  int set_all_dirty() override;
  int get_info(int type, int argument = 0) override;
  uint32_t update_sensor() override;
  int reset_sensor() override;
  int sensor_off() override { return set_control_bits(1, 0); }
  int sensor_on() override { return set_control_bits(1, 1); }
  int sensor_init(int colourMode) override;
  bool is_sensor_i2c_address(int device) override { return device == 0xAA || device == 0xAB; }
  std::string create_features(std::string& text, bool unrecommendedClocks, bool bayer) override;

  // 0 nothing written, 1 written, 3 the write failed; -1 for a register outside the cache.
  int set_i2c_reg_cached(int device, int reg, int value, int force);
  int update_timing_par(int exposure, int triggerMode, int x, int y, int w, int h);
  int update_gain();
  int update_offset();

 private:
  // A number split over two registers (high part >> 7, low part & 0x7F): the low part follows the high one.
  int set_pair(int highReg, int lowReg, int value);
  int write_uncached(int reg, int value);

  int m_cache[kCacheSize] = {};
};
