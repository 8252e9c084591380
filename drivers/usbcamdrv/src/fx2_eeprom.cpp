// The boot EEPROM of a USB2 camera and the FX2 firmware loaders.
#include "fx2_eeprom.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fx2_requests.h"
#include "platform/usb2drv.h"
#include "product_data.h"

namespace {

struct AreaRow {
  int offset;
  uint32_t length;
};
constexpr AreaRow kAreas[9] = {{0, 8},     {7000, 512}, {8130, 30}, {8189, 1}, {16381, 1},
                               {24573, 1}, {40957, 1},  {8190, 1},  {8191, 1}};
constexpr uint32_t kPage = 32;
constexpr uint16_t kEepromWValue = 0x5100;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int Fx2EepromAreaOffset(int area) { return (area < 0 || area > 8) ? -1 : kAreas[area].offset; }
uint32_t Fx2EepromAreaLength(int area) { return (area < 0 || area > 8) ? 0 : kAreas[area].length; }

int Fx2EepromAreaAccess(CUsbDrvDevice* dev, int area, uint8_t* buffer, uint32_t length, bool write) {
  if (area < 0 || area > 8) return -1;
  if (length > kAreas[area].length) return -2;
  if (!dev) return -3;
  uint32_t offset = static_cast<uint32_t>(kAreas[area].offset);
  return write ? Fx2EepromWrite(dev, offset, buffer, length, false) : Fx2EepromRead(dev, offset, buffer, length);
}

int Fx2EepromAreaValid(CUsbDrvDevice* dev, int area) {
  if (area < 0 || area > 8) return -1;
  if (!dev) return -3;
  uint8_t b[4] = {};
  int r = Fx2EepromRead(dev, static_cast<uint32_t>(kAreas[area].offset), b, 4);
  if (r < 0) return r;
  return Fx2HasUserDataSignature(b) ? 1 : 0;
}

bool Fx2HasUserDataSignature(const uint8_t* b) {
  uint32_t w = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
               (static_cast<uint32_t>(b[3]) << 24);
  return w == 0xC2324242u || w == 0x029A0002u;
}

int Fx2EepromRead(CUsbDrvDevice* dev, uint32_t address, uint8_t* buffer, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (Fx2VendorRequest(dev, 0xB8, kEepromWValue, static_cast<uint16_t>(address + i), buffer + i, 1, true) != 0)
      return -1;
  return 0;
}

int Fx2EepromWrite(CUsbDrvDevice* dev, uint32_t address, const uint8_t* data, uint32_t n, bool verifyOnly) {
  if (!verifyOnly && n) {
    uint32_t done = 0;
    while (done < n) {
      uint32_t a = address + done;
      uint32_t chunk = std::min(n - done, kPage - a % kPage);
      pause(10);
      if (Fx2VendorRequest(dev, 0xB8, kEepromWValue, static_cast<uint16_t>(a), const_cast<uint8_t*>(data + done),
                           chunk, false) != 0)
        return -1;
      done += chunk;
    }
    pause(10);
  }
  uint32_t differ = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = 0;
    if (Fx2VendorRequest(dev, 0xB8, kEepromWValue, static_cast<uint16_t>(address + i), &b, 1, true) != 0) return -1;
    if (b != data[i]) ++differ;
  }
  return differ ? -9 : 0;
}

int Fx2WriteBootDescriptorAndSerial(CUsbDrvDevice* dev, const std::string& serial, uint16_t productType,
                                    bool verifyOnly) {
  const uint8_t desc[8] = {0xC0, 0x3D, 0x7B, 0x01, 0x01, uint8_t(productType), uint8_t(productType >> 8), 0x00};
  if (!verifyOnly && Fx2EepromWrite(dev, 0, desc, 8, false) != 0) return -1;
  pause(100);
  uint8_t field[kSerialFieldSize] = {};
  std::memcpy(field, serial.data(), std::min<size_t>(serial.size(), kSerialFieldSize - 1));
  if (Fx2EepromWrite(dev, kSerialOffset, field, kSerialFieldSize, verifyOnly) != 0) return -2;
  return 0;
}

int Fx2WriteProductType(CUsbDrvDevice* dev, uint16_t productType) {
  const uint8_t t[2] = {uint8_t(productType), uint8_t(productType >> 8)};
  if (Fx2EepromWrite(dev, 5, t, 2, false) != 0) return -1;
  pause(100);
  return 0;
}

bool Fx2IsExternalRam(uint32_t address, uint32_t length) {
  uint64_t end = uint64_t(address) + length;
  bool low = end <= 0x2000;
  bool high = address >= 0xE000 && end <= 0xE200;
  return !(low || high);
}

