// The simulated IMX sensor's register file and its SPI and I2C ports.
#include "sim/pcie/imx_sensor.h"

#include <cmath>
#include <stdexcept>

namespace sim::pcie {

namespace {

constexpr uint32_t kBoardClockKHz = 75000;

// The identification bytes 0x0A0C to 0x0A10: ID one in bits 2-7 of 0x0A0C and 0-1 of 0x0A0D, ID
// two (the model number) in bits 2-7 of 0x0A0F and 0-5 of 0x0A10. A fourth-generation sensor's
// other bits are not zero; a third-generation sensor's are.
uint64_t IdBytes(uint32_t one, uint32_t two, bool fourthGeneration) {
  const uint64_t b0 = (one & 0x3F) << 2, b1 = (one >> 6) & 0x3;
  const uint64_t b3 = (two & 0x3F) << 2, b4 = (two >> 6) & 0x3F;
  const uint64_t bytes = b0 | b1 << 8 | b3 << 24 | b4 << 32;
  return fourthGeneration ? bytes | 0x3 | uint64_t{0xA4} << 8 | uint64_t{0x5A} << 16 | uint64_t{0x1} << 24 |
                                uint64_t{0xC0} << 32
                          : bytes;
}

}  // namespace

ImxSensorModel ImxModel(const std::string& name) {
  // name, SPI mode, standby field (address, shift, width, value in standby), chip ID.
  // Their gains: the IMX178 in 0.1 dB at 0x301F, the IMX183 as a code at 0x0009.
  if (name == "IMX178") {
    ImxSensorModel model{name, 0, 0x3000, 0, 3, 7, 0x3000, 0x07, 1};
    model.gainAddress = 0x301F, model.gainBits = 9;
    return model;
  }
  if (name == "IMX183") {
    ImxSensorModel model{name, 3, 0x0000, 0, 2, 3, 0x0000, 0x03, 1};
    model.gainAddress = 0x0009, model.gainBits = 11, model.gainCode2048 = true;
    return model;
  }
  if (name == "IMX226") return {name, 3, 0x0000, 0, 3, 7, 0x0000, 0x07, 1};
  // The second-generation global-shutter sensors identify themselves in 0x034E-0x0352: bytes
  // 8C 01 00 10 05 read as ID one 0x63 and ID two 0x144.
  // Their readout: the window height (0x0516, 12 bits) in lines of HMAX (0x0214), then 38 (IMX250)
  // or 54 (IMX253) lines of blanking; their gain in 0.1 dB at 0x0404 (9 bits).
  if (name == "IMX250" || name == "IMX253") {
    ImxSensorModel model{name, 1, 0x0200, 0, 1, 1, 0x034E, 0x051000018Cull, 5};
    model.hmaxAddress = 0x0214, model.readoutLinesAddress = 0x0516, model.readoutLinesMask = 0xFFF;
    model.inputClockKHz = kBoardClockKHz, model.blankLines = name == "IMX250" ? 38 : 54;
    model.gainAddress = 0x0404, model.gainBits = 9;
    return model;
  }
  // The boards clock their sensors at 75 MHz, whatever the drivers set the sensor up for. The
  // IMX174's gain: 0.1 dB at 0x0404 (10 bits).
  if (name == "IMX174") {
    ImxSensorModel model{name, 1, 0x0200, 0, 1, 1, 0x0328, 0, 0, 0x021A, 0x0307, kBoardClockKHz, 38};
    model.gainAddress = 0x0404, model.gainBits = 10;
    return model;
  }
  // Third generation: the window height (0x0326, 12 bits) in lines of HMAX (0x02D8), then a fixed
  // blanking and the lines of GSDLY (0x02E3) and GTWAIT (0x02E2; 0x02E6 on the IMX992 and IMX993),
  // the IMX420 waiting GTWAIT twice. The third and fourth generations' gain: 0.1 dB at 0x0714.
  struct Gen3 {
    const char* name;
    uint16_t blankLines;
  };
  for (const Gen3& g : {Gen3{"IMX420", 44}, Gen3{"IMX428", 44}, Gen3{"IMX425", 64}, Gen3{"IMX432", 48},
                        Gen3{"IMX342", 20}, Gen3{"IMX430", 44}, Gen3{"IMX367", 20}, Gen3{"IMX387", 20},
                        Gen3{"IMX990", 26}, Gen3{"IMX992", 38}, Gen3{"IMX993", 38}})
    if (name == g.name) {
      const uint32_t number = static_cast<uint32_t>(std::stoi(name.substr(3)));
      ImxSensorModel model{name, 1, 0x0200, 0, 1, 1, 0x0A0C, IdBytes(0x63, number, false), 5};
      model.hmaxAddress = 0x02D8, model.readoutLinesAddress = 0x0326, model.readoutLinesMask = 0xFFF;
      model.inputClockKHz = kBoardClockKHz, model.blankLines = g.blankLines;
      const uint16_t gtwait = number == 992 || number == 993 ? 0x02E6 : 0x02E2;
      model.blankLineRegisters = {0x02E3, gtwait};
      if (number == 420) model.blankLineRegisters.push_back(gtwait);
      model.gainAddress = 0x0714, model.gainBits = 9;
      return model;
    }
  // Fourth generation: ID one 0xB4, ID two the model number's digits.
  // Their readout: the window height (0x0326) in lines of HMAX (0x02D8), then a fixed blanking and
  // the lines of GMRWT (0x02E2), GTWAIT (0x02E3) and GSDLY (0x02E6); monochrome sensors.
  struct Gen4 {
    const char* name;
    uint32_t idTwo;
    uint16_t blankLines;
  };
  for (const Gen4& g : {Gen4{"IMX530", 0x530, 100}, Gen4{"IMX531", 0x531, 100}, Gen4{"IMX532", 0x532, 100},
                        Gen4{"IMX535", 0x535, 104}, Gen4{"IMX536", 0x536, 104}, Gen4{"IMX537", 0x537, 104},
                        Gen4{"IMX487", 0x487, 104}, Gen4{"IMX540", 0x540, 88}, Gen4{"IMX541", 0x541, 88},
                        Gen4{"IMX542", 0x542, 88}, Gen4{"IMX545", 0x545, 86}, Gen4{"IMX546", 0x546, 86},
                        Gen4{"IMX547", 0x547, 86}, Gen4{"IMX548", 0x548, 86}})
    if (name == g.name) {
      ImxSensorModel model{name, 1, 0x0200, 0, 1, 1, 0x0A0C, IdBytes(0xB4, g.idTwo, true), 5};
      model.hmaxAddress = 0x02D8, model.readoutLinesAddress = 0x0326, model.readoutLinesMask = 0xFFFF;
      model.inputClockKHz = kBoardClockKHz, model.blankLines = g.blankLines;
      model.blankLineRegisters = {0x02E2, 0x02E3, 0x02E6};
      model.gainAddress = 0x0714, model.gainBits = 9;
      return model;
    }
  throw std::invalid_argument("no simulated IMX sensor " + name);
}

class ImxSensor::I2cPort final : public I2cSlave {
 public:
  explicit I2cPort(std::shared_ptr<ImxSensor> sensor) : m_owner(std::move(sensor)), m_sensor(*m_owner) {}
  bool Start(bool read) override {
    std::lock_guard<std::mutex> guard(m_sensor.m_lock);
    if (m_sensor.m_failI2c > 0) {
      --m_sensor.m_failI2c;
      return false;
    }
    EndWrite();
    if (!read) m_count = 0;
    return true;
  }
  bool Write(uint8_t byte) override {
    std::lock_guard<std::mutex> guard(m_sensor.m_lock);
    if (m_count == 0) m_address = static_cast<uint16_t>(byte << 8);
    if (m_count == 1) m_address = static_cast<uint16_t>(m_address | byte);
    if (m_count >= 2) {
      m_pending.push_back(byte);
      m_sensor.m_registers[static_cast<uint16_t>(m_address + m_pending.size() - 1)] = byte;
    }
    ++m_count;
    return true;
  }
  uint8_t Read(bool) override {
    std::lock_guard<std::mutex> guard(m_sensor.m_lock);
    auto found = m_sensor.m_registers.find(m_address);
    ++m_address;
    return found == m_sensor.m_registers.end() ? 0 : found->second;
  }
  void Stop() override {
    std::lock_guard<std::mutex> guard(m_sensor.m_lock);
    EndWrite();
  }

