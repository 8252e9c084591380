// The GigE Vision socket stream: the engine loop, the receive loops with and without resend, the
// resend requests and the hand-over of finished buffers.
#include "stream_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "device_module_gev.h"
#include "gvcp_client.h"
#include "gvcp_protocol.h"
#include "net_helpers.h"
#include "platform/net.h"
#include "rss_manager.h"
#include "support/gvsp_resend.h"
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

// Ids a buffer may have at this payload per packet. Multi-zone, multi-part and GenDC packets carry
// up to 16 bytes less than a generic one: a block of those that fills the buffer has more packets.
size_t PacketCapacity(uint64_t bufferSize, uint64_t payloadPerPacket) {
  const uint64_t smallest = payloadPerPacket > 32 ? payloadPerPacket - 16 : payloadPerPacket;
  const uint64_t wanted = (smallest ? bufferSize / smallest : 0) + 3;
  return static_cast<size_t>(std::min<uint64_t>(wanted, ResendTracker::kMaxCapacity));
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The buffer's bookkeeping
// ---------------------------------------------------------------------------------------------
void GenTLBufferGEV_Socket::GrowPacketBookkeeping(uint64_t payloadPerPacket) {
  resend.Grow(PacketCapacity(Size(), payloadPerPacket));
}

void GenTLBufferGEV_Socket::InitPacketBookkeeping(uint64_t payloadPerPacket) {
  resend.Reset(PacketCapacity(Size(), payloadPerPacket));
  blockBytes = 0;
  highestPayloadId = 0;
  shortPacketId = 0;
  shortPacketBytes = 0;
  packetsRecovered = 0;
  lost = false;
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
  m_readBufferLossNoted = false;
  m_now = Clock::now();
  m_sequence = 0;
  m_resentFlagged = false;
  m_lastPacketAt = m_now;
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
  // packets whenever the receiver is held up briefly. The limit that lets the stream have all it asks
  // for is the fix.
  const uint64_t image = m_largestBuffer.load();
  if (!m_readBufferHintGiven && m_grantedReadBuffer > 0 && static_cast<uint64_t>(m_grantedReadBuffer) < image) {
    m_readBufferHintGiven = true;
    LogWriter()->writeWarning(
        "%s: The socket read buffer of stream %d (%d bytes) is smaller than one image (%llu "
        "bytes): packets get lost whenever this process is held up briefly. Raise the system's "
        "limit, for example 'sysctl -w net.core.rmem_max=%d', or give the process "
        "CAP_NET_ADMIN.",
        kName, static_cast<int>(ChannelIndex()), m_grantedReadBuffer, static_cast<unsigned long long>(image),
        kLargestReadBuffer);
  }
  UpdateMultiCoreSettings();
}

void DataStreamModuleGEV_Socket::SetupSocketReadBuffer() {
  const char* name = "zo::DataStreamModuleGEV_Socket::SetupSocketReadBuffer";
  int previous = 0;
  m_grantedReadBuffer = 0;
  for (int wanted = 4 * kMiB; wanted <= kLargestReadBuffer; wanted += 4 * kMiB) {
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
  if ((status & bsfIncomplete) || !(buffer->Flags() & bsfTrailerReceived) ||
      buffer->packetsReceived < buffer->packetsExpected)
    NoteReadBufferLoss(buffer);
  const auto it = std::find(m_inProgress.begin(), m_inProgress.end(), buffer);
  if (it != m_inProgress.end()) m_inProgress.erase(it);
  if (buffer == m_current) m_current = nullptr;
  if (buffer == m_placeTarget) m_placeTarget = nullptr;
  buffer->ModifyFlags(false, bsfAcquiring);
  PushToResultQueue(buffer, status);
}

// A block that went incomplete while the socket's read buffer holds less than one image: where the
// user meets the loss, the log names the cause and its fix once per start.
void DataStreamModuleGEV_Socket::NoteReadBufferLoss(const Buffer* buffer) {
  if (m_readBufferLossNoted || m_grantedReadBuffer <= 0 || m_grantedReadBuffer >= kLargestReadBuffer ||
      static_cast<uint64_t>(m_grantedReadBuffer) >= buffer->Size())
    return;
  m_readBufferLossNoted = true;
  LogWriter()->writeWarning(
      "%s: Stream %d delivered block 0x%llx incomplete while its socket read buffer (%d bytes) "
      "holds less than one image (%llu bytes): the system's limit net.core.rmem_max keeps it "
      "there. Raise it to what the stream asks for with 'sysctl -w net.core.rmem_max=%d', or "
      "give the process CAP_NET_ADMIN.",
      kName, static_cast<int>(ChannelIndex()), static_cast<unsigned long long>(buffer->frameID), m_grantedReadBuffer,
      static_cast<unsigned long long>(buffer->Size()), kLargestReadBuffer);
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

// How long a wait for data may last: kReceiveWaitMs, or until the next resend round, lost block or
// buffer timeout is due, whichever comes first.
int DataStreamModuleGEV_Socket::WaitMilliseconds() const {
  const Clock::time_point now = Clock::now();
  Clock::time_point due = now + std::chrono::milliseconds(kReceiveWaitMs);
  // Each rule acts once its timer has passed the whole milliseconds of its setting.
  const ResendLimits& limits = m_settings.limits;
  bool waitsForQuiet = false;
  for (const Buffer* buffer : m_inProgress) {
    if (!(buffer->Flags() & bsfAcquiring) || buffer->lost) continue;
    const Clock::time_point retry = buffer->resend.NextRetry(limits);
    if (retry != Clock::time_point::max()) due = std::min(due, retry + std::chrono::milliseconds(1));
    waitsForQuiet = waitsForQuiet || buffer->resend.HasUnasked() || !(buffer->Flags() & bsfTrailerReceived);
  }
  if (m_withResend && waitsForQuiet) {
    const Clock::time_point quietAt =
        m_lastPacketAt + std::max<Clock::duration>(limits.responseTimeout, kQuietBeforeRequest);
    const Clock::duration round = std::max<Clock::duration>(limits.responseTimeout, std::chrono::milliseconds(1));
    due = std::min(due, quietAt > now ? quietAt + std::chrono::milliseconds(1) : now + round);
  }
  // Lost and timed-out buffers leave from the oldest only.
  if (!m_inProgress.empty()) {
    const Buffer* oldest = m_inProgress.front();
    if (oldest->lost) due = std::min(due, oldest->packetTime + limits.responseTimeout);
    if (oldest->timeout != 0) due = std::min(due, oldest->bufferStart + std::chrono::milliseconds(oldest->timeout + 1));
  }
  if (due <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

void DataStreamModuleGEV_Socket::ReadResendSettings() {
  m_settingsRead = m_now;
  const RegisterBlock& r = Registers();
  ResendLimits& limits = m_settings.limits;
  limits.maximumGap = r.U32(Regs::zoResendMaximumGapSize);
  limits.threshold = r.U32(Regs::zoResendThreshold);
  limits.requestMax = std::max<uint32_t>(1, std::min(r.U32(Regs::zoResendRequestMax), ResendTracker::kMaxRequests));
  limits.responseTimeout = std::chrono::milliseconds(r.U32(Regs::zoResendResponseTimeout));
  limits.perTimeout = r.U32(Regs::zoResendsPerTimeout);
  m_settings.captureWindow = r.U32(zoResendCaptureWindowSize);
  m_settings.batching = r.U32(Regs::zoResendBatchingActive) != 0;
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
  const ResendLimits& limits = m_settings.limits;
  const ResendTracker::Arrival arrival =
      buffer->resend.OnPacket(h.packetId, m_sequence++, limits, h.status == GigEVision::GEV_STATUS_PACKET_RESEND);
  // The end of the block marked missing while the sender was held up was not missing after all.
  if (arrival.withdrawn) m_resendStatistics.packetsMissing -= arrival.withdrawn;
  // A request answered by the packet's own first sending cost nothing that was lost: its credit comes
  // back, so that a sender held up now and then does not use it up. Only where resent packets are
  // told apart.
  m_resentFlagged = m_resentFlagged || h.status == GigEVision::GEV_STATUS_PACKET_RESEND;
  if (arrival.needlessRequest && m_resentFlagged)
    m_resendCredit = std::min<uint64_t>(m_resendCredit + kResendShare, kResendCredit * kResendShare);
  if (arrival.gapTooLarge) {
    LogWriter()->writeWarning("%s: A continuous gap of size %d has been detected in the data stream, while a max. gap "
                              "of %d was allowed. Tagging block 0x%llx as lost.", kName,
                              static_cast<int>(arrival.newlyMissing), static_cast<int>(limits.maximumGap),
                              static_cast<unsigned long long>(h.blockId));
    buffer->lost = true;
  }
  buffer->packetTime = m_now;
  m_lastPacketAt = m_now;
  m_resendCredit = std::min<uint64_t>(m_resendCredit + 1, kResendCredit * kResendShare);
  switch (arrival.kind) {
    case ResendTracker::Kind::kDuplicate:
      ++m_resendStatistics.duplicates;
      return false;
    case ResendTracker::Kind::kLate:
      ++buffer->packetsRecovered;
      ++m_resendStatistics.arrivedBeforeRequest;
      return true;
    case ResendTracker::Kind::kRecovered:
      ++buffer->packetsRecovered;
      ++m_resendStatistics.recoveredAfterRequest;
      return true;
    case ResendTracker::Kind::kNew:
      m_resendStatistics.packetsMissing += arrival.newlyMissing;
      return true;
  }
  return true;
}

// Once per batch of datagrams: every block in progress asks for what is due (a block whose end did
// not come counts it missing once a newer block streams in or the stream is quiet); then the given
// up blocks go from the oldest.
void DataStreamModuleGEV_Socket::RunResendTimer() {
  const bool quiet = Quiet();
  for (size_t k = 0; k < m_inProgress.size(); ++k) {
    Buffer* buffer = m_inProgress[k];
    if (!(buffer->Flags() & bsfAcquiring) || buffer->lost) continue;
    if (!(buffer->Flags() & bsfTrailerReceived) && (quiet || NewerBlockStarted(k)))
      m_resendStatistics.packetsMissing +=
          buffer->resend.MarkTailMissing(LastPacketId(buffer), m_sequence, m_settings.limits);
    RequestDue(buffer, quiet);
  }
  const auto timeout = static_cast<uint32_t>(m_settings.limits.responseTimeout.count());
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

bool DataStreamModuleGEV_Socket::Quiet() const {
  return m_now - m_lastPacketAt >= std::max<Clock::duration>(m_settings.limits.responseTimeout, kQuietBeforeRequest);
}

// A block after this one in progress has received packets.
bool DataStreamModuleGEV_Socket::NewerBlockStarted(size_t index) const {
  for (size_t k = index + 1; k < m_inProgress.size(); ++k)
    if (m_inProgress[k]->packetsReceived > 0) return true;
  return false;
}

// The trailer's id where the leader's image size tells it; 0 when it does not.
uint32_t DataStreamModuleGEV_Socket::LastPacketId(const Buffer* buffer) const {
  const uint64_t perPacket = buffer->packetPayloadSize;
  if (!(buffer->Flags() & bsfLeaderReceived) || buffer->blockBytes == 0 || perPacket == 0) return 0;
  const uint64_t last = (buffer->blockBytes + perPacket - 1) / perPacket + 1;
  return last < buffer->Capacity() ? static_cast<uint32_t>(last) : 0;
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

// Asks for the block's due packets, one request each (with batching one request for all from the
// first due on); a packet without requests left, or a request beyond the credit, gives the block up.
void DataStreamModuleGEV_Socket::RequestDue(Buffer* buffer, bool quiet) {
  if (!buffer->resend.HasMissing()) return;
  if (!buffer->resend.CollectDue(m_sequence, m_now, quiet, m_settings.limits, &m_due)) {
    buffer->lost = true;
    return;
  }
  if (m_due.empty()) return;
  if (m_settings.batching) {
    const uint32_t first = m_due.front();
    if (!TakeResendCredit(buffer->resend.HighestMissing() - first + 1)) {
      buffer->lost = true;
      return;
    }
    buffer->resend.AskedFrom(first, m_now);
    // Every packet from here on: the device sends what it still has.
    SendResend(buffer, first, gvsp_resend::kOpenEnded);
  } else {
    for (uint32_t id : m_due) {
      if (!TakeResendCredit(1)) {
        buffer->lost = true;
        return;
      }
      buffer->resend.Asked(id, m_now);
      SendResend(buffer, id, 1);
    }
  }
  buffer->packetTime = m_now;
}

void DataStreamModuleGEV_Socket::SendResend(Buffer* buffer, uint32_t first, uint32_t count) {
  const bool extendedId = buffer->extendedId || (m_version20 && (m_gvspConfiguration & 0x40000000u));
  const uint32_t last = gvsp_resend::RequestLastId(first, count, extendedId);
  m_client->SendPacketResend(ChannelIndex(), buffer->frameID, first, last,
                             extendedId ? GigEVision::kFlagExtendedIds : 0);
  ++m_resendStatistics.requestsIssued;
}

}  // namespace zo
