// The simulated USB3 Vision camera.
#include "sim/u3v/camera.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/sha1.h"

namespace sim::u3v {

namespace {

constexpr uint32_t kControlPrefix = 0x43563355;
constexpr uint32_t kEventPrefix = 0x45563355;
constexpr uint16_t kReadMem = 0x0800, kWriteMem = 0x0802, kPendingAck = 0x0805, kEventCmd = 0x0C00;
constexpr uint16_t kStatusInvalidParameter = 0x8002, kStatusInvalidAddress = 0x8003, kStatusWriteProtect = 0x8004;
constexpr uint16_t kStatusBusy = 0x8007, kStatusInvalidHeader = 0x800E;
constexpr uint16_t kLanguage = 0x0409;
constexpr uint16_t kEventId = 0x9001;

// String indices of the descriptors.
enum : uint8_t {
  sManufacturer = 1, sProduct, sUsbSerial, sFunction, sGuid, sVendor, sModel, sFamily, sVersion, sInfo, sSerial, sUserName
};

void append(Packet& p, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) p.push_back(b);
}

void put16(Packet& p, uint16_t v) {
  p.push_back(static_cast<uint8_t>(v));
  p.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Packet& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(Packet& p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)); }
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

Packet controlHeader(uint16_t status, uint16_t command, uint16_t length, uint16_t requestId) {
  Packet p;
  put32(p, kControlPrefix);
  put16(p, status);
  put16(p, command);
  put16(p, length);
  put16(p, requestId);
  return p;
}

void endpoint(Packet& c, uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval) {
  append(c, {7, 5, address, attributes});
  put16(c, maxPacket);
  c.push_back(interval);
}

void interfaceDescriptor(Packet& c, uint8_t number, uint8_t endpoints, uint8_t cls, uint8_t subclass, uint8_t protocol) {
  append(c, {9, 4, number, 0, endpoints, cls, subclass, protocol, 0});
}

std::string hexText(uint64_t value) {
  std::ostringstream s;
  s << std::hex << std::uppercase << value;
  return s.str();
}

}  // namespace

const std::vector<Feature>& Features() {
  static const std::vector<Feature> table = {
      {"Width", 0x00, "RW", 16, 4096, 640},
      {"Height", 0x04, "RW", 16, 4096, 480},
      {"PixelFormatCode", 0x08, "RW", 0, 0x7FFFFFFF, 0x01080001},
      {"Gain", 0x0C, "RW", 0, 48, 0},
      {"EventTrigger", 0x10, "WO", 1, 16, 0},
      {"EventCounter", 0x14, "RO", 0, 0x7FFFFFFF, 0},
      {"DeviceTemperature", 0x18, "RO", -40, 125, 42},
      {"FrameCounter", 0x1C, "RO", 0, 0x7FFFFFFF, 0},
      {"DeviceResetCount", 0x20, "RO", 0, 0x7FFFFFFF, 0},
      {"AcquisitionFrameRate", 0x34, "RW", 1, 1000, 200},
  };
  return table;
}