 private:
  void EndWrite() {
    if (!m_pending.empty()) m_sensor.m_writes.push_back({m_address, m_pending});
    m_pending.clear();
  }
  std::shared_ptr<ImxSensor> m_owner;  // the port keeps its sensor
  ImxSensor& m_sensor;
  int m_count = 0;
  uint16_t m_address = 0;
  std::vector<uint8_t> m_pending;
};

ImxSensor::ImxSensor(ImxSensorModel model) : m_model(std::move(model)) {
  for (int k = 0; k < m_model.chipIdBytes; ++k)
    m_registers[static_cast<uint16_t>(m_model.chipIdAddress + k)] = static_cast<uint8_t>(m_model.chipId >> (8 * k));
  // Sensors come out of reset in standby.
  uint8_t& standby = m_registers[m_model.standbyAddress];
  const uint8_t mask = static_cast<uint8_t>(((1u << m_model.standbyWidth) - 1) << m_model.standbyShift);
  standby = static_cast<uint8_t>((standby & ~mask) | ((m_model.standbyOn << m_model.standbyShift) & mask));
}

uint64_t ImxSensor::Spi(const SensorSpiCommand& command) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint32_t bytes = command.bits / 8;
  auto byte = [&](uint32_t k) { return static_cast<uint8_t>(command.data >> (8 * k)); };
  const uint32_t header = m_model.spiMode == 3 ? 3 : 2;
  if (command.bits % 8 != 0 || bytes <= header) {
    m_faults.push_back("SPI command of " + std::to_string(command.bits) + " bits");
    return 0;
  }
  bool read = false;
  uint16_t address = 0;
  if (m_model.spiMode == 3) {
    if (byte(0) != 0x80 && byte(0) != 0x81) {
      m_faults.push_back("SPI code " + std::to_string(byte(0)));
      return 0;
    }
    read = byte(0) == 0x80;
    address = static_cast<uint16_t>(byte(1) << 8 | byte(2));
  } else {
    read = (byte(0) & 0x80) != 0;
    address = static_cast<uint16_t>((byte(0) & 0x7F) << 8 | byte(1));
  }
  uint64_t answer = 0;
  ImxRegisterWrite write{address, {}};
  for (uint32_t k = header; k < bytes; ++k) {
    const uint16_t at = static_cast<uint16_t>(address + (k - header));
    if (read) {
      auto found = m_registers.find(at);
      answer |= uint64_t{found == m_registers.end() ? uint8_t{0} : found->second} << (8 * k);
    } else {
      m_registers[at] = byte(k);
      write.bytes.push_back(byte(k));
    }
  }
  if (!read) m_writes.push_back(write);
  return answer;
}

