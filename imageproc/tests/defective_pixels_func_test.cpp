// Defective-pixel front end: its features, the shared list and how it follows the settings, the
// stored calibration data and the device, detection and replacement through requests.
#include "imageproc/defective_pixels_func.h"

#include <algorithm>
#include <string>
#include <vector>

#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "driver_unit_fixture.h"
#include "imageproc/calibration_data.h"
#include "imageproc/request_format_state.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::imageproc_test {
namespace {

using Ints = std::vector<int32_t>;

// A device that may keep a list of defective pixels.
struct DeviceList {
  // Decides whether the device offers its list at all; while false, reading answers -2127 and the
  // method features stay hidden.
  bool readable = false;
  Ints x, y;
  // The test with 1500 device pixels leaves this at 1024, so the raised maximum there comes from
  // the length of the list.
  int maxCount = 1024;
};

// Keeps a reference to the fixture's list, so the list has to outlive the driver.
class ListDevice : public CDeviceFuncObj {
 public:
  ListDevice(DriverServices* driver, DeviceList& list) : CDeviceFuncObj(driver), m_list(list) {}
  int Execute(CProcHead* request) override { return m_pSucc ? m_pSucc->Execute(request) : 0; }
  CFuncObjData* CreateData() override { return new CDeviceFuncData; }
  int GetRawFormat(int) override { return 1; }
  bool IsDefectivePixelReadSupported() override { return m_list.readable; }
  // Appends to the vectors and leaves what they already hold. The two lists are passed on as they
  // are, even with different lengths, so that a test can offer a mismatched pair.
  int ReadDefectivePixelDataFromDevice(std::vector<int32_t>& x, std::vector<int32_t>& y) override {
    if (!m_list.readable) return -2127;
    x.insert(x.end(), m_list.x.begin(), m_list.x.end());
    y.insert(y.end(), m_list.y.begin(), m_list.y.end());
    return 0;
  }
  int GetDefectivePixelMaxCount(int* count) override {
    *count = m_list.maxCount;
    return 0;
  }

