// Setting files on disk: name completion, whole-file reads, crash-safe writes, content descriptors.
#include "setting_file_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "support/regular_file.h"
#include "setting_xml_escape.h"

namespace zo {
namespace {

// Completes setting names to file paths, hands whole-file reads and replacing writes to the
// platform layer, and finds a content descriptor by plain text search instead of a full XML parse.
// The search in a file goes line by line and passes the matching line to the function that serves
// in-memory texts, so both sources decode a value alike.
std::vector<std::string> splitNonEmpty(std::string_view text, std::string_view separators) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    // With no separator left, find_first_of gives npos and min turns it into the text's end; start
    // then becomes size + 1 and ends the loop.
    const size_t end = std::min(text.find_first_of(separators, start), text.size());
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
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
          // Stops on the entity's last character, since the loop adds one more. Decoded output is
          // not scanned again, so "&amp;lt;" gives "&lt;" and not "<".
          pos += entity.size() - 1;
          replaced = true;
          break;
        }
      }
      const size_t semicolon = text.find(';', pos);
      if (!replaced && text.substr(pos, 2) == "&#" && semicolon != std::string_view::npos &&
          semicolon - pos < 12) {
        const bool hex = pos + 2 < text.size() && (text[pos + 2] == 'x' || text[pos + 2] == 'X');
        // For "&#x41;" pos is 0 and semicolon 5, so two digits are taken from offset 3: "41" in
        // base 16 is 65, the letter A.
        const std::string digits(text.substr(pos + (hex ? 3 : 2), semicolon - pos - (hex ? 3 : 2)));
        char* end = nullptr;
        const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        // Only values from 1 to 127 fit one output byte as UTF-8; other references stay in the
        // text as written.
        if (!digits.empty() && *end == '\0' && cp > 0 && cp < 0x80) {
          out += static_cast<char>(cp);
          pos = semicolon;
          replaced = true;
        }
      }
    }
    if (!replaced) out += text[pos];
  }
  // The byte escape is undone after the references, the same order in which the XML reader does
  // it.
  return unescapeXMLBytes(out);
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string addExtensionIfMissing(const std::string& path, const std::string& extension) {
  // Only the last path element counts: "v1.2/camera" still gets the extension, while a path made
  // of separators alone is returned unchanged.
  const auto pieces = splitNonEmpty(path, "/\\");
  if (pieces.empty()) return path;
  if (splitNonEmpty(pieces.back(), ".").size() < 2) return path + extension;
  return path;
}

// Killed writers' temporary files of the same setting go with the next write (platform::ReplaceFile).
bool writeFileReplacing(const std::string& path, std::string_view text) { return platform::ReplaceFile(path, text); }

std::optional<std::string> readWholeFile(const std::string& path) { return platform::ReadWholeFile(path); }

bool canOpenForReading(const std::string& path) {
  FILE* file = OpenRegularFileForReading(path);
  if (!file) return false;
  std::fclose(file);
  return true;
}

std::optional<std::string> findContentDescriptor(std::string_view text) {
  const size_t at = text.find("contentDescriptor");
  if (at == std::string_view::npos) return std::nullopt;
  const size_t open = text.find('"', at);
  // A name without a quoted value yields an empty string, not nullopt, so callers can tell it from
  // an absent one.
  if (open == std::string_view::npos) return std::string();
  const size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return std::string();
  return decodeReferences(text.substr(open + 1, close - open - 1));
}

std::optional<std::string> findContentDescriptorInFile(const std::string& path, bool* opened) {
  std::unique_ptr<FILE, FileCloser> file(OpenRegularFileForReading(path));
  *opened = file != nullptr;
  if (!file) return std::nullopt;
  std::string line;
  for (int c = std::fgetc(file.get());; c = std::fgetc(file.get())) {
    if (c == EOF || c == '\n') {
      // Tested at end of file too, so a last line without a newline is not lost. The value must
      // stand on the same line as the name.
      if (line.find("contentDescriptor") != std::string::npos) return findContentDescriptor(line);
      if (c == EOF) return std::nullopt;
      line.clear();
    } else {
      line.push_back(char(c));
    }
  }
}

}  // namespace zo
