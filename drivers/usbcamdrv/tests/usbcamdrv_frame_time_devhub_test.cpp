// The time between frames of every simulated USB2 sensor type through devhub's C interface, by the camera's
// clock, against the frame time its sensor's settings give: three frame lengths (the frame delay among them)
// and an exposure longer than the frame (cameras of ZO_USB2_SIM_CAMERAS: PT0000TT, TT the product word).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "devhub_session.h"

namespace {

using zotest::handleIn;
using zotest::readI;

constexpr int kWaitMs = 60000;
constexpr int kInFlight = 4, kImages = 10;

// A free-running frame as the camera took the settings: window, exposure, frame delay and pixel clock.
struct Frame {
  int width, height, expose_us, delay_us;
  double clock_kHz;
};

// The frame time in microseconds that a sensor's driver and chip give for a frame.
using FrameTime = double (*)(const Frame&);

double rows(double time_us, double row_us) { return std::trunc(time_us / row_us); }

// Rows of 1650 pixel clocks; the frame length is the window, 25 rows and the frame delay in rows, stretched
// by an exposure past it.
double a1000(const Frame& f) {
  const double row = 1650 / (f.clock_kHz / 1000);
  const double delayRows = f.delay_us >= 1 ? std::min(rows(f.delay_us, row), 32768.0) : 0;
  return std::max((f.height + 25 + delayRows) * row, double(f.expose_us));
}

// Rows of the columns (at least 316) and 244 pixel clocks; vertical blanking of 15 rows and the frame delay.
double mt9m001(const Frame& f) {
  const double row = (std::max(f.width, 316) + 244) / (f.clock_kHz / 1000);
  const double blanking = f.delay_us >= 1 ? std::min(rows(f.delay_us, row) + 15, 2047.0) : 15;
  return std::max((f.height + blanking) * row, double(f.expose_us));
}

// Rows of at least 703 pixel clocks (the width and 61 of blanking); 45 rows of vertical blanking and the
// frame delay; the exposure overlaps the read-out.
double mt9v033(const Frame& f) {
  const double row = std::max(f.width + 61, 703) / (f.clock_kHz / 1000);
  return std::max((f.height + rows(f.delay_us, row) + 45) * row, double(f.expose_us));
}

// Rows of 2 x max(486, columns / 2 + 450) pixel clocks; 8 rows of vertical blanking and the frame delay.
double mt9p031(const Frame& f) {
  const double row = 2 * std::max(486, f.width / 2 + 450) / (f.clock_kHz / 1000);
  const double blanking = std::clamp(rows(f.delay_us, row) + 8, 8.0, 2047.0);
  return std::max((f.height + blanking) * row, double(f.expose_us));
}

// Rows of the width and 174 pixel clocks. Partial integration: the frame is the window and the delay rows d;
// full-frame integration (a long exposure without frame delay): the exposure in rows of the width and 140
// clocks, then the read-out.
double kac2(const Frame& f) {
  const double row = (f.width + 174) / (f.clock_kHz / 1000);
  const double k = rows(f.expose_us, row), n = std::min(std::max(k - 1, 1.0), double(f.height));
  const double q = rows(f.delay_us, row), d = k + 1 - f.height < 0 ? q : q + k + 1 - f.height;
  if (d < 3 || q != 0) return (f.height + std::min(d + 1, 32765.0)) * row;
  const double fullRow = (f.width + 140) / (f.clock_kHz / 1000);
  return (n + rows(f.expose_us - n * fullRow, fullRow)) * fullRow + f.height * row;
}

// Its own 25 ns pixel period: lines of the width and 112 pixels, the window and 144 lines to a frame.
double mt9j003(const Frame& f) { return std::max((f.height + 144) * (f.width + 112) * 0.025, double(f.expose_us)); }

struct SensorCase {
  const char* serial;
  const char* name;
  FrameTime frameTime;  // nullptr: a CCD's timing program; each case adds its delay and exposure to the first
  std::vector<Frame> frames;
};

// Three frame delays with a short exposure, then a long exposure, in one window (clock 0: the camera's own).
std::vector<Frame> byFrameDelay(int width, int height, double clock_kHz = 0) {
  return {{width, height, 1000, 0, clock_kHz},
          {width, height, 1000, 10000, clock_kHz},
          {width, height, 1000, 50000, clock_kHz},
          {width, height, 80000, 0, clock_kHz}};
}

const std::vector<SensorCase> kCases = {
    {"PT00007C", "A1000ERS", a1000, byFrameDelay(320, 480)},
    {"PT00006C", "A1000GS", a1000, byFrameDelay(320, 480)},
    {"PT0000FC", "A1000ERSAt27MHz", a1000, byFrameDelay(320, 480, 27000)},
    {"PT00002C", "MT9M001", mt9m001, byFrameDelay(320, 480)},
    {"PT00003C", "MT9V033", mt9v033, byFrameDelay(320, 480)},
    {"PT0000BC", "MT9V033Gen2", mt9v033, byFrameDelay(320, 480)},
    {"PT00005C", "MT9P031", mt9p031, byFrameDelay(320, 480)},
    {"PT000028", "KAC2", kac2, byFrameDelay(320, 480)},
    // The frame delay does not reach this sensor: the window's height sets the frame length.
    {"PT0000CC",
     "MT9J003",
     mt9j003,
     {{1296, 102, 1000, 0, 0}, {1296, 482, 1000, 0, 0}, {1296, 1002, 1000, 0, 0}, {1296, 482, 80000, 0, 0}}},
    {"PT000010", "CCD", nullptr, byFrameDelay(320, 240)},
    {"PT000080", "CCDAfe", nullptr, byFrameDelay(320, 240)},
};

void PrintTo(const SensorCase& sensor, std::ostream* out) { *out << sensor.name; }

class UsbcamdrvFrameTime : public zotest::DevhubSession, public testing::WithParamInterface<SensorCase> {
 protected:
  // Applies the frame's settings and reads back what the camera took.
  Frame apply(const Frame& want) {
    for (auto [path, value] :
         {std::pair{"Camera/Aoi/W", want.width}, std::pair{"Camera/Aoi/H", want.height},
          std::pair{"Camera/Expose_us", want.expose_us}, std::pair{"Camera/FrameDelay_us", want.delay_us}}) {
      EXPECT_EQ(OBJ_SetI(setting(path), value, 0), 0) << path << " " << value;
    }
    if (want.clock_kHz > 0) {
      EXPECT_EQ(OBJ_SetI(setting("Camera/PixelClock_KHz"), static_cast<int>(want.clock_kHz), 0), 0);
    }
    return {readI(setting("Camera/Aoi/W")), readI(setting("Camera/Aoi/H")), readI(setting("Camera/Expose_us")),
            readI(setting("Camera/FrameDelay_us")), static_cast<double>(readI(setting("Camera/PixelClock_KHz")))};
  }

