// The GenTL buffer of a USB3 Vision stream: what a completed block (leader, payload transfers,
// final transfer 2, trailer) writes into it. The transfers themselves belong to the stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "buffer.h"
#include "support/string_utils.h"
#include "u3v_stream_protocol.h"

class GenTLBufferU3V : public zo::GenTLBuffer {
 public:
  enum THandleType { htLeader = 0, htPayload = 1, htFinalTransfer2 = 2, htTrailer = 3 };
  static std::string THandleTypeToString(int type);

  GenTLBufferU3V(void* memory, uint64_t size, void* userData, uint64_t timestampFrequency, zo::LogMsgWriter* logWriter,
                 uint16_t maxPacketSize);

  std::string GetTLType() const override { return "U3V"; }
  void ConvertChunkTag(uint8_t* /*tag*/) override {}
  uint64_t GetPixelFormatNamespace() const override { return PIXELFORMAT_NAMESPACE_PFNC_32BIT; }
  // Delivered bytes: the payload and the leader and trailer of its type.
  uint64_t GetTransferSize() const override { return sizeFilled + m_headerAllowance; }
  void ResetBufferInfo() override;
  bool IsLeaderExpected() const override { return true; }
  bool IsTrailerExpected() const override { return true; }

  // Called on the stream's wait thread, in this order, for one block; Begin resets the buffer.
  void BeginBlock(const u3v::StreamGeometry& geometry);
  // n transfers after the leader (final transfer 2 included when used).
  virtual void SetPayloadTransferCount(uint32_t n, bool /*final2Used*/) { packetsExpected = n; }
  void ProcessLeader(const uint8_t* data, size_t received);
  // Payload transfer index (final transfer 1 is index = transfer count) with the bytes that
  // arrived at its place in the buffer.
  void ProcessPayloadTransfer(uint32_t index, size_t received);
  // Final transfer 2 arrives in a scratch buffer and is copied behind the payload transfers.
  void ProcessFinalTransfer2(const uint8_t* data, size_t received);
  void ProcessTrailer(const uint8_t* data, size_t received);
  // Result flags for the result queue: incomplete when a transfer came short or the trailer
  // claimed more payload than arrived.
  uint32_t BlockResultFlags() const { return m_blockIncomplete ? zo::bsfIncomplete : 0u; }

  uint16_t U3VPayloadType() const { return m_u3vPayloadType; }
  uint64_t HeaderAllowance() const { return m_headerAllowance; }
  uint16_t MaxPacketSize() const { return m_maxPacketSize; }
  const u3v::StreamGeometry& Geometry() const { return m_geometry; }

  // Leader, final transfer 2 and trailer arrive in scratch buffers of the block's sizes.
  void ResizeScratch(uint32_t leader, uint32_t finalTransfer2, uint32_t trailer);
  std::vector<uint8_t>& LeaderScratch() { return m_leaderScratch; }
  std::vector<uint8_t>& FinalTransfer2Scratch() { return m_final2Scratch; }
  std::vector<uint8_t>& TrailerScratch() { return m_trailerScratch; }
  // Started when the wait for the buffer's transfers begins.
  zo::StopWatch& WaitWatch() { return m_waitWatch; }

 private:
  void NoteArrived(uint64_t offset, uint64_t expected, uint64_t received);

  zo::LogMsgWriter* m_log;
  uint16_t m_maxPacketSize;
  u3v::StreamGeometry m_geometry;
  uint16_t m_u3vPayloadType = 0;
  uint64_t m_headerAllowance = 0;
  // Bytes from the start of the buffer that arrived without a gap.
  uint64_t m_contiguous = 0;
  bool m_gap = false;
  bool m_blockIncomplete = false;
  std::vector<uint8_t> m_leaderScratch, m_final2Scratch, m_trailerScratch;
  zo::StopWatch m_waitWatch;
};
