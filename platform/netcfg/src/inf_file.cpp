// INF files of the Windows 4 style: sections, lines, quoted fields, comments, continuation lines,
// %strkey% substitution from [Strings] and platform-decorated section names; and the INF store.
#include "platform/setupapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/directory.h"
#include "platform/netcfg.h"
#include "platform/registry.h"

namespace platform {

struct InfLine {
  std::string key;                  // empty when the line has no '='
  std::vector<std::string> fields;  // values, quotes removed, not yet substituted
};
struct InfSection {
  std::string name;
  std::vector<InfLine> lines;
};
struct InfFile {
  std::vector<InfSection> sections;
};

namespace {

thread_local uint32_t t_lastError = 0;

constexpr size_t kMaxSectionName = 255;
constexpr size_t kMaxLineLength = 4096;
// Decorations tried, in order, for a section name the file lacks.
constexpr const char* kPlatformDecorations[] = {".NTamd64", ".NT"};

bool NamesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One logical line without its comment; quoted parts keep their quotes for the field split.
std::string StripComment(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

// A field's text: outer blanks dropped, quoted runs taken literally ("" inside quotes is one '"').
std::string Unquote(const std::string& raw) {
  const std::string text = Trim(raw);
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        out += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    out += c;
  }
  return out;
}

// Splits at separator characters outside quotes.
std::vector<std::string> SplitOutsideQuotes(const std::string& text, char separator, size_t maxParts) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted && parts.size() + 1 < maxParts) {
      parts.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  parts.push_back(current);
  return parts;
}

bool ParseLine(const std::string& text, InfLine* line) {
  const std::vector<std::string> sides = SplitOutsideQuotes(text, '=', 2);
  std::string values = text;
  if (sides.size() == 2) {
    line->key = Unquote(sides[0]);
    values = sides[1];
  }
  for (const std::string& field : SplitOutsideQuotes(values, ',', SIZE_MAX)) line->fields.push_back(Unquote(field));
  return true;
}

uint32_t ParseInf(std::istream& in, InfFile* inf, uint32_t* errorLine) {
  std::string physical, logical;
  uint32_t number = 0, startLine = 0;
  InfSection* current = nullptr;
  bool first = true;
  while (std::getline(in, physical)) {
    ++number;
    if (first && physical.compare(0, 3, "\xEF\xBB\xBF") == 0) physical.erase(0, 3);
    first = false;
    if (!physical.empty() && physical.back() == '\r') physical.pop_back();
    std::string text = StripComment(physical);
    if (logical.empty()) startLine = number;
    // A '\' ending the line (outside a comment) continues it on the next one.
    const std::string trimmed = Trim(text);
    if (!trimmed.empty() && trimmed.back() == '\\') {
      logical += trimmed.substr(0, trimmed.size() - 1);
      if (logical.size() > kMaxLineLength) {
        if (errorLine) *errorLine = startLine;
        return ERROR_GENERAL_SYNTAX;
      }
      continue;
    }
    logical += text;
    const std::string line = Trim(logical);
    logical.clear();
    if (line.empty()) continue;
    if (line.size() > kMaxLineLength) {
      if (errorLine) *errorLine = startLine;
      return ERROR_GENERAL_SYNTAX;
    }
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string::npos || !Trim(line.substr(close + 1)).empty()) {
        if (errorLine) *errorLine = startLine;
        return ERROR_BAD_SECTION_NAME_LINE;
      }
      const std::string name = Trim(line.substr(1, close - 1));
      if (name.size() > kMaxSectionName) {
        if (errorLine) *errorLine = startLine;
        return ERROR_SECTION_NAME_TOO_LONG;
      }
      current = nullptr;
      for (InfSection& section : inf->sections)
        if (NamesEqual(section.name, name)) current = &section;  // a repeated section continues
      if (!current) {
        inf->sections.push_back({name, {}});
        current = &inf->sections.back();
      }
      continue;
    }
    if (!current) {
      if (errorLine) *errorLine = startLine;
      return ERROR_EXPECTED_SECTION_NAME;
    }
    InfLine parsed;
    ParseLine(line, &parsed);
    current->lines.push_back(std::move(parsed));
  }
  return 0;
}

const InfSection* FindSection(const InfFile& inf, const std::string& name, size_t* index) {
  for (size_t i = 0; i < inf.sections.size(); ++i)
    if (NamesEqual(inf.sections[i].name, name)) {
      *index = i;
      return &inf.sections[i];
    }
  return nullptr;
}

