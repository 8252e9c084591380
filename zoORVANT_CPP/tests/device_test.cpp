// The device manager, devices and requests against the virtual devices.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zoORVANT::duzudav {
namespace {

// An image comes within milliseconds; the bound is generous so that a busy machine never looks like a fault.
constexpr int kWaitMs = 60000;

// googletest builds a new fixture object for each test, so no test sees the DeviceManager of
// another one.
class VirtualDevices : public testing::Test {
 protected:
  DeviceManager manager;

  Device* first() {
    // ADD_FAILURE records the failure but does not leave the test, so a null pointer still reaches
    // the caller. Each test therefore checks the result with ASSERT_NE before it uses the device.
    Device* device = manager.findDeviceBySerial("VD000001");
    if (!device) ADD_FAILURE() << "the virtual device VD000001 is not listed";
    return device;
  }
  // The number of a finished request.
  int acquire(Device* device) {
    // EXPECT is used here because the ASSERT macros return without a value and would not compile
    // in a function that returns int. The device must be open, as both calls need its driver
    // handle.
    EXPECT_EQ(DMR_ImageRequestSingle(device->driverHandle(), 0, nullptr), DMR_NO_ERROR);
    // Stays -1 if the wait writes no number, which the caller can tell from a real request by
    // checking for at least 0.
    int nr = -1;
    EXPECT_EQ(DMR_ImageRequestWaitFor(device->driverHandle(), kWaitMs, 0, &nr), DMR_NO_ERROR);
    return nr;
  }
};

TEST_F(VirtualDevices, ListsDevicesWithTheirEntryProperties) {
  const unsigned int count = manager.deviceCount();
  ASSERT_GE(count, 2u);
  // Asking a second time must not change the count, since the loop below relies on it as its
  // bound.
  EXPECT_EQ(manager.deviceCount(), count);
  // A set drops duplicates, so it reaches the size of the count only if every index gives a
  // different device handle.
  std::set<HOBJ> handles;
  for (unsigned int i = 0; i < count; ++i) handles.insert(manager.getDevice(i)->deviceHandle());
  EXPECT_EQ(handles.size(), count);
  try {
    // The count itself is the first index that is out of range: with two devices, 0 and 1 are
    // valid and 2 must throw.
    manager.getDevice(count);
    FAIL() << "an index past the end gave a device";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid vector subscript");
  }

  Device* device = first();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->serial.read(), "VD000001");
  EXPECT_EQ(device->product.read(), "VirtualDevice");
  EXPECT_EQ(device->deviceModelName.read(), "VirtualDevice");
  EXPECT_EQ(device->family.read(), "simcam");
  EXPECT_EQ(device->deviceFamilyName.read(), "simcam");
  EXPECT_EQ(device->firmwareVersion.read(), 666);
  EXPECT_EQ(device->state.read(), dsPresent);
  // The pattern fits more than one serial number, and the first device in list order wins. Handles
  // are compared, so the test does not depend on both calls giving the same Device object.
  EXPECT_EQ(manager.findDeviceBySerial("VD0000*")->deviceHandle(), manager.getDevice(0)->deviceHandle());
  // A search without a match is reported by a null pointer, not by an exception.
  EXPECT_EQ(manager.findDeviceBySerial("NO-SUCH-DEVICE"), nullptr);
}

TEST_F(VirtualDevices, OpensAndClosesDevices) {
  Device* device = first();
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->isOpen());
  // The driver handle exists only while the device is open. Before opening and after closing it
  // reads INVALID_ID.
  EXPECT_EQ(device->driverHandle(), INVALID_ID);
  device->open();
  EXPECT_TRUE(device->isOpen());
  const HOBJ hDrv = device->driverHandle();
  EXPECT_NE(hDrv, INVALID_ID);
  device->open();  // already open: nothing changes
  // A second open must keep the handle, otherwise handles handed out earlier would no longer match
  // the device.
  EXPECT_EQ(device->driverHandle(), hDrv);
  {
    const Device copy = *device;  // destroying a copy neither closes nor frees the shared record
  }
  EXPECT_TRUE(device->isOpen());
  device->close();
  EXPECT_FALSE(device->isOpen());
  EXPECT_EQ(device->driverHandle(), INVALID_ID);

  // A locator opens the device.
  DeviceComponentLocator locator(device, dmltSetting, "Base");
  // The device was closed just above, so only the locator's construction can have opened it.
  EXPECT_TRUE(device->isOpen());
  EXPECT_EQ(Component(locator.searchbase()).name(), "Base");
  // An unknown setting name does not throw. The locator is still built and shows the failure
  // through its search base, which callers have to check.
  EXPECT_EQ(DeviceComponentLocator(device, dmltSetting, "NoSuchSetting").searchbase(), INVALID_ID);
  device->close();
}

