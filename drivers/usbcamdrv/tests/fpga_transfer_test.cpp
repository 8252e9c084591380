// FPGA configuration from .bit files and image transfer in blocks, against the simulated camera.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "fpga_load.h"
#include "snap_request.h"
#include "usb2_sim_fixture.h"
#include "xilinx_bit.h"
#include "zo_usb_exceptions.h"

namespace {

using usb2test::SimCamera;

// A .bit file: preamble, four text fields, and the 'e' field with the configuration data.
std::vector<uint8_t> bitFile(size_t dataBytes, char key = 'e', int lengthDelta = 0) {
  std::vector<uint8_t> f = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
  for (const char* text : {"design.ncd", "3s200ft256", "2026/12/27", "10:00:00"}) {
    f.push_back('a');
    // The length counts the terminating zero, so a parsed field can be read as a C string. It is
    // stored high byte first: "design.ncd" gives 11, written as 00 0B.
    size_t n = std::strlen(text) + 1;
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
    f.insert(f.end(), text, text + n);
  }
  f.push_back(static_cast<uint8_t>(key));
  // lengthDelta changes only the length in the header, not the data. With 100 bytes and a delta of
  // 1 the header says 101. The sum is signed so that a negative delta works too.
  uint32_t n = static_cast<uint32_t>(static_cast<int>(dataBytes) + lengthDelta);
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(n >> s));
  std::vector<uint8_t> data(dataBytes, 0xFF);
  const uint8_t sync[4] = {0xAA, 0x99, 0x55, 0x66};
  // Streams under 24 bytes carry no sync word. Their header is still valid, which gives a file
  // that parses but that the simulated FPGA does not accept.
  if (dataBytes >= 24) std::memcpy(&data[4], sync, 4);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

TEST(XilinxBit, HeaderFieldsAndLengthsAreChecked) {
  auto f = bitFile(100);
  XilinxBitHeader h;
  ASSERT_EQ(ParseXilinxBitHeader(f.data(), f.size(), h), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.fields[1])), "3s200ft256");
  EXPECT_EQ(h.dataLength, 100u);
  // The parser copies nothing: data points into the caller's buffer, here at its last 100 bytes,
  // so the buffer must outlive the header.
  EXPECT_EQ(h.data, f.data() + f.size() - 100);
  auto longer = bitFile(100, 'e', 1);  // the header promises one byte more than the file holds
  EXPECT_EQ(ParseXilinxBitHeader(longer.data(), longer.size(), h), -1);
  // 20 bytes end inside the first text field: 13 of preamble, 3 of key and length, and only 4 of
  // its 11 characters.
  EXPECT_EQ(ParseXilinxBitHeader(f.data(), 20, h), -1);
}

TEST_F(SimCamera, FpgaConfiguresFromABitFile) {
  zo::CZoUsb& usb = open();
  auto f = bitFile(130);
  ASSERT_NO_THROW(usb.fpga_load(f.data(), f.size()));
  EXPECT_TRUE(m_cam->FpgaDone());
  EXPECT_EQ(m_cam->ProgPulses(), 1);
  EXPECT_EQ(m_cam->FpgaBytesReceived(), 131u);  // 64 + 64 + 2, then the single 0xFF
}

TEST_F(SimCamera, BadBitFilesAreRefusedBeforeTheFpgaIsCleared) {
  zo::CZoUsb& usb = open();
  auto good = bitFile(64);
  // The FPGA is configured once first. If ProgPulses is still 1 at the end, none of the refused
  // files got as far as clearing it.
  usb.fpga_load(good.data(), good.size());
  ASSERT_TRUE(m_cam->FpgaDone());
  auto preamble = good;
  preamble[3] = 0;
  auto key = bitFile(64, 'f');
  // The header promises 74 bytes, but only 64 follow.
  auto truncated = bitFile(64, 'e', 10);
  for (const auto* f : {&preamble, &key, &truncated}) {
    // The test calls the bare function here and so takes the device lock itself; calls through
    // usb.fpga_load are made without it.
    std::lock_guard<std::recursive_mutex> g(usb.deviceLock());
    EXPECT_EQ(fx2_fpga_load(usb.usbDevice(), f->data(), f->size()), -9);
  }
  EXPECT_EQ(m_cam->ProgPulses(), 1);
  EXPECT_TRUE(m_cam->FpgaDone());
  try {
    // Through the class the same refusal arrives as an exception that carries the function's name
    // and result.
    usb.fpga_load(key.data(), key.size());
    ADD_FAILURE() << "no exception";
  } catch (const zo::EGeneralFX2Failure& e) {
    EXPECT_NE(e.message().find("fx2_fpga_load call failed(function result: -9)"), std::string::npos);
  }
  // The header is in order, so the load goes ahead and fails later, with -2 instead of -9.
  auto noSync = bitFile(8);  // a stream the FPGA does not accept
  std::lock_guard<std::recursive_mutex> g(usb.deviceLock());
  EXPECT_EQ(fx2_fpga_load(usb.usbDevice(), noSync.data(), noSync.size()), -2);
}

