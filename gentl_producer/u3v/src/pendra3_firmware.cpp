// Firmware versions and images of the maker's USB3 cameras.
#include "pendra3_firmware.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "frame.h"

namespace pendra3 {

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream s(text);
  while (std::getline(s, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

bool number(const std::string& text, int* value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::atoi(text.c_str());
  return true;
}

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

bool FirmwareVersion::operator<(const FirmwareVersion& o) const {
  return std::tie(major, minor, subminor, build) < std::tie(o.major, o.minor, o.subminor, o.build);
}

std::string FirmwareVersion::ToString() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(subminor) + "." + std::to_string(build);
}

bool FirmwareVersion::Normalise() {
  if (major != 0) return false;
  major = build;
  build = 0;
  return true;
}

FirmwareVersion ParseVersion(const std::string& text) {
  const std::vector<std::string> parts = split(text, '.');
  FirmwareVersion v;
  int f[4];
  if (parts.size() != 4) return v;
  for (int i = 0; i < 4; ++i)
    if (!number(parts[i], &f[i])) return v;
  return FirmwareVersion{f[0], f[1], f[2], f[3]};
}

FirmwareVersion ParseVersionText(const std::string& text) {
  const std::vector<std::string> parts = split(text, '-');
  return parts.size() == 2 ? ParseVersion(parts[1]) : FirmwareVersion{};
}

FirmwareVersion VersionFromManufacturerInfo(const std::string& info) {
  for (const std::string& entry : split(info, ';')) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos && entry.substr(0, eq) == "FW") return ParseVersion(entry.substr(eq + 1));
  }
  return FirmwareVersion{};
}

bool IsBootProgrammerOutdated(FirmwareVersion version) {
  if (version == FirmwareVersion{1, 0, 0, 0}) return true;
  const bool normalised = version.Normalise();
  return normalised && version < FirmwareVersion{2, 21, 829, 0};
}

bool LoadImage(const char* versionText, size_t expectedSize, std::vector<uint8_t>& image, std::string& error) {
  namespace fs = std::filesystem;
  const char* configured = std::getenv("ZO_U3V_FIRMWARE_DIR");
  const fs::path dir = configured && *configured ? fs::path(configured) : fs::path(GenTL::OwnModulePath()).parent_path();
  const fs::path file = dir / (std::string(versionText) + ".img");
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "the image file '" + file.string() + "' cannot be read";
    return false;
  }
  image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (image.size() != expectedSize) {
    error = "the image file '" + file.string() + "' holds " + std::to_string(image.size()) + " bytes instead of " +
            std::to_string(expectedSize);
    image.clear();
    return false;
  }
  return true;
}

bool WalkBootImage(const std::vector<uint8_t>& image, std::vector<BootSection>& sections, uint32_t* entry) {
  sections.clear();
  size_t at = 4;
  while (at + 8 <= image.size()) {
    const uint64_t words = le32(image.data() + at);
    const uint32_t address = le32(image.data() + at + 4);
    at += 8;
    if (words == 0) {
      *entry = address;
      return true;
    }
    if (words * 4 > image.size() - at) return false;
    sections.push_back({address, at, static_cast<size_t>(words * 4)});
    at += static_cast<size_t>(words * 4);
  }
  return false;
}

}  // namespace pendra3
