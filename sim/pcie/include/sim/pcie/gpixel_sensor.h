// A simulated GPixel image sensor behind the sensor SPI master: a file of 8-bit registers with
// auto-incrementing addresses, framed on the wire most significant bit first as a read/write bit
// (1 writes), the address (7, 8 or 15 bits), then for a read one turnaround bit, after which the
// sensor shifts out the register bytes. Each frame byte the master carries is the wire byte
// bit-reversed (the master shifts least significant bit first). It answers its chip ID (read-only)
// and keeps a log of every register write.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pcie/sensor_spi_master.h"

namespace sim::pcie {

struct GpixelSensorModel {
  std::string name;
  int addressBits;         // 7, 8 or 15
  uint16_t chipIdAddress;  // the chip ID, low byte first
  uint32_t chipId;
  uint8_t chipIdBytes;
};

// The sensors the drivers of the camera core know (GMAX3265).
GpixelSensorModel GpixelModel(const std::string& name);

struct GpixelRegisterWrite {
  uint16_t address;
  std::vector<uint8_t> bytes;  // from address onward
};

class GpixelSensor : public std::enable_shared_from_this<GpixelSensor> {
 public:
  explicit GpixelSensor(GpixelSensorModel model);
  const GpixelSensorModel& Model() const { return m_model; }

  // What the sensor shifts back for a command of the sensor SPI master.
  uint64_t Spi(const SensorSpiCommand& command);
  void ConnectSpi(SensorSpiMaster& master);

  uint8_t Register(uint16_t address) const;
  void SetRegister(uint16_t address, uint8_t value);
  std::vector<GpixelRegisterWrite> Writes() const;
  void ClearWrites();
  // Register reads the sensor answered.
  int Reads() const;
  // Frames the sensor could not take (too short, data not whole bytes).
  std::vector<std::string> Faults() const;

 private:
  bool IsChipId(uint16_t address) const;
  mutable std::mutex m_lock;  // guards everything below
  GpixelSensorModel m_model;
  std::map<uint16_t, uint8_t> m_registers;
  std::vector<GpixelRegisterWrite> m_writes;
  std::vector<std::string> m_faults;
  int m_reads = 0;
};

}  // namespace sim::pcie