 private:
  DeviceList& m_list;
};

// Builds by hand a driver around ListDevice: the processing chain first, then the requests, the
// lists and the setting "Base" that the front end's features live in.
class ListDriver : public CDriver {
 public:
  ListDriver(DeviceBase& base, DeviceList& list) : CDriver(&base) {
    CreateProcessingChain(new ListDevice(this, list), 0);
    CreateDefRequest();
    CreateImagingSubsystemLists(4, -1);
    CreateSetting("Base", "");
    UpdateRequestArray();
    RegisterSystemSettingsHandler();
  }
  // The worker is stopped here, while the whole object still exists, and not left to run into the
  // destruction of the base class.
  ~ListDriver() override { StopWorkerThread(); }
};

// A failed read is reported by the expectation and then yields 0, as out starts zeroed.
int32_t Param(HOBJ h, int id) {
  UParam out{};
  EXPECT_EQ(zoCompGetParam(h, id, nullptr, 0, &out, 1, 0), 0);
  return out.value.intVal;
}

class DefectivePixelsTest : public unit::DriverUnitTest {
 protected:
  // The factory must be registered before the driver is created, because the constructor builds
  // the chain. A test that wants a device list fills m_deviceList before this call.
  void Open() {
    SetFrontEndFactory(foiDefectivePixels, &CreateDefectivePixelsFunc);
    m_listDriver = std::make_unique<ListDriver>(*m_device, m_deviceList);
    m_front = static_cast<CDefectivePixelsFunc*>(m_listDriver->GetFuncObj(foiDefectivePixels));
    ASSERT_NE(m_front, nullptr);
    // Ends the chain at this element, so Execute shows its effect alone.
    m_front->SetSuccessor(nullptr);
    m_request = m_listDriver->GetRequest(0);
    m_request->BindRequestControl(ComponentRef(m_listDriver->GetRequestControlContainer()).firstChild());
  }
  void TearDown() override {
    // Needs the request, so it has to come before the driver is destroyed.
    if (m_request) ForgetFormatState(*m_request);
    m_listDriver.reset();
    SetFrontEndFactory(foiDefectivePixels, nullptr);
    unit::DriverUnitTest::TearDown();
  }
  // A handle carries the list in its upper 16 bits and the slot in the lower 16. A content list of
  // 0x00120000 and slot 3, for example, give 0x00120003.
  static HOBJ Entry(HOBJ listComponent, unsigned int slot) {
    return HOBJ((uint32_t(ComponentRef(listComponent).contentList()) & 0xFFFF0000u) | slot);
  }
  // Entry 3 of the default setting, then entry 2 within it; the first test confirms by name that
  // this is the right list.
  HOBJ List() const { return Entry(Entry(m_listDriver->GetDefaultSetting(), 3), 2); }
  ComponentRef At(unsigned int slot) const { return ComponentRef(Entry(List(), slot)); }
  Ints Values(unsigned int slot) const {
    Ints v;
    for (int i = 0, n = Param(At(slot).handle(), cpValCount); i < n; ++i) v.push_back(At(slot).readI(i));
    return v;
  }
  // Writes value by value, so the change handling of the feature runs after each one. An index
  // beyond the end lengthens the list, but nothing here shortens it: a longer list keeps its tail.
  void SetValues(unsigned int slot, const Ints& values) {
    for (size_t i = 0; i < values.size(); ++i) At(slot).writeI(values[i], int(i));
  }
  // Writing X already brings Y to the same length with zeros; writing Y then fills in the real
  // values.
  void SetList(const Ints& x, const Ints& y) {
    SetValues(dpsOffsetX, x);
    SetValues(dpsOffsetY, y);
  }
  // Changes the number of values directly, without writing a value.
  void SetCount(unsigned int slot, int count) {
    UParam in{};
    in.type = ptInt;
    in.value.intVal = count;
    ASSERT_EQ(zoCompSetParam(At(slot).handle(), cpValCount, &in, 1, 1), 0);
  }
  // A Mono8 image of width x height filled with fill; returns it as the request's current image.
  CImageLayout2D& Image(int width, int height, uint8_t fill) {
    m_request->RefreshFromRequestControl();
    // Starts from an empty format state, so nothing prepared for an earlier image carries over to
    // this one.
    FormatStateOf(*m_request) = RequestFormatState{};
    // The request gets only a pointer, so the fixture keeps the image alive. Holding it by
    // unique_ptr keeps its address, and the returned reference, valid when the vector grows.
    m_images.push_back(std::make_unique<CImageLayout2D>(ibpfMono8));
    CImageLayout2D& image = *m_images.back();
    m_listDriver->InstallBuffer(&image, ibpfMono8, width, height, 0, 0, 0, 0, true);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) Pixel(image, x, y) = fill;
    m_request->SetCurrentImageLayout(&image);
    return image;
  }
  // Steps by the line pitch, since a line in the buffer may be longer than the image is wide.
  static uint8_t& Pixel(CImageLayout2D& image, int x, int y) {
    return image.GetDataPointer()[y * image.GetLinePitch(0) + x];
  }
  // Changes to the features reach the front end in Prepare, so it runs before each Execute.
  void Run() {
    ASSERT_EQ(m_front->Prepare(m_request), 0);
    ASSERT_EQ(m_front->Execute(m_request), 0);
  }

  DeviceList m_deviceList;
  std::unique_ptr<ListDriver> m_listDriver;
  CDefectivePixelsFunc* m_front = nullptr;
  CProcHead* m_request = nullptr;
  std::vector<std::unique_ptr<CImageLayout2D>> m_images;
};

TEST_F(DefectivePixelsTest, FeaturesStandWithTheirDefaultsAndLimits) {
  Open();
  EXPECT_EQ(ComponentRef(List()).name(), "DefectivePixelsFilter");
  const struct {
    unsigned int slot;
    const char* name;
    int32_t value, minimum, maximum;
  } features[] = {{dpsLeakyPixelDeviation, "LeakyPixelDeviation_ADCLimit", 50, 0, 255},
                  {dpsColdPixelDeviation, "ColdPixelDeviation_pc", 15, 0, 100},
                  {dpsMaxDetectionCount, "DefectivePixelsMaxDetectionCount", 1024, 256, 65536},
                  {dpsFound, "DefectivePixelsFound", 0, 0, 2147483647}};
  for (const auto& f : features) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(At(f.slot).name(), f.name);
    EXPECT_EQ(At(f.slot).readI(), f.value);
    EXPECT_EQ(At(f.slot).readI(plMinValue), f.minimum);
    EXPECT_EQ(At(f.slot).readI(plMaxValue), f.maximum);
  }
  EXPECT_EQ(At(dpsMode).readS(), "Off");
  EXPECT_NO_THROW(At(dpsMode).writeS("Replace 3x3 Filtered Data Averaged"));
  // The mode can be written by its text and read back as the number behind it.
  EXPECT_EQ(At(dpsMode).readI(), 8);
  EXPECT_EQ(At(dpsOffsetX).name(), "DefectivePixelOffsetX");
  EXPECT_EQ(Values(dpsOffsetX), Ints{0});  // one value 0 and no pixel found: no list
  EXPECT_EQ(At(dpsColdPixelDeviation).readS(), "15 %");
  EXPECT_EQ(unit::FlagsOf(At(dpsFound).handle()) & cfWriteAccess, 0);
  EXPECT_EQ(At(dpsReadFromDevice).name(), "DefectivePixelReadFromDevice@i");
  EXPECT_NE(unit::FlagsOf(At(dpsReadFromDevice).handle()) & cfInvisible, 0);  // the device keeps no list
  EXPECT_NE(unit::FlagsOf(At(dpsWriteToDevice).handle()) & cfInvisible, 0);
}

