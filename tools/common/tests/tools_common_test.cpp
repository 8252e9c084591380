// The producer search of the network tools: the search-path syntax, and loading from given places only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tools_common/producer_loading.h"

namespace {
using zotools::SplitProducerSearchPath;

TEST(ProducerSearchPath, SplitsAtSemicolonsWithBackslashEscapes) {
  struct Case {
    const char* value;
    std::vector<wxString> entries;
  } cases[] = {
      {"/a;/b", {"/a", "/b"}},
      {"/a\\;b;/c", {"/a;b", "/c"}},         // "\;" stays in the entry
      {"/a\\\\;/c", {"/a\\", "/c"}},         // "\\" is one backslash, then the split
      {"/a\\x;;", {"/a\\x", "", ""}},       // other backslashes stay, empty entries too
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitProducerSearchPath(c.value), c.entries) << c.value;
}

std::string OutputDirectory() {
  const char* dir = std::getenv("ZO_TEST_OUTPUT_DIR");
  return dir ? dir : std::filesystem::current_path().string();
}

TEST(ProducerLoading, LoadsOnlyFromTheGivenAbsoluteLocations) {
  const wxString missing = "Could not connect to 'camtransport.cti'. Check your installation.\n\n";
  wxDynamicLibrary library;
  // A bare or relative name would go through the system's library search: never tried.
  EXPECT_EQ(zotools::LoadProducerLibraryFrom(library, {"camtransport.cti", "out", ""}), missing);
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(zotools::LoadProducerLibraryFrom(library, {"/nonexistent", OutputDirectory()}), wxString());
  EXPECT_TRUE(library.IsLoaded());
  EXPECT_TRUE(library.HasSymbol("TLIZO_InstallDriver"));
  wxDynamicLibrary file;
  EXPECT_EQ(zotools::LoadProducerLibraryFrom(file, {OutputDirectory() + "/camtransport.cti"}), wxString());
  EXPECT_TRUE(file.IsLoaded());
  // The producer stays loaded for the process, as in the tools.
  library.Detach();
  file.Detach();
}

TEST(ProducerLoading, SearchesTheGenTLPathThenTheBareName) {
  wxDynamicLibrary library;
  setenv("GENICAM_GENTL64_PATH", ("/nonexistent;" + OutputDirectory()).c_str(), 1);
  EXPECT_EQ(zotools::LoadProducerLibrary(library), wxString());
  EXPECT_TRUE(library.IsLoaded());
  library.Detach();
  unsetenv("GENICAM_GENTL64_PATH");
}
}  // namespace
