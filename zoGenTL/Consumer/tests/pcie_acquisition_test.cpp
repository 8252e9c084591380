// Acquisition through the device manager's C interface from a simulated PCIe camera of each variant
// (ZO_PCIKMD_DEVICES=simulated-t / simulated-b, as a user selects it): devhub, producerlink,
// pcietransport.cti, the camera core copied for the camera, pcikmd in this process and sim/pcie with
// an IMX174 on its sensor board. The test gives the camera's DMA engine its frames.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "acquisition_test_support.h"
#include "camcore/administrator.h"
#include "devhub/devhub.h"
#include "fpga_image/fpga_image.h"
#include "isolated_test_child.h"
#include "platform/kernel/pci_bus.h"
#include "platform/kernel/wdm.h"
#include "sim/pcie/camera.h"
#include "sim/pcie/factory.h"
#include "sim/pcie/host_memory.h"
#include "sim/pcie/microsequencer.h"
#include "sim/pcie/eeprom.h"
#include "sim/pcie/spi_flash.h"
#include "skip_policy.h"

namespace acqtest {
bool LabReady() { return false; }  // no packets here
}  // namespace acqtest

namespace {

namespace k = platform::kernel;
using namespace acqtest;

constexpr const char kChildMarker[] = "ZO_PRODUCERLINK_PCIE_TEST_CHILD";
constexpr uint16_t kImx174Type = 39;
constexpr uint16_t kWindowWidthRegister = 0x305;  // IMX174: columns read out
// The sensor controller's control RAM (words), where the core programs the readout.
constexpr uint32_t kControlRamFirst = 0x2000 / 4, kControlRamEnd = 0x2400 / 4;
constexpr uint32_t kDynamicRegistersFirst = 0x1BC0 / 4, kDynamicRegistersEnd = 0x1C00 / 4;  // exposure timing

// What the camera's frames look like: the trailer page reports it and the engine writes that many bytes.
struct FrameShape {
  std::atomic<uint32_t> width{0}, pfnc{0};
};

// The board a user's simulated camera has here: an IMX174, grey or colour, on lanes that lock.
std::shared_ptr<sim::pcie::ImxSensor> FitSensor(sim::pcie::Camera& camera, bool colour) {
  auto sensor = camera.AttachImxSensor("IMX174");
  camera.Lvds().SetGoodWindow(300, 90);
  camera.SensorEeprom().Load(0, {kImx174Type, 0, colour ? uint8_t{1} : uint8_t{0}, 0, 0, 0, 0, 0, 0, 0});
  return sensor;
}

class PcieAcquisition : public testing::Test {
 protected:
  // driven: a sensor of the test's on the board and a frame for every armed buffer; otherwise the
  // camera as pcikmd adds it, running free.
  void Start(const char* devices, bool colour, bool driven = true) {
    variant = devices;
    setenv("ZO_PCIKMD_DEVICES", devices, 1);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
    loaded = true;
    unsetenv("ZO_PCIKMD_DEVICES");
    const auto added = k::PciDevicesOf("pcikmd");
    ASSERT_EQ(added.size(), 1u) << "the camera pcikmd adds for " << devices;
    camera = std::dynamic_pointer_cast<sim::pcie::Camera>(added[0]);
    ASSERT_NE(camera, nullptr);
    if (!driven) return;
    sensor = FitSensor(*camera, colour);
    Drive(*camera);
  }
  void TearDown() override {
    device.Close();
    if (replugged) k::UnregisterPciDevice("pcikmd", replugged.get());
    replugged.reset();
    camera.reset();
    if (loaded) k::UnloadDriver("pcikmd");
  }
  // Frames of the current shape for every armed buffer, the simulator's pixels in them.
  void Drive(sim::pcie::Camera& c) {
    c.Engine().SetTrailerPage([s = shape](uint64_t frame, uint64_t bytes, uint8_t* page) {
      sim::pcie::TrailerFields fields;
      fields.width = s->width.load();
      fields.pixelFormat = s->pfnc.load();
      sim::pcie::FillTrailerPage(fields, frame, bytes, page);
    });
    c.Engine().QueueFrames(-1);
  }
  // The serial the device list shows for the camera.
  static std::string ListedSerial() {
    HDMR hDmr = 0;
    EXPECT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    HDEV dev = -1;
    std::string serial;
    if (DMR_GetDevice(&dev, dmdsmSerial, "*", 0, '*') == DMR_NO_ERROR) {
      const HOBJ h = OpenDevice::FindBelow(dev, "Serial", 1);
      char buffer[256] = {};
      if (h != -1 && OBJ_GetS(h, buffer, sizeof buffer, 0) == 0) serial = buffer;
    }
    EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
    return serial;
  }
  void OpenListed() {
    const std::string serial = ListedSerial();
    ASSERT_FALSE(serial.empty()) << "the PCIe camera is listed with a serial";
    device.Open(serial);
  }
  // The colour sensor's default white-balance ratios set to 1, so that the camera sends the scene's
  // samples unscaled.
  void NeutralWhiteBalance() {
    for (const char* colour : {"Red", "Blue"}) {
      ASSERT_NO_FATAL_FAILURE(device.SetFeature("BalanceRatioSelector", colour));
      ASSERT_NO_FATAL_FAILURE(device.SetFeature("BalanceRatio", "1"));
    }
  }
  // Width x height in the given format, set through the feature tree; the camera sends that shape.
  void SetShape(int width, int height, const char* format, uint32_t pfnc, int bytesPerPixel) {
    device.SetFeature("PixelFormat", format);
    device.SetFeature("Width", std::to_string(width));
    device.SetFeature("Height", std::to_string(height));
    Reshape(*camera, width, height, pfnc, bytesPerPixel);
  }
  void Reshape(sim::pcie::Camera& c, int width, int height, uint32_t pfnc, int bytesPerPixel) {
    shape->width = static_cast<uint32_t>(width);
    shape->pfnc = pfnc;
    c.Engine().SetPayloadBytes(static_cast<uint64_t>(width) * height * bytesPerPixel);
  }
  static uint8_t Raw(const Frame& f, size_t i) {
    return sim::pcie::SimPixel(uint64_t(f.info.frameID) - 1, i);
  }
  static size_t WrongBytes(const Frame& f) {
    size_t wrong = 0;
    for (size_t i = 0; i < f.bytes.size(); ++i) wrong += f.bytes[i] != Raw(f, i);
    return wrong;
  }

