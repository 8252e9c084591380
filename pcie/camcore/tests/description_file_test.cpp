// The description file as the producer finds it: the URL of GetDescriptionFile, the archive read
// through the register map at 0xC0000000, and the description in it loaded by our node map (over
// the register map) and by libaravis.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <vector>

#include "camcore/ac_register_layout.h"
#include "camcore/description_file.h"
#include "camcore/entry_points.h"
#include "camcore/feature_caps.h"
#include "camcore/register_map.h"
#include "platform/genapi/node_map.h"

#ifdef ZO_CAMCORE_WITH_ARAVIS
#include <arv.h>
#endif

using namespace platform::genapi;

namespace {

// Our node map's port on the core's register map, the producer's path.
class RegisterMapPort : public IPort {
 public:
  // The node map learns of a failed access through an exception, so a nonzero status is turned
  // into one. The cast to unsigned 32 bits keeps addresses such as 0xC0000000 intact.
  void Read(void* buffer, int64_t address, int64_t length) override {
    if (DM_ReadMemory(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(length)) != 0)
      throw AccessException("register map read failed");
  }
  // Success is judged by the status; the written count is required by the call but not looked at.
  void Write(const void* buffer, int64_t address, int64_t length) override {
    uint32_t written = 0;
    if (DM_WriteMemory(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(length), &written) != 0)
      throw AccessException("register map write failed");
  }
  // The port itself restricts nothing, so any access limit the tests see comes from the
  // description or from the register map's status.
  EAccessMode GetAccessMode() const override { return RW; }
};

// The archive as the producer reads it: the size from the URL, the bytes from the register map.
std::vector<uint8_t> ReadArchive(const DescriptionFileInfo& info) {
  const std::string url = info.url;
  // The URL has the form local:NAME;ADDRESS;SIZE?SchemaVersion=..., so the address lies between
  // the two semicolons and the size between the second one and the question mark.
  const size_t first = url.find(';'), second = url.find(';', first + 1), query = url.find('?');
  // Both numbers are hexadecimal without a prefix, hence base 16. std::stoul throws if the text
  // there is not a number, which fails the test.
  const uint32_t size = static_cast<uint32_t>(std::stoul(url.substr(second + 1, query - second - 1), nullptr, 16));
  std::vector<uint8_t> archive(size);
  EXPECT_EQ(DM_ReadMemory(static_cast<uint32_t>(std::stoul(url.substr(first + 1, second - first - 1), nullptr, 16)),
                          archive.data(), size),
            0u);
  return archive;
}

// Returns the unpacked text, or an empty string if the archive cannot be opened; the fixture's
// SetUp stops the test on an empty result. The member's name goes out through the pointer and is
// left alone on failure.
std::string UnzipOnlyMember(const std::vector<uint8_t>& archive, std::string* name) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the data. The vector keeps ownership and has to stay alive
  // until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  std::string xml;
  if (zip != nullptr) {
    EXPECT_EQ(zip_get_num_entries(zip, 0), 1);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The entry's name belongs to the open archive, so it is copied into the caller's string
    // before zip_close.
    if (zip_stat_index(zip, 0, 0, &stat) == 0) {
      *name = stat.name;
      EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
      // stat.size is the uncompressed size, so a single read can fetch the whole text, and a short
      // read shows up in the comparison below.
      xml.resize(stat.size);
      zip_file_t* file = zip_fopen_index(zip, 0, 0);
      EXPECT_EQ(zip_fread(file, xml.data(), stat.size), static_cast<zip_int64_t>(stat.size));
      zip_fclose(file);
    }
    // A successful open handed the source over to the archive, so closing releases both. After a
    // failed open the source still belongs to the caller, which is why the other branch frees it.
    zip_close(zip);
  } else if (source) {
    zip_source_free(source);
  }
  zip_error_fini(&error);
  return xml;
}

// Prepares every test from the core's own answer: fill the segment, ask for the record, follow its
// URL to the archive, unpack it. Tests load either the zipped bytes or the text. The segments they
// plant values in are shared process memory, so a test sets the implemented bits it depends on
// itself.
class DescriptionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the archive is read, since it is what puts the archive into the segment;
    // it also undoes what an earlier test wrote there.
    ASSERT_EQ(DescriptionFileInitialize(0), 0);
    ASSERT_EQ(GetDescriptionFile(&info), 0);
    archive = ReadArchive(info);
    xml = UnzipOnlyMember(archive, &member);
    // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can rely on a
    // non-empty description.
    ASSERT_FALSE(xml.empty());
  }
  DescriptionFileInfo info{};
  std::vector<uint8_t> archive;
  std::string member, xml;
};

TEST_F(DescriptionFile, RecordAndUrlNameTheArchiveInItsSegment) {
  EXPECT_EQ(GetDescriptionFile(nullptr), -1);
  EXPECT_EQ(info.valid, 1);
  EXPECT_STREQ(info.fileName, "OSTRAND_viVedeva_1_0_0.xml");
  EXPECT_EQ(info.size, g_descriptionArchiveSize);
  EXPECT_EQ(info.schemaMajor, 1u);
  EXPECT_EQ(info.schemaMinor, 1u);
  char expected[128];
  // The size is printed with %X, upper case and without prefix or padding, the form ReadArchive
  // parses back.
  snprintf(expected, sizeof(expected), "local:OSTRAND_viVedeva_1_0_0.xml.zip;C0000000;%X?SchemaVersion=1.1.0",
           g_descriptionArchiveSize);
  EXPECT_STREQ(info.url, expected);
  EXPECT_EQ(member, "OSTRAND_viVedeva_1_0_0.xml");
}

