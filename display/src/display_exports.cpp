// The zoDisp display functions: each counts its call, ignores a null display and runs under the
// display's lock.
#include <mutex>

#include "image_display.h"
#include "library_objects.h"

// Offers the display object to C callers by forwarding calls to its private part. The setters
// return 0 whatever happens, even for a null display, so a recorded failure has to be fetched with
// zoDispGetError. An image buffer takes a longer path: its pixel format selects a row of
// kMappings, the channel offsets become plane pointers, and zoDispSetImageEx passes them to
// SetImage. zoDispInit comes first and zoDispDeinit last, when no other thread is using the
// display any more.
#define ZO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using zo::imgview::CountCall;

// Runs body on the display's private part under its lock; a null display does nothing.
template <typename Body>
auto withDisplay(TImageDisplay* display, Body body) -> decltype(body(*display->p)) {
  using Result = decltype(body(*display->p));
  // Result() is zero for numbers, null for handles and nothing for void, so zoDispGetDisplayMode
  // on a null display returns 0.
  if (!display) return Result();
  std::lock_guard lock(display->lock);
  // The lock is held until the body has finished and its result is made. The body runs before this
  // returns, so the lambdas below may capture their arguments by reference.
  return body(*display->p);
}

// One row of the pixel format table. order[i] is the buffer channel that supplies plane i and is
// read only when planes is 3.
struct Mapping {
  int displayFormat;
  int bits;
  int planes;  // 1, or 3 in the channel order below
  int order[3];
};

// Display format and bits per image buffer pixel format 0 .. 30; 19 has no format.
constexpr Mapping kMappings[31] = {
    {14, 0, 0, {}},        {2, 8, 1, {}},         {2, 16, 1, {}},        {0, 32, 1, {}},
    {3, 16, 1, {}},        {1, 8, 3, {2, 1, 0}},  {2, 10, 1, {}},        {2, 12, 1, {}},
    {2, 14, 1, {}},        {0, 24, 1, {}},        {10, 24, 3, {0, 1, 2}}, {2, 32, 1, {}},
    {4, 8, 3, {0, 1, 2}},  {5, 30, 1, {}},        {5, 36, 1, {}},        {5, 42, 1, {}},
    {5, 48, 1, {}},        {6, 16, 1, {}},        {7, 12, 1, {}},        {2, 8, 1, {}},
    {3, 20, 1, {}},        {6, 20, 1, {}},        {8, 24, 1, {}},        {11, 30, 1, {}},
    {9, 24, 1, {}},        {9, 30, 1, {}},        {10, 24, 1, {}},       {10, 30, 1, {}},
    {12, 12, 1, {}},       {13, 12, 1, {}},       {1, 8, 3, {2, 1, 0}},
};

}  // namespace

ZO_EXPORT TImageDisplay* zoDispInit(HWND hwnd) {
  CountCall("zoDispInit");
  // No C++ exception may cross into a C caller, so a failed construction becomes a null pointer. A
  // display that is returned belongs to the caller until zoDispDeinit.
  try {
    return new TImageDisplay(hwnd);
  } catch (...) {
    return nullptr;
  }
}

ZO_EXPORT int zoDispClear(TImageDisplay* display) {
  CountCall("zoDispClear");
  withDisplay(display, [](auto& d) { d.Clear(); });
  return 0;
}

ZO_EXPORT int zoDispGetError(TImageDisplay* display) {
  CountCall("zoDispGetError");
  // Tested separately because withDisplay would give 0 here, which stands for no error.
  if (!display) return DISP_NO_WINDOW;
  return withDisplay(display, [](auto& d) { return d.takeError(); });
}

ZO_EXPORT int zoDispSetBitmapRectangle(TImageDisplay* display, int left, int top, int width, int height) {
  CountCall("zoDispSetBitmapRectangle");
  withDisplay(display, [&](auto& d) { d.SetBitmapRectangle(left, top, width, height); });
  return 0;
}

ZO_EXPORT int zoDispSetDisplayMode(TImageDisplay* display, int mode) {
  CountCall("zoDispSetDisplayMode");
  withDisplay(display, [&](auto& d) { d.SetDisplayMode(mode); });
  return 0;
}

