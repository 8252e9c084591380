/* Opens the devices named on the command line, takes one image from each, leaves them open with a
 * request still queued and returns from main without DMR_Close, as an application may. Prints one
 * line per device: "SERIAL: image WIDTHxHEIGHT" or "SERIAL: failed ...". Exit status 1 when a device
 * could not be opened or gave no image.
 * Options, before the serials:
 * --until-removed: after its image each device is asked for images until one comes back with an
 *   error (the camera went away), "SERIAL: removed after N images" is printed, and the program ends
 *   at once, with the camera out of its slot.
 * --slow-exit=MS: the program's own exit handler, the last to run, takes MS milliseconds, as an
 *   application's may: the libraries' static objects are gone by then while their threads still run. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "devhub/devhub.h"

#define WAIT_TIMEOUT_MS 10000

static char wildcardFor(const char* serial) {
  const char candidates[] = "*?#~|";
  for (const char* c = candidates; *c; ++c) {
    int found = 0;
    for (const char* s = serial; *s; ++s) found |= *s == *c;
    if (!found) return *c;
  }
  return '\x7f';
}

static int failed(const char* serial, const char* what, int code) {
  printf("%s: failed %s: %s (%d)\n", serial, what, DMR_ErrorCodeToString(code), code);
  return 1;
}

/* Requests images until one fails; the device stays open. */
static int acquireUntilRemoved(const char* serial, HDRV hDrv) {
  int images = 0;
  for (; images < 100000; ++images) {
    if (DMR_ImageRequestSingle(hDrv, 0, NULL) != DMR_NO_ERROR) break;
    int requestNr = -1;
    if (DMR_ImageRequestWaitFor(hDrv, WAIT_TIMEOUT_MS, 0, &requestNr) != DMR_NO_ERROR) break;
    RequestResult result;
    const int code = DMR_GetImageRequestResult(hDrv, requestNr, &result);
    DMR_ImageRequestUnlock(hDrv, requestNr);
    if (code != DMR_NO_ERROR || result.result != 0) break;
  }
  printf("%s: removed after %d images\n", serial, images);
  return 0;
}

static int openAndAcquire(const char* serial, int untilRemoved) {
  HDEV hDev = -1;
  HDRV hDrv = -1;
  int code = DMR_GetDevice(&hDev, dmdsmSerial, serial, 0, wildcardFor(serial));
  if (code != DMR_NO_ERROR) return failed(serial, "DMR_GetDevice", code);
  code = DMR_OpenDevice(hDev, &hDrv);
  if (code != DMR_NO_ERROR) return failed(serial, "DMR_OpenDevice", code);
  code = DMR_AcquisitionStart(hDrv);
  if (code != DMR_NO_ERROR && code != DMR_FEATURE_NOT_AVAILABLE) return failed(serial, "DMR_AcquisitionStart", code);
  code = DMR_ImageRequestSingle(hDrv, 0, NULL);
  if (code != DMR_NO_ERROR) return failed(serial, "DMR_ImageRequestSingle", code);
  int requestNr = -1;
  code = DMR_ImageRequestWaitFor(hDrv, WAIT_TIMEOUT_MS, 0, &requestNr);
  if (code != DMR_NO_ERROR) return failed(serial, "DMR_ImageRequestWaitFor", code);
  RequestResult result;
  code = DMR_GetImageRequestResult(hDrv, requestNr, &result);
  if (code != DMR_NO_ERROR) return failed(serial, "DMR_GetImageRequestResult", code);
  if (result.result != 0) return failed(serial, "image request", result.result);
  int width = 0, height = 0;
  code = DMR_GetImageRequestBufferData(hDrv, requestNr, NULL, NULL, &height, &width, NULL, NULL, NULL);
  if (code != DMR_NO_ERROR) return failed(serial, "DMR_GetImageRequestBufferData", code);
  printf("%s: image %dx%d\n", serial, width, height);
  DMR_ImageRequestUnlock(hDrv, requestNr);
  if (untilRemoved) return acquireUntilRemoved(serial, hDrv);
  /* One more request in flight: the device is busy when the process ends. */
  DMR_ImageRequestSingle(hDrv, 0, NULL);
  return 0;
}

static long slowExitMs = 0;

static void slowExit(void) {
  struct timespec wait = {slowExitMs / 1000, (slowExitMs % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

int main(int argc, char** argv) {
  int first = 1;
  int untilRemoved = 0;
  for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
    if (strcmp(argv[first], "--until-removed") == 0) {
      untilRemoved = 1;
    } else if (strncmp(argv[first], "--slow-exit=", 12) == 0) {
      slowExitMs = strtol(argv[first] + 12, NULL, 10);
    } else {
      fprintf(stderr, "unknown option %s\n", argv[first]);
      return 2;
    }
  }
  /* Registered before the kit's libraries load: it runs after their static objects are destroyed. */
  if (slowExitMs > 0) atexit(slowExit);
  HDMR hDmr = 0;
  const int code = DMR_Init(&hDmr);
  if (code != DMR_NO_ERROR) return failed("-", "DMR_Init", code);
  int status = 0;
  for (int i = first; i < argc; ++i) status |= openAndAcquire(argv[i], untilRemoved);
  fflush(stdout);
  return status;
}
