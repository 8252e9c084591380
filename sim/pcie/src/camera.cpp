// The simulated camera: what the driver sees on the bus.
#include "sim/pcie/camera.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "sim/pcie/microsequencer.h"

namespace sim::pcie {

namespace k = platform::kernel;

namespace {
constexpr uint32_t kRegMseqDataHeader0 = 0x29C, kRegMseqPixelFormat = 0x39C;  // set when the core prepares it
// The microsequencer's chunk word (0x8003 while chunk mode is on); its bit 15 goes into the trailer's
// frame status flags.
constexpr uint32_t kRegMseqChunkMode = 0x3A0, kChunkModeOn = 0x8000;
constexpr uint32_t kCtrlResetFrameNumber = 0x400;
// The sensor controller's outputs into the I/O program generator (its IN_2 sources).
constexpr uint32_t kSignalFrameValid = 1, kSignalIntegration = 2, kSignalExposure = 3, kSignalStreaming = 4,
                   kSignalReadyForTrigger = 5, kSignalFrameActive = 6, kSignalAcquisitionActive = 9;
// The sensor controller's frame-trigger input (the IMX shutter programs' trigger condition), which
// the exact-frame-rate generator drives while free-running, the I/O program generator otherwise;
// its acquisition start and end inputs.
constexpr uint32_t kFrameTriggerInput = 7, kAcquisitionStartInput = 1, kAcquisitionEndInput = 2;
// The acquisition trigger modes of the controller.
constexpr uint32_t kEdgeRising = 1, kEdgeAny = 2, kLevelHigh = 3, kLevelLow = 4, kEdgeFalling = 5;
bool EdgeMatches(uint32_t mode, bool rising) {
  return mode == kEdgeAny || ((mode == kEdgeRising || mode == kLevelHigh) && rising) ||
         ((mode == kEdgeFalling || mode == kLevelLow) && !rising);
}
constexpr uint32_t kCtrlRunning = 0x1;
constexpr uint32_t kFrameInterrupt = 3;
// The trailer's lines, timers and counters: output lines 0-3 are Line0-Line3, input lines 0-3
// Line4-Line7; the I/O counters 0 and 1 are the timers, 2 to 5 the counters.
constexpr uint32_t kTrailerLines = 4, kTimerCounters = 2;
// Each camera gets a BAR address of its own, so that the kernel layer can tell their windows apart.
uint64_t NextBarAddress(uint64_t length) {
  static std::atomic<uint64_t> next{0xE0000000ull};
  const uint64_t size = (length + 0xFFFFF) & ~uint64_t(0xFFFFF);
  return next.fetch_add(size);
}

Identity IdentityOf(const CameraSettings& settings) {
  Identity identity = settings.identity;
  if (settings.variant) identity.revisionId = TraitsOf(*settings.variant).familyCode;
  return identity;
}
}  // namespace

Camera::Camera(const CameraSettings& settings)
    : m_settings(settings),
      m_barAddress(NextBarAddress(settings.barLength)),
      m_config(IdentityOf(settings), settings.link, m_barAddress,
               settings.interrupts == k::PciInterruptMode::Msi ? settings.msiMessages : 0),
      m_registers(settings.barLength),
      m_engine(m_memory, [this] { FrameDelivered(); }) {
  AttachBoardDevices();
}

Camera::Camera(const CameraSettings& settings, std::vector<uint8_t> configSpace)
    : m_settings(settings),
      m_barAddress(NextBarAddress(settings.barLength)),
      m_config(std::move(configSpace)),
      m_registers(settings.barLength),
      m_engine(m_memory, [this] { FrameDelivered(); }) {
  AttachBoardDevices();
}

void Camera::AttachBoardDevices() {
  m_engine.SetFrameLayout([this] { return ProgrammedLayout(); });
  m_engine.SetSensorFrame([this](uint64_t frame) { SensorFrameStart(frame); },
                          [this](uint64_t frame) { SensorFrameEnd(frame); });
  m_i2c.Attach(0, 0xA0, m_bootEeprom);
  m_i2c.Attach(0, 0x30, m_mainboardSensor);
  m_i2c.Attach(0, 0xA4, m_sensorEeprom);
  m_i2c.Attach(0, 0x34, m_sensorboardSensor);
  m_i2c.Attach(0, kClockGeneratorAddress, m_clockGenerator);
  m_statistics.SetInterrupt([this] { RaiseInterrupt(2); });
  m_io.SetSensorInputEdge([this](uint32_t input, bool rising) { SensorInputEdge(input, rising); });
  if (m_settings.variant) {
    const CameraVariantTraits& traits = TraitsOf(*m_settings.variant);
    m_lvds.SetLanes(traits.lvdsLanes);
    m_io.SetClockHz(traits.ioClockHz);
  }
}

// The statistics unit measures the frame the engine wrote, as the sensor read it out.
void Camera::FrameDelivered() {
  const SensorResponse response = Response();
  StatisticsUnit::Scene streamed;
  if (m_colourScene.load() || m_greyScene.load() >= 0) {
    const uint32_t width = m_sensorCtrl.Geometry().width;
    streamed = [this, response, width](uint64_t, uint32_t x, uint32_t y, uint32_t) {
      return StreamedSceneLevel(x, y, width, response);
    };
  }
  m_statistics.FrameEnd(response, streamed);
  RaiseInterrupt(0);
}

SensorResponse Camera::Response() const {
  double gain = 1.0;
  {
    std::lock_guard<std::mutex> guard(m_imxLock);
    if (const std::shared_ptr<ImxSensor> sensor = m_imx.lock()) gain = sensor->Gain();
  }
  return SensorResponse::Of(m_frameExposureNs.load(), m_settings.sceneExposureUs, gain);
}

// The frame's exposure has ended and its readout begins: the controller counts it, its exposure
// and frame-valid signals reach the I/O program generator.
void Camera::SensorFrameStart(uint64_t frame) {
  if (m_frameExposureNs.load() == 0) m_frameExposureNs.store(ProgrammedExposureNs());
  m_sensorCtrl.FrameStart(frame + 1);
  m_sensorCtrl.SetTriggerReady(false);
  m_io.SetSensorSignal(kSignalReadyForTrigger, false);
  m_io.SetSensorSignal(kSignalFrameActive, true);
  m_io.SetSensorSignal(kSignalExposure, true);
  m_io.SetSensorSignal(kSignalIntegration, true);
  m_io.SetSensorSignal(kSignalIntegration, false);
  m_io.SetSensorSignal(kSignalExposure, false);
  m_io.SetSensorSignal(kSignalFrameValid, true);
  m_io.SetSensorSignal(kSignalStreaming, true);
}

// The frame is read out. The next frame's exposure began during this readout, with what is
// programmed now; then the controller flags the frame event and raises its interrupt, and what the
// host programs on it reaches the readout of the next frame.
void Camera::SensorFrameEnd(uint64_t) {
  m_io.SetSensorSignal(kSignalStreaming, false);
  m_io.SetSensorSignal(kSignalFrameValid, false);
  m_io.SetSensorSignal(kSignalFrameActive, false);
  m_frameExposureNs.store(ProgrammedExposureNs());
  m_sensorCtrl.FrameEnd();
  UpdateTriggerReady();
  RaiseInterrupt(kFrameInterrupt);
}

// An acquisition start gives the sensor its frame count anew, an acquisition end takes what is left;
// a frame trigger starts the frames the shutter program takes for it (a burst).
void Camera::SensorInputEdge(uint32_t input, bool rising) {
  const SensorController::AcquisitionTrigger acquisition = m_sensorCtrl.AcquisitionTriggers();
  if (input == kAcquisitionStartInput && EdgeMatches(acquisition.start, rising)) {
    int64_t frames = 0;
    if (m_sensorCtrl.Sending(&frames)) m_engine.ArmFrames(frames);
  }
  if (input == kAcquisitionEndInput && EdgeMatches(acquisition.end, rising)) m_engine.ArmFrames(0);
  if (input == kFrameTriggerInput && rising) m_engine.Trigger(m_sensorCtrl.FramesPerTrigger());
}

// Whether sending that begins now waits for an acquisition start: an edge, or a level not yet there.
bool Camera::AwaitsAcquisitionStart() {
  const uint32_t start = m_sensorCtrl.AcquisitionTriggers().start;
  const bool high = m_io.SensorInput(kAcquisitionStartInput);
  return start == kEdgeRising || start == kEdgeAny || start == kEdgeFalling || (start == kLevelHigh && !high) ||
         (start == kLevelLow && high);
}

// Ready for a trigger while the control machine runs and no frame is in progress or due.
void Camera::UpdateTriggerReady() {
  const bool ready = (m_sensorCtrl.Word(0) & kCtrlRunning) != 0 && m_engine.TriggeredFramesPending() == 0;
  m_sensorCtrl.SetTriggerReady(ready);
  m_io.SetSensorSignal(kSignalReadyForTrigger, ready);
}

void Camera::SetTriggerMode(bool on) {
  std::lock_guard<std::mutex> guard(m_triggerLock);
  m_testTriggerMode = on;
  m_engine.SetTriggerMode(on || m_triggered.load());
}

void Camera::ApplyTriggerMode() {
  const bool triggered =
      m_sensorCtrl.WaitsForTrigger() && (m_sensorCtrl.GeneratorOutputs() & (1u << kFrameTriggerInput)) == 0;
  if (m_triggered.exchange(triggered) != triggered && !m_testTriggerMode) m_engine.SetTriggerMode(triggered);
}

uint64_t Camera::ProgrammedExposureNs() const {
  const SensorController::ProgramTiming program = m_sensorCtrl.RunProgram();
  return program.valid && program.exposures > 0 ? program.exposureNs : 0;
}

Camera::~Camera() { m_engine.Stop(); }

DmaEngine::FrameLayout Camera::ProgrammedLayout() {
  DmaEngine::FrameLayout layout;
  const SensorResponse response = Response();
  const bool scene = m_colourScene.load() || m_greyScene.load() >= 0;
  if (!scene && !response.Identity())
    layout.levels = std::make_shared<const std::array<uint8_t, 256>>(response.Levels());
  const SensorController::FrameGeometry g = m_sensorCtrl.Geometry();
  if (g.width == 0 || g.height == 0) return layout;
  const uint32_t format = m_registers.Load(kRegMseqPixelFormat);
  const uint64_t bits = (format >> 16) & 0xFF ? (format >> 16) & 0xFF : 8;
  // The microsequencer's size when it has one, else the area in whole bytes, rounded to words.
  layout.imageBytes =
      g.imageBytes != 0 ? g.imageBytes : ((uint64_t{g.width} * g.height * bits + 7) / 8 + 3) & ~uint64_t{3};
  if (scene) layout.image = std::make_shared<const std::vector<uint8_t>>(SceneImage(g.width, g.height, response));
  if (m_registers.Load(kRegMseqDataHeader0) != 0) {
    // What the microsequencer copies into the trailer: the area element's set, geometry and gains,
    // the frame's exposure, the lines, timers and counters.
    TrailerFields fields;
    fields.width = g.width, fields.offsetX = g.offsetX, fields.offsetY = g.offsetY;
    fields.pixelFormat = format;
    fields.sequencerSet = g.sequencerSet;
    fields.statusFlags = m_registers.Load(kRegMseqChunkMode) & kChunkModeOn;
    std::copy(std::begin(g.gains), std::end(g.gains), fields.gains);
    if (const uint64_t exposureNs = m_frameExposureNs.load()) fields.exposureTicks = (exposureNs + 500) / 1000;
    for (uint32_t i = 0; i < kTrailerLines; ++i)
      fields.lineStatus |= static_cast<uint16_t>((m_io.Output(i) ? 1u : 0u) << i | (m_io.Input(i) ? 1u : 0u) << (4 + i));
    for (uint32_t i = 0; i < kTimerCounters; ++i) fields.timers[i] = m_io.Counter(i).value;
    for (uint32_t i = 0; i < 4; ++i) fields.counters[i] = m_io.Counter(kTimerCounters + i).value;
    layout.trailerPage = [this, fields](uint64_t frame, uint64_t bytes, uint8_t* page) {
      TrailerFields f = fields;
      f.exposureEnd = m_timer1588.Time();
      FillTrailerPage(f, frame, bytes, page);
    };
  }
  return layout;
}

const uint8_t* Camera::SceneColour(uint32_t x, uint32_t width) {
  const uint32_t bar = width < 4 ? 0 : std::min<uint32_t>(x / (width / 4), 3);
  return kSceneBars[bar];
}

// RG Bayer: R on even rows and columns, B on odd ones, G between; 12 bits with a low nibble that
// varies, so that a packing error shows.
uint16_t Camera::SceneSample(uint32_t x, uint32_t y, uint32_t width) {
  const int channel = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
  return static_cast<uint16_t>(SceneColour(x, width)[channel] << 4 | ((x + y) & 0xF));
}

// The sensor's 12-bit sample of the grey or the colour scene, the low nibble varying.
uint16_t Camera::SceneSampleAt(uint32_t x, uint32_t y, uint32_t width, const SensorResponse& response) const {
  const int grey = m_greyScene.load();
  const uint32_t light =
      grey >= 0 ? static_cast<uint32_t>(std::min(grey, 255) << 4 | ((x + y) & 0xF)) : SceneSample(x, y, width);
  return static_cast<uint16_t>(response.Sample(light, 12));
}

uint8_t Camera::StreamedSceneLevel(uint32_t x, uint32_t y, uint32_t width, const SensorResponse& response) const {
  return static_cast<uint8_t>(SceneSampleAt(x, y, width, response) >> 4);
}

std::vector<uint8_t> Camera::SceneImage(uint32_t width, uint32_t height, const SensorResponse& response) const {
  std::vector<uint16_t> raw(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) raw[size_t{y} * width + x] = SceneSampleAt(x, y, width, response);
  std::vector<uint8_t> rgb(raw.size() * 3);
  // The white-balance block between the sensor controller and the debayer.
  const SensorController::WhiteBalance balance = m_sensorCtrl.WhiteBalanceElement();
  if (balance.written) VideoStream::WhiteBalance(balance.control, balance.gains, width, raw);
  // The debayer: each pixel takes the colour of its 2 x 2 cell (R, the mean of the two G, B).
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t cx = std::min(x & ~1u, width >= 2 ? width - 2 : 0), cy = std::min(y & ~1u, height >= 2 ? height - 2 : 0);
      auto at = [&](uint32_t dx, uint32_t dy) {
        const uint32_t sx = std::min(cx + dx, width - 1), sy = std::min(cy + dy, height - 1);
        return raw[size_t{sy} * width + sx];
      };
      uint8_t* p = &rgb[3 * (size_t{y} * width + x)];
      p[0] = static_cast<uint8_t>(at(0, 0) >> 4);
      p[1] = static_cast<uint8_t>(((at(1, 0) + at(0, 1)) / 2) >> 4);
      p[2] = static_cast<uint8_t>(at(1, 1) >> 4);
    }
  return m_video.Stream(rgb, raw);
}

