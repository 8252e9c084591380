// sim/gev: the Torvik personality. One table gives the registers, their defaults and the GenICam
// description; the camera refuses an AOI beyond the sensor and, with the FrameStart trigger on,
// sends a block only for a trigger (a line edge from the test, or TriggerSoftware).
#include "gev_torvik.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gev_file_access.h"

namespace sim::gev {

namespace {

// Turns one static table into a register map, power-up words, a settings list and GenICam XML,
// then makes the registers react like a camera's. Names and addresses convert both ways through
// the table, so the XML, the settings and the device model agree on where a feature lives.
// InitTorvik fills the registers; TorvikWriteStatus judges a write beforehand, and
// TorvikAfterWrite, which reads the stored value, applies its consequences. Software triggers and
// line edges raise a shared counter that TorvikFrameDue uses up, one per frame. The last four
// methods take m_lock themselves; the earlier ones rely on the caller holding it.
enum class Kind { Int, Float, Enum, Bool, Command };

// One row per feature. The description takes minimum and maximum from Int and Float rows alone; an
// Enum row leaves them 0 and gives its choices in entries.
struct TorvikFeature {
  const char* name;
  Kind kind;
  uint32_t offset;       // from kTorvikBase; a feature behind a selector has 16 registers from here
  const char* access;    // "RW" or "RO"
  // For an enumeration, value is the entry's number, not its position: ExposureMode starts with 1,
  // which is Timed, its first entry.
  double minimum, maximum, value;
  const char* selector;  // the selector enumeration, or nullptr
  // For a selector these numbers also pick the register slot, so they must stay within 0 to 15.
  std::vector<std::pair<const char*, int64_t>> entries;
  const char* category;
  // Reaches the XML only when above 1; OffsetX moves in steps of 8.
  int64_t increment = 1;
};

// The table's registers start 0x1000 above the plain camera's feature registers, where Width and
// Height stay.
constexpr uint32_t kTorvikBase = Camera::kFeatureBase + 0x1000;
constexpr uint32_t kWidth = Camera::kFeatureBase + 0x00;
constexpr uint32_t kHeight = Camera::kFeatureBase + 0x04;
constexpr int64_t kSensorWidth = 1024, kSensorHeight = 768;

// Built at the first call and kept until the program ends, so the pointers that Find returns stay
// valid. Row order is also the order of the features within their categories.
const std::vector<TorvikFeature>& Table() {
  // A row with a selector takes 64 bytes, any other 4, and no two may overlap, because address
  // lookups stop at the first row that fits. Gain at 0x040 fills the space up to 0x07F, so the
  // next row after it starts at 0x080.
  static const std::vector<TorvikFeature> table = {
      {"SensorWidth", Kind::Int, 0x000, "RO", 0, 65535, kSensorWidth, nullptr, {}, "DeviceControl"},
      {"SensorHeight", Kind::Int, 0x004, "RO", 0, 65535, kSensorHeight, nullptr, {}, "DeviceControl"},
      {"WidthMax", Kind::Int, 0x008, "RO", 0, 65535, kSensorWidth, nullptr, {}, "ImageFormatControl"},
      {"HeightMax", Kind::Int, 0x00C, "RO", 0, 65535, kSensorHeight, nullptr, {}, "ImageFormatControl"},
      {"OffsetX", Kind::Int, 0x010, "RW", 0, kSensorWidth - 8, 0, nullptr, {}, "ImageFormatControl", 8},
      {"OffsetY", Kind::Int, 0x014, "RW", 0, kSensorHeight - 1, 0, nullptr, {}, "ImageFormatControl"},
      {"BinningHorizontal", Kind::Int, 0x018, "RW", 1, 4, 1, nullptr, {}, "ImageFormatControl"},
      {"BinningVertical", Kind::Int, 0x01C, "RW", 1, 2, 1, nullptr, {}, "ImageFormatControl"},
      {"TestImageSelector", Kind::Enum, 0x020, "RW", 0, 0, 0, nullptr,
       {{"Off", 0}, {"GreyHorizontalRamp", 1}, {"GreyVerticalRamp", 2}}, "ImageFormatControl"},
      {"GainSelector", Kind::Enum, 0x024, "RW", 0, 0, 1, nullptr,
       {{"DigitalBlue", 0}, {"DigitalRed", 1}, {"DigitalGreen", 2}}, "AnalogControl"},
      {"Gain", Kind::Float, 0x040, "RW", 0, 24, 0, "GainSelector", {}, "AnalogControl"},
      {"GainAuto", Kind::Enum, 0x028, "RW", 0, 0, 0, nullptr, {{"Off", 0}, {"Continuous", 2}}, "AnalogControl"},
      {"BlackLevel", Kind::Float, 0x02C, "RW", 0, 255, 0, nullptr, {}, "AnalogControl"},
      {"ExposureAuto", Kind::Enum, 0x030, "RW", 0, 0, 0, nullptr, {{"Off", 0}, {"Continuous", 2}},
       "AcquisitionControl"},
      {"ExposureTime", Kind::Float, 0x034, "RW", 10, 1000000, 10000, nullptr, {}, "AcquisitionControl"},
      {"ExposureMode", Kind::Enum, 0x038, "RW", 0, 0, 1, nullptr, {{"Timed", 1}, {"TriggerWidth", 2}},
       "AcquisitionControl"},
      {"AcquisitionFrameRate", Kind::Float, 0x03C, "RW", 1, 100, 30, nullptr, {}, "AcquisitionControl"},
      {"zoDeviceClockFrequency", Kind::Enum, 0x080, "RW", 0, 0, 40000, nullptr,
       {{"kHz_40000", 40000}, {"kHz_80000", 80000}}, "DeviceControl"},
      {"TriggerSelector", Kind::Enum, 0x084, "RW", 0, 0, 0, nullptr, {{"FrameStart", 0}, {"FrameBurstStart", 1}},
       "AcquisitionControl"},
      {"TriggerMode", Kind::Enum, 0x100, "RW", 0, 0, 0, "TriggerSelector", {{"Off", 0}, {"On", 1}},
       "AcquisitionControl"},
      {"TriggerSource", Kind::Enum, 0x140, "RW", 0, 0, 0, "TriggerSelector",
       {{"Line0", 0}, {"Line1", 1}, {"Software", 4}}, "AcquisitionControl"},
      {"TriggerActivation", Kind::Enum, 0x180, "RW", 0, 0, 0, "TriggerSelector",
       {{"RisingEdge", 0}, {"FallingEdge", 1}, {"AnyEdge", 2}, {"LevelHigh", 3}, {"LevelLow", 4}},
       "AcquisitionControl"},
      {"TriggerDelay", Kind::Float, 0x1C0, "RW", 0, 1000000, 0, "TriggerSelector", {}, "AcquisitionControl"},
      {"TriggerSoftware", Kind::Command, 0x088, "RW", 0, 0, 0, nullptr, {}, "AcquisitionControl"},
      {"AcquisitionBurstFrameCount", Kind::Int, 0x08C, "RW", 1, 255, 1, nullptr, {}, "AcquisitionControl"},
      {"LineSelector", Kind::Enum, 0x090, "RW", 0, 0, 0, nullptr, {{"Line0", 0}, {"Line1", 1}, {"Line2", 2}, {"Line3", 3}},
       "DigitalIOControl"},
      {"LineMode", Kind::Enum, 0x200, "RO", 0, 0, 0, "LineSelector", {{"Input", 0}, {"Output", 1}},
       "DigitalIOControl"},
      {"LineInverter", Kind::Bool, 0x240, "RW", 0, 1, 0, "LineSelector", {}, "DigitalIOControl"},
      {"LineStatus", Kind::Bool, 0x280, "RO", 0, 1, 0, "LineSelector", {}, "DigitalIOControl"},
      {"LineSource", Kind::Enum, 0x2C0, "RW", 0, 0, 0, "LineSelector",
       {{"Off", 0}, {"ExposureActive", 1}, {"UserOutput0", 2}, {"UserOutput1", 3}}, "DigitalIOControl"},
      {"UserOutputSelector", Kind::Enum, 0x094, "RW", 0, 0, 0, nullptr, {{"UserOutput0", 0}, {"UserOutput1", 1}},
       "DigitalIOControl"},
      {"UserOutputValue", Kind::Bool, 0x300, "RW", 0, 1, 0, "UserOutputSelector", {}, "DigitalIOControl"},
      {"GevSCPInterfaceIndex", Kind::Int, 0x098, "RO", 0, 3, 0, nullptr, {}, "TransportLayerControl"},
  };
  return table;
}

// Returns nullptr for names outside the table, among them Width, Height and PixelFormat, which
// callers handle on their own.
const TorvikFeature* Find(const std::string& name) {
  for (const TorvikFeature& f : Table())
    if (name == f.name) return &f;
  return nullptr;
}

// Features a consumer must read afresh: WidthMax and HeightMax follow the binning, a command
// clears itself, and a feature behind a selector points to another register whenever the selector
// changes.
bool IsVolatile(const TorvikFeature& f) {
  return f.selector || f.kind == Kind::Command || std::strcmp(f.name, "WidthMax") == 0 ||
         std::strcmp(f.name, "HeightMax") == 0;
}

// The longest result, 0x with eight digits and the terminator, needs 11 of the 16 characters.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", value);
  return text;
}

// The features a selector selects.
std::vector<std::string> SelectedBy(const std::string& selector) {
  std::vector<std::string> names;
  // An enumeration that selects nothing gets an empty list and so no pSelected lines in the XML.
  for (const TorvikFeature& f : Table())
    if (f.selector && selector == f.selector) names.emplace_back(f.name);
  return names;
}

// The word a feature's registers hold at power-up.
uint32_t FactoryWord(const TorvikFeature& f) {
  // A float is kept as its IEEE 754 bits, so ExposureTime 10000 becomes 0x461C4000; the other
  // kinds keep the plain integer, 40000 as 0x9C40.
  return f.kind == Kind::Float ? std::bit_cast<uint32_t>(float(f.value)) : uint32_t(int64_t(f.value));
}

// The features that settings and user sets hold: every writable one but the commands.
bool IsSetting(const TorvikFeature& f) { return std::strcmp(f.access, "RW") == 0 && f.kind != Kind::Command; }

// The values of a selector enumeration.
std::vector<int64_t> SelectorValues(const char* selector) {
  std::vector<int64_t> values;
  // An unknown selector gives an empty list, and TorvikSettings then adds nothing for the feature
  // behind it.
  if (const TorvikFeature* s = Find(selector))
    for (const auto& entry : s->entries) values.push_back(entry.second);
  return values;
}

}  // namespace

