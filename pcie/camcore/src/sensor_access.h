// Words of the register map's segments and calls through the sensor function table, as the
// sensor controller control and the sensor facade use them.
#pragma once

#include <cstdint>
#include <cstring>

#include "camcore/sensor_framework.h"

// 0 without the segment.
inline int32_t SegmentWord(const uint8_t* segment, uint32_t offset) {
  int32_t v = 0;
  if (segment) std::memcpy(&v, segment + offset, 4);
  return v;
}
inline void SetSegmentWord(uint8_t* segment, uint32_t offset, int32_t value) {
  if (segment) std::memcpy(segment + offset, &value, 4);
}
// -1 without the table.
inline int32_t CallSensorSlot(int slot, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0, intptr_t d = 0) {
  return g_pSensorFunction ? g_pSensorFunction[slot](a, b, c, d) : -1;
}
