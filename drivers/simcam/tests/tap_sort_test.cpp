// Tap sort: the filter that re-orders multi-tap read-outs and the chain element that configures it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "driver_unit_fixture.h"
#include "flt_tap_sort.h"
#include "imageproc/request_format_state.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "tap_sort_func.h"

namespace zo {
namespace {

// The chain head: hands the request its tap geometry while it is prepared, like the virtual device.
class TapDevice : public CDeviceFuncObj {
 public:
  explicit TapDevice(DriverServices* driver) : CDeviceFuncObj(driver) {}
  // A failing device returns before it writes the geometry, so the request keeps the default state
  // that Request() gave it. On success the element finds the geometry in the request's format
  // state, not in its own members.
  int Prepare(CProcHead* request) override {
    if (prepareResult != 0) return prepareResult;
    FormatStateOf(*request).tapsXGeometry = tapsX;
    FormatStateOf(*request).tapsYGeometry = tapsY;
    return 0;
  }
  int Execute(CProcHead* request) override { return m_pSucc ? m_pSucc->Execute(request) : 0; }
  CFuncObjData* CreateData() override { return new CDeviceFuncData; }
  int GetRawFormat(int) override { return 1; }
  int32_t tapsX = 0;
  int32_t tapsY = 0;
  // Any value other than 0 makes Prepare fail with that value; this is how the tests play an error
  // from in front of the tap sort.
  int prepareResult = 0;
};

// Passes requests through under the flat field's name, so that the chain has the neighbour at
// which the tap sort is inserted without needing a real flat field.
CFuncObj* MakeFlatFieldStandIn(CDriver& driver, int, CFuncObj*) {
  return new unit::PassFuncObj(&driver, "FlatFieldFilter");
}

// Inserts the tap sort the way the virtual device's driver object does.
class TapSortDriver : public CDriver {
 public:
  // The device object has to exist before CreateProcessingChain, which takes it as the head of the
  // chain. Lists, the default request and the "Base" setting follow, because the fixture reads
  // requests and settings as soon as the driver is constructed.
  explicit TapSortDriver(DeviceBase& base) : CDriver(&base) {
    device = new TapDevice(this);
    CreateProcessingChain(device, 0);
    CreateDefRequest();
    CreateImagingSubsystemLists(4, -1);
    CreateSetting("Base", "");
    UpdateRequestArray();
    RegisterSystemSettingsHandler();
  }
  // Stops the worker while this class is still whole: once this body ends, virtual calls made from
  // another thread would no longer reach the overrides below.
  ~TapSortDriver() override { StopWorkerThread(); }
  // Ties the new element to the flat field's position and to kChainId. SetUp looks the element up
  // by that same id, so the two must agree.
  int AddCustomFuncObjects(std::vector<FuncObjInsertion>& records) override {
    records.push_back({CreateTapSortFunc(*this), foiFlatField, CTapSortFunc::kChainId});
    return 1;
  }
  // Reads a plain member so that a test can change the answer between two Prepare calls. With 2X,
  // the value 1 leads to sorting in place and 0 to a separate output buffer.
  int GetImageProcessingOptimization() const override { return optimization; }

  TapDevice* device = nullptr;
  int optimization = 1;
};

// Owns one layout with its pixels. Row() steps by the line pitch, not by the width, so it stays
// right for lines with padding, and it multiplies as ptrdiff_t to keep large offsets out of int.
struct Image {
  std::unique_ptr<CImageLayout2D> layout;
  uint8_t* Row(int y) const { return layout->GetDataPointer() + ptrdiff_t(y) * layout->GetLinePitch(0); }
};

class TapSortTest : public unit::DriverUnitTest {
 protected:
  void SetUp() override {
    unit::DriverUnitTest::SetUp();
    // The factory must be in place before the driver is made, since the driver's constructor
    // already builds the chain.
    SetFrontEndFactory(foiFlatField, &MakeFlatFieldStandIn);
    m_tapDriver = std::make_unique<TapSortDriver>(*m_device);
    m_front = static_cast<CTapSortFunc*>(m_tapDriver->GetFuncObj(CTapSortFunc::kChainId));
    ASSERT_NE(m_front, nullptr);
    m_front->SetSuccessor(nullptr);  // the tests look at the request where the element leaves it
  }
  void TearDown() override {
    if (m_request) ForgetFormatState(*m_request);
    m_tapDriver.reset();
    SetFrontEndFactory(foiFlatField, nullptr);
    unit::DriverUnitTest::TearDown();
  }

