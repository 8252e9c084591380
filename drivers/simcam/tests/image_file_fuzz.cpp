// Fuzz target of the virtual device's own image-file readers (binary PGM and BMP).
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>

#include "driver_framework/image_layout_2d.h"
#include "image_file_source.h"
#include "test_image_generator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the reader, the AOI mode and small offsets; the AOI stays small.
  const int selector = data[0];
  const int x = (data[1] & 0x0F) - 2, y = (data[1] >> 4) - 2;
  const int mode = (selector >> 1) & 1;
  for (const bool pgm : {true, false}) {
    zo::CImageLayout2D storage(zo::ibpfMono8);
    zo::CImageLayout2D* layout = &storage;
    try {
      if (pgm) {
        zo::ReadPgmImage(data + 2, size - 2, "f.pgm", layout, x, y, 24, 16, mode, nullptr, zo::InstallHeapBuffer);
      } else {
        zo::ReadBmpImage(data + 2, size - 2, "f.bmp", layout, x, y, 24, 16, mode, nullptr, zo::InstallHeapBuffer);
      }
    } catch (...) {
      // Layout errors of huge file sizes are refused by the layout; the readers must not crash.
    }
  }
  return 0;
}
