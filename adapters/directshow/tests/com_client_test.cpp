// A client that knows the capture filter only through COM: the installed headers zocom/com.h,
// zocom/dshow.h and capfilter/capfilter.h and libzocom.so. It creates a device slot's filter from its
// registered class, finds the output pin through IBaseFilter and IEnumPins, chooses the type with
// IAMStreamConfig::SetFormat, connects the pin to an input pin of its own (IPin, IMemInputPin) and
// checks the pixels it receives. Before it, an installer registers the server (DllRegisterServer)
// and the user saves the device's setting with a still test pattern, which the filter loads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "capfilter/capfilter.h"
#include "devhub/devhub.h"
#include "zocom/com.h"
#include "zocom/dshow.h"

using namespace platform;

namespace {

// Picks the slot among the devices the library reports, and is part of the name the setting is
// saved under.
constexpr const char* kSerial = "VD000001";

// The ramp of the test pattern "HorizontalMonoRamp" at column x: bars of 32 columns.
uint8_t Ramp(int x, int width) { return uint8_t((x - x % 32) * 256 / width); }

// The client's input pin: accepts one subtype and keeps a copy of the first frames it receives.
class SinkPin final : public IPin, public IMemInputPin {
 public:
  explicit SinkPin(const GUID& subtype) : m_subtype(subtype) {}

