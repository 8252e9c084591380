// The process's open video streams, handed out as handles; one manager per process.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "devhub/image_buffer.h"
#include "devhub/video.h"
#include "support/sync.h"

namespace zo {

class FFmpegStream;
class IVideoStream;

// Thread-safe: one lock guards the set and every stream operation.
class VideoStreamManager {
 public:
  // Loads FFmpeg through the adapter; throws when that fails.
  VideoStreamManager();
  // Closes every open stream (finishing its file), then unloads FFmpeg.
  ~VideoStreamManager();
  VideoStreamManager(const VideoStreamManager&) = delete;
  VideoStreamManager& operator=(const VideoStreamManager&) = delete;

  HVIDEOSTREAM openStream(const char* fileName, int width, int height, TVideoCodec codec, unsigned int quality_pc,
                          unsigned int bitrate);
  // 0, or DMR_INTERNAL_ERROR (last error set) when the file could not be finished; the handle is
  // gone either way.
  int closeStream(HVIDEOSTREAM handle);
  bool isStreamPaused(HVIDEOSTREAM handle);
  int pauseStream(HVIDEOSTREAM handle);
  int resumeStream(HVIDEOSTREAM handle);
  int storeImage(HVIDEOSTREAM handle, const ImageBuffer* pBuffer, int64_t timestamp_us);

 private:
  // Throws zo::EInvalidInputParameter (-2029) for a handle that is not open. Call under m_lock.
  FFmpegStream& findStream(HVIDEOSTREAM handle);

  CCriticalSection m_lock;          // guards m_streams and every stream
  std::set<IVideoStream*> m_streams;  // owned, ordered by address
};

// The manager, or null before the first successful creation.
VideoStreamManager* getVideoStreamManager();
// The manager, created on first use (concurrent first calls create one); throws when FFmpeg does
// not load, and the next call tries again.
VideoStreamManager& ensureVideoStreamManager();
// Destroys the manager and with it the FFmpeg adapter; at the last DMR_Close.
void destroyVideoStreamManager();

}  // namespace zo
