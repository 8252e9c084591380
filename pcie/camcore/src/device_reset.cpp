// The device reset: the FPGA restarts from its image in the flash, the core lets go of the driver.
#include <cstdio>

#include "camcore/device_control.h"
#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/spi_flash_master.h"
#include "camcore/status_led.h"

int g_DeviceBeingReset = 0;

namespace {
constexpr int kLedRed = 14;
}

int SendDeviceResetRequest() {
  if (g_devIndex == CAMCORE_UNBOUND || fpgauio_init(g_devIndex, g_devInstanceID) != 0) {
    fprintf(stderr, "%s: Error initializing FPGA access for device %u.\n", "SendDeviceResetRequest", g_devIndex);
    return -1;
  }
  LedSetStatus(kLedRed);
  g_DeviceBeingReset = 1;
  const int result = spi_byte_wise_initiate_reboot(spi_byte_wise_open("/dev/spi_byte_wise_0"), SPI_BYTE_WISE_REBOOT_IMAGE);
  fpgauio_cleanup();
  return result == 0 ? 0 : -1;
}

int GenTLInterfaceDeviceReset() { return SendDeviceResetRequest(); }