  std::string variant;
  std::shared_ptr<FrameShape> shape = std::make_shared<FrameShape>();
  std::shared_ptr<sim::pcie::Camera> camera, replugged;
  std::shared_ptr<sim::pcie::ImxSensor> sensor;
  OpenDevice device;
  bool loaded = false;
};

const char* const kVariants[] = {"simulated-t", "simulated-b"};
std::string VariantName(const char* devices) { return std::string(devices) == "simulated-b" ? "B" : "T"; }

struct FormatCase {
  const char* name;
  bool colourSensor;
  const char* genicamFormat;
  uint32_t pfnc;
  const char* colorProcessing;
  const char* destinationFormat;
  int expectedFormat;  // TImageBufferPixelFormat
  int bytesPerPixel;
};

// Every destination format of the processing chain, as the device manager names it and as the
// image reports it.
struct Destination {
  const char* name;
  int format;  // TImageBufferPixelFormat
};
const Destination kDestinations[] = {
    {"Mono8", ibpfMono8},
    {"Mono10", ibpfMono10},
    {"Mono12", ibpfMono12},
    {"Mono12Packed_V1", ibpfMono12Packed_V1},
    {"Mono12Packed_V2", ibpfMono12Packed_V2},
    {"Mono14", ibpfMono14},
    {"Mono16", ibpfMono16},
    {"BGR888Packed", ibpfBGR888Packed},
    {"BGR101010Packed_V2", ibpfBGR101010Packed_V2},
    {"RGB888Packed", ibpfRGB888Packed},
    {"RGB101010Packed", ibpfRGB101010Packed},
    {"RGB121212Packed", ibpfRGB121212Packed},
    {"RGB141414Packed", ibpfRGB141414Packed},
    {"RGB161616Packed", ibpfRGB161616Packed},
    {"RGBx888Packed", ibpfRGBx888Packed},
    {"RGB888Planar", ibpfRGB888Planar},
    {"RGBx888Planar", ibpfRGBx888Planar},
    {"YUV411_UYYVYY_Packed", ibpfYUV411_UYYVYY_Packed},
    {"YUV422Packed", ibpfYUV422Packed},
    {"YUV422_UYVYPacked", ibpfYUV422_UYVYPacked},
    {"YUV422_10Packed", ibpfYUV422_10Packed},
    {"YUV422_UYVY_10Packed", ibpfYUV422_UYVY_10Packed},
    {"YUV444_UYVPacked", ibpfYUV444_UYVPacked},
    {"YUV444_UYV_10Packed", ibpfYUV444_UYV_10Packed},
    {"YUV444Packed", ibpfYUV444Packed},
    {"YUV444_10Packed", ibpfYUV444_10Packed},
    {"YUV422Planar", ibpfYUV422Planar},
};

class PcieAcquisitionSources : public PcieAcquisition,
                               public testing::WithParamInterface<std::tuple<const char*, FormatCase>> {};

// Whatever the camera sends, each destination format arrives as asked, in the size asked.
TEST_P(PcieAcquisitionSources, EveryDestinationFormatArrivesAsAsked) {
  const auto& [devices, c] = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(devices, c.colourSensor));
  ASSERT_NO_FATAL_FAILURE(OpenListed());
  constexpr int kWidth = 256, kHeight = 32;
  ASSERT_NO_FATAL_FAILURE(SetShape(kWidth, kHeight, c.genicamFormat, c.pfnc, c.bytesPerPixel));
  for (const Destination& d : kDestinations) {
    device.SetPath("ImageDestination/PixelFormat", d.name);
    const Frame f = device.Capture();
    ASSERT_EQ(f.result, 0) << d.name;
    EXPECT_EQ(f.format, d.format) << d.name << " from " << c.genicamFormat;
    EXPECT_EQ(f.width, kWidth) << d.name;
    EXPECT_EQ(f.height, kHeight) << d.name;
  }
}

const FormatCase kSources[] = {
    {"Mono8", false, "Mono8", 0x01080001, "Auto", "", 0, 1},
    {"RGB8", true, "RGB8", 0x02180014, "Auto", "", 0, 3},
};

