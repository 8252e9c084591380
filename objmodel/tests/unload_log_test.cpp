// The object model's log writer ends when the library is unloaded at a normal process end, so that an XML
// log gets its closing tag.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "objmodel/objmodel.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kChildMarker[] = "ZO_UNLOAD_LOG_CHILD";

// Runs in a process of its own (the writer reads its flags when the library loads): leaves a list alive
// and ends normally.
TEST(UnloadLogChild, LeavesAListAndEnds) {
  if (!std::getenv(kChildMarker)) GTEST_SKIP() << "runs in the child of UnloadLog tests only";
  HOBJ list = -1;
  ASSERT_EQ(zoPropListCreate(&list, "LeftAlive", 0, cfReadAccess, 0), 0);
}

std::string ReadFile(const fs::path& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

TEST(UnloadLog, AnXmlLogIsCompleteAfterANormalEnd) {
  std::string pattern = (fs::temp_directory_path() / "objmodel_unload_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "Logs");
  std::ofstream(dir / "Logs" / "zoDebugFlags.zod")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DebugWriterList>\n"
         "  <DebugWriter name=\"objmodel\" flags=\"111110\" outputmask=\"100\" outputfile=\"STDLOGDIR/objmodel\" "
         "fileFormat=\"xml\"/>\n</DebugWriterList>\n";
  const pid_t child = fork();
  if (child == 0) {
    setenv("ZOORVANT_DUZUDAV_DATA_DIR", dir.c_str(), 1);
    setenv(kChildMarker, "1", 1);
    execl("/proc/self/exe", "unload_log_child", "--gtest_filter=UnloadLogChild.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  fs::path log;
  for (const auto& entry : fs::directory_iterator(dir / "Logs"))
    if (entry.path().extension() == ".xml") log = entry.path();
  ASSERT_FALSE(log.empty()) << "no XML log was written";
  const std::string text = ReadFile(log);
  const size_t end = text.find_last_not_of(" \r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(text[end], '>') << text;
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("xmllint --noout '" + log.string() + "'").c_str()), 0) << text;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
