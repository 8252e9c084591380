// Rules that identify a camera family from its model name, serial number and MAC address.
#include "support/device_family.h"

#include <cctype>
#include <vector>

#include "support/string_utils.h"

namespace zo {

namespace {

struct OUIRow {
  uint32_t oui;
  int kind;
};

constexpr OUIRow kOUITable[] = {{kMakerOUIPrimary, 1}, {kMakerOUISecondary, 2}, {0, 0}};

struct MACRange {
  int kind;
  uint32_t from;
  uint32_t to;
  int32_t family;
};

constexpr MACRange kMACRanges[] = {
    {1, 0x500000, 0x507FFF, 0x10002}, {1, 0x508000, 0x59A7BF, 0x10003}, {1, 0x600000, 0x617FFF, 0x10003},
    {1, 0x621000, 0x627FFF, 0x10003}, {1, 0x630000, 0x637FFF, 0x10003}, {1, 0x708000, 0x70BFFF, 0x10003},
    {1, 0x638000, 0x6FFFFF, 0x1000A}, {1, 0x720000, 0x7FFFFF, 0x1000B}, {1, 0x700000, 0x707FFF, 0x10005},
    {1, 0x70C000, 0x70CFFF, 0x10006}, {1, 0x710000, 0x717FFF, 0x10007}, {1, 0x000C00, 0x000DFF, 0x40000},
    {1, 0x810000, 0x817FFF, 0x40000}, {1, 0x820000, 0x827FFF, 0x40000}, {1, 0x830000, 0x847FFF, 0x40000},
    {1, 0x850000, 0x857FFF, 0x40000}, {1, 0x900000, 0x907FFF, 0x30002}, {1, 0x910000, 0x917FFF, 0x30001},
    {1, 0x920000, 0x927FFF, 0x30003}, {2, 0x211200, 0x2211FF, 0x10003}, {2, 0x204000, 0x205FFF, 0x40000},
    {2, 0x234500, 0x2354FF, 0x40000},
};

// Kind of the table row the MAC's identifier matches; 0 for none.
int makerKind(uint32_t macLow, uint32_t macHigh) {
  const uint32_t oui = ((macHigh & 0xFFFF) << 8) | (macLow >> 24);
  for (const auto& row : kOUITable)
    if (row.kind != 0 && row.oui == oui) return row.kind;
  return 0;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Family from a serial number; 0 when its prefix names none.
int32_t familyFromSerial(const std::string& s) {
  if (s.size() >= 4 && isDigit(s[1]) && isDigit(s[2]) && isDigit(s[3])) {
    if (s[0] == 'X') return 0x10003;
    if (s[0] == '2') return 0x20000;
  }
  const std::string p = s.substr(0, 3);
  if (startsWith(p, "HW")) return 0x10003;
  if (p == "UV1" || p == "UV2" || p == "YJ1" || startsWith(p, "ZE")) return 0x20000;
  if (startsWith(p, "QN")) return 0x40000;
  if (startsWith(p, "HP")) return 0x1000A;
  if (startsWith(p, "HK")) return 0x1000B;
  if (startsWith(p, "SV") && isDigit(s[2])) return 0x50000;
  return 0;
}

int32_t familyFromModel(const std::string& modelName, uint32_t macLow, uint32_t macHigh) {
  const std::string m = ToLower(modelName);
  if (m.find("zotorvik-x") != std::string::npos) return 0x10003;
  if (macLow != 0 || macHigh != 0) return ClassifyDeviceByMAC((uint64_t(macHigh & 0xFFFF) << 32) | macLow);
  if (m.find("zodrenna") != std::string::npos || m.find("ktr id") != std::string::npos) return 0x40000;
  if (m.find("ktr dq-rl") != std::string::npos || m.find("vivedeva") != std::string::npos) return 0x50000;
  return 0;
}

}  // namespace

bool IsMakerMACAddress(uint32_t macLow, uint32_t macHigh) { return makerKind(macLow, macHigh) != 0; }

int32_t ClassifyDeviceByMAC(uint64_t mac) {
  const int kind = makerKind(uint32_t(mac), uint32_t(mac >> 32));
  if (kind == 0) return 0;
  const uint32_t n = uint32_t(mac) & 0xFFFFFF;
  for (const auto& r : kMACRanges)
    if (r.kind == kind && n >= r.from && n <= r.to) return r.family;
  return 0;
}

int32_t IdentifyDeviceFamily(const std::string& modelName, const std::string& info, uint32_t macLow,
                             uint32_t macHigh) {
  if (IsMakerMACAddress(macLow, macHigh) && modelName.find("zoQuenta") != std::string::npos) return 0x10009;
  std::vector<std::string> pieces;
  if (SplitString(info, ";", pieces) > 0) {
    const std::string& serial = pieces.back();
    if (serial.find('=') == std::string::npos && serial.size() >= 3) {
      if (const int32_t family = familyFromSerial(serial)) return family;
    }
  }
  return familyFromModel(modelName, macLow, macHigh);
}

}  // namespace zo
