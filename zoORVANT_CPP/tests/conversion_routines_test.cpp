// Exposure exponents and narrow/wide text conversion.
#include "zoORVANT_CPP/conversion_routines.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace zoORVANT::duzudav {
namespace {

TEST(ExposureTimeToExponent, GivesThePowerOfTwoOfSeconds) {
  const struct {
    double time_us;
    int exponent;
  } cases[] = {
      {-5.0, -20},    {0.0, -20},     {1.0, -20},     {2.0, -19},
      {500000.0, -1}, {300000.0, -2}, {999999.0, -1}, {1000000.0, 0},
      {1000001.0, 1}, {2000000.0, 1}, {3000000.0, 2}, {std::numeric_limits<double>::quiet_NaN(), -20},
  };
  for (const auto& c : cases) EXPECT_EQ(exposureTimeToExponent(c.time_us), c.exponent) << c.time_us;
}

TEST(ExposureTimeToExponent, EndsForHugeTimes) {
  EXPECT_EQ(exposureTimeToExponent(std::numeric_limits<double>::infinity()),
            exposureTimeToExponent(std::numeric_limits<double>::max()));
  EXPECT_GT(exposureTimeToExponent(std::numeric_limits<double>::max()), 1000);
}

TEST(WideCharBuffer, NullSourceGivesAnEmptyRecord) {
  const WideCharBuffer fromNarrow(static_cast<const char*>(nullptr));
  const WideCharBuffer fromWide(static_cast<const wchar_t*>(nullptr));
  for (const WideCharBuffer* record : {&fromNarrow, &fromWide}) {
    EXPECT_EQ(record->wideText(), nullptr);
    EXPECT_EQ(record->narrowText(), nullptr);
    EXPECT_FALSE(record->ownsWideBuffer());
    EXPECT_FALSE(record->ownsNarrowBuffer());
  }
}

TEST(WideCharBuffer, ConvertsWideToNarrow) {
  const wchar_t* source = L"Guid";
  const WideCharBuffer record(source);
  EXPECT_EQ(record.wideText(), source);
  EXPECT_STREQ(record.narrowText(), "Guid");
  EXPECT_EQ(record.narrowCapacity(), 5u);
  EXPECT_TRUE(record.ownsNarrowBuffer());
  EXPECT_FALSE(record.ownsWideBuffer());
}

TEST(WideCharBuffer, ConvertsNarrowToWide) {
  const char* source = "Global\\zoMutex";
  const WideCharBuffer record(source);
  EXPECT_EQ(record.narrowText(), source);
  EXPECT_STREQ(record.wideText(), L"Global\\zoMutex");
  EXPECT_EQ(record.wideCapacity(), 15u);
  EXPECT_FALSE(record.ownsNarrowBuffer());
}

TEST(WideCharBuffer, LengthLimitsTheConversion) {
  EXPECT_STREQ(WideCharBuffer("abcdef", 3).wideText(), L"abc");
  EXPECT_STREQ(WideCharBuffer(L"abcdef", 3).narrowText(), "abc");
  EXPECT_STREQ(WideCharBuffer("", 0).wideText(), L"");
  EXPECT_THROW(WideCharBuffer("abc", -1), std::invalid_argument);
  EXPECT_THROW(WideCharBuffer(L"abc", -1), std::invalid_argument);
}

}  // namespace
}  // namespace zoORVANT::duzudav