INSTANTIATE_TEST_SUITE_P(Variants, PcieAcquisitionSources,
                         testing::Combine(testing::ValuesIn(kVariants), testing::ValuesIn(kSources)),
                         [](const testing::TestParamInfo<std::tuple<const char*, FormatCase>>& p) {
                           return VariantName(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
                         });

class PcieAcquisitionVariants : public PcieAcquisition, public testing::WithParamInterface<const char*> {};

// The simulator's coloured test scene in RGB8 and in BGR8: each pixel has the colour the camera's
// converter makes of the scene (the simulator's answer), its strongest channel the scene's, and
// each channel where the image's format puts it.
TEST_P(PcieAcquisitionVariants, ColourFormatsCarryTheScenesChannelsInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), true));
  camera->SetColourScene(true);
  constexpr int kWidth = 256, kHeight = 32;
  for (const auto& [format, pfnc] : {std::pair{"RGB8", 0x02180014u}, std::pair{"BGR8", 0x02180015u}}) {
    SCOPED_TRACE(format);
    // A device opened for each.
    device.Close();
    ASSERT_NO_FATAL_FAILURE(OpenListed());
    ASSERT_NO_FATAL_FAILURE(NeutralWhiteBalance());
    ASSERT_NO_FATAL_FAILURE(SetShape(kWidth, kHeight, format, pfnc, 3));
    device.SetIfPresent("ColorProcessing", "Auto");
    device.SetPath("ImageDestination/PixelFormat", "RGB888Packed");
    const Frame f = device.Capture();
    ASSERT_EQ(f.result, 0);
    ASSERT_EQ(f.format, ibpfRGB888Packed);
    ASSERT_EQ(f.bytes.size(), size_t(kWidth) * kHeight * 3);
    const bool bgr = pfnc == 0x02180015u;
    // What the camera sends for each bar, as R, G, B.
    uint8_t bars[4][3];
    for (int bar = 0; bar < 4; ++bar) {
      const uint8_t* scene = sim::pcie::Camera::kSceneBars[bar];
      const std::vector<uint8_t> sent = camera->Video().Stream({scene[0], scene[1], scene[2]}, {0});
      ASSERT_EQ(sent.size(), 3u);
      for (int c = 0; c < 3; ++c) bars[bar][c] = sent[bgr ? 2 - c : c];
      if (bar < 3) {
        const int strongest = int(std::max_element(bars[bar], bars[bar] + 3) - bars[bar]);
        EXPECT_EQ(strongest, bar) << "bar " << bar << ": " << int(bars[bar][0]) << "," << int(bars[bar][1]) << ","
                                  << int(bars[bar][2]);
      }
    }
    // RGB888Packed holds blue, green, red in memory.
    size_t wrong = 0;
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
      const int bar = static_cast<int>(p % kWidth) / (kWidth / 4);
      const uint8_t* want = bars[bar];
      const bool ok = f.bytes[3 * p] == want[2] && f.bytes[3 * p + 1] == want[1] && f.bytes[3 * p + 2] == want[0];
      if (!ok && wrong++ == 0)
        ADD_FAILURE() << "pixel " << p << ": " << int(f.bytes[3 * p]) << "," << int(f.bytes[3 * p + 1]) << ","
                      << int(f.bytes[3 * p + 2]) << " for " << int(want[2]) << "," << int(want[1]) << "," << int(want[0]);
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// A PixelFormat set between requests of an open device reaches the packer before the next frames:
// every pixel of each frame is in the new format (the simulator's scene through its packer).
TEST_P(PcieAcquisitionVariants, PixelFormatBetweenRequestsReachesThePacker) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), true));
  camera->SetColourScene(true);
  ASSERT_NO_FATAL_FAILURE(OpenListed());
  ASSERT_NO_FATAL_FAILURE(NeutralWhiteBalance());
  constexpr int kWidth = 256, kHeight = 32;
  uint8_t bars[4][3] = {};  // R, G, B the camera sends for each bar in RGB8
  for (const char* format : {"RGB8", "BayerRG8", "RGB8", "BayerRG8", "RGB8"}) {
    SCOPED_TRACE(format);
    const bool rgb = std::string(format) == "RGB8";
    ASSERT_NO_FATAL_FAILURE(SetShape(kWidth, kHeight, format, rgb ? 0x02180014u : 0x01080009u, rgb ? 3 : 1));
    device.SetIfPresent("ColorProcessing", rgb ? "Auto" : "Raw");
    device.SetPath("ImageDestination/PixelFormat", rgb ? "RGB888Packed" : "Auto");
    for (int i = 0; i < 2; ++i) {
      const Frame f = device.Capture();
      ASSERT_EQ(f.result, 0) << "request " << i;
      ASSERT_EQ(f.bytes.size(), size_t(kWidth) * kHeight * (rgb ? 3 : 1)) << "request " << i;
      if (rgb && bars[0][0] == 0)
        for (int bar = 0; bar < 4; ++bar) {
          const uint8_t* scene = sim::pcie::Camera::kSceneBars[bar];
          const std::vector<uint8_t> sent = camera->Video().Stream({scene[0], scene[1], scene[2]}, {0});
          ASSERT_EQ(sent.size(), 3u) << "the packer is in RGB8";
          std::copy(sent.begin(), sent.end(), bars[bar]);
        }
      size_t wrong = 0;
      for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
        const uint32_t x = uint32_t(p % kWidth), y = uint32_t(p / kWidth);
        bool ok;
        if (rgb) {  // RGB888Packed holds blue, green, red in memory
          const uint8_t* want = bars[x / (kWidth / 4)];
          ok = f.bytes[3 * p] == want[2] && f.bytes[3 * p + 1] == want[1] && f.bytes[3 * p + 2] == want[0];
        } else {
          ok = f.bytes[p] == uint8_t(sim::pcie::Camera::SceneSample(x, y, kWidth) >> 4);
        }
        if (!ok && wrong++ == 0) ADD_FAILURE() << "request " << i << ": pixel " << p << " differs";
      }
      EXPECT_EQ(wrong, 0u) << "request " << i;
    }
  }
}