// ---- image transfer

TEST(CaptureStatus, NamesOfBitsAndTheirJoinedText) {
  // 0x900 consists of the bits 0x800 and 0x100, and each contributes one name. A bit without a
  // name, such as 0x4000, gives the fallback text.
  EXPECT_EQ(zo::CaptureStatusText(0x900), "CAPTURE_ERROR | DEVICE_GONE");
  EXPECT_STREQ(zo::CaptureStatusToString(0x4000), "UNKNOWN ERROR CODE");
  EXPECT_STREQ(zo::CaptureStatusToString(0x0001), "CAPTURE_READY");
  EXPECT_EQ(zo::CaptureStatusText(0x1200), "CAPTURE_TIMEOUT | REQUEST_ABORTED");
}

// Adds to SimCamera the two settings that decide how many bytes a frame delivers: the window and
// the footer. footer() needs a camera that is already open, because it writes over I2C.
class SnapTest : public SimCamera {
 protected:
  // Window w x h; the frame is w * h bytes, then the footer the head's timing program sends (footer()).
  void window(uint16_t w, uint16_t h) {
    m_cam->SetSensorRegister(sim::usb2::kRegWindowWidth, w);
    m_cam->SetSensorRegister(sim::usb2::kRegWindowHeight, h);
  }
  // A timing program whose only word sends a footer of 512 bytes, written as the sensor drivers do.
  void footer(zo::CZoUsb& usb) {
    const uint8_t index = 0, bank = 0, word[4] = {0x00, 0x02, 0x04, 0x40};  // 0x40040200
    // Index and bank select where the word goes, so both are written before the data.
    usb.i2c_write(sim::usb2::kI2cFpgaAddrLow, -1, &index, 1);
    usb.i2c_write(sim::usb2::kI2cFpgaAddrHigh, -1, &bank, 1);
    usb.i2c_write(sim::usb2::kI2cFpgaData, -1, word, 4);
  }
};

TEST_F(SnapTest, BlocksSplitTheTotal) {
  zo::CZoUsb& usb = open();
  struct Case {
    uint32_t total;
    std::vector<uint32_t> blocks;
  } cases[] = {{0x60000, {0x20000, 0x20000, 0x20000}}, {0x50001, {0x20000, 0x20000, 0x10001}}, {0x1000, {0x1000}}};
  std::vector<uint8_t> buffer(0x200000);
  for (const Case& c : cases) {
    // The camera holds its images back, so the queued blocks stay pending and can be counted
    // before the abort.
    m_cam->SetHoldImages(true);
    zo::CZoUsbSnapRequest snap(usb, 0, 0x200000, 0x20000);
    snap.set_buffer(buffer.data());
    // The total is passed as a window of 1 x total without a footer. 0x50001 splits into two
    // blocks of 0x20000 and a rest of 0x10001.
    ASSERT_EQ(snap.start_snap(0, 0, 1, c.total, 0, -1), 0);
    ASSERT_EQ(snap.remainingBlocks(), static_cast<int>(c.blocks.size()));
    // blockLengths can be longer than the current transfer, so only the blocks in use are
    // compared.
    EXPECT_EQ(std::vector<uint32_t>(snap.blockLengths().begin(), snap.blockLengths().begin() + c.blocks.size()),
              c.blocks);
    snap.abort_snap();
    uint32_t status = 0;
    snap.wait_snap(status, 30000);
    EXPECT_TRUE(status & zo::REQUEST_ABORTED);
  }
  EXPECT_EQ(m_cam->Snaps(), 0);  // a negative delay sends no snap request
  zo::CZoUsbSnapRequest snap(usb, 0, 0x200000, 0x20000);
  // A block size above the maximum of 0x200000 is not taken, and the size in force, 0x20000, is
  // returned.
  EXPECT_EQ(snap.set_block_size(0x200001), 0x20000u);
  // 0x420000 / 0x20000 is 33, and 16 more make 49.
  EXPECT_EQ(snap.capacity(), (0x20000u + 2 * 0x200000u) / 0x20000u + 16);
}

