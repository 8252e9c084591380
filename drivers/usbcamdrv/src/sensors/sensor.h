// CSensor: the base of the USB2 camera sensor drivers: cached parameters with dirty bits, head services.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CSensorInterface;

#pragma pack(push, 1)
// The HDRControl settings as the driver hands them over: 25 bytes, no padding.
struct SensorHdrControl {
  uint8_t enable = 0;
  int32_t mode = 0;
  int32_t kneePointCount = 0;
  int32_t kneeVoltage_mV[2] = {0, 0};
  int32_t kneeExposure_ppm[2] = {0, 0};
};
#pragma pack(pop)
static_assert(sizeof(SensorHdrControl) == 25, "the HDR record is packed");

// The LUT settings: tables[0] serves the single-table mode, tables[1..3] the colour mode. Not owned.
struct SensorLutParams {
  uint8_t enable = 0;
  int colourMode = 0;
  int aspectRatio = 0;
  int size = 256;
  const int* tables[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Bound to one thread at a time: the driver calls it from its worker and device-control paths. Setters only
// record what changed; update_sensor writes it. The interface is not owned.
class CSensor {
 public:
  static constexpr int MAX_CALIBRATION_PARAM_COUNT = 2;
  static constexpr int kLutLength = 1024;
  static constexpr uint32_t kAllDirty = 0x0FFFFFFF;
  static constexpr uint32_t kTimingGroup = 0x108BFCB;

  explicit CSensor(CSensorInterface* sensorInterface);
  virtual ~CSensor();
  CSensor(const CSensor&) = delete;
  CSensor& operator=(const CSensor&) = delete;

  // ---- virtual slots 1..54
  virtual int set_all_dirty();
  virtual bool supports_device_auto_control(int width, int height);
  virtual bool is_i2c_read_allowed(int device, int subAddress, int length);
  virtual bool is_i2c_write_allowed(int device, int subAddress, int length);
  virtual bool needs_i2c_bus_select();
  virtual int get_i2c_subaddress_offset(int device);
  virtual int set_binning_mode(int mode);
  virtual int set_gain(double dB);
  virtual int set_exposure(int us);
  virtual int set_window(int& left, int& top, int& width, int& height);
  virtual int set_test_mode(int mode);
  virtual int set_param_12(int value);
  virtual int set_param_13(int value);
  virtual int set_flash_mode(int mode);
  virtual int set_flash_type(int type);
  virtual int get_info(int type, int argument = 0);
  virtual int set_clock(int kHz);
  virtual int set_offset(int offset, int blackLevel);
  virtual int set_binning(int x, int y, int mode);
  virtual int set_frame_delay(int us);
  virtual int set_line_delay(int clocks);
  virtual int set_frame_rate(double hz);
  virtual int set_expose_mode(int mode);
  virtual int set_trigger(int mode);
  virtual int set_trigger_source(int source);
  virtual int set_flash_to_expose_delay(int us);
  virtual int set_advanced_options(int bits);
  virtual int set_sensor_timing_mode(int mode);
  virtual int set_param_29(int value);
  virtual int set_offset_auto_speed(int speed);
  virtual int set_pixel_width(int bits);
  virtual int set_shutter_mode(int mode);
  virtual int set_param_33(int value);
  virtual int read_register(int reg);
  virtual int write_register(int reg, int value);
  virtual uint32_t update_sensor() = 0;
  virtual int get_exposure();
  virtual double get_gain();
  virtual double get_temperature();
  virtual int reset_sensor() = 0;
  virtual int sensor_off() = 0;
  virtual int sensor_on() = 0;
  virtual int set_image_header(int headerLines, int headerOption);
  virtual bool supports_fast_gain_update();
  virtual bool supports_10bit();
  virtual bool supports_digout_trigger();
  virtual bool supports_hardware_lut();
  // colourMode: the device's SensorColorMode (0 unknown, 1 grey, 2 Bayer mosaic).
  virtual int sensor_init(int colourMode) = 0;
  virtual int write_image_header(int headerLines, int headerOption, const uint32_t* block);
  virtual bool is_sensor_i2c_address(int device) = 0;
  virtual int write_lut(const int* values, int count, int lut);
  // unrecommendedClocks: the device setting EnableUnrecommenedPixelClockSpeeds; bayer: SensorColorMode 2.
  virtual std::string create_features(std::string& text, bool unrecommendedClocks, bool bayer) = 0;
  virtual int create_offset_speed_property();

  // ---- setters of several values; each returns 1 when anything changed
  int set_colour_gain_factors(const double factors[4]);
  int set_channel_offsets(const double offsets[4]);
  int set_digital_gain(const double gains[5]);
  int set_timing_pair(int enable, int value);
  int set_calibration_params(const int params[MAX_CALIBRATION_PARAM_COUNT]);
  int set_auto_control_params(const int params[16]);
  int set_hdr_control(const SensorHdrControl& hdr);
  int set_lut_params(const SensorLutParams& lut);
  void set_diagnostic_mode(int mode) { m_diagnosticMode = mode; }
  void set_custom_fpga_file(const std::string& name) { m_customFpgaFile = name; }
  void set_fpga_file_selection(int selection) { m_fpgaFileSelection = selection; }

  // A 16-bit register of a chip behind a 16-bit sub-address, read as two bytes (high at reg, low at reg + 1):
  // 0, or the I2C status (-1 when the transfer failed).
  int read_sensor_reg16(int device, int reg, int& value);

  // ---- head services
  void set_digital_outputs(int configuration);
  void set_digout_control(int control);
  void write_digital_outputs();
  uint8_t read_digin();
  void set_input_threshold(int level);
  void set_sdram_enable(int flag);
  bool select_external_i2c_bus();
  double read_frequency(int range, int channel);
  bool has_motor_focus();
  std::string motor_focus_command(const std::string& command);
  void motor_focus_init();
  void motor_focus_stop();
  void preset_motor_focus_absent() { m_motorFocusState = 2; }
  int reinit_register_cache(int colourMode);
  std::string create_lut_features(std::string& text, bool unrecommendedClocks, bool bayer);

  // Every wait of the sensor goes through this; tests replace it so that nothing sleeps.
  using Sleeper = std::function<void(int ms)>;
  void set_sleeper(Sleeper sleeper) { m_sleep = std::move(sleeper); }

  uint32_t needUpdate() const { return m_needUpdate; }
  // Why the last update could not program the sensor (empty when it could). The settings it refused stay due.
  const std::string& update_error() const { return m_updateError; }
  uint8_t fpgaVersion() const { return m_fpgaVersion; }
  int headerLength() const { return m_HeaderLength; }
  int binningX() const { return m_valIbinn_x; }
  int binningY() const { return m_valIbinn_y; }
  int binningMode() const { return m_binningMode; }
  int binningSwitch() const { return m_valIqvga; }

 protected:
  void sleep_ms(int ms) { m_sleep(ms); }
  // Through CSensorInterface::log_message; nothing when there is no interface.
  void log(int level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  // Setter contract: store on a change, mark the bits, answer 1; else 0.
  template <class T>
  int setCached(T& member, T value, uint32_t bits) {
    if (member == value) return 0;
    member = value;
    m_needUpdate |= bits;
    return 1;
  }
  // The same contract for the window (bits 0x300) and the binning (0x400); a changed binning is
  // traced as "who: x y mode" when who is given.
  int storeWindow(int left, int top, int width, int height);
  int storeBinning(int x, int y, int mode, const char* who);
  // Clears m_needUpdate, logging bits that no step handled, and returns the handled bits.
  uint32_t finishUpdate(const char* who, uint32_t dirty, uint32_t handled);
  // The standard image header template: words 0..2 and zeros.
  void prepare_image_header(bool clearAll);

  CSensorInterface* m_if;
  int m_digoutConfig = 0;
  int m_digoutControl = 0;
  int m_inputThreshold = 0;
  int m_busSelections = 0;
  std::string m_customFpgaFile;
  int m_fpgaFileSelection = -1;
  int m_HeaderLength = 0;
  int m_headerOption = 0;
  int m_valIexpose = 0;
  int m_exposeMode = 0;
  double m_valIgain = 0.0;
  int m_valIoffset = 0;
  double m_channelOffsets[4] = {0, 0, 0, 0};
  int m_valIoffsetBlLev = 16;
  int m_valIqvga = 0;
  int m_width = 0;
  int m_height = 0;
  int m_valIleft = 0;
  int m_valItop = 0;
  int m_triggerMode = 0;
  int m_triggerSource = 0;
  int m_testMode = 0;
  int m_flashMode = 0;
  int m_flashType = 0;
  int m_shutterMode = 0;
  int m_sensorWidth = 0;
  int m_sensorHeight = 0;
  int m_activeWidth = 0;
  int m_activeHeight = 0;
  int m_valIclock = 12000;
  int m_highSpeed = 0;
  int m_valIbinn_x = 2;
  int m_valIbinn_y = 2;
  int m_binningMode = 0;
  int m_valIframedelay = 0;
  int m_lineDelay = 0;
  double m_frameRate = 0.0;
  int m_sensorTimingMode = 0;
  int m_override[10] = {};
  int m_calibration[MAX_CALIBRATION_PARAM_COUNT] = {0, 0};
  int m_flashToExposeDelay = 0;
  int m_advancedOptions = 0;
  int m_param12 = 0;
  int m_param13 = 0;
  int m_pixelWidth = 8;
  int m_offsetAutoSpeed = -1;
  int m_param29 = 0;
  int m_autoControl[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  SensorHdrControl m_hdr;
  uint8_t m_lutEnable = 0;
  int m_lutColourMode = 0;
  int m_lutAspectRatio = 0;
  int m_lutSize = 256;
  int m_lutTables[4][kLutLength] = {};
  int m_lutShadow[4 * kLutLength] = {};
  int m_param33 = 0;
  double m_digitalGain[5] = {1, 1, 1, 1, 1};
  double m_colourGain[4] = {1, 1, 1, 1};
  uint32_t m_needUpdate = kAllDirty;
  int m_exposureInEffect = 50000;
  uint8_t m_fpgaVersion = 0;
  uint8_t m_reg2006 = 0;
  int m_actualExposure = 0;
  int m_colourMode = 0;
  int m_motorFocusState = 0;
  uint32_t m_imageHeader[268] = {};
  int m_diagnosticMode = 0;
  int m_sensorRevision = 0;
  std::string m_updateError;

 private:
  Sleeper m_sleep;
};