TEST_F(DefectivePixelsTest, EditingOneCoordinateListResizesTheOther) {
  Open();
  // Y had one value and is filled up with 0, so that each X keeps a partner. The count of found
  // pixels follows the common length.
  SetValues(dpsOffsetX, {3, 4});
  EXPECT_EQ(Values(dpsOffsetY), (Ints{0, 0}));
  EXPECT_EQ(At(dpsFound).readI(), 2);
  // The same in the other direction: X gets a third value 0, while its 3 and 4 stay.
  SetValues(dpsOffsetY, {1, 1, 7});
  EXPECT_EQ(Values(dpsOffsetX), (Ints{3, 4, 0}));
  EXPECT_EQ(At(dpsFound).readI(), 3);
}

TEST_F(DefectivePixelsTest, ThreeByOneAverageReplacesNeighbouringListedPixels) {
  Open();
  // Two listed pixels side by side, so each has one neighbour that is itself defective.
  SetList({3, 4}, {1, 1});
  At(dpsMode).writeS("Replace 3x1 average");
  CImageLayout2D& image = Image(8, 3, 60);
  Pixel(image, 2, 1) = 100;
  Pixel(image, 5, 1) = 20;
  Run();
  // The listed neighbour is left out, so pixel 3 takes the 100 to its left and pixel 4 the 20 to
  // its right. Averaging both sides would have given (100 + 60) / 2 = 80 and (60 + 20) / 2 = 40.
  EXPECT_EQ(Pixel(image, 3, 1), 100);
  EXPECT_EQ(Pixel(image, 4, 1), 20);
  EXPECT_EQ(m_front->GetXList(), (Ints{3, 4}));
  At(dpsMode).writeS("Off");
  // With the mode off the list stays, but the pixel must keep the value written here.
  Pixel(image, 3, 1) = 1;
  Run();
  EXPECT_EQ(Pixel(image, 3, 1), 1);
}

TEST_F(DefectivePixelsTest, DetectionSwitchesToMedianAndWritesTheFoundPixels) {
  Open();
  At(dpsMode).writeS("Calibrate cold pixel");
  CImageLayout2D& image = Image(16, 16, 100);
  // One pixel at 10 among pixels at 100 is much darker than the default cold deviation of 15 %
  // allows.
  Pixel(image, 5, 7) = 10;
  // Prepare and Execute are called apart here, because the mode changes in between. Prepare
  // already moves the feature on to replacement, yet this request still detects; that way one
  // calibration covers one image.
  ASSERT_EQ(m_front->Prepare(m_request), 0);
  EXPECT_EQ(At(dpsMode).readS(), "Replace 3x3 median");
  ASSERT_EQ(m_front->Execute(m_request), 0);
  EXPECT_EQ(Values(dpsOffsetX), Ints{5});
  EXPECT_EQ(Values(dpsOffsetY), Ints{7});
  EXPECT_EQ(At(dpsFound).readI(), 1);
  Run();  // the next request replaces
  // The neighbours are all 100, so their median is 100 too.
  EXPECT_EQ(Pixel(image, 5, 7), 100);
}

