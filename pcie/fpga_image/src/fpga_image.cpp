// The image of a variant and the header fields.
#include "fpga_image/fpga_image.h"

#include "images.h"

namespace fpga_image {

namespace {
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
}  // namespace

uint32_t Image::crc() const { return Le32(file + 16); }
uint32_t Image::packedVersion() const { return Le32(file + 20); }

Image ImageOf(Variant variant) { return variant == Variant::B ? detail::ImageB() : detail::ImageT(); }

}  // namespace fpga_image
