// Parser of the GenICam description-file URL lists that devices and producer modules report.
#include "support/description_url.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

namespace {

const std::map<std::string, int32_t>& locationTable() {
  static const std::map<std::string, int32_t> table{
      {"local", kURLLocationLocal}, {"http", kURLLocationHttp}, {"file", kURLLocationFile}};
  return table;
}

const std::set<std::string>& extensionTable() {
  static const std::set<std::string> table{"zip", "xml"};
  return table;
}

struct Piece {
  size_t offset;
  std::string text;
};

// Like SplitString, keeping where each piece starts.
std::vector<Piece> splitWithOffsets(const std::string& text, char delimiter) {
  std::vector<Piece> pieces;
  for (size_t at = 0; (at = text.find_first_not_of(delimiter, at)) != std::string::npos;) {
    const size_t end = std::min(text.find(delimiter, at), text.size());
    pieces.push_back({at, text.substr(at, end - at)});
    at = end;
  }
  return pieces;
}

// Every occurrence of the separator counts: "name." ends in an empty piece.
std::vector<std::string> splitAll(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t at = 0;
  for (size_t next; (next = text.find(separator, at)) != std::string::npos; at = next + 1)
    pieces.push_back(text.substr(at, next - at));
  pieces.push_back(text.substr(at));
  return pieces;
}

std::string trimSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool hasHexPrefix(const std::string& text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

struct Conversion {
  int code = 0;
  uint64_t value = 0;
};

// Digits from start, cut at the first character that is no hexadecimal digit, walked from
// the last one; in decimal mode a letter ends the walk. Arithmetic wraps.
Conversion convertDigits(const std::string& text, size_t start, bool hex, size_t maxHexDigits) {
  Conversion result;
  std::string digits = start < text.size() ? text.substr(start) : std::string();
  digits = digits.substr(0, digits.find_first_not_of("0123456789abcdefABCDEF"));
  if (hex && digits.size() > maxHexDigits) result.code = -1;
  const uint64_t base = hex ? 16 : 10;
  uint64_t place = 1;
  for (auto c = digits.rbegin(); c != digits.rend(); ++c) {
    const unsigned char ch = static_cast<unsigned char>(*c);
    if (std::isdigit(ch)) {
      result.value += uint64_t(ch - '0') * place;
    } else if (hex) {
      result.value += uint64_t(std::tolower(ch) - 87) * place;
    } else {
      break;
    }
    place *= base;
  }
  return result;
}

Conversion convertAddress(const std::string& text) {
  if (hasHexPrefix(text)) return convertDigits(text, 2, true, 16);
  if (text.size() >= 2 && text[0] == '-') {
    Conversion c = convertDigits(text, 1, true, 16);
    c.value = uint64_t(0) - c.value;
    return c;
  }
  return convertDigits(text, 0, true, 16);
}

Conversion convertLength(const std::string& text) { return convertDigits(text, hasHexPrefix(text) ? 2 : 0, true, 16); }

std::string showZeros(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return shown;
}

}  // namespace

void GenICamURLParser::parse(const std::string& text) {
  m_completeText = showZeros(text);
  uint32_t index = 0;
  for (size_t at = 0; at < text.size(); ++index) {
    const size_t end = std::min(text.find('\0', at), text.size());
    if (end == at) break;  // an empty URL ends the list
    parseURL(text.substr(at, end - at), index);
    at = end + 1;
  }
}

void GenICamURLParser::parse(const std::vector<std::string>& urls) {
  std::string text;
  for (const auto& url : urls) {
    if (url.empty()) break;
    text += url.substr(0, url.find('\0'));
    text += '\0';
  }
  parse(text);
}

void GenICamURLParser::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatStringV(format, args);
  va_end(args);
  OnErrorMessage(text);
}

void GenICamURLParser::parseURL(const std::string& original, uint32_t index) {
  const std::string lower = ToLower(original);
  const size_t colon = lower.find(':');
  if (colon == std::string::npos || colon + 1 == lower.size()) {
    error("Invalid string format(string: %s, URL index: %d)", lower.c_str(), int(index));
    return;
  }
  const std::string scheme = lower.substr(0, colon);
  const auto location = locationTable().find(scheme);
  if (location == locationTable().end()) {
    error("Unrecognized location string(%s)(complete string: %s, URL index: %d)", scheme.c_str(), lower.c_str(),
          int(index));
    return;
  }
  OnLocation(index, location->second);

  const size_t pathStart = colon + 1;
  const size_t question = lower.find('?', pathStart);
  const size_t pathLength = (question == std::string::npos ? lower.size() : question) - pathStart;
  if (question != std::string::npos) {
    std::vector<std::string> queries;
    SplitString(lower.substr(question), "?", queries);
    for (const auto& query : queries) parseQuery(query, index);
  }

  if (location->second == kURLLocationLocal) {
    parseLocal(original, lower, pathStart, pathLength, index);
    return;
  }
  std::string path = original.substr(pathStart, pathLength);
  std::replace(path.begin(), path.end(), '\\', '/');
  TrimLeading(path, "/");
  std::replace(path.begin(), path.end(), '|', ':');
  OnFileName(index, PercentDecode(path));
}

