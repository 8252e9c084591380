// A driver object with a chosen set of format front ends and a trivial device, for front-end tests.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "driver_unit_fixture.h"
#include "imageproc/request_format_state.h"

namespace zo::format_test {

// The chain head: captures nothing; the tests set the request's format state and images.
class NullDevice : public CDeviceFuncObj {
 public:
  explicit NullDevice(DriverServices* driver) : CDeviceFuncObj(driver) {}
  int Prepare(CProcHead*) override { return prepareResult; }
  int Execute(CProcHead* request) override { return m_pSucc ? m_pSucc->Execute(request) : 0; }
  CFuncObjData* CreateData() override { return new CDeviceFuncData; }
  int GetRawFormat(int) override { return 1; }
  int prepareResult = 0;
};

class FormatDriver : public CDriver {
 public:
  explicit FormatDriver(DeviceBase& device);
  ~FormatDriver() override;
  NullDevice* device;
};

// Opens a driver whose chain holds the front ends of the given positions; the buffer element is
// cut off so that the tests see the request where the last front end leaves it.
class FormatFrontEndTest : public unit::DriverUnitTest {
 protected:
  void OpenWith(const std::map<int32_t, FrontEndFactory>& factories);
  void TearDown() override;

  CFuncObj* Front(int32_t position) const { return m_driverObject->GetFuncObj(position); }
  CFuncObj* Last() const { return m_last; }
  // Entry slot of the feature list at listIndex of the base setting's "ImageProcessing" list.
  HOBJ Feature(int listIndex, unsigned int slot) const;
  // Entry 0 of the base setting's "ImageDestination" list.
  HOBJ DestinationPixelFormat() const;
  static bool Hidden(HOBJ component);
  // The request bound to the base setting, with a fresh format state.
  // The format state stands in for what the elements in front of this one hand over; what a real
  // device's preparation hands over is tried end to end in tests/integration (device_formats_test).
  CProcHead& Request(int currentFormat, std::vector<int32_t> accepted = {});
  RequestFormatState& State() { return FormatStateOf(*m_request); }
  // An image with a buffer, made the request's current layout.
  CImageLayout2D& Image(int format, int width, int height);

  std::unique_ptr<FormatDriver> m_driverObject;
  std::vector<int32_t> m_positions;
  CFuncObj* m_last = nullptr;
  CProcHead* m_request = nullptr;
  std::vector<std::unique_ptr<CImageLayout2D>> m_images;
};

}  // namespace zo::format_test