namespace {

std::string makeDescription(const CameraConfig& config) {
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    << "<RegisterDescription ModelName=\"U3VSim\" VendorName=\"Corvel\" ToolTip=\"Simulated USB3 Vision camera " << config.serial
    << "\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\""
    << " MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"5D2C8E14-3B7A-4F09-A6E1-92C4B7D3F058\""
    << " VersionGuid=\"A41F6C3E-8D25-4B97-B0E2-6F18D9C5A273\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
    << CategoryNodes() << StandardFeatureNodes();
  for (const Feature& f : Features()) {
    x << "  <Integer Name=\"" << f.name << "\"><pValue>" << f.name << "Reg</pValue><Min>" << f.minimum << "</Min><Max>"
      << f.maximum << "</Max></Integer>\n"
      << "  <IntReg Name=\"" << f.name << "Reg\"><Address>0x" << hexText(Map::Features + f.offset)
      << "</Address><Length>4</Length><AccessMode>" << f.access << "</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>"
      << "<Sign>" << (f.minimum < 0 ? "Signed" : "Unsigned") << "</Sign><Endianess>LittleEndian</Endianess></IntReg>\n";
  }
  x << "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
  return x.str();
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream s(text);
  while (std::getline(s, part, separator)) parts.push_back(part);
  return parts;
}

// value of option key for the feature of that name; std::invalid_argument naming the camera when it
// is no number of the feature's range.
uint32_t inFeatureRange(const std::string& serial, const std::string& key, const char* name,
                        const std::string& value) {
  const Feature& f = *std::find_if(Features().begin(), Features().end(),
                                   [&](const Feature& x) { return std::strcmp(x.name, name) == 0; });
  size_t used = 0;
  unsigned long parsed = 0;
  try {
    parsed = std::stoul(value, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != value.size() || parsed < static_cast<unsigned long>(f.minimum) ||
      parsed > static_cast<unsigned long>(f.maximum))
    throw std::invalid_argument(serial + ": @" + key + "=" + value + " is outside the camera's " + name +
                                " range [" + std::to_string(f.minimum) + ", " + std::to_string(f.maximum) +
                                "]");
  return static_cast<uint32_t>(parsed);
}

uint32_t versionWord(const std::string& text) {
  const auto dot = text.find('.');
  const uint32_t major = static_cast<uint32_t>(std::stoul(text.substr(0, dot)));
  const uint32_t minor = dot == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(text.substr(dot + 1)));
  return (major << 16) | (minor & 0xFFFF);
}

}  // namespace

CameraConfig ParseCameraConfig(const std::string& text) {
  CameraConfig config;
  const std::vector<std::string> parts = splitAt(text, '@');
  if (!parts.empty() && !parts[0].empty()) config.serial = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& o = parts[i];
    const auto eq = o.find('=');
    const std::string key = o.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : o.substr(eq + 1);
    if (key == "width") config.width = inFeatureRange(config.serial, key, "Width", value);
    if (key == "height") config.height = inFeatureRange(config.serial, key, "Height", value);
    try {
      if (key == "vid") config.vendorId = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
      if (key == "pid") config.productId = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
      if (key == "noinfo") config.deviceInfoDescriptor = false;
      if (key == "noevent") config.eventInterface = false;
      if (key == "debug") config.debugInterface = true;
      if (key == "bootloader") config.bootloader = true;
      if (key == "nomulti") config.multiEvent = false;
      if (key == "gencp") config.gencpVersion = versionWord(value);
      if (key == "maxack") config.maxAckTransfer = static_cast<uint32_t>(std::stoul(value));
      if (key == "maxcmd") config.maxCommandTransfer = static_cast<uint32_t>(std::stoul(value));
      if (key == "response") config.maxResponseTimeMs = static_cast<uint32_t>(std::stoul(value));
      if (key == "fw") config.firmware = value;
      if (key == "format") config.pixelFormat = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
      if (key == "unplug") config.unplugAfterBlocks = static_cast<uint32_t>(std::stoul(value));
      if (key == "replug") config.replugAfterMs = static_cast<uint32_t>(std::stoul(value));
    } catch (const std::exception&) {
      // a malformed option keeps its default
    }
  }
  return config;
}

