// CSensorMT9V033: the 752 x 480 CMOS sensor with knee-point HDR, its own exposure and gain control, pre-shot.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sensor_fpga.h"

class CSensorMT9V033 : public CSensorFPGA {
 public:
  static constexpr int kOscillatorKHz = 48000;
  static constexpr int kSensorWidth = 752;
  static constexpr int kSensorHeight = 480;
  static constexpr int kMinRowLength = 703;

  explicit CSensorMT9V033(CSensorInterface* sensorInterface);
  ~CSensorMT9V033() override;

  // The optional FPGA images the driver offers on variant boards: {name, FPGA file selection}.
  static const std::vector<std::pair<std::string, int>>& optional_fpga_images();

  int get_i2c_subaddress_offset(int device) override;
  int set_window(int& left, int& top, int& width, int& height) override;
  int get_info(int type, int argument = 0) override;
  int set_binning(int x, int y, int mode) override;
  int set_shutter_mode(int mode) override;
  int read_register(int reg) override;
  int write_register(int reg, int value) override;
  uint32_t update_sensor() override;
  int get_exposure() override;
  double get_gain() override;
  int reset_sensor() override;
  int sensor_off() override { return 0; }
  int sensor_on() override { return 0; }
  int sensor_init(int colourMode) override;
  bool is_sensor_i2c_address(int device) override { return device == 0x90 || device == 0x91; }
  std::string create_features(std::string& text, bool unrecommendedClocks, bool bayer) override;

  int set_i2c_reg_cached(int reg, int value, int flags, int mask);
  // 0, or the read status; value = high << 8 | low.
  int read_register16(int reg, int& value);
  int calculate_sensor_timing();
  void update_clock_registers();
  int update_window();
  int update_fpga_timing();
  void update_exposure();
  void update_gain();
  void update_offset();

  // High dynamic range, the chip's own exposure and gain control, pre-shot.
  int exposure_to_knee_code(int ppm) const;
  int voltage_to_knee_code(int mV) const;
  void update_hdr();
  void update_auto_control();
  void pre_shot(int extraMs);

  int chipVariant() const { return m_chipVariant; }
  double tRowUs() const { return tRow; }
  int rowLength() const { return m_rowLength; }
  int horizontalBlanking() const { return m_hBlank; }
  int frameTimeUs() const { return m_frameTime; }
  int cachedRegister(int reg) const { return m_cache[reg & 0xFF]; }

 private:
  void fill_knee_tables();

  int m_cache[256] = {};
  int m_chipVariant = 0;
  double tRow = 0;
  int m_rowLength = 0;
  int m_hBlank = 0;
  int m_frameTime = 0;
  int m_kneeVoltage[64] = {};
  int m_kneeExposure[16] = {};
};