TEST_F(DescriptionFile, SegmentReadsStayInsideTheSegment) {
  uint8_t head[16];
  ASSERT_EQ(DM_ReadMemory(DESCRIPTIONFILESEGMENT0_OFFSET, head, 16), 0u);
  // PK 03 04 is the signature of a zip local file header, so the segment starts with the archive
  // itself and has no header of its own.
  EXPECT_EQ(memcmp(head, "PK\x03\x04", 4), 0);
  EXPECT_EQ(memcmp(head, g_descriptionArchive, 16), 0);
  // Past the archive up to the segment's end: zeros; beyond it: an invalid address.
  std::vector<uint8_t> tail(64, 0xAA);
  // The segment is 131071 bytes long, so this reads its last 64 bytes, from 131007 on. The 0xAA
  // fill makes sure the zeros come from the read and not from the vector's initial state.
  ASSERT_EQ(DM_ReadMemory(DESCRIPTIONFILESEGMENT0_OFFSET + 131071 - 64, tail.data(), 64), 0u);
  EXPECT_EQ(tail, std::vector<uint8_t>(64, 0));
  // Starts 8 bytes before the end and asks for 16. A read that begins inside the segment but runs
  // past it is refused, not shortened.
  EXPECT_EQ(DM_ReadMemory(DESCRIPTIONFILESEGMENT0_OFFSET + 131071 - 8, tail.data(), 16), GENCP_INVALID_ADDRESS);
  // A host write into the segment does not survive the next initialisation.
  const uint8_t junk[4] = {0, 0, 0, 0};
  // The status of this write is deliberately left unchecked: the test needs the signature to be
  // back after initialisation, whether or not the write was let through.
  uint32_t written = 0;
  DM_WriteMemory(DESCRIPTIONFILESEGMENT0_OFFSET, junk, 4, &written);
  ASSERT_EQ(DescriptionFileInitialize(0), 0);
  ASSERT_EQ(DM_ReadMemory(DESCRIPTIONFILESEGMENT0_OFFSET, head, 4), 0u);
  EXPECT_EQ(memcmp(head, "PK\x03\x04", 4), 0);
}

TEST_F(DescriptionFile, OurNodeMapLoadsItAndWorksOnTheRegisterMap) {
  CNodeMapRef map;
  // The node map takes the archive as it is, zipped, as a producer would pass it on.
  ASSERT_NO_THROW(map._LoadXMLFromZIPData(archive.data(), archive.size()));
  RegisterMapPort port;
  // "Device" is the name of the port node in the description; from here on register accesses of
  // the nodes go through RegisterMapPort.
  ASSERT_TRUE(map._Connect(&port, "Device"));

  uint8_t* bits = DM_GetSegmentAddress(BITFIELDSEGMENT_OFFSET);
  uint8_t* commonRo = DM_GetSegmentAddress(COMMONREADONLYSEGMENT_OFFSET);
  ASSERT_TRUE(bits && commonRo);
  // Starts with nothing implemented, so the features that appear below do so because of the bits
  // set here.
  memset(bits, 0, 648);
  // Implemented bits: group 108 bit 37 (DeviceUserID) is bit 5 of the word at 112; group 108
  // bits 24, 25 the temperature features; group 128 bits 0, 1 the sensors.
  EXPECT_FALSE(IsImplemented(map._GetNode("DeviceUserID")));
  bits[112] = 1u << 5;
  // Byte 3 of a group holds its bits 24 to 31, so 0x03 sets bits 24 and 25.
  bits[108 + 3] = 0x03;
  bits[128] = 0x03;
  // The bytes were changed behind the node map's back, without a write through the port. The new
  // answer shows that the implemented state is read from the register again and not kept from the
  // check above.
  EXPECT_TRUE(IsImplemented(map._GetNode("DeviceUserID")));

  CStringPtr userId = map._GetNode("DeviceUserID");
  ASSERT_TRUE(userId.IsValid());
  userId->SetValue("line 3");
  char stored[16] = {};
  // Reads the string back past the node map, at its register address, to show that SetValue
  // reached the core.
  ASSERT_EQ(DM_ReadMemory(0x1080378, stored, 16), 0u);
  EXPECT_STREQ(stored, "line 3");

  // Temperatures in hundredths of a degree, one word per sensor.
  const int32_t hundredths[2] = {2500, -1975};
  // The address minus the segment's start gives the offset in the segment's memory. These
  // registers are read-only to a host, so the test plants them directly.
  memcpy(commonRo + (0x10003BC - COMMONREADONLYSEGMENT_OFFSET), hundredths, sizeof(hundredths));
  CEnumerationPtr selector = map._GetNode("DeviceTemperatureSelector");
  CFloatPtr temperature = map._GetNode("DeviceTemperature");
  ASSERT_TRUE(selector.IsValid() && temperature.IsValid());
  EXPECT_DOUBLE_EQ(temperature->GetValue(), 25.0);
  // Moves from the first word to the second: 2500 gave 25.0, and -1975 gives -19.75, which also
  // shows that the word is read as signed.
  selector->FromString("Sensor");
  EXPECT_DOUBLE_EQ(temperature->GetValue(), -19.75);

  // Entries without their bit are not offered.
  CEnumerationPtr files = map._GetNode("FileSelector");
  ASSERT_TRUE(files.IsValid());
  EXPECT_FALSE(IsImplemented(files->GetEntryByName("UserFile")));
  // Bit 1 of group 644 belongs to UserFile. DeviceFirmware's bit stays clear, so the entries are
  // seen to be switched one by one.
  bits[644] = 1u << 1;
  EXPECT_TRUE(IsImplemented(files->GetEntryByName("UserFile")));
  EXPECT_FALSE(IsImplemented(files->GetEntryByName("DeviceFirmware")));
}

