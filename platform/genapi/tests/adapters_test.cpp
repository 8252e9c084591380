// Chunk adapters, the event adapter and the device file streams.
#include "platform/genapi/adapters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "memory_port.h"
#include "platform/genapi/dev_file_stream.h"
#include "platform/genapi/node_map.h"

using namespace platform::genapi;

namespace {

// ChunkA holds the width in bytes 0 to 3 and the timestamp in bytes 4 to 11; ChunkB holds a
// big-endian gain. The IDs are hex with or without the prefix: "1234" has to match the chunk
// 0x1234 built below. ChunkWidthView adds one reference, to show that changes pass through to
// dependent nodes.
const char kChunkXml[] = R"(<RegisterDescription ModelName="C" VendorName="T">
  <Category Name="Root"><pFeature>ChunkWidth</pFeature></Category>
  <Port Name="Device"/>
  <Port Name="ChunkA"><ChunkID>1234</ChunkID></Port>
  <Port Name="ChunkB"><ChunkID>0x5678</ChunkID></Port>
  <Port Name="EventPort"><EventID>9001</EventID></Port>
  <IntReg Name="ChunkWidth"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ChunkA</pPort></IntReg>
  <IntReg Name="ChunkTimestamp"><Address>4</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>ChunkA</pPort></IntReg>
  <IntReg Name="ChunkGain"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>ChunkB</pPort>
    <Endianess>BigEndian</Endianess></IntReg>
  <Integer Name="ChunkWidthView"><pValue>ChunkWidth</pValue></Integer>
  <IntReg Name="EventTimestamp"><Address>0</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>EventPort</pPort></IntReg>
</RegisterDescription>)";