void Camera::SensorControllerWritten(uint64_t offset, uint32_t value) {
  if (offset == kSensorCtrlBase && (value & kCtrlResetFrameNumber)) m_engine.ResetFrameNumber();
  int64_t frames = 0;
  const bool sending = m_sensorCtrl.Sending(&frames);
  if (m_acquisitionActive.exchange(sending) != sending) {
    if (sending) m_frameExposureNs.store(0);  // the first frame takes the exposure programmed then
    m_io.SetSensorSignal(kSignalAcquisitionActive, sending);
  }
  UpdateTriggerReady();
  if (!m_settings.freeRunning) return;
  {
    std::lock_guard<std::mutex> guard(m_triggerLock);
    ApplyTriggerMode();
  }
  if (sending && AwaitsAcquisitionStart()) frames = 0;
  m_engine.SetFreeRunning(sending, sending ? Timing().PeriodNs() : 0, frames);
}

Camera::FrameTiming Camera::Timing() {
  FrameTiming timing;
  timing.generatorNs = m_sensorCtrl.FramePeriodNs();
  const SensorController::ProgramTiming program = m_sensorCtrl.RunProgram();
  if (program.valid) timing.programNs = program.frameNs;
  std::shared_ptr<ImxSensor> sensor;
  {
    std::lock_guard<std::mutex> guard(m_imxLock);
    sensor = m_imx.lock();
  }
  if (sensor) timing.sensorNs = sensor->FramePeriodNs();
  return timing;
}

