// Records, counts and buffers a caller gets wrong, through every export that takes one: each call is
// refused with its code and the process lives on (no free of a foreign pointer, no read past a buffer).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devhub_last_error.h"
#include "virtual_device_fixture.h"

namespace integration {
namespace {

using zo::devhub::test::lastErrorText;

// The object model's codes, which the OBJ_ functions pass on.
constexpr int kNoModifySizeRights = -2005;
// Expected from the array setters when index plus count reaches past the values the property
// holds: such a write would have to grow it.
constexpr int kSizeMismatch = -2009;
// The same overrun on the reading side: OBJ_GetIArray answers with this code, not with the
// setters' one.
constexpr int kValIdOutOfBounds = -2014;
constexpr int kValTooLarge = -2017;

// Each test starts with one finished image request, held until TearDown, and two bad records: one
// filled with invented pointers and one already released. A test may pass either to the kit but
// must not dereference what they point to.
class HostileArguments : public VirtualDevice {
 protected:
  void SetUp() override {
    VirtualDevice::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // requests below would run on a driver that may not be open.
    if (HasFatalFailure()) return;
    ASSERT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
    ASSERT_EQ(DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &m_request), DMR_NO_ERROR);
    ASSERT_GE(m_request, 0);
    // A record the kit never made: garbage in every pointer.
    m_foreign.iChannelCount = 3;
    // With iChannelCount at 3, code that walks or frees the channels before recognising the record
    // would touch this unmapped address and end the process.
    m_foreign.pChannels = reinterpret_cast<ChannelData*>(std::uintptr_t{0x1234});
    m_foreign.vpData = reinterpret_cast<void*>(std::uintptr_t{0x5678});
    m_foreign.iSize = 16;
    m_foreignPointer = &m_foreign;
    // A record already released, through a copy of the caller's pointer.
    ImageBuffer* image = nullptr;
    ASSERT_EQ(DMR_AllocImageBuffer(&image, ibpfMono8, 8, 8), DMR_NO_ERROR);
    // The copy has to be taken before the release, which sets the caller's own pointer to null.
    // From here on m_released dangles and serves only as an address to hand over.
    m_released = image;
    ASSERT_EQ(DMR_ReleaseImageBuffer(&image), DMR_NO_ERROR);
  }
  void TearDown() override {
    // m_request stays -1 when SetUp stops early, and then there is nothing to unlock. The unlock
    // comes before the base TearDown because it still needs m_drv.
    if (m_request >= 0) {
      EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, m_request), DMR_NO_ERROR);
    }
    VirtualDevice::TearDown();
  }
  HOBJ Pseudo(const char* name) { return Handle(std::string("Camera/PseudoFeatures/") + name); }

  int m_request = -1;
  ImageBuffer m_foreign{};
  // The exports take the address of a record pointer, so the foreign record needs a pointer
  // variable of its own.
  ImageBuffer* m_foreignPointer = nullptr;
  ImageBuffer* m_released = nullptr;
};

