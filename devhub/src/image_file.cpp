// The exported image-file functions: argument checks, the process-wide builder, codes and last errors.
#include <string>

#include "devhub/devhub.h"
#include "devhub/image_file.h"
#include "export_guard.h"
#include "freeimage_image_builder.h"
#include "image_record_check.h"

namespace zo::devhub {

namespace {

// Checks the arguments of the image-file exports, then passes the work to the process-wide
// builder. Bad arguments are answered before the builder is requested, so they never cause
// FreeImage to be loaded.
int refuse(int code, const std::string& text) {
  SetLastError(code, text);
  return code;
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_LoadImageBuffer(ImageBuffer** ppBuffer, const char* pFileName, int /*reserved*/) {
  const ExportCall call(__func__);
  if (!ppBuffer) return InvalidNullParameter("ppBuffer");
  // A non-null value may be a record the caller still owns; overwriting it would lose that record.
  if (*ppBuffer) return refuse(DEV_INPUT_PARAM_INVALID, "'*ppBuffer' must be 0");
  if (!pFileName) return InvalidNullParameter("pFileName");
  // The builder is fetched inside the guarded body because creating it can throw.
  return RunGuarded(__func__, [&] { return zo::ensureFreeImageImageBuilder().loadImageBuffer(ppBuffer, pFileName); });
}

extern "C" DEVHUB_API int DMR_SaveImageBuffer(const ImageBuffer* pBuffer, const char* pFileName, int format) {
  const ExportCall call(__func__);
  if (!pBuffer) return InvalidNullParameter("pBuffer");
  if (!pFileName) return InvalidNullParameter("pFileName");
  // Covers only the data pointer and dimensions; channels, pitches and size are checked later, in
  // saveImageBuffer.
  if (const int code = CheckImageRecordHeader(*pBuffer, "pBuffer")) return code;
  return RunGuarded(__func__,
                    [&] { return zo::ensureFreeImageImageBuilder().saveImageBuffer(pBuffer, pFileName, format); });
}