  // Both bases bring an IUnknown of their own. IID_IUnknown is answered with the IPin one each
  // time, because COM clients compare that pointer to tell whether two interfaces belong to one
  // object.
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin) {
      *ppv = static_cast<IPin*>(this);
    } else if (iid == IID_IMemInputPin) {
      *ppv = static_cast<IMemInputPin*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The count is kept just to be checked at the end of a test; reaching zero deletes nothing.
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override { return --m_refs; }  // lives on the test's stack

  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override {
    if (!pConnector || !pmt) return E_POINTER;
    // The length check protects the copy below, which reads a whole VIDEOINFOHEADER. A longer
    // format block is accepted and the part after the header ignored.
    if (pmt->majortype != MEDIATYPE_Video || pmt->subtype != m_subtype || pmt->formattype != FORMAT_VideoInfo ||
        !pmt->pbFormat || pmt->cbFormat < sizeof(VIDEOINFOHEADER))
      return VFW_E_TYPE_NOT_ACCEPTED;
    std::memcpy(&m_format, pmt->pbFormat, sizeof m_format);
    // A bare pointer without AddRef: the test itself holds the output pin for as long as the two
    // are connected.
    m_connector = pConnector;
    return S_OK;
  }
  HRESULT Disconnect() override {
    m_connector = nullptr;
    return S_OK;
  }
  HRESULT ConnectedTo(IPin** ppPin) override {
    *ppPin = m_connector;
    return m_connector ? S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override {
    *pPinDir = PINDIR_INPUT;
    return S_OK;
  }
  HRESULT QueryId(wchar_t**) override { return E_NOTIMPL; }
  // Agrees to any type; the choice is made in ReceiveConnection, so that is where an output pin
  // meets the refusal.
  HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT EnumMediaTypes(IUnknown**) override { return E_NOTIMPL; }
  HRESULT QueryInternalConnections(IPin**, uint32_t*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(int64_t, int64_t, double) override { return S_OK; }

  // With no allocator offered here and the one named to NotifyAllocator accepted, providing the
  // sample memory is left to the output pin.
  HRESULT GetAllocator(IMemAllocator**) override { return E_NOTIMPL; }
  HRESULT NotifyAllocator(IMemAllocator*, int32_t) override { return S_OK; }
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  // The pixels are copied because no reference to the sample is kept, so its memory may be reused
  // once this call returns.
  HRESULT Receive(IMediaSample* sample) override {
    uint8_t* data = nullptr;
    if (!sample || sample->GetPointer(&data) != S_OK) return E_POINTER;
    int64_t start = 0, end = 0;
    const std::lock_guard lock(m_lock);
    // A sample without a time still counts as a frame, so m_starts can be shorter than m_frames.
    if (sample->GetTime(&start, &end) == S_OK) m_starts.push_back(start);
    m_frames.emplace_back(data, data + sample->GetActualDataLength());
    m_received.notify_all();
    // The first two frames return S_OK and the third S_FALSE, which asks the sender to stop. A
    // frame sent after that would still be stored, so m_frames may hold more than three.
    return m_frames.size() < 3 ? S_OK : S_FALSE;  // three frames are enough
  }
  HRESULT ReceiveMultiple(IMediaSample**, int32_t, int32_t*) override { return E_NOTIMPL; }
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

  // The condition is tested before the first wait, so frames that came before the call count too.
  // After two minutes without enough frames it returns false instead of hanging the test run.
  bool waitForFrames(std::size_t n) {
    std::unique_lock lock(m_lock);
    return m_received.wait_for(lock, std::chrono::seconds(120), [&] { return m_frames.size() >= n; });
  }

  GUID m_subtype;
  VIDEOINFOHEADER m_format{};
  IPin* m_connector = nullptr;
  // Starts at 1 for the test's own hold. A value of 1 after disconnecting therefore shows that the
  // filter has released as many references as it took.
  uint32_t m_refs = 1;
  std::mutex m_lock;  // guards m_frames, m_starts
  std::condition_variable m_received;
  std::vector<std::vector<uint8_t>> m_frames;
  std::vector<int64_t> m_starts;
};

// The format block is an allocation of its own, so it and pUnk must go before the structure that
// holds their pointers. Anything still needed from the type has to be copied out first.
void FreeType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  zoCoTaskMemFree(type->pbFormat);
  if (type->pUnk) type->pUnk->Release();
  zoCoTaskMemFree(type);
}

// Stays -1 until SetUpTestSuite finds the virtual device. The tests check it first, since
// SlotClassId needs a real slot number.
int g_slot = -1;
std::string g_root;

// The registration and the saved setting are made once and shared by the tests of the suite. The
// parameter is a GetStreamCaps position, 1 or 3.
class ComClient : public testing::TestWithParam<int> {
 protected:
  // The installer's and the user's part, before any client runs.
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the six X's in place.
    char dir[] = "/tmp/capfilter-com-client-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    g_root = dir;
    // Set before the library is loaded and registered, so that both already see the test's own
    // directory.
    setenv("ZO_REGISTRY_ROOT", dir, 1);
    // RTLD_LOCAL keeps the library's symbols away from libraries loaded later; the test fetches
    // the three entry points it needs by name.
    void* library = dlopen(std::getenv("ZO_CAPFILTER_LIBRARY"), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    auto deviceCount = reinterpret_cast<int (*)(int*)>(dlsym(library, "KPF_GetDeviceCount"));
    auto deviceInfo = reinterpret_cast<int (*)(int, int, char*, unsigned*, int*)>(dlsym(library, "KPF_GetDeviceInfo"));
    ASSERT_TRUE(registerServer && deviceCount && deviceInfo);
    ASSERT_EQ(registerServer(), S_OK);
    int count = 0;
    ASSERT_EQ(deviceCount(&count), 0);
    // Ends at the first match, as g_slot is then no longer negative.
    for (int n = 0; n < count && g_slot < 0; ++n) {
      char serial[64] = {};
      // Passed by pointer as the room in the buffer, so it is set afresh for each device in case
      // the call changes it.
      unsigned length = sizeof serial;
      if (deviceInfo(n, 1, serial, &length, nullptr) == 0 && std::string(serial) == kSerial) g_slot = n;
    }
    ASSERT_GE(g_slot, 0) << "the virtual device got no slot";
    // The installer's handle stays: the library is the one the class loads again.

    // The setting the filter loads for the device: a still horizontal ramp.
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    HDEV hDev = INVALID_ID;
    ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, kSerial, 0, '*'), DMR_NO_ERROR);
    DeviceInfoRecord info;
    HDRV hDrv = INVALID_ID;
    ASSERT_EQ(DMR_OpenDevice(hDev, &hDrv), DMR_NO_ERROR);
    HLIST hBase = INVALID_ID;
    ASSERT_EQ(DMR_FindList(hDrv, "Base", dmltSetting, 0, &hBase), DMR_NO_ERROR);
    HOBJ hProp = INVALID_ID;
    ASSERT_EQ(OBJ_GetHandle(hBase, "Camera/TestMode", &hProp), DMR_NO_ERROR);
    ASSERT_EQ(OBJ_SetS(hProp, "HorizontalMonoRamp", 0), DMR_NO_ERROR);
    // The setting's name needs the device's family, which is looked up here by going through the
    // devices until the records have shown the one with this serial.
    unsigned count2 = 0;
    ASSERT_EQ(DMR_GetDeviceCount(&count2), DMR_NO_ERROR);
    std::string family;
    for (unsigned i = 0; i < count2; ++i)
      if (DMR_GetDeviceInfo(i, &info, sizeof info) == DMR_NO_ERROR && std::string(info.serial) == kSerial)
        family = info.family;
    ASSERT_FALSE(family.empty());
    // The name is capfilterSetting, then VD000001, then the family. It has to be the name the
    // filter loads for this device; otherwise the frames would not show the ramp and the pixel
    // checks would fail.
    ASSERT_EQ(DMR_SaveSetting(hDrv, ("capfilterSetting" + std::string(kSerial) + family).c_str(), 1, 1),
              DMR_NO_ERROR);
    // The set-up lets go of the device and of devhub here, so it no longer holds the device when
    // the filter opens it.
    ASSERT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
    ASSERT_EQ(DMR_Close(), DMR_NO_ERROR);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(g_root); }
};

