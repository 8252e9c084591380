// Request records at the exported interface: layouts, the image description and its rectangles,
// info, result and texts, caller-owned image records, and saving a request as file or video frame.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "media_test_support.h"
#include "objmodel/objmodel.h"
#include "open_test_device.h"
#include "skip_policy.h"

namespace {

using device_test::lastError;
using device_test::lastErrorText;
using device_test::rampByte;

// The records cross the interface: offsets of the 64-bit build.
static_assert(sizeof(ChannelData) == 8204 && offsetof(ChannelData, szChannelDesc) == 12);
// Pointers in a 64-bit build start on multiples of 8, so vpData sits at 24 although iSize starts
// at 16. In the same way pChannels follows iChannelCount at 40, not 36, and 40 + 8 gives the
// record's 48 bytes.
static_assert(offsetof(ImageBuffer, iSize) == 16 && offsetof(ImageBuffer, vpData) == 24);
static_assert(offsetof(ImageBuffer, iChannelCount) == 32 && offsetof(ImageBuffer, pChannels) == 40);
static_assert(sizeof(ImageBuffer) == 48);
static_assert(sizeof(RequestInfo) == 72);
// transferDelay_us starts at 16 and gain_dB at 24, so bytes 20 to 23 belong to neither. The size
// tests further down depend on these offsets when they compare a record in two pieces.
static_assert(offsetof(RequestInfo, transferDelay_us) == 16 && offsetof(RequestInfo, gain_dB) == 24);
static_assert(offsetof(RequestInfo, timeStamp_us) == 32 && offsetof(RequestInfo, imageAverage) == 40);
static_assert(offsetof(RequestInfo, videoChannel) == 48 && offsetof(RequestInfo, lineCounter) == 56);
static_assert(offsetof(RequestInfo, missingData_pc) == 64);
// The split at byte 4 lets a caller ask for the result alone: a size of 4 ends exactly before
// state.
static_assert(sizeof(RequestResult) == 8 && offsetof(RequestResult, state) == 4);

// Without a configure override the device offers four requests, numbered 0 to 3, and delivers a
// 16x4 Mono8 image. rampByte predicts each pixel byte from the frame number, the byte's index and
// the line length.
class RequestRecords : public device_test::OpenTestDevice {};

TEST_F(RequestRecords, DescriptionMirrorsTheRequestAndReusesTheCallersRecord) {
  const int nr = finishRequest();
  // A null pointer asks the call to allocate the record. From then on the caller holds it, may
  // pass it in again, and has to release it.
  ImageBuffer* buffer = nullptr;
  ASSERT_EQ(DMR_GetImageRequestBuffer(m_hDrv, nr, &buffer), DMR_NO_ERROR) << lastErrorText();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->iWidth, 16);
  EXPECT_EQ(buffer->iHeight, 4);
  EXPECT_EQ(buffer->pixelFormat, ibpfMono8);
  EXPECT_EQ(buffer->iBytesPerPixel, 1);
  EXPECT_EQ(buffer->iSize, 64);
  ASSERT_EQ(buffer->iChannelCount, 1);
  EXPECT_STREQ(buffer->pChannels[0].szChannelDesc, "Mono8");
  EXPECT_EQ(buffer->pChannels[0].iLinePitch, 16);
  const auto* pixels = static_cast<const unsigned char*>(buffer->vpData);
  // 16 x 4 pixels of one byte each make the 64 bytes compared here. The assertion stops at the
  // first wrong byte and prints its index.
  for (size_t k = 0; k < 64; ++k) ASSERT_EQ(pixels[k], rampByte(0, k, 16)) << k;

  // The next frame lands in another request; the same record is refilled, its channels reused.
  ChannelData* channels = buffer->pChannels;
  // The request is given back before the next one is finished. The record itself stays with the
  // caller and is not affected by the unlock.
  ASSERT_EQ(DMR_ImageRequestUnlock(m_hDrv, nr), DMR_NO_ERROR);
  const int next = finishRequest();
  ASSERT_EQ(DMR_GetImageRequestBuffer(m_hDrv, next, &buffer), DMR_NO_ERROR);
  EXPECT_EQ(buffer->pChannels, channels);
  // The ramp moves on with the frame number, so comparing with frame 1 proves that vpData now
  // refers to the new image and not to the first one.
  EXPECT_EQ(static_cast<const unsigned char*>(buffer->vpData)[0], rampByte(1, 0, 16));
  // A record with another channel count gets a new array of the request's count.
  ImageBuffer* wide = nullptr;
  // Three channels are allocated on purpose, because the Mono8 request has one and the array
  // therefore cannot be kept as it is.
  ASSERT_EQ(DMR_AllocImageRequestBufferDesc(&wide, 3), DMR_NO_ERROR);
  ASSERT_EQ(DMR_GetImageRequestBuffer(m_hDrv, next, &wide), DMR_NO_ERROR);
  EXPECT_EQ(wide->iChannelCount, 1);
  EXPECT_STREQ(wide->pChannels[0].szChannelDesc, "Mono8");
  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&wide), DMR_NO_ERROR);
  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&buffer), DMR_NO_ERROR);
}