// BayerRG12p of the coloured test scene on an RG colour sensor: unpacked to Mono16 without colour
// processing, every pixel is the sensor's 12-bit sample of the scene (in the upper 12 bits);
// debayered, each bar has the scene's strongest channel.
TEST_P(PcieAcquisitionVariants, BayerRG12pFramesDecodeToTheScene) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), true));
  camera->SetColourScene(true);
  constexpr int kWidth = 256, kHeight = 32;
  for (const bool debayered : {false, true}) {
    SCOPED_TRACE(debayered ? "debayered" : "raw");
    device.Close();
    ASSERT_NO_FATAL_FAILURE(OpenListed());
    ASSERT_NO_FATAL_FAILURE(NeutralWhiteBalance());
    device.SetFeature("PixelFormat", "BayerRG12p");
    device.SetFeature("Width", std::to_string(kWidth));
    device.SetFeature("Height", std::to_string(kHeight));
    shape->width = kWidth;
    shape->pfnc = 0x010C0059;
    camera->Engine().SetPayloadBytes(uint64_t{kWidth} * kHeight * 3 / 2);
    device.SetIfPresent("ColorProcessing", debayered ? "Auto" : "Raw");
    device.SetPath("ImageDestination/PixelFormat", debayered ? "RGB888Packed" : "Mono16");
    const Frame f = device.Capture();
    ASSERT_EQ(f.result, 0);
    ASSERT_EQ(f.width, kWidth);
    ASSERT_EQ(f.height, kHeight);
    EXPECT_EQ(camera->Video().PackerCode(), 0x02u) << "the packer sends 12p";
    size_t wrong = 0;
    if (!debayered) {
      ASSERT_EQ(f.format, ibpfMono16);
      ASSERT_EQ(f.bytes.size(), size_t(kWidth) * kHeight * 2);
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
          const size_t p = size_t(y) * kWidth + x;
          const unsigned got = f.bytes[2 * p] | f.bytes[2 * p + 1] << 8;
          const unsigned want = sim::pcie::Camera::SceneSample(x, y, kWidth) << 4;
          if (got != want && wrong++ == 0)
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << " for the sample " << want;
        }
    } else {
      ASSERT_EQ(f.format, ibpfRGB888Packed);
      ASSERT_EQ(f.bytes.size(), size_t(kWidth) * kHeight * 3);
      // RGB888Packed holds blue, green, red in memory; away from the bars' edges the strongest
      // channel is the scene's.
      for (uint32_t y = 2; y + 2 < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
          const int bar = static_cast<int>(x) / (kWidth / 4), inBar = static_cast<int>(x) % (kWidth / 4);
          if (bar == 3 || inBar < 3 || inBar > kWidth / 4 - 4) continue;
          const uint8_t* px = &f.bytes[3 * (size_t(y) * kWidth + x)];
          const uint8_t rgb[3] = {px[2], px[1], px[0]};
          const int strongest = int(std::max_element(rgb, rgb + 3) - rgb);
          if (strongest != bar && wrong++ == 0)
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(rgb[0]) << "," << int(rgb[1]) << ","
                          << int(rgb[2]) << " in bar " << bar;
        }
    }
    EXPECT_EQ(wrong, 0u);
  }
  EXPECT_EQ(camera->Video().Faults(), std::vector<std::string>{});
}

// Width, binning and exposure set between requests reach the sensor and its controller before the
// next image.
TEST_P(PcieAcquisitionVariants, SettingsBetweenRequestsReachTheSensor) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), false));
  ASSERT_NO_FATAL_FAILURE(OpenListed());
  ASSERT_NO_FATAL_FAILURE(SetShape(512, 32, "Mono8", 0x01080001, 1));
  ASSERT_EQ(device.Capture().result, 0);
  EXPECT_EQ(sensor->Value(kWindowWidthRegister, 2), 512u);

  ASSERT_NO_FATAL_FAILURE(SetShape(256, 32, "Mono8", 0x01080001, 1));
  Frame f = device.Capture();
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.width, 256);
  EXPECT_EQ(WrongBytes(f), 0u);
  EXPECT_EQ(sensor->Value(kWindowWidthRegister, 2), 256u) << "the new width reaches the sensor";
  auto controlRam = [&] {
    std::vector<uint32_t> words;
    for (uint32_t i = kControlRamFirst; i < kControlRamEnd; ++i)
      words.push_back(camera->SensorCtrl().Word(i));
    return words;
  };
  const std::vector<uint32_t> unbinned = controlRam();

  device.SetFeature("BinningHorizontal", "2");
  ASSERT_EQ(device.Capture().result, 0);
  EXPECT_NE(controlRam(), unbinned) << "binning reaches the sensor controller";
  device.SetFeature("BinningHorizontal", "1");
  ASSERT_EQ(device.Capture().result, 0);
  EXPECT_EQ(controlRam(), unbinned) << "and so does its end";

  // ExposureTime reaches the controller's dynamic timing words, and going back restores them.
  auto dynamicRegisters = [&] {
    std::vector<uint32_t> words;
    for (uint32_t i = kDynamicRegistersFirst; i < kDynamicRegistersEnd; ++i)
      words.push_back(camera->SensorCtrl().Word(i));
    return words;
  };
  device.SetFeature("ExposureTime", "1000");
  ASSERT_EQ(device.Capture().result, 0);
  const std::vector<uint32_t> shortExposure = dynamicRegisters();
  device.SetFeature("ExposureTime", "20000");
  ASSERT_EQ(device.Capture().result, 0);
  EXPECT_NE(dynamicRegisters(), shortExposure) << "a longer exposure reaches the controller";
  device.SetFeature("ExposureTime", "1000");
  ASSERT_EQ(device.Capture().result, 0);
  EXPECT_EQ(dynamicRegisters(), shortExposure);

  // The frame rate (frames per 100 s) reaches the frame-rate generator; the register is unsigned,
  // so the largest value asks for the camera's top rate, not its minimum.
  device.SetFeature("AcquisitionFrameRate", "1000");
  ASSERT_EQ(device.Capture().result, 0);
  EXPECT_NEAR(static_cast<double>(camera->SensorCtrl().FramePeriodNs()), 1e8, 1e6) << "10 frames/s";
  device.SetFeature("AcquisitionFrameRate", "4294967295");
  ASSERT_EQ(device.Capture().result, 0);
  EXPECT_LT(camera->SensorCtrl().FramePeriodNs(), 100000000u) << "the top rate, not the minimum";
}

