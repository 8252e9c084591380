// Requests through the real path: devio opens "\\.\zokerneltest", the kernel layer loads
// libzokerneltest.so from its file, and the module's dispatch routines, cancel routines and timer
// DPC answer.
#include "platform/devio.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "test_module.h"

namespace {

using namespace platform::devio;
namespace k = platform::kernel;
using zokerneltest::Counters;

// Drives devio from the caller's side, against a loadable test module and later a driver linked
// into the test itself. OpenDevice, ReadCounters and ReleaseLater are the common tools: reads wait
// in the module until a release or a cancel ends them, and counters show what the module saw. The
// module stays loaded between tests unless one unloads it, so its counters are compared with an
// earlier snapshot or read straight after a fresh load. An Overlapped and its buffers have to
// outlive the request that uses them, which is why tests collect each result before leaving scope.
constexpr uint32_t kWaitMs = 20000;
const char* const kPath = "\\\\.\\zokerneltest";

// Flags of 0 give a synchronous handle, the default an overlapped one. A failed open is recorded
// and null is returned, so a test that would go on to use the handle asserts on it where that
// matters.
std::unique_ptr<Handle> OpenDevice(uint32_t flags = FILE_FLAG_OVERLAPPED, const std::string& path = kPath) {
  uint32_t error = 0;
  auto handle = Handle::Open(path, MAXIMUM_ALLOWED, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, error);
  EXPECT_NE(handle, nullptr) << path << ": error " << error;
  return handle;
}

// Opens a handle of its own, so the snapshot counts this handle's create but not yet its close.
// Right after a fresh load creates is therefore 1.
Counters ReadCounters() {
  auto handle = OpenDevice(0);
  Counters counters{};
  size_t returned = 0;
  EXPECT_EQ(handle->DeviceIoControl(zokerneltest::IOCTL_TEST_COUNTERS, nullptr, 0, &counters, sizeof counters,
                                    &returned, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(returned, sizeof counters);
  return counters;
}

// The module releases its waiting requests after ms milliseconds, while this call returns without
// waiting for that. The ASSERT leaves just this helper, so the calling test goes on after a
// failure.
void ReleaseLater(Handle& handle, uint32_t ms) {
  size_t returned = 0;
  ASSERT_EQ(handle.DeviceIoControl(zokerneltest::IOCTL_TEST_RELEASE_LATER, &ms, sizeof ms, nullptr, 0,
                                   &returned, nullptr),
            ERROR_SUCCESS);
}

// Polls a condition of the module; the bound is generous, the poll is not the synchronisation.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, since the condition may have come true during the final sleep.
  return condition();
}

struct Overlapped {
  // Declared before ov, whose initialiser takes the raw pointer from it. The event is manual reset
  // and starts unsignalled, so repeated waits keep seeing a completion.
  std::unique_ptr<platform::Event> event = platform::Event::create(true, false, nullptr);
  OVERLAPPED ov{event.get(), nullptr};
};

// A page of memory with the given protection, unmapped at the end.
struct Page {
  explicit Page(int protection) {
    size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Anonymous memory starts as zeros, which lets a test see exactly how far a transfer wrote.
    memory = mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~Page() { munmap(memory, size); }
  void* memory;
  size_t size;
};

// A prefix with nothing after it and a name without a prefix both yield an empty name and so
// ERROR_FILE_NOT_FOUND. The last case names a device that exists: the disposition is checked
// before the path is looked at, hence the different error.
TEST(DevioOpen, UnknownOrMalformedNamesAreNotFound) {
  const struct {
    const char* path;
    uint32_t disposition;
    uint32_t error;
  } cases[] = {
      {"\\\\.\\nosuchmodule", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\Global\\nosuchmodule", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\..\\zokerneltest", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\zo/../kerneltest", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"zokerneltest", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\zokerneltest", 4 /* OPEN_ALWAYS */, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    uint32_t error = 0;
    auto handle = Handle::Open(c.path, MAXIMUM_ALLOWED, 0, c.disposition, FILE_FLAG_OVERLAPPED, error);
    EXPECT_EQ(handle, nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

TEST(DevioOpen, EveryNameFormReachesTheDevice) {
  for (const char* path : {"\\\\.\\zokerneltest", "\\\\.\\Global\\zokerneltest",
                           "\\\\.\\Globals\\ZOKERNELTEST", "//./zokerneltest"}) {
    auto handle = OpenDevice(FILE_FLAG_OVERLAPPED, path);
    ASSERT_NE(handle, nullptr);
    // The handle keeps the path as the caller spelled it, slashes and case included.
    EXPECT_EQ(handle->path(), path);
  }
}

TEST(DevioControl, BufferedOutputIsCappedAndOnlyReportedBytesAreCopied) {
  auto handle = OpenDevice();
  const struct {
    uint32_t claimed;  // Information the module answers
    size_t outLength;
    size_t expected;
  } cases[] = {{1000, 16, 16}, {8, 16, 8}, {0, 16, 0}, {16, 16, 16}};
  for (const auto& c : cases) {
    // Eight guard bytes follow the buffer the module is told about. With 1000 claimed and 16
    // offered, bytes 0 to 15 must become 0xA5 and 16 to 23 keep 0x11; with 8 claimed, bytes 8 to
    // 15 keep it too.
    std::vector<uint8_t> out(c.outLength + 8, 0x11);
    // Starts at a wrong value so that a count left unwritten shows up.
    size_t returned = 99;
    ASSERT_EQ(handle->DeviceIoControl(zokerneltest::IOCTL_TEST_FILL, &c.claimed, sizeof c.claimed, out.data(),
                                      c.outLength, &returned, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(returned, c.expected) << c.claimed;
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], i < c.expected ? 0xA5 : 0x11) << "claimed " << c.claimed << " byte " << i;
    }
  }
}

TEST(DevioControl, ErrorsReachTheCallerAsErrorNumbers) {
  auto handle = OpenDevice();
  Counters counters{};
  size_t returned = 99;
  EXPECT_EQ(handle->DeviceIoControl(zokerneltest::IOCTL_TEST_COUNTERS, nullptr, 0, &counters, 4, &returned,
                                    nullptr),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(handle->DeviceIoControl(k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x9FF, k::METHOD_BUFFERED, 0),
                                    nullptr, 0, nullptr, 0, &returned, nullptr),
            ERROR_NOT_SUPPORTED);
  // A null input with length 4 is refused by the handle itself, before the module is called.
  EXPECT_EQ(
      handle->DeviceIoControl(zokerneltest::IOCTL_TEST_FILL, nullptr, 4, nullptr, 0, &returned, nullptr),
      ERROR_INVALID_PARAMETER);
}

TEST(DevioRead, OverlappedReadPendsAndCompletesFromTheTimerDpc) {
  auto handle = OpenDevice();
  Overlapped o;
  std::vector<uint8_t> buffer(4096, 0xEE);
  size_t transferred = 99;
  ASSERT_EQ(handle->ReadFile(buffer.data(), buffer.size(), &transferred, &o.ov), ERROR_IO_PENDING);
  // The read is still waiting in the module, so the outcome is incomplete and the event, reset
  // when the request started, is not set.
  EXPECT_EQ(handle->GetOverlappedResult(o.ov, &transferred, false), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(o.event->wait(0), platform::kWaitTimeout);
  ReleaseLater(*handle, 1);
  ASSERT_EQ(o.event->wait(kWaitMs), platform::kWaitSignalled);
  ASSERT_EQ(handle->GetOverlappedResult(o.ov, &transferred, false), ERROR_SUCCESS);
  EXPECT_EQ(transferred, buffer.size());
  // The expected byte is the low eight bits of its index: byte 300 holds 44. A page-sized read
  // shows the pattern running on past 255.
  for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i)) << i;
}

TEST(DevioRead, SynchronousReadWaitsForTheCompletion) {
  auto handle = OpenDevice(0);
  std::vector<uint8_t> buffer(100, 0);
  size_t transferred = 0;
  uint32_t result = 99;
  // The reader blocks inside ReadFile, so the release has to come from this thread. The captured
  // variables are read only after the join.
  std::thread reader([&] { result = handle->ReadFile(buffer.data(), buffer.size(), &transferred, nullptr); });
  // Waits until the module holds the read, so that the release below finds it. ReadCounters uses a
  // separate handle and is not held up by the blocked one.
  EXPECT_TRUE(Eventually([] { return ReadCounters().waiting == 1; }));
  auto other = OpenDevice();
  ReleaseLater(*other, 0);
  reader.join();
  EXPECT_EQ(result, ERROR_SUCCESS);
  EXPECT_EQ(transferred, 100u);
  EXPECT_EQ(buffer[99], 99);
}

TEST(DevioCancel, CancelReachesOneRequestOrAllOfTheHandle) {
  auto handle = OpenDevice();
  Overlapped first, second;
  uint8_t a[64], b[64];
  ASSERT_EQ(handle->ReadFile(a, sizeof a, nullptr, &first.ov), ERROR_IO_PENDING);
  ASSERT_EQ(handle->ReadFile(b, sizeof b, nullptr, &second.ov), ERROR_IO_PENDING);
  size_t transferred = 99;

  ASSERT_EQ(handle->CancelIoEx(&first.ov), ERROR_SUCCESS);
  EXPECT_EQ(handle->GetOverlappedResult(first.ov, &transferred, true), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(transferred, 0u);
  EXPECT_EQ(first.event->wait(0), platform::kWaitSignalled);
  EXPECT_EQ(handle->GetOverlappedResult(second.ov, &transferred, false), ERROR_IO_INCOMPLETE);
  // A finished request is no longer in the handle's outstanding list, so cancelling it again finds
  // nothing even though its OVERLAPPED still refers to it.
  EXPECT_EQ(handle->CancelIoEx(&first.ov), ERROR_NOT_FOUND);

  // A null argument takes in what is still outstanding, which is just the second read by now.
  ASSERT_EQ(handle->CancelIoEx(nullptr), ERROR_SUCCESS);
  EXPECT_EQ(handle->GetOverlappedResult(second.ov, &transferred, true), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(handle->CancelIoEx(nullptr), ERROR_NOT_FOUND);
}

TEST(DevioCancel, CancelRacingTheCompletionFinishesEveryRequestOnce) {
  auto handle = OpenDevice();
  auto releaser = OpenDevice();
  for (int round = 0; round < 100; ++round) {
    // Sized once and not resized: the driver side keeps pointers to the events and buffers while
    // the requests run.
    std::vector<Overlapped> requests(8);
    std::vector<std::array<uint8_t, 16>> buffers(requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      ASSERT_EQ(handle->ReadFile(buffers[i].data(), 16, nullptr, &requests[i].ov), ERROR_IO_PENDING);
    }
    // The result is ignored because either side may win; if the release finished everything first,
    // the cancel has nothing to find.
    std::thread canceller([&] { handle->CancelIoEx(nullptr); });
    ReleaseLater(*releaser, 0);
    canceller.join();
    for (auto& r : requests) {
      size_t transferred = 0;
      // Waits for each request, so none is running when the vectors go away at the end of the
      // round. A hang here would mean a request that was not completed.
      const uint32_t result = handle->GetOverlappedResult(r.ov, &transferred, true);
      ASSERT_TRUE(result == ERROR_SUCCESS || result == ERROR_OPERATION_ABORTED) << result;
      EXPECT_EQ(transferred, result == ERROR_SUCCESS ? 16u : 0u);
    }
  }
  // The last round's DPC may still be on its way when cancel has finished every request.
  ASSERT_EQ(
      releaser->DeviceIoControl(zokerneltest::IOCTL_TEST_QUIESCE, nullptr, 0, nullptr, 0, nullptr, nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(ReadCounters().waiting, 0u);
}

TEST(DevioClose, CleanupFlushesAndCloseComesAfterTheLastCompletion) {
  // Earlier tests may have used the same loaded module, so the checks below look at differences
  // from this snapshot.
  const Counters before = ReadCounters();
  auto handle = OpenDevice();
  Overlapped read1, read2, held;
  uint8_t a[32], b[32];
  uint32_t answer = 0;
  ASSERT_EQ(handle->ReadFile(a, sizeof a, nullptr, &read1.ov), ERROR_IO_PENDING);
  ASSERT_EQ(handle->ReadFile(b, sizeof b, nullptr, &read2.ov), ERROR_IO_PENDING);
  ASSERT_EQ(handle->DeviceIoControl(zokerneltest::IOCTL_TEST_HOLD, nullptr, 0, &answer, sizeof answer,
                                    nullptr, &held.ov),
            ERROR_IO_PENDING);

  // Deleting the handle blocks until its last request completes, so it is done on another thread
  // while this one looks on.
  Handle* raw = handle.release();
  std::thread closer([raw] { delete raw; });
  ASSERT_TRUE(Eventually([&] { return ReadCounters().cleanups > before.cleanups; }));
  // Cleanup cancelled the reads; the held request keeps the close back.
  EXPECT_EQ(read1.event->wait(kWaitMs), platform::kWaitSignalled);
  EXPECT_EQ(read2.event->wait(kWaitMs), platform::kWaitSignalled);
  EXPECT_EQ(held.event->wait(0), platform::kWaitTimeout);
  const Counters during = ReadCounters();
  EXPECT_EQ(during.creates - during.closes, 2u);  // the closing handle and the counter's own

  auto other = OpenDevice();
  ReleaseLater(*other, 0);
  closer.join();
  // A wait of zero is enough: the close is sent after the outstanding list has emptied, so the
  // held request completed before the join returned.
  EXPECT_EQ(held.event->wait(0), platform::kWaitSignalled);
  // The output was copied into the caller's variable although the handle was already being closed.
  EXPECT_EQ(answer, 0x600DF00Du);
  const Counters after = ReadCounters();
  EXPECT_EQ(after.readsCancelled, before.readsCancelled + 2);
  EXPECT_EQ(after.closesWithRequestsOutstanding, 0u);
  EXPECT_EQ(after.waiting, 0u);
}

TEST(DevioDirect, UserBuffersAreProbedForTheAccessTheTransferNeeds) {
  auto handle = OpenDevice(0);
  Page readOnly(PROT_READ);
  size_t transferred = 99;
  // A read stores into the caller's page, so a read-only page is refused with an error before the
  // driver runs.
  EXPECT_EQ(handle->ReadFile(readOnly.memory, 16, &transferred, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(handle->DeviceIoControl(zokerneltest::IOCTL_TEST_OUT_DIRECT, nullptr, 0, readOnly.memory, 16,
                                    &transferred, nullptr),
            ERROR_ACCESS_DENIED);
  Page writable(PROT_READ | PROT_WRITE);
  ASSERT_EQ(handle->DeviceIoControl(zokerneltest::IOCTL_TEST_OUT_DIRECT, nullptr, 0, writable.memory, 16,
                                    &transferred, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(transferred, 16u);
  EXPECT_EQ(static_cast<uint8_t*>(writable.memory)[15], 0x3C);
  // Byte 16 still has the zero from the fresh mapping, so exactly 16 bytes were written.
  EXPECT_EQ(static_cast<uint8_t*>(writable.memory)[16], 0);
}

TEST(DevioDirect, RefusedOverlappedRequestLeavesNoEarlierResultBehind) {
  auto handle = OpenDevice();
  Overlapped o;
  uint8_t buffer[8];
  size_t transferred = 0;
  // Gives the OVERLAPPED a real result of 8 bytes first, so that a leftover would be visible after
  // the refusal.
  ASSERT_EQ(handle->ReadFile(buffer, sizeof buffer, nullptr, &o.ov), ERROR_IO_PENDING);
  ReleaseLater(*handle, 0);
  ASSERT_EQ(handle->GetOverlappedResult(o.ov, &transferred, true), ERROR_SUCCESS);
  ASSERT_EQ(transferred, sizeof buffer);

  // The same OVERLAPPED on a request the probe refuses: no result, no event, nothing to cancel.
  Page readOnly(PROT_READ);
  EXPECT_EQ(handle->ReadFile(readOnly.memory, 16, &transferred, &o.ov), ERROR_ACCESS_DENIED);
  EXPECT_EQ(o.event->wait(0), platform::kWaitTimeout);
  EXPECT_EQ(handle->GetOverlappedResult(o.ov, &transferred, false), ERROR_IO_INCOMPLETE);
  // Asking to wait must return as well: the refused request was not sent, so no completion would
  // ever wake the caller.
  EXPECT_EQ(handle->GetOverlappedResult(o.ov, &transferred, true), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(transferred, 0u);
  EXPECT_EQ(handle->CancelIoEx(&o.ov), ERROR_NOT_FOUND);
}

TEST(DevioPool, AllocationFailuresBecomeErrorsAndNothingLeaks) {
  const size_t handlesBefore = k::PoolBytesInUse(zokerneltest::kHandleTag);
  // The next allocation with this tag fails, which makes the module's create routine refuse the
  // open; its status comes back as the error number.
  k::FailPoolAllocations(zokerneltest::kHandleTag, 1);
  uint32_t error = 0;
  EXPECT_EQ(Handle::Open(kPath, MAXIMUM_ALLOWED, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, error), nullptr);
  EXPECT_EQ(error, ERROR_NO_SYSTEM_RESOURCES);
  {
    auto handle = OpenDevice();
    ASSERT_NE(handle, nullptr);
    EXPECT_GT(k::PoolBytesInUse(zokerneltest::kHandleTag), handlesBefore);
    // Any tag: the system buffer of the next request cannot be had.
    k::FailPoolAllocations(0, 1);
    uint32_t claimed = 4;
    uint8_t out[4];
    EXPECT_EQ(handle->DeviceIoControl(zokerneltest::IOCTL_TEST_FILL, &claimed, 4, out, 4, nullptr, nullptr),
              ERROR_NO_SYSTEM_RESOURCES);
    // The same call now succeeds, because the armed failure was used up by the one before.
    EXPECT_EQ(handle->DeviceIoControl(zokerneltest::IOCTL_TEST_FILL, &claimed, 4, out, 4, nullptr, nullptr),
              ERROR_SUCCESS);
  }
  // Compared after the inner scope has closed the handle, so what the module allocated for it must
  // be returned by then.
  EXPECT_EQ(k::PoolBytesInUse(zokerneltest::kHandleTag), handlesBefore);
}

TEST(DevioModule, UnloadWaitsForTheLastHandle) {
  auto handle = OpenDevice();
  EXPECT_GE(ReadCounters().creates, 1u);
  // Drops the reference the first open took; the open handle keeps the module.
  ASSERT_EQ(k::UnloadDriver("zokerneltest"), k::STATUS_SUCCESS);
  uint32_t claimed = 4;
  uint8_t out[4];
  EXPECT_EQ(handle->DeviceIoControl(zokerneltest::IOCTL_TEST_FILL, &claimed, 4, out, 4, nullptr, nullptr),
            ERROR_SUCCESS);
  // An unload request does not end the module while a handle is open; closing that handle does,
  // and so the next unload finds no such driver.
  handle.reset();  // the last reference: the module unloads
  EXPECT_EQ(k::UnloadDriver("zokerneltest"), k::STATUS_OBJECT_NAME_NOT_FOUND);
  // The next open loads it afresh.
  EXPECT_EQ(ReadCounters().creates, 1u);
}

TEST(DevioModule, TimersAModuleLeftSetDieWithIt) {
  auto handle = OpenDevice();
  ASSERT_EQ(
      handle->DeviceIoControl(zokerneltest::IOCTL_TEST_LEAVE_TIMER, nullptr, 0, nullptr, 0, nullptr, nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(k::UnloadDriver("zokerneltest"), k::STATUS_SUCCESS);
  handle.reset();  // unloads the module with its timer set
  // A later timer fires after anything due before it; the stray timer would reach unmapped code.
  k::KTIMER later;
  k::KDPC laterDpc;
  // Static because the callback is a lambda without captures, passed as a plain function pointer.
  // It is set back to 0 in case the test is repeated in one process.
  static std::atomic<int> fired{0};
  fired = 0;
  k::KeInitializeTimer(&later);
  k::KeInitializeDpc(
      &laterDpc, [](k::KDPC*, void*, void*, void*) { ++fired; }, nullptr);
  // A negative due time is relative and counts units of 100 ns: -200000 is 20 ms from now.
  k::KeSetTimerEx(&later, -20 * 10000, 0, &laterDpc);
  ASSERT_TRUE(Eventually([] { return fired.load() == 1; }));
  // The timer and its DPC live on this stack frame, so the callback must have returned before the
  // test ends.
  k::KeFlushQueuedDpcs();
  EXPECT_EQ(ReadCounters().creates, 1u);  // loaded afresh
}

TEST(DevioFaultsDeathTest, SecondCompletionOfARequestIsCaughtLoudly) {
  // This style starts the test binary afresh for the child instead of just forking, which suits a
  // process that already runs threads; the child opens its own handle on the way to the fatal
  // call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto handle = OpenDevice();
  EXPECT_DEATH(handle->DeviceIoControl(zokerneltest::IOCTL_TEST_COMPLETE_TWICE, nullptr, 0, nullptr, 0,
                                       nullptr, nullptr),
               "completed twice");
}

}  // namespace

namespace {

// A driver linked into the test with a buffered device: reads and METHOD_NEITHER codes complete
// at once, each claiming more bytes than it was given.
constexpr uint32_t IOCTL_NEITHER_ECHO =
    k::CTL_CODE(k::FILE_DEVICE_UNKNOWN, 0x810, k::METHOD_NEITHER, k::FILE_ANY_ACCESS);

k::NTSTATUS BufferedRead(k::DEVICE_OBJECT*, k::IRP* irp) {
  const uint32_t length = k::IoGetCurrentIrpStackLocation(irp)->Read.Length;
  memset(irp->SystemBuffer, 0x5E, length);
  irp->IoStatus.Status = k::STATUS_SUCCESS;
  // Claims more than was asked for: a 32-byte read reports 132, and the handle has to cut that
  // back to 32.
  irp->IoStatus.Information = length + 100;
  k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
  return k::STATUS_SUCCESS;
}

k::NTSTATUS NeitherEcho(k::DEVICE_OBJECT*, k::IRP* irp) {
  k::IO_STACK_LOCATION* stack = k::IoGetCurrentIrpStackLocation(irp);
  k::NTSTATUS status = k::STATUS_NOT_SUPPORTED;
  // A null SystemBuffer is part of the condition, so the echo also shows that no system buffer was
  // made for METHOD_NEITHER.
  if (stack->DeviceIoControl.IoControlCode == IOCTL_NEITHER_ECHO && irp->SystemBuffer == nullptr) {
    // The copy is bounded by the shorter of the two buffers, since these are the caller's own
    // pointers.
    const uint32_t n =
        std::min(stack->DeviceIoControl.InputBufferLength, stack->DeviceIoControl.OutputBufferLength);
    memcpy(irp->UserBuffer, stack->DeviceIoControl.Type3InputBuffer, n);
    irp->IoStatus.Information = n;
    status = k::STATUS_SUCCESS;
  }
  irp->IoStatus.Status = status;
  k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
  return status;
}

// Serves create, cleanup and close. It completes the request before returning a final status, as
// Submit expects of a dispatch routine.
k::NTSTATUS Succeed(k::DEVICE_OBJECT*, k::IRP* irp) {
  irp->IoStatus.Status = k::STATUS_SUCCESS;
  k::IoCompleteRequest(irp, k::IO_NO_INCREMENT);
  return k::STATUS_SUCCESS;
}

k::NTSTATUS BufferedEntry(k::DRIVER_OBJECT* driver, const k::UNICODE_STRING*) {
  for (uint8_t major : {k::IRP_MJ_CREATE, k::IRP_MJ_CLEANUP, k::IRP_MJ_CLOSE})
    driver->MajorFunction[major] = Succeed;
  driver->MajorFunction[k::IRP_MJ_READ] = BufferedRead;
  driver->MajorFunction[k::IRP_MJ_DEVICE_CONTROL] = NeitherEcho;
  k::UNICODE_STRING name, link;
  k::RtlInitUnicodeString(&name, u"\\Device\\zobuffered");
  k::RtlInitUnicodeString(&link, u"\\DosDevices\\zobuffered");
  k::DEVICE_OBJECT* device = nullptr;
  k::NTSTATUS status = k::IoCreateDevice(driver, 0, &name, k::FILE_DEVICE_UNKNOWN, 0, false, &device);
  if (!k::NT_SUCCESS(status)) return status;
  // This flag selects the branch of Transfer that reads through a system buffer and copies the
  // result out.
  device->Flags |= k::DO_BUFFERED_IO;
  return k::IoCreateSymbolicLink(&link, &name);
}

TEST(DevioTransfers, BufferedReadsAreCappedAndNeitherPassesTheCallersBuffers) {
  ASSERT_EQ(k::LoadBuiltInDriver("zobuffered", BufferedEntry), k::STATUS_SUCCESS);
  auto handle = OpenDevice(0, "\\\\.\\zobuffered");
  ASSERT_NE(handle, nullptr);
  // The buffer is longer than the 32 bytes requested, so byte 31 shows the end of the data and
  // byte 32 that nothing went past it.
  std::vector<uint8_t> buffer(40, 0);
  size_t transferred = 0;
  ASSERT_EQ(handle->ReadFile(buffer.data(), 32, &transferred, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(transferred, 32u);
  EXPECT_EQ(buffer[31], 0x5E);
  EXPECT_EQ(buffer[32], 0);

  // The array has 8 bytes with its terminator, the same as out, so the echo copies all 8 and the
  // result is a complete string.
  const char in[] = "neither";
  char out[8] = {};
  ASSERT_EQ(
      handle->DeviceIoControl(IOCTL_NEITHER_ECHO, in, sizeof in, out, sizeof out, &transferred, nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(transferred, sizeof in);
  EXPECT_STREQ(out, "neither");
}

}  // namespace

namespace {

// The test module's window devices, reached through their device interfaces.
const std::string kWindowClassText = "{5A0C1D2E-3F4B-4A6C-8D9E-A0B1C2D3E4F5}";
// Built from kWindowClassText, which must stay defined above it: strings in one source file are
// initialised in order. Instance 0000 is the buffered window and 0001 the direct one.
const std::string kBufferedWindow = "\\\\?\\ROOT#ZOKERNELTEST#0000#" + kWindowClassText + "\\buffered";
const std::string kDirectWindow = "\\\\?\\ROOT#ZOKERNELTEST#0001#" + kWindowClassText + "\\direct";

// Splits the offset into its two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1. There
// is no event, so the outcome is taken from the call itself.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov;
  ov.Offset = static_cast<uint32_t>(offset);
  ov.OffsetHigh = static_cast<uint32_t>(offset >> 32);
  return ov;
}

// The status the module's IoSetDeviceInterfaceState answered.
uint32_t SetWindowInterface(Handle& control, uint32_t window, bool enable) {
  // The module takes two words, the window's index and the wanted state; index 1 is the direct
  // window in the tests below.
  const uint32_t in[2] = {window, enable ? 1u : 0u};
  uint32_t answer = 0;
  size_t returned = 0;
  EXPECT_EQ(control.DeviceIoControl(zokerneltest::IOCTL_TEST_WINDOW_INTERFACE, in, sizeof in, &answer,
                                    sizeof answer, &returned, nullptr),
            ERROR_SUCCESS);
  return answer;
}

TEST(DevioPositional, ReadsAndWritesReachTheirByteOffsetBufferedAndDirect) {
  auto control = OpenDevice(0);  // loads the module
  for (const std::string& path : {kBufferedWindow, kDirectWindow}) {
    SCOPED_TRACE(path);
    for (uint32_t flags : {0u, FILE_FLAG_OVERLAPPED}) {
      auto window = OpenDevice(flags, path);
      ASSERT_NE(window, nullptr);
      // Same low 32 bits, different high ones: a lost OffsetHigh would overwrite the first.
      const uint64_t offsets[] = {0x10, 0x100000010ull, 0x7FFFFFFFFFFFFFF0ll};
      for (size_t i = 0; i < std::size(offsets); ++i) {
        // Different for each offset and each flag: the synchronous pass starts at 0xA0B0C000 and
        // the overlapped one at 0xE0B0C000, so data left by the first pass cannot satisfy the
        // second.
        const uint32_t word = 0xA0B0C000u + static_cast<uint32_t>(i) + flags;
        OVERLAPPED ov = At(offsets[i]);
        size_t transferred = 0;
        // Expected to succeed at once on the overlapped handle too, because ERROR_IO_PENDING is
        // returned just for a request the driver left pending.
        ASSERT_EQ(window->WriteFile(&word, sizeof word, &transferred, &ov), ERROR_SUCCESS);
        EXPECT_EQ(transferred, sizeof word);
      }
      for (size_t i = 0; i < std::size(offsets); ++i) {
        uint32_t word = 0;
        OVERLAPPED ov = At(offsets[i]);
        size_t transferred = 0;
        ASSERT_EQ(window->ReadFile(&word, sizeof word, &transferred, &ov), ERROR_SUCCESS);
        EXPECT_EQ(transferred, sizeof word);
        EXPECT_EQ(word, 0xA0B0C000u + static_cast<uint32_t>(i) + flags) << std::hex << offsets[i];
      }
      uint8_t untouched[2] = {};
      // Shares its low 32 bits with 0x10 but was not written, so the read must give the filler and
      // not the word stored there.
      OVERLAPPED ov = At(0x200000010ull);
      ASSERT_EQ(window->ReadFile(untouched, sizeof untouched, nullptr, &ov), ERROR_SUCCESS);
      EXPECT_EQ(untouched[0], zokerneltest::kUnwritten);
      // One above INT64_MAX. Transfer refuses it before the driver is called, in both directions.
      ov = At(0x8000000000000000ull);
      EXPECT_EQ(window->ReadFile(untouched, sizeof untouched, nullptr, &ov), ERROR_INVALID_PARAMETER);
      EXPECT_EQ(window->WriteFile(untouched, sizeof untouched, nullptr, &ov), ERROR_INVALID_PARAMETER);
    }
  }
}

TEST(DevioPositional, SynchronousHandleFollowsItsFilePosition) {
  auto control = OpenDevice(0);
  auto window = OpenDevice(0, kBufferedWindow);
  ASSERT_NE(window, nullptr);
  size_t transferred = 0;
  // Without OVERLAPPED at the file position, which moves past each transfer.
  ASSERT_EQ(window->WriteFile("abcd", 4, &transferred, nullptr), ERROR_SUCCESS);
  // The first write covered bytes 0 to 3, so this one lands on 4 to 7 and leaves the position at
  // 8.
  ASSERT_EQ(window->WriteFile("efgh", 4, &transferred, nullptr), ERROR_SUCCESS);
  // With one at its offset, and the position follows it there.
  char text[5] = {};
  OVERLAPPED ov = At(2);
  // Reads bytes 2 to 5 and moves the position from 8 to 6, so the next read without an OVERLAPPED
  // gets "gh" and ends at 8 again.
  ASSERT_EQ(window->ReadFile(text, 4, &transferred, &ov), ERROR_SUCCESS);
  EXPECT_STREQ(text, "cdef");
  char rest[3] = {};
  ASSERT_EQ(window->ReadFile(rest, 2, &transferred, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(rest, "gh");
  // A failed transfer leaves it: the module keeps kWindowBytes bytes at most.
  std::vector<uint8_t> tooMuch(zokerneltest::kWindowBytes + 1, 1);
  ov = At(0x40000);
  EXPECT_EQ(window->WriteFile(tooMuch.data(), tooMuch.size(), &transferred, &ov), ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(transferred, 0u);
  // Had the failed write moved the position, this read would not be at 8, the first byte after the
  // eight written.
  ASSERT_EQ(window->ReadFile(rest, 1, &transferred, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(rest[0], static_cast<char>(zokerneltest::kUnwritten)) << "read at 8";
}

TEST(DevioPositional, DirectWritesProbeForReadAccessAndReadsForWriteAccess) {
  auto control = OpenDevice(0);
  auto window = OpenDevice(0, kDirectWindow);
  ASSERT_NE(window, nullptr);
  Page readOnly(PROT_READ);
  Page none(PROT_NONE);
  OVERLAPPED ov = At(0x900);
  // A write only reads the caller's memory, so a read-only page will do. A page without any access
  // fails the same probe, and a read into the read-only page fails for want of write access.
  EXPECT_EQ(window->WriteFile(readOnly.memory, 8, nullptr, &ov), ERROR_SUCCESS);
  EXPECT_EQ(window->WriteFile(none.memory, 8, nullptr, &ov), ERROR_ACCESS_DENIED);
  EXPECT_EQ(window->ReadFile(readOnly.memory, 8, nullptr, &ov), ERROR_ACCESS_DENIED);
  // A device without a write routine.
  EXPECT_EQ(control->WriteFile("x", 1, nullptr, nullptr), ERROR_INVALID_FUNCTION);
}

TEST(DevioInterfaces, ListedWhileEnabledAndOpenedByTheirPath) {
  auto control = OpenDevice(0);
  const k::GUID cls = zokerneltest::kWindowInterfaceClass;
  const std::vector<std::string> both = {kBufferedWindow, kDirectWindow};
  EXPECT_EQ(GetDeviceInterfaceList(cls, ""), both);
  // The instance id is matched without regard to case and picks one of the two; the id after it
  // belongs to no instance and gives an empty list, not an error.
  EXPECT_EQ(GetDeviceInterfaceList(cls, "root\\zokerneltest\\0001"), std::vector<std::string>{kDirectWindow});
  EXPECT_TRUE(GetDeviceInterfaceList(cls, "ROOT\\ZOKERNELTEST\\0002").empty());
  k::GUID other = cls;
  // Changing one bit makes a different class, for which nothing is registered.
  other.Data1 ^= 1;
  EXPECT_TRUE(GetDeviceInterfaceList(other, "").empty());

  std::string lower = kDirectWindow;
  // The character is taken as unsigned because tolower is undefined for negative values. The open
  // below shows that interface paths ignore case as well.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto direct = OpenDevice(0, lower);
  ASSERT_NE(direct, nullptr);

  ASSERT_EQ(SetWindowInterface(*control, 1, false), static_cast<uint32_t>(k::STATUS_SUCCESS));
  EXPECT_EQ(GetDeviceInterfaceList(cls, ""), std::vector<std::string>{kBufferedWindow});
  uint32_t error = 0;
  EXPECT_EQ(Handle::Open(kDirectWindow, MAXIMUM_ALLOWED, 0, OPEN_EXISTING, 0, error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // A handle open before stays usable.
  OVERLAPPED ov = At(4);
  // Disabling an interface stops new opens by its path, while a handle opened earlier goes on
  // writing.
  EXPECT_EQ(direct->WriteFile("ok", 2, nullptr, &ov), ERROR_SUCCESS);
  // Repeating a state is reported by the module's own status, not by the control call, which
  // succeeds either way: not found when already disabled, name exists when already enabled.
  EXPECT_EQ(SetWindowInterface(*control, 1, false), static_cast<uint32_t>(k::STATUS_OBJECT_NAME_NOT_FOUND));
  EXPECT_EQ(SetWindowInterface(*control, 1, true), static_cast<uint32_t>(k::STATUS_SUCCESS));
  EXPECT_EQ(SetWindowInterface(*control, 1, true), static_cast<uint32_t>(k::STATUS_OBJECT_NAME_EXISTS));
  EXPECT_EQ(GetDeviceInterfaceList(cls, ""), both);

  // Control device names and interface paths do not stand in for each other.
  for (const std::string& path : {std::string("\\\\?\\zokerneltest"), "\\\\.\\" + kDirectWindow.substr(4)}) {
    EXPECT_EQ(Handle::Open(path, MAXIMUM_ALLOWED, 0, OPEN_EXISTING, 0, error), nullptr) << path;
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << path;
  }
}

TEST(DevioInterfaces, GoneWithTheModule) {
  {
    auto control = OpenDevice(0);
    ASSERT_EQ(GetDeviceInterfaceList(zokerneltest::kWindowInterfaceClass, "").size(), 2u);
    // Drops the load reference while control is still open; the module goes when the scope closes
    // that handle, and the checks after it rely on that.
    ASSERT_EQ(k::UnloadDriver("zokerneltest"), k::STATUS_SUCCESS);
  }
  EXPECT_TRUE(GetDeviceInterfaceList(zokerneltest::kWindowInterfaceClass, "").empty());
  uint32_t error = 0;
  // Unlike a control device name, an interface path does not load this module again.
  EXPECT_EQ(Handle::Open(kBufferedWindow, MAXIMUM_ALLOWED, 0, OPEN_EXISTING, 0, error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // No memory under this tag may remain once the module and its interfaces are gone.
  EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoSL")), 0u);
}

}  // namespace
