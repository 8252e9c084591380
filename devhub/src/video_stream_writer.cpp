// One video file written through FFmpeg's bound entry points.
#include "video_stream_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "devhub/dmr_errors.h"
#include "devhub_exceptions.h"
#include "export_guard.h"
#include "ffmpeg_adapter.h"
#include "pixel_format_names.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr const char kAdapter[] = "ffmpeg::LibraryAdapter::instance()->";

ffmpeg::LibraryAdapter& ff() { return *ffmpeg::LibraryAdapter::instance(); }

template <typename T>
T& fieldAt(void* object, size_t offset) {
  return *reinterpret_cast<T*>(static_cast<char*>(object) + offset);
}

const char* extensionOf(TVideoCodec codec) {
  switch (codec) {
    case vcMPEG2:
      return ".m2v";
    case vcH264:
    case vcH265:
      return ".mp4";
  }
  return "";
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string formatText(const char* format, const char* a, const char* b = "") {
  char text[4096];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Highest byte offset + 1 that rows [0, rows) of rowBytes each, pitch apart from offset, reach.
int64_t extentOf(int64_t offset, int64_t pitch, int rows, int64_t rowBytes) {
  return offset + (rows - 1) * pitch + rowBytes;
}

}  // namespace

IVideoStream::~IVideoStream() = default;

const char* videoCodecToString(int codec) {
  switch (codec) {
    case vcMPEG2:
      return "vcMPEG2";
    case vcH264:
      return "vcH264";
    case vcH265:
      return "vcH265";
    default:
      break;
  }
  thread_local char text[64];
  std::snprintf(text, sizeof text, "UNKNOWN TVideoCodec(%d)", codec);
  return text;
}

std::string qualityInPercentToCRFString(unsigned int quality_pc) {
  const double quality = static_cast<double>(std::min(quality_pc, 100u));
  const unsigned crf = 51u - static_cast<unsigned>(std::floor(0.51 * quality));
  char text[16];
  std::snprintf(text, sizeof text, "%u", crf);
  return text;
}

FFmpegStream::FFmpegStream(const char* fileName, int width, int height, TVideoCodec codec, unsigned int quality_pc,
                           unsigned int bitrate) {
  devhub::Log().writeImportantInformation("%s(%d): Stream '%s'(%dx%d, %s) created(%p).\n",
                                          "zo::FFmpegStream::FFmpegStream", __LINE__, fileName, width, height,
                                          videoCodecToString(codec), static_cast<void*>(this));
  m_fullFileName = fileName;
  const std::string extension = extensionOf(codec);
  if (!endsWith(m_fullFileName, extension)) m_fullFileName += extension;
  m_codecName = videoCodecToString(codec);
  if (extension.empty()) {
    char text[4096];
    std::snprintf(text, sizeof text, "Unsupported video codec(%s(%d)) for '%s'", m_codecName, static_cast<int>(codec),
                  m_fullFileName.c_str());
    throw EInvalidInputParameter(text);
  }
  // The frames are 4:2:2, one chroma sample for two columns: libx264 and libx265 take no odd width
  // (MPEG-2 does). They refused it only when they opened, after the file was made, with a message of
  // their own on the standard error; it is refused here, before anything is opened.
  const bool evenWidthNeeded = codec == vcH264 || codec == vcH265;
  if (width < 1 || height < 1 || (evenWidthNeeded && width % 2 != 0)) {
    char text[4096];
    std::snprintf(text, sizeof text, "Unsupported video size(%dx%d) for '%s': %s", width, height,
                  m_fullFileName.c_str(),
                  width < 1 || height < 1 ? "width and height must be positive"
                                          : "a YUV 4:2:2 stream of this codec needs an even width");
    throw EInvalidInputParameter(text);
  }
  m_constantRate = codec == vcMPEG2;
  open(width, height, codec, quality_pc, bitrate);
}

FFmpegStream::~FFmpegStream() { cleanUp(); }

void FFmpegStream::fail(const std::string& text, bool clean) {
  if (clean) cleanUp();
  // The caller gets no stream, so a file this open made is of no use: it is removed, not left empty.
  if (m_fileCreated) {
    std::error_code error;
    std::filesystem::remove(m_fullFileName, error);
    if (error) {
      devhub::Log().writeError("%s(%d): Failed to remove '%s' after the failed open: %s.\n",
                               "zo::FFmpegStream::FFmpegStream", __LINE__, m_fullFileName.c_str(),
                               error.message().c_str());
    }
    m_fileCreated = false;
  }
  throw EDeviceManager(text, DEV_INTERNAL_ERROR);
}

int FFmpegStream::logged(const char* function, const char* call, const char* arguments, int result) const {
  if (result < 0) {
    devhub::Log().writeError("%s: Call to '%s%s' failed. Error: %d(%s).\n", function,
                             (std::string(kAdapter) + call).c_str(), arguments, result,
                             ff().getFFmpegErrorString(result).c_str());
  }
  return result;
}

void FFmpegStream::open(int width, int height, TVideoCodec codec, unsigned int quality_pc, unsigned int bitrate) {
  static constexpr const char kWhere[] = "zo::FFmpegStream::FFmpegStream";
  const char* file = m_fullFileName.c_str();
  const ffmpeg::AVOutputFormat* format = ff().pav_guess_format_(nullptr, file, nullptr);
  if (logged(kWhere, "pavformat_alloc_output_context2_", "( &pFormatContext_, pOutputFormat, 0, fullFileName.c_str() )",
             ff().pavformat_alloc_output_context2_(&pFormatContext_, format, nullptr, file)) != 0 ||
      !pFormatContext_) {
    fail(formatText("Failed to allocated output context for '%s' with desired codec '%s'", file, m_codecName), false);
  }
  // Each packet goes to the file as it is written, so that a write that fails (a full disk) fails in
  // the store of its image rather than in a later one or in the close.
  logged(kWhere, "pav_opt_set_", "( pFormatContext_, \"flush_packets\", \"1\", 0 )",
         ff().pav_opt_set_(pFormatContext_, "flush_packets", "1", 0));
  const ffmpeg::AVCodec* encoder = ff().pavcodec_find_encoder_(codec);
  if (!encoder) fail(formatText("Failed to locate codec '%s' needed for '%s'", m_codecName, file), true);
  ffmpeg::AVStream* stream = ff().pavformat_new_stream_(pFormatContext_, encoder);
  if (!stream) fail(formatText("Failed to allocate a video stream for '%s' using codec '%s'", file, m_codecName), true);
  configureStream(stream, width, height, codec, bitrate);
  pCodecContext_ = ff().pavcodec_alloc_context3_(encoder);
  if (!pCodecContext_) {
    fail(formatText("Failed to allocate video codec context for codec '%s' needed for '%s'", m_codecName, file), true);
  }
  configureEncoder(stream, codec, quality_pc);
  openFile();
  m_packet = ff().pav_packet_alloc_();
  if (!m_packet) {
    fail(formatText("Failed to allocate 'AVPacket' structure for file '%s' using codec '%s'", file, m_codecName), true);
  }
  const auto* parameters = fieldAt<ffmpeg::AVCodecParameters*>(stream, ff().layout().streamCodecpar);
  pCodecContext_->width = parameters->width;
  pCodecContext_->height = parameters->height;
  pCodecContext_->gop_size = 10;
  pCodecContext_->pix_fmt = m_targetPixelFormat;
  pCodecContext_->bit_rate = parameters->bit_rate;
  logged(kWhere, "pav_opt_set_", "( pCodecContext_, \"strict\", \"-1\", 0 )",
         ff().pav_opt_set_(pCodecContext_, "strict", "-1", 0));
  if (logged(kWhere, "pavcodec_open2_", "( pCodecContext_, pCodec, 0 )",
             ff().pavcodec_open2_(pCodecContext_, encoder, nullptr)) != 0) {
    closeFileOnly();
    fail(formatText("Failed to open codec '%s'. Supported Codecs: libx264, libx265, mpeg2video",
                    encoder->long_name ? encoder->long_name : encoder->name),
         true);
  }
  ffmpeg::AVDictionary* options = nullptr;
  const int headerResult = logged(kWhere, "pavformat_write_header_", "( pFormatContext_, &pOptions )",
                                  ff().pavformat_write_header_(pFormatContext_, &options));
  if (options) ff().pav_dict_free_(&options);
  if (headerResult < 0) {
    // A muxer whose header failed gets no trailer.
    closeFileOnly();
    fail(formatText("Failed to write header for file '%s' using codec '%s'", file, m_codecName), true);
  }
  // The header may have given the stream a time base of the muxer's choosing; packets come in the
  // encoder's and are rescaled into it when the two differ.
  m_codecTimeBase = pCodecContext_->time_base;
  m_streamTimeBase = fieldAt<ffmpeg::AVRational>(stream, ff().layout().streamTimeBase);
  allocateFrame();
}

void FFmpegStream::configureStream(ffmpeg::AVStream* stream, int width, int height, TVideoCodec codec,
                                   unsigned int bitrate) {
  const ffmpeg::StructLayout& layout = ff().layout();
  const ffmpeg::AVRational timeBase{1, codec == vcMPEG2 ? 25 : 1000000};
  fieldAt<int>(stream, layout.streamId) = 0;
  fieldAt<ffmpeg::AVRational>(stream, layout.streamTimeBase) = timeBase;
  fieldAt<ffmpeg::AVRational>(stream, layout.streamAvgFrameRate) = ffmpeg::AVRational{25, 1};
  auto* parameters = fieldAt<ffmpeg::AVCodecParameters*>(stream, layout.streamCodecpar);
  parameters->codec_type = ffmpeg::AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = codec;
  parameters->width = width;
  parameters->height = height;
  parameters->format = m_targetPixelFormat;
  // In 64 bits: a large kbit/s value must not wrap.
  if (codec == vcMPEG2) parameters->bit_rate = static_cast<int64_t>(bitrate) * 1000;
}

void FFmpegStream::configureEncoder(ffmpeg::AVStream* stream, TVideoCodec codec, unsigned int quality_pc) {
  static constexpr const char kWhere[] = "zo::FFmpegStream::FFmpegStream";
  const ffmpeg::StructLayout& layout = ff().layout();
  pCodecContext_->max_b_frames = 1;
  pCodecContext_->time_base = fieldAt<ffmpeg::AVRational>(stream, layout.streamTimeBase);
  if (layout.codecContextFramerate) {
    fieldAt<ffmpeg::AVRational>(pCodecContext_, layout.codecContextFramerate) = ffmpeg::AVRational{25, 1};
  }
  if (codec == vcH264 || codec == vcH265) {
    logged(kWhere, "pav_opt_set_", "( pCodecContext_->priv_data, \"preset\", \"fast\", 0 )",
           ff().pav_opt_set_(pCodecContext_->priv_data, "preset", "fast", 0));
    const std::string crf = qualityInPercentToCRFString(quality_pc);
    logged(kWhere, "pav_opt_set_", "( pCodecContext_->priv_data, \"crf\", crf.c_str(), 0 )",
           ff().pav_opt_set_(pCodecContext_->priv_data, "crf", crf.c_str(), 0));
  }
  // libx265 prints to the standard error itself (it has no log callback for FFmpeg to route); its
  // console output is switched off, and its failures still reach our log through FFmpeg's wrapper.
  if (codec == vcH265) {
    logged(kWhere, "pav_opt_set_", "( pCodecContext_->priv_data, \"x265-params\", \"log-level=none\", 0 )",
           ff().pav_opt_set_(pCodecContext_->priv_data, "x265-params", "log-level=none", 0));
  }
  logged(kWhere, "pavcodec_parameters_to_context_", "( pCodecContext_, pStream->codecpar )",
         ff().pavcodec_parameters_to_context_(pCodecContext_,
                                              fieldAt<ffmpeg::AVCodecParameters*>(stream, layout.streamCodecpar)));
}

void FFmpegStream::openFile() {
  const bool needsFile = !(pFormatContext_->oformat->flags & ffmpeg::AVFMT_NOFILE);
  if (needsFile && logged("zo::FFmpegStream::FFmpegStream", "pavio_open_", "( &pFormatContext_->pb, fullFileName.c_str(), 2 )",
             ff().pavio_open_(&pFormatContext_->pb, m_fullFileName.c_str(), ffmpeg::AVIO_FLAG_WRITE)) != 0) {
    fail(formatText("Failed to write to file '%s'. Please check if the folder exists and is writeable.",
                    m_fullFileName.c_str()),
         true);
  }
  m_fileOpened = needsFile;
  m_fileCreated = needsFile;
  ff().pav_dump_format_(pFormatContext_, 0, m_fullFileName.c_str(), 1);
}

void FFmpegStream::closeFileOnly() {
  if (!m_fileOpened) return;
  logged("zo::FFmpegStream::FFmpegStream", "pavio_close_", "( pFormatContext_->pb )",
         ff().pavio_close_(pFormatContext_->pb));
  pFormatContext_->pb = nullptr;
  m_fileOpened = false;
}

// A black frame to start with, so parts that a smaller first image leaves out are defined.
void FFmpegStream::allocateFrame() {
  const char* file = m_fullFileName.c_str();
  pFrame_ = ff().pav_frame_alloc_();
  if (!pFrame_) fail(formatText("Failed to allocate video frame for file '%s' using codec '%s'", file, m_codecName), true);
  pFrame_->format = pCodecContext_->pix_fmt;
  pFrame_->width = pCodecContext_->width;
  pFrame_->height = pCodecContext_->height;
  pFrame_->pts = 0;
  if (logged("zo::FFmpegStream::FFmpegStream", "pav_frame_get_buffer_", "( pFrame_, 32 )",
             ff().pav_frame_get_buffer_(pFrame_, 32)) != 0) {
    fail(formatText("Failed to allocate video frame buffer for file '%s' using codec '%s'", file, m_codecName), true);
  }
  for (int plane = 0; plane < 3; ++plane) {
    const size_t bytes = static_cast<size_t>(pFrame_->linesize[plane]) * static_cast<size_t>(pFrame_->height);
    std::memset(pFrame_->data[plane], plane == 0 ? 16 : 128, bytes);
  }
}

int FFmpegStream::storeImage(const ImageBuffer* pBuffer, int64_t timestamp_us) {
  static constexpr const char kWhere[] = "zo::FFmpegStream::storeImage";
  if (isPaused()) {
    const char* text = "This stream is paused right now thus you cannot write image data into it";
    devhub::Log().writeError("%s(%d): %s.\n", kWhere, __LINE__, text);
    devhub::SetLastError(DMR_EXECUTION_PROHIBITED, text);
    return DMR_EXECUTION_PROHIBITED;
  }
  const bool packed = pBuffer->pixelFormat == ibpfYUV422Packed;
  if (!packed && pBuffer->pixelFormat != ibpfYUV422Planar) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "Unsupported pixel format value(%s(%d))! No conversion implemented to format %s(%d) of FFmpeg so far",
                  devhub::pixelFormatName(pBuffer->pixelFormat), pBuffer->pixelFormat,
                  ffmpeg::pixelFormatToString(m_targetPixelFormat), m_targetPixelFormat);
    devhub::Log().writeError("%s(%d): %s.\n", kWhere, __LINE__, text);
    devhub::SetLastError(DEV_INPUT_PARAM_INVALID, text);
    return DEV_INPUT_PARAM_INVALID;
  }
  if (!(packed ? checkPackedLayout(*pBuffer) : checkPlanarLayout(*pBuffer))) return DEV_INPUT_PARAM_INVALID;
  // The file takes nothing after a failed write: the image would not reach it.
  if (m_writeError != 0) return reportStoreFailure();
  if (!makeFrameWritable()) return DMR_INTERNAL_ERROR;
  const FrameTiming timing = frameTiming(timestamp_us);
  bool sent = true;
  // The frame still holds the previous image: it fills the frames of a constant-rate stream that the
  // time since then spans.
  for (int64_t k = 0; k < timing.repeats && sent; ++k) {
    pFrame_->pts = timing.pts - timing.repeats + k;
    sent = encode(pCodecContext_, pFrame_, 0);
  }
  if (timing.repeats > 0 && !makeFrameWritable()) return DMR_INTERNAL_ERROR;
  packed ? convertPacked(*pBuffer) : convertPlanar(*pBuffer);
  // An image that comes before the stream's next frame is due is held, not encoded: a repeat shows it.
  if (sent && !timing.drop) {
    pFrame_->pts = timing.pts;
    sent = encode(pCodecContext_, pFrame_, timestamp_us);
  }
  if (!sent) return reportStoreFailure();
  if (timing.drop) {
    // The caller learns that this image is not in the file (it only stands in for a later repeat).
    devhub::SetLastError(DMR_EXECUTION_FAILED,
                         "The image was not stored in '" + m_fullFileName +
                             "': the stream has a constant rate of 25 frames per second and the frame for this time "
                             "stamp is already written. Use H.264 or H.265 for faster images");
    return DMR_EXECUTION_FAILED;
  }
  return DMR_NO_ERROR;
}