// The master keeps its sensor, as a board keeps the one soldered to it: a caller may let go of
// what AttachImxSensor returned. Attaching another sensor lets this one go.
void ImxSensor::ConnectSpi(SensorSpiMaster& master) {
  master.SetSlave(
      [sensor = shared_from_this()](const SensorSpiCommand& command) { return sensor->Spi(command); });
}

std::shared_ptr<I2cSlave> ImxSensor::I2c() { return std::make_shared<I2cPort>(shared_from_this()); }

uint8_t ImxSensor::Register(uint16_t address) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_registers.find(address);
  return found == m_registers.end() ? 0 : found->second;
}

uint32_t ImxSensor::Value(uint16_t address, int bytes) const {
  uint32_t value = 0;
  for (int k = 0; k < bytes; ++k) value |= uint32_t{Register(static_cast<uint16_t>(address + k))} << (8 * k);
  return value;
}

void ImxSensor::SetRegister(uint16_t address, uint8_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_registers[address] = value;
}

bool ImxSensor::InStandby() const {
  const uint8_t field =
      static_cast<uint8_t>((Register(m_model.standbyAddress) >> m_model.standbyShift) & ((1u << m_model.standbyWidth) - 1));
  return field == m_model.standbyOn;
}

std::vector<ImxRegisterWrite> ImxSensor::Writes() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_writes;
}

void ImxSensor::ClearWrites() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_writes.clear();
}

void ImxSensor::FailI2c(int transfers) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_failI2c = transfers;
}

std::vector<std::string> ImxSensor::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

}  // namespace sim::pcie

#include "sim/pcie/camera.h"

namespace sim::pcie {

uint64_t ImxSensor::FramePeriodNs() const {
  if (m_model.hmaxAddress == 0 || m_model.inputClockKHz == 0) return 0;
  const uint64_t hmax = Value(m_model.hmaxAddress, 2) & 0xFFFF,
                 lines = Value(m_model.readoutLinesAddress, 2) & m_model.readoutLinesMask;
  if (hmax == 0 || lines == 0) return 0;
  uint64_t blank = m_model.blankLines;
  for (uint16_t address : m_model.blankLineRegisters) blank += Register(address);
  return (lines + blank) * hmax * 1000000 / m_model.inputClockKHz;
}

double ImxSensor::Gain() const {
  if (m_model.gainAddress == 0) return 1.0;
  const uint32_t code = Value(m_model.gainAddress, 2) & ((1u << m_model.gainBits) - 1);
  if (m_model.gainCode2048) return code < 2048 ? 2048.0 / (2048 - code) : 1.0;
  return std::pow(10.0, code / 200.0);
}

std::shared_ptr<ImxSensor> Camera::AttachImxSensor(const std::string& model) {
  auto sensor = std::make_shared<ImxSensor>(ImxModel(model));
  {
    std::lock_guard<std::mutex> guard(m_imxLock);
    m_imx = sensor;
  }
  if (sensor->Model().spiMode != 0) {
    sensor->ConnectSpi(m_sensorSpi);
  } else {
    m_i2c.Detach(kSensorI2cBus, kImxI2cAddress);
    m_i2c.Attach(kSensorI2cBus, kSensorboardSensorAddressBesideImx, m_sensorboardSensor);
    m_i2c.Attach(kSensorI2cBus, kImxI2cAddress, sensor->I2c());
  }
  return sensor;
}

}  // namespace sim::pcie