// The IO, counter and timestamp features reach the registers their managers serve.
TEST_F(DescriptionFile, IoCounterAndTimestampFeaturesUseTheirRegisters) {
  CNodeMapRef map;
  ASSERT_NO_THROW(map._LoadXMLFromZIPData(archive.data(), archive.size()));
  RegisterMapPort port;
  ASSERT_TRUE(map._Connect(&port, "Device"));
  // Reads a word directly from the register map, so a feature's write is checked against its
  // address and not against the node map's own reading.
  const auto word = [](uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u);
    return value;
  };
  CIntegerPtr lineSelector = map._GetNode("LineSelector");
  CIntegerPtr lineMode = map._GetNode("LineMode");
  ASSERT_TRUE(lineSelector.IsValid() && lineMode.IsValid());
  lineSelector->SetValue(5);
  lineMode->SetValue(1);
  EXPECT_EQ(word(0x1050000 + 4 * 5), 1u);
  CIntegerPtr counterSelector = map._GetNode("CounterSelector");
  CIntegerPtr counterDuration = map._GetNode("CounterDuration");
  ASSERT_TRUE(counterSelector.IsValid() && counterDuration.IsValid());
  counterSelector->SetValue(2);
  counterDuration->SetValue(1234);
  EXPECT_EQ(word(0x10E00C0 + 4 * 2), 1234u);
  CIntegerPtr orSource = map._GetNode("zoLogicGateORSource3Reg");
  CIntegerPtr orSelector = map._GetNode("zoLogicGateORSelector");
  ASSERT_TRUE(orSource.IsValid() && orSelector.IsValid());
  orSelector->SetValue(1);
  orSource->SetValue(7);
  // Source 3 starts 0x20 past the base and selector 1 adds one word: 0x10F0064.
  EXPECT_EQ(word(0x10F0040 + 0x20 + 4), 7u);

  uint8_t* bits = DM_GetSegmentAddress(BITFIELDSEGMENT_OFFSET);
  memset(bits, 0, 648);
  EXPECT_FALSE(IsImplemented(map._GetNode("Timestamp")));
  // Bits 57 to 60 fall into the group's second word, which starts at byte 112. There they are bits
  // 25 to 28, that is bits 1 to 4 of byte 3: 0x1E.
  bits[112 + 3] = 0x1E;  // group 108 bits 57-60
  CIntegerPtr timestamp = map._GetNode("Timestamp");
  ASSERT_TRUE(IsImplemented(timestamp));
  const uint64_t ns = 0x0000000123456789ull;
  // Planted as a host-order 64-bit number, unlike the reset value below, whose two words are
  // stored with the high one first.
  memcpy(DM_GetSegmentAddress(0x1000560), &ns, 8);
  EXPECT_EQ(static_cast<uint64_t>(timestamp->GetValue()), ns);
  // The reset value's register holds the high word first.
  bits[112 + 2] |= 1u << 6;  // group 108 bit 54
  CIntegerPtr resetValue = map._GetNode("zoTimestampResetValue");
  ASSERT_TRUE(IsImplemented(resetValue));
  // Different high and low words make a swapped order visible: 0xA has to land at 0x1070024 and 3
  // at 0x1070028. Reading the feature back checks that the two are joined in the same order.
  resetValue->SetValue(0x0000000A00000003ll);
  EXPECT_EQ(word(0x1070024), 0xAu);
  EXPECT_EQ(word(0x1070028), 3u);
  EXPECT_EQ(resetValue->GetValue(), 0x0000000A00000003ll);
  CEnumerationPtr timeSync = map._GetNode("zoDeviceTimeSync");
  ASSERT_TRUE(timeSync.IsValid());
  timeSync->FromString("zoPushSynchronization");
  EXPECT_EQ(word(0x10206BC), 2u);
}

// The sequencer's per-set, per-path features address their set and path; a trigger source whose
// bit is clear is not offered.
TEST_F(DescriptionFile, SequencerFeaturesAddressSetAndPath) {
  CNodeMapRef map;
  ASSERT_NO_THROW(map._LoadXMLFromZIPData(archive.data(), archive.size()));
  RegisterMapPort port;
  ASSERT_TRUE(map._Connect(&port, "Device"));
  uint8_t* bits = DM_GetSegmentAddress(BITFIELDSEGMENT_OFFSET);
  memset(bits, 0, 648);
  // SequencerMode belongs to this group too, but its bit is left clear; the last check relies on
  // that.
  bits[272] = 0x30;   // group 272 bits 4-5: SequencerSetStart, SequencerSetSelector
  bits[273] = 0x0F;   // bits 8-11: path selector, next set, trigger source and activation
  bits[288] = 0x07;   // trigger sources Off, ExposureEnd, Counter1End
  CIntegerPtr set = map._GetNode("SequencerSetSelector");
  CIntegerPtr path = map._GetNode("SequencerPathSelector");
  CIntegerPtr next = map._GetNode("SequencerSetNext");
  CEnumerationPtr source = map._GetNode("SequencerTriggerSource");
  ASSERT_TRUE(set.IsValid() && path.IsValid() && next.IsValid() && source.IsValid());
  // Set and path come first, as the registers of the two features after them are chosen by these
  // selectors.
  set->SetValue(3);
  path->SetValue(1);
  next->SetValue(5);
  source->FromString("Counter1End");
  uint32_t value = 0;
  EXPECT_EQ(DM_ReadMemory(0x1060048, &value, 4), 0u);
  EXPECT_EQ(value, 3u);
  // Two paths per set, one word each: set 3, path 1 is word 2 * 3 + 1 = 7, so the address is
  // 0x1060054 + 28 = 0x1060070. The trigger source uses the same index from its own base.
  EXPECT_EQ(DM_ReadMemory(0x1060054 + 4 * (2 * 3 + 1), &value, 4), 0u);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(DM_ReadMemory(0x1060154 + 4 * (2 * 3 + 1), &value, 4), 0u);
  // Counter1End is stored as 2, which is also the number of its bit in group 288.
  EXPECT_EQ(value, 2u);
  EXPECT_FALSE(IsImplemented(source->GetEntryByName("UserOutput1")));
  EXPECT_FALSE(IsImplemented(map._GetNode("SequencerMode")));
}

