// features.xml as the libraries read it from $ZOORVANT_DUZUDAV_FEATURES_FILE_DIR: a list "Features" with
// a section of its own for a library, written into a directory of the test's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "objmodel/objmodel.h"

namespace zotest {

class FeaturesFile {
 public:
  explicit FeaturesFile(const char* section) {
    EXPECT_EQ(zoPropListCreate(&m_root, "Features", 0, cfReadAccess | cfWriteAccess, 0), 0);
    EXPECT_EQ(zoPropListCreate(&m_section, section, 0, cfReadAccess | cfWriteAccess, 0), 0) << section;
    int slot = OBJMODEL_REGISTER_APPEND;
    EXPECT_EQ(zoPropListRegisterList(m_root, m_section, &slot, 1), 0) << section;
  }
  ~FeaturesFile() {
    if (m_root != -1) zoPropListDelete(m_root, 1);
  }
  FeaturesFile(const FeaturesFile&) = delete;
  FeaturesFile& operator=(const FeaturesFile&) = delete;

  // The library's section, for entries of other kinds.
  HLIST section() const { return m_section; }

  // An integer entry of the section.
  void addInt(const char* name, int value) {
    HOBJ h = OBJMODEL_REGISTER_APPEND;
    ASSERT_EQ(zoPropListRegisterProp(m_section, name, vtInt, 1, cfReadAccess | cfWriteAccess, "", &h, 0), 0) << name;
    UValue v{};
    v.intVal = value;
    const ValBuffer buffer{vtInt, 1, &v};
    ASSERT_EQ(zoPropSetVal(h, &buffer, 0, smPlain, nullptr, 0, 0), 0) << name;
  }

  // dir/features.xml, dir made when missing.
  void write(const std::filesystem::path& dir, int storageFlags = sfFile | sfIncludeReadOnly) const {
    std::filesystem::create_directories(dir);
    ASSERT_EQ(zoPropListExport(m_root, (dir / "features.xml").c_str(), storageFlags, 0, 0), 0) << dir;
  }

 private:
  HLIST m_root = -1;
  HLIST m_section = -1;
};

// dir/features.xml with the section of these integer entries.
inline void writeFeaturesFile(const std::filesystem::path& dir, const char* section,
                              const std::vector<std::pair<const char*, int>>& entries) {
  FeaturesFile file(section);
  for (const auto& [name, value] : entries) {
    ASSERT_NO_FATAL_FAILURE(file.addInt(name, value));
  }
  file.write(dir);
}

}  // namespace zotest