void GenICamURLParser::parseQuery(const std::string& query, uint32_t index) {
  std::vector<std::string> sides, numbers;
  if (query.rfind("schemaversion=", 0) == 0) {
    if (SplitString(query, "=", sides) < 2 || SplitString(sides[1], ".", numbers) < 2) {
      error("Invalid schema string(string: %s, URL index: %d)", query.c_str(), int(index));
      return;
    }
    const int32_t major = ParseIntegerChecked(numbers[0], index);
    OnSchemaVersion(index, major, ParseIntegerChecked(numbers[1], index));
  } else if (query.rfind("fileversion=", 0) == 0) {
    if (SplitString(query, "=", sides) < 2 || SplitString(sides[1], ".", numbers) < 3) {
      error("Invalid file version string(string: %s, URL index: %d)", query.c_str(), int(index));
      return;
    }
    const int32_t major = ParseIntegerChecked(numbers[0], index);
    const int32_t minor = ParseIntegerChecked(numbers[1], index);
    OnFileVersion(index, major, minor, ParseIntegerChecked(numbers[2], index));
  } else {
    error("Invalid tag string format(string: %s, URL index: %d)", query.c_str(), int(index));
  }
}

void GenICamURLParser::parseLocal(const std::string& original, const std::string& lower, size_t pathStart,
                                  size_t pathLength, uint32_t index) {
  const auto pieces = splitWithOffsets(lower.substr(pathStart, pathLength), ';');
  if (pieces.size() < 3) {
    error("Invalid local location string format(string: %s, URL index: %d)", lower.c_str(), int(index));
    return;
  }
  const auto nameParts = splitAll(pieces[0].text, '.');
  if (nameParts.size() < 2) {
    error("Invalid filename(string: %s, URL index: %d)", pieces[0].text.c_str(), int(index));
    return;
  }
  if (extensionTable().count(nameParts.back()) == 0) {
    error("Invalid file extension(%s, URL index: %d)", nameParts.back().c_str(), int(index));
    return;
  }
  OnFileName(index, original.substr(pathStart + pieces[0].offset, pieces[0].text.size()));

  const std::string addressText = trimSpaces(pieces[1].text);
  const Conversion address = convertAddress(addressText);
  if (address.code != 0)
    error("Error during conversion of %s to integer(%d/%lld), URL index: %d", addressText.c_str(), address.code,
          static_cast<long long>(address.value), int(index));
  OnAddress(index, int64_t(address.value));

  const std::string lengthText = trimSpaces(pieces[2].text);
  const Conversion length = convertLength(lengthText);
  if (length.code != 0)
    error("Error during conversion of %s to integer(%d/%lld), URL index: %d", lengthText.c_str(), length.code,
          static_cast<long long>(length.value), int(index));
  OnLength(index, int64_t(length.value));
}

int32_t GenICamURLParser::ParseIntegerChecked(const std::string& text, uint32_t index) {
  const bool hex = hasHexPrefix(text);
  const Conversion c = convertDigits(text, hex ? 2 : 0, hex, 8);
  const auto value = int32_t(uint32_t(c.value));
  if (c.code != 0)
    error("Error during conversion of %s to integer(%d/%d), URL index: %d", text.c_str(), c.code, value, int(index));
  return value;
}

// ---------------------------------------------------------------------------------------------

GenICamURLParserDevice::GenICamURLParserDevice(LogMsgWriter* writer)
    : m_records(kInitialRecords), m_writer(writer) {}

GenICamURL& GenICamURLParserDevice::URLIndexValid(uint32_t index) {
  if (index >= m_records.size()) {
    if (m_writer)
      m_writer->writeWarning(
          "%s: Invalid URL index(%d)! Full parser input: %s. Resizing internal container from %d to %d.\n",
          "zo::GenICamURLParserDevice::URLIndexValid", int(index), completeText().c_str(), int(m_records.size()),
          int(index + 1));
    m_records.resize(size_t(index) + 1);
  }
  return m_records[index];
}

void GenICamURLParserDevice::OnLocation(uint32_t index, int32_t location) { URLIndexValid(index).location = location; }

void GenICamURLParserDevice::OnFileName(uint32_t index, const std::string& fileName) {
  URLIndexValid(index).fileName = fileName;
}

void GenICamURLParserDevice::OnAddress(uint32_t index, int64_t address) { URLIndexValid(index).address = address; }

void GenICamURLParserDevice::OnLength(uint32_t index, int64_t length) { URLIndexValid(index).length = length; }

void GenICamURLParserDevice::OnSchemaVersion(uint32_t index, int32_t major, int32_t minor) {
  GenICamURL& record = URLIndexValid(index);
  record.schemaVersionPresent = true;
  record.schemaVersionMajor = major;
  record.schemaVersionMinor = minor;
}

void GenICamURLParserDevice::OnFileVersion(uint32_t index, int32_t major, int32_t minor, int32_t subMinor) {
  GenICamURL& record = URLIndexValid(index);
  record.fileVersionPresent = true;
  record.fileVersionMajor = major;
  record.fileVersionMinor = minor;
  record.fileVersionSubMinor = subMinor;
}

void GenICamURLParserDevice::OnErrorMessage(const std::string& text) {
  if (m_writer) m_writer->writeError("%s: %s.\n", "zo::GenICamURLParserDevice::OnErrorMessage", text.c_str());
}

}  // namespace zo
