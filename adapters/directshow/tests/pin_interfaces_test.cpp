// The pin's control interfaces over devhub and the virtual device: gain through the video proc
// amp, the refusals of missing features, the pin category and the filter's own property set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capfilter/capfilter.h"
#include "source_filter.h"

using namespace platform;

namespace {

constexpr const char* kSerial = "VD000001";
constexpr CLSID kSlot0{0x3923A640, 0xBBFD, 0x4DDC, {0x9F, 0xE0, 0xD4, 0xC6, 0xE0, 0xBC, 0x53, 0xCA}};

// Releases the interface at the end of the scope, also when an ASSERT leaves the test early. It
// must not be copied, as both copies would release the one reference.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  // The query writes straight into p and nothing held before is released, so a Ref serves for one
  // query.
  void** out() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
};

// Works on the C++ objects behind the interfaces: the filter is created directly rather than
// through a registered class, which gives the tests the pin and its capture device to compare
// with.
class PinInterfaces : public testing::Test {
 protected:
  void SetUp() override {
    // Starts as a failure, so that S_OK below proves CreateInstance set it.
    HRESULT hr = E_FAIL;
    m_filter = CSourceOrvantDuzudav::CreateInstance(nullptr, &hr, kSlot0, kSerial);
    ASSERT_NE(m_filter, nullptr);
    ASSERT_EQ(hr, S_OK);
    // The test's one reference, given back in TearDown. The pin is reached through the filter and
    // gets no reference here, so m_pin is good only while the filter lives.
    m_filter->NonDelegatingAddRef();
    m_pin = m_filter->pin();
  }
  void TearDown() override {
    if (m_filter) m_filter->NonDelegatingRelease();
  }
  // Reads the gain from the device's own property, past the interface under test, so a wrong
  // conversion there cannot hide itself.
  double gain_dB() {
    zoORVANT::duzudav::PropertyF gain;
    EXPECT_TRUE(zoORVANT::duzudav::DeviceComponentLocator(m_pin->captureDevice()->device(),
                                                          zoORVANT::duzudav::dmltSetting, "Base")
                    .bindComponent(gain, "Gain_dB"));
    return gain.read();
  }
  // The record carries the path in and the answer out. It starts zeroed, so a refused read can be
  // recognised by a value of 0 as well as by hr.
  PropertyDescriptor readValue(const char* path, HRESULT* hr) {
    PropertyDescriptor r{};
    r.name = path;
    uint32_t returned = 0;
    Ref<IKsPropertySet> set;
    EXPECT_EQ(m_pin->NonDelegatingQueryInterface(IID_IKsPropertySet, set.out()), S_OK);
    *hr = set->Get(PROPSETID_OrvantDuzudav, psiReadValue, nullptr, 0, &r, sizeof r, &returned);
    return r;
  }

  CSourceOrvantDuzudav* m_filter = nullptr;
  CSourceStreamOrvantDuzudav* m_pin = nullptr;
};

TEST_F(PinInterfaces, GainGoesThroughTheVideoProcAmpInThousandthsOfADecibel) {
  Ref<IAMVideoProcAmp> procAmp;
  ASSERT_EQ(m_filter->NonDelegatingQueryInterface(IID_IAMVideoProcAmp, procAmp.out()), S_OK);
  int32_t min = 0, max = 0, step = 0, def = 0, caps = 0;
  ASSERT_EQ(procAmp->GetRange(VideoProcAmp_Gain, &min, &max, &step, &def, &caps), S_OK);
  // The device's range of -12 to 12 dB times 1000; the step of 250 is 0.25 dB.
  EXPECT_EQ(min, -12000);
  EXPECT_EQ(max, 12000);
  EXPECT_EQ(step, 250);
  EXPECT_EQ(caps, Flags_Manual);  // the device has no automatic gain

  EXPECT_EQ(procAmp->Set(VideoProcAmp_Gain, 6000, Flags_Manual), S_OK);
  EXPECT_DOUBLE_EQ(gain_dB(), 6.0);
  int32_t value = 0, flags = 0;
  EXPECT_EQ(procAmp->Get(VideoProcAmp_Gain, &value, &flags), S_OK);
  EXPECT_EQ(value, 6000);
  EXPECT_EQ(flags, Flags_Manual);

  // Automatic on a device without it: the value is written, the mode refused.
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Gain, -3000, Flags_Auto), E_INVALIDARG);
  EXPECT_DOUBLE_EQ(gain_dB(), -3.0);
}