// The acquisition-control features at their words of the AC_RW layout.
TEST_F(DescriptionFile, AcquisitionControlFeaturesUseTheirWords) {
  CNodeMapRef map;
  ASSERT_NO_THROW(map._LoadXMLFromZIPData(archive.data(), archive.size()));
  RegisterMapPort port;
  ASSERT_TRUE(map._Connect(&port, "Device"));
  // Turns on every implemented bit at once, since this test is about addresses and not about which
  // features are offered.
  memset(DM_GetSegmentAddress(BITFIELDSEGMENT_OFFSET), 0xFF, 648);
  CEnumerationPtr shutter = map._GetNode("zoShutterMode");
  CEnumerationPtr exposureAuto = map._GetNode("ExposureAuto");
  CEnumerationPtr gainAuto = map._GetNode("GainAuto");
  CIntegerPtr grey = map._GetNode("zoExposureAutoAverageGrey");
  CEnumerationPtr limitMode = map._GetNode("DeviceLinkThroughputLimitMode");
  ASSERT_TRUE(shutter.IsValid() && exposureAuto.IsValid() && gainAuto.IsValid() && grey.IsValid() &&
              limitMode.IsValid());
  CEnumerationPtr exposureSelector = map._GetNode("ExposureTimeSelector");
  CIntegerPtr exposure = map._GetNode("ExposureTime");
  ASSERT_TRUE(exposureSelector.IsValid() && exposure.IsValid());
  // ExposureTime takes its upper limit from this read-only word, so a large one is planted to let
  // the 777 below through.
  uint32_t exposureMax = 1000000;
  memcpy(DM_GetSegmentAddress(COMMONREADONLYSEGMENT_OFFSET) + aclayout::ReadOnlyOffset("ExposureTimeMax"), &exposureMax, 4);
  // Selects which exposure word the next line writes: the selector stores 2 at 0x1020014, so 777
  // goes to 0x1020018 + 8 = 0x1020020.
  exposureSelector->FromString("zoHorizontalZone1");
  exposure->SetValue(777);
  shutter->FromString("zoGlobalShutter");
  exposureAuto->FromString("Continuous");
  gainAuto->FromString("Continuous");
  grey->SetValue(42);
  limitMode->FromString("On");
  const struct {
    uint32_t address, value;
  } words[] = {{0x102000C, 2}, {0x1020028, 1}, {0x1020234, 1}, {0x102003C, 42},
               {0x10206B4, 1}, {0x10201C8, 0}, {0x10201B4, 0}, {0x1020014, 2}, {0x1020018 + 4 * 2, 777}};
  for (const auto& w : words) {
    // Starts from a value that none of the rows expects, so a read that leaves it untouched cannot
    // pass for one of the expected zeros.
    uint32_t value = 0xFFFF;
    EXPECT_EQ(DM_ReadMemory(w.address, &value, 4), 0u);
    EXPECT_EQ(value, w.value) << std::hex << w.address;
  }

  // A throughput limit above 2^31 bytes per second reads as it is and can be written back.
  CIntegerPtr limit = map._GetNode("DeviceLinkThroughputLimit");
  ASSERT_TRUE(limit.IsValid());
  // As a signed 32-bit number this would read as -1341467296, so the checks below fail if the
  // register is treated as signed.
  const uint32_t linkLimit = 2953500000u;
  uint32_t written = 0;
  ASSERT_EQ(DM_WriteMemory(0x10206B8, &linkLimit, 4, &written), 0u);
  EXPECT_EQ(limit->GetValue(), int64_t{2953500000});
  // A client may write back what it has just read, so the feature's own range has to admit the
  // current value. The 4000000000 after it is still below the 32-bit maximum of 4294967295.
  EXPECT_NO_THROW(limit->SetValue(limit->GetValue()));
  EXPECT_NO_THROW(limit->SetValue(int64_t{4000000000}));
  uint32_t stored = 0;
  EXPECT_EQ(DM_ReadMemory(0x10206B8, &stored, 4), 0u);
  EXPECT_EQ(stored, 4000000000u);
}

// The limits the description offers for the exposure features are the AC_RO words the managers
// write: a value planted at each word is what the feature reports.
TEST_F(DescriptionFile, ExposureLimitsComeFromTheirReadOnlyWords) {
  CNodeMapRef map;
  ASSERT_NO_THROW(map._LoadXMLFromZIPData(archive.data(), archive.size()));
  RegisterMapPort port;
  ASSERT_TRUE(map._Connect(&port, "Device"));
  memset(DM_GetSegmentAddress(BITFIELDSEGMENT_OFFSET), 0xFF, 648);
  uint8_t* ro = DM_GetSegmentAddress(COMMONREADONLYSEGMENT_OFFSET);
  ASSERT_NE(ro, nullptr);
  // Finds the word by its row name in the core's layout table, so the test follows the layout if
  // an offset moves. A name without a row plants nothing and shows up in the value checks that
  // follow.
  const auto plant = [&](std::string_view row, uint32_t value) {
    for (const aclayout::Register& r : aclayout::kReadOnlyRegisters)
      if (row == r.name) memcpy(ro + r.offset, &value, 4);
  };
  const struct {
    const char* feature;
    const char* minRow;
    const char* maxRow;
  } limits[] = {{"ExposureTime", "ExposureTimeMin", "ExposureTimeMax"},
                {"zoExposureAutoLowerLimit", "zoExposureAutoLowerLimitMin", "zoExposureAutoLowerLimitMax"},
                {"zoExposureAutoUpperLimit", "zoExposureAutoUpperLimitMin", "zoExposureAutoUpperLimitMax"}};
  // The rows get different numbers, 100 and 1100, then 107 and 1107, then 114 and 1114, so a
  // feature wired to another feature's limits, or with minimum and maximum swapped, does not
  // match.
  uint32_t value = 100;
  for (const auto& l : limits) {
    plant(l.minRow, value);
    plant(l.maxRow, value + 1000);
    CIntegerPtr feature = map._GetNode(l.feature);
    ASSERT_TRUE(feature.IsValid()) << l.feature;
    EXPECT_EQ(feature->GetMin(), value) << l.feature;
    EXPECT_EQ(feature->GetMax(), value + 1000) << l.feature;
    value += 7;
  }
  plant("zoResultingFrameRate", 4321);
  CIntegerPtr rate = map._GetNode("zoResultingFrameRate");
  EXPECT_EQ(rate->GetValue(), 4321);
}

