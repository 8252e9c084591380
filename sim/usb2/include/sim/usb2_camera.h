// A simulated USB2 camera: FX2 controller, boot EEPROM, I2C sensor registers, FPGA and bulk image stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim::usb2 {

inline constexpr uint16_t kMakerVendorId = 0x7B3D;
inline constexpr uint16_t kFx2FactoryVendorId = 0x04B4;
inline constexpr uint16_t kPidUnprogrammed = 0x8613;  // controller with its factory IDs
inline constexpr uint16_t kPidBootRecord = 0x0101;    // booted a C0 record, no firmware running
inline constexpr uint16_t kPidRunning = 0x0103;       // running the camera firmware

// A firmware image marks itself in RAM at this address: "ZOFX" and the version, little-endian.
inline constexpr uint16_t kFirmwareMarkerAddress = 0x0080;

// I2C addresses (8-bit form) of the simulated devices.
inline constexpr uint8_t kI2cEeprom = 0xA2;       // and 0xA3 for reads; 16-bit sub-addresses
inline constexpr uint8_t kI2cSensor = 0xB8;       // 8-bit sub-address, 16-bit registers, high byte first
inline constexpr uint8_t kI2cFpgaAddrLow = 0x32;  // FPGA byte registers: address low, address high, data
inline constexpr uint8_t kI2cFpgaAddrHigh = 0x34;
inline constexpr uint8_t kI2cFpgaData = 0x30;

// Sensor window registers, which size the images.
inline constexpr uint8_t kRegRowStart = 0x01;
inline constexpr uint8_t kRegColumnStart = 0x02;
inline constexpr uint8_t kRegWindowHeight = 0x03;
inline constexpr uint8_t kRegWindowWidth = 0x04;

inline constexpr size_t kImageFooterSize = 512;
inline constexpr uint32_t kFooterMagic = 0xFF0000FFu;

class SensorHeadChip;

// How long a frame exposes and how long after its start the next one can start, in nanoseconds.
struct FrameTiming {
  uint64_t exposureNs = 0;
  uint64_t framePeriodNs = 0;
};

// One register write as a device on the I2C bus took it. The head FPGA's data device logs each transfer
// once: reg = the FPGA byte address, value = the bytes written, least significant first (1 or 4 bytes).
struct SensorWrite {
  uint8_t device;
  uint16_t reg;
  uint32_t value;
};

// A further device on the camera's I2C bus (a sensor chip, the sensor head). Called under the camera's lock,
// on whichever thread issued the transfer; must not call back into the camera.
class I2cChip {
 public:
  virtual ~I2cChip() = default;
  // Whether the chip answers a transfer in this direction at this 8-bit address (bit 0 clear: a device's
  // read address arrives as its write address with in = true).
  virtual bool Claims(uint8_t device, bool in) const = 0;
  // Whether the chip answers transfers with a 16-bit sub-address at this address; those reach Transfer with
  // the full sub-address.
  virtual bool Claims16(uint8_t /*device*/) const { return false; }
  // One transfer; sub-address -1 means none. Writes append what they changed to log. false: no acknowledge.
  virtual bool Transfer(uint8_t device, int subAddress, bool in, uint8_t* data, size_t n,
                        std::vector<SensorWrite>& log) = 0;
};

