/* A program that only waits for its requests: opens SERIAL with RegisterErrorEvent=Yes, keeps 8 requests
 * queued and, once it printed "ready", counts how they come back after the camera stops answering, without
 * a device-list update. Prints "returned N, lost L, state S" (S: the entry's State, 0 Absent). */
#include <stdio.h>

#include "devhub/devhub.h"

#define QUEUED 8

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HDMR hDmr = INVALID_ID;
  HDEV hDev = INVALID_ID;
  HDRV hDrv = INVALID_ID;
  HOBJ hEvent = INVALID_ID, hState = INVALID_ID;
  if (DMR_Init(&hDmr) != DMR_NO_ERROR || DMR_GetDevice(&hDev, dmdsmSerial, argv[1], 0, '*') != DMR_NO_ERROR) {
    printf("no device %s\n", argv[1]);
    return 1;
  }
  if (OBJ_GetHandle(hDev, "RegisterErrorEvent", &hEvent) != DMR_NO_ERROR || OBJ_SetS(hEvent, "Yes", 0) != DMR_NO_ERROR ||
      DMR_OpenDevice(hDev, &hDrv) != DMR_NO_ERROR) {
    printf("cannot open %s with RegisterErrorEvent=Yes\n", argv[1]);
    return 1;
  }
  for (int i = 0; i < QUEUED; ++i) DMR_ImageRequestSingle(hDrv, 0, NULL);
  printf("ready\n");
  fflush(stdout);
  int returned = 0, lost = 0;
  /* Complete images are queued again; the count is of the requests that come back failed. */
  for (int slice = 0; slice < 60 && returned < QUEUED; ++slice) {
    int nr = -1;
    if (DMR_ImageRequestWaitFor(hDrv, 500, 0, &nr) != DMR_NO_ERROR) continue;
    RequestResult result = {-1, -1};
    DMR_GetImageRequestResult(hDrv, nr, &result);
    DMR_ImageRequestUnlock(hDrv, nr);
    if (result.result == 0) {
      DMR_ImageRequestSingle(hDrv, 0, NULL);
      continue;
    }
    ++returned;
    lost += result.result == 5; /* rrDeviceAccessLost */
  }
  int state = -1;
  if (OBJ_GetHandle(hDev, "State", &hState) == DMR_NO_ERROR) OBJ_GetI(hState, &state, 0);
  printf("returned %d, lost %d, state %d\n", returned, lost, state);
  DMR_CloseDevice(hDrv, hDev);
  DMR_Close();
  return 0;
}
