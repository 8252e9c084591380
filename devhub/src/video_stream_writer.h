// One video file written through FFmpeg: H.264 or H.265 in MP4, or an MPEG-2 elementary stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devhub/image_buffer.h"
#include "devhub/video.h"
#include "ffmpeg_abi.h"
#include "support/string_utils.h"

namespace zo {

// "vcMPEG2", "vcH264", "vcH265"; any other value "UNKNOWN TVideoCodec(%d)" in a per-thread buffer.
const char* videoCodecToString(int codec);
// The crf text for a quality in percent: 51 - floor(0.51 x min(quality, 100)).
std::string qualityInPercentToCRFString(unsigned int quality_pc);

class IVideoStream {
 public:
  virtual ~IVideoStream();
};

// Not thread-safe: the video stream manager serialises every call.
class FFmpegStream : public IVideoStream {
 public:
  // Opens the file and prepares the encoder; throws zo::EInvalidInputParameter (-2029) for an
  // unsupported codec and zo::EDeviceManager (-2124) for every FFmpeg failure, leaving nothing open.
  FFmpegStream(const char* fileName, int width, int height, TVideoCodec codec, unsigned int quality_pc,
               unsigned int bitrate);
  ~FFmpegStream() override;
  FFmpegStream(const FFmpegStream&) = delete;
  FFmpegStream& operator=(const FFmpegStream&) = delete;

  // Converts and encodes one ibpfYUV422Packed or ibpfYUV422Planar image; 0 or a negative code
  // (the last error set).
  int storeImage(const ImageBuffer* pBuffer, int64_t timestamp_us);
  // Flushes the encoder, finishes the file and frees everything; false when the file could not be
  // finished (logged).
  bool cleanUp();
  int startPauseTimer();
  int stopPauseTimer();
  bool isPaused() const { return m_pauseWatch.has_value(); }
  const std::string& fileName() const { return m_fullFileName; }

 private:
  void open(int width, int height, TVideoCodec codec, unsigned int quality_pc, unsigned int bitrate);
  [[noreturn]] void fail(const std::string& text, bool clean);
  void configureStream(ffmpeg::AVStream* stream, int width, int height, TVideoCodec codec, unsigned int bitrate);
  void configureEncoder(ffmpeg::AVStream* stream, TVideoCodec codec, unsigned int quality_pc);
  void openFile();
  // Closes the output file without a trailer.
  void closeFileOnly();
  void allocateFrame();
  // False (logged, last error set) when the record does not cover what the conversion reads.
  bool checkPackedLayout(const ImageBuffer& buffer) const;
  bool checkPlanarLayout(const ImageBuffer& buffer) const;
  void convertPacked(const ImageBuffer& buffer);
  void convertPlanar(const ImageBuffer& buffer);
  // DMR_INTERNAL_ERROR with the last error naming the failed write's reason, or the failed encoding.
  int reportStoreFailure();
  // False with the last error set when the frame cannot be made writable.
  bool makeFrameWritable();
  // What to do with an image: its pts in the encoder's time base, how many frames of the previous
  // image come first (constant-rate streams), or that it is held back (it comes too early).
  struct FrameTiming {
    bool drop = false;
    int64_t pts = 0;
    int64_t repeats = 0;
  };
  FrameTiming frameTiming(int64_t timestamp_us);
  // Logs text once per stream as a warning.
  void noteOnce(bool& noted, const char* text);
  // Packet times from the encoder's time base into the stream's, when the muxer chose another.
  void rescalePacketTimes();
  // Encodes one frame, or flushes with a null frame, and writes the packets; false on a failure
  // (logged).
  bool encode(ffmpeg::AVCodecContext* pEncCtx, ffmpeg::AVFrame* pFrame, int64_t timestamp_us);
  bool drainPackets(ffmpeg::AVCodecContext* pEncCtx);
  // Logs a negative result of a call; returns result.
  int logged(const char* function, const char* call, const char* arguments, int result) const;

  int m_targetPixelFormat = ffmpeg::AV_PIX_FMT_YUV422P;
  ffmpeg::AVFormatContext* pFormatContext_ = nullptr;
  ffmpeg::AVCodecContext* pCodecContext_ = nullptr;
  ffmpeg::AVPacket* m_packet = nullptr;
  bool m_fileOpened = false;
  ffmpeg::AVFrame* pFrame_ = nullptr;
  int64_t m_firstTimeStamp = 0;
  // In the encoder's time base.
  int64_t m_lastPts = 0;
  // An image has been timed; m_firstTimeStamp holds its time stamp (which may be 0).
  bool m_hasFrame = false;
  // MPEG-2: a fixed frame rate, frames counted in the time base.
  bool m_constantRate = false;
  bool m_dropNoted = false;
  bool m_gapNoted = false;
  ffmpeg::AVRational m_codecTimeBase{1, 1000000};
  ffmpeg::AVRational m_streamTimeBase{1, 1000000};
  // The first failed packet write (negative), 0 while every write succeeded.
  int m_writeError = 0;
  // This open created the output file (removed again when the open fails).
  bool m_fileCreated = false;
  int64_t m_pausedTime = 0;
  std::optional<StopWatch> m_pauseWatch;
  std::string m_fullFileName;
  const char* m_codecName = "";
};

// The FFmpeg stream behind a registered stream; null for another kind.
inline FFmpegStream* toFFmpegStream(IVideoStream* stream) { return dynamic_cast<FFmpegStream*>(stream); }

}  // namespace zo
