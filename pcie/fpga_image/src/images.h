// The two variants' built images (image_t.cpp, image_b.cpp).
#pragma once

#include "fpga_image/fpga_image.h"

namespace fpga_image::detail {
Image ImageT();
Image ImageB();
}  // namespace fpga_image::detail
