// Read-only access to the entries of a ZIP archive, whole, by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zo {

// A caller-owned byte buffer: the size and the owned array.
struct ZipEntryBuffer {
  size_t size = 0;
  std::unique_ptr<uint8_t[]> data;
};

// Never raises and never changes the archive. A missing or unreadable archive has no
// entries and every read fails.
class ZipArchive {
 public:
  // Largest entry that is ever read into memory.
  static constexpr uint64_t kMaxEntrySize = 512ull * 1024 * 1024;

  explicit ZipArchive(const std::string& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool isOpen() const;
  // libzip's error code of the open (0 when it opened or no path was given).
  int openError() const;
  // Entry names in archive order, as collected at construction.
  const std::vector<std::string>& entryNames() const;
  // Uncompressed size of an entry; 0 when it is missing.
  uint64_t entrySize(const std::string& name) const;

  // Reads the entry into buffer (its array is replaced unless it has the entry's size already).
  // *bytesRead gets the bytes really read. False when the entry is missing, unreadable,
  // shorter than the archive says, or larger than the archive can hold.
  bool readEntry(const std::string& name, ZipEntryBuffer& buffer, size_t* bytesRead = nullptr);
  // The same into a text, shortened to the bytes read.
  bool readEntryToString(const std::string& name, std::string& text);

 private:
  struct Holder;
  uint64_t checkedEntrySize(const std::string& name, bool& ok) const;
  bool read(const std::string& name, void* destination, size_t size, size_t& bytesRead);

  std::unique_ptr<Holder> m_holder;
};

}  // namespace zo
