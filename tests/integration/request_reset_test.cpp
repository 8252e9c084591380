// DMR_ImageRequestReset aborts the request in flight instead of waiting out the virtual device's frame
// delay: with a delay far longer than any test may take, the reset comes back and the request has
// the result "aborted".
#include <chrono>
#include <thread>

#include "framework_test_driver.h"

namespace integration {
namespace {

constexpr int kFrameDelayUs = 30000000;
constexpr int kRequestAborted = 3;  // rrRequestAborted
constexpr int kCapturing = 2;       // rsCapturing

class RequestReset : public OpenedDevice {};

TEST_F(RequestReset, AbortsTheRequestInTheFrameDelay) {
  OpenDevice("VD000001");
  ASSERT_EQ(OBJ_SetI(Handle(List(dmltSetting, "Base"), "Camera/FrameDelay_us"), kFrameDelayUs, 0), 0);
  int nr = -1;
  ASSERT_EQ(DMR_ImageRequestSingle(m_drv, 0, &nr), DMR_NO_ERROR);
  ASSERT_GE(nr, 0);
  RequestResult result{-1, -1};
  ASSERT_TRUE(Eventually([&] { return DMR_GetImageRequestResult(m_drv, nr, &result) == 0 && result.state == kCapturing; }));
  // The generator takes the request from its queue within microseconds; then only the delay is left.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(DMR_ImageRequestReset(m_drv, 0, 0), DMR_NO_ERROR);
  // Only a guard against waiting out the delay: the reset itself takes milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::microseconds(kFrameDelayUs / 2));
  ASSERT_EQ(DMR_GetImageRequestResult(m_drv, nr, &result), 0);
  EXPECT_EQ(result.result, kRequestAborted);
  int queued = -1;
  ASSERT_EQ(DMR_ImageRequestResultQueueElementCount(m_drv, 0, &queued), DMR_NO_ERROR);
  EXPECT_EQ(queued, 0) << "the aborted request is not delivered";
}

}  // namespace
}  // namespace integration
