// The exported functions that build buffers of the older image library.
#include "devhub/orvant_image.h"

#include <memory>
#include <string>

#include "devhub/devhub.h"
#include "export_guard.h"
#include "orvant_image_builder.h"
#include "request_frame.h"

namespace zo::devhub {

namespace {

// Exports image data as buffers of the older image library, taken either from an image record the
// caller supplies or from the image of a device's request. Both routes fetch the process-wide
// builder through withBuilder and end in its buildImage; they differ in the Bayer parity they pass
// and in whether the source may be rewritten. A refusal stores code and text as the last error and
// returns the same code.
int refuse(int code, const std::string& text) {
  SetLastError(code, text);
  return code;
}

// The process-wide builder; -2124 "Internal error" when it cannot be created.
template <typename Body>
int withBuilder(Body&& body) {
  // This reference keeps the builder, and with it the loaded library, alive until body returns,
  // even if destroyOrvantImageBuilder runs on another thread meanwhile.
  std::shared_ptr<OrvantImageBuilder> builder;
  try {
    builder = ensureOrvantImageBuilder();
  } catch (const std::exception&) {
    return refuse(DEV_INTERNAL_ERROR, "Internal error");
  }
  return body(*builder);
}

}  // namespace
}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_BuildOrvantImage(const ImageBuffer* pBuffer, int* hDstBuf, int mode,
                                               void* pReserved, size_t reservedSize) {
  const ExportCall call(__func__);
  if (pReserved) return refuse(DEV_INPUT_PARAM_INVALID, "'pReserved' must be 0");
  if (reservedSize != 0) return refuse(DEV_INPUT_PARAM_INVALID, "'reservedSize' must be 0");
  return RunGuarded(__func__, [&] {
    return withBuilder([&](zo::OrvantImageBuilder& builder) {
      // A zo::Ezo raised by the build comes back as DMR_INTERNAL_ERROR with its message; its own
      // code goes only to the log.
      try {
        return builder.buildImage(pBuffer, -1, hDstBuf, mode);
      } catch (const zo::Ezo& e) {
        Log().writeError("%s: %s(%d).\n", "DMR_BuildOrvantImage", e.message().c_str(), e.code());
        return refuse(DMR_INTERNAL_ERROR, e.message());
      }
    });
  });
}

// Holds the open device's lock while it builds: the image stays the request's until then.
extern "C" DEVHUB_API int DMR_GetOrvantRequestBufferEx(HDRV hDrv, int requestNr, int* hDstBuf, int mode,
                                                       int /*reserved*/) {
  const ExportCall call(__func__);
  return withRequest(__func__, hDrv, requestNr, [&](RequestAccess& request, ActiveDeviceData&) {
    RequestBufferAccess& buffer = request.buffer();
    const ImageBuffer& image = buffer.GetImageBuffer();
    const int bayerParity = buffer.GetBayerMosaicParity();
    return withBuilder([&](zo::OrvantImageBuilder& builder) {
      return builder.buildImage(&image, bayerParity, hDstBuf, mode, zo::OrvantImageBuilder::Source::RequestBuffer);
    });
  });
}

// Mode 0 frees a buffer already named by *hDstBuf and builds a new one from copied data, so
// *hDstBuf must hold a valid handle or the no-buffer value on entry.
extern "C" DEVHUB_API int DMR_GetOrvantRequestBuffer(HDRV hDrv, int requestNr, int* hDstBuf) {
  const ExportCall call(__func__);
  return DMR_GetOrvantRequestBufferEx(hDrv, requestNr, hDstBuf, 0, 0);
}
