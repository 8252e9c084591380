// EEPROM areas and the FX2 firmware: paced writes, C2 images written and verified, RAM loads, Intel HEX.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fx2_eeprom.h"
#include "intel_hex.h"
#include "product_data.h"
#include "usb2_sim_fixture.h"
#include "skip_policy.h"

namespace {

using usb2test::SimCamera;

// Checks the path of firmware from HEX text to a booting camera, and the EEPROM accesses it rests
// on. The parser tests collect the blocks that ParseIntelHex hands to its callback and compare
// them with expected values or with a reference script. The camera tests write through CZoUsb or
// the bare EEPROM functions and then look at the simulated EEPROM itself. Refusals are checked by
// an unchanged write count or content, and new firmware by a power cycle. The last test covers
// images read from files.
struct Block {
  uint32_t address;
  bool external;
  std::vector<uint8_t> data;
};

// Copies each block, so that the data outlasts the callback. The result is the parser's own code;
// blocks handed over before an error stay in the vector.
int parse(const std::string& text, std::vector<Block>& blocks) {
  HexImageReader r(text.data(), text.size());
  return ParseIntelHex(r, Fx2IsExternalRam, [&](uint32_t a, bool ext, const uint8_t* d, uint32_t n) {
    blocks.push_back({a, ext, std::vector<uint8_t>(d, d + n)});
    return 0;
  });
}

// Builds one HEX record whose bytes, checksum included, add up to 0 modulo 256. For address 0x0100
// and the single byte 1 the sum is 1 + 1 + 0 + 0 + 1 = 3, the checksum is FD and the record is
// ":0101000001FD". The last mask turns 0x100 into 00 when the sum is already 0.
std::string rec(uint16_t address, std::vector<uint8_t> data, uint8_t type = 0) {
  char b[16];
  unsigned sum = static_cast<unsigned>(data.size() + (address >> 8) + (address & 0xFF) + type);
  std::snprintf(b, sizeof b, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string s = b;
  for (uint8_t x : data) {
    std::snprintf(b, sizeof b, "%02X", x);
    s += b;
    sum += x;
  }
  std::snprintf(b, sizeof b, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return s + b;
}

const std::string kEof = ":00000001FF\n";

// ---- Intel HEX

TEST(IntelHex, AdjacentRecordsFormOneBlockAndEveryRuleHasItsCode) {
  std::vector<uint8_t> sixteen(16, 0xAB);
  std::vector<Block> blocks;
  // The second record starts at 0x10, where the first ends, so both become one block of 32 bytes.
  // The gap before 0x0100 starts a new one.
  ASSERT_EQ(parse(rec(0x0000, sixteen) + rec(0x0010, sixteen) + rec(0x0100, {1}) + kEof, blocks), 0);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].address, 0u);
  EXPECT_EQ(blocks[0].data.size(), 32u);
  EXPECT_EQ(blocks[1].address, 0x100u);

  struct Case {
    std::string text;
    int result;
  } cases[] = {
      {"# comment\n" + rec(0, {1, 2}) + kEof, 0},
      {rec(0, {1, 2}), 0},  // no end record: the last block is still handed over
      {rec(0, {1}) + rec(0, {}, 4) + kEof, hexUnsupportedRecord},
      {"00000001FF\n", hexNoColon},
      {":0300000001\n", hexLineTooShort},
      {":0100000001FF\n", hexBadChecksum},
      {":01000000GG00\n", hexBadChecksum},
      {":" + std::string(600, '0') + "\n", hexLineTooLong},
  };
  for (const Case& c : cases) {
    std::vector<Block> b;
    EXPECT_EQ(parse(c.text, b), c.result) << c.text;
  }
}

TEST(IntelHex, BlocksStopAt1023BytesAndExternalRamIsMarked) {
  std::string text;
  // 35 records cover 1120 bytes without a gap. The first block takes 31 of them, as 992 + 32 =
  // 1024 is over the limit, the second the other 4, and the byte at 0x2000 gets its own block.
  for (uint16_t a = 0; a < 1100; a += 32) text += rec(a, std::vector<uint8_t>(32, 7));
  text += rec(0x2000, {1});
  std::vector<Block> blocks;
  ASSERT_EQ(parse(text, blocks), 0);
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].data.size(), 992u);  // 31 records; a 32nd would pass 1023
  EXPECT_FALSE(blocks[0].external);
  EXPECT_TRUE(blocks.back().external);
  // The whole range counts, not just its start: two bytes from 0x1FFF reach 0x2000, which is
  // external.
  EXPECT_TRUE(Fx2IsExternalRam(0x1FFF, 2));
  EXPECT_FALSE(Fx2IsExternalRam(0xE000, 0x200));
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(IntelHex, AgreesWithAnIndependentReaderOnGeneratedFiles) {
  // The process ID in the name keeps test runs at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("zo_hex_" + std::to_string(getpid()));
  std::string cmd = "python3 " + std::string(ZO_HEX_REFERENCE) + " " + dir.string() + " 60 7";
  if (std::system(cmd.c_str()) != 0) ZO_SKIP_MISSING() << "python3 is not available: " << cmd;
  int checked = 0;
  for (int k = 0; k < 60; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", k);
    std::string text = readAll(dir / (std::string(name) + ".hex"));
    std::string expected = readAll(dir / (std::string(name) + ".mem"));
    // The map sorts by address and lets a later byte replace an earlier one, so the listing does
    // not depend on how the parser cuts its blocks.
    std::map<uint32_t, uint8_t> memory;
    HexImageReader r(text.data(), text.size());
    int result = ParseIntelHex(r, {}, [&](uint32_t a, bool, const uint8_t* d, uint32_t n) {
      for (uint32_t i = 0; i < n; ++i) memory[a + i] = d[i];
      return 0;
    });
    // The reference marks a file with a damaged record by this text instead of a memory listing.
    if (expected == "bad\n") {
      EXPECT_EQ(result, hexBadChecksum) << name;
      continue;
    }
    ASSERT_EQ(result, 0) << name;
    std::ostringstream ours;
    for (auto& [a, v] : memory) ours << std::hex << a << " " << int(v) << "\n";
    EXPECT_EQ(ours.str(), expected) << name;
    ++checked;
  }
  // Files marked bad are not counted, so at least 31 of the 60 must have been compared byte by
  // byte.
  EXPECT_GT(checked, 30);
  std::filesystem::remove_all(dir);
}

