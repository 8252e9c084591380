// The export table by ordinal, kept as data: importers that bind by ordinal find names here.
#include "readers.h"

namespace {
template <typename F>
void (*address(F* f))(void) {
  return reinterpret_cast<void (*)(void)>(f);
}
}  // namespace

struct FlowbridgeOrdinalEntry {
  int ordinal;
  const char* name;
  void (*function)(void);
};

extern "C" QFB_API const FlowbridgeOrdinalEntry flowbridgeOrdinalTable[] = {
    {12, "QFB_DMR_GetImageRequestBufferChannelData", address(QFB_DMR_GetImageRequestBufferChannelData)},
    {13, "QFB_DMR_GetImageRequestBufferImageData16Bit", address(QFB_DMR_GetImageRequestBufferImageData16Bit)},
    {14, "QFB_DMR_GetImageRequestBufferImageData32Bit", address(QFB_DMR_GetImageRequestBufferImageData32Bit)},
    {15, "QFB_DMR_GetImageRequestBufferImageData8Bit", address(QFB_DMR_GetImageRequestBufferImageData8Bit)},
    {16, "QFB_DMR_GetImageRequestInfo", address(QFB_DMR_GetImageRequestInfo)},
    {17, "QFB_DMR_GetImageRequestParamS", address(QFB_DMR_GetImageRequestParamS)},
    {18, "QFB_DMR_GetImageRequestResult", address(QFB_DMR_GetImageRequestResult)},
    {19, "QFB_OBJ_GetIDictEntry", address(QFB_OBJ_GetIDictEntry)},
    {20, "QFB_OBJ_GetS", address(QFB_OBJ_GetS)},
    {21, "QFB_OBJ_GetSFormatted", address(QFB_OBJ_GetSFormatted)},
    {0, nullptr, nullptr},
};
