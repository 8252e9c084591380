// Tests of our COM subset: GUID texts, reference counting and aggregation.
#include "platform/com.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Checks that GUID text survives a round trip and that CUnknown counts references correctly, both
// alone and inside an outer object. Inner is the smallest CUnknown, while Outer merely counts, so
// the test can see which of the two received a call.
constexpr GUID kSample{0x57917FF4, 0xDD48, 0x442C, {0x8A, 0x0E, 0x92, 0x88, 0xBD, 0xF2, 0x7C, 0xF3}};

TEST(ComGuid, TextRoundTripsAndRejectsMalformedText) {
  EXPECT_EQ(GuidToString(kSample), "{57917FF4-DD48-442C-8A0E-9288BDF27CF3}");
  EXPECT_EQ(GuidFromString("{57917ff4-dd48-442c-8a0e-9288bdf27cf3}"), kSample);
  EXPECT_EQ(GuidFromString("57917FF4-DD48-442C-8A0E-9288BDF27CF3"), kSample);
  // In turn: empty text, one digit short, a G that is not hexadecimal, a D in place of a dash, and
  // a closing brace without its opening one.
  for (const char* bad : {"", "{57917FF4-DD48-442C-8A0E-9288BDF27CF}", "{57917FF4-DD48-442C-8A0E-9288BDF27CG3}",
                          "{57917FF4DDD48-442C-8A0E-9288BDF27CF3}", "57917FF4-DD48-442C-8A0E-9288BDF27CF3}"})
    EXPECT_FALSE(GuidFromString(bad).has_value()) << bad;
}

struct Inner : CUnknown {
  explicit Inner(IUnknown* outer) : CUnknown("inner", outer) {}
};

struct Outer final : IUnknown {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t refs = 0;
};

TEST(ComUnknown, LastReleaseDeletesAndAggregationDelegatesToTheOuter) {
  // The count covers more than this test's objects, so the checks compare with the starting value
  // instead of zero.
  const long before = ObjectCount::value();
  auto* alone = new Inner(nullptr);
  void* unknown = nullptr;
  ASSERT_EQ(alone->NonDelegatingQueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(ObjectCount::value(), before + 1);
  EXPECT_EQ(alone->GetOwner(), unknown);
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 0u);
  EXPECT_EQ(ObjectCount::value(), before);

  Outer outer;
  auto* inner = new Inner(&outer);
  // This reference belongs to the inner object itself and leaves outer.refs alone; the matching
  // NonDelegatingRelease below deletes the object.
  inner->NonDelegatingAddRef();
  EXPECT_EQ(inner->GetOwner(), &outer);
  inner->GetOwner()->AddRef();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(inner->NonDelegatingQueryInterface(IID_IClassFactory, &unknown), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(inner->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  inner->NonDelegatingRelease();
  EXPECT_EQ(ObjectCount::value(), before);
}

}  // namespace
}  // namespace platform
