// The core's classes in process: register blocks and descriptions, writers and names, buffers and
// chunk parsing, the ignore list, event tables and queues, and the network and string helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "buffer.h"
#include "device_module.h"
#include "events.h"
#include "frame.h"
#include "gentl_queue.h"
#include "info_names.h"
#include "module.h"
#include "net_helpers.h"
#include "platform/registry.h"
#include "support/registry_utils.h"
#include "system_module.h"
#include "test_technology.h"

namespace {

namespace SysRegs = GenTL::Registers::System;

// Binary mode keeps line ends as they are on disk, which the comparisons with embedded "\n" need.
// A file that can't be opened gives an empty string and no error, so a check that some text is
// absent also passes for a missing file.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs the body and turns its outcome into one comparable text. A zo::Ezo yields its bare message,
// while another standard exception gets the prefix "std: ", so a test also pins down which kind
// was thrown. Exceptions of other types pass through to the test framework.
std::string ErrorText(const std::function<void()>& body) {
  try {
    body();
  } catch (const zo::Ezo& e) {
    return e.message();
  } catch (const std::exception& e) {
    return std::string("std: ") + e.what();
  }
  return "<no exception>";
}

// Counterpart of ErrorText for the numeric code: 0 stands for a body that returned normally, and
// -9999 marks a standard exception that isn't a zo::Ezo and so carries no code.
int ErrorCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const zo::Ezo& e) {
    return e.code();
  } catch (const std::exception&) {
    return -9999;
  }
  return 0;
}

// A system module without technologies, destroyed at the end of the scope.
struct PlainSystem {
  // Only one system module may exist at a time, since a second Create throws. Holding it in a
  // scoped owner lets the next test create its own, even when an ASSERT leaves the current test
  // early.
  std::unique_ptr<SystemModule> module{SystemModule::Create({})};
};

