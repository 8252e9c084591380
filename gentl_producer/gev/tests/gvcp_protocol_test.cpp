// The GVCP packet layer and the acknowledge checks, without any network.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device_module_gev.h"
#include "gvcp_client.h"
#include "gvcp_protocol.h"

using namespace zo::GigEVision;

// The last argument is the size of the whole packet, header included, while the length field holds
// only what follows the 8-byte header: 8 gives 0 and 548 gives 540. Too short a size is refused
// with false, too large a one with an exception.
TEST(GVCPHeader, SizesFromMinimumToMaximum) {
  uint8_t buffer[kMaxMessageSize];
  ASSERT_TRUE(PrepareGVCPHeader(READREG_CMD, nullptr, 0x01, 0x1234, buffer, 8));
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_EQ(buffer[1], 0x01);
  EXPECT_EQ(zo::LoadBe16(buffer + 2), READREG_CMD);
  EXPECT_EQ(zo::LoadBe16(buffer + 4), 0);
  EXPECT_EQ(zo::LoadBe16(buffer + 6), 0x1234);
  ASSERT_TRUE(PrepareGVCPHeader(READREG_CMD, nullptr, 0x01, 1, buffer, 548));
  EXPECT_EQ(zo::LoadBe16(buffer + 4), 540);
  EXPECT_FALSE(PrepareGVCPHeader(READREG_CMD, nullptr, 0x01, 1, buffer, 7));
  try {
    PrepareGVCPHeader(READREG_CMD, nullptr, 0x01, 1, buffer, 549);
    FAIL() << "549 bytes were accepted";
  } catch (const zo::EGigEPacketTooLarge& e) {
    EXPECT_EQ(e.message(), "Too much data. Allowed: 548, given: 549");
  }
}

TEST(GVCPNames, KnownAndUnknownCodes) {
  EXPECT_EQ(GVCPStatusToString(0x0100), "GEV_STATUS_PACKET_RESEND");
  // A code without a name still gives a text that carries its number in four hex digits.
  EXPECT_EQ(GVCPStatusToString(0x8018), "UNKNOWN STATUS(0x8018)");
  EXPECT_EQ(GVCPCommandToString(0x0089), "cvPendingAck");
  EXPECT_EQ(GVCPCommandToString(0x0777), "UNKNOWN COMMAND(0x0777)");
  EXPECT_EQ(GenCPStatusToString(0x800B), "GENCP_MSG_TIMEOUT");
}

TEST(GVCPRegisters, BootstrapAddresses) {
  // The registers of one stream channel lie 0x40 apart from the next: 0x0D04 + 511 * 0x40 =
  // 0x8CC4. Channel 511 is the last.
  EXPECT_EQ(GevRegSCPS(511), 0x8CC4u);
  EXPECT_THROW(GevRegSCPS(512), zo::EGigEInvalidMemoryAddress);
  EXPECT_EQ(GevRegCurrentIP(0), 0x0024u);
  EXPECT_EQ(GevRegCurrentIP(1), 0x069Cu);
  EXPECT_EQ(GevRegPersistentIP(0), 0x064Cu);
  uint32_t channel = 99, ordinal = 99;
  // 0x0D44 is 0x44 past the first channel's block at 0x0D00: one whole block of 0x40 gives channel
  // 1, and the remaining 4 bytes give ordinal 1.
  EXPECT_TRUE(GevDecodeStreamChannelRegister(0x0D44, &channel, &ordinal));
  EXPECT_EQ(channel, 1u);
  EXPECT_EQ(ordinal, 1u);
  EXPECT_FALSE(GevDecodeStreamChannelRegister(0x0D10, &channel, &ordinal));
  // There are two kinds of failure. An address inside the channel range sets both outputs to 0,
  // while one beyond it, such as 0x9000, leaves them as they were.
  EXPECT_EQ(channel, 0u);
  EXPECT_EQ(ordinal, 0u);
  channel = ordinal = 7;
  EXPECT_FALSE(GevDecodeStreamChannelRegister(0x9000, &channel, &ordinal));
  EXPECT_EQ(channel, 7u);
  EXPECT_EQ(PFNCBytesPerPixel(0x01080001), 1u);
  // The second byte of a pixel format is its size in bits, rounded up to whole bytes: 0x0C is 12
  // bits and needs 2 bytes.
  EXPECT_EQ(PFNCBytesPerPixel(0x010C0001), 2u);
  EXPECT_EQ(PFNCBytesPerPixel(0x02180014), 3u);
}

