// Setting files on disk: name completion, whole-file reads, crash-safe writes, content descriptors.
#include "setting_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "setting_xml_escape.h"

namespace zo {
namespace {

std::vector<std::string> splitNonEmpty(std::string_view text, std::string_view separators) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string temporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

// Decodes the references the setting writer produces, and any numeric one.
std::string decodeReferences(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    bool replaced = false;
    if (text[pos] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        if (text.substr(pos, entity.size()) == entity) {
          out += ch;
          pos += entity.size() - 1;
          replaced = true;
          break;
        }
      }
      const size_t semicolon = text.find(';', pos);
      if (!replaced && text.substr(pos, 2) == "&#" && semicolon != std::string_view::npos &&
          semicolon - pos < 12) {
        const bool hex = pos + 2 < text.size() && (text[pos + 2] == 'x' || text[pos + 2] == 'X');
        const std::string digits(text.substr(pos + (hex ? 3 : 2), semicolon - pos - (hex ? 3 : 2)));
        char* end = nullptr;
        const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        if (!digits.empty() && *end == '\0' && cp > 0 && cp < 0x80) {
          out += static_cast<char>(cp);
          pos = semicolon;
          replaced = true;
        }
      }
    }
    if (!replaced) out += text[pos];
  }
  return unescapeXMLBytes(out);
}

}  // namespace

std::string addExtensionIfMissing(const std::string& path, const std::string& extension) {
  const auto pieces = splitNonEmpty(path, "/\\");
  if (pieces.empty()) return path;
  if (splitNonEmpty(pieces.back(), ".").size() < 2) return path + extension;
  return path;
}

bool writeFileReplacing(const std::string& path, std::string_view text) {
  const std::string temporary = temporaryNameFor(path);
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return false;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) ::fchmod(fd.get(), existing.st_mode & 07777);  // keep its mode
  const bool written = writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  const int saved = errno;
  const bool closed = ::close(fd.release()) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = written && closed ? errno : saved;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  return text;
}

bool canOpenForReading(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

std::optional<std::string> findContentDescriptor(std::string_view text) {
  const size_t at = text.find("contentDescriptor");
  if (at == std::string_view::npos) return std::nullopt;
  const size_t open = text.find('"', at);
  if (open == std::string_view::npos) return std::string();
  const size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return std::string();
  return decodeReferences(text.substr(open + 1, close - open - 1));
}

std::optional<std::string> findContentDescriptorInFile(const std::string& path, bool* opened) {
  std::ifstream in(path, std::ios::binary);
  *opened = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line))
    if (line.find("contentDescriptor") != std::string::npos) return findContentDescriptor(line);
  return std::nullopt;
}

}  // namespace zo