  // An image with unique bytes per pixel and `padding` spare bytes at the end of every line.
  Image MakeImage(int format, int w, int h, int padding = 0) {
    Image image{std::make_unique<CImageLayout2D>(format)};
    CImageLayout2D& l = *image.layout;
    m_tapDriver->InstallBuffer(&l, format, w, h, 0, 0, 0, 0, true);
    // Pitch, data size and buffer grow together: 3 lines with 5 bytes of padding need 15 bytes
    // more. Raising only the pitch would let the last lines run past the buffer.
    if (padding > 0) {
      l.SetLinePitch(l.GetLinePitch(0) + padding, 0);
      l.SetDataSize(l.GetDataSize() + size_t(h) * size_t(padding));
      l.GetBuffer()->EnsureSize(l.GetDataSize() + l.GetFooterSize());
    }
    // Gives the padding a known value, so that a test can tell whether a sort wrote beyond the end
    // of a line.
    std::memset(l.GetDataPointer(), 0xEE, l.GetDataSize());
    // The second bound keeps the fill inside the line for formats whose pixels do not take whole
    // bytes, where width times bytes per pixel can exceed the real line length.
    const int lineBytes = std::min(w * CImageLayout2D::GetBytesPerPixel(format), l.GetLinePitch(0) - padding);
    // Because 5 is odd, the pattern repeats only after 256 bytes. The largest image of the size
    // table, 13x5 with 3 bytes per pixel, has 195, so a misplaced byte there cannot go unnoticed.
    for (int y = 0; y < h; ++y)
      for (int b = 0; b < lineBytes; ++b) image.Row(y)[b] = uint8_t(3 + 5 * (y * lineBytes + b));
    return image;
  }