std::string Camera::Location() const {
  char text[32];
  snprintf(text, sizeof text, "0000:%02x:%02x.%x", m_settings.bus, m_settings.device, m_settings.function);
  return text;
}

bool Camera::Accessible() const { return !m_removed.load() && m_power.load() == 0; }

size_t Camera::ReadConfig(uint32_t offset, void* data, size_t length) {
  if (m_removed.load()) return 0;
  return m_config.Read(offset, data, length);
}

uint32_t Camera::InterruptMessages() const {
  return m_settings.interrupts == k::PciInterruptMode::Msi ? m_settings.msiMessages : 1;
}

uint32_t Camera::DeviceRead(uint64_t offset) {
  uint32_t value;
  if (m_registers.TakeScripted(offset, &value)) return value;
  if (I2cMaster::Owns(offset)) return m_i2c.ReadRegister(offset);
  if (m_spi.Owns(offset)) return m_spi.Read(offset);
  if (m_sensorSpi.Owns(offset)) return m_sensorSpi.Read(offset);
  if (m_timer1588.Owns(offset)) return m_timer1588.Read(offset);
  if (m_uart.Owns(offset)) return m_uart.Read(offset);
  if (LvdsReceiver::Owns(offset)) return m_lvds.Read(offset);
  if (m_sensorCtrl.Owns(offset)) return m_sensorCtrl.Read(offset);
  if (m_led.Owns(offset)) return m_led.Read(offset);
  if (IoMachinery::Owns(offset)) return m_io.Read(offset);
  if (m_statistics.Owns(offset)) return m_statistics.Read(offset);
  switch (offset) {
    case kRegSequencerControl: return m_engine.Running() ? 1 : 0;
    case kRegRingBaseHigh: return static_cast<uint32_t>(m_engine.RingBase() >> 32);
    case kRegRingBaseLow: return static_cast<uint32_t>(m_engine.RingBase());
    case kRegRingPosition: return m_engine.Position() << 16;
    case kRegInterruptStatus: {
      std::lock_guard<std::mutex> guard(m_statusLock);
      value = m_status;
      m_status = 0;
      return value;
    }
    default: return m_registers.Load(offset);
  }
}

