// CSensorMT9P031: the 2592 x 1944 CMOS sensor at I2C address 0xBA, with global-reset release and skipping.
#pragma once

#include <string>

#include "sensor_fpga.h"

class CSensorMT9P031 : public CSensorFPGA {
 public:
  static constexpr int kOscillatorKHz = 48000;
  static constexpr int kSensorWidth = 2592;
  static constexpr int kSensorHeight = 1944;
  static constexpr int kCacheSize = 255;  // registers 0x00..0xFE
  // Reads of the frame-restart register before the restart counts as stuck.
  static constexpr int kRestartPolls = 1000;

  explicit CSensorMT9P031(CSensorInterface* sensorInterface);
  ~CSensorMT9P031() override;

  int get_i2c_subaddress_offset(int device) override { return device == 0x1A2 || device == 0x1A3 ? 8192 : 0; }
  int set_window(int& left, int& top, int& width, int& height) override;
  int get_info(int type, int argument = 0) override;
  int set_binning(int x, int y, int mode) override;
  int set_shutter_mode(int mode) override { return setCached(m_shutterMode, mode, 0x80200); }
  int read_register(int reg) override;
  int write_register(int reg, int value) override;
  uint32_t update_sensor() override;
  int get_exposure() override { return m_actualExposure; }
  int reset_sensor() override { return sensor_off() | sensor_on(); }
  int sensor_off() override { return 0; }
  int sensor_on() override { return 0; }
  int sensor_init(int colourMode) override;
  bool is_sensor_i2c_address(int device) override { return device == 0xBA || device == 0xBB; }
  std::string create_features(std::string& text, bool unrecommendedClocks, bool bayer) override;

  int set_i2c_reg_cached(int reg, int value, int flags, int mask);
  // Waits (bounded) until the chip finished the previous restart, then restarts the frame.
  int restart_frame();
  int apply_recommended_settings();
  int adjust_shutter_delay(int sd) const;
  int calculate_sensor_timing();
  int update_exposure();
  int update_window();
  int update_gain();
  int update_offset();
  int update_fpga_timing();

  double tRowSeconds() const { return tRow; }
  int lastShutterDelay() const { return m_shutterDelay; }

 private:
  int rowBinCode() const;
  int minHorizontalBlanking() const;

  int m_cache[kCacheSize] = {};
  double tRow = 0;
  int m_shutterDelay = 0;
};
