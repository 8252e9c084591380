// The control surface from user mode: pcikmd's interface opened with platform/devio, control codes,
// register reads and writes at file offsets, and a stream of buffers queued, waited for and revoked.
#include <memory>
#include <thread>

#include "pcikmd/pcikmd_ioctl.h"
#include "pcikmd_fixture.h"
#include "platform/devio.h"
#include "platform/sync.h"

namespace pcikmd_test {
namespace {

namespace devio = platform::devio;

class ControlTest : public PcikmdFixture {
 protected:
  void SetUp() override {
    Start();
    handle = OpenInterface(0);
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    handle.reset();
    overlapped.reset();
    PcikmdFixture::TearDown();
  }
  std::unique_ptr<devio::Handle> OpenInterface(uint32_t flags) {
    const auto paths = devio::GetDeviceInterfaceList(pcikmd::kInterfaceGuid, "");
    EXPECT_EQ(paths.size(), 1u);
    if (paths.empty()) return nullptr;
    uint32_t error = 0;
    auto h = devio::Handle::Open(paths[0], devio::GENERIC_READ | devio::GENERIC_WRITE,
                                 devio::FILE_SHARE_READ | devio::FILE_SHARE_WRITE, devio::OPEN_EXISTING, flags, error);
    EXPECT_EQ(error, devio::ERROR_SUCCESS);
    return h;
  }
  uint32_t Control(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength, size_t* returned) {
    return handle->DeviceIoControl(code, in, inLength, out, outLength, returned, nullptr);
  }
  // A register transfer at a file offset, given in the OVERLAPPED record.
  uint32_t Transfer(bool write, uint64_t offset, void* buffer, size_t length, size_t* moved) {
    auto event = platform::Event::create(true, false, nullptr);
    devio::OVERLAPPED ov;
    ov.event = event.get();
    ov.Offset = static_cast<uint32_t>(offset);
    ov.OffsetHigh = static_cast<uint32_t>(offset >> 32);
    uint32_t error = write ? handle->WriteFile(buffer, length, moved, &ov) : handle->ReadFile(buffer, length, moved, &ov);
    if (error == devio::ERROR_IO_PENDING) error = handle->GetOverlappedResult(ov, moved, true);
    return error;
  }
  uint32_t Queue(const Buffer& b, uint64_t length) {
    KernelBufferRequest r = {};
    r.userAddress = b.Address();
    r.length = length;
    r.extra = static_cast<int32_t>(b.size);
    size_t n = 0;
    return Control(IOCTL_QUEUE_DMA_BUFFER, nullptr, 0, &r, sizeof r, &n);
  }
  uint32_t Revoke(uint64_t address) {
    size_t n = 0;
    return Control(IOCTL_REVOKE_DMA_BUFFER, nullptr, 0, &address, sizeof address, &n);
  }
  // A wait on the overlapped handle; the record gets the results.
  uint32_t Wait(uint64_t address, int32_t timeoutMs, KernelBufferRequest* r) {
    *r = KernelBufferRequest{};
    r->userAddress = address;
    r->length = PCIKMD_WAIT_LENGTH_MARKER;
    r->extra = timeoutMs;
    r->sequence = PCIKMD_WAIT_SEQUENCE_PRESET;
    if (!overlapped) overlapped = OpenInterface(devio::FILE_FLAG_OVERLAPPED);
    auto event = platform::Event::create(true, false, nullptr);
    devio::OVERLAPPED ov;
    ov.event = event.get();
    size_t n = 0;
    uint32_t error = overlapped->DeviceIoControl(IOCTL_WAIT_DMA_BUFFER, nullptr, 0, r, sizeof *r, &n, &ov);
    if (error == devio::ERROR_IO_PENDING) error = overlapped->GetOverlappedResult(ov, &n, true);
    return error;
  }
  std::unique_ptr<devio::Handle> handle, overlapped;
};

TEST_F(ControlTest, EveryCodeAnswersWithItsValueOrError) {
  struct Case {
    uint32_t code;
    size_t outLength;
    uint32_t error;
    size_t returned;
    uint64_t value;
  };
  const uint64_t serial = 0x0011223344556677ull;
  const Case cases[] = {
      {IOCTL_READ_FAMILY, 4, devio::ERROR_SUCCESS, 4, 0x21},
      {IOCTL_READ_FAMILY, 2, devio::ERROR_SUCCESS, 2, 0x21},  // cut to the caller's buffer
      {IOCTL_READ_VERSION, 8, devio::ERROR_SUCCESS, 4, 0x0107},
      {IOCTL_READ_MAX_PAYLOAD_SIZE, 4, devio::ERROR_SUCCESS, 4, 256},
      {IOCTL_READ_MAX_READ_REQUEST_SIZE, 4, devio::ERROR_SUCCESS, 4, 512},
      {IOCTL_READ_BUS_SPEED, 4, devio::ERROR_SUCCESS, 4, 8000},
      {IOCTL_READ_LINK_WIDTH, 4, devio::ERROR_SUCCESS, 4, 4},
      {IOCTL_READ_BANDWIDTH, 4, devio::ERROR_SUCCESS, 4, 4 * 7876},
      {IOCTL_READ_SERIAL_NUMBER, 8, devio::ERROR_SUCCESS, 8, serial},
      {IOCTL_RESERVED_80F, 8, devio::ERROR_SUCCESS, 8, 0},
      {IOCTL_RESERVED_805, 8, devio::ERROR_SUCCESS, 0, 0},
      {IOCTL_RESERVED_806, 8, devio::ERROR_SUCCESS, 0, 0},
      {IOCTL_RESERVED_807, 0, devio::ERROR_SUCCESS, 0, 0},
      {0xA8CA2FFCu, 8, devio::ERROR_INVALID_FUNCTION, 0, 0},
      {IOCTL_QUEUE_DMA_BUFFER, 43, devio::ERROR_INSUFFICIENT_BUFFER, 0, 0},
      {IOCTL_WAIT_DMA_BUFFER, 8, devio::ERROR_INSUFFICIENT_BUFFER, 0, 0},
      {IOCTL_REVOKE_DMA_BUFFER, 4, devio::ERROR_INSUFFICIENT_BUFFER, 0, 0},
      {IOCTL_ABORT_DMA, 2, devio::ERROR_INSUFFICIENT_BUFFER, 0, 0},
      {IOCTL_WRITE_USER_INFO, 7, devio::ERROR_INSUFFICIENT_BUFFER, 0, 0},
  };
  for (const Case& c : cases) {
    uint64_t out = 0xA5A5A5A5A5A5A5A5ull, expected = 0xA5A5A5A5A5A5A5A5ull;
    memcpy(&expected, &c.value, c.returned);
    size_t returned = 99;
    EXPECT_EQ(Control(c.code, nullptr, 0, &out, c.outLength, &returned), c.error) << std::hex << c.code;
    if (c.error != devio::ERROR_SUCCESS) continue;
    EXPECT_EQ(returned, c.returned) << std::hex << c.code;
    EXPECT_EQ(out, expected) << std::hex << c.code;
  }

  // Owner information round trip; unknown buffers; a bad event handle.
  size_t n = 0;
  uint64_t info = 0x1122334455667788ull, back = 0;
  EXPECT_EQ(Control(IOCTL_WRITE_USER_INFO, nullptr, 0, &info, 8, &n), devio::ERROR_SUCCESS);
  EXPECT_EQ(Control(IOCTL_READ_USER_INFO, nullptr, 0, &back, 8, &n), devio::ERROR_SUCCESS);
  EXPECT_EQ(back, info);
  EXPECT_EQ(Revoke(0x123000), devio::ERROR_BAD_COMMAND);
  KernelBufferRequest r = {};
  r.userAddress = 0x123000;
  EXPECT_EQ(Control(IOCTL_WAIT_DMA_BUFFER, nullptr, 0, &r, sizeof r, &n), devio::ERROR_INVALID_PARAMETER);
  uint32_t abortWord = 0;
  EXPECT_EQ(Control(IOCTL_ABORT_DMA, nullptr, 0, &abortWord, 4, &n), devio::ERROR_SUCCESS);
  uint32_t shortHandle = 1;
  EXPECT_EQ(Control(IOCTL_SET_IO_EVENT, &shortHandle, 4, nullptr, 0, &n), devio::ERROR_INVALID_PARAMETER);

  // A buffer queued twice: the second queue is refused and takes no ring entry, so one revoke
  // gives it back and a second finds nothing.
  Buffer twice(2 * 4096);
  ASSERT_EQ(Queue(twice, twice.size), devio::ERROR_SUCCESS);
  const uint32_t submitted = ext->submitIndex;
  EXPECT_EQ(Queue(twice, twice.size), devio::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ext->submitIndex, submitted);
  EXPECT_EQ(Revoke(twice.Address()), devio::ERROR_SUCCESS);
  EXPECT_EQ(Revoke(twice.Address()), devio::ERROR_BAD_COMMAND);
  EXPECT_EQ(Queue(twice, twice.size), devio::ERROR_SUCCESS);  // queued again once given back
  EXPECT_EQ(Revoke(twice.Address()), devio::ERROR_SUCCESS);

  // Any code of a device that is gone is cancelled, an unknown one too.
  camera->SurpriseRemove();
  uint32_t value = 0;
  EXPECT_EQ(Control(IOCTL_READ_FAMILY, nullptr, 0, &value, 4, &n), devio::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Control(0xA8CA2FFCu, nullptr, 0, &value, 4, &n), devio::ERROR_OPERATION_ABORTED);
}

TEST_F(ControlTest, RegisterWindowIsBoundedAndTheEngineRegistersAreTheDriversAlone) {
  std::vector<uint8_t> bytes(5000, 0);
  size_t moved = 0;
  EXPECT_EQ(Transfer(false, 0x804, bytes.data(), 12, &moved), devio::ERROR_SUCCESS);
  uint32_t units = 0;
  memcpy(&units, bytes.data(), 4);
  EXPECT_EQ(units, 512u / 8);  // the read request size programmed at the open, read at its offset
  EXPECT_EQ(Transfer(false, 0, bytes.data(), 5000, &moved), devio::ERROR_SUCCESS);
  EXPECT_EQ(moved, 4096u);

  std::vector<uint32_t> words(75);
  for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0x1000 + i;
  EXPECT_EQ(Transfer(true, 0x2000, words.data(), 300, &moved), devio::ERROR_SUCCESS);
  EXPECT_EQ(moved, 256u);
  EXPECT_EQ(Transfer(false, 0x2000, bytes.data(), 300, &moved), devio::ERROR_SUCCESS);
  EXPECT_EQ(moved, 300u / 4 * 4);
  uint32_t word = 0;
  memcpy(&word, bytes.data() + 252, 4);
  EXPECT_EQ(word, 0x1000u + 63);
  memcpy(&word, bytes.data() + 256, 4);
  EXPECT_NE(word, 0x1000u + 64);  // the 65th word was not written

  const uint32_t window = static_cast<uint32_t>(camera->BarLength());
  EXPECT_EQ(Transfer(false, window, bytes.data(), 4, &moved), devio::ERROR_GEN_FAILURE);
  EXPECT_EQ(Transfer(false, window - 4, bytes.data(), 8, &moved), devio::ERROR_GEN_FAILURE);
  EXPECT_EQ(Transfer(true, window, words.data(), 4, &moved), devio::ERROR_GEN_FAILURE);
  EXPECT_EQ(Transfer(false, uint64_t(1) << 40, bytes.data(), 4, &moved), devio::ERROR_GEN_FAILURE);

  // Ring base, reset index, doorbell, position: refused, nothing written.
  for (uint32_t offset : {pcikmd::REG_RING_BASE_LOW, pcikmd::REG_RING_RESET_INDEX, pcikmd::REG_DOORBELL,
                          pcikmd::REG_RING_POSITION, 0x7F0u}) {
    uint32_t before = pcikmd::ReadRegister(ext, offset);
    std::vector<uint32_t> junk(offset == 0x7F0 ? 8 : 1, 0xDEAD0000u);  // 0x7F0: a run that reaches 0x804
    EXPECT_EQ(Transfer(true, offset, junk.data(), junk.size() * 4, &moved), devio::ERROR_ACCESS_DENIED) << offset;
    EXPECT_EQ(pcikmd::ReadRegister(ext, offset), before) << offset;
  }
}

TEST_F(ControlTest, RegisteredEventsAreSetByTheirInterrupts) {
  auto io = platform::Event::create(true, false, nullptr), sc = platform::Event::create(true, false, nullptr);
  const uint64_t eventHandles[2] = {k::PublishEventHandle(io.get()), k::PublishEventHandle(sc.get())};
  size_t n = 0;
  ASSERT_EQ(Control(IOCTL_SET_IO_EVENT, &eventHandles[0], 8, nullptr, 0, &n), devio::ERROR_SUCCESS);
  ASSERT_EQ(Control(IOCTL_SET_SC_EVENT, &eventHandles[1], 8, nullptr, 0, &n), devio::ERROR_SUCCESS);
  camera->RaiseInterrupt(3);
  EXPECT_EQ(sc->wait(5000), platform::kWaitSignalled);
  EXPECT_EQ(io->wait(0), platform::kWaitTimeout);
  camera->RaiseInterrupt(1);
  EXPECT_EQ(io->wait(5000), platform::kWaitSignalled);
  // A bad second handle drops the first registration.
  io->reset();
  const uint64_t none = 0;
  EXPECT_EQ(Control(IOCTL_SET_IO_EVENT, &none, 8, nullptr, 0, &n), devio::ERROR_INVALID_HANDLE);
  EXPECT_EQ(ext->ioEvent, nullptr);
  // A handle that is no published event (the address of something else, then of an event withdrawn
  // and gone) is refused with a status and never signalled.
  uint64_t notAnEvent = reinterpret_cast<uintptr_t>(&n);
  EXPECT_EQ(Control(IOCTL_SET_IO_EVENT, &notAnEvent, 8, nullptr, 0, &n), devio::ERROR_INVALID_HANDLE);
  EXPECT_EQ(ext->ioEvent, nullptr);
  ASSERT_EQ(Control(IOCTL_SET_IO_EVENT, &eventHandles[0], 8, nullptr, 0, &n), devio::ERROR_SUCCESS);
  const uint64_t gone = eventHandles[0];
  k::WithdrawEventHandle(io.get());
  io.reset();
  camera->RaiseInterrupt(1);  // registered, but the event is gone: skipped
  sc->reset();
  camera->RaiseInterrupt(3);
  EXPECT_EQ(sc->wait(5000), platform::kWaitSignalled) << "the interrupts after it are served";
  EXPECT_EQ(Control(IOCTL_SET_IO_EVENT, &gone, 8, nullptr, 0, &n), devio::ERROR_INVALID_HANDLE);
  EXPECT_EQ(ext->ioEvent, nullptr);
  handle.reset();  // the last close drops the rest
  k::WithdrawEventHandle(sc.get());
  EXPECT_EQ(ext->sensorControllerEvent, nullptr);
}

TEST_F(ControlTest, BuffersStreamThroughQueueWaitAndRevoke) {
  std::vector<std::unique_ptr<Buffer>> buffers;
  for (int i = 0; i < 4; ++i) buffers.push_back(std::make_unique<Buffer>(3 * 4096));
  for (auto& b : buffers) ASSERT_EQ(Queue(*b, b->size), devio::ERROR_SUCCESS);

  // Nothing streams yet: a wait with a limit times out and the buffer stays the driver's.
  KernelBufferRequest r;
  EXPECT_EQ(Wait(buffers[0]->Address(), 250, &r), devio::WAIT_TIMEOUT);
  EXPECT_EQ(r.sequence, PCIKMD_WAIT_SEQUENCE_PRESET);

  // The sequencer starts through a register write; frames fill the buffers in order.
  camera->Engine().QueueFrames(-1);
  uint32_t one = 1;
  size_t moved = 0;
  ASSERT_EQ(Transfer(true, PCIKMD_SEQUENCER_START_REGISTER, &one, 4, &moved), devio::ERROR_SUCCESS);
  uint32_t lastSequence = 0;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < buffers.size(); ++i) {
      ASSERT_EQ(Wait(buffers[i]->Address(), 0, &r), devio::ERROR_SUCCESS) << round << " " << i;
      EXPECT_EQ(r.bytesDone, 3u * 4096);
      if (round + i > 0) {
        EXPECT_EQ(r.sequence, lastSequence + 1);
      }
      lastSequence = r.sequence;
      sim::pcie::SimTrailer t;
      memcpy(&t, buffers[i]->memory + 3 * 4096 - sizeof t, sizeof t);
      EXPECT_EQ(t.magic, sim::pcie::kTrailerMagic);
      EXPECT_EQ(buffers[i]->memory[0], sim::pcie::SimPixel(t.frame, 0));
      if (round < 2) {
        ASSERT_EQ(Queue(*buffers[i], buffers[i]->size), devio::ERROR_SUCCESS);
      }
    }
  }

