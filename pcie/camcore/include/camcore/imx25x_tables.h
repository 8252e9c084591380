// The register initialisation tables of the IMX250 and IMX253 families, referenced by the sensor
// framework's init-value map: IMX250 (type 46 and the types that share its tables), IMX253 (type
// 56 and the types that share its tables), IMX287 (57), IMX273 (58) and IMX392 (83).
#pragma once

#include "camcore/imx_register_access.h"
#include "camcore/sensor_framework.h"

extern const IMXRegisterInitValue initCommonValuesIMX250[], init10BitValuesIMX250[], init12BitValuesIMX250[];
extern const IMXRegisterInitValue initCommonValuesIMX253[], init08BitValuesIMX253[], init10BitValuesIMX253[],
    init12BitValuesIMX253[];
extern const IMXRegisterInitValue initCommonValuesIMX287[], init10BitValuesIMX287[], init12BitValuesIMX287[];
extern const IMXRegisterInitValue initCommonValuesIMX273[], init10BitValuesIMX273[], init12BitValuesIMX273[];
extern const IMXRegisterInitValue initCommonValuesIMX392[], init10BitValuesIMX392[], init12BitValuesIMX392[];

// The init-value map's row of a type: the tables above for the types that have them, else none.
constexpr SensorInitValueReference Imx25xInitValueReference(int32_t type) {
  switch (type) {
    case 46:
    case 51:
    case 68:
      return {type, {initCommonValuesIMX250, nullptr, init10BitValuesIMX250, init12BitValuesIMX250}};
    case 56:
    case 61:
      return {type,
              {initCommonValuesIMX253, init08BitValuesIMX253, init10BitValuesIMX253, init12BitValuesIMX253}};
    case 57:
      return {type, {initCommonValuesIMX287, nullptr, init10BitValuesIMX287, init12BitValuesIMX287}};
    case 58:
      return {type, {initCommonValuesIMX273, nullptr, init10BitValuesIMX273, init12BitValuesIMX273}};
    case 83:
      return {type, {initCommonValuesIMX392, nullptr, init10BitValuesIMX392, init12BitValuesIMX392}};
    default:
      return {type, {nullptr, nullptr, nullptr, nullptr}};
  }
}