// A buffer of the test technology over the given memory.
std::unique_ptr<zo::GenTLBuffer> MakeBuffer(void* memory, uint64_t size, uint64_t frequency = 1000000000ull) {
  // The default frequency of 1000000000 ticks per second makes one tick one nanosecond, so
  // timestamps can be compared without conversion. The memory remains the caller's and has to
  // outlive the buffer.
  return std::make_unique<testtech::TestBuffer>(memory, size, nullptr, frequency, &GenTL::Log(), 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TEST(Writers, TextsAndSizes) {
  char text[4];
  size_t size = sizeof(text);
  // "Corvel" needs six characters and the terminator, hence 7 bytes against the 4 offered. The
  // size variable still holds 4 afterwards, so the needed size is found only in the message.
  EXPECT_EQ(ErrorText([&] { GenTL::copyStringToBuffer("Corvel", text, &size); }),
            "Buffer too small. Got 4 while 7 where needed");
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(ErrorText([&] { GenTL::copyStringToBuffer("x", text, nullptr); }), "Invalid destination buffer size pointer");
  // A null destination turns the call into a size query: nothing is copied and size receives 7.
  size = 0;
  GenTL::copyStringToBuffer("Corvel", nullptr, &size);
  EXPECT_EQ(size, 7u);
  uint8_t byte = 0;
  size = 0;
  // With a real destination a size of 0 is no query but a buffer that is too small, unlike the
  // null destination above.
  EXPECT_EQ(ErrorText([&] { GenTL::copyBool8ToBuffer(true, &byte, &size); }), "Buffer too small. Got 0 while 1 where needed");
  uint64_t value = 0;
  size = 4;
  EXPECT_EQ(ErrorText([&] { GenTL::copyUInt64ToBuffer(1, &value, &size); }), "Buffer too small. Got 4 while 8 where needed");
  INFO_DATATYPE type;
  EXPECT_EQ(ErrorText([&] { GenTL::checkInfoPointers(nullptr, &size); }), "The data type pointer(piType) is invalid");
  EXPECT_EQ(ErrorText([&] { GenTL::checkInfoPointers(&type, nullptr); }), "The pointer to receive the size(piSize) is invalid");
  char field[4];
  // Unlike copyStringToBuffer this one cuts silently: three characters and the terminator fill the
  // four bytes.
  GenTL::CopyToFixedString(field, sizeof(field), "abcdef");
  EXPECT_STREQ(field, "abc");
  EXPECT_EQ(GenTL::PtrText(nullptr), "0000000000000000");
}

TEST(Names, KnownAndUnknownNumbers) {
  EXPECT_EQ(GenTL::TLInfoCmdToString(1001), "TL_INFO_PRODUCTION_FEATURES_UNLOCKED");
  // A number without a name isn't an error; it is put into a text that names the enumeration, so
  // log lines stay readable for custom values.
  EXPECT_EQ(GenTL::DeviceInfoCmdToString(1003), "UNKNOWN OR CUSTOM DEVICE_INFO_CMD(1003)");
  EXPECT_EQ(GenTL::DeviceInfoCmdToString(1036), "DEVICE_INFO_FIRMWARE_VERSION_LATEST");
  EXPECT_EQ(GenTL::EventTypeToString(4), "EVENT_REMOTE_DEVICE");
  EXPECT_EQ(GenTL::PayloadTypeToString(42), "UNKNOWN OR CUSTOM PAYLOADTYPE_INFO_ID(42)");
  // The lowest 32-bit value is written as a subtraction because the literal 2147483648 doesn't fit
  // an int before the minus sign is applied.
  EXPECT_EQ(GenTL::AcqQueueTypeToString(-2147483647 - 1), "UNKNOWN OR CUSTOM ACQ_QUEUE_TYPE(-2147483648)");
  EXPECT_EQ(GenTL::TLTypeToIndex("U3V"), 8);
  EXPECT_EQ(GenTL::TLTypeToIndex("gev"), -1);
}

// ---------------------------------------------------------------------------------------------
TEST(RegisterBlocks, RegionsReadsWritesAndTheDescriptionAddressSpace) {
  PlainSystem system;
  SystemModule& s = *system.module;
  // The outputs start at 7 so that a value the call leaves untouched is noticed; a failed lookup
  // has to set length and offset to 0.
  int writable = 7;
  uint64_t length = 7, offset = 7;
  // The length is that of the whole region and the offset is the position within it. Here 68 -
  // 0x40 leaves 4 bytes, the same 4 that the read further down reports as possible, and 0x1000044
  // is the first address past the end.
  EXPECT_TRUE(s.GetRegisterBlock(0x1000040, &writable, &length, &offset));
  EXPECT_EQ(writable, 1);
  EXPECT_EQ(length, 68u);
  EXPECT_EQ(offset, 0x40u);
  EXPECT_TRUE(s.GetRegisterBlock(0x80000010, &writable, &length, &offset));
  EXPECT_EQ(writable, 0);
  EXPECT_EQ(length, 20u);
  EXPECT_FALSE(s.GetRegisterBlock(0x1000044, &writable, &length, &offset));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(offset, 0u);
  // Each output pointer may be null when only the existence of an address matters. The two
  // addresses are the last one inside the region and the first one behind it.
  EXPECT_TRUE(s.GetRegisterBlock(0x2000533, nullptr, nullptr, nullptr));
  EXPECT_FALSE(s.GetRegisterBlock(0x2000534, nullptr, nullptr, nullptr));

  EXPECT_EQ(s.Registers().String(SysRegs::TLFileName, 32), "gentl_core_test");  // the file the code runs from
  EXPECT_EQ(s.Registers().U32(SysRegs::TLType), 1u);  // no technology: Custom
  EXPECT_EQ(s.Registers().I32(SysRegs::InterfaceUpdateList), -1);

  uint8_t bytes[16] = {};
  uint64_t size = 8;
  EXPECT_EQ(ErrorText([&] { s.Read(0x1000040, bytes, &size); }),
            "Too much data requested (wanted: 8, possible at address 0x1000040: 4)");
  // The size is both input and output. After the refused read it holds the 4 bytes possible at
  // that address, whereas the refused write below sets it to 0.
  EXPECT_EQ(size, 4u);
  size = 4;
  EXPECT_EQ(ErrorCode([&] { s.Write(0x2000000, bytes, &size); }), GC_ERR_ACCESS_DENIED);
  // A write crossing the region's end stores nothing and runs no OnWrite.
  s.Registers().SetU32(SysRegs::zoDeviceUpdateListBehaviour, 0);
  // Both words differ from the 0 just stored, so a write that copied the fitting first half before
  // failing would show in the register check.
  const uint32_t two[2] = {2, 2};
  size = 8;
  EXPECT_EQ(ErrorText([&] { s.Write(0x1000040, two, &size); }),
            "attempt to write too much data (attempted: 8, possible at address 0x1000040: 4");
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(s.Registers().U32(SysRegs::zoDeviceUpdateListBehaviour), 0u);
  // The InterfaceUpdateList command: the write records it, the deferred work runs it.
  const int32_t command = 1;
  // The refused write left 0 in size, so it has to be set again before the next call.
  size = 4;
  s.Write(SysRegs::InterfaceUpdateList, &command, &size);
  // The register keeps the written 1 while the command is pending and returns to its idle value -1
  // once RunDeferredWork has carried it out. Both reads are needed to show that the write alone
  // doesn't run the command.
  EXPECT_EQ(s.Registers().I32(SysRegs::InterfaceUpdateList), 1);
  s.RunDeferredWork();
  EXPECT_EQ(s.Registers().I32(SysRegs::InterfaceUpdateList), -1);

  // Built-in description reads.
  ModuleDescriptionTable* table = GetModuleDescriptionTable(true);
  ASSERT_NE(table, nullptr);
  size_t textSize = 0;
  const char* text = ModuleDescriptionText(mtSystem, &textSize);
  std::vector<char> out(textSize);
  size = textSize;
  // Descriptions start at 0x100000000, just above the 32-bit range that holds the registers. The
  // URLs checked below carry the same number as their address part.
  s.Read(0x100000000ull, out.data(), &size);
  // Both strings are built with explicit lengths because the data read has no terminator.
  EXPECT_EQ(std::string(out.data(), out.size()), std::string(text, textSize));
  EXPECT_EQ(ErrorText([&] { ReadModuleDescription(table, 7, 0x100000000ull, out.data(), &size); }),
            "No URLs available for this port type(7)");
  EXPECT_EQ(ErrorCode([&] { ReadModuleDescription(table, mtSystem, 0x101000000ull, out.data(), &size); }),
            GC_ERR_INVALID_ADDRESS);
  // A start one byte behind the end of the text is invalid even for a single byte.
  size = 1;
  EXPECT_EQ(ErrorCode([&] { ReadModuleDescription(table, mtSystem, 0x100000000ull + textSize + 1, out.data(), &size); }),
            GC_ERR_INVALID_ADDRESS);
  // A start exactly at the end is accepted when zero bytes are wanted. The call stands without a
  // wrapper, so an exception here would fail the test.
  size = 0;
  ReadModuleDescription(table, mtSystem, 0x100000000ull + textSize, out.data(), &size);
  size = 4;
  EXPECT_EQ(ErrorCode([&] { s.Write(0x100000000ull, out.data(), &size); }), GC_ERR_INVALID_ADDRESS);
  for (int type = mtSystem; type <= mtBuffer; ++type) {
    // The single entry is asserted first because the next line indexes it without a check.
    ASSERT_EQ(table->lists[type].size(), 1u);
    const std::string url = URLListOf(table->lists[type])[0];
    // The suffix is exactly 20 characters long, which is where the 20 comes from.
    EXPECT_EQ(url.substr(url.size() - 20), "?SchemaVersion=1.0.0");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the length part and the rest of the URL stay open.
    EXPECT_EQ(url.rfind(std::string("Local:") + ModuleDescriptionFileName(type) + ";100000000;", 0), 0u) << url;
  }
}

TEST(RegisterBlocks, StringListsAndTheSystemModuleRules) {
  std::vector<std::string> none;
  size_t size = 77;
  char untouched = 'x';
  // An empty list changes neither the buffer nor the size, so a caller must not take the size for
  // a result unless it was preset.
  CopyStringListToBuffer(&untouched, &size, none);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(untouched, 'x');
  const std::vector<std::string> list = {"a.b.c.d", "e.f.g.h"};
  size = 0;
  CopyStringListToBuffer(nullptr, &size, list);
  // Each text takes 7 characters and a terminator, 16 bytes together, and one more zero closes the
  // list. The 16-byte buffer below therefore fails for want of that last zero alone.
  EXPECT_EQ(size, 17u);
  // The length 17 has to be given, since a string made from the literal alone would end at the
  // first zero.
  EXPECT_EQ(StringListToString(list), std::string("a.b.c.d\0e.f.g.h\0\0", 17));
  std::vector<char> small(16);
  size = small.size();
  EXPECT_EQ(ErrorCode([&] { CopyStringListToBuffer(small.data(), &size, list); }), GC_ERR_BUFFER_TOO_SMALL);

  PlainSystem system;
  // The module held by the fixture is still alive here, and that is what makes the second Create
  // fail.
  EXPECT_EQ(ErrorText([] { SystemModule::Create({}); }), "The System Module can only be created once!");
  EXPECT_TRUE(system.module->IsGenTLVersionAtLeast(1, 6));
  EXPECT_FALSE(system.module->IsGenTLVersionAtLeast(1, 7));
  // The major number decides first: 0.99 counts as older than 1.6 although its minor number is
  // larger.
  EXPECT_TRUE(system.module->IsGenTLVersionAtLeast(0, 99));
  EXPECT_EQ(system.module->GetPortID(), "Corvel_TLSystem__Port");
}

// ---------------------------------------------------------------------------------------------
TEST(IgnoreList, FileSyntaxAndPrecedence) {
  const std::string path = IgnoreFilePath();
  {
    // The inner block closes and flushes the stream before the system module is created, so the
    // ignore list is read from a complete file.
    std::ofstream file(path, std::ios::trunc);
    file << "# a comment\n"
         << "\n"
         << "   # an indented comment\n"
         << "  U3V  =  I  \n"
         << "KEYONLY=\n"
         << "=I\n"
         << "A=B=C\n"
         << "GEV=I\n"
         << "GEV=U\n"
         << "Custom=I # not a comment\n"
         << "TestIF9=U\r\n";
  }
  PlainSystem system;
  IgnoreList& list = system.module->Ignore();
  std::string flag;
  // Blanks around key and value are dropped, so "  U3V  =  I  " is stored as U3V with the value I.
  EXPECT_TRUE(list.IsMarkedIgnored("U3V"));
  EXPECT_TRUE(list.IsMarkedIgnored("GEV"));  // the first value stays
  EXPECT_FALSE(list.Get("KEYONLY", &flag));
  EXPECT_FALSE(list.Get("A", &flag));
  ASSERT_TRUE(list.Get("Custom", &flag));
  // A # starts a comment only at the beginning of a line. Here it stays part of the value, and
  // since the value is then no longer exactly I, the technology isn't marked as ignored.
  EXPECT_EQ(flag, "I # not a comment");
  EXPECT_FALSE(list.IsMarkedIgnored("Custom"));
  ASSERT_TRUE(list.Get("TestIF9", &flag));
  // The line ends with "\r\n" in the file; the carriage return must not remain in the value.
  EXPECT_EQ(flag, "U");
  // U3V, GEV, Custom and TestIF9 remain. The repeated GEV counts once, and the lines with an empty
  // value, an empty key or two equals signs are dropped.
  EXPECT_EQ(list.Snapshot().size(), 4u);
  // An empty value removes the entry, so the rewritten file has no GEV line at all.
  system.module->SetIgnoreEntry("GEV", "");
  system.module->FileWriteIgnoredInterfacesInfo();
  const std::string written = ReadFile(path);
  EXPECT_EQ(written.find("GEV="), std::string::npos);
  // The entries come out ordered by key, not in the order of the old file, where U3V stood first.
  // The leading "\n" makes sure that Custom begins a line.
  EXPECT_NE(written.find("\nCustom=I # not a comment\nTestIF9=U\nU3V=I\n"), std::string::npos) << written;
  std::remove(path.c_str());
}

TEST(IgnoreList, WithoutAFileTheRegistryDecidesPerTechnology) {
  // An existing file would take precedence over the registry. It can also be left over when the
  // test above stops at an ASSERT before its own removal.
  std::remove(IgnoreFilePath().c_str());
  platform::RegKey key = platform::kRegInvalidKey;
  ASSERT_EQ(platform::RegCreateKey(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrand\\Settings", 0, &key, nullptr), 0);
  const uint32_t off = 0;
  // The value's name is the technology followed by _SUPPORT, and a 0 in it switches the technology
  // off, which the system module shows as ignored.
  ASSERT_EQ(platform::RegSetValue(key, "Custom_SUPPORT", platform::kRegDword, &off, 4), 0);
  platform::RegCloseKey(key);
  {
    std::vector<std::unique_ptr<InterfaceEnumerator>> enumerators;
    enumerators.push_back(std::make_unique<testtech::TestEnumerator>());
    // The enumerators move into the module, so the local vector must not be used after this.
    std::unique_ptr<SystemModule> system(SystemModule::Create(std::move(enumerators)));
    EXPECT_TRUE(system->IsMarkedIgnored("Custom"));
    // The offset of 4 bytes selects the second 32-bit entry, index 1. The same index belongs to
    // Custom in the TLType register and in the selector bit below.
    EXPECT_EQ(system->Registers().U32(SysRegs::zoInterfaceTechnologyToIgnoreEnable + 4), 1u);
    EXPECT_EQ(system->Registers().U32(SysRegs::TLType), 1u);  // one enumerator: its type
    EXPECT_TRUE(system->Registers().Bit(SysRegs::AvailabilityIgnoreSelector, 1));
    // An ignored technology lists its interfaces but their devices not, unless forced.
    system->UpdateInterfaceList();
    ASSERT_EQ(system->Interfaces().size(), 2u);
    InterfaceModule* iface = system->Interfaces()[0];
    // The list hands out a plain pointer. The test takes its own reference for the updates that
    // follow and returns it with Release before the block ends and the system module is destroyed.
    iface->AddRef();
    EXPECT_TRUE(iface->IsIgnored());
    iface->UpdateDeviceList(0);
    EXPECT_EQ(iface->AccessibleDeviceCount(), 0u);
    // A state forced on the interface overrides the one of its technology. The device list is
    // updated again before the count is checked, as the change concerns which devices an update
    // lists.
    iface->SetIgnoreState(isForceEnumerate);
    EXPECT_FALSE(iface->IsIgnored());
    iface->UpdateDeviceList(0);
    EXPECT_EQ(iface->AccessibleDeviceCount(), 2u);
    std::ostringstream report;
    iface->ReportDetectedDevices(report);
    // Only the beginning of the report is compared, so the text for the second device isn't fixed
    // here.
    EXPECT_EQ(report.str().rfind("response from the following Custom devices: ID: 'TestDev0'(Serial: TC-TestDev0, LinkSpeed: 1000)", 0), 0u)
        << report.str();
    // With the interface ignored again, the next update empties the device list and the report
    // switches to its "NO response" sentence.
    iface->SetIgnoreState(isForceIgnore);
    iface->UpdateDeviceList(0);
    std::ostringstream empty;
    iface->ReportDetectedDevices(empty);
    EXPECT_EQ(empty.str(), "NO response from any Custom compliant device");
    iface->Release();
  }
  // Removing the whole tree keeps the switched-off Custom technology from reaching later tests.
  platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrand");
}

// ---------------------------------------------------------------------------------------------
TEST(Buffers, MemoryAlignmentFillingAndInformation) {
  // Without memory from the caller the buffer provides its own, at an address that is a multiple
  // of the requested 4096.
  std::unique_ptr<zo::GenTLBuffer> aligned(new testtech::TestBuffer(nullptr, 1000, nullptr, 1, nullptr, 4096));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned->Base()) % 4096, 0u);
  // An alignment has to be a power of two, so 3 and 0 are refused. The prefix in the expected text
  // shows that a standard exception is thrown, not a zo::Ezo.
  EXPECT_EQ(ErrorText([] { testtech::TestBuffer b(nullptr, 10, nullptr, 1, nullptr, 3); }), "std: align: Invalid alignment");
  EXPECT_EQ(ErrorText([] { testtech::TestBuffer b(nullptr, 10, nullptr, 1, nullptr, 0); }), "std: align: Invalid alignment");
  std::vector<uint8_t> memory(100);
  auto buffer = MakeBuffer(memory.data(), memory.size());
  EXPECT_EQ(buffer->sizeFilled, 100u);
  // The filled size is capped at the buffer's size: 200 becomes 100. A new buffer already starts
  // with the full 100.
  buffer->SetSizeFilled(200);
  EXPECT_EQ(buffer->sizeFilled, 100u);
  INFO_DATATYPE type;
  uint64_t value = 0;
  size_t size = sizeof(value);
  EXPECT_EQ(ErrorText([&] { buffer->QueryInfo(BUFFER_INFO_NEW_DATA, &type, &value, &size); }),
            "Information 'BUFFER_INFO_NEW_DATA' is currently not available for this buffer");
  // Until this flag is set, queries about the content end with "currently not available". With it
  // set, the following queries get further and show their own errors.
  buffer->ModifyFlags(true, zo::bsfNewData);
  buffer->payloadType = PAYLOAD_TYPE_RAW_DATA;
  // Which details exist depends on the payload type; raw data has no image width, and the message
  // names both.
  EXPECT_EQ(ErrorText([&] { buffer->QueryInfo(BUFFER_INFO_WIDTH, &type, &value, &size); }),
            "'BUFFER_INFO_WIDTH' is not available for this buffer(payload type: PAYLOAD_TYPE_RAW_DATA)");
  EXPECT_EQ(ErrorText([&] { buffer->QueryInfo(BUFFER_INFO_IMAGEOFFSET, &type, &value, &size); }),
            "BUFFER_INFO_IMAGEOFFSET not available for this buffer(payload type: PAYLOAD_TYPE_RAW_DATA)");
  EXPECT_EQ(ErrorText([&] { buffer->QueryInfo(BUFFER_INFO_IS_COMPOSITE, &type, &value, &size); }),
            "GetSegmentDataSize currently is not supported");
  EXPECT_EQ(ErrorText([&] { buffer->QueryInfo(77, &type, &value, &size); }),
            "Invalid or unsupported iInfoCmd parameter(77) in data type section");
  buffer->timestamp = 3000;
  // 3000 ticks at 1000000000 ticks per second are 3000 ns.
  buffer->QueryInfo(BUFFER_INFO_TIMESTAMP_NS, &type, &value, &size);
  EXPECT_EQ(value, 3000u);
  // With a frequency of 0 ticks can't be converted to time, so the query has to report that the
  // value isn't available and must not divide.
  auto noFrequency = MakeBuffer(memory.data(), memory.size(), 0);
  noFrequency->ModifyFlags(true, zo::bsfNewData);
  EXPECT_EQ(ErrorCode([&] { noFrequency->QueryInfo(BUFFER_INFO_TIMESTAMP_NS, &type, &value, &size); }), GC_ERR_NOT_AVAILABLE);
  buffer->packetsExpected = 12;
  buffer->packetsReceived = 10;
  buffer->QueryInfo(BUFFER_INFO_NUM_PACKETS_MISSING, &type, &value, &size);
  // Missing packets are derived, not stored: 12 expected - 10 received = 2.
  EXPECT_EQ(value, 2u);
  // Multi-part with chunk data: the last part entry describes the chunks.
  buffer->payloadType = PAYLOAD_TYPE_MULTI_PART;
  buffer->parts.resize(3);
  buffer->chunkPayloadSize = 8;
  // Of three entries the last one belongs to the chunks and isn't counted as a part. Once the
  // chunk size is 0, all three count.
  EXPECT_EQ(buffer->GetNumParts(), 2u);
  buffer->chunkPayloadSize = 0;
  EXPECT_EQ(buffer->GetNumParts(), 3u);
  // Segments are not supported.
  EXPECT_EQ(ErrorText([&] { buffer->QuerySegmentInfo(0, SEGMENT_INFO_SIZE, &type, &value, &size); }),
            "GetSegmentSize currently is not supported");
  // The data type is filled in before the unsupported value is asked for, so it is set although
  // the call throws.
  EXPECT_EQ(type, INFO_DATATYPE_SIZET);
  // The buffer port: registers read-only, memory from 0x80000000.
  memory[5] = 0xAB;
  uint64_t count = 1;
  uint8_t byte = 0;
  // Address 0x80000005 maps to memory[5], the byte set above.
  buffer->Read(0x80000005, &byte, &count);
  EXPECT_EQ(byte, 0xAB);
  count = 8;
  uint64_t inqLength = 0;
  buffer->Read(0x08, &inqLength, &count);
  // The register at 0x08 holds the buffer's size of 100 bytes.
  EXPECT_EQ(inqLength, 100u);
  count = 8;
  EXPECT_EQ(ErrorCode([&] { buffer->Write(0x08, &inqLength, &count); }), GC_ERR_ACCESS_DENIED);
  count = 4;
  EXPECT_EQ(ErrorCode([&] { buffer->Read(0x80000000 + 100, &inqLength, &count); }), GC_ERR_INVALID_ADDRESS);
  count = 8;
  // Eight bytes from offset 96 would end at 104 in a buffer of 100. The write is refused as a
  // whole: count becomes 0 and even the four bytes that fit stay unchanged.
  EXPECT_EQ(ErrorCode([&] { buffer->Write(0x80000000 + 96, &inqLength, &count); }), GC_ERR_INVALID_ADDRESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(memory[96], 0);
  count = 4;
  const uint32_t word = 0x01020304;
  // Four bytes from offset 96 end exactly at the buffer's end. The first byte in memory is 4, the
  // lowest of 0x01020304, so the data is stored in little-endian order.
  buffer->Write(0x80000000 + 96, &word, &count);
  EXPECT_EQ(memory[96], 4);
}

TEST(Buffers, ChunkParsingWalksBackwardsWith64BitArithmetic) {
  std::vector<uint8_t> memory(64, 0);
  auto buffer = MakeBuffer(memory.data(), memory.size());
  // Writes the 8-byte tag that closes a chunk: the ID, then the length of the data lying before
  // it. As tags trail their data, a parser can only start from the end.
  auto tag = [&](size_t at, uint32_t id, uint32_t length) {
    std::memcpy(&memory[at], &id, 4);
    std::memcpy(&memory[at + 4], &length, 4);
  };
  size_t count = 0;
  // No chunk payload size has been set yet, which counts as no data and not as an empty list.
  EXPECT_EQ(ErrorCode([&] { buffer->GetChunkData(nullptr, &count); }), GC_ERR_NO_DATA);
  // Two chunks: 8 data bytes + tag, 4 data bytes + tag = 28 bytes.
  tag(8, 0x11, 8);
  tag(20, 0x22, 4);
  // Layout: data at 0 to 7, tag at 8, data at 16 to 19, tag at 20. The walk starts at 28 - 8 = 20,
  // reads length 4 and finds data at 16; the next tag is at 16 - 8 = 8, with length 8 and data at
  // 0.
  buffer->chunkPayloadSize = 28;
  // A null array asks for the number of entries only; the second call then fills an array of that
  // size.
  ASSERT_EQ(ErrorCode([&] { buffer->GetChunkData(nullptr, &count); }), 0);
  ASSERT_EQ(count, 2u);
  SINGLE_CHUNK_DATA entries[2];
  buffer->GetChunkData(entries, &count);
  // Entries are listed in the order of the walk, so the last chunk in memory comes first.
  EXPECT_EQ(entries[0].ChunkID, 0x22u);
  EXPECT_EQ(entries[0].ChunkOffset, 16);
  EXPECT_EQ(entries[0].ChunkLength, 4u);
  EXPECT_EQ(entries[1].ChunkID, 0x11u);
  EXPECT_EQ(entries[1].ChunkOffset, 0);
  // A length that would jump before the start (also one near 2^32) leaves the list empty.
  for (uint32_t length : {100u, 0xFFFFFFFFu, 0xFFFFFFF8u}) {
    // Only 20 bytes lie before this tag. Adding the 8 tag bytes to the two large lengths would
    // wrap to 7 and 0 in 32 bits and look like a valid jump; in 64 bits they stay too large.
    tag(20, 0x22, length);
    EXPECT_EQ(ErrorText([&] { buffer->ParseChunks(); }),
              "Parsing of the chunks in the buffer failed(would need to jump before the start of the payload buffer "
              "for the next chunk 0)");
    // A failed parse must leave no entries, neither from an earlier run nor from its own first
    // steps.
    EXPECT_TRUE(buffer->Chunks().empty());
  }
  // 1 to 7 bytes left before the first chunk.
  tag(20, 0x22, 4);
  // With length 5 the data starts at 3, leaving three bytes, too few for another tag. Chunks 0 and
  // 1 were found before that, so the message names chunk 2.
  tag(8, 0x11, 5);
  EXPECT_NE(ErrorText([&] { buffer->ParseChunks(); }).find("for chunk 2)"), std::string::npos);
  // A lone chunk without data bytes.
  tag(0, 0x33, 0);
  // Exactly one tag and nothing else: a chunk of length 0 is valid and ends the walk at offset 0.
  buffer->chunkPayloadSize = 8;
  buffer->ParseChunks();
  ASSERT_EQ(buffer->Chunks().size(), 1u);
  EXPECT_EQ(buffer->Chunks()[0].ChunkLength, 0u);
  // Four bytes can't hold a tag, so the walk fails at its first step.
  buffer->chunkPayloadSize = 4;
  EXPECT_NE(ErrorText([&] { buffer->ParseChunks(); }).find("for chunk 0)"), std::string::npos);
  buffer->chunkPayloadSize = 65;
  EXPECT_EQ(ErrorText([&] { buffer->ParseChunks(); }),
            "Parsing of the chunks in the buffer failed(buffer to small(64 bytes) to hold the reported chunk payload "
            "size(65 bytes)");
  // A size beyond 32 bits must be compared in full width and be refused like the 65 above.
  buffer->chunkPayloadSize = 0xFFFFFFFFFFFFull;
  EXPECT_EQ(ErrorCode([&] { buffer->ParseChunks(); }), GC_ERR_PARSING_CHUNK_DATA);
  auto tiny = MakeBuffer(memory.data(), 7);
  // The payload of 4 would fit in 7 bytes, but the check that the buffer can hold a single tag
  // comes first and gives its own message.
  tiny->chunkPayloadSize = 4;
  EXPECT_EQ(ErrorText([&] { tiny->ParseChunks(); }),
            "Parsing of the chunks in the buffer failed(buffer to small to hold even a single chunk tag(7 bytes))");
}

// ---------------------------------------------------------------------------------------------
TEST(Events, HandleTablesReuseTheMostRecentlyFreedEntry) {
  EventHandleTable table;
  // The table stores only the addresses, so plain ints serve as objects and their values don't
  // matter.
  int objects[4];
  EXPECT_EQ(table.Allocate(&objects[0]), 0);
  EXPECT_EQ(table.Allocate(&objects[1]), 1);
  EXPECT_EQ(table.Allocate(&objects[2]), 2);
  EXPECT_TRUE(table.ReleaseObject(&objects[0]));
  EXPECT_TRUE(table.ReleaseObject(&objects[2]));
  // Releasing an object that is no longer in the table returns false and must not put its entry on
  // the free list twice.
  EXPECT_FALSE(table.ReleaseObject(&objects[2]));
  EXPECT_EQ(table.Lookup(2), nullptr);
  // Freed entries are reused last in, first out: 0 and then 2 were freed, so 2 is handed out
  // before 0. The same object may occupy several entries.
  EXPECT_EQ(table.Allocate(&objects[3]), 2);
  EXPECT_EQ(table.Allocate(&objects[3]), 0);
  EXPECT_EQ(table.Lookup(7), nullptr);
  // The upper 16 bits hold the event type plus one, the lower 16 bits the table index: type 4 and
  // index 3 give 0x50003. The added one keeps the handle of type 0 and index 0 from being null.
  EXPECT_EQ(MakeEventHandle(EVENT_REMOTE_DEVICE, 3), reinterpret_cast<EVENT_HANDLE>(0x50003));
  EXPECT_EQ(EventHandleType(reinterpret_cast<EVENT_HANDLE>(0x20001)), EVENT_NEW_BUFFER);
  EventHandleTable full;
  // The table holds 0xFFFF entries, so each index fits the handle's lower 16 bits; the next
  // Allocate must throw.
  for (int i = 0; i < 0xFFFF; ++i) full.Allocate(&objects[0]);
  EXPECT_EQ(ErrorText([&] { full.Allocate(&objects[0]); }), "Can't store any more data");
}

TEST(Events, QueueAbortRulesAndClosing) {
  zo::GenTLQueue<int> queue;
  int item = 0;
  EXPECT_EQ(queue.waitForItem(0, &item), zo::GenTLQueue<int>::kTimeout);  // a zero time-out only looks
  queue.requestAbort();  // nobody waits: consumed by the next waiter without effect
  EXPECT_EQ(queue.waitForItem(20, &item), zo::GenTLQueue<int>::kTimeout);
  queue.setAbortOnlyWhileWaiting(false);
  queue.requestAbort();  // now kept for the next waiter
  EXPECT_EQ(queue.waitForItem(1000, &item), zo::GenTLQueue<int>::kAbandoned);
  queue.requestAbort();
  // A kept abort is seen even by a call that doesn't wait.
  EXPECT_EQ(queue.waitForItem(0, &item), zo::GenTLQueue<int>::kAbandoned);
  EXPECT_EQ(queue.push(5), 0);
  // With false as the last argument the item is only looked at and stays queued; the default takes
  // it out.
  EXPECT_EQ(queue.waitForItem(0, &item, false), zo::GenTLQueue<int>::kItem);
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.waitForItem(0, &item), zo::GenTLQueue<int>::kItem);
  EXPECT_EQ(item, 5);
  // The delay gives the main thread time to enter the endless wait, so that close has to wake a
  // waiter. The thread uses the queue by reference and is joined before the queue goes away.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    queue.close();
  });
  EXPECT_EQ(queue.waitForItem(zo::kWaitForever, &item), zo::GenTLQueue<int>::kAbandoned);
  closer.join();
  EXPECT_EQ(queue.push(6), zo::GenTLQueue<int>::kClosed);
  zo::GenTLQueue<int> bounded(1);
  EXPECT_EQ(bounded.push(1), 0);
  // A full queue refuses the new item and keeps the old one, unlike the remote device events
  // below, which drop the oldest.
  EXPECT_EQ(bounded.push(2), zo::GenTLQueue<int>::kFull);
}

