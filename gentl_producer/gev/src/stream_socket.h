// The GigE Vision socket stream: GVSP over a UDP socket, filled on the stream's engine thread
// from its own input queue, with PACKETRESEND for missing packets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "datagram_batch.h"
#include "resend_tracker.h"
#include "stream_gev.h"
#include "support/queue.h"
#include "support/string_utils.h"

namespace zo {

// A buffer with per-packet resend bookkeeping.
class GenTLBufferGEV_Socket : public GenTLBufferGEV {
 public:
  using GenTLBufferGEV::GenTLBufferGEV;

  // Room for the ids of a payload size of P bytes per packet (at least size / P + 3), everything
  // recorded forgotten.
  void InitPacketBookkeeping(uint64_t payloadPerPacket);
  // Room for payload size P without touching the recorded state.
  void GrowPacketBookkeeping(uint64_t payloadPerPacket);
  size_t Capacity() const { return resend.Capacity(); }

  ResendTracker resend;
  uint64_t blockBytes = 0;  // the payload the leader announced (0: not known)
  uint32_t highestPayloadId = 0;
  uint32_t shortPacketId = 0;  // a payload packet shorter than the packet size, taken as the last one
  uint64_t shortPacketBytes = 0;
  bool lost = false;
  std::chrono::steady_clock::time_point bufferStart;  // when the buffer started
  // Restarted on every packet for the buffer and on every request round; the receiver's clock of
  // the current batch of datagrams stands for "now".
  std::chrono::steady_clock::time_point packetTime = std::chrono::steady_clock::now();
};

class DataStreamModuleGEV_Socket : public DataStreamModuleGEV {
 public:
  static constexpr size_t kReceiveBufferSize = 65507;
  // The socket's read buffer is raised in steps of 4 MiB up to this.
  static constexpr int kLargestReadBuffer = 32 << 20;
  static constexpr size_t kReceiveBatch = 64;  // datagrams per read
  static constexpr uint32_t kReceiveWaitMs = 50;
  static constexpr uint32_t kEngineWaitMs = 200;
  // Blocks back from the newest started one that late and resent packets may still belong to;
  // an id further back starts a new sequence.
  static constexpr int64_t kSequenceRestartBlocks = 32;
  // While a block streams in, the receiver lets this much arrive before it reads again, so that
  // one read takes many datagrams instead of one wake-up per datagram (at 200 us a 1400-byte
  // stream cost about a tenth more CPU per byte in wake-ups).
  static constexpr std::chrono::microseconds kCoalesceTime{500};
  // Packets received per packet that may be asked for again, and the most packets that may be
  // asked for in one go.
  static constexpr uint64_t kResendShare = 8;
  static constexpr uint64_t kResendCredit = 2048;
  // A path that reorders lets a packet it held back go with later ones: while nothing arrives, a
  // missing packet may still be on its way. It is asked for once the stream has been quiet this
  // long (or the response timeout, when longer), unless the packets after it asked for it earlier.
  static constexpr std::chrono::milliseconds kQuietBeforeRequest{20};
  // Bytes of each datagram read while a block is skipped: enough for a leader.
  static constexpr size_t kSkipReadBytes = 2048;
  // How often reads take the resend features again (each costs a lock per feature).
  static constexpr std::chrono::milliseconds kSettingsInterval{1};
  // Reads of one datagram each that wait for a block's leader before reads take a batch again.
  static constexpr unsigned kLeaderReads = 4;

  DataStreamModuleGEV_Socket(GigEVision::GigEVisionClient* client, uint16_t channel, uint32_t gvcpCapability,
                             uint32_t linkSpeedMbps, bool customRSSRegisters, uint32_t rssMaximumPorts);
  ~DataStreamModuleGEV_Socket() override;

