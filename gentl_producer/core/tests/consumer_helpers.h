// Helpers of the consumer tests: the loaded producer, last-error and information queries.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gentl_binding.h"

namespace gentltest {

// The test build of the producer (with the in-memory test technology), loaded once per process.
inline Api& Producer() { return LoadedProducer(OutputDirectory() + "/gentl_testtech/camtransport.cti"); }

struct LastError {
  int32_t code;
  std::string text;
};

inline LastError GetLastError(Api& a) {
  LastError e{0, ""};
  size_t size = 0;
  if (a.GCGetLastError(&e.code, nullptr, &size) != GC_ERR_SUCCESS) return {-1, "GCGetLastError failed"};
  std::vector<char> text(size);
  a.GCGetLastError(&e.code, text.data(), &size);
  e.text = text.data();
  return e;
}

// The stored text must contain the part.
#define EXPECT_LAST_ERROR(api, expectedCode, part)                                         \
  do {                                                                                     \
    const ::gentltest::LastError e_ = ::gentltest::GetLastError(api);                      \
    EXPECT_EQ(e_.code, (expectedCode));                                                    \
    EXPECT_NE(e_.text.find(part), std::string::npos) << "last error: " << e_.text;        \
  } while (0)

template <typename F, typename... Args>
std::string StringInfo(F function, Args... args) {
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = 0;
  if (function(args..., &type, nullptr, &size) != GC_ERR_SUCCESS) return "<error>";
  std::vector<char> text(size + 1, '\0');
  if (function(args..., &type, text.data(), &size) != GC_ERR_SUCCESS) return "<error>";
  return std::string(text.data());
}

template <typename T, typename F, typename... Args>
T ValueInfo(F function, Args... args) {
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  T value{};
  size_t size = sizeof(value);
  const GC_ERROR result = function(args..., &type, &value, &size);
  EXPECT_EQ(result, GC_ERR_SUCCESS);
  return value;
}

// GCInitLib at construction, GCCloseLib at destruction.
class Library {
 public:
  explicit Library(Api& a) : m_api(a) { EXPECT_EQ(m_api.GCInitLib(), GC_ERR_SUCCESS); }
  ~Library() { m_api.GCCloseLib(); }

 private:
  Api& m_api;
};

// Sets the test technology's layout for the scope and restores the previous one.
class Layout {
 public:
  explicit Layout(const std::string& layout) {
    if (const char* previous = std::getenv("ZO_GENTL_TESTTECH_LAYOUT")) {
      m_had = true;
      m_previous = previous;
    }
    setenv("ZO_GENTL_TESTTECH_LAYOUT", layout.c_str(), 1);
  }
  ~Layout() {
    if (m_had)
      setenv("ZO_GENTL_TESTTECH_LAYOUT", m_previous.c_str(), 1);
    else
      unsetenv("ZO_GENTL_TESTTECH_LAYOUT");
  }

 private:
  bool m_had = false;
  std::string m_previous;
};

}  // namespace gentltest