TEST_F(SnapTest, AnImageArrivesWithReadyAndItsPixels) {
  window(640, 480);
  zo::CZoUsb& usb = open();
  footer(usb);
  const uint32_t total = 640 * 480 + 512;
  std::vector<uint8_t> buffer(0x200000);
  zo::CZoUsbSnapRequest snap(usb, 0, 0x200000, 0x20000);
  snap.set_buffer(buffer.data());
  // Pixel values depend on the frame number, so the second pass fails if the buffer still holds
  // the first image.
  for (uint32_t frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(snap.start_snap(0, 0, 640, 480, 512, 0), 0);
    uint32_t status = 0;
    EXPECT_EQ(snap.wait_snap(status, 30000), total);
    EXPECT_EQ(status, static_cast<uint32_t>(zo::CAPTURE_READY));
    for (uint32_t y : {0u, 239u, 479u})
      for (uint32_t x : {0u, 333u, 639u})
        ASSERT_EQ(buffer[y * 640 + x], sim::usb2::Camera::Pixel(frame, x, y)) << frame << " " << x << "," << y;
    uint32_t magic = 0;
    std::memcpy(&magic, &buffer[640 * 480], 4);
    EXPECT_EQ(magic, sim::usb2::kFooterMagic);
  }
}

// The dark scene: a per-pixel pattern of the serial, the same in each frame, whose dark current grows with the
// exposure by a different amount in each pixel (so neither a plane nor one calibration for all exposures).
TEST_F(SnapTest, TheDarkSceneIsAFixedPatternThatGrowsWithTheExposure) {
  constexpr uint32_t w = 64, h = 48;
  window(w, h);
  uint64_t exposureNs = 1000000;
  // The lambda refers to the local variable, so assigning exposureNs later changes the exposure of
  // the next frame.
  m_cam->SetExposureSource([&exposureNs] { return exposureNs; });
  m_cam->SetScene(sim::usb2::Camera::Scene::Dark);
  zo::CZoUsb& usb = open();
  footer(usb);
  std::vector<uint8_t> buffer(0x200000);
  zo::CZoUsbSnapRequest snap(usb, 0, 0x200000, 0x20000);
  snap.set_buffer(buffer.data());
  // Takes one frame and returns a copy of its pixels without the footer, because the next frame
  // overwrites the buffer.
  auto image = [&] {
    EXPECT_EQ(snap.start_snap(0, 0, w, h, 512, 0), 0);
    uint32_t status = 0;
    EXPECT_EQ(snap.wait_snap(status, 30000), w * h + 512);
    uint32_t magic = 0;
    std::memcpy(&magic, &buffer[w * h], 4);
    EXPECT_EQ(magic, sim::usb2::kFooterMagic);
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + w * h);
  };
  const std::vector<uint8_t> short1 = image(), short2 = image();
  EXPECT_EQ(short1, short2) << "the frame number does not show";
  // Collects the differences between horizontal neighbours. In a plane these would hardly vary, so
  // more than four distinct steps rule one out.
  std::set<int> steps;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      ASSERT_EQ(short1[y * w + x], sim::usb2::Camera::DarkPixel(m_serial, exposureNs, x, y)) << x << "," << y;
      if (x > 0) steps.insert(short1[y * w + x] - short1[y * w + x - 1]);
    }
  EXPECT_GT(steps.size(), 4u) << "not a plane";

  exposureNs = 40000000;
  const std::vector<uint8_t> long1 = image();
  std::set<int> growth;
  for (size_t i = 0; i < long1.size(); ++i) {
    ASSERT_GE(long1[i], short1[i]) << i;
    growth.insert(long1[i] - short1[i]);
  }
  EXPECT_GT(growth.size(), 4u) << "the dark current differs per pixel";

  // Compared at the long exposure, as exposureNs is 40000000 by now. More than 1536 of the 3072
  // pixels have to differ.
  int differ = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      differ += sim::usb2::Camera::DarkPixel10(m_serial, exposureNs, x, y) !=
                sim::usb2::Camera::DarkPixel10(m_serial + "X", exposureNs, x, y);
  EXPECT_GT(differ, int(w * h) / 2) << "another serial, another pattern";
}