  void OnWrite(uint64_t address, uint64_t bytesWritten) override;
  uint32_t Listen() override;
  GenTLBuffer* CreateBuffer(void* memory, uint64_t size, void* userData) override;
  // Application threads; takes the input queue's lock.
  void QueueBuffer(GenTLBuffer* buffer) override;
  void OnAcquisitionStartStop(int mode) override;
  int GetEnginePriority() const override { return 3; }
  std::string StreamDriverTechnology() const override { return "Socket API"; }
  uint64_t NumQueued() const override { return m_inputQueue.itemCount(); }
  void CustomInitThreadData(uint16_t hostPort, uint32_t interfaceIndex) override;
  bool SupportsStreamChannelOption(uint32_t /*bit*/) const override { return true; }

  void SetupSocketReadBuffer();
  // Packets dropped by the checks (foreign senders, malformed, ids outside the block).
  uint64_t DroppedPackets() const { return m_dropped.load(); }

 private:
  // A received packet that passed the checks, with its leader and trailer parsed.
  struct Packet {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // A payload packet that the read put straight into its place in the buffer: data holds only
    // its header.
    const uint8_t* placedAt = nullptr;
    GVSPHeaderInfo header;
    uint16_t payloadType = 0;
    GVSPLeaderInfo leader;
    GVSPTrailerInfo trailer;
    GVSPVerdict trailerVerdict = GVSPVerdict::kOk;  // of an all-in packet's trailer part
  };
  enum class Received { kPacket, kNone, kSkip };
  using Clock = std::chrono::steady_clock;
  // The resend features, read once per batch of datagrams.
  struct ResendSettings {
    ResendLimits limits;
    uint32_t captureWindow = 20;
    bool batching = false;
  };

  void SetUpMultiCore(bool customRSSRegisters, uint32_t rssMaximumPorts);
  void RunAcquisitionLoop();
  bool TakeInput(GenTLBufferGEV_Socket** buffer);
  void HandleStopOrFlush(const AcquisitionEngineCommand& command);
  void DeliverInputQueue(uint32_t status);
  void RequeueInProgress();
  void ProcessPendingCommand();
  void StartBuffer(GenTLBufferGEV_Socket* buffer);
  void Deliver(GenTLBufferGEV_Socket* buffer, uint32_t status);
  void DeliverCompletedBuffers(bool allIn);
  void DeliverTimedOutBuffers();
  void Idle();
  Received ReceivePacket(Packet* packet);
  Received TakeDatagram(Packet* packet);
  bool ReadBatch();
  void Pause() const;
  void PlanPlacements();
  void SettlePlacements();
  bool IsInPlace(size_t i, bool* placementsValid) const;
  bool FromDevice(size_t i) const;
  bool SkipsBlock(Packet* packet);
  void HandBackSkipped(Packet* leader);
  void NoteReadBufferLoss(const GenTLBufferGEV_Socket* buffer);
  bool Behind() const;
  size_t StreamHeaderBytes() const;
  bool BatchDone() const { return m_batchNext >= m_batch->Count(); }
  bool BlockStreaming() const;
  Clock::duration CoalesceTime() const;
  int WaitMilliseconds() const;
  void ReadResendSettings();
  uint32_t PacketMilliseconds(const GenTLBufferGEV_Socket* buffer) const;
  bool IsTestPacket(const GVSPHeaderInfo& header) const;
  bool IsNewerBlock(uint64_t blockId) const;
  bool MayStartBlock(const GVSPHeaderInfo& header) const;
  // The buffer of the packet's block; null when the packet may not start its block, or when it may
  // and no buffer is queued (*noBuffer then set).
  GenTLBufferGEV_Socket* ChooseBuffer(const GVSPHeaderInfo& header, bool resend, bool* noBuffer);
  bool CheckPacket(GenTLBufferGEV_Socket* buffer, Packet* packet);
  bool PayloadSizeFits(GenTLBufferGEV_Socket* buffer, uint32_t packetId, uint64_t bytes);
  void RevokeShortPacket(GenTLBufferGEV_Socket* buffer);
  bool FirstCopy(GenTLBufferGEV_Socket* buffer, uint32_t packetId);
  void MarkStarted(GenTLBufferGEV_Socket* buffer, uint64_t blockId);
  int64_t BlockSteps(uint64_t from, uint64_t to) const;
  void CountSkippedBlocks(uint64_t blockId, bool thisOneLost);
  void ReceiveData();
  void ReceiveDataWithResend();
  bool TrackPacketWithResend(GenTLBufferGEV_Socket* buffer, const GVSPHeaderInfo& header);
  void RunResendTimer();
  bool ProcessPacket(GenTLBufferGEV_Socket* buffer, const Packet& packet);
  size_t PayloadHeaderLength(const Packet& packet) const;
  bool HandlePayload(GenTLBufferGEV_Socket* buffer, const Packet& packet);
  bool AcceptPlaced(GenTLBufferGEV_Socket* buffer, const Packet& packet, uint64_t offset, uint64_t bytes);
  void Accepted(GenTLBufferGEV_Socket* buffer, const Packet& packet, uint64_t bytes);
  bool TakeResendCredit(uint64_t packets);
  void RequestDue(GenTLBufferGEV_Socket* buffer, bool quiet);
  // A request for `count` packets from `first` (gvsp_resend::kOpenEnded: to the block's end).
  void SendResend(GenTLBufferGEV_Socket* buffer, uint32_t first, uint32_t count);
  bool NewerBlockStarted(size_t index) const;
  uint32_t LastPacketId(const GenTLBufferGEV_Socket* buffer) const;
  bool Quiet() const;
  uint32_t Feature(uint64_t address) const;
  void Drop() { m_dropped.fetch_add(1); }

