// Tests of the ZIP reader on archives written by python3's zipfile.
#include "support/zip_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test gets an empty scratch directory, has python3 write an archive into it, then opens the
// result with zo::ZipArchive and checks the entries, sizes and failure reports it gives. The
// directory name carries the process id, so test processes running side by side stay apart, while
// tests within one process reuse the name after TearDown has removed it. Archive building reports
// failure as an empty path, and an archive opened on that path is not open. Output arguments often
// start with stale values, so a check passes only if the reader really wrote them.
class ZipArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("zo_zip_" + std::to_string(getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Runs a python3 zipfile script with the archive path as Z.
  std::string makeArchive(const std::string& name, const std::string& script) {
    const std::string path = (m_dir / name).string();
    const std::string py = m_dir / (name + ".py");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before python3 runs it.
    std::ofstream(py) << "import zipfile\nZ = r'" << path << "'\n" << script << "\n";
    if (std::system(("python3 '" + py + "'").c_str()) != 0) return {};
    return path;
  }

  // Covers the cases the tests need: an uncompressed entry (a bare ZipInfo defaults to stored),
  // two deflated ones and an empty one. The binary entry holds 256 * 40 = 10240 bytes.
  std::string standardArchive() {
    return makeArchive("std.zip",
                       "with zipfile.ZipFile(Z, 'w') as z:\n"
                       "  z.writestr(zipfile.ZipInfo('stored.txt'), 'hello stored')\n"
                       "  z.writestr('packageDescription.xml', '<p>' + 'x' * 5000 + '</p>',"
                       " compress_type=zipfile.ZIP_DEFLATED)\n"
                       "  z.writestr('dir/empty.bin', b'')\n"
                       "  z.writestr('firmware.bin', bytes(range(256)) * 40, compress_type=zipfile.ZIP_DEFLATED)\n");
  }

  fs::path m_dir;
};

TEST_F(ZipArchiveTest, ListsEntriesInArchiveOrder) {
  const auto path = standardArchive();
  ASSERT_FALSE(path.empty()) << "python3 zipfile failed";
  zo::ZipArchive zip(path);
  ASSERT_TRUE(zip.isOpen());
  EXPECT_EQ(zip.entryNames(),
            (std::vector<std::string>{"stored.txt", "packageDescription.xml", "dir/empty.bin", "firmware.bin"}));
  EXPECT_EQ(zip.entrySize("firmware.bin"), 10240u);
}

TEST_F(ZipArchiveTest, ReadsStoredAndDeflatedEntries) {
  zo::ZipArchive zip(standardArchive());
  std::string text;
  ASSERT_TRUE(zip.readEntryToString("stored.txt", text));
  EXPECT_EQ(text, "hello stored");
  ASSERT_TRUE(zip.readEntryToString("packageDescription.xml", text));
  EXPECT_EQ(text, "<p>" + std::string(5000, 'x') + "</p>");

  zo::ZipEntryBuffer buffer;
  size_t bytesRead = 1;
  ASSERT_TRUE(zip.readEntry("firmware.bin", buffer, &bytesRead));
  EXPECT_EQ(bytesRead, 10240u);
  ASSERT_EQ(buffer.size, 10240u);
  // The content is 0 to 255 repeated, so byte i is i modulo 256; byte 300, for example, must be
  // 44.
  for (size_t i = 0; i < buffer.size; ++i) ASSERT_EQ(buffer.data[i], uint8_t(i % 256)) << i;
}

TEST_F(ZipArchiveTest, KeepsBufferOfMatchingSize) {
  zo::ZipArchive zip(standardArchive());
  zo::ZipEntryBuffer buffer;
  // 12 is the length of "hello stored", so the buffer already fits and the reader must fill the
  // same array instead of replacing it.
  buffer.size = 12;
  buffer.data.reset(new uint8_t[12]);
  const uint8_t* array = buffer.data.get();
  ASSERT_TRUE(zip.readEntry("stored.txt", buffer));
  EXPECT_EQ(buffer.data.get(), array);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data.get()), 12), "hello stored");
}

TEST_F(ZipArchiveTest, EmptyEntryReadsAsEmpty) {
  zo::ZipArchive zip(standardArchive());
  zo::ZipEntryBuffer buffer;
  // The old three-byte array has to go: an empty entry is a success that leaves size 0 and a null
  // pointer.
  buffer.size = 3;
  buffer.data.reset(new uint8_t[3]);
  size_t bytesRead = 7;
  EXPECT_TRUE(zip.readEntry("dir/empty.bin", buffer, &bytesRead));
  EXPECT_EQ(bytesRead, 0u);
  EXPECT_EQ(buffer.size, 0u);
  EXPECT_EQ(buffer.data, nullptr);
  std::string text = "old";
  EXPECT_TRUE(zip.readEntryToString("dir/empty.bin", text));
  EXPECT_EQ(text, "");
}