int Fx2SetCpuReset(CUsbDrvDevice* dev, bool run) {
  uint8_t b = run ? 0 : 1;
  return Fx2VendorRequest(dev, 0xA0, 0xE600, 0, &b, 1, false) == 0 ? 1 : -1;
}

// ---- firmware image into the EEPROM

namespace {

struct EepromRecordState {
  CUsbDrvDevice* dev = nullptr;
  uint32_t next = kC2RecordStart;
  bool last = false;
  bool verifyOnly = false;
  bool planOnly = false;  // only check that every record fits
};

int Fx2EepromRecordWriter(EepromRecordState& s, uint32_t address, bool external, const uint8_t* data, uint32_t length) {
  if (external || length >= 1024) return -1;
  if (s.next + 4 + length > kC2RecordLimit) return -1;
  if (!s.planOnly) {
    const uint8_t head[4] = {uint8_t(((length >> 8) & 0x03) | (s.last ? 0x80 : 0)), uint8_t(length),
                             uint8_t(address >> 8), uint8_t(address)};
    if (int r = Fx2EepromWrite(s.dev, s.next, head, 4, s.verifyOnly); r != 0) return r;
    if (int r = Fx2EepromWrite(s.dev, s.next + 4, data, length, s.verifyOnly); r != 0) return r;
  }
  s.next += length + 4;
  return 0;
}

int parseInto(HexImageReader image, EepromRecordState& s) {
  return ParseIntelHex(image, Fx2IsExternalRam, [&](uint32_t a, bool ext, const uint8_t* d, uint32_t n) {
    return Fx2EepromRecordWriter(s, a, ext, d, n);
  });
}

const uint8_t kLastRecord[5] = {0x80, 0x01, 0xE6, 0x00, 0x00};

}  // namespace

int Fx2LoadEepromImage(CUsbDrvDevice* dev, HexImageReader image, const char* type, uint8_t config, bool verifyOnly) {
  if (!type || std::strcmp(type, "fx2") != 0) return -1;
  // The whole image first: a corrupt, oversized or empty one is refused before the EEPROM changes.
  EepromRecordState plan;
  plan.planOnly = true;
  if (int r = parseInto(image, plan); r < 0) return r;
  if (plan.next == kC2RecordStart) return -1;  // no data record: the camera would boot no firmware
  if (plan.next + sizeof kLastRecord > kC2RecordLimit) return -1;

  const uint8_t c0 = 0xC0, c2 = 0xC2;
  if (!verifyOnly) {
    if (int r = Fx2EepromWrite(dev, 0, &c0, 1, false); r != 0) return r;  // boots without firmware until done
  }
  EepromRecordState s;
  s.dev = dev;
  s.verifyOnly = verifyOnly;
  if (int r = parseInto(image, s); r < 0) return r;
  if (int r = Fx2EepromWrite(dev, s.next, kLastRecord, sizeof kLastRecord, verifyOnly); r != 0) return r;
  s.next += sizeof kLastRecord;
  uint8_t cfg = config & 0x4F;
  if (int r = Fx2EepromWrite(dev, 7, &cfg, 1, verifyOnly); r != 0) return r;
  return Fx2EepromWrite(dev, 0, &c2, 1, verifyOnly);
}

// ---- firmware image into RAM

namespace {

struct RamRecordState {
  CUsbDrvDevice* dev = nullptr;
  int phase = 1;
  uint32_t bytes = 0;
  uint32_t blocks = 0;
};

int Fx2RamRecordWriter(RamRecordState& s, uint32_t address, bool external, const uint8_t* data, uint32_t length) {
  if (s.phase == 1 && external) return -1;
  if (s.phase == 2 && !external) return 0;
  if (s.phase == 3 && external) return 0;
  if (s.phase < 1 || s.phase > 3) return -1;
  s.bytes += length;
  ++s.blocks;
  for (int attempt = 0; attempt < 6; ++attempt)
    if (Fx2VendorRequest(s.dev, external ? 0xA3 : 0xA0, static_cast<uint16_t>(address), 0,
                         const_cast<uint8_t*>(data), length, false) == 0)
      return 0;
  return -1;
}

int loadPhase(HexImageReader& image, RamRecordState& s, int phase) {
  s.phase = phase;
  image.rewind();
  return ParseIntelHex(image, Fx2IsExternalRam, [&](uint32_t a, bool ext, const uint8_t* d, uint32_t n) {
    return Fx2RamRecordWriter(s, a, ext, d, n);
  });
}

}  // namespace

