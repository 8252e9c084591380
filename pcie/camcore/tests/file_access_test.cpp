// GenICam file access to the user file through the register map (DM_WriteMemory/DM_ReadMemory),
// on the simulated camera's flash through the host port and pcikmd.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camcore/capabilities.h"
#include "camcore/description_file.h"
#include "camcore/entry_points.h"
#include "camcore/file_manager.h"
#include "flash_fixture.h"
#include "platform/genapi/dev_file_stream.h"
#include "platform/genapi/node_map.h"

namespace {

constexpr uint32_t kUserFile = 0x600000;  // the stand-in record's user-file partition
// The first four bytes hold the stored length, which leaves 0x3FFFC bytes for data. File offset n
// therefore lies at kUserFile + 4 + n.
constexpr uint32_t kUserFileSize = 0x40000;

class FileAccess : public flashtest::FlashFixture {
 protected:
  void SetUp() override {
    FlashFixture::SetUp();
    ASSERT_EQ(Attach(), 0);
    // The capability store is opened before the initialise functions run, since the file manager
    // declares its selectors and operations in it while initialising.
    CAPS_STD_Open(&g_capabilityStore);
    DM_Init(nullptr);
    ASSERT_EQ(RegisterFileManager(), 0);
    DM_CallAllInitializeFunctions(0);
    g_bDMInitialized = 1;
  }
  void TearDown() override {
    g_bDMInitialized = 0;
    UnregisterFileManager();
    FlashFixture::TearDown();
  }
  uint32_t Write(uint32_t address, uint32_t value) {
    uint32_t written = 0;
    return DM_WriteMemory(address, &value, 4, &written);
  }
  uint32_t Read(uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(DM_ReadMemory(address, &value, 4), 0u);
    return value;
  }
  // Runs an operation; its GenCP status.
  uint32_t Run(uint32_t operation) {
    EXPECT_EQ(Write(FAC_OPERATION_SELECTOR, operation), 0u);
    // Writing the execute register runs the operation before the call returns. A non-zero status
    // means the operation was refused; a flash operation that ran and failed still returns 0 and
    // shows only in FAC_OPERATION_STATUS, so tests check both.
    return Write(FAC_OPERATION_EXECUTE, 1);
  }
  uint32_t Open(uint32_t mode) {
    // The mode is a register of its own and has to be set before the open operation reads it.
    Write(FAC_OPEN_MODE, mode);
    return Run(FOS_OPEN);
  }
  void Fill(const std::vector<uint8_t>& data) {
    uint32_t written = 0;
    ASSERT_EQ(DM_WriteMemory(FAC_ACCESS_BUFFER, data.data(), static_cast<uint32_t>(data.size()), &written), 0u);
  }
  uint32_t Transfer(uint32_t operation, uint32_t offset, uint32_t length) {
    // The statuses of these two writes are dropped on purpose of reach: a test with an offset or
    // length out of range still gets to the operation and sees its verdict. For a write, the
    // access buffer must be filled beforehand.
    Write(FAC_ACCESS_OFFSET, offset);
    Write(FAC_ACCESS_LENGTH, length);
    return Run(operation);
  }
  // Reads the length prefix straight from the flash, past the manager, so it shows what was really
  // stored. An erased partition gives 0xFFFFFFFF.
  uint32_t StoredLength() {
    uint32_t length = 0;
    memcpy(&length, flash->Contents(kUserFile, 4).data(), 4);
    return length;
  }
  static std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // The step 7 is odd, so the values repeat only after 256 bytes, and a chunk written at a wrong
    // offset is noticed. Seed 1 gives 1, 8, 15; seed 99 gives 99, 106, 113.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
  }
};