uint32_t Camera::Read32(uint64_t offset) {
  const uint32_t value = Accessible() && offset + 4 <= m_settings.barLength ? DeviceRead(offset) : 0xFFFFFFFFu;
  m_registers.Log(RegisterAccess::Read32, offset, value);
  return value;
}

uint64_t Camera::Read64(uint64_t offset) {
  uint64_t value = ~uint64_t(0);
  if (Accessible() && offset + 8 <= m_settings.barLength)
    value = DeviceRead(offset) | uint64_t(DeviceRead(offset + 4)) << 32;
  m_registers.Log(RegisterAccess::Read64, offset, value);
  return value;
}

void Camera::DeviceWrite(uint64_t offset, uint32_t value) {
  if (I2cMaster::Owns(offset)) m_i2c.WriteRegister(offset, value);
  if (m_spi.Owns(offset)) m_spi.Write(offset, value);
  if (m_video.Owns(offset)) m_video.Write(offset, value);
  if (m_sensorSpi.Owns(offset)) m_sensorSpi.Write(offset, value);
  if (m_timer1588.Owns(offset)) m_timer1588.Write(offset, value);
  if (m_uart.Owns(offset)) m_uart.Write(offset, value);
  if (LvdsReceiver::Owns(offset)) m_lvds.Write(offset, value);
  // 0x410 reads the receive errors and takes the line timing.
  if (m_sensorCtrl.Owns(offset) && (!LvdsReceiver::Owns(offset) || offset == kLvdsErrors)) {
    m_sensorCtrl.Write(offset, value);
    SensorControllerWritten(offset, value);
  }
  if (m_led.Owns(offset)) m_led.Write(offset, value);
  if (IoMachinery::Owns(offset)) m_io.Write(offset, value);
  if (m_statistics.Owns(offset)) m_statistics.Write(offset, value);
  switch (offset) {
    case kRegSequencerControl: m_engine.SetRunning((value & 1) != 0); break;
    case kRegRingBaseHigh:
      m_engine.SetRingBase((m_engine.RingBase() & 0xFFFFFFFFull) | uint64_t(value) << 32);
      break;
    case kRegRingBaseLow: m_engine.SetRingBase((m_engine.RingBase() & ~0xFFFFFFFFull) | value); break;
    case kRegRingResetIndex: m_engine.ResetPosition(value); break;
    case kRegDoorbell:
      if (value == 1) m_engine.Doorbell();
      break;
    default: break;
  }
  m_registers.Store(offset, value);
}