// Width, Height and PixelFormat come first by hand because they have no table row. The 640 and 480
// repeat what InitTorvik stores, so the two places must change together.
std::vector<Setting> TorvikSettings() {
  std::vector<Setting> settings = {
      {"Width", kWidth, 640}, {"Height", kHeight, 480}, {"PixelFormat", Camera::kPixelFormat, Camera::kMono8}};
  for (const TorvikFeature& f : Table()) {
    if (!IsSetting(f)) continue;
    if (!f.selector) {
      settings.push_back({f.name, TorvikAddress(f.name), FactoryWord(f)});
      continue;
    }
    // Only slots with a selector entry are listed, not all 16: Gain gives Gain[0], Gain[1] and
    // Gain[2] at offsets 0x040, 0x044 and 0x048.
    for (int64_t value : SelectorValues(f.selector))
      settings.push_back(
          {std::string(f.name) + "[" + std::to_string(value) + "]", TorvikAddress(f.name, value), FactoryWord(f)});
  }
  return settings;
}

// The names tested first belong to the plain camera's registers, which the table does not hold.
uint32_t TorvikAddress(const std::string& feature, int64_t selectorValue) {
  if (feature == "Width") return kWidth;
  if (feature == "Height") return kHeight;
  if (feature == "PixelFormat") return Camera::kPixelFormat;
  if (feature == "AcquisitionMode") return Camera::kAcquisitionMode;
  const TorvikFeature* f = Find(feature);
  if (!f) return 0;
  // The selector value is used unchecked as the slot number and must be 0 to 15; without a
  // selector it is ignored. TriggerSource with 1 lies at offset 0x144.
  return kTorvikBase + f->offset + (f->selector ? uint32_t(selectorValue) * 4 : 0);
}

