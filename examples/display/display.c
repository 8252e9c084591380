/* Live view: acquires images from the virtual device (or the device --device names) and shows
 * each one in a display window until the window is closed (or -n images were shown). */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "common/example_options.h"
#include "common/example_settings.h"
#include "devhub/devhub.h"
#include "imgview/imgview.h"

#define WAIT_TIMEOUT_MS 5000
#define WM_DESTROY_MESSAGE 0x0002

typedef struct Options {
  long count; /* 0: until the window is closed */
  const char* serial;
  ExampleSettings settings;
  const char* mode; /* "0" or "1" */
} Options;

/* The window thread tells the main thread that the window closes, and waits until the main
 * thread has let go of the display: the window frees it right after. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER; /* guards g_closing, g_released */
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static int g_closing = 0;
static int g_released = 0;
static TPreProcMessageHandler g_defaultHandler = NULL;

/* Called on the window thread for every message. */
static void onWindowMessage(TDisplayWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == WM_DESTROY_MESSAGE) {
    pthread_mutex_lock(&g_lock);
    g_closing = 1;
    while (!g_released) pthread_cond_wait(&g_changed, &g_lock);
    pthread_mutex_unlock(&g_lock);
    return;
  }
  if (g_defaultHandler) g_defaultHandler(window, message, wParam, lParam);
}

/* True once the window is closing; from then on the main thread leaves the display alone. */
static int windowClosing(void) {
  pthread_mutex_lock(&g_lock);
  const int closing = g_closing;
  if (closing) {
    g_released = 1;
    pthread_cond_broadcast(&g_changed);
  }
  pthread_mutex_unlock(&g_lock);
  return closing;
}

static const char* programName(void) { return exampleProgramName("zo-display"); }

static int fail(const char* what, int code) { return exampleFail(programName(), what, code); }

/* 0 on success, 2 for a usage error, -1 after --help. */
static int parseOptions(int argc, char** argv, Options* o) {
  static const char* const kModes[] = {"0", "1", NULL};
  memset(o, 0, sizeof *o);
  o->mode = kModes[0];
  const ExampleOption table[] = {
      {"-n", "N", "stop after N images (default 0: run until the window is closed)", exokNumber, &o->count, 0,
       100000000L, NULL},
      {"-m", "MODE", "display mode: 0 scaled to the window, 1 unscaled", exokChoice, &o->mode, 0, 0, kModes},
      EXAMPLE_SETTING_OPTION(&o->settings),
      EXAMPLE_DEVICE_OPTION(&o->serial),
  };
  const ExampleProgram program = {"zo-display", "Shows the images of one device live in a display window.", table,
                                  (int)(sizeof table / sizeof table[0])};
  return exampleParseOptions(&program, argc, argv);
}

static double seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Shows images until the window closes or the count is reached. The shown request stays
 * locked until the next one replaces it: the display may draw from its memory. */
static int showImages(HDRV hDrv, TDisplayWindow* window, const Options* o) {
  TImageDisplay* display = zoDispWindowGetDisplayHandle(window);
  const int mode = o->mode[0] - '0';
  ImageBuffer* buffer = NULL;
  int shownRequest = -1, status = 0, closed = 0;
  long shown = 0;
  double start = seconds(), lastReport = start;
  int code = DMR_ImageRequestSingle(hDrv, 0, NULL);
  if (code != DMR_NO_ERROR) return fail("DMR_ImageRequestSingle", code);
  while (!(closed = windowClosing()) && (o->count == 0 || shown < o->count)) {
    int requestNr = -1;
    code = DMR_ImageRequestWaitFor(hDrv, WAIT_TIMEOUT_MS, 0, &requestNr);
    if (code == DEV_WAIT_FOR_REQUEST_FAILED && shown > 0) {
      /* Images were shown: the run ends with what it had, a failure only when none arrived. */
      fprintf(stderr, "%s: no image arrived within %d s (%s, %d): the device stopped sending or went away\n",
              programName(), WAIT_TIMEOUT_MS / 1000, DMR_ErrorCodeToString(code), code);
      break;
    }
    if (code != DMR_NO_ERROR) {
      status = fail("DMR_ImageRequestWaitFor", code);
      break;
    }
    code = DMR_ImageRequestSingle(hDrv, 0, NULL);
    if (code != DMR_NO_ERROR) {
      status = fail("DMR_ImageRequestSingle", code);
      DMR_ImageRequestUnlock(hDrv, requestNr);
      break;
    }
    code = DMR_GetImageRequestBuffer(hDrv, requestNr, &buffer);
    if (code != DMR_NO_ERROR) {
      status = fail("DMR_GetImageRequestBuffer", code);
      DMR_ImageRequestUnlock(hDrv, requestNr);
      break;
    }
    if (zoDispGetDisplayMode(display) != mode) zoDispSetDisplayMode(display, mode);
    zoDispSetImageFromImageBuffer(display, buffer);
    zoDispWindowShow(window);
    if (shownRequest >= 0) DMR_ImageRequestUnlock(hDrv, shownRequest);
    shownRequest = requestNr;
    ++shown;
    const double now = seconds();
    if (shown == 1 || now - lastReport >= 1.0 || (o->count && shown == o->count)) {
      printf("shown %ld image(s), %dx%d, %.1f images/s\n", shown, buffer->iWidth, buffer->iHeight,
             (double)shown / (now - start));
      fflush(stdout);
      lastReport = now;
    }
  }
  if (!closed) {
    zoDispSetImage(display, NULL, 0, 0, 8, 0); /* the request memory is given back below */
    zoDispWindowDestroy(window);
  }
  if (shownRequest >= 0) DMR_ImageRequestUnlock(hDrv, shownRequest);
  DMR_ImageRequestReset(hDrv, 0, 0);
  if (buffer) DMR_ReleaseImageRequestBufferDesc(&buffer);
  printf("%s after %ld image(s)\n", closed ? "window closed" : "stopped", shown);
  return status;
}

