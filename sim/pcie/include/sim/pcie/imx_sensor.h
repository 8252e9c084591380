// A simulated IMX image sensor: a register file of bytes with auto-incrementing addresses, reached
// over the sensor SPI master (mode 1: two-byte header, bit 7 of the first byte reads; mode 3:
// 0x80 read / 0x81 write, then the address) or as an I2C slave (two address bytes, high first).
// It keeps a log of every register write, answers its chip ID, and reports standby from its
// standby field.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pcie/i2c_master.h"
#include "sim/pcie/sensor_spi_master.h"

namespace sim::pcie {

struct ImxSensorModel {
  std::string name;
  int spiMode;             // 1 or 3; 0 for an I2C sensor
  uint16_t standbyAddress;  // the standby field: bits [standbyShift, standbyShift + standbyWidth)
  uint8_t standbyShift, standbyWidth;
  uint8_t standbyOn;       // the field's value in standby
  uint16_t chipIdAddress;  // the chip ID, low byte first
  uint64_t chipId;
  uint8_t chipIdBytes;     // at most 8
  // Its readout: the line length (16 bits, in clocks of the input clock the board gives it) and
  // the lines read out per frame (the bits of readoutLinesMask), then its blanking: a fixed number
  // of lines and the lines its delay registers hold (a byte each). 0: not modelled.
  uint16_t hmaxAddress = 0, readoutLinesAddress = 0;
  uint32_t inputClockKHz = 0;
  uint16_t blankLines = 0;
  uint32_t readoutLinesMask = 0x7FF;
  std::vector<uint16_t> blankLineRegisters = {};
  // Its analogue gain: a field of gainBits bits from gainAddress (little-endian) in 0.1 dB, or with
  // gainCode2048 the code 2048 - 2048 * 10^(-dB / 20). No field: not modelled.
  uint16_t gainAddress = 0;
  uint8_t gainBits = 0;
  bool gainCode2048 = false;
};

// The sensors the drivers of the camera core know.
ImxSensorModel ImxModel(const std::string& name);

struct ImxRegisterWrite {
  uint16_t address;
  std::vector<uint8_t> bytes;  // from address onward
};

class ImxSensor : public std::enable_shared_from_this<ImxSensor> {
 public:
  explicit ImxSensor(ImxSensorModel model);
  const ImxSensorModel& Model() const { return m_model; }

  // The SPI side: what the sensor shifts back for a command of the sensor SPI master.
  uint64_t Spi(const SensorSpiCommand& command);
  // Puts this sensor behind the camera's sensor SPI master.
  void ConnectSpi(SensorSpiMaster& master);
  // The I2C side (attach it at the sensor's address); a port keeps its sensor.
  std::shared_ptr<I2cSlave> I2c();

  uint8_t Register(uint16_t address) const;
  // Little-endian value of n bytes from address.
  uint32_t Value(uint16_t address, int bytes) const;
  void SetRegister(uint16_t address, uint8_t value);
  bool InStandby() const;
  // The shortest frame the sensor can make as its timing registers give it (its readout and blank
  // lines of HMAX clocks); 0 when the model has no timing or the registers hold none.
  uint64_t FramePeriodNs() const;
  // The linear factor of the analogue gain its gain register holds (1 where not modelled).
  double Gain() const;
  std::vector<ImxRegisterWrite> Writes() const;
  void ClearWrites();
  // The next n I2C transfers are not acknowledged.
  void FailI2c(int transfers);
  // Headers the sensor could not take (a wrong mode-3 code, a command shorter than its header).
  std::vector<std::string> Faults() const;

 private:
  class I2cPort;
  friend class I2cPort;
  mutable std::mutex m_lock;  // guards everything below
  ImxSensorModel m_model;
  std::map<uint16_t, uint8_t> m_registers;
  std::vector<ImxRegisterWrite> m_writes;
  std::vector<std::string> m_faults;
  int m_failI2c = 0;
};

}  // namespace sim::pcie