std::string TorvikFeatureName(uint32_t address) {
  if (address == kWidth) return "Width";
  if (address == kHeight) return "Height";
  if (address == Camera::kPixelFormat) return "PixelFormat";
  for (const TorvikFeature& f : Table()) {
    const uint32_t begin = kTorvikBase + f.offset;
    if (address == begin && !f.selector) return f.name;
    // The 64 bytes are 16 registers of 4, so offset 0x104 reads as TriggerMode[1]. An address
    // inside a register rounds down to its slot.
    if (f.selector && address >= begin && address < begin + 64)
      return std::string(f.name) + "[" + std::to_string((address - begin) / 4) + "]";
  }
  return Hex(address);
}

namespace {
// The camera's file access, reset, user sets and maintenance features (its firmware update needs them),
// unless the extension describes them itself.
bool CameraFileAccess(const CameraConfig& config) {
  if (!config.extension) return true;
  // FileSelector stands for the whole group. If both sides described it, the XML would hold two
  // nodes of one name.
  for (const auto& [category, feature] : config.extension->CategoryFeatures())
    if (feature == "FileSelector") return false;
  return true;
}

// True when the description offers UserSetLoad (the camera's own maintenance side, or the extension's).
bool HasUserSets(const CameraConfig& config) {
  if (CameraFileAccess(config)) return true;
  // The extension is not null here, because CameraFileAccess returns true without one and the
  // method has then already returned.
  for (const auto& [category, feature] : config.extension->CategoryFeatures())
    if (feature == "UserSetLoad") return true;
  return false;
}
}  // namespace