bool ParseFault(const std::string& name, Fault* fault) {
  static const std::pair<const char*, Fault> names[] = {
      {"stall", Fault::Stall},          {"timeout", Fault::Timeout},       {"empty", Fault::Empty},
      {"short", Fault::ShortHeader},    {"shortdata", Fault::ShortData},   {"zerodata", Fault::ZeroData},
      {"wrongid", Fault::WrongId},      {"wrongprefix", Fault::WrongPrefix}, {"pending", Fault::Pending},
      {"pendingforever", Fault::PendingForever}, {"busy", Fault::Busy}, {"shortwrite", Fault::ShortWrite},
      {"halfread", Fault::HalfRead}, {"streamshort", Fault::StreamShort}, {"streamlost", Fault::StreamLost},
      {"streamstall", Fault::StreamStall}, {"streamhold", Fault::StreamHold}, {"flasherase", Fault::FlashErase}, {"flashwrite", Fault::FlashWrite},
      {"flashcorrupt", Fault::FlashCorrupt}, {"bootcorrupt", Fault::BootCorrupt},
  };
  for (const auto& n : names)
    if (name == n.first) {
      *fault = n.second;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------------------------
Camera::Camera(CameraConfig config) : m_config(std::move(config)), m_memory(Map::Size, 0) {
  m_description = makeDescription(m_config);
  BuildMemory();
}

void Camera::BuildMemory() {
  SetU32(Map::ABRM + 0x000, m_config.gencpVersion);
  SetString(Map::ABRM + 0x004, 64, "Corvel");
  SetString(Map::ABRM + 0x044, 64, "U3VSim");
  SetString(Map::ABRM + 0x084, 64, "SimFamily");
  SetString(Map::ABRM + 0x0C4, 64, "1.0.0");
  SetString(Map::ABRM + 0x104, 64, "FW=" + m_config.firmware);
  SetString(Map::ABRM + 0x144, 64, m_config.serial);
  SetString(Map::ABRM + 0x184, 64, "");
  SetU64(Map::ABRM + 0x1C4, 0x1 | 0x8 | 0x100 | (m_config.multiEvent ? 0x1000 : 0));
  SetU32(Map::ABRM + 0x1CC, m_config.maxResponseTimeMs);
  SetU64(Map::ABRM + 0x1D0, Map::Manifest);
  SetU64(Map::ABRM + 0x1D8, Map::SBRM);
  SetU64(Map::ABRM + 0x1FC, 1);
  SetU32(Map::SBRM + 0x00, m_config.u3vVersion);
  SetU64(Map::SBRM + 0x04, m_config.eventInterface ? 0x3 : 0x1);
  SetU32(Map::SBRM + 0x14, m_config.maxCommandTransfer);
  SetU32(Map::SBRM + 0x18, m_config.maxAckTransfer);
  SetU32(Map::SBRM + 0x1C, 1);
  SetU64(Map::SBRM + 0x20, Map::SIRM);
  SetU32(Map::SBRM + 0x28, 0x40);
  SetU64(Map::SBRM + 0x2C, m_config.eventInterface ? Map::EIRM : 0);
  SetU32(Map::SBRM + 0x34, m_config.eventInterface ? 0x20 : 0);
  SetU32(Map::SBRM + 0x40, 0x8);  // super speed
  SetU32(Map::SIRM + 0x00, 0x1F);  // SI info: payload size alignment
  SetU32(Map::EIRM + 0x04, 512);   // maximum event transfer length
  // Manifest: one uncompressed XML, file version 1.0.0, schema 1.1.
  SetU64(Map::Manifest, 1);
  SetU32(Map::Manifest + 8, 0x01000000);              // subminor 0, minor 0, major 1
  SetU32(Map::Manifest + 12, (1u << 24) | (1u << 16));  // type 0, schema 1.1
  SetU64(Map::Manifest + 16, Map::Description);
  SetU64(Map::Manifest + 24, m_description.size());
  zo::SHA1 sha;
  sha.Update(m_description.data(), m_description.size());
  sha.Final();
  sha.GetDigest(m_memory.data() + Map::Manifest + 32);
  std::memcpy(m_memory.data() + Map::Description, m_description.data(), m_description.size());
  for (const Feature& f : Features()) SetU32(Map::Features + f.offset, static_cast<uint32_t>(f.initial));
  if (m_config.width) SetU32(FeatureRegs::Width, m_config.width);
  if (m_config.height) SetU32(FeatureRegs::Height, m_config.height);
  if (m_config.pixelFormat) SetU32(FeatureRegs::PixelFormat, m_config.pixelFormat);
  SetU32(Map::SIRM + 0x10, kRequiredLeaderSize);
  SetU32(Map::SIRM + 0x14, kRequiredTrailerSize);
  UpdatePayloadSize();
}

// The required payload follows Width, Height and the pixel format.
void Camera::UpdatePayloadSize() {
  SetU64(Map::SIRM + 0x08, PayloadBytes());
}

uint64_t Camera::PayloadBytes() const {
  const uint8_t* m = m_memory.data();
  return uint64_t{get32(m + FeatureRegs::Width)} * get32(m + FeatureRegs::Height) * BytesPerPixel(get32(m + FeatureRegs::PixelFormat));
}

void Camera::SetU32(uint64_t address, uint32_t value) {
  for (int i = 0; i < 4; ++i) m_memory[address + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Camera::SetU64(uint64_t address, uint64_t value) {
  for (int i = 0; i < 8; ++i) m_memory[address + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Camera::SetString(uint64_t address, size_t length, const std::string& text) {
  std::memset(m_memory.data() + address, 0, length);
  std::memcpy(m_memory.data() + address, text.data(), std::min(text.size(), length - 1));
}

uint32_t Camera::U32(uint64_t address) const {
  std::lock_guard<std::mutex> guard(m_lock);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | m_memory[address + i];
  return v;
}

uint64_t Camera::U64(uint64_t address) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return get64(m_memory.data() + address);
}

bool Camera::Streaming() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return !m_streamHeld && (get32(m_memory.data() + Map::SIRM + 0x04) & 1) != 0;
}

Packet Camera::MakeLeader(uint64_t blockId, uint32_t width, uint32_t height, uint32_t pixelFormat) const {
  Packet p;
  put32(p, 0x4C563355);  // "U3VL"
  put16(p, 0);
  put16(p, kRequiredLeaderSize);
  put64(p, blockId);
  put16(p, 0);
  put16(p, 0x0001);  // image
  put64(p, m_timestamp);
  put32(p, pixelFormat);
  put32(p, width);
  put32(p, height);
  put32(p, 0);
  put32(p, 0);
  put16(p, 0);
  put16(p, 0);
  return p;
}

Packet Camera::MakeTrailer(uint64_t blockId, uint64_t valid, uint32_t height) const {
  Packet p;
  put32(p, 0x54563355);  // "U3VT"
  put16(p, 0);
  put16(p, kRequiredTrailerSize);
  put64(p, blockId);
  put16(p, 0);  // status
  put16(p, 0);
  put64(p, valid);
  put32(p, height);
  return p;
}

uint64_t Camera::Timestamp() const {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_powerUp)
          .count());
}

std::chrono::steady_clock::time_point Camera::NextBlockDue() const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_blockId == 0) return m_lastBlockMade;
  const uint32_t rate = std::max<uint32_t>(get32(m_memory.data() + FeatureRegs::AcquisitionFrameRate), 1);
  return m_lastBlockMade + std::chrono::nanoseconds(1000000000ull / rate);
}