TEST(Events, RemoteDeviceEventsDropTheOldestAndLogOnlyTheBytesTheyHave) {
  testtech::TestDeviceEvent source;
  source.AddMessage("ab", 2);  // not registered: dropped, not counted
  EXPECT_EQ(source.FiredCount(), 0u);
  source.Register();
  source.SetOwner(&GenTL::Log());
  // One message more than the queue keeps: the oldest is dropped, leaving 50, while the fired
  // count includes it and reaches 51.
  for (int i = 0; i < 51; ++i) source.AddMessage("xyz", 3);
  EXPECT_EQ(source.QueueSize(), 50u);
  EXPECT_EQ(source.FiredCount(), 51u);
  // The environment variable has to be set before the run, as a null result can't be turned into a
  // string.
  const std::string log = ReadFile(std::getenv("GENTL_TEST_DEBUG_OUTPUT"));
  // The dropped message has only 3 bytes, so the log gives its length instead of reading packet
  // fields beyond its end.
  EXPECT_NE(log.find("Dropped data: 3 bytes (shorter than an event packet)"), std::string::npos);
  EXPECT_TRUE(source.WaitSignalled(0));
  // The event stays signalled while messages are queued; draining them all is what makes the next
  // wait fail.
  while (source.PopMessage()) {
  }
  EXPECT_FALSE(source.WaitSignalled(10));
  source.Kill();
  EXPECT_TRUE(source.WaitSignalled(0));
  EXPECT_TRUE(source.ConsumeKill());
  EXPECT_FALSE(source.WaitSignalled(10));  // the consumed kill leaves the event reset
  source.ClearOwner();
  source.Unregister();
  // Registration ends with the first Unregister, and a second one is reported as an error, not
  // ignored.
  EXPECT_EQ(ErrorCode([&] { source.Unregister(); }), GC_ERR_NOT_INITIALIZED);
}

