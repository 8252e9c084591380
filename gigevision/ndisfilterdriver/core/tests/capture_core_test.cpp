// The capture core through its control device: the test module is opened with platform/devio and
// driven with the real control codes, reads and frames handed to the classifier.
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "capcore/read_requests.h"
#include "capture_core_fixture.h"

namespace gvcap {
namespace {

using test::BuildGvspFrame;
using test::GvspPacket;

// ---- Binding and slots ----

TEST_F(CaptureCoreTest, FirstBindGivesDefaultsAndRebindKeepsSettings) {
  devio::Handle* a = OpenBound();
  devio::Handle* b = OpenBound();
  EXPECT_EQ(Get<uint32_t>(b, IOCTL_GVCAP_GET_STREAM_COUNT), 2u);
  ResendParameters p = Get<ResendParameters>(a, IOCTL_GVCAP_GET_RESEND_PARAMS);
  const uint32_t expected[9] = {36, 1, 0x2F, 30, 1, 32, 5, 3, 0};
  EXPECT_EQ(std::memcmp(&p, expected, sizeof(expected)), 0);
  EXPECT_EQ(Get<uint16_t>(a, IOCTL_GVCAP_GET_STREAM_MODE), 0);
  EXPECT_EQ(Get<uint16_t>(a, IOCTL_GVCAP_GET_STREAM_PORT), 0);
  EXPECT_EQ(Get<uint32_t>(a, IOCTL_GVCAP_GET_PACKET_SIZE), 0u);
  FilterStatistics fs = Get<FilterStatistics>(a, IOCTL_GVCAP_GET_FILTER_STATISTICS);
  FilterStatistics fsExpected{};
  fsExpected.size = 152;
  fsExpected.noRequest.size = fsExpected.stored.size = 20;
  fsExpected.blockResults.size = 40;
  fsExpected.readRequests.size = 48;
  EXPECT_EQ(std::memcmp(&fs, &fsExpected, sizeof(fs)), 0);
  FilterStatistics2 fs2 = Get<FilterStatistics2>(a, IOCTL_GVCAP_GET_STATISTICS2);
  EXPECT_EQ(fs2.size, 196u);
  EXPECT_EQ(fs2.unavailable.zero, 0u);
  EXPECT_EQ(Get<ResendStatistics>(a, IOCTL_GVCAP_GET_RESEND_STATISTICS).size, 96u);

  // Slot 0 is set up, then freed by closing its handle: the next bind gets it with its settings,
  // but the resend defaults come back.
  ASSERT_EQ(Set<uint16_t>(a, IOCTL_GVCAP_SET_STREAM_PORT, 40000), devio::ERROR_SUCCESS);
  p.budget = 9;
  ASSERT_EQ(Set(a, IOCTL_GVCAP_SET_RESEND_PARAMS, p), devio::ERROR_SUCCESS);
  Close(a);
  devio::Handle* c = OpenBound();
  EXPECT_EQ(Get<uint16_t>(c, IOCTL_GVCAP_GET_STREAM_PORT), 40000);
  EXPECT_EQ(Get<ResendParameters>(c, IOCTL_GVCAP_GET_RESEND_PARAMS).budget, 5u);
  EXPECT_EQ(Get<uint32_t>(c, IOCTL_GVCAP_GET_STREAM_COUNT), 2u);
}

TEST_F(CaptureCoreTest, AllSlotsTakenRefusesNewStreamButNotFirstStream) {
  std::vector<devio::Handle*> owners;
  for (uint32_t i = 0; i < kStreamSlots; ++i) owners.push_back(OpenBound());
  devio::Handle* extra = Open();
  EXPECT_EQ(Bind(extra), Win32(STATUS_DEVICE_BUSY));
  EXPECT_EQ(Ioctl(extra, IOCTL_GVCAP_IS_STREAM_BOUND, nullptr, 0), devio::ERROR_INVALID_HANDLE) << "still unbound";
  EXPECT_EQ(Bind(extra, IOCTL_GVCAP_BIND_FIRST_STREAM), devio::ERROR_SUCCESS);
  EXPECT_EQ(Get<uint32_t>(extra, IOCTL_GVCAP_IS_STREAM_BOUND), 1u);
  EXPECT_EQ(Get<uint32_t>(extra, IOCTL_GVCAP_GET_STREAM_COUNT), 256u);
  // A handle that moved away from its slot leaves it claimed when it closes.
  ASSERT_EQ(Set<uint32_t>(owners[5], IOCTL_GVCAP_SELECT_STREAM, 6), devio::ERROR_SUCCESS);
  Close(owners[5]);
  EXPECT_EQ(Bind(Open()), Win32(STATUS_DEVICE_BUSY));
  Close(owners[7]);
  devio::Handle* again = OpenBound();
  EXPECT_EQ(Get<uint32_t>(again, IOCTL_GVCAP_IS_STREAM_BOUND), 1u);
}

TEST_F(CaptureCoreTest, HandleAndCodeErrors) {
  devio::Handle* unbound = Open();
  uint32_t value = 0;
  EXPECT_EQ(Ioctl(unbound, IOCTL_GVCAP_GET_PACKET_SIZE, nullptr, 0, &value, 4), devio::ERROR_INVALID_HANDLE);
  EXPECT_EQ(Ioctl(unbound, 0x1208E0, nullptr, 0), devio::ERROR_INVALID_HANDLE);
  EXPECT_EQ(Ioctl(unbound, IOCTL_GVCAP_CANCEL_READS, nullptr, 0), Win32(k::STATUS_UNSUCCESSFUL));
  ReadRequest r;
  uint32_t start = StartRead(unbound, r);
  EXPECT_TRUE(start == Win32(k::STATUS_UNSUCCESSFUL) ||
              (start == devio::ERROR_IO_PENDING && Wait(unbound, r) == Win32(k::STATUS_UNSUCCESSFUL)));

  const std::u16string other = u"\\DEVICE\\{00000000-0000-0000-0000-000000000000}";
  EXPECT_EQ(Ioctl(unbound, IOCTL_GVCAP_BIND_NEW_STREAM, other.data(), other.size() * 2), devio::ERROR_INVALID_HANDLE);
  // The miniport's name is a prefix of what the transport may send.
  const std::u16string longer = test::kAdapterDeviceName + u"\\extra";
  EXPECT_EQ(Ioctl(unbound, IOCTL_GVCAP_BIND_NEW_STREAM, longer.data(), longer.size() * 2), devio::ERROR_SUCCESS);
  EXPECT_EQ(Ioctl(unbound, 0x1208E0, nullptr, 0), devio::ERROR_NOT_SUPPORTED);
}

TEST_F(CaptureCoreTest, GetCodesNeedTheirSizeAndSetCodesTheirInput) {
  devio::Handle* h = OpenBound();
  struct Case {
    uint32_t code;
    uint32_t size;
  };
  const Case gets[] = {
      {IOCTL_GVCAP_GET_IPV4_STATISTICS, 128}, {IOCTL_GVCAP_GET_FILTER_STATISTICS, 152},
      {IOCTL_GVCAP_GET_STATISTICS2, 196},     {IOCTL_GVCAP_GET_RESEND_STATISTICS, 96},
      {IOCTL_GVCAP_GET_RESEND_PARAMS, 36},    {IOCTL_GVCAP_GET_TIMING_PARAMS, 28},
      {IOCTL_GVCAP_GET_GLOBAL_PARAMS, 24},    {IOCTL_GVCAP_GET_DEVICE_MAC, 8},
      {IOCTL_GVCAP_GET_CAPABILITIES, 4},      {IOCTL_GVCAP_GET_STREAM_PORT, 2},
  };
  for (const Case& c : gets) {
    std::vector<uint8_t> out(c.size - 1, 0xAB);
    size_t n = 0;
    EXPECT_EQ(Ioctl(h, c.code, nullptr, 0, out.data(), out.size(), &n), devio::ERROR_INSUFFICIENT_BUFFER)
        << std::hex << c.code;
    EXPECT_EQ(n, 0u) << "an error status returns no bytes";
    EXPECT_EQ(out, std::vector<uint8_t>(c.size - 1, 0xAB)) << "nothing written";
  }
  const Case sets[] = {
      {IOCTL_GVCAP_SET_STREAM_PORT, 2},   {IOCTL_GVCAP_SET_DEVICE_IP, 4},      {IOCTL_GVCAP_SET_PACKET_SIZE, 4},
      {IOCTL_GVCAP_SET_DEVICE_MAC, 8},    {IOCTL_GVCAP_SET_GLOBAL_PARAMS, 24}, {IOCTL_GVCAP_SET_TIMING_PARAMS, 28},
      {IOCTL_GVCAP_SET_RESEND_PARAMS, 36}, {IOCTL_GVCAP_SELECT_STREAM, 4},
  };
  for (const Case& c : sets) {
    std::vector<uint8_t> in(c.size - 1, 0x7F);
    EXPECT_EQ(Ioctl(h, c.code, in.data(), in.size()), devio::ERROR_INVALID_PARAMETER) << std::hex << c.code;
  }
  EXPECT_EQ(Get<uint16_t>(h, IOCTL_GVCAP_GET_STREAM_PORT), 0) << "a short set changes nothing";
  EXPECT_EQ(Get<uint32_t>(h, IOCTL_GVCAP_GET_PACKET_SIZE), 0u);
}

TEST_F(CaptureCoreTest, SettersStoreWhatTheyReadBack) {
  devio::Handle* h = OpenBound();
  ResendParameters p{0, 1, 0x2F, 30, 0, 33, 5, 3, 77};
  ASSERT_EQ(Set(h, IOCTL_GVCAP_SET_RESEND_PARAMS, p), devio::ERROR_SUCCESS);
  ResendParameters back = Get<ResendParameters>(h, IOCTL_GVCAP_GET_RESEND_PARAMS);
  EXPECT_EQ(back.size, 36u);
  EXPECT_EQ(back.reserved1, 1u);
  EXPECT_EQ(back.reserved2, 77u);
  EXPECT_EQ(Slot(0).firstCheckPoint, 49u);

  for (auto [count, stored] : {std::pair<uint32_t, uint32_t>{33, 32}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFE, 32}, {7, 7}}) {
    ResendTestParameters t{0, 4, 3, count, 0, 0};
    ASSERT_EQ(Set(h, IOCTL_GVCAP_SET_TIMING_PARAMS, t), devio::ERROR_SUCCESS);
    ResendTestParameters r = Get<ResendTestParameters>(h, IOCTL_GVCAP_GET_TIMING_PARAMS);
    EXPECT_EQ(r.count, stored);
    EXPECT_EQ(r.size, 28u);
  }