TEST_F(VirtualDevices, InterfaceLayoutAndUserData) {
  Device* device = first();
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->userData.isAvailable());
  // The layout property is optional. Where it is missing, validation accepts the requested layout
  // and there is nothing more to compare, so the test ends here.
  if (!device->interfaceLayout.isValid()) {
    EXPECT_NO_THROW(device->validateInterfaceLayout(dilGenICam));
    return;
  }
  const TDeviceInterfaceLayout current = device->interfaceLayout.read();
  EXPECT_NO_THROW(device->validateInterfaceLayout(current));
  // Picks a layout that surely differs from the current one: dilGenICam turns into
  // dilDeviceSpecific, and anything else turns into dilGenICam.
  const TDeviceInterfaceLayout other = current == dilGenICam ? dilDeviceSpecific : dilGenICam;
  try {
    device->validateInterfaceLayout(other);
    FAIL() << "another layout was accepted";
  } catch (const EDeviceManager& e) {
    EXPECT_EQ(e.getErrorCode(), -2108);
    // rfind with position 0 can only match at the very start, so this is a prefix test. The
    // message may go on with details that are not pinned down here.
    EXPECT_EQ(
        e.getErrorString().rfind("The current interface layout does not support the current operation", 0),
        0u);
  }
}

TEST_F(VirtualDevices, TypedAccessorsChangeSettingsWithinLimitsAndDictionaries) {
  Device* device = first();
  ASSERT_NE(device, nullptr);
  DeviceComponentLocator camera(device, dmltSetting, "Base");
  // Moves the search base from the setting "Base" down to its list "Camera", so the three names
  // below are looked up from there.
  camera.bindSearchBase(camera.searchbase(), "Camera");
  PropertyI frameDelay;
  PropertyF gain;
  PropertyI testMode;
  ASSERT_TRUE(camera.bindComponent(frameDelay, "FrameDelay_us"));
  ASSERT_TRUE(camera.bindComponent(gain, "Gain_dB"));
  ASSERT_TRUE(camera.bindComponent(testMode, "TestMode"));

  ASSERT_TRUE(frameDelay.hasMinValue());
  // One below the minimum is the closest integer outside the range. supportsValue answers the
  // question without writing, while write throws for the same value.
  EXPECT_FALSE(supportsValue(frameDelay, frameDelay.getMinValue() - 1));
  EXPECT_THROW(frameDelay.write(frameDelay.getMinValue() - 1), EProperty);
  frameDelay.write(frameDelay.getMinValue());
  EXPECT_EQ(frameDelay.read(), frameDelay.getMinValue());

  ASSERT_TRUE(gain.hasMaxValue());
  // For a floating-point property the limit is overstepped by a clear 1.0, so rounding cannot
  // bring the value back into range.
  EXPECT_THROW(gain.write(gain.getMaxValue() + 1.0), EProperty);
  gain.write(gain.getMinValue());
  EXPECT_DOUBLE_EQ(gain.read(), gain.getMinValue());

  std::vector<std::pair<std::string, int>> modes;
  testMode.getTranslationDict(modes);
  // Two entries are needed because modes[1] is written and modes[0] serves as another supported
  // value. ASSERT stops the test before a short vector is indexed.
  ASSERT_GE(modes.size(), 2u);
  // Each dictionary entry pairs a text with its number. Writing the text of entry 1 must make read
  // give that entry's number and readS give the same text back.
  testMode.writeS(modes[1].first);
  EXPECT_EQ(testMode.read(), modes[1].second);
  EXPECT_EQ(testMode.readS(), modes[1].first);
  EXPECT_TRUE(supportsValue(testMode, modes[0].second));
  // For a property with a dictionary, a number that is not among the entries is unsupported.
  EXPECT_FALSE(supportsValue(testMode, -12345));
  device->close();
}

