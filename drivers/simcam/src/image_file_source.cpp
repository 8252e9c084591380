// Image files as the virtual device's source: file choice, bit-depth probe and the PGM, BMP and
// FreeImage readers that fill an image layout.
#include "image_file_source.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver_framework/image_layout_2d.h"
#include "freeimage_adapter.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/regular_file.h"
#include "support/system_info.h"

namespace zo {

namespace {

// Picks an image file from a directory, works out the pixel format it will have and copies its
// pixels into an image layout. ReadImageFromFile sends ".pgm" files to ReadPgmImage, ".bmp" files
// to ReadBmpImage while FreeImage is not bound, and other files to ReadWithFreeImage. The readers
// check the header first, then let PrepareFileImageLayout install a buffer, and finally copy row
// by row through CopyToLine. ChooseImageFile stores the format from GetImageFilePixelFormat before
// the file is read, so the format choices there and in the readers have to change together.
constexpr const char kReadImage[] = "zo::CVirtualDeviceFunc::ReadImageFromFile";
// Larger files are refused rather than read into memory.
constexpr size_t kMaxFileSize = size_t(1) << 30;

// The comparison is case-sensitive, so "a.PGM" does not count as ".pgm". The length test comes
// first because the subtraction would wrap for a text shorter than the suffix.
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

template <typename... Args>
void LogError(LogMsgWriter* writer, const char* format, Args... args) {
  if (writer) writer->writeError(format, args...);
}

// unique_ptr calls this only for a non-null pointer, so a failed open needs no special handling.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Only a regular file is opened: a FIFO among the files would block the request for ever.
File OpenImageFile(const std::string& path, std::string* kind = nullptr) {
  return File(OpenRegularFileForReading(path, "rb", kind));
}

// Up to size bytes from the start of the file; fewer when it is shorter.
size_t ReadHead(const std::string& path, uint8_t* data, size_t size) {
  const File file = OpenImageFile(path);
  return file ? std::fread(data, 1, size, file.get()) : 0;
}

// A file above the limit returns true with tooLarge set and bytes untouched, so callers have to
// test tooLarge after success. An empty file succeeds with no bytes.
bool ReadWholeFile(std::FILE* file, std::vector<uint8_t>& bytes, bool& tooLarge) {
  tooLarge = false;
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  if (size < 0) return false;
  if (size_t(size) > kMaxFileSize) {
    tooLarge = true;
    return true;
  }
  std::rewind(file);
  bytes.resize(size_t(size));
  return bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: 0x42
// 0x4D gives 0x4D42.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Copies count bytes into line of layout, never beyond its data.
void CopyToLine(CImageLayout2D& layout, int line, const uint8_t* source, size_t count) {
  uint8_t* data = layout.GetDataPointer();
  const int pitch = layout.GetLinePitch(0);
  if (!data || !source || count == 0 || pitch <= 0 || line < 0) return;
  const size_t at = size_t(line) * size_t(pitch);
  const size_t size = layout.GetDataSize();
  if (at >= size) return;
  std::memcpy(data + at, source, std::min({count, size - at, size_t(pitch)}));
}

// The result may equal limit, unlike that of EdgeOffset: 700 with a limit of 640 gives 640, which
// leaves no pixel to the right of it.
int ClampOffset(int value, int limit) { return std::clamp(value, 0, std::max(0, limit)); }

// Offsets of the BMP and FreeImage readers: value when it leaves two pixels, else limit - 2.
int EdgeOffset(int value, int limit) { return std::max(0, value <= limit - 2 ? value : limit - 2); }

// One header line of at most 255 characters, as a C line reader hands it out.
bool NextLine(const uint8_t* data, size_t size, size_t& pos, std::string& line) {
  if (pos >= size) return false;
  line.clear();
  while (pos < size && line.size() < 255) {
    const char c = char(data[pos++]);
    line += c;
    if (c == '\n') break;
  }
  return true;
}

// A token without leading digits gives 0. strtol saturates at the range of long, and the clamp
// then brings the value into the range of int where long is wider.
int ToInt(const std::string& token) {
  errno = 0;
  const long value = std::strtol(token.c_str(), nullptr, 10);
  return int(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// values holds width, height and maximum in file order and never more than three. rasterFound says
// that a further line followed them, not where the raster starts.
struct PgmHeader {
  bool binary = false;
  bool rasterFound = false;
  size_t valuesEnd = 0;  // where the line that completed the three header values ends
  std::vector<int> values;
};

// Works line by line and collects numbers until three are there. For "P5", "640 480" and "255" on
// lines of their own, values becomes 640, 480, 255 and valuesEnd is 3 + 8 + 4 = 15. The writer may
// be null, as in the format probe.
PgmHeader ParsePgmHeader(const uint8_t* data, size_t size, const std::string& path, LogMsgWriter* writer) {
  PgmHeader header;
  size_t pos = 0;
  std::string line;
  while (NextLine(data, size, pos, line)) {
    if (line[0] == '\n' || line[0] == '#') continue;
    if (line[0] == 'P' && line.size() > 1 && std::isdigit(static_cast<unsigned char>(line[1]))) {
      // Only type 5 sets binary. For other types the number lines are skipped below, so values
      // stays empty.
      if (std::atoi(line.c_str() + 1) == 5) header.binary = true;
      continue;
    }
    // Stands before the digit test because the line after the header is pixel data and may begin
    // with a byte that is no digit.
    if (header.values.size() >= 3) {
      header.rasterFound = true;
      break;
    }
    if (!header.binary || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    size_t start = 0;
    while (start < line.size()) {
      const size_t end = line.find_first_of("\n\r\t ", start);
      const std::string token = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!token.empty()) {
        if (header.values.size() < 3) {
          header.values.push_back(ToInt(token));
        } else {
          LogError(writer, "%s: Additional header parameter in file %s detected: %d. Ignored!\n", path.c_str(), path.c_str(),
                   ToInt(token));
        }
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // pos is already behind the line's newline here, so valuesEnd is the first offset that can
    // belong to the raster.
    if (header.values.size() >= 3 && header.valuesEnd == 0) header.valuesEnd = pos;
  }
  return header;
}

// Takes the narrowest format that holds the maximum: 255 gives Mono8, 256 and 1023 give Mono10,
// 1024 gives Mono12. A maximum above 65535 falls back to Mono8, which ReadPgmImage handles as a
// case of its own.
int PgmFormat(int maximum) {
  if (maximum < 256) return ibpfMono8;
  if (maximum <= 1023) return ibpfMono10;
  if (maximum <= 4095) return ibpfMono12;
  if (maximum <= 16383) return ibpfMono14;
  if (maximum <= 65535) return ibpfMono16;
  return ibpfMono8;
}

struct BmpHeaders {
  uint16_t type;
  uint32_t offBits;
  int32_t width;
  int32_t height;
  uint16_t bitCount;
};

// 54 bytes are the 14-byte file header plus the 40-byte info header. A shorter input leaves h
// untouched, while a wrong type is detected only after the fields were filled.
bool ParseBmpHeaders(const uint8_t* data, size_t size, BmpHeaders& h) {
  if (size < 54) return false;
  h.type = Le16(data);
  h.offBits = Le32(data + 10);
  h.width = int32_t(Le32(data + 18));
  h.height = int32_t(Le32(data + 22));
  h.bitCount = Le16(data + 28);
  // The characters "BM" read as a little-endian number.
  return h.type == 0x4D42;
}

// Pixel data of lines lines of lineSize bytes at offBits, or null when the file lacks it.
const uint8_t* BmpPixels(const uint8_t* data, size_t size, uint32_t offBits, uint64_t lineSize, uint64_t lines) {
  // Dividing first keeps the product below from overflowing. With 1000 bytes, offBits 54 and lines
  // of 100 bytes, 9 lines pass (900 of 946 bytes left); 10 lines pass this test but fail the next
  // one.
  if (lineSize != 0 && lines > (uint64_t(size)) / lineSize) return nullptr;
  const uint64_t total = lineSize * lines;
  if (offBits > size || total > size - offBits) return nullptr;
  return data + offBits;
}

bool ReadWithFreeImage(const std::string& path, CImageLayout2D*& layout, int x, int y, int width, int height, int aoiMode,
                       LogMsgWriter* writer, const BufferInstaller& install);

}  // namespace

std::string NormalizeImageDirectory(const std::string& directory) {
  if (directory.empty() || directory.back() == '/' || directory.back() == '\\') return directory;
  return directory + "/";
}

void ChooseImageFile(const std::string& directory, int imageTypes, uint32_t& counter, ImageFileChoice& choice) {
  // JPG and TIFF have two patterns for one bit, so both spellings of the extension are listed
  // together.
  static const std::pair<int, const char*> kPatterns[] = {{iftBMP, "*.bmp"},  {iftPGM, "*.pgm"},  {iftPNG, "*.png"},
                                                          {iftJPG, "*.jpg"},  {iftJPG, "*.jpeg"}, {iftTIFF, "*.tif"},
                                                          {iftTIFF, "*.tiff"}};
  const std::string dir = NormalizeImageDirectory(directory);
  std::vector<std::string> names;
  for (const auto& [bit, pattern] : kPatterns) {
    if (!(imageTypes & bit)) continue;
    for (std::string& name : ListDirectory(dir + pattern)) names.push_back(std::move(name));
  }
  if (names.empty()) {
    choice.path.clear();
    choice.lastFile = false;
  } else {
    // Sorted after the patterns are merged, so the types mix by name. The order is by character:
    // "img10.bmp" comes before "img2.bmp".
    std::sort(names.begin(), names.end());
    // The directory is listed again on each call and may have shrunk, so the counter is checked
    // against the current count. With three files, counter values 0, 1, 2 select them in turn and
    // 3 starts over at 0.
    if (counter >= names.size()) counter = 0;
    choice.path = dir + names[counter];
    choice.lastFile = counter + 1 == names.size();
    choice.frameId = counter;
    ++counter;
  }
  // Also runs when nothing matched; the empty path then gives Mono8.
  choice.pixelFormat = GetImageFilePixelFormat(choice.path);
}

int GetImageFilePixelFormat(const std::string& path) {
  if (path.empty()) return ibpfMono8;
  if (EndsWith(path, ".pgm")) {
    std::vector<uint8_t> head(1024);
    // Shrinks to what was read, so the parser does not see the zero padding of a short or
    // unreadable file. The three header values have to lie within these 1024 bytes.
    head.resize(ReadHead(path, head.data(), head.size()));
    const PgmHeader header = ParsePgmHeader(head.data(), head.size(), path, nullptr);
    return header.binary && header.values.size() >= 3 && header.values[2] > 0 ? PgmFormat(header.values[2])
                                                                              : ibpfMono8;
  }
  // The same condition by which ReadImageFromFile picks ReadBmpImage. That reader accepts only 8
  // and 24 bits, so the wider formats below do not apply to it.
  const bool ownBmp = EndsWith(path, ".bmp") && !FreeImageAdapterInstance().available();
  const int bits = GetImageFileBitDepth(path);
  if (ownBmp) return bits == 24 ? ibpfRGB888Packed : ibpfMono8;
  // Mirrors the switch in ReadWithFreeImage. Depths it refuses, and 0 for an unreadable file, end
  // up as Mono8.
  switch (bits) {
    case 16: return ibpfMono16;
    case 24: return ibpfRGB888Packed;
    case 32: return ibpfRGBx888Packed;
    case 48: return ibpfRGB161616Packed;
    default: return ibpfMono8;
  }
}

// Gives 8 for a PGM of any maximum, which is why GetImageFilePixelFormat parses the PGM header
// itself. BMP depth comes straight from the header, with or without FreeImage; other types have to
// be loaded through it.
int GetImageFileBitDepth(const std::string& path) {
  if (EndsWith(path, ".pgm")) return 8;
  if (EndsWith(path, ".bmp")) {
    uint8_t headers[54];
    BmpHeaders h{};
    if (ReadHead(path, headers, sizeof headers) != sizeof headers) return 0;
    return ParseBmpHeaders(headers, sizeof headers, h) ? h.bitCount : 0;
  }
  FreeImageAdapter& adapter = FreeImageAdapterInstance();
  if (path.empty() || !adapter.available()) return 0;
  fi::FIBITMAP* bitmap = adapter.loadImage(path);
  if (!bitmap) return 0;
  const int bits = int(adapter.pFreeImage_GetBPP_(bitmap));
  // The bitmap belongs to the caller of loadImage, so it is released here once its depth is known.
  adapter.pFreeImage_Unload_(bitmap);
  return bits;
}

// Mode 1 keeps the size the caller asked for. In other modes the size is what remains behind the
// offset: a width of 640 with x 100 gives 540. width and height are references, so the readers go
// on with the adjusted values.
bool PrepareFileImageLayout(CImageLayout2D*& layout, int pixelFormat, int imageWidth, int imageHeight, int x, int y,
                            int& width, int& height, int aoiMode, const BufferInstaller& install) {
  if (aoiMode != 1) {
    width = int(std::max<int64_t>(0, int64_t(imageWidth) - x));
    height = int(std::max<int64_t>(0, int64_t(imageHeight) - y));
  }
  // The installer may return a different layout, so data pointers and pitch have to be taken from
  // layout after this call, not before.
  layout = &install(*layout, pixelFormat, width, height);
  // Bayer parity describes a single-channel mosaic and has no meaning for pixels with several
  // channels.
  if (CImageLayout2D::GetChannelCount(pixelFormat) > 1) layout->RemoveAttribute(kLayoutAttrBayerParity);
  if (width <= 0 || height <= 0) return false;
  // The copy may then not cover the whole buffer. Clearing it first makes the uncovered part black
  // instead of showing what the memory held before.
  if ((imageWidth < width || imageHeight < height || x > 0 || y > 0) && layout->GetDataPointer()) {
    std::memset(layout->GetDataPointer(), 0, layout->GetDataSize());
  }
  return true;
}

bool ReadPgmImage(const uint8_t* data, size_t size, const std::string& path, CImageLayout2D*& layout, int x, int y,
                  int width, int height, int aoiMode, LogMsgWriter* writer, const BufferInstaller& install) {
  if (size < 10) {
    LogError(writer, "%s: Image file %s is too small(%d bytes, while at least %d bytes are needed.\n", kReadImage,
             path.c_str(), int(size), 10);
    return false;
  }
  const PgmHeader header = ParsePgmHeader(data, size, path, writer);
  // Not treated as an error: without a binary header followed by data, the function returns true
  // and leaves layout as it was. Past this point values is known to hold three entries.
  if (!header.binary || !header.rasterFound) return true;
  const int w = header.values[0], h = header.values[1], m = header.values[2];
  const uint64_t s = m < 256 ? 1 : 2;
  // Two positive ints and a factor of at most 2 stay below 2^63, so the 64-bit product cannot
  // overflow.
  if (w <= 0 || h <= 0 || m <= 0 || uint64_t(w) * uint64_t(h) * s > size) {
    LogError(writer, "%s: Image file %s has an invalid header (width %d, height %d, maximum %d, %zu bytes).\n",
             kReadImage, path.c_str(), w, h, m, size);
    return false;
  }
  // The raster is the file's last bytes; in a file cut short they would reach back into the header.
  if (uint64_t(w) * uint64_t(h) * s > size - header.valuesEnd) {
    LogError(writer, "%s: Image file %s ends before its raster of %dx%d samples (%zu bytes).\n", kReadImage,
             path.c_str(), w, h, size);
    return false;
  }
  const size_t rasterSize = size_t(uint64_t(w) * uint64_t(h) * s);
  // Counting back from the end avoids having to know exactly where the header stops. A 640x480
  // file of 307215 bytes with one-byte samples has its raster at 307215 - 307200 = 15.
  const uint8_t* raster = data + (size - rasterSize);
  const int format = PgmFormat(m);
  if (!PrepareFileImageLayout(layout, format, w, h, x, y, width, height, aoiMode, install)) return true;
  const int c = std::min(w, width), r = std::min(h, height);
  const int xs = ClampOffset(x, c), ys = ClampOffset(y, r);
  const size_t b = size_t(CImageLayout2D::GetBytesPerPixel(format));
  const bool user = aoiMode == 1;
  // For a file 640 wide with x 100 in Full mode, width is already 540, so c is 540, xs is 100 and
  // pixels is min(540, 540) = 540.
  const size_t pixels = size_t(std::min(user ? c - xs : c, w - xs));
  const int lines = user ? r - ys : r;
  const size_t fileLine = size_t(w) * size_t(s);
  const size_t fileBytes = pixels * size_t(s);
  // Two-byte samples are stored most significant byte first; the image gets them in the host's order,
  // limited to the range of its format (a Mono8 image of a maximum above 65535 keeps the high byte).
  const uint32_t limit = (uint32_t(1) << CImageLayout2D::GetChannelBitDepth(format)) - 1;
  // Stays empty for one-byte samples, which are copied straight from the raster.
  std::vector<uint8_t> row(s == 2 ? pixels * b : 0);
  for (int k = 0; k < lines; ++k) {
    const size_t from = size_t(ys + k) * fileLine + size_t(s) * size_t(xs);
    // The first test has to come first, because the subtraction in the second would wrap if from
    // lay beyond the raster.
    if (from > rasterSize || fileBytes > rasterSize - from) {
      LogError(writer, "%s: %s (have: %d, expected: %ld)!!\n", kReadImage, std::strerror(EIO),
               int(rasterSize > from ? rasterSize - from : 0), long(fileBytes));
      return false;
    }
    if (s == 1) {
      CopyToLine(*layout, k, raster + from, fileBytes);
      continue;
    }
    for (size_t i = 0; i < pixels; ++i) {
      // Bytes 0x0F 0xA0 give 0x0FA0, that is 4000.
      const uint32_t v = uint32_t(raster[from + 2 * i]) << 8 | raster[from + 2 * i + 1];
      if (b == 1) {
        row[i] = uint8_t(v >> 8);
      } else {
        const uint16_t sample = uint16_t(std::min(v, limit));
        std::memcpy(&row[2 * i], &sample, 2);
      }
    }
    CopyToLine(*layout, k, row.data(), row.size());
  }
  return true;
}

bool ReadBmpImage(const uint8_t* data, size_t size, const std::string& path, CImageLayout2D*& layout, int x, int y,
                  int width, int height, int aoiMode, LogMsgWriter* writer, const BufferInstaller& install) {
  BmpHeaders hd{};
  if (!ParseBmpHeaders(data, size, hd)) {
    LogError(writer, "%s: Can't handle file '%s' (unsupported file type).\n", kReadImage, path.c_str());
    return false;
  }
  if (hd.bitCount != 8 && hd.bitCount != 24) {
    LogError(writer, "%s: %s has an unsupported bit count: %d. Only 8 and 24 bits are supported.\n", kReadImage,
             path.c_str(), int(hd.bitCount));
    return false;
  }
  // Widened before the sign changes, because the smallest 32-bit value has no positive counterpart
  // in int. The INT_MAX test below then rejects it.
  const int64_t absHeight = hd.height < 0 ? -int64_t(hd.height) : int64_t(hd.height);
  // BMP rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and are
  // stored in 16.
  const uint64_t lineSize = hd.width > 0 ? ((uint64_t(hd.bitCount) / 8 * uint64_t(hd.width) + 3) / 4) * 4 : 0;
  const uint8_t* pixels = BmpPixels(data, size, hd.offBits, lineSize, uint64_t(absHeight));
  if (hd.width <= 0 || absHeight <= 0 || absHeight > INT_MAX || !pixels) {
    LogError(writer, "%s: Failed to read %d bytes of pixel data from %s.\n", kReadImage,
             int(std::min<uint64_t>(lineSize * uint64_t(absHeight), INT_MAX)), path.c_str());
    return false;
  }
  const int format = hd.bitCount == 8 ? ibpfMono8 : ibpfRGB888Packed;
  const int fileHeight = int(absHeight);
  if (!PrepareFileImageLayout(layout, format, hd.width, fileHeight, x, y, width, height, aoiMode, install)) return true;
  const int r = std::min(fileHeight, height), c = std::min(hd.width, width);
  const int xs = EdgeOffset(x, c), ys = EdgeOffset(y, r);
  const bool user = aoiMode == 1;
  const size_t bpp = hd.bitCount / 8;
  const int count = std::min(user ? c - xs : c, hd.width - xs);
  for (int j = 0; j < r && count > 0; ++j) {
    if (user && r - ys - j - 1 < 0) break;
    const int64_t top = int64_t(ys) + j;
    if (top >= fileHeight) break;
    // A positive height means that the bottom row is stored first, so row 0 of a 480-line image is
    // stored row 479. With a negative height the rows are already stored top down.
    const int64_t stored = hd.height > 0 ? fileHeight - 1 - top : top;
    CopyToLine(*layout, j, pixels + size_t(stored) * lineSize + size_t(xs) * bpp, size_t(count) * bpp);
  }
  return true;
}

namespace {

void CopyFreeImageRows(FreeImageAdapter& fi, fi::FIBITMAP* bitmap, CImageLayout2D& layout, int bpp, int h, int xs,
                       int ys, int pixels, int lines) {
  const fi::RGBQUAD* palette = fi.pFreeImage_GetPalette_(bitmap);
  bool translate = false;
  if (bpp == 8 && palette) {
    // Looks for the first entry that differs from its index. A plain grey ramp needs no
    // translation; otherwise the red component is taken as the grey value.
    for (int i = 0; i < 256 && !translate; ++i) translate = palette[i].rgbRed != i;
  }
  const size_t bytes = size_t(pixels) * size_t(bpp / 8);
  std::vector<uint8_t> row(bytes);
  for (int k = 0; k < lines; ++k) {
    const uint8_t* scan = fi.pFreeImage_GetScanLine_(bitmap, h - 1 - ys - k);
    if (!scan) continue;
    const uint8_t* source = scan + size_t(xs) * size_t(bpp / 8);
    std::memcpy(row.data(), source, bytes);
    if (translate) {
      for (uint8_t& v : row) v = palette[v].rgbRed;
    } else if (bpp == 48) {
      for (size_t p = 0; p + 6 <= bytes; p += 6) {
        // Exchanges the first and third 16-bit samples of a pixel and keeps the byte order within
        // them; the middle sample stays in place.
        std::swap(row[p], row[p + 4]);
        std::swap(row[p + 1], row[p + 5]);
      }
    }
    CopyToLine(layout, k, row.data(), bytes);
  }
}

bool ReadWithFreeImage(const std::string& path, CImageLayout2D*& layout, int x, int y, int width, int height, int aoiMode,
                       LogMsgWriter* writer, const BufferInstaller& install) {
  FreeImageAdapter& fi = FreeImageAdapterInstance();
  std::string problem;
  fi::FIBITMAP* bitmap = fi.loadImage(path, &problem);
  // A null bitmap without a problem text continues with depth 0 and is reported below as an
  // unsupported bit depth.
  if (!bitmap && !problem.empty()) {
    LogError(writer, "%s: Can't handle file '%s' (%s).\n", kReadImage, path.c_str(), problem.c_str());
    return false;
  }
  const unsigned bpp = bitmap ? fi.pFreeImage_GetBPP_(bitmap) : 0;
  int format = -1;
  switch (bpp) {
    case 8: format = ibpfMono8; break;
    case 16: format = ibpfMono16; break;
    case 24: format = ibpfRGB888Packed; break;
    case 32: format = ibpfRGBx888Packed; break;
    case 48: format = ibpfRGB161616Packed; break;
    default: break;
  }
  const unsigned fw = bitmap ? fi.pFreeImage_GetWidth_(bitmap) : 0, fh = bitmap ? fi.pFreeImage_GetHeight_(bitmap) : 0;
  if (format < 0 || fw == 0 || fh == 0 || fw > INT_MAX || fh > INT_MAX) {
    LogError(writer, "%s: Can't handle file '%s' (unsupported bit depth: %u).\n", kReadImage, path.c_str(), bpp);
    // The owner that unloads on exit does not exist yet at this point, so this path has to unload
    // by itself.
    if (bitmap) fi.pFreeImage_Unload_(bitmap);
    return false;
  }
  const int w = int(fw), h = int(fh);
  // Limited before the buffer is sized, so in Full mode the size follows from the adjusted offset:
  // x 700 in a file 640 wide becomes 638 and gives a width of 2.
  const int xs = EdgeOffset(x, w), ys = EdgeOffset(y, h);
  // Unload on every way out, exceptions of the buffer installation included.
  auto unload = [&fi](fi::FIBITMAP* b) {
    if (fi.pFreeImage_Unload_) fi.pFreeImage_Unload_(b);
  };
  std::unique_ptr<fi::FIBITMAP, decltype(unload)> owner(bitmap, unload);
  if (PrepareFileImageLayout(layout, format, w, h, xs, ys, width, height, aoiMode, install)) {
    const bool user = aoiMode == 1;
    const int pixels = std::min(w, width) - (user ? xs : 0), lines = std::min(h, height) - (user ? ys : 0);
    if (pixels > 0 && lines > 0) {
      CopyFreeImageRows(fi, bitmap, *layout, int(bpp), h, xs, ys, std::min(pixels, w - xs), std::min(lines, h - ys));
    }
  }
  return true;
}

}  // namespace

bool ReadImageFromFile(const std::string& path, CImageLayout2D*& layout, int x, int y, int width, int height,
                       int aoiMode, LogMsgWriter* writer, const BufferInstaller& install) {
  try {
    const bool pgm = EndsWith(path, ".pgm");
    const bool ownBmp = EndsWith(path, ".bmp") && !FreeImageAdapterInstance().available();
    std::string kind;
    // Opened for FreeImage files as well, so that a missing file or one that is not regular gets
    // its own message before a reader is chosen.
    File file = OpenImageFile(path, &kind);
    if (!file && !kind.empty()) {
      LogError(writer, "%s: Image file '%s' is %s, not a regular file.\n", kReadImage, path.c_str(), kind.c_str());
      return false;
    }
    if (!file) {
      LogError(writer, "%s: Could not open image file '%s'.\n", kReadImage, path.c_str());
      return false;
    }
    if (pgm || ownBmp) {
      std::vector<uint8_t> bytes;
      bool tooLarge = false;
      if (!ReadWholeFile(file.get(), bytes, tooLarge)) {
        LogError(writer, "%s: Could not open image file '%s'.\n", kReadImage, path.c_str());
        return false;
      }
      if (tooLarge) {
        LogError(writer, "%s: Image file '%s' is larger than %zu bytes.\n", kReadImage, path.c_str(), kMaxFileSize);
        return false;
      }
      return pgm ? ReadPgmImage(bytes.data(), bytes.size(), path, layout, x, y, width, height, aoiMode, writer, install)
                 : ReadBmpImage(bytes.data(), bytes.size(), path, layout, x, y, width, height, aoiMode, writer, install);
    }
    // FreeImage gets the path and not this handle, so the handle is closed first.
    file.reset();
    // Without FreeImage such a file is not an error: layout stays as it was and the result is
    // true.
    if (!FreeImageAdapterInstance().available()) return true;
    return ReadWithFreeImage(path, layout, x, y, width, height, aoiMode, writer, install);
  } catch (const Ezo& e) {
    LogError(writer, "%s: Could not read image file '%s': %s(%d).\n", kReadImage, path.c_str(), e.message().c_str(),
             e.code());
  } catch (const std::exception& e) {
    LogError(writer, "%s: Could not read image file '%s': %s.\n", kReadImage, path.c_str(), e.what());
  }
  return false;
}

}  // namespace zo
