// The capture-driver path of the GigE Vision transport: the read request the transport builds,
// the conversion of a completed request into buffer flags and information, the RSS parameters
// the driver reports, the adapter's control codes over a device handle, and the stream set-up
// with and without a capture driver (camtransport.cti against sim/gev in the lab).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "consumer_helpers.h"
#include "filter_driver_adapter.h"
#include "gvcp_client.h"
#include "gev_test_support.h"
#include "lab_receiver.h"
#include "lab_stream.h"
#include "loss_tally.h"
#include "stream_audit.h"
#include "platform/com_server.h"
#include "platform/devio.h"
#include "platform/kernel/wdm.h"
#include "platform/netcfg.h"
#include "platform/registry.h"
#include "register_maps.h"
#include "support/debug_flags.h"
#include "support/log_writer.h"
#include "stream_ndis.h"
#include "frame.h"
#include "platform/sync.h"
#include "skip_policy.h"

using namespace zo::GigEVision;
namespace devio = platform::devio;
namespace H = CaptureRequestHeader;

namespace {
void PutLe32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutLe64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint32_t Le32(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

// A control device that answers like a capture driver: fixed answers per code, refusals on
// request, and a record of every code and input it got.
class DriverDouble : public devio::Handle {
 public:
  explicit DriverDouble(const std::string& path = "\\\\.\\streamtap6") : devio::Handle(path) {}

  uint32_t DeviceIoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength,
                           size_t* returned, devio::OVERLAPPED* ov) override {
    std::lock_guard<std::mutex> guard(lock);
    codes.push_back(code);
    const auto* bytes = static_cast<const uint8_t*>(in);
    inputs[code] = std::vector<uint8_t>(bytes, bytes + (in ? inLength : 0));
    if (returned) *returned = 0;
    if (refused.count(code)) return devio::ERROR_GEN_FAILURE;
    if (code == IOCTL_GVCAP_READ_BLOCK) return Pend(static_cast<uint8_t*>(out), outLength, ov);
    if (code == IOCTL_GVCAP_CANCEL_READS) CancelAll();
    const auto answer = answers.find(code);
    if (answer != answers.end() && out) {
      const size_t n = std::min(outLength, answer->second.size());
      std::memcpy(out, answer->second.data(), n);
      if (returned) *returned = n;
    }
    return devio::ERROR_SUCCESS;
  }
  uint32_t ReadFile(void* buffer, size_t length, size_t*, devio::OVERLAPPED* ov) override {
    std::lock_guard<std::mutex> guard(lock);
    codes.push_back(0);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    inputs[0] = std::vector<uint8_t>(bytes, bytes + length);
    if (readResult != devio::ERROR_IO_PENDING) return readResult;
    return Pend(static_cast<uint8_t*>(buffer), length, ov);
  }
  uint32_t GetOverlappedResult(devio::OVERLAPPED& ov, size_t* transferred, bool) override {
    std::lock_guard<std::mutex> guard(lock);
    const auto it = results.find(&ov);
    if (it == results.end()) return devio::ERROR_IO_INCOMPLETE;
    *transferred = it->second.second;
    return it->second.first;
  }
  uint32_t CancelIoEx(devio::OVERLAPPED*) override {
    std::lock_guard<std::mutex> guard(lock);
    ++cancels;
    CancelAll();
    return devio::ERROR_SUCCESS;
  }

  void Answer(uint32_t code, const void* data, size_t size) {
    std::lock_guard<std::mutex> guard(lock);
    const auto* p = static_cast<const uint8_t*>(data);
    answers[code] = std::vector<uint8_t>(p, p + size);
  }
  size_t Count(uint32_t code) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
  }
  size_t PendingReads() {
    std::lock_guard<std::mutex> guard(lock);
    return pending.size();
  }
  // Completes the index-th oldest pending read as the driver does: header fields, then the event.
  template <typename Fill>
  void Complete(size_t index, Fill fill) {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_LT(index, pending.size());
    const Read read = pending[index];
    pending.erase(pending.begin() + static_cast<long>(index));
    fill(read.request);
    results[read.ov] = {devio::ERROR_SUCCESS, read.size};
    read.ov->event->set();
  }

  std::mutex lock;  // everything below: the engine thread calls in while the test looks
  std::vector<uint32_t> codes;
  std::map<uint32_t, std::vector<uint8_t>> inputs;
  std::map<uint32_t, std::vector<uint8_t>> answers;
  std::set<uint32_t> refused;
  uint32_t readResult = devio::ERROR_IO_PENDING;
  int cancels = 0;

 private:
  struct Read {
    uint8_t* request;
    size_t size;
    devio::OVERLAPPED* ov;
  };
  uint32_t Pend(uint8_t* request, size_t size, devio::OVERLAPPED* ov) {
    if (!ov) return devio::ERROR_SUCCESS;
    results.erase(ov);
    if (ov->event) ov->event->reset();
    pending.push_back({request, size, ov});
    return devio::ERROR_IO_PENDING;
  }
  void CancelAll() {
    for (const Read& read : pending) {
      results[read.ov] = {devio::ERROR_OPERATION_ABORTED, 0};
      if (read.ov->event) read.ov->event->set();
    }
    pending.clear();
  }
  std::vector<Read> pending;
  std::map<devio::OVERLAPPED*, std::pair<uint32_t, size_t>> results;
};

// An RSS parameter block: revision, table at 28 and the key behind it.
std::vector<uint8_t> RSSBlock(uint8_t revision, const std::vector<uint8_t>& table, size_t keySize = 40) {
  std::vector<uint8_t> block(28 + table.size() + keySize, 0);
  block[1] = revision;
  block[12] = static_cast<uint8_t>(table.size());
  block[13] = static_cast<uint8_t>(table.size() >> 8);
  PutLe32(&block[16], 28);
  block[20] = static_cast<uint8_t>(keySize);
  PutLe32(&block[24], static_cast<uint32_t>(28 + table.size()));
  std::copy(table.begin(), table.end(), block.begin() + 28);
  for (size_t i = 0; i < keySize; ++i) block[28 + table.size() + i] = static_cast<uint8_t>(0xA0 + i);
  return block;
}