TEST_F(FileAccess, InitialisationDeclaresTheFeaturesAndLimits) {
  // 0xFFFFFFFF is what the execute register reads when no operation is running; it returns to this
  // after each operation, whether it succeeded or was refused.
  EXPECT_EQ(Read(FAC_OPERATION_EXECUTE), 0xFFFFFFFFu);
  EXPECT_EQ(Read(FAC_OPEN_MODE), FOM_READ);
  EXPECT_EQ(Read(FAC_FILE_SELECTOR), 1u);
  EXPECT_EQ(Read(FAC_LENGTH_MAX), 536u);
  // With no file open there is no valid offset beyond 0. Open raises the limit to the partition
  // size minus one.
  EXPECT_EQ(Read(FAC_OFFSET_MAX), 0u);
  EXPECT_EQ(CAPS_ReadBit(&g_capabilityStore, CAPS_GROUP_FILE_SELECTORS, FS_USER_FILE), 1);
  EXPECT_EQ(CAPS_ReadBit(&g_capabilityStore, CAPS_GROUP_FILE_SELECTORS, FS_DEVICE_FIRMWARE), 0);
  EXPECT_EQ(CAPS_ReadBit(&g_capabilityStore, CAPS_GROUP_FILE_OPERATIONS, FOS_DELETE), 1);
  EXPECT_EQ(CAPS_ReadBit(&g_capabilityStore, CAPS_GROUP_FILE_OPERATIONS, FOS_FLASH_WRITE), 0);
}

TEST_F(FileAccess, TwoBufferWritesThenCloseStoreTheirLengthAndReadBack) {
  // An erased partition: the stored length 0xFFFFFFFF is not plausible.
  ASSERT_EQ(Open(FOM_READ), 0u);
  // Without a plausible stored length the whole capacity counts as the file's size: 0x40000 - 4 =
  // 262140 bytes.
  EXPECT_EQ(Read(FAC_FILE_SIZE), kUserFileSize - 4);
  EXPECT_EQ(Read(FAC_OFFSET_MAX), kUserFileSize - 1);
  EXPECT_EQ(flashtest::LedNow(), LED_STATUS_FLASH_BUSY);
  ASSERT_EQ(Run(FOS_CLOSE), 0u);
  EXPECT_EQ(flashtest::LedNow(), 3);

  // 536 bytes is the full access buffer, so a longer file takes several transfers. The different
  // seeds make swapped or repeated chunks visible.
  const std::vector<uint8_t> first = Pattern(536, 1), second = Pattern(536, 99);
  ASSERT_EQ(Open(FOM_WRITE), 0u);
  Fill(first);
  ASSERT_EQ(Transfer(FOS_WRITE, 0, 536), 0u);
  EXPECT_EQ(Read(FAC_OPERATION_STATUS), FOS_SUCCESS);
  EXPECT_EQ(Read(FAC_OPERATION_RESULT), 536u);
  EXPECT_EQ(Read(FAC_OPERATION_EXECUTE), 0xFFFFFFFFu);
  Fill(second);
  ASSERT_EQ(Transfer(FOS_WRITE, 536, 536), 0u);
  EXPECT_EQ(Read(FAC_OPERATION_RESULT), 536u);
  ASSERT_EQ(Run(FOS_CLOSE), 0u);
  EXPECT_EQ(Read(FAC_OPERATION_STATUS), FOS_SUCCESS);
  // Close writes the length prefix, here 536 + 536. The two chunks lie at bytes 4 and 540 of the
  // partition because the prefix comes first.
  EXPECT_EQ(StoredLength(), 1072u);
  EXPECT_EQ(flash->Contents(kUserFile + 4, 536), first);
  EXPECT_EQ(flash->Contents(kUserFile + 540, 536), second);
  EXPECT_EQ(Read(FAC_FILE_SIZE), 0u);
  EXPECT_EQ(Read(FAC_ACCESS_LENGTH), 0u);

  ASSERT_EQ(Open(FOM_READ), 0u);
  EXPECT_EQ(Read(FAC_FILE_SIZE), 1072u);
  ASSERT_EQ(Transfer(FOS_READ, 536, 536), 0u);
  EXPECT_EQ(Read(FAC_OPERATION_RESULT), 536u);
  std::vector<uint8_t> back(536);
  ASSERT_EQ(DM_ReadMemory(FAC_ACCESS_BUFFER, back.data(), 536), 0u);
  EXPECT_EQ(back, second);
  // Past the stored length the partition's own bytes come back (erased here).
  ASSERT_EQ(Transfer(FOS_READ, 2000, 16), 0u);
  EXPECT_EQ(Read(FAC_OPERATION_RESULT), 16u);
  ASSERT_EQ(DM_ReadMemory(FAC_ACCESS_BUFFER, back.data(), 16), 0u);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 16), std::vector<uint8_t>(16, 0xFF));
  ASSERT_EQ(Run(FOS_CLOSE), 0u);
}

