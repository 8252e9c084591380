// flowbridge's readers, loaded and bound by name as the LabVIEW run time would, over a request of
// the virtual device.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/labview/runtime.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace {
namespace lv = platform::labview;
namespace zd = zoORVANT::duzudav;

// Loads the library from FLOWBRIDGE_PATH, looks its functions up by name and compares their
// results with the same values read through the C++ interface. The fixture acquires one image and
// keeps its request locked, so both ways of reading see the same data. Strings and arrays are
// handles from the test's own LabVIEW helpers, which can also make a resize fail on demand. The
// function types here must match the exported signatures by hand, because a lookup by name checks
// no types.
constexpr int kWaitMs = 60000;

using ImageReader = int32_t (*)(HDRV, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, void*);
using InfoReader = int32_t (*)(HDRV, int32_t, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, double*, int32_t*,
                               int32_t*, double*, int32_t*, int32_t*, int32_t*, double*);
using ResultReader = int32_t (*)(HDRV, int32_t, int32_t*);
using ParamReader = int32_t (*)(HDRV, int32_t, int32_t, lv::LStrHandle);
using DictReader = int32_t (*)(HOBJ, lv::LStrHandle, int32_t*, int32_t);
using StringReader = int32_t (*)(HOBJ, int32_t, lv::LStrHandle);
using FormattedReader = int32_t (*)(HOBJ, int32_t, lv::LStrHandle, lv::LStrHandle);

// One finished request of VD000001, held locked for the test.
class Readers : public testing::Test {
 protected:
  void SetUp() override {
    m_device = m_manager.findDeviceBySerial("VD000001");
    ASSERT_NE(m_device, nullptr) << "the virtual device VD000001 is not listed";
    m_fi = std::make_unique<zd::FunctionInterface>(m_device);
    // One request is queued and then waited for. The wait gives the request's number, or a
    // negative error code, which the next check turns into text.
    ASSERT_EQ(m_fi->imageRequestSingle(), DMR_NO_ERROR);
    m_nr = m_fi->imageRequestWaitFor(kWaitMs);
    ASSERT_GE(m_nr, 0) << DMR_ErrorCodeToString(m_nr);
    m_request = m_fi->getRequest(m_nr);
    ASSERT_EQ(m_request->result.read(), zd::rrOK);
    m_hDrv = m_device->driverHandle();
  }
  void TearDown() override {
    // The number is still negative if SetUp stopped before the wait succeeded, and then there is
    // nothing to unlock. The unlock needs the interface, and the interface goes before its device
    // is closed.
    if (m_fi && m_nr >= 0) m_fi->imageRequestUnlock(m_nr);
    m_fi.reset();
    if (m_device) m_device->close();
  }

  // Declared first and so destroyed last, after the manager and the function interface.
  lv::Library m_library{FLOWBRIDGE_PATH};
  zd::DeviceManager m_manager;
  zd::Device* m_device = nullptr;
  std::unique_ptr<zd::FunctionInterface> m_fi;
  zd::Request* m_request = nullptr;
  HDRV m_hDrv = INVALID_ID;
  int m_nr = -1;
};

TEST_F(Readers, OrdinalTableNamesTheExports) {
  // Must have the same layout as the library's own table entries, since the symbol lookup returns
  // only an untyped pointer.
  struct Entry {
    int ordinal;
    const char* name;
    void (*function)(void);
  };
  const auto* table = static_cast<const Entry*>(m_library.symbol("flowbridgeOrdinalTable"));
  int count = 0;
  // An entry with a null name ends the table. Each function pointer must equal the address found
  // under the entry's name, so a swapped pair would show.
  for (const Entry* e = table; e->name; ++e, ++count)
    EXPECT_EQ(reinterpret_cast<void*>(e->function), m_library.symbol(e->name)) << e->ordinal;
  EXPECT_EQ(count, 22);  // the display functions 1 to 11, the readers 12 to 21, the run time's entry
  EXPECT_EQ(table[0].ordinal, 1);
  EXPECT_STREQ(table[0].name, "QFB_DISP_Deinit");
  // Ordinals start at 1 and the table at 0, so ordinal 16 sits at position 15.
  EXPECT_EQ(table[15].ordinal, 16);
  EXPECT_STREQ(table[15].name, "QFB_DMR_GetImageRequestInfo");
  EXPECT_EQ(table[21].ordinal, 22);
  EXPECT_STREQ(table[21].name, "QFB_BindLabVIEWRuntime");
}

