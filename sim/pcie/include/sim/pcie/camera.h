// A simulated PCIe camera behind platform/kernel's PCI bus interface: configuration space, the
// register window with its access log, the DMA engine, line or MSI interrupts (source 0 DMA
// completion, 1-3 user events), power states, surprise removal and scripted faults.
//
// Tests create one and register it for "pcikmd" (platform::kernel::RegisterPciDevice); the
// driver then finds it as it would find a real camera.
#pragma once

#include <algorithm>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/pci_bus.h"
#include "sim/pcie/camera_variant.h"
#include "sim/pcie/config_space.h"
#include "sim/pcie/dma_engine.h"
#include "sim/pcie/eeprom.h"
#include "sim/pcie/host_memory.h"
#include "sim/pcie/i2c_master.h"
#include "sim/pcie/register_window.h"
#include "sim/pcie/temperature_sensor.h"
#include "sim/pcie/spi_master.h"
#include "sim/pcie/video_stream.h"
#include "sim/pcie/sensor_spi_master.h"
#include "sim/pcie/ieee1588_timer.h"
#include "sim/pcie/uart.h"
#include "sim/pcie/sensor_controller.h"
#include "sim/pcie/pwm_led.h"
#include "sim/pcie/clock_generator.h"
#include "sim/pcie/lvds_receiver.h"
#include "sim/pcie/io_machinery.h"
#include "sim/pcie/imx_sensor.h"
#include "sim/pcie/gpixel_sensor.h"
#include "sim/pcie/sensor_response.h"
#include "sim/pcie/statistics_unit.h"

namespace sim::pcie {

// The sensor board's I2C bus (the sensor I2C module the core selects) and the I2C sensor's
// address on it; a board with an I2C sensor has its temperature sensor at the next of its
// candidate addresses.
inline constexpr uint32_t kSensorI2cBus = 0;
inline constexpr uint8_t kImxI2cAddress = 0x34, kSensorboardSensorAddressBesideImx = 0x36;

struct CameraSettings {
  Identity identity;
  LinkSettings link;
  platform::kernel::PciInterruptMode interrupts = platform::kernel::PciInterruptMode::Msi;
  uint32_t msiMessages = 4;
  uint64_t barLength = 0x100000;  // the FPGA functions reach up to 0xAFFFF
  uint32_t bus = 3, device = 0, function = 0;
  // Listed under its PCI location, as a camera of a real bus is, rather than numbered as one the
  // driver put on the bus itself.
  bool atLocation = false;
  // A camera of this variant: its family code replaces the identity's revision id, and its LVDS
  // lanes and I/O clock are set. Without one the identity is taken as it is.
  std::optional<CameraVariant> variant;
  // The sensor sends frames by itself once the core starts the sensor controller (at the period
  // of its frame-rate generator) until it stops it. Off: frames come only as a test queues them
  // (DmaEngine::QueueFrames). The cameras pcikmd adds for $ZO_PCIKMD_DEVICES have it on.
  bool freeRunning = false;
  // The scene in front of the sensor is lit so that this exposure without gain shows its levels as
  // they are (SimPixel, the grey and the colour scene); a frame's exposure and the sensor's gain
  // scale them (SensorResponse).
  double sceneExposureUs = 20000;
  // Files the boot EEPROM and the sensor board's EEPROM keep their contents in, so that they outlive
  // the process (Eeprom); empty: the process's memory.
  std::string bootEepromFile, sensorEepromFile;
};

class Camera final : public platform::kernel::PciBus {
 public:
  explicit Camera(const CameraSettings& settings = CameraSettings());
  // With a configuration space read elsewhere (a sysfs dump).
  Camera(const CameraSettings& settings, std::vector<uint8_t> configSpace);
  ~Camera() override;

  // ---- the bus side ----
  std::string Location() const override;
  std::string InstanceId() override { return m_settings.atLocation ? platform::kernel::PciInstanceId(*this) : ""; }
  bool Simulated() const override { return true; }
  uint32_t BusNumber() const override { return m_settings.bus; }
  uint32_t DeviceNumber() const override { return m_settings.device; }
  uint32_t FunctionNumber() const override { return m_settings.function; }
  size_t ReadConfig(uint32_t offset, void* data, size_t length) override;
  uint64_t BarAddress() const override { return m_barAddress; }
  uint64_t BarLength() const override { return m_settings.barLength; }
  uint32_t Read32(uint64_t offset) override;
  uint64_t Read64(uint64_t offset) override;
  void Write32(uint64_t offset, uint32_t value) override;
  platform::kernel::PciInterruptMode InterruptMode() const override { return m_settings.interrupts; }
  uint32_t InterruptMessages() const override;
  platform::kernel::NTSTATUS Connect(platform::kernel::PciBusEvents* sink) override;
  void Disconnect() override;
  platform::kernel::NTSTATUS MapDma(void* address, size_t length, uint64_t* busAddress) override;
  void UnmapDma(uint64_t busAddress, size_t length) override;

