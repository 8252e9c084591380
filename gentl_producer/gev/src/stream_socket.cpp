// The GigE Vision socket stream: the engine loop, the receive loops with and without resend, and
// the hand-over of finished buffers.
#include "stream_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device_module_gev.h"
#include "gvcp_client.h"
#include "net_helpers.h"
#include "platform/net.h"
#include "rss_manager.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/string_utils.h"

namespace zo {

namespace Regs = GenTL::Registers::DataStream;
using Buffer = GenTLBufferGEV_Socket;

namespace {
constexpr const char* kName = "zo::DataStreamModuleGEV_Socket";
constexpr int kMiB = 1 << 20;
constexpr uint64_t zoResendCaptureWindowSize = Regs::zoResendMaximumGapSize;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The buffer's bookkeeping
// ---------------------------------------------------------------------------------------------
void GenTLBufferGEV_Socket::GrowPacketBookkeeping(uint64_t payloadPerPacket) {
  // Multi-zone, multi-part and GenDC packets carry up to 16 bytes less than a generic one: a block
  // of those that fills the buffer has more packets.
  const uint64_t smallest = payloadPerPacket > 32 ? payloadPerPacket - 16 : payloadPerPacket;
  const uint64_t wanted = (smallest ? Size() / smallest : 0) + 3;
  // Ids index only this array: a bound keeps a tiny packet size from allocating without limit.
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(wanted, uint64_t{1} << 24));
  if (capacity > resendCounters.size()) resendCounters.resize(capacity, kNotMissing);
  if (capacity > seen.size()) seen.resize(capacity, false);
}

void GenTLBufferGEV_Socket::InitPacketBookkeeping(uint64_t payloadPerPacket) {
  GrowPacketBookkeeping(payloadPerPacket);
  std::fill(resendCounters.begin(), resendCounters.end(), kNotMissing);
  std::fill(seen.begin(), seen.end(), false);
  blockBytes = 0;
  highestPayloadId = 0;
  shortPacketId = 0;
  shortPacketBytes = 0;
  highestMissing = 0;
  resendCursor = 0;
  nextExpected = 0;
  packetsRecovered = 0;
  lost = false;
  resendRequested = false;
  firstMissing = -1;
}

// ---------------------------------------------------------------------------------------------
// Construction and the module operations
// ---------------------------------------------------------------------------------------------
DataStreamModuleGEV_Socket::DataStreamModuleGEV_Socket(GigEVision::GigEVisionClient* client, uint16_t channel,
                                                       uint32_t gvcpCapability, uint32_t linkSpeedMbps,
                                                       bool customRSSRegisters, uint32_t rssMaximumPorts)
    : DataStreamModuleGEV(client, channel, gvcpCapability),
      m_batch(std::make_unique<GigEVision::DatagramBatch>(kReceiveBatch, kReceiveBufferSize)),
      m_inputQueue(0x7FFFFFFF, &EngineWakeUp()),
      m_linkAggregation(IsLAGLinkSpeed(linkSpeedMbps)),
      m_linkSpeedMbps(linkSpeedMbps) {
  m_inputQueue.setObserverEnabled(true);
  RegisterBlock& r = Registers();
  r.SetU32(Regs::zoResendActive, 0);
  r.SetU32(Regs::zoResendBatchingActive, 0);
  r.SetU32(Regs::zoResendMaximumGapSize, GetDefaultMaximumGapSize());
  r.SetU32(Regs::zoResendThreshold, 16);
  r.SetU32(Regs::zoResendRequestMax, 4);
  r.SetU32(Regs::zoResendResponseTimeout, 10);
  r.SetU32(Regs::zoResendsPerTimeout, 5);
  // The resend controls are offered on the stream of every device: one that does not announce
  // PACKETRESEND in its GVCP capabilities may still answer it (the user decides; it is logged once).
  r.SetU32(Regs::AvailabilityVendor, r.U32(Regs::AvailabilityVendor) | 0x6FFu);
  SetUpMultiCore(customRSSRegisters, rssMaximumPorts);
  m_inProgressLimit = 2;
}

DataStreamModuleGEV_Socket::~DataStreamModuleGEV_Socket() {
  Shutdown();
  m_inputQueue.terminate();
}

void DataStreamModuleGEV_Socket::SetUpMultiCore(bool customRSSRegisters, uint32_t rssMaximumPorts) {
  const char* name = "zo::DataStreamModuleGEV_Socket::DataStreamModuleGEV_Socket";
  if (!customRSSRegisters) {
    LogWriter()->writeImportantInformation("%s(%d): This device does not offer Multi-Core Acquisition support.", name,
                                           __LINE__);
    return;
  }
  if (!m_client->IsConnected()) {
    LogWriter()->writeError("%s(%d): Unconnected client socket detected! Can't query adapter information for "
                            "Multi-Core Acquisition. Related features will not be available for this data stream.",
                            name, __LINE__);
    return;
  }
  NetworkAdapterInfo adapter;
  if (!FindAdapterByIP(m_client->ControlLocalAddress(), adapter)) {
    LogWriter()->writeError("%s(%d): Could not find adapter associated with IP %s needed for setting up Multi-Core "
                            "Acquisition support. Related features will not be available for this data stream.",
                            name, __LINE__, IPToString(m_client->ControlLocalAddress()).c_str());
    return;
  }
  platform::RSSConfiguration rss;
  const bool usable = platform::QueryRSSConfiguration(adapter.name, &rss) && !rss.indirectionTable.empty() &&
                      (rss.indirectionTable.size() & (rss.indirectionTable.size() - 1)) == 0;
  if (!usable) {
    LogWriter()->writeImportantInformation(
        "%s(%d): Could not query data needed for Multi-Core Acquisition support from adapter %s(%s). Related features "
        "will not be available for this data stream.",
        name, __LINE__, adapter.name.c_str(), FormatMACAddress(adapter.macLow, adapter.macHigh).c_str());
    return;
  }
  // The table names receive queues; each queue is served by the processor of the same number.
  std::vector<uint8_t> processors;
  for (uint32_t queue : rss.indirectionTable) processors.push_back(static_cast<uint8_t>(queue));
  m_rssManager = std::make_unique<RSSManager_Socket>(rss.hashKey, processors);
  ApplyRSSManager(rssMaximumPorts);
  m_symmetricHash = adapter.description.find("ConnectX") != std::string::npos &&
                    adapter.description.find("ConnectX-3") == std::string::npos;
}

void DataStreamModuleGEV_Socket::OnWrite(uint64_t address, uint64_t bytesWritten) {
  const uint64_t end = address + bytesWritten;
  if (address < Regs::zoResendUserControlledEnable + 4 && end > Regs::zoResendUserControlledEnable)
    UpdateMultiCoreSettings();
}

GenTLBuffer* DataStreamModuleGEV_Socket::CreateBuffer(void* memory, uint64_t size, void* userData) {
  if (size > m_largestBuffer.load()) m_largestBuffer.store(size);
  const uint64_t frequency = m_device ? m_device->GetTimestampFrequency() : 0;
  return new GenTLBufferGEV_Socket(memory, size, userData, frequency, LogWriter(), 1);
}

void DataStreamModuleGEV_Socket::QueueBuffer(GenTLBuffer* buffer) {
  AcquisitionEngineCommand item;
  item.type = AcquisitionEngineCommand::kQueuedBuffer;
  item.buffer = buffer;
  m_inputQueue.push(item);
}

void DataStreamModuleGEV_Socket::OnAcquisitionStartStop(int mode) {
  DataStreamModuleGEV::OnAcquisitionStartStop(mode);
  // Ends a receive that is waiting right now.
  if (mode == 1 && m_socket && m_socket->Valid()) ::shutdown(m_socket->Descriptor(), SHUT_RDWR);
}

uint32_t DataStreamModuleGEV_Socket::Feature(uint64_t address) const { return Registers().U32(address); }

// ---------------------------------------------------------------------------------------------
// Start: the socket's read buffer and multi-core reception
// ---------------------------------------------------------------------------------------------
void DataStreamModuleGEV_Socket::CustomInitThreadData(uint16_t /*hostPort*/, uint32_t /*interfaceIndex*/) {
  m_lastBlockId = 0;
  m_lastStartedBlock = 0;
  m_lastReportedBlock = ~0ull;
  m_deviceAddress = m_client->ControlRemoteAddress();
  m_placeTarget = nullptr;
  m_leaderReads = 0;
  m_skipping = false;
  m_now = Clock::now();
  m_batch->SetHeaderBytes(StreamHeaderBytes());
  // A connected socket gets only the device's datagrams: the system has checked their sender.
  m_senderChecked = m_socket->IsConnected();
  m_batch->SetSendersWanted(!m_senderChecked);
  // Runs of the device's datagrams as one message where the system coalesces them (UDP GRO):
  // one dequeue and one copy call per run instead of per datagram.
  if (!m_batch->EnableCoalescing(m_socket->Descriptor()))
    LogWriter()->writeInformation("%s: The socket does not coalesce datagrams (UDP GRO, error %d); reading them one "
                                  "by one.", kName, errno);
  ReadResendSettings();
  if (m_payloadPerPacket <= 0)
    throw ETLIOError(FormatString("Packet size %u of stream channel %d leaves no payload", m_packetSize.load(),
                                  ChannelIndex()));
  SetupSocketReadBuffer();
  // Without CAP_NET_ADMIN the grant stops at net.core.rmem_max: a buffer below one image loses
  // packets whenever the receiver is held up briefly.
  const uint64_t image = m_largestBuffer.load();
  if (!m_readBufferHintGiven && m_grantedReadBuffer > 0 && static_cast<uint64_t>(m_grantedReadBuffer) < image) {
    m_readBufferHintGiven = true;
    LogWriter()->writeWarning("%s: The socket read buffer of stream %d (%d bytes) is smaller than one image (%llu "
                              "bytes): packets get lost whenever this process is held up briefly. Raise the system's "
                              "limit, for example 'sysctl -w net.core.rmem_max=%llu', or give the process "
                              "CAP_NET_ADMIN.", kName, static_cast<int>(ChannelIndex()), m_grantedReadBuffer,
                              static_cast<unsigned long long>(image),
                              static_cast<unsigned long long>(std::max<uint64_t>(image * 4, 32ull << 20)));
  }
  UpdateMultiCoreSettings();
}

void DataStreamModuleGEV_Socket::SetupSocketReadBuffer() {
  const char* name = "zo::DataStreamModuleGEV_Socket::SetupSocketReadBuffer";
  int previous = 0;
  m_grantedReadBuffer = 0;
  for (int wanted = 4 * kMiB; wanted <= 32 * kMiB; wanted += 4 * kMiB) {
    int granted = -1;
    if (!m_socket->HasReceiveBuffer()) {
      LogWriter()->writeError("%s: Variable read buffer size not supported by this socket API.", name);
    } else {
      granted = wanted;
      if (!m_socket->SetReceiveBufferSize(&granted))
        LogWriter()->writeWarning("%s: The socket API did not grant the desired buffer size. Asked for %d bytes but "
                                  "only %d bytes have been granted by the system", name, wanted, granted);
    }
    if (granted == wanted) {
      previous = granted;
      m_grantedReadBuffer = granted;
      continue;
    }
    m_grantedReadBuffer = std::max(granted, previous);
    if (granted > 0) {
      LogWriter()->writeImportantInformation("%s: Socket read buffer size granted: %d bytes. A larger value would help "
                                             "performance but has been refused by the socket layer.", name, granted);
    } else if (previous == 0) {
      LogWriter()->writeWarning("%s: The socket API did not grant the desired buffer size. Asked for at least 4 MiB but "
                                "only %d bytes have been granted by the system", name, granted);
    } else {
      int again = previous;
      m_socket->SetReceiveBufferSize(&again);
      LogWriter()->writeImportantInformation("%s: Socket read buffer size granted: %d bytes. A larger value would help "
                                             "performance.", name, previous);
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// The engine loop
// ---------------------------------------------------------------------------------------------
uint32_t DataStreamModuleGEV_Socket::Listen() {
  while (EngineRunning()) {
    AcquisitionEngineCommand command;
    if (!WaitForCommand(kEngineWaitMs, &command)) continue;
    switch (command.type) {
      case AcquisitionEngineCommand::kStart:
        // A start that cannot receive is not reported as running.
        try {
          InitThreadData();
        } catch (const Ezo& e) {
          LogWriter()->writeError("%s: Error while preparing capture thread: %s(%d).", "zo::DataStreamModuleGEV_Socket::Listen",
                                  e.message().c_str(), e.code());
          SetAcquisitionRunning(false);
          FailCommand(command, e);
          break;
        }
        SetAcquisitionRunning(true);
        CompleteCommand(command);
        RunAcquisitionLoop();
        RequeueInProgress();
        LeaveAJoinedMulticastGroup();
        break;
      case AcquisitionEngineCommand::kStop:
        SetAcquisitionRunning(false);
        CompleteCommand(command);
        break;
      case AcquisitionEngineCommand::kFlush:
        DeliverInputQueue(bsfAborted);
        CompleteCommand(command);
        break;
      default:
        break;
    }
  }
  if (m_socket) m_socket->Close();
  return 0;
}

bool DataStreamModuleGEV_Socket::TakeInput(Buffer** buffer) {
  AcquisitionEngineCommand item;
  while (m_inputQueue.waitForItem(0, &item) == 1) {
    if (item.type != AcquisitionEngineCommand::kQueuedBuffer || !item.buffer) continue;
    *buffer = static_cast<Buffer*>(item.buffer);
    return true;
  }
  return false;
}

void DataStreamModuleGEV_Socket::RunAcquisitionLoop() {
  while (AcquisitionRunning() && EngineRunning()) {
    AcquisitionEngineCommand command;
    if (WaitForCommand(0, &command)) {
      if (command.type == AcquisitionEngineCommand::kStop || command.type == AcquisitionEngineCommand::kFlush) {
        HandleStopOrFlush(command);
      } else if (command.type == AcquisitionEngineCommand::kStart) {
        CompleteCommand(command);
      }
      continue;
    }
    Buffer* buffer = nullptr;
    if (!TakeInput(&buffer)) {
      if (m_inputQueue.itemCount() == 0) {
        EngineWakeUp().waitFor(kEngineWaitMs);
        EngineWakeUp().reset();
      }
      continue;
    }
    StartBuffer(buffer);
    m_current = buffer;
    m_withResend = Feature(Regs::zoResendActive) != 0;
    if (m_withResend && !m_packetResend && !m_resendCapabilityNoted) {
      m_resendCapabilityNoted = true;
      LogWriter()->writeWarning(
          "zo::DataStreamModuleGEV_Socket: Stream %d: packet resend is on, but the device does not announce "
          "PACKETRESEND in its GVCP capabilities; lost packets are requested all the same.\n",
          static_cast<int>(ChannelIndex()));
    }
    m_resendCredit = kResendCredit * kResendShare;
    if (m_withResend) {
      ReceiveDataWithResend();
    } else {
      ReceiveData();
    }
  }
}

// The loop ended without a stop (the number to acquire was reached): buffers in progress go back
// to the input queue instead of staying in no queue at all.
void DataStreamModuleGEV_Socket::RequeueInProgress() {
  std::deque<Buffer*> inProgress;
  inProgress.swap(m_inProgress);
  m_current = nullptr;
  m_placeTarget = nullptr;
  for (Buffer* buffer : inProgress) RequeueBuffer(buffer, true);
}

void DataStreamModuleGEV_Socket::DeliverInputQueue(uint32_t status) {
  Buffer* buffer = nullptr;
  while (TakeInput(&buffer)) PushToResultQueue(buffer, status);
}

// Stop (type 1) or flush (type 2) while acquiring. Parameter 1 puts the buffers in progress back
// into the input queue; anything else hands them and the input queue out as aborted.
void DataStreamModuleGEV_Socket::HandleStopOrFlush(const AcquisitionEngineCommand& command) {
  if (command.type == AcquisitionEngineCommand::kStop) SetAcquisitionRunning(false);
  std::deque<Buffer*> inProgress;
  inProgress.swap(m_inProgress);
  m_current = nullptr;
  m_placeTarget = nullptr;
  if (command.parameter == 1) {
    for (Buffer* buffer : inProgress) RequeueBuffer(buffer, true);
  } else {
    for (Buffer* buffer : inProgress) {
      buffer->ModifyFlags(false, bsfAcquiring);
      PushToResultQueue(buffer, bsfAborted);
    }
    DeliverInputQueue(bsfAborted);
  }
  CompleteCommand(command);
}

void DataStreamModuleGEV_Socket::ProcessPendingCommand() {
  AcquisitionEngineCommand command;
  if (!WaitForCommand(0, &command)) return;
  if (command.type == AcquisitionEngineCommand::kStop || command.type == AcquisitionEngineCommand::kFlush) {
    HandleStopOrFlush(command);
  } else if (command.type == AcquisitionEngineCommand::kStart) {
    CompleteCommand(command);
  }
}

// ---------------------------------------------------------------------------------------------
// Buffers in progress
// ---------------------------------------------------------------------------------------------
void DataStreamModuleGEV_Socket::StartBuffer(Buffer* buffer) {
  if (buffer == m_placeTarget) m_placeTarget = nullptr;
  buffer->bufferStart = Clock::now();
  buffer->packetTime = m_now;
  const uint64_t perPacket = m_payloadPerPacket > 0 ? static_cast<uint64_t>(m_payloadPerPacket) : 0;
  if (perPacket) {
    buffer->packetPayloadSize = perPacket;
    buffer->packetsExpected = (buffer->Size() + perPacket - 1) / perPacket;
  }
  buffer->InitPacketBookkeeping(perPacket);
  m_inProgress.push_back(buffer);
  while (m_inProgress.size() > m_inProgressLimit) Deliver(m_inProgress.front(), 0);
  DeliverCompletedBuffers(false);
}

void DataStreamModuleGEV_Socket::Deliver(Buffer* buffer, uint32_t status) {
  if (!(status & bsfIncomplete) && (buffer->Flags() & bsfTrailerReceived) && !GeometryFitsPayload(*buffer)) {
    LogWriter()->writeWarning("%s: The geometry of block 0x%llx does not fit the %llu bytes that arrived.",
                              kName, static_cast<unsigned long long>(buffer->frameID),
                              static_cast<unsigned long long>(buffer->sizeFilled));
    status |= bsfIncomplete;
  }
  if (status & bsfIncomplete) NoteIncompleteBlock(m_withResend);
  const auto it = std::find(m_inProgress.begin(), m_inProgress.end(), buffer);
  if (it != m_inProgress.end()) m_inProgress.erase(it);
  if (buffer == m_current) m_current = nullptr;
  if (buffer == m_placeTarget) m_placeTarget = nullptr;
  buffer->ModifyFlags(false, bsfAcquiring);
  PushToResultQueue(buffer, status);
}

namespace {
bool Finished(const GenTLBuffer* b) {
  const uint32_t both = bsfLeaderReceived | bsfTrailerReceived;
  // A block without payload packets carries nothing: not a complete block.
  return b->packetsExpected != 0 && b->packetsExpected == b->packetsReceived && (b->Flags() & both) == both;
}
// The trailer says the block had no payload: nothing more comes, and it is not complete.
bool Empty(const GenTLBuffer* b) { return (b->Flags() & bsfTrailerReceived) && b->packetsExpected == 0; }
}  // namespace

void DataStreamModuleGEV_Socket::DeliverCompletedBuffers(bool allIn) {
  // Without resend nothing completes an older block once a newer one is complete: it goes back
  // incomplete instead of holding the complete image back until a later block starts.
  if (!m_withResend && std::any_of(m_inProgress.begin(), m_inProgress.end(), Finished)) {
    while (!m_inProgress.empty() && !Finished(m_inProgress.front()) && (m_inProgress.front()->Flags() & bsfAcquiring))
      Deliver(m_inProgress.front(), bsfIncomplete);
  }
  while (!m_inProgress.empty()) {
    Buffer* oldest = m_inProgress.front();
    if (!allIn && Empty(oldest)) {
      Deliver(oldest, bsfIncomplete);
      continue;
    }
    if (!allIn && !Finished(oldest)) return;
    allIn = false;
    Deliver(oldest, (oldest->Flags() & bsfDataLargerThanBuffer) ? uint32_t{bsfDataLargerThanBuffer} : 0u);
  }
}

void DataStreamModuleGEV_Socket::DeliverTimedOutBuffers() {
  bool delivered = false;
  while (!m_inProgress.empty()) {
    Buffer* oldest = m_inProgress.front();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - oldest->bufferStart);
    if (oldest->timeout == 0 || static_cast<uint64_t>(elapsed.count()) <= oldest->timeout) break;
    Deliver(oldest, oldest->packetsReceived ? uint32_t{bsfTimedOut | bsfIncomplete} : uint32_t{bsfTimedOut});
    delivered = true;
  }
  if (delivered) DeliverCompletedBuffers(false);
}

void DataStreamModuleGEV_Socket::Idle() {
  ProcessPendingCommand();
  DeliverTimedOutBuffers();
}

// ---------------------------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------------------------
// One datagram from the device: the next of the batch read last, else of a new batch; waits when
// nothing is queued, at most kReceiveWaitMs and never past the next resend or buffer deadline.
// kNone when nothing came (or the socket was shut down), kSkip for a datagram that the checks dropped.
DataStreamModuleGEV_Socket::Received DataStreamModuleGEV_Socket::ReceivePacket(Packet* packet) {
  if (!BatchDone()) return TakeDatagram(packet);
  // A block is streaming in and the last read took what was queued: let more arrive first.
  const bool streaming = m_batch->Count() > 0 && BlockStreaming();
  const bool drained = m_batch->Partial();
  if (streaming && drained) Pause();
  if (ReadBatch()) return TakeDatagram(packet);
  // A full read (one coalesced message at a time is always full) learns that it took everything
  // only from the next read, which found nothing: the pause comes then, once, before the wait.
  if (streaming && !drained) {
    Pause();
    if (ReadBatch()) return TakeDatagram(packet);
  }
  pollfd p{m_socket->Descriptor(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, WaitMilliseconds());
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    LogWriter()->writeError("%s: Reading from socket returned %d (last error: %d).", kName, ready, errno);
    return Received::kNone;
  }
  if (ready == 0 || !ReadBatch()) {
    m_now = Clock::now();
    ReadResendSettings();
    return Received::kNone;
  }
  return TakeDatagram(packet);
}

void DataStreamModuleGEV_Socket::Pause() const {
  const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(CoalesceTime());
  const timespec t{0, static_cast<long>(pause.count())};
  ::nanosleep(&t, nullptr);
}

// Reads what is queued: true when at least one datagram came. The clock is taken once per read,
// the resend features at most once per kSettingsInterval.
bool DataStreamModuleGEV_Socket::ReadBatch() {
  m_batchNext = 0;
  // While a block is skipped and the socket still holds much, only the datagrams' heads are read:
  // the backlog goes at the cost of a dequeue, without copying the pixels.
  m_batch->SetShortReads(m_skipping && Behind() ? kSkipReadBytes : 0);
  PlanPlacements();
  // Nothing streams in, so what comes next starts a block: its leader is read alone, and the
  // block's payload packets behind it go straight into their places from the next read on.
  // A few such reads at most, where leaders do not come first.
  const bool leaderFirst =
      !m_batchTarget && !m_batch->ShortReads() && m_leaderReads < kLeaderReads && !BlockStreaming();
  if (m_batchTarget) m_leaderReads = 0;
  const size_t most = leaderFirst ? 1 : 0;
  int got = m_batch->Read(m_socket->Descriptor(), most);
  // The connected socket reports an ICMP error (the device refused the firewall keep-alive) once,
  // ahead of the datagrams.
  if (got == -ECONNREFUSED) got = m_batch->Read(m_socket->Descriptor(), most);
  if (leaderFirst && got > 0) ++m_leaderReads;
  m_now = Clock::now();
  if (got < 0 && got != -EAGAIN)
    LogWriter()->writeError("%s: Reading from socket returned %d (last error: %d).", kName, -1, -got);
  if (got <= 0) return false;
  SettlePlacements();
  if (m_now - m_settingsRead >= kSettingsInterval) ReadResendSettings();
  return true;
}

size_t DataStreamModuleGEV_Socket::StreamHeaderBytes() const {
  return m_version20 && (m_gvspConfiguration & 0x40000000u) ? kGVSPExtendedHeaderSize : kGVSPHeaderSize;
}

// The next datagrams are taken to be the payload packets that follow the highest one accepted for
// the block streaming in; their bytes after the header go straight to their places in its buffer.
// Those places belong to packet ids that no packet has filled yet, so a guess that fails costs a
// copy and overwrites nothing received.
void DataStreamModuleGEV_Socket::PlanPlacements() {
  m_batch->ClearPlacements();
  m_batchTarget = nullptr;
  Buffer* b = m_placeTarget;
  if (!b || m_batch->ShortReads()) return;
  // A block given up takes no more packets: placing its datagrams would only cost a copy back each.
  if (std::find(m_inProgress.begin(), m_inProgress.end(), b) == m_inProgress.end() || !b->Base() ||
      !(b->Flags() & bsfAcquiring) || b->lost || b->packetPayloadSize == 0 || m_placeNextId < 1) {
    m_placeTarget = nullptr;
    return;
  }
  const uint64_t perPacket = b->packetPayloadSize;
  const size_t places = m_batch->PlacesUsable(static_cast<size_t>(perPacket));
  // Only places that no packet has filled: a datagram that turns out not to be the one expected is
  // gathered back, but whatever it overwrote in its place is gone.
  for (size_t j = 0; j < places; ++j) {
    const uint64_t id = m_placeNextId + j;
    const uint64_t offset = (id - 1) * perPacket;
    if (offset >= b->Size() || id >= b->Capacity() || b->seen[id]) break;
    m_batch->Place(j, b->Base() + offset, static_cast<size_t>(std::min<uint64_t>(perPacket, b->Size() - offset)));
    m_batchTarget = b;
  }
}

// Every placed datagram that is not the packet its place was meant for is gathered back into the
// batch's own buffer, before any packet of the batch is processed.
void DataStreamModuleGEV_Socket::SettlePlacements() {
  if (!m_batchTarget) return;
  bool valid = true;
  for (size_t i = 0; i < m_batch->Count(); ++i)
    if (m_batch->PlacedBytes(i) > 0 && !IsInPlace(i, &valid)) m_batch->Gather(i);
}

bool DataStreamModuleGEV_Socket::IsInPlace(size_t i, bool* placementsValid) const {
  const size_t header = StreamHeaderBytes();
  const size_t size = m_batch->Size(i);
  const uint8_t* d = m_batch->Data(i);
  if (m_batch->Truncated(i) || size <= header) return false;
  if (!FromDevice(i)) return false;
  // Only the header's own bytes are read here; the rest sits in the place.
  if (((d[4] & 0x80) != 0) != (header == kGVSPExtendedHeaderSize)) return false;
  GVSPHeaderInfo h;
  if (ParseGVSPHeader(d, header, &h) != GVSPVerdict::kOk) return false;
  if (h.blockId != m_batchTarget->frameID || h.packetFormat != GVSP_FORMAT_PAYLOAD) return false;
  // Packet 1 fixes the payload size: a new size moves the places of every packet after it.
  if (h.packetId == 1 && !(m_batchTarget->Flags() & bsfTrailerReceived) &&
      size - header != m_batchTarget->packetPayloadSize)
    *placementsValid = false;
  return *placementsValid && (h.status == 0 || h.status == GigEVision::GEV_STATUS_PACKET_RESEND) &&
         h.packetId == m_placeNextId + m_batch->PlaceIndex(i) && m_batch->PlacedBytes(i) == size - header;
}

DataStreamModuleGEV_Socket::Received DataStreamModuleGEV_Socket::TakeDatagram(Packet* packet) {
  const size_t i = m_batchNext++;
  const size_t got = m_batch->Size(i);
  if (got == 0) {  // shut down by a stop
    m_batchNext = m_batch->Count();
    return Received::kNone;
  }
  // Only the device's own address (and its stream source port once known) feeds the buffers.
  if (!FromDevice(i) || (m_batch->Truncated(i) && !m_batch->ShortReads())) {
    Drop();
    return Received::kSkip;
  }
  if (m_batch->Truncated(i)) return Received::kSkip;  // the head of a datagram while a block is skipped
  if (got < kGVSPHeaderSize) {
    LogWriter()->writeError("%s: Short packet received! Got %d bytes while a GEV streaming packet must at least have "
                            "%d bytes(GE V1.x) or %d (GEV 2.x with extended ID).", kName, static_cast<int>(got),
                            static_cast<int>(kGVSPHeaderSize), static_cast<int>(kGVSPExtendedHeaderSize));
    Drop();
    return Received::kSkip;
  }
  packet->data = m_batch->Data(i);
  packet->size = got;
  packet->placedAt = m_batch->PlacedBytes(i) > 0 ? m_batch->Place(i) : nullptr;
  const size_t parsed = packet->placedAt ? StreamHeaderBytes() : got;
  if (ParseGVSPHeader(packet->data, parsed, &packet->header) != GVSPVerdict::kOk) {
    Drop();
    return Received::kSkip;
  }
  if (SkipsBlock(packet->header)) return Received::kSkip;
  return Received::kPacket;
}

// Under overload whole blocks go unread, so that those taken arrive whole: a block whose leader
// finds the socket holding a quarter of its read buffer or more is skipped, and so is one whose
// leader came in a read of heads only (its first packets were cut off).
bool DataStreamModuleGEV_Socket::SkipsBlock(const GVSPHeaderInfo& h) {
  if (h.packetFormat == GVSP_FORMAT_LEADER && h.packetId == 0 && h.blockId != 0 && MayStartBlock(h) &&
      (!m_skipping || h.blockId != m_skippedBlock) &&
      std::none_of(m_inProgress.begin(), m_inProgress.end(), [&](const Buffer* b) { return b->frameID == h.blockId; })) {
    m_skipping = m_batch->ShortReads() || Behind();
    if (m_skipping) {
      m_skippedBlock = h.blockId;
      CountSkippedBlocks(h.blockId, true);
    }
  }
  return m_skipping && h.blockId == m_skippedBlock;
}

bool DataStreamModuleGEV_Socket::Behind() const {
  uint32_t queued = 0, limit = 0;
  return GigEVision::DatagramBatch::QueuedBytes(m_socket->Descriptor(), &queued, &limit) && limit > 0 &&
         queued >= limit / 2;
}

bool DataStreamModuleGEV_Socket::FromDevice(size_t i) const {
  if (m_senderChecked) return true;
  return m_batch->SenderAddress(i) == m_deviceAddress &&
         (!m_deviceSourcePort || m_batch->SenderPort(i) == m_deviceSourcePort);
}

// A block has started to arrive and is not finished: more of it is on its way.
bool DataStreamModuleGEV_Socket::BlockStreaming() const {
  for (const Buffer* buffer : m_inProgress)
    if (buffer->packetsReceived > 0 && !(buffer->Flags() & bsfTrailerReceived)) return true;
  return false;
}

// The pause before the next read: kCoalesceTime, but short enough that the socket's read buffer
// holds what a full link brings meanwhile, and never past a resend deadline.
DataStreamModuleGEV_Socket::Clock::duration DataStreamModuleGEV_Socket::CoalesceTime() const {
  Clock::duration pause = kCoalesceTime;
  // Linux charges about twice the payload per datagram against the buffer: a quarter of it stays
  // free. Local traffic (and a link that reports less) may run at 10 Gbit/s or more.
  const double linkBytesPerSecond = 125e6 * std::max<uint32_t>(10000, m_linkSpeedMbps) / 1000.0;
  if (m_grantedReadBuffer > 0) {
    const auto fill = std::chrono::duration<double>(m_grantedReadBuffer / 4.0 / linkBytesPerSecond);
    pause = std::min(pause, std::chrono::duration_cast<Clock::duration>(fill));
  }
  return pause;
}

// How long a wait for data may last: kReceiveWaitMs, or until the next resend round, lost block or
// buffer timeout is due, whichever comes first.
int DataStreamModuleGEV_Socket::WaitMilliseconds() const {
  const Clock::time_point now = Clock::now();
  Clock::time_point due = now + std::chrono::milliseconds(kReceiveWaitMs);
  // Each rule acts once its timer has passed the whole milliseconds of its setting.
  for (const Buffer* buffer : m_inProgress)
    if ((buffer->Flags() & bsfAcquiring) && !buffer->lost && buffer->firstMissing >= 0)
      due = std::min(due, buffer->packetTime + std::chrono::milliseconds(m_settings.responseTimeout + 1));
  // Lost and timed-out buffers leave from the oldest only.
  if (!m_inProgress.empty()) {
    const Buffer* oldest = m_inProgress.front();
    if (oldest->lost) due = std::min(due, oldest->packetTime + std::chrono::milliseconds(m_settings.responseTimeout));
    if (oldest->timeout != 0) due = std::min(due, oldest->bufferStart + std::chrono::milliseconds(oldest->timeout + 1));
  }
  if (due <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

void DataStreamModuleGEV_Socket::ReadResendSettings() {
  m_settingsRead = m_now;
  const RegisterBlock& r = Registers();
  m_settings.maximumGap = r.U32(Regs::zoResendMaximumGapSize);
  m_settings.captureWindow = r.U32(zoResendCaptureWindowSize);
  m_settings.threshold = r.U32(Regs::zoResendThreshold);
  m_settings.requestMax = std::max<uint32_t>(1, std::min(r.U32(Regs::zoResendRequestMax), Buffer::kMaxRequests));
  m_settings.responseTimeout = r.U32(Regs::zoResendResponseTimeout);
  m_settings.perTimeout = r.U32(Regs::zoResendsPerTimeout);
  m_settings.batching = r.U32(Regs::zoResendBatchingActive);
}

uint32_t DataStreamModuleGEV_Socket::PacketMilliseconds(const Buffer* buffer) const {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(m_now - buffer->packetTime).count());
}

bool DataStreamModuleGEV_Socket::IsTestPacket(const GVSPHeaderInfo& header) const {
  if (header.blockId != 0) return false;
  LogWriter()->writeWarning("%s: Got test packet! Skipped.", "zo::DataStreamModuleGEV_Socket::IsTestPacket");
  return true;
}

// Late packets of blocks that were already started (delivered ones included) never start a block
// again: a resent packet after delivery would otherwise take a buffer for a stale block.
// An id far behind the last one started is a new sequence (a camera that restarted its ids after a
// reset or a reconnection), not a late packet.
bool DataStreamModuleGEV_Socket::IsNewerBlock(uint64_t blockId) const {
  if (m_lastStartedBlock == 0) return true;
  const int64_t steps = BlockSteps(m_lastStartedBlock, blockId);
  return steps > 0 || steps < -kSequenceRestartBlocks;
}

// A block may start: a newer one, or the leader of a restarted sequence. A camera that restarts its
// ids sends a leader (status 0) of an id behind the last one started, however few blocks it sent
// before; a late leader of a block already started comes only as a resend (status 0x0100), and a
// second copy of the last started block's leader is not a new block.
bool DataStreamModuleGEV_Socket::MayStartBlock(const GVSPHeaderInfo& h) const {
  if (IsNewerBlock(h.blockId)) return true;
  return h.packetFormat == GVSP_FORMAT_LEADER && h.packetId == 0 && h.status == 0 &&
         h.blockId != m_lastStartedBlock;
}

// Blocks from a to b: negative when b is older. Standard ids run 1 ... 0xFFFF and wrap (0 is the
// test packet).
int64_t DataStreamModuleGEV_Socket::BlockSteps(uint64_t a, uint64_t b) const {
  if (a > 0xFFFF || b > 0xFFFF || (m_version20 && (m_gvspConfiguration & 0x40000000u)))
    return static_cast<int64_t>(b - a);
  int64_t steps = (static_cast<int64_t>(b) - static_cast<int64_t>(a)) % 0xFFFF;
  if (steps > 0x7FFF) steps -= 0xFFFF;
  if (steps < -0x7FFF) steps += 0xFFFF;
  return steps;
}

Buffer* DataStreamModuleGEV_Socket::ChooseBuffer(const GVSPHeaderInfo& header, bool resend, bool* noBuffer) {
  *noBuffer = false;
  for (Buffer* buffer : m_inProgress)
    if ((buffer->Flags() & bsfAcquiring) && buffer->frameID == header.blockId) return buffer;
  if (!MayStartBlock(header)) return nullptr;
  // The register serves as the capture window too: how late a block may be joined.
  const uint32_t window = m_settings.captureWindow;
  const bool mayStart = resend ? (m_linkAggregation || header.packetId < window)
                               : (header.packetId == 0 ||
                                  (m_linkAggregation && header.packetId < window && header.blockId != m_lastBlockId));
  // The buffer taken while waiting joins a block by the same rule: one joined in the middle without
  // resend never completes, and as the only queued buffer it would wait for ever.
  if (!mayStart) return nullptr;
  if (m_current && !(m_current->Flags() & bsfAcquiring)) return m_current;
  Buffer* buffer = nullptr;
  if (!TakeInput(&buffer)) {
    *noBuffer = true;
    return nullptr;
  }
  StartBuffer(buffer);
  m_current = buffer;
  if (resend) buffer->resendRequested = true;
  return buffer;
}

void DataStreamModuleGEV_Socket::MarkStarted(Buffer* buffer, uint64_t blockId) {
  if (buffer->Flags() & bsfAcquiring) return;
  buffer->ModifyFlags(true, bsfAcquiring);
  buffer->frameID = blockId;
  CountSkippedBlocks(blockId, false);
  m_lastStartedBlock = blockId;
}

// Blocks the ids skipped since the last one seen are lost (a link that went down, a sender that
// dropped them), this one too when it found no buffer; a new sequence of ids tells nothing about them.
// A block counted lost is never started later (by a resent or late packet once a buffer is back):
// it would be delivered and counted lost at once.
void DataStreamModuleGEV_Socket::CountSkippedBlocks(uint64_t blockId, bool thisOneLost) {
  uint64_t lost = thisOneLost ? 1 : 0;
  if (m_lastBlockId != 0) {
    const int64_t steps = BlockSteps(m_lastBlockId, blockId);
    if (steps > 1) lost += static_cast<uint64_t>(steps - 1);
  }
  if (lost) AddLostFrames(lost);
  m_lastBlockId = blockId;
  if (thisOneLost && IsNewerBlock(blockId)) m_lastStartedBlock = blockId;
}

// Checks a packet against the buffer before anything is recorded: a packet that fails here leaves
// the block's state as it was, so the real packet can still fill its place.
bool DataStreamModuleGEV_Socket::CheckPacket(Buffer* buffer, Packet* p) {
  const GVSPHeaderInfo& h = p->header;
  const bool extendedIds = m_version20 && (m_gvspConfiguration & 0x40000000u);
  if (h.extendedId != extendedIds) return false;
  p->payloadType = 0;
  if (!p->placedAt) GetGVSPPayloadType(p->data, p->size, h.extendedId, &p->payloadType);
  switch (h.packetFormat) {
    case GVSP_FORMAT_LEADER:
      return h.packetId == 0 && ParseGVSPLeader(p->data, p->size, h, buffer->Size(), &p->leader) == GVSPVerdict::kOk;
    case GVSP_FORMAT_ALL_IN:
      return ParseGVSPLeader(p->data, p->size, h, buffer->Size(), &p->leader) == GVSPVerdict::kOk &&
             ParseGVSPTrailer(p->data, p->size, h, p->leader.parts.size(), &p->trailer) == GVSPVerdict::kOk;
    case GVSP_FORMAT_PAYLOAD: {
      // A generic payload packet carries what the packet size leaves for payload, the last one of
      // a block perhaps less.
      const size_t header = PayloadHeaderLength(*p);
      return h.packetId != 0 && p->size > header &&
             (m_payloadPerPacket <= 0 || (p->size - header <= static_cast<size_t>(m_payloadPerPacket) &&
                                          PayloadSizeFits(buffer, h.packetId, p->size - header)));
    }
    case GVSP_FORMAT_TRAILER: {
      if (h.packetId == 0 ||
          ParseGVSPTrailer(p->data, p->size, h, buffer->parts.size(), &p->trailer) != GVSPVerdict::kOk)
        return false;
      // The short packet taken as the last one was not: its place waits for the real one.
      if (buffer->shortPacketId != 0 && buffer->shortPacketId != p->trailer.expectedPackets)
        RevokeShortPacket(buffer);
      return true;
    }
    case GVSP_FORMAT_MULTI_ZONE:
    case GVSP_FORMAT_MULTI_PART:
    case GVSP_FORMAT_GENDC:
      // A packet with no payload after its header carries nothing: it must not take the id of the
      // real packet.
      return h.packetId != 0 && p->size > PayloadHeaderLength(*p);
    default:
      return true;  // ProcessPacket judges the other formats
  }
}

// Only the last payload packet of a block may be shorter than the packet size: where the trailer or
// the leader's size tells which one is last, a short packet elsewhere (or of another length) goes;
// otherwise the highest short one is taken until a later packet or the trailer shows it was not.
bool DataStreamModuleGEV_Socket::PayloadSizeFits(Buffer* buffer, uint32_t packetId, uint64_t bytes) {
  const uint64_t perPacket = buffer->packetPayloadSize;
  if (perPacket == 0) return true;
  const uint64_t leaderLast = buffer->blockBytes ? (buffer->blockBytes + perPacket - 1) / perPacket : 0;
  if (leaderLast != 0 && packetId > leaderLast) return false;
  if (bytes == perPacket) {
    if (leaderLast == packetId && buffer->blockBytes % perPacket != 0) return false;
    if (buffer->shortPacketId != 0 && packetId >= buffer->shortPacketId) RevokeShortPacket(buffer);
    buffer->highestPayloadId = std::max(buffer->highestPayloadId, packetId);
    return true;
  }
  if (buffer->Flags() & bsfTrailerReceived) {
    if (packetId != buffer->packetsExpected) return false;
  } else if (packetId < buffer->highestPayloadId) {
    return false;
  }
  if (leaderLast == packetId && bytes != buffer->blockBytes - (leaderLast - 1) * perPacket) return false;
  if (buffer->shortPacketId != 0 && buffer->shortPacketId != packetId) {
    if (packetId < buffer->shortPacketId) return false;
    RevokeShortPacket(buffer);
  }
  buffer->highestPayloadId = std::max(buffer->highestPayloadId, packetId);
  buffer->shortPacketId = packetId;
  buffer->shortPacketBytes = bytes;
  return true;
}

// Takes back the short packet accepted as the last one: it no longer counts, and its id is missing again.
void DataStreamModuleGEV_Socket::RevokeShortPacket(Buffer* buffer) {
  const uint32_t id = buffer->shortPacketId;
  buffer->shortPacketId = 0;
  Drop();
  if (id >= buffer->Capacity() || !buffer->seen[id]) return;
  buffer->seen[id] = false;
  if (buffer->packetsReceived > 0) --buffer->packetsReceived;
  buffer->SetSizeFilled(buffer->sizeFilled > buffer->shortPacketBytes ? buffer->sizeFilled - buffer->shortPacketBytes
                                                                       : 0);
  if (!m_withResend) return;
  buffer->resendCounters[id] = m_settings.requestMax;
  ++m_resendStatistics.packetsMissing;
  if (buffer->firstMissing < 0 || buffer->firstMissing > static_cast<int64_t>(id)) buffer->firstMissing = id;
  buffer->highestMissing = std::max(buffer->highestMissing, id);
}

// True for the first copy of a packet id in the block.
bool DataStreamModuleGEV_Socket::FirstCopy(Buffer* buffer, uint32_t packetId) {
  if (packetId >= buffer->Capacity()) return true;  // refused later by its place
  if (buffer->seen[packetId]) return false;
  buffer->seen[packetId] = true;
  return true;
}

void DataStreamModuleGEV_Socket::ReceiveData() {
  Packet p;
  while (AcquisitionRunning()) {
    const Received received = ReceivePacket(&p);
    if (received == Received::kNone) {
      Buffer* buffer = nullptr;
      if (!m_current && TakeInput(&buffer)) {
        StartBuffer(buffer);
        m_current = buffer;
      }
      Idle();
      continue;
    }
    if (received == Received::kSkip) continue;
    const GVSPHeaderInfo& h = p.header;
    if (h.status != 0) {
      LogWriter()->writeWarning("%s: Status in packet 0x%x of block 0x%llx: %s.", kName, h.packetId,
                                static_cast<unsigned long long>(h.blockId), GigEVision::GVCPStatusToString(h.status).c_str());
      continue;
    }
    if (IsTestPacket(h)) continue;
    bool noBuffer = false;
    Buffer* buffer = ChooseBuffer(h, false, &noBuffer);
    if (!buffer) {
      // Without resend nothing completes a started block once a newer one begins: when the newer
      // block finds no buffer, the oldest started one goes back incomplete instead of being held
      // for ever (with a single queued buffer every later block would be lost).
      if (h.packetId == 0 && MayStartBlock(h) && !m_inProgress.empty() &&
          (m_inProgress.front()->Flags() & bsfAcquiring) && m_inProgress.front()->frameID != h.blockId) {
        Deliver(m_inProgress.front(), 0);
      }
      // A block that may not start here is counted lost when a later one starts, unless a packet of
      // it that may start comes first.
      if (noBuffer && h.blockId != m_lastBlockId) {
        LogWriter()->writeError("%s: No buffer available to process block 0x%llx, packet 0x%x(%d bytes of data).",
                                kName, static_cast<unsigned long long>(h.blockId), h.packetId,
                                static_cast<int>(p.size));
        CountSkippedBlocks(h.blockId, true);
      } else {
        Drop();
      }
      Idle();
      continue;
    }
    if (!CheckPacket(buffer, &p) || !FirstCopy(buffer, h.packetId)) {
      Drop();
      continue;
    }
    MarkStarted(buffer, h.blockId);
    if (ProcessPacket(buffer, p)) DeliverCompletedBuffers(h.packetFormat == GVSP_FORMAT_ALL_IN);
  }
}

void DataStreamModuleGEV_Socket::ReceiveDataWithResend() {
  Packet p;
  while (AcquisitionRunning()) {
    const Received received = ReceivePacket(&p);
    if (received == Received::kPacket) {
      const GVSPHeaderInfo& h = p.header;
      if (h.status != 0 && h.status != GigEVision::GEV_STATUS_PACKET_RESEND) {
        if (h.status == GigEVision::GEV_STATUS_PACKET_UNAVAILABLE) {
          const auto it = std::find_if(m_inProgress.begin(), m_inProgress.end(),
                                       [&](const Buffer* b) { return b->frameID == h.blockId; });
          if (it != m_inProgress.end()) {
            const Buffer* last = *it;
            while (!m_inProgress.empty()) {
              Buffer* oldest = m_inProgress.front();
              Deliver(oldest, bsfIncomplete);
              if (oldest == last) break;
            }
            DeliverCompletedBuffers(false);
          }
        } else {
          LogWriter()->writeWarning("%s: Status in packet 0x%x of block 0x%llx: %s.", kName, h.packetId,
                                    static_cast<unsigned long long>(h.blockId),
                                    GigEVision::GVCPStatusToString(h.status).c_str());
        }
      } else if (!IsTestPacket(h)) {
        bool noBuffer = false;
        Buffer* buffer = ChooseBuffer(h, true, &noBuffer);
        if (!buffer) {
          if (noBuffer && h.blockId != m_lastReportedBlock) {
            LogWriter()->writeError("%s: No buffer available to process block 0x%llx.", kName,
                                    static_cast<unsigned long long>(h.blockId));
            m_lastReportedBlock = h.blockId;
            CountSkippedBlocks(h.blockId, true);
          } else {
            Drop();
          }
          Idle();
          continue;
        }
        if (buffer->lost) {
          Idle();
          continue;
        }
        // Ids index only the block's own counters; larger ids are dropped before they count.
        if (h.packetId >= buffer->Capacity() || !CheckPacket(buffer, &p)) {
          Drop();
          continue;
        }
        MarkStarted(buffer, h.blockId);
        if (!TrackPacketWithResend(buffer, h) || !FirstCopy(buffer, h.packetId)) {
          Idle();
          continue;
        }
        buffer->nextExpected = std::max(buffer->nextExpected, h.packetId + 1);
        if (!ProcessPacket(buffer, p)) continue;
        DeliverCompletedBuffers(h.packetFormat == GVSP_FORMAT_ALL_IN);
      } else {
        continue;
      }
    } else if (received == Received::kNone) {
      Buffer* buffer = nullptr;
      if (!m_current && TakeInput(&buffer)) {
        StartBuffer(buffer);
        m_current = buffer;
      }
      Idle();
    }
    // Once per batch of datagrams: their clock is one.
    if (BatchDone()) RunResendTimer();
  }
}

// The resend bookkeeping of one accepted packet (before it is processed); false for a duplicate.
bool DataStreamModuleGEV_Socket::TrackPacketWithResend(Buffer* buffer, const GVSPHeaderInfo& h) {
  const uint32_t maximumGap = m_settings.maximumGap;
  const uint32_t threshold = m_settings.threshold;
  const uint32_t requestMax = m_settings.requestMax;
  const uint32_t n = buffer->nextExpected;
  const uint32_t i = h.packetId;
  if (i > n + uint64_t{maximumGap}) {
    LogWriter()->writeWarning("%s: A continuous gap of size %d has been detected in the data stream, while a max. gap "
                              "of %d was allowed. Tagging block 0x%llx as lost.", kName, static_cast<int>(i - n),
                              static_cast<int>(maximumGap), static_cast<unsigned long long>(h.blockId));
    buffer->lost = true;
  }
  buffer->packetTime = m_now;
  m_resendCredit = std::min<uint64_t>(m_resendCredit + 1, kResendCredit * kResendShare);
  std::vector<uint32_t>& counters = buffer->resendCounters;
  if (i < n) {
    if (counters[i] > Buffer::kMaxRequests) {
      ++m_resendStatistics.duplicates;
      return false;
    }
    const bool beforeRequest = counters[i] == requestMax;
    counters[i] = Buffer::kArrived;
    ++buffer->packetsRecovered;
    if (buffer->firstMissing == static_cast<int64_t>(i)) {
      buffer->firstMissing = -1;
      for (uint32_t k = i; k <= buffer->highestMissing && k < counters.size(); ++k) {
        if (counters[k] < Buffer::kMaxRequests + 1) {
          buffer->firstMissing = k;
          break;
        }
      }
    }
    if (beforeRequest) {
      ++m_resendStatistics.arrivedBeforeRequest;
    } else {
      ++m_resendStatistics.recoveredAfterRequest;
      if (buffer->resendRequested)
        RequestResend(buffer, h.blockId, buffer->resendCursor + 1, buffer->highestMissing, 1, h.extendedId);
    }
    return true;
  }
  if (i > n) {
    const uint32_t end = std::min<uint32_t>(i, static_cast<uint32_t>(counters.size()));
    for (uint32_t k = n; k < end; ++k) {
      counters[k] = requestMax;
      ++m_resendStatistics.packetsMissing;
    }
    if (buffer->firstMissing < 0 && n < end) buffer->firstMissing = n;
    if (end > n) buffer->highestMissing = std::max(buffer->highestMissing, end - 1);
  }
  if (i > threshold && i > n + uint64_t{threshold})
    RequestResend(buffer, h.blockId, buffer->resendCursor + 1, i - threshold, 0xFFFFFFFFu, h.extendedId);
  return true;
}

void DataStreamModuleGEV_Socket::RunResendTimer() {
  const uint32_t timeout = m_settings.responseTimeout;
  const uint32_t perTimeout = m_settings.perTimeout;
  for (Buffer* buffer : m_inProgress) {
    if (!(buffer->Flags() & bsfAcquiring) || buffer->lost || PacketMilliseconds(buffer) <= timeout) continue;
    if (buffer->firstMissing < 0) continue;
    RequestResend(buffer, buffer->frameID, static_cast<uint32_t>(buffer->firstMissing), buffer->highestMissing,
                  perTimeout, buffer->extendedId || (m_version20 && (m_gvspConfiguration & 0x40000000u)));
    buffer->resendRequested = true;
  }
  bool delivered = false;
  while (!m_inProgress.empty()) {
    Buffer* oldest = m_inProgress.front();
    if (!oldest->lost || PacketMilliseconds(oldest) < timeout) break;
    Deliver(oldest, bsfIncomplete);
    delivered = true;
  }
  // Complete blocks behind the one given up go now, not with the next packet.
  if (delivered) DeliverCompletedBuffers(false);
}

// Each packet that arrives earns a share of a packet that may be asked for again, up to a cap: under
// loss that resends cannot keep up with (a host that falls behind loses packets before the socket),
// requests stop adding to the load, and the blocks they would have mended go as a whole.
bool DataStreamModuleGEV_Socket::TakeResendCredit(uint64_t packets) {
  const uint64_t cost = packets * kResendShare;
  if (m_resendCredit < cost) return false;
  m_resendCredit -= cost;
  return true;
}

bool DataStreamModuleGEV_Socket::RequestResend(Buffer* buffer, uint64_t blockId, uint32_t first, uint32_t last,
                                               uint32_t limit, bool extendedId) {
  if (buffer->firstMissing < 0) return true;
  std::vector<uint32_t>& counters = buffer->resendCounters;
  if (counters.empty()) return true;
  last = std::min<uint32_t>(last, static_cast<uint32_t>(counters.size() - 1));
  const uint8_t flags = extendedId ? GigEVision::kFlagExtendedIds : 0;
  uint32_t examined = first;
  uint32_t sent = 0;
  if (m_settings.batching == 0) {
    for (uint32_t k = first; k <= last && sent < limit; ++k) {
      examined = k;
      if (counters[k] > Buffer::kMaxRequests) continue;
      if (counters[k] == 0) {
        buffer->lost = true;
        return false;
      }
      if (!TakeResendCredit(1)) {
        buffer->lost = true;
        return false;
      }
      --counters[k];
      m_client->SendPacketResend(ChannelIndex(), blockId, k, k, flags);
      ++m_resendStatistics.requestsIssued;
      ++sent;
    }
  } else {
    for (uint32_t k = first; k <= last; ++k) {
      examined = k;
      if (counters[k] > Buffer::kMaxRequests) continue;
      if (counters[k] == 0) {
        buffer->lost = true;
        return false;
      }
      if (!TakeResendCredit(buffer->highestMissing >= k ? buffer->highestMissing - k + 1 : 1)) {
        buffer->lost = true;
        return false;
      }
      --counters[k];
      // Every packet from here on: the device sends what it still has.
      m_client->SendPacketResend(ChannelIndex(), blockId, k, 0xFFFFFFFFu, flags);
      ++m_resendStatistics.requestsIssued;
      break;
    }
  }
  buffer->resendCursor = examined + 1;
  buffer->packetTime = m_now;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Packets into the buffer
// ---------------------------------------------------------------------------------------------
bool DataStreamModuleGEV_Socket::ProcessPacket(Buffer* buffer, const Packet& p) {
  switch (p.header.packetFormat) {
    case GVSP_FORMAT_LEADER:
      SetLeaderData(buffer, p.header, p.leader);
      // An image with extended chunks (0x4001) carries its chunk data behind the image: only a plain
      // image's geometry gives the block's size.
      if (p.leader.payloadType == 1) buffer->blockBytes = GVSPImageBytes(p.leader);
      // An image's payload packets follow from id 1: the next read may put them into their places.
      if (p.leader.payloadType == 1 && buffer->packetsReceived == 0 && buffer->Base()) {
        m_placeTarget = buffer;
        m_placeNextId = 1;
      }
      return true;
    case GVSP_FORMAT_TRAILER:
      SetTrailerData(buffer, p.header, p.trailer);
      return true;
    case GVSP_FORMAT_ALL_IN:
      SetLeaderData(buffer, p.header, p.leader);
      SetTrailerData(buffer, p.header, p.trailer);
      HandlePayload(buffer, p);
      return true;
    case GVSP_FORMAT_PAYLOAD:
    case GVSP_FORMAT_MULTI_ZONE:
    case GVSP_FORMAT_MULTI_PART:
    case GVSP_FORMAT_GENDC:
      return HandlePayload(buffer, p);
    default:
      LogWriter()->writeError("%s: Skipping block 0x%llx with unknown/unsupported packet format identifier 0x%02X.",
                              kName, static_cast<unsigned long long>(p.header.blockId), p.header.packetFormat);
      return false;
  }
}

size_t DataStreamModuleGEV_Socket::PayloadHeaderLength(const Packet& p) const {
  const uint8_t format = p.header.packetFormat;
  const uint16_t type = p.payloadType;
  if (!p.header.extendedId) {
    if (format != GVSP_FORMAT_ALL_IN) return 8;
    switch (type) {
      case 1: return 52;
      case 2: return 32;
      case 4: return 28;
      case 5: case 0x4001: return 60;
      default: return 8;
    }
  }
  if (format == GVSP_FORMAT_ALL_IN) {
    switch (type) {
      case 1: case 0x4006: case 0x4007: return 64;
      case 2: return 44;
      case 4: return 40;
      case 5: case 0x4001: return 72;
      case 6: case 7: case 8: return 56;
      default: return 8;
    }
  }
  if (format == GVSP_FORMAT_MULTI_ZONE || format == GVSP_FORMAT_MULTI_PART) return 28;
  if (format == GVSP_FORMAT_GENDC) return 36;
  return 20;
}

bool DataStreamModuleGEV_Socket::HandlePayload(Buffer* buffer, const Packet& p) {
  const size_t header = PayloadHeaderLength(p);
  if (p.size <= header) {
    LogWriter()->writeError("%s: Invalid payload packet received! Got %zu bytes while the header alone already "
                            "consumes %zu. Packet skipped.", kName, p.size, header);
    return false;
  }
  const uint64_t bytes = p.size - header;
  uint64_t offset = 0;
  switch (p.header.packetFormat) {
    case GVSP_FORMAT_PAYLOAD:
      // The packet size fixes the payload per packet; only without one does packet 1 tell it.
      if (p.header.packetId == 1 && buffer->packetPayloadSize == 0 && !(buffer->Flags() & bsfTrailerReceived)) {
        buffer->packetPayloadSize = bytes;
        buffer->packetsExpected = (buffer->Size() + bytes - 1) / bytes;
        buffer->GrowPacketBookkeeping(bytes);
      }
      offset = uint64_t{p.header.packetId - 1} * buffer->packetPayloadSize;
      break;
    case GVSP_FORMAT_MULTI_ZONE:
    case GVSP_FORMAT_MULTI_PART:
      if (p.size < 28) return false;
      offset = (uint64_t{Get16(p.data + 22)} << 32) | Get32(p.data + 24);
      break;
    case GVSP_FORMAT_GENDC:
      if (p.size < 32) return false;
      offset = (uint64_t{Get32(p.data + 24)} << 32) | Get32(p.data + 28);
      break;
    default:
      break;
  }
  if (offset >= buffer->Size()) {
    LogWriter()->writeError("%s: Unexpected packetId(0x%x) while expecting %lld payload packets. Packet skipped.", kName,
                            p.header.packetId, static_cast<long long>(buffer->packetsExpected));
    buffer->ModifyFlags(true, bsfDataLargerThanBuffer);
    return false;
  }
  if (!buffer->Base()) return false;
  if (p.placedAt) return AcceptPlaced(buffer, p, offset, bytes);
  const uint64_t copied = std::min<uint64_t>(bytes, buffer->Size() - offset);
  if (copied < bytes) {
    LogWriter()->writeWarning("%s: Internal error! Calculated offset(%d) plus byteCnt(%d) exceeds buffer "
                              "boundary(0x%p/%d).", kName, static_cast<int>(offset), static_cast<int>(bytes),
                              static_cast<void*>(buffer->Base()), static_cast<int>(buffer->Size()));
    buffer->ModifyFlags(true, bsfDataLargerThanBuffer);
  }
  std::memcpy(buffer->Base() + offset, p.data + header, copied);
  Accepted(buffer, p, copied);
  return true;
}

// A payload packet that the read put into its place: nothing to copy when the place is the one
// its id and block give.
bool DataStreamModuleGEV_Socket::AcceptPlaced(Buffer* buffer, const Packet& p, uint64_t offset, uint64_t bytes) {
  if (buffer != m_batchTarget || p.placedAt != buffer->Base() + offset) {
    Drop();
    return false;
  }
  Accepted(buffer, p, bytes);
  return true;
}

void DataStreamModuleGEV_Socket::Accepted(Buffer* buffer, const Packet& p, uint64_t bytes) {
  ++buffer->packetsReceived;
  buffer->SetSizeFilled(std::min<uint64_t>(buffer->sizeFilled + bytes, buffer->Size()));
  if (p.header.packetFormat != GVSP_FORMAT_PAYLOAD) return;
  const uint64_t next = uint64_t{p.header.packetId} + 1;
  if (buffer == m_placeTarget) {
    m_placeNextId = std::max(m_placeNextId, next);
    return;
  }
  // Late and resent packets of an older block leave the places with the newest block, whose packets
  // are the ones streaming in; after them the older block's next ids are mostly taken already.
  if (!m_inProgress.empty() && buffer != m_inProgress.back()) return;
  m_placeTarget = buffer;
  m_placeNextId = next;
}

}  // namespace zo
