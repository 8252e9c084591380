// Registers the image-processing front ends with the chain assembly of the driver framework.
#pragma once

namespace zo {

// Installs the creation function of every front end of this library at its position id. A driver
// library calls it once before it opens its first device; calling it again changes nothing.
void RegisterImageProcessingFrontEnds();

}  // namespace zo
