// The sensor tests' CSensorInterface over zo::CZoUsb, and the simulated camera fixture.
#include "usb_sensor_interface.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "pendra_enumerator.h"
#include "support/exceptions.h"

namespace sensortest {

// Carries a sensor's bus and FPGA calls through m_usb to a simulated camera, while properties,
// enum entries and log lines stay in containers a test can inspect. Byte-sized transfers go down
// to i2c_access_byte and longer ones straight to m_usb. The FPGA methods share m_fpgaAddress, the
// address expected next, under the recursive m_lock, and reset it to -1 when a transfer throws
// zo::Ezo. In the fixture, SetUp creates the camera, a test then sets m_head and m_chips, and
// open() attaches them, plugs the camera in and builds m_usb and m_if.
int UsbSensorInterface::i2c_access_byte(int device, int subAddress, int value, uint8_t& out) {
  // The sign of value picks the direction: -1 reads one byte into out, while 0x1FF writes 0xFF and
  // leaves out untouched.
  if (value < 0) {
    m_usb.i2c_read(device, subAddress, &out, 1);
  } else {
    uint8_t b = static_cast<uint8_t>(value);
    m_usb.i2c_write(device, subAddress, &b, 1);
  }
  return 0;
}

// The first byte travels as the sub-address and the rest as data, so bytes 10 20 30 (hex) send 20
// 30 to sub-address 0x10. The empty check must come first because bytes[0] is used.
int UsbSensorInterface::i2c_write_string(int device, int, const std::string& bytes) {
  if (bytes.empty()) return 0;
  m_usb.i2c_write(device, static_cast<uint8_t>(bytes[0]), reinterpret_cast<const uint8_t*>(bytes.data()) + 1,
                  static_cast<uint32_t>(bytes.size() - 1));
  return 0;
}

int UsbSensorInterface::i2c_read_string(int device, int maxLength, std::string& out) {
  uint8_t buffer[33] = {};
  // Reads one byte more than asked and never more than the buffer holds: 10 reads 11, 100 reads
  // 33, and a negative length reads 1.
  const uint32_t n = maxLength < 0 ? 1 : static_cast<uint32_t>(std::min(maxLength, 32) + 1);
  m_usb.i2c_read(device, -1, buffer, n);
  out.clear();
  for (uint32_t i = 0; i < n && buffer[i] != '\r' && buffer[i] != 0; ++i) out += static_cast<char>(buffer[i]);
  return 0;
}

// The mask keeps the value from 0 to 255, so -1 is written as 0xFF instead of turning
// i2c_access_byte into a read.
int UsbSensorInterface::i2c_write_byte(int device, int value) {
  uint8_t out = 0;
  return i2c_access_byte(device, -1, value & 0xFF, out);
}

int UsbSensorInterface::i2c_write_reg8(int device, int subAddress, int value) {
  uint8_t out = 0;
  return i2c_access_byte(device, subAddress & 0xFF, value & 0xFF, out);
}

// Sends the high byte first: 0x1234 goes out as 0x12, 0x34.
int UsbSensorInterface::i2c_write_reg16(int device, int subAddress, int value) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  m_usb.i2c_write(device, subAddress, b, 2);
  return 0;
}

int UsbSensorInterface::i2c_read_reg16(int device, int subAddress, int& out) {
  uint8_t first = 0, second = 0;
  m_usb.i2c_read(device, subAddress, &first, 1);
  m_usb.i2c_read(device, -1, &second, 1);
  // The first byte read is the low half: 0x34 followed by 0x12 gives 0x1234.
  out = first + 256 * second;
  return 0;
}

// All four bytes go out low byte first, the lowest in the sub-address position: 0x11223344 sends
// 0x44, then 0x33, 0x22, 0x11.
void UsbSensorInterface::i2c_write_u32(int device, uint32_t value) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const uint8_t b[3] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
  m_usb.i2c_write(device, static_cast<uint8_t>(value), b, 3);
}

int UsbSensorInterface::fpga_load(const uint8_t* image, size_t size, int) {
  ++fpgaLoads;
  m_usb.fpga_load(image, size);
  return 0;
}

int UsbSensorInterface::setPropI(const std::string& path, const std::string& name, const int* values, int minimum,
                                 int maximum, int step, int count) {
  const std::string k = key(path, name);
  props[k + "#max"] = maximum, props[k + "#min"] = minimum, props[k + "#step"] = step;
  // Elements are stored as "path/name[0]", "path/name[1]" and so on; no entry is made under the
  // plain key.
  for (int i = 0; i < count; ++i) props[k + "[" + std::to_string(i) + "]"] = values[i];
  return 0;
}

int UsbSensorInterface::setPropI(const std::string& path, const std::string& name, int value, int minimum, int maximum,
                                 int step) {
  return setPropF(path, name, value, minimum, maximum, step);
}

int UsbSensorInterface::setPropIVal(const std::string& path, const std::string& name, int value) {
  props[key(path, name)] = value;
  return 0;
}

int UsbSensorInterface::setPropF(const std::string& path, const std::string& name, double value, double minimum,
                                 double maximum, double step) {
  const std::string k = key(path, name);
  props[k + "#max"] = maximum, props[k + "#min"] = minimum, props[k + "#step"] = step;
  props[k] = value;
  return 0;
}

int UsbSensorInterface::setPropFVal(const std::string& path, const std::string& name, double value) {
  props[key(path, name)] = value;
  return 0;
}

int UsbSensorInterface::setPropIEnum(const std::string& list, const std::string& path, const std::string& name,
                                     const std::string& text, int value) {
  // Entries are appended, so registering the same text twice leaves two entries.
  enums[list + ":" + key(path, name)].push_back({text, value});
  return 0;
}

