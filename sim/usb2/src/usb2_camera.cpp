// The simulated USB2 camera: boot, vendor requests, I2C devices, FPGA download and the bulk image stream.
#include "sim/usb2_camera.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "platform/usb2drv.h"
#include "platform/usb2drv_port.h"
#include "sim/usb2_ccd_timing.h"
#include "sim/usb2_sensor_chips.h"

namespace sim::usb2 {

namespace ud = platform::usb2drv;

namespace {
constexpr size_t kRamSize = 0x10000;
constexpr uint64_t kPixelsPerSecond =
    40000000;  // the sensor read-out rate: one frame period is its pixels at this rate
constexpr uint8_t kSerialIndex = 3;
constexpr size_t kSerialAddress = 0x1FE0;
constexpr size_t kFpgaTailBytes = 16;
constexpr uint16_t kFpgaOutputControl = 0x2006;  // bit 7: 10-bit pixels
constexpr uint8_t kTenBitOutput = 0x80;
const uint8_t kSyncWord[4] = {0xAA, 0x99, 0x55, 0x66};

bool isInternalRam(uint32_t a, size_t n) {
  return (a + n <= 0x2000) || (a >= 0xE000 && a + n <= 0xE200);
}
}  // namespace

class Camera::Impl : public std::enable_shared_from_this<Camera::Impl> {
 public:
  explicit Impl(Config c)
      : eeprom(std::max<size_t>(c.eepromSize, 8192), 0xFF),
        ram(kRamSize, 0),
        eepromFile(std::move(c.eepromFile)) {
    loadEepromFile();
  }

  // ---- the EEPROM between processes
  void loadEepromFile() {
    if (eepromFile.empty()) return;
    std::ifstream in(eepromFile, std::ios::binary);
    if (!in) return;
    std::vector<uint8_t> bytes(eeprom.size() + 1);  // one byte more tells a longer file
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<size_t>(in.gcount()) != eeprom.size()) return;  // not this EEPROM: start blank
    bytes.resize(eeprom.size());
    eeprom = std::move(bytes);
    eepromFromFile = true;
  }