  ASSERT_EQ(Set<uint32_t>(h, IOCTL_GVCAP_SET_DEVICE_IP, 0xC0A8010A), devio::ERROR_SUCCESS);  // 192.168.1.10
  EXPECT_EQ(Get<uint32_t>(h, IOCTL_GVCAP_GET_DEVICE_IP), 0xC0A8010Au);
  const uint8_t wire[4] = {192, 168, 1, 10};
  EXPECT_EQ(std::memcmp(&Slot(0).cameraIp, wire, 4), 0) << "kept in network order";
  ASSERT_EQ(Set<uint64_t>(h, IOCTL_GVCAP_SET_DEVICE_MAC, 0xFFFF0A0B0C0D0E0Full), devio::ERROR_SUCCESS);
  EXPECT_EQ(Get<uint64_t>(h, IOCTL_GVCAP_GET_DEVICE_MAC), 0xFFFF0A0B0C0D0E0Full);
  ASSERT_EQ(Set<uint16_t>(h, IOCTL_GVCAP_SET_HOST_PORT, 0x1234), devio::ERROR_SUCCESS);
  EXPECT_EQ(Get<uint16_t>(h, IOCTL_GVCAP_GET_HOST_PORT), 0x1234);
  ASSERT_EQ(Set<uint32_t>(h, IOCTL_GVCAP_SET_HOST_IP, test::kHostIp), devio::ERROR_SUCCESS);
  EXPECT_EQ(Get<uint32_t>(h, IOCTL_GVCAP_GET_HOST_IP), test::kHostIp);
  ASSERT_EQ(Set<uint16_t>(h, IOCTL_GVCAP_SET_STREAM_CHANNEL, 3), devio::ERROR_SUCCESS);
  EXPECT_EQ(Get<uint16_t>(h, IOCTL_GVCAP_GET_STREAM_CHANNEL), 3);
  ASSERT_EQ(Set<uint32_t>(h, IOCTL_GVCAP_SET_DRIVER_PARAM, 0xABCD), devio::ERROR_SUCCESS);
  EXPECT_EQ(Get<uint32_t>(h, IOCTL_GVCAP_GET_DRIVER_PARAM), 0xABCDu);
  LossSimulation loss{0, 1, 10, 5, 20, 2};
  ASSERT_EQ(Set(h, IOCTL_GVCAP_SET_GLOBAL_PARAMS, loss), devio::ERROR_SUCCESS);
  LossSimulation lossBack = Get<LossSimulation>(h, IOCTL_GVCAP_GET_GLOBAL_PARAMS);
  EXPECT_EQ(lossBack.size, 24u);
  EXPECT_EQ(lossBack.targetPacketId, 5);
  EXPECT_EQ(Get<uint32_t>(h, IOCTL_GVCAP_GET_CAPABILITIES), 0x7FD7FFu);

