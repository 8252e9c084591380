// The UpdateFirmware entry point: the firmware image file named in the environment, written to
// the firmware partition.
#include <cstdio>

#include "camcore/camera_info.h"
#include "camcore/entry_points.h"
#include "camcore/firmware_update.h"
#include "camcore/register_map.h"

int UpdateFirmware() {
  const char* path = CameraFirmwareImagePath();
  if (path == nullptr) {
    fprintf(stderr, "UpdateFirmware: no firmware image file named (set %s).\n", CAMCORE_FIRMWARE_IMAGE_ENV_VAR);
    return static_cast<int>(GENCP_ERROR);
  }
  return UpdateFirmware(path);
}