// Collects the category members first, then writes the categories, then the nodes. Each name put
// in a category needs a node further down, so a feature added to one part must be added to the
// other.
std::string BuildTorvikDescription(const CameraConfig& config) {
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    << "<RegisterDescription ModelName=\"" << NodeName(config.model) << "\" VendorName=\"" << NodeName(config.vendor)
    << "\" ToolTip=\"The simulated Torvik camera\" StandardNameSpace=\"GEV\" SchemaMajorVersion=\"1\" "
       "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" "
       "SubMinorVersion=\"0\" ProductGuid=\"7B1F4C63-2E8D-4FA9-B305-6C4DAE9F2038\" "
       "VersionGuid=\"D5E2F304-9BAC-4D6E-AF10-2B3C4D5E6F70\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n";
  // TransportLayerControl has to stay last in this list, since the stream channel names are
  // appended to the back element.
  std::vector<std::pair<std::string, std::vector<std::string>>> categories = {
      {"DeviceControl", {"DeviceVendorName", "DeviceModelName", "DeviceVersion", "DeviceSerialNumber", "DeviceUserID"}},
      {"ImageFormatControl", {"Width", "Height", "PixelFormat"}},
      {"AcquisitionControl", {"AcquisitionMode", "AcquisitionStart", "AcquisitionStop"}},
      {"AnalogControl", {}},
      {"DigitalIOControl", {}},
      {"TransportLayerControl", {"PayloadSize", "TLParamsLocked", "GevHeartbeatTimeout"}},
  };
  for (const std::string& name : StreamChannelFeatureNames(true)) categories.back().second.push_back(name);
  // A row whose category matches none of the names above would get its nodes but appear in no
  // category.
  for (const TorvikFeature& f : Table())
    for (auto& [name, members] : categories)
      if (name == f.category) members.emplace_back(f.name);
  const bool fileAccess = CameraFileAccess(config);
  if (fileAccess) {
    // Both categories must exist before the loop below, which drops a feature whose category it
    // cannot find.
    categories.push_back({"FileAccessControl", {}});
    categories.push_back({"UserSetControl", {}});
    for (const auto& [feature, category] : DeviceExtras::FeatureCategories())
      for (auto& [name, members] : categories)
        if (name == category) members.push_back(feature);
  }
  // Has to run before Root is written, because Root lists the categories present at that moment.
  if (config.extension) AddExtensionCategories(*config.extension, categories);
  x << "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
  for (const auto& c : categories) x << "    <pFeature>" << c.first << "</pFeature>\n";
  x << "  </Category>\n";
  for (const auto& [name, members] : categories) {
    x << "  <Category Name=\"" << name << "\" NameSpace=\"Standard\">\n";
    for (const std::string& m : members) x << "    <pFeature>" << m << "</pFeature>\n";
    x << "  </Category>\n";
  }
  // A user set load rewrites the settings' registers.
  const bool userSets = HasUserSets(config);
  // Writes one 4-byte register node. The kind becomes the element name, and setting marks a
  // register that a user set load can change.
  auto reg = [&](const std::string& kind, const std::string& name, uint32_t address, const char* access,
                 const char* selector, bool noCache, bool setting = false) {
    x << "  <" << kind << " Name=\"" << name << "\">\n    <Address>" << Hex(address) << "</Address>\n";
    // The consumer adds 4 times the selector's value to the address: with LineSelector at 2,
    // LineMode is read at offset 0x208. The reference works because each register node is named
    // after its feature plus Reg.
    if (selector) x << "    <pIndex Offset=\"4\">" << selector << "Reg</pIndex>\n";
    x << "    <Length>4</Length>\n    <AccessMode>" << access << "</AccessMode>\n    <pPort>Device</pPort>\n";
    if (noCache) x << "    <Cachable>NoCache</Cachable>\n";
    // Makes a consumer drop its cached value after a load. It is left out when no UserSetLoad is
    // described, as the reference would then name a node that does not exist.
    if (setting && userSets) x << "    <pInvalidator>UserSetLoadReg</pInvalidator>\n";
    if (kind == "IntReg") x << "    <Sign>Unsigned</Sign>\n";
    x << "    <Endianess>BigEndian</Endianess>\n  </" << kind << ">\n";
  };
  // Streamable tells a consumer to include the feature when it saves the camera's settings to a
  // file.
  auto streamable = [](bool setting) { return setting ? "    <Streamable>Yes</Streamable>\n" : ""; };
  // The limits arrive as finished XML, so a caller can give fixed numbers, refer to another node
  // or pass nothing.
  auto integer = [&](const std::string& name, const std::string& pValue, const std::string& limits,
                     bool setting = false) {
    x << "  <Integer Name=\"" << name << "\" NameSpace=\"Standard\">\n"
      << streamable(setting) << "    <pValue>" << pValue << "</pValue>\n"
      << limits << "  </Integer>\n";
  };
  // The plain camera's registers: geometry, format, acquisition, transport layer.
  integer("Width", "WidthReg", "    <Min>8</Min>\n    <pMax>WidthMax</pMax>\n    <Inc>8</Inc>\n", true);
  reg("IntReg", "WidthReg", kWidth, "RW", nullptr, false, true);
  // The maximum refers to a node because binning moves it: BinningVertical 2 brings HeightMax from
  // 768 down to 384.
  integer("Height", "HeightReg", "    <Min>1</Min>\n    <pMax>HeightMax</pMax>\n", true);
  reg("IntReg", "HeightReg", kHeight, "RW", nullptr, false, true);
  integer("PayloadSize", "PayloadSizeReg", "");
  // Not cached, since the camera recomputes the payload size when the AOI changes, without any
  // write to this register.
  reg("IntReg", "PayloadSizeReg", Camera::kPayloadSize, "RO", nullptr, true);
  integer("TLParamsLocked", "TLParamsLockedReg", "    <Min>0</Min>\n    <Max>1</Max>\n");
  reg("IntReg", "TLParamsLockedReg", Camera::kTLParamsLocked, "RW", nullptr, false);
  integer("GevHeartbeatTimeout", "GevHeartbeatTimeoutReg", "    <Min>500</Min>\n    <Max>600000</Max>\n");
  reg("IntReg", "GevHeartbeatTimeoutReg", 0x0938, "RW", nullptr, false);
  x << StreamChannelNodes(config, true);
  auto enumeration = [&](const std::string& name, const std::vector<std::pair<std::string, int64_t>>& entries,
                         const std::string& pValue, bool setting = false) {
    x << "  <Enumeration Name=\"" << name << "\" NameSpace=\"Standard\">\n" << streamable(setting);
    for (const auto& [entry, value] : entries)
      x << "    <EnumEntry Name=\"" << entry << "\" NameSpace=\"Standard\">\n      <Value>" << value
        << "</Value>\n    </EnumEntry>\n";
    x << "    <pValue>" << pValue << "</pValue>\n";
    // Tells the consumer which features change their meaning when this selector is set.
    for (const std::string& selected : SelectedBy(name)) x << "    <pSelected>" << selected << "</pSelected>\n";
    x << "  </Enumeration>\n";
  };
  enumeration("PixelFormat", {{"Mono8", Camera::kMono8}, {"RGB8", Camera::kRGB8}, {"BayerRG8", Camera::kBayerRG8}},
              "PixelFormatReg", true);
  reg("IntReg", "PixelFormatReg", Camera::kPixelFormat, "RW", nullptr, false, true);
  // Not marked as a setting, in line with TorvikSettings, which does not list it either.
  enumeration("AcquisitionMode", {{"Continuous", 0}, {"SingleFrame", 1}, {"MultiFrame", 2}}, "AcquisitionModeReg");
  reg("IntReg", "AcquisitionModeReg", Camera::kAcquisitionMode, "RW", nullptr, false);
  for (auto [name, address] : {std::pair{"AcquisitionStart", Camera::kAcquisitionStart},
                               std::pair{"AcquisitionStop", Camera::kAcquisitionStop}}) {
    x << "  <Command Name=\"" << name << "\" NameSpace=\"Standard\">\n    <pValue>" << name
      << "Reg</pValue>\n    <CommandValue>1</CommandValue>\n  </Command>\n";
    reg("IntReg", std::string(name) + "Reg", address, "RW", nullptr, false);
  }
  // A StringReg is feature and register in one node, so these need no separate node with the Reg
  // suffix.
  struct Text {
    const char* name;
    uint32_t address;
    uint32_t length;
    const char* access;
  };
  for (const Text& t : {Text{"DeviceVendorName", 0x0048, 32, "RO"}, Text{"DeviceModelName", 0x0068, 32, "RO"},
                        Text{"DeviceVersion", 0x0088, 32, "RO"}, Text{"DeviceSerialNumber", 0x00D8, 16, "RO"},
                        Text{"DeviceUserID", 0x00E8, 16, "RW"}})
    x << "  <StringReg Name=\"" << t.name << "\" NameSpace=\"Standard\">\n    <Address>" << Hex(t.address)
      << "</Address>\n    <Length>" << t.length << "</Length>\n    <AccessMode>" << t.access
      << "</AccessMode>\n    <pPort>Device</pPort>\n  </StringReg>\n";
  // The Torvik features.
  for (const TorvikFeature& f : Table()) {
    // The suffix is a fixed convention: the pIndex lines build a selector's register name in the
    // same way.
    const std::string regName = std::string(f.name) + "Reg";
    const uint32_t address = kTorvikBase + f.offset;
    const bool setting = IsSetting(f);
    switch (f.kind) {
      case Kind::Int: {
        std::ostringstream limits;
        // The casts print whole numbers; a large double would come out in exponent form, which an
        // integer node cannot hold.
        limits << "    <Min>" << int64_t(f.minimum) << "</Min>\n    <Max>" << int64_t(f.maximum) << "</Max>\n";
        // Left out for 1, which is what GenICam assumes without it.
        if (f.increment > 1) limits << "    <Inc>" << f.increment << "</Inc>\n";
        integer(f.name, regName, limits.str(), setting);
        reg("IntReg", regName, address, f.access, f.selector, IsVolatile(f), setting);
        break;
      }
      case Kind::Float:
        // The limits are printed as doubles with the stream's default six digits, so 1000000
        // appears as 1e+06.
        x << "  <Float Name=\"" << f.name << "\" NameSpace=\"Standard\">\n"
          << streamable(setting) << "    <pValue>" << regName << "</pValue>\n    <Min>" << f.minimum
          << "</Min>\n    <Max>" << f.maximum << "</Max>\n  </Float>\n";
        reg("FloatReg", regName, address, f.access, f.selector, IsVolatile(f), setting);
        break;
      case Kind::Enum: {
        std::vector<std::pair<std::string, int64_t>> entries;
        for (const auto& [e, v] : f.entries) entries.emplace_back(e, v);
        enumeration(f.name, entries, regName, setting);
        reg("IntReg", regName, address, f.access, f.selector, IsVolatile(f), setting);
        break;
      }
      case Kind::Bool:
        x << "  <Boolean Name=\"" << f.name << "\" NameSpace=\"Standard\">\n"
          << streamable(setting) << "    <pValue>" << regName
          << "</pValue>\n    <OnValue>1</OnValue>\n    <OffValue>0</OffValue>\n  </Boolean>\n";
        reg("IntReg", regName, address, f.access, f.selector, IsVolatile(f), setting);
        break;
      case Kind::Command:
        x << "  <Command Name=\"" << f.name << "\" NameSpace=\"Standard\">\n    <pValue>" << regName
          << "</pValue>\n    <CommandValue>1</CommandValue>\n  </Command>\n";
        // Not cached, because TorvikAfterWrite sets the register back to 0 and a consumer has to
        // see that to know the command is done.
        reg("IntReg", regName, address, f.access, nullptr, true);
        break;
    }
  }
  // Uses the same condition as the categories above, so that the names listed there and the nodes
  // written here go together.
  if (fileAccess) DeviceExtras::AppendDescription(x, config.defectivePixelCapacity);
  if (config.extension) x << config.extension->DescriptionNodes();
  x << "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
  return x.str();
}