int Fx2LoadRam(CUsbDrvDevice* dev, HexImageReader image, bool twoStage) {
  RamRecordState s;
  s.dev = dev;
  int r = 0;
  if (!twoStage) {
    if (Fx2SetCpuReset(dev, false) < 0) return -1;
    r = loadPhase(image, s, 1);
  } else {
    r = loadPhase(image, s, 2);
    if (r >= 0) {
      if (Fx2SetCpuReset(dev, false) < 0) return -1;
      r = loadPhase(image, s, 3);
    }
  }
  if (r < 0) return r;
  return Fx2SetCpuReset(dev, true) < 0 ? -1 : 0;
}

// ---- firmware table

namespace {

std::string hexRecord(uint16_t address, const std::vector<uint8_t>& data, uint8_t type = 0) {
  char buf[16];
  unsigned sum = static_cast<unsigned>(data.size() + (address >> 8) + (address & 0xFF) + type);
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string line = buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf + "\r\n";
}

std::mutex g_tableMutex;  // guards g_table, g_tableBuilt and g_tableProblems
std::map<unsigned, std::string> g_table;
bool g_tableBuilt = false;
std::vector<std::string> g_tableProblems;

}  // namespace

std::string Fx2StandInFirmware(unsigned version) {
  std::string text = "# stand-in FX2 firmware " + std::to_string(version) + "\r\n";
  text += hexRecord(0x0000, {0x02, 0x01, 0x00});  // jump to 0x0100
  text += hexRecord(0x0080, {'Z', 'O', 'F', 'X', uint8_t(version), uint8_t(version >> 8)});
  for (uint16_t a = 0x0100; a < 0x0180; a += 16) {
    std::vector<uint8_t> code(16);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(a + i + version);
    text += hexRecord(a, code);
  }
  text += hexRecord(0x0000, {}, 0x01);
  return text;
}

const std::vector<Fx2FirmwareFile>& Fx2FirmwareFiles() {
  static const std::vector<Fx2FirmwareFile> kFiles = {
      {49, 18446}, {50, 19306}, {51, 19298}, {52, 19284}, {53, 19317}};
  return kFiles;
}

std::string Fx2FirmwareFileName(unsigned version) { return "zopdfx2_" + std::to_string(version) + ".hex"; }

bool Fx2ReadFirmwareFile(const std::string& dir, unsigned version, std::string& text, std::string& error) {
  text.clear();
  const auto row = std::find_if(Fx2FirmwareFiles().begin(), Fx2FirmwareFiles().end(),
                                [&](const Fx2FirmwareFile& f) { return f.version == version; });
  const std::string file = (std::filesystem::path(dir) / Fx2FirmwareFileName(version)).string();
  if (row == Fx2FirmwareFiles().end()) {
    error = "firmware version " + std::to_string(version) + " is no product version";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "the FX2 firmware image '" + file + "' cannot be read";
    return false;
  }
  std::string data(row->size + 1, '\0');  // one byte more tells a longer file
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  if (data.size() != row->size) {
    error = "the FX2 firmware image '" + file +
            "' is not the product's: " + (data.size() > row->size ? "more" : std::to_string(data.size())) +
            " bytes instead of " + std::to_string(row->size);
    return false;
  }
  size_t blocks = 0;
  HexImageReader image(data.data(), data.size());
  const int parsed = ParseIntelHex(image, nullptr, [&](uint32_t, bool, const uint8_t*, uint32_t) {
    ++blocks;
    return 0;
  });
  if (parsed != hexOK || blocks == 0) {
    error = "the FX2 firmware image '" + file + "' is no Intel HEX image with data records";
    return false;
  }
  text = std::move(data);
  return true;
}

const std::map<unsigned, std::string>& Fx2FirmwareTable() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (!g_tableBuilt) {
    g_tableBuilt = true;
    // Stand-ins only where no real controller can receive them; a real one gets the product's files.
    if (platform::usb2drv::BackendName() == "sim") {
      for (unsigned v = 49; v <= 53; ++v) g_table.emplace(v, Fx2StandInFirmware(v));
    } else {
      const std::string dir = zo::UsbProductDataDir();
      for (const Fx2FirmwareFile& f : Fx2FirmwareFiles()) {
        std::string text, error;
        if (Fx2ReadFirmwareFile(dir, f.version, text, error)) {
          g_table.emplace(f.version, std::move(text));
        } else {
          g_tableProblems.push_back(error);
        }
      }
    }
  }
  return g_table;
}

std::vector<std::string> Fx2FirmwareTableProblems() {
  Fx2FirmwareTable();
  std::lock_guard<std::mutex> lock(g_tableMutex);
  return g_tableProblems;
}

void Fx2RegisterFirmwareImage(unsigned version, std::string hexText) {
  Fx2FirmwareTable();
  std::lock_guard<std::mutex> lock(g_tableMutex);
  g_table[version] = std::move(hexText);
}
