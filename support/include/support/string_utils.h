// Text, path and file-version helpers shared by the libraries, and a stop watch.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo {

// Clears pieces, then appends every maximal run of characters not in delimiters (empty
// pieces are skipped); returns the number of pieces.
size_t SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& pieces);
// When the first character is in set, removes every leading character in set and returns
// how many; otherwise leaves text alone and returns 0.
size_t TrimLeading(std::string& text, const std::string& set);
std::string ToLower(std::string text);
bool EndsWithNoCase(const std::string& text, const std::string& suffix);
std::string JoinWithUnderscore(const std::string& a, const std::string& b);

// First record of [first, last) whose name equals name exactly, else last.
template <typename It>
It FindByName(It first, It last, const std::string& name) {
  for (; first != last; ++first)
    if (name == first->name) return first;
  return last;
}

// printf-style formatting into a new text, of any length.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);
// The same into target; returns the new length.
size_t AssignFormatted(std::string& target, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Packs a dotted version text into one integer: part i, clamped to widths[i] bits, goes to
// bit 32 - (widths[0] + ... + widths[i]). Starts at the first decimal digit; none gives 0.
uint32_t ParseVersionNumber(const std::string& text, const std::vector<int>& widths);
// Replaces "%XX" escapes by the characters they encode.
std::string PercentDecode(const std::string& text);

// Appends the path separator '/' unless path is empty or already ends with '/' or '\'.
void EnsureTrailingBackslash(std::string& path);
// directory (with '\' turned into '/') + separator + fileName.
std::string JoinPath(std::string directory, const std::string& fileName);
// The producer's name for the same join.
inline std::string BuildFilePath(const std::string& directory, const std::string& fileName) {
  return JoinPath(directory, fileName);
}
// Replaces each of < > : " / \ | ? * by replacement; returns how many were replaced.
size_t SanitizeFileName(std::string& text, char replacement);
// "major.minor.subminor.build" of a library loaded by its base name, else "unknown".
std::string GetLibraryVersionString(const std::string& libraryName);

// Four parts, -1 until known.
struct FileVersionRecord {
  static constexpr int32_t kKeep = -2;
  int32_t major = -1;
  int32_t minor = -1;
  int32_t subMinor = -1;
  int32_t build = -1;
  // Sets each part from its value unless the value is kKeep.
  void update(int32_t newMajor, int32_t newMinor, int32_t newSubMinor, int32_t newBuild);
};

// A heap byte array with its size, freed on destruction.
struct ArrayBuffer {
  explicit ArrayBuffer(size_t bytes = 0) : size(bytes), data(bytes ? new char[bytes] : nullptr) {}
  void resize(size_t bytes) {
    data.reset(bytes ? new char[bytes] : nullptr);
    size = bytes;
  }
  size_t size;
  std::unique_ptr<char[]> data;
};

// Seconds since construction or the last restart, from the steady clock.
class StopWatch {
 public:
  StopWatch() : m_start(std::chrono::steady_clock::now()) {}
  double elapsed() const;
  double elapsedAndRestart();
  void restart() { m_start = std::chrono::steady_clock::now(); }

 private:
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace zo
