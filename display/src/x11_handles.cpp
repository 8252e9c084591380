// The handles of imgview_x11.h: an application's X window, its contexts, brushes and pens, over our
// window and drawing layers.
#include "imgview/imgview_x11.h"

#include "platform/gdi/gdi.h"
#include "platform/win32/win32.h"

// C linkage keeps each name unmangled, and default visibility keeps it exported even when the
// library is built with hidden symbols.
#define ZO_EXPORT extern "C" __attribute__((visibility("default")))

namespace gdi = platform::gdi;
namespace win32 = platform::win32;

// Only the size is compared here. The order of the fields matters in zoDispFillRect, which copies
// them one by one.
static_assert(sizeof(ZoDispRect) == sizeof(gdi::RECT));

ZO_EXPORT HWND zoDispAttachX11Window(unsigned long xWindow) { return win32::AttachWindow(xWindow); }

// The layer's truth value becomes a plain 1 or 0 for C callers, as in the drawing calls below.
ZO_EXPORT int zoDispDetachX11Window(HWND hwnd) { return win32::DetachWindow(hwnd) ? 1 : 0; }

ZO_EXPORT unsigned long zoDispGetX11Window(HWND hwnd) { return win32::XWindowOf(hwnd); }

ZO_EXPORT HDC zoDispGetDC(HWND hwnd) { return win32::GetDC(hwnd); }

ZO_EXPORT int zoDispReleaseDC(HWND hwnd, HDC hdc) { return win32::ReleaseDC(hwnd, hdc); }

ZO_EXPORT HBRUSH zoDispCreateSolidBrush(COLORREF colour) { return gdi::CreateSolidBrush(colour); }

ZO_EXPORT HPEN zoDispCreatePen(int style, int width, COLORREF colour) { return gdi::CreatePen(style, width, colour); }

ZO_EXPORT HGDIOBJ zoDispSelectObject(HDC hdc, HGDIOBJ object) { return gdi::SelectObject(hdc, object); }

ZO_EXPORT int zoDispDeleteObject(HGDIOBJ object) { return gdi::DeleteObject(object) ? 1 : 0; }

ZO_EXPORT int zoDispFillRect(HDC hdc, const ZoDispRect* rect, HBRUSH brush) {
  // The rectangle is read here, before the drawing layer sees it, so a null one has to be turned
  // away first.
  if (!rect) return 0;
  const gdi::RECT r{rect->left, rect->top, rect->right, rect->bottom};
  return gdi::FillRect(hdc, &r, brush) ? 1 : 0;
}

ZO_EXPORT int zoDispRectangle(HDC hdc, int left, int top, int right, int bottom) {
  return gdi::Rectangle(hdc, left, top, right, bottom) ? 1 : 0;
}

ZO_EXPORT int zoDispEllipse(HDC hdc, int left, int top, int right, int bottom) {
  return gdi::Ellipse(hdc, left, top, right, bottom) ? 1 : 0;
}

// The null argument means that the previous position is not reported to the caller.
ZO_EXPORT int zoDispMoveTo(HDC hdc, int x, int y) { return gdi::MoveToEx(hdc, x, y, nullptr) ? 1 : 0; }

ZO_EXPORT int zoDispLineTo(HDC hdc, int x, int y) { return gdi::LineTo(hdc, x, y) ? 1 : 0; }

ZO_EXPORT COLORREF zoDispSetPixel(HDC hdc, int x, int y, COLORREF colour) { return gdi::SetPixel(hdc, x, y, colour); }
