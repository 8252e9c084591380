// A CSensorInterface over the USB layer (zo::CZoUsb) for the sensor tests, with the fixture that opens a
// simulated camera carrying a sensor head and a sensor chip.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sensor_interface.h"
#include "sim/usb2_camera.h"
#include "sim/usb2_sensor_chips.h"
#include "zo_usb.h"

namespace sensortest {

// Properties land in maps; everything else goes to the camera through the USB layer.
class UsbSensorInterface : public CSensorInterface {
 public:
  UsbSensorInterface(zo::CZoUsb& usb, uint16_t productType) : m_usb(usb), m_product(productType) {}

  int i2c_access_byte(int device, int subAddress, int value, uint8_t& out) override;
  int i2c_write_string(int device, int ignored, const std::string& bytes) override;
  int i2c_read_string(int device, int maxLength, std::string& out) override;
  int i2c_write_byte(int device, int value) override;
  int i2c_write_reg8(int device, int subAddress, int value) override;
  int i2c_write_reg16(int device, int subAddress, int value) override;
  int i2c_read_reg16(int device, int subAddress, int& out) override;
  void i2c_write_u32(int device, uint32_t value) override;
  int i2c_get_status() override { return m_usb.i2c_geterr(); }
  int fpga_load(const uint8_t* image, size_t size, int flags) override;
  void reset_fifo() override { m_usb.reset_fifo(); }
  int setPropI(const std::string& path, const std::string& name, const int* values, int minimum, int maximum, int step,
               int count) override;
  int setPropI(const std::string& path, const std::string& name, int value, int minimum, int maximum,
               int step) override;
  int setPropIVal(const std::string& path, const std::string& name, int value) override;
  int setPropF(const std::string& path, const std::string& name, double value, double minimum, double maximum,
               double step) override;
  int setPropFVal(const std::string& path, const std::string& name, double value) override;
  int setPropIEnum(const std::string& list, const std::string& path, const std::string& name, const std::string& text,
                   int value) override;
  int setPropIEnum(const std::string& path, const std::string& name, const std::string& text, int value) override;
  void getPropIEnumDict(const std::string& path, const std::string& name, EnumEntries& out) override;
  void fpga_write_reg32(int reg, int page, uint32_t value, int aL, int aH, int d) override;
  int fpga_write_reg8(int lo, int hi, int value, int aL, int aH, int d) override;
  int fpga_read_reg8(int lo, int hi, uint8_t& out, int aL, int aH, int d) override;
  bool has_product_flag_b7() override { return m_product & 0x80; }
  bool has_product_flag_b14() override { return m_product & 0x4000; }
  int get_usable_optional_ram_kb() override { return m_sdramKb; }
  void trace_printf(int level, const char* format, ...) override;
  int get_eeprom_size() override { return m_eepromSize; }
  int snap_and_flush(int count, int) override { return m_usb.snap_and_flush(count); }

  // "path/name" -> value; limits as "path/name#min" and so on.
  std::map<std::string, double> props;
  // "list:path/name" -> entries in the order added.
  std::map<std::string, EnumEntries> enums;
  std::vector<std::string> logLines;
  int m_sdramKb = 0;
  int m_eepromSize = 8192;
  int fpgaLoads = 0;

 private:
  static std::string key(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "/" + name;
  }
  zo::CZoUsb& m_usb;
  uint16_t m_product;
  std::recursive_mutex m_lock;  // keeps one FPGA register access together; guards m_fpgaAddress
  int m_fpgaAddress = -1;
};

// One simulated camera with a sensor head, opened through the USB layer. A test adds its sensor chip
// in SetUp (before open()), or uses the chip this fixture's subclass adds.
class SensorCamera : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens the camera and makes the interface; the product type gives the board flags.
  UsbSensorInterface& open(uint16_t productType);

  // The writes the camera saw since the last call, optionally only those of one device.
  std::vector<sim::usb2::SensorWrite> takeWrites(int device = -1);
  // The last value written to reg of device in writes; -1 when none.
  static long lastWrite(const std::vector<sim::usb2::SensorWrite>& writes, int device, int reg);
  static size_t countWrites(const std::vector<sim::usb2::SensorWrite>& writes, int device, int reg);

  sim::usb2::SensorHeadChip::Config m_head;
  std::string m_serial;
  std::unique_ptr<sim::usb2::Camera> m_cam;
  std::unique_ptr<zo::CZoUsb> m_usb;
  std::unique_ptr<UsbSensorInterface> m_if;
  std::vector<std::shared_ptr<sim::usb2::I2cChip>> m_chips;
  std::vector<int> m_sleeps;  // every wait the sensor asked for, in ms
};

}  // namespace sensortest
