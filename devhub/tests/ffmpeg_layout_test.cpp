// The FFmpeg structure fields the video writer reaches, checked against the installed FFmpeg headers.
#include <cstddef>
#include <cstdint>
#include <type_traits>

// Our declarations first: FFmpeg's headers define some of the same names as macros.
#include "ffmpeg_abi.h"
#include "ffmpeg_adapter.h"
#include "devhub/video.h"

// Our constants whose names FFmpeg's headers define as macros, taken before those headers come in.
namespace ours {
// Once FFmpeg's macro exists, the preprocessor turns `ffmpeg::AVFMT_NOFILE` into `ffmpeg::`
// followed by the macro's text, which does not compile. Any further constant with a macro's name
// needs its copy here, above the includes.
constexpr int kNoFile = ffmpeg::AVFMT_NOFILE;
constexpr int kWriteFlag = ffmpeg::AVIO_FLAG_WRITE;
// FFmpeg's value is the smallest 64-bit integer, which an int cannot hold, hence the wider type
// for this one copy.
constexpr int64_t kNoPts = ffmpeg::AV_NOPTS_VALUE;
constexpr int kLogError = ffmpeg::AV_LOG_ERROR;
constexpr int kLogWarning = ffmpeg::AV_LOG_WARNING;
constexpr int kLogInfo = ffmpeg::AV_LOG_INFO;
}  // namespace ours

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

namespace {

// The adapter's row for the installed headers' major versions; null when the adapter has none.
const ffmpeg::PackageVersion* installedRow() {
  // Rows are matched by the avformat major alone; the first test below then checks that the row
  // found also has the installed avcodec and avutil majors. The pointer refers into the table
  // itself, so it is good only as long as that table lives.
  for (const ffmpeg::PackageVersion& row : ffmpeg::supportedPackages()) {
    if (row.avformat == LIBAVFORMAT_VERSION_MAJOR) return &row;
  }
  return nullptr;
}

// The version macros come from the headers this test is compiled against, so the outcome is
// settled at build time: an FFmpeg with a new avformat major fails here until the adapter gets a
// row for it.
TEST(FFmpegLayout, TheAdapterSupportsTheInstalledMajorVersions) {
  const ffmpeg::PackageVersion* row = installedRow();
  // ASSERT rather than EXPECT, because the lines after it dereference row.
  ASSERT_NE(row, nullptr) << "no row for avformat " << LIBAVFORMAT_VERSION_MAJOR;
  EXPECT_EQ(row->avcodec, unsigned(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_EQ(row->avutil, unsigned(LIBAVUTIL_VERSION_MAJOR));
}

// Every field the writer reads or writes through our declarations, at the installed headers' offset.
TEST(FFmpegLayout, StableFieldsSitWhereTheInstalledHeadersPutThem) {
  // On each line `ffmpeg::` is our declaration and the leading `::` is FFmpeg's. An offset depends
  // on the size and alignment of everything in front of the field, so equality also vouches for
  // the members our declaration has before it, whatever they are called.
  EXPECT_EQ(offsetof(ffmpeg::AVFormatContext, oformat), offsetof(::AVFormatContext, oformat));
  EXPECT_EQ(offsetof(ffmpeg::AVFormatContext, pb), offsetof(::AVFormatContext, pb));
  EXPECT_EQ(offsetof(ffmpeg::AVOutputFormat, flags), offsetof(::AVOutputFormat, flags));
  EXPECT_EQ(offsetof(ffmpeg::AVCodec, name), offsetof(::AVCodec, name));
  EXPECT_EQ(offsetof(ffmpeg::AVCodec, long_name), offsetof(::AVCodec, long_name));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, codec_type), offsetof(::AVCodecParameters, codec_type));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, codec_id), offsetof(::AVCodecParameters, codec_id));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, format), offsetof(::AVCodecParameters, format));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, bit_rate), offsetof(::AVCodecParameters, bit_rate));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, width), offsetof(::AVCodecParameters, width));
  EXPECT_EQ(offsetof(ffmpeg::AVCodecParameters, height), offsetof(::AVCodecParameters, height));
  // A difference here would make the writer set some other member of a context that FFmpeg itself
  // allocated, with no error at the point of the write.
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
  EXPECT_EQ(offsetof(ffmpeg::AVPacket, pts), offsetof(::AVPacket, pts));
  EXPECT_EQ(offsetof(ffmpeg::AVPacket, dts), offsetof(::AVPacket, dts));
  EXPECT_EQ(offsetof(ffmpeg::AVPacket, stream_index), offsetof(::AVPacket, stream_index));
  EXPECT_EQ(offsetof(ffmpeg::AVPacket, duration), offsetof(::AVPacket, duration));
  // The field types, so that a write through our declaration covers the same bytes.
  EXPECT_EQ(sizeof(ffmpeg::AVRational), sizeof(::AVRational));
  // Equal offsets say nothing about width: a 4-byte field declared where FFmpeg has 8 bytes would
  // pass the checks above, yet a write would set only half of the value.
  EXPECT_EQ(sizeof(ffmpeg::AVCodecContext::bit_rate), sizeof(::AVCodecContext::bit_rate));
  EXPECT_EQ(sizeof(ffmpeg::AVCodecParameters::bit_rate), sizeof(::AVCodecParameters::bit_rate));
  EXPECT_EQ(sizeof(ffmpeg::AVFrame::pts), sizeof(::AVFrame::pts));
  EXPECT_EQ(sizeof(ffmpeg::AVPacket::duration), sizeof(::AVPacket::duration));
}

