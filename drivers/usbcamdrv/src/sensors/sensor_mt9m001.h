// CSensorMT9M001: the 1280 x 1024 rolling-shutter CMOS sensor at I2C address 0xBA.
#pragma once

#include <string>

#include "sensor_fpga.h"

class CSensorMT9M001 : public CSensorFPGA {
 public:
  static constexpr int kOscillatorKHz = 48000;
  static constexpr int kFullWidth = 1280;
  static constexpr int kFullHeight = 1024;
  static constexpr int kCacheSize = 243;  // registers 0x00..0xF2

  explicit CSensorMT9M001(CSensorInterface* sensorInterface);
  ~CSensorMT9M001() override;

  // 8192 for the EEPROM's device codes 0x1A2 and 0x1A3, else 0; the MT9V033 and MT9P031 answer the same.
  static int eeprom_subaddress_offset(int device) { return device == 0x1A2 || device == 0x1A3 ? 8192 : 0; }

  int get_i2c_subaddress_offset(int device) override { return eeprom_subaddress_offset(device); }
  int set_window(int& left, int& top, int& width, int& height) override;
  int get_info(int type, int argument = 0) override;
  int set_binning(int x, int y, int mode) override;
  int read_register(int reg) override;
  int write_register(int reg, int value) override;
  uint32_t update_sensor() override;
  int get_exposure() override { return m_actualExposure; }
  int reset_sensor() override;
  int sensor_off() override { return set_control_bits(1, 0); }
  int sensor_on() override { return set_control_bits(1, 1); }
  int sensor_init(int colourMode) override;
  bool is_sensor_i2c_address(int device) override { return device == 0xBA || device == 0xBB; }
  std::string create_features(std::string& text, bool unrecommendedClocks, bool bayer) override;

  // -1 for a register outside the cache; else 0 or the write result.
  int set_i2c_reg_cached(int reg, int value, int flags);
  int update_window();
  int update_exposure();
  int update_gain();
  int update_offset();
  int update_fpga_timing();

 private:
  // One row in microseconds at this pixel clock: the columns read (at least 316), 244 clocks and the line delay.
  double row_time_us(int clock_kHz) const;

  int m_cache[kCacheSize] = {};
};
