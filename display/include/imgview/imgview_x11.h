/* An application's own X11 window as the window handle of the display library and of flowbridge's
 * display functions (QFB_DISP_Init), with the device contexts, brushes and pens to draw into it and
 * into the context of an overlay callback.
 *
 * The window must be on the X server that $DISPLAY names and have the screen's default visual;
 * create it and flush your connection (XFlush or XSync) before attaching it. The library reaches it
 * through an X connection of its own: it draws into it, but reads none of its events and never
 * destroys it. The window's size is read when the window is given (zoDispInit, zoDispSetWindowHandle)
 * and at zoDispSetDisplayRectangle: after the application resizes the window, call
 * zoDispSetDisplayRectangle (for example 0, 0, new width, new height) before the next zoDispUpdate,
 * or the display keeps clipping and filling borders to the old size. A handle stays valid until
 * zoDispDetachX11Window or until the thread that attached it ends. Colours are COLORREF values,
 * 0x00BBGGRR. */
#pragma once

#include <stdint.h>

#include "imgview/imgview.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZoDispRect {
  int32_t left, top, right, bottom; /* right and bottom exclusive */
} ZoDispRect;

/* Pen styles. */
enum { ZO_PS_SOLID = 0, ZO_PS_NULL = 5 };

/* The window handle for an X window id; null when the id names no window of the default visual
 * or is attached already. */
HWND zoDispAttachX11Window(unsigned long xWindow);
/* 1 when the handle was an attached window; the X window itself stays. */
int zoDispDetachX11Window(HWND hwnd);
/* The X window id of a handle (an attached window or a display window), 0 for others. */
unsigned long zoDispGetX11Window(HWND hwnd);

/* A context on the window's client area; what is drawn reaches the window at zoDispReleaseDC.
 * One context per window at a time: other threads wait in zoDispGetDC. */
HDC zoDispGetDC(HWND hwnd);
int zoDispReleaseDC(HWND hwnd, HDC hdc);

/* Brushes and pens, e.g. for zoDispSetBackgroundBrush and for drawing in an overlay callback.
 * Delete them with zoDispDeleteObject when no display uses them any more. */
HBRUSH zoDispCreateSolidBrush(COLORREF colour);
HPEN zoDispCreatePen(int style, int width, COLORREF colour);
/* The object it replaces, null on failure. */
HGDIOBJ zoDispSelectObject(HDC hdc, HGDIOBJ object);
/* 1 when deleted; objects selected into a context are kept. */
int zoDispDeleteObject(HGDIOBJ object);

/* Drawing: 1 on success. Rectangle and Ellipse use the selected pen and brush; LineTo the pen and
 * leaves the end point out. */
int zoDispFillRect(HDC hdc, const ZoDispRect* rect, HBRUSH brush);
int zoDispRectangle(HDC hdc, int left, int top, int right, int bottom);
int zoDispEllipse(HDC hdc, int left, int top, int right, int bottom);
int zoDispMoveTo(HDC hdc, int x, int y);
int zoDispLineTo(HDC hdc, int x, int y);
/* The colour set, or 0xFFFFFFFF outside the context. */
COLORREF zoDispSetPixel(HDC hdc, int x, int y, COLORREF colour);

#ifdef __cplusplus
}
#endif