// Requests of an unchanged setting keep what the processing chain decided; a destination format set
// between requests reaches the next image, and going back does too.
TEST_P(PcieAcquisitionVariants, DestinationFormatBetweenRequestsReachesTheImage) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), false));
  ASSERT_NO_FATAL_FAILURE(OpenListed());
  constexpr int kWidth = 256, kHeight = 32;
  ASSERT_NO_FATAL_FAILURE(SetShape(kWidth, kHeight, "Mono8", 0x01080001, 1));
  struct Step {
    const char* destination;
    int format;  // TImageBufferPixelFormat
    size_t bytesPerPixel;
  };
  for (const Step& step :
       {Step{"Raw", 1, 1}, Step{"RGB888Packed", 9, 3}, Step{"Raw", 1, 1}, Step{"Mono16", 2, 2}}) {
    device.SetPath("ImageDestination/PixelFormat", step.destination);
    for (int i = 0; i < 3; ++i) {
      const Frame f = device.Capture();
      ASSERT_EQ(f.result, 0) << step.destination << " request " << i;
      ASSERT_EQ(f.format, step.format) << step.destination << " request " << i;
      ASSERT_EQ(f.bytes.size(), size_t(kWidth) * kHeight * step.bytesPerPixel) << step.destination;
      if (step.bytesPerPixel == 1) {
        EXPECT_EQ(WrongBytes(f), 0u) << "frame " << f.info.frameID;
      }
    }
  }
}

// Several requests in flight: a size change between requests gives images of the new size, and the
// producer holds no more buffers than there are requests, also after the request count is lowered.
TEST_P(PcieAcquisitionVariants, SizeAndRequestCountChangesKeepImagesAndAnnouncementsRight) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), false));
  ASSERT_NO_FATAL_FAILURE(OpenListed());
  device.SetPath("ImageDestination/PixelFormat", "Raw");
  const HOBJ announced = OpenDevice::FindBelow(device.base, "StreamAnnouncedBufferCount");
  ASSERT_NE(announced, -1);
  HLIST system = -1;
  ASSERT_EQ(DMR_FindList(device.drv, nullptr, dmltSystemSettings, 0, &system), DMR_NO_ERROR);
  const HOBJ requestCount = OpenDevice::FindBelow(system, "RequestCount");
  ASSERT_NE(requestCount, -1);
  auto announcedCount = [&] {
    int64_t value = -1;
    EXPECT_EQ(OBJ_GetI64(announced, &value, 0), 0);
    return value;
  };
  auto requests = [&] {
    int value = -1;
    EXPECT_EQ(OBJ_GetI(requestCount, &value, 0), 0);
    return value;
  };
  struct Step {
    int width, height;
    int requests;  // 0: unchanged
  };
  constexpr int kInFlight = 4;
  for (const Step& step : {Step{256, 32, 0}, Step{512, 32, 0}, Step{256, 16, 0}, Step{256, 32, kInFlight}}) {
    if (step.requests != 0) {
      // Writable once the idle acquisition has stopped.
      ASSERT_TRUE(WaitUntil([&] { return OBJ_SetI(requestCount, step.requests, 0) == 0; }));
    }
    ASSERT_NO_FATAL_FAILURE(SetShape(step.width, step.height, "Mono8", 0x01080001, 1));
    for (int i = 0; i < kInFlight; ++i) ASSERT_EQ(DMR_ImageRequestSingle(device.drv, 0, nullptr), DMR_NO_ERROR);
    for (int i = 0; i < 3 * kInFlight; ++i) {
      int nr = -1;
      ASSERT_EQ(DMR_ImageRequestWaitFor(device.drv, kWaitMs, 0, &nr), DMR_NO_ERROR);
      const Frame f = device.Take(nr);
      ASSERT_EQ(f.result, 0) << step.width << " x " << step.height << " request " << i;
      ASSERT_EQ(f.width, step.width);
      ASSERT_EQ(f.height, step.height);
      ASSERT_EQ(f.bytes.size(), size_t(step.width) * size_t(step.height));
      EXPECT_EQ(WrongBytes(f), 0u) << "frame " << f.info.frameID;
      if (i < 2 * kInFlight) {
        ASSERT_EQ(DMR_ImageRequestSingle(device.drv, 0, nullptr), DMR_NO_ERROR);
      }
    }
    EXPECT_LE(announcedCount(), requests()) << step.width << " x " << step.height;
  }
  EXPECT_EQ(requests(), kInFlight);
  EXPECT_EQ(camera->Faults(), std::vector<std::string>{}) << "no DMA outside the driver's buffers";
}