void Camera::Write32(uint64_t offset, uint32_t value) {
  m_registers.Log(RegisterAccess::Write32, offset, value);
  if (Accessible() && offset + 4 <= m_settings.barLength) DeviceWrite(offset, value);
}

k::NTSTATUS Camera::Connect(k::PciBusEvents* sink) {
  std::lock_guard<std::mutex> guard(m_sinkLock);
  if (m_removed.load()) return k::STATUS_DEVICE_NOT_READY;
  m_sink = sink;
  return k::STATUS_SUCCESS;
}

void Camera::Disconnect() {
  std::lock_guard<std::mutex> guard(m_sinkLock);
  m_sink = nullptr;
}

void Camera::DropInterrupts(int count) { m_drop.store(count); }

void Camera::RaiseInterrupt(uint32_t source) {
  if (!Accessible() || source > 3) return;
  if (m_settings.interrupts == k::PciInterruptMode::Line) {
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_status |= 1u << source;
  }
  for (int n = m_drop.load(); n > 0; n = m_drop.load())
    if (m_drop.compare_exchange_weak(n, n - 1)) return;
  std::lock_guard<std::mutex> guard(m_sinkLock);
  if (m_sink == nullptr) return;
  const uint32_t messages = InterruptMessages();
  m_sink->Interrupt(m_settings.interrupts == k::PciInterruptMode::Msi ? (source < messages ? source : 0) : 0);
  m_delivered.fetch_add(1);
  m_deliveredBy[source].fetch_add(1);
}

