// The export table by ordinal, kept as data: importers that bind by ordinal find names here.
#include "imgview/imgview.h"

namespace {
// Publishes the library's exports as a constant array that pairs each ordinal with a name and an
// entry address. The exports have different signatures, so a small template casts each one to a
// single plain function pointer type that fits the common entry structure. The table is filled in
// by its initialiser and has no code that changes it afterwards.
template <typename F>
void (*address(F* f))(void) {
  // The cast changes only the pointer's type. A caller has to cast the address back to the
  // export's real signature before calling through it.
  return reinterpret_cast<void (*)(void)>(f);
}
}  // namespace

// Ordinals ascend but have gaps, so an entry is found by comparing its ordinal field and not by
// indexing: ordinal 24 is at index 23, but ordinal 50 follows at index 24. The bound ties the list
// to the export count: one row too many does not compile, while one too few leaves a zero-filled
// entry at the end. The extern "C" gives the const array external linkage, which a namespace-scope
// const would otherwise lack, and the attribute keeps it visible to importers.
extern "C" __attribute__((visibility("default"))) const ZoDispOrdinalEntry imgviewOrdinalTable[ZO_DISP_EXPORT_COUNT] = {
    {1, "zoDispInit", address(zoDispInit)},
    {2, "zoDispClear", address(zoDispClear)},
    {3, "zoDispGetError", address(zoDispGetError)},
    {4, "zoDispSetBitmapRectangle", address(zoDispSetBitmapRectangle)},
    {5, "zoDispSetDisplayMode", address(zoDispSetDisplayMode)},
    {6, "zoDispSetDisplayRectangle", address(zoDispSetDisplayRectangle)},
    {7, "zoDispGetDisplayMode", address(zoDispGetDisplayMode)},
    {8, "zoDispSetOverlayCallbackFunction", address(zoDispSetOverlayCallbackFunction)},
    {9, "zoDispSetWindow", address(zoDispSetWindow)},
    {10, "zoDispGetImage", address(zoDispGetImage)},
    {11, "zoDispSetImage", address(zoDispSetImage)},
    {12, "zoDispUpdate", address(zoDispUpdate)},
    {13, "zoDispSetWindowHandle", address(zoDispSetWindowHandle)},
    {14, "zoDispDeinit", address(zoDispDeinit)},
    {15, "zoDispSetBackgroundBrush", address(zoDispSetBackgroundBrush)},
    {16, "zoDispSetDDrawOverlayKeyColor", address(zoDispSetDDrawOverlayKeyColor)},
    {17, "zoDispSetImageEx", address(zoDispSetImageEx)},
    {18, "zoSetInterpolationMode", address(zoSetInterpolationMode)},
    {19, "zoDispSetInterpolationMode", address(zoDispSetInterpolationMode)},
    {20, "zoDispGetWindowHandle", address(zoDispGetWindowHandle)},
    {21, "zoDispGetInterpolationMode", address(zoDispGetInterpolationMode)},
    {22, "zoDispGetShift", address(zoDispGetShift)},
    {23, "zoDispSetShift", address(zoDispSetShift)},
    {24, "zoDispGetAppliedShift", address(zoDispGetAppliedShift)},
    {50, "zoDestroyImageWindow", address(zoDestroyImageWindow)},
    {51, "zoGetDisplayWindowHWnd", address(zoGetDisplayWindowHWnd)},
    {52, "zoGetDisplayStructure", address(zoGetDisplayStructure)},
    {53, "zoInitDisplayWindow", address(zoInitDisplayWindow)},
    {54, "zoSetDisplayWindowRefreshTime", address(zoSetDisplayWindowRefreshTime)},
    {55, "zoShowDisplayWindow", address(zoShowDisplayWindow)},
    {56, "zoInstallPreProcHandler", address(zoInstallPreProcHandler)},
    {60, "zoDispWindowCreate", address(zoDispWindowCreate)},
    {61, "zoDispWindowDestroy", address(zoDispWindowDestroy)},
    {62, "zoDispWindowShow", address(zoDispWindowShow)},
    {63, "zoDispWindowGetWindowHandle", address(zoDispWindowGetWindowHandle)},
    {64, "zoDispWindowGetDisplayHandle", address(zoDispWindowGetDisplayHandle)},
    {65, "zoDispWindowSetRefreshTime", address(zoDispWindowSetRefreshTime)},
    {66, "zoDispWindowSetMessageHandler", address(zoDispWindowSetMessageHandler)},
    {67, "zoDispWindowGetMessageHandler", address(zoDispWindowGetMessageHandler)},
    {100, "zoDispConvertFormat", address(zoDispConvertFormat)},
    {101, "zoDispSetImageFromImageBuffer", address(zoDispSetImageFromImageBuffer)},
};
