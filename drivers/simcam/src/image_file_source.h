// Image files as the virtual device's source: file choice, bit-depth probe and the PGM, BMP and
// FreeImage readers that fill an image layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zo {

class CImageLayout2D;
class LogMsgWriter;

using BufferInstaller = std::function<CImageLayout2D&(CImageLayout2D& layout, int format, int width, int height)>;

// Bits of the ImageType feature.
enum TImageFileType : int { iftBMP = 1, iftPGM = 2, iftPNG = 4, iftJPG = 8, iftTIFF = 16 };

// "/" appended unless empty or already ending in '/' or '\'.
std::string NormalizeImageDirectory(const std::string& directory);

// The outcome of the file choice of one request.
struct ImageFileChoice {
  std::string path;       // empty when the directory holds no matching file
  bool lastFile = false;  // the last file of the sorted list
  int64_t frameId = -1;   // index in the sorted list; unchanged from the input when nothing matched
  int pixelFormat = 1;    // the format the reader gives the file (GetImageFilePixelFormat)
};

// Lists directory (normalised) for the types, sorts the names and takes the one at counter, which
// wraps and advances. choice.frameId keeps its value when nothing matches.
void ChooseImageFile(const std::string& directory, int imageTypes, uint32_t& counter, ImageFileChoice& choice);

// Bits per pixel of an image file, 0 when unknown.
int GetImageFileBitDepth(const std::string& path);

// The pixel format ReadImageFromFile gives the file: for PGM the format of its maximum, for BMP and
// FreeImage files the format of their bits per pixel; Mono8 for files that cannot be read (the test
// pattern delivered instead). Request preparation announces it to the processing chain.
int GetImageFilePixelFormat(const std::string& path);

// Sizes and installs the buffer of a file image. In Full mode (aoiMode 0) width and height become
// the file's size from the offset on. False when nothing is to be read.
bool PrepareFileImageLayout(CImageLayout2D*& layout, int pixelFormat, int imageWidth, int imageHeight, int x, int y,
                            int& width, int& height, int aoiMode, const BufferInstaller& install);

// Fills layout (through install, which may hand back another layout) from the file at path; false
// on a reading error, logged through writer (may be null). Never throws.
bool ReadImageFromFile(const std::string& path, CImageLayout2D*& layout, int x, int y, int width, int height,
                       int aoiMode, LogMsgWriter* writer, const BufferInstaller& install);

// The own readers over a file already in memory; the same results as ReadImageFromFile.
bool ReadPgmImage(const uint8_t* data, size_t size, const std::string& path, CImageLayout2D*& layout, int x, int y,
                  int width, int height, int aoiMode, LogMsgWriter* writer, const BufferInstaller& install);
bool ReadBmpImage(const uint8_t* data, size_t size, const std::string& path, CImageLayout2D*& layout, int x, int y,
                  int width, int height, int aoiMode, LogMsgWriter* writer, const BufferInstaller& install);

}  // namespace zo
