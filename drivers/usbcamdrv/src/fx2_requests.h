// Senders of the camera firmware's vendor requests: FIFO, power, I2C, snap, configuration, counters.
#pragma once

#include <cstdint>

class CUsbDrvDevice;

// I2C address flag: the transfer uses a 16-bit sub-address.
inline constexpr int kI2c16BitSubAddress = 0x1000;

// Each returns 0 on success, -1 when the request fails or there is no device; a device without a
// control endpoint raises zo::EEndpointInvalid.
int fx2_ctrl(CUsbDrvDevice* dev, int n);
int fx2_set_pwr(CUsbDrvDevice* dev, int on);
int Fx2GetFirmwareVersion(CUsbDrvDevice* dev, uint16_t& version);
int Fx2ReadCounter(CUsbDrvDevice* dev, uint16_t& value);
int Fx2GetI2CError(CUsbDrvDevice* dev, uint8_t& status);
int Fx2ReadOpenInfo(CUsbDrvDevice* dev, uint16_t& value);
int Fx2Snap(CUsbDrvDevice* dev);
int Fx2ReadConfigStatus(CUsbDrvDevice* dev, uint8_t& status);
int Fx2ConfigControl(CUsbDrvDevice* dev, int line, int level, int pauseMs);
// subAddress -1: none. address | kI2c16BitSubAddress: 16-bit sub-address.
int Fx2I2CRead(CUsbDrvDevice* dev, int address, int subAddress, uint8_t* buffer, uint32_t n);
int Fx2I2CWrite(CUsbDrvDevice* dev, int address, int subAddress, const uint8_t* buffer, uint32_t n);
// One vendor request on the control endpoint: read (device to host) or write.
int Fx2VendorRequest(CUsbDrvDevice* dev, uint8_t code, uint16_t value, uint16_t index, void* data, uint32_t n,
                     bool read);
// The FPGA status bit the snap-and-flush waits on.
inline constexpr uint8_t kConfigStatusDone = 0x20;
inline constexpr uint8_t kConfigStatusBusy = 0x08;