int FFmpegStream::reportStoreFailure() {
  if (m_writeError != 0) {
    devhub::SetLastError(DMR_INTERNAL_ERROR, "Failed to write the image into '" + m_fullFileName +
                                                 "': " + ff().getFFmpegErrorString(m_writeError));
  } else {
    devhub::SetLastError(DMR_INTERNAL_ERROR,
                         "Failed to encode the image for '" + m_fullFileName + "'. See log-file for details");
  }
  return DMR_INTERNAL_ERROR;
}

bool FFmpegStream::makeFrameWritable() {
  if (logged("zo::FFmpegStream::storeImage", "pav_frame_make_writable_", "( pFrame_ )",
             ff().pav_frame_make_writable_(pFrame_)) == 0) {
    return true;
  }
  devhub::SetLastError(DMR_INTERNAL_ERROR, "Failed to call 'av_frame_make_writable'. See log-file for details");
  return false;
}

// The first image's time stamp is zero time, whatever its value (the has-frame flag tells whether
// one was taken; a first time stamp of 0 used to count as none). Time spent paused is left out.
FFmpegStream::FrameTiming FFmpegStream::frameTiming(int64_t timestamp_us) {
  if (!m_hasFrame) {
    m_firstTimeStamp = timestamp_us;
    m_pausedTime = 0;
  }
  const int64_t elapsed_us = timestamp_us - m_firstTimeStamp - m_pausedTime;
  FrameTiming timing;
  if (!m_constantRate) {
    // Time base 1/1000000 s: the pts is the elapsed time. Never backwards, and one tick on at least:
    // a muxer drops a packet whose time stamp repeats.
    timing.pts = elapsed_us;
    if (m_hasFrame && timing.pts <= m_lastPts) timing.pts = m_lastPts + 1;
    m_lastPts = timing.pts;
    m_hasFrame = true;
    return timing;
  }
  // A constant-rate stream (MPEG-2: time base 1/25 s, no time stamps in the elementary stream) plays
  // frame after frame, so microseconds used as its pts made every image one frame long (100 images
  // per second played at 25). The elapsed time is rescaled into frames of the time base; as FFmpeg's
  // own constant-rate output does, an image more than 1.1 frames ahead of the next frame is held back,
  // and a frame more than 1.1 frames behind the image is filled by repeating the previous image.
  const double frames = static_cast<double>(elapsed_us) * m_codecTimeBase.den /
                        (static_cast<double>(m_codecTimeBase.num) * 1000000.0);
  const int64_t next = m_hasFrame ? m_lastPts + 1 : 0;
  const double delta = frames - static_cast<double>(next);
  m_hasFrame = true;
  if (delta < -1.1) {
    timing.drop = true;
    noteOnce(m_dropNoted, "images come faster than the stream's frame rate; one that falls before the next frame "
                          "is due is not encoded");
    return timing;
  }
  if (delta > 1.1) {
    // Ten seconds of repeats at most: a longer gap is what pausing the stream is for.
    const int64_t limit = 10 * static_cast<int64_t>(m_codecTimeBase.den) / std::max(m_codecTimeBase.num, 1);
    timing.repeats = std::llround(frames) - next;
    if (timing.repeats > limit) {
      noteOnce(m_gapNoted, "a gap of more than 10 s between two images is shortened to 10 s; pause the stream "
                           "instead");
      timing.repeats = limit;
    }
  }
  timing.pts = next + timing.repeats;
  m_lastPts = timing.pts;
  return timing;
}

