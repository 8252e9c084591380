// The simulated camera's features: one table gives the registers' defaults and the GenICam description.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gev_camera.h"
#include "gev_file_access.h"
#include "gev_xml_nodes.h"

namespace sim::gev {

// Describes the camera's plain registers in one table, from which come the factory values of the
// settings, the limits checked on a write and the nodes of the GenICam XML. BuildDescription first
// sorts the names of all features into categories, then writes Root, the categories and finally
// the nodes those names refer to. Most features are a pair of nodes, the feature and a register
// named after it with "Reg" appended, and other nodes refer to that register name. A name listed
// in a category therefore needs a node written under the same conditions, or the description
// points at nothing. Extension, chunk and DeviceExtras nodes join the same text through their own
// functions.
const std::vector<Feature>& Features() {
  static const std::vector<Feature> features = {
      {"Width", Camera::kFeatureBase + 0x00, "RW", 16, 4096, 640, "Width of the image in pixels"},
      {"Height", Camera::kFeatureBase + 0x04, "RW", 1, 4096, 480, "Height of the image in pixels"},
      {"ExposureTime", Camera::kFeatureBase + 0x08, "RW", 10, 1000000, 10000, "Exposure time in microseconds", true},
      {"Gain", Camera::kFeatureBase + 0x0C, "RW", 0, 48, 0, "Gain in dB", true},
      {"TestRegister", Camera::kFeatureBase + 0x10, "RW", 0, 0x7FFFFFFF, 0, "A register for tests"},
      {"DeviceTemperature", Camera::kFeatureBase + 0x14, "RO", 0, 200, 42, "Temperature of the sensor board"},
      {"GevHeartbeatTimeout", 0x0938, "RW", 500, 600000, 3000, "Heartbeat timeout in milliseconds"},
      {"PayloadSize", Camera::kPayloadSize, "RO", 0, 0x7FFFFFFF, 640 * 480, "Bytes of one image block"},
      {"TLParamsLocked", Camera::kTLParamsLocked, "RW", 0, 1, 0, "Locks the parameters that streaming needs"},
  };
  return features;
}

namespace {
// A feature whose register holds one of a few named values. BuildDescription writes the node and
// its register from it.
struct EnumFeature {
  const char* name;
  uint32_t address;
  std::vector<std::pair<const char*, uint32_t>> entries;
  const char* tooltip;
};
// The entries of PixelFormat are also the list WithinLimits accepts, so a format added here
// becomes both visible and writable.
const std::vector<EnumFeature>& Enumerations() {
  static const std::vector<EnumFeature> enumerations = {
      {"PixelFormat",
       Camera::kPixelFormat,
       {{"Mono8", Camera::kMono8}, {"RGB8", Camera::kRGB8}, {"BayerRG8", Camera::kBayerRG8}},
       "Format of the pixels of an image"},
      {"AcquisitionMode", Camera::kAcquisitionMode, {{"Continuous", 0}}, "Acquisition mode of the device"},
  };
  return enumerations;
}
}  // namespace

// A floating feature is stored as the bits of a 32-bit float, so the default exposure of 10000
// becomes 0x461C4000; other values go in unchanged.
uint32_t RegisterValue(const Feature& f) { return f.floating ? std::bit_cast<uint32_t>(float(f.value)) : f.value; }

// Judges a raw register value against the table. Rows below kFeatureBase are passed over, so their
// limits appear in the description but are not checked here.
bool WithinLimits(uint32_t address, uint32_t value) {
  for (const Feature& f : Features()) {
    if (f.address != address || address < Camera::kFeatureBase) continue;
    if (!f.floating) return value >= f.minimum && value <= f.maximum;
    const float number = std::bit_cast<float>(value);
    // The bits are read as a float before comparing. 0x461C4000 is 10000 and passes for
    // ExposureTime, while a plain integer 10000 would decode to a tiny fraction below the minimum
    // of 10. The finite check turns away NaN and infinity.
    return std::isfinite(number) && number >= float(f.minimum) && number <= float(f.maximum);
  }
  // AcquisitionMode also takes SingleFrame, which only the Torvik description offers.
  for (const EnumFeature& e : Enumerations())
    if (e.address == address && address == Camera::kPixelFormat)
      return std::any_of(e.entries.begin(), e.entries.end(), [&](const auto& entry) { return entry.second == value; });
  // An address without a rule of its own is accepted: this says nothing about whether the register
  // exists.
  return true;
}

// A maximum of 0 means that none is set. The result does not fall below the configured size: with
// a packet size of 1500, a maximum of 0 or 1400 gives 1500 and 9000 gives 9000.
uint32_t MaxPacketSize(const CameraConfig& config) {
  return config.maxPacketSize ? std::max(config.maxPacketSize, config.packetSize) : config.packetSize;
}

namespace {
// A command is started by writing 1 to its register, the CommandValue that BuildDescription gives
// all of these.
struct CommandFeature {
  const char* name;
  uint32_t address;
  const char* tooltip;
};
constexpr CommandFeature kCommands[] = {
    {"AcquisitionStart", Camera::kAcquisitionStart, "Starts the acquisition of images"},
    {"AcquisitionStop", Camera::kAcquisitionStop, "Stops the acquisition of images"},
};

struct TextFeature {
  const char* name;
  uint32_t address;
  // Size of the register in bytes, written as the node's Length.
  uint32_t length;
  const char* access;
};
// These addresses repeat kManufacturer, kModel, kDeviceVersion, kSerial and kUserName of
// gev_camera_internal.h and must stay equal to them. Only the user's name for the device can be
// written.
constexpr TextFeature kTexts[] = {
    {"DeviceVendorName", 0x0048, 32, "RO"}, {"DeviceModelName", 0x0068, 32, "RO"},
    {"DeviceVersion", 0x0088, 32, "RO"},    {"DeviceSerialNumber", 0x00D8, 16, "RO"},
    {"DeviceUserID", 0x00E8, 16, "RW"},
};
// The standard category of a feature name.
std::string CategoryOf(const std::string& name) {
  // A result must be one of the four categories BuildDescription starts with, since add looks the
  // name up there.
  if (name == "Width" || name == "Height" || name == "PixelFormat") return "ImageFormatControl";
  // rfind with position 0 is a prefix test, so AcquisitionMode, AcquisitionStart and
  // AcquisitionStop all match.
  if (name.rfind("Acquisition", 0) == 0 || name == "ExposureTime" || name == "Gain") return "AcquisitionControl";
  if (name == "PayloadSize" || name == "TLParamsLocked" || name.rfind("Gev", 0) == 0) return "TransportLayerControl";
  // Whatever no rule names ends up here, such as TestRegister or DeviceUptime.
  return "DeviceControl";
}
}  // namespace

// The features a setting and a user set hold: the camera's writable features, not the streaming lock.
bool IsSetting(const Feature& f) {
  // Read-only rows such as DeviceTemperature and PayloadSize drop out. Width, Height,
  // ExposureTime, Gain and TestRegister are settings and also get the Streamable mark.
  return std::string(f.access) == "RW" && f.address >= Camera::kFeatureBase &&
         f.address != Camera::kTLParamsLocked;
}

// Gives each setting its name, address and factory value in register form, so floats are already
// converted to bits. Order matters to whoever stores values by position, as the user sets do with
// the camera's settings.
std::vector<Setting> PlainSettings() {
  std::vector<Setting> settings;
  for (const Feature& f : Features())
    if (IsSetting(f)) settings.push_back({f.name, f.address, RegisterValue(f)});
  // PixelFormat lives in Enumerations, not in Features, so the loop above cannot find it.
  settings.push_back({"PixelFormat", Camera::kPixelFormat, Camera::kMono8});
  return settings;
}

// Turns free text into a name fit for the XML: "2D Cam-1" becomes "N2D_Cam_1", and an empty text
// becomes "N". The cast to unsigned char is needed because isalnum is undefined for negative
// values.
std::string NodeName(const std::string& text) {
  std::string name;
  for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name.insert(0, "N");
  return name;
}

// Must list what StreamChannelNodes writes for the same flag; with addressing off these are the
// packet size and the test packet.
std::vector<std::string> StreamChannelFeatureNames(bool addressing) {
  std::vector<std::string> names;
  if (addressing) names.push_back("GevSCPHostPort");
  names.insert(names.end(), {"GevSCPSPacketSize", "GevSCPSFireTestPacket"});
  if (addressing) names.insert(names.end(), {"GevSCPD", "GevSCDA"});
  return names;
}

// Stream channel 0's registers: SCP (host port in its low 16 bits), SCPS (the packet size in its low 16 bits, the
// test packet's trigger in its top bit), SCPD and SCDA. They change as the host sets the channel up, so never cached.
std::string StreamChannelNodes(const CameraConfig& config, bool addressing) {
  std::ostringstream x;
  // bits is ready-made XML that selects part of the register, either one Bit or an LSB and MSB
  // pair.
  auto masked = [&](const std::string& name, uint32_t address, const std::string& bits) {
    x << "  <MaskedIntReg Name=\"" << name << "\">\n    <Address>" << xml::Hex(address) << "</Address>\n"
      << "    <Length>4</Length>\n    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n"
      << "    <Cachable>NoCache</Cachable>\n"
      << bits << "    <Sign>Unsigned</Sign>\n"
      << "    <Endianess>BigEndian</Endianess>\n  </MaskedIntReg>\n";
  };
  // Writes only the feature; the caller must follow with a register called name + "Reg".
  auto integer = [&](const std::string& name, const char* tooltip, int64_t minimum, int64_t maximum) {
    x << "  <Integer Name=\"" << name << "\" NameSpace=\"Standard\">\n    <ToolTip>" << tooltip << "</ToolTip>\n"
      << "    <pValue>" << name << "Reg</pValue>\n    <Min>" << minimum << "</Min>\n    <Max>" << maximum
      << "</Max>\n  </Integer>\n";
  };
  // In a big-endian register GenICam counts bit 0 as the highest, so 16 to 31 are the low half: a
  // register value of 0x400005DC reads as 1500.
  const std::string lowHalf = "    <LSB>31</LSB>\n    <MSB>16</MSB>\n";
  if (addressing) {
    integer("GevSCPHostPort", "UDP port of the host that receives the stream", 0, 65535);
    masked("GevSCPHostPortReg", 0x0D00, lowHalf);
  }
  // The lower limit is 576 unless the configured size is smaller still, which keeps that size
  // inside the range.
  integer("GevSCPSPacketSize", "Size of the stream packets in bytes (IP packet size)",
          std::min<uint32_t>(576, config.packetSize), MaxPacketSize(config));
  masked("GevSCPSPacketSizeReg", 0x0D04, lowHalf);
  x << "  <Boolean Name=\"GevSCPSFireTestPacket\" NameSpace=\"Standard\">\n    <ToolTip>Sends one test packet of "
       "GevSCPSPacketSize bytes, with do not fragment</ToolTip>\n    <pValue>GevSCPSFireTestPacketReg</pValue>\n"
       "    <OnValue>1</OnValue>\n    <OffValue>0</OffValue>\n  </Boolean>\n";
  // Bit 0 is the top bit in this numbering. The feature shares its register with the packet size,
  // so both masks must leave each other's bits alone.
  masked("GevSCPSFireTestPacketReg", 0x0D04, "    <Bit>0</Bit>\n");
  if (addressing) {
    integer("GevSCPD", "Delay between the stream packets in time stamp ticks", 0, 0xFFFFFFFF);
    x << xml::IntReg("GevSCPDReg", 0x0D08, "RW", true);
    integer("GevSCDA", "IP address of the stream's destination", 0, 0xFFFFFFFF);
    x << xml::IntReg("GevSCDAReg", 0x0D18, "RW", true);
  }
  return x.str();
}

void AddExtensionCategories(const Extension& extension,
                            std::vector<std::pair<std::string, std::vector<std::string>>>& categories) {
  // Adds the extension's features behind those already in a category, and appends a category at
  // the end if the name is new.
  for (const auto& entry : extension.CategoryFeatures()) {
    const std::string& category = entry.first;
    auto it = std::find_if(categories.begin(), categories.end(), [&](const auto& c) { return c.first == category; });
    // The iterator has to be taken from insert, since growing the vector may invalidate the one
    // found before.
    if (it == categories.end()) it = categories.insert(categories.end(), {category, {}});
    it->second.push_back(entry.second);
  }
}

// Vendor and model pass through NodeName because they stand as names in the root element; the raw
// texts may hold spaces or signs.
std::string BuildDescription(const CameraConfig& config) {
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    << "<RegisterDescription ModelName=\"" << NodeName(config.model) << "\" VendorName=\"" << NodeName(config.vendor)
    << "\" ToolTip=\"The simulated GigE Vision camera\" StandardNameSpace=\"GEV\" SchemaMajorVersion=\"1\" "
       "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" "
       "SubMinorVersion=\"0\" ProductGuid=\"6A0E3B52-1D7C-4E98-A2F4-5B3C9D8E1F27\" "
       "VersionGuid=\"C4D1E2F3-8A9B-4C5D-9E0F-1A2B3C4D5E6F\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
       "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n";
  // Root holds the standard categories; every feature sits in the category its name belongs to.
  std::vector<std::pair<std::string, std::vector<std::string>>> categories = {
      {"DeviceControl", {}}, {"ImageFormatControl", {}}, {"AcquisitionControl", {}}, {"TransportLayerControl", {}}};
  // Puts a name into the list of its category. Members are later written in the order of these
  // calls.
  auto add = [&](const std::string& name) {
    for (auto& [category, members] : categories)
      if (category == CategoryOf(name)) members.push_back(name);
  };
  for (const TextFeature& t : kTexts) add(t.name);
  for (const Feature& f : Features()) add(f.name);
  for (const EnumFeature& e : Enumerations()) add(e.name);
  for (const CommandFeature& c : kCommands) add(c.name);
  // The flag must be the same as in the StreamChannelNodes call below, so that the names listed
  // here have nodes.
  for (const std::string& name : StreamChannelFeatureNames(false)) add(name);
  if (config.chunkFeatures)
    for (const std::string& name : ExtraFeatureNames()) add(name);
  // Both categories must exist before the next loop, which fills only those it finds.
  categories.push_back({"FileAccessControl", {}});
  categories.push_back({"UserSetControl", {}});
  for (const auto& [name, category] : DeviceExtras::FeatureCategories())
    for (auto& [c, members] : categories)
      if (category == c) members.push_back(name);
  // Runs last, so an extension can join any category above as well as open its own.
  if (config.extension) AddExtensionCategories(*config.extension, categories);
  x << "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
  for (const auto& category : categories) x << "    <pFeature>" << category.first << "</pFeature>\n";
  // Root only refers to the chunk category; its node is written with the chunk nodes further down.
  if (config.chunkFeatures) x << "    " << ChunkFeatureNames();
  x << "  </Category>\n";
  for (const auto& [category, members] : categories) {
    x << "  <Category Name=\"" << category << "\" NameSpace=\"Standard\">\n";
    for (const std::string& m : members) x << "    <pFeature>" << m << "</pFeature>\n";
    x << "  </Category>\n";
  }
  auto hex = [](uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return std::string(text);
  };
  // Loading a user set rewrites the registers of the settings (and so the payload size).
  const std::string byUserSetLoad = "    <pInvalidator>UserSetLoadReg</pInvalidator>\n";
  // With setting true the register names UserSetLoadReg as its invalidator: without that, a client
  // would go on showing cached values after a load had changed them.
  auto intReg = [&](const std::string& name, uint32_t address, const char* access, bool setting = false) {
    x << "  <IntReg Name=\"" << name << "\">\n"
      << "    <Address>" << hex(address) << "</Address>\n    <Length>4</Length>\n"
      << "    <AccessMode>" << access << "</AccessMode>\n    <pPort>Device</pPort>\n"
      << (setting ? byUserSetLoad : "")
      << "    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n  </IntReg>\n";
  };
  for (const EnumFeature& e : Enumerations()) {
    x << "  <Enumeration Name=\"" << e.name << "\" NameSpace=\"Standard\">\n"
      << "    <ToolTip>" << e.tooltip << "</ToolTip>\n"
      << (e.address == Camera::kPixelFormat ? "    <Streamable>Yes</Streamable>\n" : "");
    for (const auto& [entry, value] : e.entries)
      x << "    <EnumEntry Name=\"" << entry << "\" NameSpace=\"Standard\">\n      <Value>" << value
        << "</Value>\n    </EnumEntry>\n";
    x << "    <pValue>" << e.name << "Reg</pValue>\n  </Enumeration>\n";
    // Of the enumerations only PixelFormat is a setting, so only its register is refreshed by a
    // user set load.
    intReg(std::string(e.name) + "Reg", e.address, "RW", e.address == Camera::kPixelFormat);
  }
  for (const CommandFeature& c : kCommands) {
    x << "  <Command Name=\"" << c.name << "\" NameSpace=\"Standard\">\n"
      << "    <ToolTip>" << c.tooltip << "</ToolTip>\n"
      << "    <pValue>" << c.name << "Reg</pValue>\n    <CommandValue>1</CommandValue>\n  </Command>\n";
    intReg(std::string(c.name) + "Reg", c.address, "RW");
  }
  // A StringReg is feature and register in one node, so these have no "Reg" partner.
  for (const TextFeature& t : kTexts) {
    char address[16];
    std::snprintf(address, sizeof(address), "0x%x", t.address);
    x << "  <StringReg Name=\"" << t.name << "\" NameSpace=\"Standard\">\n"
      << "    <Address>" << address << "</Address>\n    <Length>" << t.length << "</Length>\n"
      << "    <AccessMode>" << t.access << "</AccessMode>\n    <pPort>Device</pPort>\n  </StringReg>\n";
  }
  // Writes the feature with its limits, then the register it points to. Float features get a
  // FloatReg, which takes no Sign element.
  for (const Feature& f : Features()) {
    const char* kind = f.floating ? "Float" : "Integer";
    x << "  <" << kind << " Name=\"" << f.name << "\" NameSpace=\"Standard\">\n"
      << "    <ToolTip>" << f.tooltip << "</ToolTip>\n"
      << (IsSetting(f) ? "    <Streamable>Yes</Streamable>\n" : "") << "    <pValue>" << f.name << "Reg</pValue>\n"
      << "    <Min>" << f.minimum << "</Min>\n    <Max>" << f.maximum << "</Max>\n  </" << kind << ">\n"
      << "  <" << (f.floating ? "FloatReg" : "IntReg") << " Name=\"" << f.name << "Reg\">\n"
      << "    <Address>" << xml::Hex(f.address) << "</Address>\n    <Length>4</Length>\n"
      << "    <AccessMode>" << f.access << "</AccessMode>\n    <pPort>Device</pPort>\n"
      << (config.chunkFeatures ? InvalidatorsOf(f.name) : std::string())
      << (IsSetting(f) || f.address == Camera::kPayloadSize ? byUserSetLoad : "")
      << (f.floating ? "" : "    <Sign>Unsigned</Sign>\n") << "    <Endianess>BigEndian</Endianess>\n  </"
      << (f.floating ? "FloatReg" : "IntReg") << ">\n";
  }
  x << StreamChannelNodes(config, false);
  if (config.chunkFeatures) x << ChunkFeatureNodes();
  DeviceExtras::AppendDescription(x, config.defectivePixelCapacity);
  if (config.extension) x << config.extension->DescriptionNodes();
  // The port that the registers name in pPort; through it a client reaches the camera's memory.
  x << "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
  return x.str();
}

}  // namespace sim::gev
