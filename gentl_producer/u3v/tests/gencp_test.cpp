// GenCP framing on USB3 Vision: event packets split into events, acknowledges bounded by what
// arrived, names, the status-to-error table and the event data queries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gencp.h"
#include "support/exceptions.h"
#include "u3v_device.h"

namespace {

using namespace u3v;

// Builds little-endian GenCP packets by hand and checks how the parsers cut, bound or refuse them.
// An event packet is a 12-byte header (prefix at 0, command at 6, length at 8, request id at 10)
// followed by events that begin with their size and id. The tests then overwrite single fields, so
// that a claimed length and the bytes really present disagree. Name tables, status errors and
// event queries are checked against literal values.
std::vector<uint8_t> eventPacket(const std::vector<uint16_t>& eventSizes, size_t extraLength = 0) {
  std::vector<uint8_t> p(12, 0);
  PutLe32(p.data(), kEventPrefix);
  PutLe16(p.data() + 6, kEventCmd);
  size_t length = 0;
  for (uint16_t size : eventSizes) {
    // An event takes at least 12 bytes even when its size field says less: size 8 is stored as 8
    // but fills 12, so the packet length stays consistent and only the size field is odd.
    std::vector<uint8_t> e(std::max<size_t>(size, 12), 0);
    PutLe16(e.data(), size);
    PutLe16(e.data() + 2, 0x9001);
    p.insert(p.end(), e.begin(), e.end());
    length += e.size();
  }
  PutLe16(p.data() + 8, static_cast<uint16_t>(length + extraLength));
  PutLe16(p.data() + 10, 7);
  return p;
}

// Message sizes include the 12-byte packet header: a 16-byte event gives 28, and three of them
// kept together give 12 + 48 = 60. The extra length is added to the header's length field only,
// not to the packet.
struct SplitCase {
  const char* name;
  std::vector<uint16_t> events;
  bool multi;
  size_t extraLength;
  std::vector<size_t> messageSizes;
  EventProblem problem;
};

TEST(GenCPEvents, PacketsSplitIntoMessagesOfHeaderAndOneEvent) {
  const SplitCase cases[] = {
      {"three events, multi-event", {16, 16, 16}, true, 0, {28, 28, 28}, EventProblem::None},
      {"three events, single", {16, 16, 16}, false, 0, {60}, EventProblem::None},
      {"event size 8", {8, 16}, true, 0, {24}, EventProblem::WeirdEventSize},
      {"length beyond the packet", {16}, false, 100, {28}, EventProblem::Truncated},
      {"event beyond the packet", {16, 40}, true, 0, {28, 52}, EventProblem::None},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> p = eventPacket(c.events, c.extraLength);
    EventProblem problem;
    const auto messages = SplitEventPacket(p.data(), p.size(), c.multi, &problem);
    ASSERT_EQ(messages.size(), c.messageSizes.size());
    for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].bytes.size(), c.messageSizes[i]);
    EXPECT_EQ(problem, c.problem);
  }
  // An event that claims more than the packet holds is cut at the packet's end.
  std::vector<uint8_t> p = eventPacket({16, 16}, 0);
  // Offset 28 is the second event's size field. It now claims 200 bytes while 16 remain, so the
  // message is 12 + 16 = 28 bytes long.
  PutLe16(p.data() + 12 + 16, 200);
  EventProblem problem;
  const auto messages = SplitEventPacket(p.data(), p.size(), true, &problem);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].bytes.size(), 28u);
  EXPECT_EQ(problem, EventProblem::Truncated);
}

TEST(GenCPEvents, BadPacketsAreDroppedWithTheirReason) {
  std::vector<uint8_t> p = eventPacket({16});
  EventProblem problem;
  EXPECT_TRUE(SplitEventPacket(p.data(), 11, true, &problem).empty());
  EXPECT_EQ(problem, EventProblem::Short);
  // The packet is whole again, but a length field of 8 leaves less than the 12 bytes of an event
  // header.
  PutLe16(p.data() + 8, 8);
  EXPECT_TRUE(SplitEventPacket(p.data(), p.size(), true, &problem).empty());
  EXPECT_EQ(problem, EventProblem::Short);
  p = eventPacket({16});
  PutLe16(p.data() + 6, 0x0801);
  EXPECT_TRUE(SplitEventPacket(p.data(), p.size(), true, &problem).empty());
  EXPECT_EQ(problem, EventProblem::BadCommand);
  // The command is still the wrong one from the step before, so this result also fixes the order:
  // the prefix is judged before the command.
  p[0] ^= 1;
  EXPECT_TRUE(SplitEventPacket(p.data(), p.size(), true, &problem).empty());
  EXPECT_EQ(problem, EventProblem::BadPrefix);
}

