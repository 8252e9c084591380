// Entry points whose managers are not part of this build: each reports that it cannot serve the
// call. Weak, so that a manager's own definition replaces it when linked in.
#include <cstdio>

#include "camcore/entry_points.h"

namespace {
int Unavailable(const char* function, int result) {
  fprintf(stderr, "%s: not available in this build of the camera core.\n", function);
  return result;
}
}  // namespace

__attribute__((weak)) void StreamingManagerMSeq_Start() { Unavailable(__func__, 0); }
__attribute__((weak)) int StreamingManagerMSeq_Stop(int) { return Unavailable(__func__, -1); }
__attribute__((weak)) int GenTLInterfaceFetchEvent(GenCPEventData*) { return -1; }  // polled: no message
__attribute__((weak)) int GetDescriptionFile(DescriptionFileInfo*) { return Unavailable(__func__, -1); }
__attribute__((weak)) int GenTLInterfaceDeviceReset() { return Unavailable(__func__, 1); }
__attribute__((weak)) int ConstructInfoChunk(InfoChunk*, const void*, ChunkSummary*) { return 0; }

// The streaming manager's registration, for builds without it.
__attribute__((weak)) int RegisterStreamingManager() { return 0; }
__attribute__((weak)) int UnregisterStreamingManager() { return 0; }
// Without the sensor framework the start-up has nothing of it to do.
__attribute__((weak)) void SensorFrameworkStartUp() {}
