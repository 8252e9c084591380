// The camera core binding: the library table, the refusal of a core without a version or an entry
// point, the private folder and the copy compared with its source.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "firmware_lib_access.h"

namespace {

// Checks, against real files and folders, how a camera family code leads to a library row, how
// library names and paths are built, which cores the binding refuses, and how a core is copied
// into a private folder. The binding and copy tests read prebuilt libraries below the directory
// named by ZO_TEST_OUTPUT_DIR, which must be set before they run. The tests share no objects, and
// those that write do so in temporary folders of their own.
std::string OutputDir() { return std::getenv("ZO_TEST_OUTPUT_DIR"); }

TEST(FirmwareLibraryBinding, FamilyCodeChoosesTheRow) {
  struct Case {
    int32_t family;
    const char* name;
    bool row;
  };
  // Codes 1 and 4 give names that have a row. Codes 2 and -1 both give the name ending in ".?",
  // for which the lookup returns null.
  for (const Case& c : {Case{1, "KTR_DQ-RL.B", true}, Case{4, "KTR_DQ-RL.T", true}, Case{2, "KTR_DQ-RL.?", false},
                        Case{-1, "KTR_DQ-RL.?", false}}) {
    EXPECT_EQ(LibraryBaseNameOfFamily(c.family), c.name);
    const FirmwareLibraryRow* row = FindFirmwareLibraryRow(c.name);
    EXPECT_EQ(row != nullptr, c.row) << c.name;
    if (row) {
      EXPECT_EQ(row->familyCode, static_cast<uint32_t>(c.family));
    }
  }
}

TEST(FirmwareLibraryBinding, LibraryNamesAndPaths) {
  EXPECT_EQ(AppendLibraryExtension("KTR_DQ-RL.T"), "libKTR_DQ-RL.T.so");
  // A ".dll" ending is replaced, not kept in front of ".so".
  EXPECT_EQ(AppendLibraryExtension("KTR_DQ-RL.T.dll"), "libKTR_DQ-RL.T.so");
  // Empty stays empty: adding the slash would turn "no directory" into the root directory.
  EXPECT_EQ(NormaliseDirectory(""), "");
  EXPECT_EQ(NormaliseDirectory("/a/b"), "/a/b/");
  EXPECT_EQ(NormaliseDirectory("/a/b/"), "/a/b/");
  EXPECT_EQ(JoinLibraryPath("/opt/kit", "KTR_DQ-RL.B3"), "/opt/kit/libKTR_DQ-RL.B3.so");
  // Only the producer's own directory counts: a core elsewhere on the library path is not found.
  EXPECT_FALSE(FindLibraryInSearchPath("KTR_DQ-RL.nowhere", true));
  // Below a folder of this run: a fixed name would meet another run's on a shared machine.
  std::string pattern = (std::filesystem::temp_directory_path() / "zo_binding_names_XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so from here on pattern holds the path of the
  // folder it made.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = std::filesystem::path(pattern) / "made";
  EXPECT_TRUE(CreateDirectoryIfMissing(folder.string()));
  EXPECT_TRUE(CreateDirectoryIfMissing(folder.string())) << "an existing directory is fine";
  // Compared for equality, so one extra bit for group or others fails as surely as a missing owner
  // bit.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(pattern);
}

TEST(FirmwareLibraryBinding, RefusesACoreWithoutVersionOrEntryPoint) {
  const FirmwareLibraryRow& row = FirmwareLibraryTable[1];
  try {
    FirmwareLibAccess core(row, OutputDir() + "/pcie_fake_core_unversioned/libfake_core.so");
    FAIL() << "a core without a version note was bound";
  } catch (const zo::ENewerFirmwareRequired& e) {
    EXPECT_EQ(e.code(), -2133);
    EXPECT_EQ(e.message(), "A newer version of libfake_core.so is required to work with this version of the device manager.");
  }
  try {
    FirmwareLibAccess core(row, OutputDir() + "/pcie_fake_core_no_chunk/libfake_core.so");
    FAIL() << "a core without ConstructInfoChunk was bound";
  } catch (const zo::EExportedSymbolNotFound& e) {
    EXPECT_NE(e.message().find("ConstructInfoChunk"), std::string::npos) << e.message();
  }
  // The counterpart to both refusals: the same row binds a complete core, so the row itself did
  // not cause them.
  FirmwareLibAccess core(row, OutputDir() + "/libKTR_DQ-RL.T.so");
  EXPECT_NE(core.ConstructInfoChunk, nullptr);
  EXPECT_FALSE(IsFileVersionBelow(core.Version(), row.minimumVersion));
}

TEST(FirmwareLibraryBinding, PrivateFolderAndVerifiedCopy) {
  namespace fs = std::filesystem;
  const fs::path data = fs::temp_directory_path() / ("pcie_binding_" + std::to_string(getpid()));
  fs::create_directories(data);
  // Set before the call below, whose result is expected under this directory.
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", data.c_str(), 1);
  std::string problem;
  const std::string folder = CreateFWDataFolder(&problem);
  ASSERT_EQ(folder, (data / "KTR_DQ-RL_Data").string()) << problem;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string source = OutputDir() + "/libKTR_DQ-RL.T.so", copy = folder + "/libKTR_DQ-RL.T0.so";
  ASSERT_TRUE(CopyFileContents(source, copy, &problem)) << problem;
  EXPECT_TRUE(FilesHaveSameContents(source, copy));
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  // The mask 0077 keeps just the group and other bits; the owner's bits are left open.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "only the user reads the copy";
  { std::ofstream(copy, std::ios::app) << "x"; }
  // The temporary stream above is closed at the end of its statement, so the extra byte is on disk
  // before this comparison.
  EXPECT_FALSE(FilesHaveSameContents(source, copy));
  EXPECT_FALSE(CopyFileContents(folder + "/missing.so", copy, &problem));

  // A folder others may write is not used.
  chmod(folder.c_str(), 0777);
  // The folder already exists here, so its mode is checked on reuse too; refusal is an empty path
  // with the reason in problem.
  EXPECT_TRUE(CreateFWDataFolder(&problem).empty());
  EXPECT_NE(problem.find("writable by others"), std::string::npos) << problem;
  // The environment belongs to the whole process, so later tests would otherwise inherit a
  // directory that is removed next.
  unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
  fs::remove_all(data);
}

}  // namespace