TEST(GenCPAcks, DataIsNeverTakenBeyondWhatArrived) {
  uint8_t ack[16] = {};
  PutLe32(ack, kControlPrefix);
  PutLe16(ack + 6, 0x0801);
  PutLe16(ack + 8, 400);  // claims 400 bytes, 4 arrived
  AckHeader h;
  EXPECT_FALSE(ParseAckHeader(ack, 11, &h));
  ASSERT_TRUE(ParseAckHeader(ack, 16, &h));
  // The smaller of the claimed and the arrived count wins: 16 - 12 = 4 against 400 here, and the
  // claimed 2 against 4 below.
  EXPECT_EQ(h.DataAvailable(), 4u);
  PutLe16(ack + 8, 2);
  ASSERT_TRUE(ParseAckHeader(ack, 16, &h));
  EXPECT_EQ(h.DataAvailable(), 2u);
  uint16_t timeout = 0;
  PutLe16(ack + 8, 4);
  // The timeout is the second 16-bit value of the data, at 12 + 2 = 14.
  PutLe16(ack + 14, 5000);
  ASSERT_TRUE(ParseAckHeader(ack, 16, &h));
  ASSERT_TRUE(PendingAckTimeout(h, ack, &timeout));
  EXPECT_EQ(timeout, 5000);
  // With 14 bytes the header still parses, but only 2 data bytes arrived and the timeout lies just
  // behind them.
  ASSERT_TRUE(ParseAckHeader(ack, 14, &h));
  EXPECT_FALSE(PendingAckTimeout(h, ack, &timeout));
}

TEST(GenCPNames, CommandsStatusesAndFileTypes) {
  EXPECT_EQ(GenCPCommandToString(0x0805), "cvPendingAck");
  EXPECT_EQ(GenCPCommandToString(0x1234), "UNKNOWN COMMAND(0x1234)");
  EXPECT_EQ(U3VStatusToString(0xA002), "U3V_STATUS_DSI_ENDPOINT_HALTED");
  EXPECT_EQ(U3VStatusToString(0x8007), "GENCP_BUSY");
  EXPECT_EQ(U3VStatusToString(0x9999), "UNKNOWN STATUS(0x9999)");
  EXPECT_EQ(ManifestEntryFileTypeToString(0x01010000), "xml");
  EXPECT_EQ(ManifestEntryFileTypeToString(0x01010400), "zip");
  EXPECT_EQ(ManifestEntryFileTypeToString(0x01010800), "UNKNOWN FILE TYPE");
}

TEST(GenCPStatus, EachDeviceStatusBecomesItsError) {
  const std::pair<uint16_t, int> cases[] = {
      {0x8001, -1003}, {0x8002, -1009}, {0x800E, -1009}, {0x8003, -1015}, {0x8005, -1015}, {0x8004, -1005},
      {0x8006, -1005}, {0x8007, -1022}, {0x800B, -1011}, {0x0000, -1010}, {0xA001, -1010},
  };
  for (const auto& [status, code] : cases) {
    try {
      RaiseDeviceStatusError(status, "read", "from", 0x100, 4, 0);
    } catch (const zo::Ezo& e) {
      EXPECT_EQ(e.code(), code) << std::hex << status;
      EXPECT_NE(e.message().find("Could not read data from 0x100(4 bytes). Device status"), std::string::npos);
    }
  }
}

TEST(GenCPEvents, EventDataQueries) {
  GenTLDeviceEventU3V source;
  std::vector<uint8_t> message(28, 0);
  // The event id sits 2 bytes into the event, at 12 + 2 = 14, and is returned as four hex digits.
  PutLe16(message.data() + 14, 0x12);
  char text[8];
  size_t size = sizeof(text);
  source.GetEventDataInfo(message.data(), message.size(), EVENT_DATA_ID, text, &size);
  EXPECT_STREQ(text, "0012");
  uint8_t value[16];
  // The value is the 28 - 12 = 16 bytes after the packet header. One byte too few throws, and the
  // size needed is still written back for the caller.
  size = 15;
  EXPECT_THROW(source.GetEventDataInfo(message.data(), message.size(), EVENT_DATA_VALUE, value, &size), zo::ETLBufferTooSmall);
  EXPECT_EQ(size, 16u);
  size = 4;
  EXPECT_THROW(source.GetEventDataInfo(message.data(), message.size(), EVENT_DATA_NUMID, value, &size), zo::ETLBufferTooSmall);
  EXPECT_EQ(size, 8u);
  size = sizeof(value);
  // A message needs 12 header and 12 event bytes, so 23 is one short. The output size is ample,
  // which leaves the message length as the only cause.
  EXPECT_THROW(source.GetEventDataInfo(message.data(), 23, EVENT_DATA_ID, value, &size), zo::ETLInvalidParameter);
  EXPECT_THROW(source.GetEventDataInfo(message.data(), message.size(), 7, value, &size), zo::ETLInvalidParameter);
}

}  // namespace
