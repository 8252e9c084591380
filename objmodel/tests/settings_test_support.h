// Helpers of the setting tests: building lists through the exports, reading values, child processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"

namespace settings_test {

inline HOBJ addProp(HLIST list, const char* name, int valueType, unsigned count = 1,
                    int flags = cfReadAccess | cfWriteAccess, const char* format = nullptr,
                    unsigned slot = OBJMODEL_REGISTER_APPEND) {
  HOBJ handle = static_cast<HOBJ>(slot);
  EXPECT_EQ(zoPropListRegisterProp(list, name, valueType, count, flags, format, &handle, 0), 0) << name;
  return handle;
}

inline HLIST newList(const char* name, unsigned slots = 0, int flags = cfReadAccess | cfWriteAccess) {
  HLIST list = INVALID_ID;
  EXPECT_EQ(zoPropListCreate(&list, name, slots, flags, 0), 0);
  return list;
}

inline HLIST addList(HLIST owner, const char* name, unsigned slot = OBJMODEL_REGISTER_APPEND,
                     int flags = cfReadAccess | cfWriteAccess) {
  HLIST child = newList(name, 0, flags);
  HOBJ index = static_cast<HOBJ>(slot);
  EXPECT_EQ(zoPropListRegisterList(owner, child, &index, 0), 0) << name;
  return child;
}

inline int setInt(HOBJ prop, int value, int index = 0, int fullAccess = 1) {
  UValue cell{};
  cell.intVal = value;
  ValBuffer buffer{vtInt, 1, &cell};
  return zoPropSetVal(prop, &buffer, index, 1, nullptr, 0, fullAccess);
}

inline int setText(HOBJ prop, const std::string& text, int index = 0, int fullAccess = 1) {
  UValue cell{};
  cell.pStr = const_cast<char*>(text.c_str());
  ValBuffer buffer{vtString, 1, &cell};
  return zoPropSetVal(prop, &buffer, index, 1, nullptr, 0, fullAccess);
}

inline int getInt(HOBJ prop, int index = 0) {
  UValue cell{};
  ValBuffer buffer{vtInt, 1, &cell};
  EXPECT_EQ(zoPropGetVal(prop, &buffer, index, 0), 0);
  return cell.intVal;
}

inline std::string getText(HOBJ prop, int index = 0) {
  UValue cell{};
  ValBuffer buffer{vtString, 1, &cell};
  if (zoPropGetVal(prop, &buffer, index, 0) != 0 || !cell.pStr) return "<unreadable>";
  return cell.pStr;
}

inline int valCount(HOBJ prop) {
  UParam out{};
  EXPECT_EQ(zoCompGetParam(prop, cpValCount, nullptr, 0, &out, 1, 0), 0);
  return out.value.intVal;
}

// Slot handles of the live entries of a list (own or slot handle); small lists only.
inline std::vector<HOBJ> entries(HLIST list) {
  std::vector<HOBJ> found;
  const auto id = static_cast<uint32_t>(list) & 0xFFFF0000u;
  for (uint32_t i = 0; i < 256; ++i) {
    UParam out{};
    const HOBJ slot = static_cast<HOBJ>(id | i);
    if (zoCompGetParam(slot, cpName, nullptr, 0, &out, 1, 0) == 0) found.push_back(slot);
  }
  return found;
}

inline std::string nameOf(HOBJ handle) {
  UParam out{};
  if (zoCompGetParam(handle, cpName, nullptr, 0, &out, 1, 0) != 0 || !out.value.pStr) return {};
  return out.value.pStr;
}

// Depth-first search by name below a list; INVALID_ID when absent.
inline HOBJ find(HLIST list, const std::string& name) {
  for (const HOBJ slot : entries(list)) {
    if (nameOf(slot) == name) return slot;
    UParam type{};
    if (zoCompGetParam(slot, cpType, nullptr, 0, &type, 1, 0) != 0 || !(type.value.intVal & ctList)) continue;
    UParam content{};
    if (zoCompGetParam(slot, cpContentList, nullptr, 0, &content, 1, 0) != 0) continue;
    const HOBJ inner = find(content.value.hObj, name);
    if (inner != INVALID_ID) return inner;
  }
  return INVALID_ID;
}

// The descriptor is set through the list's slot handle, so the list is first placed in a holder list.
inline void setContentDescriptor(HLIST list, const char* text) {
  static const HLIST holder = newList("Holder");
  HOBJ slot = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(zoPropListRegisterList(holder, list, &slot, 0), 0);
  UParam in{};
  in.type = ptString;
  in.value.pStr = const_cast<char*>(text);
  ASSERT_EQ(zoCompSetParam(slot, cpContentDescriptor, &in, 1, 1), 0);
}

inline std::string lastErrorText() {
  int code = 0;
  char text[8192] = {};
  unsigned size = sizeof(text);
  objmodelGetLastError(&code, text, &size);
  return text;
}

// Runs body in a forked child; its return value is the child's exit code (0: all checks held).
inline int runInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The test program's own directory below the temporary directory, removed when the program ends.
inline const std::filesystem::path& programDir() {
  struct Dir {
    std::filesystem::path path =
        std::filesystem::path(testing::TempDir()) / ("zo_settings_" + std::to_string(getpid()));
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Dir dir;
  return dir.path;
}

// A fresh directory below the program's directory.
inline std::filesystem::path freshDir(const std::string& name) {
  auto dir = programDir() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace settings_test