  Slot(0).lastCompletedBlockId = 9;
  ASSERT_EQ(Set<uint16_t>(h, IOCTL_GVCAP_SET_STREAM_MODE, 1), devio::ERROR_SUCCESS);
  EXPECT_EQ(Get<uint16_t>(h, IOCTL_GVCAP_GET_STREAM_MODE), 1);
  EXPECT_NE(Slot(0).copyBuffer, nullptr);
  EXPECT_EQ(Slot(0).lastCompletedBlockId, 0u);

  EXPECT_EQ(Set<uint32_t>(h, IOCTL_GVCAP_SELECT_STREAM, 256), devio::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Get<uint16_t>(h, IOCTL_GVCAP_GET_STREAM_MODE), 1) << "selection unchanged";
  ASSERT_EQ(Set<uint32_t>(h, IOCTL_GVCAP_SELECT_STREAM, 255), devio::ERROR_SUCCESS);
  EXPECT_EQ(Get<uint32_t>(h, IOCTL_GVCAP_IS_STREAM_BOUND), 0u);

  std::vector<uint8_t> info(8192);
  size_t n = 0;
  EXPECT_EQ(Ioctl(h, IOCTL_GVCAP_GET_INFO_BLOCK, nullptr, 0, info.data(), 27, &n), devio::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_GET_INFO_BLOCK, nullptr, 0, info.data(), info.size(), &n), devio::ERROR_SUCCESS);
  EXPECT_EQ(n, 28u);
  EXPECT_EQ(info[27], 28);
}

