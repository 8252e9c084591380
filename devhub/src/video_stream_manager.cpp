// The process's open video streams, handed out as handles.
#include "video_stream_manager.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "devhub/dmr_errors.h"
#include "devhub_exceptions.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "ffmpeg_adapter.h"
#include "support/exceptions.h"
#include "video_stream_writer.h"

namespace zo {

namespace {

// Keeps the process's open streams in one manager made on demand, and hands out each stream's
// address as its handle. A handle is looked up in m_streams before it is dereferenced, so an
// unknown value ends in an exception, not a stray memory access. g_managerMutex covers only the
// pointer to the manager and is released when ensureVideoStreamManager returns, so the manager
// must not be destroyed while a caller still uses the reference.
std::mutex g_managerMutex;  // guards g_manager's creation and destruction
std::unique_ptr<VideoStreamManager> g_manager;

IVideoStream* toStream(HVIDEOSTREAM handle) { return reinterpret_cast<IVideoStream*>(handle); }

}  // namespace

VideoStreamManager::VideoStreamManager() { ffmpeg::LibraryAdapter::instance()->init(&devhub::Log()); }

VideoStreamManager::~VideoStreamManager() {
  {
    CCriticalSectionLocker lock(m_lock);
    for (IVideoStream* stream : m_streams) delete stream;
    m_streams.clear();
  }
  // This must follow the deletes, because a stream's destructor finishes its file through FFmpeg's
  // entry points.
  ffmpeg::LibraryAdapter::destroyInstance();
}

HVIDEOSTREAM VideoStreamManager::openStream(const char* fileName, int width, int height, TVideoCodec codec,
                                            unsigned int quality_pc, unsigned int bitrate) {
  // The file is opened before m_lock is taken, so a slow open does not hold up other streams.
  auto stream = std::make_unique<FFmpegStream>(fileName, width, height, codec, quality_pc, bitrate);
  CCriticalSectionLocker lock(m_lock);
  m_streams.insert(stream.get());
  // Ownership is released only after the insert, so a throwing insert still deletes the stream.
  // The cast to IVideoStream* makes the handle match what toStream reads back.
  return reinterpret_cast<HVIDEOSTREAM>(static_cast<IVideoStream*>(stream.release()));
}

FFmpegStream& VideoStreamManager::findStream(HVIDEOSTREAM handle) {
  char text[256];
  const auto found = m_streams.find(toStream(handle));
  if (found == m_streams.end()) {
    std::snprintf(text, sizeof text, "The supplied stream handle(%p) does not refer to a known video stream",
                  static_cast<void*>(handle));
    throw EInvalidInputParameter(text);
  }
  FFmpegStream* stream = toFFmpegStream(*found);
  if (!stream) {
    std::snprintf(text, sizeof text, "Invalid handle(source pointer: 0x%p, destination pointer: 0x%p)",
                  static_cast<void*>(handle), static_cast<void*>(nullptr));
    throw EInvalidInputParameter(text);
  }
  return *stream;
}

int VideoStreamManager::closeStream(HVIDEOSTREAM handle) {
  CCriticalSectionLocker lock(m_lock);
  // Declared after lock, so the stream is destroyed while m_lock is still held.
  std::unique_ptr<FFmpegStream> stream(&findStream(handle));
  m_streams.erase(toStream(handle));
  // cleanUp is called here because a destructor could not report a failure. The destructor's own
  // call then finds the pointers already cleared.
  if (stream->cleanUp()) return DMR_NO_ERROR;
  devhub::SetLastError(DMR_INTERNAL_ERROR,
                       "Failed to finish the video file '" + stream->fileName() + "'. See log-file for details");
  return DMR_INTERNAL_ERROR;
}

bool VideoStreamManager::isStreamPaused(HVIDEOSTREAM handle) {
  CCriticalSectionLocker lock(m_lock);
  return findStream(handle).isPaused();
}

int VideoStreamManager::pauseStream(HVIDEOSTREAM handle) {
  CCriticalSectionLocker lock(m_lock);
  return findStream(handle).startPauseTimer();
}

int VideoStreamManager::resumeStream(HVIDEOSTREAM handle) {
  CCriticalSectionLocker lock(m_lock);
  return findStream(handle).stopPauseTimer();
}

int VideoStreamManager::storeImage(HVIDEOSTREAM handle, const ImageBuffer* pBuffer, int64_t timestamp_us) {
  // The lock is held through conversion and encoding, so stores into different streams run one
  // after another.
  CCriticalSectionLocker lock(m_lock);
  return findStream(handle).storeImage(pBuffer, timestamp_us);
}

VideoStreamManager* getVideoStreamManager() {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  return g_manager.get();
}

VideoStreamManager& ensureVideoStreamManager() {
  std::lock_guard<std::mutex> lock(g_managerMutex);
  if (g_manager) return *g_manager;
  // std::nothrow covers only the allocation. An exception from the constructor passes through and
  // leaves g_manager null.
  VideoStreamManager* manager = new (std::nothrow) VideoStreamManager;
  if (!manager) throw EDeviceManager("Internal error! Cannot allocate FFmpeg adapter", DEV_INTERNAL_ERROR);
  g_manager.reset(manager);
  return *g_manager;
}

void destroyVideoStreamManager() {
  std::unique_ptr<VideoStreamManager> manager;
  {
    std::lock_guard<std::mutex> lock(g_managerMutex);
    // The manager is moved out under the mutex but destroyed after it is released, so finishing
    // the files does not block other callers, who see null meanwhile.
    manager = std::move(g_manager);
  }
}

}  // namespace zo
