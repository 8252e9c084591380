// A device manager session for tests over the public interface: DMR_Init before each test, the opened
// device (m_drv, m_dev) closed and DMR_Close after it, devices found by serial.
#pragma once

#include <gtest/gtest.h>

#include "devhub/devhub.h"
#include "objmodel/objmodel.h"

namespace zotest {

// The handle of the component at path below list; a failed look-up fails the test.
inline HOBJ handleIn(HOBJ list, const char* path) {
  HOBJ h = -1;
  EXPECT_EQ(OBJ_GetHandle(list, path, &h), 0) << path;
  return h;
}

// An integer property's value; a failed read fails the test.
inline int readI(HOBJ h, int index = 0) {
  int value = -1;
  EXPECT_EQ(OBJ_GetI(h, &value, index), 0);
  return value;
}

class DevhubSession : public testing::Test {
 protected:
  void SetUp() override {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  }
  void TearDown() override {
    if (m_drv != -1) {
      EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    }
    EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  }
  static HDEV device(const char* serial) {
    HDEV dev = -1;
    EXPECT_EQ(DMR_GetDevice(&dev, dmdsmSerial, serial, 0, '\x01'), DMR_NO_ERROR) << serial;
    return dev;
  }
  // Opens the device with this serial and finds its "Base" setting, which setting() reads below.
  void openWithSettings(const char* serial) {
    ASSERT_EQ(DMR_GetDevice(&m_dev, dmdsmSerial, serial, 0, '\x01'), DMR_NO_ERROR) << serial;
    ASSERT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR) << serial;
    ASSERT_EQ(DMR_FindList(m_drv, "Base", dmltSetting, 0, &m_base), DMR_NO_ERROR);
  }
  HOBJ setting(const char* path) { return handleIn(m_base, path); }

  HDEV m_dev = -1;
  HDRV m_drv = -1;
  HLIST m_base = -1;
};

}  // namespace zotest