  // The whole EEPROM to a new file renamed over the old one, so a reader sees the old or the new contents.
  bool saveEepromFile() const {  // caller holds m
    if (eepromFile.empty()) return true;
    const std::string part = eepromFile + ".new";
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(eeprom.data()), static_cast<std::streamsize>(eeprom.size()));
      out.flush();
      if (!out) return false;
    }
    std::error_code error;
    std::filesystem::rename(part, eepromFile, error);
    return !error;
  }

  // One attachment to the bus; stale once the camera re-enumerates or is unplugged.
  class Port : public ud::UsbPort {
   public:
    Port(std::shared_ptr<Impl> cam, uint64_t gen) : m_cam(std::move(cam)), m_gen(gen) {}
    std::array<uint8_t, 18> DeviceDescriptor() override { return m_cam->descriptor(); }
    uint32_t StringDescriptor(uint8_t index, std::u16string& text) override {
      return m_cam->stringDescriptor(m_gen, index, text);
    }
    uint32_t Control(const ud::SetupPacket& s, uint8_t* data, size_t& transferred) override {
      uint32_t e = m_cam->control(m_gen, s, data, transferred);
      m_cam->finishReenumeration();
      return e;
    }
    uint32_t BulkIn(uint8_t* data, size_t length, size_t& transferred, const std::atomic<bool>& cancel) override {
      uint32_t e = m_cam->bulkIn(m_gen, data, length, transferred, cancel);
      m_cam->finishReenumeration();
      return e;
    }
    uint32_t BulkOut(const uint8_t* data, size_t length, size_t& transferred) override {
      return m_cam->bulkOut(m_gen, data, length, transferred);
    }
    void WakeReaders() override {
      // Through the camera's lock: a reader between its check of the cancel flag and its wait still wakes.
      { std::lock_guard<std::mutex> lock(m_cam->m); }
      m_cam->cv.notify_all();
    }
    bool Gone() const override { return m_cam->gone(m_gen); }
    // As usbfs: a claim holds the camera for this process until the last claiming handle closes; another
    // process that claims it meanwhile is refused (the claim is a named object of the camera's serial).
    uint32_t Open(bool claim) override {
      if (m_cam->gone(m_gen)) return ud::kErrDeviceNotConnected;
      if (!claim) return ud::kErrSuccess;
      std::lock_guard<std::mutex> lock(m_claimMutex);
      if (m_claims == 0) {
        const std::string name = "zo-usb2-sim-claim-" + m_cam->serial();
        auto held = platform::Event::create(true, false, name.c_str());
        if (!held || held->existedBefore()) return ud::kErrBusy;
        m_claim = std::move(held);
      }
      ++m_claims;
      return ud::kErrSuccess;
    }
    void Close(bool claim) override {
      if (!claim) return;
      std::lock_guard<std::mutex> lock(m_claimMutex);
      if (m_claims > 0 && --m_claims == 0) m_claim.reset();
    }

   private:
    std::shared_ptr<Impl> m_cam;
    uint64_t m_gen;
    std::mutex m_claimMutex;  // guards m_claims and m_claim
    unsigned m_claims = 0;
    std::unique_ptr<platform::Event> m_claim;
  };

  // ---- boot and bus presence
  void boot() {  // caller holds m
    std::fill(ram.begin(), ram.end(), 0);
    cpuRunning = false;
    firmware = 0;
    uint8_t b0 = eeprom[0];
    if (b0 == 0xC2 && loadC2Records()) startCpu();
    if (firmware == 0) identityFromBootRecord();
  }

  void identityFromBootRecord() {
    if (eeprom[0] == 0xC0 || eeprom[0] == 0xC2) {
      vid = static_cast<uint16_t>(eeprom[1] | (eeprom[2] << 8));
      pid = static_cast<uint16_t>(eeprom[3] | (eeprom[4] << 8));
      did = static_cast<uint16_t>(eeprom[5] | (eeprom[6] << 8));
    } else {
      vid = kFx2FactoryVendorId;
      pid = kPidUnprogrammed;
      did = 0xA001;
    }
  }

  bool loadC2Records() {
    size_t a = 8;
    while (a + 4 <= eepromSize()) {
      size_t len = ((eeprom[a] & 0x03) << 8) | eeprom[a + 1];
      bool last = eeprom[a] & 0x80;
      uint32_t target = static_cast<uint32_t>((eeprom[a + 2] << 8) | eeprom[a + 3]);
      if (a + 4 + len > eepromSize() || target + len > kRamSize) return false;
      if (last) return target == 0xE600 && len == 1;  // CPUCS: start the 8051
      std::copy_n(eeprom.begin() + static_cast<long>(a + 4), len, ram.begin() + target);
      a += 4 + len;
    }
    return false;
  }

  // The 8051 leaves reset: a firmware image marks itself in RAM.
  void startCpu() {
    cpuRunning = true;
    const uint8_t* marker = &ram[kFirmwareMarkerAddress];
    if (std::memcmp(marker, "ZOFX", 4) != 0) return;
    firmware = static_cast<uint16_t>(marker[4] | (marker[5] << 8));
    vid = kMakerVendorId;
    pid = kPidRunning;
    bool record = eeprom[0] == 0xC0 || eeprom[0] == 0xC2;
    did = record ? static_cast<uint16_t>(eeprom[5] | (eeprom[6] << 8)) : 0;
  }

  std::string attach() {  // caller does not hold m
    std::shared_ptr<Port> p;
    {
      std::lock_guard<std::mutex> lock(m);
      ++gen;
      plugged = true;
      p = std::make_shared<Port>(shared_from_this(), gen);
      port = p;
    }
    std::string attached = ud::SimBus::Attach(p);
    std::lock_guard<std::mutex> lock(m);
    path = attached;
    return attached;
  }

  void detach() {
    std::shared_ptr<Port> p;
    {
      std::lock_guard<std::mutex> lock(m);
      p = std::move(port);
      plugged = false;
      ++gen;  // every handle of the old attachment is stale now
      frames.clear();
      frameReady.clear();
      cv.notify_all();
    }
    if (p) ud::SimBus::Detach(p);
  }

  // After a request that restarted the CPU: leave the bus and come back under the new identity.
  void finishReenumeration() {
    bool again, unplug;
    {
      std::lock_guard<std::mutex> lock(m);
      again = reenumerate;
      unplug = unplugPending;
      reenumerate = unplugPending = false;
    }
    if (unplug) {
      detach();
      ScheduleReplug();
    } else if (again) {
      detach();
      attach();
    }
  }

  // The scripted re-plug after an unplug by frame count; runs on a thread of its own, joined by the camera.
  void ScheduleReplug() {
    uint32_t ms = 0;
    {
      std::lock_guard<std::mutex> lock(m);
      ms = replugPendingMs;
      replugPendingMs = 0;
    }
    if (ms == 0) return;
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [this] { return !replugRunning; });
      replugRunning = true;
    }
    // Detached: a camera that lives until the process ends never joins it. The camera's end waits
    // for replugRunning to clear instead.
    std::thread([this, ms] {
      bool plugIn = false;
      {
        std::unique_lock<std::mutex> lock(m);
        plugIn = !cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return closing; }) && !plugged;
        if (plugIn) boot();
      }
      if (plugIn) attach();
      std::lock_guard<std::mutex> lock(m);
      replugRunning = false;
      cv.notify_all();
    }).detach();
  }

  bool gone(uint64_t g) const {
    std::lock_guard<std::mutex> lock(m);
    return g != gen || !plugged;
  }

  std::array<uint8_t, 18> descriptor() const {
    std::lock_guard<std::mutex> lock(m);
    return {18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid), uint8_t(pid >> 8),
            uint8_t(did), uint8_t(did >> 8), 0, 0, uint8_t(firmware ? kSerialIndex : 0), 1};
  }

  std::string serial() const {
    std::lock_guard<std::mutex> lock(m);
    return serialLocked();
  }

  std::string serialLocked() const {
    std::string s;
    for (size_t i = 0; i < 12 && eeprom[kSerialAddress + i] != 0 && eeprom[kSerialAddress + i] != 0xFF; ++i)
      s += static_cast<char>(eeprom[kSerialAddress + i]);
    return s;
  }

  uint32_t stringDescriptor(uint64_t g, uint8_t index, std::u16string& text) {
    std::lock_guard<std::mutex> lock(m);
    text.clear();
    if (g != gen || !plugged) return ud::kErrDeviceNotConnected;
    if (index == kSerialIndex && firmware)
      for (char c : serialLocked()) text += static_cast<char16_t>(c);
    return ud::kErrSuccess;
  }

  // ---- control requests
  uint32_t control(uint64_t g, const ud::SetupPacket& s, uint8_t* data, size_t& transferred) {
    std::lock_guard<std::mutex> lock(m);
    transferred = 0;
    if (g != gen || !plugged) return ud::kErrDeviceNotConnected;
    if (((s.bmRequestType >> 5) & 3) != 2) return ud::kErrGenFailure;
    auto fail = failRequests.find(s.bRequest);
    if (fail != failRequests.end() && fail->second > 0) {
      --fail->second;
      return ud::kErrGenFailure;
    }
    bool in = s.bmRequestType & 0x80;
    size_t n = s.wLength;
    bool ok = dispatch(s, in, data, n);
    if (!ok) return ud::kErrGenFailure;
    transferred = n;
    return ud::kErrSuccess;
  }

  bool dispatch(const ud::SetupPacket& s, bool in, uint8_t* data, size_t n) {
    if (s.bRequest == 0xA0) return ramWrite(s.wValue, in, data, n);
    if (!firmware) return false;  // vendor requests need the camera firmware
    uint8_t dev = static_cast<uint8_t>((s.wValue >> 8) << 1);
    switch (s.bRequest) {
      case 0xA3:
        if (in || s.wValue + n > kRamSize) return false;
        std::copy_n(data, n, ram.begin() + s.wValue);
        return true;
      case 0xB0: return i2c(dev, s.wValue & 0xFF, true, in, data, n);
      case 0xB1:
      case 0xBF: return i2c(dev, 0, false, in, data, n);
      case 0xB8: return i2c16(dev, s.wIndex, in, data, n);
      case 0xB2: return in ? status(data, n) : configControl(s.wIndex, s.wValue >> 8);
      case 0xB3: snap(); return !in;
      case 0xB5:
      case 0xB6:
        frames.clear();
        frameReady.clear();
        return !in;
      case 0xB7: return answer16(firmware, in, data, n);
      case 0xB9: return answer16(counter++, in, data, n);
      case 0xBA:
        if (!in || n != 1) return false;
        data[0] = i2cError;
        return true;
      case 0xBB:
      case 0xBC: sensorPower = s.bRequest == 0xBC; return !in;
      case 0xBD: return answer16(0, in, data, n);
      default: return false;
    }
  }

  static bool answer16(uint16_t v, bool in, uint8_t* data, size_t n) {
    if (!in || n != 2) return false;
    data[0] = static_cast<uint8_t>(v);
    data[1] = static_cast<uint8_t>(v >> 8);
    return true;
  }

  bool ramWrite(uint16_t address, bool in, uint8_t* data, size_t n) {
    if (in || address + n > kRamSize) return false;
    if (address == 0xE600 && n == 1) {
      bool reset = data[0] & 1;
      if (reset) {
        cpuRunning = false;
      } else if (!cpuRunning) {
        uint16_t before = firmware;
        startCpu();
        if (firmware && firmware != before) reenumerate = true;
      }
      return true;
    }
    if (cpuRunning && isInternalRam(address, n)) return false;  // the 8051 must be held in reset
    std::copy_n(data, n, ram.begin() + address);
    return true;
  }

  // ---- I2C
  size_t eepromSize() const { return eeprom.size(); }

  bool i2c(uint8_t dev, uint8_t sub, bool withSub, bool in, uint8_t* data, size_t n) {
    i2cError = 0;
    for (auto& chip : chips) {
      if (!chip->Claims(dev, in)) continue;
      if (chip->Transfer(dev, withSub ? sub : -1, in, data, n, sensorLog)) return true;
      i2cError = 1;
      return false;
    }
    if (dev == kI2cSensor) {
      if (withSub) {
        sensorPointer = sub;
        sensorHigh = false;
      }
      if (!in && !withSub) {  // first byte sets the register pointer
        if (n == 0) return true;
        sensorPointer = data[0];
        sensorHigh = false;
        return sensorWrite(data + 1, n - 1);
      }
      return in ? sensorRead(data, n) : sensorWrite(data, n);
    }
    if (dev == kI2cFpgaAddrLow || dev == kI2cFpgaAddrHigh || dev == kI2cFpgaData) {
      if (!withSub || in) return fpgaI2c(dev, in, data, n);
      std::vector<uint8_t> bytes(1, sub);  // a sub-address travels as the first data byte
      bytes.insert(bytes.end(), data, data + n);
      return fpgaI2c(dev, false, bytes.data(), bytes.size());
    }
    if ((dev & 0xFE) == kI2cEeprom && !withSub) {
      if (in) return eepromRead(data, n);
      if (n < 2) return false;
      eepromPointer = static_cast<uint16_t>((data[0] << 8) | data[1]);
      return eepromWrite(data + 2, n - 2);
    }
    i2cError = 1;  // nobody answered
    return false;
  }

  // Every 16-bit device of the 0xA0 family answers from the boot EEPROM's memory.
  bool i2c16(uint8_t dev, uint16_t sub, bool in, uint8_t* data, size_t n) {
    i2cError = 0;
    for (auto& chip : chips) {
      if (!chip->Claims16(dev)) continue;
      if (chip->Transfer(dev, sub, in, data, n, sensorLog)) return true;
      i2cError = 1;
      return false;
    }
    if ((dev & 0xF0) != 0xA0) {
      i2cError = 1;
      return false;
    }
    eepromPointer = sub;
    return in ? eepromRead(data, n) : eepromWrite(data, n);
  }

  bool eepromRead(uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) data[i] = eeprom[(eepromPointer++) % eepromSize()];
    return true;
  }

  // A write stays inside its 32-byte page: past the page end it wraps to the page start.
  bool eepromWrite(const uint8_t* data, size_t n) {
    size_t page = eepromPointer & ~size_t(31);
    size_t offset = eepromPointer & 31;
    const size_t taken = eepromPowerLeft < 0 ? n : std::min(n, static_cast<size_t>(eepromPowerLeft));
    for (size_t i = 0; i < taken; ++i) {
      eeprom[(page + ((offset + i) & 31)) % eepromSize()] = data[i];
      ++eepromWrites;
    }
    if (eepromPowerLeft >= 0) eepromPowerLeft -= static_cast<long>(taken);
    eepromPointer = static_cast<uint16_t>(page + ((offset + n) & 31));
    return saveEepromFile() && taken == n;  // a write that did not last is not acknowledged
  }

  bool sensorRead(uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      uint16_t v = sensorRegs[sensorPointer];
      data[i] = sensorHigh ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v >> 8);
      if (sensorHigh) ++sensorPointer;
      sensorHigh = !sensorHigh;
    }
    return true;
  }

  bool sensorWrite(const uint8_t* data, size_t n) {
    sensorHigh = false;
    for (size_t i = 0; i + 1 < n; i += 2) {
      uint16_t v = static_cast<uint16_t>((data[i] << 8) | data[i + 1]);
      sensorRegs[sensorPointer] = v;
      sensorLog.push_back({kI2cSensor, sensorPointer, v});
      ++sensorPointer;
    }
    return n % 2 == 0;
  }

  bool fpgaI2c(uint8_t dev, bool in, uint8_t* data, size_t n) {
    if (n == 0) return true;
    if (dev == kI2cFpgaAddrLow && !in) fpgaAddress = static_cast<uint16_t>((fpgaAddress & 0xFF00) | data[n - 1]);
    else if (dev == kI2cFpgaAddrHigh && !in) fpgaAddress = static_cast<uint16_t>((fpgaAddress & 0x00FF) | (data[n - 1] << 8));
    else if (dev == kI2cFpgaData) {
      if (!in) {
        uint32_t v = 0;
        for (size_t i = 0; i < n && i < 4; ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
        sensorLog.push_back({kI2cFpgaData, fpgaAddress, v});
      }
      for (size_t i = 0; i < n; ++i) {
        if (in) data[i] = fpgaRegs[fpgaAddress];
        else fpgaRegs[fpgaAddress] = data[i];
        fpgaAddress = static_cast<uint16_t>((fpgaAddress & 0xFF00) | ((fpgaAddress + 1) & 0xFF));
      }
    } else {
      return false;
    }
    return true;
  }

  // ---- FPGA
  bool configControl(uint16_t line, int level) {
    if (line != 1) return true;
    if (level == 0) {
      ++progPulses;
      progLow = true;
      fpgaDone = false;
      fpgaStream.clear();
    } else {
      progLow = false;
    }
    return true;
  }

  bool status(uint8_t* data, size_t n) {
    if (n != 1) return false;
    uint8_t v = fpgaDone ? 0x20 : 0;
    if (busyLeft != 0) {
      v |= 0x08;
      if (busyLeft > 0) --busyLeft;
    }
    data[0] = v;
    return true;
  }

  uint32_t bulkOut(uint64_t g, const uint8_t* data, size_t n, size_t& transferred) {
    std::lock_guard<std::mutex> lock(m);
    transferred = 0;
    if (g != gen || !plugged) return ud::kErrDeviceNotConnected;
    if (!progLow && !fpgaDone) {
      fpgaStream.insert(fpgaStream.end(), data, data + n);
      auto it = std::search(fpgaStream.begin(), fpgaStream.end(), kSyncWord, kSyncWord + 4);
      if (it != fpgaStream.end() && static_cast<size_t>(fpgaStream.end() - it) >= 4 + kFpgaTailBytes) fpgaDone = true;
    }
    fpgaReceived += n;
    transferred = n;
    return ud::kErrSuccess;
  }

  // ---- images
  void snap() {
    ++snaps;
    busyLeft = busyPolls;
    if (holdImages) return;
    uint32_t w = sensorRegs[kRegWindowWidth], h = sensorRegs[kRegWindowHeight];
    uint64_t exposureNs = exposureSource ? exposureSource() : 0;
    uint64_t periodNs = 0;  // from exposure start to the next one's; at least the exposure
    if (frameTimingSource) {
      const FrameTiming timing = frameTimingSource();
      exposureNs = timing.exposureNs;
      periodNs = timing.framePeriodNs;
    }
    uint64_t readoutNs = 0;  // after the exposure
    CcdFrame program;
    if (ccdTiming && DecodeCcdProgram(fpgaRegs, program)) {
      // One pass of the loop holds the exposure and the read-out; columns combine after the sequencer.
      const uint8_t binning = head ? head->BinningControl() : 0;
      const uint32_t columns = (binning & 0x04) ? ((binning >> 4) & 0x0F) + 2u : 1u;
      w = program.width / columns;
      h = program.height;
      const uint64_t kHz = head ? SensorHeadChip::PixelClock_kHz(head->Control()) : 24000;
      // The next pass starts when this one ended.
      exposureNs = program.clocks * 1000000ull / kHz;
    } else {
      if (windowSource) {
        uint32_t sw = 0, sh = 0;
        if (windowSource(sw, sh)) w = sw, h = sh;
      }
      readoutNs = uint64_t(w) * h * 1000000000ull / kPixelsPerSecond;
    }
    const size_t bytesPerPixel = (fpgaRegs[kFpgaOutputControl] & kTenBitOutput) ? 2 : 1;
    const size_t imageBytes = size_t(w) * h * bytesPerPixel;
    // The footer goes out only as far as the timing program sends it.
    const size_t footerBytes = ImageFooterBytes(fpgaRegs);
    std::vector<uint8_t> f(imageBytes + kImageFooterSize, 0);
    // Exposure starts at the snap or once the previous frame period ended (the sensor exposes while it reads
    // out the frame before); the read-out follows the exposure and the previous read-out, and the frame is
    // readable once it ends.
    const auto exposureStart = std::max(std::chrono::steady_clock::now(), nextFrameStart);
    const auto exposureEnd = exposureStart + std::chrono::nanoseconds(exposureNs);
    nextFrameStart = exposureStart + std::chrono::nanoseconds(std::max(exposureNs, periodNs));
    readoutEnd = std::max(exposureEnd, readoutEnd) + std::chrono::nanoseconds(readoutNs);
    frameReady.push_back(readoutEnd);
    const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(exposureStart - powerUp).count();
    uint32_t frame = frameCounter++;
    const bool dark = scene == Scene::Dark;
    const std::string darkSerial = dark ? serialLocked() : std::string();
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t at = (size_t(y) * w + x) * bytesPerPixel;
        if (dark) {
          const uint16_t v = DarkPixel10(darkSerial, exposureNs, x, y);
          if (bytesPerPixel == 1) {
            f[at] = static_cast<uint8_t>(v >> 2);
          } else {
            f[at] = static_cast<uint8_t>(v);
            f[at + 1] = static_cast<uint8_t>(v >> 8);
          }
        } else if (bytesPerPixel == 1) {
          f[at] = Pixel(frame, x, y);
        } else {
          const uint16_t v = Pixel10(frame, x, y);
          f[at] = static_cast<uint8_t>(v);
          f[at + 1] = static_cast<uint8_t>(v >> 8);
        }
      }
    }
    uint8_t* footer = f.data() + imageBytes;
    auto put = [&](int word, uint32_t v) { std::memcpy(footer + 4 * word, &v, 4); };
    put(0, footerCheckWord);
    put(8, frame);
    footer[36] = static_cast<uint8_t>(frame);
    footer[39] = head ? head->DigitalInputs() : 0;
    put(12, static_cast<uint32_t>(stamp));
    f.resize(imageBytes + footerBytes);
    frames.push_back(std::move(f));
    cv.notify_all();
  }

  uint32_t bulkIn(uint64_t g, uint8_t* data, size_t length, size_t& transferred, const std::atomic<bool>& cancel) {
    std::unique_lock<std::mutex> lock(m);
    transferred = 0;
    for (;;) {
      cv.wait(lock, [&] { return g != gen || !plugged || cancel || !frames.empty(); });
      if (g != gen || !plugged) return ud::kErrDeviceNotConnected;
      if (cancel) return ud::kErrOperationAborted;
      if (frameOffset != 0 || std::chrono::steady_clock::now() >= frameReady.front()) break;
      cv.wait_until(lock, frameReady.front());
    }
    if (frameOffset == 0 && unplugAfterFrames && framesSent++ == unplugAfterFrames) {
      unplugAfterFrames = 0;
      unplugPending = true;  // the camera leaves once this call returned
      replugPendingMs = replugAfterMs;
      return ud::kErrDeviceNotConnected;
    }
    std::vector<uint8_t>& f = frames.front();
    size_t n = std::min(length, f.size() - frameOffset);
    if (unplugAfter && delivered + n >= unplugAfter) {
      n = unplugAfter - delivered;
      std::copy_n(f.begin() + static_cast<long>(frameOffset), n, data);
      unplugAfter = 0;
      unplugPending = true;  // the camera leaves once this call returned
      return ud::kErrDeviceNotConnected;
    }
    std::copy_n(f.begin() + static_cast<long>(frameOffset), n, data);
    transferred = n;
    delivered += n;
    frameOffset += n;
    if (frameOffset == f.size()) {
      frames.pop_front();
      frameReady.pop_front();
      frameOffset = 0;
    }
    return ud::kErrSuccess;
  }

  mutable std::mutex m;  // guards every field below
  std::condition_variable cv;
  std::vector<uint8_t> eeprom;
  std::vector<uint8_t> ram;
  size_t eepromWrites = 0;
  uint16_t eepromPointer = 0;
  bool cpuRunning = false;
  uint16_t firmware = 0;
  uint16_t vid = 0, pid = 0, did = 0;
  bool plugged = false;
  uint64_t gen = 0;
  std::shared_ptr<Port> port;
  std::string path;
  bool reenumerate = false;
  bool unplugPending = false;
  std::map<uint8_t, int> failRequests;
  long eepromPowerLeft = -1;  // bytes the EEPROM takes before its power goes; -1: no cut
  uint8_t i2cError = 0;
  uint16_t counter = 0;
  bool sensorPower = true;
  uint16_t sensorRegs[256] = {};
  uint8_t sensorPointer = 0;
  bool sensorHigh = false;
  std::vector<SensorWrite> sensorLog;
  std::vector<std::shared_ptr<I2cChip>> chips;
  uint8_t fpgaRegs[0x10000] = {};
  uint16_t fpgaAddress = 0;
  bool progLow = false;
  bool fpgaDone = false;
  int progPulses = 0;
  std::vector<uint8_t> fpgaStream;
  size_t fpgaReceived = 0;
  int snaps = 0;
  int busyPolls = 0;
  int busyLeft = 0;
  bool holdImages = false;
  uint32_t footerCheckWord = kFooterMagic;
  Scene scene = Scene::TestPattern;
  Camera::ImageWindowSource windowSource;
  Camera::ExposureSource exposureSource;
  Camera::FrameTimingSource frameTimingSource;
  std::shared_ptr<SensorHeadChip> head;
  bool ccdTiming = false;
  const std::string eepromFile;
  bool eepromFromFile = false;
  size_t unplugAfter = 0;
  uint32_t unplugAfterFrames = 0;  // the scripted unplug: when this many frames were sent
  uint32_t framesSent = 0;         // frames whose read began since the unplug was scripted
  uint32_t replugAfterMs = 0, replugPendingMs = 0;
  bool closing = false;        // the camera is being destroyed: no re-plug
  bool replugRunning = false;  // the re-plug thread has not ended yet
  size_t delivered = 0;
  uint32_t frameCounter = 0;
  std::deque<std::vector<uint8_t>> frames;
  std::deque<std::chrono::steady_clock::time_point> frameReady;  // when each frame's read-out ends
  std::chrono::steady_clock::time_point readoutEnd{};
  std::chrono::steady_clock::time_point nextFrameStart{};  // the end of the last frame's period
  const std::chrono::steady_clock::time_point powerUp = std::chrono::steady_clock::now();
  size_t frameOffset = 0;
};