// %strkey% from [Strings]; %% is a single '%'; an unknown key stays as written.
std::string Substitute(const InfFile& inf, const std::string& text) {
  if (text.find('%') == std::string::npos) return text;
  size_t stringsIndex = 0;
  const InfSection* strings = FindSection(inf, "Strings", &stringsIndex);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const size_t close = text.find('%', i + 1);
    if (close == std::string::npos) {
      out += text.substr(i);
      break;
    }
    const std::string key = text.substr(i + 1, close - i - 1);
    const std::string* value = nullptr;
    if (strings)
      for (const InfLine& line : strings->lines)
        if (!key.empty() && NamesEqual(line.key, key) && !line.fields.empty()) value = &line.fields[0];
    if (value) {
      out += *value;
    } else {
      out += '%';
      if (!key.empty()) out.append(key).append(1, '%');
    }
    i = close;
  }
  return out;
}

bool ValidContext(const INFCONTEXT* context) {
  return context && context->inf && context->section < context->inf->sections.size() &&
         context->line < context->inf->sections[context->section].lines.size();
}

const InfLine* LineOf(const INFCONTEXT* context) {
  return ValidContext(context) ? &context->inf->sections[context->section].lines[context->line] : nullptr;
}

uint32_t ErrnoToError(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
  }
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    t_lastError = ErrnoToError(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  *contents = text.str();
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& contents) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      t_lastError = ErrnoToError(errno);
      return false;
    }
    out << contents;
    if (!out.flush()) {
      t_lastError = ErrnoToError(errno);
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    t_lastError = ErrnoToError(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool MakeDirectories(const std::string& path) {
  if (CreateDirectories(path)) return true;
  t_lastError = ErrnoToError(errno);
  return false;
}

bool CopyOut(const std::string& text, char* buffer, uint32_t size, uint32_t* required) {
  const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
  if (required) *required = needed;
  if (!buffer) return true;
  if (size < needed) {
    t_lastError = ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  std::memcpy(buffer, text.c_str(), needed);
  return true;
}

}  // namespace

uint32_t SetupGetLastError() { return t_lastError; }
void SetupSetLastError(uint32_t error) { t_lastError = error; }

HINF SetupOpenInfFile(const char* fileName, const char*, uint32_t infStyle, uint32_t* errorLine) {
  if (errorLine) *errorLine = 0;
  if (!fileName || !(infStyle & INF_STYLE_WIN4)) {
    t_lastError = fileName ? ERROR_WRONG_INF_STYLE : ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    t_lastError = ErrnoToError(errno);
    return nullptr;
  }
  auto* inf = new InfFile;
  if (const uint32_t error = ParseInf(in, inf, errorLine)) {
    delete inf;
    t_lastError = error;
    return nullptr;
  }
  INFCONTEXT version;
  std::string signature;
  const bool win4 = SetupFindFirstLine(inf, "Version", "Signature", &version) &&
                    SetupGetStringField(&version, 1, &signature) &&
                    (NamesEqual(signature, "$Windows NT$") || NamesEqual(signature, "$Chicago$") ||
                     NamesEqual(signature, "$Windows 95$"));
  if (!win4) {
    delete inf;
    t_lastError = ERROR_WRONG_INF_STYLE;
    return nullptr;
  }
  t_lastError = 0;
  return inf;
}

void SetupCloseInfFile(HINF inf) { delete inf; }

bool SetupFindFirstLine(HINF inf, const char* section, const char* key, INFCONTEXT* context) {
  if (!inf || !section || !context) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return false;
  }
  size_t index = 0;
  const InfSection* found = FindSection(*inf, section, &index);
  for (const char* decoration : kPlatformDecorations)
    if (!found) found = FindSection(*inf, std::string(section) + decoration, &index);
  if (!found) {
    t_lastError = ERROR_SECTION_NOT_FOUND;
    return false;
  }
  for (size_t line = 0; line < found->lines.size(); ++line) {
    if (key && !NamesEqual(found->lines[line].key, key)) continue;
    *context = {inf, index, line};
    t_lastError = 0;
    return true;
  }
  t_lastError = ERROR_LINE_NOT_FOUND;
  return false;
}

bool SetupFindNextLine(const INFCONTEXT* in, INFCONTEXT* out) {
  if (!ValidContext(in) || !out) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (in->line + 1 >= in->inf->sections[in->section].lines.size()) {
    t_lastError = ERROR_LINE_NOT_FOUND;
    return false;
  }
  *out = {in->inf, in->section, in->line + 1};
  return true;
}

bool SetupFindNextMatchLine(const INFCONTEXT* in, const char* key, INFCONTEXT* out) {
  INFCONTEXT at = in ? *in : INFCONTEXT{};
  while (SetupFindNextLine(&at, &at)) {
    if (!key || NamesEqual(LineOf(&at)->key, key)) {
      *out = at;
      return true;
    }
  }
  return false;
}

uint32_t SetupGetFieldCount(const INFCONTEXT* context) {
  const InfLine* line = LineOf(context);
  return line ? static_cast<uint32_t>(line->fields.size()) : 0;
}

bool SetupGetStringField(const INFCONTEXT* context, uint32_t fieldIndex, std::string* value) {
  const InfLine* line = LineOf(context);
  if (!line || !value || fieldIndex > line->fields.size()) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return false;
  }
  *value = Substitute(*context->inf, fieldIndex == 0 ? line->key : line->fields[fieldIndex - 1]);
  return true;
}