// Entry points whose parameters are plain types: our types are FFmpeg's own.
static_assert(std::is_same_v<ffmpeg::av_log_set_callback_t, decltype(&::av_log_set_callback)>);
// is_same compares the return type and every parameter of the function pointer, and a difference
// stops the build instead of failing a test. Calling through a pointer of another type is
// undefined, so exact identity is required, not mere convertibility.
static_assert(std::is_same_v<ffmpeg::av_log_default_callback_t, decltype(&::av_log_default_callback)>);
static_assert(std::is_same_v<ffmpeg::av_log_format_line_t, decltype(&::av_log_format_line)>);
static_assert(std::is_same_v<ffmpeg::av_strerror_t, decltype(&::av_strerror)>);
static_assert(std::is_same_v<ffmpeg::av_opt_set_t, decltype(&::av_opt_set)>);
static_assert(std::is_same_v<ffmpeg::avcodec_version_t, decltype(&::avcodec_version)>);

// The fields reached by offset (StructLayout): the row the adapter uses for the installed package.
TEST(FFmpegLayout, TheInstalledPackagesMovedFieldsMatchItsRow) {
  // Only the row of the installed package can be compared with real headers; the numbers in the
  // other rows are not checked by this run.
  const ffmpeg::PackageVersion* row = installedRow();
  ASSERT_NE(row, nullptr) << "no row for avformat " << LIBAVFORMAT_VERSION_MAJOR;
  const ffmpeg::StructLayout& layout = ffmpeg::structLayoutOf(*row);
  // StructLayout carries plain byte offsets, so each one is held against offsetof on FFmpeg's own
  // type. Four belong to AVStream, the last to AVCodecContext.
  EXPECT_EQ(layout.streamId, offsetof(::AVStream, id));
  EXPECT_EQ(layout.streamTimeBase, offsetof(::AVStream, time_base));
  EXPECT_EQ(layout.streamAvgFrameRate, offsetof(::AVStream, avg_frame_rate));
  EXPECT_EQ(layout.streamCodecpar, offsetof(::AVStream, codecpar));
  EXPECT_EQ(layout.codecContextFramerate, offsetof(::AVCodecContext, framerate));
}

// By this point the FFmpeg macros are defined, so constants with macro names are compared through
// their copies in `ours`, while enumerators can still be named with `ffmpeg::` directly.
TEST(FFmpegLayout, ConstantsAndErrorNamesAgreeWithTheHeaders) {
  // The casts bring FFmpeg's enumerators to int, so that values of unrelated enum types compare as
  // numbers.
  EXPECT_EQ(vcMPEG2, static_cast<int>(AV_CODEC_ID_MPEG2VIDEO));
  EXPECT_EQ(vcH264, static_cast<int>(AV_CODEC_ID_H264));
  EXPECT_EQ(vcH265, static_cast<int>(AV_CODEC_ID_HEVC));
  EXPECT_EQ(ffmpeg::AV_PIX_FMT_YUV422P, static_cast<int>(::AV_PIX_FMT_YUV422P));
  // AVERROR negates an errno value, and EAGAIN is 11 on Linux, giving -11. The expectation is
  // therefore tied to that platform's errno numbers.
  EXPECT_EQ(AVERROR(EAGAIN), -11);
  EXPECT_EQ(ffmpeg::AVMEDIA_TYPE_VIDEO, static_cast<int>(::AVMEDIA_TYPE_VIDEO));
  EXPECT_EQ(ffmpeg::AV_PIX_FMT_YUV420P, static_cast<int>(::AV_PIX_FMT_YUV420P));
  EXPECT_EQ(ours::kNoFile, AVFMT_NOFILE);
  EXPECT_EQ(ours::kWriteFlag, AVIO_FLAG_WRITE);
  EXPECT_EQ(ours::kNoPts, static_cast<int64_t>(AV_NOPTS_VALUE));
  EXPECT_EQ(ours::kLogError, AV_LOG_ERROR);
  EXPECT_EQ(ours::kLogWarning, AV_LOG_WARNING);
  EXPECT_EQ(ours::kLogInfo, AV_LOG_INFO);
  struct Name {
    int code;
    const char* name;
  };
  // The codes come from FFmpeg's macros and the names are spelled out by hand, so a wrong number
  // on the adapter's side shows up as a wrong name.
  const Name names[] = {{AVERROR_BSF_NOT_FOUND, "AVERROR_BSF_NOT_FOUND"}, {AVERROR_BUG, "AVERROR_BUG"},
                        {AVERROR_BUFFER_TOO_SMALL, "AVERROR_BUFFER_TOO_SMALL"}, {AVERROR_EOF, "AVERROR_EOF"},
                        {AVERROR_ENCODER_NOT_FOUND, "AVERROR_ENCODER_NOT_FOUND"}, {AVERROR_EXIT, "AVERROR_EXIT"},
                        {AVERROR_INVALIDDATA, "AVERROR_INVALIDDATA"}, {AVERROR_BUG2, "AVERROR_BUG2"},
                        {AVERROR_EXPERIMENTAL, "AVERROR_EXPERIMENTAL"},
                        {AVERROR_OUTPUT_CHANGED, "AVERROR_OUTPUT_CHANGED"},
                        {AVERROR_HTTP_SERVER_ERROR, "AVERROR_HTTP_SERVER_ERROR"}};
  // EXPECT_STREQ compares the characters, not the pointers, and reports a null result as a failure
  // instead of reading through it.
  for (const Name& entry : names) EXPECT_STREQ(ffmpeg::errorCodeToString(entry.code), entry.name);
}

}  // namespace
