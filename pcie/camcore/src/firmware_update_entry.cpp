// The UpdateFirmware entry point: the firmware image file named in the environment, or without
// one the FPGA image this core carries, written to the firmware partition.
#include "camcore/camera_info.h"
#include "camcore/entry_points.h"
#include "camcore/firmware_update.h"

int UpdateFirmware() { return UpdateFirmware(CameraFirmwareImagePath()); }
