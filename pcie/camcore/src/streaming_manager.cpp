// The "StreamingManager" in the register map: link registers, chunk defaults, payload size, the
// throughput limit and the microsequencer's start and stop with the acquisition commands.
#include <initializer_list>

#include "camcore/capabilities.h"
#include "camcore/chunk_framework.h"
#include "camcore/fpgauio.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sequencer_ctrl_manager.h"
#include "camcore/streaming_manager.h"
#include "camcore/sys_time_sync.h"
#include "camcore/video_stream.h"

namespace {

// Connects the register map to the streaming hardware. RegisterStreamingManager hooks in three
// functions: one fills the link registers and prepares the microsequencer, one reacts to register
// writes and acquisition commands, one recomputes the payload size. The bandwidth limit lives in
// g_limit; initialisation and writes to the limit registers set it, ApplyThroughputLimit hands it
// to the brake and StreamingGetMaxFp100s bounds the frame rate with it. The microsequencer has to
// be prepared before a start command arrives.
constexpr char kName[] = "StreamingManager";
constexpr uint32_t kLinkShare = 86, kLimitShare = 75;

constexpr uint32_t kRawImageSize = 0x1000444, kLinkUsable = 0x1000440, kPayloadSize = 0x100047C,
                   kPageSize = 0x1000480, kLinkSpeed = 0x1000550, kLinkCount = 0x1000554, kLaneRate = 0x1000558,
                   kPacketSize = 0x100055C, kBayer = 0x1000294;
constexpr uint32_t kWidth = 0x1010020, kHeight = 0x1010024, kPixelFormat = 0x10100DC, kBayerPattern = 0x10100E4;
constexpr uint32_t kFrameRateEnable = 0x10201B8, kLimitMode = 0x10206B4, kLimit = 0x10206B8, kTimeSync = 0x10206BC,
                   kTimeSyncPush = 0x10206C0;
constexpr uint32_t kSequencerMode = 0x1060000;
constexpr uint32_t kChunkModeActive = 0x1120000, kChunkImageEnable = 0x1120004;

uint64_t g_limit = 1600000000;

bool Touches(uint32_t address, uint64_t length, uint32_t reg, uint32_t bytes = 4) {
  // Overlap of two half-open ranges: 8 bytes written at 0x10206B4 reach kLimit at 0x10206B8 but
  // not kTimeSync at 0x10206BC. The 64-bit length keeps address + length from wrapping.
  return address < reg + bytes && reg < address + length;
}
void SetBits(uint32_t group, std::initializer_list<uint32_t> bits) {
  for (uint32_t bit : bits) CAPS_SetBits(&g_capabilityStore, group, &bit, 1);
}

uint32_t FrameBytes(uint32_t width, uint32_t height) {
  const uint32_t s = GetImagePayloadSize(width, height, ReadField32(kPixelFormat), 1);
  // Whole 4096-byte pages plus the trailer: 1920 x 1080 at 8 bits is 2073600 bytes, which takes
  // 507 pages or 2076672 bytes.
  const uint32_t f = (s + 4095) / 4096 * 4096 + kTrailerBytes;
  WriteField32(kPayloadSize, f);
  WriteField32(kRawImageSize, f);
  WriteField32(kPageSize, 4096);
  return f;
}

void ApplyThroughputLimit() {
  StreamAdjustableBrake* brake = stream_adjustable_brake_open("/dev/stream_adjustable_brake_0");
  if (brake == nullptr) return;
  // Dividing by 86 % undoes the share taken for usable bandwidth: a g_limit of 1720000000 asks the
  // brake for 2000000000. Sequencer mode 1 switches the brake off whatever the limit registers
  // say.
  if ((ReadField32(kFrameRateEnable) != 0 || ReadField32(kLimitMode) != 0) && ReadField32(kSequencerMode) != 1)
    stream_adjustable_brake_set_bandwidth_in_mb_per_second(brake, g_limit * 100 / kLimitShare, read_maxpayloadsize(), 32);
  else
    IoWrite32(brake->head.base, 0, 0);
}

// S of the current frame: 0 when chunk mode sends only the chunks.
uint32_t StreamedPayload(uint32_t width, uint32_t lines, bool* chunkFlag) {
  const bool chunkMode = ReadField32(kChunkModeActive) != 0;
  if (chunkMode && ReadField32(kChunkImageEnable) == 0) {
    // The pointer may be null, as StreamingChannelAbortBlockScan needs only the size.
    if (chunkFlag) *chunkFlag = true;
    return 0;
  }
  if (chunkFlag) *chunkFlag = chunkMode;
  return GetImagePayloadSize(width, lines, ReadField32(kPixelFormat), 1);
}

// The stream's packing and de-Bayer from the registers, and the microsequencer's packet for the frame;
// its user data goes to the controller now (a start) or with the next frame (a change while running).
int ProgramStreamFormat(bool sendNow) {
  const int result = setVideoStreamFormat(0, ReadField32(kPixelFormat));
  setVideoStreamDeBayer(ReadField32(kWidth), ReadField32(kHeight), static_cast<int>(ReadField32(kBayer)),
                        static_cast<int>(ReadField32(kBayerPattern)));
  ControlChunk* element = nullptr;
  // The guard is declared in the if statement, so it lives until the end of both branches and
  // covers filling the block as well as the update request. If the element is not found, the
  // packet is left out and the result does not show it.
  if (const SensorCtrlUserDataGuard guard;
      SensorCtrlGetUserDataElement(g_UserDataElementIndexMicroSequencer, &element) == 0) {
    StreamingChannelSetDynVarPacket(ReadField32(kWidth), ReadField32(kHeight), 0, element->data);
    if (sendNow)
      SensorCtrlUpdateUserDataElements();
    else
      SensorCtrlSetUpdateUserDataNecessary(1);
  }
  return result;
}

}  // namespace