// ---- EEPROM

TEST_F(SimCamera, PagedWritesLandWhereTheyBelongAndAreVerified) {
  zo::CZoUsb& usb = open();
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  // The bare EEPROM functions take the raw device, so the test holds the device lock around them.
  std::lock_guard<std::recursive_mutex> g(usb.deviceLock());
  // 8150..8189 crosses the page boundary at 8160; a write across it would wrap within the page.
  ASSERT_EQ(Fx2EepromWrite(usb.usbDevice(), 8150, data.data(), 40, false), 0);
  auto e = m_cam->Eeprom();
  EXPECT_EQ(std::vector<uint8_t>(e.begin() + 8150, e.begin() + 8190), data);
  // One flipped bit makes the buffer differ from the EEPROM, and the verify-only call reports it
  // with -9.
  data[3] ^= 1;
  EXPECT_EQ(Fx2EepromWrite(usb.usbDevice(), 8150, data.data(), 40, true), -9);
  // Three refusals with their own codes: an unknown area, two bytes for the one-byte device ID,
  // and no device.
  EXPECT_EQ(Fx2EepromAreaAccess(usb.usbDevice(), 9, data.data(), 1, false), -1);
  EXPECT_EQ(Fx2EepromAreaAccess(usb.usbDevice(), eaDeviceID, data.data(), 2, false), -2);
  EXPECT_EQ(Fx2EepromAreaAccess(nullptr, eaDeviceID, data.data(), 1, false), -3);
}

TEST_F(SimCamera, SerialIsCutToElevenCharacters) {
  zo::CZoUsb& usb = open();
  ASSERT_EQ(usb.set_serial_and_type("ABCDEFGHIJKLM", 0x3C), 0);
  auto e = m_cam->Eeprom();
  // Reading up to the terminator gives exactly 11 characters, so a zero follows the cut text in
  // the EEPROM.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e[8160])), "ABCDEFGHIJK");
  EXPECT_EQ(e[0], 0xC0);
}

TEST_F(SimCamera, FirmwareIsWrittenVerifiedAndBootsWithItsConfigByte) {
  zo::CZoUsb& usb = open();
  ASSERT_EQ(usb.loadFirmwareHexEep(51, false), 0);
  auto e = m_cam->Eeprom();
  EXPECT_EQ(e[0], 0xC2);
  // Byte 7 is the config byte, and it belongs to the version: 0x00 for 51, 0x40 for 52.
  EXPECT_EQ(e[7], 0x00);
  EXPECT_EQ(usb.loadFirmwareHexEep(51, true), 0);
  ASSERT_EQ(usb.loadFirmwareHexEep(52, false), 0);
  EXPECT_EQ(m_cam->Eeprom()[7], 0x40);
  // Verify-only writes nothing; a mismatch is reported and the camera keeps booting.
  size_t writes = m_cam->EepromWrites();
  EXPECT_LT(usb.loadFirmwareHexEep(51, true), 0);  // the record writer reports the mismatch
  EXPECT_EQ(m_cam->EepromWrites(), writes);
  EXPECT_EQ(m_cam->Eeprom()[0], 0xC2);
  // There is no image for version 48, so the call ends before it writes.
  EXPECT_EQ(usb.loadFirmwareHexEep(48, false), -1);
  EXPECT_EQ(m_cam->EepromWrites(), writes);
  // The new image runs after the next power-up.
  usb.enable(0);
  m_cam->Unplug();
  m_cam->PlugIn();
  EXPECT_EQ(m_cam->FirmwareVersion(), 52);
}