// The table pairs a call with the code it must return. The lambdas capture by reference and run
// only in the loop below, in table order, so the locals above them must outlive the table.
TEST_F(HostileArguments, EveryExportRefusesWhatTheCallerGotWrong) {
  const int one = 1;
  const int64_t one64 = 1;
  const double oneF = 1.0;
  int ints[4] = {};
  // This property holds five values. Index 0 with count 0x7fffffff, or index 0x7ffffff0 with count
  // 2, ends far past them. The float case starts at index 1 with count 0x7fffffff, where a signed
  // 32-bit sum would overflow, so a bound check on that sum could miss it.
  const HOBJ ints5 = Pseudo("PseudoIntVectorProp");
  const HOBJ int64s = Pseudo("PseudoInt64VectorProp");
  const HOBJ floats = Pseudo("PseudoFloatVectorProp");
  const HOBJ binary = Pseudo("PseudoBinaryProp");
  const HOBJ enumVector = Pseudo("PseudoIntEnumVectorProp");
  // One slot, and a null one: the dictionary call must refuse the count before it writes any
  // string.
  char* names[1] = {nullptr};
  const struct Case {
    const char* what;
    std::function<int()> call;
    int code;
  } cases[] = {
      {"ReleaseImageBuffer of a record never made", [&] { return DMR_ReleaseImageBuffer(&m_foreignPointer); },
       DMR_INVALID_PARAMETER},
      {"ReleaseImageBuffer of a released record",
       [&] {
         // A local copy takes whatever the call writes through the pointer, so m_released keeps
         // its address for the later cases.
         ImageBuffer* stale = m_released;
         return DMR_ReleaseImageBuffer(&stale);
       },
       DMR_INVALID_PARAMETER},
      {"ReleaseImageRequestBufferDesc of a record never made",
       [&] { return DMR_ReleaseImageRequestBufferDesc(&m_foreignPointer); }, DMR_INVALID_PARAMETER},
      {"ReleaseImageRequestBufferDesc of a released record",
       [&] {
         ImageBuffer* stale = m_released;
         return DMR_ReleaseImageRequestBufferDesc(&stale);
       },
       DMR_INVALID_PARAMETER},
      {"GetImageRequestBuffer into a record with a garbage channel pointer",
       [&] { return DMR_GetImageRequestBuffer(m_drv, m_request, &m_foreignPointer); }, DMR_INVALID_PARAMETER},
      {"GetImageRequestBuffer into a released record",
       [&] {
         ImageBuffer* stale = m_released;
         return DMR_GetImageRequestBuffer(m_drv, m_request, &stale);
       },
       DMR_INVALID_PARAMETER},
      {"CopyImageBuffer onto a record never made",
       [&] {
         // The source is a valid record, so the refusal can only come from the destination. EXPECT
         // is used because ASSERT returns void and does not compile in a lambda that returns int.
         ImageBuffer* source = nullptr;
         EXPECT_EQ(DMR_AllocImageBuffer(&source, ibpfMono8, 4, 4), DMR_NO_ERROR);
         const int code = DMR_CopyImageBuffer(source, &m_foreignPointer, 0);
         DMR_ReleaseImageBuffer(&source);
         return code;
       },
       DMR_INVALID_PARAMETER},
      {"CopyImageRequestBufferDesc onto a released record",
       [&] {
         ImageBuffer* source = nullptr;
         EXPECT_EQ(DMR_AllocImageRequestBufferDesc(&source, 1), DMR_NO_ERROR);
         ImageBuffer* stale = m_released;
         const int code = DMR_CopyImageRequestBufferDesc(source, &stale, 0);
         DMR_ReleaseImageRequestBufferDesc(&source);
         return code;
       },
       DMR_INVALID_PARAMETER},
      {"CopyImageBuffer of a record that claims 4000x4000 pixels over 16 bytes",
       [&] {
         ImageBuffer* source = nullptr;
         EXPECT_EQ(DMR_AllocImageBuffer(&source, ibpfMono8, 4, 4), DMR_NO_ERROR);
         // The record owns 4 x 4 x 1 = 16 bytes but now claims 16,000,000. A copy that trusted
         // width and height would read far past the buffer.
         source->iWidth = source->iHeight = 4000;
         ImageBuffer* copy = nullptr;
         const int code = DMR_CopyImageBuffer(source, &copy, 0);
         EXPECT_EQ(copy, nullptr);
         // The text is read before the release below, so it is the one the copy call left.
         EXPECT_EQ(lastErrorText(),
                   "Image buffer(4000x4000, ibpfMono8) cannot be copied: its channel offsets, line "
                   "pitches and size do not agree with its width and height");
         // The true size goes back in first, so the record is released as it was allocated.
         source->iWidth = source->iHeight = 4;
         DMR_ReleaseImageBuffer(&source);
         return code;
       },
       DEV_INPUT_PARAM_INVALID},
      {"CopyImageBuffer of a record without data and a width of -5",
       [&] {
         ImageBuffer* source = nullptr;
         EXPECT_EQ(DMR_AllocImageRequestBufferDesc(&source, 1), DMR_NO_ERROR);
         source->iWidth = -5;
         ImageBuffer* copy = nullptr;
         const int code = DMR_CopyImageBuffer(source, &copy, 0);
         EXPECT_EQ(copy, nullptr);
         EXPECT_EQ(lastErrorText(), "Invalid value for 'pSrc->iWidth'(-5). Must be 0 or greater");
         DMR_ReleaseImageRequestBufferDesc(&source);
         return code;
       },
       DEV_INPUT_PARAM_INVALID},
      {"SetIArray with a count far past the caller's one value",
       [&] { return OBJ_SetIArray(ints5, &one, 0x7fffffff, 0); }, kNoModifySizeRights},
      {"SetIArray at an index far past the values", [&] { return OBJ_SetIArray(ints5, &one, 2, 0x7ffffff0); },
       kNoModifySizeRights},
      {"SetI64Array with a huge count", [&] { return OBJ_SetI64Array(int64s, &one64, 0xffffffffu, 0); },
       kNoModifySizeRights},
      {"SetFArray with a huge count", [&] { return OBJ_SetFArray(floats, &oneF, 0x7fffffff, 1); }, kNoModifySizeRights},
      {"GetIArray with a count far past the values", [&] { return OBJ_GetIArray(ints5, ints, 0x7fffffff, 0); },
       kValIdOutOfBounds},
      {"SetBinary with a size far past the caller's two bytes",
       [&] { return OBJ_SetBinary(binary, "ab", 0xffffffffu, 0); }, kValTooLarge},
      {"GetIDictEntries with a count far past the dictionary",
       [&] { return OBJ_GetIDictEntries(enumVector, names, 8, ints, 0xffffffffu); }, kSizeMismatch},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share the one EXPECT below.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.code) << lastErrorText();
  }
  // The refused calls changed nothing the caller or the device holds.
  EXPECT_EQ(m_foreign.pChannels, reinterpret_cast<ChannelData*>(std::uintptr_t{0x1234}));
  EXPECT_EQ(GetIArray("Camera/PseudoFeatures/PseudoIntVectorProp"), (std::vector<int>{0, 1, 512, 1000000000, 666}));
  // Index 3 plus count 2 is 5, exactly the property's size: the last two values may be written,
  // which shows that the refusals above depend on the range and not on the property.
  EXPECT_EQ(OBJ_SetIArray(ints5, ints, 2, 3), 0) << "a count the property may take is still written";
}