void FFmpegStream::noteOnce(bool& noted, const char* text) {
  if (noted) return;
  noted = true;
  devhub::Log().writeWarning("%s(%d): Stream '%s': %s.\n", "zo::FFmpegStream::storeImage", __LINE__,
                             m_fullFileName.c_str(), text);
}

namespace {

// Refuses a buffer whose channels or size do not cover what the conversion reads.
bool refuseLayout(const ImageBuffer& buffer, const char* why) {
  char text[512];
  std::snprintf(text, sizeof text, "Image buffer(%dx%d, %s) cannot be stored: %s", buffer.iWidth, buffer.iHeight,
                devhub::pixelFormatName(buffer.pixelFormat), why);
  devhub::Log().writeError("%s(%d): %s.\n", "zo::FFmpegStream::storeImage", __LINE__, text);
  devhub::SetLastError(DEV_INPUT_PARAM_INVALID, text);
  return false;
}

}  // namespace

bool FFmpegStream::checkPackedLayout(const ImageBuffer& buffer) const {
  const int W = std::min(buffer.iWidth, pFrame_->width);
  const int H = std::min(buffer.iHeight, pFrame_->height);
  if (buffer.iChannelCount < 1 || !buffer.pChannels) return refuseLayout(buffer, "it has no channel description");
  const int64_t pitch = buffer.pChannels[0].iLinePitch;
  if (pitch < 0 || extentOf(0, pitch, H, 2 * int64_t{W}) > buffer.iSize) {
    return refuseLayout(buffer, "its line pitch and size do not cover its lines");
  }
  return true;
}