TEST(Events, ErrorHandlerQueuesTheKillMarkerBehindMessages) {
  ErrorHandler handler;
  handler.PushEvent(ErrorHandler::MakeMessage(GC_ERR_IO, std::string(600, 'x')));
  // The kill marker is a null pointer in the same queue, so it is delivered only after the
  // messages already there.
  handler.Queue().push(nullptr);
  ErrorEventMessage* message = nullptr;
  ASSERT_EQ(handler.Queue().waitForItem(0, &message), 1);
  ASSERT_NE(message, nullptr);
  // The text of 600 characters is cut to 511, with the terminator behind them.
  EXPECT_EQ(std::strlen(message->sText), 511u);
  // Whoever takes a message from the queue owns it and has to delete it.
  delete message;
  ASSERT_EQ(handler.Queue().waitForItem(0, &message), 1);
  EXPECT_EQ(message, nullptr);
  // The marker went straight into the queue, past PushEvent, and therefore isn't counted.
  EXPECT_EQ(handler.FiredCount(), 1u);
}

// ---------------------------------------------------------------------------------------------
TEST(Helpers, VersionsSplittingFormattingAndFirmware) {
  zo::VersionInfo version;
  version.Set(1, 2, 3, 4);
  version.Set(-2, 5, -2, 7);
  EXPECT_EQ(version.ToString("."), "1.5.3.7");
  // The result is the number of parts read. Parts missing from the text keep their values, so 3.7
  // remains.
  EXPECT_EQ(version.FromString("8.9", "."), 2);
  EXPECT_EQ(version.ToString("."), "8.9.3.7");
  // Five parts are counted although the version keeps four. The prefix 0x makes the first part
  // hexadecimal, hence 16.
  EXPECT_EQ(version.FromString("0x10.2.3.4.5", "."), 5);
  EXPECT_EQ(version.major, 16);
  std::vector<std::string> parts;
  // Empty parts are kept, so the count is always one more than the separators found; even an empty
  // text gives one part.
  EXPECT_EQ(zo::SplitAtSeparator("a;;b", ";", parts), 3u);
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(zo::SplitAtSeparator("", ";", parts), 1u);
  EXPECT_EQ(zo::SplitAtSeparator("a;", ";", parts), 2u);
  EXPECT_EQ(zo::SplitAtSeparator("one::two::three", "::", parts), 3u);
  char small[4];
  EXPECT_EQ(zo::FormatToBuffer(small, sizeof(small), "%s", "abc"), 3);
  // Four characters leave no room for the terminator, and the result is -1, not the length that
  // would have been needed.
  EXPECT_EQ(zo::FormatToBuffer(small, sizeof(small), "%s", "abcd"), -1);
  EXPECT_EQ(zo::FormatString("%s", std::string(1000, 'z').c_str()).size(), 1000u);
  const zo::VersionInfo firmware = zo::ExtractFirmwareVersion("SN=12;FW=1.22.333.4444;X=y");
  EXPECT_EQ(firmware.ToString("."), "1.22.333.4444");
  // All four numbers are required; with three, every part stays at -1.
  EXPECT_EQ(zo::ExtractFirmwareVersion("FW=1.2.3").ToString("."), "-1.-1.-1.-1");
  // When several FW entries are present, the last one wins.
  EXPECT_EQ(zo::ExtractFirmwareVersion("FW=1.2.3.4;FW=5.6.7.8").ToString("."), "5.6.7.8");
}