  // Reuses request 0 for the whole test and binds it to its control once. The two default formats
  // let the Prepare test see whether the element narrows the list.
  CProcHead& Request(int currentFormat, std::vector<int32_t> accepted = {ibpfMono8, ibpfMono12Packed_V2}) {
    if (!m_request) {
      m_request = m_tapDriver->GetRequest(0);
      m_request->BindRequestControl(ComponentRef(m_tapDriver->GetRequestControlContainer()).firstChild());
    }
    m_request->RefreshFromRequestControl();
    RequestFormatState& state = FormatStateOf(*m_request);
    // Starts from an empty state each time; otherwise the buffer count or geometry of an earlier
    // Prepare could pass for the result of this one.
    state = RequestFormatState{};
    state.currentPixelFormat = currentFormat;
    state.acceptedInputFormats = std::move(accepted);
    return *m_request;
  }
  // Sets the geometry on the device, not in the request, because Request() has just cleared the
  // state and the device writes it during the chain's own Prepare.
  int Prepare(int32_t x, int32_t y, int format = ibpfMono8) {
    m_tapDriver->device->tapsX = x;
    m_tapDriver->device->tapsY = y;
    Request(format);
    return m_front->Prepare(m_request);
  }
  // The filter lives in the element's data slot 0. The cast holds only because m_front is a
  // CTapSortFunc.
  CFltTapSort& Filter() { return *static_cast<CTapSortFunc::CData&>(*m_front->GetData(0)).m_pFilter; }
  HOBJ TapSortList() const { return Find(m_tapDriver->GetDefaultSetting(), "ImageProcessing/TapSort"); }
  ComponentRef Enable() const { return ComponentRef(Find(TapSortList(), "TapSortEnable")); }
  // Returns an empty string if the log cannot be opened, so a search for a message then fails
  // instead of throwing.
  std::string LogText() const {
    std::ifstream in(m_root + "/Logs/unit.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Owns the chain and the requests; m_front and m_request point into it and must not be used
  // after it is reset.
  std::unique_ptr<TapSortDriver> m_tapDriver;
  CTapSortFunc* m_front = nullptr;
  CProcHead* m_request = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The read-out order, described independently of the filter: each horizontal geometry splits a line
// into `parts` equal zones (boundaries k * W / parts); per zone 'u' is one tap reading upwards, 'd'
// one tap reading downwards from the zone's last column, 'U' two taps taking every other column
// upwards, 'D' the same downwards (the second tap starts at the last column).

struct ColumnRule {
  int32_t x;
  int parts;
  // One character per zone, so its length must equal `parts`. Lower case stands for one tap and
  // upper case for two: "UUDD" describes eight taps.
  const char* kinds;
};

const ColumnRule kColumnRules[] = {
    {tgx1X, 1, "u"},     {tgx1X2, 1, "U"},    {tgx2X, 2, "uu"},    {tgx2XE, 2, "ud"},  {tgx2XM, 2, "du"},
    {tgx3X, 3, "uuu"},   {tgx4X, 4, "uuuu"},  {tgx2X2, 2, "UU"},   {tgx2X2E, 2, "UD"}, {tgx2X2M, 2, "DU"},
    {tgx4XE, 4, "uudd"}, {tgx8X, 8, "uuuuuuuu"}, {tgx4X2, 4, "UUUU"}, {tgx4X2E, 4, "UUDD"}};

using Sequences = std::vector<std::vector<int>>;

// Lists the columns each tap delivers, in reading order, with the taps in zone order. For "ud" and
// width 9 the result is 0,1,2,3 and 8,7,6,5,4.
Sequences ColumnTaps(const ColumnRule& rule, int w) {
  Sequences taps;
  for (int k = 0; k < rule.parts; ++k) {
    // Rounding down gives the spare columns to later zones: width 13 in three parts has the
    // boundaries 0, 4, 8 and 13, so the last tap reads five columns and the others four.
    const int a = k * w / rule.parts, b = (k + 1) * w / rule.parts;
    const char kind = rule.kinds[k];
    std::vector<int> first, second;
    for (int i = 0; i < b - a; ++i) {
      const int column = (kind == 'u' || kind == 'U') ? a + i : b - 1 - i;
      // For 'D' the halves swap roles, because the second tap is the one that starts at the last
      // column. Columns 4 to 7 give 6,4 for the first tap and 7,5 for the second.
      if (kind == 'u' || kind == 'd') first.push_back(column);
      else if (kind == 'U') (i % 2 == 0 ? first : second).push_back(column);
      else (i % 2 == 0 ? second : first).push_back(column);
    }
    taps.push_back(first);
    if (kind == 'U' || kind == 'D') taps.push_back(second);
  }
  return taps;
}

// The rows of each vertical tap, one per line group.
Sequences RowTaps(int32_t y, int h) {
  // One tap takes all rows for 1Y. 1Y2 deals the rows out alternately, and any other value is read
  // from both ends towards the middle.
  Sequences taps(y == tgy1Y ? 1 : 2);
  // Inserting at the front turns the lower half round, so it starts at the bottom row. Height 5
  // gives 0,1 and 4,3,2; the middle row falls to the second tap, which then has one more.
  for (int r = 0; r < h; ++r) {
    if (y == tgy1Y) taps[0].push_back(r);
    else if (y == tgy1Y2) taps[size_t(r % 2)].push_back(r);
    else if (r < h / 2) taps[0].push_back(r);
    else taps[1].insert(taps[1].begin(), r);
  }
  return taps;
}

// Writes `image` into `readout` (same size and format) as the sensor delivers it: per line group one
// sample of every tap that still has one, tap after tap, filling the group's lines one after the other.
void Interleave(const Image& image, const Image& readout, int32_t x, int32_t y, int bytes) {
  const int w = image.layout->GetWidth(), h = image.layout->GetHeight();
  const ColumnRule* rule = nullptr;
  for (const ColumnRule& r : kColumnRules)
    if (r.x == x) rule = &r;
  // A fatal assertion leaves only this helper, not the calling test; it fires for a geometry that
  // kColumnRules does not describe.
  ASSERT_NE(rule, nullptr);
  const Sequences columns = ColumnTaps(*rule, w);
  // Relies on the order of the enumerators: geometries after tgx2XM are read line by line whatever
  // `y` says, so 3X with 1Y2 interleaves like 3X with 1Y.
  const Sequences rows = RowTaps(x <= tgx2XM ? y : tgy1Y, h);
  const int lines = int(rows.size());
  std::vector<int> seen(size_t(w * h), 0);
  // The two row lists can differ by one entry when the height is odd. With a single vertical tap,
  // front and back are the same list.
  const size_t groups = std::max(rows.front().size(), rows.back().size());
  for (size_t g = 0; g < groups; ++g) {
    int p = 0;
    for (size_t i = 0; i < size_t(w); ++i) {
      for (const auto& tapRows : rows) {
        // In the last group of an odd height only one vertical tap still has a row, so that group
        // fills a single line.
        if (g >= tapRows.size()) continue;
        for (const auto& tapColumns : columns) {
          if (i >= tapColumns.size()) continue;
          const int r = tapRows[g], c = tapColumns[i];
          ++seen[size_t(r * w + c)];
          const int line = int(g) * lines + p / w, column = p % w;
          std::memcpy(readout.Row(line) + column * bytes, image.Row(r) + c * bytes, size_t(bytes));
          ++p;
        }
      }
    }
  }
  // Checks the description itself: a pixel that is missing or delivered twice would make every
  // comparison built on it worthless.
  for (int s : seen) ASSERT_EQ(s, 1) << "the read-out description must cover every pixel once";
}

// Compares pixel bytes only, so the two images may differ in pitch and padding. Width and height
// come from `a`; `b` has to be at least as large.
bool SameLines(const CImageLayout2D& a, const CImageLayout2D& b, int bytes) {
  for (int y = 0; y < a.GetHeight(); ++y) {
    const uint8_t* rowA = a.GetDataPointer() + ptrdiff_t(y) * a.GetLinePitch(0);
    const uint8_t* rowB = b.GetDataPointer() + ptrdiff_t(y) * b.GetLinePitch(0);
    if (std::memcmp(rowA, rowB, size_t(a.GetWidth() * bytes)) != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Filter

TEST_F(TapSortTest, WorkedExamplesPutEachSourcePixelInItsColumn) {
  struct Row {
    int32_t x, y;
    int w, h;
    std::vector<int> expected;  // source pixel index per output pixel, row by row
  };
  // For 2XM and width 8 the taps read 3,2,1,0 and 4,5,6,7, so the stream is 3,4,2,5,1,6,0,7.
  // Column 0 therefore comes from source index 6 and column 3 from index 0, as the third row says.
  const Row rows[] = {
      {tgx2X, tgy1Y, 8, 1, {0, 2, 4, 6, 1, 3, 5, 7}},    {tgx2XE, tgy1Y, 8, 1, {0, 2, 4, 6, 7, 5, 3, 1}},
      {tgx2XM, tgy1Y, 8, 1, {6, 4, 2, 0, 1, 3, 5, 7}},   {tgx2X2, tgy1Y, 8, 1, {0, 1, 4, 5, 2, 3, 6, 7}},
      {tgx2X2E, tgy1Y, 8, 1, {0, 1, 4, 5, 6, 7, 2, 3}},  {tgx2X2M, tgy1Y, 8, 1, {4, 5, 0, 1, 2, 3, 6, 7}},
      {tgx4X, tgy1Y, 8, 1, {0, 4, 1, 5, 2, 6, 3, 7}},    {tgx4XE, tgy1Y, 8, 1, {0, 4, 1, 5, 6, 2, 7, 3}},
      {tgx1X, tgy2YE, 4, 4, {0, 2, 4, 6, 8, 10, 12, 14, 9, 11, 13, 15, 1, 3, 5, 7}},
      // Widths the taps do not divide: the pixels left over come last and fill the remaining columns.
      {tgx2X, tgy1Y, 9, 1, {0, 2, 4, 6, 1, 3, 5, 7, 8}}, {tgx2XE, tgy1Y, 9, 1, {0, 2, 4, 6, 8, 7, 5, 3, 1}},
      {tgx2XM, tgy1Y, 9, 1, {6, 4, 2, 0, 1, 3, 5, 7, 8}},
      {tgx3X, tgy1Y, 13, 1, {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, 12}},
      // An odd height: the last line group holds the single middle line.
      {tgx1X, tgy2YE, 2, 3, {0, 2, 4, 5, 1, 3}}};
  for (const Row& r : rows) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(::testing::Message() << r.x << "_" << r.y << " width " << r.w << (inPlace ? " in place" : ""));
      Image source = MakeImage(ibpfMono8, r.w, r.h);
      // Replaces the fill pattern by the pixel's own index, so that the sorted output reads
      // directly as the list of source positions.
      for (int i = 0; i < r.w * r.h; ++i) source.Row(i / r.w)[i % r.w] = uint8_t(i);
      CFltTapSort filter;
      filter.m_tapsX = r.x;
      filter.m_tapsY = r.y;
      filter.m_inPlace = inPlace;
      CImageLayout2D* out = filter.DoExecute(m_tapDriver.get(), nullptr, source.layout.get());
      ASSERT_NE(out, nullptr);
      // The in-place flag counts only for single-line read-outs; with 2YE the filter returns
      // another layout even when the flag is set.
      EXPECT_EQ(out == source.layout.get(), inPlace && r.y == tgy1Y);
      std::vector<int> got;
      for (int i = 0; i < r.w * r.h; ++i) got.push_back(out->GetDataPointer()[(i / r.w) * out->GetLinePitch(0) + i % r.w]);
      EXPECT_EQ(got, r.expected);
      // Only a separate output is released here. In place, `out` is the layout that `source` owns.
      if (out != source.layout.get()) out->ReleaseBuffer();
    }
  }
}

// Takes a known image, shuffles it with Interleave() and expects the sort to restore it. Widths of
// 1, 3, 9 and 13 leave zones uneven or empty, and odd heights leave a half-filled line group.
TEST_F(TapSortTest, EveryGeometrySortsItsReadOutBackForAllSizesAndPitches) {
  struct Size {
    int w, h, padding;
  };
  const Size sizes[] = {{8, 4, 0}, {13, 5, 0}, {9, 3, 5}, {16, 2, 3}, {3, 1, 2}, {1, 3, 0}};
  const int formats[] = {ibpfMono8, ibpfMono16, ibpfRGB888Packed};
  int checked = 0;
  for (int32_t x = tgx1X; x <= tgx4X2E; ++x) {
    for (int32_t y = tgy1Y; y <= tgy2YE; ++y) {
      TapReadout readout;
      // The size 8x4 serves only to ask whether the combination has a sort and how many taps it
      // uses; combinations that are refused are skipped.
      if (!ResolveTapReadout(x, y, 8, 4, readout)) continue;
      for (int format : formats) {
        // The filter refuses eight taps outside Mono8, and RGB is run with two taps only. The
        // refusals have their own test below.
        if (format == ibpfMono16 && readout.taps == 8) continue;
        if (format == ibpfRGB888Packed && readout.taps != 2) continue;
        const int bytes = CImageLayout2D::GetBytesPerPixel(format);
        for (const Size& s : sizes) {
          for (int mode = 0; mode < 3; ++mode) {  // out of place, in place, into a wider destination
            SCOPED_TRACE(::testing::Message() << x << "_" << y << " " << CImageLayout2D::GetPixelFormatAsString(format)
                                              << " " << s.w << "x" << s.h << " padding " << s.padding << " mode " << mode);
            Image original = MakeImage(format, s.w, s.h, s.padding);
            Image input = MakeImage(format, s.w, s.h, s.padding);
            Interleave(original, input, x, y, bytes);
            if (mode == 2) {
              // Resolved again for the real size, because the probe above was made for 8x4.
              ASSERT_TRUE(ResolveTapReadout(x, y, s.w, s.h, readout));
              Image wide = MakeImage(format, s.w, s.h, 7);
              // Calls the sort directly with a destination padding of 7, which no entry of the
              // size table uses, so source and destination pitch are independent.
              SortTaps(readout, bytes, input.layout->GetDataPointer(), input.layout->GetLinePitch(0),
                       wide.layout->GetDataPointer(), wide.layout->GetLinePitch(0), s.w, s.h);
              EXPECT_TRUE(SameLines(*wide.layout, *original.layout, bytes));
              continue;
            }
            // The output has to carry this attribute along, also when the filter returns a
            // different layout.
            input.layout->SetAttribute(kLayoutAttrBayerParity, 2);
            CFltTapSort filter;
            filter.m_tapsX = x;
            filter.m_tapsY = y;
            filter.m_inPlace = mode == 1;
            CImageLayout2D* out = filter.DoExecute(m_tapDriver.get(), nullptr, input.layout.get());
            int32_t parity = -1;
            EXPECT_TRUE(out->GetAttribute(kLayoutAttrBayerParity, parity));
            EXPECT_EQ(parity, 2);
            EXPECT_TRUE(SameLines(*out, *original.layout, bytes));
            if (out == input.layout.get()) {
              // In place the padding stays as it was.
              for (int row = 0; row < s.h; ++row)
                for (int p = 0; p < s.padding; ++p) EXPECT_EQ(input.Row(row)[s.w * bytes + p], 0xEE);
            } else {
              out->ReleaseBuffer();
            }
            ++checked;
          }
        }
      }
    }
  }
  // Counts the runs through the filter, so the test cannot pass merely because every combination
  // was skipped.
  EXPECT_GT(checked, 0);
}

TEST_F(TapSortTest, GeometriesAndFormatsWithoutASortRaiseBeforeMovingPixels) {
  struct Row {
    int32_t x, y;
    int format;
    const char* message;
  };
  // Messages are matched as substrings, so some rows pin the full text with its number and others
  // only a part. The values 17 and 3 lie outside the tap geometries the sort knows.
  const Row rows[] = {
      {tgx1X, tgy1Y, ibpfMono8, "zo::CFltTapSort::DoExecute(1): No sorting needed, therefore this filter should not be enabled"},
      {tgx1X3, tgy1Y2, ibpfMono8, "No sorting needed"},
      {17, tgy1Y, ibpfMono8, "No sorting needed"},
      {tgx8X, tgy1Y, ibpfMono16, "zo::CFltTapSort::DoExecute(2): 8 tap sorting modes are only valid for mono8 input formats"},
      {tgx2X2, tgy1Y, ibpfRGB888Packed,
       "zo::CFltTapSort::DoExecute(3): Unsupported number of taps(4) specified for pixel format ibpfRGB888Packed."},
      {tgx2X, 3, ibpfMono8, "Unsupported number of taps(0) specified for pixel format ibpfMono8."},
      {tgx2X, tgy1Y, ibpfMono12Packed_V2, "TapSort"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    Image image = MakeImage(r.format, 8, 2);
    // Copies the whole data area with any padding, so that the comparison after the exception
    // shows even a partial sort.
    const std::vector<uint8_t> before(image.layout->GetDataPointer(), image.layout->GetDataPointer() + image.layout->GetDataSize());
    CFltTapSort filter;
    filter.m_tapsX = r.x;
    filter.m_tapsY = r.y;
    try {
      filter.DoExecute(m_tapDriver.get(), nullptr, image.layout.get());
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidInputFormat& e) {
      EXPECT_NE(e.message().find(r.message), std::string::npos) << e.message();
      EXPECT_EQ(e.code(), -4000);
    }
    EXPECT_EQ(std::vector<uint8_t>(image.layout->GetDataPointer(), image.layout->GetDataPointer() + image.layout->GetDataSize()), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Front end

TEST_F(TapSortTest, SitsBehindTheFlatFieldAndPublishesItsSwitchOn) {
  std::vector<std::string> names;
  // The walk ends at the tap sort because SetUp cut its successor off.
  for (CFuncObj* e = m_tapDriver->GetDeviceFuncObj(); e; e = e->GetSuccessor()) names.push_back(e->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"Device", "FlatFieldFilter", "TapSort"}));
  const ComponentRef list(TapSortList());
  // The low 16 bits of a handle hold the index within the parent list, so this pins the list's
  // place, and the check of `enable` below pins its entry at index 0.
  EXPECT_EQ(uint32_t(list.handle()) & 0xFFFFu, uint32_t(CTapSortFunc::kListIndex));
  EXPECT_EQ(list.name(), "TapSort");
  EXPECT_EQ(list.getStringParam(cpDocString),
            "Features of this filter will allow to re-arrange data from multi-tap image sources");
  ComponentRef enable = Enable();
  EXPECT_EQ(uint32_t(enable.handle()) & 0xFFFFu, 0u);
  EXPECT_EQ(enable.name(), "TapSortEnable");
  EXPECT_EQ(enable.readI(), 1);
  EXPECT_EQ(enable.readS(), "On");
  EXPECT_EQ(enable.getStringParam(cpDocString), "Enables the filter");
  // cfInvisible is in the mask but not in the expected value, so the flag must be clear; flags
  // outside the mask are not looked at.
  EXPECT_EQ(unit::FlagsOf(enable.handle()) & (cfReadAccess | cfWriteAccess | cfFixedSize | cfInvisible),
            cfReadAccess | cfWriteAccess | cfFixedSize);
  enable.writeS("Off");
  EXPECT_EQ(enable.readI(), 0);
  EXPECT_THROW(enable.writeI(2), Ezo);
}

TEST_F(TapSortTest, PrepareSwitchesTheFilterCountsBuffersAndResetsTheGeometry) {
  struct Row {
    const char* name;
    int32_t x, y;
    int optimization;
    bool enable;
    bool active;
    int buffers;
    bool inPlace;
  };
  // An active filter needs an output buffer when speed is preferred or the vertical geometry is
  // not 1Y. That holds for 3X with 1Y2 too, although its pixels are sorted line by line.
  const Row rows[] = {
      {"geometric order", tgx1X, tgy1Y, 1, true, false, 0, true},
      {"1X4 needs none", tgx1X4, tgy1Y, 1, true, false, 0, true},
      {"2X in place", tgx2X, tgy1Y, 1, true, true, 0, true},
      {"2X for speed", tgx2X, tgy1Y, 0, true, true, 1, false},
      {"two-line read-out", tgx1X, tgy2YE, 1, true, true, 1, false},
      {"1X2 with 1Y2", tgx1X2, tgy1Y2, 1, true, true, 1, false},
      {"3X ignores 1Y2 but not for the buffer", tgx3X, tgy1Y2, 1, true, true, 1, false},
      {"invalid 1X3 with 1Y2", tgx1X3, tgy1Y2, 1, true, false, 0, false},
      {"switched off", tgx2X, tgy1Y, 1, false, false, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Enable().writeI(r.enable ? 1 : 0);
    m_tapDriver->optimization = r.optimization;
    // Uses Mono16 so that the output format checked below can only come from the request's current
    // format, not from the accepted Mono8.
    ASSERT_EQ(Prepare(r.x, r.y, ibpfMono16), 0);
    const RequestFormatState& state = FormatStateOf(*m_request);
    EXPECT_EQ(Filter().IsEnabled(), r.active);
    EXPECT_EQ(state.outputBufferCount, r.buffers);
    EXPECT_EQ(Filter().GetOutputFormat(), ibpfMono16);
    // An active sort hands on 1X and 1Y, so that elements behind it see an image in geometric
    // order; an inactive one leaves the device's values alone.
    EXPECT_EQ(state.tapsXGeometry, r.active ? tgx1X : r.x);
    EXPECT_EQ(state.tapsYGeometry, r.active ? tgy1Y : r.y);
    // When switched off, the element leaves the accepted formats alone and its filter settings
    // carry no meaning, so the row's inPlace value is not compared.
    if (!r.enable) {
      EXPECT_EQ(state.acceptedInputFormats.size(), 2u);
      continue;
    }
    EXPECT_EQ(Filter().m_tapsX, r.x);
    EXPECT_EQ(Filter().m_tapsY, r.y);
    EXPECT_EQ(Filter().m_inPlace, r.inPlace);
    // The list shrinks to Mono8 as soon as the switch is on, even in rows where the geometry needs
    // no sort.
    EXPECT_EQ(state.acceptedInputFormats, std::vector<int32_t>{ibpfMono8});
  }
  // The invalid combination is reported in the log only; Prepare still returned 0 for it above.
  EXPECT_NE(LogText().find("zo::CTapSortFunc::Prepare: Invalid tap geometry: 5_1."), std::string::npos) << LogText();
}

TEST_F(TapSortTest, PredecessorErrorIsReturnedAndLeavesTheFilterAsItWas) {
  ASSERT_EQ(Prepare(tgx2X, tgy1Y), 0);
  ASSERT_TRUE(Filter().IsEnabled());
  m_tapDriver->device->prepareResult = DMR_INTERNAL_ERROR;
  // 1X with 1Y would switch the filter off if it were evaluated, so a filter that is still enabled
  // with 2X shows that the element stopped at the error.
  EXPECT_EQ(Prepare(tgx1X, tgy1Y), DMR_INTERNAL_ERROR);
  EXPECT_TRUE(Filter().IsEnabled());
  EXPECT_EQ(Filter().m_tapsX, tgx2X);
}

TEST_F(TapSortTest, ExecuteSortsTheRequestImageOrPassesItOn) {
  struct Row {
    const char* name;
    bool enable;
    int32_t x;
    int format;
    int outcome;
    bool sorted;
  };
  // A failed sort does not fail the request: Execute returns 0 in all three rows, and the
  // difference shows only in the outcome stored under the element's chain id.
  const Row rows[] = {{"sorted", true, tgx2X, ibpfMono8, iprApplied, true},
                      {"switched off", false, tgx2X, ibpfMono8, iprNotActive, false},
                      {"8 taps need Mono8", true, tgx8X, ibpfMono16, iprFailed, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Enable().writeI(r.enable ? 1 : 0);
    ASSERT_EQ(Prepare(r.x, tgy1Y, r.format), 0);
    Image image = MakeImage(r.format, 16, 3);
    const Image original = MakeImage(r.format, 16, 3);
    Image readout = MakeImage(r.format, 16, 3);
    Interleave(original, readout, r.x, tgy1Y, CImageLayout2D::GetBytesPerPixel(r.format));
    m_request->SetCurrentImageLayout(readout.layout.get());
    ASSERT_EQ(m_front->Execute(m_request), 0);
    const CImageLayout2D* out = m_request->GetImageLayout();
    ASSERT_EQ(out, readout.layout.get());  // in place, or passed on
    int32_t outcome = -1;
    ASSERT_TRUE(m_request->GetImageProcessingResult(m_front->GetChainId(), outcome));
    EXPECT_EQ(outcome, r.outcome);
    // The shuffled read-out differs from the original, so equality proves the sort and inequality
    // proves that the image was passed on untouched.
    EXPECT_EQ(SameLines(*readout.layout, *original.layout, CImageLayout2D::GetBytesPerPixel(r.format)), r.sorted);
  }
}

}  // namespace
}  // namespace zo