void FFmpegStream::convertPacked(const ImageBuffer& buffer) {
  const int W = std::min(buffer.iWidth, pFrame_->width);
  const int H = std::min(buffer.iHeight, pFrame_->height);
  const int64_t pitch = buffer.pChannels[0].iLinePitch;
  const auto* source = static_cast<const uint8_t*>(buffer.vpData);
  uint8_t* const planes[3] = {pFrame_->data[0], pFrame_->data[1], pFrame_->data[2]};
  const ptrdiff_t lineSizes[3] = {pFrame_->linesize[0], pFrame_->linesize[1], pFrame_->linesize[2]};
  for (int r = 0; r < H; ++r) {
    const uint8_t* row = source + r * pitch;
    uint8_t* y = planes[0] + r * lineSizes[0];
    uint8_t* u = planes[1] + r * lineSizes[1];
    uint8_t* v = planes[2] + r * lineSizes[2];
    for (int x = 0; x < W; ++x) {
      y[x] = row[2 * x];
      uint8_t* chroma = (x % 2 == 0) ? u : v;
      chroma[x / 2] = row[2 * x + 1];
    }
  }
}

bool FFmpegStream::checkPlanarLayout(const ImageBuffer& buffer) const {
  const int H = std::min(buffer.iHeight, pFrame_->height);
  if (buffer.iChannelCount < 3 || !buffer.pChannels) return refuseLayout(buffer, "it has fewer than 3 channels");
  for (int c = 0; c < 3; ++c) {
    const ChannelData& channel = buffer.pChannels[c];
    const int64_t bytes = std::min(channel.iLinePitch, pFrame_->linesize[c]);
    if (channel.iChannelOffset < 0 || channel.iLinePitch < 0 ||
        extentOf(channel.iChannelOffset, channel.iLinePitch, H, bytes) > buffer.iSize) {
      return refuseLayout(buffer, "its channel offsets, line pitches and size do not agree");
    }
  }
  return true;
}