Camera::Camera() : Camera(Config{}) {}
Camera::Camera(Config config) : m_impl(std::make_shared<Impl>(config)) {
  m_impl->sensorRegs[kRegWindowWidth] = 64;
  m_impl->sensorRegs[kRegWindowHeight] = 48;
}
Camera::~Camera() {
  {
    std::lock_guard<std::mutex> lock(m_impl->m);
    m_impl->closing = true;
  }
  m_impl->cv.notify_all();
  {
    std::unique_lock<std::mutex> lock(m_impl->m);
    m_impl->cv.wait(lock, [this] { return !m_impl->replugRunning; });
  }
  Unplug();
}

void Camera::SetEeprom(size_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  for (size_t i = 0; i < bytes.size(); ++i) m_impl->eeprom[(address + i) % m_impl->eeprom.size()] = bytes[i];
  m_impl->saveEepromFile();
}

bool Camera::EepromFromFile() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->eepromFromFile;
}

std::vector<uint8_t> Camera::Eeprom() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->eeprom;
}

size_t Camera::EepromWrites() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->eepromWrites;
}

static std::vector<uint8_t> serialField(const std::string& serial) {
  std::vector<uint8_t> f(12, 0);
  for (size_t i = 0; i < serial.size() && i < 11; ++i) f[i] = static_cast<uint8_t>(serial[i]);
  return f;
}

