// The simulated camera's chunk data and multi-part blocks: their features in the description and the
// GVSP packets of such blocks.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "gev_camera.h"

namespace sim::gev {

namespace {

// Writes the GenICam nodes for chunk mode, multi-part blocks, uptime and self test, and turns a
// block id into the ordered packets of one GVSP block: leader, payload packets, trailer. Both
// block builders read the image size, pixel format and packet size from the registers, so a block
// reflects the settings at the moment it is built. PayloadBytes works out the same total from the
// same registers and has to stay in step with the builders. The order of the chunk table ties the
// description to the bytes of the info chunk. The two After methods keep the self test's countdown
// in registers.
constexpr uint32_t kSCPS = 0x0D04;  // stream channel 0 packet size

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// Writes four bytes from the highest down: i = 0 shifts by 24, i = 3 by 0. The caller must have
// made room for them.
void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Grows the vector first and takes the data pointer afterwards, since the resize may move the
// storage.
void AppendBE32(std::vector<uint8_t>& bytes, uint32_t v) {
  bytes.resize(bytes.size() + 4);
  PutBE32(bytes.data() + bytes.size() - 4, v);
}

// The chunk values in the order of their registers in the info chunk (4 bytes each, big-endian).
struct ChunkValue {
  // Has to begin with "Chunk": ChunkFeatureNodes cuts off the first five letters to name the
  // selector's entries.
  const char* name;
  const char* tooltip;
};
// The index of a row is used three times: as the value in ChunkSelector, as the register address 4
// * index in the info chunk, and as the position in the values array of BuildChunkBlock.
// ChunkFrameID, index 6, therefore sits at byte 24. A row moved here must move there too.
constexpr ChunkValue kChunkValues[] = {
    {"ChunkWidth", "Width of the image in this buffer"},
    {"ChunkHeight", "Height of the image in this buffer"},
    {"ChunkOffsetX", "Horizontal offset of the image in this buffer"},
    {"ChunkOffsetY", "Vertical offset of the image in this buffer"},
    {"ChunkPixelFormat", "Pixel format of the image in this buffer"},
    {"ChunkExposureTime", "Exposure time of the image in this buffer"},
    {"ChunkFrameID", "Block id of this buffer"},
};
// Seven values take 28 bytes. kInfoChunkSize must not be smaller, because BuildChunkBlock
// subtracts this size from it to get the padding.
constexpr size_t kChunkValueCount = sizeof(kChunkValues) / sizeof(kChunkValues[0]);

// The 20-byte header for extended ids: 64-bit block id, 32-bit packet id. The first four bytes
// stay zero.
std::vector<uint8_t> StreamHeader(uint8_t format, uint64_t blockId, uint32_t packetId, uint8_t partCount) {
  std::vector<uint8_t> p(20, 0);
  // The top bit marks extended ids. A multi-part leader with format 1 and two parts gives
  // 0x81000002.
  PutBE32(p.data() + 4, 0x80000000u | (uint32_t{format} << 24) | partCount);
  PutBE32(p.data() + 8, static_cast<uint32_t>(blockId >> 32));
  PutBE32(p.data() + 12, static_cast<uint32_t>(blockId));
  PutBE32(p.data() + 16, packetId);
  return p;
}

// Picks the header by id mode, so callers must take the header's length from the result (20 or 8
// bytes) and not assume it.
std::vector<uint8_t> StandardHeader(bool extended, uint8_t format, uint64_t blockId, uint32_t packetId) {
  if (extended) return StreamHeader(format, blockId, packetId, 0);
  std::vector<uint8_t> p(8, 0);
  // The short header keeps only the low 16 bits of the block id: 70000 goes out as 4464.
  PutBE16(p.data() + 2, static_cast<uint16_t>(blockId));
  // Format and packet id share a word, which leaves 24 bits for the packet id: format 3, packet 5
  // gives 0x03000005.
  PutBE32(p.data() + 4, (uint32_t{format} << 24) | (packetId & 0xFFFFFF));
  return p;
}

// Payload bytes that fit a packet whose size counts the IP and UDP headers (20 + 8 bytes). A size
// of 1500 leaves 1464 bytes after the short header and 1452 after the extended one.
size_t PerPacket(uint32_t packetSize, size_t header) {
  const size_t overhead = 28 + header;
  // The floor of 4 holds even for a packet size of 0, so the loops that step by this result move
  // on and end.
  return packetSize > overhead + 4 ? packetSize - overhead : 4;
}

}  // namespace

// The line refers to the category by name; the category node itself comes from ChunkFeatureNodes,
// so both must appear in the same description.
std::string ChunkFeatureNames() { return "<pFeature>ChunkDataControl</pFeature>\n"; }

// The chunk category, its controls, the info chunk's port and registers, and the multi-part switch.
std::string ChunkFeatureNodes() {
  std::ostringstream x;
  auto hex = [](uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return std::string(text);
  };
  // The port decides what the address means: "Device" is the camera's register map,
  // "ChunkInfoPort" an offset into the data of the received info chunk.
  auto reg = [&](const std::string& name, uint32_t address, const char* port, const char* access) {
    x << "  <IntReg Name=\"" << name << "\">\n    <Address>" << hex(address) << "</Address>\n    <Length>4</Length>\n"
      << "    <AccessMode>" << access << "</AccessMode>\n    <pPort>" << port << "</pPort>\n"
      << "    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n  </IntReg>\n";
  };
  x << "  <Category Name=\"ChunkDataControl\" NameSpace=\"Standard\">\n"
    << "    <pFeature>ChunkModeActive</pFeature>\n    <pFeature>ChunkSelector</pFeature>\n"
    << "    <pFeature>ChunkEnable</pFeature>\n";
  for (const ChunkValue& v : kChunkValues) x << "    <pFeature>" << v.name << "</pFeature>\n";
  x << "  </Category>\n";
  x << "  <Boolean Name=\"ChunkModeActive\" NameSpace=\"Standard\">\n    <ToolTip>Sends chunk data with every "
       "image</ToolTip>\n    <pValue>ChunkModeActiveReg</pValue>\n  </Boolean>\n";
  reg("ChunkModeActiveReg", Camera::kChunkModeActive, "Device", "RW");
  x << "  <Enumeration Name=\"ChunkSelector\" NameSpace=\"Standard\">\n    <ToolTip>Selects the chunk that "
       "ChunkEnable controls</ToolTip>\n";
  // Skipping five characters turns "ChunkWidth" into the entry "Width", here with value 0.
  for (size_t i = 0; i < kChunkValueCount; ++i)
    x << "    <EnumEntry Name=\"" << (kChunkValues[i].name + 5) << "\" NameSpace=\"Standard\">\n      <Value>" << i
      << "</Value>\n    </EnumEntry>\n";
  x << "    <pValue>ChunkSelectorReg</pValue>\n    <pSelected>ChunkEnable</pSelected>\n  </Enumeration>\n";
  reg("ChunkSelectorReg", Camera::kChunkSelector, "Device", "RW");
  x << "  <Boolean Name=\"ChunkEnable\" NameSpace=\"Standard\">\n    <ToolTip>Sends the selected chunk</ToolTip>\n"
    << "    <pValue>ChunkEnableReg</pValue>\n  </Boolean>\n";
  reg("ChunkEnableReg", Camera::kChunkEnable, "Device", "RW");
  for (size_t i = 0; i < kChunkValueCount; ++i) {
    const std::string name = kChunkValues[i].name;
    x << "  <Integer Name=\"" << name << "\" NameSpace=\"Standard\">\n    <ToolTip>" << kChunkValues[i].tooltip
      << "</ToolTip>\n    <pValue>" << name << "Reg</pValue>\n  </Integer>\n";
    // These addresses count from the start of the info chunk's data: ChunkExposureTime, i = 5,
    // lies at 0x14. They are read-only because they describe a buffer that has already arrived.
    reg(name + "Reg", static_cast<uint32_t>(4 * i), "ChunkInfoPort", "RO");
  }
  // A chunk id is written as hex digits, two per byte, without a prefix.
  char chunkId[16];
  std::snprintf(chunkId, sizeof(chunkId), "%04X", Camera::kInfoChunkId);
  x << "  <Port Name=\"ChunkInfoPort\">\n    <ChunkID>" << chunkId << "</ChunkID>\n  </Port>\n";
  x << "  <Boolean Name=\"GevSCCFGMultiPartEnable\" NameSpace=\"Standard\">\n    <ToolTip>Sends every block as a "
       "2D and a 3D part (needs extended ids)</ToolTip>\n    <pValue>GevSCCFGMultiPartEnableReg</pValue>\n"
       "  </Boolean>\n";
  reg("GevSCCFGMultiPartEnableReg", Camera::kMultiPartEnable, "Device", "RW");
  x << "  <Integer Name=\"DeviceUptime\" NameSpace=\"Standard\">\n    <ToolTip>Seconds since the device "
       "started</ToolTip>\n    <pValue>DeviceUptimeReg</pValue>\n  </Integer>\n";
  // Written out by hand because reg has no polling time. The uptime changes without any write, so
  // a client needs this time to know when its cached value is stale.
  x << "  <IntReg Name=\"DeviceUptimeReg\">\n    <Address>" << hex(Camera::kDeviceUptime)
    << "</Address>\n    <Length>4</Length>\n    <AccessMode>RO</AccessMode>\n    <pPort>Device</pPort>\n"
    << "    <PollingTime>50</PollingTime>\n    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n"
    << "  </IntReg>\n";
  x << "  <Command Name=\"DeviceSelfTest\" NameSpace=\"Custom\">\n    <ToolTip>Runs the self test; it reads "
       "back as running for a few reads</ToolTip>\n    <pValue>DeviceSelfTestReg</pValue>\n"
       "    <CommandValue>1</CommandValue>\n  </Command>\n";
  // Without NoCache a client polling for the end of the command could keep seeing its cached 1,
  // and AfterRead would get no reads to count down.
  x << "  <IntReg Name=\"DeviceSelfTestReg\">\n    <Address>" << hex(Camera::kDeviceSelfTest)
    << "</Address>\n    <Length>4</Length>\n    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n"
    << "    <Cachable>NoCache</Cachable>\n    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n"
    << "  </IntReg>\n";
  return x.str();
}

// PayloadSize is computed from these registers, so a write to one of them must drop a client's
// cached size. Two of the names exist only in ChunkFeatureNodes, which is why BuildDescription
// asks for this text only when the chunk features are on.
std::string InvalidatorsOf(const std::string& featureName) {
  if (featureName != "PayloadSize") return std::string();
  std::string lines;
  for (const char* reg : {"WidthReg", "HeightReg", "PixelFormatReg", "ChunkModeActiveReg", "GevSCCFGMultiPartEnableReg"})
    lines += std::string("    <pInvalidator>") + reg + "</pInvalidator>\n";
  return lines;
}

std::vector<std::string> ExtraFeatureNames() { return {"GevSCCFGMultiPartEnable", "DeviceUptime", "DeviceSelfTest"}; }

// Called under the camera's lock.
void Camera::AfterChunkFeatureWrite(uint32_t address) {
  // Starting the test loads the countdown that AfterRead uses up; writing 0 leaves the countdown
  // alone.
  if (address == kDeviceSelfTest && Get(kDeviceSelfTest)) Put(kSelfTestReadsLeft, kSelfTestReads);
}

// Called under the camera's lock after a register was read: the self-test finishes after its reads.
void Camera::AfterRead(uint32_t address) {
  if (address != kDeviceSelfTest || !Get(kDeviceSelfTest)) return;
  const uint32_t left = Get(kSelfTestReadsLeft);
  Put(kSelfTestReadsLeft, left > 0 ? left - 1 : 0);
  // left is the count before this read. Starting from 3, three reads return 1 and leave 2, 1 and
  // 0; the third clears the register, so the fourth read returns 0.
  if (left <= 1) Put(kDeviceSelfTest, 0);
}

// Multi-part wins over chunk mode, but only with extended ids. For 640 x 480 Mono8 the image has
// 307200 bytes; the range map adds two bytes per pixel, 614400, for 921600 in all.
uint32_t Camera::PayloadBytes() const {
  const uint32_t image = Get(kFeatureBase + 0x00) * Get(kFeatureBase + 0x04) * BytesPerPixel(Get(kPixelFormat));
  if (Get(kMultiPartEnable) && m_config.extendedIds) return image + Get(kFeatureBase + 0x00) * Get(kFeatureBase + 0x04) * 2;
  // Each 8 is one chunk tag, a 4-byte id and a 4-byte length, as BuildChunkBlock appends them
  // after the image and after the info chunk.
  if (Get(kChunkModeActive)) return image + 8 + kInfoChunkSize + 8;
  return image;
}

// Image chunk (the pixels, tagged with id 1), then the info chunk: tags trail their data, big-endian.
std::vector<std::vector<uint8_t>> Camera::BuildChunkBlock(uint64_t blockId) const {
  const bool extended = m_config.extendedIds;
  const uint32_t width = Get(kFeatureBase + 0x00), height = Get(kFeatureBase + 0x04);
  const uint32_t pixelFormat = Get(kPixelFormat);
  const size_t image = size_t{width} * height * BytesPerPixel(pixelFormat);
  std::vector<uint8_t> payload(image);
  for (size_t i = 0; i < image; ++i) payload[i] = PixelValue(blockId, i);
  // The id and length follow the data they describe, so a receiver walks the chunks from the end
  // of the block backwards; the info chunk's tag has to be the very last thing in the payload.
  AppendBE32(payload, kImageChunkId);
  AppendBE32(payload, static_cast<uint32_t>(image));
  // The chunk carries the exposure time in whole microseconds.
  const float exposure = std::bit_cast<float>(Get(kFeatureBase + 0x08));
  // Same order as kChunkValues. The two offsets are 0, and the frame id is the low 32 bits of the
  // block id.
  const uint32_t values[kChunkValueCount] = {
      width, height, 0, 0, pixelFormat, static_cast<uint32_t>(std::lround(exposure)), static_cast<uint32_t>(blockId)};
  for (uint32_t v : values) AppendBE32(payload, v);
  // Zeros fill the chunk up to kInfoChunkSize, so that the length in its tag matches the bytes
  // before it.
  payload.resize(payload.size() + (kInfoChunkSize - 4 * kChunkValueCount), 0);
  AppendBE32(payload, kInfoChunkId);
  AppendBE32(payload, kInfoChunkSize);

  std::vector<std::vector<uint8_t>> packets;
  auto leader = StandardHeader(extended, 1, blockId, 0);
  // All fields below are placed relative to h, which makes one layout serve both header forms. It
  // is kept because the leader is moved away before the payload loop.
  const size_t h = leader.size();
  // The resize zeroes all 36 bytes; the last 12, after the height, are left at zero.
  leader.resize(h + 36, 0);
  PutBE16(leader.data() + h + 2, 0x4001);  // image, extended chunk mode
  const uint64_t timestamp = StampOf(blockId);
  PutBE32(leader.data() + h + 4, static_cast<uint32_t>(timestamp >> 32));
  PutBE32(leader.data() + h + 8, static_cast<uint32_t>(timestamp));
  PutBE32(leader.data() + h + 12, pixelFormat);
  PutBE32(leader.data() + h + 16, width);
  PutBE32(leader.data() + h + 20, height);
  packets.push_back(std::move(leader));
  // Only the low 16 bits of the register are the packet size; its top bit triggers a test packet.
  const size_t perPacket = PerPacket(Get(kSCPS) & 0xFFFF, h);
  // Cuts the payload without regard to chunk borders, so a tag may straddle two packets. A payload
  // of 3000 bytes at 1464 per packet gives 1464, 1464 and 72.
  for (size_t offset = 0; offset < payload.size(); offset += perPacket) {
    // The leader is packet 0, so the number of packets built so far is the next id, without gaps
    // up to the trailer.
    auto p = StandardHeader(extended, 3, blockId, static_cast<uint32_t>(packets.size()));
    const size_t n = std::min(perPacket, payload.size() - offset);
    p.insert(p.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
             payload.begin() + static_cast<std::ptrdiff_t>(offset + n));
    packets.push_back(std::move(p));
  }
  auto trailer = StandardHeader(extended, 2, blockId, static_cast<uint32_t>(packets.size()));
  trailer.resize(h + 16, 0);
  PutBE16(trailer.data() + h + 2, 0x4001);
  PutBE32(trailer.data() + h + 4, height);
  // The full payload length with image, padding and tags: the receiver needs it to find the last
  // tag.
  PutBE32(trailer.data() + h + 8, static_cast<uint32_t>(payload.size()));
  PutBE32(trailer.data() + h + 12, 1);  // chunk layout id: the layout never changes
  packets.push_back(std::move(trailer));
  return packets;
}

// Part 0: the 2D image (the current PixelFormat, PixelValue bytes); part 1: a Coord3D_C16 range map of the
// same size, whose bytes continue the ramp. Payload packets carry the part and its offset in the block.
std::vector<std::vector<uint8_t>> Camera::BuildMultiPartBlock(uint64_t blockId) const {
  const uint32_t width = Get(kFeatureBase + 0x00), height = Get(kFeatureBase + 0x04);
  const uint32_t pixelFormat = Get(kPixelFormat);
  struct Part {
    uint16_t type;
    uint32_t format;
    // Kept in 64 bits; it is sent as 48 bits, the high 16 first and then the low 32.
    uint64_t size;
  };
  const Part parts[] = {{1, pixelFormat, uint64_t{width} * height * BytesPerPixel(pixelFormat)},
                        {5, kCoord3D_C16, uint64_t{width} * height * 2}};
  std::vector<std::vector<uint8_t>> packets;
  // Only the leader carries the part count; payload packets and trailer pass 0.
  auto leader = StreamHeader(1, blockId, 0, 2);
  // After the 20-byte header come 12 bytes for payload type and time stamp, then 48 bytes per
  // part: part 0 starts at 32, part 1 at 80, and the leader is 128 bytes long.
  leader.resize(20 + 12 + 2 * 48, 0);
  PutBE16(leader.data() + 22, 0x000A);
  const uint64_t timestamp = StampOf(blockId);
  PutBE32(leader.data() + 24, static_cast<uint32_t>(timestamp >> 32));
  PutBE32(leader.data() + 28, static_cast<uint32_t>(timestamp));
  for (size_t i = 0; i < 2; ++i) {
    uint8_t* d = leader.data() + 32 + 48 * i;
    PutBE16(d, parts[i].type);
    PutBE16(d + 2, static_cast<uint16_t>(parts[i].size >> 32));
    PutBE32(d + 4, static_cast<uint32_t>(parts[i].size));
    PutBE32(d + 8, parts[i].format);
    d[14] = static_cast<uint8_t>(i);  // source id
    PutBE16(d + 20, static_cast<uint16_t>(i));  // data purpose id
    PutBE16(d + 22, static_cast<uint16_t>(i));  // region id
    PutBE32(d + 24, width);
    PutBE32(d + 28, height);
  }
  packets.push_back(std::move(leader));
  // 28 is the 20-byte header plus 8 bytes for part number and block offset, so a packet size of
  // 1500 leaves 1444.
  const size_t perPacket = PerPacket(Get(kSCPS) & 0xFFFF, 28);
  uint64_t base = 0;
  for (size_t i = 0; i < 2; ++i) {
    // Each part starts in a fresh packet, so none mixes two parts. At 1444 bytes, a 307200-byte
    // image takes 213 packets, the last with 1072 bytes; the range map then begins in packet 214
    // and the trailer is packet 640.
    for (uint64_t offset = 0; offset < parts[i].size; offset += perPacket) {
      auto p = StreamHeader(7, blockId, static_cast<uint32_t>(packets.size()), 0);
      p.resize(28, 0);
      p[20] = static_cast<uint8_t>(i);
      // The offset counts from the start of the block, not of the part: the first range map packet
      // of that example carries 307200.
      const uint64_t at = base + offset;
      PutBE16(p.data() + 22, static_cast<uint16_t>(at >> 32));
      PutBE32(p.data() + 24, static_cast<uint32_t>(at));
      const size_t n = static_cast<size_t>(std::min<uint64_t>(perPacket, parts[i].size - offset));
      for (size_t k = 0; k < n; ++k) p.push_back(PixelValue(blockId, static_cast<size_t>(at + k)));
      packets.push_back(std::move(p));
    }
    base += parts[i].size;
  }
  auto trailer = StreamHeader(2, blockId, static_cast<uint32_t>(packets.size()), 0);
  // 24 bytes up to and including the payload type, then 16 per part, in the order of the leader.
  trailer.resize(24 + 2 * 16, 0);
  PutBE16(trailer.data() + 22, 0x000A);
  for (size_t i = 0; i < 2; ++i) {
    uint8_t* e = trailer.data() + 24 + 16 * i;
    PutBE16(e, parts[i].type);
    PutBE16(e + 2, static_cast<uint16_t>(parts[i].size >> 32));
    PutBE32(e + 4, static_cast<uint32_t>(parts[i].size));
    PutBE32(e + 8, height);
  }
  packets.push_back(std::move(trailer));
  return packets;
}

}  // namespace sim::gev
