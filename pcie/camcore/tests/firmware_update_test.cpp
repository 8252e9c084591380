// The firmware update through pcikmd and the simulated flash: image checks before any erase,
// the two-step write, the record's notes, and a process killed during the update.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camcore/firmware_update.h"
#include "camcore/flash_hash.h"
#include "camcore/osutils.h"
#include "core_log_capture.h"
#include "flash_fixture.h"

namespace {

using flashtest::FlashFixture;

// The firmware partition is 0x400000 bytes long and so ends at 0x600000, below the user sets. An
// update must leave the golden image at address 0 alone.
constexpr uint32_t kFirmware = 0x200000;
constexpr uint32_t kUserSets = 0x640000;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
  // same bytes in every run.
  std::mt19937 random(seed);
  for (auto& b : v) b = static_cast<uint8_t>(random());
  return v;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
  // Stores the value little-endian, lowest byte first. The vector is not grown, so at + 4 must lie
  // within it.
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Builds a valid update file: the magic, then at 8 the header size, at 12 the image size and at 16
// the CRC of the image alone, followed by the image. Tests for bad files start from this result
// and damage one thing, so that each refusal has a single cause.
std::vector<uint8_t> ImageFile(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> file(FIRMWARE_IMAGE_HEADER_BYTES, 0);
  memcpy(file.data(), FIRMWARE_IMAGE_MAGIC, sizeof(FIRMWARE_IMAGE_MAGIC));
  Put32(file, 8, FIRMWARE_IMAGE_HEADER_BYTES);
  Put32(file, 12, static_cast<uint32_t>(image.size()));
  Put32(file, 16, crc_32(image.data(), image.size()));
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  // The stream is a temporary and closes at the end of this statement, so the bytes are in the
  // file before its path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

class FirmwareUpdate : public FlashFixture {
 protected:
  void SetUp() override {
    FlashFixture::SetUp();
    ASSERT_EQ(Attach(), 0);
    flash->Fill(0, m_golden);
    flash->Fill(kFirmware, m_old);
    // A recognisable filler that tells whether an update dropped the user sets: 0xFF afterwards
    // means erased, 0x11 means untouched.
    flash->Fill(kUserSets, std::vector<uint8_t>(64, 0x11));
    flash->ClearCommands();
  }
  void TearDown() override {
    for (auto& p : m_files) std::remove(p.c_str());
    FlashFixture::TearDown();
  }
  std::string File(const std::vector<uint8_t>& bytes) {
    // The process id keeps parallel test runs apart, the running index keeps the files of one test
    // apart. TearDown removes each of them.
    m_files.push_back(WriteFile("zo_fw_" + std::to_string(getpid()) + "_" + std::to_string(m_files.size()), bytes));
    return m_files.back();
  }
  const std::vector<uint8_t> m_golden = Pattern(0x1000, 1);
  const std::vector<uint8_t> m_old = Pattern(0x18000, 2);
  std::vector<std::string> m_files;
};

TEST_F(FirmwareUpdate, WritesTheImageStartLastAndNotesItsCrc) {
  const std::vector<uint8_t> image = Pattern(0x1A345, 3);
  // A value the update does not set itself; the log of 13 and then 4 shows that the LED state from
  // before is put back at the end.
  flashtest::LedNow() = 4;
  testing::internal::CaptureStdout();
  ASSERT_EQ(UpdateFirmware(File(ImageFile(image)).c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(flash->Contents(kFirmware, image.size()), image);
  EXPECT_EQ(flash->Contents(kFirmware + image.size(), 0x100), std::vector<uint8_t>(0x100, 0xFF)) << "old tail erased";
  EXPECT_EQ(flash->Contents(0, m_golden.size()), m_golden);
  EXPECT_EQ(flash->Contents(kUserSets, 64), std::vector<uint8_t>(64, 0xFF)) << "user sets dropped";

  // Everything past the first 64 KiB was programmed before the first page of the image.
  const auto programs = CommandsWith(0x02);
  ASSERT_FALSE(programs.empty());
  // Bytes 1 to 3 of a page program command hold the flash address, highest byte first.
  const uint32_t first = static_cast<uint32_t>(programs.front()[1] << 16 | programs.front()[2] << 8 | programs.front()[3]);
  EXPECT_EQ(first, kFirmware + FIRMWARE_FIRST_STEP_OFFSET);
  size_t startPage = 0;
  for (size_t i = 0; i < programs.size(); ++i)
    if ((programs[i][1] << 16 | programs[i][2] << 8 | programs[i][3]) == static_cast<int>(kFirmware)) startPage = i;
  // A page is 256 bytes, so 64 KiB are 256 pages. The 0x1A345 bytes make 420 pages, 164 of them
  // past the first 64 KiB, which puts the start of the image at index 164 = 420 - 256.
  EXPECT_EQ(startPage, programs.size() - 256) << "the first 64 KiB are the last 256 pages";

  uint32_t packed = 0;
  const char* buildDate = nullptr;
  GetFirmwareVersion(&buildDate, &packed);
  // Version and build date in the note come from the running core, not from the image file; only
  // the CRC describes the image.
  EXPECT_EQ(flashtest::TheRecord().note.version, packed);
  EXPECT_EQ(flashtest::TheRecord().note.buildDate, TimeStampToSeconds(buildDate));
  EXPECT_EQ(flashtest::TheRecord().note.imageCrc, crc_32(image.data(), image.size())) << "the CRC of what was written";
  EXPECT_EQ(flashtest::LedLog(), (std::vector<int>{13, 4}));
  uint32_t crc = 0;
  EXPECT_EQ(CalculateCRCofBitstream(m_files.back().c_str(), &crc), 0);
  EXPECT_EQ(crc, flashtest::TheRecord().note.imageCrc);
}

// Without a file the core writes the FPGA image it carries, notes its CRC, and that CRC is the one
// CalculateCRCofBitstream gives; the image's header carries the core's version.
TEST_F(FirmwareUpdate, WithoutAFileTheEmbeddedImageIsWritten) {
  const fpga_image::Image own = EmbeddedFirmwareImage();
  // Only the bitstream goes to the flash. The header around it serves the checks and is not part
  // of the comparison.
  const std::vector<uint8_t> bitstream(own.bitstream(), own.bitstream() + own.bitstreamBytes());
  ASSERT_GT(bitstream.size(), FIRMWARE_FIRST_STEP_OFFSET) << "written in two steps";
  ASSERT_EQ(UpdateFirmware(nullptr), 0);
  EXPECT_EQ(flash->Contents(kFirmware, static_cast<uint32_t>(bitstream.size())), bitstream);
  EXPECT_EQ(flashtest::TheRecord().note.imageCrc, crc_32(bitstream.data(), bitstream.size()));
  uint32_t crc = 0;
  EXPECT_EQ(CalculateCRCofBitstream(nullptr, &crc), 0);
  EXPECT_EQ(crc, flashtest::TheRecord().note.imageCrc);
  EXPECT_EQ(own.crc(), crc);
  uint32_t packed = 0;
  GetFirmwareVersion(nullptr, &packed);
  EXPECT_EQ(own.packedVersion(), packed);
  EXPECT_EQ(flashtest::TheRecord().note.version, packed);
}

TEST_F(FirmwareUpdate, RefusesBadImagesBeforeAnyErase) {
  const std::vector<uint8_t> image = Pattern(0x12000, 4);
  std::vector<uint8_t> badMagic = ImageFile(image);
  badMagic[2] = 'X';
  std::vector<uint8_t> badCrc = ImageFile(image);
  // The damaged byte lies beyond the first 64 KiB and the header stays intact, so this is caught
  // only if the CRC is taken over the whole image before the first step.
  badCrc[FIRMWARE_IMAGE_HEADER_BYTES + 0x11000] ^= 1;
  std::vector<uint8_t> truncated = ImageFile(image);
  truncated.pop_back();
  std::vector<uint8_t> longer = ImageFile(image);
  longer.push_back(0);
  std::vector<uint8_t> shorterThanHeader = ImageFile(image);
  // Cuts the file to 20 bytes: the magic, both sizes and the CRC are still there, but the header
  // is incomplete.
  shorterThanHeader.erase(shorterThanHeader.begin() + 20, shorterThanHeader.end());
  std::vector<uint8_t> empty = ImageFile({});
  // One byte more than the 0x400000 of the partition, with a correct header and CRC, so that size
  // is the sole reason to refuse it.
  const std::vector<uint8_t> tooLarge = ImageFile(std::vector<uint8_t>(0x400001, 0));
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"no such file", "/nonexistent/zo_image.bin"}, {"empty path", ""},
      {"bad magic", File(badMagic)},                 {"CRC mismatch", File(badCrc)},
      {"truncated", File(truncated)},                {"trailing bytes", File(longer)},
      {"shorter than its header", File(shorterThanHeader)}, {"no image", File(empty)},
      {"larger than the partition", File(tooLarge)},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(UpdateFirmware(c.path.c_str()), GENCP_ERROR) << c.what;
    // The text is dropped, but it has to be fetched: GoogleTest allows one stderr capture at a
    // time, and the next round starts another.
    testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(UpdateToProductionFirmware(nullptr), GENCP_ERROR)
      << "the production image comes only from its file";
  testing::internal::GetCapturedStderr();
  // The update is noted in the record before the erase. If that fails it must stop there, or the
  // record would go on naming an image that is gone.
  flashtest::RecordWritesFail() = true;  // a good image, but the update could not be noted
  EXPECT_EQ(UpdateFirmware(File(ImageFile(image)).c_str()), GENCP_ERROR);
  flashtest::RecordWritesFail() = false;
  // 0xD8 is the block erase command and 0x02 the page program. SetUp emptied the log, so this one
  // check covers all the refusals above.
  EXPECT_TRUE(CommandsWith(0xD8).empty() && CommandsWith(0x02).empty()) << "nothing erased or written";
  EXPECT_EQ(flash->Contents(kFirmware, m_old.size()), m_old);
  EXPECT_EQ(flashtest::TheRecord().note.imageCrc, 0x12345678u) << "the record is untouched";
}

TEST_F(FirmwareUpdate, OnlyTheFirmwarePartitionType) {
  const std::string path = File(ImageFile(Pattern(0x100, 5)));
  for (int type : {0, 2, -1}) EXPECT_EQ(UpdateFirmwarePartition(type, FIRMWARE_SOURCE_IMAGE, path.c_str()), GENCP_ERROR);
  EXPECT_TRUE(flash->Commands().empty());
}

TEST_F(FirmwareUpdate, SmallImageInOneStep) {
  const std::vector<uint8_t> image = Pattern(300, 6);
  ASSERT_EQ(UpdateToProductionFirmware(File(ImageFile(image)).c_str()), 0);
  EXPECT_EQ(flash->Contents(kFirmware, 300), image);
  // 300 bytes need two pages, 256 + 44, and being shorter than 64 KiB the image has no separate
  // second step.
  EXPECT_EQ(CommandsWith(0x02).size(), 2u);
}

TEST_F(FirmwareUpdate, GoldenImageLeavesThePartitionErased) {
  // The log is shared by the whole process, so its length is kept and only the text added after
  // this point is searched.
  const size_t logged = pcietest::CoreLog().size();
  testing::internal::CaptureStdout();
  // This path erases the partition and writes no image, so the error result is the expected
  // outcome here, along with the message and the error LED.
  EXPECT_EQ(UpdateToGoldenImageFirmware(), GENCP_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the core writes to the kit's log";
  EXPECT_NE(pcietest::CoreLog().substr(logged).find("Firmware *NOT* verified! Please try to re-flash the firmware!\n"),
            std::string::npos);
  EXPECT_EQ(flash->Contents(kFirmware, m_old.size()), std::vector<uint8_t>(m_old.size(), 0xFF));
  uint32_t packed = 0;
  GetFirmwareVersion(nullptr, &packed);
  // The marker keeps only the top byte of the packed version, for example 0x01020304 becomes
  // 0x01000000, and pairs it with a fixed date. It stays in the record because no verified image
  // replaced it.
  EXPECT_EQ(flashtest::TheRecord().note.version, packed & 0xFF000000u) << "the in-progress marker";
  EXPECT_EQ(flashtest::TheRecord().note.buildDate, TimeStampToSeconds("Jan 1 2020 00:0:00"));
  EXPECT_EQ(flashtest::LedLog().back(), 14);
  EXPECT_EQ(flash->Contents(0, m_golden.size()), m_golden);
  EXPECT_EQ(flash->Contents(kUserSets, 64), std::vector<uint8_t>(64, 0x11)) << "user sets kept";
}

TEST_F(FirmwareUpdate, VerifyFailureIsReportedWithTheErrorLed) {
  // The stuck byte is at 0x10300 of the image, in the part written first. The verify therefore
  // fails before the first 64 KiB are programmed, and no valid-looking start appears. The image is
  // all zeros so that the stuck bit matters.
  flash->SetStuckBits(kFirmware + 0x10000 + 0x300, 0x01);
  std::vector<uint8_t> image(0x20000, 0x00);
  const size_t logged = pcietest::CoreLog().size();
  EXPECT_EQ(UpdateFirmware(File(ImageFile(image)).c_str()), GENCP_ERROR);
  EXPECT_NE(pcietest::CoreLog().substr(logged).find("Firmware *NOT* verified!"), std::string::npos);
  EXPECT_EQ(flashtest::LedLog().back(), 14);
  EXPECT_EQ(flash->Contents(kFirmware, 0x10000), std::vector<uint8_t>(0x10000, 0xFF)) << "the start stays erased";
}

TEST_F(FirmwareUpdate, WithoutDriverAccessNothingHappens) {
  fpgauio_cleanup();
  // 0xFFFF is the device number 65535 that the message checked below names.
  g_devIndex = 0xFFFF;
  testing::internal::CaptureStderr();
  EXPECT_EQ(UpdateFirmware(File(ImageFile(Pattern(0x100, 7))).c_str()), GENCP_ERROR);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error initializing FPGA access for device 65535.\n"),
            std::string::npos);
  g_devIndex = 0;
  EXPECT_EQ(UpdateFirmware(File(ImageFile(Pattern(0x100, 7))).c_str()), 0) << "the driver is opened for the update";
  EXPECT_EQ(device_is_open(), 0) << "and closed again";
  EXPECT_EQ(flash->Contents(kFirmware, 0x100), Pattern(0x100, 7));
}

TEST(FirmwareTimeStamp, ParsesBuildStamps) {
  struct tm jan = {};
  jan.tm_year = 120;
  jan.tm_mday = 1;
  // The stamp is taken as local time, so the expected value comes from mktime instead of a
  // constant; -1 leaves the daylight saving decision to the library. tm_year counts from 1900.
  jan.tm_isdst = -1;
  const int64_t midnight = mktime(&jan);
  EXPECT_EQ(TimeStampToSeconds("Jan 1 2020 00:0:00"), midnight);
  EXPECT_EQ(TimeStampToSeconds("Foo 1 2020 00:0:00"), midnight) << "an unknown month is January";
  EXPECT_EQ(TimeStampToSeconds("January 1 2020 00:00:10"), midnight + 10);
  EXPECT_EQ(TimeStampToSeconds("Feb 1 2020 00:00:00") - midnight, 31 * 86400);
  EXPECT_EQ(TimeStampToSeconds("garbage"), -1);
}

// ---- kill -9 during the update, the flash and the record in files ----

const char* Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

// Runs in a child process of KilledUpdate: one update of the flash file from the image file.
TEST_F(FlashFixture, DISABLED_UpdateChild) {
  flashtest::Record record;
  ASSERT_TRUE(flashtest::LoadRecord(Env("ZO_FW_TEST_RECORD"), &record));
  flashtest::TheRecord() = record;
  // From here on changes to the record also go to the file, which is how the parent can judge the
  // record after killing this process. The record must be loaded first.
  flashtest::KeepRecordIn(Env("ZO_FW_TEST_RECORD"));
  ASSERT_EQ(Attach(sim::pcie::SpiFlashChip(), Env("ZO_FW_TEST_FLASH")), 0);
  ASSERT_EQ(UpdateFirmware(Env("ZO_FW_TEST_IMAGE")), 0);
}

class KilledUpdate : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("zo_fw_kill_" + std::to_string(getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  // A fresh flash file: the golden image and the old firmware; the record names the old one.
  void Prepare() {
    {
      // The inner scope ends the parent's use of the flash file before a child is started on it.
      sim::pcie::SpiFlash f(sim::pcie::SpiFlashChip(), Path("flash"));
      ASSERT_TRUE(f.Ready());
      // Erases the first 4 MiB, which covers the golden image and the start of the firmware
      // partition, so nothing of an earlier run's image remains.
      f.Fill(0, std::vector<uint8_t>(0x400000, 0xFF));
      f.Fill(0, m_golden);
      f.Fill(kFirmware, m_old);
    }
    flashtest::Record record;
    record.note.imageCrc = crc_32(m_old.data(), m_old.size());
    std::ofstream(Path("record"), std::ios::binary).write(reinterpret_cast<const char*>(&record), sizeof record);
  }
  std::string Path(const char* name) const { return (m_dir / name).string(); }
  // The child's pid, started on the flash and record files.
  pid_t Start() {
    const pid_t child = fork();
    if (child == 0) {
      // Set after fork, so the variables exist only in the child and are passed on through execl.
      setenv("ZO_FW_TEST_FLASH", Path("flash").c_str(), 1);
      setenv("ZO_FW_TEST_RECORD", Path("record").c_str(), 1);
      setenv("ZO_FW_TEST_IMAGE", Path("image").c_str(), 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // Runs this same test program again, limited to the one disabled test. A fresh process
      // starts with none of the parent's state, and the record's layout is the same on both sides.
      execl("/proc/self/exe", "child", "--gtest_also_run_disabled_tests", "--gtest_filter=FlashFixture.DISABLED_UpdateChild",
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and buffered output copied from
      // the parent.
      _exit(127);
    }
    return child;
  }
  const std::vector<uint8_t> m_golden = Pattern(0x20000, 11);
  const std::vector<uint8_t> m_old = Pattern(0x18000, 12);
  // Longer than 64 KiB, so it is written in two steps, and shorter than the old image.
  const std::vector<uint8_t> m_new = Pattern(0x14000, 13);
  std::filesystem::path m_dir;
};

// The update erases the partition before it writes, so the old image cannot survive it. What it
// keeps: the golden image always; the record names the old image only while that is whole; and
// a start of the new image (its first 64 KiB) is only ever in front of the whole new image.
TEST_F(KilledUpdate, LeavesTheGoldenImageAndNoCompleteLookingPartialImage) {
  WriteFile((m_dir / "image").string(), ImageFile(m_new));
  Prepare();
  const auto begin = std::chrono::steady_clock::now();
  int status = 0;
  // One undisturbed update first: it proves that the child works and gives the time from which the
  // kill delays are scaled. A wait that fails or a child ended by a signal counts as -1.
  ASSERT_EQ(waitpid(Start(), &status, 0) > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  const auto whole = std::chrono::steady_clock::now() - begin;
  std::mt19937 random(58);
  int killedBefore = 0, killedDuring = 0, finished = 0;
  const uint32_t oldCrc = crc_32(m_old.data(), m_old.size());
  const uint32_t newCrc = crc_32(m_new.data(), m_new.size());
  for (int run = 0; run < 50; ++run) {
    Prepare();
    // Between 5 and 100 percent of a whole run, so the kills spread over start-up, erase, both
    // write steps and the end. The seed is fixed, but the measured time still varies.
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(whole) *
                       std::uniform_real_distribution<double>(0.05, 1.0)(random);
    const pid_t child = Start();
    std::this_thread::sleep_for(delay);
    kill(child, SIGKILL);
    // Waits until the child is really gone before its files are opened. A child that had already
    // finished stays a zombie until here, so its pid cannot have passed to another process when
    // kill is called.
    ASSERT_EQ(waitpid(child, &status, 0), child);

    sim::pcie::SpiFlash f(sim::pcie::SpiFlashChip(), Path("flash"));
    flashtest::Record record;
    ASSERT_TRUE(flashtest::LoadRecord(Path("record"), &record)) << "run " << run << ": the record is whole";
    EXPECT_EQ(f.Contents(0, m_golden.size()), m_golden) << "run " << run;
    const std::vector<uint8_t> partition = f.Contents(kFirmware, m_new.size());
    const bool newWhole = partition == std::vector<uint8_t>(m_new.begin(), m_new.end());
    const bool newStart = std::equal(m_new.begin(), m_new.begin() + 0x10000, partition.begin());
    // A complete first 64 KiB implies the whole image, because that part is written last. An
    // erased or partly written start is allowed.
    EXPECT_TRUE(newWhole || !newStart) << "run " << run << ": a complete start in front of a partial image";
    // The CRC alone does not decide: an update in progress is recognised by the marker date, even
    // if the note still carries the old CRC. Only a note without that date claims that the old
    // image is whole.
    if (record.note.imageCrc == oldCrc && record.note.buildDate != TimeStampToSeconds("Jan 1 2020 00:0:00")) {
      ++killedBefore;
      EXPECT_EQ(f.Contents(kFirmware, m_old.size()), m_old) << "run " << run << ": the record names a broken image";
    } else if (record.note.imageCrc == newCrc) {
      ++finished;
      EXPECT_TRUE(newWhole) << "run " << run;
    } else {
      ++killedDuring;
    }
  }
  printf("killed before the update %d, during it %d, after it %d times\n", killedBefore, killedDuring, finished);
  // Enough of the 50 kills must fall inside the update, or the checks above would hardly have
  // tested an interrupted one.
  EXPECT_GT(killedDuring, 10);
}

}  // namespace
