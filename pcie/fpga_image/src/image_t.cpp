// The T variant's FPGA image (artix100 design, FPGA version 3.8.0.1).
#include "image_builder.h"
#include "images.h"

namespace fpga_image::detail {
constexpr auto kImageT = BuildImage<71180>("zo simulated camera FPGA artix100 3.8.0.1", 0x54A0D3E5u);
Image ImageT() { return {kImageT.data(), kImageT.size()}; }
}  // namespace fpga_image::detail
