// Description elements of a personality's features: value nodes over big-endian 32-bit registers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sim::gev::xml {

inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// A 32-bit register; NoCache where the extension banks it by a selector or changes it by itself.
inline std::string IntReg(const std::string& name, uint32_t address, const char* access, bool noCache) {
  std::ostringstream x;
  x << "  <IntReg Name=\"" << name << "\">\n    <Address>" << Hex(address) << "</Address>\n    <Length>4</Length>\n"
    << "    <AccessMode>" << access << "</AccessMode>\n    <pPort>Device</pPort>\n"
    << (noCache ? "    <Cachable>NoCache</Cachable>\n" : "")
    << "    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n  </IntReg>\n";
  return x.str();
}

inline std::string Selected(const std::vector<std::string>& selected) {
  std::string x;
  for (const std::string& s : selected) x += "    <pSelected>" + s + "</pSelected>\n";
  return x;
}

inline std::string Integer(const std::string& name, uint32_t address, const char* access, int64_t minimum,
                           int64_t maximum, bool noCache = false, const std::vector<std::string>& selected = {}) {
  std::ostringstream x;
  x << "  <Integer Name=\"" << name << "\">\n    <pValue>" << name << "Reg</pValue>\n"
    << "    <Min>" << minimum << "</Min>\n    <Max>" << maximum << "</Max>\n"
    << Selected(selected) << "  </Integer>\n"
    << IntReg(name + "Reg", address, access, noCache);
  return x.str();
}

inline std::string Boolean(const std::string& name, uint32_t address, bool noCache = false) {
  return "  <Boolean Name=\"" + name + "\">\n    <pValue>" + name + "Reg</pValue>\n    <OnValue>1</OnValue>\n" +
         "    <OffValue>0</OffValue>\n  </Boolean>\n" + IntReg(name + "Reg", address, "RW", noCache);
}

inline std::string Enumeration(const std::string& name, uint32_t address, const char* access,
                               const std::vector<std::pair<std::string, int64_t>>& entries, bool noCache = false,
                               const std::vector<std::string>& selected = {}) {
  std::ostringstream x;
  x << "  <Enumeration Name=\"" << name << "\">\n";
  for (const auto& [entry, value] : entries)
    x << "    <EnumEntry Name=\"" << entry << "\">\n      <Value>" << value << "</Value>\n    </EnumEntry>\n";
  x << "    <pValue>" << name << "Reg</pValue>\n"
    << Selected(selected) << "  </Enumeration>\n"
    << IntReg(name + "Reg", address, access, noCache);
  return x.str();
}

// A command that reads back 0 once done (its register is never cached).
inline std::string Command(const std::string& name, uint32_t address, const char* access = "RW") {
  return "  <Command Name=\"" + name + "\">\n    <pValue>" + name + "Reg</pValue>\n" +
         "    <CommandValue>1</CommandValue>\n  </Command>\n" + IntReg(name + "Reg", address, access, true);
}

inline std::string Register(const std::string& name, uint32_t address, uint32_t length, bool noCache = true) {
  std::ostringstream x;
  x << "  <Register Name=\"" << name << "\">\n    <Address>" << Hex(address) << "</Address>\n    <Length>" << length
    << "</Length>\n    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n"
    << (noCache ? "    <Cachable>NoCache</Cachable>\n" : "") << "  </Register>\n";
  return x.str();
}

inline std::string StringReg(const std::string& name, uint32_t address, uint32_t length, const char* access) {
  std::ostringstream x;
  x << "  <StringReg Name=\"" << name << "\">\n    <Address>" << Hex(address) << "</Address>\n    <Length>" << length
    << "</Length>\n    <AccessMode>" << access << "</AccessMode>\n    <pPort>Device</pPort>\n  </StringReg>\n";
  return x.str();
}

}  // namespace sim::gev::xml
