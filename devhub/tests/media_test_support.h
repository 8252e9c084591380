// Helpers of the image-file and video tests: temporary directories, outside tools, image records.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devhub/devhub.h"

namespace media_test {

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "devhub_media_XXXXXX").string();
    if (mkdtemp(pattern.data())) m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::string file(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

// Runs a shell command; its standard output, and the exit status in *status when given.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  const int result = pclose(pipe);
  if (status) *status = result;
  return output;
}

inline bool haveTool(const char* name) {
  int status = 0;
  runCommand(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
  return status == 0;
}

// An image as an outside tool reads it: samples per pixel (1 grey, 3 RGB), 8 or 16 bits.
struct DecodedImage {
  int width = 0;
  int height = 0;
  int samples = 0;
  int maxValue = 0;
  std::vector<unsigned> values;  // row-major from the top row, samples interleaved
  unsigned at(int x, int y, int s = 0) const {
    return values[(static_cast<size_t>(y) * width + x) * samples + s];
  }
};

// Reads a file through ImageMagick as binary PGM or PPM (16-bit samples are big-endian).
inline DecodedImage readWithImageMagick(const std::string& file, bool colour, int depth) {
  const std::string out = runCommand("convert '" + file + "' -depth " + std::to_string(depth) +
                                     (colour ? " ppm:-" : " pgm:-") + " 2>/dev/null");
  DecodedImage image;
  int consumed = 0;
  char magic[3] = {};
  if (std::sscanf(out.c_str(), "%2s %d %d %d%n", magic, &image.width, &image.height, &image.maxValue, &consumed) != 4) {
    return {};
  }
  image.samples = colour ? 3 : 1;
  const size_t bytes = image.maxValue > 255 ? 2 : 1;
  const size_t count = static_cast<size_t>(image.width) * image.height * image.samples;
  const size_t start = static_cast<size_t>(consumed) + 1;
  if (out.size() < start + count * bytes) return {};
  image.values.resize(count);
  const auto* data = reinterpret_cast<const unsigned char*>(out.data() + start);
  for (size_t i = 0; i < count; ++i) {
    image.values[i] = bytes == 2 ? (data[2 * i] << 8 | data[2 * i + 1]) : data[i];
  }
  return image;
}

// The calling thread's last error text.
inline std::string lastErrorText() {
  int code = 0;
  char text[8192] = {};
  size_t size = sizeof text;
  DMR_GetLastError(&code, text, &size);
  return text;
}

inline int lastErrorCode() {
  int code = 0;
  char text[8192] = {};
  size_t size = sizeof text;
  DMR_GetLastError(&code, text, &size);
  return code;
}

// Owns an image record of the device manager.
struct ImageHolder {
  ImageBuffer* buffer = nullptr;
  ImageHolder() = default;
  ImageHolder(TImageBufferPixelFormat format, int width, int height) {
    DMR_AllocImageBuffer(&buffer, format, width, height);
  }
  ~ImageHolder() {
    if (buffer) DMR_ReleaseImageBuffer(&buffer);
  }
  ImageHolder(const ImageHolder&) = delete;
  ImageHolder& operator=(const ImageHolder&) = delete;
  unsigned char* bytes() const { return static_cast<unsigned char*>(buffer->vpData); }
  uint16_t* words() const { return static_cast<uint16_t*>(buffer->vpData); }
};

}  // namespace media_test