// No request is finished here, as each call has to be refused because of its arguments. Where a
// null pointer or a reserved value is tested, the other arguments are valid, so the error can be
// traced to that one.
TEST_F(RequestRecords, RefusesBadHandlesNumbersAndPointers) {
  ImageBuffer* buffer = nullptr;
  EXPECT_EQ(DMR_GetImageRequestBuffer(m_hDrv, 0, nullptr), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'ppBuffer'(NULL)");
  // With requests 0 to 3 present, 4 is the first number past the end.
  EXPECT_EQ(DMR_GetImageRequestBuffer(m_hDrv, 4, &buffer), DEV_INVALID_REQUEST_NUMBER);
  EXPECT_EQ(lastErrorText(), "Request number 4 is invalid. There are only 4 requests at the moment");
  // The text prints the number as unsigned 32-bit, so -1 appears as 2^32 - 1 = 4294967295.
  EXPECT_EQ(DMR_GetImageRequestBuffer(m_hDrv, -1, &buffer), DEV_INVALID_REQUEST_NUMBER);
  EXPECT_EQ(lastErrorText(), "Request number 4294967295 is invalid. There are only 4 requests at the moment");
  EXPECT_EQ(buffer, nullptr) << "nothing allocated on a refusal";
  // One more than the open driver's handle stands for a handle that belongs to no open device. The
  // handle is reported even though request number 0 would be valid.
  EXPECT_EQ(DMR_GetImageRequestBuffer(m_hDrv + 1, 0, &buffer), DMR_DEV_NOT_FOUND);
  RequestInfo info{};
  RequestResult result{};
  // The last two arguments are reserved, and each is named on its own in the error. Here the first
  // is 1, and in the result call below the second is.
  EXPECT_EQ(DMR_GetImageRequestInfoEx(m_hDrv, 0, &info, sizeof info, 1, 0), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastErrorText(), "'reserved' must be 0");
  EXPECT_EQ(DMR_GetImageRequestResultEx(m_hDrv, 0, &result, sizeof result, 0, 1), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastErrorText(), "'reserved2' must be 0");
  EXPECT_EQ(DMR_GetImageRequestInfoEx(m_hDrv, 0, nullptr, 8, 0, 0), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pInfo'(NULL)");
  EXPECT_EQ(DMR_GetImageRequestInfo(m_hDrv, 0, nullptr), DMR_INVALID_PARAMETER);
  EXPECT_EQ(DMR_GetImageRequestResultEx(m_hDrv, 0, nullptr, 8, 0, 0), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pResult'(NULL)");
}

TEST_F(RequestRecords, RecordsFollowTheDriversRequestCount) {
  ImageBuffer* buffer = nullptr;
  // Reading request 3 once shows that the number is valid at first and leaves a filled record
  // behind. The refusal after the deletion therefore has to come from a fresh look at the driver's
  // requests.
  ASSERT_EQ(DMR_GetImageRequestBuffer(m_hDrv, 3, &buffer), DMR_NO_ERROR);
  HLIST last = -1;
  ASSERT_EQ(DMR_FindList(m_hDrv, "Request3", dmltRequest, 0, &last), DMR_NO_ERROR);
  UParam content{};
  // A list is deleted through the handle of its content, so that handle is fetched from Request3
  // first.
  ASSERT_EQ(zoCompGetParam(last, cpContentList, nullptr, 0, &content, 1, 0), 0);
  // The request is removed through the object model and not through a DMR call. The interface is
  // not told about it and must notice by itself that the count fell from 4 to 3.
  ASSERT_EQ(zoPropListDelete(content.value.hObj, 1), 0);
  EXPECT_EQ(DMR_GetImageRequestBuffer(m_hDrv, 3, &buffer), DEV_INVALID_REQUEST_NUMBER);
  EXPECT_EQ(lastErrorText(), "Request number 3 is invalid. There are only 3 requests at the moment");
  const int nr = finishRequest();
  // The record first filled from request 3 is passed in again and refilled from a remaining
  // request, so one release at the end is enough.
  ASSERT_EQ(DMR_GetImageRequestBuffer(m_hDrv, nr, &buffer), DMR_NO_ERROR);
  EXPECT_EQ(static_cast<const unsigned char*>(buffer->vpData)[1], rampByte(0, 1, 16));
  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&buffer), DMR_NO_ERROR);
}

TEST_F(RequestRecords, FieldsAndChannelsOneByOne) {
  const int nr = finishRequest();
  int bpp = -1, channels = -1, height = -1, width = -1, size = -1, format = -1;
  void* data = nullptr;
  // The starting values of -1 cannot be mistaken for results. The outputs come in the order bytes
  // per pixel, channels, height, width, size, format, and the vector below keeps that order.
  ASSERT_EQ(DMR_GetImageRequestBufferData(m_hDrv, nr, &bpp, &channels, &height, &width, &size, &format, &data),
            DMR_NO_ERROR);
  EXPECT_EQ(std::vector<int>({bpp, channels, height, width, size, format}), std::vector<int>({1, 1, 4, 16, 64, 1}));
  EXPECT_NE(data, nullptr);
  // Each output is optional: a caller who needs none of them still gets success for a valid
  // request.
  EXPECT_EQ(DMR_GetImageRequestBufferData(m_hDrv, nr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DMR_NO_ERROR);
  int offset = -1, linePitch = -1, pixelPitch = -1;
  // Two bytes hold one character and the terminator, so "Mono8" arrives as "M". The channel text
  // is cut to fit and always ended here, and a short buffer is no error. Both bytes start as 'x'
  // to show that the terminator was written.
  char desc[2] = {'x', 'x'};
  ASSERT_EQ(DMR_GetImageRequestBufferChannelData(m_hDrv, nr, 0, &offset, &linePitch, &pixelPitch, desc, 2),
            DMR_NO_ERROR);
  EXPECT_EQ(std::vector<int>({offset, linePitch, pixelPitch}), std::vector<int>({0, 16, 1}));
  EXPECT_EQ(desc[0], 'M');
  EXPECT_EQ(desc[1], '\0');
  // Channels count from 0, so with a single channel number 1 is already out of range. The null
  // outputs are allowed and do not cause the refusal.
  EXPECT_EQ(DMR_GetImageRequestBufferChannelData(m_hDrv, nr, 1, nullptr, nullptr, nullptr, nullptr, 0),
            DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Channel number 1 is invalid. There are only 1 channels allocated in the current buffer");
}

TEST_F(RequestRecords, RectanglesAreCopiedOutAndInWithinTheImage) {
  const int nr = finishRequest();
  // A rectangle of 3x2 pixels at one byte each needs 6 bytes. Its lines are packed without gaps,
  // whatever the line pitch of the image is.
  std::vector<char> out(6, 0);
  ASSERT_EQ(DMR_GetImageRequestBufferImageData(m_hDrv, nr, 2, 1, 3, 2, out.data(), out.size()), DMR_NO_ERROR);
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<unsigned char>(out[size_t(j * 3 + i)]), 2 + i + 1 + j);
  }
  struct Case {
    int x, y, w, h;
    size_t size;
    int code;
  };
  const Case refused[] = {
      {16, 0, 1, 1, 1, DMR_INVALID_PARAMETER}, {0, 4, 1, 1, 1, DMR_INVALID_PARAMETER},
      {10, 0, 7, 1, 7, DMR_INVALID_PARAMETER}, {0, 2, 1, 3, 3, DMR_INVALID_PARAMETER},
      {-1, 0, 1, 1, 1, DMR_INVALID_PARAMETER}, {0, 0, 4, 2, 7, DMR_INPUT_BUFFER_TOO_SMALL},
  };
  for (const Case& c : refused) {
    // Eight bytes are enough for any size named in the cases. The fill value would give away even
    // a partial copy made before the refusal.
    std::vector<char> buffer(8, 0x55);
    EXPECT_EQ(DMR_GetImageRequestBufferImageData(m_hDrv, nr, c.x, c.y, c.w, c.h, buffer.data(), c.size), c.code)
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_EQ(buffer, std::vector<char>(8, 0x55)) << "nothing copied";
    // Writing into the image goes through the same limits and answers with the same codes as
    // reading.
    EXPECT_EQ(DMR_SetImageRequestBufferImageData(m_hDrv, nr, c.x, c.y, c.w, c.h, buffer.data(), c.size), c.code);
  }
  EXPECT_EQ(DMR_GetImageRequestBufferImageData(m_hDrv, nr, 0, 0, 4, 2, out.data(), 7), DMR_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(lastErrorText(), "'bufSize' is too small. Need at least 8 bytes, got 7");
  EXPECT_EQ(DMR_GetImageRequestBufferImageData(m_hDrv, nr, 0, 0, 1, 1, nullptr, 1), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "At least one input parameter is invalid");

  // The rectangle ends exactly at the image's corner, 14 + 2 = 16 and 2 + 2 = 4, which is still
  // allowed. Reading it back compares the four bytes in line order.
  const char in[4] = {9, 8, 7, 6};
  ASSERT_EQ(DMR_SetImageRequestBufferImageData(m_hDrv, nr, 14, 2, 2, 2, in, sizeof in), DMR_NO_ERROR);
  char back[4] = {};
  ASSERT_EQ(DMR_GetImageRequestBufferImageData(m_hDrv, nr, 14, 2, 2, 2, back, sizeof back), DMR_NO_ERROR);
  EXPECT_EQ(std::memcmp(in, back, 4), 0);
}

TEST_F(RequestRecords, InfoAndResultAreCopiedUpToTheGivenSize) {
  const int nr = finishRequest();
  RequestInfo info;
  // The fill makes a field that the call left alone differ from the value expected below.
  std::memset(&info, 0x7F, sizeof info);
  // A size of 72 + 28 = 100 bytes is more than the record has. This is accepted, so a caller may
  // pass a size larger than the record known here.
  ASSERT_EQ(DMR_GetImageRequestInfoEx(m_hDrv, nr, &info, sizeof info + 28, 0, 0), DMR_NO_ERROR);
  // The frame number counts from 0 while the frame ID starts at 100, so the two fields cannot be
  // mixed up unnoticed.
  EXPECT_EQ(info.frameNr, 0);
  EXPECT_EQ(info.frameID, 100);
  EXPECT_EQ(info.exposeStart_us, 0);
  EXPECT_EQ(info.exposeTime_us, 20000);
  EXPECT_EQ(info.transferDelay_us, -1) << "no such property";
  EXPECT_DOUBLE_EQ(info.gain_dB, 1.5);
  EXPECT_EQ(info.timeStamp_us, 5) << "low 32 bits of 2^32 + 5";
  EXPECT_DOUBLE_EQ(info.imageAverage, -1.0);
  EXPECT_EQ(info.videoChannel, -1);
  EXPECT_EQ(info.cameraOutputUsed, 2);
  EXPECT_EQ(info.lineCounter, -1);
  EXPECT_DOUBLE_EQ(info.missingData_pc, 0.0);

  // A plain byte array is used in place of the record, so that the bytes behind the given size can
  // be examined one by one.
  unsigned char bytes[sizeof(RequestInfo)];
  std::memset(bytes, 0xAB, sizeof bytes);
  // 16 bytes end just before transferDelay_us. The part up to there must equal the full record
  // read above, and the rest must keep its fill.
  ASSERT_EQ(DMR_GetImageRequestInfoEx(m_hDrv, nr, reinterpret_cast<RequestInfo*>(bytes), 16, 0, 0), DMR_NO_ERROR);
  EXPECT_EQ(std::memcmp(bytes, &info, 16), 0);
  for (size_t i = 16; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0xAB) << i;
  // Filling again keeps bytes of the previous call from passing as output of the next one.
  std::memset(bytes, 0xAB, sizeof bytes);
  ASSERT_EQ(DMR_GetImageRequestInfo(m_hDrv, nr, reinterpret_cast<RequestInfo*>(bytes)), DMR_NO_ERROR);
  // Bytes 0 to 19 and 24 to 31 are compared separately. The four bytes between them are padding in
  // front of the double, and their content is not part of the record's meaning.
  EXPECT_EQ(std::memcmp(bytes, &info, 20), 0);
  EXPECT_EQ(std::memcmp(bytes + 24, &info.gain_dB, 8), 0);
  for (size_t i = 32; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0xAB) << "the older form writes 32 bytes at most";

  // -9 is a marker that neither field is expected to take, so a field that was not written is
  // recognised.
  RequestResult result{-9, -9};
  ASSERT_EQ(DMR_GetImageRequestResult(m_hDrv, nr, &result), DMR_NO_ERROR);
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(result.state, 3);
  RequestResult half{-9, -9};
  // Four bytes cover result only, and state keeps its marker.
  ASSERT_EQ(DMR_GetImageRequestResultEx(m_hDrv, nr, &half, 4, 0, 0), DMR_NO_ERROR);
  EXPECT_EQ(half.result, 0);
  EXPECT_EQ(half.state, -9);
  // Unlocked, the request is idle again: the cached result follows the change.
  ASSERT_EQ(DMR_ImageRequestUnlock(m_hDrv, nr), DMR_NO_ERROR);
  // The state was 3 while the finished request was still held. This second read of the same
  // request must not repeat that value.
  ASSERT_EQ(DMR_GetImageRequestResult(m_hDrv, nr, &result), DMR_NO_ERROR);
  EXPECT_EQ(result.state, 0);
}

TEST_F(RequestRecords, ParametersAsText) {
  const int nr = finishRequest();
  char text[32] = "";
  // Numbers are written as decimal text, so the state 3 seen in the result record becomes "3".
  ASSERT_EQ(DMR_GetImageRequestParamS(m_hDrv, nr, irpState, text, sizeof text), DMR_NO_ERROR) << lastErrorText();
  EXPECT_STREQ(text, "3");
  ASSERT_EQ(DMR_GetImageRequestParamS(m_hDrv, nr, irpCameraOutputUsed, text, sizeof text), DMR_NO_ERROR);
  EXPECT_STREQ(text, "2");
  ASSERT_EQ(DMR_GetImageRequestParamS(m_hDrv, nr, irpPixelFormat, text, sizeof text), DMR_NO_ERROR);
  EXPECT_STREQ(text, "1");
  // The cast passes a number that is not supported as a parameter, and the error text repeats it.
  EXPECT_EQ(DMR_GetImageRequestParamS(m_hDrv, nr, static_cast<TImageRequestParam>(4), text, sizeof text),
            DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid or unsupported 'TImageRequestParam' value: 4");
  // "3" and its terminator need two bytes. Unlike the channel description, this text is refused
  // and not cut when the buffer is too small.
  EXPECT_EQ(DMR_GetImageRequestParamS(m_hDrv, nr, irpState, text, 1), DMR_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(lastError().first, DMR_INPUT_BUFFER_TOO_SMALL);
}

class PlanarRequestRecords : public device_test::OpenTestDevice {
  // The last two numbers are the width and height of one plane, 10x10. The final argument of
  // setenv replaces a value that is already set.
  void configure() override { setenv("zoTestDriver_IMAGE", "30,10,10", 1); }
};

TEST_F(PlanarRequestRecords, PlanesAreOneImageOfThreeTimesTheLines) {
  const int nr = finishRequest();
  std::vector<char> out(10 * 5);
  ASSERT_EQ(DMR_GetImageRequestBufferImageData(m_hDrv, nr, 0, 25, 10, 5, out.data(), out.size()), DMR_NO_ERROR)
      << lastErrorText();
  EXPECT_EQ(static_cast<unsigned char>(out[0]), rampByte(0, 250, 10)) << "line 25: the third plane";
  EXPECT_EQ(DMR_GetImageRequestBufferImageData(m_hDrv, nr, 0, 30, 10, 1, out.data(), out.size()),
            DMR_INVALID_PARAMETER);
}

// ---- Caller-owned image records ---------------------------------------------------------------

struct LayoutCase {
  TImageBufferPixelFormat format;
  int width, height;
  int size, bytesPerPixel, channels;
  // Each vector has one entry per channel and is indexed by the channel number, so its length must
  // match channels.
  std::vector<int> offsets, linePitches, pixelPitches;
};

TEST(CallerOwnedBuffers, AllocationFollowsTheFormatsLayout) {
  const LayoutCase cases[] = {
      {ibpfMono8, 3, 2, 6, 1, 1, {0}, {3}, {1}},
      {ibpfMono12Packed_V1, 6, 4, 36, 2, 1, {0}, {9}, {2}},
      {ibpfYUV422Planar, 7, 2, 28, 2, 3, {0, 14, 21}, {7, 3, 3}, {1, 1, 1}},
      {ibpfRGBx888Planar, 10, 10, 400, 3, 3, {0, 100, 200}, {10, 10, 10}, {1, 1, 1}},
      {ibpfYUV411_UYYVYY_Packed, 8, 1, 12, 2, 3, {0, 0, 0}, {12, 12, 12}, {4, 2, 4}},
  };
  for (const LayoutCase& c : cases) {
    ImageBuffer* buffer = nullptr;
    ASSERT_EQ(DMR_AllocImageBuffer(&buffer, c.format, c.width, c.height), DMR_NO_ERROR) << c.format;
    EXPECT_EQ(buffer->iSize, c.size) << c.format;
    EXPECT_EQ(buffer->iBytesPerPixel, c.bytesPerPixel) << c.format;
    ASSERT_EQ(buffer->iChannelCount, c.channels) << c.format;
    for (int i = 0; i < c.channels; ++i) {
      EXPECT_EQ(buffer->pChannels[i].iChannelOffset, c.offsets[size_t(i)]) << c.format << " channel " << i;
      EXPECT_EQ(buffer->pChannels[i].iLinePitch, c.linePitches[size_t(i)]) << c.format << " channel " << i;
      EXPECT_EQ(buffer->pChannels[i].iPixelPitch, c.pixelPitches[size_t(i)]) << c.format << " channel " << i;
    }
    // The release takes the address of the pointer and sets it to null, which keeps the caller
    // from using the freed record.
    EXPECT_EQ(DMR_ReleaseImageBuffer(&buffer), DMR_NO_ERROR);
    EXPECT_EQ(buffer, nullptr);
  }
}

TEST(CallerOwnedBuffers, RefusalsLeaveThePointerAlone) {
  // This address is only compared and never read. Being neither null nor a real record, it shows
  // whether a refused call wrote to the caller's pointer.
  ImageBuffer* const sentinel = reinterpret_cast<ImageBuffer*>(0x10);
  struct Case {
    TImageBufferPixelFormat format;
    int width, height;
    const char* text;
  };
  // Each case fails one check: a zero size, an unknown format, two formats that name no fixed
  // layout, and two packed formats whose widths do not fill whole pixel groups (5 is odd, 6 is not
  // a multiple of 4). In the last one 100000 x 100000 = 10^10 pixels exceed what a 32-bit size can
  // hold, even before the bytes per pixel are counted.
  const Case cases[] = {
      {ibpfMono8, 0, 4, "Both 'width' and 'height' must be larger than 0"},
      {static_cast<TImageBufferPixelFormat>(19), 4, 4, "Invalid pixel format: 19"},
      {ibpfAuto, 4, 4, "'ibpfAuto' is not a valid pixel format for this operation"},
      {ibpfRaw, 4, 4, "'ibpfRaw' is not a valid pixel format for this operation"},
      {ibpfMono12Packed_V2, 5, 4, "For Mono12Packed_V1/V2 the width must be a multiple of 2"},
      {ibpfYUV411_UYYVYY_Packed, 6, 4, "For YUV411_UYYVYY_Packed the width must be a multiple of 4"},
      {ibpfRGB161616Packed, 100000, 100000, "An image of 100000x100000 pixels is too large for an image buffer"},
  };
  for (const Case& c : cases) {
    ImageBuffer* buffer = sentinel;
    EXPECT_EQ(DMR_AllocImageBuffer(&buffer, c.format, c.width, c.height), DMR_INVALID_PARAMETER) << c.text;
    EXPECT_EQ(lastErrorText(), c.text);
    EXPECT_EQ(buffer, sentinel);
  }
  ImageBuffer* empty = nullptr;
  // Zero channels are a valid request and give a record without an array.
  ASSERT_EQ(DMR_AllocImageRequestBufferDesc(&empty, 0), DMR_NO_ERROR);
  EXPECT_EQ(empty->pChannels, nullptr);
  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&empty), DMR_NO_ERROR);
  // The first release has set the pointer to null, so a second one is refused and frees nothing
  // twice. The text names '*ppBuffer' here, and 'ppBuffer' when the address itself is null.
  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&empty), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for '*ppBuffer'(NULL)");
  EXPECT_EQ(DMR_ReleaseImageBuffer(nullptr), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'ppBuffer'(NULL)");
}

TEST(CallerOwnedBuffers, CopiesOwnTheirChannelsAndOnlyImageCopiesTheirPixels) {
  ImageBuffer* source = nullptr;
  ASSERT_EQ(DMR_AllocImageBuffer(&source, ibpfRGB888Packed, 4, 2), DMR_NO_ERROR);
  // 4 x 2 pixels of three bytes make 24 bytes. Each one holds its own index, so a later check can
  // tell whether the content is still there.
  for (int i = 0; i < source->iSize; ++i) static_cast<unsigned char*>(source->vpData)[i] = static_cast<unsigned char>(i);

  ImageBuffer* description = nullptr;
  // A description copy gets its own channel array but points to the source's pixels. It is
  // therefore valid only as long as the owner of the pixels keeps them.
  ASSERT_EQ(DMR_CopyImageRequestBufferDesc(source, &description, 0), DMR_NO_ERROR);
  EXPECT_EQ(description->vpData, source->vpData);
  EXPECT_NE(description->pChannels, source->pChannels);
  EXPECT_STREQ(description->pChannels[2].szChannelDesc, "B");

  ImageBuffer* image = nullptr;
  // An image copy has pixels of its own, so it no longer depends on the source.
  ASSERT_EQ(DMR_CopyImageBuffer(source, &image, 0), DMR_NO_ERROR);
  EXPECT_NE(image->vpData, source->vpData);
  EXPECT_EQ(std::memcmp(image->vpData, source->vpData, size_t(source->iSize)), 0);
  // Copied onto an existing record, and onto itself.
  ASSERT_EQ(DMR_CopyImageRequestBufferDesc(image, &description, 0), DMR_NO_ERROR);
  EXPECT_EQ(description->vpData, image->vpData);
  // Source and destination are the same record here. Its channels and names must still be there
  // afterwards, so the copy may not discard the old content before reading it.
  ASSERT_EQ(DMR_CopyImageBuffer(image, &image, 0), DMR_NO_ERROR);
  EXPECT_EQ(image->iChannelCount, 3);
  EXPECT_STREQ(image->pChannels[0].szChannelDesc, "R");
  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&description), DMR_NO_ERROR);
  EXPECT_EQ(static_cast<unsigned char*>(image->vpData)[5], 5) << "the description's release keeps the pixels";

  ImageBuffer* noPixels = nullptr;
  // A record made as a description has no pixels. Copying it as an image succeeds and gives an
  // image without pixels too.
  ASSERT_EQ(DMR_AllocImageRequestBufferDesc(&noPixels, 1), DMR_NO_ERROR);
  ImageBuffer* copy = nullptr;
  ASSERT_EQ(DMR_CopyImageBuffer(noPixels, &copy, 0), DMR_NO_ERROR);
  EXPECT_EQ(copy->vpData, nullptr);
  EXPECT_EQ(DMR_ReleaseImageBuffer(&copy), DMR_NO_ERROR);

  // One pointer serves the refused calls that have a destination and must still be null after the
  // last of them.
  ImageBuffer* untouched = nullptr;
  EXPECT_EQ(DMR_CopyImageBuffer(source, &untouched, 1), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastErrorText(), "'flags' must be 0");
  EXPECT_EQ(DMR_CopyImageBuffer(nullptr, &untouched, 0), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'pSrc'(NULL)");
  EXPECT_EQ(DMR_CopyImageRequestBufferDesc(source, nullptr, 0), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastErrorText(), "Invalid value for 'ppDst'(NULL)");
  noPixels->iChannelCount = 2;  // more channels than its array holds
  std::free(noPixels->pChannels);
  // The array has just been freed, so the pointer is cleared to keep the release below from
  // freeing it again. The count of 2 stays and now contradicts the missing array.
  noPixels->pChannels = nullptr;
  EXPECT_EQ(DMR_CopyImageRequestBufferDesc(noPixels, &untouched, 0), DMR_INVALID_PARAMETER);
  EXPECT_EQ(untouched, nullptr);

  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&noPixels), DMR_NO_ERROR);
  // image and source each hold their own pixels and are released as images, whereas plain
  // descriptions go through the other release function.
  EXPECT_EQ(DMR_ReleaseImageBuffer(&image), DMR_NO_ERROR);
  EXPECT_EQ(DMR_ReleaseImageBuffer(&source), DMR_NO_ERROR);
}