// Unplugged during acquisition, every waiting request comes back "Device access lost" and the device
// reads Absent without a device-list update; a camera put on the bus again is listed present and acquires.
TEST_P(PcieAcquisitionVariants, UnplugReturnsEveryWaitingRequestAndReplugAcquires) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), false));
  ASSERT_NO_FATAL_FAILURE(OpenListed());
  ASSERT_NO_FATAL_FAILURE(SetShape(256, 32, "Mono8", 0x01080001, 1));
  ASSERT_EQ(device.Capture().result, 0);
  // The engine sends no more frames: the next requests wait in the driver.
  camera->Engine().SetStalled(true);
  constexpr int kQueued = 4;
  for (int i = 0; i < kQueued; ++i) ASSERT_EQ(DMR_ImageRequestSingle(device.drv, 0, nullptr), DMR_NO_ERROR);
  usleep(300000);  // armed by the producer's feeder
  camera->SurpriseRemove();
  k::UnregisterPciDevice("pcikmd", camera.get());
  for (int returned = 0; returned < kQueued; ++returned) {
    int nr = -1;
    ASSERT_EQ(DMR_ImageRequestWaitFor(device.drv, kWaitMs, 0, &nr), DMR_NO_ERROR) << "request " << returned;
    RequestResult result{};
    ASSERT_EQ(DMR_GetImageRequestResult(device.drv, nr, &result), DMR_NO_ERROR);
    EXPECT_EQ(result.result, kDeviceAccessLost) << "request " << nr << " of a removed camera";
    EXPECT_EQ(DMR_ImageRequestUnlock(device.drv, nr), DMR_NO_ERROR);
  }
  EXPECT_EQ(device.State(), "Absent") << "the first failed request marked the camera lost";
  EXPECT_EQ(DMR_ImageRequestSingle(device.drv, 0, nullptr), DEV_ACCESS_DENIED) << "a request while the camera is away";

  // The camera back on the bus.
  sim::pcie::CameraSettings settings;
  settings.variant =
      std::string(GetParam()) == "simulated-b" ? sim::pcie::CameraVariant::B : sim::pcie::CameraVariant::T;
  replugged = std::make_shared<sim::pcie::Camera>(settings);
  auto flash = std::make_shared<sim::pcie::SpiFlash>();
  sim::pcie::FlashAtFactory(*replugged, flash.get());  // the board's flash and record, as pcikmd's have
  replugged->Spi().Attach(flash);
  FitSensor(*replugged, false);
  Drive(*replugged);
  Reshape(*replugged, 256, 32, 0x01080001, 1);
  k::RegisterPciDevice("pcikmd", replugged);
  ASSERT_TRUE(WaitUntil([&] {
    DMR_UpdateDeviceList(0, 0);
    return device.State() == "Present";
  })) << "the camera comes back";
  const Frame f = device.Capture();
  ASSERT_EQ(f.result, 0) << "acquisition starts again after the arrival";
  EXPECT_EQ(f.width, 256);
  EXPECT_EQ(WrongBytes(f), 0u) << "the returned camera's pixels";
}

// A binning the camera refuses marks its registers invalid, and the camera refuses AcquisitionStart
// while they are: the next request comes back at once with an error, not after its time-out. A valid
// binning makes the registers valid again and the camera acquires.
TEST_P(PcieAcquisitionVariants, ARequestAfterARefusedBinningFailsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), true, false));
  ASSERT_NO_FATAL_FAILURE(OpenListed());
  device.SetFeature("PixelFormat", "BayerRG8");
  device.SetFeature("Height", "64");
  device.SetPath("ImageDestination/PixelFormat", "Raw");
  device.SetFeature("BinningHorizontal", "3");  // no power of two: the camera refuses it
  ASSERT_EQ(DMR_ImageRequestSingle(device.drv, 0, nullptr), DMR_NO_ERROR);
  int nr = -1;
  ASSERT_EQ(DMR_ImageRequestWaitFor(device.drv, 5000, 0, &nr), DMR_NO_ERROR) << "the request comes back at once";
  RequestResult result{};
  ASSERT_EQ(DMR_GetImageRequestResult(device.drv, nr, &result), DMR_NO_ERROR);
  EXPECT_NE(result.result, 0);
  EXPECT_EQ(DMR_ImageRequestUnlock(device.drv, nr), DMR_NO_ERROR);
  device.SetFeature("BinningHorizontal", "1");
  EXPECT_EQ(device.Capture().result, 0) << "valid registers again";
}

// The user's camera as pcikmd adds it (its colour IMX174 running free, nothing driven by the test) at
// 601 frames a second in a small window, with the request count the driver keeps by default, run the
// way a program runs it: every request queued, each taken and queued again at once, the driver
// starting the acquisition at the first request or the program starting it itself first. The count
// is sized for the rate before the stream starts (a program's own start finds it sized at once), and
// images keep coming. Whether a host keeps up with every frame is a matter of its load: the pcie
// producer bench's devhub rate row counts the frame ids skipped over 10,000 frames.
TEST_P(PcieAcquisitionVariants, At601FramesASecondTheDefaultRequestCountIsSizedBeforeTheStream) {
  constexpr int kFrames = 1000;
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), true, false));
  for (const char* startStop : {"Default", "User"}) {
    SCOPED_TRACE(startStop);
    ASSERT_NO_FATAL_FAILURE(device.Open(ListedSerial(), startStop));
    device.SetFeature("PixelFormat", "BayerRG8");
    device.SetFeature("Width", "256");
    device.SetFeature("Height", "128");
    device.SetPath("ImageDestination/PixelFormat", "Raw");
    const HOBJ exposure = OpenDevice::FindBelow(device.base, "ExposureTime");
    ASSERT_NE(exposure, -1);
    int64_t shortest = 0;
    ASSERT_EQ(OBJ_GetI64(exposure, &shortest, -2), 0);
    ASSERT_EQ(OBJ_SetI64(exposure, shortest, 0), 0);
    ASSERT_NO_FATAL_FAILURE(device.SetFeature("AcquisitionFrameRate", "60100"));  // frames per 100 s
    const bool byProgram = std::string(startStop) == "User";
    if (byProgram) {
      ASSERT_EQ(DMR_AcquisitionStart(device.drv), DMR_NO_ERROR);
      HLIST system = -1;
      ASSERT_EQ(DMR_FindList(device.drv, nullptr, dmltSystemSettings, 0, &system), DMR_NO_ERROR);
      int64_t count = 0;
      ASSERT_EQ(OBJ_GetI64(OpenDevice::FindBelow(system, "RequestCount"), &count, 0), 0);
      EXPECT_GE(count, 121) << "sized before the camera streams, not at the first request";
    }
    int queued = 0;
    while (DMR_ImageRequestSingle(device.drv, 0, nullptr) == DMR_NO_ERROR) ++queued;
    EXPECT_GE(queued, 121) << "a fifth of a second of frames";
    int64_t lastFrameID = 0;
    for (int i = 0; i < kFrames; ++i) {
      int nr = -1;
      ASSERT_EQ(DMR_ImageRequestWaitFor(device.drv, 5000, 0, &nr), DMR_NO_ERROR) << "request " << i;
      RequestResult result{};
      RequestInfo info{};
      ASSERT_EQ(DMR_GetImageRequestResult(device.drv, nr, &result), DMR_NO_ERROR);
      ASSERT_EQ(DMR_GetImageRequestInfoEx(device.drv, nr, &info, sizeof(info), 0, 0), DMR_NO_ERROR);
      ASSERT_EQ(result.result, 0) << "request " << i;
      EXPECT_GT(info.frameID, lastFrameID) << "image " << i;
      lastFrameID = info.frameID;
      ASSERT_EQ(DMR_ImageRequestUnlock(device.drv, nr), DMR_NO_ERROR);
      ASSERT_EQ(DMR_ImageRequestSingle(device.drv, 0, nullptr), DMR_NO_ERROR);
    }
    EXPECT_NEAR(static_cast<double>(camera->Timing().PeriodNs()), 1e9 / 601, 1e9 / 601 * 0.02);
    if (byProgram) {
      EXPECT_EQ(DMR_AcquisitionStop(device.drv), DMR_NO_ERROR);
    }
    DMR_ImageRequestReset(device.drv, 0, 0);
    device.Close();
  }
}