TEST_F(CaptureCoreTest, ListAdaptersGivesFullSizeEvenWhenCut) {
  devio::Handle* h = Open();
  const std::u16string name = u"capcoretest6 filter module";
  size_t need = 2 + name.size() * 2;
  std::vector<uint8_t> out(need + 10, 0);
  size_t n = 0;
  ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_LIST_ADAPTERS, nullptr, 0, out.data(), out.size(), &n), devio::ERROR_SUCCESS);
  EXPECT_EQ(n, need);
  uint16_t length;
  std::memcpy(&length, out.data(), 2);
  EXPECT_EQ(length, name.size() * 2);
  EXPECT_EQ(std::memcmp(out.data() + 2, name.data(), length), 0);
  std::vector<uint8_t> small(4, 0xAB);
  EXPECT_EQ(Ioctl(h, IOCTL_GVCAP_LIST_ADAPTERS, nullptr, 0, small.data(), small.size(), &n),
            devio::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, std::vector<uint8_t>(4, 0xAB)) << "an entry that does not fit is left out";
}

// ---- Statistics ----

TEST_F(CaptureCoreTest, StatisticsResetsKeepSizeWordsAndOutstandingCount) {
  devio::Handle* h = OpenBound();
  ReadRequest r1, r2;
  ASSERT_EQ(StartRead(h, r1), devio::ERROR_IO_PENDING);
  ASSERT_EQ(StartRead(h, r2), devio::ERROR_IO_PENDING);
  test::InjectFrame(kind, BuildGvspFrame({}));  // counts as inspected
  ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_RESET_FILTER_STATISTICS, nullptr, 0), devio::ERROR_SUCCESS);
  FilterStatistics fs = Get<FilterStatistics>(h, IOCTL_GVCAP_GET_FILTER_STATISTICS);
  EXPECT_EQ(fs.readRequests.outstanding, 2u);
  EXPECT_EQ(fs.readRequests.received, 0u);
  EXPECT_EQ(fs.readRequests.smallestOutstanding, 0xFFFFFFFFu);
  EXPECT_EQ(fs.size, 152u);
  EXPECT_EQ(fs.blockResults.size, 40u);

  AdapterStatistics a = Get<AdapterStatistics>(h, IOCTL_GVCAP_GET_IPV4_STATISTICS);
  EXPECT_EQ(a.size, 128u);
  EXPECT_GE(a.framesInspected, 1u);
  ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_RESET_IPV4_STATISTICS, nullptr, 0), devio::ERROR_SUCCESS);
  a = Get<AdapterStatistics>(h, IOCTL_GVCAP_GET_IPV4_STATISTICS);
  EXPECT_EQ(a.size, 128u);
  EXPECT_EQ(a.framesInspected, 0u);

  Slot(0).blockStatistics.lostBlocks = 4;
  ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_RESET_BLOCK_STATISTICS, nullptr, 0), devio::ERROR_SUCCESS);
  EXPECT_EQ(Slot(0).blockStatistics.lostBlocks, 0u);
  EXPECT_EQ(Slot(0).blockStatistics.size, 128u);
  EXPECT_EQ(Slot(0).blockStatistics.noRequest.size, 48u);
  Slot(0).resendStatistics.largestGap = 3;
  ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_RESET_RESEND_STATISTICS, nullptr, 0), devio::ERROR_SUCCESS);
  ResendStatistics rs = Get<ResendStatistics>(h, IOCTL_GVCAP_GET_RESEND_STATISTICS);
  EXPECT_EQ(rs.largestGap, 0u);
  EXPECT_EQ(rs.size, 96u);

  ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_CANCEL_READS, nullptr, 0), devio::ERROR_SUCCESS);
  EXPECT_EQ(Wait(h, r1), devio::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Wait(h, r2), devio::ERROR_OPERATION_ABORTED);
}

// ---- Read requests ----

TEST_F(CaptureCoreTest, InvalidRequestsFailAndLeaveTheBufferUntouched) {
  devio::Handle* h = OpenBound();
  struct Case {
    const char* what;
    void (*spoil)(CaptureRequestHeader&, std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"short buffer", [](CaptureRequestHeader&, std::vector<uint8_t>& b) { b.resize(79); }},
      {"signature", [](CaptureRequestHeader& header, std::vector<uint8_t>&) { header.signature ^= 1; }},
      {"area 1 inside the header",
       [](CaptureRequestHeader& header, std::vector<uint8_t>&) { header.area1Offset = 79; }},
      {"area 1 wraps", [](CaptureRequestHeader& header, std::vector<uint8_t>&) {
         header.area1Offset = 0xFFFFFF00u;
         header.area1Size = 0x200;
       }},
      {"area 2 past the end", [](CaptureRequestHeader& header, std::vector<uint8_t>& b) {
         header.area2Size = static_cast<uint32_t>(b.size());
       }},
      {"area 3 past the end",
       [](CaptureRequestHeader& header, std::vector<uint8_t>&) { ++header.area3Size; }},
  };
  for (const Case& c : cases) {
    for (bool viaCode : {false, true}) {
      ReadRequest r;
      CaptureRequestHeader header = r.header();
      c.spoil(header, r.buffer);
      if (r.buffer.size() >= 80) r.set(header);
      std::vector<uint8_t> before = r.buffer;
      uint32_t start = viaCode ? StartReadBlock(h, r) : StartRead(h, r);
      uint32_t result = start == devio::ERROR_IO_PENDING ? Wait(h, r) : start;
      EXPECT_EQ(result, Win32(k::STATUS_UNSUCCESSFUL)) << c.what;
      EXPECT_EQ(r.buffer, before) << c.what << (viaCode ? " (control code)" : " (read)");
    }
  }
  FilterStatistics fs = Get<FilterStatistics>(h, IOCTL_GVCAP_GET_FILTER_STATISTICS);
  EXPECT_EQ(fs.readRequests.completedUnsuccessful, 12u);
  EXPECT_EQ(fs.readRequests.outstanding, 0u);
}