TEST_F(FileAccess, AWriteAtOffsetZeroStartsANewFile) {
  ASSERT_EQ(Open(FOM_WRITE), 0u);
  Fill(Pattern(536, 5));
  ASSERT_EQ(Transfer(FOS_WRITE, 0, 536), 0u);
  // No new Fill is needed: the buffer keeps its content after a write, so the same 536 bytes are
  // stored again at offset 536.
  ASSERT_EQ(Transfer(FOS_WRITE, 536, 536), 0u);
  Fill(Pattern(100, 9));
  ASSERT_EQ(Transfer(FOS_WRITE, 0, 100), 0u);
  ASSERT_EQ(Run(FOS_CLOSE), 0u);
  EXPECT_EQ(StoredLength(), 100u);
  EXPECT_EQ(flash->Contents(kUserFile + 4, 100), Pattern(100, 9));
  // Byte 104 is the first one after the prefix and the 100 new bytes. It reads 0xFF rather than
  // the earlier pattern, so the write at offset 0 erased the old file instead of only overwriting
  // its head.
  EXPECT_EQ(flash->Contents(kUserFile + 104, 4), std::vector<uint8_t>(4, 0xFF));
}

// Lengths beyond the buffer and offsets beyond the partition fail without touching the flash;
// a write that runs past the partition's end stores what fits and fails.
TEST_F(FileAccess, OffsetsAndLengthsAreBounded) {
  struct Case {
    uint32_t operation, offset, length;
    // Expected byte count; 0 also means that FOS_FAILURE is expected. The prefix shifts each
    // offset by 4: size - 10 leaves 6 of 100 bytes, which is a success, while size - 4 leaves
    // none. Offset 0xFFFFFFFC plus 4 wraps to 0 in 32 bits, so a wrapped sum must not pass as a
    // valid position.
    uint32_t result;
  } cases[] = {
      {FOS_READ, 0, 537, 0},
      {FOS_READ, 0xFFFFFFFF, 536, 0},
      {FOS_READ, 0xFFFFFFFC, 8, 0},
      {FOS_READ, kUserFileSize - 4, 8, 0},
      {FOS_READ, kUserFileSize - 10, 100, 6},
      {FOS_WRITE, 8, 0x10000000, 0},
      {FOS_WRITE, 0xFFFFFFFF, 536, 0},
      {FOS_WRITE, kUserFileSize - 4, 4, 0},
  };
  ASSERT_EQ(Open(FOM_READ_WRITE), 0u);
  Fill(Pattern(536, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.operation << " @" << c.offset << " +" << c.length);
    // The command log is emptied for each case, so that the check for 0x02, the SPI flash page
    // program command, concerns this transfer alone.
    flash->ClearCommands();
    ASSERT_EQ(Transfer(c.operation, c.offset, c.length), 0u);
    EXPECT_EQ(Read(FAC_OPERATION_RESULT), c.result);
    EXPECT_EQ(Read(FAC_OPERATION_STATUS), c.result ? FOS_SUCCESS : FOS_FAILURE);
    if (c.operation == FOS_WRITE) {
      EXPECT_TRUE(CommandsWith(0x02).empty());
    }
  }
  Fill(Pattern(536, 3));  // the reads above replaced its head
  ASSERT_EQ(Transfer(FOS_WRITE, 0, 536), 0u);
  ASSERT_EQ(Read(FAC_OPERATION_STATUS), FOS_SUCCESS);
  // The data position is size - 14 + 4, so 10 of the 20 bytes fit. They reach the flash, yet the
  // operation reports failure and a result of 0.
  ASSERT_EQ(Transfer(FOS_WRITE, kUserFileSize - 14, 20), 0u);
  EXPECT_EQ(Read(FAC_OPERATION_STATUS), FOS_FAILURE);
  EXPECT_EQ(Read(FAC_OPERATION_RESULT), 0u);
  const std::vector<uint8_t> pattern = Pattern(536, 3);
  EXPECT_EQ(flash->Contents(kUserFile + kUserFileSize - 10, 10), std::vector<uint8_t>(pattern.begin(), pattern.begin() + 10));
  ASSERT_EQ(Run(FOS_CLOSE), 0u);
  EXPECT_EQ(StoredLength(), 536u) << "the write cut short does not count in the file's length";
}

