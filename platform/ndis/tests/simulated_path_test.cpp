// The simulated network path: frames up to the bound client and back, frames sent down, OID answers.
#include "platform/ndis/simulated_path.h"

#include <cstring>

#include <gtest/gtest.h>

namespace platform::ndis {
namespace {

class KeepOddFrames : public PathClient {
 public:
  void OnReceive(NetworkPath& path, ReceivedFrame* frames, size_t count, uint32_t flags) override {
    lastFlags = flags;
    for (size_t i = 0; i < count; ++i) {
      if (i % 2) kept.push_back(frames[i]);
      else path.ReturnFrames(&frames[i], 1);
    }
  }
  std::vector<ReceivedFrame> kept;
  uint32_t lastFlags = 0;
};

TEST(SimulatedPath, FramesStayValidUntilReturnedAfterTheIndication) {
  SimulatedPath path({});
  KeepOddFrames client;
  ASSERT_TRUE(path.Bind(&client));
  EXPECT_FALSE(path.Bind(&client)) << "one client at a time";
  EXPECT_EQ(path.Inject({{1, 1}, {2, 2}, {3, 3}}, kPathReceiveDispatchLevel), 1);
  EXPECT_EQ(client.lastFlags, kPathReceiveDispatchLevel);
  ASSERT_EQ(client.kept.size(), 1u);
  EXPECT_EQ(client.kept[0].data[0], 2);  // still readable after Inject returned
  path.ReturnFrames(client.kept.data(), 1);
  const auto returned = path.returnedFrames();
  ASSERT_EQ(returned.size(), 3u);
  EXPECT_EQ(returned[2], (SimulatedPath::Frame{2, 2}));
  path.Unbind(&client);
  EXPECT_EQ(path.Inject({{9}}), -1);
  ASSERT_EQ(path.stackIndications().size(), 1u);
}

TEST(SimulatedPath, AnswersAddressAndReceiveScalingQueries) {
  SimulatedPath::Settings settings;
  settings.rss.receiveQueues = 4;
  settings.rss.indirectionTable = {0, 1, 2, 3};
  settings.rss.hashSecretKey = std::vector<uint8_t>(40, 0x6D);
  SimulatedPath path(settings);
  uint8_t mac[6];
  uint32_t written = 0, needed = 0;
  EXPECT_EQ(path.QueryInformation(OID_802_3_CURRENT_ADDRESS, mac, 4, &written, &needed), NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(needed, 6u);
  ASSERT_EQ(path.QueryInformation(OID_802_3_CURRENT_ADDRESS, mac, 6, &written, &needed), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(mac, settings.mac, 6), 0);
  path.SetFailMacQuery(true);
  EXPECT_EQ(path.QueryInformation(OID_802_3_CURRENT_ADDRESS, mac, 6, &written, &needed), NDIS_STATUS_FAILURE);

  uint8_t block[256] = {};
  ASSERT_EQ(path.QueryInformation(OID_GEN_RECEIVE_SCALE_PARAMETERS, block, sizeof block, &written, &needed),
            NDIS_STATUS_SUCCESS);
  EXPECT_EQ(written, 28u + 4 + 40);
  uint32_t header, tableOffset;
  uint16_t tableSize;
  std::memcpy(&header, block, 4);
  std::memcpy(&tableSize, block + 12, 2);
  std::memcpy(&tableOffset, block + 16, 4);
  EXPECT_EQ(header, 0x001C0189u);
  EXPECT_EQ(tableSize, 4);
  EXPECT_EQ(block[tableOffset + 3], 3);

  path.SetReceiveScaling({});
  EXPECT_EQ(path.QueryInformation(OID_GEN_RECEIVE_SCALE_CAPABILITIES, block, 16, &written, &needed),
            NDIS_STATUS_NOT_SUPPORTED);
}

TEST(SimulatedPath, SendCapturesFramesAndCompletesWithTheChosenStatus) {
  SimulatedPath path({});
  std::vector<NDIS_STATUS> completions;
  const uint8_t frame[20] = {0xFF};
  path.Send(frame, sizeof frame, [&](NDIS_STATUS s) { completions.push_back(s); });
  path.SetSendStatus(NDIS_STATUS_FAILURE);
  path.Send(frame, sizeof frame, [&](NDIS_STATUS s) { completions.push_back(s); });
  EXPECT_EQ(completions, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS, NDIS_STATUS_FAILURE}));
  ASSERT_EQ(path.sentFrames().size(), 1u);
  EXPECT_EQ(path.sentFrames()[0].size(), 20u);
}

}  // namespace
}  // namespace platform::ndis
