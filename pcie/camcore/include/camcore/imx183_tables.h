// The IMX183 driver's register tables for types 70 and 71 (common, 10-bit, 12-bit; no 8-bit
// table), which this build's init-value map refers to.
#pragma once

#include "camcore/imx_register_access.h"

extern const IMXRegisterInitValue g_imx183Type70Common[], g_imx183Type70Bits10[], g_imx183Type70Bits12[];
extern const IMXRegisterInitValue g_imx183Type71Common[], g_imx183Type71Bits10[], g_imx183Type71Bits12[];
