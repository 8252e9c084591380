// Stored calibration blocks: where the payload lies for each tag, how a correction image decodes,
// and which damaged blocks are refused.
#include "imageproc/calibration_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/exceptions.h"

namespace zo {
namespace {

// Stores v with its lowest byte first, whatever the host's byte order. A field that ends beyond
// the vector makes it grow, with zeros in the gap, so a caller that wants a block of fewer than 8
// bytes has to cut it afterwards.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Fills with 0xAB rather than 0, so that bytes no test has set do not pass for valid empty fields.
// A total below 8 still yields 8 bytes, because PutU32 grows the vector for the tag and the
// offset.
std::vector<uint8_t> Block(uint32_t tag, uint32_t offset, size_t total) {
  std::vector<uint8_t> bytes(total, 0xAB);
  PutU32(bytes, 0, tag);
  PutU32(bytes, 4, offset);
  return bytes;
}

// A headed image of width x height with the given values.
CorrectionImage Image(int32_t width, int32_t height, std::vector<int32_t> values,
                      std::map<int32_t, int32_t> attributes = {}) {
  CorrectionImage image;
  image.hasHeader = true;
  image.width = width;
  image.height = height;
  image.values = std::move(values);
  image.attributes = std::move(attributes);
  return image;
}

// Takes the pixel width and the tag from the same flag, so the two agree. A test that needs them
// to disagree overwrites the tag afterwards.
std::vector<uint8_t> Stored(const CorrectionImage& image, bool narrow) {
  const std::vector<uint8_t> payload = EncodeCorrectionImage(image, narrow);
  return BuildCalibrationBlock(narrow ? kCorrectionTag16Bit : kCorrectionTag32Bit, payload.data(),
                               payload.size());
}

// The located payload points into block and owns nothing, so block has to live until decoding is
// done. signed16 matters for 16-bit values only.
CorrectionImage Decode(const std::vector<uint8_t>& block, bool signed16) {
  return DecodeCorrectionImage(LocateCalibrationPayload(block.data(), block.size()), signed16);
}

// An expectedTag of 0 stands for "no payload found", and payloadStart is then not looked at. The
// refusal test leaves both at 0, since it expects an exception instead of a result.
struct LocateCase {
  const char* name;
  uint32_t tag;
  uint32_t offset;
  size_t total;
  uint32_t expectedTag;
  size_t payloadStart;  // from byte 0
};

TEST(CalibrationPayload, LocatesThePayloadOfEveryTag) {
  // The stored offset counts from byte 0 of the block. The "8 bytes later" tag adds 8 to it:
  // offset 8 gives a start of 16, which leaves 24 of the 40 bytes as payload.
  const LocateCase cases[] = {
      {"headed 16 bit", kCorrectionTag16Bit, 8, 300, kCorrectionTag16Bit, 8},
      {"headed 32 bit", kCorrectionTag32Bit, 8, 300, kCorrectionTag32Bit, 8},
      {"older data", kCalibrationTagLegacy, 8, 20, kCalibrationTagLegacy, 8},
      {"older data, 8 bytes later", kCalibrationTagLegacyPlus8, 8, 40, kCalibrationTagLegacyPlus8, 16},
      {"stored offset is honoured", kCorrectionTag16Bit, 12, 300, kCorrectionTag16Bit, 12},
      {"unknown tag", 0x01020304, 8, 40, 0, 0},
      {"tag 0", 0, 8, 40, 0, 0},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> block = Block(c.tag, c.offset, c.total);
    const CalibrationPayload p = LocateCalibrationPayload(block.data(), block.size());
    EXPECT_EQ(p.tag, c.expectedTag);
    // An unknown tag is answered with tag 0 and a null pointer, not with an exception.
    if (c.expectedTag == 0) {
      EXPECT_EQ(p.data, nullptr);
      continue;
    }
    // Comparing addresses, not contents, shows that the payload is a view into the block. It
    // reaches to the block's end: with offset 12 in 300 bytes its size is 288.
    EXPECT_EQ(p.data, block.data() + c.payloadStart);
    EXPECT_EQ(p.size, c.total - c.payloadStart);
  }
  // No data at all counts as "no payload"; the 6-byte block of the next test throws.
  EXPECT_EQ(LocateCalibrationPayload(nullptr, 0).tag, 0u);
}

TEST(CalibrationPayload, RefusesOffsetsOutsideTheBlock) {
  // In the last row the stored offset 20 lies inside the 24 bytes, but the 8 added for this tag
  // lead to 28, beyond the end. A check of the stored offset alone would let it through.
  const LocateCase cases[] = {
      {"shorter than tag and offset", kCorrectionTag16Bit, 8, 6, 0, 0},
      {"offset beyond the end", kCorrectionTag16Bit, 301, 300, 0, 0},
      {"offset inside the tag", kCorrectionTag32Bit, 2, 300, 0, 0},
      {"older data, 8 more beyond the end", kCalibrationTagLegacyPlus8, 20, 24, 0, 0},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Block cannot build fewer than 8 bytes, so it is asked for at least 8 and the result is then
    // cut to the length of the case.
    std::vector<uint8_t> block = Block(c.tag, c.offset, std::max<size_t>(c.total, 8));
    block.resize(c.total);
    EXPECT_THROW(LocateCalibrationPayload(block.data(), block.size()), EInvalidFileContent);
  }
}

// A 2 x 1 dark-current image with offsets (16, 4): 284 bytes in all.
TEST(CorrectionImageCoding, StoresHeaderAttributesAndPixelsAsWritten) {
  // The size is 8 bytes of tag and offset, 272 of header and two pixels of 2 bytes: 284. The
  // attributes are handed over as 2, 1 to show that they are stored by key.
  const std::vector<uint8_t> block = Stored(Image(2, 1, {-3, 7}, {{2, 4}, {1, 16}}), true);
  ASSERT_EQ(block.size(), 284u);
  // memcpy reads the field without asking for an aligned address.
  const auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, block.data() + at, 4);
    return v;
  };
  EXPECT_EQ(u32(0), kCorrectionTag16Bit);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), 4), "DAED");
  EXPECT_EQ(u32(4), 8u);
  EXPECT_EQ(u32(8), 2u);
  EXPECT_EQ(u32(12), 1u);
  // This field is 11 although each pixel takes 2 bytes here; the pixel width follows from the tag
  // at byte 0.
  EXPECT_EQ(u32(16), 11u);
  EXPECT_EQ(u32(20), 2u);
  EXPECT_EQ(u32(24), 1u);  // ascending keys
  EXPECT_EQ(u32(28), 16u);
  EXPECT_EQ(u32(32), 2u);
  EXPECT_EQ(u32(36), 4u);
  // The attribute area has 32 slots of 8 bytes, from byte 24 to 280. Two are used, up to byte 40,
  // and the rest must be zero.
  for (size_t i = 40; i < 280; ++i) ASSERT_EQ(block[i], 0) << i;
  // -3 is 0xFFFD in 16 bits, stored low byte first.
  EXPECT_EQ(block[280], 0xFD);
  EXPECT_EQ(block[281], 0xFF);

  const CorrectionImage back = Decode(block, true);
  EXPECT_EQ(back.width, 2);
  EXPECT_EQ(back.height, 1);
  EXPECT_EQ(back.values, (std::vector<int32_t>{-3, 7}));
  EXPECT_EQ(back.attributes, (std::map<int32_t, int32_t>{{1, 16}, {2, 4}}));
}