void Camera::ProgramBootRecord(const std::string& serial, uint16_t productType) {
  SetEeprom(0, {0xC0, 0x3D, 0x7B, 0x01, 0x01, uint8_t(productType), uint8_t(productType >> 8), 0x00});
  SetEeprom(kSerialAddress, serialField(serial));
}

void Camera::ProgramFirmware(const std::string& serial, uint16_t productType, uint16_t version) {
  ProgramBootRecord(serial, productType);
  std::vector<uint8_t> rec = {0x00, 0x06, 0x00, uint8_t(kFirmwareMarkerAddress), 'Z', 'O', 'F', 'X',
                              uint8_t(version), uint8_t(version >> 8), 0x80, 0x01, 0xE6, 0x00, 0x00};
  SetEeprom(8, rec);
  SetEeprom(0, {0xC2});
}

std::string Camera::PlugIn() {
  {
    std::lock_guard<std::mutex> lock(m_impl->m);
    if (m_impl->plugged) return m_impl->path;
    m_impl->boot();
  }
  return m_impl->attach();
}

void Camera::Unplug() { m_impl->detach(); }

bool Camera::Plugged() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->plugged;
}

uint16_t Camera::ProductId() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->pid;
}

uint16_t Camera::FirmwareVersion() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->firmware;
}