bool SetupGetStringField(const INFCONTEXT* context, uint32_t fieldIndex, char* buffer, uint32_t bufferSize,
                         uint32_t* requiredSize) {
  std::string value;
  if (!SetupGetStringField(context, fieldIndex, &value)) return false;
  return CopyOut(value, buffer, bufferSize, requiredSize);
}

std::string InfStoreDirectory() {
  const std::string root = RegistryRoot();
  return root.empty() ? std::string() : root + "/inf";
}

bool SetupCopyOEMInf(const char* source, const char* mediaLocation, uint32_t mediaType, uint32_t copyStyle,
                     char* destination, uint32_t destinationSize, uint32_t* requiredSize, char** filePart) {
  (void)copyStyle;
  if (!source || (mediaType != SPOST_NONE && mediaType != SPOST_PATH)) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return false;
  }
  // Only what reads as an INF goes into the store.
  if (HINF check = SetupOpenInfFile(source, nullptr, INF_STYLE_WIN4, nullptr)) {
    SetupCloseInfFile(check);
  } else {
    return false;
  }
  std::string contents;
  if (!ReadWholeFile(source, &contents)) return false;
  const std::string store = InfStoreDirectory();
  if (store.empty() || !MakeDirectories(store)) {
    if (store.empty()) t_lastError = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::string stored;
  for (unsigned n = 0; stored.empty(); ++n) {
    const std::string candidate = store + "/oem" + std::to_string(n) + ".inf";
    std::string existing;
    struct stat st {};
    if (stat(candidate.c_str(), &st) != 0) {
      if (!WriteWholeFile(candidate, contents)) return false;
      stored = candidate;
    } else if (ReadWholeFile(candidate, &existing) && existing == contents) {
      utimensat(AT_FDCWD, candidate.c_str(), nullptr, 0);  // copied again: the newest copy
      stored = candidate;
    }
  }
  if (mediaType == SPOST_PATH && mediaLocation &&
      !WriteWholeFile(stored.substr(0, stored.size() - 4) + ".source", std::string(mediaLocation) + "\n"))
    return false;
  if (!CopyOut(stored, destination, destinationSize, requiredSize)) return false;
  if (filePart && destination) *filePart = destination + stored.rfind('/') + 1;
  t_lastError = 0;
  return true;
}

bool SetupCopyOEMInfW(const char16_t* sourceInfFileName, const char16_t* oemSourceMediaLocation,
                      uint32_t oemSourceMediaType, uint32_t copyStyle) {
  if (sourceInfFileName == nullptr) return SetupCopyOEMInf(nullptr, nullptr, oemSourceMediaType, copyStyle, nullptr, 0,
                                                           nullptr, nullptr);
  const std::string source = Utf16ToUtf8(sourceInfFileName);
  const std::string location = oemSourceMediaLocation != nullptr ? Utf16ToUtf8(oemSourceMediaLocation) : std::string();
  return SetupCopyOEMInf(source.c_str(), oemSourceMediaLocation != nullptr ? location.c_str() : nullptr,
                         oemSourceMediaType, copyStyle, nullptr, 0, nullptr, nullptr);
}

}  // namespace platform
