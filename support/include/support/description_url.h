// Parser of the GenICam description-file URL lists that devices and producer modules report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zo {

class LogMsgWriter;

// Location codes reported by OnLocation.
inline constexpr int32_t kURLLocationLocal = 0;
inline constexpr int32_t kURLLocationHttp = 1;
inline constexpr int32_t kURLLocationFile = 2;
inline constexpr int32_t kURLLocationNone = 1000;

// Splits URL texts into their fields and reports each through a callback with the URL's
// index in the list. Every problem goes to OnErrorMessage; nothing is raised.
// Bound to one thread per object.
class GenICamURLParser {
 public:
  virtual ~GenICamURLParser() = default;

  // A list of URLs, each ended by a zero character; the list ends at the first empty URL
  // or at the end of the text.
  void parse(const std::string& text);
  // The same for URLs given one by one; the list ends at the first empty text.
  void parse(const std::vector<std::string>& urls);

 protected:
  virtual void OnLocation(uint32_t index, int32_t location) = 0;
  virtual void OnFileName(uint32_t index, const std::string& fileName) = 0;
  virtual void OnAddress(uint32_t index, int64_t address) = 0;
  virtual void OnLength(uint32_t index, int64_t length) = 0;
  virtual void OnSchemaVersion(uint32_t index, int32_t major, int32_t minor) = 0;
  virtual void OnFileVersion(uint32_t index, int32_t major, int32_t minor, int32_t subMinor) = 0;
  virtual void OnErrorMessage(const std::string& text) = 0;

  // The complete text of the last parse, zero characters shown as "\0".
  const std::string& completeText() const { return m_completeText; }

 private:
  void parseURL(const std::string& url, uint32_t index);
  void parseQuery(const std::string& query, uint32_t index);
  void parseLocal(const std::string& original, const std::string& lower, size_t pathStart, size_t pathLength,
                  uint32_t index);
  int32_t ParseIntegerChecked(const std::string& text, uint32_t index);
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::string m_completeText;
};

// One URL of the list as the device variant stores it.
struct GenICamURL {
  int32_t location = kURLLocationNone;
  int64_t address = 0;
  int64_t length = 0;
  std::string fileName;
  std::string userText1;  // not set by the parser: left to the record's user
  std::string userText2;
  bool fileVersionPresent = false;
  int32_t fileVersionMajor = 0;
  int32_t fileVersionMinor = 0;
  int32_t fileVersionSubMinor = 0;
  bool schemaVersionPresent = false;
  int32_t schemaVersionMajor = 0;
  int32_t schemaVersionMinor = 0;
};

// Stores the fields in one record per URL index (128 to begin with, grown on demand) and
// logs errors through the writer (none when null). Records accumulate across parses.
class GenICamURLParserDevice : public GenICamURLParser {
 public:
  static constexpr size_t kInitialRecords = 128;

  explicit GenICamURLParserDevice(LogMsgWriter* writer);
  const std::vector<GenICamURL>& records() const { return m_records; }
  std::vector<GenICamURL>& records() { return m_records; }

 protected:
  void OnLocation(uint32_t index, int32_t location) override;
  void OnFileName(uint32_t index, const std::string& fileName) override;
  void OnAddress(uint32_t index, int64_t address) override;
  void OnLength(uint32_t index, int64_t length) override;
  void OnSchemaVersion(uint32_t index, int32_t major, int32_t minor) override;
  void OnFileVersion(uint32_t index, int32_t major, int32_t minor, int32_t subMinor) override;
  void OnErrorMessage(const std::string& text) override;

 private:
  GenICamURL& URLIndexValid(uint32_t index);

  std::vector<GenICamURL> m_records;
  LogMsgWriter* m_writer;
};

}  // namespace zo