// Every feature of the acquisition, analog, colour, device control, event and custom command
// managers that has a register is implemented exactly while its bit is set, and reaches its word.
// Address 0: a feature the host holds or an event's data on its port.
TEST_F(DescriptionFile, TheManagersFeaturesFollowTheirImplementedBits) {
  namespace fc = featurecaps;
  CNodeMapRef map;
  ASSERT_NO_THROW(map._LoadXMLFromZIPData(archive.data(), archive.size()));
  RegisterMapPort port;
  ASSERT_TRUE(map._Connect(&port, "Device"));
  uint8_t* bits = DM_GetSegmentAddress(BITFIELDSEGMENT_OFFSET);
  ASSERT_NE(bits, nullptr);
  // Sets or clears one bit, counted from the group's first byte in little-endian words. Bit 55 of
  // group 108 is in word 1 as bit 23, so byte 108 + 4 + 2 = 114, bit 7. The other bits of the byte
  // are kept.
  const auto setBit = [&](fc::Bit b, bool on) {
    uint8_t& byte = bits[b.group + 4 * (b.bit / 32) + (b.bit % 32) / 8];
    byte = on ? byte | (1u << (b.bit % 8)) : byte & ~(1u << (b.bit % 8));
  };
  struct Row {
    const char* feature;
    fc::Bit bit;
    uint32_t address;
  };
  // Event data uses four consecutive bits per event: the event itself, then its timestamp, stream
  // channel index and frame ID. So 4 * 6 + 1 is the timestamp of event 6, Line5AnyEdge, and 4 * 13
  // is FrameEnd, event 13.
  const Row rows[] = {
      {"ExposureAuto", fc::kExposureAuto, 0x1020028},
      {"zoExposureAutoLowerLimit", fc::kExposureAutoLowerLimit, 0x102002C},
      {"zoExposureAutoUpperLimit", fc::kExposureAutoUpperLimit, 0x1020030},
      {"zoExposureAutoSpeed", {0, 8}, 0x1020034},
      {"zoExposureAutoDelayImages", {0, 9}, 0x1020038},
      {"zoExposureAutoAverageGrey", fc::kExposureAutoAverageGrey, 0x102003C},
      {"zoExposureAutoHighlightAOI", fc::kExposureAutoHighlightAOI, 0x1020040},
      {"zoExposureAutoAOIMode", fc::kExposureAutoAOIMode, 0x1020044},
      {"zoExposureAutoPrioritization", fc::kExposureAutoPrioritization, 0x1020048},
      {"zoExposureAutoSensitivity", fc::kExposureAutoSensitivity, 0x102004C},
      {"zoExposureAutoOffsetX", fc::kExposureAutoOffsetX, 0x1020050},
      {"zoExposureAutoOffsetY", fc::kExposureAutoOffsetY, 0x1020054},
      {"zoExposureAutoWidth", fc::kExposureAutoWidth, 0x1020058},
      {"zoExposureAutoHeight", fc::kExposureAutoHeight, 0x102005C},
      {"zoExposureAutoMode", {0, 19}, 0x1020060},
      {"zoExposureActiveShiftEnable", fc::kExposureActiveShiftEnable, 0x1020068},
      {"zoExposureActiveShift", fc::kExposureActiveShift, 0x102006C},
      {"GainAuto", fc::kGainAuto, 0x1020234},
      {"zoGainAutoDelayImages", {8, 1}, 0x1020278},
      {"zoGainAutoUpperLimit", fc::kGainAutoUpperLimit, 0x10202BC},
      {"zoGainAutoLowerLimit", fc::kGainAutoLowerLimit, 0x1020300},
      {"zoGainAutoSpeed", {8, 4}, 0x1020344},
      {"zoGainAutoAverageGrey", fc::kGainAutoAverageGrey, 0x1020388},
      {"zoGainAutoHighlightAOI", fc::kGainAutoHighlightAOI, 0x10203CC},
      {"zoGainAutoAOIMode", fc::kGainAutoAOIMode, 0x1020410},
      {"zoGainAutoSensitivity", fc::kGainAutoSensitivity, 0x1020454},
      {"zoGainAutoOffsetX", fc::kGainAutoOffsetX, 0x1020498},
      {"zoGainAutoOffsetY", fc::kGainAutoOffsetY, 0x10204DC},
      {"zoGainAutoWidth", fc::kGainAutoWidth, 0x1020520},
      {"zoGainAutoHeight", fc::kGainAutoHeight, 0x1020564},
      {"zoGainAutoMode", {8, 13}, 0x10205A8},
      {"zoAutoFeatureBrightnessCalculation", fc::kBrightnessCalculation, 0x1190000},
      {"zoAutoFeatureBrightnessTolerance", fc::kBrightnessTolerance, 0x1190004},
      {"SensorTaps", fc::kSensorTaps, 0x1010018},
      {"ReverseX", fc::kReverseX, 0x101010C},
      {"ReverseY", fc::kReverseY, 0x1010110},
      {"ImageCompressionMode", fc::kImageCompressionMode, 0x1010114},
      {"zoDualAdcMode", fc::kDualAdcMode, 0x101011C},
      {"zoLensCalibrationEnable", fc::kLensCalibrationEnable, 0x10201E0},
      {"BalanceRatioSelector", fc::kBalanceRatioSelector, 0},
      {"BalanceRatio", fc::kBalanceRatio, 0x1020690},
      {"BalanceWhiteAuto", fc::kBalanceWhiteAuto, 0x102069C},
      {"zoBalanceWhiteAutoAOIMode", fc::kBalanceWhiteAutoAOIMode, 0x10206A0},
      {"zoBalanceWhiteAutoOffsetX", fc::kBalanceWhiteAutoOffsetX, 0x10206A4},
      {"zoBalanceWhiteAutoOffsetY", fc::kBalanceWhiteAutoOffsetY, 0x10206A8},
      {"zoBalanceWhiteAutoWidth", fc::kBalanceWhiteAutoWidth, 0x10206AC},
      {"zoBalanceWhiteAutoHeight", fc::kBalanceWhiteAutoHeight, 0x10206B0},
      {"zoGammaEnable", fc::kGammaEnable, 0x1020684},
      {"zoGammaSelector", fc::kGammaSelector, 0x1020688},
      {"ColorTransformationSelector", fc::kColorTransformationSelector, 0},
      {"ColorTransformationEnable", fc::kColorTransformationEnable, 0x10F0170},
      {"ColorTransformationValueSelector", fc::kColorTransformationValueSelector, 0},
      {"ColorTransformationValue", fc::kColorTransformationValue, 0x10F0174},
      {"DeviceRegistersValid", {108, 55}, 0x10001D0},
      {"zoDeviceRegistersStatus", {108, 56}, 0x10001D4},
      {"zoTimestampResetValue", {108, 54}, 0},
      {"zoTimestampPPSSync", fc::kTimestampPPSSync, 0x1160000},
      {"EventSelector", fc::kEventSelector, 0},
      {"EventNotification", fc::kEventNotification, 0x1160004},
      {"EventExposureEnd", {fc::kEventData, 0}, 0},
      {"EventExposureEndTimestamp", {fc::kEventData, 1}, 0},
      {"EventExposureEndStreamChannelIndex", {fc::kEventData, 2}, 0},
      {"EventExposureEndFrameID", {fc::kEventData, 3}, 0},
      {"EventLine5AnyEdgeTimestamp", {fc::kEventData, 4 * 6 + 1}, 0},
      {"EventLine7AnyEdgeFrameID", {fc::kEventData, 4 * 12 + 3}, 0},
      {"EventFrameEnd", {fc::kEventData, 4 * 13}, 0},
      {"EventFrameEndStreamChannelIndex", {fc::kEventData, 4 * 13 + 2}, 0},
      {"zoCustomCommandBuffer", fc::kCustomCommandBuffer, 0},
      {"zoCustomCommandInterpreterVersionMajor", fc::kCustomCommandVersionMajor, 0x1000398},
      {"zoCustomCommandInterpreterVersionMinor", fc::kCustomCommandVersionMinor, 0x100039C},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.feature);
    INode* node = map._GetNode(r.feature);
    ASSERT_NE(node, nullptr);
    // With all other bits set, clearing the feature's own must hide it; otherwise it hangs on a
    // different bit. The pass with just its own bit set, further down, shows the reverse, that the
    // bit is sufficient.
    memset(bits, 0xFF, 648);
    // Clears bits 28 to 31 of group 584. Left set, they would keep BalanceRatio implemented after
    // its own bit is cleared, and the first check would fail.
    bits[584 + 3] = 0x0F;  // not in service mode (the service bits 28-31 offer BalanceRatio too)
    setBit(r.bit, false);
    EXPECT_FALSE(IsImplemented(node));
    setBit(r.bit, true);
    EXPECT_TRUE(IsImplemented(node));
    memset(bits, 0, 648);
    setBit(r.bit, true);
    EXPECT_TRUE(IsImplemented(node)) << "no other bit is needed";
    if (r.address == 0) continue;
    // The feature reads what its word holds.
    memset(bits, 0xFF, 648);
    // The value is put straight into memory, so this checks the address the description names
    // without any manager judging or changing the value.
    uint8_t* word = DM_GetSegmentAddress(r.address);
    ASSERT_NE(word, nullptr);
    // Converting the node to a typed pointer gives an invalid one if the node lacks that
    // interface, so the chain picks the branch that fits the feature.
    if (CEnumerationPtr e = node; e.IsValid()) {
      NodeList_t entries;
      e->GetEntries(entries);
      ASSERT_FALSE(entries.empty());
      // Uses a value the enumeration really has, as a number without an entry could not be read
      // back as one.
      const int64_t value = CEnumEntryPtr(entries.back())->GetValue();
      const uint32_t planted = static_cast<uint32_t>(value);
      memcpy(word, &planted, 4);
      EXPECT_EQ(e->GetIntValue(), value);
    } else if (CBooleanPtr b = node; b.IsValid()) {
      const uint32_t one = 1;
      memcpy(word, &one, 4);
      EXPECT_TRUE(b->GetValue());
    } else if (CFloatPtr f = node; f.IsValid()) {
      // 1.5 has an exact binary form, so storing it as a 32-bit float loses nothing.
      const float planted = 1.5f;
      memcpy(word, &planted, 4);
      EXPECT_FLOAT_EQ(static_cast<float>(f->GetValue()), 1.5f);
    } else {
      // What is neither enumeration, boolean nor float has to be an integer; the ASSERT catches a
      // row whose node is none of the four.
      CIntegerPtr i = node;
      ASSERT_TRUE(i.IsValid());
      const uint32_t planted = 7;
      memcpy(word, &planted, 4);
      EXPECT_EQ(i->GetValue(), 7);
    }
  }

  // ReverseX's lock input (read-only 0x100011C) holds 1 on every sensor that mirrors; ReverseX
  // stays writable on it.
  memset(bits, 0xFF, 648);
  uint8_t* reverseLock = DM_GetSegmentAddress(0x100011C);
  ASSERT_NE(reverseLock, nullptr);
  const uint32_t locked = 1;
  memcpy(reverseLock, &locked, 4);
  EXPECT_TRUE(IsWritable(map._GetNode("ReverseX")));

  // Entries of the enumerations, each on the bit of its value in its own group.
  struct Entry {
    const char* enumeration;
    const char* entry;
    fc::Bit bit;
  };
  // The bit number is the entry's value within the enumeration's group, so Offset2, value 11, is
  // on bit 11. Green of BalanceRatioSelector has a bit constant of its own in place of a position
  // in the selector's group.
  const Entry entries[] = {
      {"ExposureAuto", "Continuous", {fc::kExposureAutoEntries, 1}},
      {"zoExposureAutoAOIMode", "zoUser", {fc::kExposureAutoAOIModeEntries, 2}},
      {"zoExposureAutoPrioritization", "zoShortExposure", {fc::kPrioritizationEntries, 1}},
      {"zoExposureAutoHighlightAOI", "On", {fc::kExposureHighlightEntries, 1}},
      {"GainAuto", "Off", {fc::kGainAutoEntries, 0}},
      {"zoGainAutoAOIMode", "zoCenter", {fc::kGainAutoAOIModeEntries, 1}},
      {"zoGainAutoHighlightAOI", "On", {fc::kGainHighlightEntries, 1}},
      {"zoAcquisitionMemoryMode", "zoPretrigger", {fc::kAcquisitionMemoryModeEntries, 1}},
      {"zoAutoFeatureBrightnessCalculation", "zoAverage", {fc::kBrightnessCalculationEntries, 1}},
      {"BalanceRatioSelector", "Red", {fc::kBalanceRatioSelectorEntries, 0}},
      {"BalanceRatioSelector", "Blue", {fc::kBalanceRatioSelectorEntries, 1}},
      {"BalanceRatioSelector", "Green", fc::kBalanceRatioGreen},
      {"BalanceWhiteAuto", "Continuous", {fc::kBalanceWhiteAutoEntries, 2}},
      {"BalanceWhiteAuto", "zoOnceAndSave", {fc::kBalanceWhiteAutoEntries, 3}},
      {"zoBalanceWhiteAutoAOIMode", "zoFull", {fc::kBalanceAOIModeEntries, 0}},
      {"zoGammaSelector", "zoUser", {fc::kGammaSelectorEntries, 1}},
      {"BlackLevelSelector", "DigitalAll", {fc::kBlackLevelSelectorEntries, 1}},
      {"ColorTransformationSelector", "RGBtoRGB", {fc::kColorTransformationSelectorEntries, 0}},
      {"ColorTransformationValueSelector", "Offset2", {fc::kColorTransformationValueSelectorEntries, 11}},
      {"EventSelector", "Line6FallingEdge", {fc::kEventSelectorEntries, 8}},
      {"EventSelector", "FrameEnd", {fc::kEventSelectorEntries, 13}},
      {"EventNotification", "On", {fc::kEventNotificationEntries, 1}},
      {"zoDeviceSensorColorMode", "Grey", {400, 1}},
      {"zoDeviceSensorColorMode", "BayerMosaic", {400, 2}},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(std::string(e.enumeration) + "::" + e.entry);
    CEnumerationPtr enumeration = map._GetNode(e.enumeration);
    ASSERT_TRUE(enumeration.IsValid());
    IEnumEntry* entry = enumeration->GetEntryByName(e.entry);
    ASSERT_NE(entry, nullptr);
    memset(bits, 0xFF, 648);
    bits[584 + 3] = 0x0F;
    // Same two-way check as for the features. In the second half the bit of the enumeration itself
    // is clear as well, so an entry's implemented state depends on its own bit and not on that of
    // its enumeration.
    setBit(e.bit, false);
    EXPECT_FALSE(IsImplemented(entry));
    memset(bits, 0, 648);
    setBit(e.bit, true);
    EXPECT_TRUE(IsImplemented(entry));
  }

  // BalanceRatio is also a service feature of sensors that keep their balance themselves.
  memset(bits, 0, 648);
  // The opposite of the 0x0F above: just the four service bits are set. They are enough for
  // BalanceRatio and its Blue entry, while Green still needs its own bit.
  bits[584 + 3] = 0xF0;  // group 584 bits 28-31
  CEnumerationPtr balance = map._GetNode("BalanceRatioSelector");
  EXPECT_TRUE(IsImplemented(map._GetNode("BalanceRatio")));
  EXPECT_TRUE(IsImplemented(balance->GetEntryByName("Blue")));
  EXPECT_FALSE(IsImplemented(balance->GetEntryByName("Green")));
  // A line whose events are on is not offered for the pulse per second.
  memset(bits, 0xFF, 648);
  CEnumerationPtr pps = map._GetNode("zoTimestampPPSSync");
  // The implemented bits stay set throughout, so the change of this entry from available to
  // unavailable can come only from the event's word planted next.
  EXPECT_TRUE(IsAvailable(pps->GetEntryByName("Line5")));
  const uint32_t active = 1;
  // One word per event selector: 0x1000448 + 4 * 4 = 0x1000458. Line4 has to stay available, which
  // shows that a line looks at its own events.
  memcpy(DM_GetSegmentAddress(0x1000448 + 4 * 4), &active, 4);  // Line5RisingEdge (selector 4) on
  EXPECT_FALSE(IsAvailable(pps->GetEntryByName("Line5")));
  EXPECT_TRUE(IsAvailable(pps->GetEntryByName("Line4")));
  const uint32_t idle = 0;
  // The segment outlives this test, so the word is set back to idle and Line5 is not left blocked
  // for later ones.
  memcpy(DM_GetSegmentAddress(0x1000448 + 4 * 4), &idle, 4);
}

