// The simulated GPixel sensor's register file and its SPI framing.
#include "sim/pcie/gpixel_sensor.h"

#include <stdexcept>

#include "sim/pcie/camera.h"

namespace sim::pcie {

GpixelSensorModel GpixelModel(const std::string& name) {
  // name, address bits, chip ID (address, value, bytes).
  if (name == "GMAX3265") return {name, 8, 0xFE, 0x3265, 2};
  throw std::invalid_argument("no simulated GPixel sensor " + name);
}

GpixelSensor::GpixelSensor(GpixelSensorModel model) : m_model(std::move(model)) {
  for (int k = 0; k < m_model.chipIdBytes; ++k)
    m_registers[static_cast<uint16_t>(m_model.chipIdAddress + k)] = static_cast<uint8_t>(m_model.chipId >> (8 * k));
}

bool GpixelSensor::IsChipId(uint16_t address) const {
  return address >= m_model.chipIdAddress && address < m_model.chipIdAddress + m_model.chipIdBytes;
}

uint64_t GpixelSensor::Spi(const SensorSpiCommand& command) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Wire bit i is bit i of the command (the master shifts each byte from its least significant bit).
  auto bit = [&](uint32_t i) { return static_cast<uint32_t>((command.data >> i) & 1); };
  auto field = [&](uint32_t from, uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v = v << 1 | bit(from + i);
    return v;
  };
  const uint32_t a = static_cast<uint32_t>(m_model.addressBits);
  const bool write = bit(0) == 1;
  const uint32_t header = 1 + a + (write ? 0 : 1);
  if (command.bits <= header || (command.bits - header) % 8 != 0) {
    m_faults.push_back(std::string(write ? "write" : "read") + " frame of " + std::to_string(command.bits) +
                       " bits");
    return 0;
  }
  const uint16_t address = static_cast<uint16_t>(field(1, a));
  const uint32_t n = (command.bits - header) / 8;
  if (write) {
    GpixelRegisterWrite logged{address, {}};
    for (uint32_t k = 0; k < n; ++k) {
      const uint16_t at = static_cast<uint16_t>(address + k);
      const uint8_t value = static_cast<uint8_t>(field(header + 8 * k, 8));
      if (!IsChipId(at)) m_registers[at] = value;
      logged.bytes.push_back(value);
    }
    m_writes.push_back(logged);
    return 0;
  }
  ++m_reads;
  uint64_t answer = 0;
  for (uint32_t k = 0; k < n; ++k) {
    auto found = m_registers.find(static_cast<uint16_t>(address + k));
    const uint8_t value = found == m_registers.end() ? 0 : found->second;
    for (uint32_t j = 0; j < 8; ++j)
      if ((value >> (7 - j)) & 1) answer |= uint64_t{1} << (header + 8 * k + j);
  }
  return answer;
}

// The master keeps its sensor, as a board keeps the one soldered to it: a caller may let go of
// what AttachGpixelSensor returned. Attaching another sensor lets this one go.
void GpixelSensor::ConnectSpi(SensorSpiMaster& master) {
  master.SetSlave(
      [sensor = shared_from_this()](const SensorSpiCommand& command) { return sensor->Spi(command); });
}

uint8_t GpixelSensor::Register(uint16_t address) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_registers.find(address);
  return found == m_registers.end() ? 0 : found->second;
}

void GpixelSensor::SetRegister(uint16_t address, uint8_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_registers[address] = value;
}

std::vector<GpixelRegisterWrite> GpixelSensor::Writes() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_writes;
}

void GpixelSensor::ClearWrites() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_writes.clear();
}

int GpixelSensor::Reads() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_reads;
}

std::vector<std::string> GpixelSensor::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

std::shared_ptr<GpixelSensor> Camera::AttachGpixelSensor(const std::string& model) {
  auto sensor = std::make_shared<GpixelSensor>(GpixelModel(model));
  sensor->ConnectSpi(m_sensorSpi);
  return sensor;
}

}  // namespace sim::pcie