TEST_F(CaptureCoreTest, ImageBufferErrorsAreWrittenBackInTheStatus) {
  devio::Handle* h = OpenBound();
  void* readOnly = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(readOnly, MAP_FAILED);
  struct Case {
    uint64_t address;  // 0: the request's own image buffer
    uint64_t size;
    uint32_t status;
  };
  const Case cases[] = {
      {1, 4096, 0x80200000},  // address 1 stands for 0 below
      {0, 0, 0x80200000},
      {0, 0x100000000ull, 0x80200000},
      {reinterpret_cast<uintptr_t>(readOnly), 4096, 0x80002000},
  };
  for (const Case& c : cases) {
    for (bool viaCode : {false, true}) {
      ReadRequest r;
      CaptureRequestHeader header = r.header();
      if (c.address == 1) header.imageBufferAddress = 0;
      else if (c.address != 0) header.imageBufferAddress = c.address;
      header.imageBufferSize = c.size;
      header.status = 0xFFFF;  // driver-written: cleared at acceptance
      r.set(header);
      uint32_t start = viaCode ? StartReadBlock(h, r) : StartRead(h, r);
      uint32_t result = start == devio::ERROR_IO_PENDING ? Wait(h, r) : start;
      EXPECT_EQ(result, Win32(k::STATUS_UNSUCCESSFUL));
      if (viaCode) continue;  // a failed control code copies nothing back
      EXPECT_EQ(r.header().status, c.status) << std::hex << c.address << " size " << c.size;
      EXPECT_EQ(r.buffer[80 + kArea1 + kArea2], 0) << "area 3 zeroed";
    }
  }
  munmap(readOnly, 4096);
}

TEST_F(CaptureCoreTest, DetachedAdapterRefusesReads) {
  devio::Handle* h = OpenBound();
  test::DetachTestAdapter(kind);
  ReadRequest r;
  uint32_t start = StartRead(h, r);
  EXPECT_EQ(start == devio::ERROR_IO_PENDING ? Wait(h, r) : start, Win32(k::STATUS_UNSUCCESSFUL));
  EXPECT_EQ(r.header().status, 0x80004000u);
  // The handle still works on the adapter's settings while detached, and reads work again after re-attach.
  EXPECT_EQ(Get<uint32_t>(h, IOCTL_GVCAP_IS_STREAM_BOUND), 1u);
  test::AttachTestAdapter(kind);
  ReadRequest again(20);
  ASSERT_EQ(StartRead(h, again), devio::ERROR_IO_PENDING);
  EXPECT_EQ(Wait(h, again), devio::ERROR_SUCCESS);
  EXPECT_EQ(again.header().status, 0x80100000u);
}

TEST_F(CaptureCoreTest, PendingAndActiveRequestsCancel) {
  devio::Handle* h = OpenBound();
  ReadRequest first, second;
  ASSERT_EQ(StartRead(h, first), devio::ERROR_IO_PENDING);
  // The waiting one by control code: its image buffer descriptor is the driver's to release.
  ASSERT_EQ(StartReadBlock(h, second), devio::ERROR_IO_PENDING);
  ASSERT_EQ(h->CancelIoEx(&second.ov), devio::ERROR_SUCCESS);
  size_t n = 99;
  EXPECT_EQ(Wait(h, second, &n), devio::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(second.header().signature, kRequestSignature) << "a cancelled pending request gets no header";
  EXPECT_TRUE(StillPending(h, first));
  // The active request has no cancel routine: the timer sees its cancel flag.
  ASSERT_EQ(h->CancelIoEx(&first.ov), devio::ERROR_SUCCESS);
  EXPECT_EQ(Wait(h, first, &n), devio::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(n, 0u);
  FilterStatistics fs = Get<FilterStatistics>(h, IOCTL_GVCAP_GET_FILTER_STATISTICS);
  EXPECT_EQ(fs.readRequests.completedCancelled, 2u);
  EXPECT_EQ(fs.readRequests.queued, 2u);
  EXPECT_EQ(fs.readRequests.largestOutstanding, 2u);
  EXPECT_EQ(fs.readRequests.returnsToZero, 1u);
  EXPECT_EQ(TimerUsers(), 0);
}

TEST_F(CaptureCoreTest, CancelReadsCompletesActiveAndQueuedRequests) {
  devio::Handle* h = OpenBound();
  ReadRequest a, b, c;
  ASSERT_EQ(StartReadBlock(h, a), devio::ERROR_IO_PENDING);
  ASSERT_EQ(StartRead(h, b), devio::ERROR_IO_PENDING);
  ASSERT_EQ(StartRead(h, c), devio::ERROR_IO_PENDING);
  ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_CANCEL_READS, nullptr, 0), devio::ERROR_SUCCESS);
  for (ReadRequest* r : {&a, &b, &c}) EXPECT_EQ(Wait(h, *r), devio::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Get<FilterStatistics>(h, IOCTL_GVCAP_GET_FILTER_STATISTICS).readRequests.completedCancelled, 3u);
}

