// Firmware versions of the maker's USB3 cameras and the section walk of a boot image.
#include <gtest/gtest.h>

#include "pendra3_firmware.h"

namespace {

// Checks that FW entries are normalised before they are compared, the last number moving to the
// front, and that text which does not parse never counts as outdated. The second test builds a
// boot image by hand and walks it to its entry point.
TEST(Pendra3Firmware, OutdatedBootProgrammersByTheirFWEntry) {
  const struct {
    const char* info;
    bool outdated;
  } cases[] = {
      {"FW=0.21.829.2", false},  // 2.21.829.0
      {"FW=0.20.100.2", true},   // 2.20.100.0
      {"FW=1.0.0.0", true},
      {"FW=1.5.0.0", false},
      {"", false},
      {"X=1;FW=0.20.100.2;Y=2", true},
      {"FW=0.20.100", false},  // not four numbers: not parsed
      {"FW=0.20.x.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(pendra3::IsBootProgrammerOutdated(pendra3::VersionFromManufacturerInfo(c.info)), c.outdated);
  }
  pendra3::FirmwareVersion v = pendra3::ParseVersionText(pendra3::kBootProgrammerVersion);
  EXPECT_TRUE(v.Normalise());
  EXPECT_EQ(v.ToString(), "2.54.3650.0");
  EXPECT_EQ(pendra3::ParseVersionText("a-b-1.2.3.4").major, -1);
}

TEST(Pendra3Firmware, BootImageSectionsEndAtTheEntryPoint) {
  std::vector<uint8_t> image = {'C', 'Y', 0x1C, 0xB0};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Section lengths count 32-bit words: 2500 x 4 = 10000.
  put32(2500);  // 10000 bytes
  put32(0x40000000);
  image.resize(image.size() + 10000, 0xAB);
  // A section of length zero ends the walk, and the word after it is the entry point.
  put32(0);
  put32(0x40001234);
  std::vector<pendra3::BootSection> sections;
  uint32_t entry = 0;
  ASSERT_TRUE(pendra3::WalkBootImage(image, sections, &entry));
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].length, 10000u);
  // The data follows the 4-byte image header, the length word and the address word.
  EXPECT_EQ(sections[0].offset, 12u);
  EXPECT_EQ(entry, 0x40001234u);
  image.resize(image.size() - 8);  // no terminating section
  EXPECT_FALSE(pendra3::WalkBootImage(image, sections, &entry));
  // The count goes from 0x9C4 to 0x9FF, or 2559 words: 10236 bytes where 10000 follow.
  image[4] = 0xFF;  // a section longer than the image
  EXPECT_FALSE(pendra3::WalkBootImage(image, sections, &entry));
}

}  // namespace