// A value that is none of a dictionary's texts names where the property is and what it takes.
TEST_F(VirtualDevices, InvalidChoiceNamesThePathAndTheValidValues) {
  Device* device = first();
  ASSERT_NE(device, nullptr);
  device->open();
  const ImageDestination destination(device, "Base");
  ASSERT_TRUE(destination.pixelFormat.isValid());
  try {
    destination.pixelFormat.writeS("Mono9");
    FAIL() << "Mono9 was taken";
  } catch (const EInvalidValue& e) {
    const std::string text = e.getErrorString();
    EXPECT_EQ(text.rfind("Invalid value for property 'PixelFormat'(Mono9) (property '", 0), 0u) << text;
    // Only the end of the path is compared, so whatever stands before "/Base" may differ.
    EXPECT_NE(text.find("/Base/ImageDestination/PixelFormat'; valid values: "), std::string::npos) << text;
    // Searching with the leading comma and blank makes sure the name is an entry of its own in the
    // list, and not part of a longer name. It also means neither may be the first entry.
    for (const char* name : {"Mono8", "RGB888Packed"})
      EXPECT_NE(text.find(std::string(", ") + name), std::string::npos) << name << " in " << text;
  }
  device->close();
}

TEST_F(VirtualDevices, RequestsDescribeTheirImages) {
  Device* device = first();
  ASSERT_NE(device, nullptr);
  device->open();
  const int nr = acquire(device);
  // acquire gives -1 if the wait failed, and -1 is itself accepted by Request as the number of the
  // current layout. Without this check the test would go on with the wrong list.
  ASSERT_GE(nr, 0);
  const Request request(device, nr);
  EXPECT_EQ(request.getNumber(), nr);
  EXPECT_EQ(request.getListName(), "Entry " + std::to_string(nr));
  EXPECT_EQ(request.result.read(), rrOK);
  // The request's enumerations carry the drivers' values under names a program compares with.
  EXPECT_EQ(request.result.readS(), "OK");
  EXPECT_EQ(request.state.read(), rsReady);
  EXPECT_EQ(request.memoryMode.read(), rimmAuto);
  ASSERT_TRUE(request.width.isValid());
  const int width = request.width.read();
  const int height = request.height.read();
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_EQ(request.pixelFormat.read(), ibpfMono8);
  EXPECT_NE(request.data.read(), nullptr);
  // The buffer may be larger than the image but never smaller: a pitch of 640 bytes and 480 lines
  // need at least 307200 bytes.
  EXPECT_GE(request.size.read(), request.linePitch.read() * height);
  EXPECT_GE(request.channelCount.read(), 1);
  EXPECT_TRUE(request.frameID.isValid());
  EXPECT_TRUE(request.getInfoIterator().isValid());
  // No chunk data has been added to this request, so the collection is empty and the timestamp
  // below stays unbound.
  EXPECT_TRUE(request.getChunkCounters().empty());
  EXPECT_FALSE(request.chunkTimestamp.isValid());
  // The description a program wraps (in a cv::Mat, say) is the request's image, without a copy.
  const ImageBuffer* desc = request.getImageBufferDesc().getBuffer();
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->vpData, request.data.read());
  EXPECT_EQ(desc->iWidth, width);
  EXPECT_EQ(desc->iHeight, height);
  EXPECT_EQ(desc->iSize, request.size.read());
  EXPECT_EQ(desc->pixelFormat, ibpfMono8);
  EXPECT_EQ(desc->iBytesPerPixel, 1);
  // ASSERT is needed here, as the next line reads element 0 of the channel array.
  ASSERT_EQ(desc->iChannelCount, 1);
  EXPECT_EQ(desc->pChannels[0].iLinePitch, request.linePitch.read());
  EXPECT_FALSE(request.getImageBufferDesc().ownsBuffer());

  // Unlocking comes after the last look at the image, because from then on the driver may reuse
  // the request's buffer.
  EXPECT_EQ(DMR_ImageRequestUnlock(device->driverHandle(), nr), DMR_NO_ERROR);

  // The number -1 stands for no entry of the request list. It binds to "CurrentRequestLayout"
  // instead, so it has no list name but does have image properties.
  const Request layout(device, -1);
  EXPECT_EQ(layout.getListName(), "");
  EXPECT_EQ(Component(layout.getRequestList()).name(), "CurrentRequestLayout");
  EXPECT_TRUE(layout.width.isValid());
  EXPECT_TRUE(layout.pixelFormat.isValid());
  EXPECT_THROW(Request(device, 100000), OrvantDuzudavException);
  device->close();
}