  // Flush: stop, revoke what the driver holds, reset the engine. A wait outstanding on the other
  // handle ends with an error and its record untouched; a second revoke is an error.
  const uint32_t zero = 0;
  ASSERT_EQ(Transfer(true, PCIKMD_SEQUENCER_START_REGISTER, const_cast<uint32_t*>(&zero), 4, &moved),
            devio::ERROR_SUCCESS);
  ASSERT_EQ(Queue(*buffers[0], buffers[0]->size), devio::ERROR_SUCCESS);
  uint32_t waited = 0;
  std::thread waiter([&] { waited = Wait(buffers[0]->Address(), 0, &r); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the wait is in the driver
  EXPECT_EQ(Revoke(buffers[0]->Address()), devio::ERROR_SUCCESS);
  waiter.join();
  EXPECT_EQ(waited, devio::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(r.sequence, PCIKMD_WAIT_SEQUENCE_PRESET);
  EXPECT_EQ(Revoke(buffers[0]->Address()), devio::ERROR_BAD_COMMAND);
  size_t n = 0;
  EXPECT_EQ(Control(IOCTL_ABORT_DMA, nullptr, 0, const_cast<uint32_t*>(&zero), 4, &n), devio::ERROR_SUCCESS);
  EXPECT_EQ(pcikmd::PageListPagesInUse(ext), 0u);
  EXPECT_TRUE(camera->Faults().empty()) << camera->Faults().front();
}

}  // namespace
}  // namespace pcikmd_test