// -- the device model (members of Camera, called under m_lock) --------------------------------------

void Camera::InitTorvik() {
  for (const TorvikFeature& f : Table()) {
    const uint32_t bits = FactoryWord(f);
    // All 16 slots are filled, including those that no selector entry reaches, so none is left
    // without a value.
    const int slots = f.selector ? 16 : 1;
    for (int i = 0; i < slots; ++i) Put(kTorvikBase + f.offset + uint32_t(4 * i), bits);
  }
  // Lines 0 and 1 are inputs, 2 and 3 outputs.
  for (int line = 0; line < 4; ++line) Put(TorvikAddress("LineMode", line), line < 2 ? 0 : 1);
  // Width and Height have no table row and need their own defaults.
  Put(kWidth, 640);
  Put(kHeight, 480);
}

// 0xFFFF when the address is none of the personality's; else the status of the write.
uint16_t Camera::TorvikWriteStatus(uint32_t address, uint32_t value) {
  // Checked before anything else, so a queued refusal works for any address that gets here. One
  // match is removed per write: an address queued twice refuses two writes.
  if (auto refused = std::find(m_torvikRefused.begin(), m_torvikRefused.end(), address); refused != m_torvikRefused.end()) {
    m_torvikRefused.erase(refused);
    return 0x8002;  // invalid parameter, once
  }
  for (const TorvikFeature& f : Table()) {
    const uint32_t begin = kTorvikBase + f.offset, end = begin + (f.selector ? 64u : 4u);
    if (address < begin || address >= end) continue;
    if (std::strcmp(f.access, "RW") != 0) return 0x8004;  // write protect
    // The sum is taken in 64 bits because a value near the 32-bit limit would wrap and pass. With
    // Width 640 and WidthMax 1024, OffsetX 384 is accepted and 392 refused.
    if (f.name == std::string("OffsetX") && int64_t(value) + Get(kWidth) > Get(TorvikAddress("WidthMax"))) return 0x8002;
    if (f.name == std::string("OffsetY") && int64_t(value) + Get(kHeight) > Get(TorvikAddress("HeightMax")))
      return 0x8002;
    // Only access and the AOI are judged here; the row's limits and entries serve the description.
    return 0;
  }
  // The same rule seen from the size: with OffsetX 200, Width 824 just fits into 1024 and 832 is
  // refused.
  if (address == kWidth && int64_t(value) + Get(TorvikAddress("OffsetX")) > Get(TorvikAddress("WidthMax"))) return 0x8002;
  if (address == kHeight && int64_t(value) + Get(TorvikAddress("OffsetY")) > Get(TorvikAddress("HeightMax")))
    return 0x8002;
  // A Width or Height that fits ends here too, as its register belongs to the plain camera.
  return 0xFFFF;
}

