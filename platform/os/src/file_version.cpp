// Reads the four-part version note of an ELF file without loading it.
#include "platform/module.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// Reads an ELF file's headers and notes straight from disk, so no code of that file runs.
// ReadFileVersion checks the identification bytes and picks the 32-bit or 64-bit structures;
// ReadVersion fills the header, then Elf looks for the note by section name and, failing that, in
// the note segments. Both routes end in FindVersionNote. File access goes through FileReader,
// whose range checks let the code above use offsets and sizes from the file directly. A failed
// read, a malformed table or a missing note ends as kNoFileVersion.
constexpr uint32_t kVersionNoteType = 1;
// The explicit length keeps the terminating NUL, which a note's name size counts; without it the
// view would hold three characters and never equal a four-byte owner.
constexpr std::string_view kVersionNoteOwner("ZOV\0", 4);
constexpr std::string_view kVersionNoteSection = ".note.zo.version";
constexpr uint64_t kMaxTableBytes = 16u << 20;  // section or segment tables, string tables, notes

// Bounds-checked reads from an open file: every read names an offset and a size within it.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    // For anything but a regular file size_ stays 0, so each later read of at least one byte
    // fails.
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~FileReader() {
    if (fd_ >= 0) close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool read(uint64_t offset, void* out, uint64_t count) const {
    // Subtracting from size_ instead of adding offset and count avoids overflow: with size 100,
    // offset 90 and count 20, 20 > 10 refuses.
    if (fd_ < 0 || offset > size_ || count > size_ - offset) return false;
    auto* bytes = static_cast<char*>(out);
    while (count > 0) {
      ssize_t n = pread(fd_, bytes, count, static_cast<off_t>(offset));
      if (n <= 0) return false;
      bytes += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<uint64_t>(n);
    }
    return true;
  }
  std::optional<std::vector<char>> readBlock(uint64_t offset, uint64_t count) const {
    // Tested before the allocation, so a corrupt size field cannot request a huge buffer.
    if (count > kMaxTableBytes) return std::nullopt;
    std::vector<char> block(count);
    if (!read(offset, block.data(), count)) return std::nullopt;
    return block;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

uint32_t Word(const char* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

// Rounds up to a multiple of alignment, which must not be 0: 17 becomes 20 for 4 and 24 for 8.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Walks the notes of one note section or segment.
std::optional<FileVersion> FindVersionNote(const std::vector<char>& notes, uint64_t alignment) {
  // Any value but 8, including 0 and 1, counts as 4.
  alignment = alignment == 8 ? 8 : 4;
  uint64_t at = 0;
  // A note starts with three words, 12 bytes. The subtraction cannot wrap, because at never passes
  // the end.
  while (notes.size() - at >= 12) {
    uint32_t nameSize = Word(&notes[at]);
    uint32_t descSize = Word(&notes[at + 4]);
    uint32_t type = Word(&notes[at + 8]);
    uint64_t name = at + 12;
    // With at 0, a 4-byte name ends at 16, so the descriptor starts there and a 16-byte one ends
    // at 32, where the next note begins.
    uint64_t desc = AlignUp(name + nameSize, alignment);
    if (desc > notes.size() || descSize > notes.size() - desc) return std::nullopt;
    if (type == kVersionNoteType && descSize == 16 &&
        std::string_view(&notes[name], nameSize) == kVersionNoteOwner) {
      FileVersion version;
      for (int i = 0; i < 4; ++i) version[i] = static_cast<int>(Word(&notes[desc + 4 * i]));
      return version;
    }
    at = AlignUp(desc + descSize, alignment);
    if (at > notes.size()) return std::nullopt;
  }
  return std::nullopt;
}

template <class Ehdr, class Shdr, class Phdr>
struct Elf {
  const FileReader& file;
  Ehdr header;

  template <class Entry>
  std::optional<std::vector<Entry>> table(uint64_t offset, uint16_t entrySize, uint16_t count) const {
    // Entries may be larger than the structure: the loop steps by entrySize but reads only the
    // known part. Smaller ones are refused.
    if (count == 0 || entrySize < sizeof(Entry)) return std::nullopt;
    std::vector<Entry> entries(count);
    for (uint16_t i = 0; i < count; ++i)
      if (!file.read(offset + uint64_t{i} * entrySize, &entries[i], sizeof(Entry))) return std::nullopt;
    return entries;
  }

  bool isVersionSection(const Shdr& section, const std::vector<char>& names) const {
    // sh_name is an offset into the string table; the name runs to the next NUL or the table's
    // end.
    if (section.sh_name >= names.size()) return false;
    std::string_view rest(names.data() + section.sh_name, names.size() - section.sh_name);
    return rest.substr(0, rest.find('\0')) == kVersionNoteSection;
  }

  std::optional<FileVersion> fromSections() const {
    auto sections = table<Shdr>(header.e_shoff, header.e_shentsize, header.e_shnum);
    if (!sections || header.e_shstrndx >= sections->size()) return std::nullopt;
    const Shdr& strings = (*sections)[header.e_shstrndx];
    auto names = file.readBlock(strings.sh_offset, strings.sh_size);
    if (!names) return std::nullopt;
    for (const Shdr& section : *sections) {
      if (section.sh_type != SHT_NOTE || !isVersionSection(section, *names)) continue;
      auto notes = file.readBlock(section.sh_offset, section.sh_size);
      // An unreadable or unmatched section does not end the search; the next one is tried.
      if (notes)
        if (auto version = FindVersionNote(*notes, section.sh_addralign)) return version;
    }
    return std::nullopt;
  }

  // Files stripped of their section table still have the note in a PT_NOTE segment.
  std::optional<FileVersion> fromSegments() const {
    auto segments = table<Phdr>(header.e_phoff, header.e_phentsize, header.e_phnum);
    if (!segments) return std::nullopt;
    for (const Phdr& segment : *segments) {
      if (segment.p_type != PT_NOTE) continue;
      auto notes = file.readBlock(segment.p_offset, segment.p_filesz);
      if (notes)
        if (auto version = FindVersionNote(*notes, segment.p_align)) return version;
    }
    return std::nullopt;
  }

  FileVersion version() const {
    if (auto found = fromSections()) return *found;
    if (auto found = fromSegments()) return *found;
    return kNoFileVersion;
  }
};

template <class Ehdr, class Shdr, class Phdr>
FileVersion ReadVersion(const FileReader& file) {
  Elf<Ehdr, Shdr, Phdr> elf{file, {}};
  if (!file.read(0, &elf.header, sizeof(Ehdr))) return kNoFileVersion;
  return elf.version();
}

}  // namespace

FileVersion ReadFileVersion(const std::string& path) {
  FileReader file(path);
  unsigned char ident[EI_NIDENT];
  if (!file.read(0, ident, sizeof(ident)) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return kNoFileVersion;
  // Words and headers are copied without byte swapping, so only little-endian files are accepted.
  if (ident[EI_DATA] != ELFDATA2LSB) return kNoFileVersion;
  if (ident[EI_CLASS] == ELFCLASS64) return ReadVersion<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(file);
  if (ident[EI_CLASS] == ELFCLASS32) return ReadVersion<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(file);
  return kNoFileVersion;
}

void GetModuleFileVersion(ModuleVersion& holder) {
  if (holder.read) return;
  holder.version = ReadFileVersion(holder.path);
  // Set even when no version was found, so a file without a note is not opened again.
  holder.read = true;
}

}  // namespace platform
