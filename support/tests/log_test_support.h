// Fixtures shared by the log writer tests: temporary data directories, debug-flags files, log parsing.
#pragma once

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace zo::test {

inline std::string MakeTempDirectory(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Points the named-object store of this test program at a private directory, once.
class NamedObjectStoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = MakeTempDirectory("zo-log-ipc-");
    ::setenv("ZO_PLATFORM_IPC_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline int CountOccurrences(const std::string& text, const std::string& piece) {
  int count = 0;
  for (size_t pos = 0; (pos = text.find(piece, pos)) != std::string::npos; pos += piece.size()) ++count;
  return count;
}

// True when text has the form of shape: '#' stands for a digit, '~' for a blank or a digit, all else for itself.
inline bool MatchesShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '#' ? !digit : shape[i] == '~' ? !(digit || text[i] == ' ') : shape[i] != text[i]) return false;
  }
  return true;
}

// The line of text that contains piece, with its line end; empty when there is none.
inline std::string LineWith(const std::string& text, const std::string& piece) {
  const size_t at = text.find(piece);
  if (at == std::string::npos) return "";
  const size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  const size_t end = text.find('\n', at);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

// An attribute value as a parser reports it: line ends and tabs read as blanks.
inline std::string AsAttribute(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

using Attributes = std::map<std::string, std::string>;

// What expat sees in a log file or list: well-formedness, the root, and every element's attributes.
struct ParsedXml {
  bool wellFormed = false;
  std::string error;
  std::string root;
  Attributes rootAttributes;
  std::vector<std::pair<std::string, Attributes>> elements;  // below the root, in order

  std::vector<Attributes> named(const std::string& element) const {
    std::vector<Attributes> found;
    for (const auto& [name, attributes] : elements) {
      if (name == element) found.push_back(attributes);
    }
    return found;
  }
};

inline ParsedXml ParseXml(const std::string& text) {
  ParsedXml parsed;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &parsed);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* out = static_cast<ParsedXml*>(data);
    Attributes values;
    for (const XML_Char** a = attributes; a[0]; a += 2) values[a[0]] = a[1];
    if (out->root.empty()) {
      out->root = name;
      out->rootAttributes = values;
    } else {
      out->elements.emplace_back(name, values);
    }
  });
  parsed.wellFormed = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!parsed.wellFormed) parsed.error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return parsed;
}

// Collects the system debug output of this process while it lives.
class DebugOutputCapture {
 public:
  DebugOutputCapture() {
    previous_ = platform::SetDebugOutputSink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(text);
    });
  }
  ~DebugOutputCapture() { platform::SetDebugOutputSink(previous_); }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  platform::DebugOutputSink previous_;
  mutable std::mutex mutex_;
  std::string text_;
};

// A data directory of its own with an empty log directory, for each test.
class LogDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDirectory("zo-log-");
    dataDir_ = root_ + "/data";
    logDir_ = dataDir_ + "/Logs";
    std::filesystem::create_directories(logDir_);
    ::setenv("ZOORVANT_DUZUDAV_DATA_DIR", dataDir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void writeDebugFlags(const std::string& entries) const {
    WriteFile(logDir_ + "/zoDebugFlags.zod", "<DebugWriterList>\n" + entries + "</DebugWriterList>\n");
  }

  std::string root_;
  std::string dataDir_;
  std::string logDir_;
};

}  // namespace zo::test
