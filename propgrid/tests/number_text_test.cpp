// Number texts, formats from devices, hex and binary conversions, addresses and ramps (no display).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "propgrid/custom_editor.h"
#include "propgrid/number_text.h"
#include "propgrid/prop_data.h"
#include "propgrid/prop_grid_frame.h"
#include "propgrid/value_dialogs.h"

namespace propgrid {

TEST(NumberText, ParsesByValueTypeAndFormatBase) {
  struct Case {
    int type;
    const char* text;
    const char* format;
    double expected;
  };
  const Case cases[] = {
      {nvtDouble, "1,5", "", 1.5},        {nvtDouble, "abc", "", 0},          {nvtDouble, " -2.5e3x", "", -2500},
      {nvtDouble, "1e999", "", 0},         {nvtInt32, "0x1f", "0x%08x", 31},   {nvtInt32, "1f", "0x%08x", 31},
      {nvtInt32, "1f", "%d", 1},           {nvtInt32, "0x1f", "%d", 0},        {nvtInt32, "2147483648", "%d", 0},
      {nvtInt32, "-2147483648", "%d", -2147483648.0},
      {nvtInt32, "0xffffffff", "0x%08x", -1}, {nvtInt32, "80000000", "%x", -2147483648.0},
      {nvtInt32, "100000000", "%x", 0},    {nvtInt64, "0X10", "%lld", 16},     {nvtInt64, "-25", "%lld", -25},
      {nvtInt64, "12ab", "%lld", 12},      {nvtInt64, "ff", "0x%llx", 255},    {nvtInt64, "", "%lld", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNumberText(c.type, c.text, c.format), c.expected) << c.text << " " << c.format;
  EXPECT_EQ(ParseInt64Text("0xffffffffffffffff", false), -1);
}

TEST(NumberText, DeviceFormatsAreCheckedBeforeUse) {
  EXPECT_EQ(FormatNumberText(nvtInt32, 31, "0x%08x"), "0x0000001f");
  EXPECT_EQ(FormatNumberText(nvtInt32, 7, "%d ms"), "7 ms");
  EXPECT_EQ(FormatNumberText(nvtInt64, 5e9, "%lld"), "5000000000");
  EXPECT_EQ(FormatNumberText(nvtInt64, 255, "0x%I64x"), "0xff");
  EXPECT_EQ(FormatNumberText(nvtDouble, 1.5, "%0.3f dB"), "1.500 dB");
  EXPECT_EQ(FormatNumberText(nvtDouble, 0.1, "%.255lg").substr(0, 20), "0.100000000000000005");
  EXPECT_EQ(FormatInt64Text(-3, "%d"), "-3");
  // Formats that do not fit one number of the type fall back to our own.
  for (const char* hostile : {"%s", "%n", "%d%d", "%*d", "%f", "100%", "%99999d", ""})
    EXPECT_EQ(FormatNumberText(nvtInt32, 42, hostile), "42") << hostile;
  EXPECT_EQ(FormatNumberText(nvtDouble, 2, "%d"), "2");
  EXPECT_EQ(FormatNumberText(nvtInt32, 5, "%d%%"), "5%");
  EXPECT_EQ(CheckedNumberFormat(nvtInt64, "%lu"), "%llu");
}

TEST(HexText, ConvertsBothWays) {
  EXPECT_EQ(BinaryToHexString(std::string("\x00\xab\x10", 3)), "00ab10");
  EXPECT_EQ(BinaryToHexString(""), "");
  EXPECT_EQ(HexStringToBinary("00ab10"), std::string("\x00\xab\x10", 3));
  EXPECT_EQ(HexStringToBinary("f"), "\x0f");
  EXPECT_EQ(HexStringToBinary("abc"), "\xab\x0c");
  EXPECT_EQ(HexStringToBinary(""), "");
  EXPECT_EQ(GroupText("0123456789abcdef0", 32, 8), "01234567 89abcdef 0");
  EXPECT_EQ(GroupText("01234567", 32, 8), "01234567 ");
  EXPECT_EQ(GroupText(std::string(66, 'a'), 64, 8).find('\n'), std::size_t(64 + 7));
}

TEST(Addresses, ParseOnlyWellFormedTexts) {
  int64_t mac = 0;
  EXPECT_TRUE(ParseMACAddress("12:34:56:78:9a:bc", mac));
  EXPECT_EQ(mac, 0x123456789ABCLL);
  EXPECT_TRUE(ParseMACAddress("12::34:56:78:9A:BC", mac));
  for (const char* bad : {"1:34:56:78:9a:bc", "12:34:56:78:9a", "12:34:56:78:9a:bc:de", "12:34:56:78:9a:bg", ""})
    EXPECT_FALSE(ParseMACAddress(bad, mac)) << bad;
  uint32_t ip = 0;
  EXPECT_TRUE(ParseIPv4Address("192.168.0.1", ip));
  EXPECT_EQ(ip, 0xC0A80001u);
  for (const char* bad : {"192.168.0", "256.1.1.1", "1.2.3.4.5", ""}) EXPECT_FALSE(ParseIPv4Address(bad, ip)) << bad;
}

TEST(Ramp, TruncatesAndRoundsAboveOneHalf) {
  EXPECT_EQ(RampValues(0, 3, 0, 10), (std::vector<int>{0, 3, 7, 10}));
  EXPECT_EQ(RampValues(0, 3, 10, 0), (std::vector<int>{10, 7, 4, 0}));
  EXPECT_EQ(RampValues(0, 2, 0, 3), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(RampValues(2, 2, 5, 9), (std::vector<int>{5}));
  EXPECT_TRUE(RampValues(3, 1, 0, 1).empty());
}

}  // namespace propgrid
