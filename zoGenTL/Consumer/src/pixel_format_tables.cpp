// GenICam pixel format tables: names, codes, classes and the framework's pixel formats.
#include "pixel_format_tables.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "devhub/image_buffer.h"

namespace zo {

namespace {

struct NamedCode {
  const char* name;
  uint32_t code;
};

// The PFNC names with their codes, and the GigE Vision codes of the older packed names.
constexpr NamedCode kNames[] = {
    {"Mono1p", 0x01010037}, {"Mono2p", 0x01020038}, {"Mono4p", 0x01040039}, {"Mono8", 0x01080001},
    {"Mono8s", 0x01080002}, {"Mono10", 0x01100003}, {"Mono10p", 0x010A0046}, {"Mono12", 0x01100005},
    {"Mono12p", 0x010C0047}, {"Mono14", 0x01100025}, {"Mono14p", 0x010E0104}, {"Mono16", 0x01100007},
    {"Mono32", 0x01200111},
    {"BayerBG4p", 0x01040110}, {"BayerBG8", 0x0108000B}, {"BayerBG10", 0x0110000F}, {"BayerBG10p", 0x010A0052},
    {"BayerBG12", 0x01100013}, {"BayerBG12p", 0x010C0053}, {"BayerBG14", 0x0110010C}, {"BayerBG14p", 0x010E0108},
    {"BayerBG16", 0x01100031},
    {"BayerGB4p", 0x0104010F}, {"BayerGB8", 0x0108000A}, {"BayerGB10", 0x0110000E}, {"BayerGB10p", 0x010A0054},
    {"BayerGB12", 0x01100012}, {"BayerGB12p", 0x010C0055}, {"BayerGB14", 0x0110010B}, {"BayerGB14p", 0x010E0107},
    {"BayerGB16", 0x01100030},
    {"BayerGR4p", 0x0104010D}, {"BayerGR8", 0x01080008}, {"BayerGR10", 0x0110000C}, {"BayerGR10p", 0x010A0056},
    {"BayerGR12", 0x01100010}, {"BayerGR12p", 0x010C0057}, {"BayerGR14", 0x01100109}, {"BayerGR14p", 0x010E0105},
    {"BayerGR16", 0x0110002E},
    {"BayerRG4p", 0x0104010E}, {"BayerRG8", 0x01080009}, {"BayerRG10", 0x0110000D}, {"BayerRG10p", 0x010A0058},
    {"BayerRG12", 0x01100011}, {"BayerRG12p", 0x010C0059}, {"BayerRG14", 0x0110010A}, {"BayerRG14p", 0x010E0106},
    {"BayerRG16", 0x0110002F},
    {"RGBa8", 0x02200016}, {"RGBa10", 0x0240005F}, {"RGBa10p", 0x02280060}, {"RGBa12", 0x02400061},
    {"RGBa12p", 0x02300062}, {"RGBa14", 0x02400063}, {"RGBa16", 0x02400064}, {"RGB8", 0x02180014},
    {"RGB8_Planar", 0x02180021}, {"RGB10", 0x02300018}, {"RGB10_Planar", 0x02300022}, {"RGB10p", 0x021E005C},
    {"RGB10p32", 0x0220001D}, {"RGB12", 0x0230001A}, {"RGB12_Planar", 0x02300023}, {"RGB12p", 0x0224005D},
    {"RGB14", 0x0230005E}, {"RGB16", 0x02300033}, {"RGB16_Planar", 0x02300024}, {"RGB565p", 0x02100035},
    {"BGRa8", 0x02200017}, {"BGRa10", 0x0240004C}, {"BGRa10p", 0x0228004D}, {"BGRa12", 0x0240004E},
    {"BGRa12p", 0x0230004F}, {"BGRa14", 0x02400050}, {"BGRa16", 0x02400051}, {"BGR8", 0x02180015},
    {"BGR10", 0x02300019}, {"BGR10p", 0x021E0048}, {"BGR12", 0x0230001B}, {"BGR12p", 0x02240049},
    {"BGR14", 0x0230004A}, {"BGR16", 0x0230004B}, {"BGR565p", 0x02100036},
    {"R8", 0x010800C9}, {"R10", 0x011000CA}, {"R12", 0x011000CB}, {"R16", 0x011000CC},
    {"G8", 0x010800CD}, {"G10", 0x011000CE}, {"G12", 0x011000CF}, {"G16", 0x011000D0},
    {"B8", 0x010800D1}, {"B10", 0x011000D2}, {"B12", 0x011000D3}, {"B16", 0x011000D4},
    {"Coord3D_ABC8", 0x021800B2}, {"Coord3D_ABC8_Planar", 0x021800B3}, {"Coord3D_ABC10p", 0x021E00DB},
    {"Coord3D_ABC10p_Planar", 0x021E00DC}, {"Coord3D_ABC12p", 0x022400DE}, {"Coord3D_ABC12p_Planar", 0x022400DF},
    {"Coord3D_ABC16", 0x023000B9}, {"Coord3D_ABC16_Planar", 0x023000BA}, {"Coord3D_ABC32f", 0x026000C0},
    {"Coord3D_ABC32f_Planar", 0x026000C1}, {"Coord3D_AC8", 0x021000B4}, {"Coord3D_AC8_Planar", 0x021000B5},
    {"Coord3D_AC10p", 0x021400F0}, {"Coord3D_AC10p_Planar", 0x021400F1}, {"Coord3D_AC12p", 0x021800F2},
    {"Coord3D_AC12p_Planar", 0x021800F3}, {"Coord3D_AC16", 0x022000BB}, {"Coord3D_AC16_Planar", 0x022000BC},
    {"Coord3D_AC32f", 0x024000C2}, {"Coord3D_AC32f_Planar", 0x024000C3}, {"Coord3D_A8", 0x010800AF},
    {"Coord3D_A10p", 0x010A00D5}, {"Coord3D_A12p", 0x010C00D8}, {"Coord3D_A16", 0x011000B6},
    {"Coord3D_A32f", 0x012000BD}, {"Coord3D_B8", 0x010800B0}, {"Coord3D_B10p", 0x010A00D6},
    {"Coord3D_B12p", 0x010C00D9}, {"Coord3D_B16", 0x011000B7}, {"Coord3D_B32f", 0x012000BE},
    {"Coord3D_C8", 0x010800B1}, {"Coord3D_C10p", 0x010A00D7}, {"Coord3D_C12p", 0x010C00DA},
    {"Coord3D_C16", 0x011000B8}, {"Coord3D_C32f", 0x012000BF},
    {"Confidence1", 0x010800C4}, {"Confidence1p", 0x010100C5}, {"Confidence8", 0x010800C6},
    {"Confidence16", 0x011000C7}, {"Confidence32f", 0x012000C8},
    {"BiColorBGRG8", 0x021000A6}, {"BiColorBGRG10", 0x022000A9}, {"BiColorBGRG10p", 0x021400AA},
    {"BiColorBGRG12", 0x022000AD}, {"BiColorBGRG12p", 0x021800AE}, {"BiColorRGBG8", 0x021000A5},
    {"BiColorRGBG10", 0x022000A7}, {"BiColorRGBG10p", 0x021400A8}, {"BiColorRGBG12", 0x022000AB},
    {"BiColorRGBG12p", 0x021800AC},
    {"Data8", 0x01080116}, {"Data8s", 0x01080117}, {"Data16", 0x01100118}, {"Data16s", 0x01100119},
    {"Data32", 0x0120011A}, {"Data32f", 0x0120011C}, {"Data32s", 0x0120011B}, {"Data64", 0x0140011D},
    {"Data64f", 0x0140011F}, {"Data64s", 0x0140011E},
    {"YCbCr8", 0x0218005B}, {"YCbCr8_CbYCr", 0x0218003A}, {"YCbCr10_CbYCr", 0x02300083},
    {"YCbCr10p_CbYCr", 0x021E0084}, {"YCbCr12_CbYCr", 0x02300085}, {"YCbCr12p_CbYCr", 0x02240086},
    {"YCbCr411_8", 0x020C005A}, {"YCbCr411_8_CbYYCrYY", 0x020C003C},
    {"YCbCr420_8_YY_CbCr_Semiplanar", 0x020C0112}, {"YCbCr420_8_YY_CrCb_Semiplanar", 0x020C0114},
    {"YCbCr422_8", 0x0210003B}, {"YCbCr422_8_CbYCrY", 0x02100043},
    {"YCbCr422_8_YY_CbCr_Semiplanar", 0x02100113}, {"YCbCr422_8_YY_CrCb_Semiplanar", 0x02100115},
    {"YCbCr422_10", 0x02200065}, {"YCbCr422_10_CbYCrY", 0x0220006B},
    {"YCbCr422_10p", 0x02140071}, {"YCbCr422_10p_CbYCrY", 0x02140077}, {"YCbCr422_12", 0x02200066},
    {"YCbCr422_12_CbYCrY", 0x0220006C}, {"YCbCr422_12p", 0x02180072}, {"YCbCr422_12p_CbYCrY", 0x02180078},
    {"YCbCr601_8_CbYCr", 0x0218003D}, {"YCbCr601_10_CbYCr", 0x02300087}, {"YCbCr601_10p_CbYCr", 0x021E0088},
    {"YCbCr601_12_CbYCr", 0x02300089}, {"YCbCr601_12p_CbYCr", 0x0224008A}, {"YCbCr601_411_8_CbYYCrYY", 0x020C003F},
    {"YCbCr601_422_8", 0x0210003E}, {"YCbCr601_422_8_CbYCrY", 0x02100044}, {"YCbCr601_422_10", 0x02200067},
    {"YCbCr601_422_10_CbYCrY", 0x0220006D}, {"YCbCr601_422_10p", 0x02140073}, {"YCbCr601_422_10p_CbYCrY", 0x02140079},
    {"YCbCr601_422_12", 0x02200068}, {"YCbCr601_422_12_CbYCrY", 0x0220006E}, {"YCbCr601_422_12p", 0x02180074},
    {"YCbCr601_422_12p_CbYCrY", 0x0218007A}, {"YCbCr709_8_CbYCr", 0x02180040}, {"YCbCr709_10_CbYCr", 0x0230008B},
    {"YCbCr709_10p_CbYCr", 0x021E008C}, {"YCbCr709_12_CbYCr", 0x0230008D}, {"YCbCr709_12p_CbYCr", 0x0224008E},
    {"YCbCr709_411_8_CbYYCrYY", 0x020C0042}, {"YCbCr709_422_8", 0x02100041}, {"YCbCr709_422_8_CbYCrY", 0x02100045},
    {"YCbCr709_422_10", 0x02200069}, {"YCbCr709_422_10_CbYCrY", 0x0220006F}, {"YCbCr709_422_10p", 0x02140075},
    {"YCbCr709_422_10p_CbYCrY", 0x0214007B}, {"YCbCr709_422_12", 0x0220006A}, {"YCbCr709_422_12_CbYCrY", 0x02200070},
    {"YCbCr709_422_12p", 0x02180076}, {"YCbCr709_422_12p_CbYCrY", 0x0218007C},
    {"YCbCr2020_8_CbYCr", 0x021800F4}, {"YCbCr2020_10_CbYCr", 0x023000F5}, {"YCbCr2020_10p_CbYCr", 0x021E00F6},
    {"YCbCr2020_12_CbYCr", 0x023000F7}, {"YCbCr2020_12p_CbYCr", 0x022400F8},
    {"YCbCr2020_411_8_CbYYCrYY", 0x020C00F9}, {"YCbCr2020_422_8", 0x021000FA}, {"YCbCr2020_422_8_CbYCrY", 0x021000FB},
    {"YCbCr2020_422_10", 0x022000FC}, {"YCbCr2020_422_10_CbYCrY", 0x022000FD}, {"YCbCr2020_422_10p", 0x021400FE},
    {"YCbCr2020_422_10p_CbYCrY", 0x021400FF}, {"YCbCr2020_422_12", 0x02200100}, {"YCbCr2020_422_12_CbYCrY", 0x02200101},
    {"YCbCr2020_422_12p", 0x02180102}, {"YCbCr2020_422_12p_CbYCrY", 0x02180103},
    {"YUV8_UYV", 0x02180020}, {"YUV411_8_UYYVYY", 0x020C001E}, {"YUV422_8", 0x02100032}, {"YUV422_8_UYVY", 0x0210001F},
    {"Mono10Packed", 0x010C0004}, {"Mono12Packed", 0x010C0006}, {"BayerBG10Packed", 0x010C0029},
    {"BayerBG12Packed", 0x010C002D}, {"BayerGB10Packed", 0x010C0028}, {"BayerGB12Packed", 0x010C002C},
    {"BayerGR10Packed", 0x010C0026}, {"BayerGR12Packed", 0x010C002A}, {"BayerRG10Packed", 0x010C0027},
    {"BayerRG12Packed", 0x010C002B}, {"RGB10V1Packed", 0x0220001C}, {"RGB12V1Packed", 0x02240034},
};

constexpr NamedCode kLegacyNames[] = {
    {"BGR8Packed", 0x02180015},       {"BGR12Packed", 0x0230001B},    {"BGRA8Packed", 0x02200017},
    {"RGB8Packed", 0x02180014},       {"RGB8Planar", 0x02180021},     {"BGR10V2Packed", 0x0220001D},
    {"RGB10V2Packed", 0x0220001D},    {"RGB10Planar", 0x02300022},    {"RGB12Packed", 0x0230001A},
    {"RGB12Planar", 0x02300023},      {"RGB16Planar", 0x02300024},    {"YUV422_YUYVPacked", 0x02100032},
    {"YUV422_YUYV_Packed", 0x02100032}, {"YUV422Packed", 0x0210001F}, {"YUV444Packed", 0x02180020},
};

constexpr const char* kSupported[] = {
    "Mono8", "Mono8s", "Mono10", "Mono12", "Mono12p", "Mono14", "Mono16", "BayerBG8", "BayerBG10", "BayerBG12",
    "BayerBG12p", "BayerBG14", "BayerBG16", "BayerGB8", "BayerGB10", "BayerGB12", "BayerGB12p", "BayerGB14",
    "BayerGB16", "BayerGR8", "BayerGR10", "BayerGR12", "BayerGR12p", "BayerGR14", "BayerGR16", "BayerRG8",
    "BayerRG10", "BayerRG12", "BayerRG12p", "BayerRG14", "BayerRG16", "RGB8", "RGB8_Planar", "RGB10p32", "BGRa8",
    "BGR8", "BGR10", "BGR12", "BGR14", "BGR16", "R8", "R10", "R12", "R16", "G8", "G10", "G12", "G16", "B8", "B10",
    "B12", "B16", "Coord3D_ABC8", "Coord3D_ABC16", "Coord3D_A8", "Coord3D_A10p", "Coord3D_A12p", "Coord3D_A16",
    "Coord3D_A32f", "Coord3D_B8", "Coord3D_B10p", "Coord3D_B12p", "Coord3D_B16", "Coord3D_B32f", "Coord3D_C8",
    "Coord3D_C10p", "Coord3D_C12p", "Coord3D_C16", "Coord3D_C32f", "Confidence1", "Confidence8", "Confidence16",
    "Data8", "Data16", "Data32", "Data32s", "YCbCr8", "YCbCr411_8_CbYYCrYY", "YCbCr422_8", "YCbCr422_10",
    "YCbCr422_10_CbYCrY", "YCbCr601_10_CbYCr", "YCbCr601_411_8_CbYYCrYY", "YCbCr601_422_8", "YCbCr601_422_8_CbYCrY",
    "YCbCr709_411_8_CbYYCrYY", "YCbCr709_422_8", "YCbCr709_422_8_CbYCrY", "YCbCr2020_411_8_CbYYCrYY",
    "YCbCr2020_422_8", "YCbCr2020_422_8_CbYCrY", "YUV8_UYV", "YUV411_8_UYYVYY",
    "YUV422_8", "YUV422_8_UYVY", "Mono12Packed", "BayerBG12Packed", "BayerGB12Packed", "BayerGR12Packed",
    "BayerRG12Packed"};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

struct Tables {
  std::map<std::string, uint32_t> byName;
  std::map<uint32_t, std::string> nameOf;
  std::set<uint32_t> bayer, mono, rgb, yuv, supported;
  std::map<uint32_t, int32_t> rawFormat;
};

const Tables& T() {
  static const Tables tables = [] {
    Tables t;
    for (const NamedCode& entry : kNames) {
      const std::string name = entry.name;
      t.byName.emplace(name, entry.code);
      t.nameOf.emplace(entry.code, name);
      if (StartsWith(name, "Bayer")) t.bayer.insert(entry.code);
      const bool singleComponent = (name.size() <= 3 && (name[0] == 'R' || name[0] == 'G' || name[0] == 'B')) ||
                                   StartsWith(name, "Coord3D_A") || StartsWith(name, "Coord3D_B") ||
                                   StartsWith(name, "Coord3D_C");
      if (StartsWith(name, "Mono") || StartsWith(name, "Confidence") ||
          (singleComponent && !StartsWith(name, "Coord3D_AC") && !StartsWith(name, "Coord3D_ABC")))
        t.mono.insert(entry.code);
      if ((StartsWith(name, "RGB") || StartsWith(name, "BGR") || StartsWith(name, "BiColor") ||
           StartsWith(name, "Coord3D_ABC")) && name.size() > 3)
        t.rgb.insert(entry.code);
      if (StartsWith(name, "YUV") || StartsWith(name, "YCbCr")) t.yuv.insert(entry.code);
    }
    for (const char* name : kSupported) t.supported.insert(t.byName.at(name));
    const std::pair<int32_t, std::vector<const char*>> raw[] = {
        {ibpfRaw, {"Data8"}},
        {ibpfMono8, {"Mono8", "Mono8s", "BayerGR8", "BayerRG8", "BayerGB8", "BayerBG8", "Confidence1", "Confidence8"}},
        {ibpfMono10, {"Mono10", "BayerGR10", "BayerRG10", "BayerGB10", "BayerBG10"}},
        {ibpfMono12, {"Mono12", "BayerGR12", "BayerRG12", "BayerGB12", "BayerBG12"}},
        {ibpfMono14, {"Mono14", "BayerGR14", "BayerRG14", "BayerGB14", "BayerBG14"}},
        {ibpfMono16, {"Mono16", "BayerGR16", "BayerRG16", "BayerGB16", "BayerBG16", "Confidence16", "Data16"}},
        {ibpfMono32, {"Data32", "Data32s"}},
        {ibpfMono12Packed_V2, {"Mono12Packed", "BayerGR12Packed", "BayerRG12Packed", "BayerGB12Packed", "BayerBG12Packed"}},
        {ibpfMono12Packed_V1, {"Mono12p", "BayerBG12p", "BayerGB12p", "BayerGR12p", "BayerRG12p", "Coord3D_A12p",
                               "Coord3D_B12p", "Coord3D_C12p"}},
        {ibpfYUV411_UYYVYY_Packed, {"YUV411_8_UYYVYY", "YCbCr411_8_CbYYCrYY", "YCbCr601_411_8_CbYYCrYY",
                                    "YCbCr709_411_8_CbYYCrYY", "YCbCr411_8", "YCbCr2020_411_8_CbYYCrYY"}},
        {ibpfYUV422_UYVYPacked,
         {"YUV422_8_UYVY", "YCbCr601_422_8_CbYCrY", "YCbCr709_422_8_CbYCrY", "YCbCr2020_422_8_CbYCrY"}},
        {ibpfYUV422Packed, {"YUV422_8", "YCbCr422_8", "YCbCr601_422_8", "YCbCr709_422_8", "YCbCr2020_422_8"}},
        {ibpfBGR888Packed, {"RGB8"}},
        {ibpfRGB888Packed, {"BGR8"}},
        {ibpfYUV444_UYVPacked, {"YUV8_UYV"}},
        {ibpfRGB888Planar, {"RGB8_Planar"}},
        {ibpfYUV444Packed, {"YCbCr8"}},
        {ibpfRGBx888Packed, {"BGRa8"}},
        {ibpfBGR101010Packed_V2, {"RGB10p32"}},
        {ibpfYUV422_10Packed, {"YCbCr422_10"}},
        {ibpfYUV422_UYVY_10Packed, {"YCbCr422_10_CbYCrY"}},
        {ibpfRGB101010Packed, {"BGR10"}},
        {ibpfRGB121212Packed, {"RGB12", "BGR12"}},
        {ibpfRGB141414Packed, {"BGR14"}},
        {ibpfRGB161616Packed, {"BGR16"}},
        {ibpfYUV444_UYV_10Packed, {"YCbCr601_10_CbYCr"}}};
    for (const auto& [format, names] : raw)
      for (const char* name : names) t.rawFormat.emplace(t.byName.at(name), format);
    return t;
  }();
  return tables;
}

bool Accepted(int64_t ns) { return ns == 1 || ns == 4; }

uint32_t Code(const char* name) { return T().byName.at(name); }

}  // namespace

uint32_t GetPFNCFromName(const std::string& name) {
  const auto it = T().byName.find(name);
  return it == T().byName.end() ? 0u : it->second;
}

int32_t GetBayerParityFromPFNC(uint32_t code) {
  if (!IsBayerPFNC(code)) return -1;
  const std::string& name = T().nameOf.at(code);
  const std::string pair = name.substr(5, 2);
  if (pair == "GR") return 0;
  if (pair == "RG") return 1;
  if (pair == "BG") return 2;
  return 3;
}

bool IsBayerPFNC(uint32_t code) { return T().bayer.count(code) != 0; }
bool IsMonoPFNC(uint32_t code) { return T().mono.count(code) != 0; }
bool IsRGBPFNC(uint32_t code) { return T().rgb.count(code) != 0; }
bool IsYUVPFNC(uint32_t code) { return T().yuv.count(code) != 0; }
bool IsSupportedPFNC(uint32_t code) { return T().supported.count(code) != 0; }

int32_t GetRawFormatFromPFNC(uint32_t code) {
  if (const auto it = T().rawFormat.find(code); it != T().rawFormat.end()) return it->second;
  const uint32_t bitsPerPixel = (code >> 16) & 0xFF;
  if (IsRGBPFNC(code)) {
    switch (bitsPerPixel) {
      case 24: return ibpfRGB888Packed;
      case 32: return ibpfRGBx888Packed;
      case 48: return ibpfRGB161616Packed;
      default: return ibpfRaw;
    }
  }
  // 10, 12 and 14 bits per pixel are only ever packed codes here (the unpacked ones fill 16 bits), and a
  // packed buffer read as Mono10/12/14 would be garbage: such codes stay raw.
  switch (bitsPerPixel) {
    case 8: return ibpfMono8;
    case 16: return ibpfMono16;
    case 32: return ibpfMono32;
    default: return ibpfRaw;
  }
}

int32_t GetPixelFormatFromName(int64_t ns, const std::string& name) {
  if (!Accepted(ns)) return -1;
  if (const uint32_t code = GetPFNCFromName(name)) return static_cast<int32_t>(code);
  for (const NamedCode& entry : kLegacyNames)
    if (name == entry.name) return static_cast<int32_t>(entry.code);
  return -1;
}

int32_t GetRawFormatFromPixelFormat(int64_t ns, uint32_t code) { return Accepted(ns) ? GetRawFormatFromPFNC(code) : ibpfRaw; }

uint32_t GetPixelFormatFromRawFormat(int64_t ns, int32_t raw, int32_t parity) {
  if (!Accepted(ns)) return 0;
  auto bayer = [&](const char* gr, const char* rg, const char* bg, const char* gb, const char* other) {
    switch (parity) {
      case 0: return Code(gr);
      case 1: return Code(rg);
      case 2: return Code(bg);
      case 3: return Code(gb);
      default: return Code(other);
    }
  };
  switch (raw) {
    case ibpfRaw: return Code("Data8");
    case ibpfMono8: return bayer("BayerGR8", "BayerRG8", "BayerBG8", "BayerGB8", "Mono8");
    case ibpfMono10: return bayer("BayerGR10", "BayerRG10", "BayerBG10", "BayerGB10", "Mono10");
    case ibpfMono12: return bayer("BayerGR12", "BayerRG12", "BayerBG12", "BayerGB12", "Mono12");
    case ibpfMono14: return bayer("BayerGR14", "BayerRG14", "BayerBG14", "BayerGB14", "Mono14");
    case ibpfMono16: return bayer("BayerGR16", "BayerRG16", "BayerBG16", "BayerGB16", "Mono16");
    case ibpfMono12Packed_V2:
      return bayer("BayerGR12Packed", "BayerRG12Packed", "BayerBG12Packed", "BayerGB12Packed", "Mono12Packed");
    case ibpfMono12Packed_V1: return bayer("BayerGR12p", "BayerRG12p", "BayerBG12p", "BayerGB12p", "Mono12p");
    case ibpfYUV444Planar: case ibpfYUV422Planar: case ibpfYUV444_10Packed: return Code("Mono8");
    case ibpfMono32: return Code("Mono32");
    case ibpfRGBx888Packed: return Code("BGRa8");
    case ibpfYUV422Packed: return Code("YCbCr422_8");
    case ibpfRGBx888Planar: case ibpfRGB888Planar: return Code("RGB8_Planar");
    case ibpfRGB888Packed: return Code("BGR8");
    case ibpfRGB101010Packed: return Code("BGR10");
    case ibpfRGB121212Packed: return Code("BGR12");
    case ibpfRGB141414Packed: return Code("BGR14");
    case ibpfRGB161616Packed: return Code("BGR16");
    case ibpfYUV422_UYVYPacked: return Code("YUV422_8_UYVY");
    case ibpfYUV422_10Packed: return Code("YCbCr422_10");
    case ibpfYUV422_UYVY_10Packed: return Code("YCbCr422_10_CbYCrY");
    case ibpfBGR888Packed: return Code("RGB8");
    case ibpfBGR101010Packed_V2: return Code("RGB10p32");
    case ibpfYUV444_UYVPacked: return Code("YUV8_UYV");
    case ibpfYUV444_UYV_10Packed: return Code("YCbCr601_10_CbYCr");
    case ibpfYUV444Packed: return Code("YCbCr8");
    case ibpfYUV411_UYYVYY_Packed: return Code("YUV411_8_UYYVYY");
    default: return 0;
  }
}

int32_t GetBayerParityFromPixelFormat(int64_t ns, uint32_t code) { return Accepted(ns) ? GetBayerParityFromPFNC(code) : -1; }
bool IsBayerPixelFormat(int64_t ns, uint32_t code) { return Accepted(ns) && IsBayerPFNC(code); }
bool IsMonoPixelFormat(int64_t ns, uint32_t code) { return Accepted(ns) && IsMonoPFNC(code); }
bool IsRGBPixelFormat(int64_t ns, uint32_t code) { return Accepted(ns) && IsRGBPFNC(code); }
bool IsYUVPixelFormat(int64_t ns, uint32_t code) { return Accepted(ns) && IsYUVPFNC(code); }
bool IsSupportedPixelFormat(int64_t ns, uint32_t code) { return Accepted(ns) && IsSupportedPFNC(code); }

}  // namespace zo