StreamBlock Camera::NextBlock() {
  std::lock_guard<std::mutex> guard(m_lock);
  StreamBlock block;
  const uint8_t* sirm = m_memory.data() + Map::SIRM;
  if ((get32(sirm + 0x04) & 1) == 0) return block;
  ScriptedFault fault{};
  const bool faulty = !m_streamFaults.empty();
  if (faulty) {
    fault = m_streamFaults.front();
    if (--m_streamFaults.front().count == 0) m_streamFaults.pop_front();
  }
  const uint64_t id = ++m_blockId;
  m_lastBlockMade = std::chrono::steady_clock::now();
  m_timestamp = Timestamp();
  if (faulty && fault.fault == Fault::StreamStall) {
    block.stalled = true;
    return block;
  }
  if (faulty && fault.fault == Fault::StreamLost) return block;
  SetU32(FeatureRegs::FrameCounter, static_cast<uint32_t>(id));
  const uint32_t width = get32(m_memory.data() + FeatureRegs::Width);
  const uint32_t height = get32(m_memory.data() + FeatureRegs::Height);
  const uint32_t pixelFormat = get32(m_memory.data() + FeatureRegs::PixelFormat);
  const uint64_t payload = PayloadBytes();
  // The payload travels in the pieces the host configured; what does not fit in them is not sent.
  std::vector<uint32_t> pieces(get32(sirm + 0x20), get32(sirm + 0x1C));
  for (uint64_t off : {0x24, 0x28})
    if (get32(sirm + off)) pieces.push_back(get32(sirm + off));
  block.transfers.push_back(MakeLeader(id, width, height, pixelFormat));
  block.transfers.back().resize(std::min<size_t>(block.transfers.back().size(), get32(sirm + 0x18)));
  uint64_t sent = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    uint64_t n = std::min<uint64_t>(pieces[i], payload - sent);
    if (i == 0 && faulty && fault.fault == Fault::StreamShort) n /= 2;
    if (n == 0 && sent == payload) break;
    Packet data(n);
    for (uint64_t x = 0; x < n; ++x) data[x] = PixelValue(id, sent + x);
    sent += n;
    block.transfers.push_back(std::move(data));
  }
  block.transfers.push_back(MakeTrailer(id, sent, height));
  block.transfers.back().resize(std::min<size_t>(block.transfers.back().size(), get32(sirm + 0x2C)));
  return block;
}