namespace {
// Builds an acknowledge whose length field matches its payload. A test that needs a wrong length
// overwrites the field afterwards.
std::vector<uint8_t> Ack(uint16_t status, uint16_t answer, uint16_t id, std::vector<uint8_t> payload) {
  std::vector<uint8_t> a(8 + payload.size());
  zo::StoreBe16(a.data(), status);
  zo::StoreBe16(a.data() + 2, answer);
  zo::StoreBe16(a.data() + 4, static_cast<uint16_t>(payload.size()));
  zo::StoreBe16(a.data() + 6, id);
  std::copy(payload.begin(), payload.end(), a.begin() + 8);
  return a;
}
}  // namespace

// Every datagram is checked for length, answer code and request id before its data is used.
TEST(GVCPAcknowledge, ClassifiesEveryDatagram) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    AckVerdict verdict;
  };
  std::vector<uint8_t> lying = Ack(0, READREG_ACK, 5, {0, 0, 0, 1});
  zo::StoreBe16(lying.data() + 4, 40);  // claims more payload than arrived
  // All cases are judged against request id 5, and every packet but the first two differs from the
  // right answer in one respect at most. A matching id alone is not enough: the answer code must
  // belong to the command as well.
  const Case cases[] = {
      {"shorter than a header", {0x00, 0x00, 0x00, 0x81, 0x00}, AckVerdict::kTooShort},
      {"length field beyond the datagram", lying, AckVerdict::kBadLength},
      {"an earlier request's id", Ack(0, READREG_ACK, 4, {0, 0, 0, 1}), AckVerdict::kStale},
      {"PENDING_ACK", Ack(0, PENDING_ACK, 5, {0, 0, 0x03, 0xE8}), AckVerdict::kPending},
      {"PENDING_ACK without its time", Ack(0, PENDING_ACK, 5, {}), AckVerdict::kBadLength},
      {"another answer code", Ack(0, WRITEREG_ACK, 5, {0, 0, 0, 1}), AckVerdict::kUnexpected},
      {"the answer", Ack(0, READREG_ACK, 5, {0, 0, 0, 1}), AckVerdict::kAnswer},
  };
  for (const Case& c : cases) {
    GVCPAckHeader header{};
    uint32_t pending = 0;
    EXPECT_EQ(ClassifyAck(c.bytes.data(), c.bytes.size(), READREG_CMD, 5, &header, &pending), c.verdict) << c.name;
    if (c.verdict == AckVerdict::kPending) {
      // The time to wait is the big-endian payload, 0x000003E8 = 1000.
      EXPECT_EQ(pending, 1000u);
    }
  }
}

TEST(GVCPEvents, SplitsItemsAndReportsRemainders) {
  auto event = [](size_t bytes, uint8_t flags) {
    std::vector<uint8_t> d(bytes, 0);
    d[0] = 0x42;
    d[1] = flags;
    zo::StoreBe16(d.data() + 2, EVENT_CMD);
    zo::StoreBe16(d.data() + 4, static_cast<uint16_t>(bytes - 8));
    zo::StoreBe16(d.data() + 6, 9);
    // Each whole item gets an id made from its own offset: 0x9008, 0x9018 and 0x9028. An
    // incomplete tail gets none, because the loop needs 16 full bytes.
    for (size_t i = 8; i + 16 <= bytes; i += 16) zo::StoreBe16(d.data() + i + 2, static_cast<uint16_t>(0x9000 + i));
    return d;
  };
  std::vector<std::vector<uint8_t>> got;
  auto collect = [&](const uint8_t* m, size_t n) { got.emplace_back(m, m + n); };
  const std::vector<uint8_t> three = event(8 + 3 * 16, 0x01);
  EXPECT_TRUE(SplitEventMessage(three.data(), three.size(), collect));
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].size(), 24u);
    // Each piece is a complete message again, with the length field rewritten from 48 to 16.
    EXPECT_EQ(zo::LoadBe16(got[i].data() + 4), 16);
    EXPECT_EQ(zo::LoadBe16(got[i].data() + 10), 0x9000 + 8 + 16 * i);
  }
  got.clear();
  // Two whole items and 5 stray bytes: the result is false, yet the two good items are still
  // delivered.
  const std::vector<uint8_t> weird = event(8 + 2 * 16 + 5, 0x01);
  EXPECT_FALSE(SplitEventMessage(weird.data(), weird.size(), collect));
  EXPECT_EQ(got.size(), 2u);
  got.clear();
  // With flag 0x10 an item is 24 bytes long, so this is one event of 8 + 24 = 32 bytes. Read as
  // 16-byte items it would leave 8 bytes over.
  const std::vector<uint8_t> extended = event(8 + 24, 0x11);
  EXPECT_TRUE(SplitEventMessage(extended.data(), extended.size(), collect));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 32u);
}