int StreamingManagerInitialize() {
  for (uint32_t segment : {COMMONREADONLYSEGMENT_OFFSET, IFC_RW_SEGMENT_OFFSET, CHD_RW_SEGMENT_OFFSET, SEQC_RW_SEGMENT_OFFSET})
    if (DM_GetSegmentAddress(segment) == nullptr) return -1;
  DM_GetSegmentOrDie(__func__, __LINE__, "IFC_RW_SEGMENT_OFFSET", IFC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "AC_RW_SEGMENT_OFFSET", AC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "CHD_RW_SEGMENT_OFFSET", CHD_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "SEQC_RW_SEGMENT_OFFSET", SEQC_RW_SEGMENT_OFFSET);
  SetBits(108, {38, 39, 40, 41, 42, 43, 44, 45});
  SetBits(120, {0, 1});
  const uint64_t bandwidth = read_bandwidth();
  WriteField32(kLinkSpeed, static_cast<uint32_t>(bandwidth));
  WriteField32(kLinkCount, read_link_width());
  WriteField32(kLaneRate, read_bus_speed());
  // Divided first, then multiplied: 2000000000 gives 1720000000 usable here and a default limit of
  // 1500000000 below.
  WriteField32(kLinkUsable, static_cast<uint32_t>(bandwidth / 100 * kLinkShare));
  WriteField32(kLimitMode, 1);
  g_limit = bandwidth / 100 * kLimitShare;
  WriteField32(kLimit, static_cast<uint32_t>(g_limit));
  ChunkRegistersInit();
  ChunkSetCommonImplBits();
  WriteField32(kPacketSize, read_maxpayloadsize());
  return StreamingManagerMSeq_Prepare(4096, read_maxpayloadsize()) == 0 ? 0 : -1;
}

int StreamingManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext* context) {
  (void)context;
  if (reason == UPDATE_REASON_ACQUISITION_COMMAND) {
    if (address == 1) {
      // With this reason, address carries the command: 1 for start, 0 for stop. Format and packet
      // values are programmed before the start, so that the sequencer does not begin with those of
      // an earlier run.
      const int result = ProgramStreamFormat(true);
      StreamingManagerMSeq_Start();
      return result;
    }
    // A stop that times out is logged if debug bit 0 is set; the command returns 0 all the same.
    if (address == 0 && StreamingManagerMSeq_Stop(1000) != 0 && (g_dbgMask & 0x1))
      dbgOutput("%s[%d]\tERROR: Couldn't stop the microsequencer .... OUCH!!!!\n\n", __func__, __LINE__);
    return 0;
  }
  if (reason != UPDATE_REASON_REGISTER_WRITE) return 0;
  // A new PixelFormat takes effect at once: the host computes the frame size from it, so a running
  // acquisition must not go on sending the old packing until its next start.
  if (Touches(address, length, kPixelFormat)) ProgramStreamFormat(false);
  if (Touches(address, length, kLimit) || Touches(address, length, kLimitMode) ||
      Touches(address, length, kFrameRateEnable)) {
    const uint64_t speed = ReadField32(kLinkSpeed), limit = ReadField32(kLimit);
    // In mode 1 the smaller of link speed and limit counts; otherwise the usable 86 %, which
    // ApplyThroughputLimit turns back into roughly the full link rate.
    g_limit = ReadField32(kLimitMode) == 1 ? (speed < limit ? speed : limit) : kLinkShare * (read_bandwidth() / 100);
    ApplyThroughputLimit();
  }
  // Periodic synchronisation is on at value 0 and off otherwise. It is switched before the push is
  // looked at, so one write of mode 2 and a time stops the periodic steps first.
  if (Touches(address, length, kTimeSync)) SysTimeSyncEnable(ReadField32(kTimeSync) == 0);
  if (Touches(address, length, kTimeSyncPush, 8) && ReadField32(kTimeSync) == 2)
    SysTimeSync_adjustTimer(uint64_t{ReadField32(kTimeSyncPush + 4)} << 32 | ReadField32(kTimeSyncPush));
  return 0;
}

