// The A1000 CMOS sensors at I2C address 0x20 (16-bit registers): rolling shutter (CSensorA1000ERS) and global
// shutter (CSensorA1000GS), over the register cache and encodings they share (CSensorA1000Base).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sensor_fpga.h"

class CSensorA1000Base : public CSensorFPGA {
 public:
  static constexpr int kOscillatorKHz = 48000;
  static constexpr int kCacheSize = 0x4000;  // registers 0x0000..0x3FFF
  static constexpr int kChipWrite = 0x1020;  // 0x20 with a 16-bit sub-address
  static constexpr int kChipRead = 0x1021;

  explicit CSensorA1000Base(CSensorInterface* sensorInterface);
  ~CSensorA1000Base() override;

  int set_window(int& left, int& top, int& width, int& height) override;
  int set_binning(int x, int y, int mode) override;
  int set_shutter_mode(int mode) override { return setCached(m_shutterMode, mode, 0x80200); }
  int reset_sensor() override { return sensor_off() | sensor_on(); }
  // Under the chip's own exposure control the live row count, else the exposure last set.
  int get_exposure() override;
  int sensor_off() override { return 0; }
  int sensor_on() override { return 0; }
  bool is_sensor_i2c_address(int device) override { return device == 0x20 || device == 0x21; }

  double tRowUs() const { return tRow; }
  int cachedRegister(int reg) const { return reg >= 0 && reg < kCacheSize ? m_cache[reg] : -1; }

 protected:
  // The cached write: -1 outside the cache, 0 when nothing was written, else the I2C result.
  int cached_write(const char* who, int reg, int value, int force, int mask);
  // Writes the merged value whatever the cache holds.
  int write_always(const char* who, int reg, int value, int mask);
  // The row time and frame timing of the chip's current settings.
  virtual int calculate_sensor_timing() = 0;
  // Live read through the chip's byte view; -1 outside 0..0x3FFF.
  int live_register(int reg);
  void empty_cache();
  void prepare_header_and_lut();
  double compute_trow();
  // The exposure as rows and fine clocks (the fine part only enters the reported exposure).
  int exposure_rows(int& rows);
  void encode_gain(const char* who, double factor);
  void encode_offset(const char* who);
  // The statistics window of the chip's own control: 0x3140..0x3146 from the AOI mode.
  void write_statistics_window(const char* who);
  // FPGA timing words, clock code, test patterns, trigger and flash bytes; r2005 differs between the chips.
  void write_fpga_timing(const char* who, int r2005);
  void add_common_features(int exposeMax, int heightValue);
  // Trigger levels, test patterns, pixel clocks, flash types (VSync where the board has it), digout triggers.
  void add_trigger_clock_and_flash_features(bool vsyncFlash);
  // The falling 10-to-8-bit table both chips load at start-up.
  static std::vector<int> falling_lut();

  int m_cache[kCacheSize] = {};
  int m_forceWrite = 0;
  double tRow = 0;
  int m_frameTime = 0;
  bool m_triggerInput = false;
};

class CSensorA1000ERS : public CSensorA1000Base {
 public:
  static constexpr int kFullWidth = 1280;
  static constexpr int kFullHeight = 964;
  static constexpr uint16_t A1000ERS_DEVID = 0x2400;
  static constexpr int A1000ERS_SHUTTER_WIDTH = 0x3012;

  explicit CSensorA1000ERS(CSensorInterface* sensorInterface);
  ~CSensorA1000ERS() override;

  bool supports_device_auto_control(int width, int height) override;
  int get_info(int type, int argument = 0) override;
  int read_register(int reg) override;
  int write_register(int reg, int value) override;
  uint32_t update_sensor() override;
  double get_gain() override;
  double get_temperature() override;
  int sensor_init(int colourMode) override;
  std::string create_features(std::string& text, bool unrecommendedClocks, bool bayer) override;

  int set_i2c_reg_cached(int reg, int value, int force, int mask);
  int set_streaming(int on);
  int calculate_sensor_timing() override;
  int update_window();
  int update_exposure();
  int update_gain();
  int update_offset();
  int update_auto_control();
  int update_fpga_timing();
  int update_operation_mode();
  int load_sequencer_hdr();
  int load_sequencer_linear();
  int load_sequencer_rev12();
  int load_sequencer_default();
  int load_analog_settings();
  void read_temperature_calibration();

  int chipFound() const { return m_chipFound; }
  int sequencerFamily() const { return m_sequencerFamily; }
  int operationMode() const { return m_operationMode; }

 private:
  int load_program(const char* who, const std::vector<uint16_t>& words);
  int set_linear_mode_bits();

  int m_chipFound = 0;
  int m_sequencerFamily = 0;
  int m_operationMode = 0;
  bool m_temperatureCalibrated = false;
  uint16_t m_cal70 = 0, m_cal55 = 0;
  double m_tempSlope = 0, m_tempIntercept = 0;
};

class CSensorA1000GS : public CSensorA1000Base {
 public:
  static constexpr int kFullWidth = 1280;
  static constexpr int kFullHeight = 960;
  static constexpr int kColumnCalibrationRegister = 0x9999;

  explicit CSensorA1000GS(CSensorInterface* sensorInterface);
  ~CSensorA1000GS() override;

  int get_info(int type, int argument = 0) override;
  int read_register(int reg) override;
  int write_register(int reg, int value) override;
  uint32_t update_sensor() override;
  double get_gain() override;
  int sensor_init(int colourMode) override;
  std::string create_features(std::string& text, bool unrecommendedClocks, bool bayer) override;

  int set_i2c_reg_cached(int reg, int value, int force, int mask);
  int calculate_sensor_timing() override;
  int update_window();
  int update_gain();
  int update_offset();
  int update_auto_control();
  int update_fpga_timing();
  int load_sequencer();
  int load_register_settings();
  int trigger_column_calibration(int delayMs);

  bool chipFound() const { return m_chipFound; }
  int chipRevision() const { return m_chipRevision; }
  double gainMultiplier() const { return m_gainMultiplier; }

 private:
  bool m_chipFound = false;
  int m_chipRevision = 0;
  int m_exposureRows = 0;
  uint8_t m_columnCalibration = 0;
  double m_gainMultiplier = 1.0;
};
