// libusbcamdrv.so through the device manager's C interface, against the simulated cameras of
// ZO_USB2_SIM_CAMERAS (set by the test's environment: PD000101 type 0x3C (MT9V033 grey), PD000102 type 0x5D,
// PD000103 type 0x40BC (MT9V033 on the variant board: product flags 7 and 14), PD000201 to PD000208 one camera
// per further sensor family, PD000301 type 0x04, a sensor type without a sensor driver, PD000106 for firmware
// updates).
// Faults (unplug, held images, a bad footer) go to the library's own copy of the simulated bus through its
// test control export.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "devhub/devhub.h"
#include "devhub_session.h"
#include "usbcamdrv_sim_control.h"

namespace {

std::string readS(HOBJ h) {
  char text[256] = {};
  EXPECT_EQ(OBJ_GetSFormatted(h, text, sizeof text, nullptr, 0), 0);
  return text;
}

using zotest::readI;

constexpr int kStateAbsent = 0, kStatePresent = 1;
constexpr int kWaitMs = 60000;
constexpr int kResultOK = 0, kResultError = 2;

using zotest::handleIn;

using usb2test::simControl;

class UsbcamdrvDevhub : public zotest::DevhubSession {
 protected:
  HLIST list(HDRV drv, int type, const char* name = nullptr) {
    HLIST l = -1;
    EXPECT_EQ(DMR_FindList(drv, name, static_cast<TDMR_ListType>(type), 0, &l), DMR_NO_ERROR);
    return l;
  }
  // Opens a camera with a small window so that images are quick.
  void open(int width = 64, int height = 48, const char* serial = "PD000101") {
    m_dev = device(serial);
    ASSERT_NE(m_dev, -1);
    ASSERT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR);
    m_base = list(m_drv, dmltSetting, "Base");
    setI("Camera/Aoi/W", width);
    setI("Camera/Aoi/H", height);
  }
  void setI(const char* path, int value) { ASSERT_EQ(OBJ_SetI(handleIn(m_base, path), value, 0), 0) << path; }
  // One request: its number after the wait, -1 when none came back.
  int acquire() {
    if (DMR_ImageRequestSingle(m_drv, 0, nullptr) != DMR_NO_ERROR) return -1;
    int nr = -1;
    if (DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr) != DMR_NO_ERROR) return -1;
    return nr;
  }
  int resultOf(int nr) {
    RequestResult result{-1, -1};
    EXPECT_EQ(DMR_GetImageRequestResult(m_drv, nr, &result), DMR_NO_ERROR);
    return result.result;
  }
  // Width and height of a request's image; the pixels are checked when frameNr is given.
  std::pair<int, int> imageSize(int nr, int64_t frameNr = -1) {
    ImageBuffer* buffer = nullptr;
    EXPECT_EQ(DMR_GetImageRequestBuffer(m_drv, nr, &buffer), DMR_NO_ERROR);
    if (!buffer) return {-1, -1};
    const std::pair<int, int> size{buffer->iWidth, buffer->iHeight};
    if (frameNr >= 0 && buffer->vpData) {
      const auto* pixels = static_cast<const uint8_t*>(buffer->vpData);
      const int pitch = buffer->pChannels[0].iLinePitch;
      for (int y : {0, size.second / 3, size.second - 1}) {
        for (int x : {0, size.first / 2, size.first - 1}) {
          EXPECT_EQ(pixels[y * pitch + x], (frameNr + x + y) & 0xFF) << x << "," << y;
        }
      }
    }
    DMR_ReleaseImageRequestBufferDesc(&buffer);
    return size;
  }
  int64_t frameNr(int nr) {
    RequestInfo info{};
    EXPECT_EQ(DMR_GetImageRequestInfoEx(m_drv, nr, &info, sizeof info, 0, 0), DMR_NO_ERROR);
    return info.frameNr;
  }
  int64_t timeStamp_us(int nr) {
    RequestInfo info{};
    EXPECT_EQ(DMR_GetImageRequestInfoEx(m_drv, nr, &info, sizeof info, 0, 0), DMR_NO_ERROR);
    return static_cast<uint32_t>(info.timeStamp_us);
  }
  bool waitForState(int state) {
    const HOBJ h = handleIn(list(m_drv, dmltInfo), "State");
    for (int i = 0; i < 600; ++i) {
      if (readI(h) == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  HLIST m_base = -1;
};

TEST_F(UsbcamdrvDevhub, ListsTheSimulatedCamerasWithTheirModels) {
  struct Row {
    const char* serial;
    const char* product;
    const char* familyName;  // by the product flags: 0x4000 the variant board
  };
  for (const Row& row :
       {Row{"PD000101", "Pendra-SimV033G", "usbcamdrv"}, Row{"PD000102", "Pendra-SimP031C", "usbcamdrv"},
        Row{"PD000103", "Pendra-SimV033G-V", "KTR DQ-UXQ"}}) {
    const HDEV dev = device(row.serial);
    ASSERT_NE(dev, -1);
    EXPECT_EQ(readS(handleIn(dev, "Product")), row.product) << row.serial;
    EXPECT_EQ(readI(handleIn(dev, "State")), kStatePresent) << row.serial;
    EXPECT_EQ(readS(handleIn(dev, "DriverLib")), "usbcamdrv") << row.serial;
    EXPECT_EQ(readS(handleIn(dev, "Serial")), row.serial);
    EXPECT_EQ(readS(handleIn(dev, "Family")), "usbcamdrv") << row.serial;
    EXPECT_EQ(readS(handleIn(dev, "DeviceFamilyName")), row.familyName) << row.serial;
    EXPECT_EQ(readI(handleIn(dev, "Capabilities")), 21)
        << row.serial;  // Hotplugable, NonVolatileUserData, EventSupport
  }
  // The firmware an update writes: the table's versions newest first, the newest chosen, no other value
  // taken.
  const HOBJ upload = handleIn(device("PD000101"), "FirmwareVersionToUpload");
  EXPECT_EQ(readI(upload), 53);
  unsigned int entries = 0;
  ASSERT_EQ(OBJ_GetDictSize(upload, &entries), 0);
  ASSERT_EQ(entries, 5u);
  for (int i = 0; i < 5; ++i) {
    char text[16] = {};
    int value = 0;
    ASSERT_EQ(OBJ_GetIDictEntry(upload, text, sizeof text, &value, i), 0);
    EXPECT_EQ(value, 53 - i);
    EXPECT_EQ(std::string(text), std::to_string(53 - i));
  }
  EXPECT_NE(OBJ_SetI(upload, 48, 0), 0);
  EXPECT_EQ(OBJ_SetI(upload, 50, 0), 0);
  EXPECT_EQ(OBJ_SetI(upload, 53, 0), 0);
}

// The entry's device-ID method through the device list: a call without the ID is refused; with one the
// camera (not opened) takes it.
TEST_F(UsbcamdrvDevhub, DeviceEntrySetsTheDeviceID) {
  const HDEV dev = device("PD000102");
  ASSERT_NE(dev, -1);
  const HOBJ method = handleIn(dev, "SetDeviceID@ii");
  int result = 0;
  EXPECT_NE(OBJ_Execute(method, "", " ", &result), 0);
  EXPECT_EQ(OBJ_Execute(method, "7", " ", &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readS(handleIn(dev, "HWUpdateResult")), "Successfully set new device ID.");
  // Firmware 53 (above 50) offers the Chapter 9 switch, off for a product type without bit 0x800.
  EXPECT_EQ(readS(handleIn(dev, "Chapter9TestCompatibilityEnable")), "Off");
}

TEST_F(UsbcamdrvDevhub, OpensReadsTheFirmwareVersionAndClosesAgain) {
  const HDEV dev = device("PD000101");
  ASSERT_NE(dev, -1);
  for (int round = 0; round < 2; ++round) {
    HDRV drv = -1;
    ASSERT_EQ(DMR_OpenDevice(dev, &drv), DMR_NO_ERROR) << "round " << round;
    const HLIST info = list(drv, dmltInfo);
    EXPECT_EQ(readI(handleIn(info, "State")), kStatePresent);
    // The version the simulated camera's firmware carries.
    EXPECT_EQ(readI(handleIn(info, "FirmwareVersion")), 53);
    EXPECT_EQ(readI(handleIn(list(drv, dmltStatistics), "USBRetransmitCount")), 0);
    EXPECT_EQ(DMR_CloseDevice(drv, dev), DMR_NO_ERROR);
  }
}

// A firmware update through the device list, then a replug: the entry shows the version the camera now runs,
// as its text too, and the outcome of the update is cleared for the next one. Twice, so that the second
// version replaces the first.
TEST_F(UsbcamdrvDevhub, AfterAFirmwareUpdateAndAReplugTheEntryShowsTheNewVersion) {
  constexpr const char* kSerial = "PD000106";
  const HDEV dev = device(kSerial);
  ASSERT_NE(dev, -1);
  const HOBJ firmware = handleIn(dev, "FirmwareVersion"), outcome = handleIn(dev, "HWUpdateResult");
  const HOBJ state = handleIn(dev, "State");
  auto waitFor = [&](int wanted) {
    for (int i = 0; i < 600 && readI(state) != wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return readI(state) == wanted;
  };
  EXPECT_EQ(readS(firmware), "53");
  for (int version : {51, 52}) {
    SCOPED_TRACE(version);
    ASSERT_EQ(OBJ_SetI(handleIn(dev, "FirmwareVersionToUpload"), version, 0), 0);
    int result = -1;
    ASSERT_EQ(OBJ_Execute(handleIn(dev, "UpdateFirmware@i"), "", " ", &result), 0);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(readS(outcome), "Successfully performed firmware update");
    ASSERT_EQ(simControl(kSerial, "unplug"), 0);
    ASSERT_TRUE(waitFor(kStateAbsent));
    ASSERT_EQ(simControl(kSerial, "plug"), 0);
    ASSERT_TRUE(waitFor(kStatePresent));
    EXPECT_EQ(readI(firmware), version);
    EXPECT_EQ(readS(firmware), std::to_string(version));
    EXPECT_EQ(readI(outcome), 0);
  }
  HDRV drv = -1;
  ASSERT_EQ(DMR_OpenDevice(dev, &drv), DMR_NO_ERROR);
  EXPECT_EQ(readI(handleIn(list(drv, dmltInfo), "FirmwareVersion")), 52);
  EXPECT_EQ(DMR_CloseDevice(drv, dev), DMR_NO_ERROR);
}

// What the arrival learnt from the sensor and the product word, in the Info, System and I/O lists.
TEST_F(UsbcamdrvDevhub, PublishesTheSensorAndDeviceFacts) {
  open();
  const HLIST info = list(m_drv, dmltInfo);
  EXPECT_EQ(readI(handleIn(info, "Camera/SensorXRes")), 752);
  EXPECT_EQ(readI(handleIn(info, "Camera/SensorYRes")), 480);
  EXPECT_EQ(readS(handleIn(info, "Camera/SensorColorMode")), "Grey");
  EXPECT_EQ(readS(handleIn(info, "Camera/SensorType")), "CMOS");
  EXPECT_EQ(readI(handleIn(info, "Camera/UserEEPROMSize")), 0);  // 8192 bytes without product flag bit 14
  const HLIST system = list(m_drv, dmltSystemSettings);
  EXPECT_EQ(readS(handleIn(system, "Camera/FooterMode")), "Long(512B)");
  EXPECT_EQ(readI(handleIn(system, "Camera/TransferSize")), 0x200000);
  EXPECT_EQ(readS(handleIn(system, "PowerMode")), "On");
  // Two inputs and a switchable threshold for a product word without the flags 0x1000, 0x2000, 0x4000.
  const HLIST io = list(m_drv, dmltIOSubSystem);
  const HOBJ inputs = handleIn(io, "DigitalInputs");
  unsigned int count = 0;
  ASSERT_EQ(OBJ_GetValCount(inputs, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(OBJ_SetI(handleIn(io, "DigitalInputThreshold"), 10, 0), 0);
}

// The entry's FPGA selector starts at "Default": the sensor picks the board's image, so the variant board
// (PD000103) is configured with a larger image than the first board (PD000101).
TEST_F(UsbcamdrvDevhub, TheDefaultFPGASelectionLoadsTheBoardsOwnImage) {
  int loaded[2] = {};
  const char* serials[2] = {"PD000101", "PD000103"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(readS(handleIn(device(serials[i]), "CustomFPGAFileSelector")), "Default") << serials[i];
    const int before = simControl(serials[i], "fpga-bytes");
    open(64, 48, serials[i]);
    ASSERT_FALSE(HasFatalFailure());
    loaded[i] = simControl(serials[i], "fpga-bytes") - before;
    ASSERT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    m_drv = -1;
  }
  EXPECT_GT(loaded[0], 0);
  EXPECT_GT(loaded[1], loaded[0]);
}

// PD000301 reports product word 0x04, a sensor type the driver has no sensor for: the camera is listed, but
// opening it fails (every time) instead of giving a driver that cannot acquire; other cameras still open.
TEST_F(UsbcamdrvDevhub, ACameraOfAnUnknownSensorTypeIsListedButDoesNotOpen) {
  const HDEV dev = device("PD000301");
  ASSERT_NE(dev, -1);
  EXPECT_EQ(readI(handleIn(dev, "State")), kStatePresent);
  for (int round = 0; round < 2; ++round) {
    HDRV drv = -1;
    EXPECT_EQ(DMR_OpenDevice(dev, &drv), DEV_INTERNAL_ERROR) << "round " << round;
    EXPECT_EQ(drv, -1) << "round " << round;
  }
  open();
  const int nr = acquire();
  ASSERT_GE(nr, 0);
  EXPECT_EQ(resultOf(nr), kResultOK);
  EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
}

// In trigger mode 0 the MT9V033 head discards two frames after every change of gain or exposure, so that an
// image never carries the old values: two when the camera arrives, two when the first request's setting
// is written. The first image of a fresh camera is therefore frame 4, and a frame that the driver itself discarded is not lost.
TEST_F(UsbcamdrvDevhub, FramesTheDriverDiscardsAreNeitherDeliveredNorCountedAsLost) {
  // The simulated camera stays plugged in for the whole program; its frame counter goes on.
  const int snapsAtStart = simControl("PD000101", "snaps");
  open(64, 48);
  const HOBJ lost = handleIn(list(m_drv, dmltStatistics), "LostImagesCount");
  int nr = acquire();
  ASSERT_GE(nr, 0);
  ASSERT_EQ(resultOf(nr), kResultOK);
  EXPECT_EQ(frameNr(nr), snapsAtStart + 4);
  EXPECT_EQ(simControl("PD000101", "snaps"), snapsAtStart + 5) << "four discarded frames and the image";
  EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  for (const char* change : {"Camera/Gain_dB", "Camera/Expose_us"}) {
    SCOPED_TRACE(change);
    const int snapsBefore = simControl("PD000101", "snaps");
    if (std::string(change) == "Camera/Gain_dB") {
      ASSERT_EQ(OBJ_SetF(handleIn(m_base, change), 3.0, 0), 0);
    } else {
      setI(change, 15000);
    }
    nr = acquire();
    ASSERT_GE(nr, 0);
    ASSERT_EQ(resultOf(nr), kResultOK);
    EXPECT_EQ(simControl("PD000101", "snaps"), snapsBefore + 3) << "two discarded frames and the image";
    EXPECT_EQ(imageSize(nr, frameNr(nr)), std::make_pair(64, 48));
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
    EXPECT_EQ(readI(lost), 0);
  }
}

// Window and binning through the properties reach the sensor; the image has the size the sensor delivers.
TEST_F(UsbcamdrvDevhub, WindowAndBinningChangeTheImageSize) {
  open();
  struct Case {
    int w, h, binning, expectedW, expectedH;
  };
  for (const Case& c : {Case{64, 48, 0, 64, 48}, Case{100, 60, 2, 100, 30}, Case{96, 80, 2, 96, 40},
                        Case{80, 32, 0, 80, 32}}) {
    setI("Camera/BinningMode", c.binning);
    setI("Camera/Aoi/W", c.w);
    setI("Camera/Aoi/H", c.h);
    const int nr = acquire();
    ASSERT_GE(nr, 0);
    ASSERT_EQ(resultOf(nr), kResultOK) << c.w << "x" << c.h << " binning " << c.binning;
    EXPECT_EQ(imageSize(nr, frameNr(nr)), std::make_pair(c.expectedW, c.expectedH))
        << c.w << "x" << c.h << " binning " << c.binning;
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  }
}

// Exposure and gain are written to the chip when the next request applies the setting.
TEST_F(UsbcamdrvDevhub, ExposureAndGainReachTheSensorChip) {
  open();
  struct Case {
    int expose_us;
    double gain_dB;
  };
  int lastShutter = -1, lastGain = -1;
  for (const Case& c : {Case{5000, 0.0}, Case{20000, 6.0}}) {
    setI("Camera/Expose_us", c.expose_us);
    ASSERT_EQ(OBJ_SetF(handleIn(m_base, "Camera/Gain_dB"), c.gain_dB, 0), 0);
    const int nr = acquire();
    ASSERT_GE(nr, 0);
    ASSERT_EQ(resultOf(nr), kResultOK);
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
    const int shutter = simControl("PD000101", "chip-register", 0x0B);
    const int gain = simControl("PD000101", "chip-register", 0x35) & 0x7F;
    EXPECT_NE(shutter, lastShutter) << c.expose_us;
    EXPECT_NE(gain, lastGain) << c.gain_dB;
    lastShutter = shutter;
    lastGain = gain;
  }
  // 16 is unity gain of the chip's gain code; 6 dB about doubles it.
  EXPECT_GT(lastGain, 24);
}

// Every sensor family on its own camera: the arrival finds the family's chip (resolution and kind in the Info
// list), images come in the window's size (the CMOS chips size them from their own window registers), and a
// changed gain and exposure reach the chip. The CCD heads take the exposure in the FPGA's timing program, so
// only their gain goes to the chip side (signal processor or front end).
TEST_F(UsbcamdrvDevhub, EverySensorFamilyOpensAcquiresAndTakesItsSettings) {
  struct Family {
    const char* serial;
    const char* sensor;
    int xRes, yRes;
    const char* type;
    int width, height;
    bool exposureAtChip;
  };
  const Family families[] = {
      {"PD000201", "CCD", 648, 488, "CCD", 64, 48, false},
      {"PD000202", "KAC2", 1280, 1024, "CMOS", 200, 40, true},
      {"PD000203", "MT9M001", 1280, 1024, "CMOS", 96, 40, true},
      {"PD000204", "MT9P031", 2592, 1944, "CMOS", 96, 40, true},
      {"PD000205", "A1000GS", 1280, 960, "CMOS", 96, 40, true},
      {"PD000206", "A1000ERS", 1280, 964, "CMOS", 96, 40, true},
      {"PD000207", "CCDAfe", 648, 488, "CCD", 64, 48, false},
      {"PD000208", "MT9J003", 3840, 2748, "CMOS", 144, 42, true},
      {"PD000101", "MT9V033", 752, 480, "CMOS", 96, 40, true},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.sensor);
    open(f.width, f.height, f.serial);
    ASSERT_FALSE(HasFatalFailure());
    const HLIST info = list(m_drv, dmltInfo);
    EXPECT_EQ(readI(handleIn(info, "State")), kStatePresent);
    EXPECT_EQ(readI(handleIn(info, "Camera/SensorXRes")), f.xRes);
    EXPECT_EQ(readI(handleIn(info, "Camera/SensorYRes")), f.yRes);
    EXPECT_EQ(readS(handleIn(info, "Camera/SensorType")), f.type);
    int nr = acquire();
    ASSERT_GE(nr, 0);
    ASSERT_EQ(resultOf(nr), kResultOK);
    EXPECT_EQ(imageSize(nr, frameNr(nr)), std::make_pair(f.width, f.height));
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
    // One change per request, so that each has to reach the chip on its own.
    struct Change {
      const char* property;
      double value;
      bool atChip;
    };
    for (const Change& c : {Change{"Camera/Gain_dB", 6.0, true}, Change{"Camera/Expose_us", 12000, f.exposureAtChip}}) {
      const int before = simControl(f.serial, "chip-writes", -1);
      ASSERT_GE(before, 0) << c.property;
      const HOBJ h = handleIn(m_base, c.property);
      if (std::string(c.property) == "Camera/Gain_dB") {
        ASSERT_EQ(OBJ_SetF(h, c.value, 0), 0);
      } else {
        ASSERT_EQ(OBJ_SetI(h, static_cast<int>(c.value), 0), 0);
      }
      nr = acquire();
      ASSERT_GE(nr, 0) << c.property;
      EXPECT_EQ(resultOf(nr), kResultOK) << c.property;
      EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
      if (c.atChip) {
        EXPECT_GT(simControl(f.serial, "chip-writes", -1), before) << c.property;
      }
    }
    EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    m_drv = -1;
  }
}

// A 10 s exposure on both CCD heads: the request comes back with its image, and the head's FPGA holds a
// program whose exposure is one block of long lines. The simulated head runs that program: 10 s each.
TEST_F(UsbcamdrvDevhub, CcdCamerasAcquireAtTenSecondsExposure) {
  for (const char* serial : {"PD000201", "PD000207"}) {
    SCOPED_TRACE(serial);
    open(64, 48, serial);
    ASSERT_FALSE(HasFatalFailure());
    setI("Camera/Expose_us", 10000000);
    const int nr = acquire();
    ASSERT_GE(nr, 0);
    EXPECT_EQ(resultOf(nr), kResultOK);
    EXPECT_EQ(imageSize(nr, frameNr(nr)), std::make_pair(64, 48));
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
    int exposureLines = 0, words = 0;
    for (int i = 0; i < 256 && words == 0; ++i) {
      uint32_t w = 0;
      for (int b = 3; b >= 0; --b) w = (w << 8) | static_cast<uint32_t>(simControl(serial, "fpga-register", i * 4 + b));
      if ((w & 0xFFFF0000u) == 0x375C0000u) words = i + 1;  // the jump back ends the program
      if ((w & 0xFFFF0000u) == 0xB7590000u) exposureLines += static_cast<int>(w & 0x1FFF) + 1;
    }
    EXPECT_GT(words, 0);
    // trunc(O / line time) at the camera's 24 MHz with the long line's run of O / 2000.
    EXPECT_EQ(exposureLines, 1998);
    EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    m_drv = -1;
  }
}

// Settings whose timing program does not fit the head's 256 words fail the request before any snap, and the
// FPGA keeps the program it had; the next request that fits is acquired again.
TEST_F(UsbcamdrvDevhub, ACcdProgramThatDoesNotFitFailsTheRequest) {
  const char* serial = "PD000207";
  open(64, 48, serial);
  ASSERT_FALSE(HasFatalFailure());
  setI("Camera/Expose_us", 10000000);
  ASSERT_GE(acquire(), 0);
  auto program = [&] {
    std::vector<int> bytes;
    for (int a = 0; a < 1024; ++a) bytes.push_back(simControl(serial, "fpga-register", a));
    return bytes;
  };
  const std::vector<int> fitting = program();
  const int snaps = simControl(serial, "snaps");
  // Each adds line blocks: a frame delay, a flash-to-expose delay, a second trigger wait, vertical binning.
  setI("Camera/FrameDelay_us", 100000);
  setI("Camera/FlashToExposeDelay_us", 10000);
  setI("Camera/TriggerMode", 4);
  setI("Camera/BinningMode", 2);
  setI("Camera/LineDelay_clk", 10);
  int nr = acquire();
  ASSERT_GE(nr, 0);
  EXPECT_EQ(resultOf(nr), kResultError);
  EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  EXPECT_EQ(simControl(serial, "snaps"), snaps) << "no snap with the earlier program";
  EXPECT_EQ(program(), fitting);
  // Back to the settings that fit: applied again although they equal the last ones the sensor took.
  for (const char* path : {"Camera/FrameDelay_us", "Camera/FlashToExposeDelay_us", "Camera/TriggerMode",
                           "Camera/BinningMode", "Camera/LineDelay_clk"})
    setI(path, 0);
  nr = acquire();
  ASSERT_GE(nr, 0);
  EXPECT_EQ(resultOf(nr), kResultOK);
  EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  EXPECT_EQ(simControl(serial, "snaps"), snaps + 1);
  EXPECT_EQ(program(), fitting);
}

// A footer whose check word is wrong fails the request with "Error"; the next good one passes again.
TEST_F(UsbcamdrvDevhub, AWrongFooterFailsTheRequest) {
  open();
  ASSERT_EQ(simControl("PD000101", "footer-check-word", 0), 0);
  int nr = acquire();
  ASSERT_GE(nr, 0);
  EXPECT_EQ(resultOf(nr), kResultError);
  EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  ASSERT_EQ(simControl("PD000101", "footer-check-word", static_cast<int>(0xFF0000FFu)), 0);
  nr = acquire();
  ASSERT_GE(nr, 0);
  EXPECT_EQ(resultOf(nr), kResultOK);
  EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
}

// Frames sent while the footer was off carry no frame number, so they cannot be counted as lost; the
// first request after the footer is switched back on is whole.
TEST_F(UsbcamdrvDevhub, SwitchingTheFooterOffAndOnLosesNoImage) {
  open();
  const HOBJ lost = handleIn(list(m_drv, dmltStatistics), "LostImagesCount");
  const HOBJ footer = handleIn(list(m_drv, dmltSystemSettings), "Camera/FooterMode");
  auto acquireOK = [&](const char* what) {
    const int nr = acquire();
    ASSERT_GE(nr, 0) << what;
    EXPECT_EQ(resultOf(nr), kResultOK) << what;
    EXPECT_EQ(imageSize(nr), std::make_pair(64, 48)) << what;
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    acquireOK("footer on");
    ASSERT_EQ(OBJ_SetI(footer, 0, 0), 0);
    for (int i = 0; i < 3; ++i) acquireOK("footer off");
    ASSERT_EQ(OBJ_SetI(footer, 512, 0), 0);
    acquireOK("first with the footer again");
    acquireOK("second with the footer again");
    EXPECT_EQ(readI(lost), 0);
  }
}

// The camera's clock runs in real time: images snapped 150 ms apart carry time stamps about 150 ms apart.
TEST_F(UsbcamdrvDevhub, TimeStampsFollowTheCamerasRealClock) {
  open();
  int64_t previous = -1;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const int nr = acquire();
    ASSERT_GE(nr, 0);
    ASSERT_EQ(resultOf(nr), kResultOK);
    const int64_t stamp = timeStamp_us(nr);
    if (previous >= 0) {
      EXPECT_GE(stamp - previous, 140000) << i;
      EXPECT_LT(stamp - previous, 1000000) << i;
    }
    previous = stamp;
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  }
}

// A camera of ZO_USB2_SIM_CAMERAS with "@unplug=3@replug=300" leaves after three frames read (the
// driver's set-up frames included) and is back 300 ms later, delivering images again.
TEST_F(UsbcamdrvDevhub, AScriptedlyUnpluggedCameraComesBackAndAcquires) {
  constexpr const char* kSerial = "PD000105";
  open(64, 48, kSerial);
  int nr = -1;
  for (int i = 0; i < 10; ++i) {
    nr = acquire();
    ASSERT_GE(nr, 0);
    const bool delivered = resultOf(nr) == kResultOK;
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
    if (!delivered) break;
  }
  ASSERT_TRUE(waitForState(kStateAbsent));
  ASSERT_TRUE(waitForState(kStatePresent));
  nr = acquire();
  ASSERT_GE(nr, 0);
  EXPECT_EQ(resultOf(nr), kResultOK);
  EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
}

// Requests in flight when the camera goes away all come back with an error; after the re-plug the camera
// is Present again and delivers images.
TEST_F(UsbcamdrvDevhub, UnplugReturnsEveryRequestAndReplugWorks) {
  open();
  // One request applies the setting; the following ones of the same setting go to the camera at once.
  int nr = acquire();
  ASSERT_GE(nr, 0);
  ASSERT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  ASSERT_EQ(simControl("PD000101", "hold-images", 1), 0);
  const int snapsBefore = simControl("PD000101", "snaps");
  constexpr int kQueued = 3;
  for (int i = 0; i < kQueued; ++i) ASSERT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
  // All three are in the camera's hands before it goes.
  for (int i = 0; i < 600 && simControl("PD000101", "snaps") < snapsBefore + kQueued; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(simControl("PD000101", "snaps"), snapsBefore + kQueued);
  ASSERT_EQ(simControl("PD000101", "unplug"), 0);
  for (int i = 0; i < kQueued; ++i) {
    nr = -1;
    ASSERT_EQ(DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr), DMR_NO_ERROR) << i;
    EXPECT_NE(resultOf(nr), kResultOK) << i;
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  }
  // The requests come back from their own transfers; the removal notice is handled on the PnP thread, and
  // until then the camera still reads Present. A re-plug before that would find the old Present.
  ASSERT_TRUE(waitForState(kStateAbsent));
  ASSERT_EQ(simControl("PD000101", "hold-images", 0), 0);
  ASSERT_EQ(simControl("PD000101", "plug"), 0);
  ASSERT_TRUE(waitForState(kStatePresent));
  nr = acquire();
  ASSERT_GE(nr, 0);
  EXPECT_EQ(resultOf(nr), kResultOK);
  EXPECT_EQ(imageSize(nr, frameNr(nr)), std::make_pair(64, 48));
  EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
}

// The variant board: its own I/O layout, and the application's I2C access with the sensor's and the
// bus's refusals. Device 0xB8 is the head's plain register file (8-bit sub-address, 16-bit registers).
TEST_F(UsbcamdrvDevhub, VariantBoardOffersUserI2CAccess) {
  open(64, 48, "PD000103");
  const HLIST io = list(m_drv, dmltIOSubSystem);
  unsigned int count = 0;
  ASSERT_EQ(OBJ_GetValCount(handleIn(io, "DigitalInputs"), &count), 0);
  EXPECT_EQ(count, 2u);
  // A fixed threshold offers "2V" only.
  EXPECT_NE(OBJ_SetI(handleIn(io, "DigitalInputThreshold"), 10, 0), 0);
  EXPECT_EQ(readI(handleIn(list(m_drv, dmltInfo), "Camera/UserEEPROMSize")), 16384 - 8192);
  const HOBJ mode = handleIn(io, "I2CControl/I2COperationMode");
  const HOBJ address = handleIn(io, "I2CControl/I2CDeviceAddress");
  const HOBJ sub = handleIn(io, "I2CControl/I2CDeviceSubAddress");
  const HOBJ buffer = handleIn(io, "I2CControl/I2CBuffer");
  const HOBJ length = handleIn(io, "I2CControl/I2CBufferLength");
  const HOBJ status = handleIn(io, "I2CControl/I2COperationStatus");
  const HOBJ execute = handleIn(io, "I2CControl/I2COperationExecute@i");
  auto run = [&](int* result) { return OBJ_Execute(execute, "", " ", result); };
  // Write two bytes, read them back.
  ASSERT_EQ(OBJ_SetI(address, 0xB8, 0), 0);
  ASSERT_EQ(OBJ_SetI(sub, 0x10, 0), 0);
  ASSERT_EQ(OBJ_SetI(mode, 1, 0), 0);
  const char bytes[2] = {0x12, 0x34};
  ASSERT_EQ(OBJ_SetBinary(buffer, bytes, 2, 0), 0);
  int result = -1;
  ASSERT_EQ(run(&result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readS(status), "Success");
  ASSERT_EQ(OBJ_SetI(mode, 0, 0), 0);
  ASSERT_EQ(OBJ_SetBinary(buffer, "\0\0", 2, 0), 0);
  ASSERT_EQ(OBJ_SetI(length, 2, 0), 0);
  ASSERT_EQ(run(&result), 0);
  EXPECT_EQ(result, 0);
  char back[2] = {};
  ASSERT_EQ(OBJ_GetBinary(buffer, back, 2, 0), 0);
  EXPECT_EQ(back[0], 0x12);
  EXPECT_EQ(back[1], 0x34);
  // Refusals: a read of length 0, the boot EEPROM's write address, a sub-address beyond 8 bits.
  struct Case {
    int mode, address, subAddress, length;
    const char* status;
  };
  for (const Case& c : {Case{0, 0xB8, 0x10, 0, "NotEnoughData"}, Case{0, 0xA2, 0x10, 2, "InvalidDeviceAddress"},
                        Case{0, 0xB8, 0x100, 2, "InvalidDeviceSubAddress"}}) {
    ASSERT_EQ(OBJ_SetI(mode, c.mode, 0), 0);
    ASSERT_EQ(OBJ_SetI(address, c.address, 0), 0);
    ASSERT_EQ(OBJ_SetI(sub, c.subAddress, 0), 0);
    ASSERT_EQ(OBJ_SetI(length, c.length, 0), 0);
    run(&result);
    EXPECT_EQ(result, -2108) << c.status;
    EXPECT_EQ(readS(status), c.status);
  }
}

// The variant board's lens: raw commands, relative and absolute moves, and the position the poll reports.
TEST_F(UsbcamdrvDevhub, MotorFocusMovesAndReportsThePosition) {
  open(64, 48, "PD000103");
  const HLIST io = list(m_drv, dmltIOSubSystem);
  const HOBJ send = handleIn(io, "MotorFocusControl/MotorFocusSendBuffer");
  const HOBJ receive = handleIn(io, "MotorFocusControl/MotorFocusReceiveBuffer");
  const HOBJ current = handleIn(io, "MotorFocusControl/MotorFocusAbsolutePositionCurrent");
  auto call = [&](const char* method) {
    int result = -1;
    EXPECT_EQ(OBJ_Execute(handleIn(io, (std::string("MotorFocusControl/") + method).c_str()), "", " ", &result), 0);
    return result;
  };
  auto waitForPosition = [&](int position) {
    for (int i = 0; i < 600 && readI(current) != position; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return readI(current);
  };
  // The default "<>" is too short; blanks around a bare command are trimmed and the brackets added.
  EXPECT_EQ(call("MotorFocusSend@i"), -2108);
  ASSERT_EQ(OBJ_SetS(send, " 10 ", 0), 0);
  EXPECT_EQ(call("MotorFocusSend@i"), 0);
  EXPECT_EQ(readS(receive), "<10 0x0 0 0>");
  EXPECT_EQ(call("MotorFocusNear@i"), 0);  // the increment's default, 100
  EXPECT_EQ(readS(receive), "<06 1 00000064>");
  EXPECT_EQ(waitForPosition(100), 100);
  ASSERT_EQ(OBJ_SetI(handleIn(io, "MotorFocusControl/MotorFocusAbsolutePositionDesired"), 1200, 0), 0);
  EXPECT_EQ(call("MotorFocusMoveToAbsolutePositionDesired@i"), 0);
  EXPECT_EQ(waitForPosition(1200), 1200);
  EXPECT_EQ(call("MotorFocusFar@i"), 0);
  EXPECT_EQ(waitForPosition(1100), 1100);
}

// A real-time controller program: steps follow ProgramSize, a jump beyond the program stops it with the
// compiler's text, a good program runs; programs go to ".rtp" files and come back.
TEST_F(UsbcamdrvDevhub, RealTimeControllerProgramsCompileRunAndPersist) {
  open();
  const HLIST io = list(m_drv, dmltIOSubSystem);
  HOBJ ctrl = -1;
  ASSERT_EQ(OBJ_GetHandle(io, "HardwareRealTimeController/HRTCtrl_0", &ctrl), 0);
  auto at = [&](const std::string& path) { return handleIn(io, ("HardwareRealTimeController/HRTCtrl_0/" + path).c_str()); };
  EXPECT_EQ(readI(at("ProgramSize")), 5);
  ASSERT_EQ(OBJ_SetI(at("ProgramSize"), 2, 0), 0);
  ASSERT_EQ(OBJ_SetI(at("RTCtrProgram/Step0/OpCode"), 3, 0), 0);  // WaitClocks
  ASSERT_EQ(OBJ_SetI(at("RTCtrProgram/Step0/Clocks_us"), 1000, 0), 0);
  ASSERT_EQ(OBJ_SetI(at("RTCtrProgram/Step1/OpCode"), 4, 0), 0);  // Jump
  ASSERT_EQ(OBJ_SetI(at("RTCtrProgram/Step1/Address"), 2, 0), 0);
  ASSERT_EQ(OBJ_SetI(at("Mode"), 1, 0), 0);
  EXPECT_EQ(readS(at("ProgramState")), "Illegal Jump Addr 2 in Step1");
  EXPECT_EQ(readS(at("Mode")), "Stop");
  ASSERT_EQ(OBJ_SetI(at("RTCtrProgram/Step1/Address"), 0, 0), 0);
  ASSERT_EQ(OBJ_SetI(at("Mode"), 1, 0), 0);
  EXPECT_EQ(readS(at("ProgramState")), "Compile 2 words OK");
  EXPECT_EQ(readS(at("Mode")), "Run");
  ASSERT_EQ(OBJ_SetI(at("Mode"), 0, 0), 0);
  // Files: a wrong extension is refused; a name without one gets ".rtp"; capitals are accepted.
  const std::string dir = testing::TempDir();
  int result = 0;
  ASSERT_EQ(OBJ_SetS(at("Filename"), (dir + "program.txt").c_str(), 0), 0);
  EXPECT_EQ(OBJ_Execute(at("Load@i"), "", " ", &result), 0);
  EXPECT_EQ(result, -2112);
  ASSERT_EQ(OBJ_SetS(at("Filename"), (dir + "program").c_str(), 0), 0);
  EXPECT_EQ(OBJ_Execute(at("Save@i"), "", " ", &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readS(at("ProgramState")), "RTCProg to " + dir + "program.rtp successfully saved");
  ASSERT_EQ(OBJ_SetI(at("RTCtrProgram/Step0/Clocks_us"), 5, 0), 0);
  ASSERT_EQ(std::rename((dir + "program.rtp").c_str(), (dir + "PROGRAM.RTP").c_str()), 0);
  ASSERT_EQ(OBJ_SetS(at("Filename"), (dir + "PROGRAM.RTP").c_str(), 0), 0);
  EXPECT_EQ(OBJ_Execute(at("Load@i"), "", " ", &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readI(at("RTCtrProgram/Step0/Clocks_us")), 1000);
  std::remove((dir + "PROGRAM.RTP").c_str());
}

}  // namespace