TEST_F(FileAccess, OperationsOutsideAnOpenUserFile) {
  EXPECT_EQ(Transfer(FOS_READ, 0, 4), GENCP_ACCESS_DENIED);  // nothing open
  EXPECT_EQ(Read(FAC_OPERATION_EXECUTE), 0xFFFFFFFFu);
  EXPECT_EQ(Run(FOS_FLASH_WRITE), GENCP_ACCESS_DENIED);
  EXPECT_EQ(Read(FAC_OPERATION_STATUS), FOS_FAILURE);

  // Another file binds no storage: reads and writes change nothing.
  Write(FAC_FILE_SELECTOR, FS_DEVICE_FIRMWARE);
  EXPECT_EQ(Read(FAC_OPERATION_STATUS), FOS_SUCCESS);  // a new selector clears the status
  ASSERT_EQ(Open(FOM_WRITE), 0u);
  flash->ClearCommands();
  Fill(Pattern(16, 1));
  ASSERT_EQ(Transfer(FOS_WRITE, 0, 16), 0u);
  EXPECT_TRUE(flash->Commands().empty());
  // Delete with another file selected is refused as an invalid parameter, unlike the access denied
  // given above for a transfer with nothing open.
  EXPECT_EQ(Run(FOS_DELETE), GENCP_INVALID_PARAMETER);
  ASSERT_EQ(Run(FOS_CLOSE), 0u);

  // Writing the selector with its current value clears nothing; another value clears.
  Write(FAC_FILE_SELECTOR, FS_USER_FILE);
  ASSERT_EQ(Open(FOM_READ), 0u);
  // Leaves a non-zero result and length behind, so that the checks below can tell whether a
  // selector write cleared them.
  Transfer(FOS_READ, 0, 8);
  ASSERT_EQ(Read(FAC_OPERATION_RESULT), 8u);
  Write(FAC_FILE_SELECTOR, FS_USER_FILE);
  EXPECT_EQ(Read(FAC_OPERATION_RESULT), 8u);
  EXPECT_EQ(Read(FAC_ACCESS_LENGTH), 8u);
  Write(FAC_FILE_SELECTOR, FS_FFC_IMAGE);
  EXPECT_EQ(Read(FAC_OPERATION_RESULT), 0u);
  EXPECT_EQ(Read(FAC_ACCESS_LENGTH), 0u);
  EXPECT_EQ(Read(FAC_FILE_SIZE), 0u);
  Write(FAC_FILE_SELECTOR, FS_USER_FILE);
  ASSERT_EQ(Run(FOS_CLOSE), 0u);
}

TEST_F(FileAccess, DeleteErasesTheUserFile) {
  ASSERT_EQ(Open(FOM_WRITE), 0u);
  Fill(Pattern(64, 1));
  ASSERT_EQ(Transfer(FOS_WRITE, 0, 64), 0u);
  ASSERT_EQ(Run(FOS_CLOSE), 0u);
  ASSERT_EQ(StoredLength(), 64u);
  EXPECT_EQ(Run(FOS_DELETE), 0u);
  EXPECT_EQ(Read(FAC_OPERATION_EXECUTE), 0xFFFFFFFFu);
  // 68 bytes cover the 4-byte prefix and the 64 data bytes; with the prefix erased, no stored
  // length is left either.
  EXPECT_EQ(flash->Contents(kUserFile, 68), std::vector<uint8_t>(68, 0xFF));
  EXPECT_EQ(flashtest::LedNow(), 3);
}

TEST_F(FileAccess, WithoutFlashReadsAndWritesFail) {
  ASSERT_EQ(Open(FOM_READ_WRITE), 0u);
  // Taken away only after Open, so the failure comes from the transfers themselves. It is set
  // again before Close, and because the flag is global it must not stay 0 for later tests.
  g_QSPIFlashAvailable = 0;
  for (uint32_t operation : {FOS_READ, FOS_WRITE}) {
    ASSERT_EQ(Transfer(operation, 4, 16), 0u);
    EXPECT_EQ(Read(FAC_OPERATION_STATUS), FOS_FAILURE);
    EXPECT_EQ(Read(FAC_OPERATION_RESULT), 0u);
  }
  g_QSPIFlashAvailable = 1;
  ASSERT_EQ(Run(FOS_CLOSE), 0u);
}

