// The B variant's FPGA image (artix50 design, FPGA version 3.1.0.8).
#include "image_builder.h"
#include "images.h"

namespace fpga_image::detail {
constexpr auto kImageB = BuildImage<42508>("zo simulated camera FPGA artix50 3.1.0.8", 0xB0D81C42u);
Image ImageB() { return {kImageB.data(), kImageB.size()}; }
}  // namespace fpga_image::detail
