// Configuration of the camera's FPGA from a Xilinx ".bit" file through the FX2 controller.
#pragma once

#include <cstddef>
#include <cstdint>

class CUsbDrvDevice;
class CUsbDrvEndPoint;

// 0 configured; -1 no bulk OUT endpoint; -2 DONE not set after the download; -4 no configuration data;
// -9 header not recognised or inconsistent with the file size (checked before the FPGA is cleared);
// -10 sending the data failed; for an empty stream the combined result of the two PROG requests.
int fx2_fpga_load(CUsbDrvDevice* dev, const uint8_t* bitFile, size_t size);
// Sends data in chunks of at most 64 bytes; -1 at the first failed chunk.
int Fx2BulkWrite(CUsbDrvEndPoint* ep, const uint8_t* data, size_t length);