std::string Camera::InterfacePath() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->plugged ? m_impl->path : std::string();
}

uint16_t Camera::SensorRegister(uint8_t reg) const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->sensorRegs[reg];
}

void Camera::SetSensorRegister(uint8_t reg, uint16_t value) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->sensorRegs[reg] = value;
}

std::vector<SensorWrite> Camera::SensorWriteLog() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->sensorLog;
}

void Camera::ClearSensorWriteLog() {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->sensorLog.clear();
}

void Camera::AddI2cChip(std::shared_ptr<I2cChip> chip) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->chips.push_back(std::move(chip));
}

uint8_t Camera::FpgaRegister(uint16_t address) const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->fpgaRegs[address];
}

bool Camera::FpgaDone() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->fpgaDone;
}

size_t Camera::FpgaBytesReceived() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->fpgaReceived;
}

int Camera::ProgPulses() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->progPulses;
}

int Camera::Snaps() const {
  std::lock_guard<std::mutex> lock(m_impl->m);
  return m_impl->snaps;
}

void Camera::SetImageWindowSource(ImageWindowSource source) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->windowSource = std::move(source);
}

void Camera::SetExposureSource(ExposureSource source) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->exposureSource = std::move(source);
}

void Camera::SetFrameTimingSource(FrameTimingSource source) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->frameTimingSource = std::move(source);
}