// Below the request's "Info": chunk gains, timers and counters, some nested, one of the wrong type.
void addChunkData(HOBJ hInfo) {
  constexpr int kRW = 0x3;
  zo::ComponentRef chunks = zo::ComponentRef(hInfo).createList("ChunkData", 0, kRW);
  chunks.registerProperty("ChunkTimestamp", vtInt64, kRW).writeI64(77);
  chunks.createList("GainAll", 0, kRW).registerProperty("ChunkGain", vtDouble, kRW).writeF(1.5);
  chunks.createList("Other", 0, kRW).registerProperty("ChunkGain", vtDouble, kRW).writeF(2.5);
  // "Outer" has no chunk feature of its own, so the values below it are found only if the search
  // goes down two levels. Its "GainAll" repeats a list name used above, which tests how the index
  // treats duplicates.
  zo::ComponentRef outer = chunks.createList("Outer", 0, kRW);
  outer.createList("Inner", 0, kRW).registerProperty("ChunkCounter", vtInt64, kRW).writeI64(5);
  outer.createList("GainAll", 0, kRW).registerProperty("ChunkGain", vtDouble, kRW).writeF(3.5);
  chunks.registerProperty("ChunkCounterValue", vtInt, kRW).writeI(6);  // 32-bit: not a counter
  chunks.registerProperty("ChunkTimer", vtDouble, kRW).writeF(0.25);
}

// Chunk features of GenICam devices are collected by name below the request's "Info/ChunkData".
TEST_F(VirtualDevices, ChunkFeaturesAreCollectedDepthFirst) {
  Device* device = first();
  ASSERT_NE(device, nullptr);
  device->open();
  // The entry is looked up by name, without an image having been acquired. The chunk data is added
  // before the Request is made, so it is there whether the features are collected at construction
  // or later.
  HLIST hRequest = INVALID_ID;
  ASSERT_EQ(DMR_FindList(device->driverHandle(), "Entry 0", dmltRequests, 0, &hRequest), DMR_NO_ERROR);
  HOBJ hInfo = INVALID_ID;
  ASSERT_EQ(OBJ_GetHandleEx(hRequest, "Info", &hInfo, 12, 0), 0);
  try {
    addChunkData(hInfo);
  } catch (const zo::Ezo& e) {
    FAIL() << "cannot build the chunk data: " << e.message();
  }
  const Request request(device, 0);
  EXPECT_EQ(request.chunkTimestamp.read(), 77);
  // The depth-first order is 1.5 from "GainAll", 2.5 from "Other" and 3.5 from "Outer/GainAll".
  ASSERT_EQ(request.getChunkGains().size(), 3u);
  // The key is the list's name without a leading "Gain", and the value is the position in the gain
  // vector. "GainAll" becomes "All" at 0, while "Other" has no such prefix and stays as it is at
  // 1. The second "GainAll" would give "All" again, and the first position is kept.
  const std::map<std::string, int> expected{{"All", 0}, {"Other", 1}};
  EXPECT_EQ(request.getChunkGainIndex(), expected);
  EXPECT_DOUBLE_EQ(request.getChunkGains()[0]->read(), 1.5);
  EXPECT_DOUBLE_EQ(request.getChunkGains()[2]->read(), 3.5);
  // Only the 64-bit value 5 from "Outer/Inner" counts. The 6 directly below "ChunkData" is left
  // out.
  ASSERT_EQ(request.getChunkCounters().size(), 1u);
  EXPECT_EQ(request.getChunkCounters()[0]->read(), 5);
  ASSERT_EQ(request.getChunkTimers().size(), 1u);
  EXPECT_DOUBLE_EQ(request.getChunkTimers()[0]->read(), 0.25);
  device->close();
}

}  // namespace
}  // namespace zoORVANT::duzudav