void Camera::TorvikAfterWrite(uint32_t address) {
  if (address == TorvikAddress("BinningHorizontal") || address == TorvikAddress("BinningVertical")) {
    // The lower bound of 1 prevents a division by zero, since a binning of 0 is not refused on
    // writing. The division rounds down: binning 3 gives 341.
    Put(TorvikAddress("WidthMax"), uint32_t(kSensorWidth / std::max<uint32_t>(Get(TorvikAddress("BinningHorizontal")), 1)));
    Put(TorvikAddress("HeightMax"), uint32_t(kSensorHeight / std::max<uint32_t>(Get(TorvikAddress("BinningVertical")), 1)));
    // Like the camera: the AOI shrinks into the binned sensor.
    for (auto [size, offset, limit] : {std::tuple{kWidth, TorvikAddress("OffsetX"), TorvikAddress("WidthMax")},
                                       std::tuple{kHeight, TorvikAddress("OffsetY"), TorvikAddress("HeightMax")}}) {
      // The offset must be corrected before the size, or the unsigned subtraction below could
      // wrap. With WidthMax 256, OffsetX 304 returns to 0 and Width 640 becomes 256.
      if (Get(offset) >= Get(limit)) Put(offset, 0);
      // An offset that still fits is kept: OffsetX 200 under WidthMax 256 leaves a Width of 56.
      // Lower binning later does not enlarge the AOI again.
      Put(size, std::min(Get(size), Get(limit) - Get(offset)));
    }
    // Derived from the AOI, which may just have shrunk.
    Put(kPayloadSize, Get(kWidth) * Get(kHeight) * BytesPerPixel(Get(kPixelFormat)));
  } else if (address == TorvikAddress("TriggerSoftware")) {
    // Counts only a nonzero write while the FrameStart source is Software, entry 4.
    if (Get(address) && Get(TorvikAddress("TriggerSource", 0)) == 4) ++m_torvikTriggers;
    // Cleared even when no trigger was counted, so the command always reads back as finished.
    Put(address, 0);
  }
}