std::unique_ptr<GigEVisionFilterDriverAdapter> AdapterOver(std::unique_ptr<DriverDouble> driver) {
  return std::make_unique<GigEVisionFilterDriverAdapter>(std::move(driver), "zgv-host", nullptr);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The read request
// ---------------------------------------------------------------------------------------------
TEST(CaptureRequest, HeaderAndAreasAreWhatTheDriverValidates) {
  // The two smallest sizes the stream makes and a large one; capability 0x1 reads by control code.
  for (const auto& [size, ioctl] : {std::pair<uint64_t, bool>{16593, false}, {17616, true}, {200000, true}}) {
    SCOPED_TRACE(size);
    DriverDouble driver;
    std::vector<uint8_t> request(size, 0xEE);
    std::vector<uint8_t> image(1000);
    devio::OVERLAPPED ov;
    std::string error;
    ASSERT_TRUE(GevUReadPacket(driver, request.data(), size, reinterpret_cast<uintptr_t>(image.data()), image.size(),
                               &ov, kLeaderAreaSize, kTrailerAreaSize, 750, ioctl, &error))
        << error;
    ASSERT_EQ(driver.codes.size(), 1u);
    EXPECT_EQ(driver.codes[0], ioctl ? IOCTL_GVCAP_READ_BLOCK : 0u);
    const uint8_t* h = request.data();
    EXPECT_EQ(Le32(h + H::signature), 0x5A4F600Eu);
    EXPECT_EQ(Le32(h + H::headerSize), 80u);
    EXPECT_EQ(Le64(h + H::imageAddress), reinterpret_cast<uintptr_t>(image.data()));
    EXPECT_EQ(Le64(h + H::imageSize), 1000u);
    EXPECT_EQ(Le32(h + H::blockTimeout), 750u);
    // Each area starts at or after the header and lies inside the request, one after the other.
    uint64_t end = 80;
    for (size_t area : {H::area1Size, H::area2Size, H::area3Size}) {
      const uint32_t areaSize = Le32(h + area), offset = Le32(h + area + 4);
      EXPECT_EQ(offset, end);
      EXPECT_GT(areaSize, 0u);
      end = offset + uint64_t{areaSize};
    }
    EXPECT_EQ(end, size);
    EXPECT_EQ(Le32(h + H::area1Size), 8192u);
    EXPECT_EQ(Le32(h + H::area2Size), 8320u);
    EXPECT_EQ(Le32(h + H::area3Size), size - 16592);
    // The rest of the request, the driver's part, starts zeroed.
    EXPECT_TRUE(std::all_of(request.begin() + 52, request.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(CaptureRequest, RefusedReadsAndRequestsWithoutAStateAreaFailWithTheirText) {
  DriverDouble driver;
  driver.readResult = devio::ERROR_GEN_FAILURE;
  std::vector<uint8_t> request(17616);
  devio::OVERLAPPED ov;
  std::string error;
  EXPECT_FALSE(GevUReadPacket(driver, request.data(), request.size(), 1, 1, &ov, 8192, 8320, 0, false, &error));
  EXPECT_EQ(error, "GevUReadPacket: ReadFile failed. Error code: 31");
  driver.refused.insert(IOCTL_GVCAP_READ_BLOCK);
  EXPECT_FALSE(GevUReadPacket(driver, request.data(), request.size(), 1, 1, &ov, 8192, 8320, 0, true, &error));
  EXPECT_EQ(error, "GevUReadPacket: DeviceIoControl failed. Error code: 31");
  // 16592 bytes leave no packet state area: nothing reaches the driver.
  const size_t calls = driver.codes.size();
  EXPECT_FALSE(GevUReadPacket(driver, request.data(), 16592, 1, 1, &ov, 8192, 8320, 0, true, &error));
  EXPECT_EQ(driver.codes.size(), calls);

  zo::GenTLBufferGEV_NDIS buffer(nullptr, 4096, nullptr, 0, nullptr);
  EXPECT_THROW(buffer.AllocateCaptureRequest(16592), zo::EGigEInvalidInputData);
  buffer.AllocateCaptureRequest(16593);
  EXPECT_EQ(buffer.Area3Size(), 1u);
  const uint8_t* memory = buffer.Header();
  buffer.AllocateCaptureRequest(16593);
  EXPECT_EQ(buffer.Header(), memory) << "an unchanged size keeps the memory";
  buffer.AllocateCaptureRequest(17616);
  EXPECT_EQ(buffer.Area3Size(), 1024u);
  EXPECT_EQ(buffer.Area3() - buffer.Header(), 16592);
}

// ---------------------------------------------------------------------------------------------
// A completed request into flags and buffer information
// ---------------------------------------------------------------------------------------------
namespace {
constexpr uint64_t kBufferSize = 640 * 48;

// Writes what the driver writes back: the counters, the status and the leader and trailer packets.
struct CompletedRequest {
  uint32_t status = 0x1F;
  uint8_t leaderFormat = 1;  // 4: all-in
  uint32_t payloadPerPacket = 1000;
  uint32_t received = 33;
  uint64_t payloadBytes = kBufferSize;
  uint32_t resends = 0, recovered = 0;
  uint64_t boundBlock = 0;  // the block id the driver writes into the statistics copy (0: none)

  void WriteInto(zo::GenTLBufferGEV_NDIS& buffer) const { WriteInto(buffer.Header()); }
  void WriteInto(uint8_t* h, uint16_t block = 7) const {
    std::memset(h + 52, 0, 28);
    PutLe64(h + zo::GenTLBufferGEV_NDIS::kArea2Offset + kTrailerBytes + gvcap_layout::kCopyBlockIdOffset,
            boundBlock);
    PutLe64(h + H::payloadBytes, payloadBytes);
    PutLe32(h + H::resendCommandsIssued, resends);
    PutLe32(h + H::packetsRecovered, recovered);
    PutLe32(h + H::payloadPerPacket, payloadPerPacket);
    PutLe32(h + H::packetsReceived, received);
    PutLe32(h + H::blockStatus, status);
    // Leader: header (block 7, packet 0), then payload type 1 (image), Mono8 640 x 48.
    uint8_t* l = h + zo::GenTLBufferGEV_NDIS::kArea1Offset;
    std::memset(l, 0, kLeaderAreaSize);
    l[2] = static_cast<uint8_t>(block >> 8);
    l[3] = static_cast<uint8_t>(block);
    l[4] = leaderFormat;
    l[11] = 1;
    const uint8_t mono8[4] = {0x01, 0x08, 0x00, 0x01}, width[4] = {0, 0, 0x02, 0x80}, height[4] = {0, 0, 0, 48};
    std::memcpy(l + 20, mono8, 4);
    std::memcpy(l + 24, width, 4);
    std::memcpy(l + 28, height, 4);
    if (leaderFormat == 4) {  // all-in: the trailer part's payload type 1 and size y at header + 40
      l[47] = 1;
      l[51] = 48;
    }
    // Trailer: header (block 7, packet 32), payload type 1, size y 48.
    uint8_t* t = h + zo::GenTLBufferGEV_NDIS::kArea2Offset;
    std::memset(t, 0, kTrailerBytes);
    t[2] = static_cast<uint8_t>(block >> 8);
    t[3] = static_cast<uint8_t>(block);
    t[4] = 2;
    t[7] = 32;
    t[11] = 1;
    t[15] = 48;
  }
};
}  // namespace

TEST(CaptureRequest, CompletedRequestsBecomeBufferFlagsAndInformation) {
  using zo::bsfAborted, zo::bsfCorrupt, zo::bsfDataLargerThanBuffer, zo::bsfIncomplete, zo::bsfRequestFailed,
      zo::bsfTimedOut;
  struct Case {
    const char* what;
    uint32_t error;
    bool fullLength;
    CompletedRequest request;
    bool headerValid, leader, trailer, allIn;
    uint32_t flags;
  };
  CompletedRequest complete, recovered, allIn, endedByTrailer, timedOut, leaderTooLong, trailerTooLong, beyondImage,
      invalidImage, notMappable, notRunning, noTrailer;
  recovered.resends = 3;
  recovered.recovered = 5;
  allIn.leaderFormat = 4;
  allIn.status = 0x1F;
  endedByTrailer.status = 0x8D00000F;
  timedOut.status = 0x80100005;  // leader only
  leaderTooLong.status = 0x8004000A;
  trailerTooLong.status = 0x80080005;
  beyondImage.status = 0x8002000F;
  invalidImage.status = 0x80200000;
  notMappable.status = 0x80002000;
  notRunning.status = 0x80004000;
  noTrailer.status = 0x85000005;
  const Case cases[] = {
      {"complete", devio::ERROR_SUCCESS, true, complete, true, true, true, false, 0},
      {"complete after resends", devio::ERROR_SUCCESS, true, recovered, true, true, true, false, 0},
      {"all-in", devio::ERROR_SUCCESS, true, allIn, true, true, true, true, 0},
      {"missing packets, ended by trailer", devio::ERROR_SUCCESS, true, endedByTrailer, true, true, true, false,
       bsfIncomplete | bsfCorrupt},
      {"missing packets, no trailer", devio::ERROR_SUCCESS, true, noTrailer, true, true, false, false, bsfIncomplete},
      {"timed out", devio::ERROR_SUCCESS, true, timedOut, true, true, false, false, bsfIncomplete | bsfTimedOut},
      {"leader too long", devio::ERROR_SUCCESS, true, leaderTooLong, true, false, true, false, bsfDataLargerThanBuffer},
      {"trailer too long", devio::ERROR_SUCCESS, true, trailerTooLong, true, true, false, false,
       bsfDataLargerThanBuffer},
      {"payload beyond the image", devio::ERROR_SUCCESS, true, beyondImage, true, true, true, false,
       bsfDataLargerThanBuffer},
      {"image buffer invalid", devio::ERROR_SUCCESS, true, invalidImage, true, false, false, false,
       bsfIncomplete | bsfRequestFailed},
      {"image buffer not mappable", devio::ERROR_SUCCESS, true, notMappable, true, false, false, false,
       bsfIncomplete | bsfRequestFailed},
      {"stream not running", devio::ERROR_SUCCESS, true, notRunning, true, false, false, false, bsfIncomplete},
      {"wrong length", devio::ERROR_SUCCESS, false, complete, false, false, false, false, bsfCorrupt},
      {"cancelled", devio::ERROR_OPERATION_ABORTED, true, complete, false, false, false, false,
       bsfAborted | bsfIncomplete},
      {"wait timed out", devio::WAIT_TIMEOUT, true, complete, false, false, false, false, bsfTimedOut | bsfIncomplete},
      {"not served", devio::ERROR_IO_INCOMPLETE, true, complete, false, false, false, false, bsfRequestFailed},
      {"other error", devio::ERROR_GEN_FAILURE, true, complete, false, false, false, false, 0},
  };
  std::vector<uint8_t> memory(kBufferSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zo::GenTLBufferGEV_NDIS buffer(memory.data(), memory.size(), nullptr, 0, nullptr);
    buffer.AllocateCaptureRequest(17616);
    c.request.WriteInto(buffer);
    const size_t transferred = c.fullLength ? buffer.RequestSize() : 80;
    const zo::CaptureRequestOutcome outcome = zo::ReadCaptureRequest(buffer, c.error, transferred);
    EXPECT_EQ(outcome.headerValid, c.headerValid);
    EXPECT_EQ(outcome.leaderValid, c.leader);
    EXPECT_EQ(outcome.trailerValid, c.trailer);
    EXPECT_EQ(outcome.allIn, c.allIn);
    const uint32_t flags = outcome.headerValid ? zo::CaptureBlockFlags(outcome.status) : outcome.flags;
    EXPECT_EQ(flags, c.flags) << std::hex << c.request.status;
    if (outcome.leaderValid) {
      EXPECT_EQ(outcome.leaderHeader.blockId, 7u);
      EXPECT_EQ(outcome.leader.width, 640u);
      EXPECT_EQ(outcome.leader.height, 48u);
    }
    if (c.headerValid) {
      EXPECT_EQ(buffer.packetsReceived, c.request.received);
      EXPECT_EQ(buffer.packetPayloadSize, c.request.payloadPerPacket);
      EXPECT_EQ(buffer.sizeFilled, c.request.payloadBytes);
    }
    if (c.error == devio::ERROR_SUCCESS) {
      EXPECT_EQ(buffer.resendRequests, c.request.resends);
      EXPECT_EQ(buffer.packetsRecovered, c.request.recovered);
    }
  }
}

TEST(CaptureRequest, ExpectedPacketsOfAnIncompleteBlock) {
  std::vector<uint8_t> memory(kBufferSize + 100);
  zo::GenTLBufferGEV_NDIS buffer(memory.data(), memory.size(), nullptr, 0, nullptr);
  buffer.AllocateCaptureRequest(17616);
  CompletedRequest r;
  r.status = 0x85000005;  // leader, no trailer
  r.WriteInto(buffer);
  zo::CaptureRequestOutcome outcome = zo::ReadCaptureRequest(buffer, devio::ERROR_SUCCESS, buffer.RequestSize());
  // From the leader's image: 640 x 48 x 1 byte at 1000 bytes per packet.
  EXPECT_EQ(zo::ExpectedCapturePackets(buffer, outcome, 1400), 31u);
  // Without a leader: from the buffer size.
  outcome.leaderValid = false;
  EXPECT_EQ(zo::ExpectedCapturePackets(buffer, outcome, 1400), 31u);  // 30820 / 1000
  // The driver gave no payload size per packet: the adapter's packet size stands in.
  buffer.packetPayloadSize = 0;
  EXPECT_EQ(zo::ExpectedCapturePackets(buffer, outcome, 1400), 23u);
  EXPECT_EQ(zo::ExpectedCapturePackets(buffer, outcome, 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// RSS parameters
// ---------------------------------------------------------------------------------------------
TEST(CaptureDriverRSS, InformationBlocksAreReadOnlyWithinTheirLength) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool accepted;
    std::set<uint8_t> processors;
    uint8_t forHash5;
    bool key;
  };
  std::vector<uint8_t> revision2Table(64, 0);
  for (size_t i = 0; i < 16; ++i) revision2Table[4 * i + 2] = static_cast<uint8_t>(2 + (i % 4));
  auto tableOutside = RSSBlock(1, {0, 1, 2, 3});
  PutLe32(&tableOutside[16], 60);  // table at 60..63 of a 72-byte block: inside; make it pass the end
  tableOutside[12] = 32;
  auto keyOutside = RSSBlock(1, {0, 1, 2, 3});
  PutLe32(&keyOutside[24], 0xFFFFFFF0u);
  auto hugeTable = RSSBlock(1, {0, 1, 2, 3});
  PutLe32(&hugeTable[16], 0xFFFFFFFCu);  // offset + size wraps 32 bits
  auto notPowerOfTwo = RSSBlock(1, {0, 1, 2});
  std::vector<uint8_t> exactly28(28, 0);
  exactly28[1] = 1;
  const Case cases[] = {
      {"revision 1", RSSBlock(1, {4, 5, 6, 7, 4, 5, 6, 7}), true, {4, 5, 6, 7}, 5, true},
      {"revision 2, 64-byte table", RSSBlock(2, revision2Table), true, {2, 3, 4, 5}, 3, true},
      {"exactly 28 bytes, no table", exactly28, true, {}, 0, false},
      {"27 bytes", std::vector<uint8_t>(27, 0), false, {}, 0, false},
      {"more than 8192 bytes", std::vector<uint8_t>(8193, 0), false, {}, 0, false},
      {"table past the end", tableOutside, true, {}, 0, true},
      {"table offset wraps", hugeTable, true, {}, 0, true},
      {"key outside", keyOutside, true, {0, 1, 2, 3}, 1, false},
      {"table not a power of two", notPowerOfTwo, true, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RSSParameterBlock block;
    EXPECT_EQ(block.Assign(c.block.data(), c.block.size()), c.accepted);
    EXPECT_EQ(block.Processors(), c.processors);
    EXPECT_EQ(block.ProcessorForHash(5), c.forHash5);
    EXPECT_EQ(block.HashKey() != nullptr, c.key);
    if (c.key) {
      EXPECT_EQ(block.HashKey()[0], 0xA0);
    }
  }
}

TEST(CaptureDriverRSS, ManagerRanksTheProcessorsTheDriverReports) {
  auto driver = std::make_unique<DriverDouble>();
  const uint32_t capabilities = 0x7FD7FF;
  driver->Answer(IOCTL_GVCAP_GET_CAPABILITIES, &capabilities, 4);
  const auto block = RSSBlock(1, {6, 3, 9, 3, 6, 3, 9, 3});
  driver->Answer(IOCTL_GVCAP_GET_INFO_BLOCK, block.data(), block.size());
  auto adapter = AdapterOver(std::move(driver));
  EXPECT_EQ(adapter->ProcessorSet(), (std::set<uint8_t>{3, 6, 9}));
  zo::RSSManager_NDIS manager(*adapter);
  EXPECT_EQ(manager.ProcessorCount(), 3u);
  EXPECT_EQ(manager.BaseProcessor(), 3u);
  EXPECT_EQ(manager.RankOf(6), 1);
  EXPECT_EQ(manager.RankOf(4), -1);
  EXPECT_EQ(manager.GetProcessorForHash(2), 9);
  ASSERT_NE(manager.GetHashKey(), nullptr);
  EXPECT_EQ(manager.GetHashKey()[39], 0xA0 + 39);

  // The NDIS 5 driver never reports RSS parameters.
  auto ndis5 = std::make_unique<DriverDouble>("\\\\.\\streamtap5");
  ndis5->Answer(IOCTL_GVCAP_GET_CAPABILITIES, &capabilities, 4);
  ndis5->Answer(IOCTL_GVCAP_GET_INFO_BLOCK, block.data(), block.size());
  DriverDouble* seen = ndis5.get();
  auto adapter5 = AdapterOver(std::move(ndis5));
  EXPECT_EQ(seen->Count(IOCTL_GVCAP_GET_INFO_BLOCK), 0u);
  EXPECT_TRUE(adapter5->ProcessorSet().empty());
  EXPECT_EQ(adapter5->GetRSSHashKey(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The adapter's control codes
// ---------------------------------------------------------------------------------------------
TEST(CaptureDriverAdapter, SendsEachSettingAsItsOwnWidthAndResendParametersOnlyWhenChanged) {
  auto owned = std::make_unique<DriverDouble>();
  DriverDouble& driver = *owned;
  const uint32_t capabilities = 0x7FD7FF;
  driver.Answer(IOCTL_GVCAP_GET_CAPABILITIES, &capabilities, 4);
  ResendParameterBlock current;
  current.resendEnabled = 1;
  current.maximumGapSize = 30;
  driver.Answer(IOCTL_GVCAP_GET_RESEND_PARAMS, &current, sizeof(current));
  auto adapter = AdapterOver(std::move(owned));
  EXPECT_EQ(adapter->Capabilities(), 0x7FD7FFu);
  EXPECT_EQ(adapter->PacketSize(), 1400u);
  EXPECT_EQ(adapter->CachedResendParameters().maximumGapSize, 30u);

  EXPECT_TRUE(adapter->SetHostPort(0x1234));
  EXPECT_TRUE(adapter->SetStreamMode(3));
  EXPECT_TRUE(adapter->SetPacketSize(8000));
  EXPECT_TRUE(adapter->SetDeviceMACAddress(0x02A3C5F00001ull));
  EXPECT_EQ(driver.inputs[IOCTL_GVCAP_SET_HOST_PORT], (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(driver.inputs[IOCTL_GVCAP_SET_STREAM_MODE].size(), 2u);
  EXPECT_EQ(driver.inputs[IOCTL_GVCAP_SET_PACKET_SIZE].size(), 4u);
  EXPECT_EQ(driver.inputs[IOCTL_GVCAP_SET_DEVICE_MAC].size(), 8u);
  EXPECT_EQ(adapter->PacketSize(), 8000u);
  EXPECT_EQ(adapter->StreamMode(), 3u);

  // Unchanged: no call, still true. Changed: one call, then cached. Refused: false, cache kept.
  EXPECT_TRUE(adapter->SetResendParameters(&current));
  EXPECT_EQ(driver.Count(IOCTL_GVCAP_SET_RESEND_PARAMS), 0u);
  ResendParameterBlock changed = current;
  changed.resendThreshold = 77;
  EXPECT_TRUE(adapter->SetResendParameters(&changed));
  EXPECT_TRUE(adapter->SetResendParameters(&changed));
  EXPECT_EQ(driver.Count(IOCTL_GVCAP_SET_RESEND_PARAMS), 1u);
  EXPECT_EQ(driver.inputs[IOCTL_GVCAP_SET_RESEND_PARAMS].size(), 36u);
  driver.refused.insert(IOCTL_GVCAP_SET_RESEND_PARAMS);
  ResendParameterBlock third = changed;
  third.resendThreshold = 5;
  EXPECT_FALSE(adapter->SetResendParameters(&third));
  EXPECT_EQ(adapter->CachedResendParameters().resendThreshold, 77u);
  EXPECT_FALSE(adapter->SetResendParameters(nullptr));

  // Statistics: three blocks with their size words; the four resets in order, every failure counted.
  DriverStatisticsRecord record;
  EXPECT_TRUE(adapter->ReadStatistics(&record));
  EXPECT_EQ(record.Resend(0), 96u);
  EXPECT_EQ(record.Filter(0), 152u);
  EXPECT_EQ(record.Filter2(0), 196u);
  driver.codes.clear();
  driver.refused.insert(IOCTL_GVCAP_RESET_FILTER_STATISTICS);
  EXPECT_FALSE(adapter->ResetStatistics());
  EXPECT_EQ(driver.codes, (std::vector<uint32_t>{IOCTL_GVCAP_RESET_IPV4_STATISTICS, IOCTL_GVCAP_RESET_RESEND_STATISTICS,
                                                 IOCTL_GVCAP_RESET_FILTER_STATISTICS, IOCTL_GVCAP_RESET_STATISTICS2}));
  // Capability 0x4000: cancelled by control code.
  adapter->CancelPendingReads();
  EXPECT_EQ(driver.Count(IOCTL_GVCAP_CANCEL_READS), 1u);
  EXPECT_EQ(driver.cancels, 0);
}

TEST(CaptureDriverAdapter, FailedQueriesLeaveNoCapabilitiesAndResendOff) {
  auto owned = std::make_unique<DriverDouble>();
  owned->refused = {IOCTL_GVCAP_GET_CAPABILITIES, IOCTL_GVCAP_GET_RESEND_PARAMS};
  DriverDouble& driver = *owned;
  auto adapter = AdapterOver(std::move(owned));
  EXPECT_EQ(adapter->Capabilities(), 0u);
  const ResendParameterBlock& cache = adapter->CachedResendParameters();
  EXPECT_EQ(cache.size, 0u);
  EXPECT_EQ(cache.resendEnabled, 0u);
  EXPECT_EQ(driver.Count(IOCTL_GVCAP_GET_INFO_BLOCK), 0u);
  // Without 0x1 reads go through ReadFile; without 0x4000 cancelling through CancelIoEx.
  std::vector<uint8_t> request(17616);
  devio::OVERLAPPED ov;
  std::string error;
  EXPECT_TRUE(adapter->QueueReadRequest(request.data(), request.size(), 1, 1, &ov, 8192, 8320, 0, &error));
  EXPECT_EQ(driver.codes.back(), 0u);
  adapter->CancelPendingReads();
  EXPECT_EQ(driver.cancels, 1);
}

// ---------------------------------------------------------------------------------------------
// The stream's features and requests over a driver double, with the lab camera's control channel
// ---------------------------------------------------------------------------------------------
namespace {
namespace DS = GenTL::Registers::DataStream;

struct DoubleStream {
  std::unique_ptr<sim::gev::Camera> camera = gevtest::StartCamera();
  zo::LogMsgWriter writer{"GigEVisionDevice-000", zo::kDebugFlagsFileName};
  GigEVisionClient client{&writer};
  DriverDouble* driver = nullptr;
  std::unique_ptr<zo::DataStreamModuleGEV_NDIS> stream;

  explicit DoubleStream(uint32_t capabilities, uint32_t gvcpCapability = 0x4) {
    EXPECT_EQ(client.Connect(gevtest::kCameraAddress, sim::gev::NetLab::kHostAddress), 0);
    auto owned = std::make_unique<DriverDouble>();
    owned->Answer(IOCTL_GVCAP_GET_CAPABILITIES, &capabilities, 4);
    ResendParameterBlock defaults;
    defaults.resendEnabled = 1;
    defaults.resendMode = 0x0F;
    defaults.maximumGapSize = 40;
    defaults.creditsPerBuffer = 9;
    defaults.responseTimeoutMs = 5000;  // above the feature's maximum
    owned->Answer(IOCTL_GVCAP_GET_RESEND_PARAMS, &defaults, sizeof(defaults));
    driver = owned.get();
    stream = std::make_unique<zo::DataStreamModuleGEV_NDIS>(&client, AdapterOver(std::move(owned)), 0,
                                                            gvcpCapability, 0x0A4D0001, 1000, 0x02A3C5F00001ull,
                                                            false, 15);
  }
  uint32_t Feature(uint64_t address) const { return stream->Registers().U32(address); }
  void Write(uint64_t address, uint32_t value) {
    uint64_t size = 4;
    try {
      stream->Write(address, &value, &size);
    } catch (const zo::Ezo& e) {
      ADD_FAILURE() << "write of 0x" << std::hex << address << ": " << e.message();
    }
  }
};
}  // namespace

TEST(CaptureDriverStream, ResendFeaturesFollowTheDriverAndArePushedOnlyWhenChanged) {
  ZO_REQUIRE_LAB();
  DoubleStream d(0x7FD7FF);
  EXPECT_EQ(d.stream->StreamDriverTechnology(), "Filter Driver");
  EXPECT_EQ(d.driver->inputs[IOCTL_GVCAP_SET_HOST_IP], (std::vector<uint8_t>{0x01, 0x00, 0x4D, 0x0A}));
  EXPECT_EQ(d.driver->inputs[IOCTL_GVCAP_SET_DEVICE_MAC].size(), 8u);
  EXPECT_EQ(d.Feature(DS::zoResendActive), 1u);
  EXPECT_EQ(d.Feature(DS::zoResendRequestMax), 9u);
  EXPECT_EQ(d.Feature(DS::zoResendResponseTimeout), 1000u);
  EXPECT_EQ(d.Feature(DS::zoResendMaximumGapSize), 40u);
  EXPECT_EQ(d.stream->GetDefaultMaximumGapSize(), 40u);
  // A single 1 Gbit/s link: mode 0x0F without 0x01 and 0x04, with 0x10 and (capability 0x20000) 0x20.
  EXPECT_EQ(d.Feature(DS::zoResendMode), 0x3Au);
  EXPECT_EQ(d.Feature(DS::zoResendThreshold), 50u);
  // Every resend feature the capabilities name is offered (bits of the vendor availability word).
  const uint32_t offered = d.Feature(DS::AvailabilityVendor);
  for (uint64_t feature : {DS::zoAutoJoinMulticastGroups, DS::zoResendActive, DS::zoResendUserControlledEnable,
                           DS::zoResendMode, DS::zoResendBatchingActive, DS::zoResendMaximumGapSize,
                           DS::zoResendThreshold, DS::zoResendRequestMax, DS::zoResendRequestCredits,
                           DS::zoResendResponseTimeout})
    EXPECT_TRUE(offered & (1u << ((feature - DS::zoAutoJoinMulticastGroups) / 4))) << std::hex << feature;

  d.Write(DS::zoResendThreshold, 60);
  EXPECT_EQ(d.driver->Count(IOCTL_GVCAP_SET_RESEND_PARAMS), 1u);
  ResendParameterBlock sent;
  std::memcpy(&sent, d.driver->inputs[IOCTL_GVCAP_SET_RESEND_PARAMS].data(), sizeof(sent));
  EXPECT_EQ(sent.size, 36u);
  EXPECT_EQ(sent.resendThreshold, 60u);
  EXPECT_EQ(sent.creditsPerBuffer, 9u) << "no buffer announced: the request maximum";
  d.Write(DS::zoResendThreshold, 60);
  EXPECT_EQ(d.driver->Count(IOCTL_GVCAP_SET_RESEND_PARAMS), 1u) << "unchanged parameters send nothing";

  // User control off: the mode goes back to 0x2F and the automatic configuration runs again.
  d.Write(DS::zoResendUserControlledEnable, 1);
  d.Write(DS::zoResendMode, 0x01);
  d.Write(DS::zoResendUserControlledEnable, 0);
  EXPECT_EQ(d.Feature(DS::zoResendMode), 0x3Au);  // 0x2F, then the single link's defaults
  std::memcpy(&sent, d.driver->inputs[IOCTL_GVCAP_SET_RESEND_PARAMS].data(), sizeof(sent));
  EXPECT_EQ(sent.resendMode, 0x3Au);
}

TEST(CaptureDriverStream, ADeviceWithoutPacketResendGetsResendOff) {
  ZO_REQUIRE_LAB();
  DoubleStream d(0x7FD7FF, 0);
  EXPECT_EQ(d.Feature(DS::zoResendActive), 0u);
  EXPECT_EQ(d.Feature(DS::zoResendThreshold), 50u);
  EXPECT_EQ(d.Feature(DS::zoResendResponseTimeout), 5u);
  EXPECT_EQ(d.Feature(DS::zoResendMode), 0x2Fu);
  EXPECT_EQ(d.Feature(DS::zoResendMaximumGapSize), 30u);
  EXPECT_EQ(d.Feature(DS::AvailabilityVendor), 1u) << "only zoAutoJoinMulticastGroups";
}

TEST(CaptureDriverStream, RequestsAreSizedFromTheBufferAndWaitForTheStart) {
  ZO_REQUIRE_LAB();
  {
    DoubleStream d(0x7FD7FF & ~0x4u);
    EXPECT_EQ(d.stream->CaptureRequestSize(10000000), 17616u);
  }
  DoubleStream d(0x7FD7FF);
  const uint32_t packetSize = d.stream->PacketSize();
  ASSERT_GT(packetSize, 48u);
  const uint64_t perPacket = packetSize - 48;
  for (uint64_t bytes : {uint64_t{1}, uint64_t{640 * 48}, uint64_t{2448 * 2048}}) {
    const uint64_t size = d.stream->CaptureRequestSize(bytes);
    EXPECT_EQ(size, ((bytes + perPacket) / perPacket + 16597) & ~uint64_t{3});
    EXPECT_GE(size - 16592, bytes / perPacket + 1) << "one state byte per packet id";
  }
  // Queued before the start: nothing reaches the driver yet.
  std::vector<uint8_t> memory(640 * 48);
  zo::GenTLBuffer* buffer = d.stream->AnnounceBuffer(memory.data(), memory.size(), nullptr);
  d.stream->QueueAnnouncedBuffer(buffer);
  EXPECT_EQ(d.driver->Count(IOCTL_GVCAP_READ_BLOCK), 0u);
  EXPECT_EQ(d.stream->NumQueued(), 1u) << "queued, waiting for the start";
  EXPECT_EQ(static_cast<zo::GenTLBufferGEV_NDIS*>(buffer)->RequestSize(), d.stream->CaptureRequestSize(memory.size()));
}

namespace {
// The engine of a stream over the driver double: buffers announced, delivered buffers taken back.
struct RunningStream : DoubleStream {
  std::vector<std::vector<uint8_t>> memory;
  std::vector<zo::GenTLBuffer*> buffers;

  explicit RunningStream(size_t count) : DoubleStream(0x7FD7FF) {
    stream->StartAcquisitionEngine("TestStream");
    memory.assign(count, std::vector<uint8_t>(kBufferSize));
    for (auto& m : memory) buffers.push_back(stream->AnnounceBuffer(m.data(), m.size(), nullptr));
  }
  ~RunningStream() {
    if (stream->AcquisitionRunning()) stream->StopAcquisition(0);
    stream->Shutdown();
  }
  // The next delivered buffer, or null within the bound.
  zo::GenTLBuffer* Delivered() {
    BUFFER_HANDLE handle = nullptr;
    void* user = nullptr;
    if (stream->WaitForNewBuffer(20000, true, &handle, &user) != 1) return nullptr;
    for (zo::GenTLBuffer* b : buffers)
      if (GenTL::ToHandle(b) == handle) return b;
    return nullptr;
  }
  bool WaitForReads(size_t n) { return gevtest::WaitFor([&] { return driver->PendingReads() == n; }); }
};
}  // namespace

TEST(CaptureDriverStream, BuffersQueuedBeforeTheStartGoToTheDriverFirstAndReturnInIssueOrder) {
  ZO_REQUIRE_LAB();
  RunningStream r(4);
  r.stream->QueueAnnouncedBuffer(r.buffers[0]);
  r.stream->QueueAnnouncedBuffer(r.buffers[1]);
  EXPECT_EQ(r.driver->Count(IOCTL_GVCAP_READ_BLOCK), 0u);
  r.stream->StartAcquisition(GENTL_INFINITE);
  {
    std::lock_guard<std::mutex> guard(r.driver->lock);
    const auto& codes = r.driver->codes;
    const auto port = std::find(codes.begin(), codes.end(), IOCTL_GVCAP_SET_STREAM_PORT);
    ASSERT_NE(port, codes.end());
    EXPECT_EQ(std::count(codes.begin(), port, IOCTL_GVCAP_READ_BLOCK), 2) << "issued before the stream port is set";
    EXPECT_EQ(r.driver->inputs[IOCTL_GVCAP_SET_STREAM_MODE], (std::vector<uint8_t>{3, 0}));
  }
  r.stream->QueueAnnouncedBuffer(r.buffers[2]);  // while acquiring: straight to the driver
  r.stream->QueueAnnouncedBuffer(r.buffers[3]);
  ASSERT_TRUE(r.WaitForReads(4));

  // The second request completes first; the stream still hands out the first one first.
  CompletedRequest complete, missing;
  missing.status = 0x85000005;
  missing.received = 20;
  r.driver->Complete(1, [&](uint8_t* h) { missing.WriteInto(h, 9); });
  r.driver->Complete(0, [&](uint8_t* h) { complete.WriteInto(h, 8); });
  zo::GenTLBuffer* first = r.Delivered();
  ASSERT_EQ(first, r.buffers[0]);
  EXPECT_EQ(first->frameID, 8u);
  EXPECT_FALSE(first->Flags() & zo::bsfIncomplete);
  EXPECT_EQ(first->sizeFilled, kBufferSize);
  zo::GenTLBuffer* second = r.Delivered();
  ASSERT_EQ(second, r.buffers[1]);
  EXPECT_EQ(second->frameID, 9u);
  EXPECT_TRUE(second->Flags() & zo::bsfIncomplete);
  EXPECT_EQ(second->packetsExpected, 31u);

  // Bound by a stray packet of block 12: neither its leader nor its trailer, the driver's id holds.
  CompletedRequest stray;
  stray.status = 0x80100000;
  stray.received = 1;
  stray.boundBlock = 12;
  r.driver->Complete(0, [&](uint8_t* h) { stray.WriteInto(h, 10); });
  zo::GenTLBuffer* third = r.Delivered();
  ASSERT_EQ(third, r.buffers[2]);
  EXPECT_EQ(third->frameID, 12u);
  EXPECT_TRUE(third->Flags() & zo::bsfIncomplete);

  // A default stop cancels the outstanding read and delivers its buffer as aborted.
  r.stream->StopAcquisition(0);
  zo::GenTLBuffer* fourth = r.Delivered();
  ASSERT_EQ(fourth, r.buffers[3]);
  EXPECT_TRUE(fourth->Flags() & zo::bsfAborted);
  EXPECT_EQ(r.driver->Count(IOCTL_GVCAP_CANCEL_READS), 1u);
}

TEST(CaptureDriverStream, AKillStopKeepsTheBuffersForTheNextStartAndARefusedReadIsDeliveredAtItsTurn) {
  ZO_REQUIRE_LAB();
  RunningStream r(2);
  for (zo::GenTLBuffer* b : r.buffers) r.stream->QueueAnnouncedBuffer(b);
  r.stream->StartAcquisition(GENTL_INFINITE);
  ASSERT_TRUE(r.WaitForReads(2));
  r.stream->StopAcquisition(1);  // kill
  EXPECT_EQ(r.driver->PendingReads(), 0u);
  EXPECT_EQ(r.stream->NumQueued(), 2u) << "both wait for the next start";
  BUFFER_HANDLE none = nullptr;
  EXPECT_EQ(r.stream->WaitForNewBuffer(0, true, &none, nullptr), 2) << "nothing delivered";

  // The next start issues both again; a refused read comes back at its turn, not complete.
  {
    std::lock_guard<std::mutex> guard(r.driver->lock);
    r.driver->refused.insert(IOCTL_GVCAP_READ_BLOCK);
  }
  r.stream->StartAcquisition(GENTL_INFINITE);
  EXPECT_EQ(r.driver->Count(IOCTL_GVCAP_READ_BLOCK), 4u);
  for (zo::GenTLBuffer* expected : r.buffers) {
    zo::GenTLBuffer* b = r.Delivered();
    ASSERT_EQ(b, expected);
    EXPECT_TRUE(b->Flags() & zo::bsfIncomplete);
  }
}

// ---------------------------------------------------------------------------------------------
// The stream set-up through camtransport.cti
// ---------------------------------------------------------------------------------------------
namespace {
using namespace gentltest;

Api& Producer() { return LoadedProducer(OutputDirectory() + "/camtransport.cti"); }

std::filesystem::path LogDirectory() { return std::filesystem::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "Logs"; }

// The device writers log into one text file of the log directory.
void LogDeviceWritersTo(const std::string& file) {
  std::ofstream flags(LogDirectory() / "zoDebugFlags.zod");
  flags << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DebugWriterList>\n";
  for (const char* name : {"camtransport", "GigEVisionDevice-000", "GigEVisionDevice-001"})
    flags << "  <DebugWriter name=\"" << name << "\" flags=\"111110\" outputmask=\"110\" fileFormat=\"text\" "
          << "outputfile=\"" << (LogDirectory() / file).string() << "\"/>\n";
  flags << "</DebugWriterList>\n";
}

std::string LogText() {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(LogDirectory())) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

bool CaptureDriverPresent() {
  uint32_t error = 0;
  return devio::Handle::Open("\\\\.\\streamtap6", devio::MAXIMUM_ALLOWED, 0, devio::OPEN_EXISTING,
                             devio::FILE_FLAG_OVERLAPPED, error) != nullptr;
}

// The producer opened down to the lab camera with control, its stream open.
struct LabStream : gevtest::LabStream {
  LabStream() : gevtest::LabStream(Producer()) {}
};
}  // namespace

TEST(CaptureDriverStream, WithoutADriverTheStreamFallsBackToSockets) {
  ZO_REQUIRE_LAB();
  // The kernel layer looks for driver modules in an empty directory while this test opens its stream.
  const std::filesystem::path none = LogDirectory().parent_path() / "no_kernel_modules";
  std::filesystem::create_directories(none);
  const char* previous = std::getenv("ZO_KERNEL_MODULE_DIR");
  const std::string restore = previous ? previous : "";
  setenv("ZO_KERNEL_MODULE_DIR", none.c_str(), 1);
  struct Restore {
    std::string value;
    ~Restore() { value.empty() ? unsetenv("ZO_KERNEL_MODULE_DIR") : setenv("ZO_KERNEL_MODULE_DIR", value.c_str(), 1); }
  } restoreOnExit{restore};
  if (CaptureDriverPresent()) GTEST_SKIP() << "a capture driver is loaded in this process already: no fallback";
  LogDeviceWritersTo("fallback.log");
  auto camera = gevtest::StartCamera();
  // One buffer larger than the most the socket's read buffer gets (32 MiB): the log says so once.
  std::vector<uint8_t> large(size_t{40} << 20);
  {
    LabStream s;
    EXPECT_EQ(s.Technology(), "Socket API");
    s.SetStreamRegister(0x1000004, 1);  // zoResendActive
    BUFFER_HANDLE big = nullptr;
    ASSERT_EQ(s.a.DSAnnounceBuffer(s.stream, large.data(), large.size(), nullptr, &big), GC_ERR_SUCCESS);
    ASSERT_EQ(s.a.DSQueueBuffer(s.stream, big), GC_ERR_SUCCESS);
    s.Start(4);
    camera->SetStreamLoss(0.01, 3);
    s.ExpectFrames(*camera, 1, 50);
  }
  EXPECT_NE(LogText().find("Failed to open filter driver for device"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("Using fallback method(reduced performance, socket API)."), std::string::npos);
  EXPECT_NE(LogText().find("is smaller than one image (41943040 bytes)"), std::string::npos);
  EXPECT_NE(LogText().find("sysctl -w net.core.rmem_max="), std::string::npos);
}

// Resend is off by default: incomplete blocks of such a stream say so in the log once per start,
// with the feature that switches it on (through the driver where one is loaded, else over sockets).
TEST(CaptureDriverStream, IncompleteBlocksWithoutResendSayOnceHowToSwitchItOn) {
  ZO_REQUIRE_LAB();
  LogDeviceWritersTo("resend_hint.log");
  auto camera = gevtest::StartCamera();
  const std::string hint = "while packet resend is off (the default)";
  for (int start = 1; start <= 2; ++start) {
    LabStream s;
    s.SetStreamRegister(0x1000004, 0);  // zoResendActive
    s.Start(4);
    for (uint64_t block = 1; block <= 3; ++block) {
      camera->AddStreamFault({sim::gev::StreamFault::kDrop, block, 5});
      ASSERT_TRUE(camera->SendFrame(block));
    }
    ASSERT_TRUE(camera->SendFrame(4));
    for (int i = 0; i < 4; ++i) {
      EVENT_NEW_BUFFER_DATA data{};
      size_t size = sizeof(data);
      ASSERT_EQ(s.a.EventGetData(s.event, &data, &size, 20000), GC_ERR_SUCCESS) << "buffer " << i;
      ASSERT_EQ(s.a.DSQueueBuffer(s.stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    const std::string log = LogText();
    size_t count = 0;
    for (size_t at = log.find(hint); at != std::string::npos; at = log.find(hint, at + 1)) ++count;
    EXPECT_EQ(count, static_cast<size_t>(start)) << "once per start";
    EXPECT_NE(log.find("zoResendActive"), std::string::npos);
  }
}

// Through the capture driver; needs streamtap6 and CAP_NET_RAW (the driver's packet socket).
TEST(CaptureDriverStream, StreamsThroughTheCaptureDriverAndRecoversLostPacketsByItsResends) {
  ZO_REQUIRE_LAB();
  if (!CaptureDriverPresent()) ZO_SKIP_MISSING() << "\\\\.\\streamtap6 cannot be opened: no capture driver module here";
  LogDeviceWritersTo("capture.log");
  auto camera = gevtest::StartCamera();
  LabStream s;
  ASSERT_EQ(s.Technology(), "Filter Driver");
  // Resend on, with a response timeout and credits that a loaded machine's resend latency cannot exhaust.
  s.SetStreamRegister(0x1000004, 1);   // zoResendActive
  s.SetStreamRegister(0x1000024, 25);  // zoResendResponseTimeout
  const float credits = 50.0f;         // zoResendRequestCredits: percent of a buffer's packets
  uint32_t bits = 0;
  std::memcpy(&bits, &credits, 4);
  s.SetStreamRegister(0x1000020, bits);
  s.Start(4);
  s.ExpectFrames(*camera, 1, 100);
  EXPECT_EQ(camera->ResentPackets(), 0u);
  camera->SetStreamLoss(0.01, 7);
  s.ExpectFrames(*camera, 101, 100);
  EXPECT_GT(camera->ResentPackets(), 0u) << "1% loss over 100 frames asked for resends";
  if (HasFailure()) ADD_FAILURE() << LogText().substr(0, 20000);
}

// Buffers queued before the start go to the driver at the start: their requests take the resend credits
// the stream pushes, not the driver's default of 5. Seven single gaps in the first block cost seven.
TEST(CaptureDriverStream, BuffersQueuedBeforeTheStartCarryTheStreamsResendCredits) {
  ZO_REQUIRE_LAB();
  if (!CaptureDriverPresent()) ZO_SKIP_MISSING() << "\\\\.\\streamtap6 cannot be opened: no capture driver module here";
  LogDeviceWritersTo("capture_credits.log");
  auto camera = gevtest::StartCamera();
  LabStream s;
  ASSERT_EQ(s.Technology(), "Filter Driver");
  s.SetStreamRegister(0x1000004, 1);    // zoResendActive
  s.SetStreamRegister(0x1000024, 200);  // zoResendResponseTimeout
  const float credits = 100.0f;         // zoResendRequestCredits: one per packet of a buffer
  uint32_t bits = 0;
  std::memcpy(&bits, &credits, 4);
  s.SetStreamRegister(0x1000020, bits);
  s.Start(4);
  for (uint32_t id = 2; id <= 14; id += 2) camera->AddStreamFault({sim::gev::StreamFault::kDrop, 1, id});
  s.ExpectFrames(*camera, 1, 2);
  EXPECT_EQ(camera->ResentPackets(), 7u);
  if (HasFailure()) ADD_FAILURE() << LogText().substr(0, 20000);
}

namespace {
// The capture driver the producer opens first: streamtap6, else streamtap5 (where the kernel layer's
// module directory holds streamtap5 alone); empty when there is none.
std::string OpenableCaptureDriver() {
  for (const char* path : kCaptureDriverDevices) {
    uint32_t error = 0;
    if (devio::Handle::Open(path, devio::MAXIMUM_ALLOWED, 0, devio::OPEN_EXISTING, devio::FILE_FLAG_OVERLAPPED,
                            error) != nullptr)
      return path;
  }
  return {};
}

uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return bits;
}

struct LossRun {
  uint64_t complete = 0, incomplete = 0, wrong = 0;
  uint32_t lost = 0, resent = 0;
  std::string incompleteIds;  // delivered incomplete; the others never came
  // Resends a busy machine made due: first sendings that reached the host after the stream paused for
  // longer than the resend response time-out or after more than the resend threshold of packets passed
  // them, and, from the camera's record, packets asked for again before the camera answered.
  uint32_t arrivedLate = 0, askedAgainEarly = 0;
  uint32_t unansweredBlocks = 0;  // blocks not delivered yet when the next but one was due
  std::string requestsBeyond;     // the camera's account of requests for packets that were not lost
};

// `blocks` frames of 640 x 48 at 576-byte packets (leader, 57 payload packets, trailer), 5 ms apart,
// resend on with credits for every packet of a buffer. Each packet's first sending (leader and trailer
// too, but for the first block's leader, which a waiting buffer joins at) is lost with probability
// `loss`; `reorder` of the packets arrive `depth` or fewer places late. Resent packets arrive. The
// driver holds one superseded block: as a camera answers within its frame interval, this one sends
// the next block but one only once the block is delivered (at once while the machine keeps up; a busy
// one may hold the camera, the path between the two or the receiver up, and the path may let a later
// block pass resends that went out before it).
LossRun StreamUnderLossAndReordering(double loss, double reorder, uint32_t depth, uint64_t blocks, uint32_t seed) {
  LossRun run;
  sim::gev::CameraConfig config;
  config.packetSize = 576;
  auto camera = gevtest::StartCamera(config);
  LabStream s;
  EXPECT_EQ(s.Technology(), "Filter Driver");
  s.SetStreamRegister(0x1000004, 1);                     // zoResendActive
  s.SetStreamRegister(0x1000020, FloatBits(100.0f));     // zoResendRequestCredits
  s.Start(8);
  uint32_t responseTimeoutMs = 0;  // the driver's check period: a stream quiet for longer asks
  size_t bytes = sizeof(responseTimeoutMs);
  EXPECT_EQ(s.a.GCReadPort(s.stream, 0x1000024, &responseTimeoutMs, &bytes), GC_ERR_SUCCESS);
  uint32_t threshold = 0;  // packets that pass a missing one before it is asked for
  bytes = sizeof(threshold);
  EXPECT_EQ(s.a.GCReadPort(s.stream, 0x1000018, &threshold, &bytes), GC_ERR_SUCCESS);
  gevtest::StreamArrivals arrivals(sim::gev::NetLab::kHostAdapter,
                                   static_cast<uint16_t>(camera->Register(0x0D00) & 0xFFFF));
  EXPECT_TRUE(arrivals.Listening()) << "no packet socket on " << sim::gev::NetLab::kHostAdapter;
  std::mt19937 random(seed);
  std::bernoulli_distribution lose(loss);
  std::vector<std::vector<uint32_t>> lostIds(blocks + 2);
  for (uint64_t block = 1; block <= blocks; ++block) {
    for (uint32_t id = block == 1 ? 1 : 0; id < 59; ++id) {
      if (!lose(random)) continue;
      camera->AddStreamFault({sim::gev::StreamFault::kDrop, block, id});
      lostIds[block].push_back(id);
      ++run.lost;
    }
  }
  camera->SetStreamReordering(reorder, depth, seed);
  gevtest::StreamAudit audit(*camera);
  std::vector<std::atomic<bool>> delivered(blocks + 2);
  std::thread sender([&] {
    // Waits no more once a block was never delivered (the driver's fault, which shows).
    bool paced = true;
    const auto awaitDelivery = [&](uint64_t block) {
      if (delivered[block].load()) return;
      ++run.unansweredBlocks;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (paced && !delivered[block].load()) {
        paced = std::chrono::steady_clock::now() < giveUp;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    for (uint64_t block = 1; block <= blocks + 1; ++block) {
      if (block > 2) awaitDelivery(block - 2);
      camera->SendFrame(block);  // the last brings what the path still held of the one before
      if (block <= blocks) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  uint64_t frameID = 0;
  while (frameID < blocks) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof(data);
    if (s.a.EventGetData(s.event, &data, &size, 20000) != GC_ERR_SUCCESS) break;
    INFO_DATATYPE type;
    size = sizeof(frameID);
    s.a.DSGetBufferInfo(s.stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameID, &size);
    bool8_t incomplete = 1;
    size = sizeof(incomplete);
    s.a.DSGetBufferInfo(s.stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size);
    if (frameID >= 1 && frameID <= blocks && incomplete) run.incompleteIds += " " + std::to_string(frameID);
    if (frameID >= 1 && frameID <= blocks) delivered[frameID].store(true);
    if (frameID >= 1 && frameID <= blocks && !incomplete) {
      ++run.complete;
      void* base = nullptr;
      size = sizeof(base);
      s.a.DSGetBufferInfo(s.stream, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size);
      size_t filled = 0;
      size = sizeof(filled);
      s.a.DSGetBufferInfo(s.stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size);
      const auto* pixels = static_cast<const uint8_t*>(base);
      bool whole = filled == 640 * 48;
      for (size_t i = 0; whole && i < 640 * 48; ++i) whole = pixels[i] == sim::gev::Camera::PixelValue(frameID, i);
      if (!whole) ++run.wrong;
    }
    // Counted before the extra block's own packets still on their way can be asked for.
    if (frameID >= blocks) {
      run.resent = camera->ResentPackets();
      run.arrivedLate = arrivals.LateArrivals(std::chrono::milliseconds(responseTimeoutMs), threshold, lostIds);
      run.askedAgainEarly = audit.AskedAgainBeforeAnswered();
      run.requestsBeyond = audit.RequestsBeyond(lostIds);
    }
    EXPECT_EQ(s.a.DSQueueBuffer(s.stream, data.BufferHandle), GC_ERR_SUCCESS);
  }
  sender.join();
  run.incomplete = blocks - run.complete;
  return run;
}
}  // namespace

// Resend is on by default through either capture driver: the stream takes the driver's own default
// (enabled at bind), and a lost packet of each block comes back without a single feature written.
TEST(CaptureDriverStream, ResendIsOnByDefaultThroughEitherDriver) {
  ZO_REQUIRE_LAB();
  if (OpenableCaptureDriver().empty()) ZO_SKIP_MISSING() << "no capture driver module can be opened here";
  LogDeviceWritersTo("capture_default.log");
  auto camera = gevtest::StartCamera();
  LabStream s;
  ASSERT_EQ(s.Technology(), "Filter Driver");
  uint32_t active = 0;
  size_t size = sizeof(active);
  ASSERT_EQ(s.a.GCReadPort(s.stream, 0x1000004, &active, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(active, 1u) << "zoResendActive through " << OpenableCaptureDriver();
  s.Start(4);
  for (uint64_t block = 1; block <= 5; ++block) camera->AddStreamFault({sim::gev::StreamFault::kDrop, block, 7});
  s.ExpectFrames(*camera, 1, 5);
  EXPECT_EQ(camera->ResentPackets(), 5u);
  if (HasFailure()) ADD_FAILURE() << LogText().substr(0, 20000);
}

// Loss with reordering through the capture driver at its defaults but for the credits: a packet that
// comes a place or up to 30 places late is not asked for again, every lost one (trailers and leaders
// too) is, and every image reported complete is the camera's. The lost packets are scripted, so the
// resends can be held against them; beyond them only what a busy machine made due: packets that reached
// the host late (after the stream paused past the response time-out, or passed by more than the resend
// threshold) and packets asked for again before the camera answered (its record shows that).
TEST(CaptureDriverStream, UnderLossAndReorderingOnlyLostPacketsAreResentAndCompleteImagesAreWhole) {
  ZO_REQUIRE_LAB();
  if (OpenableCaptureDriver().empty()) ZO_SKIP_MISSING() << "no capture driver module can be opened here";
  LogDeviceWritersTo("capture_loss.log");
  constexpr uint64_t kBlocks = 200;
  for (double loss : {0.001, 0.01, 0.02, 0.05}) {
    for (uint32_t depth : {1u, 30u}) {
      SCOPED_TRACE(testing::Message() << "loss " << loss << ", 5% of the packets up to " << depth << " places late");
      const LossRun run = StreamUnderLossAndReordering(loss, 0.05, depth, kBlocks, 11);
      std::printf(
          "%s loss %.3f depth %u: %llu of %llu complete, %u lost, %u resent (held up: %u arrived late, "
          "%u asked again early, %u blocks waited for)\n",
          OpenableCaptureDriver().c_str(), loss, depth, static_cast<unsigned long long>(run.complete),
          static_cast<unsigned long long>(kBlocks), run.lost, run.resent, run.arrivedLate, run.askedAgainEarly,
          run.unansweredBlocks);
      EXPECT_EQ(run.wrong, 0u);
      if (loss <= 0.02) {
        EXPECT_LE(run.incomplete, kBlocks / 200) << "delivered incomplete:" << run.incompleteIds;
        EXPECT_GE(run.resent, run.lost) << "every lost packet is asked for";
      }
      EXPECT_LE(run.resent, run.lost + run.lost / 20 + 1 + run.arrivedLate + run.askedAgainEarly)
          << "reordered packets are not asked for:" << run.requestsBeyond;
    }
  }
  if (HasFailure()) {
    // The driver's account of each incomplete block, and its statistics at each stop.
    std::istringstream log(LogText());
    std::string line, shown;
    while (std::getline(log, line) && shown.size() < 20000)
      if (line.find("Packets got") != std::string::npos || line.find("Resend Commands") != std::string::npos)
        shown += line + "\n";
    ADD_FAILURE() << shown;
  }
}

// At the stream's default resend budget (5% of a block's packets, not below zoResendRequestMax) a block
// of 640 x 48 in 1500-byte packets (21 payload packets) that lost only its trailer, or packets 2 and 6,
// has every lost packet asked for and arrives whole: block by block (the quiet stream has them asked for)
// and with the next block on its way 5 ms later (it passes them).
TEST(CaptureDriverStream, AtTheDefaultBudgetEveryLostPacketOfABlockIsAskedForItsTrailerToo) {
  ZO_REQUIRE_LAB();
  if (!CaptureDriverPresent()) ZO_SKIP_MISSING() << "\\\\.\\streamtap6 cannot be opened: no capture driver module here";
  LogDeviceWritersTo("capture_default_budget.log");
  auto camera = gevtest::StartCamera();
  LabStream s;
  ASSERT_EQ(s.Technology(), "Filter Driver");
  s.Start(4);
  const auto trailer = static_cast<uint32_t>(camera->BlockPackets(1).size() - 1);
  ASSERT_EQ(trailer, 22u);
  const struct {
    const char* what;
    std::vector<uint32_t> lost;
  } cases[] = {{"the trailer alone", {trailer}}, {"packets 2 and 6", {2, 6}}};
  constexpr uint64_t kDamaged = 3;  // blocks with the loss in each run, then one whole
  uint64_t block = 1;
  for (const bool streaming : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (streaming ? ", blocks 5 ms apart" : ", block by block"));
      const uint32_t resent = camera->ResentPackets();
      for (uint64_t b = block; b < block + kDamaged; ++b)
        for (uint32_t id : c.lost) camera->AddStreamFault({sim::gev::StreamFault::kDrop, b, id});
      if (streaming) {
        std::thread sender([&camera, block] {
          for (uint64_t b = block; b <= block + kDamaged; ++b) {
            camera->SendFrame(b);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        });
        for (uint64_t b = block; b <= block + kDamaged && !HasFatalFailure(); ++b) s.ExpectBlock(b);
        sender.join();
      } else {
        s.ExpectFrames(*camera, block, kDamaged + 1);
      }
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_GE(camera->ResentPackets() - resent, kDamaged * c.lost.size());
      block += kDamaged + 1;
    }
  }
  if (HasFailure()) ADD_FAILURE() << LogText().substr(0, 20000);
}

// At 1% loss of every packet the camera sends (resends too), the capture driver at the stream's default
// resend settings completes at least as many of the same 1,000 blocks as the socket receiver does:
// blocks one by one, and 5 ms apart.
TEST(CaptureDriverStream, AtOnePercentLossTheDefaultBudgetCompletesAsManyBlocksAsSockets) {
  ZO_REQUIRE_LAB();
  if (!CaptureDriverPresent()) ZO_SKIP_MISSING() << "\\\\.\\streamtap6 cannot be opened: no capture driver module here";
  constexpr int kImages = 1000;
  constexpr size_t kImage = 640 * 48;
  auto camera = gevtest::StartCamera();
  camera->SetRegister(sim::gev::Camera::kFeatureBase + 4, 48);
  camera->SetRegister(sim::gev::Camera::kPayloadSize, kImage);
  const char* moduleDirectory = std::getenv("ZO_KERNEL_MODULE_DIR");
  ASSERT_NE(moduleDirectory, nullptr) << "the capture driver was opened from ZO_KERNEL_MODULE_DIR";
  const std::string modules = moduleDirectory;
  const std::filesystem::path none = LogDirectory().parent_path() / "no_kernel_modules";
  std::filesystem::create_directories(none);
  // What the receiver of one path made of the blocks; a driver started here is unloaded again, so that
  // the socket path can be chosen next.
  const auto receive = [&](bool captureDriver, int intervalMs) {
    platform::kernel::UnloadDriver("streamtap6");
    setenv("ZO_KERNEL_MODULE_DIR", captureDriver ? modules.c_str() : none.c_str(), 1);
    gevtest::LossTally t;
    {
      gevtest::ProducerReceiver r(*camera, kImage, 8);
      EXPECT_TRUE(r.ok());
      EXPECT_EQ(r.Technology(), captureDriver ? "Filter Driver" : "Socket API");
      int wrong = 0;
      const auto pop = [&](int waitMs, uint64_t* id, bool* complete) {
        const auto d = r.Receive(uint64_t(waitMs), [&](uint64_t frame, const uint8_t* data, size_t filled) {
          *id = frame;
          for (size_t i = 0; i < filled; ++i) {
            if (data[i] == sim::gev::Camera::PixelValue(frame, i)) continue;
            ++wrong;
            return false;
          }
          return true;
        });
        *complete = d == gevtest::ProducerReceiver::Delivery::kComplete;
        return d != gevtest::ProducerReceiver::Delivery::kNone;
      };
      t = gevtest::SendThroughLossyLink(*camera, kImages, intervalMs, 0.01, 7, pop);
      t.wrongPixels = wrong;
    }
    platform::kernel::UnloadDriver("streamtap6");
    setenv("ZO_KERNEL_MODULE_DIR", modules.c_str(), 1);
    std::printf("%s, every %d ms: %d of %d complete, %d incomplete; %u resent, %u sendings lost\n",
                captureDriver ? "capture driver" : "sockets", intervalMs, t.Complete(), kImages, t.Incomplete(),
                t.resent, t.linkDrops);
    return t;
  };
  for (const int intervalMs : {0, 5}) {
    SCOPED_TRACE(testing::Message() << "blocks " << intervalMs << " ms apart (0: one by one)");
    const gevtest::LossTally sockets = receive(false, intervalMs);
    const gevtest::LossTally driver = receive(true, intervalMs);
    EXPECT_GT(sockets.Complete(), kImages * 9 / 10);
    EXPECT_GE(driver.Complete(), sockets.Complete());
    EXPECT_EQ(driver.wrongPixels, 0) << "blocks reported complete that are not the camera's";
  }
}

// Malformed stream packets of block 1 ahead of the real one: dropped by the driver, and the stream
// goes on delivering every block whole and in order, with standard and with extended ids.
TEST(CaptureDriverStream, MalformedPacketsAheadOfTheFirstBlockNeitherStopNorShiftTheStream) {
  ZO_REQUIRE_LAB();
  if (!CaptureDriverPresent()) ZO_SKIP_MISSING() << "\\\\.\\streamtap6 cannot be opened: no capture driver module here";
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended ids" : "standard ids");
    sim::gev::CameraConfig config;
    config.packetSize = 576;
    config.extendedIds = extended;
    auto camera = gevtest::StartCamera(config);
    LabStream s;
    ASSERT_EQ(s.Technology(), "Filter Driver");
    s.Start(4);
    // Standard-id headers of block 1, filled with 0xAB.
    auto packet = [](uint8_t format, uint32_t packetId, size_t size) {
      std::vector<uint8_t> p(std::max<size_t>(size, 8), 0xAB);
      p[0] = p[1] = p[2] = 0;
      p[3] = 1;
      p[4] = format;
      p[5] = static_cast<uint8_t>(packetId >> 16);
      p[6] = static_cast<uint8_t>(packetId >> 8);
      p[7] = static_cast<uint8_t>(packetId);
      p.resize(size);
      return p;
    };
    ASSERT_TRUE(camera->SendRawStream(packet(3, 0xFFFFFF, 600)));  // packet id beyond the block
    ASSERT_TRUE(camera->SendRawStream(packet(3, 2, 5)));           // shorter than a header
    ASSERT_TRUE(camera->SendRawStream(packet(3, 3, 1400)));        // more payload than a packet holds
    ASSERT_TRUE(camera->SendRawStream(packet(2, 0, 16)));          // trailer with packet id 0
    ASSERT_TRUE(camera->SendRawStream(packet(1, 0, 20)));          // leader cut short
    s.ExpectFrames(*camera, extended ? 0xFFFFFFF0ull : 1, 20);
  }
}

// Jumbo frames: the path takes less than the camera's 9000 bytes, and the stream delivers whole
// blocks at the size negotiated for it.
TEST(CaptureDriverStream, StreamsJumboPacketsAtTheNegotiatedSize) {
  ZO_REQUIRE_LAB();
  if (!CaptureDriverPresent()) ZO_SKIP_MISSING() << "\\\\.\\streamtap6 cannot be opened: no capture driver module here";
  auto setMTU = [](int host, int device) {
    EXPECT_EQ(std::system(("ip link set " + std::string(sim::gev::NetLab::kHostAdapter) + " mtu " +
                           std::to_string(host)).c_str()), 0);
    EXPECT_EQ(sim::gev::Lab().RunOnDeviceSide("ip link set " + std::string(sim::gev::NetLab::kDeviceAdapter) +
                                              " mtu " + std::to_string(device)), 0);
  };
  struct RestoreMTU {
    std::function<void(int, int)> set;
    ~RestoreMTU() { set(1500, 1500); }
  } restore{setMTU};
  setMTU(9000, 3000);
  sim::gev::CameraConfig config;
  config.packetSize = 9000;
  auto camera = gevtest::StartCamera(config);
  LabStream s;
  ASSERT_EQ(s.Technology(), "Filter Driver");
  EXPECT_GT(camera->Register(0x0D04) & 0xFFFF, 1500u) << "a jumbo size was negotiated";
  s.Start(4);
  s.ExpectFrames(*camera, 1, 5);
}

// ---------------------------------------------------------------------------------------------
// Installing the capture driver and switching its bindings (the producer's tool functions). These
// run in gev_driver_install_test, where the kernel layer loads a module only once it is installed.
// ---------------------------------------------------------------------------------------------
namespace {

#define ZO_REQUIRE_INSTALLED_MODULES()           \
  if (std::getenv("ZO_KERNEL_MODULE_DIR"))      \
  GTEST_SKIP() << "runs in gev_driver_install_test, without ZO_KERNEL_MODULE_DIR"

// camtransport.cti (the name alone is ambiguous outside this namespace).
Api& Cti() { return Producer(); }

const char kSettingsKey[] = "SOFTWARE\\Ostrand\\Settings";

// A network service component of its own ("zo_sample", service "zosample"), its models section
// decorated for the platform only.
const char kSampleInf[] =
    "[Version]\n"
    "Signature = \"$Windows NT$\"\n"
    "Class = NetService\n"
    "ClassGUID = {4D36E974-E325-11CE-BFC1-08002BE10318}\n"
    "[Manufacturer]\n"
    "%Maker% = Samples, NTamd64\n"
    "[Samples.NTamd64]\n"
    "%Desc% = Install, zo_sample\n"
    "[Install.Services]\n"
    "AddService = zosample, , Service\n"
    "[Strings]\n"
    "Maker = \"Test maker\"\n"
    "Desc = \"Sample service\"\n";

std::string WriteTestFile(const std::string& name, const std::string& text) {
  const std::filesystem::path path = LogDirectory().parent_path() / name;
  std::ofstream(path) << text;
  return path.string();
}

std::string BindingText(Api& a, size_t index, int32_t command) {
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = 0;
  if (a.TLIZO_QueryBindingInfo(index, command, &type, nullptr, &size) != GC_ERR_SUCCESS) return "<error>";
  std::vector<char> text(size);
  if (a.TLIZO_QueryBindingInfo(index, command, &type, text.data(), &size) != GC_ERR_SUCCESS) return "<error>";
  return text.data();
}

bool8_t BindingEnabled(Api& a, size_t index) {
  bool8_t enabled = 0xEE;
  size_t size = 1;
  EXPECT_EQ(a.TLIZO_QueryBindingInfo(index, 2, nullptr, &enabled, &size), GC_ERR_SUCCESS);
  return enabled;
}

// The index of the lab's host adapter in a new binding list of the driver.
size_t LabBinding(Api& a, const char* driver, size_t* count) {
  EXPECT_EQ(a.TLIZO_CreateBindingList(driver, count, nullptr, 0), GC_ERR_SUCCESS);
  for (size_t i = 0; i < *count; ++i)
    if (BindingText(a, i, 0) == sim::gev::NetLab::kHostAdapter) return i;
  ADD_FAILURE() << "the lab's adapter is not in the binding list of " << driver;
  return *count;
}

bool Installed(Api& a, const char* driver) {
  bool8_t installed = 0xEE;
  EXPECT_EQ(a.TLIZO_IsDriverInstalled(driver, &installed, nullptr, 0), GC_ERR_SUCCESS);
  return installed == 1;
}

void SetSettingsValue(const std::string* path) {
  platform::RegKey key = platform::kRegInvalidKey;
  ASSERT_EQ(platform::RegCreateKey(platform::HKEY_LOCAL_MACHINE, kSettingsKey, platform::kRegOptionNonVolatile, &key,
                                   nullptr),
            platform::kRegSuccess);
  if (path)
    platform::RegSetValue(key, "GEV_DRIVER_SOURCE_PATH", platform::kRegSz, path->c_str(),
                          static_cast<uint32_t>(path->size() + 1));
  platform::RegCloseKey(key);
}
}  // namespace

TEST(DriverInstallation, InstallFromRegistryWithoutTheKeyDoesNothingAndLeavesTheLibraryClosed) {
  ZO_REQUIRE_INSTALLED_MODULES();
  Api& a = Cti();
  platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, kSettingsKey);
  EXPECT_EQ(a.TLIZO_InstallDriverFromRegistry(), GC_ERR_SUCCESS);
  ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS) << "left initialised";
  EXPECT_EQ(a.TLIZO_InstallDriverFromRegistry(), GC_ERR_SUCCESS);  // called while initialised
  ASSERT_EQ(a.GCInitLib(), GC_ERR_SUCCESS) << "not closed";
  EXPECT_FALSE(Installed(a, "zo_sample"));
  a.GCCloseLib();

  SetSettingsValue(nullptr);  // the key without the value
  EXPECT_EQ(a.TLIZO_InstallDriverFromRegistry(), GC_ERR_ERROR);
  {
    Library library(a);
    EXPECT_LAST_ERROR(a, GC_ERR_ERROR,
                      "Can't query 'GEV_DRIVER_SOURCE_PATH' value size of 'SOFTWARE\\Ostrand\\Settings'. Installation "
                      "failed!");
  }
  const std::string inf = WriteTestFile("registry_sample.inf", kSampleInf);
  SetSettingsValue(&inf);
  EXPECT_EQ(a.TLIZO_InstallDriverFromRegistry(), GC_ERR_SUCCESS);
  Library library(a);
  EXPECT_TRUE(Installed(a, "zo_sample"));
  EXPECT_EQ(a.TLIZO_RemoveDriver("zo_sample", nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_FALSE(Installed(a, "zo_sample"));
  platform::RegDeleteTree(platform::HKEY_LOCAL_MACHINE, kSettingsKey);
}

TEST(DriverInstallation, InstalledComponentListsTheLabAdapterAndSwitchesItsBinding) {
  ZO_REQUIRE_LAB();
  ZO_REQUIRE_INSTALLED_MODULES();
  Api& a = Cti();
  Library library(a);
  const std::string broken = WriteTestFile("broken.inf", "[Version]\nSignature=\"$Windows NT$\"\n");
  EXPECT_EQ(a.TLIZO_InstallDriver(broken.c_str(), nullptr, 0, nullptr, 0), GC_ERR_ERROR);
  EXPECT_LAST_ERROR(a, GC_ERR_ERROR, "Error reading the INF file " + broken + ".");

  const std::string inf = WriteTestFile("sample.inf", kSampleInf);
  ASSERT_EQ(a.TLIZO_InstallDriver(inf.c_str(), nullptr, 0, nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_TRUE(Installed(a, "zo_sample"));
  size_t count = 99;
  EXPECT_EQ(a.TLIZO_CreateBindingList("no_such_driver", &count, nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(a.TLIZO_DeleteBindingList(nullptr, 0), GC_ERR_SUCCESS);
  // The identifier is compared exactly.
  EXPECT_EQ(a.TLIZO_CreateBindingList("ZO_SAMPLE", &count, nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(a.TLIZO_DeleteBindingList(nullptr, 0), GC_ERR_SUCCESS);

  const size_t lab = LabBinding(a, "zo_sample", &count);
  ASSERT_LT(lab, count);
  EXPECT_EQ(a.TLIZO_CreateBindingList("zo_sample", nullptr, nullptr, 0), GC_ERR_ERROR);
  EXPECT_LAST_ERROR(a, GC_ERR_ERROR, "The current binding list must be deleted before calling this function again");
  // Sizes and types alone.
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = 0;
  EXPECT_EQ(a.TLIZO_QueryBindingInfo(lab, 0, nullptr, nullptr, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, std::strlen(sim::gev::NetLab::kHostAdapter) + 1);
  EXPECT_EQ(a.TLIZO_QueryBindingInfo(lab, 2, nullptr, nullptr, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(size, 1u);
  for (const auto& [command, expected] : {std::pair<int32_t, INFO_DATATYPE>{0, INFO_DATATYPE_STRING},
                                          {1, INFO_DATATYPE_STRING}, {2, INFO_DATATYPE_BOOL8},
                                          {3, INFO_DATATYPE_STRING}, {5, INFO_DATATYPE_BOOL8}}) {
    char untouched = 'u';
    EXPECT_EQ(a.TLIZO_QueryBindingInfo(lab, command, &type, &untouched, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(type, expected) << command;
    EXPECT_EQ(untouched, 'u');
  }
  size = 0;
  bool8_t flag = 0;
  EXPECT_EQ(a.TLIZO_QueryBindingInfo(lab, 2, nullptr, &flag, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_LAST_ERROR(a, GC_ERR_BUFFER_TOO_SMALL, "Buffer too small. Got 0 while 1 where needed");
  EXPECT_EQ(a.TLIZO_QueryBindingInfo(lab, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER,
                    "Both the data type pointer (piType) as well as the buffer size pointer (piSize) are invalid");
  EXPECT_EQ(a.TLIZO_QueryBindingInfo(count, 0, &type, nullptr, &size), GC_ERR_INVALID_INDEX);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_INDEX,
                    zo::FormatString("Invalid index(%zu) parameter(maximum: %zu)", count, count));
  // The record's texts.
  EXPECT_EQ(BindingText(a, lab, 1), std::string("zo_sample->") + sim::gev::NetLab::kHostAdapter);
  const std::string guid = BindingText(a, lab, 3);
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.find_first_of("abcdef"), std::string::npos) << guid;
  EXPECT_EQ(BindingEnabled(a, lab), 1);
  // Switching: command 5 changes nothing; command 2 with 0 switches it off, for good.
  const bool8_t off = 0;
  EXPECT_EQ(a.TLIZO_ConfigureBindingPath(lab, 5, &off), GC_ERR_SUCCESS);
  EXPECT_EQ(BindingEnabled(a, lab), 1);
  EXPECT_EQ(a.TLIZO_ConfigureBindingPath(lab, 2, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_LAST_ERROR(a, GC_ERR_INVALID_PARAMETER, "Invalid pBuf parameter(NULL)");
  EXPECT_EQ(a.TLIZO_ConfigureBindingPath(lab, 2, &off), GC_ERR_SUCCESS);
  EXPECT_EQ(BindingEnabled(a, lab), 0);
  EXPECT_EQ(a.TLIZO_DeleteBindingList(nullptr, 0), GC_ERR_SUCCESS);
  const size_t again = LabBinding(a, "zo_sample", &count);
  ASSERT_LT(again, count);
  EXPECT_EQ(BindingEnabled(a, again), 0) << "the setting is the system's, not the list's";
  EXPECT_EQ(BindingText(a, again, 3), guid) << "an adapter keeps its instance GUID";
  EXPECT_EQ(a.TLIZO_DeleteBindingList(nullptr, 0), GC_ERR_SUCCESS);

  EXPECT_EQ(a.TLIZO_RemoveDriver("zo_sample", nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_FALSE(Installed(a, "zo_sample"));
  EXPECT_EQ(a.TLIZO_RemoveDriver("zo_sample", nullptr, 0), GC_ERR_ERROR);
  EXPECT_LAST_ERROR(a, GC_ERR_ERROR, "Couldn't get an interface pointer to zo_sample.");
}

TEST(DriverInstallation, AnotherHolderOfTheWriteLockIsNamedAfterFiveSeconds) {
  ZO_REQUIRE_INSTALLED_MODULES();
  Api& a = Cti();
  Library library(a);
  platform::RegisterNetCfgClass();
  platform::INetCfg* cfg = nullptr;
  ASSERT_EQ(platform::CoCreateInstance(platform::CLSID_CNetCfg, nullptr, platform::CLSCTX_INPROC_SERVER,
                                       platform::IID_INetCfg, reinterpret_cast<void**>(&cfg)),
            platform::S_OK);
  platform::INetCfgLock* lock = nullptr;
  ASSERT_EQ(cfg->QueryInterface(platform::IID_INetCfgLock, reinterpret_cast<void**>(&lock)), platform::S_OK);
  ASSERT_EQ(lock->AcquireWriteLock(1000, u"lock test holder", nullptr), platform::S_OK);
  EXPECT_EQ(a.TLIZO_RemoveDriver("zo_sample", nullptr, 0), GC_ERR_ERROR);
  EXPECT_LAST_ERROR(a, GC_ERR_ERROR, "Error 0x8004a024: lock test holder currently holds the lock, try later.");
  bool8_t installed = 1;
  EXPECT_EQ(a.TLIZO_IsDriverInstalled("zo_sample", &installed, nullptr, 0), GC_ERR_SUCCESS) << "reading needs no lock";
  EXPECT_EQ(installed, 0);
  lock->ReleaseWriteLock();
  lock->Release();
  cfg->Release();
}

// The real path: the module is found where the kit installs it (beside the kernel layer), once
// installed; with its binding on the lab's adapter switched off the stream goes over sockets.
TEST(DriverInstallation, StreamsGoThroughTheInstalledDriverUntilItsBindingIsSwitchedOff) {
  ZO_REQUIRE_LAB();
  if (geteuid() != 0) ZO_SKIP_MISSING() << "the capture driver's packet socket needs CAP_NET_RAW";
  ZO_REQUIRE_INSTALLED_MODULES();
  if (!std::filesystem::exists(OutputDirectory() + "/libstreamtap6.so")) ZO_SKIP_MISSING() << "streamtap6 is not built";
  Api& a = Cti();
  ASSERT_FALSE(CaptureDriverPresent()) << "not installed yet";
  const std::string inf = OutputDirectory() + "/KernelDrivers/streamtap6/streamtap6.inf";
  {
    Library library(a);
    ASSERT_EQ(a.TLIZO_InstallDriver(inf.c_str(), nullptr, 0, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_TRUE(Installed(a, "streamtap6"));
  }
  LogDeviceWritersTo("installed.log");
  auto camera = gevtest::StartCamera();
  {
    LabStream s;
    ASSERT_EQ(s.Technology(), "Filter Driver");
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(a.GCRegisterEvent(s.device, EVENT_ERROR, &errors), GC_ERR_SUCCESS);
    s.Start(4);
    s.ExpectFrames(*camera, 1, 20);
    // The binding goes off under the running stream: the loss is reported once, and the buffers
    // come back (cancelled, and the first one queued again refused) instead of in a loop of refused
    // reads; then they wait for the next start.
    size_t count = 0;
    const size_t lab = LabBinding(a, "streamtap6", &count);
    ASSERT_LT(lab, count);
    const bool8_t off = 0;
    EXPECT_EQ(a.TLIZO_ConfigureBindingPath(lab, 2, &off), GC_ERR_SUCCESS);
    EXPECT_EQ(a.TLIZO_DeleteBindingList(nullptr, 0), GC_ERR_SUCCESS);
    int delivered = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
      EVENT_NEW_BUFFER_DATA data{};
      size_t size = sizeof(data);
      if (a.EventGetData(s.event, &data, &size, 100) != GC_ERR_SUCCESS) continue;
      ++delivered;
      ASSERT_EQ(a.DSQueueBuffer(s.stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_LE(delivered, 8) << "buffers delivered in the second after the binding went off";
    ZO_EVENT_ERROR_DATA error{};
    size_t size = sizeof(error);
    EXPECT_EQ(a.EventGetData(errors, &error, &size, 1000), GC_ERR_SUCCESS) << "no error event";
    EXPECT_NE(std::string(error.sText).find(sim::gev::NetLab::kHostAdapter), std::string::npos)
        << error.sText;
    size = sizeof(error);
    EXPECT_EQ(a.EventGetData(errors, &error, &size, 200), GC_ERR_TIMEOUT) << "reported once";
    EXPECT_EQ(a.GCUnregisterEvent(s.device, EVENT_ERROR), GC_ERR_SUCCESS);
    EXPECT_NE(LogText().find(std::string("lost network adapter ") + sim::gev::NetLab::kHostAdapter), std::string::npos);
  }
  {
    LabStream s;
    EXPECT_EQ(s.Technology(), "Socket API");
    s.Start(4);
    s.ExpectFrames(*camera, 21, 20);
  }
  Library library(a);
  EXPECT_EQ(a.TLIZO_RemoveDriver("streamtap6", nullptr, 0), GC_ERR_SUCCESS);
  EXPECT_FALSE(Installed(a, "streamtap6"));
  if (HasFailure()) ADD_FAILURE() << LogText().substr(0, 20000);
}
