// The sensor facade's control packets written on one thread while another transfers the sensor
// controller's user data, as the frame interrupt does beside the dispatcher: every element a
// transfer writes is one the writer completed. Run under the tsan preset as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "sensor_core_fixture.h"

int RealWriteUserDataElement(const ControlChunk* element) __asm__(
    "__real__Z30SensorCtrlWriteUserDataElementPK12ControlChunk");
int RecordWriteUserDataElement(const ControlChunk* element) __asm__(
    "__wrap__Z30SensorCtrlWriteUserDataElementPK12ControlChunk");

namespace {

using namespace sensorregs;
using Bytes = std::vector<uint8_t>;

// The values each element may carry while the transfers are watched: (its data, the values).
struct Watched {
  const uint8_t* data;
  std::vector<Bytes> values;
};
std::vector<Watched> g_watched;  // set before the threads start, read-only while they run
std::atomic<bool> g_watching{false};
std::atomic<int> g_checked{0};
std::atomic<int> g_torn{0};

}  // namespace

// The transfer's write of one element: its bytes, as the controller would get them, are checked.
int RecordWriteUserDataElement(const ControlChunk* element) {
  if (g_watching.load() && element && element->data) {
    const Bytes sent(element->data, element->data + element->length);
    for (const Watched& w : g_watched) {
      if (w.data != element->data) continue;
      bool known = false;
      for (const Bytes& v : w.values) known = known || v == sent;
      if (!known) ++g_torn;
      ++g_checked;
    }
  }
  return RealWriteUserDataElement(element);
}

namespace {

struct Geometry {
  uint32_t width, height, offsetX, offsetY, binH, binV;
  uint32_t gains[5];
};
// Two requests that differ in every word of the area and binning elements.
constexpr Geometry kA = {640, 480, 16, 8, 1, 1, {100, 11, 12, 13, 14}};
constexpr Geometry kB = {1280, 960, 32, 24, 2, 2, {2000, 11, 12, 13, 14}};

class UserDataTransfer : public sensortest::SensorCoreTest {
 protected:
  void SetUp() override {
    SensorCoreTest::SetUp();
    ASSERT_EQ(SensorCtrlAllocateUserDataElements(), 0);
    ASSERT_EQ(SensorCtrlGetUserDataElement(g_UserDataElementIndexAoiAndSequencerSet, &area), 0);
    ASSERT_EQ(SensorCtrlGetUserDataElement(g_UserDataElementIndexBinning, &binning), 0);
    p->payloadPixelCount = -1;
    g_pSensorFunction[sensorslot::sensorSetAutoGainInternal] = [](intptr_t, intptr_t, intptr_t, intptr_t) {
      return 0;
    };
    // Automatic gain: selector 0 follows the step, selectors 1 to 4 stay.
    Set(acquisition, kAcGainAuto, 1);
    for (int i = 1; i < 5; ++i) Set(acquisition, kAcGain + 4 * i, static_cast<int32_t>(kA.gains[i]));
  }
  void TearDown() override {
    g_watching = false;
    g_watched.clear();
    SensorCtrlFreeUserDataElements();
    SensorCoreTest::TearDown();
  }
  static void Size(const Geometry& g) {
    setControlPacketParameters_ImageSize(g.width, g.height, g.offsetX, g.offsetY, g.binH, g.binV, 1, 1, 1, 1);
  }
  Bytes Of(const ControlChunk* element) const { return Bytes(element->data, element->data + element->length); }

  ControlChunk* area = nullptr;
  ControlChunk* binning = nullptr;
};

TEST_F(UserDataTransfer, TransferOnAnotherThreadSendsOnlyCompleteElements) {
  // Every complete value: each size with each gain set for the area, each size for binning.
  Watched areaValues{area->data, {}}, binningValues{binning->data, {}};
  for (const Geometry* size : {&kA, &kB}) {
    Size(*size);
    binningValues.values.push_back(Of(binning));
    for (const Geometry* gains : {&kA, &kB}) {
      setControlPacketParameters_Gain(gains->gains);
      areaValues.values.push_back(Of(area));
    }
  }
  ASSERT_NE(binningValues.values[0], binningValues.values[1]);
  g_watched = {areaValues, binningValues};
  g_watching = true;

  std::atomic<bool> writing{true};
  std::atomic<int> transfers{0};
  std::thread transfer([&] {
    while (writing.load()) {
      ASSERT_EQ(SensorCtrlUpdateUserDataElements(), 0);
      ++transfers;
    }
  });
  constexpr int kRounds = 4000;
  for (int i = 0; i < kRounds; ++i) {
    const Geometry& g = i % 2 ? kB : kA;
    Size(g);
    // The gains through both writers of the facade: the packet and the automatic gain step.
    if (i % 4 < 2)
      setControlPacketParameters_Gain(g.gains);
    else
      SENSOR_SetAutoGain(0, static_cast<int32_t>(g.gains[0]), 0);
    SensorCtrlSetUpdateUserDataNecessary(1);
    // Rounds apart from the transfer's start so that both run side by side.
    if (i == 0)
      while (transfers.load() == 0) std::this_thread::yield();
  }
  writing = false;
  transfer.join();

  EXPECT_GT(transfers.load(), 0);
  EXPECT_GT(g_checked.load(), 0);
  EXPECT_EQ(g_torn.load(), 0) << "of " << g_checked.load() << " element writes, half-written elements";
  // The last request is what a transfer now sends.
  g_torn = 0;
  ASSERT_EQ(SensorCtrlUpdateUserDataElements(), 0);
  EXPECT_EQ(g_torn.load(), 0);
  EXPECT_EQ(Of(binning), binningValues.values[1]);
  EXPECT_EQ(Of(area), areaValues.values[3]);
  EXPECT_FALSE(SensorCtrlIsUpdateUserDataNecessary()) << "the transfer consumed the mark";
}

}  // namespace
