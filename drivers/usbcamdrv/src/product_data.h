// Where the product's data files (FPGA and FX2 firmware images) are looked up.
#pragma once

#include <string>

namespace zo {

// ZO_USB2_FPGA_DIR when set, else the directory of libusbcamdrv.so.
std::string UsbProductDataDir();

}  // namespace zo
