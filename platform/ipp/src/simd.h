// Run-time choice of the vector code paths, read once from the processor query.
#pragma once

#include "platform/ipp/cpu.h"

namespace platform::ipp::detail {

inline bool hasSsse3() {
  static const bool has = (GetCpuFeatures() & CpuSSSE3) != 0;
  return has;
}

inline bool hasAvx2() {
  static const bool has = HasAvx2();
  return has;
}

}  // namespace platform::ipp::detail
