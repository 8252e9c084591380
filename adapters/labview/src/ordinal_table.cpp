// The export table by ordinal, kept as data: importers that bind by ordinal find names here.
#include "display_functions.h"
#include "readers.h"

namespace {
// Lists the exported functions as rows of ordinal, name and address, so an importer can go from a
// number to a name or function by reading data. The helper brings functions of different
// signatures to one pointer type so that they fit in one array. An importer must cast an address
// back to the function's real type before calling it.
template <typename F>
void (*address(F* f))(void) {
  return reinterpret_cast<void (*)(void)>(f);
}
}  // namespace

// Plain data with no constructors, so C code can read the rows through a matching struct.
struct FlowbridgeOrdinalEntry {
  int ordinal;
  const char* name;
  void (*function)(void);
};

// Being declared extern "C" gives the const array external linkage, which a const at namespace
// scope would otherwise lack. Ordinals run from 1 without gaps, so ordinal n sits at position n -
// 1; a new row belongs before the closing row, whose null name marks the end.
extern "C" QFB_API const FlowbridgeOrdinalEntry flowbridgeOrdinalTable[] = {
    {1, "QFB_DISP_Deinit", address(QFB_DISP_Deinit)},
    {2, "QFB_DISP_Init", address(QFB_DISP_Init)},
    {3, "QFB_DISP_OverlayDeleteShape", address(QFB_DISP_OverlayDeleteShape)},
    {4, "QFB_DISP_OverlayHandler", address(QFB_DISP_OverlayHandler)},
    {5, "QFB_DISP_OverlayModifyShape", address(QFB_DISP_OverlayModifyShape)},
    {6, "QFB_DISP_OverlayRegisterShape", address(QFB_DISP_OverlayRegisterShape)},
    {7, "QFB_DISP_SetDisplayMode", address(QFB_DISP_SetDisplayMode)},
    {8, "QFB_DISP_SetDisplayRectangle", address(QFB_DISP_SetDisplayRectangle)},
    {9, "QFB_DISP_SetImage", address(QFB_DISP_SetImage)},
    {10, "QFB_DISP_SetImageEx", address(QFB_DISP_SetImageEx)},
    {11, "QFB_DISP_Update", address(QFB_DISP_Update)},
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
    {22, "QFB_BindLabVIEWRuntime", address(QFB_BindLabVIEWRuntime)},
    {0, nullptr, nullptr},
};