k::NTSTATUS Camera::MapDma(void* address, size_t length, uint64_t* busAddress) {
  if (m_removed.load()) return k::STATUS_DEVICE_NOT_READY;
  *busAddress = m_memory.Map(address, length);
  return k::STATUS_SUCCESS;
}

void Camera::UnmapDma(uint64_t busAddress, size_t length) { m_memory.Unmap(busAddress, length); }

void Camera::SurpriseRemove() {
  if (m_removed.exchange(true)) return;
  m_engine.Stop();
  k::PciBusEvents* sink;
  {
    std::lock_guard<std::mutex> guard(m_sinkLock);
    sink = m_sink;
  }
  if (sink) sink->SurpriseRemoved();
}

void Camera::SetPowerState(uint32_t state) {
  const uint32_t old = m_power.load();
  if (state == old || m_removed.load()) return;
  k::PciBusEvents* sink;
  {
    std::lock_guard<std::mutex> guard(m_sinkLock);
    sink = m_sink;
  }
  if (state != 0) {
    if (sink) sink->PowerStateChanging(state);  // the driver saves what it needs while in D0
    m_engine.SetFreeRunning(false, 0, 0);  // the sensor stops with the power
    m_engine.SetRunning(false);
    m_power.store(state);
  } else {
    // A power cycle: the engine's registers start over.
    m_engine.SetRingBase(0);
    m_engine.ResetPosition(0);
    m_i2c.Reset();
    m_power.store(0);
    if (sink) sink->PowerStateChanging(0);
  }
}

std::vector<std::string> Camera::Faults() const {
  std::vector<std::string> faults = m_engine.Faults();
  for (auto& f : m_memory.Faults()) faults.push_back(f);
  for (auto& f : m_i2c.Faults()) faults.push_back(f);
  for (auto& f : m_video.Faults()) faults.push_back(f);
  return faults;
}

}  // namespace sim::pcie
