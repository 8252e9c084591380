// Checks of an image record whose pixel data are about to be read: data, dimensions and layout.
#include "image_record_check.h"

#include <cstdio>
#include <string>

#include "devhub/dmr_errors.h"
#include "export_guard.h"
#include "image_save_conversions.h"
#include "pixel_format_names.h"

namespace zo::devhub {

namespace {

// Validates an image record in two stages: first its data pointer and dimensions, then whether its
// channels and size cover those dimensions. The layout arithmetic relies on positive dimensions,
// so the header check comes first.
int refuse(int code, const std::string& text) {
  SetLastError(code, text);
  return code;
}

// A width of 0 passes only with zeroAllowed; -1 is refused either way.
int checkDimension(const char* name, const char* field, int value, bool zeroAllowed) {
  if (value > 0 || (zeroAllowed && value == 0)) return DMR_NO_ERROR;
  char text[160];
  std::snprintf(text, sizeof text, "Invalid value for '%s->%s'(%d). Must be %s", name, field, value,
                zeroAllowed ? "0 or greater" : "greater than 0");
  return refuse(DEV_INPUT_PARAM_INVALID, text);
}

}  // namespace

int CheckImageRecordHeader(const ImageBuffer& record, const char* name, bool dataOptional) {
  if (!record.vpData && !dataOptional) return InvalidNullParameter((std::string(name) + "->vpData").c_str());
  // Zero dimensions are accepted only when there really is no data: dataOptional with a non-null
  // vpData still demands values above 0.
  const bool withoutData = !record.vpData;
  if (const int code = checkDimension(name, "iWidth", record.iWidth, withoutData)) return code;
  return checkDimension(name, "iHeight", record.iHeight, withoutData);
}

int CheckImageRecordLayout(const ImageBuffer& record, const char* action) {
  // Without a known layout nothing can be computed, so passing here does not mean the format can
  // be stored.
  if (!hasKnownLayout(record.pixelFormat)) return DMR_NO_ERROR;
  const std::string problem = checkSourceLayout(record);
  if (problem.empty()) return DMR_NO_ERROR;
  char text[512];
  std::snprintf(text, sizeof text, "Image buffer(%dx%d, %s) cannot be %s: %s", record.iWidth, record.iHeight,
                pixelFormatName(record.pixelFormat), action, problem.c_str());
  return refuse(DEV_INPUT_PARAM_INVALID, text);
}

}  // namespace zo::devhub