int UsbSensorInterface::setPropIEnum(const std::string& path, const std::string& name, const std::string& text,
                                     int value) {
  return setPropIEnum("Camera", path, name, text, value);
}

// Searches the "Camera" list only, and leaves out unchanged when nothing was registered there.
void UsbSensorInterface::getPropIEnumDict(const std::string& path, const std::string& name, EnumEntries& out) {
  auto it = enums.find("Camera:" + key(path, name));
  if (it != enums.end()) out = it->second;
}

void UsbSensorInterface::fpga_write_reg32(int reg, int page, uint32_t value, int aL, int aH, int d) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Registers are four bytes wide and pages 256: reg 3 on page 2 gives 0x20C, sent as 0x0C and
  // then 0x02.
  const int a = ((reg * 4) | ((page & 0xFFFFFF) * 256)) & 0xFFFF;
  try {
    if (a != m_fpgaAddress) {
      i2c_write_byte(aL, a & 0xFF);
      i2c_write_byte(aH, (a >> 8) & 0xFF);
    }
    // The next consecutive register can skip the address bytes. Only the low byte advances, so
    // after 0x2FC the expected address is 0x200, not 0x300.
    m_fpgaAddress = (a & 0xFF00) | ((reg * 4 + 4) & 0xFF);
    i2c_write_u32(d, value);
  } catch (const zo::Ezo&) {
    // No computed address equals -1, so the next write sends its address again. The caller gets no
    // error from this method.
    m_fpgaAddress = -1;
  }
}

int UsbSensorInterface::fpga_write_reg8(int lo, int hi, int value, int aL, int aH, int d) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const int address = lo | ((hi & 0xFFFFFF) << 8);
  const int high = (hi | (lo >> 8)) & 0xFF;
  try {
    if (address != m_fpgaAddress) {
      i2c_write_byte(aL, lo & 0xFF);
      i2c_write_byte(aH, high);
    }
    m_fpgaAddress = ((lo + 1) & 0xFF) | (high << 8);
    return i2c_write_byte(d, value);
  } catch (const zo::Ezo&) {
    m_fpgaAddress = -1;
    return -1;
  }
}

int UsbSensorInterface::fpga_read_reg8(int lo, int hi, uint8_t& out, int aL, int aH, int d) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // A read moves the FPGA address without tracking it, so the next write must send its address in
  // full.
  m_fpgaAddress = -1;
  try {
    return i2c_write_byte(aL, lo) | i2c_write_byte(aH, (hi | (lo >> 8)) & 0xFF) | i2c_access_byte(d, -1, -1, out);
  } catch (const zo::Ezo&) {
    return -1;
  }
}

void UsbSensorInterface::trace_printf(int, const char* format, ...) {
  char text[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logLines.emplace_back(text);
}

// ---- fixture

namespace {
std::string nextSerial() {
  // The counter lives as long as the process, giving SNS1001, SNS1002 and so on, so each test
  // looks for a serial of its own.
  static int n = 0;
  return "SNS" + std::to_string(1000 + ++n);
}
}  // namespace

void SensorCamera::SetUp() {
  setenv("ZO_USB2DRV_BACKEND", "sim", 1);
  m_serial = nextSerial();
  m_cam = std::make_unique<sim::usb2::Camera>();
}

void SensorCamera::TearDown() {
  // Torn down in reverse order of creation: m_if holds a reference to *m_usb, which talks to the
  // camera.
  m_if.reset();
  m_usb.reset();
  m_cam.reset();
}

UsbSensorInterface& SensorCamera::open(uint16_t productType) {
  m_cam->AddI2cChip(std::make_shared<sim::usb2::SensorHeadChip>(m_head));
  for (auto& chip : m_chips) m_cam->AddI2cChip(chip);
  m_cam->ProgramFirmware(m_serial, productType, 53);
  m_cam->PlugIn();
  zo::CZoUsbEnumDevice e(nullptr, {}, {});
  std::set<std::string> found;
  e.EnumDevices(found);
  // EXPECT_EQ records a failure without stopping, so open() still returns an interface after a
  // failed check.
  EXPECT_EQ(found.count(m_serial), 1u) << "the simulated camera did not enumerate";
  m_usb = std::make_unique<zo::CZoUsb>(nullptr, nullptr, m_serial, 5000);
  EXPECT_EQ(m_usb->enable(1), 0) << "the simulated camera did not open";
  m_if = std::make_unique<UsbSensorInterface>(*m_usb, productType);
  return *m_if;
}

std::vector<sim::usb2::SensorWrite> SensorCamera::takeWrites(int device) {
  // The whole log is copied and then cleared, so asking for one device also discards the writes of
  // the others.
  std::vector<sim::usb2::SensorWrite> all = m_cam->SensorWriteLog(), out;
  m_cam->ClearSensorWriteLog();
  for (const auto& w : all)
    if (device < 0 || w.device == device) out.push_back(w);
  return out;
}

long SensorCamera::lastWrite(const std::vector<sim::usb2::SensorWrite>& writes, int device, int reg) {
  long v = -1;
  for (const auto& w : writes)
    if (w.device == device && w.reg == reg) v = w.value;
  return v;
}

size_t SensorCamera::countWrites(const std::vector<sim::usb2::SensorWrite>& writes, int device, int reg) {
  size_t n = 0;
  for (const auto& w : writes) n += (w.device == device && w.reg == reg) ? 1 : 0;
  return n;
}

}  // namespace sensortest