// A new instance of the filter registered in the slot, or nullptr.
IBaseFilter* SlotFilter(const CLSID& slot) {
  // The reference that comes back belongs to the caller, who must release it.
  IBaseFilter* filter = nullptr;
  if (zoCoCreateInstance(&slot, nullptr, CLSCTX_INPROC_SERVER, &IID_IBaseFilter, reinterpret_cast<void**>(&filter)) !=
      S_OK)
    return nullptr;
  return filter;
}

// Positions of IAMStreamConfig::GetStreamCaps: 1 RGB24, 3 YUY2.
TEST_P(ComClient, StreamsTheTypeItChoseIntoItsOwnInputPin) {
  ASSERT_GE(g_slot, 0);
  const CLSID slot = capfilter::SlotClassId(g_slot);
  IBaseFilter* filter = SlotFilter(slot);
  ASSERT_NE(filter, nullptr);
  CLSID classId{};
  EXPECT_EQ(filter->GetClassID(&classId), S_OK);
  // The filter reports the class of its slot, the same id it was created with.
  EXPECT_EQ(classId, slot);

  IEnumPins* pins = nullptr;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  IPin* pin = nullptr;
  uint32_t fetched = 0;
  ASSERT_EQ(pins->Next(1, &pin, &fetched), S_OK);
  ASSERT_EQ(fetched, 1u);
  // A second Next with nothing fetched shows that the filter has exactly one pin.
  IPin* more = nullptr;
  EXPECT_EQ(pins->Next(1, &more, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  pins->Release();
  PIN_DIRECTION direction = PINDIR_INPUT;
  EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
  EXPECT_EQ(direction, PINDIR_OUTPUT);
  PIN_INFO pinInfo{};
  ASSERT_EQ(pin->QueryPinInfo(&pinInfo), S_OK);
  EXPECT_EQ(std::wstring(pinInfo.achName), L"Capture");
  EXPECT_EQ(pinInfo.pFilter, filter);
  // QueryPinInfo hands out the filter with a reference added, which the caller has to give back.
  // The same goes for FindPin below.
  pinInfo.pFilter->Release();
  IPin* found = nullptr;
  ASSERT_EQ(filter->FindPin(L"Capture", &found), S_OK);
  EXPECT_EQ(found, pin);
  found->Release();

  IAMStreamConfig* config = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)), S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  uint8_t caps[128] = {};
  ASSERT_EQ(config->GetStreamCaps(GetParam(), &type, caps), S_OK);
  // Copied now, because the type is freed before the sinks are built.
  const GUID subtype = type->subtype;
  EXPECT_TRUE(subtype == (GetParam() == 1 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_YUY2));
  // Fixes the type while the pin is still unconnected; the Connect calls below pass no type and so
  // rely on this choice.
  ASSERT_EQ(config->SetFormat(type), S_OK);
  FreeType(type);
  config->Release();

  SinkPin sink(subtype);
  SinkPin other(MEDIASUBTYPE_RGB8);
  // The refusal must leave the pin unconnected, or the next Connect to the matching sink would
  // fail.
  EXPECT_EQ(pin->Connect(&other, nullptr), VFW_E_TYPE_NOT_ACCEPTED) << "a refused type connected";
  ASSERT_EQ(pin->Connect(&sink, nullptr), S_OK);
  EXPECT_EQ(pin->Connect(&sink, nullptr), VFW_E_ALREADY_CONNECTED);
  IPin* peer = nullptr;
  ASSERT_EQ(pin->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, static_cast<IPin*>(&sink));
  // ConnectedTo added a reference to the sink; without this Release the count checked at the end
  // could not return to 1.
  peer->Release();

  ASSERT_EQ(filter->Run(0), S_OK);
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  // A running filter refuses to disconnect; the same call succeeds at the end, after Stop.
  EXPECT_EQ(pin->Disconnect(), VFW_E_NOT_STOPPED);
  // An expectation rather than an assertion, so that the filter is stopped even when the frames do
  // not come.
  EXPECT_TRUE(sink.waitForFrames(3));
  ASSERT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  // With the filter stopped no more samples are due, so the frames and times are read without
  // m_lock.
  const BITMAPINFOHEADER& header = sink.m_format.bmiHeader;
  const int width = header.biWidth, height = header.biHeight;
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  // Lines are padded to a multiple of four bytes. At 24 bits a width of 642 needs 1926 bytes: 642
  // * 24 + 31 is 15439, divided by 32 gives 482, and times 4 makes a stride of 1928.
  const std::size_t stride = ((std::size_t(width) * header.biBitCount + 31) / 32) * 4;
  ASSERT_GE(sink.m_frames.size(), 3u);
  for (std::size_t i = 1; i < sink.m_starts.size(); ++i) EXPECT_GT(sink.m_starts[i], sink.m_starts[i - 1]);
  for (const auto& frame : sink.m_frames) {
    ASSERT_EQ(frame.size(), stride * std::size_t(height));
    // Counts the wrong pixels of a frame, so that a bad frame gives one message instead of one for
    // each pixel.
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      const uint8_t* line = frame.data() + std::size_t(y) * stride;
      for (int x = 0; x < width; ++x) {
        // With a width of 640, column 70 lies in the bar that starts at 64: 64 * 256 / 640 gives
        // 25 in whole numbers, as for all columns from 64 to 95. The value does not depend on y,
        // so the order of the lines plays no part here.
        const uint8_t v = Ramp(x, width);
        if (GetParam() == 1)  // blue, green, red
          wrong += line[3 * x] != v || line[3 * x + 1] != v || line[3 * x + 2] != v;
        else  // Y0 U Y1 V: grey has neutral chroma
          wrong += line[2 * x] != v || line[2 * x + 1] != 128;
      }
    }
    EXPECT_EQ(wrong, 0) << "first pixels " << int(frame[0]) << " " << int(frame[1]) << " " << int(frame[96 * 3]);
  }

  // Must come before the reference check, because a connected pin may hold the sink.
  EXPECT_EQ(pin->Disconnect(), S_OK);
  EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(sink.m_refs, 1u) << "the filter kept a reference to the client's pin";
  pin->Release();
  filter->Release();
}