// Most significant byte first, so 0x1234 is appended as 00 00 12 34.
void PutBE32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Appends the low n bytes of v, least significant first; n may be at most 8, the size of v.
void PutLE(std::vector<uint8_t>& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Image, then chunk A (width 640, timestamp 99) and chunk B (gain 7, big-endian), GigE Vision layout.
std::vector<uint8_t> GevBuffer() {
  // Each chunk's data is followed by its big-endian ID and length, so such a buffer is parsed from
  // its end backwards. The image takes bytes 0 to 15 and its trailer 16 to 23, chunk A 24 to 35
  // with trailer 36 to 43, chunk B 44 to 47 with trailer 48 to 55: 56 bytes in all.
  std::vector<uint8_t> b(16, 0xEE);
  PutBE32(b, 1);
  PutBE32(b, 16);
  PutLE(b, 640, 4);
  PutLE(b, 99, 8);
  PutBE32(b, 0x1234);
  PutBE32(b, 12);
  PutBE32(b, 7);
  PutBE32(b, 0x5678);
  PutBE32(b, 4);
  return b;
}

// The port is declared before the map, so it is destroyed after it and outlives the connection
// made in SetUp.
class Chunks : public ::testing::Test {
 protected:
  void SetUp() override {
    map._LoadXMLFromString(kChunkXml);
    ASSERT_TRUE(map._Connect(&port));
  }
  // Reads through the integer interface, so access errors surface as exceptions in the test.
  int64_t value(const char* name) { return CIntegerPtr(map._GetNode(name))->GetValue(); }
  MemoryPort port{64};
  CNodeMapRef map;
};

TEST_F(Chunks, GevLayoutFeedsTheChunkPorts) {
  // The port is connected, but no buffer is attached yet, so a chunk register is not accessible.
  EXPECT_EQ(map._GetNode("ChunkWidth")->GetAccessMode(), NA);
  int calls = 0;
  // Registered on the view and not on the register, so a call shows that attaching a buffer
  // reaches nodes that only refer to chunk data.
  map._GetNode("ChunkWidthView")->RegisterCallback([&calls](INode*) { ++calls; }, cbPostOutsideLock);
  std::vector<uint8_t> buffer = GevBuffer();
  CChunkAdapterGEV adapter(map._Ptr());
  ASSERT_TRUE(adapter.CheckBufferLayout(buffer.data(), static_cast<int64_t>(buffer.size())));
  AttachStatistics_t stats;
  adapter.AttachBuffer(buffer.data(), static_cast<int64_t>(buffer.size()), &stats);
  // Three chunks are found, the image among them, but no port has ID 1, so two are attached.
  EXPECT_EQ(stats.NumChunkPorts, 2);
  EXPECT_EQ(stats.NumChunks, 3);
  EXPECT_EQ(stats.NumAttachedChunks, 2);
  // One call for the whole attach, although two chunk ports received data.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(value("ChunkWidthView"), 640);
  EXPECT_EQ(value("ChunkTimestamp"), 99);
  EXPECT_EQ(value("ChunkGain"), 7);

  // The same layout at another address: values come from the new bytes.
  std::vector<uint8_t> copy = buffer;
  // Byte 24 is the first byte of chunk A, right after the 16 image bytes and their 8-byte trailer.
  copy[24] = 0x81;  // low byte of the width: 0x280 becomes 0x281
  adapter.UpdateBuffer(copy.data());
  EXPECT_EQ(value("ChunkWidth"), 0x281);
  // After detaching, the nodes go back to the state they had before the first buffer.
  adapter.DetachBuffer();
  EXPECT_EQ(map._GetNode("ChunkWidth")->GetAccessMode(), NA);
  EXPECT_THROW(value("ChunkWidth"), AccessException);
}

TEST_F(Chunks, MalformedTrailersAreRefused) {
  CChunkAdapterGEV adapter(map._Ptr());
  std::vector<uint8_t> buffer = GevBuffer();
  buffer[buffer.size() - 1] = 0xFF;  // chunk B claims 255 bytes
  EXPECT_FALSE(adapter.CheckBufferLayout(buffer.data(), static_cast<int64_t>(buffer.size())));
  // The check reports a bad layout by its result, whereas attaching the same buffer throws.
  EXPECT_THROW(adapter.AttachBuffer(buffer.data(), static_cast<int64_t>(buffer.size())), RuntimeException);
  // Five bytes cannot hold even one 8-byte trailer.
  const uint8_t tiny[5] = {};
  EXPECT_FALSE(adapter.CheckBufferLayout(tiny, 5));
  EXPECT_FALSE(adapter.CheckBufferLayout(nullptr, 0));
}

TEST_F(Chunks, GenericChunkListFeedsThePorts) {
  std::vector<uint8_t> buffer;
  PutLE(buffer, 0, 3);  // padding before the first chunk
  PutLE(buffer, 1024, 4);
  PutLE(buffer, 5, 8);
  PutBE32(buffer, 9);
  // Each item is ID, offset and length. Chunk A starts at 3 after the padding and has 4 + 8 = 12
  // bytes, so chunk B starts at 15.
  const SingleChunkData_t list[] = {{0x1234, 3, 12}, {0x5678, 15, 4}};
  CChunkAdapterGeneric adapter(map._Ptr(), -1);
  adapter.AttachBuffer(buffer.data(), list, 2);
  EXPECT_EQ(value("ChunkWidth"), 1024);
  EXPECT_EQ(value("ChunkTimestamp"), 5);
  EXPECT_EQ(value("ChunkGain"), 9);
  // A register past its chunk's end is refused, not read from beyond it.
  const SingleChunkData_t shortList[] = {{0x1234, 3, 6}};
  adapter.AttachBuffer(buffer.data(), shortList, 1);
  EXPECT_EQ(value("ChunkWidth"), 1024);
  EXPECT_THROW(value("ChunkTimestamp"), AccessException);
  // The new list has no chunk B, so attaching it also drops the data ChunkB had from the previous
  // list.
  EXPECT_EQ(map._GetNode("ChunkGain")->GetAccessMode(), NA);
  // A null list together with a nonzero count is rejected as a bad argument.
  EXPECT_THROW(adapter.AttachBuffer(buffer.data(), nullptr, 3), InvalidArgumentException);
}

TEST_F(Chunks, EventsReachTheirPortOnly) {
  CEventAdapterGeneric events(map._Ptr());
  int calls = 0;
  map._GetNode("EventTimestamp")->RegisterCallback([&calls](INode*) { ++calls; });
  std::vector<uint8_t> msg;
  PutLE(msg, 0x1122334455667788ull, 8);
  // No port has this ID, so the message is dropped without an error and no callback runs.
  events.DeliverMessage(msg.data(), 8, "0000DEAD");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(map._GetNode("EventTimestamp")->GetAccessMode(), NA);
  events.DeliverMessage(msg.data(), 8, "9001");
  EXPECT_EQ(calls, 1);
  msg.assign(8, 0);  // the adapter keeps its own copy
  EXPECT_EQ(value("EventTimestamp"), 0x1122334455667788);
  // The numeric form selects the same port as the text "9001", which is therefore read as hex.
  events.DeliverMessage(msg.data(), 4, uint64_t{0x9001});
  EXPECT_THROW(value("EventTimestamp"), AccessException);  // 8 bytes from a 4-byte event
  // An ID that is not hex is an error, unlike a well-formed ID that matches no port.
  EXPECT_THROW(events.DeliverMessage(msg.data(), 4, "xyz"), InvalidArgumentException);
}

// The device side of the file protocol: executes the selected operation on its own files.
class FileDevice : public MemoryPort {
 public:
  FileDevice() : MemoryPort(0x400) {}
  // The bytes are stored first, because run reads its parameters back from the same memory.
  // Writing 1 to 0x11C starts the operation, so the client has to set the other registers before
  // it.
  void Write(const void* buffer, int64_t address, int64_t length) override {
    MemoryPort::Write(buffer, address, length);
    if (address == 0x11C && getLE(0x11C, 4) == 1) run();
  }
  // Contents by file selector; a selector used for the first time gets an empty file.
  std::map<uint64_t, std::vector<uint8_t>> files;
  bool failWrites = false;

 private:
  // Carries out one request at once. The selector is at 0x100, the operation at 0x104, the open
  // mode at 0x108, offset and length at 0x10C and 0x110, and the data at 0x200. Status goes to
  // 0x114 and the byte count to 0x118. Operations without a branch here succeed with a count of 0.
  void run() {
    auto& file = files[getLE(0x100, 4)];
    const uint64_t op = getLE(0x104, 4), offset = getLE(0x10C, 4), length = getLE(0x110, 4);
    uint64_t result = 0;
    bool ok = true;
    if (op == 0 && getLE(0x108, 4) == 1) file.clear();  // open for writing truncates
    if (op == 3) {
      // Refusing more than 16 bytes at a time makes the stream split its data: 100 bytes need at
      // least seven writes, six of 16 and one of 4.
      ok = !failWrites && length <= 16;
      if (ok) {
        // Grows the file but does not shrink it, so a write inside existing data keeps what
        // follows.
        if (file.size() < offset + length) file.resize(offset + length);
        std::copy(bytes.begin() + 0x200, bytes.begin() + 0x200 + static_cast<long>(length), file.begin() + static_cast<long>(offset));
        result = length;
      }
    } else if (op == 2) {
      // Clipped to what is left: with 100 bytes in the file, a read of 16 at offset 96 returns 4,
      // and one at offset 100 returns 0, which marks the end of the file.
      result = offset < file.size() ? std::min<uint64_t>(length, file.size() - offset) : 0;
      std::copy(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset + result), bytes.begin() + 0x200);
    }
    putLE(0x114, ok ? 0 : 1, 4);
    putLE(0x118, result, 4);
    // Cleared after status and count are in place, and on failure too, so the command completes
    // either way and the status tells the outcome.
    putLE(0x11C, 0, 4);  // done
  }
};