TEST(CorrectionImageCoding, WidensSixteenBitValuesByTheFilterSign) {
  // 40000 does not fit a signed 16-bit value; only its bit pattern is stored. The reader's flag
  // decides its meaning: 40000 - 65536 = -25536 when signed, 40000 when not. Likewise -3 reads as
  // 65533 when unsigned.
  const std::vector<uint8_t> narrow = Stored(Image(2, 1, {-3, 40000}), true);
  EXPECT_EQ(Decode(narrow, true).values, (std::vector<int32_t>{-3, 40000 - 65536}));
  EXPECT_EQ(Decode(narrow, false).values, (std::vector<int32_t>{65533, 40000}));
  // 70000 needs more than 16 bits, so it comes back intact only if nothing narrows it, even with
  // signed16 set.
  const std::vector<uint8_t> wide = Stored(Image(1, 2, {-3, 70000}), false);
  EXPECT_EQ(wide.size(), 8u + 272u + 8u);
  EXPECT_EQ(Decode(wide, true).values, (std::vector<int32_t>{-3, 70000}));

  // This tag puts the payload at 8 + 8 = 16, which is exactly where the 16 filler bytes end. The
  // four bytes added next are therefore the whole payload: two values without a header, which
  // leaves the width at 0.
  std::vector<uint8_t> older = Block(kCalibrationTagLegacyPlus8, 8, 16);
  for (uint8_t b : {0xFD, 0xFF, 0x05, 0x00}) older.push_back(b);
  const CorrectionImage legacy = Decode(older, true);
  EXPECT_FALSE(legacy.hasHeader);
  EXPECT_EQ(legacy.width, 0);
  EXPECT_EQ(legacy.values, (std::vector<int32_t>{-3, 5}));
}

TEST(CorrectionImageCoding, RefusesDataThatDoesNotMatchItsHeader) {
  // Starts from a valid 2 x 2 block, so that a refusal can only come from the change made to it.
  // Offsets in the changes count from the block's start: width at 8, height at 12, attribute count
  // at 20.
  const auto damaged = [](auto change) {
    std::vector<uint8_t> block = Stored(Image(2, 2, {1, 2, 3, 4}), true);
    change(block);
    return block;
  };
  // The intact block holds 4 pixels in 8 bytes. Width 100 would need 200 pixels, height 1 only 2,
  // and the 32-bit tag 16 bytes. The last case has 11 - 8 = 3 bytes, which is no whole number of
  // 16-bit values.
  const struct {
    const char* name;
    std::vector<uint8_t> block;
  } cases[] = {
      {"header cut short", Block(kCorrectionTag16Bit, 8, 8 + 100)},
      {"more pixels than stored", damaged([](auto& b) { PutU32(b, 8, 100); })},
      {"fewer pixels than stored", damaged([](auto& b) { PutU32(b, 12, 1); })},
      {"pixel count overflows",
       damaged([](auto& b) { PutU32(b, 8, 0x7FFFFFFF), PutU32(b, 12, 0x7FFFFFFF); })},
      {"negative width", damaged([](auto& b) { PutU32(b, 8, uint32_t(-2)); })},
      {"zero height", damaged([](auto& b) { PutU32(b, 12, 0); })},
      {"not Mono32", damaged([](auto& b) { PutU32(b, 16, 1); })},
      {"more attributes than slots", damaged([](auto& b) { PutU32(b, 20, 33); })},
      {"negative attribute count", damaged([](auto& b) { PutU32(b, 20, uint32_t(-1)); })},
      {"32-bit tag on 16-bit pixels", damaged([](auto& b) { PutU32(b, 0, kCorrectionTag32Bit); })},
      {"odd count of older 16-bit bytes", Block(kCalibrationTagLegacy, 8, 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(Decode(c.block, true), EInvalidFileContent);
  }
}

}  // namespace
}  // namespace zo