TEST_F(CaptureCoreTest, TimeoutCompletesWithStatusBitAndRequestLength) {
  devio::Handle* h = OpenBound();
  ReadRequest r(50);
  ASSERT_EQ(StartRead(h, r), devio::ERROR_IO_PENDING);
  size_t n = 0;
  EXPECT_EQ(Wait(h, r, &n), devio::ERROR_SUCCESS);
  EXPECT_EQ(n, r.buffer.size());
  CaptureRequestHeader header = r.header();
  EXPECT_EQ(header.status, 0x80100000u);
  EXPECT_EQ(header.packetsReceived, 0u);
  BlockStatistics copy;
  std::memcpy(&copy, r.buffer.data() + 80 + kArea1 + 8192, sizeof(copy));
  EXPECT_EQ(copy.size, 128u) << "block statistics appended behind the trailer area";
  FilterStatistics fs = Get<FilterStatistics>(h, IOCTL_GVCAP_GET_FILTER_STATISTICS);
  EXPECT_EQ(fs.readRequests.completedTimedOut, 1u);
  EXPECT_EQ(fs.blockResults.complete + fs.blockResults.incomplete, 0u) << "block results count only status 0";
}

TEST_F(CaptureCoreTest, PausedTimerRunsAgainAfterRestart) {
  devio::Handle* h = OpenBound();
  CaptureAdapter& adapter = *test::TestAdapter(kind);
  SuspendAdapterTimer(adapter);
  ReadRequest r(10);
  ASSERT_EQ(StartRead(h, r), devio::ERROR_IO_PENDING);
  EXPECT_EQ(TimerUsers(), 1);
  ResumeAdapterTimer(adapter);  // re-armed: the request can time out now
  EXPECT_EQ(Wait(h, r), devio::ERROR_SUCCESS);
  EXPECT_EQ(r.header().status, 0x80100000u);
  EXPECT_EQ(TimerUsers(), 0);
}

TEST_F(CaptureCoreTest, RefusedRequestDoesNotStopAnotherStreamsTimer) {
  devio::Handle* waiting = OpenBound();
  devio::Handle* other = OpenBound();
  ReadRequest r(30);
  ASSERT_EQ(StartRead(waiting, r), devio::ERROR_IO_PENDING);
  ReadRequest bad;
  CaptureRequestHeader header = bad.header();
  header.signature = 0;
  bad.set(header);
  uint32_t start = StartRead(other, bad);
  EXPECT_EQ(start == devio::ERROR_IO_PENDING ? Wait(other, bad) : start, Win32(k::STATUS_UNSUCCESSFUL));
  if (TimerUsers() != 1) {
    ADD_FAILURE() << "the refused request changed the timer's users to " << TimerUsers();
    ASSERT_EQ(Ioctl(waiting, IOCTL_GVCAP_CANCEL_READS, nullptr, 0), devio::ERROR_SUCCESS);
    Wait(waiting, r);
    return;
  }
  EXPECT_EQ(Wait(waiting, r), devio::ERROR_SUCCESS) << "the first stream's request still times out";
  EXPECT_EQ(r.header().status, 0x80100000u);
}

TEST_F(CaptureCoreTest, CleanupCancelsOnlyWaitingRequests) {
  devio::Handle* h = OpenBound();
  ReadRequest active(100), waiting;
  ASSERT_EQ(StartRead(h, active), devio::ERROR_IO_PENDING);
  ASSERT_EQ(StartRead(h, waiting), devio::ERROR_IO_PENDING);
  devio::Handle* watcher = Open();
  ASSERT_EQ(Bind(watcher, IOCTL_GVCAP_BIND_FIRST_STREAM), devio::ERROR_SUCCESS);
  Close(h);  // cleanup, then close once the active request has ended with its time-out
  EXPECT_EQ(Get<uint32_t>(watcher, IOCTL_GVCAP_IS_STREAM_BOUND), 0u);
  FilterStatistics fs = Get<FilterStatistics>(watcher, IOCTL_GVCAP_GET_FILTER_STATISTICS);
  EXPECT_EQ(fs.readRequests.completedCancelled, 1u);
  EXPECT_EQ(fs.readRequests.completedTimedOut, 1u);
  EXPECT_EQ(active.header().status, 0x80100000u);
}

TEST(BlockIdGap, CountsSkippedIdsAcrossWraps) {
  struct Case {
    uint64_t previous, current;
    bool extended;
    uint64_t gap;
  };
  const Case cases[] = {
      {5, 8, false, 3},          {5, 6, false, 1},           {0xFFFD, 1, false, 2},
      {7, 5, false, 2},          {0xFFF0, 5, false, 19},     {0x5000, 0x1000, false, 0xAFFF + 0xFFF},
      {UINT64_MAX - 1, 1, true, 1}, {10, 3, true, 7},       {uint64_t(1) << 63, 2, true, 2 - (uint64_t(1) << 63)},
      {9, 9, false, 0},
      // Back to 1 from the lower half is a restart, not a wrap.
      {100, 1, false, 0},        {0x7FFF, 1, false, 0},      {0x8000, 1, false, 0x7FFF},
      {100, 1, true, 0},         {(uint64_t(1) << 63) - 1, 1, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockIdGap(c.previous, c.current, c.extended), c.gap) << c.previous << " -> " << c.current;
  }
}