// The cases round the base-two logarithm of the seconds away from zero: 10000 microseconds are
// 0.01 s with a logarithm of about -6.64, which gives -7, and 3 s with about 1.58 gives 2. Zero
// has no logarithm and gets -20, the same as one microsecond.
TEST(ExposureConversion, MicrosecondsBecomePowersOfTwoInSeconds) {
  const struct {
    double us;
    int32_t exponent;
  } cases[] = {{0.0, -20}, {1.0, -20}, {7812.0, -8}, {7812.5, -7}, {10000.0, -7}, {1000000.0, 0}, {3000000.0, 2}};
  for (const auto& c : cases) EXPECT_EQ(COrvantDuzudavDevice::ExposureToDirectShow(c.us), c.exponent) << c.us;
  // The way back is a plain power of two, so a round trip need not return the same time: 10000
  // becomes -7 and then 7812.5, and 3 s comes back as 4 s.
  EXPECT_DOUBLE_EQ(COrvantDuzudavDevice::ExposureFromDirectShow(-7), 7812.5);
  EXPECT_DOUBLE_EQ(COrvantDuzudavDevice::ExposureFromDirectShow(2), 4000000.0);
}

TEST_F(PinInterfaces, MissingFeaturesAreRefusedWithTheirCodes) {
  Ref<IAMVideoProcAmp> procAmp;
  ASSERT_EQ(m_pin->NonDelegatingQueryInterface(IID_IAMVideoProcAmp, procAmp.out()), S_OK);
  int32_t value = 0, flags = 0;
  EXPECT_EQ(procAmp->Get(VideoProcAmp_Brightness, &value, &flags), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Brightness, 0, Flags_Manual), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(procAmp->Get(5 /* sharpness */, &value, &flags), E_PROP_ID_UNSUPPORTED);

  Ref<IAMCameraControl> camera;
  ASSERT_EQ(m_filter->NonDelegatingQueryInterface(IID_IAMCameraControl, camera.out()), S_OK);
  // Exposure is a property the control knows but this device lacks; pan is one the control does
  // not handle. Hence the two different codes.
  EXPECT_EQ(camera->Get(CameraControl_Exposure, &value, &flags), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(camera->Get(0 /* pan */, &value, &flags), E_NOTIMPL);

  Ref<IAMDroppedFrames> dropped;
  ASSERT_EQ(m_pin->NonDelegatingQueryInterface(IID_IAMDroppedFrames, dropped.out()), S_OK);
  EXPECT_EQ(dropped->GetDroppedInfo(0, nullptr, nullptr), E_NOTIMPL);
}

TEST_F(PinInterfaces, ReportsTheCapturePinCategoryAndItsPropertyPage) {
  Ref<IKsPropertySet> set;
  ASSERT_EQ(m_pin->NonDelegatingQueryInterface(IID_IKsPropertySet, set.out()), S_OK);
  uint32_t support = 0;
  EXPECT_EQ(set->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
  // 1 means that the property can be read, 3 that it can be read and written.
  EXPECT_EQ(support, 1u);
  // The filter's own set answers for any id, even one it does not use such as 77; an unknown id is
  // refused later, by Get.
  EXPECT_EQ(set->QuerySupported(PROPSETID_OrvantDuzudav, 77, &support), S_OK);
  EXPECT_EQ(support, 3u);
  EXPECT_EQ(set->QuerySupported(IID_IUnknown, 0, &support), E_PROP_SET_UNSUPPORTED);

  GUID category{};
  uint32_t returned = 0;
  // Eight bytes cannot hold a GUID of 16, so the call fails instead of returning part of it.
  EXPECT_EQ(set->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 8, &returned), E_UNEXPECTED);
  EXPECT_EQ(set->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &returned),
            S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(set->Get(AMPROPSETID_Pin, 1, nullptr, 0, &category, sizeof category, &returned), E_PROP_ID_UNSUPPORTED);

  Ref<ISpecifyPropertyPages> pages;
  ASSERT_EQ(m_pin->NonDelegatingQueryInterface(IID_ISpecifyPropertyPages, pages.out()), S_OK);
  CAUUID ids;
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  ASSERT_EQ(ids.cElems, 1u);
  EXPECT_EQ(ids.pElems[0], CLSID_OrvantDuzudavPropertyPage);
  CoTaskMemFree(ids.pElems);
}

TEST_F(PinInterfaces, OwnPropertySetListsReadsAndWritesPropertiesByPath) {
  Ref<IKsPropertySet> set;
  ASSERT_EQ(m_pin->NonDelegatingQueryInterface(IID_IKsPropertySet, set.out()), S_OK);

  // Room for two records: at most two come back.
  PropertyDescriptor two[2]{};
  uint32_t returned = 0;
  ASSERT_EQ(set->Get(PROPSETID_OrvantDuzudav, psiEnumerate, nullptr, 0, two, sizeof two, &returned), S_OK);
  EXPECT_EQ(returned, sizeof two);

  // All of them: info, statistics and the setting's own properties without a prefix.
  const auto& map = m_pin->captureDevice()->properties();
  // One record for each entry of the map is enough room; the vector is then cut down to the number
  // of records that came back.
  std::vector<PropertyDescriptor> all(map.size());
  ASSERT_EQ(set->Get(PROPSETID_OrvantDuzudav, psiEnumerate, nullptr, 0, all.data(),
                     uint32_t(all.size() * sizeof(PropertyDescriptor)), &returned),
            S_OK);
  all.resize(returned / sizeof(PropertyDescriptor));
  bool sawInfo = false, sawStatistics = false, sawGain = false, sawTestMode = false;
  for (const PropertyDescriptor& r : all) {
    const std::string name = r.name;
    // A '!' must not appear in a name given to clients.
    EXPECT_EQ(name.find('!'), std::string::npos);
    if (name == "Info/DriverVersion") sawInfo = r.type == pdtString;
    if (name.rfind("Statistics/", 0) == 0) sawStatistics = true;
    // The gain may be listed with or without its Camera/ prefix, and its minimum is in dB here,
    // not in thousandths.
    if (name == "Camera/Gain_dB" || name == "Gain_dB") sawGain = r.type == pdtDouble && r.minimum.d == -12.0;
    if (name.size() >= 8 && name.compare(name.size() - 8, 8, "TestMode") == 0)
      sawTestMode = r.type == pdtValueNames && r.valueNameCount > 1;
  }
  EXPECT_TRUE(sawInfo);
  EXPECT_TRUE(sawStatistics);
  EXPECT_TRUE(sawGain);
  EXPECT_TRUE(sawTestMode);

  HRESULT hr = E_FAIL;
  PropertyDescriptor version = readValue("Info/DriverVersion", &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(std::string(version.value.text), m_pin->captureDevice()->properties().at("Info/DriverVersion")->property.readS());

  // Uses whichever of the two spellings this device has, since the path must match a key of the
  // map.
  const std::string gainPath = map.count("Camera/Gain_dB") ? "Camera/Gain_dB" : "Gain_dB";
  PropertyDescriptor gain{};
  gain.name = gainPath.c_str();
  gain.value.d = 2.5;
  ASSERT_EQ(set->Set(PROPSETID_OrvantDuzudav, psiWriteValue, nullptr, 0, &gain, sizeof gain), S_OK);
  EXPECT_DOUBLE_EQ(readValue(gainPath.c_str(), &hr).value.d, 2.5);

  // The failed read leaves the zeroed record's value as it was.
  EXPECT_EQ(readValue("No/Such/Property", &hr).value.i, 0);
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_EQ(set->Get(PROPSETID_OrvantDuzudav, 9, nullptr, 0, &gain, sizeof gain, &returned), E_PROP_ID_UNSUPPORTED);
}

TEST_F(PinInterfaces, ValueNamesComeInTextOrder) {
  const auto& map = m_pin->captureDevice()->properties();
  std::string testMode;
  // Compares the end of the key, so TestMode is found whatever prefix it has.
  for (const auto& [key, entry] : map)
    if (key.size() >= 8 && key.compare(key.size() - 8, 8, "TestMode") == 0) testMode = key;
  ASSERT_FALSE(testMode.empty());
  Ref<IKsPropertySet> set;
  ASSERT_EQ(m_pin->NonDelegatingQueryInterface(IID_IKsPropertySet, set.out()), S_OK);
  const std::size_t count = map.at(testMode)->valueNames.size();
  // The test supplies the array and the pin fills in the pointers; valueNameCount tells it how
  // many fit.
  std::vector<const char*> names(count, nullptr);
  PropertyDescriptor r{};
  r.name = testMode.c_str();
  r.valueNameCount = int32_t(count);
  r.valueNames = names.data();
  uint32_t returned = 0;
  ASSERT_EQ(set->Get(PROPSETID_OrvantDuzudav, psiValueNames, nullptr, 0, &r, sizeof r, &returned), S_OK);
  // The size is in bytes, not names: with 8-byte pointers, five names make 40.
  EXPECT_EQ(returned, count * sizeof(const char*));
  // Strictly rising, so a repeated name would fail as well.
  for (std::size_t i = 1; i < count; ++i) EXPECT_LT(std::string(names[i - 1]), std::string(names[i]));

  HRESULT hr = E_FAIL;
  const PropertyDescriptor current = readValue(testMode.c_str(), &hr);
  ASSERT_EQ(hr, S_OK);
  // The current value must be one of the names just listed.
  EXPECT_EQ(map.at(testMode)->valueNames.count(current.value.text), 1u);
}

TEST_F(PinInterfaces, CustomInterfaceLendsTheOpenDevice) {
  Ref<IOrvantDuzudav> custom;
  ASSERT_EQ(m_pin->NonDelegatingQueryInterface(IID_IOrvantDuzudav, custom.out()), S_OK);
  zoORVANT::duzudav::Device* device = nullptr;
  EXPECT_EQ(custom->GetDevice(&device), S_OK);
  EXPECT_EQ(device, m_pin->captureDevice()->device());
  EXPECT_EQ(custom->NotifySettingsChanged(), S_OK);
  // A null result pointer is accepted and still answered with S_OK.
  EXPECT_EQ(custom->GetDevice(nullptr), S_OK);
}

}  // namespace