int RegisterStreamingManager() {
  DM_RegisterInitializeFunction(kName, StreamingManagerInitialize);
  DM_RegisterUpdateFunction(kName, StreamingManagerUpdate);
  DM_SetPayloadSizeStep(StreamingSetPayloadSize);
  return 0;
}

int UnregisterStreamingManager() {
  DM_SetPayloadSizeStep(nullptr);
  // Both results are taken before they are compared, so a failure of the first does not keep the
  // second from being tried.
  const int initialize = DM_UnregisterInitializeFunction(kName);
  const int update = DM_UnregisterUpdateFunction(kName);
  return initialize == 0 && update == 0 ? 0 : -1;
}

int StreamingSetPayloadSize() {
  if (DM_GetSegmentAddress(COMMONREADONLYSEGMENT_OFFSET) == nullptr || DM_GetSegmentAddress(IFC_RW_SEGMENT_OFFSET) == nullptr)
    return -1;
  uint32_t width = 0, height = 0;
  // The size registers follow the biggest dimensions, while StreamingChannelSetDynVarPacket works
  // with the width and height it is given.
  SEQM_CalculateBiggestDimensions(&width, &height);
  FrameBytes(width, height);
  ApplyThroughputLimit();
  return 0;
}

uint32_t StreamingGetMaxFp100s() {
  const uint32_t m = read_maxpayloadsize();
  WriteField32(kPacketSize, m);
  const uint64_t bandwidth = read_bandwidth();
  WriteField32(kLinkUsable, static_cast<uint32_t>(bandwidth / 100 * kLinkShare));
  // Without the segment there is no frame size to divide by, so the largest signed 32-bit value
  // stands for no limit.
  if (DM_GetSegmentAddress(IFC_RW_SEGMENT_OFFSET) == nullptr) return 0x7FFFFFFF;
  uint32_t width = 0, height = 0;
  SEQM_CalculateBiggestDimensions(&width, &height);
  const uint32_t f = FrameBytes(width, height);
  ApplyThroughputLimit();
  return StreamingMaxFp100s(f, m, bandwidth, g_limit);
}
uint32_t GvspGetMaxFp100s() { return StreamingGetMaxFp100s(); }

int StreamingChannelGetMicroSequencerStatus() { return 0; }

void StreamingChannelSetDynVarPacket(uint32_t width, uint32_t height, uint32_t, uint8_t* block) {
  DM_GetSegmentOrDie(__func__, __LINE__, "IFC_RW_SEGMENT_OFFSET", IFC_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "CHD_RW_SEGMENT_OFFSET", CHD_RW_SEGMENT_OFFSET);
  bool chunkFlag = false;
  // Must come before the format call, which takes the chunkFlag filled in here. With a null block
  // just the format is updated.
  const uint32_t s = StreamedPayload(width, height, &chunkFlag);
  StreamingSetStreamFormat(ReadField32(kPixelFormat), chunkFlag, ReadField32(kChunkModeActive) != 0);
  if (block) StreamingFillDynVarBlock(s, block);
}

int StreamingChannelAbortBlockScan(uint32_t lines) {
  if (DM_GetSegmentAddress(IFC_RW_SEGMENT_OFFSET) == nullptr || DM_GetSegmentAddress(CHD_RW_SEGMENT_OFFSET) == nullptr)
    return 0;
  // The given line count replaces the height: width 1920 at 8 bits and 100 lines make 192000
  // bytes.
  StreamingProgramShortFrame(StreamedPayload(ReadField32(kWidth), lines, nullptr));
  return 0;
}
int StreamingManagerMSeqForceSizeInTrailer(uint32_t lines) { return StreamingChannelAbortBlockScan(lines); }
int StreamingChannelSetYTrailerSize(uint32_t lines) { return StreamingChannelAbortBlockScan(lines); }
