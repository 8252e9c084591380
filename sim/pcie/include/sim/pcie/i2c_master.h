// The FPGA's I2C master core: one byte engine in front of two buses (a bus select register), with
// the slaves attached to each bus and a log of every bus segment it drove.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sim::pcie {

// Registers of the core (the OpenCores I2C master layout with a bus selector), byte offsets in the BAR.
inline constexpr uint32_t kRegI2cBase = 0x50000;
inline constexpr uint32_t kRegI2cPrescaleLow = kRegI2cBase + 0x00;   // input clock / (5 * SCL), low byte
inline constexpr uint32_t kRegI2cPrescaleHigh = kRegI2cBase + 0x04;  // its high byte
inline constexpr uint32_t kRegI2cControl = kRegI2cBase + 0x08;       // bit 7: core enabled
inline constexpr uint32_t kRegI2cData = kRegI2cBase + 0x0C;          // transmit (write), receive (read)
inline constexpr uint32_t kRegI2cCommand = kRegI2cBase + 0x10;       // command (write), status (read)
inline constexpr uint32_t kRegI2cStatus = kRegI2cCommand;
inline constexpr uint32_t kRegI2cBusSelect = kRegI2cBase + 0x1C;
inline constexpr uint32_t kRegI2cEnd = kRegI2cBase + 0x20;

inline constexpr uint32_t kI2cControlEnable = 0x80;
inline constexpr uint32_t kI2cCommandStart = 0x80, kI2cCommandStop = 0x40, kI2cCommandRead = 0x20,
                          kI2cCommandWrite = 0x10, kI2cCommandNack = 0x08;
inline constexpr uint32_t kI2cStatusNoAck = 0x80, kI2cStatusBusy = 0x02;
inline constexpr uint32_t kI2cInputClockHz = 125000000;

// A device on a bus. Called with the master's lock held, on the thread of the register access.
class I2cSlave {
 public:
  virtual ~I2cSlave() = default;
  // Its address was sent (read: the direction bit); true to acknowledge.
  virtual bool Start(bool read) = 0;
  // A byte the master wrote; true to acknowledge.
  virtual bool Write(uint8_t byte) = 0;
  // The master reads a byte; ack false for the last one.
  virtual uint8_t Read(bool ack) = 0;
  virtual void Stop() = 0;
  // Holding SCL low after a byte (clock stretching): the core's transfer stays in progress while true.
  virtual bool HoldsClock() { return false; }
};

// From one (repeated) start to the next start or stop.
struct I2cSegment {
  uint32_t bus = 0;
  uint8_t address = 0;  // as sent: the 8-bit address with the direction bit
  bool acknowledged = false;  // the address
  std::vector<uint8_t> written;
  std::vector<uint8_t> read;
  bool dataNacked = false;  // a written byte was not acknowledged
  uint32_t sclHz = 0;
};

class I2cMaster {
 public:
  // address: the 8-bit write address (even).
  void Attach(uint32_t bus, uint8_t address, std::shared_ptr<I2cSlave> slave);
  void Detach(uint32_t bus, uint8_t address);

  // The register side; offsets within [kRegI2cBase, kRegI2cEnd).
  static bool Owns(uint64_t offset) { return offset >= kRegI2cBase && offset < kRegI2cEnd; }
  uint32_t ReadRegister(uint64_t offset);
  void WriteRegister(uint64_t offset, uint32_t value);
  void Reset();

  std::vector<I2cSegment> Segments() const;
  void ClearSegments();
  // Commands the core could not carry out as given (disabled core, data outside a transfer, ...).
  std::vector<std::string> Faults() const;

 private:
  void Command(uint32_t command);
  void BeginSegment(uint8_t address);
  void EndSegment();
  void Fault(const std::string& what);
  uint32_t SclHz() const;
  mutable std::mutex m_lock;  // guards everything below; slaves are called under it
  std::map<std::pair<uint32_t, uint8_t>, std::shared_ptr<I2cSlave>> m_slaves;
  uint32_t m_prescale = 0, m_control = 0, m_bus = 0, m_transmit = 0, m_receive = 0, m_status = 0;
  I2cSlave* m_active = nullptr;  // the addressed slave of the running transfer
  I2cSlave* m_holder = nullptr;  // the slave that stretched the clock after the last byte
  bool m_inTransfer = false;
  std::vector<I2cSegment> m_segments;
  std::vector<std::string> m_faults;
};

}  // namespace sim::pcie