TEST_F(ZipArchiveTest, MissingEntryFails) {
  zo::ZipArchive zip(standardArchive());
  zo::ZipEntryBuffer buffer;
  size_t bytesRead = 9;
  EXPECT_FALSE(zip.readEntry("nothere.bin", buffer, &bytesRead));
  EXPECT_EQ(bytesRead, 0u);
  std::string text = "old";
  // Names match by exact case, so this is a missing entry although stored.txt exists. The failed
  // read must still clear the old text.
  EXPECT_FALSE(zip.readEntryToString("STORED.TXT", text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(zip.entrySize("nothere.bin"), 0u);
}

TEST_F(ZipArchiveTest, EmptyArchiveHasNoEntries) {
  // Closing without writing an entry leaves a valid archive with only its end record, so it must
  // open, unlike the sources in the next test.
  const auto path = makeArchive("empty.zip", "zipfile.ZipFile(Z, 'w').close()");
  ASSERT_FALSE(path.empty());
  zo::ZipArchive zip(path);
  EXPECT_TRUE(zip.isOpen());
  EXPECT_TRUE(zip.entryNames().empty());
  std::string text;
  EXPECT_FALSE(zip.readEntryToString("a", text));
}

TEST_F(ZipArchiveTest, UnopenableSourcesReadNothing) {
  const std::string garbage = (m_dir / "garbage.zip").string();
  std::ofstream(garbage) << "this is no zip archive at all";
  for (const std::string& path : {std::string(), (m_dir / "missing.zip").string(), garbage}) {
    zo::ZipArchive zip(path);
    EXPECT_FALSE(zip.isOpen()) << path;
    EXPECT_TRUE(zip.entryNames().empty()) << path;
    zo::ZipEntryBuffer buffer;
    EXPECT_FALSE(zip.readEntry("stored.txt", buffer)) << path;
  }
  // An empty path leaves the error code at 0, while a file that is not an archive must give a
  // nonzero one.
  EXPECT_EQ(zo::ZipArchive("").openError(), 0);
  EXPECT_NE(zo::ZipArchive(garbage).openError(), 0);
}

TEST_F(ZipArchiveTest, CorruptEntryDataFailsAndReportsBytesRead) {
  const auto path = standardArchive();
  ASSERT_FALSE(path.empty());
  // Damage the deflated data of firmware.bin: libzip then fails the read or its CRC check.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The first match is the name in the entry's local header, because the central directory comes
  // after all entry data.
  const size_t at = bytes.find("firmware.bin");
  ASSERT_NE(at, std::string::npos);
  // The name is 12 bytes long and the data follows it, so this inverts data bytes 10 to 59 and
  // leaves the headers intact. The archive therefore still opens and only reading this entry
  // fails.
  for (size_t i = at + 12 + 10; i < at + 12 + 60; ++i) bytes[i] = char(~bytes[i]);
  // A file stream needs a seek between reading and writing; this one also makes the write replace
  // the file from its start.
  f.seekp(0);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  f.close();
  zo::ZipArchive zip(path);
  ASSERT_TRUE(zip.isOpen());
  zo::ZipEntryBuffer buffer;
  // Starts above the entry's 10240 bytes, so a count the reader never set would fail the check
  // below.
  size_t bytesRead = 12345678;
  EXPECT_FALSE(zip.readEntry("firmware.bin", buffer, &bytesRead));
  EXPECT_LT(bytesRead, 10240u);
  std::string text;
  EXPECT_TRUE(zip.readEntryToString("stored.txt", text)) << "an intact entry stays readable";
}

TEST_F(ZipArchiveTest, TruncatedArchiveDoesNotOpen) {
  const auto path = standardArchive();
  ASSERT_FALSE(path.empty());
  // The end record takes 22 bytes here, so cutting 30 removes it and the last 8 bytes of the
  // central directory.
  fs::resize_file(path, fs::file_size(path) - 30);
  zo::ZipArchive zip(path);
  EXPECT_FALSE(zip.isOpen());
  EXPECT_TRUE(zip.entryNames().empty());
}

// The script patches the uncompressed size in both the central header (offset 24) and the local
// one (offset 22, the entry being first in the file), so the two agree on 3 << 30 = 3221225472
// bytes. The compressed size stays 4.
TEST_F(ZipArchiveTest, ForgedEntrySizeIsRefused) {
  // A stored entry whose central directory claims 3 GiB in an archive of a few hundred bytes.
  const auto path = makeArchive("forged.zip",
                                "import struct\n"
                                "with zipfile.ZipFile(Z, 'w') as z:\n"
                                "  z.writestr('big.bin', b'abcd')\n"
                                "b = bytearray(open(Z, 'rb').read())\n"
                                "c = b.rfind(b'PK\\x01\\x02')\n"
                                "struct.pack_into('<I', b, c + 24, 3 << 30)\n"
                                "l = 0\n"
                                "struct.pack_into('<I', b, l + 22, 3 << 30)\n"
                                "open(Z, 'wb').write(b)\n");
  ASSERT_FALSE(path.empty());
  zo::ZipArchive zip(path);
  if (!zip.isOpen()) GTEST_SKIP() << "libzip refuses the forged archive at open already";
  zo::ZipEntryBuffer buffer;
  size_t bytesRead = 5;
  EXPECT_FALSE(zip.readEntry("big.bin", buffer, &bytesRead));
  EXPECT_EQ(bytesRead, 0u);
  // A null pointer shows that no array of the claimed size was left in the buffer.
  EXPECT_EQ(buffer.data, nullptr);
  std::string text;
  EXPECT_FALSE(zip.readEntryToString("big.bin", text));
}

}  // namespace
