// Image files and video streams over libdevhub.so: the last DMR_Close finishes open video streams.
#include <string>

#include <gtest/gtest.h>

#include "devhub/devhub.h"
#include "media_test_support.h"
#include "skip_policy.h"

using media_test::ImageHolder;
using media_test::TempDir;

namespace {

// Leaves an MPEG-2 stream open on purpose and checks that DMR_Close alone completes the file and
// retires the handle. Three synthetic frames go through the device manager, then ffprobe decodes
// the result independently. The order matters: the file is probed only after the close, and the
// old handle is tried last.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kInvalidInputParameter = -2029;

// The spaces around the name match it as a whole column; without ffmpeg the output is empty and
// this returns false.
bool mpeg2Present() {
  return media_test::runCommand("ffmpeg -hide_banner -encoders 2>/dev/null").find(" mpeg2video ") != std::string::npos;
}

std::string probe(const std::string& file) {
  std::string out = media_test::runCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,nb_read_frames "
      "-of csv=p=0 '" + file + "' 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

TEST(MediaLifetime, TheLastCloseFinishesOpenStreamsAndForgetsTheirHandles) {
  if (!mpeg2Present() || !media_test::haveTool("ffprobe")) ZO_SKIP_MISSING() << "FFmpeg's mpeg2video and ffprobe needed";
  TempDir dir;
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR) << media_test::lastErrorText();
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(dir.file("left_open").c_str(), kWidth, kHeight, vcMPEG2, 50, 2000, &stream),
            DMR_NO_ERROR)
      << media_test::lastErrorText();
  ImageHolder image(ibpfYUV422Planar, kWidth, kHeight);
  ASSERT_NE(image.buffer, nullptr);
  for (int n = 0; n < 3; ++n) {
    // The first 64 * 48 = 3072 bytes are luma, giving flat frames of 30, 80 and 130; the chroma
    // bytes after them stay at neutral 128.
    for (int i = 0; i < image.buffer->iSize; ++i) image.bytes()[i] = static_cast<unsigned char>(i < kWidth * kHeight ? 50 * n + 30 : 128);
    ASSERT_EQ(DMR_SaveImageBufferToVideoStream(stream, image.buffer, 1 + n * 40000), DMR_NO_ERROR)
        << media_test::lastErrorText();
  }
  ASSERT_EQ(DMR_Close(), DMR_NO_ERROR);
  // The stream was opened without an extension, yet the file is expected under .m2v.
  EXPECT_EQ(probe(dir.file("left_open.m2v")), "mpeg2video,64,48,3");
  EXPECT_EQ(DMR_PauseVideoStream(stream), kInvalidInputParameter);
}

}  // namespace