  // ---- the test side ----
  RegisterWindow& Registers() { return m_registers; }
  DmaEngine& Engine() { return m_engine; }
  HostMemory& Memory() { return m_memory; }
  // The I2C master core; bus 0 holds the mainboard's boot EEPROM (0xA0) and temperature sensor
  // (0x30), the sensor board's EEPROM (0xA4), temperature sensor (0x34, or 0x36 beside an I2C
  // sensor) and I2C sensor (0x34), and the clock generator (0xE0); bus 1 is free.
  I2cMaster& I2c() { return m_i2c; }
  Eeprom& BootEeprom() { return *m_bootEeprom; }
  Eeprom& SensorEeprom() { return *m_sensorEeprom; }
  TemperatureSensor& MainboardSensor() { return *m_mainboardSensor; }
  TemperatureSensor& SensorboardSensor() { return *m_sensorboardSensor; }
  // The byte-wise SPI master at kSpiMasterBase; attach a SpiFlash to it.
  SpiMaster& Spi() { return m_spi; }
  // The video stream functions (reached with a BAR of at least 0x40014 bytes).
  VideoStream& Video() { return m_video; }
  // The sensor's command-queue SPI master at kSensorSpiBase.
  SensorSpiMaster& SensorSpi() { return m_sensorSpi; }
  // The IEEE 1588 timer at kIeeeTimerBase: the camera's time base, which the frame trailers'
  // timestamps and the I/O interrupt timestamps take.
  Ieee1588Timer& Timer1588() { return m_timer1588; }
  // The UART at kUartBase; attach a SerialDevice (LiquidLens, StepperLens) to it.
  Uart& SerialPort() { return m_uart; }
  // The sensor controller at kSensorCtrlBase with its control RAM.
  SensorController& SensorCtrl() { return m_sensorCtrl; }
  // The status LED's PWM block at kPwmLedBase (reached with a BAR of at least 1 MiB).
  PwmLed& Led() { return m_led; }
  // The clock generator on bus 0 (kClockGeneratorAddress), and the sensor controller's LVDS
  // receiver with the clock phase-step registers.
  ClockGenerator& ClockGen() { return *m_clockGenerator; }
  LvdsReceiver& Lvds() { return m_lvds; }
  // The I/O program generator at kIoMachineryBase; its interrupt lines raise source 1.
  IoMachinery& Io() { return m_io; }
  std::optional<CameraVariant> Variant() const { return m_settings.variant; }
  // A simulated IMX sensor: an SPI sensor behind the sensor SPI master, an I2C sensor at 0x34 on
  // the sensor board's bus (kSensorI2cBus), the board's temperature sensor moving to 0x36.
  std::shared_ptr<ImxSensor> AttachImxSensor(const std::string& model);
  // A simulated GPixel sensor behind the sensor SPI master (in place of an SPI IMX sensor).
  std::shared_ptr<GpixelSensor> AttachGpixelSensor(const std::string& model);
  // The image statistics function at kStatisticsBase (interrupt source 2); a frame the DMA engine
  // delivers ends its measurement.
  StatisticsUnit& Statistics() { return m_statistics; }
  // The coloured test scene in front of the sensor: vertical bars of kSceneBars colours, each a
  // quarter of the programmed width. When on, the engine streams what the video stream functions
  // make of it (the sensor's RG Bayer samples, debayered, through the colour converter and the
  // packer) in place of SimPixel.
  void SetColourScene(bool on) { m_colourScene.store(on); }
  // A uniform grey scene of level (0-255) in place of the bars, through the same path; -1 ends it.
  // The sensor controller's white-balance element scales its Bayer sites before the debayer.
  void SetGreyScene(int level) { m_greyScene.store(level); }
  static constexpr uint8_t kSceneBars[4][3] = {{240, 16, 32}, {8, 224, 40}, {24, 48, 200}, {128, 96, 64}};
  // The scene's colour at column x of a window width wide, and the sensor's 12-bit sample there.
  static const uint8_t* SceneColour(uint32_t x, uint32_t width);
  static uint16_t SceneSample(uint32_t x, uint32_t y, uint32_t width);
  // What the sensor makes of the scene in the frame read out now: the exposure the loaded shutter
  // program gave it against the scene's exposure, times the attached sensor's analogue gain.
  SensorResponse Response() const;
  // What a free-running frame takes: the exact-frame-rate generator's period, the loaded shutter
  // program's frame (its exposure and waits) and the attached sensor's readout, each 0 where there
  // is none. A frame takes the longest of them (Period), as the controller waits for the sensor.
  struct FrameTiming {
    uint64_t generatorNs = 0, programNs = 0, sensorNs = 0;
    uint64_t PeriodNs() const { return std::max({generatorNs, programNs, sensorNs}); }
  };
  FrameTiming Timing();
  // Free-running in trigger mode: one frame per Trigger() (a software trigger) instead of one a period.
  // The controller is also in trigger mode by itself while its shutter program waits for the frame
  // trigger (input 7) and the exact-frame-rate generator does not drive that input: then a rising
  // edge the I/O program generator sends to the input (a software trigger, a line) is a frame.
  void SetTriggerMode(bool on);
  void Trigger() { m_engine.Trigger(); }
  bool TriggeredByHardware() const { return m_triggered.load(); }
  // Raises interrupt source 1..3 (user events) or 0 (DMA completion).
  void RaiseInterrupt(uint32_t source);
  // Interrupts of one source delivered to the driver.
  uint64_t InterruptsDelivered(uint32_t source) const { return source < 4 ? m_deliveredBy[source].load() : 0; }
  // Interrupts raised but not delivered while no sink was connected or while dropping.
  void DropInterrupts(int count);
  uint64_t InterruptsDelivered() const { return m_delivered.load(); }
  void SurpriseRemove();
  bool Removed() const { return m_removed.load(); }
  // 0 = D0 .. 3 = D3. Leaving D3 resets the engine and the registers, as a power cycle does.
  void SetPowerState(uint32_t state);
  uint32_t PowerState() const { return m_power.load(); }
  // DMA faults of the engine and of the host memory (accesses outside the driver's mappings).
  std::vector<std::string> Faults() const;