TEST_F(DefectivePixelsTest, ResetEmptiesTheListAndLeavesOnePairZero) {
  Open();
  SetList({3, 4}, {1, 1});
  At(dpsMode).writeS("Replace 3x1 average");
  Image(8, 3, 60);
  // A run brings the coordinates from the setting into the shared list; without it the reset would
  // have nothing to empty there.
  Run();
  ASSERT_EQ(m_front->GetXList().size(), 2u);
  // The reset happens during this write, without a request, and the mode then returns to 0.
  At(dpsMode).writeS("Reset Calibration Data");
  EXPECT_EQ(At(dpsMode).readI(), 0);
  EXPECT_EQ(At(dpsFound).readI(), 0);
  EXPECT_EQ(Values(dpsOffsetX), Ints{0});
  EXPECT_EQ(Values(dpsOffsetY), Ints{0});
  EXPECT_TRUE(m_front->GetXList().empty());
  // Replacing once more shows that the remaining pair (0, 0) is read as "no list" and not as a
  // defect in the top left corner.
  At(dpsMode).writeS("Replace 3x1 average");
  Image(8, 3, 60);
  Run();
  EXPECT_TRUE(m_front->GetXList().empty());
}

TEST_F(DefectivePixelsTest, LoweringTheMaximumCutsListsAndPropertiesRaisingKeepsThem) {
  Open();
  std::vector<int32_t> x(300), y(300);
  // X runs from 0 to 299 and Y stays 0, so all 300 pairs differ.
  for (int i = 0; i < 300; ++i) x[size_t(i)] = i;
  SetList(x, y);
  At(dpsMode).writeS("Replace 3x1 average");
  // Only columns 0 to 3 lie inside this image, but the list keeps its entries outside it as well.
  Image(4, 1, 0);
  Run();
  ASSERT_EQ(m_front->GetXList().size(), 300u);
  At(dpsMaxDetectionCount).writeI(2000);
  EXPECT_EQ(m_front->GetXList().size(), 300u);
  // 256 is the smallest value the feature takes. The cut reaches the shared list and the
  // coordinate features at once, without another request.
  At(dpsMaxDetectionCount).writeI(256);
  EXPECT_EQ(m_front->GetXList().size(), 256u);
  EXPECT_EQ(m_front->GetYList().size(), 256u);
  EXPECT_EQ(Values(dpsOffsetX).size(), 256u);
  EXPECT_EQ(Values(dpsOffsetY).size(), 256u);
  EXPECT_EQ(m_front->GetMaxDetectionCount(), 256u);
}

// Lists that do not pair up are never used as pixels.
TEST_F(DefectivePixelsTest, CoordinateListsOfDifferentLengthsAreRefused) {
  Open();
  SetList({3, 4}, {1, 1});
  {
    // Suppresses the change callback of X, which would otherwise resize Y to match. Only so can
    // the lists end up with 5 and 2 values.
    UParam quiet{};
    quiet.type = ptInt;
    quiet.value.intVal = 1;
    ASSERT_EQ(zoCompSetParam(At(dpsOffsetX).handle(), cpCallbackMethodSuppressed, &quiet, 1, 1), 0);
    SetCount(dpsOffsetX, 5);
  }
  At(dpsMode).writeS("Replace 3x1 average");
  CImageLayout2D& image = Image(8, 3, 60);
  // Listed as defective, with 60 on both sides: had the pair of lists been used, this 1 would have
  // become 60.
  Pixel(image, 3, 1) = 1;
  Run();
  EXPECT_TRUE(m_front->GetXList().empty());
  EXPECT_TRUE(m_front->GetYList().empty());
  EXPECT_EQ(Pixel(image, 3, 1), 1);
  m_front->Update();  // the base setting's lists are not merged either
  EXPECT_TRUE(m_front->GetXList().empty());
}