TEST_F(SnapTest, TimeOutCancelsTheQueuedReadsAndCountsWhatArrived) {
  // The width is 512 - 2 = 510. 510 * 256 = 130560 bytes, and the footer's 512 make 131072, which
  // is 0x20000.
  window(0x20000 / 256 - 2, 256);  // the frame and its footer fill exactly one block
  zo::CZoUsb& usb = open();
  footer(usb);
  std::vector<uint8_t> buffer(0x200000);
  zo::CZoUsbSnapRequest snap(usb, 0, 0x200000, 0x20000);
  snap.set_buffer(buffer.data());
  // Three blocks are queued but one frame fills only the first, so the wait runs into its 300 ms
  // limit with two blocks left.
  ASSERT_EQ(snap.start_snap(0, 0, 1, 0x60000, 0, 0), 0);
  uint32_t status = 0;
  EXPECT_EQ(snap.wait_snap(status, 300), 0x20000u);
  EXPECT_EQ(status, static_cast<uint32_t>(zo::CAPTURE_TIMEOUT));
  EXPECT_EQ(snap.remainingBlocks(), 2);
  // The cancelled reads are finished: the next frame lands in the next transfer's blocks, whole.
  const uint32_t frameBytes = 0x20000;
  ASSERT_EQ(snap.start_snap(0, 0, 1, frameBytes, 0, 0), 0);
  EXPECT_EQ(snap.remainingBlocks(), 1);
  EXPECT_EQ(snap.wait_snap(status, 30000), frameBytes);
  EXPECT_EQ(status, static_cast<uint32_t>(zo::CAPTURE_READY));
  // Frame number 1 is the second image. Had a cancelled read still been active, it could have
  // taken part of this frame.
  EXPECT_EQ(buffer[1], sim::usb2::Camera::Pixel(1, 1, 0));
}

struct KeepOpenHooks : zo::CIDrvZoUsb {
  int DeviceRemoveHook(int) override { return 1; }  // the owner closes after its acquisition stopped
};

TEST_F(SnapTest, UnplugDuringATransferGivesDeviceGone) {
  window(640, 480);
  KeepOpenHooks& hooks = ownHooks(std::make_unique<KeepOpenHooks>());
  zo::CZoUsb& usb = open(&hooks);
  std::vector<uint8_t> buffer(0x200000);
  zo::CZoUsbSnapRequest snap(usb, 0, 0x200000, 0x20000);
  snap.set_buffer(buffer.data());
  // 0x30000 is one whole block and half of the next. The half block does not count in the result.
  m_cam->SetUnplugAfterBytes(0x30000);
  ASSERT_EQ(snap.start_snap(0, 0, 640, 480, 512, 0), 0);
  uint32_t status = 0;
  uint32_t got = snap.wait_snap(status, 30000);
  EXPECT_EQ(status & (zo::DEVICE_GONE | zo::CAPTURE_ERROR), static_cast<uint32_t>(zo::DEVICE_GONE | zo::CAPTURE_ERROR))
      << zo::CaptureStatusText(status);
  EXPECT_EQ(got, 0x20000u);  // the one block that arrived whole
  // Once the device is gone, a new transfer throws instead of returning a code.
  EXPECT_THROW(snap.start_snap(0, 0, 640, 480, 512, 0), zo::EGeneralUSBDeviceError);
}

}  // namespace