uint64_t Camera::CommandsSeen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_commands;
}

// ---------------------------------------------------------------------------------------------
Packet Camera::DeviceDescriptor() const {
  Packet d = {18, 1};
  put16(d, 0x0300);
  append(d, {0xEF, 0x02, 0x01, 9});
  put16(d, m_config.vendorId);
  put16(d, m_config.productId);
  put16(d, 0x0100);
  append(d, {sManufacturer, sProduct, sUsbSerial, 1});
  return d;
}

Packet Camera::ConfigurationDescriptor() const {
  Packet c = {9, 2, 0, 0, 0, 1, 0, 0x80, 50};
  if (m_config.bootloader) {
    interfaceDescriptor(c, 0, 0, 0xFF, 0x00, 0x00);
    c[2] = static_cast<uint8_t>(c.size());
    c[4] = 1;
    return c;
  }
  uint8_t number = 0;
  const uint8_t u3vInterfaces = m_config.eventInterface ? 3 : 2;
  append(c, {8, 11, 0, u3vInterfaces, 0xEF, 0x05, 0x00, sFunction});
  interfaceDescriptor(c, number++, 2, 0xEF, 0x05, 0x00);
  if (m_config.deviceInfoDescriptor) {
    append(c, {20, 0x24, 0x01});
    put32(c, m_config.gencpVersion);
    put32(c, m_config.u3vVersion);
    append(c, {sGuid, sVendor, sModel, sFamily, sVersion, sInfo, sSerial, sUserName, 0x0F});
  }
  endpoint(c, kControlOut, 2, m_config.maxPacketSize, 0);
  endpoint(c, kControlIn, 2, m_config.maxPacketSize, 0);
  if (m_config.eventInterface) {
    interfaceDescriptor(c, number++, 1, 0xEF, 0x05, 0x01);
    endpoint(c, kEventIn, 2, m_config.maxPacketSize, 0);
  }
  interfaceDescriptor(c, number++, 1, 0xEF, 0x05, 0x02);
  endpoint(c, kStreamIn, 2, m_config.maxPacketSize, 0);
  if (m_config.debugInterface) {
    interfaceDescriptor(c, number++, 1, 0xFF, 0x00, 0x00);
    endpoint(c, kDebugIn, 3, 64, 4);
  }
  c[2] = static_cast<uint8_t>(c.size());
  c[3] = static_cast<uint8_t>(c.size() >> 8);
  c[4] = number;
  return c;
}

bool Camera::StringDescriptor(uint8_t index, uint16_t languageID, Packet& descriptor) const {
  descriptor.clear();
  if (index == 0) {
    descriptor = {4, 3};
    put16(descriptor, kLanguage);
    return true;
  }
  if (languageID != kLanguage) return false;
  std::string text;
  switch (index) {
    case sManufacturer: text = "Corvel"; break;
    case sProduct: text = "U3V Simulated Camera"; break;
    case sUsbSerial: text = m_config.serial; break;
    case sFunction: text = "USB3 Vision Device"; break;
    case sGuid: text = "SIMGUID" + m_config.serial.substr(0, 8); break;
    case sVendor: text = "Corvel"; break;
    case sModel: text = "U3VSim"; break;
    case sFamily: text = "SimFamily"; break;
    case sVersion: text = "1.0.0"; break;
    case sInfo: text = "FW=" + m_config.firmware; break;
    case sSerial: text = m_config.serial; break;
    case sUserName: text = ""; break;
    default: return false;
  }
  if (!m_config.deviceInfoDescriptor && index >= sGuid) return false;
  descriptor = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char ch : text) put16(descriptor, static_cast<uint8_t>(ch));
  return true;
}