#ifdef ZO_CAMCORE_WITH_ARAVIS
// Compares structure, not values: aravis gets the description without a device, so no register is
// read. Every feature node of our map has to be found by name, and the enumerations, commands,
// strings and floats must have the matching type there.
TEST_F(DescriptionFile, LibaravisLoadsEveryFeatureOurNodeMapSees) {
  CNodeMapRef map;
  map._LoadXMLFromString(xml.c_str());
  NodeList_t nodes;
  map._GetNodes(nodes);
  ArvGc* gc = arv_gc_new(nullptr, xml.data(), xml.size());
  ASSERT_NE(gc, nullptr);
  size_t checked = 0;
  for (INode* node : nodes) {
    const EInterfaceType type = node->GetPrincipalInterfaceType();
    // Enumeration entries and plain base nodes are left out of the comparison by name.
    if (type == intfIEnumEntry || type == intfIBase) continue;
    ArvGcNode* theirs = arv_gc_get_node(gc, node->GetName().c_str());
    EXPECT_NE(theirs, nullptr) << node->GetName();
    // Goes on after a missing node, so one run reports all the names aravis does not know.
    if (theirs == nullptr) continue;
    ++checked;
    if (type == intfIEnumeration) {
      EXPECT_TRUE(ARV_IS_GC_ENUMERATION(theirs)) << node->GetName();
    }
    if (type == intfICommand) {
      EXPECT_TRUE(ARV_IS_GC_COMMAND(theirs)) << node->GetName();
    }
    if (type == intfIString) {
      EXPECT_TRUE(ARV_IS_GC_STRING(theirs)) << node->GetName();
    }
    if (type == intfIFloat) {
      EXPECT_TRUE(ARV_IS_GC_FLOAT(theirs)) << node->GetName();
    }
  }
  // Guards against a description that loads almost empty, with which the loop would pass without
  // comparing much.
  EXPECT_GT(checked, 60u);
  for (const char* name : {"FileAccessBuffer", "zoUserData", "DeviceTemperature", "UserSetSave", "zoI2cInterfaceSpeed"})
    EXPECT_NE(arv_gc_get_node(gc, name), nullptr) << name;
  g_object_unref(gc);
}