// The caller owns the reference to the pin; null means that FindPin failed.
IPin* OutputPin(IBaseFilter* filter) {
  IPin* pin = nullptr;
  return filter->FindPin(L"Capture", &pin) == S_OK ? pin : nullptr;
}

// Without SetFormat the pin proposes each type it offers in turn, so an input pin that takes only a
// later one (RGB24, RGB8 or YUY2) connects with it. Positions 1 and 2 run with RGB24, 3 with YUY2.
TEST_P(ComClient, ConnectsWithoutSetFormatToAPinThatTakesOnlyALaterType) {
  ASSERT_GE(g_slot, 0);
  const CLSID slot = capfilter::SlotClassId(g_slot);
  // Together the two parameters cover positions 1 to 3, each of them once.
  const std::vector<int> positions = GetParam() == 1 ? std::vector<int>{1, 2} : std::vector<int>{3};
  for (const int position : positions) {
    // A new filter for each position, so no earlier connection can affect which type is proposed.
    IBaseFilter* filter = SlotFilter(slot);
    ASSERT_NE(filter, nullptr);
    IPin* pin = OutputPin(filter);
    ASSERT_NE(pin, nullptr);
    IAMStreamConfig* config = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    uint8_t caps[128] = {};
    // Asks what the position offers without choosing it: there is no SetFormat, so the pin must
    // arrive at this type by itself.
    ASSERT_EQ(config->GetStreamCaps(position, &type, caps), S_OK);
    const GUID subtype = type->subtype;
    // Read before FreeType, as the header lies in the type's format block.
    const int bits = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader.biBitCount;
    FreeType(type);
    config->Release();

    SinkPin sink(subtype);
    EXPECT_EQ(pin->Connect(&sink, nullptr), S_OK) << "position " << position;
    // The subtype was checked by the sink; this shows that the format block sent with it has the
    // matching depth.
    EXPECT_EQ(sink.m_format.bmiHeader.biBitCount, bits) << "position " << position;
    EXPECT_EQ(pin->Disconnect(), S_OK) << "position " << position;
    EXPECT_EQ(sink.m_refs, 1u);
    pin->Release();
    filter->Release();
  }
}

