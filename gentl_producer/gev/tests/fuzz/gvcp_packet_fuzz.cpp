// Fuzz target of the GVCP packet parsers: a datagram is judged as an acknowledge of every command,
// split as an event, read as a discovery record, and handled by the simulated camera's server.
#include "fuzz_target.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "gev_camera.h"
#include "gvcp_protocol.h"

using namespace zo::GigEVision;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxMessageSize + 64) size = kMaxMessageSize + 64;
  // Copies of exactly the input's size, so that reading past it is caught.
  std::vector<uint8_t> bytes(data, data + size);
  for (uint16_t command : {DISCOVERY_CMD, READREG_CMD, WRITEREG_CMD, READMEM_CMD, WRITEMEM_CMD, ACTION_CMD}) {
    GVCPAckHeader header{};
    uint32_t pending = 0;
    const AckVerdict verdict = ClassifyAck(bytes.data(), bytes.size(), command, size >= 8 ? zo::LoadBe16(data + 6) : 1,
                                           &header, &pending);
    if (verdict == AckVerdict::kAnswer && header.length > bytes.size() - kHeaderSize) __builtin_trap();
  }
  size_t delivered = 0;
  SplitEventMessage(bytes.data(), bytes.size(), [&](const uint8_t* message, size_t n) {
    volatile uint8_t sink = message[n - 1];
    (void)sink;
    delivered += n;
  });
  if (bytes.size() >= kDiscoveryAckSize) {
    DiscoveryAck record;
    std::memcpy(&record, bytes.data(), kDiscoveryAckSize);
    record.ToHostOrder();
    (void)FieldText(record.serialNumber);
    (void)FieldText(record.modelName);
  }
  static sim::gev::Camera camera{sim::gev::CameraConfig{}};
  std::vector<sim::gev::Camera::Reply> replies;
  camera.Process(bytes.data(), bytes.size(), 0x0A4D0001u, 50000, replies);
  for (const auto& reply : replies)
    if (reply.bytes.size() > kMaxMessageSize) __builtin_trap();
  return 0;
}
