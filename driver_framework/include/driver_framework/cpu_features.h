// The report of the processor's instruction-set features written to the log at start.
#pragma once

#include <cstdint>
#include <ostream>

namespace zo {

// Queries the processor's feature mask. With os, writes "Detected CPU features = " and the names
// of the features present (or the failure text); with pMask, stores the mask (0 after a failed
// query). True when the query succeeded. Thread-safe.
bool WriteCpuFeatures(std::ostream* os, uint64_t* pMask);
// The same report for a query result at hand: status 0 is success.
bool WriteCpuFeatureReport(int status, uint64_t mask, std::ostream* os, uint64_t* pMask);
// WriteCpuFeatures into a stream.
bool DescribeCpuFeatures(std::ostream& os);

}  // namespace zo