// ---- Classification ----

TEST_F(CaptureCoreTest, ClassificationPassesForeignFramesAndCountsThem) {
  devio::Handle* h = OpenBound();
  ConfigureStream(h);
  ASSERT_EQ(Set<uint32_t>(h, IOCTL_GVCAP_SET_DEVICE_IP, test::kCameraIp), devio::ERROR_SUCCESS);
  struct Case {
    const char* what;
    GvspPacket packet;
    ClassifyResult result;
    uint32_t AdapterStatistics::*counter;  // null: only inspected
  };
  auto with = [](auto change) {
    GvspPacket p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"ARP", with([](GvspPacket& p) { p.etherType = 0x0806; }), ClassifyResult::Passed, nullptr},
      {"TCP", with([](GvspPacket& p) { p.ipProtocol = 6; }), ClassifyResult::Passed, nullptr},
      {"other port", with([](GvspPacket& p) { p.destinationPort = 50001; }), ClassifyResult::Passed, nullptr},
      {"other camera", with([](GvspPacket& p) { p.sourceIp = test::kCameraIp + 1; }), ClassifyResult::Passed, nullptr},
      {"truncated", with([](GvspPacket& p) { p.udpLengthDelta = 40; }), ClassifyResult::Passed,
       &AdapterStatistics::framesTruncated},
      {"short GVSP header", with([](GvspPacket& p) { p.udpLengthDelta = -1; }), ClassifyResult::Passed,
       &AdapterStatistics::gvspHeaderTooShort},
      {"short extended header", with([](GvspPacket& p) {
         p.extended = true;
         p.udpLengthDelta = -1;
       }),
       ClassifyResult::Passed, &AdapterStatistics::gvspHeaderTooShort},
      {"block id 0", with([](GvspPacket& p) { p.blockId = 0; }), ClassifyResult::Passed, &AdapterStatistics::blockIdZero},
      {"stream packet", GvspPacket{}, ClassifyResult::Consumed, nullptr},
      {"resent packet", with([](GvspPacket& p) { p.status = 0x0100; }), ClassifyResult::Consumed,
       &AdapterStatistics::resentStatus},
      {"unavailable", with([](GvspPacket& p) { p.status = 0x8012; }), ClassifyResult::Consumed,
       &AdapterStatistics::unavailableStatus},
      {"other status", with([](GvspPacket& p) { p.status = 0x8001; }), ClassifyResult::Consumed,
       &AdapterStatistics::otherStatus},
      {"extended stream packet", with([](GvspPacket& p) {
         p.extended = true;
         p.blockId = 0x100000000ull;
       }),
       ClassifyResult::Consumed, nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_RESET_IPV4_STATISTICS, nullptr, 0), devio::ERROR_SUCCESS);
    std::vector<uint8_t> frame = BuildGvspFrame(c.packet);
    EXPECT_EQ(test::InjectFrame(kind, frame), c.result) << c.what;
    AdapterStatistics a = Get<AdapterStatistics>(h, IOCTL_GVCAP_GET_IPV4_STATISTICS);
    EXPECT_EQ(a.framesInspected, 1u) << c.what;
    if (c.counter != nullptr) {
      EXPECT_EQ(a.*(c.counter), 1u) << c.what;
    }
    uint32_t counted = a.framesTruncated + a.gvspHeaderTooShort + a.blockIdZero + a.resentStatus +
                       a.unavailableStatus + a.otherStatus;
    EXPECT_EQ(counted, c.counter ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(test::InjectFrame(kind, std::vector<uint8_t>(41, 0)), ClassifyResult::Passed) << "runt frame";
  EXPECT_EQ(Slot(0).filterStatistics.unavailable.payload, 1u);
  EXPECT_EQ(Slot(0).filterStatistics.unavailable.size, 0u);
  // The header may be spread over several receive buffers.
  EXPECT_EQ(test::InjectFrame(kind, BuildGvspFrame({}), {10, 37, 45}), ClassifyResult::Consumed);
}

TEST_F(CaptureCoreTest, LowestMatchingSlotTakesThePacket) {
  devio::Handle* a = OpenBound();
  devio::Handle* b = OpenBound();
  ConfigureStream(a);
  ConfigureStream(b);
  GvspPacket p;
  p.status = 0x8010;
  p.format = 1;
  EXPECT_EQ(test::InjectFrame(kind, BuildGvspFrame(p)), ClassifyResult::Consumed);
  EXPECT_EQ(Slot(0).filterStatistics.unavailable.leader, 1u);
  EXPECT_EQ(Slot(1).filterStatistics.unavailable.leader, 0u);
  Close(a);  // a free slot takes no packets
  EXPECT_EQ(test::InjectFrame(kind, BuildGvspFrame(p)), ClassifyResult::Consumed);
  EXPECT_EQ(Slot(1).filterStatistics.unavailable.leader, 1u);
}