// The run time's entry binds the memory functions from a module; one that lacks them is refused and
// the binding stays as it was.
TEST_F(Readers, RuntimeEntryBindsTheMemoryFunctionsOfAModule) {
  auto bind = m_library.function<int32_t (*)(void*)>("QFB_BindLabVIEWRuntime");
  auto getS = m_library.function<StringReader>("QFB_OBJ_GetS");
  ASSERT_NE(bind, nullptr);
  // A null file name gives a handle for the host program itself, here the test, through which its
  // memory functions can be found.
  void* self = dlopen(nullptr, RTLD_NOW);
  // RTLD_NOLOAD yields a handle only if the module is already in the process, so nothing new is
  // loaded for this check.
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  EXPECT_EQ(bind(libc), DMR_INVALID_PARAMETER) << "libc has no NumericArrayResize";
  lv::LStrHandle text = lv::newString();
  EXPECT_EQ(getS(m_device->serial.hObj(), 0, text), DMR_NO_ERROR) << "the binding of before stays";
  EXPECT_EQ(bind(self), DMR_NO_ERROR);
  EXPECT_EQ(bind(nullptr), DMR_NO_ERROR) << "null names the host process";
  EXPECT_EQ(getS(m_device->serial.hObj(), 0, text), DMR_NO_ERROR);
  EXPECT_EQ(lv::text(text), "VD000001");
  lv::freeHandle(text);
  dlclose(libc);
  dlclose(self);
}

TEST_F(Readers, ImageReadersFillTwoDimensionalArrays) {
  // The pitch is read separately because the request's lines may be longer than w bytes, while the
  // array's rows are packed.
  const int w = m_request->width.read(), h = m_request->height.read(), pitch = m_request->linePitch.read();
  const auto* pixels = static_cast<const uint8_t*>(m_request->data.read());
  auto read8 = m_library.function<ImageReader>("QFB_DMR_GetImageRequestBufferImageData8Bit");
  auto array8 = lv::newArray2D<uint8_t>();
  ASSERT_EQ(read8(m_hDrv, m_nr, 0, 0, w, h, 1, array8), DMR_NO_ERROR);
  EXPECT_EQ((*array8)->dimSizes[0], h);
  EXPECT_EQ((*array8)->dimSizes[1], w);
  // Row y starts at y * w in the array and at y * pitch in the request. Row 0 would match even if
  // the pitch were ignored; the middle and last rows would not.
  for (int y : {0, h / 2, h - 1})
    EXPECT_EQ(std::memcmp((*array8)->elt + std::size_t(y) * std::size_t(w), pixels + std::size_t(y) * std::size_t(pitch),
                          std::size_t(w)), 0) << y;
  // An empty rectangle, and an array that cannot grow: the array is left as it was.
  EXPECT_EQ(read8(m_hDrv, m_nr, 0, 0, 0, h, 1, array8), DMR_INVALID_PARAMETER);
  // Makes exactly one resize fail. The size asked for is the one the array already has, so this
  // also shows that the reader resizes on every call.
  lv::failNextResizes(1);
  EXPECT_EQ(read8(m_hDrv, m_nr, 0, 0, w, h, 1, array8), DMR_OUT_OF_MEMORY);
  EXPECT_EQ((*array8)->dimSizes[1], w);
  lv::freeHandle(array8);

  // 32-bit elements with 8 bytes per pixel: two columns per pixel.
  auto read32 = m_library.function<ImageReader>("QFB_DMR_GetImageRequestBufferImageData32Bit");
  auto array32 = lv::newArray2D<uint32_t>();
  // w / 8 pixels of 8 bytes stay within w bytes of a line. For w = 640 that is 80 pixels, giving
  // 160 columns of 4 bytes.
  const int rc = read32(m_hDrv, m_nr, 0, 0, w / 8, h, 8, array32);
  EXPECT_EQ((*array32)->dimSizes[0], h);
  EXPECT_EQ((*array32)->dimSizes[1], 2 * (w / 8));
  EXPECT_EQ(rc, DMR_NO_ERROR) << DMR_ErrorCodeToString(rc);
  lv::freeHandle(array32);
}

