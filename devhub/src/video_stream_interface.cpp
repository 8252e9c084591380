// The exported video functions: argument checks, the process's stream manager, codes and last errors.
#include <cstdio>
#include <string>

#include "devhub/devhub.h"
#include "devhub/video.h"
#include "export_guard.h"
#include "ffmpeg_adapter.h"
#include "video_stream_manager.h"

namespace zo::devhub {

namespace {

// Turns the C video calls into calls on the process's single stream manager. Each exported
// function starts an ExportCall and checks its arguments before it reaches the manager, so a
// refused argument never causes one to be created. Work on a stream then runs through withManager,
// and the code its lambda returns is handed to RunGuarded. Refusals found here set the last error
// and return a code, whereas the manager reports an unknown handle by throwing inside the guard.
int refuse(int code, const std::string& text) {
  SetLastError(code, text);
  return code;
}

// Runs operation on the manager, created (and FFmpeg loaded) on first use, inside the export guard.
template <typename Operation>
int withManager(const char* functionName, Operation&& operation) {
  // The manager is fetched inside the lambda, not before it, so that an exception from loading
  // FFmpeg is also raised within the guard.
  return RunGuarded(functionName, [&] { return operation(ensureVideoStreamManager()); });
}

int checkDimension(const char* field, int value) {
  if (value > 0) return DMR_NO_ERROR;
  char text[128];
  std::snprintf(text, sizeof text, "Invalid value for 'pBuffer->%s'(%d). Must be greater than 0", field, value);
  return refuse(DEV_INPUT_PARAM_INVALID, text);
}

// Checks the image arguments of a store, in order; 0 when they pass.
int checkStoreArguments(HVIDEOSTREAM hVideoStream, const ImageBuffer* pBuffer) {
  if (!hVideoStream) return InvalidNullParameter("hVideoStream");
  if (!pBuffer) return InvalidNullParameter("pBuffer");
  // The order matters: pBuffer must be known to be non-null before its fields are read.
  if (!pBuffer->vpData) return InvalidNullParameter("pBuffer->vpData");
  // A non-zero code ends the checks, so only the first bad field is reported: a 0x0 image names
  // iWidth and leaves iHeight unmentioned.
  if (const int code = checkDimension("iWidth", pBuffer->iWidth)) return code;
  return checkDimension("iHeight", pBuffer->iHeight);
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_InitVideoStreamAPI(void* pReserved, int reserved) {
  const ExportCall call(__func__);
  if (pReserved) return refuse(DEV_INPUT_PARAM_INVALID, "'pReserved' must be 0");
  if (reserved != 0) return refuse(DEV_INPUT_PARAM_INVALID, "'reserved' must be 0");
  // Load state 1 is refused before the manager is looked at, so this call makes no new attempt to
  // load in that state.
  if (ffmpeg::LibraryAdapter::instance()->loadState() == 1) {
    return refuse(DMR_FEATURE_NOT_AVAILABLE, "The video stream API could not be loaded/located.");
  }
  if (zo::getVideoStreamManager()) return DMR_NO_ERROR;
  // The lambda has nothing to do, because creating the manager on the way to it is the
  // initialisation. When one exists already, the line above has returned.
  return withManager(__func__, [](zo::VideoStreamManager&) { return DMR_NO_ERROR; });
}

extern "C" DEVHUB_API int DMR_OpenVideoStream(const char* pFileName, int width, int height, TVideoCodec codec,
                                              unsigned int quality_pc, unsigned int bitrate,
                                              HVIDEOSTREAM* pHVideoStream) {
  const ExportCall call(__func__);
  if (!pFileName) return InvalidNullParameter("pFileName");
  if (!pHVideoStream) return InvalidNullParameter("pHVideoStream");
  // The value is unsigned, so one bound is enough: a caller's -1 arrives as 4294967295 and is
  // refused too.
  if (quality_pc > 100) {
    return refuse(DMR_INVALID_PARAMETER, "Invalid value for 'quality_pc'. Must be in the range of 0 to 100.");
  }
  // The handle is written only once openStream has returned, so the caller's variable keeps its
  // old value when opening throws. Size and codec are not checked here; the stream's constructor
  // refuses bad ones by throwing.
  return withManager(__func__, [&](zo::VideoStreamManager& manager) {
    *pHVideoStream = manager.openStream(pFileName, width, height, codec, quality_pc, bitrate);
    return DMR_NO_ERROR;
  });
}

extern "C" DEVHUB_API int DMR_CloseVideoStream(HVIDEOSTREAM hVideoStream) {
  const ExportCall call(__func__);
  if (!hVideoStream) return InvalidNullParameter("hVideoStream");
  // The check above catches only a null handle. One that was closed before is noticed by the
  // manager's lookup, which throws.
  return withManager(__func__, [&](zo::VideoStreamManager& manager) { return manager.closeStream(hVideoStream); });
}

extern "C" DEVHUB_API int DMR_PauseVideoStream(HVIDEOSTREAM hVideoStream) {
  const ExportCall call(__func__);
  if (!hVideoStream) return InvalidNullParameter("hVideoStream");
  return withManager(__func__, [&](zo::VideoStreamManager& manager) { return manager.pauseStream(hVideoStream); });
}

extern "C" DEVHUB_API int DMR_ResumeVideoStream(HVIDEOSTREAM hVideoStream) {
  const ExportCall call(__func__);
  if (!hVideoStream) return InvalidNullParameter("hVideoStream");
  return withManager(__func__, [&](zo::VideoStreamManager& manager) { return manager.resumeStream(hVideoStream); });
}

extern "C" DEVHUB_API int DMR_IsVideoStreamPaused(HVIDEOSTREAM hVideoStream) {
  const ExportCall call(__func__);
  if (!hVideoStream) return InvalidNullParameter("hVideoStream");
  return withManager(__func__, [&](zo::VideoStreamManager& manager) {
    // There are three outcomes: paused gives DMR_NO_ERROR, running gives DMR_NOT_INITIALIZED, and
    // an unknown handle leaves isStreamPaused by an exception.
    if (manager.isStreamPaused(hVideoStream)) return int(DMR_NO_ERROR);
    // The answer "not paused" is a code; its text says so, as for every code.
    SetLastError(DMR_NOT_INITIALIZED, "The video stream is not paused");
    return int(DMR_NOT_INITIALIZED);
  });
}

extern "C" DEVHUB_API int DMR_SaveImageBufferToVideoStream(HVIDEOSTREAM hVideoStream, const ImageBuffer* pBuffer,
                                                           int64_t timestamp_us) {
  const ExportCall call(__func__);
  // Only what can be judged without the stream is tested here. Pixel format, line pitches and
  // buffer size are checked in the stream, which knows its own frame size.
  if (const int code = checkStoreArguments(hVideoStream, pBuffer)) return code;
  return withManager(__func__, [&](zo::VideoStreamManager& manager) {
    return manager.storeImage(hVideoStream, pBuffer, timestamp_us);
  });
}
