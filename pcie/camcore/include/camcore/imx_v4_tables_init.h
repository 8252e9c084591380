// The register initialisation tables of the fourth-generation IMX sensors that have them (the B
// camera's IMX530).
#pragma once

#include "camcore/imx_register_access.h"

extern const IMXRegisterInitValue initCommonValuesIMX530[];
extern const IMXRegisterInitValue init10BitValuesIMX530[];
extern const IMXRegisterInitValue init12BitValuesIMX530[];