// Without a RequestCount of the program's own, a run's first request brings the count up to a fifth of
// a second of frames at the camera's resulting rate (never down); a count the program set stays.
TEST_P(PcieAcquisitionVariants, AFastWindowGetsAFifthOfASecondOfRequestsUnlessTheProgramSetsTheCount) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam(), false));
  for (const bool programSetsCount : {false, true}) {
    SCOPED_TRACE(programSetsCount ? "RequestCount set by the program" : "default RequestCount");
    ASSERT_NO_FATAL_FAILURE(OpenListed());
    HLIST system = -1;
    ASSERT_EQ(DMR_FindList(device.drv, nullptr, dmltSystemSettings, 0, &system), DMR_NO_ERROR);
    const HOBJ requestCount = OpenDevice::FindBelow(system, "RequestCount");
    const HOBJ resulting = OpenDevice::FindBelow(device.base, "zoResultingFrameRate");
    ASSERT_NE(requestCount, -1);
    ASSERT_NE(resulting, -1);
    auto read = [](HOBJ h) {
      int64_t value = -1;
      EXPECT_EQ(OBJ_GetI64(h, &value, 0), 0);
      return value;
    };
    const int64_t byDefault = read(requestCount);
    if (programSetsCount) {
      ASSERT_EQ(OBJ_SetI(requestCount, 6, 0), 0);
    }
    // The shortest exposure and the highest rate asked for: the core gives the window's top rate.
    const HOBJ exposure = OpenDevice::FindBelow(device.base, "ExposureTime");
    ASSERT_NE(exposure, -1);
    int64_t shortest = 0;
    ASSERT_EQ(OBJ_GetI64(exposure, &shortest, -2), 0);
    ASSERT_EQ(OBJ_SetI64(exposure, shortest, 0), 0);
    ASSERT_NO_FATAL_FAILURE(device.SetFeature("AcquisitionFrameRate", "4294967295"));
    struct Window {
      int width, height;
    };
    for (const Window window : {Window{256, 32}, Window{1024, 480}}) {
      SCOPED_TRACE(testing::Message() << window.width << " x " << window.height);
      ASSERT_NO_FATAL_FAILURE(SetShape(window.width, window.height, "Mono8", 0x01080001, 1));
      const int64_t before = read(requestCount);
      const double rate = static_cast<double>(read(resulting)) / 100.0;
      ASSERT_GT(rate, 0);
      const int64_t payload = int64_t{window.width} * window.height;
      const int64_t fifth =
          std::min<int64_t>({static_cast<int64_t>(std::ceil(rate / 5)), 256, (int64_t{256} << 20) / payload});
      // The count changes only while the device does not stream: once the idle acquisition of the
      // last shape has stopped, a request finds it changed.
      const int64_t expected = programSetsCount ? 6 : std::max(before, fifth);
      EXPECT_TRUE(WaitUntil([&] {
        const Frame f = device.Capture();
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(f.width, window.width);
        return f.result != 0 || read(requestCount) == expected;
      })) << rate
          << " f/s: RequestCount " << read(requestCount) << ", not " << expected;
    }
    if (!programSetsCount) {
      EXPECT_GT(read(requestCount), byDefault) << "the small window runs faster than the default holds";
    }
    device.Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, PcieAcquisitionVariants, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<const char*>& p) { return VariantName(p.param); });

// ---- the camera's flash and EEPROMs across processes

constexpr const char kNvmPhase[] = "ZO_PCIE_NVM_PHASE";
constexpr const char kUserName[] = "Bench-7";