// ---- Saving a request -------------------------------------------------------------------------

TEST_F(RequestRecords, SavedAsAnImageFileAndLoadedBack) {
  media_test::TempDir dir;
  const int nr = finishRequest();
  const std::string file = dir.file("request.png");
  // PNG stores pixels without loss, which is why the loaded image can be compared byte by byte
  // with the ramp.
  ASSERT_EQ(DMR_ImageRequestSave(m_hDrv, nr, file.c_str(), 13), DMR_NO_ERROR) << lastErrorText();
  ImageBuffer* loaded = nullptr;
  ASSERT_EQ(DMR_LoadImageBuffer(&loaded, file.c_str(), 0), DMR_NO_ERROR) << lastErrorText();
  EXPECT_EQ(loaded->pixelFormat, ibpfMono8);
  ASSERT_EQ(loaded->iWidth, 16);
  ASSERT_EQ(loaded->iHeight, 4);
  const auto* pixels = static_cast<const unsigned char*>(loaded->vpData);
  for (size_t k = 0; k < 64; ++k) ASSERT_EQ(pixels[k], rampByte(0, k, 16)) << k;
  EXPECT_EQ(DMR_ReleaseImageBuffer(&loaded), DMR_NO_ERROR);

  const std::string missing = dir.file("missing.png");
  // The request number is checked before the file is created, so a refused save leaves no empty
  // file behind.
  EXPECT_EQ(DMR_ImageRequestSave(m_hDrv, 4, missing.c_str(), 13), DEV_INVALID_REQUEST_NUMBER);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(DMR_ImageRequestSave(m_hDrv, nr, nullptr, 13), DMR_INVALID_PARAMETER);
}