TEST_F(Readers, InfoKeepsTheWholeTimeStamp) {
  auto readInfo = m_library.function<InfoReader>("QFB_DMR_GetImageRequestInfo");
  // high starts at -7 so that a reader that leaves it unwritten fails the comparison of the time
  // stamp.
  int32_t frameID, frameNr, start, time, delay, high = -7, low, channel, output, line;
  double gain, average, missing;
  ASSERT_EQ(readInfo(m_hDrv, m_nr, &frameID, &frameNr, &start, &time, &delay, &gain, &high, &low, &average, &channel,
                     &output, &line, &missing), DMR_NO_ERROR);
  EXPECT_EQ(frameNr, int32_t(m_request->frameNr.read()));
  // Both halves go through uint32_t to avoid sign extension. With high = 1 and low = -2147483648
  // the result is 6442450944; without the cast, low would set all the upper bits.
  const int64_t stamp = int64_t(uint64_t(uint32_t(high)) << 32 | uint32_t(low));
  EXPECT_EQ(stamp, m_request->timeStamp_us.read());
  // A number outside the request list must give the request-number error, not the general
  // parameter error.
  EXPECT_EQ(readInfo(m_hDrv, 999, &frameID, &frameNr, &start, &time, &delay, &gain, &high, &low, &average, &channel,
                     &output, &line, &missing), DEV_INVALID_REQUEST_NUMBER);
}

TEST_F(Readers, ResultStateAndTextsOfTheRequest) {
  int32_t stateAndResult[2] = {-1, -1};
  ASSERT_EQ(m_library.function<ResultReader>("QFB_DMR_GetImageRequestResult")(m_hDrv, m_nr, stateAndResult),
            DMR_NO_ERROR);
  EXPECT_EQ(stateAndResult[0], m_request->state.read());
  EXPECT_EQ(stateAndResult[1], m_request->result.read());

  lv::LStrHandle text = lv::newString();
  ASSERT_EQ(m_library.function<ParamReader>("QFB_DMR_GetImageRequestParamS")(m_hDrv, m_nr, irpResult, text),
            DMR_NO_ERROR);
  EXPECT_EQ(lv::text(text), m_request->result.readS());

  auto getS = m_library.function<StringReader>("QFB_OBJ_GetS");
  // The handle still holds the previous text, so this also checks that a reader replaces the old
  // content and length.
  ASSERT_EQ(getS(m_device->serial.hObj(), 0, text), DMR_NO_ERROR);
  EXPECT_EQ(lv::text(text), "VD000001");

  int32_t value = -1;
  // Entry 0 must be the first one in the order in which getTranslationDict lists them.
  ASSERT_EQ(m_library.function<DictReader>("QFB_OBJ_GetIDictEntry")(m_request->result.hObj(), text, &value, 0),
            DMR_NO_ERROR);
  std::vector<std::pair<std::string, zd::TRequestResult>> dict;
  m_request->result.getTranslationDict(dict);
  ASSERT_FALSE(dict.empty());
  EXPECT_EQ(lv::text(text), dict[0].first);
  EXPECT_EQ(value, int32_t(dict[0].second));

  // An empty format asks for the property's own; a format of our own is applied.
  auto formatted = m_library.function<FormattedReader>("QFB_OBJ_GetSFormatted");
  lv::LStrHandle format = lv::newString();
  ASSERT_EQ(formatted(m_request->width.hObj(), 0, format, text), DMR_NO_ERROR);
  EXPECT_EQ(lv::text(text), m_request->width.readS());
  lv::setText(format, "w=%d");
  ASSERT_EQ(formatted(m_request->width.hObj(), 0, format, text), DMR_NO_ERROR);
  EXPECT_EQ(lv::text(text), "w=" + std::to_string(m_request->width.read()));
  // The failure comes back as a code, and the handle stays valid, so it can still be freed below.
  lv::failNextResizes(1);
  EXPECT_EQ(getS(m_device->serial.hObj(), 0, text), DMR_OUT_OF_MEMORY);
  lv::freeHandle(format);
  lv::freeHandle(text);
}

}  // namespace