// A verify that fails (a worn cell) is a failed write, and Close stores nothing over it.
TEST_F(FileAccess, AVerifyFailureIsReported) {
  // Byte 14 of the partition is data byte 10. The data written is all zeros because a bit that
  // cannot be cleared shows up only where a 0 is expected.
  flash->SetStuckBits(kUserFile + 4 + 10, 0x01);
  ASSERT_EQ(Open(FOM_WRITE), 0u);
  Fill(std::vector<uint8_t>(32, 0x00));
  ASSERT_EQ(Transfer(FOS_WRITE, 0, 32), 0u);
  EXPECT_EQ(Read(FAC_OPERATION_STATUS), FOS_FAILURE);
  EXPECT_EQ(Read(FAC_OPERATION_RESULT), 0u);
  ASSERT_EQ(Run(FOS_CLOSE), 0u);
  EXPECT_EQ(StoredLength(), 0xFFFFFFFFu);
}

}  // namespace

// The producer's view: our node map from the served description, its file streams over the
// register map, the manager and the simulated flash.
class RegisterMapPort : public platform::genapi::IPort {
 public:
  // The node map learns of port failures through exceptions, so any non-zero GenCP status is
  // turned into one. Addresses are narrowed to the 32 bits of the register map.
  void Read(void* buffer, int64_t address, int64_t length) override {
    if (DM_ReadMemory(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(length)) != 0)
      throw platform::genapi::AccessException("register map read failed");
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    uint32_t written = 0;
    if (DM_WriteMemory(static_cast<uint32_t>(address), buffer, static_cast<uint32_t>(length), &written) != 0)
      throw platform::genapi::AccessException("register map write failed");
  }
  platform::genapi::EAccessMode GetAccessMode() const override { return platform::genapi::RW; }
};

TEST_F(FileAccess, TheDescriptionsFileFeaturesDriveTheManager) {
  namespace g = platform::genapi;
  // The IsImplemented checks below depend on these bits: initialisation declared the user file
  // selector but not the device firmware one.
  CAPS_CopyValuesToImplBits(&g_capabilityStore);
  ASSERT_EQ(DescriptionFileInitialize(0), 0);
  DescriptionFileInfo info{};
  ASSERT_EQ(GetDescriptionFile(&info), 0);
  std::vector<uint8_t> archive(info.size);
  // The description is fetched through the register map like any other data, at the size the
  // manager reports, and then unpacked by the node map.
  ASSERT_EQ(DM_ReadMemory(DESCRIPTIONFILESEGMENT0_OFFSET, archive.data(), info.size), 0u);
  g::CNodeMapRef map;
  map._LoadXMLFromZIPData(archive.data(), archive.size());
  RegisterMapPort port;
  ASSERT_TRUE(map._Connect(&port, "Device"));
  g::CEnumerationPtr files = map._GetNode("FileSelector");
  ASSERT_TRUE(files.IsValid());
  EXPECT_TRUE(g::IsImplemented(files->GetEntryByName("UserFile")));
  EXPECT_FALSE(g::IsImplemented(files->GetEntryByName("DeviceFirmware")));

  std::string text(1500, '\0');
  // 1500 bytes exceed two full buffers (1072), so at least three transfers are needed. The
  // 26-letter period does not divide 536, so chunks put in the wrong order would not match.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  {
    g::FileProtocolAdapter adapter(map._Ptr());
    ASSERT_TRUE(adapter.openFile("UserFile", std::ios_base::out));
    int64_t done = 0;
    while (done < static_cast<int64_t>(text.size())) {
      const int64_t n = adapter.write(text.data() + done, done, static_cast<int64_t>(text.size()) - done);
      // One call may store less than asked, hence the loop; a count of zero or below ends the test
      // instead of looping forever.
      ASSERT_GT(n, 0);
      done += n;
    }
    ASSERT_TRUE(adapter.closeFile());
  }
  // The length is on the flash only after closeFile(), so it is checked once the writing adapter
  // has closed.
  EXPECT_EQ(StoredLength(), 1500u);
  g::FileProtocolAdapter adapter(map._Ptr());
  ASSERT_TRUE(adapter.openFile("UserFile", std::ios_base::in));
  g::CIntegerPtr size = map._GetNode("FileSize");
  EXPECT_EQ(size->GetValue(), 1500);
  std::string back(1500, '\0');
  int64_t done = 0;
  while (done < 1500) {
    const int64_t n = adapter.read(back.data() + done, done, 1500 - done);
    ASSERT_GT(n, 0);
    done += n;
  }
  EXPECT_EQ(back, text);
  ASSERT_TRUE(adapter.closeFile());
}