// As in Chunks, the device is declared before the map so that it outlives the map's connection.
class DeviceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(std::string(ZO_GENAPI_TEST_DATA) + "/file_access.xml");
    map._LoadXMLFromString(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    ASSERT_TRUE(map._Connect(&device));
  }
  FileDevice device;
  CNodeMapRef map;
};

TEST_F(DeviceFiles, WriteThenReadBackThroughTheStreams) {
  std::string data;
  // The pattern repeats every 26 bytes, which is no multiple of the 16-byte limit, so swapped or
  // repeated blocks would show in the comparison.
  for (int i = 0; i < 100; ++i) data += static_cast<char>('A' + i % 26);
  // Longer than the 100 bytes written, so old data would remain at the end if opening did not
  // truncate the file.
  device.files[0] = std::vector<uint8_t>(500, 'x');  // truncated by the open
  {
    ODevFileStream out(map._Ptr(), "DeviceFirmware");
    ASSERT_TRUE(out.is_open());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Pushes buffered bytes to the device, so that good() reflects the writes themselves.
    out.flush();
    EXPECT_TRUE(out.good());
    out.close();
    EXPECT_TRUE(out.good());
  }
  EXPECT_EQ(std::string(device.files[0].begin(), device.files[0].end()), data);
  IDevFileStream in(map._Ptr(), "DeviceFirmware");
  ASSERT_TRUE(in.is_open());
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, data);
}

TEST_F(DeviceFiles, RefusedWritesFailTheStream) {
  // Affects write operations only, so the open below still succeeds.
  device.failWrites = true;
  ODevFileStream out(map._Ptr(), "UserData");
  ASSERT_TRUE(out.is_open());
  out << std::string(40, 'z');
  // The 40 bytes may sit in the stream's buffer until now, so the failure is checked after the
  // flush.
  out.flush();
  EXPECT_TRUE(out.fail());
  ODevFileStream unknown;
  // A file name the device description does not know throws, while a write the device refuses sets
  // the stream's fail state.
  EXPECT_THROW(unknown.open(map._Ptr(), "NoSuchFile"), InvalidArgumentException);
}

}  // namespace
