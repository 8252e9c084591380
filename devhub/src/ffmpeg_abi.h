// The part of FFmpeg's binary interface the video writer uses: entry-point types and the leading
// fields of the structures it reads or writes. FFmpeg is loaded at run time, so its headers are not
// used; fields whose position differs between the supported packages are reached by offset.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace ffmpeg {

struct AVRational {
  int num;
  int den;
};

// Opaque to the writer.
struct AVCodecInternal;
struct AVDictionary;
struct AVIOContext;
struct AVStream;

// Stable across the supported packages up to flags.
struct AVOutputFormat {
  const char* name;
  const char* long_name;
  const char* mime_type;
  const char* extensions;
  int audio_codec;
  int video_codec;
  int subtitle_codec;
  int flags;
};

struct AVCodec {
  const char* name;
  const char* long_name;
};

// Stable across the supported packages up to pb.
struct AVFormatContext {
  const void* av_class;
  const void* iformat;
  const AVOutputFormat* oformat;
  void* priv_data;
  AVIOContext* pb;
};

// Stable across the supported packages up to height.
struct AVCodecParameters {
  int codec_type;
  int codec_id;
  uint32_t codec_tag;
  uint8_t* extradata;
  int extradata_size;
  int format;
  int64_t bit_rate;
  int bits_per_coded_sample;
  int bits_per_raw_sample;
  int profile;
  int level;
  int width;
  int height;
};

// Stable across the supported packages up to max_b_frames.
struct AVCodecContext {
  const void* av_class;
  int log_level_offset;
  int codec_type;
  const AVCodec* codec;
  int codec_id;
  uint32_t codec_tag;
  void* priv_data;
  AVCodecInternal* internal;
  void* opaque;
  int64_t bit_rate;
  int bit_rate_tolerance;
  int global_quality;
  int compression_level;
  int flags;
  int flags2;
  uint8_t* extradata;
  int extradata_size;
  AVRational time_base;
  int ticks_per_frame;
  int delay;
  int width;
  int height;
  int coded_width;
  int coded_height;
  int gop_size;
  int pix_fmt;
  void* draw_horiz_band;
  void* get_format;
  int max_b_frames;
};

// Stable across the supported packages up to pts.
struct AVFrame {
  uint8_t* data[8];
  int linesize[8];
  uint8_t** extended_data;
  int width;
  int height;
  int nb_samples;
  int format;
  int key_frame;
  int pict_type;
  AVRational sample_aspect_ratio;
  int64_t pts;
};

// Stable across the supported packages up to duration.
struct AVPacket {
  void* buf;
  int64_t pts;
  int64_t dts;
  uint8_t* data;
  int size;
  int stream_index;
  int flags;
  void* side_data;
  int side_data_elems;
  int64_t duration;
};

// Positions of the fields that moved between packages; 0 where a package's field is not written.
struct StructLayout {
  size_t streamId;
  size_t streamTimeBase;
  size_t streamAvgFrameRate;
  size_t streamCodecpar;
  size_t codecContextFramerate;
};

inline constexpr int AVMEDIA_TYPE_VIDEO = 0;
inline constexpr int AV_PIX_FMT_YUV420P = 0;
inline constexpr int AV_PIX_FMT_YUV422P = 4;
inline constexpr int AVFMT_NOFILE = 0x0001;
inline constexpr int AVIO_FLAG_WRITE = 2;
inline constexpr int AVERROR_EAGAIN = -11;
inline constexpr int AVERROR_EOF = -541478725;
inline constexpr int64_t AV_NOPTS_VALUE = INT64_MIN;
// Log levels of av_log.
inline constexpr int AV_LOG_ERROR = 16;
inline constexpr int AV_LOG_WARNING = 24;
inline constexpr int AV_LOG_INFO = 32;

// Entry points, in binding order.
using avcodec_register_all_t = void (*)();
using avcodec_find_encoder_t = const AVCodec* (*)(int id);
using avcodec_alloc_context3_t = AVCodecContext* (*)(const AVCodec* codec);
using avcodec_free_context_t = void (*)(AVCodecContext** context);
using avcodec_parameters_to_context_t = int (*)(AVCodecContext* context, const AVCodecParameters* parameters);
using av_packet_alloc_t = AVPacket* (*)();
using av_packet_free_t = void (*)(AVPacket** packet);
using av_packet_unref_t = void (*)(AVPacket* packet);
using avcodec_open2_t = int (*)(AVCodecContext* context, const AVCodec* codec, AVDictionary** options);
using avcodec_send_frame_t = int (*)(AVCodecContext* context, const AVFrame* frame);
using avcodec_receive_packet_t = int (*)(AVCodecContext* context, AVPacket* packet);
using avcodec_version_t = unsigned (*)();
using av_guess_format_t = const AVOutputFormat* (*)(const char* shortName, const char* fileName, const char* mimeType);
using avformat_alloc_output_context2_t = int (*)(AVFormatContext** context, const AVOutputFormat* format,
                                                 const char* formatName, const char* fileName);
using avformat_free_context_t = void (*)(AVFormatContext* context);
using avformat_new_stream_t = AVStream* (*)(AVFormatContext* context, const AVCodec* codec);
using avio_open_t = int (*)(AVIOContext** io, const char* url, int flags);
using avio_close_t = int (*)(AVIOContext* io);
using avformat_write_header_t = int (*)(AVFormatContext* context, AVDictionary** options);
using av_write_trailer_t = int (*)(AVFormatContext* context);
using av_dump_format_t = void (*)(AVFormatContext* context, int index, const char* url, int isOutput);
using av_interleaved_write_frame_t = int (*)(AVFormatContext* context, AVPacket* packet);
using av_strerror_t = int (*)(int errorCode, char* buffer, size_t bufferSize);
using av_dict_free_t = void (*)(AVDictionary** dictionary);
using av_dict_set_t = int (*)(AVDictionary** dictionary, const char* key, const char* value, int flags);
using av_opt_set_t = int (*)(void* object, const char* name, const char* value, int searchFlags);
using av_frame_alloc_t = AVFrame* (*)();
using av_frame_free_t = void (*)(AVFrame** frame);
using av_frame_get_buffer_t = int (*)(AVFrame* frame, int align);
using av_frame_make_writable_t = int (*)(AVFrame* frame);
using av_rescale_q_t = int64_t (*)(int64_t value, AVRational from, AVRational to);
// Bound in addition to the 31 bound for recording: FFmpeg's console output is routed into our log.
using av_log_callback_t = void (*)(void* avcl, int level, const char* format, va_list args);
using av_log_set_callback_t = void (*)(av_log_callback_t callback);
using av_log_default_callback_t = av_log_callback_t;
using av_log_format_line_t = void (*)(void* avcl, int level, const char* format, va_list args, char* line,
                                      int lineSize, int* printPrefix);

}  // namespace ffmpeg