// One phase in a process of its own, on the simulated T camera whose flash and EEPROMs live in
// $ZO_PCIE_SIM_NVM_DIR. "update": the flash holds a foreign image, so the camera does not open, and
// the firmware update is taken; "write": the camera opens, gets a name and saves UserSet1 with an
// exposure of 1234 us; "read": both are there. Registered only in a phase's process.
class PcieNonVolatilePhase : public PcieAcquisition {
 public:
  void TestBody() override {
    const std::string phase = std::getenv(kNvmPhase);
    setenv("ZO_PCIKMD_DEVICES", "simulated-t", 1);
    ASSERT_EQ(k::LoadDriver("pcikmd"), k::STATUS_SUCCESS);
    loaded = true;
    if (phase == "update") {
      HDMR hDmr = 0;
      ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
      HDEV dev = -1;
      ASSERT_EQ(DMR_GetDevice(&dev, dmdsmSerial, "*", 0, '*'), DMR_NO_ERROR);
      HDRV drv = -1;
      EXPECT_NE(DMR_OpenDevice(dev, &drv), DMR_NO_ERROR) << "the foreign firmware keeps the camera closed";
      EXPECT_EQ(DMR_UpdateFirmware(dev), DMR_NO_ERROR);
      EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
      return;
    }
    ASSERT_NO_FATAL_FAILURE(OpenListed());
    const HOBJ userId = OpenDevice::FindBelow(device.base, "DeviceUserID");
    const HOBJ exposure = OpenDevice::FindBelow(device.base, "ExposureTime");
    ASSERT_NE(userId, -1);
    ASSERT_NE(exposure, -1);
    auto text = [](HOBJ h) {
      char buffer[256] = {};
      EXPECT_EQ(OBJ_GetS(h, buffer, sizeof buffer, 0), 0);
      return std::string(buffer);
    };
    auto execute = [&](const char* method) {
      int result = -1;
      ASSERT_EQ(OBJ_Execute(OpenDevice::FindBelow(device.base, method), "", " ", &result), 0) << method;
      EXPECT_EQ(result, 0) << method;
    };
    ASSERT_NO_FATAL_FAILURE(device.SetFeature("UserSetSelector", "UserSet1"));
    if (phase == "write") {
      ASSERT_NO_FATAL_FAILURE(device.SetFeature("DeviceUserID", kUserName));
      ASSERT_NO_FATAL_FAILURE(device.SetFeature("ExposureTime", "1234"));
      execute("UserSetSave@i");
    } else {
      EXPECT_EQ(text(userId), kUserName);
      EXPECT_NE(text(exposure), "1234") << "the camera starts with its default set";
      execute("UserSetLoad@i");
      EXPECT_EQ(text(exposure), "1234");
    }
  }
};

int RunNonVolatilePhase(const char* phase, const std::filesystem::path& dir) {
  const pid_t child = fork();
  if (child == 0) {
    setenv(kNvmPhase, phase, 1);
    setenv("ZO_PCIE_SIM_NVM_DIR", dir.c_str(), 1);
    execl("/proc/self/exe", "producerlink_pcie_acquisition_test", "--gtest_filter=PcieNonVolatile.Phase",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// What a host writes to the simulated camera's flash and EEPROMs through the kit is there in the
// next process: a firmware update, a DeviceUserID and a saved user set, each read back by a process
// of its own, as a real camera keeps them through a power cycle.
TEST(PcieNonVolatileAcrossProcesses, AnUpdateANameAndAUserSetReachTheNextProcess) {
  if (!zo::IsUserAdministrator())
    ZO_SKIP_MISSING() << "the firmware update needs administrator rights: root or CAP_SYS_ADMIN, in the machine's "
                         "own user namespace";
  const std::filesystem::path dir = std::filesystem::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "boards";
  std::filesystem::create_directories(dir);
  // A T board whose flash holds the B camera's image, as its record says.
  const sim::pcie::BoardFiles files = sim::pcie::BoardFilesIn(dir.string(), "simulated-t");
  const fpga_image::Image foreign = fpga_image::ImageOf(fpga_image::Variant::B);
  {
    sim::pcie::SpiFlash flash(sim::pcie::SpiFlashChip(), files.flash);
    ASSERT_TRUE(flash.Ready());
    flash.Fill(sim::pcie::TraitsOf(sim::pcie::CameraVariant::T).flashOffsets[1],
               std::vector<uint8_t>(foreign.bitstream(), foreign.bitstream() + foreign.bitstreamBytes()));
    sim::pcie::Eeprom(256, 0xFF, files.bootEeprom)
        .Load(0, sim::pcie::FactoryRecord(sim::pcie::CameraVariant::T, foreign.crc()));
  }
  for (const char* phase : {"update", "write", "read"}) EXPECT_EQ(RunNonVolatilePhase(phase, dir), 0) << phase;
  const fpga_image::Image own = fpga_image::ImageOf(fpga_image::Variant::T);
  sim::pcie::SpiFlash flash(sim::pcie::SpiFlashChip(), files.flash);
  EXPECT_EQ(flash.Contents(sim::pcie::TraitsOf(sim::pcie::CameraVariant::T).flashOffsets[1],
                           static_cast<uint32_t>(own.bitstreamBytes())),
            std::vector<uint8_t>(own.bitstream(), own.bitstream() + own.bitstreamBytes()))
      << "the update wrote the camera's own image";
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    testing::InitGoogleTest(&argc, argv);
    if (std::getenv(kNvmPhase))
      testing::RegisterTest("PcieNonVolatile", "Phase", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> PcieAcquisition* { return new PcieNonVolatilePhase; });
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "producerlink_pcie", [](const std::filesystem::path& d) {
    zotest::WriteDebugFlags(d, {"producerlink", "devhub", "pcietransport"});
    // No search path: producerlink finds pcietransport.cti, like camtransport.cti, in the kit's own
    // directory beside it (the build tree's output directory).
    zotest::UseKitProducerOnly(d);
  });
}