class VideoRequestRecords : public device_test::OpenTestDevice {
  // The 64x48 image has the same size as the stream opened in the test.
  void configure() override { setenv("zoTestDriver_IMAGE", "4,64,48", 1); }
};

TEST_F(VideoRequestRecords, SavedIntoAVideoStream) {
  // The stream functions need FFmpeg at run time. Without it the test is skipped, since its
  // absence says nothing about the code under test.
  if (DMR_InitVideoStreamAPI(nullptr, 0) != DMR_NO_ERROR) ZO_SKIP_MISSING() << "FFmpeg is not available here";
  media_test::TempDir dir;
  HVIDEOSTREAM stream = nullptr;
  // The name is given without an extension; for MPEG-2 the file turns up below as requests.m2v.
  const int opened = DMR_OpenVideoStream(dir.file("requests").c_str(), 64, 48, vcMPEG2, 50, 2000, &stream);
  if (opened != DMR_NO_ERROR) ZO_SKIP_MISSING() << "no MPEG-2 encoder in FFmpeg: " << lastErrorText();
  // Each request is written while it is still held and unlocked afterwards, so its pixels stay in
  // place during the save.
  for (int frame = 0; frame < 3; ++frame) {
    const int nr = finishRequest();
    ASSERT_EQ(DMR_ImageRequestSaveToVideoStream(m_hDrv, nr, stream), DMR_NO_ERROR) << lastErrorText();
    ASSERT_EQ(DMR_ImageRequestUnlock(m_hDrv, nr), DMR_NO_ERROR);
  }
  // Both refused calls use the open stream. The final count of 3 shows that they added no frame to
  // it.
  EXPECT_EQ(DMR_ImageRequestSaveToVideoStream(m_hDrv, 4, stream), DEV_INVALID_REQUEST_NUMBER);
  EXPECT_EQ(DMR_ImageRequestSaveToVideoStream(m_hDrv + 1, 0, stream), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(lastError().first, DMR_DEV_NOT_FOUND) << "an unknown driver handle is named, not the failure before it";
  // The stream is closed before the file is examined, so that its frames are complete on disk.
  ASSERT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
  const std::string file = dir.file("requests.m2v");
  ASSERT_TRUE(std::filesystem::exists(file));
  if (!media_test::haveTool("ffprobe")) ZO_SKIP_MISSING() << "ffprobe needed to count the frames";
  // ffprobe reads the stream through and prints the number of frames it found. The quotes keep the
  // path together in the shell.
  const std::string frames = media_test::runCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" + file +
      "' 2>/dev/null");
  // The output may go on with a comma or a line end after the number, so only the part before it
  // is compared.
  EXPECT_EQ(frames.substr(0, frames.find_first_of(",\n")), "3");
}

}  // namespace
