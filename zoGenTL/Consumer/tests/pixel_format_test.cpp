// GenICam pixel format tables: names, namespaces, Bayer parity, the round trip to the framework's formats,
// the packed-format fallback, and the codes against aravis's table (a peer on this machine).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <algorithm>
#include <vector>
#include <string>

#include "devhub/image_buffer.h"
#include "pixel_format_tables.h"
#include "skip_policy.h"

namespace {

using namespace zo;

// The first argument picks the numbering a code or name is read in: "RGB8Packed" is known in 1 but
// not in 2. Lookup is case-sensitive. The two lookups report a miss differently, 0 from
// GetPFNCFromName and -1 from GetPixelFormatFromName, so callers can't share one check.
TEST(PixelFormats, NamesAndNamespaces) {
  EXPECT_EQ(GetPFNCFromName("mono8"), 0u);
  EXPECT_EQ(GetPFNCFromName("Mono8"), 0x01080001u);
  EXPECT_EQ(GetPixelFormatFromName(1, "RGB8Packed"), static_cast<int32_t>(GetPFNCFromName("RGB8")));
  EXPECT_EQ(GetPixelFormatFromName(2, "RGB8Packed"), -1);
  EXPECT_EQ(GetPixelFormatFromName(4, "NoSuchFormat"), -1);
  // Parity is a small index (BG is 2, GB is 3), and -1 covers both a format without a Bayer
  // pattern and a namespace in which the code isn't recognised, as with 3 below.
  EXPECT_EQ(GetBayerParityFromPixelFormat(4, GetPFNCFromName("BayerBG12p")), 2);
  EXPECT_EQ(GetBayerParityFromPixelFormat(4, GetPFNCFromName("Mono8")), -1);
  EXPECT_EQ(GetBayerParityFromPixelFormat(3, GetPFNCFromName("BayerBG8")), -1);
  EXPECT_EQ(GetBayerParityFromPFNC(GetPFNCFromName("BayerGB10Packed")), 3);
  // Coord3D formats are classed by component count: one (C) counts as mono, two (AC) does not, and
  // three (ABC) counts as RGB.
  EXPECT_TRUE(IsMonoPFNC(GetPFNCFromName("Coord3D_C16")));
  EXPECT_FALSE(IsMonoPFNC(GetPFNCFromName("Coord3D_AC16")));
  EXPECT_TRUE(IsRGBPFNC(GetPFNCFromName("Coord3D_ABC16")));
  EXPECT_TRUE(IsYUVPFNC(GetPFNCFromName("YCbCr422_8_CbYCrY")));
  EXPECT_TRUE(IsSupportedPixelFormat(1, GetPFNCFromName("BayerRG12Packed")));
  // The low 32 bits of this namespace are 4, so cutting the 64-bit value down to 32 bits would
  // wrongly accept it.
  EXPECT_FALSE(IsSupportedPixelFormat(0x100000004LL, GetPFNCFromName("Mono8")));
}

TEST(PixelFormats, FrameworkFormatsRoundTrip) {
  // The framework's Mono8 also carries Bayer data, so parity decides the code: 2 gives BayerBG8
  // and -1 gives plain Mono8. Raw ignores parity and stays Data8.
  EXPECT_EQ(GetPixelFormatFromRawFormat(4, ibpfMono8, 2), GetPFNCFromName("BayerBG8"));
  EXPECT_EQ(GetPixelFormatFromRawFormat(4, ibpfMono8, -1), GetPFNCFromName("Mono8"));
  EXPECT_EQ(GetPixelFormatFromRawFormat(4, ibpfRaw, 3), GetPFNCFromName("Data8"));
  EXPECT_EQ(GetPixelFormatFromRawFormat(1, 19, 0), 0u);
  // The two naming schemes list the channels in opposite order, so RGB8 pairs with BGR888Packed.
  // Matching them by name would swap red and blue.
  EXPECT_EQ(GetRawFormatFromPFNC(GetPFNCFromName("RGB8")), ibpfBGR888Packed);
  EXPECT_EQ(GetRawFormatFromPFNC(GetPFNCFromName("BGR8")), ibpfRGB888Packed);
  for (int32_t format = 0; format <= 30; ++format) {
    const uint32_t code = GetPixelFormatFromRawFormat(4, format, -1);
    // Zero means the framework format has no code in this namespace, so there is nothing to bring
    // back.
    if (code == 0) continue;
    int32_t expected = format;
    // These formats do not return as themselves: RGBx planar loses its fourth channel, and the YUV
    // formats on the next line come back as Mono8.
    if (format == ibpfRGBx888Planar) expected = ibpfRGB888Planar;
    if (format == ibpfYUV444Planar || format == ibpfYUV422Planar || format == ibpfYUV444_10Packed) expected = ibpfMono8;
    EXPECT_EQ(GetRawFormatFromPFNC(code), expected) << format;
    // Whatever Bayer pattern was mixed into the code, converting back must give the same framework
    // format, since parity is not part of it.
    for (int32_t parity = 0; parity < 4; ++parity)
      EXPECT_EQ(GetRawFormatFromPixelFormat(1, GetPixelFormatFromRawFormat(1, format, parity)), expected) << format;
  }
}

TEST(PixelFormats, PackedCodesAreNeverReadAsUnpackedOnes) {
  // Packed 10-bit and 14-bit data falls to Raw, because reading it as an unpacked format would
  // misplace every pixel. The two 12-bit packings differ in bit layout, so Mono12Packed must stay
  // V2 and Mono12p V1.
  const struct {
    const char* name;
    int32_t format;
  } cases[] = {{"Mono10p", ibpfRaw},   {"Mono10Packed", ibpfRaw},  {"Mono14p", ibpfRaw},     {"BayerRG10p", ibpfRaw},
               {"Mono12Packed", ibpfMono12Packed_V2}, {"Mono12p", ibpfMono12Packed_V1},    {"RGBa8", ibpfRGBx888Packed},
               {"RGB16", ibpfRGB161616Packed}, {"YCbCr422_8_CbYCrY", ibpfMono16}, {"Mono1p", ibpfRaw},
               {"RGB565p", ibpfRaw},   {"RGB10p", ibpfRaw},        {"Mono8s", ibpfMono8}};
  for (const auto& c : cases) EXPECT_EQ(GetRawFormatFromPFNC(GetPFNCFromName(c.name)), c.format) << c.name;
  // Bits 16 to 23 of a code hold the bits per pixel. Here they are 0x08, so an unlisted code still
  // resolves by size to Mono8.
  EXPECT_EQ(GetRawFormatFromPFNC(0x01080FFF), ibpfMono8) << "an unknown 8-bit code";
}

// Every name of the YCbCr2020 and semi-planar families is known, in the YUV class, and the three
// 8-bit YCbCr2020 layouts become the framework's formats of their 601 and 709 siblings.
TEST(PixelFormats, YCbCr2020AndSemiplanarFormatsAreTranslated) {
  for (const char* name :
       {"YCbCr2020_8_CbYCr", "YCbCr2020_10_CbYCr", "YCbCr2020_10p_CbYCr", "YCbCr2020_12_CbYCr", "YCbCr2020_12p_CbYCr",
        "YCbCr2020_411_8_CbYYCrYY", "YCbCr2020_422_8", "YCbCr2020_422_8_CbYCrY", "YCbCr2020_422_10",
        "YCbCr2020_422_10_CbYCrY", "YCbCr2020_422_10p", "YCbCr2020_422_10p_CbYCrY", "YCbCr2020_422_12",
        "YCbCr2020_422_12_CbYCrY", "YCbCr2020_422_12p", "YCbCr2020_422_12p_CbYCrY", "YCbCr420_8_YY_CbCr_Semiplanar",
        "YCbCr420_8_YY_CrCb_Semiplanar", "YCbCr422_8_YY_CbCr_Semiplanar", "YCbCr422_8_YY_CrCb_Semiplanar"}) {
    const uint32_t code = GetPFNCFromName(name);
    // A zero code would make the checks below meaningless, so the test stops at the first unknown
    // name.
    ASSERT_NE(code, 0u) << name;
    EXPECT_EQ(code >> 24, 0x02u) << name << ": a colour format";
    EXPECT_TRUE(IsYUVPixelFormat(4, code)) << name;
    // The cast loses nothing: a code with top byte 0x02 fits in a positive int32_t and can't be
    // confused with the -1 for an unknown name.
    EXPECT_EQ(GetPixelFormatFromName(4, name), static_cast<int32_t>(code)) << name;
  }
  const struct {
    const char* name;
    int32_t format;
  } cases[] = {{"YCbCr2020_422_8", ibpfYUV422Packed},
               {"YCbCr2020_422_8_CbYCrY", ibpfYUV422_UYVYPacked},
               {"YCbCr2020_411_8_CbYYCrYY", ibpfYUV411_UYYVYY_Packed}};
  for (const auto& c : cases) {
    // This goes through the namespace-aware conversion. GetRawFormatFromPFNC can answer by size
    // instead, as the Mono16 expected for YCbCr422_8_CbYCrY in the test above shows.
    EXPECT_EQ(GetRawFormatFromPixelFormat(4, GetPFNCFromName(c.name)), c.format) << c.name;
    EXPECT_TRUE(IsSupportedPixelFormat(4, GetPFNCFromName(c.name))) << c.name;
  }
  // Semi-planar layouts get only a container of the right size: 16 bits per pixel fits Mono16,
  // while 12 has no such match and becomes Raw.
  EXPECT_EQ(GetRawFormatFromPFNC(GetPFNCFromName("YCbCr422_8_YY_CbCr_Semiplanar")), ibpfMono16) << "16 bits per pixel";
  EXPECT_EQ(GetRawFormatFromPFNC(GetPFNCFromName("YCbCr420_8_YY_CbCr_Semiplanar")), ibpfRaw) << "12 bits per pixel";
}

// The same names in aravis's table carry the same codes.
TEST(PixelFormats, CodesAgreeWithAravis) {
  std::ifstream header("/usr/include/aravis-0.8/arvenums.h");
  if (!header) ZO_SKIP_MISSING() << "libaravis-dev is not installed";
  const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
  std::vector<std::pair<std::string, std::string>> defines;  // (name, code text)
  const std::string marker = "#define ARV_PIXEL_FORMAT_";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const size_t nameStart = at + marker.size();
    const size_t nameEnd = text.find_first_of(" \t\n", nameStart);
    const size_t hex = text.find("0x", nameEnd);
    const size_t next = text.find(marker, nameStart);
    // A define without a hex value of its own would otherwise pick up the number of the next one.
    // The npos checks also keep substr from throwing at the end of the text.
    if (nameEnd == std::string::npos || hex == std::string::npos || (next != std::string::npos && hex > next)) continue;
    // Ten characters are "0x" plus eight digits, as in 0x01080001.
    defines.emplace_back(text.substr(nameStart, nameEnd - nameStart), text.substr(hex, 10));
  }
  int compared = 0;
  for (const auto& [defineName, codeText] : defines) {
    std::string key = defineName;
    // Underscores are dropped on both sides, since the two tables place them differently:
    // BAYER_GR_8 and BayerGR8 both end as BAYERGR8.
    key.erase(std::remove(key.begin(), key.end(), '_'), key.end());
    for (const char* name : {"Mono8", "Mono12", "Mono14", "Mono16", "Mono10Packed", "Mono12Packed", "BayerGR8",
                             "BayerBG16", "BayerRG10p", "BayerGB12p", "BayerBG10Packed", "BayerGR12Packed", "RGB8",
                             "BGRa8", "RGB12", "Coord3D_ABC10p", "Coord3D_C32f", "Data64s", "YUV422_8_UYVY", "RGB16_Planar"}) {
      std::string normal = name;
      normal.erase(std::remove(normal.begin(), normal.end(), '_'), normal.end());
      // toupper is undefined for negative values, hence the cast through unsigned char.
      for (char& c : normal) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Some formats carry an extra PACKED in aravis's name, so normalising alone can't pair them
      // and they are matched by hand.
      if (normal == key ||
          (std::string(name) == "RGB8" && key == "RGB8PACKED") || (std::string(name) == "BGRa8" && key == "BGRA8PACKED") ||
          (std::string(name) == "RGB12" && key == "RGB12PACKED") ||
          (std::string(name) == "YUV422_8_UYVY" && key == "YUV422PACKED")) {
        EXPECT_EQ(GetPFNCFromName(name), std::stoul(codeText, nullptr, 16)) << name;
        ++compared;
      }
    }
  }
  // Without this floor the test would pass with nothing compared, for instance if the header
  // changed its naming. Twenty names are listed, so a few may be absent.
  EXPECT_GE(compared, 15);
}

}  // namespace