// ---------------------------------------------------------------------------------------------
void Camera::AddFault(Fault fault, uint32_t count, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (fault == Fault::StreamHold) {
    m_streamHeld = true;
    return;
  }
  const bool stream = fault == Fault::StreamShort || fault == Fault::StreamLost || fault == Fault::StreamStall;
  const bool flash = fault == Fault::FlashErase || fault == Fault::FlashWrite || fault == Fault::FlashCorrupt ||
                     fault == Fault::BootCorrupt;
  (stream ? m_streamFaults : flash ? m_flashFaults : m_faults).push_back({fault, count == 0 ? 1 : count, value});
}

void Camera::ClearFaults() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_faults.clear();
  m_streamFaults.clear();
  m_streamHeld = false;
  m_flashFaults.clear();
}

bool Camera::InBootloader() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_config.bootloader;
}

uint32_t Camera::BootloaderRequest(uint8_t requestType, uint16_t value, uint16_t index, uint8_t* data, uint32_t length,
                                   uint32_t* transferred, bool* start) {
  std::lock_guard<std::mutex> guard(m_lock);
  *transferred = 0;
  *start = false;
  if (!m_config.bootloader) return 31;
  const uint32_t address = static_cast<uint32_t>(value) | (static_cast<uint32_t>(index) << 16);
  if (requestType == 0x42 && length == 0) {
    *start = !m_ram.empty();
    return *start ? 0 : 31;
  }
  if (length > 4096) return 31;
  if (requestType == 0x42) {
    for (uint32_t i = 0; i < length; ++i) m_ram[address + i] = data[i];
  } else {
    for (uint32_t i = 0; i < length; ++i) {
      auto found = m_ram.find(address + i);
      data[i] = found == m_ram.end() ? 0 : found->second;
    }
    if (length && TakeFlashFault(Fault::BootCorrupt)) data[length / 2] ^= 0x01;
  }
  *transferred = length;
  return 0;
}

void Camera::Reboot() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_config.bootloader = false;
  m_config.productId = 0x5533;
  m_config.firmware = "0.54.3650.2";
  m_ram.clear();
  m_description = makeDescription(m_config);
  m_memory.assign(Map::Size, 0);
  BuildMemory();
}

bool Camera::TakeFlashFault(Fault fault) {
  if (m_flashFaults.empty() || m_flashFaults.front().fault != fault) return false;
  if (--m_flashFaults.front().count == 0) m_flashFaults.pop_front();
  return true;
}

std::vector<uint8_t> Camera::FlashBytes(uint64_t address, size_t length) const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<uint8_t> bytes(length, 0xFF);
  for (size_t i = 0; i < length && !m_flash.empty() && address + i < m_flash.size(); ++i) bytes[i] = m_flash[address + i];
  return bytes;
}

bool Camera::ReadVendor(uint64_t address, uint16_t count, Packet& data, uint16_t* status) {
  *status = 0;
  if (address >= Flash::Info && address + count <= Flash::Info + 8) {
    for (uint16_t i = 0; i < count; ++i) data.push_back(static_cast<uint8_t>(Flash::InfoValue >> (8 * (address - Flash::Info + i))));
    return true;
  }
  if (address == Flash::Erase && count == 4) {
    const bool busy = m_eraseBusyReads != 0;
    if (m_eraseBusyReads > 0) --m_eraseBusyReads;
    put32(data, busy ? 1 : 0);
    return true;
  }
  if (address >= Flash::Window && address < Flash::Window + Flash::Size) {
    const uint64_t a = address - Flash::Window;
    if (a + count > Flash::Size) {
      *status = kStatusInvalidAddress;
      return true;
    }
    for (uint16_t i = 0; i < count; ++i) data.push_back(m_flash.empty() ? 0xFF : m_flash[a + i]);
    return true;
  }
  return false;
}