void FFmpegStream::convertPlanar(const ImageBuffer& buffer) {
  const int H = std::min(buffer.iHeight, pFrame_->height);
  const auto* source = static_cast<const uint8_t*>(buffer.vpData);
  for (int c = 0; c < 3; ++c) {
    const ChannelData& channel = buffer.pChannels[c];
    const size_t bytes = static_cast<size_t>(std::min(channel.iLinePitch, pFrame_->linesize[c]));
    for (int r = 0; r < H; ++r) {
      std::memcpy(pFrame_->data[c] + static_cast<ptrdiff_t>(r) * pFrame_->linesize[c],
                  source + channel.iChannelOffset + static_cast<ptrdiff_t>(r) * channel.iLinePitch, bytes);
    }
  }
}

// The frame's pts is set by the caller, in the encoder's time base (frameTiming).
bool FFmpegStream::encode(ffmpeg::AVCodecContext* pEncCtx, ffmpeg::AVFrame* pFrame, int64_t /*timestamp_us*/) {
  if (logged("zo::FFmpegStream::encode", "pavcodec_send_frame_", "( pEncCtx, pFrame )",
             ff().pavcodec_send_frame_(pEncCtx, pFrame)) < 0) {
    return false;
  }
  return drainPackets(pEncCtx);
}

