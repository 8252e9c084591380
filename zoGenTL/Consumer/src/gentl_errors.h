// GenTL results as framework codes; the zo::ETL exception family itself lives in support/exceptions.h.
#pragma once

#include <cstdint>

namespace zo {

// The framework code of a GenTL result; values without a mapping are returned unchanged.
int32_t GCErrorToDriverError(int32_t genTLCode);

}  // namespace zo
