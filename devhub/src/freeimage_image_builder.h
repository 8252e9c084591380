// Conversions between image buffers and FreeImage bitmaps, for image file load and save.
#pragma once

#include "devhub/image_buffer.h"

namespace zo {

// Stateless; one process-wide instance. Both conversions are reentrant once the adapter is loaded.
class FreeImageImageBuilder {
 public:
  // Initialises the process-wide FreeImage adapter with the device manager's log writer; throws
  // zo::ELibraryNotFound (-2125) or EExportedSymbolNotFound (-2109).
  FreeImageImageBuilder();

  // Loads a file into a new image buffer (DMR_AllocImageBuffer); 0 or a negative code, last error set.
  int loadImageBuffer(ImageBuffer** ppBuffer, const char* fileName) const;
  // Stores an image buffer; format is the file-format selector. 0 or a negative code, last error set.
  int saveImageBuffer(const ImageBuffer* pBuffer, const char* fileName, int format) const;
};

// The process-wide builder, created on first use (thread-safe); throws when FreeImage does not
// load, and the next call tries again.
FreeImageImageBuilder& ensureFreeImageImageBuilder();
// Destroys the builder, then the FreeImage adapter; at the last DMR_Close.
void destroyFreeImageImageBuilder();

}  // namespace zo