// A libaravis device on the core's register map: aravis reads and writes through DM_*Memory.
struct CoreDevice {
  ArvDevice parent;
};
struct CoreDeviceClass {
  ArvDeviceClass parent;
};

// Follows the GLib convention: TRUE on success, otherwise FALSE with the error filled in. The
// 64-bit address is cut to the 32 bits the register map uses.
gboolean CoreRead(ArvDevice*, guint64 address, guint32 size, void* buffer, GError** error) {
  if (DM_ReadMemory(static_cast<uint32_t>(address), buffer, size) == 0) return TRUE;
  g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "register map read failed");
  return FALSE;
}
// Like CoreRead, judged by the status; the written count is not passed on.
gboolean CoreWrite(ArvDevice*, guint64 address, guint32 size, void* buffer, GError** error) {
  uint32_t written = 0;
  if (DM_WriteMemory(static_cast<uint32_t>(address), buffer, size, &written) == 0) return TRUE;
  g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "register map write failed");
  return FALSE;
}
// A register access is a 4-byte memory access. The word is passed in host order with no swapping,
// the same as in RegisterMapPort, so both node maps see the same numbers.
gboolean CoreReadRegister(ArvDevice* device, guint64 address, guint32* value, GError** error) {
  return CoreRead(device, address, 4, value, error);
}
gboolean CoreWriteRegister(ArvDevice* device, guint64 address, guint32 value, GError** error) {
  return CoreWrite(device, address, 4, &value, error);
}
// Run by GLib when the class is first used. It fills in the four access functions through which
// aravis reaches the core.
void CoreDeviceClassInit(gpointer klass, gpointer) {
  ArvDeviceClass* device = static_cast<ArvDeviceClass*>(klass);
  device->read_memory = CoreRead;
  device->write_memory = CoreWrite;
  device->read_register = CoreReadRegister;
  device->write_register = CoreWriteRegister;
}
// A GLib type name can be registered just once per process; the static local makes later calls
// return the first registration.
GType CoreDeviceType() {
  static GType type = g_type_register_static_simple(ARV_TYPE_DEVICE, "ZoCamcoreTestDevice", sizeof(CoreDeviceClass),
                                                    CoreDeviceClassInit, sizeof(CoreDevice), nullptr, GTypeFlags(0));
  return type;
}

