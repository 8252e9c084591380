// The camera's standard categories and acquisition features: PixelFormat over the format register, the
// acquisition mode and commands, PayloadSize over the streaming interface's required size, TLParamsLocked.
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "sim/u3v/camera.h"

namespace sim::u3v {

namespace {

struct EnumEntry {
  const char* name;
  uint32_t value;
};

std::string hexAddress(uint64_t address) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << address;
  return s.str();
}

void intReg(std::ostringstream& x, const std::string& name, uint64_t address, int length, const char* access) {
  x << "  <IntReg Name=\"" << name << "\"><Address>" << hexAddress(address) << "</Address><Length>" << length
    << "</Length><AccessMode>" << access << "</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>"
    << "<Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n";
}

void enumeration(std::ostringstream& x, const char* name, uint64_t address, std::initializer_list<EnumEntry> entries) {
  x << "  <Enumeration Name=\"" << name << "\" NameSpace=\"Standard\">\n";
  for (const EnumEntry& e : entries)
    x << "    <EnumEntry Name=\"" << e.name << "\" NameSpace=\"Standard\"><Value>" << e.value << "</Value></EnumEntry>\n";
  x << "    <pValue>" << name << "Reg</pValue>\n  </Enumeration>\n";
  intReg(x, std::string(name) + "Reg", address, 4, "RW");
}

void command(std::ostringstream& x, const char* name, uint64_t address) {
  x << "  <Command Name=\"" << name << "\" NameSpace=\"Standard\"><pValue>" << name
    << "Reg</pValue><CommandValue>1</CommandValue></Command>\n";
  intReg(x, std::string(name) + "Reg", address, 4, "RW");
}

// The standard category of a feature name.
std::string CategoryOf(const std::string& name) {
  if (name == "Width" || name == "Height" || name.rfind("PixelFormat", 0) == 0) return "ImageFormatControl";
  if (name.rfind("Acquisition", 0) == 0 || name == "Gain") return "AcquisitionControl";
  if (name == "PayloadSize" || name == "TLParamsLocked") return "TransportLayerControl";
  return "DeviceControl";
}

}  // namespace

std::string CategoryNodes() {
  std::vector<std::string> names;
  for (const Feature& f : Features()) names.push_back(f.name);
  for (const char* name : {"PixelFormat", "PayloadSize", "AcquisitionMode", "AcquisitionStart", "AcquisitionStop",
                           "TLParamsLocked"})
    names.push_back(name);
  const char* categories[] = {"DeviceControl", "ImageFormatControl", "AcquisitionControl", "TransportLayerControl"};
  std::ostringstream x;
  x << "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
  for (const char* category : categories) x << "    <pFeature>" << category << "</pFeature>\n";
  x << "  </Category>\n";
  for (const char* category : categories) {
    x << "  <Category Name=\"" << category << "\" NameSpace=\"Standard\">\n";
    for (const std::string& name : names)
      if (CategoryOf(name) == category) x << "    <pFeature>" << name << "</pFeature>\n";
    x << "  </Category>\n";
  }
  return x.str();
}

std::string StandardFeatureNodes() {
  std::ostringstream x;
  enumeration(x, "PixelFormat", FeatureRegs::PixelFormat,
              {{"Mono8", kPixelFormatMono8}, {"RGB8", kPixelFormatRGB8}, {"BayerRG8", kPixelFormatBayerRG8}});
  enumeration(x, "AcquisitionMode", FeatureRegs::AcquisitionMode, {{"Continuous", 0}});
  command(x, "AcquisitionStart", FeatureRegs::AcquisitionStart);
  command(x, "AcquisitionStop", FeatureRegs::AcquisitionStop);
  x << "  <Integer Name=\"PayloadSize\" NameSpace=\"Standard\"><pValue>PayloadSizeReg</pValue></Integer>\n";
  intReg(x, "PayloadSizeReg", Map::SIRM + 0x08, 8, "RO");
  x << "  <Integer Name=\"TLParamsLocked\" NameSpace=\"Standard\"><pValue>TLParamsLockedReg</pValue><Min>0</Min>"
       "<Max>1</Max></Integer>\n";
  intReg(x, "TLParamsLockedReg", FeatureRegs::TLParamsLocked, 4, "RW");
  return x.str();
}

bool IsStandardFeatureWord(uint64_t address) {
  return address == FeatureRegs::AcquisitionMode || address == FeatureRegs::AcquisitionStart ||
         address == FeatureRegs::AcquisitionStop || address == FeatureRegs::TLParamsLocked;
}

}  // namespace sim::u3v