bool Camera::WriteVendor(uint64_t address, const uint8_t* data, size_t length, uint16_t* status) {
  *status = 0;
  if (m_flash.empty() && ((address >= Flash::Window && address < Flash::Window + Flash::Size) || address == Flash::Erase))
    m_flash.assign(Flash::Size, 0xFF);
  if (address == Flash::Erase && length == 4) {
    const uint32_t sector = get32(data);
    if (sector >= Flash::Size / Flash::SectorSize) {
      *status = kStatusInvalidParameter;
      return true;
    }
    std::fill_n(m_flash.begin() + static_cast<std::ptrdiff_t>(sector * Flash::SectorSize), Flash::SectorSize, 0xFF);
    m_eraseBusyReads = TakeFlashFault(Fault::FlashErase) ? -1 : 1;
    return true;
  }
  if (address >= Flash::Window && address < Flash::Window + Flash::Size) {
    const uint64_t a = address - Flash::Window;
    if (a + length > Flash::Size) {
      *status = kStatusInvalidAddress;
      return true;
    }
    if (TakeFlashFault(Fault::FlashWrite)) {
      *status = kStatusWriteProtect;
      return true;
    }
    // NOR flash: programming only clears bits.
    for (size_t i = 0; i < length; ++i) m_flash[a + i] &= data[i];
    if (length && TakeFlashFault(Fault::FlashCorrupt)) m_flash[a + length / 2] ^= 0x5A;
    return true;
  }
  if (address == Flash::Reset && length == 4) {
    if (get32(data) == 1) SetU32(FeatureRegs::ResetCount, get32(m_memory.data() + FeatureRegs::ResetCount) + 1);
    return true;
  }
  return false;
}

bool Camera::TakeFault(Fault* fault, uint32_t* value) {
  if (m_faults.empty()) return false;
  ScriptedFault& f = m_faults.front();
  *fault = f.fault;
  *value = f.value;
  if (--f.count == 0) m_faults.pop_front();
  return true;
}

bool Camera::Writable(uint64_t address, size_t length) const {
  auto inside = [&](uint64_t start, uint64_t size) { return address >= start && address + length <= start + size; };
  if (inside(Map::ABRM + 0x184, 64) || inside(Map::ABRM + 0x1E0, 8)) return true;
  // SIRM: control and the transfer sizes the host chooses; the required sizes are the camera's.
  if (inside(Map::SBRM + 0x0C, 8) || inside(Map::SIRM + 0x04, 4) || inside(Map::SIRM + 0x18, 0x18) ||
      inside(Map::SIRM + 0x34, 4) || inside(Map::EIRM, 4))
    return true;
  if (address < Map::Features || length == 0 || length % 4 != 0) return false;
  // Every word written must belong to a writable feature.
  for (uint64_t word = address; word < address + length; word += 4) {
    bool writable = IsStandardFeatureWord(word);
    for (const Feature& f : Features())
      if (word == Map::Features + f.offset && std::strcmp(f.access, "RO") != 0) writable = true;
    if (!writable) return false;
  }
  return true;
}

void Camera::SendEvents(uint32_t count, Output& out) {
  count = std::clamp<uint32_t>(count, 1, 16);
  const bool enabled = (m_memory[Map::EIRM] & 1) != 0;
  if (!enabled || !m_config.eventInterface) return;
  const bool packed = m_config.multiEvent && (m_memory[Map::ABRM + 0x1E0] & 2) != 0;
  auto event = [&](Packet& p, uint32_t index) {
    put16(p, 16);  // size: 12 header bytes + 4 data bytes
    put16(p, kEventId);
    put64(p, Timestamp());
    put32(p, index);
  };
  uint32_t counter = get32(m_memory.data() + FeatureRegs::EventCounter);
  auto header = [&](uint16_t length) {
    Packet p;
    put32(p, kEventPrefix);
    put16(p, 0);
    put16(p, kEventCmd);
    put16(p, length);
    put16(p, ++m_eventRequestId);
    return p;
  };
  if (packed) {
    Packet p = header(static_cast<uint16_t>(16 * count));
    for (uint32_t i = 0; i < count; ++i) event(p, counter++);
    out.events.push_back(p);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      Packet p = header(16);
      event(p, counter++);
      out.events.push_back(p);
    }
  }
  SetU32(FeatureRegs::EventCounter, counter);
}