// The camera keeps its EEPROM, RAM and registers across unplug and re-plug. Thread-safe.
class Camera {
 public:
  struct Config {
    size_t eepromSize = 16384;  // 8192, 16384, 32768 or 65536
    // Where the EEPROM lives between processes (empty: in memory only). A file of the EEPROM's size is read
    // at construction; every change is written back whole (a new file renamed over the old one), and an I2C
    // write whose file write fails is not acknowledged.
    std::string eepromFile;
  };
  explicit Camera(Config config);
  Camera();
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // EEPROM contents, as a programmer would put them there (no bus traffic).
  void SetEeprom(size_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Eeprom() const;
  // Whether the EEPROM was read from Config::eepromFile.
  bool EepromFromFile() const;
  // Byte writes that reached the EEPROM over I2C since construction.
  size_t EepromWrites() const;
  // Programs a C0 boot record with the given serial and product type (no firmware: product ID 0x0101).
  void ProgramBootRecord(const std::string& serial, uint16_t productType);
  // Programs the EEPROM with a C2 record that boots a firmware of this version (product ID 0x0103).
  void ProgramFirmware(const std::string& serial, uint16_t productType, uint16_t version);

  // Boots from the EEPROM and appears on the simulated bus. Returns the interface path.
  std::string PlugIn();
  void Unplug();
  bool Plugged() const;
  uint16_t ProductId() const;
  uint16_t FirmwareVersion() const;  // 0 while no firmware runs
  std::string InterfacePath() const;

  // Sensor register file.
  uint16_t SensorRegister(uint8_t reg) const;
  void SetSensorRegister(uint8_t reg, uint16_t value);
  // Every register write of the sensor register file, the FPGA data device and the added chips, in order.
  std::vector<SensorWrite> SensorWriteLog() const;
  void ClearSensorWriteLog();
  // Chips are asked before the built-in devices, in the order added.
  void AddI2cChip(std::shared_ptr<I2cChip> chip);
  uint8_t FpgaRegister(uint16_t address) const;

  // FPGA configuration: DONE once a stream with the sync word AA 99 55 66 and 16 bytes behind it arrived
  // after a PROG pulse.
  bool FpgaDone() const;
  size_t FpgaBytesReceived() const;
  int ProgPulses() const;

  // Images: each snap request queues one frame of width x height pixels, pixel (x, y) of frame f =
  // (f + x + y) & 0xFF (10-bit output: see Pixel10), then as much of the 512-byte footer as the head's timing
  // program sends (ImageFooterBytes, usb2_ccd_timing.h; none without a program). Frames count from 0.
  int Snaps() const;
  static uint8_t Pixel(uint32_t frame, uint32_t x, uint32_t y) { return static_cast<uint8_t>(frame + x + y); }

  // Where the image size comes from instead of the window registers: a sensor chip's own window (width and
  // height after binning). Called under the camera's lock; must not call back into the camera. false: the
  // window registers size the image.
  using ImageWindowSource = std::function<bool(uint32_t& width, uint32_t& height)>;
  void SetImageWindowSource(ImageWindowSource source);
  // The exposure time the sensor chip is set to, in nanoseconds (0: none); each frame exposes that long
  // before its read-out. Called under the camera's lock; must not call back into the camera.
  using ExposureSource = std::function<uint64_t()>;
  void SetExposureSource(ExposureSource source);
  // A free-running sensor whose own timing sets its frame period: each frame exposes exposureNs, and the next
  // one starts framePeriodNs after it started (a long exposure already stretched into the period). Takes the
  // place of the exposure source. Called under the camera's lock; must not call back into the camera.
  using FrameTimingSource = std::function<FrameTiming()>;
  void SetFrameTimingSource(FrameTimingSource source);
  // The sensor head (also added as a chip): its digital inputs go into each footer, its control register
  // holds the pixel clock.
  void SetSensorHead(std::shared_ptr<SensorHeadChip> head);
  // A CCD head: the FPGA replays the timing program in its timing RAM (the 32-bit registers of bank 0), so
  // the program sizes the image and one pass of its loop is the frame period at the head's pixel clock; the
  // head's binning control byte combines columns (usb2_ccd_timing.h).
  void SetCcdTiming(bool on);
  // The head's digital inputs (bits 0-3), as the head and the image footer report them.
  void SetDigitalInputs(uint8_t bits);
  // Pixels leave the head with 8 bits, or with 10 bits when FPGA register 0x2006 has bit 7 set: then two
  // bytes per pixel, low byte first, the value (frame + x + y) & 0x3FF.
  static uint16_t Pixel10(uint32_t frame, uint32_t x, uint32_t y) {
    return static_cast<uint16_t>((frame + x + y) & 0x3FF);
  }
  // What the sensor shows. TestPattern: the pixels above. Dark: the sensor with its lens capped, as a real
  // one reads it: each pixel a fixed-pattern offset plus a dark current that grows with the exposure, both
  // drawn per pixel from the camera's serial (the same in every process), the same in every frame.
  enum class Scene { TestPattern, Dark };
  void SetScene(Scene scene);
  // Pixel (x, y) of the read-out window in the dark scene, 10 bits (the 8-bit output carries the upper 8):
  // 32 + offset (0..63) + dark current (0..31 per 10 ms of exposure), at most 0x3FF.
  static uint16_t DarkPixel10(const std::string& serial, uint64_t exposureNs, uint32_t x, uint32_t y);
  static uint8_t DarkPixel(const std::string& serial, uint64_t exposureNs, uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(DarkPixel10(serial, exposureNs, x, y) >> 2);
  }
  // Footer of each image (little-endian): check word at 0, frame number at 32, frame ID (low byte) at 36,
  // the digital input states at exposure start at 39, transfer delay at 40, exposure 0 ("not reported") at
  // 44, time stamp at 48 (the exposure start in microseconds of the camera's clock since power-up). A frame
  // is readable once its read-out at 40 Mpixel/s ends; exposure starts at the snap or once the previous frame
  // is read out.

  // Scripted faults.
  void SetFooterCheckWord(uint32_t word);         // the check word of the following images (default 0xFF0000FF)
  void SetHoldImages(bool hold);                  // snaps queue no data
  void SetUnplugAfterBytes(size_t bytes);         // unplug once this many image bytes were read (0: off)
  // Unplug once this many more frames were sent (the next one's read fails; 0: off); plugged in again
  // replugAfterMs later (0: never).
  void SetUnplugAfterFrames(uint32_t frames, uint32_t replugAfterMs);
  void SetBusyPolls(int polls);                   // status bit 0x08 stays set for this many reads after a snap (-1: for ever)
  void SetFailControlRequest(uint8_t request, int count);  // the next count requests of that code stall
  // The EEPROM loses its power once it has taken this many more written bytes: the rest of that write (a page
  // left half written) and every later write are lost and not acknowledged, until the power comes back with
  // -1 (the default).
  void SetEepromPowerCut(long bytes);

  class Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace sim::usb2
