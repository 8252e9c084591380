// A driver object whose device reports a chosen raw format, for tests of single front ends.
#pragma once

#include <memory>

#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "driver_unit_fixture.h"
#include "imageproc/request_format_state.h"

namespace zo::imageproc_test {

// The chain head; captures nothing, the tests set the images.
class RawFormatDevice : public CDeviceFuncObj {
 public:
  explicit RawFormatDevice(DriverServices* driver) : CDeviceFuncObj(driver) {}
  int Execute(CProcHead* request) override { return m_pSucc ? m_pSucc->Execute(request) : 0; }
  CFuncObjData* CreateData() override { return new CDeviceFuncData; }
  int GetRawFormat(int) override { return rawFormat; }
  int rawFormat = 1;
};

class FrontEndDriver : public CDriver {
 public:
  FrontEndDriver(DeviceBase& device, int rawFormat);
  ~FrontEndDriver() override;
  RawFormatDevice* device;
};

// Opens a driver with the front end of one chain position made by factory; the worker is not started.
class FrontEndTest : public unit::DriverUnitTest {
 protected:
  void OpenWith(int32_t position, FrontEndFactory factory, int rawFormat = 1);
  void TearDown() override;

  // Entry slot of the base setting's "ImageProcessing" list.
  HOBJ Feature(unsigned int slot) const;
  // Entry slot of the list behind listComponent.
  static HOBJ Entry(HOBJ listComponent, unsigned int slot);
  static bool Hidden(HOBJ component);
  // A request bound to the base setting, with a fresh format state.
  // The format state stands in for what the elements in front of this one hand over; what a real
  // device's preparation hands over is tried end to end in tests/integration (device_formats_test).
  CProcHead& Request(int currentFormat, int destinationFormat, std::vector<int32_t> accepted = {});
  RequestFormatState& State() { return FormatStateOf(*m_request); }
  // An image with a buffer, made the request's current layout.
  CImageLayout2D& Image(int format, int width, int height, int parity = 0);

  std::unique_ptr<FrontEndDriver> m_frontEndDriver;
  CFuncObj* m_front = nullptr;
  int32_t m_position = -1;
  CProcHead* m_request = nullptr;
  std::vector<std::unique_ptr<CImageLayout2D>> m_images;
};

}  // namespace zo::imageproc_test