  // The shortest time between the exposure starts of two consecutive frames of a run, by the camera's clock.
  // Snaps run ahead of the images, so the host's stalls can only lengthen a gap, never shorten one.
  double shortestGap_us() {
    int queued = 0;
    for (; queued < kInFlight; ++queued) EXPECT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
    int64_t shortest = INT64_MAX, lastStamp = -1, lastFrame = -1;
    for (int done = 0; done < kImages; ++done) {
      int nr = -1;
      if (DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr) != DMR_NO_ERROR || nr < 0) {
        ADD_FAILURE() << "image " << done << " did not arrive";
        return -1;
      }
      RequestResult result{-1, -1};
      EXPECT_EQ(DMR_GetImageRequestResult(m_drv, nr, &result), DMR_NO_ERROR);
      EXPECT_EQ(result.result, 0) << "image " << done;
      RequestInfo info{};
      EXPECT_EQ(DMR_GetImageRequestInfoEx(m_drv, nr, &info, sizeof info, 0, 0), DMR_NO_ERROR);
      const int64_t stamp = static_cast<uint32_t>(info.timeStamp_us);
      // Set-up frames the sensor driver discards count too: only neighbours tell the frame time.
      if (lastFrame >= 0 && info.frameNr == lastFrame + 1) shortest = std::min(shortest, stamp - lastStamp);
      lastStamp = stamp;
      lastFrame = info.frameNr;
      EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
      if (queued < kImages) queued += DMR_ImageRequestSingle(m_drv, 0, nullptr) == DMR_NO_ERROR ? 1 : 0;
    }
    return shortest == INT64_MAX ? -1 : static_cast<double>(shortest);
  }
};

// Each sensor frames at the time its registers give, within 5 %: the frame delay and the window lengthen the
// frame, an exposure longer than the frame stretches it.
TEST_P(UsbcamdrvFrameTime, FramesComeAtTheSensorsFrameTime) {
  const SensorCase& sensor = GetParam();
  openWithSettings(sensor.serial);
  ASSERT_FALSE(HasFatalFailure());
  double firstGap = 0;
  Frame first{};
  for (size_t i = 0; i < sensor.frames.size(); ++i) {
    const Frame f = apply(sensor.frames[i]);
    SCOPED_TRACE(std::string(sensor.name) + " " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                 " exposure " + std::to_string(f.expose_us) + " us, frame delay " + std::to_string(f.delay_us) +
                 " us, " + std::to_string(static_cast<int>(f.clock_kHz)) + " kHz");
    const double gap = shortestGap_us();
    ASSERT_GT(gap, 0);
    if (i == 0) firstGap = gap, first = f;
    // A CCD's frame is its timing program's loop: each case's delay and exposure add to the first one's.
    const double want = sensor.frameTime ? sensor.frameTime(f)
                                         : firstGap + (f.delay_us - first.delay_us) + (f.expose_us - first.expose_us);
    EXPECT_NEAR(gap, want, 0.05 * want) << "frame time in us";
  }
}

INSTANTIATE_TEST_SUITE_P(SimulatedSensors, UsbcamdrvFrameTime, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SensorCase>& p) { return std::string(p.param.name); });

}  // namespace
