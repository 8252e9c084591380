/* Opens the devices named on the command line, takes one image from each, leaves them open with a
 * request still queued and returns from main without DMR_Close, as an application may. Prints one
 * line per device: "SERIAL: image WIDTHxHEIGHT" or "SERIAL: failed ...". Exit status 1 when a device
 * could not be opened or gave no image. */
#include <stdio.h>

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

static int openAndAcquire(const char* serial) {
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
  /* One request unlocked, one more in flight: the device is busy when the process ends. */
  DMR_ImageRequestUnlock(hDrv, requestNr);
  DMR_ImageRequestSingle(hDrv, 0, NULL);
  return 0;
}

int main(int argc, char** argv) {
  HDMR hDmr = 0;
  const int code = DMR_Init(&hDmr);
  if (code != DMR_NO_ERROR) return failed("-", "DMR_Init", code);
  int status = 0;
  for (int i = 1; i < argc; ++i) status |= openAndAcquire(argv[i]);
  fflush(stdout);
  return status;
}