ZO_EXPORT int zoDispSetDisplayRectangle(TImageDisplay* display, int left, int top, int width, int height) {
  CountCall("zoDispSetDisplayRectangle");
  withDisplay(display, [&](auto& d) { d.SetDisplayRectangle(left, top, width, height); });
  return 0;
}

ZO_EXPORT int zoDispGetDisplayMode(TImageDisplay* display) {
  CountCall("zoDispGetDisplayMode");
  return withDisplay(display, [](auto& d) { return d.GetDisplayMode(); });
}

ZO_EXPORT int zoDispSetOverlayCallbackFunction(TImageDisplay* display, TDisplayOverlayCallback callback,
                                               void* userData) {
  CountCall("zoDispSetOverlayCallbackFunction");
  withDisplay(display, [&](auto& d) { d.SetOverlayCallbackFunction(callback, userData); });
  return 0;
}

ZO_EXPORT int zoDispGetImage(TImageDisplay* display, void** data, int* width, int* height, int* bitsPerPixel,
                             int* pitch) {
  CountCall("zoDispGetImage");
  // With a null display the output variables are left as they were, so callers should set them
  // beforehand.
  withDisplay(display, [&](auto& d) { d.GetImage(data, width, height, bitsPerPixel, pitch); });
  return 0;
}

ZO_EXPORT int zoDispSetImage(TImageDisplay* display, const void* data, int width, int height, int bitsPerPixel,
                             int pitch) {
  CountCall("zoDispSetImage");
  const void* planes[1] = {data};
  // The format follows from the depth alone: 8 or 12 bits give format 2, while 24 or 32 bits give
  // format 0. A 32-bit image in format 2 therefore has to go through zoDispSetImageEx. SetImage
  // copies the pointer out of planes, so the local array may end with this call.
  withDisplay(display, [&](auto& d) { d.SetImage(planes, 1, bitsPerPixel <= 16 ? 2 : 0, width, height, bitsPerPixel, pitch); });
  return 0;
}

// A second symbol for the same code, so its calls are counted as zoDispSetImage. The alias finds
// its target by plain symbol name, which extern "C" provides.
ZO_EXPORT int zoDispSetWindow(TImageDisplay*, const void*, int, int, int, int) __attribute__((alias("zoDispSetImage")));

ZO_EXPORT int zoDispUpdate(TImageDisplay* display) {
  CountCall("zoDispUpdate");
  withDisplay(display, [](auto& d) { d.Update(); });
  return 0;
}

ZO_EXPORT int zoDispSetWindowHandle(TImageDisplay* display, HWND hwnd) {
  CountCall("zoDispSetWindowHandle");
  withDisplay(display, [&](auto& d) { d.SetWindowHandle(hwnd); });
  return 0;
}

// Takes the address of the caller's pointer so that it can be set to null; a second call with the
// same variable then does nothing.
ZO_EXPORT int zoDispDeinit(TImageDisplay** display) {
  CountCall("zoDispDeinit");
  if (!display || !*display) return 0;
  // Not done under the display's lock, because the lock is a member of the object being destroyed.
  // The caller must make sure that no other call on this display is running.
  delete *display;
  *display = nullptr;
  return 0;
}

ZO_EXPORT int zoDispSetBackgroundBrush(TImageDisplay* display, HBRUSH brush) {
  CountCall("zoDispSetBackgroundBrush");
  withDisplay(display, [&](auto& d) { d.SetBackgroundBrush(brush); });
  return 0;
}

ZO_EXPORT int zoDispSetDDrawOverlayKeyColor(TImageDisplay* display, COLORREF colour) {
  CountCall("zoDispSetDDrawOverlayKeyColor");
  withDisplay(display, [&](auto& d) { d.SetDDrawOverlayKeyColor(colour); });
  return 0;
}

ZO_EXPORT int zoDispSetImageEx(TImageDisplay* display, const void* const* planes, uint32_t planeCount, int format,
                               int width, int height, int bitsPerPixel, int pitch) {
  CountCall("zoDispSetImageEx");
  // SetImage reads planeCount pointers from planes, so the array must have at least that many
  // entries. The array itself may be freed afterwards, but only pointers to the pixels are stored.
  withDisplay(display, [&](auto& d) { d.SetImage(planes, planeCount, format, width, height, bitsPerPixel, pitch); });
  return 0;
}

