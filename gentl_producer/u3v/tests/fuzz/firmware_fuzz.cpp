// Fuzz target: a camera's manufacturer info with its "FW" entry and a boot image's section walk from
// one input (the first line is the info text, the rest the image). Sections must stay inside the image.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pendra3_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string info = input.substr(0, newline);
  pendra3::FirmwareVersion version = pendra3::VersionFromManufacturerInfo(info);
  pendra3::IsBootProgrammerOutdated(version);
  version.Normalise();
  (void)version.ToString();
  pendra3::ParseVersionText(info);
  const size_t start = newline == std::string::npos ? size : newline + 1;
  const std::vector<uint8_t> image(data + start, data + size);
  std::vector<pendra3::BootSection> sections;
  uint32_t entry = 0;
  if (pendra3::WalkBootImage(image, sections, &entry)) {
    for (const pendra3::BootSection& s : sections)
      if (s.offset > image.size() || s.length > image.size() - s.offset) std::abort();
  }
  return 0;
}
