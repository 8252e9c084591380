// The register initialisation tables of the third-generation IMX sensors that have them.
#pragma once

#include "camcore/imx_register_access.h"

extern const IMXRegisterInitValue initCommonValuesIMX420[];
extern const IMXRegisterInitValue init10BitValuesIMX420[];
extern const IMXRegisterInitValue init12BitValuesIMX420[];
// 12-bit output only: the common table is the whole of it.
extern const IMXRegisterInitValue initCommonValuesIMX428[], initCommonValuesIMX432[], initCommonValuesIMX430[];