// True when the stream loop may send the next block: always without the FrameStart trigger.
bool Camera::TorvikFrameDue() {
  // The mutex is not recursive, so the caller must not hold m_lock here.
  std::lock_guard<std::mutex> guard(m_lock);
  // Slot 0 is FrameStart; the FrameBurstStart slot has no influence on the result.
  if (Get(TorvikAddress("TriggerMode", 0)) == 0) {
    // Free run: one frame per period of AcquisitionFrameRate; a sender that fell behind starts anew.
    const auto now = std::chrono::steady_clock::now();
    // Returns at once instead of waiting, so the caller has to ask again.
    if (now < m_torvikNextFrame) return false;
    const float rate = std::bit_cast<float>(Get(TorvikAddress("AcquisitionFrameRate", 0)));
    // A rate below 1, zero included, counts as 1, which avoids a division by zero. 30 frames per
    // second give 33333333 ns.
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / std::max(double(rate), 1.0)));
    // A small delay does not shift the schedule: due at 100 ms and asked at 105, the next frame is
    // due at 133. Asked at 140, more than a period late, it restarts from 140 instead of sending a
    // burst to catch up.
    const auto start = now - m_torvikNextFrame < period ? m_torvikNextFrame : now;
    m_torvikNextFrame = start + period;
    m_torvikFrameStart = start;
    return true;
  }
  // Triggers are counted, not flagged, so those arriving faster than the frames are kept for later
  // calls.
  if (m_torvikTriggers == 0) return false;
  --m_torvikTriggers;
  return true;
}

// Does nothing unless the trigger is on and set to this line. The comparison works because the
// entries Line0 and Line1 have their line numbers as values.
void Camera::FireLineTrigger(int line) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (Get(TorvikAddress("TriggerMode", 0)) != 0 && Get(TorvikAddress("TriggerSource", 0)) == uint32_t(line))
    ++m_torvikTriggers;
}

// Takes effect in TorvikWriteStatus, which removes the entry when it refuses the write.
void Camera::RefuseNextWrite(uint32_t address) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_torvikRefused.push_back(address);
}

// Stores the level directly, since LineStatus is read-only for register writes. It raises no
// trigger; FireLineTrigger does that.
void Camera::SetLineInput(int line, bool high) {
  std::lock_guard<std::mutex> guard(m_lock);
  Put(TorvikAddress("LineStatus", line), high ? 1 : 0);
}

}  // namespace sim::gev