TEST(Helpers, AddressesMacBlocksHashesAndChecksums) {
  EXPECT_TRUE(zo::IsMulticastAddress(0xEFFFFFFFu));
  EXPECT_FALSE(zo::IsMulticastAddress(0xF0000000u));
  EXPECT_TRUE(zo::IsMulticastAddress(0xE0000000u));
  EXPECT_EQ(zo::GetMACBlockPrefix(1), 0x02A3C5000000ull);
  EXPECT_EQ(zo::GetMACBlockPrefix(2), 0x02B7D9000000ull);
  EXPECT_EQ(zo::GetMACBlockPrefix(3), 0u);
  // The first argument supplies the upper two bytes, the second the lower four.
  EXPECT_EQ(zo::MACAddressToString(0x02A3, 0xC5708000u), "02:a3:c5:70:80:00");
  EXPECT_EQ(zo::MakeUInt64(1, 2), 0x100000002ull);
  // The receive-side-scaling verification example: 66.9.149.187:2794 -> 161.142.100.80:1766.
  const uint8_t keyBytes[16] = {0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2,
                                0x41, 0x67, 0x25, 0x3d, 0x43, 0xa3, 0x8f, 0xb0};
  uint32_t key[4];
  // The key's bytes are copied unchanged, so the words have the machine's byte order, while the
  // addresses and ports below are given as plain numbers.
  std::memcpy(key, keyBytes, sizeof(key));
  const uint32_t input[3] = {0x420995BBu, 0xA18E6450u, (2794u << 16) | 1766u};
  EXPECT_EQ(zo::ToeplitzHash(input, key), 0x51ccc178u);
  const uint32_t addressesOnly[3] = {0x420995BBu, 0xA18E6450u, 0};
  // The hash combines key bits only for input bits that are set, so a zero port word adds nothing
  // and the result equals the hash over the two addresses alone.
  EXPECT_EQ(zo::ToeplitzHash(addressesOnly, key), 0x323e8fc2u);
  zo::CRC32 crc;
  uint32_t result = 0;
  EXPECT_EQ(crc.Calculate("123456789", 9, &result), 0);
  // This is the well-known check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(result, 0xCBF43926u);
  EXPECT_EQ(crc.Calculate("", 0, &result), 0);
  EXPECT_EQ(result, 0u);
  // Null data with a length is an error with result code 1, and the output is still set.
  EXPECT_EQ(crc.Calculate(nullptr, 5, &result), 1);
  EXPECT_EQ(result, 0xFFFFFFFFu);
}