bool FFmpegStream::drainPackets(ffmpeg::AVCodecContext* pEncCtx) {
  for (;;) {
    const int result = ff().pavcodec_receive_packet_(pEncCtx, m_packet);
    if (result == ffmpeg::AVERROR_EAGAIN || result == ffmpeg::AVERROR_EOF) return true;
    if (result < 0) {
      devhub::Log().writeError("%s(%d): Failed to encode frame for stream %p(%s(%d)).\n", "zo::FFmpegStream::encode",
                               __LINE__, static_cast<void*>(this), ff().getFFmpegErrorString(result).c_str(), result);
      return false;
    }
    m_packet->stream_index = 0;
    rescalePacketTimes();
    const int written = ff().pav_interleaved_write_frame_(pFormatContext_, m_packet);
    if (written < 0) {
      if (m_writeError == 0) m_writeError = written;
      devhub::Log().writeError("%s(%d): Failed to write packet for stream %p(%s(%d)).\n", "zo::FFmpegStream::encode",
                               __LINE__, static_cast<void*>(this), ff().getFFmpegErrorString(written).c_str(), written);
      ff().pav_packet_unref_(m_packet);
      return false;
    }
    ff().pav_packet_unref_(m_packet);
  }
}

void FFmpegStream::rescalePacketTimes() {
  if (m_codecTimeBase.num == m_streamTimeBase.num && m_codecTimeBase.den == m_streamTimeBase.den) return;
  if (m_streamTimeBase.num <= 0 || m_streamTimeBase.den <= 0) return;
  for (int64_t* value : {&m_packet->pts, &m_packet->dts}) {
    if (*value != ffmpeg::AV_NOPTS_VALUE) *value = ff().pav_rescale_q_(*value, m_codecTimeBase, m_streamTimeBase);
  }
  if (m_packet->duration > 0) m_packet->duration = ff().pav_rescale_q_(m_packet->duration, m_codecTimeBase, m_streamTimeBase);
}

