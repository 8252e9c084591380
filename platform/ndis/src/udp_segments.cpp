// Splitting a UDP super-frame into its wire frames.
#include "udp_segments.h"

#include <algorithm>
#include <cstring>

namespace platform::ndis {
namespace {

constexpr uint32_t kEthernet = 14;
constexpr uint32_t kUdpHeader = 8;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Ones' complement sum of 16-bit words with the carries folded back in: 0x2479C folds to 0x479E
// and gives 0xB861. The checksum field must be 0 beforehand and bytes even, as an odd last byte is
// left out.
uint16_t HeaderChecksum(const uint8_t* header, uint32_t bytes) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 1 < bytes; i += 2) sum += Be16(header + i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

struct Layout {
  uint32_t headers;  // Ethernet, IPv4 and UDP header bytes
  uint32_t payload;  // UDP payload bytes present in the frame
};

bool Parse(const uint8_t* frame, uint32_t length, uint16_t segmentSize, Layout& layout) {
  // Keeps the fixed offsets read below, up to byte 23, inside the frame.
  if (segmentSize == 0 || length < kEthernet + 20 + kUdpHeader) return false;
  if (Be16(frame + 12) != 0x0800 || (frame[14] >> 4) != 4 || frame[23] != 17) return false;
  const uint32_t ipHeader = (frame[14] & 0x0F) * 4u;
  if (ipHeader < 20 || length < kEthernet + ipHeader + kUdpHeader) return false;
  // The IP length sizes the payload, so Ethernet padding is dropped: a 60-byte frame with IP
  // length 33 and a 20-byte IP header has 5 payload bytes.
  const uint32_t ipLength = Be16(frame + 16);
  if (ipLength < ipHeader + kUdpHeader || kEthernet + ipLength > length) return false;
  layout.headers = kEthernet + ipHeader + kUdpHeader;
  layout.payload = ipLength - ipHeader - kUdpHeader;
  return layout.payload > 0;
}

}  // namespace

bool SplitUdpSuperFrame(const uint8_t* frame, uint32_t length, uint16_t segmentSize, std::vector<uint8_t>& out,
                        std::vector<FramePiece>& pieces) {
  Layout layout{};
  if (!Parse(frame, length, segmentSize, layout)) return false;
  const uint32_t ipHeader = layout.headers - kEthernet - kUdpHeader;
  const uint16_t firstId = Be16(frame + 18);
  uint16_t k = 0;
  // A payload of 1320 with segmentSize 300 gives four pieces of 300 and one of 120.
  for (uint32_t done = 0; done < layout.payload; done += segmentSize, ++k) {
    const uint32_t bytes = std::min<uint32_t>(segmentSize, layout.payload - done);
    // An offset stays valid when a later resize moves the buffer; for the same reason frame must
    // not point into out.
    const size_t at = out.size();
    out.resize(at + layout.headers + bytes);
    uint8_t* f = out.data() + at;
    std::memcpy(f, frame, layout.headers);
    std::memcpy(f + layout.headers, frame + layout.headers + done, bytes);
    uint8_t* ip = f + kEthernet;
    PutBe16(ip + 2, static_cast<uint16_t>(ipHeader + kUdpHeader + bytes));
    PutBe16(ip + 4, static_cast<uint16_t>(firstId + k));
    // The copied header still holds the super-frame's checksum, which would spoil the sum.
    PutBe16(ip + 10, 0);
    PutBe16(ip + 10, HeaderChecksum(ip, ipHeader));
    uint8_t* udp = ip + ipHeader;
    PutBe16(udp + 4, static_cast<uint16_t>(kUdpHeader + bytes));
    // The copied checksum covered the whole payload and would not match this piece.
    PutBe16(udp + 6, 0);
    pieces.push_back(FramePiece{at, layout.headers + bytes});
  }
  return true;
}

}  // namespace platform::ndis