TEST_F(SimCamera, CorruptOrOversizedImagesAreRefusedBeforeAnyWrite) {
  zo::CZoUsb& usb = open();
  std::string image = Fx2StandInFirmware(50);
  std::string corrupt = image;
  // The colon, length, address and type take nine characters, so offset 12 is the fourth data
  // digit.
  corrupt[corrupt.find(":06008000") + 12] ^= 1;  // a data digit: the checksum no longer matches
  std::string external = rec(0x0000, {1}) + rec(0x3000, {2}) + kEof;
  std::string big;
  // 0x1F00 is 7936 bytes of code, which would run over the user data at 7000.
  for (uint32_t a = 0; a < 0x1F00; a += 32) big += rec(static_cast<uint16_t>(a), std::vector<uint8_t>(32, 0x77));
  // Only comments, empty data records and the end record: nothing that would boot.
  std::string empty = "# no code\r\n" + rec(0x0000, {}) + rec(0x0100, {}) + kEof;
  std::string nothing;
  m_cam->SetEeprom(7000, {0x42, 0x42, 0x32, 0xC2});  // user data must survive
  // The whole EEPROM is compared as well as the write count, so the user-data bytes set just
  // before are covered.
  const auto before = m_cam->Eeprom();
  const size_t writes = m_cam->EepromWrites();
  std::lock_guard<std::recursive_mutex> g(usb.deviceLock());
  for (const std::string* text : {&corrupt, &external, &big, &empty, &nothing}) {
    HexImageReader r(text->data(), text->size());
    EXPECT_LT(Fx2LoadEepromImage(usb.usbDevice(), r, "fx2", 0, false), 0);
  }
  HexImageReader r(image.data(), image.size());
  // The image is good this time; only the unknown chip name "fx3" leads to the refusal.
  EXPECT_EQ(Fx2LoadEepromImage(usb.usbDevice(), r, "fx3", 0, false), -1);
  EXPECT_EQ(m_cam->EepromWrites(), writes);
  EXPECT_EQ(m_cam->Eeprom(), before);
}

// A real camera's FX2 images are product data: "zopdfx2_<version>.hex" in the directory the FPGA images come
// from (ZO_USB2_FPGA_DIR, else beside the library), taken only at the product's size and as a HEX image with
// code; the simulated bus keeps its stand-ins.
TEST(Fx2FirmwareFiles, AreFoundWhereTheFpgaImagesAreAndCheckedBeforeUse) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zo_fx2_files_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("ZO_USB2_FPGA_DIR", dir.c_str(), 1);
  EXPECT_EQ(zo::UsbProductDataDir(), dir.string());
  const Fx2FirmwareFile row = Fx2FirmwareFiles().back();
  ASSERT_EQ(row.version, 53u);
  const std::filesystem::path file = dir / Fx2FirmwareFileName(53);
  EXPECT_EQ(file.filename(), "zopdfx2_53.hex");
  // A HEX image of the product's size: the stand-in, filled up with a comment line.
  std::string image = Fx2StandInFirmware(53);
  std::string fill;
  while (image.size() + fill.size() + 80 < row.size) fill += "# " + std::string(76, '-') + "\r\n";
  // The last comment line makes up the exact rest: its "# " and line end are 4 characters, so that
  // many fewer dashes are used.
  fill += "# " + std::string(row.size - image.size() - fill.size() - 4, '-') + "\r\n";
  image = fill + image;
  ASSERT_EQ(image.size(), row.size);
  // "longer" is wrong by a single byte, while "noHex" has the right size and can only fail on its
  // content.
  std::string longer = image + "\n", noHex = std::string(row.size, 'x');
  auto write = [&](const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  std::string text, error;
  write(image);
  ASSERT_TRUE(Fx2ReadFirmwareFile(zo::UsbProductDataDir(), 53, text, error)) << error;
  EXPECT_EQ(text, image);
  struct Case {
    const char* what;
    const std::string* bytes;  // null: no file
  } cases[] = {{"missing", nullptr}, {"longer", &longer}, {"no HEX text", &noHex}};
  for (const Case& c : cases) {
    // The file of the case before is removed first, so that the case without bytes really finds
    // none.
    std::filesystem::remove(file);
    if (c.bytes) write(*c.bytes);
    EXPECT_FALSE(Fx2ReadFirmwareFile(dir.string(), 53, text, error)) << c.what;
    // The message must name the full path in quotes. The text must come back empty too, although
    // it held the good image after the first read.
    EXPECT_NE(error.find("'" + file.string() + "'"), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(text.empty()) << c.what;
  }
  EXPECT_FALSE(Fx2ReadFirmwareFile(dir.string(), 48, text, error));
  unsetenv("ZO_USB2_FPGA_DIR");
  std::filesystem::remove_all(dir);
  // This process runs on the simulated bus: its table holds the stand-ins and misses no file.
  EXPECT_EQ(Fx2FirmwareTable().size(), 5u);
  EXPECT_TRUE(Fx2FirmwareTableProblems().empty());
}

}  // namespace