 private:
  void AttachBoardDevices();
  void FrameDelivered();
  // The sensor's frame: its exposure and readout start, then its end with the frame interrupt.
  void SensorFrameStart(uint64_t frame);
  void SensorFrameEnd(uint64_t frame);
  // The exposure the loaded shutter program gives a frame (0: none loaded).
  uint64_t ProgrammedExposureNs() const;
  // The frame size and trailer the core programmed (sensor controller, microsequencer).
  DmaEngine::FrameLayout ProgrammedLayout();
  // Starts or stops the sensor's frames as the sensor controller's registers say.
  void SensorControllerWritten(uint64_t offset, uint32_t value);
  void DeviceWrite(uint64_t offset, uint32_t value);
  uint32_t DeviceRead(uint64_t offset);
  bool Accessible() const;
  const CameraSettings m_settings;
  const uint64_t m_barAddress;
  ConfigSpace m_config;
  RegisterWindow m_registers;
  HostMemory m_memory;
  DmaEngine m_engine;
  I2cMaster m_i2c;
  std::shared_ptr<Eeprom> m_bootEeprom = std::make_shared<Eeprom>(256, 0xFF, m_settings.bootEepromFile);
  std::shared_ptr<Eeprom> m_sensorEeprom = std::make_shared<Eeprom>(256, 0xFF, m_settings.sensorEepromFile);
  std::shared_ptr<TemperatureSensor> m_mainboardSensor = std::make_shared<TemperatureSensor>();
  std::shared_ptr<TemperatureSensor> m_sensorboardSensor = std::make_shared<TemperatureSensor>();
  SpiMaster m_spi;
  VideoStream m_video;
  SensorSpiMaster m_sensorSpi;
  Ieee1588Timer m_timer1588;
  Uart m_uart;
  SensorController m_sensorCtrl;
  mutable std::mutex m_imxLock;    // guards m_imx
  std::weak_ptr<ImxSensor> m_imx;  // the sensor attached last
  PwmLed m_led;
  std::shared_ptr<ClockGenerator> m_clockGenerator = std::make_shared<ClockGenerator>();
  LvdsReceiver m_lvds;
  IoMachinery m_io{[this] { RaiseInterrupt(1); }, [this] { return m_timer1588.Time(); }};
  StatisticsUnit m_statistics;
  std::atomic<bool> m_colourScene{false};
  std::atomic<int> m_greyScene{-1};
  // The grey or colour scene's sample at (x, y) as the sensor reads it, before the white balance.
  uint16_t SceneSampleAt(uint32_t x, uint32_t y, uint32_t width, const SensorResponse& response) const;
  std::vector<uint8_t> SceneImage(uint32_t width, uint32_t height, const SensorResponse& response) const;
  // The 8-bit level the statistics unit sees at (x, y) of the streamed scene.
  uint8_t StreamedSceneLevel(uint32_t x, uint32_t y, uint32_t width, const SensorResponse& response) const;
  std::mutex m_sinkLock;  // held while an interrupt is delivered, so Disconnect waits for it
  platform::kernel::PciBusEvents* m_sink = nullptr;
  std::mutex m_statusLock;
  uint32_t m_status = 0;  // line mode: pending sources, cleared when read
  std::atomic<int> m_drop{0};
  std::atomic<uint64_t> m_delivered{0};
  std::atomic<uint64_t> m_deliveredBy[4] = {};
  // The exposure of the frame read out next, taken when its exposure began (during the frame
  // before it); 0 until the first frame.
  std::atomic<uint64_t> m_frameExposureNs{0};
  std::atomic<bool> m_acquisitionActive{false};
  std::mutex m_triggerLock;  // orders the trigger mode's changes
  bool m_testTriggerMode = false;
  std::atomic<bool> m_triggered{false};
  void ApplyTriggerMode();  // m_triggerLock held
  void SensorInputEdge(uint32_t input, bool rising);
  bool AwaitsAcquisitionStart();
  void UpdateTriggerReady();
  std::atomic<bool> m_removed{false};
  std::atomic<uint32_t> m_power{0};
};

}  // namespace sim::pcie