uint16_t Camera::Write(uint64_t address, const uint8_t* data, size_t length, Output& out) {
  uint16_t vendorStatus = 0;
  if (WriteVendor(address, data, length, &vendorStatus)) return vendorStatus;
  if (address >= Map::Size || length > Map::Size - address) return kStatusInvalidAddress;
  if (!Writable(address, length)) return kStatusWriteProtect;
  if (address == FeatureRegs::EventTrigger && length == 4) {
    SendEvents(get32(data), out);
    return 0;
  }
  std::memcpy(m_memory.data() + address, data, length);
  if (address < FeatureRegs::PixelFormat + 4 && address + length > FeatureRegs::Width) UpdatePayloadSize();
  return 0;
}

void Camera::HandleCommand(const uint8_t* data, size_t size, Output& out) {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_commands;
  Fault fault{};
  uint32_t value = 0;
  const bool faulty = TakeFault(&fault, &value);
  if (faulty && fault == Fault::Stall) {
    out.stalled = true;
    return;
  }
  if (faulty && fault == Fault::Timeout) return;
  if (faulty && fault == Fault::Empty) {
    out.acks.emplace_back();
    return;
  }
  if (faulty && fault == Fault::ShortHeader) {
    out.acks.push_back(Packet{0x55, 0x33, 0x56, 0x43, 0, 0, 0x01, 0x08});
    return;
  }
  if (size < 12 || get32(data) != kControlPrefix) return;
  const uint16_t flags = get16(data + 4), command = get16(data + 6), length = get16(data + 8);
  uint16_t requestId = get16(data + 10);
  const uint16_t earlierId = m_lastRequestId;
  m_lastRequestId = requestId;
  if ((flags & 0x4000) == 0) return;
  if (faulty && fault == Fault::WrongId) requestId = earlierId;
  if (faulty && (fault == Fault::Pending || fault == Fault::PendingForever)) {
    const int pendings = fault == Fault::PendingForever ? 200 : 1;
    for (int i = 0; i < pendings; ++i) {
      Packet pending = controlHeader(0, kPendingAck, 4, requestId);
      put16(pending, 0);
      put16(pending, static_cast<uint16_t>(value == 0 ? 1000 : value));
      out.acks.push_back(pending);
    }
    if (fault == Fault::PendingForever) return;
  }
  Packet ack;
  if (command == kReadMem && length == 12 && size >= 24) {
    const uint64_t address = get64(data + 12);
    uint16_t count = get16(data + 22);
    uint16_t status = 0;
    Packet vendor;
    const bool isVendor = count <= m_config.maxAckTransfer - 12 && ReadVendor(address, count, vendor, &status);
    if (count > m_config.maxAckTransfer - 12) status = kStatusInvalidParameter;
    else if (!isVendor && (address >= Map::Size || count > Map::Size - address)) status = kStatusInvalidAddress;
    if (faulty && fault == Fault::Busy) status = kStatusBusy;
    if (status != 0 || (faulty && fault == Fault::ZeroData)) count = 0;
    if (faulty && fault == Fault::HalfRead) count = static_cast<uint16_t>(count / 2);
    ack = controlHeader(status, kReadMem + 1, count, requestId);
    if (count && isVendor) ack.insert(ack.end(), vendor.begin(), vendor.begin() + count);
    else if (count) ack.insert(ack.end(), m_memory.begin() + address, m_memory.begin() + address + count);
    if (faulty && fault == Fault::ShortData && count > 1) ack.resize(ack.size() - count / 2);
  } else if (command == kWriteMem && length >= 8 && size >= 12u + length) {
    const uint64_t address = get64(data + 12);
    const size_t count = length - 8u;
    uint16_t status = count > m_config.maxCommandTransfer - 20 ? kStatusInvalidParameter : Write(address, data + 20, count, out);
    if (faulty && fault == Fault::Busy) status = kStatusBusy;
    uint16_t written = status == 0 ? static_cast<uint16_t>(count) : 0;
    if (faulty && fault == Fault::ShortWrite && written) --written;
    ack = controlHeader(status, kWriteMem + 1, 4, requestId);
    put16(ack, 0);
    put16(ack, written);
  } else {
    ack = controlHeader(kStatusInvalidHeader, static_cast<uint16_t>(command + 1), 0, requestId);
  }
  if (faulty && fault == Fault::WrongPrefix) ack[0] ^= 0xFF;
  out.acks.push_back(std::move(ack));
}

}  // namespace sim::u3v