TEST_F(DefectivePixelsTest, UpdateMergesSettingAndStoredDataButNotASinglePairZero) {
  Open();
  // Stored data: two pixels (3, 1) and (4, 1), 12-bit packed.
  const uint32_t words[2] = {3u | (1u << 12) | (4u << 24), (4u >> 8) | (1u << 4)};
  std::vector<uint8_t> payload = {12, 0, 4, 0};
  payload.resize(16, 0);
  // Each pixel takes 24 bits, X in the lower 12 and Y in the upper 12. The second X therefore
  // spans both words: its low 8 bits lie at the top of the first, its high 4 bits at the bottom of
  // the second, followed by Y from bit 4. The words are stored low byte first.
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) payload.push_back(uint8_t(w >> (8 * i)));
  payload.resize(payload.size() + 4, 0);
  const std::vector<uint8_t> block =
      BuildCalibrationBlock(kCorrectionTag16Bit, payload.data(), payload.size());
  m_listDriver->WriteCalibrationData(0, block.data(), block.size());
  // A single pair (0, 0) is the empty form of the list, so the merge must yield the two stored
  // pixels only.
  SetList({0}, {0});
  m_front->Update();
  EXPECT_EQ(m_front->GetXList(), (Ints{3, 4}));
  EXPECT_EQ(m_front->GetYList(), (Ints{1, 1}));
  EXPECT_EQ(Values(dpsOffsetX), (Ints{3, 4}));
  EXPECT_EQ(At(dpsFound).readI(), 2);
  // (3, 1) and (4, 1) are already known and must not appear twice. (0, 5) is new and counts,
  // although its X is 0. The result is ordered by line, so it comes last.
  SetList({0, 3, 4}, {5, 1, 1});
  m_front->Update();
  EXPECT_EQ(m_front->GetXList(), (Ints{3, 4, 0}));
  EXPECT_EQ(m_front->GetYList(), (Ints{1, 1, 5}));
}

TEST_F(DefectivePixelsTest, DeviceListRaisesTheMaximumAndMergesWithoutDuplicates) {
  m_deviceList.readable = true;
  // More pixels than the default maximum of 1024, with X falling and Y cycling through 0, 1, 2.
  // They are all different but arrive unsorted.
  for (int i = 0; i < 1500; ++i) {
    m_deviceList.x.push_back(1499 - i);
    m_deviceList.y.push_back(i % 3);
  }
  Open();
  EXPECT_EQ(unit::FlagsOf(At(dpsReadFromDevice).handle()) & cfInvisible, 0);
  int64_t result = -1;
  // Goes through the method feature as a client would. The call reports its own success, and the
  // answer of the method comes separately in result.
  ASSERT_EQ(zoMethCall(At(dpsReadFromDevice).handle(), nullptr, 0, &result, 0), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(m_front->GetXList().size(), 1500u);
  // The maximum is raised to the length of the device's list, so none of its pixels is cut off.
  EXPECT_EQ(At(dpsMaxDetectionCount).readI(), 1500);
  EXPECT_EQ(m_front->GetMaxDetectionCount(), 1500u);
  EXPECT_EQ(Values(dpsOffsetX).size(), 1500u);
  // Working on one copy makes sure that both iterators belong to the same vector.
  const Ints y = m_front->GetYList();
  EXPECT_TRUE(std::is_sorted(y.begin(), y.end()));
  // Reading the same list again adds nothing, since each pixel is already there.
  EXPECT_EQ(m_front->ReadFromDevice(At(dpsReadFromDevice).handle()), 0);
  EXPECT_EQ(m_front->GetXList().size(), 1500u);
}

TEST_F(DefectivePixelsTest, DeviceListsOfDifferentLengthsAreNotMerged) {
  m_deviceList.readable = true;
  m_deviceList.x = {1, 2};
  m_deviceList.y = {1};
  Open();
  // Without a partner the second X is no pixel, so the whole list is refused rather than cut to
  // the shorter length.
  EXPECT_EQ(m_front->ReadFromDevice(At(dpsReadFromDevice).handle()), -2122);
  EXPECT_TRUE(m_front->GetXList().empty());
}

TEST_F(DefectivePixelsTest, UpdateTurnsReplacementOnForNewDevicePixels) {
  m_deviceList.readable = true;
  m_deviceList.x = {7};
  m_deviceList.y = {2};
  Open();
  // Opening the driver alone leaves the mode off, although the device has a pixel to offer.
  EXPECT_EQ(At(dpsMode).readI(), 0);
  // The update reads the device's list and, having found a new pixel, chooses the median
  // replacement and writes the coordinates to the setting.
  m_listDriver->UpdateFuncObjects();
  EXPECT_EQ(At(dpsMode).readS(), "Replace 3x3 median");
  EXPECT_EQ(Values(dpsOffsetX), Ints{7});
}

TEST_F(DefectivePixelsTest, MethodsAnswerNotAvailableWithoutDeviceSupport) {
  Open();
  // Both methods are called directly, as their features are hidden for this device. The code is
  // the one ListDevice gives for an unsupported read.
  EXPECT_EQ(m_front->ReadFromDevice(At(dpsReadFromDevice).handle()), -2127);
  EXPECT_EQ(m_front->WriteToDevice(At(dpsWriteToDevice).handle()), -2127);
}

}  // namespace
}  // namespace zo::imageproc_test