  std::unique_ptr<GigEVision::DatagramBatch> m_batch;
  size_t m_batchNext = 0;         // next datagram of the batch to hand out
  Clock::time_point m_now;        // when the current batch was read
  ResendSettings m_settings;
  Clock::time_point m_settingsRead;  // when m_settings were read
  int m_grantedReadBuffer = 0;    // bytes of the socket's read buffer
  uint32_t m_deviceAddress = 0;   // the only sender of stream packets, taken at each start
  bool m_senderChecked = false;   // the socket is connected to the device
  bool m_withResend = false;      // the receive loop of this start requests resends
  bool m_resendCapabilityNoted = false;  // resend on for a device without PACKETRESEND, logged
  uint64_t m_resendCredit = 0;    // in 1/kResendShare packets
  bool m_resentFlagged = false;   // the device marks resent packets (status 0x0100), seen this start
  uint64_t m_sequence = 0;        // packets of started blocks received since the start
  Clock::time_point m_lastPacketAt;  // when the last of them came
  std::vector<uint32_t> m_due;    // ids of one request round
  // The host fell behind the stream: the packets of this block go unread.
  bool m_skipping = false;
  uint64_t m_skippedBlock = 0;
  std::atomic<uint64_t> m_largestBuffer{0};  // of the buffers announced
  bool m_readBufferHintGiven = false;
  bool m_readBufferLossNoted = false;  // this start
  // The buffer whose payload packets the next read puts straight into their places, from the
  // packet after the highest id it accepted (from id 1 once its leader came); no packet of its
  // block has filled those yet.
  GenTLBufferGEV_Socket* m_placeTarget = nullptr;
  uint64_t m_placeNextId = 0;
  GenTLBufferGEV_Socket* m_batchTarget = nullptr;  // m_placeTarget when the batch was read
  unsigned m_leaderReads = 0;                      // reads of one datagram since the last one with places
  std::deque<GenTLBufferGEV_Socket*> m_inProgress;  // oldest first; engine thread only
  size_t m_inProgressLimit = 2;
  CQueue<AcquisitionEngineCommand> m_inputQueue;
  bool m_linkAggregation;
  uint32_t m_linkSpeedMbps;
  GenTLBufferGEV_Socket* m_current = nullptr;
  uint64_t m_lastReportedBlock = ~0ull;
  uint64_t m_lastStartedBlock = 0;  // 0: none since the start
  std::atomic<uint64_t> m_dropped{0};
};

}  // namespace zo
