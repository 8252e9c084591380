// A GVSP packet in a complete Ethernet/IPv4/UDP frame from a camera to the host, as the capture drivers'
// receive paths are handed it. The IPv4 header checksum is set, the UDP checksum stays 0 (none) unless
// a test sets it with SetUdpChecksum; frames shorter than Ethernet's 60 bytes are padded.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zotest {

inline constexpr uint8_t kGvspHostMac[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
inline constexpr uint8_t kGvspCameraMac[6] = {0x02, 0xCA, 0x00, 0x00, 0x00, 0x01};
inline constexpr uint32_t kGvspCameraIp = 0x0A4D0002;  // 10.77.0.2, host order
inline constexpr uint32_t kGvspHostIp = 0x0A4D0001;    // 10.77.0.1
inline constexpr uint16_t kGvspCameraPort = 20202;

struct GvspPacket {
  uint16_t status = 0;
  uint64_t blockId = 1;
  uint8_t format = 3;  // 1 leader, 2 trailer, 3 payload, 4 all-in
  uint32_t packetId = 1;
  bool extended = false;
  uint16_t flags = 0;  // extended header only
  std::vector<uint8_t> payload;
  const uint8_t* destinationMac = kGvspHostMac;  // 6 bytes each
  const uint8_t* sourceMac = kGvspCameraMac;
  uint32_t sourceIp = kGvspCameraIp;
  uint16_t destinationPort = 50000;
  uint16_t etherType = 0x0800;
  uint8_t ipProtocol = 17;
  int32_t udpLengthDelta = 0;  // added to the UDP length field (truncated frames)
};

// The Internet checksum of what `sum` added, for the checksum field (0 sent as 0xFFFF by UDP).
inline uint16_t FoldChecksum(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

inline uint64_t AddBe16(const uint8_t* p, size_t bytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes; i += 2) sum += uint32_t(p[i]) << 8 | (i + 1 < bytes ? p[i + 1] : 0);
  return sum;
}

// Sets the IPv4 header checksum of an Ethernet/IPv4 frame (20-byte header).
inline void SetIpChecksum(std::vector<uint8_t>& f) {
  f[24] = f[25] = 0;
  const uint16_t c = FoldChecksum(AddBe16(f.data() + 14, 20));
  f[24] = uint8_t(c >> 8);
  f[25] = uint8_t(c);
}

// Sets the UDP checksum of an Ethernet/IPv4/UDP frame over its UDP length.
inline void SetUdpChecksum(std::vector<uint8_t>& f) {
  const size_t udpLength = size_t(f[38]) << 8 | f[39];
  f[40] = f[41] = 0;
  uint64_t sum = AddBe16(f.data() + 26, 8) + 17 + udpLength + AddBe16(f.data() + 34, udpLength);
  uint16_t c = FoldChecksum(sum);
  if (c == 0) c = 0xFFFF;
  f[40] = uint8_t(c >> 8);
  f[41] = uint8_t(c);
}

inline std::vector<uint8_t> BuildGvspFrame(const GvspPacket& p) {
  auto be16 = [](std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
  };
  auto be32 = [&](std::vector<uint8_t>& f, size_t at, uint32_t v) {
    be16(f, at, uint16_t(v >> 16));
    be16(f, at + 2, uint16_t(v));
  };
  const size_t gvspHeader = p.extended ? 20 : 8;
  const size_t total = 42 + gvspHeader + p.payload.size();
  std::vector<uint8_t> f(std::max<size_t>(total, 60), 0);
  std::memcpy(f.data(), p.destinationMac, 6);
  std::memcpy(f.data() + 6, p.sourceMac, 6);
  be16(f, 12, p.etherType);
  f[14] = 0x45;
  be16(f, 16, uint16_t(total - 14));
  be16(f, 20, 0x4000);  // don't fragment
  f[22] = 64;
  f[23] = p.ipProtocol;
  be32(f, 26, p.sourceIp);
  be32(f, 30, kGvspHostIp);
  be16(f, 34, kGvspCameraPort);
  be16(f, 36, p.destinationPort);
  be16(f, 38, uint16_t(int32_t(total - 34) + p.udpLengthDelta));
  be16(f, 42, p.status);
  if (!p.extended) {
    be16(f, 44, uint16_t(p.blockId));
    f[46] = p.format;
    f[47] = uint8_t(p.packetId >> 16);
    f[48] = uint8_t(p.packetId >> 8);
    f[49] = uint8_t(p.packetId);
  } else {
    be16(f, 44, p.flags);
    f[46] = uint8_t(0x80 | (p.format & 0x0F));
    be32(f, 50, uint32_t(p.blockId >> 32));
    be32(f, 54, uint32_t(p.blockId));
    be32(f, 58, p.packetId);
  }
  if (!p.payload.empty()) std::memcpy(f.data() + 42 + gvspHeader, p.payload.data(), p.payload.size());
  SetIpChecksum(f);
  return f;
}

}  // namespace zotest
