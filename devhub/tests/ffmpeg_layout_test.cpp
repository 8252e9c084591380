// The FFmpeg structure fields the video writer reaches, checked against the installed FFmpeg headers.
#include <cstddef>

// Our declarations first: FFmpeg's headers define some of the same names as macros.
#include "ffmpeg_abi.h"
#include "ffmpeg_adapter.h"
#include "devhub/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

namespace {

bool installedPackageIs(unsigned avformatMajor) { return LIBAVFORMAT_VERSION_MAJOR == avformatMajor; }

TEST(FFmpegLayout, StableFieldsSitWhereTheInstalledHeadersPutThem) {
  EXPECT_EQ(offsetof(ffmpeg::AVFormatContext, oformat), offsetof(::AVFormatContext, oformat));
  EXPECT_EQ(offsetof(ffmpeg::AVFormatContext, pb), offsetof(::AVFormatContext, pb));
  EXPECT_EQ(offsetof(ffmpeg::AVOutputFormat, flags), offsetof(::AVOutputFormat, flags));
  EXPECT_EQ(offsetof(ffmpeg::AVCodec, long_name), offsetof(::AVCodec, long_name));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, codec_type), offsetof(::AVCodecParameters, codec_type));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, codec_id), offsetof(::AVCodecParameters, codec_id));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, format), offsetof(::AVCodecParameters, format));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, bit_rate), offsetof(::AVCodecParameters, bit_rate));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, width), offsetof(::AVCodecParameters, width));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, height), offsetof(::AVCodecParameters, height));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecContext, priv_data), offsetof(::AVCodecContext, priv_data));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecContext, bit_rate), offsetof(::AVCodecContext, bit_rate));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecContext, time_base), offsetof(::AVCodecContext, time_base));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecContext, width), offsetof(::AVCodecContext, width));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecContext, height), offsetof(::AVCodecContext, height));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecContext, gop_size), offsetof(::AVCodecContext, gop_size));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecContext, pix_fmt), offsetof(::AVCodecContext, pix_fmt));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecContext, max_b_frames), offsetof(::AVCodecContext, max_b_frames));
  EXPECT_EQ(offsetof(ffmpeg::AVFrame, data), offsetof(::AVFrame, data));
  EXPECT_EQ(offsetof(ffmpeg::AVFrame, linesize), offsetof(::AVFrame, linesize));
  EXPECT_EQ(offsetof(ffmpeg::AVFrame, width), offsetof(::AVFrame, width));
  EXPECT_EQ(offsetof(ffmpeg::AVFrame, height), offsetof(::AVFrame, height));
  EXPECT_EQ(offsetof(ffmpeg::AVFrame, format), offsetof(::AVFrame, format));
  EXPECT_EQ(offsetof(ffmpeg::AVFrame, pts), offsetof(::AVFrame, pts));
  EXPECT_EQ(offsetof(ffmpeg::AVPacket, stream_index), offsetof(::AVPacket, stream_index));
}

TEST(FFmpegLayout, TheInstalledPackagesMovedFieldsMatchItsRow) {
  if (!installedPackageIs(59)) GTEST_SKIP() << "the installed headers are not FFmpeg 5";
  const ffmpeg::StructLayout& layout = ffmpeg::structLayoutOf({5, 59, 59, 57});
  EXPECT_EQ(layout.streamId, offsetof(::AVStream, id));
  EXPECT_EQ(layout.streamTimeBase, offsetof(::AVStream, time_base));
  EXPECT_EQ(layout.streamAvgFrameRate, offsetof(::AVStream, avg_frame_rate));
  EXPECT_EQ(layout.streamCodecpar, offsetof(::AVStream, codecpar));
  EXPECT_EQ(layout.codecContextFramerate, offsetof(::AVCodecContext, framerate));
}

TEST(FFmpegLayout, ConstantsAndErrorNamesAgreeWithTheHeaders) {
  EXPECT_EQ(vcMPEG2, static_cast<int>(AV_CODEC_ID_MPEG2VIDEO));
  EXPECT_EQ(vcH264, static_cast<int>(AV_CODEC_ID_H264));
  EXPECT_EQ(vcH265, static_cast<int>(AV_CODEC_ID_HEVC));
  EXPECT_EQ(ffmpeg::AV_PIX_FMT_YUV422P, static_cast<int>(::AV_PIX_FMT_YUV422P));
  EXPECT_EQ(AVERROR(EAGAIN), -11);
  struct Name {
    int code;
    const char* name;
  };
  const Name names[] = {{AVERROR_BSF_NOT_FOUND, "AVERROR_BSF_NOT_FOUND"}, {AVERROR_BUG, "AVERROR_BUG"},
                        {AVERROR_BUFFER_TOO_SMALL, "AVERROR_BUFFER_TOO_SMALL"}, {AVERROR_EOF, "AVERROR_EOF"},
                        {AVERROR_ENCODER_NOT_FOUND, "AVERROR_ENCODER_NOT_FOUND"}, {AVERROR_EXIT, "AVERROR_EXIT"},
                        {AVERROR_INVALIDDATA, "AVERROR_INVALIDDATA"}, {AVERROR_BUG2, "AVERROR_BUG2"},
                        {AVERROR_EXPERIMENTAL, "AVERROR_EXPERIMENTAL"},
                        {AVERROR_OUTPUT_CHANGED, "AVERROR_OUTPUT_CHANGED"},
                        {AVERROR_HTTP_SERVER_ERROR, "AVERROR_HTTP_SERVER_ERROR"}};
  for (const Name& entry : names) EXPECT_STREQ(ffmpeg::errorCodeToString(entry.code), entry.name);
}

}  // namespace
