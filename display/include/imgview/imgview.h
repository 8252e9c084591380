/* The display library's C interface (libimgview.so): display objects that draw images into a
 * window, and display windows with a thread and message loop of their own.
 *
 * Functions that have no result return 0, which callers ignore; failures of drawing and
 * allocation become the display's pending error, read (and cleared) with zoDispGetError.
 * Every display function accepts a null display and then does nothing. A display may be used
 * from any thread; calls on one display are serialised with its window thread's drawing. */
#pragma once

#include <stdint.h>

#include "devhub/image_buffer.h"

#ifndef ZO_WIN_HANDLE_TYPES
#define ZO_WIN_HANDLE_TYPES
typedef struct HWND__* HWND;
typedef struct HDC__* HDC;
typedef struct HBRUSH__* HBRUSH;
typedef struct HPEN__* HPEN;
typedef struct HBITMAP__* HBITMAP;
typedef struct HPALETTE__* HPALETTE;
typedef struct HFONT__* HFONT;
typedef void* HGDIOBJ;
typedef void* HGLOBAL;
/* 0x00BBGGRR */
typedef uint32_t COLORREF;
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TImageDisplay TImageDisplay;
typedef struct TDisplayWindow TDisplayWindow;

/* Pending error codes of a display. */
enum TDisplayError {
  DISP_NO_ERROR = 0,
  DISP_ALLOCATION_FAILED = 1,
  DISP_DRAWING_FAILED = 2,
  DISP_NO_WINDOW = 3,
  DISP_IMAGE_PROCESSING_FAILED = 4,
  DISP_DIRECT3D_FAILED = 5
};

/* Display modes: 0 scaled, 1 unscaled, 2 key colour, 3 Direct3D 9 full screen. */
enum TDisplayMode { DM_Default = 0, DM_Fastest = 1, DM_DDrawOverlay = 2, DM_FullScreen = 3 };

/* Interpolation of the resize to the display rectangle: 0 off, 1 linear, 2 cubic, other nearest. */
enum TInterpolationMode { IM_NONE = 0, IM_LINEAR = 1, IM_CUBIC = 2, IM_NEAREST_NEIGHBOUR = 3 };

/* Called in the drawing thread between the image and the copy to the window (mode 0 only):
 * device context, window, bitmap left and top, source width and height, display left, top,
 * width and height, user data. */
typedef void (*TDisplayOverlayCallback)(HDC hdc, HWND hwnd, int bitmapLeft, int bitmapTop, int sourceWidth,
                                        int sourceHeight, int displayLeft, int displayTop, int displayWidth,
                                        int displayHeight, void* userData);

/* Called on the window thread for every message of a display window, before its own handling. */
typedef void (*TPreProcMessageHandler)(TDisplayWindow* window, uint32_t message, uintptr_t wParam,
                                       intptr_t lParam);

/* ---- display functions ---- */
TImageDisplay* zoDispInit(HWND hwnd);
int zoDispClear(TImageDisplay* display);
int zoDispGetError(TImageDisplay* display);
int zoDispSetBitmapRectangle(TImageDisplay* display, int left, int top, int width, int height);
int zoDispSetDisplayMode(TImageDisplay* display, int mode);
int zoDispSetDisplayRectangle(TImageDisplay* display, int left, int top, int width, int height);
int zoDispGetDisplayMode(TImageDisplay* display);
int zoDispSetOverlayCallbackFunction(TImageDisplay* display, TDisplayOverlayCallback callback, void* userData);
/* Same entry as zoDispSetImage. */
int zoDispSetWindow(TImageDisplay* display, const void* data, int width, int height, int bitsPerPixel, int pitch);
int zoDispGetImage(TImageDisplay* display, void** data, int* width, int* height, int* bitsPerPixel, int* pitch);
/* One plane: display format 2 (monochrome) up to 16 bits per pixel, else 0 (blue-green-red). */
int zoDispSetImage(TImageDisplay* display, const void* data, int width, int height, int bitsPerPixel, int pitch);
int zoDispUpdate(TImageDisplay* display);
int zoDispSetWindowHandle(TImageDisplay* display, HWND hwnd);
/* Destroys *display (when both are not null) and sets it to null. */
int zoDispDeinit(TImageDisplay** display);
int zoDispSetBackgroundBrush(TImageDisplay* display, HBRUSH brush);
int zoDispSetDDrawOverlayKeyColor(TImageDisplay* display, COLORREF colour);
/* planes: planeCount pointers; format: a display format 0 to 13 (others are drawn as given). */
int zoDispSetImageEx(TImageDisplay* display, const void* const* planes, uint32_t planeCount, int format,
                     int width, int height, int bitsPerPixel, int pitch);
/* Same entry as zoDispSetInterpolationMode. */
int zoSetInterpolationMode(TImageDisplay* display, int mode);
int zoDispSetInterpolationMode(TImageDisplay* display, int mode);
HWND zoDispGetWindowHandle(TImageDisplay* display);
int zoDispGetInterpolationMode(TImageDisplay* display);
int zoDispGetShift(TImageDisplay* display);
/* Clamped to 0 .. 8. */
int zoDispSetShift(TImageDisplay* display, int shift);
int zoDispGetAppliedShift(TImageDisplay* display);
/* The display format and bits per pixel for an image buffer pixel format; both pointers must be
 * valid. Writes nothing for 19 and values outside 0 .. 30. */
void zoDispConvertFormat(int pixelFormat, int* displayFormat, int* bitsPerPixel);
int zoDispSetImageFromImageBuffer(TImageDisplay* display, const ImageBuffer* buffer);

/* ---- display windows ---- */
/* A new record titled "< Corvel GmbH > Image Window <name>"; no window until zoDispWindowShow. */
TDisplayWindow* zoDispWindowCreate(const char* name);
/* Ends the window's thread, which frees the record; a record never shown is freed at once. */
int zoDispWindowDestroy(TDisplayWindow* window);
/* Starts the window and its thread, or redraws a running one. */
int zoDispWindowShow(TDisplayWindow* window);
HWND zoDispWindowGetWindowHandle(TDisplayWindow* window);
TImageDisplay* zoDispWindowGetDisplayHandle(TDisplayWindow* window);
/* 1 when the window exists: the refresh timer is stopped and, for milliseconds > 0, restarted. */
int zoDispWindowSetRefreshTime(TDisplayWindow* window, int milliseconds);
int zoDispWindowSetMessageHandler(TDisplayWindow* window, TPreProcMessageHandler handler);
TPreProcMessageHandler zoDispWindowGetMessageHandler(TDisplayWindow* window);

/* Older names of the window functions. */
TDisplayWindow* zoInitDisplayWindow(const char* name);
int zoDestroyImageWindow(TDisplayWindow* window);
int zoShowDisplayWindow(TDisplayWindow* window);
HWND zoGetDisplayWindowHWnd(TDisplayWindow* window);
TImageDisplay* zoGetDisplayStructure(TDisplayWindow* window);
int zoSetDisplayWindowRefreshTime(TDisplayWindow* window, int milliseconds);
int zoInstallPreProcHandler(TDisplayWindow* window, TPreProcMessageHandler handler);

/* The export table by ordinal. */
typedef struct ZoDispOrdinalEntry {
  int ordinal;
  const char* name;
  void (*address)(void);
} ZoDispOrdinalEntry;
#define ZO_DISP_EXPORT_COUNT 41
extern const ZoDispOrdinalEntry imgviewOrdinalTable[ZO_DISP_EXPORT_COUNT];

#ifdef __cplusplus
}
#endif
