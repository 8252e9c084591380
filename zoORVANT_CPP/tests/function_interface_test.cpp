// The function interface over the virtual device: request cache, buffer layout, acquisition, settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_tree.h"
#include "virtual_device_fixture.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zoORVANT::duzudav::test {
namespace {

using FunctionInterfaceTest = VirtualDevice;

TEST_F(FunctionInterfaceTest, CachesOneRequestPerEntry) {
  // Closed first, so that the check after the construction shows that FunctionInterface opens the
  // device itself.
  m_device->close();
  const FunctionInterface fi(m_device);
  EXPECT_TRUE(m_device->isOpen());
  EXPECT_EQ(fi.getRequestCount(), 4u);
  EXPECT_EQ(fi.requestCount().read(), 4);
  Request* first = fi.getRequest(0);
  // The same pointer must come back, as callers may keep it and compare it between calls.
  EXPECT_EQ(fi.getRequest(0), first);
  EXPECT_EQ(first->getListName(), "Entry 0");
  EXPECT_EQ(fi.getRequest(3)->getListName(), "Entry 3");
  EXPECT_TRUE(fi.isRequestNrValid(3));
  EXPECT_FALSE(fi.isRequestNrValid(4));
  EXPECT_FALSE(fi.isRequestNrValid(-1));
  // With four requests the valid numbers are 0 to 3. The layout request has the number -1, yet
  // getRequest does not hand it out.
  for (int nr : {4, -1}) {
    try {
      fi.getRequest(nr);
      FAIL() << "request " << nr << " was handed out";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
  }
}

TEST_F(FunctionInterfaceTest, FollowsTheDriversRequestCount) {
  const FunctionInterface fi(m_device);
  fi.requestCount().write(2);
  fi.updateRequests();
  EXPECT_EQ(fi.getRequestCount(), 2u);
  // This time updateRequests is not called. The validity check and the count must follow the
  // driver's new value by themselves.
  fi.requestCount().write(6);
  EXPECT_TRUE(fi.isRequestNrValid(5));
  EXPECT_EQ(fi.getRequestCount(), 6u);
  for (int nr = 0; nr < 6; ++nr) {
    const Request* request = fi.getRequest(nr);
    EXPECT_EQ(request->getListName(), "Entry " + std::to_string(nr));
    // The requests added by growing from 2 to 6 must be fully bound, not just counted.
    EXPECT_TRUE(request->width.isValid()) << nr;
  }
}

TEST_F(FunctionInterfaceTest, AcquiresTenImagesWithTheirInformation) {
  FunctionInterface fi(m_device);
  const int start = fi.acquisitionStart();
  // A device without this feature is no error, so its code is accepted as well as success.
  EXPECT_TRUE(start == DMR_NO_ERROR || start == DMR_FEATURE_NOT_AVAILABLE) << start;
  // Starts below every valid frame number, so even a first frame numbered 0 passes the check for
  // growing numbers.
  int64_t lastFrame = -1;
  for (int i = 0; i < 10; ++i) {
    const CapturedImage image = capture(fi);
    EXPECT_GT(image.frameNr, lastFrame);
    lastFrame = image.frameNr;
    EXPECT_EQ(image.format, ibpfMono8);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    // Mono8 takes one byte per pixel, which makes 307200 bytes the least that can hold 640 by 480.
    EXPECT_GE(image.size, 640 * 480);
    EXPECT_EQ(image.data.size(), std::size_t(image.size));
  }
  const int stop = fi.acquisitionStop();
  EXPECT_TRUE(stop == DMR_NO_ERROR || stop == DMR_FEATURE_NOT_AVAILABLE) << stop;
  // No request is outstanding after the ten captures, so the wait has nothing to return. Request
  // numbers start at 0, which leaves the negative values for error codes.
  EXPECT_LT(fi.imageRequestWaitFor(0), 0);
}

TEST_F(FunctionInterfaceTest, QueriesTheCaptureBufferLayout) {
  const FunctionInterface fi(m_device);
  ImageRequestControl control(m_device, "Base");
  // Kept for comparison, since a layout query must leave the caller's request mode as it found it.
  const int mode = control.mode.read();
  Request* layout = nullptr;
  int alignment = 0;
  ASSERT_EQ(fi.queryCaptureBufferLayout(control, &layout, &alignment), DMR_NO_ERROR);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->getNumber(), -1);
  EXPECT_EQ(layout->width.read(), 640);
  EXPECT_EQ(layout->height.read(), 480);
  EXPECT_EQ(alignment, 4096);
  EXPECT_EQ(control.mode.read(), mode);

  // Now the control is already in the layout mode before the call, and it must still be in it
  // afterwards. The null pointer shows that the alignment is an optional result.
  control.mode.write(ircmUpdateBufferLayout);
  EXPECT_EQ(fi.queryCaptureBufferLayout(control, &layout, nullptr), DMR_NO_ERROR);
  EXPECT_EQ(control.mode.read(), ircmUpdateBufferLayout);

  // Reset so that the 4096 below can only come from this call, which in turn leaves out the
  // request.
  alignment = 0;
  EXPECT_EQ(fi.queryCaptureBufferLayout(control, nullptr, &alignment), DMR_NO_ERROR);
  EXPECT_EQ(alignment, 4096);
}

// Records the numbers it was asked for.
class CountingFactory : public RequestFactory {
 public:
  Request* createRequest(Device* pDev, int requestNr) override {
    // The number is recorded before the null case is decided, so refused requests are counted too.
    numbers.push_back(requestNr);
    return returnNull ? nullptr : new Request(pDev, requestNr);
  }
  std::vector<int> numbers;
  bool returnNull = false;
};

TEST_F(FunctionInterfaceTest, RequestFactoryMakesEveryRequest) {
  CountingFactory factory;
  {
    const FunctionInterface fi(m_device, &factory);
    // Construction asks for each entry in rising order and then for -1, the layout request.
    EXPECT_EQ(factory.numbers, (std::vector<int>{0, 1, 2, 3, -1}));
    const FunctionInterface copy = fi;
    // A copy shares the request objects and does not ask the factory for new ones.
    EXPECT_EQ(copy.getRequest(2), fi.getRequest(2));
  }
  EXPECT_TRUE(m_device->isOpen());
  // A factory that gives null makes the construction itself fail, so no FunctionInterface with
  // missing requests comes into being.
  factory.returnNull = true;
  EXPECT_THROW(FunctionInterface fi(m_device, &factory), EDeviceManager);
}

TEST_F(FunctionInterfaceTest, RebuildsARequestThatLostItsImageWidth) {
  CountingFactory factory;
  const FunctionInterface fi(m_device, &factory);
  const Request* second = fi.getRequest(1);
  // Takes the width out of the driver's tree behind the cached request, which is left with a dead
  // handle.
  TestTree::remove(second->width.hObj());
  factory.numbers.clear();
  const Request* rebuilt = fi.getRequest(1);
  EXPECT_NE(rebuilt, second);
  // The width is still missing in the tree, so each access to entry 1 builds the request again.
  // That gives two factory calls for the two accesses, recorded as {1, 1}.
  EXPECT_NE(fi.getRequest(1), rebuilt);
  EXPECT_EQ(factory.numbers, (std::vector<int>{1, 1}));
  EXPECT_EQ(fi.getRequest(1)->getListName(), "Entry 1");
  factory.numbers.clear();
  // Entry 0 still has its width, so it comes from the cache and the factory is not asked.
  fi.getRequest(0);
  EXPECT_TRUE(factory.numbers.empty());
}

TEST_F(FunctionInterfaceTest, OlderDriverHasNoBufferLayoutQuery) {
  // Removed before the FunctionInterface is built, which then finds a driver without a layout
  // request.
  TestTree::remove(DeviceComponentLocator(m_device, dmltInfo).findComponent("CurrentRequestLayout"));
  const FunctionInterface fi(m_device);
  const ImageRequestControl control(m_device, "Base");
  const int mode = control.mode.read();
  Request* layout = nullptr;
  // An unlikely start value that shows the results are left untouched when the query is refused.
  int alignment = -7;
  EXPECT_EQ(fi.queryCaptureBufferLayout(control, &layout, &alignment), DMR_NEWER_LIBRARY_REQUIRED);
  EXPECT_EQ(layout, nullptr);
  EXPECT_EQ(alignment, -7);
  EXPECT_EQ(control.mode.read(), mode);
}

TEST_F(FunctionInterfaceTest, UpdatesTheSettingNamesAndPassesSettingCodesOn) {
  const FunctionInterface fi(m_device);
  EXPECT_EQ(fi.updateSettingsList(), (std::vector<std::string>{"Base"}));
  HOBJ created = INVALID_ID;
  ASSERT_EQ(DMR_CreateSetting(m_device->driverHandle(), "Second", "Base", &created), DMR_NO_ERROR);
  // The setting was created past this object through the C interface, so the names must be read
  // from the driver again on each call.
  EXPECT_EQ(fi.updateSettingsList(), (std::vector<std::string>{"Base", "Second"}));
  // Saving a setting of the virtual device takes seconds; loading one that was never saved shows
  // that the device manager's code comes back unchanged.
  EXPECT_EQ(fi.loadSetting("NeverSaved"), -2025);
}

}  // namespace
}  // namespace zoORVANT::duzudav::test