static int findDevice(const Options* o, HDEV* hDev) {
  unsigned int count = 0;
  int code = DMR_GetDeviceCount(&count);
  if (code != DMR_NO_ERROR) return fail("DMR_GetDeviceCount", code);
  for (unsigned int i = 0; i < count; ++i) {
    DeviceInfoRecord info;
    if (DMR_GetDeviceInfo(i, &info, sizeof info) != DMR_NO_ERROR || info.serial[0] == '\0') continue;
    if (o->serial ? strcmp(info.serial, o->serial) != 0 : strstr(info.product, "Virtual") == NULL) continue;
    code = DMR_GetDevice(hDev, dmdsmSerial, info.serial, 0, '\x7f');
    if (code != DMR_NO_ERROR) return fail("DMR_GetDevice", code);
    printf("device %s (%s)\n", info.serial, info.product);
    return 0;
  }
  fprintf(stderr, "%s: no device %s found: %s\n", programName(), o->serial ? o->serial : "of the virtual driver",
          DMR_ErrorCodeToString(DMR_DEV_NOT_FOUND));
  return o->serial ? 2 : 1; /* a serial that is not there is a wrong value */
}

static int run(const Options* o) {
  HDEV hDev = INVALID_ID;
  HDRV hDrv = INVALID_ID;
  const int found = findDevice(o, &hDev);
  if (found != 0) return found;
  int code = DMR_OpenDevice(hDev, &hDrv);
  if (code != DMR_NO_ERROR) return fail("DMR_OpenDevice", code);
  int status = exampleApplySettings(programName(), hDrv, &o->settings);
  TDisplayWindow* window = status == 0 ? zoDispWindowCreate("display") : NULL;
  if (status == 0 && !window) {
    fprintf(stderr, "%s: cannot create the display window\n", programName());
    status = 1;
  }
  if (window) {
    g_defaultHandler = zoDispWindowGetMessageHandler(window);
    zoDispWindowSetMessageHandler(window, onWindowMessage);
    zoDispWindowShow(window);
    if (!zoDispWindowGetWindowHandle(window)) {
      fprintf(stderr, "%s: the window did not open (is DISPLAY set to a running X server?)\n", programName());
      zoDispWindowDestroy(window);
      status = 1;
    } else {
      code = DMR_AcquisitionStart(hDrv);
      if (code != DMR_NO_ERROR && code != DMR_FEATURE_NOT_AVAILABLE) {
        status = fail("DMR_AcquisitionStart", code);
        zoDispWindowDestroy(window);
      } else {
        status = showImages(hDrv, window, o);
        DMR_AcquisitionStop(hDrv);
      }
    }
  }
  code = DMR_CloseDevice(hDrv, hDev);
  if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_CloseDevice", code);
  return status;
}

int main(int argc, char** argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, &options);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  HDMR hDmr = 0;
  int code = DMR_Init(&hDmr);
  if (code != DMR_NO_ERROR) return fail("DMR_Init", code);
  const int status = run(&options);
  code = DMR_Close();
  return status == 0 && code != DMR_NO_ERROR ? fail("DMR_Close", code) : status;
}
