// Text, path and file-version helpers shared by the libraries, and a stop watch.
#include "support/string_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/module.h"

namespace zo {

size_t SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& pieces) {
  pieces.clear();
  size_t at = 0;
  while ((at = text.find_first_not_of(delimiters, at)) != std::string::npos) {
    const size_t end = text.find_first_of(delimiters, at);
    pieces.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  return pieces.size();
}

size_t TrimLeading(std::string& text, const std::string& set) {
  if (text.empty() || set.find(text[0]) == std::string::npos) return 0;
  const size_t keep = text.find_first_not_of(set);
  const size_t removed = keep == std::string::npos ? text.size() : keep;
  text.erase(0, removed);
  return removed;
}

std::string ToLower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - std::ptrdiff_t(suffix.size()), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
}

std::string JoinWithUnderscore(const std::string& a, const std::string& b) { return a + "_" + b; }

std::string FormatStringV(const char* format, va_list args) {
  ArrayBuffer buffer(256);
  for (;;) {
    va_list attempt;
    va_copy(attempt, args);
    const int n = std::vsnprintf(buffer.data.get(), buffer.size, format, attempt);
    va_end(attempt);
    if (n < 0) return {};
    if (size_t(n) < buffer.size) return std::string(buffer.data.get(), size_t(n));
    buffer.resize(buffer.size * 2);
  }
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  return text;
}

size_t AssignFormatted(std::string& target, const char* format, ...) {
  va_list args;
  va_start(args, format);
  target = FormatStringV(format, args);
  va_end(args);
  return target.size();
}

uint32_t ParseVersionNumber(const std::string& text, const std::vector<int>& widths) {
  const size_t digit = text.find_first_of("0123456789");
  if (digit == std::string::npos) return 0;
  std::vector<std::string> pieces;
  SplitString(text.substr(digit), ".", pieces);
  uint32_t result = 0;
  int used = 0;
  for (size_t i = 0; i < std::min(widths.size(), pieces.size()); ++i) {
    used += widths[i];
    const uint32_t value = uint32_t(std::strtol(pieces[i].c_str(), nullptr, 10));
    const uint32_t limit = widths[i] >= 32 ? 0xFFFFFFFFu : (1u << widths[i]) - 1u;
    const int shift = 32 - used;
    if (shift >= 0 && shift < 32) result |= std::min(value, limit) << shift;
  }
  return result;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  size_t at = 0;
  for (size_t percent; (percent = text.find('%', at)) != std::string::npos;) {
    out.append(text, at, percent - at);
    if (text.size() - percent - 1 < 2) {
      at = percent;
      break;
    }
    const char hi = text[percent + 1], lo = text[percent + 2];
    if (std::isxdigit(static_cast<unsigned char>(hi)) && std::isxdigit(static_cast<unsigned char>(lo))) {
      out += char(std::stoi(std::string{hi, lo}, nullptr, 16));
      at = percent + 3;
    } else {
      out += '%';  // not an escape: keep it as written
      at = percent + 1;
    }
  }
  out.append(text, at, std::string::npos);
  return out;
}

void EnsureTrailingBackslash(std::string& path) {
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
}

std::string JoinPath(std::string directory, const std::string& fileName) {
  std::replace(directory.begin(), directory.end(), '\\', '/');
  EnsureTrailingBackslash(directory);
  return directory + fileName;
}

size_t SanitizeFileName(std::string& text, char replacement) {
  static const std::string forbidden = "<>:\"/\\|?*";
  size_t count = 0;
  for (char& c : text) {
    if (forbidden.find(c) != std::string::npos) {
      c = replacement;
      ++count;
    }
  }
  return count;
}

std::string GetLibraryVersionString(const std::string& libraryName) {
  const auto fileName = platform::LibraryFileName(libraryName + ".dll");
  const auto* caller = reinterpret_cast<const void*>(&GetLibraryVersionString);
  platform::ModuleHandle module = platform::LoadLibrary(fileName, caller);
  if (module == nullptr) return "unknown";
  const platform::FileVersion v = platform::ReadFileVersion(platform::ModulePath(module));
  platform::FreeLibrary(module);
  if (v[0] < 0) return "unknown";
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

void FileVersionRecord::update(int32_t newMajor, int32_t newMinor, int32_t newSubMinor, int32_t newBuild) {
  if (newMajor != kKeep) major = newMajor;
  if (newMinor != kKeep) minor = newMinor;
  if (newSubMinor != kKeep) subMinor = newSubMinor;
  if (newBuild != kKeep) build = newBuild;
}

double StopWatch::elapsed() const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start);
  return double(ns.count()) / 1e9;
}

double StopWatch::elapsedAndRestart() {
  const auto now = std::chrono::steady_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_start);
  m_start = now;
  return double(ns.count()) / 1e9;
}

}  // namespace zo