TEST(GVCPClientChecks, MemoryAccessAndMACText) {
  // Address and length are both multiples of 4 here, so only the size can be the reason. The two
  // checks below likewise break one alignment rule at a time.
  EXPECT_THROW(GigEVisionClient::CheckMemoryAccess(0, 540), zo::EGigETooMuchData);
  try {
    GigEVisionClient::CheckMemoryAccess(0x102, 4);
    FAIL();
  } catch (const zo::EGigEIncorrectAlignment& e) {
    EXPECT_EQ(e.message(), "The address parameters alignment must be a multiple of 4");
  }
  try {
    GigEVisionClient::CheckMemoryAccess(0x100, 6);
    FAIL();
  } catch (const zo::EGigEIncorrectAlignment& e) {
    EXPECT_EQ(e.message(), "The number of bytes for this operation must be a multiple of 4");
  }
  uint32_t high = 0, low = 0;
  // Upper and lower case digits may be mixed. The first four digits go to the high word and the
  // last eight to the low one.
  GigEVisionClient::ParseMACHexString("02A3c5F00001", &high, &low);
  EXPECT_EQ(high, 0x02A3u);
  EXPECT_EQ(low, 0xC5F00001u);
  // One has a digit that is not hexadecimal, one is a digit short and one has separators.
  for (const char* bad : {"02a3c5f0000g", "02a3c5f0000", "02:a3:c5:f0:00:01"}) {
    try {
      GigEVisionClient::ParseMACHexString(bad, &high, &low);
      FAIL() << bad;
    } catch (const zo::EGigEInvalidInputData& e) {
      EXPECT_EQ(e.message(), std::string(bad) + " is not valid MAC address");
    }
  }
}

TEST(GVCPRemoteDeviceEvent, AnswersIdValueAndNumericId) {
  GenTLDeviceEventGEV event;
  std::vector<uint8_t> entry(24, 0);
  zo::StoreBe16(entry.data() + 10, 0x9001);
  char text[8] = {};
  // The size goes in as the room available and comes out as the size of the data, so it is set
  // again before each of these queries.
  size_t size = sizeof(text);
  event.GetEventDataInfo(entry.data(), entry.size(), EVENT_DATA_ID, text, &size);
  EXPECT_STREQ(text, "9001");
  uint64_t number = 0;
  size = sizeof(number);
  event.GetEventDataInfo(entry.data(), entry.size(), EVENT_DATA_NUMID, &number, &size);
  EXPECT_EQ(number, 36865u);
  uint8_t small[4] = {1, 2, 3, 4};
  size = sizeof(small);
  event.GetEventDataInfo(entry.data(), entry.size(), EVENT_DATA_VALUE, small, &size);
  // The value is what follows the 8-byte header, 24 - 8 = 16 bytes. The caller learns the size
  // needed even though its 4-byte buffer is too small.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(small[0], 1);  // too small: untouched, no error
  EXPECT_THROW(event.GetEventDataInfo(entry.data(), 15, EVENT_DATA_ID, text, &size), zo::ETLInvalidParameter);
  EXPECT_THROW(event.GetEventDataInfo(entry.data(), entry.size(), 3, text, &size), zo::ETLInvalidParameter);
}
