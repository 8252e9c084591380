// Kernel-driver access and the device layer against the simulated camera: open, vendor requests, I2C, EEPROM size.
#include <gtest/gtest.h>

#include <cstring>

#include "fx2_eeprom.h"
#include "fx2_requests.h"
#include "usb2_sim_fixture.h"
#include "usb_drv_device.h"
#include "zo_usb_exceptions.h"

namespace {

using usb2test::SimCamera;

// Turns an interface path into its position in the list as enumerated at this moment, so a result
// is good only until the list changes. A path that is not listed gives -1, which callers pass on
// unchecked and leave to the ASSERT on open().
int indexOf(const std::string& path) {
  auto paths = platform::usb2drv::ListInterfaces();
  for (size_t i = 0; i < paths.size(); ++i)
    if (paths[i] == path) return static_cast<int>(i);
  return -1;
}

// ---- kernel-driver device

TEST_F(SimCamera, KernelDriverDeviceReadsDescriptorAndSerialAndOffersTwoBulkEndpoints) {
  CZou2UsbDrvDevice dev(nullptr);
  EXPECT_EQ(dev.getEndPoint(0x82), nullptr);  // closed
  ASSERT_EQ(dev.open(indexOf(m_cam->InterfacePath()), 0), usbdrvOK);
  EXPECT_EQ(dev.idVendor, 0x7B3D);
  EXPECT_EQ(dev.idProduct, 0x0103);
  EXPECT_EQ(dev.bcdDevice, 0x3C);
  EXPECT_EQ(dev.serial, m_serial);
  EXPECT_NE(dev.getEndPoint(0x01), nullptr);
  EXPECT_NE(dev.getEndPoint(0x82), nullptr);
  // Bit 7 of a USB endpoint address is the direction. 0x81 and 0x02 carry the numbers of the two
  // real endpoints, 0x01 and 0x82, with the direction turned round, so the lookup has to match the
  // whole address.
  for (uint8_t a : {0x00, 0x02, 0x81, 0x83}) EXPECT_EQ(dev.getEndPoint(a), nullptr) << int(a);
  uint32_t n = 1;
  uint8_t b = 0;
  EXPECT_EQ(dev.getEndPoint(0x82)->controlRead(&b, n), usbdrvNotSupported);
  // The device is still open here: a failed open must also give up the earlier connection, not
  // fall back to it.
  EXPECT_EQ(dev.open(999, 0), usbdrvCannotOpen);
  EXPECT_FALSE(dev.isOpen());
}

TEST_F(SimCamera, FailedVendorReadReportsLengthZeroAndLeavesTheBufferAlone) {
  CZou2UsbDrvDevice dev(nullptr);
  ASSERT_EQ(dev.open(indexOf(m_cam->InterfacePath()), 0), usbdrvOK);
  // Arms a single failure, so the same request, repeated below, succeeds.
  m_cam->SetFailControlRequest(0xB7, 1);
  CUsbDrvEndPoint* ep = dev.m_ctrlEndPoint;
  ep->m_reqCode = 0xB7;
  uint8_t buf[2] = {0x11, 0x22};
  uint32_t n = 2;
  EXPECT_EQ(ep->controlRead(buf, n), usbdrvCallFailed);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(dev.lastError(), platform::usb2drv::kErrGenFailure);
  // The length is both input and output. The failed read set it to 0, so it has to be set again
  // before the retry.
  n = 2;
  EXPECT_EQ(ep->controlRead(buf, n), usbdrvOK);
  EXPECT_EQ(n, 2u);
  // The version arrives low byte first: 0x35 and 0x00 give 53.
  EXPECT_EQ(buf[0] | (buf[1] << 8), 53);
}

// ---- device layer

TEST_F(SimCamera, EnableOpensOnceAndUnknownSerialIsNotFound) {
  zo::CZoUsb& usb = open();
  EXPECT_TRUE(usb.is_open());
  EXPECT_EQ(usb.firmwareVersion(), 53);
  // Enabling an open device answers -1 but leaves it open; only enable(0) closes it.
  EXPECT_EQ(usb.enable(1), -1);
  EXPECT_TRUE(usb.is_open());
  EXPECT_EQ(usb.enable(0), 0);
  EXPECT_FALSE(usb.is_open());

  zo::CZoUsb stranger(nullptr, nullptr, "NOSUCHCAM", 1000);
  EXPECT_EQ(stranger.enable(1), -2);
  EXPECT_THROW(stranger.enable(0), zo::EDeviceNotOpen);
  uint8_t id = 0;
  EXPECT_THROW(stranger.get_devid(id), zo::EDeviceNotOpen);
}

TEST_F(SimCamera, SensorRegistersThroughEightBitSubAddressesAndTheirBounds) {
  zo::CZoUsb& usb = open();
  // Sensor registers travel high byte first, so 0x01, 0x40 is stored as 0x0140, or 320.
  const uint8_t value[2] = {0x01, 0x40};
  usb.i2c_write_subaddr(sim::usb2::kI2cSensor, sim::usb2::kRegWindowWidth, 8, value, 2);
  EXPECT_EQ(m_cam->SensorRegister(sim::usb2::kRegWindowWidth), 0x0140);
  ASSERT_FALSE(m_cam->SensorWriteLog().empty());
  EXPECT_EQ(m_cam->SensorWriteLog().back().reg, sim::usb2::kRegWindowWidth);
  uint8_t back[2] = {};
  usb.i2c_read_subaddr(sim::usb2::kI2cSensor, sim::usb2::kRegWindowWidth, 8, back, 2);
  EXPECT_EQ(back[0], 0x01);
  EXPECT_EQ(back[1], 0x40);

  uint8_t buf[17] = {};
  // Sixteen bytes from 0xF0 end at 0xFF, the last 8-bit sub-address. A seventeenth would be at
  // 0x100, which is the inclusive end that the message below names.
  EXPECT_NO_THROW(usb.i2c_read_subaddr(sim::usb2::kI2cSensor, 0xF0, 8, buf, 16));
  try {
    usb.i2c_read_subaddr(sim::usb2::kI2cSensor, 0xF0, 8, buf, 17);
    ADD_FAILURE() << "no exception";
  } catch (const zo::EI2CSubAddressOutOfBounds& e) {
    EXPECT_NE(e.message().find("from 0x00f0 to 0x0100"), std::string::npos) << e.message();
  }
  // The boot EEPROM takes only 16-bit sub-addresses, refused before any request.
  size_t writes = m_cam->EepromWrites();
  EXPECT_THROW(usb.i2c_read_subaddr(0xA3, 0, 8, buf, 1), zo::EI2CSubAddressOutOfBounds);
  EXPECT_THROW(usb.i2c_write_subaddr(0xA2, 0, 8, buf, 1), zo::EI2CSubAddressOutOfBounds);
  EXPECT_EQ(m_cam->EepromWrites(), writes);
  // A device that does not answer.
  EXPECT_THROW(usb.i2c_write(0x44, 0, buf, 1), zo::EI2CAccessFailed);
  EXPECT_EQ(usb.i2c_geterr(), 1);
}

TEST_F(SimCamera, SixteenBitSubAddressReadAdvancesPerByte) {
  zo::CZoUsb& usb = open();
  m_cam->SetEeprom(7000, {0x10, 0x20, 0x30, 0x40});
  // The four stored values differ, so a read stuck at 7000 would show as 0x10 four times.
  uint8_t buf[4] = {};
  usb.i2c_read_subaddr(0xA6, 7000, 16, buf, 4);  // a 16-bit device besides the boot EEPROM's own address
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
}

TEST_F(SimCamera, WriteEepromAcceptsOnlyTheProductionArea) {
  zo::CZoUsb& usb = open();
  uint8_t block[30] = {};
  size_t writes = m_cam->EepromWrites();
  // Each refused call differs from the accepted one at the end in one argument: the start is 8131
  // instead of 8130, or the second argument is 29 instead of 30. Neither may reach the EEPROM,
  // hence the unchanged write count.
  EXPECT_EQ(usb.write_eeprom(8131, 30, block, 30), -3);
  EXPECT_EQ(usb.write_eeprom(8130, 29, block, 30), -4);
  EXPECT_EQ(m_cam->EepromWrites(), writes);
  EXPECT_EQ(usb.write_eeprom(8130, 30, block, 30), 0);
}

// One EEPROM size with the answer expected from get_eeprom_size() and the byte expected at 8190
// afterwards. Codes 1 to 3 are the doublings of 8192: 8192 << 3 is 65536. The 8192 case expects
// 0xFF, the same value as the unsized mark.
struct SizeCase {
  size_t eepromSize;
  int answer;
  uint8_t code;
};

class EepromSizeProbe : public SimCamera, public testing::WithParamInterface<SizeCase> {
 protected:
  void SetUp() override {
    // Has to precede the base SetUp(); set later, the size would miss whatever is built there from
    // m_config.
    m_config.eepromSize = GetParam().eepromSize;
    SimCamera::SetUp();
  }
};

TEST_P(EepromSizeProbe, ProbesUnsizedEepromStoresTheCodeAndRestoresEveryProbedByte) {
  m_cam->SetEeprom(8190, {0xFF});  // never sized
  m_cam->SetEeprom(8189, {0x5A});
  zo::CZoUsb& usb = open();
  // Taken after open(), so that only changes made by the probe count.
  const std::vector<uint8_t> before = m_cam->Eeprom();
  EXPECT_EQ(usb.get_eeprom_size(), GetParam().answer);
  std::vector<uint8_t> after = m_cam->Eeprom();
  EXPECT_EQ(after[8190], GetParam().code);
  // The code byte is the one permitted change. With it put back, comparing the whole contents
  // covers every other address.
  after[8190] = before[8190];
  EXPECT_EQ(after, before) << "the probe left a changed byte behind";
  EXPECT_EQ(usb.get_eeprom_size(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EepromSizeProbe,
                         testing::Values(SizeCase{8192, 8192, 0xFF}, SizeCase{16384, 16384, 1},
                                         SizeCase{32768, 32768, 2}, SizeCase{65536, 65536, 3}));

class OldFirmware : public SimCamera {
 protected:
  void SetUp() override {
    m_firmware = 35;
    SimCamera::SetUp();
  }
};

TEST_F(OldFirmware, GatedRequestsAreNotSentBelowTheirVersion) {
  zo::CZoUsb& usb = open();
  // The failure is armed for many requests, so the clean result below shows that nothing was sent,
  // not that a retry got through.
  m_cam->SetFailControlRequest(0xBA, 100);  // a request would fail
  EXPECT_EQ(usb.i2c_geterr(), 0);
  m_cam->SetFailControlRequest(0xBC, 100);
  EXPECT_NO_THROW(usb.set_pwr(1));
}

TEST_F(SimCamera, SnapAndFlushIsBoundedAndNeedsAnOpenDevice) {
  zo::CZoUsb& usb = open();
  m_cam->SetBusyPolls(3);
  EXPECT_EQ(usb.snap_and_flush(2), 0);
  EXPECT_EQ(m_cam->Snaps(), 2);
  // With -1 the busy state does not run out as it does after 3 polls, so the call has to give up
  // with an exception instead of polling forever.
  m_cam->SetBusyPolls(-1);
  EXPECT_THROW(usb.snap_and_flush(1), zo::EGeneralFX2Failure);
  usb.enable(0);
  EXPECT_THROW(usb.snap_and_flush(1), zo::EDeviceNotOpen);
}

// Counts removal hooks and answers them with keep: 0 lets the device close, 1 keeps it open. The
// counter is atomic because the hook can run on the PnP thread while the test reads it.
struct KeepOpen : zo::CIDrvZoUsb {
  int DeviceRemoveHook(int) override {
    ++calls;
    return keep;
  }
  std::atomic<int> calls{0};
  int keep = 0;
};

TEST_F(SimCamera, UnplugClosesThroughThePnpThreadAndReplugReopens) {
  KeepOpen& hooks = ownHooks(std::make_unique<KeepOpen>());
  zo::CZoUsb& usb = open(&hooks);
  ASSERT_TRUE(usb.is_open());
  m_cam->Unplug();
  ASSERT_TRUE(usb2test::waitUntil([&] { return !usb.is_open(); }));
  // The hook's answer decides whether the device closes, so its call is already counted once
  // is_open() turns false.
  EXPECT_EQ(hooks.calls, 1);
  m_cam->PlugIn();
  usb2test::enumerate();  // the camera's interface index may have changed
  ASSERT_TRUE(usb2test::waitUntil([&] { return usb.is_open(); }));
}

TEST_F(SimCamera, RemovalForAnotherHandleIsIgnoredAndAHookMayKeepTheDeviceOpen) {
  KeepOpen& hooks = ownHooks(std::make_unique<KeepOpen>());
  hooks.keep = 1;
  zo::CZoUsb& usb = open(&hooks);
  // Both removals return 0, so only the hook count and is_open() tell an ignored handle from a
  // removal that the hook declined.
  EXPECT_EQ(usb.OnDeviceRemoval(0xDEAD), 0);
  EXPECT_EQ(hooks.calls, 0);
  EXPECT_TRUE(usb.is_open());
  EXPECT_EQ(usb.OnDeviceRemoval(usb.usbDevice()->getHandle()->id()), 0);
  EXPECT_EQ(hooks.calls, 1);
  EXPECT_TRUE(usb.is_open());
}

}  // namespace
