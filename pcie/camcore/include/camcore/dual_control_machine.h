// What the status LED needs of the sensor controller (the FPGA's dual control machine): its
// 32-bit registers by byte offset. Register 4 holds the error bits 0, 1 and 2.
#pragma once

#include <cstdint>

struct sensor_ctrl_multi_dev;
extern sensor_ctrl_multi_dev* g_sctrl_multi;
uint32_t dualctrlmachine_read(sensor_ctrl_multi_dev* controller, uint32_t offset);
