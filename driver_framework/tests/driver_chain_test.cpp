// The processing chain of a driver object, its buffer installation and buffer memory initialisation.
#include <filesystem>
#include <fstream>

#include "driver_framework/image_layout_2d.h"
#include "driver_unit_fixture.h"
#include "support/access_layer.h"

namespace zo::unit {
namespace {

using Names = std::vector<std::string>;

// The function object is made with a null driver, since the insertions are put together before
// Open creates one. The braces fill the object, the id it goes after, and its own id.
FuncObjInsertion Insertion(const char* name, int after, int id) { return {new PassFuncObj(nullptr, name), after, id}; }

// Chain ids are counted from the first element behind the device, so Buffer has 0 here and the
// device itself has none.
TEST_F(DriverUnitTest, ChainWithoutFrontEndsHoldsDeviceAndBuffer) {
  UnitDriver& driver = Open();
  EXPECT_EQ(driver.ChainNames(), (Names{"Device", "Buffer"}));
  EXPECT_EQ(driver.GetLastFuncObj(), driver.GetFuncObj(foiBuffer));
  EXPECT_EQ(driver.GetFuncObj(foiBuffer)->GetChainId(), 0);
  EXPECT_EQ(driver.GetDeviceFuncObj()->GetChainId(), CFuncObj::kNoChainId);
}

TEST_F(DriverUnitTest, CustomElementsGoWhereAskedAndDuplicatesAreRefused) {
  UnitOptions options;
  // Worked through in order: A goes behind the device, B behind Buffer, and C behind A because it
  // names A's id 19. Dup is refused as 19 is taken, Lost because no element has id 99, and the
  // last entry because it has no object. Five elements remain.
  options.custom = {Insertion("A", 0, 19), Insertion("B", 18, 20), Insertion("C", 19, 21), Insertion("Dup", 0, 19),
                    Insertion("Lost", 99, 22), {nullptr, 0, 23}};
  UnitDriver& driver = Open(std::move(options));
  EXPECT_EQ(driver.ChainNames(), (Names{"Device", "A", "C", "Buffer", "B"}));
  EXPECT_EQ(driver.GetLastFuncObj()->GetName(), "B");
  EXPECT_EQ(driver.GetFuncObjCount(), 5u);
  EXPECT_EQ(driver.GetFuncObj(19)->GetName(), "A");
  EXPECT_EQ(driver.GetFuncObj(22), nullptr);
  // Chain ids follow the position in the chain, not the ids used for insertion: A 0, C 1, Buffer
  // 2, B 3.
  uint16_t expected = 0;
  for (CFuncObj* e = driver.GetDeviceFuncObj()->GetSuccessor(); e; e = e->GetSuccessor()) {
    EXPECT_EQ(e->GetChainId(), expected++);
  }
  // The request template lists one result per element after the head.
  EXPECT_EQ(ComponentRef(Find(driver.GetRequestTemplate(), "Info/ImageProcessingResults")).listSize(), 4u);
}

// Factories have a fixed signature; these two need only the driver and ignore the other arguments.
CFuncObj* MakeMirror(CDriver& driver, int, CFuncObj*) { return new PassFuncObj(&driver, "Mirror"); }
CFuncObj* MakeConvert(CDriver& driver, int, CFuncObj*) { return new PassFuncObj(&driver, "Convert"); }

TEST_F(DriverUnitTest, FrontEndsTakeTheirFixedPlaces) {
  // Factories must be set before Open, which builds the chain.
  SetFrontEndFactory(foiMirror, MakeMirror);
  SetFrontEndFactory(foiFormatConvertWithProperties, MakeConvert);
  UnitDriver& driver = Open();
  // The setting is not tied to this driver, so it is cleared before the first expectation;
  // otherwise later tests would get these front ends too.
  SetFrontEndFactory(foiMirror, nullptr);
  SetFrontEndFactory(foiFormatConvertWithProperties, nullptr);
  EXPECT_EQ(driver.ChainNames(), (Names{"Device", "Mirror", "Convert", "Buffer"}));
  // Mirror takes 0 and Convert 1, which moves Buffer from 0 to 2.
  EXPECT_EQ(driver.GetFuncObj(foiBuffer)->GetChainId(), 2);
  EXPECT_EQ(driver.GetFuncObj(foiMirror)->GetDataObjectCount(), 4u);  // one per request
}

TEST_F(DriverUnitTest, InstallBufferRefusesANullLayout) {
  UnitDriver& driver = Open();
  EXPECT_FALSE(driver.InstallBuffer(static_cast<CImageLayout2D*>(nullptr), ibpfMono8, 4, 4, 0, 0, 0, 0, true));
  CImageLayout2D layout(ibpfMono8);
  EXPECT_TRUE(driver.InstallBuffer(&layout, ibpfMono8, 8, 2, 0, kMemoryModeHeap, 0, 4, true));
  ASSERT_NE(layout.GetBuffer(), nullptr);
  EXPECT_EQ(layout.GetBuffer()->GetLockCount(), 1);
  // 8 x 2 pixels of one byte plus the 4-byte footer make 20. The allocation may be larger, so only
  // the lower bound is checked.
  EXPECT_GE(layout.GetBuffer()->GetAllocatedSize(), 20u);
  EXPECT_EQ(layout.GetFooterSize(), 4u);
  // Again with the same size: nothing to grow, one more lock.
  EXPECT_FALSE(driver.InstallBuffer(&layout, ibpfMono8, 8, 2, 0, kMemoryModeHeap, 0, 4, true));
  // The lock is taken although the call returned false, so false does not by itself mean that
  // nothing was installed.
  EXPECT_EQ(layout.GetBuffer()->GetLockCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// Memory initialisation

class MemoryInitTest : public DriverUnitTest {
 protected:
  // Opens the driver on first use and reuses it afterwards, so one test can go through several
  // settings. Enable is written last, so that switching on finds the value and mode already in
  // place.
  void Configure(int enable, int mode, int value) {
    UnitDriver& driver = m_driver ? *m_driver : Open();
    (void)driver;
    ComponentRef(System("MemoryInit/MemoryInitValue")).writeI(value);
    ComponentRef(System("MemoryInit/MemoryInitMode")).writeI(mode);
    ComponentRef(System("MemoryInit/MemoryInitEnable")).writeI(enable);
  }
  // Needs Configure first, because it uses m_driver without opening it. Each call installs into a
  // new layout, and the bytes are copied out because that layout is local.
  std::vector<uint8_t> Fill(size_t size) {
    CImageLayout2D layout(ibpfMono8);
    m_driver->InstallBuffer(&layout, size, 0, kMemoryModeHeap, 0, 0);
    auto* p = static_cast<uint8_t*>(layout.GetBuffer()->GetBufferPointer());
    return std::vector<uint8_t>(p, p + size);
  }
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = m_root + "/" + name;
    // The stream is a temporary and is closed here, so the whole content is on disk before the
    // path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Two results are kept apart: the method call itself must succeed, while the outcome of the load
  // is returned. A missing file is thus a successful call with an error result.
  int LoadPattern(const std::string& path) {
    ComponentRef(System("MemoryInit/MemoryInitPatternFileName")).writeS(path);
    int64_t result = 0;
    EXPECT_EQ(zoMethCall(System("MemoryInit/MemoryInitPatternLoad@i"), nullptr, 0, &result, 0), 0);
    return int(result);
  }
};

TEST_F(MemoryInitTest, FillsByModeAndValue) {
  Configure(1, 1, 3);
  // Mode 1 counts from 0 up to the value and starts again, so 3 gives a period of four bytes.
  EXPECT_EQ(Fill(10), (std::vector<uint8_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1}));
  Configure(1, 1, 1000);
  // 1000 does not fit in a byte, so the ramp is made of 16-bit words. 2004 bytes hold 1002 of
  // them, just enough to see word 1000 reach the limit and word 1001 start again at 0.
  std::vector<uint8_t> words = Fill(2004);
  const auto* w = reinterpret_cast<const uint16_t*>(words.data());
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1000], 1000);
  EXPECT_EQ(w[1001], 0);
  Configure(1, 0, 0x1234);
  words = Fill(6);
  // The assignment above may have replaced the vector's storage, so the pointer has to be taken
  // again.
  w = reinterpret_cast<const uint16_t*>(words.data());
  EXPECT_EQ(w[0], 0x1234);
  EXPECT_EQ(w[2], 0x1234);
  Configure(1, 0, 0x5A);
  // A value that fits in a byte is repeated bytewise, which also fills an odd size completely.
  EXPECT_EQ(Fill(3), (std::vector<uint8_t>{0x5A, 0x5A, 0x5A}));
}

TEST_F(MemoryInitTest, PatternRepeatsAndLoadsFromAFile) {
  Configure(1, 2, 0);
  // Choosing the pattern mode hides the value and shows the pattern and its load method.
  EXPECT_EQ(FlagsOf(System("MemoryInit/MemoryInitValue")) & cfInvisible, cfInvisible);
  EXPECT_EQ(FlagsOf(System("MemoryInit/MemoryInitPattern")) & cfInvisible, 0);
  EXPECT_EQ(FlagsOf(System("MemoryInit/MemoryInitPatternLoad@i")) & cfInvisible, 0);
  EXPECT_EQ(LoadPattern(WriteFile("pattern.bin", std::string("\x01\x02\x03", 3))), 0);
  // Ten bytes are three full repeats of the pattern and its first byte, so the fill may end in the
  // middle of a pattern.
  EXPECT_EQ(Fill(10), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1}));
  // The empty file can be opened but gives no data, while the missing one fails earlier with its
  // name in the text. Both share one code, so only the text tells them apart.
  EXPECT_EQ(LoadPattern(WriteFile("empty.bin", "")), DMR_FILE_ACCESS_ERROR);
  EXPECT_NE(GetLastErrorText().find("fread failed"), std::string::npos);
  EXPECT_EQ(LoadPattern(m_root + "/missing.bin"), DMR_FILE_ACCESS_ERROR);
  EXPECT_NE(GetLastErrorText().find("missing.bin"), std::string::npos);
}

TEST_F(MemoryInitTest, NothingIsWrittenWhenOffOrWithoutPattern) {
  Configure(1, 0, 0xEE);
  CImageLayout2D layout(ibpfMono8);
  // Marks the buffer with 0xEE. The next two installs use the same layout and size, so any write
  // by them would show up in these bytes.
  m_driver->InstallBuffer(&layout, 8, 0, kMemoryModeHeap, 0, 0);
  Configure(1, 2, 0);  // pattern mode, no pattern yet
  m_driver->InstallBuffer(&layout, 8, 0, kMemoryModeHeap, 0, 0);
  // 0x11 differs from the marker, so a fill that ignored the enable switch would be noticed.
  Configure(0, 0, 0x11);
  m_driver->InstallBuffer(&layout, 8, 0, kMemoryModeHeap, 0, 0);
  const auto* p = static_cast<const uint8_t*>(layout.GetBuffer()->GetBufferPointer());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0xEE);
  EXPECT_EQ(FlagsOf(System("MemoryInit/MemoryInitMode")) & cfInvisible, cfInvisible);
}

}  // namespace
}  // namespace zo::unit