ZO_EXPORT int zoDispSetInterpolationMode(TImageDisplay* display, int mode) {
  CountCall("zoDispSetInterpolationMode");
  withDisplay(display, [&](auto& d) { d.SetInterpolationMode(mode); });
  return 0;
}

ZO_EXPORT int zoSetInterpolationMode(TImageDisplay*, int) __attribute__((alias("zoDispSetInterpolationMode")));

ZO_EXPORT HWND zoDispGetWindowHandle(TImageDisplay* display) {
  CountCall("zoDispGetWindowHandle");
  return withDisplay(display, [](auto& d) { return d.GetWindowHandle(); });
}

ZO_EXPORT int zoDispGetInterpolationMode(TImageDisplay* display) {
  CountCall("zoDispGetInterpolationMode");
  return withDisplay(display, [](auto& d) { return d.GetInterpolationMode(); });
}

ZO_EXPORT int zoDispGetShift(TImageDisplay* display) {
  CountCall("zoDispGetShift");
  return withDisplay(display, [](auto& d) { return d.GetShift(); });
}

ZO_EXPORT int zoDispSetShift(TImageDisplay* display, int shift) {
  CountCall("zoDispSetShift");
  // SetShift limits the value to 0 .. 8, so 12 is stored as 8 and -1 as 0.
  withDisplay(display, [&](auto& d) { d.SetShift(shift); });
  return 0;
}

ZO_EXPORT int zoDispGetAppliedShift(TImageDisplay* display) {
  CountCall("zoDispGetAppliedShift");
  return withDisplay(display, [](auto& d) { return d.GetAppliedShift(); });
}

ZO_EXPORT void zoDispConvertFormat(int pixelFormat, int* displayFormat, int* bitsPerPixel) {
  // The cast turns a negative format into a large number, so the single test against 30 refuses
  // both ends. Refused formats leave both outputs unchanged; format 13 gives display format 5 and
  // 30 bits.
  const auto index = unsigned(pixelFormat);
  if (index > 30 || index == 19) return;
  const Mapping& m = kMappings[index];
  *displayFormat = m.displayFormat;
  // The planar formats give their display format only.
  if (index != ibpfRGBx888Planar && index != ibpfRGB888Planar && index != ibpfYUV422Planar) *bitsPerPixel = m.bits;
}

ZO_EXPORT int zoDispSetImageFromImageBuffer(TImageDisplay* display, const ImageBuffer* buffer) {
  if (!buffer || !buffer->vpData || buffer->pixelFormat == ibpfRaw || buffer->iChannelCount < 1 ||
      !buffer->pChannels) {
    // An unusable buffer replaces the current picture with a 0 by 0 image without data instead of
    // leaving the old one in place.
    return zoDispSetImage(display, nullptr, 0, 0, 8, 0);
  }
  const auto index = unsigned(buffer->pixelFormat);
  // Formats beyond the table are treated as one 8-bit plane in display format 2, which is also
  // what row 19 holds.
  const Mapping m = index <= 30 ? kMappings[index] : Mapping{2, 8, 1, {}};
  const auto* base = static_cast<const std::uint8_t*>(buffer->vpData);
  const void* planes[3] = {base + buffer->pChannels[0].iChannelOffset, nullptr, nullptr};
  std::uint32_t count = 1;
  // Three planes only when the buffer carries three channels.
  if (m.planes == 3 && buffer->iChannelCount >= 3) {
    // With order {2, 1, 0}, plane 0 comes from channel 2 and plane 2 from channel 0. Offsets count
    // bytes from vpData.
    for (int i = 0; i < 3; ++i) planes[i] = base + buffer->pChannels[m.order[i]].iChannelOffset;
    count = 3;
  }
  // The line pitch of channel 0 is used for all planes.
  return zoDispSetImageEx(display, planes, count, m.displayFormat, buffer->iWidth, buffer->iHeight, m.bits,
                          buffer->pChannels[0].iLinePitch);
}
