/* Handle types of the drawing and window layers, shared with the display library's C interface. */
#pragma once

#include <stdint.h>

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