namespace {
// Collects the targets across calls, so it must be cleared before a test counts or expects none.
std::vector<std::string> g_probed;
// Reports each target as free without touching the network; AcceptNone does the same with the
// opposite answer.
bool AcceptAll(const std::string&, const std::string& target) {
  g_probed.push_back(target);
  return true;
}
bool AcceptNone(const std::string&, const std::string& target) {
  g_probed.push_back(target);
  return false;
}
}  // namespace

TEST(Helpers, UnusedAddressesStayInTheirSubnetAndNeverRunUnderTheGlobalLock) {
  zo::SetUnusedIPProbe(&AcceptAll);
  // The chosen address may differ from call to call, so the bounds are checked over many rounds.
  for (int i = 0; i < 50; ++i) {
    const std::string text = zo::GetUnusedIPStringList("192.168.7.20", "255.255.255.0");
    const uint32_t address = zo::ParseIPv4HostOrder(text);
    EXPECT_GE(address, zo::ParseIPv4HostOrder("192.168.7.1")) << text;
    EXPECT_LE(address, zo::ParseIPv4HostOrder("192.168.7.253")) << text;
    EXPECT_NE(text, "192.168.7.20");
  }
  // /31 and /32 have no candidates: the fallback, without probing or dividing by zero.
  g_probed.clear();
  EXPECT_EQ(zo::GetUnusedIPStringList("10.0.0.1", "255.255.255.254"), "169.254.42.42");
  EXPECT_EQ(zo::GetUnusedIPStringList("10.0.0.1", "255.255.255.255"), "169.254.42.42");
  EXPECT_TRUE(g_probed.empty());
  // /30: the one candidate is network + 1.
  EXPECT_EQ(zo::GetUnusedIPStringList("10.0.0.2", "255.255.255.252"), "10.0.0.1");
  EXPECT_EQ(zo::GetUnusedIPStringList("10.0.0.1", "255.255.255.252"), "169.254.42.42");  // that is our own
  // Mask 0: the whole address space, computed in 64 bits.
  for (int i = 0; i < 20; ++i) {
    // With mask 0 there are 2^32 addresses, a count that would become 0 in 32 bits.
    const uint32_t address = zo::ParseIPv4HostOrder(zo::GetUnusedIPStringList("10.1.2.3", "0.0.0.0"));
    EXPECT_GE(address, 1u);
    EXPECT_LE(address, 0xFFFFFFFCu);
  }
  // Several addresses: a string list; an empty mask contributes nothing.
  const std::string list = zo::GetUnusedIPStringList(std::string("10.0.0.2\0" "10.9.0.2\0" "10.8.0.2\0\0", 28),
                                                     std::string("255.255.255.252\0" "255.255.255.252\0" "\0\0", 34));
  // The third address is paired with the empty mask and drops out. The literals are split behind
  // each \0 because a following digit would be read as part of the octal escape.
  EXPECT_EQ(list, std::string("10.0.0.1\0" "10.9.0.1\0\0", 19));
  // Without a free address the whole result is the fallback.
  zo::SetUnusedIPProbe(&AcceptNone);
  g_probed.clear();
  EXPECT_EQ(zo::GetUnusedIPStringList("192.168.7.20", "255.255.255.0"), "169.254.42.42");
  EXPECT_LE(g_probed.size(), 100u);  // 100 tries; a try that hits our own address probes nothing
  // The gap between 90 and 100 leaves room for tries that land on the own address.
  EXPECT_GE(g_probed.size(), 90u);
  {
    GenTL::GlobalLockGuard guard;
    // Probing may take long, so a caller that holds the global lock is refused with an error.
    EXPECT_EQ(ErrorCode([] { zo::GetUnusedIPStringList("192.168.7.20", "255.255.255.0"); }), GC_ERR_ERROR);
    // Gives the lock up for the rest of the block. Being declared after the guard, it is destroyed
    // first.
    GenTL::ScopedGlobalUnlock unlocked;
    EXPECT_FALSE(GenTL::GlobalLock::heldByCurrentThread());
  }
  // The probe is a global setting that outlives the test, so the test's function is taken out
  // again.
  zo::SetUnusedIPProbe(nullptr);
}