bool FFmpegStream::cleanUp() {
  static constexpr const char kWhere[] = "zo::FFmpegStream::cleanUp";
  bool finished = true;
  if (pCodecContext_ && pFormatContext_ && m_packet) finished = encode(pCodecContext_, nullptr, 0);
  if (m_fileOpened) {
    finished = logged(kWhere, "pav_write_trailer_", "( pFormatContext_ )", ff().pav_write_trailer_(pFormatContext_)) >= 0 &&
               finished;
    finished =
        logged(kWhere, "pavio_close_", "( pFormatContext_->pb )", ff().pavio_close_(pFormatContext_->pb)) >= 0 && finished;
    pFormatContext_->pb = nullptr;
    m_fileOpened = false;
  }
  if (pCodecContext_) ff().pavcodec_free_context_(&pCodecContext_);
  if (pFormatContext_) ff().pavformat_free_context_(pFormatContext_);
  if (pFrame_) ff().pav_frame_free_(&pFrame_);
  if (m_packet) ff().pav_packet_free_(&m_packet);
  pCodecContext_ = nullptr;
  pFormatContext_ = nullptr;
  pFrame_ = nullptr;
  m_packet = nullptr;
  return finished;
}

int FFmpegStream::startPauseTimer() {
  if (isPaused()) {
    const char* text = "This stream in paused mode already";
    devhub::Log().writeError("%s(%d): %s.\n", "zo::FFmpegStream::startPauseTimer", __LINE__, text);
    devhub::SetLastError(DMR_BUSY, text);
    return DMR_BUSY;
  }
  m_pauseWatch.emplace();
  return DMR_NO_ERROR;
}

int FFmpegStream::stopPauseTimer() {
  if (!isPaused()) {
    const char* text = "This stream is not paused right now thus it cannot be resumed";
    devhub::Log().writeError("%s(%d): %s.\n", "zo::FFmpegStream::stopPauseTimer", __LINE__, text);
    devhub::SetLastError(DMR_EXECUTION_PROHIBITED, text);
    return DMR_EXECUTION_PROHIBITED;
  }
  m_pausedTime += static_cast<int64_t>(m_pauseWatch->elapsed() * 1000000.0);
  m_pauseWatch.reset();
  return DMR_NO_ERROR;
}

}  // namespace zo