TEST_F(CaptureCoreTest, LossSimulationDropsAndWithholdsByMode) {
  devio::Handle* h = OpenBound();
  ConfigureStream(h);
  LossSimulation loss{24, 1, 4096, -1, 0, 1};
  ASSERT_EQ(Set(h, IOCTL_GVCAP_SET_GLOBAL_PARAMS, loss), devio::ERROR_SUCCESS);
  EXPECT_EQ(test::InjectFrame(kind, BuildGvspFrame({})), ClassifyResult::Consumed);
  loss.mode = 0;
  ASSERT_EQ(Set(h, IOCTL_GVCAP_SET_GLOBAL_PARAMS, loss), devio::ERROR_SUCCESS);
  EXPECT_EQ(test::InjectFrame(kind, BuildGvspFrame({})), ClassifyResult::Passed);
  // Targeted: only the packet id named, and mode 2 spares packets with a status.
  loss = {24, 1, 0, 7, 4096, 2};
  ASSERT_EQ(Set(h, IOCTL_GVCAP_SET_GLOBAL_PARAMS, loss), devio::ERROR_SUCCESS);
  GvspPacket p;
  p.packetId = 7;
  EXPECT_EQ(test::InjectFrame(kind, BuildGvspFrame(p)), ClassifyResult::Passed) << "dropped, not withheld";
  p.status = 0x0100;
  EXPECT_EQ(test::InjectFrame(kind, BuildGvspFrame(p)), ClassifyResult::Consumed) << "not eligible: handled";
  AdapterStatistics a = Get<AdapterStatistics>(h, IOCTL_GVCAP_GET_IPV4_STATISTICS);
  EXPECT_EQ(a.randomLossDrops, 2u);
  EXPECT_EQ(a.targetedLossDrops, 1u);
}

// ---- The NDIS 5 edge's rules ----

class CaptureCoreNdis5Test : public CaptureCoreTest {
 protected:
  void SetUp() override {
    kind = EdgeKind::Ndis5;
    CaptureCoreTest::SetUp();
  }
};

TEST_F(CaptureCoreNdis5Test, ExactNamesReferencesAndUnavailableAdapter) {
  devio::Handle* h = Open();
  const std::u16string longer = test::kAdapterDeviceName + u"X";
  EXPECT_EQ(Ioctl(h, IOCTL_GVCAP_BIND_NEW_STREAM, longer.data(), longer.size() * 2), devio::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Bind(h), devio::ERROR_SUCCESS);
  EXPECT_EQ(test::TestAdapter(kind)->references.load(), 2);
  EXPECT_EQ(Get<uint32_t>(h, IOCTL_GVCAP_GET_CAPABILITIES), 0x5FD7FFu);
  std::vector<uint8_t> info(8192);
  EXPECT_EQ(Ioctl(h, IOCTL_GVCAP_GET_INFO_BLOCK, nullptr, 0, info.data(), info.size()), devio::ERROR_INVALID_FUNCTION);

  ReadRequest r;
  ASSERT_EQ(StartRead(h, r), devio::ERROR_IO_PENDING);
  test::SetTestAdapterUnavailable(kind, true);
  uint32_t value = 0;
  EXPECT_EQ(Ioctl(h, IOCTL_GVCAP_GET_PACKET_SIZE, nullptr, 0, &value, 4), Win32(STATUS_INVALID_DEVICE_STATE));
  EXPECT_EQ(Bind(Open()), Win32(STATUS_INVALID_DEVICE_STATE));
  EXPECT_EQ(Ioctl(h, IOCTL_GVCAP_CANCEL_READS, nullptr, 0), devio::ERROR_SUCCESS);
  EXPECT_EQ(Wait(h, r), devio::ERROR_OPERATION_ABORTED);
  test::SetTestAdapterUnavailable(kind, false);
  Close(h);
  EXPECT_EQ(test::TestAdapter(kind)->references.load(), 1);
}

TEST_F(CaptureCoreNdis5Test, ListAdaptersNamesBothSidesOrOverflows) {
  devio::Handle* h = Open();
  const std::u16string miniport = u"\\DEVICE\\capcoretest5_miniport";
  std::u16string expected = miniport + u'\0' + test::kAdapterDeviceName + u'\0' + u'\0';
  std::vector<char16_t> out(expected.size() + 4, u'#');
  size_t n = 0;
  ASSERT_EQ(Ioctl(h, IOCTL_GVCAP_LIST_ADAPTERS, nullptr, 0, out.data(), out.size() * 2, &n), devio::ERROR_SUCCESS);
  EXPECT_EQ(n, expected.size() * 2);
  EXPECT_EQ(std::u16string(out.data(), expected.size()), expected);
  EXPECT_EQ(Ioctl(h, IOCTL_GVCAP_LIST_ADAPTERS, nullptr, 0, out.data(), 20, &n), Win32(k::STATUS_BUFFER_OVERFLOW));
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace gvcap
