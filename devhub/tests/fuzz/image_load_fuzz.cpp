// Fuzz target of image-file loading through the device manager (FreeImage behind it): whatever the
// file holds, the call returns a code, and a loaded image's record covers every byte it claims.
#include "fuzz_target.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devhub/devhub.h"

namespace {

// One file per process; the first input byte picks the name's extension (the fallback for content
// FreeImage does not recognise).
const std::string& fileStem() {
  static const std::string stem = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/devhub_image_load_fuzz_" + std::to_string(getpid());
  }();
  return stem;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".bmp", ".png", ".jpg", ".tif", ".pgm", ".tga"};
  const std::string file = fileStem() + kExtensions[data[0] % 6];
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data + 1, 1, size - 1, out);
  std::fclose(out);
  ImageBuffer* image = nullptr;
  if (DMR_LoadImageBuffer(&image, file.c_str(), 0) == DMR_NO_ERROR) {
    const int64_t rowBytes = int64_t(image->iWidth) * image->iBytesPerPixel;
    if (image->iSize < rowBytes * image->iHeight || image->pChannels[0].iLinePitch < rowBytes) std::abort();
    // Every byte of the image is read, so that a short block shows.
    const auto* bytes = static_cast<const uint8_t*>(image->vpData);
    const std::vector<uint8_t> copy(bytes, bytes + image->iSize);
    DMR_ReleaseImageBuffer(&image);
  }
  std::remove(file.c_str());
  return 0;
}