void Camera::SetSensorHead(std::shared_ptr<SensorHeadChip> head) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->head = std::move(head);
}

void Camera::SetCcdTiming(bool on) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->ccdTiming = on;
}

void Camera::SetDigitalInputs(uint8_t bits) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  if (m_impl->head) m_impl->head->SetDigitalInputs(bits);
}

void Camera::SetScene(Scene scene) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->scene = scene;
}

uint16_t Camera::DarkPixel10(const std::string& serial, uint64_t exposureNs, uint32_t x, uint32_t y) {
  // FNV-1a of the serial seeds a mix of the pixel's position (splitmix64's finaliser).
  uint64_t seed = 0xCBF29CE484222325ull;
  for (unsigned char c : serial) seed = (seed ^ c) * 0x100000001B3ull;
  uint64_t z = seed ^ ((uint64_t(y) << 32) | x);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  const uint64_t offset = z & 0x3F;
  const uint64_t ratePer10ms = (z >> 8) & 0x1F;
  const uint64_t value = 32 + offset + ratePer10ms * exposureNs / 10000000ull;
  return static_cast<uint16_t>(std::min<uint64_t>(value, 0x3FF));
}

void Camera::SetFooterCheckWord(uint32_t word) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->footerCheckWord = word;
}

void Camera::SetHoldImages(bool hold) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->holdImages = hold;
}

void Camera::SetUnplugAfterBytes(size_t bytes) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->unplugAfter = bytes ? m_impl->delivered + bytes : 0;
}

void Camera::SetUnplugAfterFrames(uint32_t frames, uint32_t replugAfterMs) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->unplugAfterFrames = frames;
  m_impl->framesSent = 0;
  m_impl->replugAfterMs = replugAfterMs;
}

void Camera::SetBusyPolls(int polls) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->busyPolls = polls;
}

void Camera::SetEepromPowerCut(long bytes) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->eepromPowerLeft = bytes < 0 ? -1 : bytes;
}

void Camera::SetFailControlRequest(uint8_t request, int count) {
  std::lock_guard<std::mutex> lock(m_impl->m);
  m_impl->failRequests[request] = count;
}

}  // namespace sim::usb2
