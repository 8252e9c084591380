// The baseline JPEG picture of the virtual device's second buffer part.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zo {

const uint8_t* StaticJpegData();
size_t StaticJpegSize();
// The size from the first start-of-frame marker (0xFFC0..0xFFC7 except 0xFFC4); false and 0 x 0 when
// there is none.
bool ScanJpegSize(const uint8_t* data, size_t size, int& width, int& height);

}  // namespace zo
