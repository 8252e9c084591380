// The capability walk over configuration spaces of this machine's own PCI devices (read from
// sysfs), compared with what lspci -vvv says about the same devices.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <map>
#include <algorithm>
#include <cctype>

#include "pcikmd.h"
#include "sim/pcie/config_space.h"
#include "skip_policy.h"

namespace {

// Adapts the simulator's config space to the ConfigReader signature: context must point to a
// ConfigSpace that outlives the walk, and the byte count its Read returns is passed on.
uint32_t ReadSpace(void* context, void* buffer, uint32_t offset, uint32_t length) {
  return static_cast<uint32_t>(static_cast<sim::pcie::ConfigSpace*>(context)->Read(offset, buffer, length));
}

// Empty text means the pipe failed or lspci printed nothing, since its error output is discarded.
// Lines longer than the buffer arrive in pieces and are joined again by the append.
std::string Lspci(const std::string& location) {
  std::string text;
  FILE* p = popen(("lspci -vvv -s " + location + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return text;
  char line[512];
  while (fgets(line, sizeof line, p)) text += line;
  pclose(p);
  return text;
}

TEST(ConfigWalk, MatchesLspciForThisMachinesDevices) {
  if (system("lspci >/dev/null 2>&1") != 0) ZO_SKIP_MISSING() << "lspci (pciutils) is not installed";
  DIR* dir = opendir("/sys/bus/pci/devices");
  if (dir == nullptr) ZO_SKIP_MISSING() << "no /sys/bus/pci/devices";
  int compared = 0;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name[0] == '.') continue;
    std::ifstream file("/sys/bus/pci/devices/" + name + "/config", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // An unprivileged read of sysfs ends after the 64-byte header and still passes here; lspci,
    // run as the same user, can then show no capabilities either, so the else branches below
    // apply.
    if (bytes.size() < 64) continue;
    sim::pcie::ConfigSpace space(bytes);
    const pcikmd::ConfigIdentity id = pcikmd::ReadConfigIdentity(ReadSpace, &space);
    const std::string text = Lspci(name);
    ASSERT_FALSE(text.empty()) << name;
    // Registers are little-endian: Device Control sits at offset 8 of the capability, Link Status
    // at 0x12.
    const uint16_t devctl = uint16_t(id.pcieCapability[8] | id.pcieCapability[9] << 8);
    const uint16_t linksta = uint16_t(id.pcieCapability[0x12] | id.pcieCapability[0x13] << 8);
    unsigned payload = 0, request = 0;
    const size_t ctl = text.find("DevCtl:");
    const size_t mp = ctl == std::string::npos ? ctl : text.find("MaxPayload ", ctl);
    if (mp != std::string::npos &&
        sscanf(text.c_str() + mp, "MaxPayload %u bytes, MaxReadReq %u bytes", &payload, &request) == 2) {
      // Both sizes are 3-bit codes for 128 << code: a payload field of 1 means 256 bytes, a
      // request field of 2 means 512.
      EXPECT_EQ(128u << ((devctl >> 5) & 7), payload) << name;
      EXPECT_EQ(128u << ((devctl >> 12) & 7), request) << name;
    } else {
      EXPECT_EQ(id.pcieCapability[0], 0) << name << ": a PCI Express capability lspci does not show";
    }
    const size_t sta = text.find("LnkSta:");
    char speed[16] = {};
    unsigned width = 0;
    if (sta != std::string::npos && sscanf(text.c_str() + sta, "LnkSta: Speed %15[0-9.]GT/s%*[^,], Width x%u", speed, &width) == 2) {
      static const std::map<std::string, uint32_t> codes = {{"2.5", 1}, {"5", 2}, {"8", 3}, {"16", 4}, {"32", 5}};
      // The speed is looked up as the text lspci prints, so "8" must match code 3; at() throws for
      // a speed not in the table, which fails the test.
      EXPECT_EQ(linksta & 0xFu, codes.at(speed)) << name;
      EXPECT_EQ((linksta >> 4) & 0x3Fu, width) << name;
    }
    const size_t dsn = text.find("Device Serial Number ");
    if (dsn != std::string::npos) {
      std::string hex;
      // 21 is the length of the searched label; dropping the dashes turns 00-11-22-33-44-55-66-77
      // into one 64-bit hex number.
      for (size_t i = dsn + 21; i < text.size() && (isxdigit(text[i]) || text[i] == '-'); ++i)
        if (text[i] != '-') hex += text[i];
      EXPECT_EQ(id.serialNumber, std::stoull(hex, nullptr, 16)) << name;
    } else {
      EXPECT_EQ(id.serialNumber, 0u) << name;
    }
    ++compared;
  }
  closedir(dir);
  // With nothing compared, the test reports a skip instead of an empty pass.
  if (compared == 0) ZO_SKIP_MISSING() << "no PCI device with a readable configuration space";
}

TEST(ConfigWalk, ReadsTheSimulatorsCapabilitiesAndSurvivesBrokenLists) {
  sim::pcie::LinkSettings link;
  link.serialNumber = 0xFEDCBA9876543210ull;
  sim::pcie::ConfigSpace space(sim::pcie::Identity(), link, 0xE0000000, 4);
  pcikmd::ConfigIdentity id = pcikmd::ReadConfigIdentity(ReadSpace, &space);
  EXPECT_EQ(id.pcieCapability[0], 0x10);
  EXPECT_EQ(id.serialNumber, 0xFEDCBA9876543210ull);
  // A capability list that points at itself, and an extended list that loops.
  std::vector<uint8_t> bytes(4096, 0);
  // Status bit 4 announces a capability list, and the pointer at 0x34 starts it at 0x40. The entry
  // there has ID 5, not the 0x10 of PCI Express, and names itself as next.
  bytes[6] = 0x10;
  bytes[0x34] = 0x40;
  bytes[0x40] = 0x05;
  bytes[0x41] = 0x40;
  bytes[0x100] = 0x01;
  bytes[0x103] = 0x10;  // next = 0x100
  sim::pcie::ConfigSpace looped(bytes);
  id = pcikmd::ReadConfigIdentity(ReadSpace, &looped);
  // Neither list holds the wanted ID, so the walk must both terminate and leave these fields zero.
  EXPECT_EQ(id.pcieCapability[0], 0);
  EXPECT_EQ(id.serialNumber, 0u);
}

}  // namespace