// A request's description record released as an image record: the record goes, the request's pixels
// (which it only borrows) stay where they are.
TEST_F(HostileArguments, ReleasingADescriptionAsAnImageLeavesTheRequestsPixels) {
  ImageBuffer* description = nullptr;
  ASSERT_EQ(DMR_GetImageRequestBuffer(m_drv, m_request, &description), DMR_NO_ERROR);
  ASSERT_NE(description->vpData, nullptr);
  // The bytes are copied out now because the record, and with it vpData and iSize, is gone after
  // the release.
  const std::vector<std::uint8_t> before(static_cast<const std::uint8_t*>(description->vpData),
                                         static_cast<const std::uint8_t*>(description->vpData) + description->iSize);
  EXPECT_EQ(DMR_ReleaseImageBuffer(&description), DMR_NO_ERROR);
  EXPECT_EQ(description, nullptr);
  EXPECT_EQ(DMR_ReleaseImageBuffer(&description), DMR_INVALID_PARAMETER) << "a second release finds null";

  ImageBuffer* again = nullptr;
  ASSERT_EQ(DMR_GetImageRequestBuffer(m_drv, m_request, &again), DMR_NO_ERROR);
  // This must be fatal: memcmp reads before.size() bytes from both sides.
  ASSERT_EQ(std::size_t(again->iSize), before.size());
  EXPECT_EQ(std::memcmp(again->vpData, before.data(), before.size()), 0);
  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&again), DMR_NO_ERROR);
}

// A successful open leaves no error: the lookups the open makes on its way (a list that is not below the
// driver's root) used to leave "Component 'ImagingSubsystem' is no member of list ..." behind.
TEST_F(VirtualDevice, ASuccessfulOpenLeavesNoError) {
  // The fixture has already opened the device, so it is closed first to let the test make the open
  // it judges.
  ASSERT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
  m_drv = -1;
  HDEV missing = -1;
  // An unknown serial leaves an error behind on purpose. Without one, finding no error after the
  // open would not show that the open clears it.
  ASSERT_NE(DMR_GetDevice(&missing, dmdsmSerial, "VD999998", 0, '*'), DMR_NO_ERROR);
  int before = 0;
  lastErrorText(&before);
  ASSERT_NE(before, 0);
  ASSERT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int after = -1;
  EXPECT_EQ(lastErrorText(&after), "No error");
  EXPECT_EQ(after, 0);
}

}  // namespace
}  // namespace integration