// Both node maps on the same registers agree on the values the core publishes.
TEST_F(DescriptionFile, LibaravisAndOurNodeMapReadTheSameValuesFromTheCore) {
  uint8_t* bits = DM_GetSegmentAddress(BITFIELDSEGMENT_OFFSET);
  uint8_t* commonRo = DM_GetSegmentAddress(COMMONREADONLYSEGMENT_OFFSET);
  ASSERT_TRUE(bits && commonRo);
  memset(bits, 0, 648);
  bits[108 + 3] = 0x03;  // temperature features
  bits[128] = 0x03;      // both sensors
  bits[644] = 1u << 1;   // UserFile
  bits[624] = 0x7F;      // the file features
  // Two different temperatures, so a selector that has no effect on one side shows up as a
  // mismatch.
  const int32_t hundredths[2] = {2500, 3125};
  memcpy(commonRo + (0x10003BC - COMMONREADONLYSEGMENT_OFFSET), hundredths, sizeof(hundredths));
  const uint32_t one = 1, maxLength = 536;
  uint32_t written = 0;
  // Selects the file through the register map before either node map is loaded, so both find
  // UserFile as the current entry.
  DM_WriteMemory(0x1030000, &one, 4, &written);  // FileSelector UserFile
  // The largest access length is a read-only word for the host, so it is planted in memory; both
  // maps must report 536 as the maximum of FileAccessLength.
  memcpy(commonRo + (0x1000134 - COMMONREADONLYSEGMENT_OFFSET), &maxLength, 4);

  CNodeMapRef ours;
  ours._LoadXMLFromZIPData(archive.data(), archive.size());
  RegisterMapPort port;
  ASSERT_TRUE(ours._Connect(&port, "Device"));
  ArvDevice* device = static_cast<ArvDevice*>(g_object_new(CoreDeviceType(), nullptr));
  // Given a device this time, so the aravis nodes read and write through CoreRead and CoreWrite.
  ArvGc* gc = arv_gc_new(device, xml.data(), xml.size());
  ASSERT_NE(gc, nullptr);
  GError* error = nullptr;

  CFloatPtr temperature = ours._GetNode("DeviceTemperature");
  CEnumerationPtr sensor = ours._GetNode("DeviceTemperatureSelector");
  auto* arvTemperature = ARV_GC_FLOAT(arv_gc_get_node(gc, "DeviceTemperature"));
  auto* arvSensor = ARV_GC_ENUMERATION(arv_gc_get_node(gc, "DeviceTemperatureSelector"));
  for (const char* which : {"Mainboard", "Sensor"}) {
    // The selection is made through both maps before reading, so neither side depends on noticing
    // the other's change. The loop ends on Sensor, which is why 3125 hundredths, 31.25, is
    // expected after it.
    sensor->FromString(which);
    arv_gc_enumeration_set_string_value(arvSensor, which, &error);
    // The streamed message is evaluated only if the assertion fails, so the pointer is not
    // followed while it is null.
    ASSERT_EQ(error, nullptr) << error->message;
    EXPECT_DOUBLE_EQ(arv_gc_float_get_value(arvTemperature, &error), temperature->GetValue()) << which;
    ASSERT_EQ(error, nullptr) << error->message;
  }
  EXPECT_DOUBLE_EQ(temperature->GetValue(), 31.25);

  CEnumerationPtr files = ours._GetNode("FileSelector");
  auto* arvFiles = ARV_GC_ENUMERATION(arv_gc_get_node(gc, "FileSelector"));
  EXPECT_STREQ(arv_gc_enumeration_get_string_value(arvFiles, &error), files->ToString().c_str());
  guint available = 0;
  const char** names = arv_gc_enumeration_dup_available_string_values(arvFiles, &available, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  // UserFile's is the one bit set in group 644, so aravis has to filter the entries by the same
  // bits as our node map and offer a single name.
  ASSERT_EQ(available, 1u);
  EXPECT_STREQ(names[0], "UserFile");
  // Frees the array alone; the strings in it still belong to the aravis nodes.
  g_free(names);

  CIntegerPtr length = ours._GetNode("FileAccessLength");
  auto* arvLength = ARV_GC_INTEGER(arv_gc_get_node(gc, "FileAccessLength"));
  EXPECT_EQ(arv_gc_integer_get_max(arvLength, &error), length->GetMax());
  EXPECT_EQ(length->GetMax(), 536);

  // A write by aravis is what our node map reads back.
  auto* arvUserId = ARV_GC_STRING(arv_gc_get_node(gc, "DeviceUserID"));
  // DeviceUserID becomes implemented only here, after both maps were loaded, and the write has to
  // succeed all the same.
  bits[112] = 1u << 5;
  arv_gc_string_set_value(arvUserId, "from aravis", &error);
  ASSERT_EQ(error, nullptr) << error->message;
  CStringPtr userId = ours._GetNode("DeviceUserID");
  EXPECT_EQ(std::string(userId->GetValue().c_str()), "from aravis");

  // Selected IO and counter registers: aravis writes through its selector, ours reads the same word.
  const auto arvSet = [&](const char* name, gint64 value) {
    arv_gc_integer_set_value(ARV_GC_INTEGER(arv_gc_get_node(gc, name)), value, &error);
    ASSERT_EQ(error, nullptr) << name << ": " << error->message;
  };
  // Selector before selected feature, as the address depends on it. Our node map then makes the
  // same selections before it reads the values.
  arvSet("LineSelector", 6);
  arvSet("zoLineDebounceTimeRisingEdge", 250);
  arvSet("CounterSelector", 3);
  arvSet("CounterDuration", 99);
  CIntegerPtr lineSelector = ours._GetNode("LineSelector");
  CIntegerPtr debounce = ours._GetNode("zoLineDebounceTimeRisingEdge");
  CIntegerPtr counterSelector = ours._GetNode("CounterSelector");
  CIntegerPtr duration = ours._GetNode("CounterDuration");
  lineSelector->SetValue(6);
  counterSelector->SetValue(3);
  EXPECT_EQ(debounce->GetValue(), 250);
  EXPECT_EQ(duration->GetValue(), 99);
  uint32_t word = 0;
  ASSERT_EQ(DM_ReadMemory(0x1050180 + 4 * 6, &word, 4), 0u);
  EXPECT_EQ(word, 250u);
  // The test holds one reference to either object. The aravis node map is dropped first, then the
  // device its nodes read through.
  g_object_unref(gc);
  g_object_unref(device);
}
#endif

}  // namespace
