// Read-only access to the entries of a ZIP archive through libzip.
#include "support/zip_reader.h"

#include <zip.h>

#include <filesystem>
#include <new>
#include <system_error>

namespace zo {

namespace {

// Deflate expands by at most about 1032:1; other methods get the same generous bound,
// which only serves to keep a forged size from driving a huge allocation.
constexpr uint64_t kMaxCompressionRatio = 1100;

}  // namespace

struct ZipArchive::Holder {
  zip_t* archive = nullptr;
  std::vector<std::string> names;
  int error = 0;
  uint64_t fileSize = 0;
};

ZipArchive::ZipArchive(const std::string& path) : m_holder(new (std::nothrow) Holder) {
  if (!m_holder || path.empty()) return;
  std::error_code ec;
  m_holder->fileSize = std::filesystem::file_size(path, ec);
  if (ec) m_holder->fileSize = 0;
  m_holder->archive = zip_open(path.c_str(), ZIP_RDONLY, &m_holder->error);
  if (m_holder->archive == nullptr) return;
  const zip_int64_t count = zip_get_num_entries(m_holder->archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(m_holder->archive, zip_uint64_t(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_NAME))
      m_holder->names.emplace_back(stat.name);
  }
}

ZipArchive::~ZipArchive() {
  if (m_holder && m_holder->archive) zip_discard(m_holder->archive);
}

bool ZipArchive::isOpen() const { return m_holder && m_holder->archive; }

int ZipArchive::openError() const { return m_holder ? m_holder->error : 0; }

const std::vector<std::string>& ZipArchive::entryNames() const {
  static const std::vector<std::string> none;
  return m_holder ? m_holder->names : none;
}

uint64_t ZipArchive::entrySize(const std::string& name) const {
  bool ok = false;
  return checkedEntrySize(name, ok);
}

// The entry's size from the central directory; ok is false when it is missing or its
// size cannot be true for an archive of this file's size.
uint64_t ZipArchive::checkedEntrySize(const std::string& name, bool& ok) const {
  ok = false;
  if (!isOpen()) return 0;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(m_holder->archive, name.c_str(), ZIP_FL_UNCHANGED, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    return 0;
  uint64_t limit = m_holder->fileSize;
  if (!(stat.valid & ZIP_STAT_COMP_METHOD) || stat.comp_method != ZIP_CM_STORE) limit *= kMaxCompressionRatio;
  if (limit > kMaxEntrySize) limit = kMaxEntrySize;
  ok = stat.size <= limit;
  return stat.size;
}

bool ZipArchive::read(const std::string& name, void* destination, size_t size, size_t& bytesRead) {
  bytesRead = 0;
  if (!isOpen()) return false;
  zip_file_t* file = zip_fopen(m_holder->archive, name.c_str(), ZIP_FL_UNCHANGED);
  if (file == nullptr) return false;
  bool ok = true;
  auto* out = static_cast<uint8_t*>(destination);
  while (bytesRead < size) {
    const zip_int64_t n = zip_fread(file, out + bytesRead, size - bytesRead);
    if (n <= 0) {
      ok = false;  // an error, or the entry ends before the size the archive gives
      break;
    }
    bytesRead += size_t(n);
  }
  zip_fclose(file);
  return ok;
}

bool ZipArchive::readEntry(const std::string& name, ZipEntryBuffer& buffer, size_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  bool sizeOk = false;
  const uint64_t size = checkedEntrySize(name, sizeOk);
  if (!sizeOk) return false;
  if (buffer.size != size || (size > 0 && !buffer.data)) {
    buffer.data.reset(size > 0 ? new (std::nothrow) uint8_t[size] : nullptr);
    buffer.size = buffer.data ? size_t(size) : 0;
    if (size > 0 && !buffer.data) return false;
  }
  size_t done = 0;
  const bool ok = read(name, buffer.data.get(), buffer.size, done);
  if (bytesRead) *bytesRead = done;
  return ok;
}

bool ZipArchive::readEntryToString(const std::string& name, std::string& text) {
  bool sizeOk = false;
  const uint64_t size = checkedEntrySize(name, sizeOk);
  if (!sizeOk) {
    text.clear();
    return false;
  }
  text.resize(size_t(size));
  size_t done = 0;
  const bool ok = read(name, text.data(), text.size(), done);
  text.resize(done);
  return ok;
}

}  // namespace zo
