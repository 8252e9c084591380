// Small helpers of the pixel-correction and defective-pixel filters.
#include "pixel_correction_support.h"

#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo::pc {

// Reports a pixel size that a filter cannot process: writes an error line when log is not null,
// then throws in either case, so control does not return.
void ThrowBytesPerPixel(LogMsgWriter* log, const char* routine, const char* what, int bpp,
                        const std::string& name, const char* verb) {
  if (log) {
    log->writeError("%s: Invalid value for parameter bytesPerPixel during %s: %d. %s process data\n", routine,
                    what, bpp, verb);
  }
  throw EInvalidInputFormat(name);
}

}  // namespace zo::pc
