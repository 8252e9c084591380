// zo::StreamChannelData over a producer whose stream functions the test scripts: the other-vendor
// variant's buffer record, open failures, closed streams, producers without new-buffer events, and the
// hand-over of filled buffers to a full or stopped engine queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "proc_head_torvik.h"
#include "producer_adapter.h"
#include "stream_channel_data.h"
#include "support/exceptions.h"

namespace {

// The scripted producer: answers per buffer-info command, and counts calls.
struct Script {
  int32_t openResult = GC_ERR_SUCCESS;
  int32_t registerResult = GC_ERR_NOT_IMPLEMENTED;
  std::map<int32_t, std::vector<uint8_t>> bufferInfo;  // command -> value bytes; absent: NOT_IMPLEMENTED
  std::map<int32_t, int> bufferInfoCalls;
  int dsGetInfoCalls = 0;
};
Script g_script;

template <typename T>
void Answer(BUFFER_INFO_CMD command, T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  g_script.bufferInfo[command] = bytes;
}

GC_ERROR GetStreamID(DEV_HANDLE, uint32_t, char* id, size_t* size) {
  if (id && *size >= 3) std::memcpy(id, "S0", 3);
  *size = 3;
  return GC_ERR_SUCCESS;
}
GC_ERROR ScriptedOpenStream(DEV_HANDLE, const char*, DS_HANDLE* stream) {
  if (g_script.openResult != GC_ERR_SUCCESS) return g_script.openResult;
  *stream = reinterpret_cast<DS_HANDLE>(0x5000);
  return GC_ERR_SUCCESS;
}
GC_ERROR StreamInfo(DS_HANDLE, STREAM_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  ++g_script.dsGetInfoCalls;
  return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR CloseStream(DS_HANDLE) { return GC_ERR_SUCCESS; }
GC_ERROR RegisterEvent(EVENTSRC_HANDLE, EVENT_TYPE, EVENT_HANDLE* event) {
  *event = nullptr;
  return g_script.registerResult;
}
GC_ERROR BufferInfo(DS_HANDLE, BUFFER_HANDLE, BUFFER_INFO_CMD command, INFO_DATATYPE*, void* value, size_t* size) {
  ++g_script.bufferInfoCalls[command];
  const auto it = g_script.bufferInfo.find(command);
  if (it == g_script.bufferInfo.end()) return GC_ERR_NOT_IMPLEMENTED;
  if (*size < it->second.size()) return GC_ERR_BUFFER_TOO_SMALL;
  std::memcpy(value, it->second.data(), it->second.size());
  *size = it->second.size();
  return GC_ERR_SUCCESS;
}

class StreamChannel : public testing::Test {
 protected:
  void SetUp() override {
    const char* producer = std::getenv("ZO_PRODUCERLINK_TEST_PRODUCER");
    ASSERT_NE(producer, nullptr);
    m_adapter = std::make_unique<zo::GenTLProducerAdapter>(nullptr, producer);
    ASSERT_FALSE(m_adapter->isOwnProducer());
    g_script = Script{};
    m_adapter->pDevGetDataStreamID_ = GetStreamID;
    m_adapter->pDevOpenDataStream_ = ScriptedOpenStream;
    m_adapter->pDSGetInfo_ = StreamInfo;
    m_adapter->pDSClose_ = CloseStream;
    m_adapter->pGCRegisterEvent_ = RegisterEvent;
    m_adapter->pDSGetBufferInfo_ = BufferInfo;
    m_stream = zo::CreateStreamChannelData(m_adapter.get(), nullptr, 0, nullptr);
  }
  void OpenStream() { m_stream->Open(true, 0, reinterpret_cast<DEV_HANDLE>(0x4000), false); }
  void AnswerImage(uint64_t payloadType) {
    Answer<bool8_t>(BUFFER_INFO_NEW_DATA, 1);
    Answer<size_t>(BUFFER_INFO_SIZE_FILLED, 4096);
    Answer<uint64_t>(BUFFER_INFO_FRAMEID, 17);
    Answer<size_t>(BUFFER_INFO_PAYLOADTYPE, payloadType);
    Answer<size_t>(BUFFER_INFO_WIDTH, 64);
    Answer<size_t>(BUFFER_INFO_HEIGHT, 64);
    Answer<void*>(BUFFER_INFO_BASE, m_pixels.data());
  }

  std::unique_ptr<zo::GenTLProducerAdapter> m_adapter;
  std::unique_ptr<zo::StreamChannelData> m_stream;
  std::vector<uint8_t> m_pixels = std::vector<uint8_t>(4096, 0);
};

TEST_F(StreamChannel, ClosedStreamAnswersInvalidHandleWithoutAskingTheProducer) {
  size_t value = 0;
  size_t size = sizeof(value);
  EXPECT_EQ(m_stream->GetStreamInfo(STREAM_INFO_NUM_QUEUED, &value, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(g_script.dsGetInfoCalls, 0);
  EXPECT_FALSE(m_stream->IsGrabbing());
  EXPECT_FALSE(m_stream->HasPendingBuffers());
}

TEST_F(StreamChannel, RefusedOpenThrowsWithIndexCodeAndNegotiationFlag) {
  g_script.openResult = GC_ERR_NOT_AVAILABLE;
  try {
    OpenStream();
    FAIL() << "no exception";
  } catch (const zo::EInternalError& e) {
    EXPECT_EQ(e.code(), -2124);
    EXPECT_EQ(e.message(), "Failed to create data stream 0(error code: -1014, autoneg: 1)");
  }
  EXPECT_FALSE(m_stream->isOpen());
}

TEST_F(StreamChannel, WithoutNewBufferEventsEveryWaitEndsWithInvalidHandle) {
  OpenStream();
  ASSERT_TRUE(m_stream->isOpen());
  EXPECT_EQ(m_stream->bufferAlignment(), 1u) << "a producer that does not answer gets alignment 1";
  BUFFER_HANDLE buffer = nullptr;
  EXPECT_EQ(m_stream->WaitForNewBufferEvent(5, buffer), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(m_stream->WaitForNewBufferEvent(5, buffer), GC_ERR_INVALID_HANDLE);
  m_stream->Destroy();
  EXPECT_FALSE(m_stream->isOpen());
}

TEST_F(StreamChannel, OtherVendorsRecordKeepsDefaultsOfValuesTheProducerLacks) {
  OpenStream();
  AnswerImage(1);
  zo::BufferRecord record;
  m_stream->GetBufferInfo(reinterpret_cast<BUFFER_HANDLE>(0x6000), record);
  EXPECT_EQ(record.info.iPixelFormat, ~uint64_t(0)) << "no BUFFER_INFO_PIXELFORMAT: all ones";
  EXPECT_EQ(record.info.iPixelFormatNamespace, 4u) << "namespace 0 becomes PFNC";
  EXPECT_EQ(record.info.iFrameID, 17u);
  EXPECT_EQ(record.info.iWidth, 64u);
  EXPECT_EQ(record.info.iTransferSize, 4096u) << "data size copies size filled";
  EXPECT_EQ(record.partCount, 0u);
}

TEST_F(StreamChannel, OtherVendorsNonImageBufferSkipsEveryGeometryQuery) {
  OpenStream();
  AnswerImage(3);
  Answer<bool8_t>(BUFFER_INFO_IMAGEPRESENT, 0);
  zo::BufferRecord record;
  m_stream->GetBufferInfo(reinterpret_cast<BUFFER_HANDLE>(0x6000), record);
  for (BUFFER_INFO_CMD command : {BUFFER_INFO_WIDTH, BUFFER_INFO_HEIGHT, BUFFER_INFO_XOFFSET, BUFFER_INFO_PIXELFORMAT})
    EXPECT_EQ(g_script.bufferInfoCalls[command], 0) << command;
}

TEST_F(StreamChannel, JPEGBufferBecomesOnePartOfDataType10) {
  OpenStream();
  AnswerImage(5);
  zo::BufferRecord record;
  m_stream->GetBufferInfo(reinterpret_cast<BUFFER_HANDLE>(0x6000), record);
  ASSERT_EQ(record.partCount, 1u);
  ASSERT_EQ(record.parts.size(), 1u);
  EXPECT_EQ(record.parts[0].iDataType, 10u);
  EXPECT_EQ(record.parts[0].iSourceID, 255u);
  EXPECT_EQ(record.parts[0].iRegionID, 0xffffu);
  EXPECT_EQ(record.parts[0].iDataSize, 4096u);
  EXPECT_EQ(record.parts[0].pBase, m_pixels.data());
}

// One component with one 2D image part of 16 bytes; dataSize replaces the part's size.
std::vector<uint8_t> GenDCContainer(uint64_t dataSize) {
  std::vector<uint8_t> b(64 + 56 + 56 + 16, 0);
  auto put = [&](size_t at, auto value) { std::memcpy(b.data() + at, &value, sizeof(value)); };
  const size_t component = 64, part = 120, data = 176;
  put(52, uint32_t{1});
  put(56, uint64_t{component});
  put(component + 10, uint16_t{1});   // data purpose
  put(component + 12, uint16_t{3});   // source
  put(component + 14, uint16_t{2});   // region
  put(component + 16, uint32_t{8});   // x offset
  put(component + 46, uint16_t{1});   // part count
  put(component + 48, uint64_t{part});
  put(part + 0, uint16_t{0x4200});
  put(part + 8, uint32_t{0x01080001});
  put(part + 24, dataSize);
  put(part + 32, uint64_t{data});
  put(part + 40, uint32_t{4});
  put(part + 44, uint32_t{4});
  return b;
}

TEST(GenDCContainer, PartsComeFromComponentsAndStayInsideTheBuffer) {
  std::vector<uint8_t> good = GenDCContainer(16);
  std::vector<zo::BufferPartRecord> parts;
  ASSERT_TRUE(zo::ParseGenDCContainer(good.data(), good.size(), parts));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].pBase, good.data() + 176);
  EXPECT_EQ(parts[0].iDataSize, 16u);
  EXPECT_EQ(parts[0].iDataFormat, 0x01080001u);
  EXPECT_EQ(parts[0].iSourceID, 3u);
  EXPECT_EQ(parts[0].iRegionID, 2u);
  EXPECT_EQ(parts[0].iDataPurposeID, 1u);
  EXPECT_EQ(parts[0].iXOffset, 8u);
  EXPECT_EQ(parts[0].iWidth, 4u);
  EXPECT_EQ(parts[0].iDeliveredImageHeight, 4u);
  std::vector<uint8_t> beyond = GenDCContainer(uint64_t{1} << 40);
  EXPECT_FALSE(zo::ParseGenDCContainer(beyond.data(), beyond.size(), parts));
  EXPECT_TRUE(parts.empty());
  EXPECT_FALSE(zo::ParseGenDCContainer(good.data(), 100, parts)) << "component table beyond the filled bytes";
}

// A buffer that the engine's queue cannot take is never dropped: its request goes back.
TEST(FilledBufferHandOver, FullOrStoppedQueueReturnsTheRequest) {
  auto* request = reinterpret_cast<zo::ProcHeadTorvikRemoteDriver*>(0x7000);
  std::vector<zo::ProcHeadTorvikRemoteDriver*> returned;
  auto giveBack = [&](zo::ProcHeadTorvikRemoteDriver* r) { returned.push_back(r); };
  auto info = std::make_shared<zo::GenTLBufferInfo>();
  info->request = request;

  zo::CQueue<zo::GenTLBufferInfoPtr> queue(1);
  EXPECT_TRUE(zo::DeliverFilledBuffer(queue, info, nullptr, giveBack));
  EXPECT_TRUE(returned.empty());
  EXPECT_FALSE(zo::DeliverFilledBuffer(queue, info, nullptr, giveBack)) << "full";
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(returned[0], request);

  zo::CQueue<zo::GenTLBufferInfoPtr> stopped(8);
  stopped.terminate();
  EXPECT_FALSE(zo::DeliverFilledBuffer(stopped, info, nullptr, giveBack)) << "stopped";
  EXPECT_EQ(returned.size(), 2u);
}

}  // namespace
