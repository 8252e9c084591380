// Reads and writes the file of one registry key.
//
// The file, all numbers little endian:
//   8 bytes  "ZOREG1\n\0"
//   u64      next sub-key id
//   u8       flags (bit 0: the key is volatile)
//   u32      sub-key count, then per sub-key: u8 flags, text name, text location
//   u32      value count, then per value: text name, u32 type, bytes data
// where text and bytes are a u32 length followed by that many bytes.
#include "registry_key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/file.h"

namespace platform::registry {
namespace {

constexpr char kMagic[8] = {'Z', 'O', 'R', 'E', 'G', '1', '\n', '\0'};
constexpr size_t kMaxFileBytes = size_t{1} << 30;

class Writer {
 public:
  void bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  template <class T>
  void number(T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void blob(const void* p, size_t n) {
    number(static_cast<uint32_t>(n));
    bytes(p, n);
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& in) : in_(in) {}
  template <class T>
  bool number(T* value) {
    if (in_.size() - at_ < sizeof(T)) return false;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | static_cast<T>(T{in_[at_ + i]} << (8 * i)));
    *value = v;
    at_ += sizeof(T);
    return true;
  }
  bool text(std::string* value) {
    uint32_t n = 0;
    if (!number(&n) || in_.size() - at_ < n) return false;
    value->assign(reinterpret_cast<const char*>(in_.data() + at_), n);
    at_ += n;
    return true;
  }
  bool blob(std::vector<uint8_t>* value) {
    uint32_t n = 0;
    if (!number(&n) || in_.size() - at_ < n) return false;
    value->assign(in_.begin() + static_cast<ptrdiff_t>(at_), in_.begin() + static_cast<ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
  }
  bool magic() {
    if (in_.size() < sizeof(kMagic) || std::memcmp(in_.data(), kMagic, sizeof(kMagic)) != 0) return false;
    at_ = sizeof(kMagic);
    return true;
  }
  bool atEnd() const { return at_ == in_.size(); }
  // Each entry needs at least this many bytes, so a count cannot ask for more than the file holds.
  bool plausibleCount(uint32_t count, size_t minimumEntryBytes) const {
    return count <= (in_.size() - at_) / minimumEntryBytes;
  }

 private:
  const std::vector<uint8_t>& in_;
  size_t at_ = 0;
};

bool DecodeSubKeys(Reader& in, KeyData* data) {
  uint32_t count = 0;
  if (!in.number(&count) || !in.plausibleCount(count, 9)) return false;
  data->subKeys.resize(count);
  for (SubKeyEntry& entry : data->subKeys) {
    uint8_t flags = 0;
    if (!in.number(&flags) || !in.text(&entry.name) || !in.text(&entry.location)) return false;
    entry.isVolatile = (flags & 1) != 0;
  }
  return true;
}

bool DecodeValues(Reader& in, KeyData* data) {
  uint32_t count = 0;
  if (!in.number(&count) || !in.plausibleCount(count, 12)) return false;
  data->values.resize(count);
  for (ValueEntry& entry : data->values) {
    if (!in.text(&entry.name) || !in.number(&entry.type) || !in.blob(&entry.data)) return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeKeyData(const KeyData& data) {
  Writer out;
  out.bytes(kMagic, sizeof(kMagic));
  out.number(data.nextId);
  out.number(static_cast<uint8_t>(data.isVolatile ? 1 : 0));
  out.number(static_cast<uint32_t>(data.subKeys.size()));
  for (const SubKeyEntry& entry : data.subKeys) {
    out.number(static_cast<uint8_t>(entry.isVolatile ? 1 : 0));
    out.blob(entry.name.data(), entry.name.size());
    out.blob(entry.location.data(), entry.location.size());
  }
  out.number(static_cast<uint32_t>(data.values.size()));
  for (const ValueEntry& entry : data.values) {
    out.blob(entry.name.data(), entry.name.size());
    out.number(entry.type);
    out.blob(entry.data.data(), entry.data.size());
  }
  return out.take();
}

std::optional<KeyData> DecodeKeyData(const std::vector<uint8_t>& bytes) {
  Reader in(bytes);
  KeyData data;
  uint8_t flags = 0;
  if (!in.magic() || !in.number(&data.nextId) || !in.number(&flags)) return std::nullopt;
  data.isVolatile = (flags & 1) != 0;
  if (!DecodeSubKeys(in, &data) || !DecodeValues(in, &data) || !in.atEnd()) return std::nullopt;
  return data;
}

ReadResult ReadKeyFile(const std::string& directory, KeyData* data) {
  ReadOptions options;
  options.maxBytes = kMaxFileBytes;
  options.followLinks = false;
  const std::optional<std::string> text = ReadWholeFile(directory + "/" + kKeyFileName, options);
  if (!text) return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing : ReadResult::kCorrupt;
  std::optional<KeyData> decoded = DecodeKeyData(std::vector<uint8_t>(text->begin(), text->end()));
  if (!decoded) return ReadResult::kCorrupt;
  *data = std::move(*decoded);
  return ReadResult::kOk;
}

bool WriteKeyFile(const std::string& directory, const KeyData& data) {
  const std::vector<uint8_t> bytes = EncodeKeyData(data);
  ReplaceOptions options;
  options.newFileMode = 0600;
  options.sync = false;  // the store is kept whole against killed writers; a lost power may lose the last change
  return ReplaceFile(directory + "/" + kKeyFileName,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

}  // namespace platform::registry
