// CSensorInterface: the camera as a sensor driver sees it (I2C, head FPGA registers, FPGA download, features).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// The device function object implements the 29 slots below, in this order. I2C operations pass the USB
// layer's exceptions on (zo::EI2CAccessFailed, zo::EDeviceNotOpen); the FPGA register operations never
// raise. Every operation is thread-safe: one multi-byte or FPGA register access is kept together.
class CSensorInterface {
 public:
  using EnumEntries = std::vector<std::pair<std::string, int>>;

  virtual ~CSensorInterface() = default;

  // value < 0 reads one byte from (device, sub-address) into out, else writes the low byte of value.
  // A sub-address of -1 means none.
  virtual int i2c_access_byte(int device, int subAddress, int value, uint8_t& out) = 0;
  // Bytes 1..n-1 of bytes go to the device, byte 0 travelling as the sub-address.
  virtual int i2c_write_string(int device, int ignored, const std::string& bytes) = 0;
  // Reads min(maxLength, 32) + 1 bytes (1 when maxLength < 0) without sub-address; the text ends at the
  // first carriage return (dropped) or zero byte.
  virtual int i2c_read_string(int device, int maxLength, std::string& out) = 0;
  virtual int i2c_write_byte(int device, int value) = 0;
  virtual int i2c_write_reg8(int device, int subAddress, int value) = 0;
  // Two bytes at the sub-address, bits 15..8 first.
  virtual int i2c_write_reg16(int device, int subAddress, int value) = 0;
  // One byte at the sub-address, one more without: out = first + 256 * second.
  virtual int i2c_read_reg16(int device, int subAddress, int& out) = 0;
  // Four bytes, least significant first; the first goes out as the sub-address.
  virtual void i2c_write_u32(int device, uint32_t value) = 0;
  // Status of the last I2C transfer on the head's bus, 0 = acknowledged.
  virtual int i2c_get_status() = 0;
  // Configures the head FPGA from a Xilinx ".bit" image (header included).
  virtual int fpga_load(const uint8_t* image, size_t size, int flags) = 0;
  virtual void reset_fifo() = 0;

  // Features of the list "Camera" (path "" is "Camera" itself, else "a/b" below it). Failures are logged.
  virtual int setPropI(const std::string& path, const std::string& name, const int* values, int minimum, int maximum,
                       int step, int count) = 0;
  virtual int setPropI(const std::string& path, const std::string& name, int value, int minimum, int maximum,
                       int step) = 0;
  virtual int setPropIVal(const std::string& path, const std::string& name, int value) = 0;
  virtual int setPropF(const std::string& path, const std::string& name, double value, double minimum, double maximum,
                       double step) = 0;
  virtual int setPropFVal(const std::string& path, const std::string& name, double value) = 0;
  // Adds the dictionary entry text = value to an integer property of the named top list.
  virtual int setPropIEnum(const std::string& list, const std::string& path, const std::string& name,
                           const std::string& text, int value) = 0;
  // The same with the list "Camera".
  virtual int setPropIEnum(const std::string& path, const std::string& name, const std::string& text, int value) = 0;
  // Leaves out as it was when the property cannot be read.
  virtual void getPropIEnumDict(const std::string& path, const std::string& name, EnumEntries& out) = 0;

  // 32-bit head FPGA register: byte address reg * 4 + page * 256.
  virtual void fpga_write_reg32(int reg, int page, uint32_t value, int addrLowDevice, int addrHighDevice,
                                int dataDevice) = 0;
  // 8-bit head FPGA register at (high, low): 0, or -1 on an I2C error.
  virtual int fpga_write_reg8(int addrLow, int addrHigh, int value, int addrLowDevice, int addrHighDevice,
                              int dataDevice) = 0;
  virtual int fpga_read_reg8(int addrLow, int addrHigh, uint8_t& out, int addrLowDevice, int addrHighDevice,
                             int dataDevice) = 0;

  virtual bool has_product_flag_b7() = 0;   // second board generation
  virtual bool has_product_flag_b14() = 0;  // board-level (variant) head
  virtual int get_usable_optional_ram_kb() = 0;
  virtual void trace_printf(int level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      = 0;
  virtual int get_eeprom_size() = 0;
  // count dummy images are triggered and discarded.
  virtual int snap_and_flush(int count, int ignored) = 0;

  // ---- The names the sensor drivers use for the same slots.
  int i2c_access(int device, int subAddress, int value, uint8_t& out) {
    return i2c_access_byte(device, subAddress, value, out);
  }
  void i2c_write_32(int device, uint32_t value) { i2c_write_u32(device, value); }
  int i2c_get_error() { return i2c_get_status(); }
  bool is_gen2_board() { return has_product_flag_b7(); }
  bool is_variant_board() { return has_product_flag_b14(); }
  int get_sdram_size() { return get_usable_optional_ram_kb(); }
  int setCameraPropIEnum(const std::string& path, const std::string& name, const std::string& text, int value) {
    return setPropIEnum(path, name, text, value);
  }
  int snap_dummy_frames(int count, int ignored) { return snap_and_flush(count, ignored); }
  // level 1 information, 2 warning, 3 error; formatted here, then handed to trace_printf.
  void log_message(int level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
  {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    trace_printf(level, "%s", text);
  }
};