// The control interfaces the pin answers, as capfilter/capfilter.h declares them.
TEST_P(ComClient, ThePinAnswersTheControlInterfacesOfTheInstalledHeader) {
  // The parameter is not used here, so the same checks run once under each type name.
  ASSERT_GE(g_slot, 0);
  const CLSID slot = capfilter::SlotClassId(g_slot);
  IBaseFilter* filter = SlotFilter(slot);
  ASSERT_NE(filter, nullptr);
  IPin* pin = OutputPin(filter);
  ASSERT_NE(pin, nullptr);

  IKsPropertySet* properties = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties)), S_OK);
  GUID category{};
  uint32_t returned = 0;
  EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &returned),
            S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
  EXPECT_EQ(returned, sizeof(GUID));
  uint32_t support = 0;
  EXPECT_EQ(properties->QuerySupported(PROPSETID_OrvantDuzudav, psiReadValue, &support), S_OK);
  EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
  properties->Release();

  IAMCameraControl* camera = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void**>(&camera)), S_OK)
      << "the filter hands out the pin's camera control";
  int32_t minimum = 0, maximum = 0, step = 0, standard = 0, capsFlags = 0;
  // The two controls refuse an unknown property with different codes: E_NOTIMPL here,
  // E_PROP_ID_UNSUPPORTED from the video proc amp below.
  EXPECT_EQ(camera->GetRange(CameraControl_Exposure + 100, &minimum, &maximum, &step, &standard, &capsFlags),
            E_NOTIMPL)
      << "the camera control has the exposure only";
  camera->Release();
  IAMVideoProcAmp* procAmp = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp)), S_OK);
  EXPECT_EQ(procAmp->GetRange(VideoProcAmp_Gain + 100, &minimum, &maximum, &step, &standard, &capsFlags),
            E_PROP_ID_UNSUPPORTED)
      << "the video proc amp has brightness and gain only";
  procAmp->Release();

  IAMDroppedFrames* dropped = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&dropped)), S_OK);
  // Starts at -1, so that reading 0 proves the call wrote the count.
  int32_t count = -1;
  EXPECT_EQ(dropped->GetNumDropped(&count), S_OK);
  EXPECT_EQ(count, 0);
  dropped->Release();

  ISpecifyPropertyPages* pages = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
  CAUUID ids;
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  EXPECT_EQ(ids.cElems, 1u);
  // The array of page ids is allocated for the caller, who frees it with the task allocator.
  zoCoTaskMemFree(ids.pElems);
  pages->Release();

  IOrvantDuzudav* custom = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IOrvantDuzudav, reinterpret_cast<void**>(&custom)), S_OK);
  zoORVANT::duzudav::Device* device = nullptr;
  EXPECT_EQ(custom->GetDevice(&device), S_OK);
  // The device is lent, not handed over: the test neither closes nor releases it.
  EXPECT_NE(device, nullptr) << "the device is open";
  custom->Release();

  pin->Release();
  filter->Release();
}

// Any parameter other than 1 is named YUY2. Test names must be unique within the suite, so a
// further value in the list needs a name of its own here.
std::string TypeName(const testing::TestParamInfo<int>& info) { return info.param == 1 ? "RGB24" : "YUY2"; }
INSTANTIATE_TEST_SUITE_P(Types, ComClient, testing::Values(1, 3), TypeName);

}  // namespace
