// Buffers: memory, delivery information, chunk parsing, parts and the buffer port.
#include "buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "info_names.h"

namespace zo {

namespace Regs = GenTL::Registers::Buffer;

namespace {

// Builds the message from up to two %s places. A format with a single %s simply leaves the second
// argument unused, which is why b may be omitted. Being noreturn, it lets the callers go on
// without a return after it.
[[noreturn]] void notAvailable(const char* format, const std::string& a, const std::string& b = std::string()) {
  throw ETLResourceOrDataNotAvailable(FormatString(format, a.c_str(), b.c_str()));
}

// A power of two has one bit set, and subtracting 1 flips that bit and those below: 16 & 15 is 0,
// 24 & 23 is 16. Zero would pass the bit test too and is excluded first.
bool isPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::string bufferCommandName(int32_t command) { return GenTL::BufferInfoCmdToString(command); }

}  // namespace

// Wraps the caller's memory if a pointer is given, otherwise allocates its own. In the first case
// m_ownMemory stays empty, the caller keeps ownership and the alignment is merely stored, not
// checked.
GenTLBuffer::GenTLBuffer(void* memory, uint64_t size, void* userData, uint64_t timestampFrequency,
                         LogMsgWriter* logWriter, uint64_t alignment)
    : TransportLayerLibInternalPort(mtBuffer, GenTL::hkBuffer),
      sizeFilled(size),
      m_size(size),
      m_userData(userData),
      m_alignment(alignment),
      m_timestampFrequency(timestampFrequency),
      m_logWriter(logWriter) {
  if (memory) {
    m_base = static_cast<uint8_t*>(memory);
  } else {
    // The rounding below masks off low bits, which works for powers of two only. Checking first
    // also keeps an alignment of 0 from reaching the size calculation.
    if (!isPowerOfTwo(alignment)) throw std::invalid_argument("align: Invalid alignment");
    // The extra alignment - 1 bytes are the most the start can move, so size bytes remain after
    // rounding. The memory is not cleared.
    m_ownMemory.reset(new uint8_t[size + alignment - 1]);
    const uintptr_t raw = reinterpret_cast<uintptr_t>(m_ownMemory.get());
    // Rounds up to the next multiple of the alignment: with 16, an address ending in 0x1009
    // becomes 0x1018 and after masking 0x1010. m_base may therefore differ from the allocated
    // pointer, which m_ownMemory has to keep for the release.
    m_base = reinterpret_cast<uint8_t*>((raw + alignment - 1) & ~uintptr_t(alignment - 1));
  }
  // Publishes the sizes and the user pointer in the port's register set. The values are copies
  // made here, so code that changes these members later would have to update the registers as
  // well.
  Registers().SetU64(Regs::BufferUserData_InqLength, m_userDataLength);
  Registers().SetU64(Regs::BufferData_InqLength, m_size);
  Registers().SetU64(Regs::BufferUserData_CtrlValue, reinterpret_cast<uintptr_t>(m_userData));
}

GenTLBuffer::~GenTLBuffer() = default;

// Uses the object's address, so two buffers that exist at the same time have different IDs. The
// address can be reused once a buffer is destroyed, so do not keep the ID beyond that.
std::string GenTLBuffer::GetPortID() const { return "Buffer_" + GenTL::PtrText(this); }

// The port's address space has two areas: a window of 2 GiB from BufferDataBaseAddress maps to the
// buffer memory, and the remaining addresses go to the register code of the base class.
void GenTLBuffer::Read(uint64_t address, void* buffer, uint64_t* size) {
  if (address >= Regs::BufferDataBaseAddress && address <= Regs::BufferDataBaseAddress + 0x7FFFFFFFull) {
    const uint64_t offset = address - Regs::BufferDataBaseAddress;
    // An offset equal to m_size is already outside, even for a read of 0 bytes. The check must
    // come before the subtraction m_size - offset below, which would wrap for a larger offset.
    if (offset >= m_size) {
      *size = 0;
      throw ETLInvalidAddress(FormatString("Invalid address(0x%llx) for this port", static_cast<unsigned long long>(address)));
    }
    const uint64_t requested = *size;
    const uint64_t count = std::min(m_size - offset, requested);
    if (count) std::memcpy(buffer, m_base + offset, count);
    // A read across the end delivers what exists and still reports an error. With 100 bytes of
    // memory, a read of 20 at offset 90 copies 10 bytes, sets *size to 10 and throws. Callers can
    // use those bytes despite the exception.
    if (count < requested) {
      *size = count;
      throw ETLInvalidAddress(FormatString("Too much data requested (wanted: %lld, possible at address 0x%llx: %lld)",
                                           static_cast<long long>(requested), static_cast<unsigned long long>(address),
                                           static_cast<long long>(count)));
    }
    return;
  }
  TransportLayerLibInternalPort::Read(address, buffer, size);
}

void GenTLBuffer::Write(uint64_t address, const void* buffer, uint64_t* size) {
  // BufferData is declared read-write: writes inside the memory are stored, a write that crosses
  // its end is refused before any byte is stored. The registers below are read-only.
  if (address >= Regs::BufferDataBaseAddress && address <= Regs::BufferDataBaseAddress + 0x7FFFFFFFull) {
    const uint64_t offset = address - Regs::BufferDataBaseAddress;
    if (offset >= m_size)
      throw ETLInvalidAddress(FormatString("Invalid address(0x%llx) for this port", static_cast<unsigned long long>(address)));
    const uint64_t requested = *size;
    // Compares with the remaining room instead of adding offset and requested, so a huge size
    // cannot overflow the test. offset is below m_size here, so the subtraction cannot wrap.
    if (requested > m_size - offset) {
      *size = 0;
      throw ETLInvalidAddress(FormatString("attempt to write too much data (attempted: %lld, possible at address 0x%llx: %lld",
                                           static_cast<long long>(requested), static_cast<unsigned long long>(address),
                                           static_cast<long long>(m_size - offset)));
    }
    if (requested) std::memcpy(m_base + offset, buffer, requested);
    return;
  }
  WriteRegisters(address, buffer, size);
}

// Keeps sizeFilled within the memory, because consumers use it as the number of bytes they may
// read. A larger value is cut to m_size and logged if a log writer exists; it is not treated as an
// error.
void GenTLBuffer::SetSizeFilled(uint64_t bytes) {
  if (bytes > m_size) {
    if (m_logWriter) {
      m_logWriter->writeError(
          "%s(%d): The buffer size filled(%llu) seems to be larger than the actual buffer size(%lld). Clipping to the "
          "actual buffer size.\n",
          "zo::GenTLBuffer::SetSizeFilled", __LINE__, static_cast<unsigned long long>(bytes),
          static_cast<long long>(m_size));
    }
    bytes = m_size;
  }
  sizeFilled = bytes;
}

void GenTLBuffer::SetImageGeometry(uint64_t x, uint64_t y, uint64_t w, uint64_t h) {
  xOffset = x;
  yOffset = y;
  width = w;
  height = h;
}

// Sets or clears the mask bits in one atomic step, so changes by other threads to other bits are
// not lost. Returns whether any of the mask bits was set before: with flags 01 and mask 11 the
// result is true. With a single-bit mask the caller can tell whether this call made the change.
bool GenTLBuffer::ModifyFlags(bool set, uint32_t mask) {
  const uint32_t before = set ? stateFlags.fetch_or(mask) : stateFlags.fetch_and(~mask);
  return (before & mask) != 0;
}

// Counts uses of the buffer that are still open; the matching call is ReleaseOutstanding. At the
// largest 32-bit value it refuses instead of wrapping to 0, which would make a used buffer look
// free.
bool GenTLBuffer::AddOutstanding() {
  std::lock_guard<std::mutex> guard(m_bufferLock);
  if (m_outstanding == 0xFFFFFFFFu) return false;
  ++m_outstanding;
  return true;
}

// A false result means that there was nothing to release. The counter stays at 0 in that case
// instead of wrapping to a huge value.
bool GenTLBuffer::ReleaseOutstanding() {
  std::lock_guard<std::mutex> guard(m_bufferLock);
  if (m_outstanding == 0) return false;
  --m_outstanding;
  return true;
}

// A snapshot: the count can change as soon as the lock is released, so a decision based on it
// needs protection by the caller.
uint32_t GenTLBuffer::Outstanding() const {
  std::lock_guard<std::mutex> guard(m_bufferLock);
  return m_outstanding;
}

// Forgets the previous delivery before the buffer is used again. Memory, size, user pointer and
// the outstanding counter stay, and so do payloadType, packetsExpected and pixelEndianness, which
// are not touched here.
void GenTLBuffer::ResetBufferInfo() {
  parts.clear();
  // An empty list also tells GetChunkData to parse again, so the chunks of an earlier image cannot
  // be returned for a new one.
  m_chunks.clear();
  xOffset = yOffset = width = height = 0;
  frameID = 0;
  sizeFilled = 0;
  dataSize = 0;
  packetsRecovered = resendRequests = 0;
  xPadding = yPadding = 0;
  packetPayloadSize = 0;
  chunkPayloadSize = 0;
  chunkLayoutID = 0;
  timestamp = 0;
  // Clears all flags at once, including the queued flag. From here on CheckAvailable refuses the
  // values that describe a delivery until a flag is set again.
  stateFlags.store(0);
  packetsReceived = 0;
  pixelFormat = 0x01080001;
}

// ---------------------------------------------------------------------------------------------
void GenTLBuffer::ParseChunks() {
  // Each failure path leaves the list empty, so a caller never sees part of a chunk list.
  m_chunks.clear();
  if (chunkPayloadSize == 0) throw ETLParsingChunkData("Parsing of the chunks in the buffer failed(chunk payload size == 0)");
  if (m_size < 8) {
    throw ETLParsingChunkData(FormatString(
        "Parsing of the chunks in the buffer failed(buffer to small to hold even a single chunk tag(%lld bytes))",
        static_cast<long long>(m_size)));
  }
  // The first tag is read at chunkPayloadSize - 8. That lies inside the memory only if the
  // reported payload is not larger than the buffer.
  if (m_size < chunkPayloadSize) {
    throw ETLParsingChunkData(FormatString(
        "Parsing of the chunks in the buffer failed(buffer to small(%lld bytes) to hold the reported chunk payload "
        "size(%llu bytes)",
        static_cast<long long>(m_size), static_cast<unsigned long long>(chunkPayloadSize)));
  }
  // Positions are 64-bit offsets from the base; a device-given length can never move the position
  // before the start of the buffer.
  uint64_t position = chunkPayloadSize;
  // Walks backwards, since a tag stands behind its data. With a payload of 100, a tag of length 20
  // gives offset 72; the next tag, at 64, with length 64 gives offset 0 and ends the walk. The
  // list thus starts with the last chunk in memory. An empty chunk still moves by 8 bytes, so the
  // loop comes to an end.
  while (position >= 8) {
    uint8_t* tag = m_base + position - 8;
    // Works on the tag in the buffer itself and has to run before the id and the length are read
    // from it.
    ConvertChunkTag(tag);
    uint32_t id = 0, length = 0;
    // Copied byte by byte because the tag can start at any address; a direct 32-bit access might
    // be misaligned.
    std::memcpy(&id, tag, 4);
    std::memcpy(&length, tag + 4, 4);
    // Widened before adding: a length of 0xFFFFFFFF gives 4294967303, whereas a 32-bit sum would
    // wrap to 7 and pass the check below.
    const uint64_t step = uint64_t(length) + 8;
    if (position < step) {
      const size_t found = m_chunks.size();
      m_chunks.clear();
      throw ETLParsingChunkData(FormatString(
          "Parsing of the chunks in the buffer failed(would need to jump before the start of the payload buffer for "
          "the next chunk %u)",
          static_cast<unsigned>(found)));
    }
    SINGLE_CHUNK_DATA entry{};
    entry.ChunkID = id;
    entry.ChunkOffset = static_cast<ptrdiff_t>(position - step);
    entry.ChunkLength = length;
    m_chunks.push_back(entry);
    position -= step;
    // The one successful exit: the chunks must fill the payload exactly down to its first byte.
    if (position == 0) return;
  }
  // Reached when 1 to 7 bytes are left, too few for a tag, or when the payload was that small from
  // the start. Example: payload 30 and a tag of length 18 leave 30 - 26 = 4 bytes, so the chunk
  // already found is dropped.
  const size_t found = m_chunks.size();
  m_chunks.clear();
  throw ETLParsingChunkData(FormatString(
      "Parsing of the chunks in the buffer failed(would need to jump before the start of the payload buffer for chunk "
      "%u)",
      static_cast<unsigned>(found)));
}

// Returns the chunk list or, with entries NULL, just its length. The distinct exceptions let a
// caller separate a buffer without chunks from one whose chunks cannot be parsed.
void GenTLBuffer::GetChunkData(SINGLE_CHUNK_DATA* entries, size_t* count) {
  if (!count) throw ETLInvalidParameter("Invalid piNumChunks parameter(NULL)");
  if (chunkPayloadSize == 0) throw ETLNoData("This buffer does not contain chunk data");
  // Parses on the first request and then reuses the list. After a successful parse, repeated calls
  // do not run ConvertChunkTag over the same tags again.
  if (m_chunks.empty()) ParseChunks();
  const size_t n = m_chunks.size();
  // Saved before *count is overwritten with the real number. With 3 chunks and room for 2, the
  // caller finds 3 in *count, nothing is copied and the call fails.
  const size_t given = *count;
  *count = n;
  if (!entries) return;
  if (given < n) {
    throw ETLBufferTooSmall(FormatString(
        "Not enough memory(%d chunk entries in this buffer, but only %d chunk structures to copy data into)",
        static_cast<int>(n), static_cast<int>(given)));
  }
  std::copy(m_chunks.begin(), m_chunks.end(), entries);
}

// ---------------------------------------------------------------------------------------------
INFO_DATATYPE GenTLBuffer::GetInfoType(int32_t command) {
  // Depends on the command alone, not on the state of the buffer, so a type can be given even when
  // the value is not available. Its cases must match those in GetInfo.
  switch (command) {
    case BUFFER_INFO_BASE:
    case BUFFER_INFO_USER_PTR:
      return INFO_DATATYPE_PTR;
    case BUFFER_INFO_SIZE:
    case BUFFER_INFO_SIZE_FILLED:
    case BUFFER_INFO_WIDTH:
    case BUFFER_INFO_HEIGHT:
    case BUFFER_INFO_XOFFSET:
    case BUFFER_INFO_YOFFSET:
    case BUFFER_INFO_XPADDING:
    case BUFFER_INFO_YPADDING:
    case BUFFER_INFO_IMAGEOFFSET:
    case BUFFER_INFO_PAYLOADTYPE:
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
    case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
    case BUFFER_INFO_DATA_SIZE:
      return INFO_DATATYPE_SIZET;
    case BUFFER_INFO_TIMESTAMP:
    case BUFFER_INFO_FRAMEID:
    case BUFFER_INFO_PIXELFORMAT:
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
    case BUFFER_INFO_CHUNKLAYOUTID:
    case BUFFER_INFO_TIMESTAMP_NS:
    case BUFFER_INFO_NUM_PACKETS_MISSING:
    case BUFFER_INFO_NUM_PACKETS_RECOVERED:
    case BUFFER_INFO_NUM_RETRANSMITS_ISSUED:
      return INFO_DATATYPE_UINT64;
    case BUFFER_INFO_NEW_DATA:
    case BUFFER_INFO_IS_QUEUED:
    case BUFFER_INFO_IS_ACQUIRING:
    case BUFFER_INFO_IS_INCOMPLETE:
    case BUFFER_INFO_IMAGEPRESENT:
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
    case BUFFER_INFO_CONTAINS_CHUNKDATA:
    case BUFFER_INFO_IS_COMPOSITE:
    case BUFFER_INFO_IS_CORRUPT:
      return INFO_DATATYPE_BOOL8;
    case BUFFER_INFO_TLTYPE:
    case BUFFER_INFO_FILENAME:
      return INFO_DATATYPE_STRING;
    case BUFFER_INFO_PIXEL_ENDIANNESS:
      return INFO_DATATYPE_INT32;
    case BUFFER_INFO_FULL:
      return INFO_DATATYPE_BUFFER;
    default:
      throw ETLInvalidParameter(FormatString("Invalid or unsupported iInfoCmd parameter(%d) in data type section", command));
  }
}

// Refuses values that describe a delivery while no flag is set, as after ResetBufferInfo. Address,
// size, user pointer, queue state and packet counters are not in the list and can be asked at any
// time. The range test relies on the numeric order of the command ids.
void GenTLBuffer::CheckAvailable(int32_t command) const {
  const bool needsState = command == BUFFER_INFO_TIMESTAMP || command == BUFFER_INFO_NEW_DATA ||
                          command == BUFFER_INFO_IS_INCOMPLETE ||
                          (command >= BUFFER_INFO_WIDTH && command <= BUFFER_INFO_TIMESTAMP_NS) ||
                          command == BUFFER_INFO_CONTAINS_CHUNKDATA;
  // Any flag is enough; the test is not limited to bsfNewData.
  if (needsState && stateFlags.load() == 0)
    notAvailable("Information '%s' is currently not available for this buffer", bufferCommandName(command));
}

void GenTLBuffer::GetInfo(int32_t command, void* buffer, size_t* size) {
  if (command != BUFFER_INFO_FULL) CheckAvailable(command);
  // One snapshot for the whole call, so the availability test in a lambda and the value returned
  // see the same flags even if another thread changes them meanwhile.
  const uint32_t flags = stateFlags.load();
  // Guards the values that make sense for an image only. Without it, the zeros left by a reset
  // would look like real geometry.
  auto needImage = [&]() {
    if (!(flags & bsfImagePresent))
      notAvailable("'%s' is not available for this buffer(payload type: %s)", bufferCommandName(command),
                   GenTL::PayloadTypeToString(static_cast<int32_t>(payloadType)));
  };
  // Guards values tied to certain payload types and names the actual type in the message.
  auto needPayload = [&](std::initializer_list<uint32_t> types) {
    if (std::find(types.begin(), types.end(), payloadType) == types.end())
      notAvailable("'%s' is not available for this buffer(payload type: %s)", bufferCommandName(command),
                   GenTL::PayloadTypeToString(static_cast<int32_t>(payloadType)));
  };
  switch (command) {
    case BUFFER_INFO_BASE:
      return GenTL::copyPtrToBuffer(m_base, buffer, size);
    case BUFFER_INFO_SIZE:
      return GenTL::copyUInt64ToBuffer(m_size, buffer, size);
    case BUFFER_INFO_USER_PTR:
      return GenTL::copyPtrToBuffer(m_userData, buffer, size);
    case BUFFER_INFO_TIMESTAMP:
      return GenTL::copyUInt64ToBuffer(timestamp, buffer, size);
    case BUFFER_INFO_NEW_DATA:
      return GenTL::copyBool8ToBuffer(flags & bsfNewData, buffer, size);
    case BUFFER_INFO_IS_QUEUED:
      return GenTL::copyBool8ToBuffer(flags & bsfQueued, buffer, size);
    case BUFFER_INFO_IS_ACQUIRING:
      return GenTL::copyBool8ToBuffer(flags & bsfAcquiring, buffer, size);
    case BUFFER_INFO_IS_INCOMPLETE:
      return GenTL::copyBool8ToBuffer(flags & bsfIncomplete, buffer, size);
    case BUFFER_INFO_TLTYPE:
      return GenTL::copyStringToBuffer(GetTLType(), buffer, size);
    case BUFFER_INFO_SIZE_FILLED:
      return GenTL::copyUInt64ToBuffer(sizeFilled, buffer, size);
    case BUFFER_INFO_WIDTH:
      needImage();
      return GenTL::copyUInt64ToBuffer(width, buffer, size);
    case BUFFER_INFO_HEIGHT:
      needImage();
      return GenTL::copyUInt64ToBuffer(height, buffer, size);
    case BUFFER_INFO_XOFFSET:
      needImage();
      return GenTL::copyUInt64ToBuffer(xOffset, buffer, size);
    case BUFFER_INFO_YOFFSET:
      needImage();
      return GenTL::copyUInt64ToBuffer(yOffset, buffer, size);
    case BUFFER_INFO_XPADDING:
      needImage();
      return GenTL::copyUInt64ToBuffer(xPadding, buffer, size);
    case BUFFER_INFO_YPADDING:
      needImage();
      return GenTL::copyUInt64ToBuffer(yPadding, buffer, size);
    case BUFFER_INFO_FRAMEID:
      return GenTL::copyUInt64ToBuffer(frameID, buffer, size);
    case BUFFER_INFO_IMAGEPRESENT:
      // Asked for another payload type, this fails instead of answering false, so a caller has to
      // expect an error and not just yes or no.
      needPayload({PAYLOAD_TYPE_IMAGE, PAYLOAD_TYPE_CHUNK_DATA, PAYLOAD_TYPE_CHUNK_ONLY});
      return GenTL::copyBool8ToBuffer(flags & bsfImagePresent, buffer, size);
    case BUFFER_INFO_IMAGEOFFSET:
      // The image starts at the buffer base, hence the constant 0 below; the flag test keeps that
      // 0 from being taken for an answer when there is no image.
      if (!(flags & bsfImagePresent))
        notAvailable("BUFFER_INFO_IMAGEOFFSET not available for this buffer(payload type: %s)",
                     GenTL::PayloadTypeToString(static_cast<int32_t>(payloadType)));
      return GenTL::copyUInt64ToBuffer(0, buffer, size);
    case BUFFER_INFO_PAYLOADTYPE:
      return GenTL::copyUInt64ToBuffer(payloadType, buffer, size);
    case BUFFER_INFO_PIXELFORMAT:
      needImage();
      return GenTL::copyUInt64ToBuffer(pixelFormat, buffer, size);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
      return GenTL::copyUInt64ToBuffer(GetPixelFormatNamespace(), buffer, size);
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
      needImage();
      return GenTL::copyUInt64ToBuffer(height, buffer, size);
    case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
      needPayload({PAYLOAD_TYPE_CHUNK_DATA, PAYLOAD_TYPE_CHUNK_ONLY});
      return GenTL::copyUInt64ToBuffer(chunkPayloadSize, buffer, size);
    case BUFFER_INFO_CHUNKLAYOUTID:
      needPayload({PAYLOAD_TYPE_CHUNK_DATA, PAYLOAD_TYPE_CHUNK_ONLY});
      return GenTL::copyUInt64ToBuffer(chunkLayoutID, buffer, size);
    case BUFFER_INFO_FILENAME:
      throw ETLNotImplemented(FormatString("'%s' not implemented", bufferCommandName(command).c_str()));
    case BUFFER_INFO_PIXEL_ENDIANNESS:
      return GenTL::copyInt32ToBuffer(static_cast<int32_t>(pixelEndianness), buffer, size);
    case BUFFER_INFO_DATA_SIZE:
      return GenTL::copyUInt64ToBuffer(dataSize, buffer, size);
    // Ticks divided by ticks per nanosecond: at 125000000 Hz the divisor is 0.125, so 1000 ticks
    // give 8000 ns. The calculation uses double, and the cast drops any fraction.
    case BUFFER_INFO_TIMESTAMP_NS:
      // A frequency of 0 has no conversion: reported instead of divided by.
      if (m_timestampFrequency == 0)
        notAvailable("'%s' is not available for this buffer(timestamp frequency: %s)", bufferCommandName(command), "0");
      return GenTL::copyUInt64ToBuffer(
          static_cast<uint64_t>(static_cast<double>(timestamp) / (static_cast<double>(m_timestampFrequency) / 1e9)),
          buffer, size);
    case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
      return GenTL::copyBool8ToBuffer(flags & bsfDataLargerThanBuffer, buffer, size);
    case BUFFER_INFO_CONTAINS_CHUNKDATA:
      // Derived from the chunk payload size, not from the payload type, so a multi-part buffer
      // with chunks also answers true.
      return GenTL::copyBool8ToBuffer(chunkPayloadSize != 0, buffer, size);
    case BUFFER_INFO_IS_COMPOSITE:
      throw ETLNotImplemented("GetSegmentDataSize currently is not supported");
    // Skips the guards used for single values and copies the record as it stands, so it also works
    // right after a reset. The reader has to judge the fields by the flags inside the record.
    case BUFFER_INFO_FULL: {
      BufferInfoFull record{};
      FillFullInfo(record);
      return GenTL::copyBytesToBuffer(&record, sizeof(record), buffer, size);
    }
    // Compares before subtracting: 100 expected and 97 received give 3, but 101 received give 0
    // and not the huge number that a negative difference would become as an unsigned value.
    case BUFFER_INFO_NUM_PACKETS_MISSING:
      return GenTL::copyUInt64ToBuffer(packetsReceived >= packetsExpected ? 0 : packetsExpected - packetsReceived,
                                       buffer, size);
    case BUFFER_INFO_NUM_PACKETS_RECOVERED:
      return GenTL::copyUInt64ToBuffer(packetsRecovered, buffer, size);
    case BUFFER_INFO_NUM_RETRANSMITS_ISSUED:
      return GenTL::copyUInt64ToBuffer(resendRequests, buffer, size);
    case BUFFER_INFO_IS_CORRUPT:
      return GenTL::copyBool8ToBuffer(flags & bsfCorrupt, buffer, size);
    default:
      throw ETLInvalidParameter(FormatString("Invalid or unsupported iInfoCmd parameter(%d) in value section", command));
  }
}

// The type is written before the value is fetched, so it is set even if GetInfo then throws. An
// unknown command already fails in GetInfoType, before the value code runs.
void GenTLBuffer::QueryInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  GenTL::checkInfoPointers(type, size);
  *type = GetInfoType(command);
  GetInfo(command, buffer, size);
}

// Fills all fields without throwing for missing ones. The flag fields come from one load and fit
// together; the other members are read one by one, so the caller must make sure that the buffer is
// not being filled at the same time.
void GenTLBuffer::FillFullInfo(BufferInfoFull& record) const {
  const uint32_t flags = stateFlags.load();
  record = BufferInfoFull{};
  record.boIsIncomplete = (flags & bsfIncomplete) != 0;
  record.iSizeFilled = sizeFilled;
  record.boIsAborted = (flags & bsfAborted) != 0;
  record.boIsTimedOut = (flags & bsfTimedOut) != 0;
  record.iFrameID = frameID;
  record.iPacketsMissing = packetsReceived >= packetsExpected ? 0 : packetsExpected - packetsReceived;
  record.iPacketsRecovered = packetsRecovered;
  record.iResendRequests = resendRequests;
  record.iPacketPayloadSize = packetPayloadSize;
  record.iPixelFormatNamespace = GetPixelFormatNamespace();
  record.iPixelFormat = pixelFormat;
  record.iTimestamp = timestamp;
  record.iPayloadType = payloadType;
  record.iXOffset = xOffset;
  record.iYOffset = yOffset;
  record.iWidth = width;
  record.iHeight = height;
  record.iXPadding = xPadding;
  record.iYPadding = yPadding;
  record.pUserData = m_userData;
  record.pBase = m_base;
  record.iImageOffset = 0;
  record.boIsCorrupt = (flags & bsfCorrupt) != 0;
  record.iChunkPayloadSize = chunkPayloadSize;
  record.boRequestFailed = (flags & bsfRequestFailed) != 0;
  record.boContainsChunkData = chunkPayloadSize != 0;
  record.iTransferSize = GetTransferSize();
  record.boImagePresent = (flags & bsfImagePresent) != 0;
  record.iChunkLayoutID = chunkLayoutID;
  record.boReserved = (flags & bsfReserved) != 0;
}

// ---------------------------------------------------------------------------------------------
uint32_t GenTLBuffer::GetNumParts() const {
  // A buffer of another payload type is an error here, not a count of 0.
  if (payloadType != PAYLOAD_TYPE_MULTI_PART) throw ETLNoData("This buffer does not contain any parts!");
  size_t count = parts.size();
  // With chunk data present, the last entry of parts is left out of the count: 3 entries and a
  // chunk payload give 2. The test for count > 0 keeps an empty list from wrapping.
  if (chunkPayloadSize != 0 && count > 0) --count;
  return static_cast<uint32_t>(count);
}

INFO_DATATYPE GenTLBuffer::GetPartInfoType(int32_t command) {
  switch (command) {
    case BUFFER_PART_INFO_BASE:
      return INFO_DATATYPE_PTR;
    case BUFFER_PART_INFO_DATA_SIZE:
    case BUFFER_PART_INFO_DATA_TYPE:
    case BUFFER_PART_INFO_WIDTH:
    case BUFFER_PART_INFO_HEIGHT:
    case BUFFER_PART_INFO_XOFFSET:
    case BUFFER_PART_INFO_YOFFSET:
    case BUFFER_PART_INFO_XPADDING:
    case BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT:
      return INFO_DATATYPE_SIZET;
    case BUFFER_PART_INFO_DATA_FORMAT:
    case BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE:
    case BUFFER_PART_INFO_SOURCE_ID:
    case BUFFER_PART_INFO_REGION_ID:
    case BUFFER_PART_INFO_DATA_PURPOSE_ID:
      return INFO_DATATYPE_UINT64;
    case BUFFER_PART_INFO_FULL:
      return INFO_DATATYPE_BUFFER;
    default:
      throw ETLInvalidParameter(FormatString("Invalid or unsupported iInfoCmd parameter(%d) in data type section", command));
  }
}

void GenTLBuffer::GetPartInfo(uint32_t part, int32_t command, void* buffer, size_t* size) {
  // Checks against the whole list, including the last entry that GetNumParts may leave out. Calls
  // through QueryPartInfo have passed the stricter check there.
  if (part >= parts.size()) throw ETLInvalidIndex(FormatString("Part index(%u) is invalid", part));
  const BufferPartRecord& p = parts[part];
  switch (command) {
    case BUFFER_PART_INFO_BASE:
      return GenTL::copyPtrToBuffer(p.pBase, buffer, size);
    case BUFFER_PART_INFO_DATA_SIZE:
      return GenTL::copyUInt64ToBuffer(p.iDataSize, buffer, size);
    case BUFFER_PART_INFO_DATA_TYPE:
      return GenTL::copyUInt64ToBuffer(p.iDataType, buffer, size);
    case BUFFER_PART_INFO_DATA_FORMAT:
      return GenTL::copyUInt64ToBuffer(p.iDataFormat, buffer, size);
    case BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE:
      return GenTL::copyUInt64ToBuffer(p.iDataFormatNamespace, buffer, size);
    case BUFFER_PART_INFO_WIDTH:
      return GenTL::copyUInt64ToBuffer(p.iWidth, buffer, size);
    case BUFFER_PART_INFO_HEIGHT:
      return GenTL::copyUInt64ToBuffer(p.iHeight, buffer, size);
    case BUFFER_PART_INFO_XOFFSET:
      return GenTL::copyUInt64ToBuffer(p.iXOffset, buffer, size);
    case BUFFER_PART_INFO_YOFFSET:
      return GenTL::copyUInt64ToBuffer(p.iYOffset, buffer, size);
    case BUFFER_PART_INFO_XPADDING:
      return GenTL::copyUInt64ToBuffer(p.iXPadding, buffer, size);
    case BUFFER_PART_INFO_SOURCE_ID:
      // 255 is the marker for no source ID. Returning it as a number would invent a source, so it
      // becomes an error; region and purpose do the same with 0xFFFF.
      if (p.iSourceID == 255)
        throw ETLResourceOrDataNotAvailable(FormatString("Buffer part %u does not specify a source ID", part));
      return GenTL::copyUInt64ToBuffer(p.iSourceID, buffer, size);
    case BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT:
      return GenTL::copyUInt64ToBuffer(p.iDeliveredImageHeight, buffer, size);
    case BUFFER_PART_INFO_REGION_ID:
      if (p.iRegionID == 0xFFFF)
        throw ETLResourceOrDataNotAvailable(FormatString("Buffer part %u does not specify a region ID", part));
      return GenTL::copyUInt64ToBuffer(p.iRegionID, buffer, size);
    case BUFFER_PART_INFO_DATA_PURPOSE_ID:
      if (p.iDataPurposeID == 0xFFFF)
        throw ETLResourceOrDataNotAvailable(FormatString("Buffer part %u does not specify a purpose ID", part));
      return GenTL::copyUInt64ToBuffer(p.iDataPurposeID, buffer, size);
    case BUFFER_PART_INFO_FULL:
      // Copies the record unchanged, so the markers 255 and 0xFFFF reach the caller as plain
      // numbers.
      return GenTL::copyBytesToBuffer(&p, sizeof(p), buffer, size);
    default:
      throw ETLInvalidParameter(FormatString("Invalid or unsupported iInfoCmd parameter(%d) in value section", command));
  }
}

// Unlike QueryInfo, this accepts NULL for type or size and skips that half, so a caller can ask
// for the type or the value alone.
void GenTLBuffer::QueryPartInfo(uint32_t part, int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  const uint32_t count = GetNumParts();
  // Has to stand before the index check, whose message uses count - 1 and would show a huge number
  // for a count of 0.
  if (count == 0) throw ETLNoData("This buffer does not contain any parts!");
  if (part >= count)
    throw ETLInvalidIndex(FormatString("Part index(%u) is greater than the maximum allowed(%u)!", part, count - 1));
  if (type) *type = GetPartInfoType(command);
  if (size) GetPartInfo(part, command, buffer, size);
}

// ---------------------------------------------------------------------------------------------
INFO_DATATYPE GenTLBuffer::GetSegmentInfoType(int32_t command) {
  // Knows the types of the standard segment commands and rejects others, so QuerySegmentInfo
  // reports a wrong command before it reaches the value code.
  switch (command) {
    case SEGMENT_INFO_BASE:
      return INFO_DATATYPE_PTR;
    case SEGMENT_INFO_IS_INCOMPLETE:
      return INFO_DATATYPE_BOOL8;
    case SEGMENT_INFO_SIZE:
    case SEGMENT_INFO_SIZE_FILLED:
    case SEGMENT_INFO_DATA_SIZE:
      return INFO_DATATYPE_SIZET;
    default:
      throw ETLInvalidParameter(FormatString("Unsupported value for iInfoCmd(%s) in type section",
                                             GenTL::NumberAndName(command, GenTL::SegmentInfoCmdToString(command)).c_str()));
  }
}

void GenTLBuffer::GetSegmentInfo(uint32_t /*segment*/, int32_t command, void* /*buffer*/, size_t* /*size*/) {
  switch (command) {
    case SEGMENT_INFO_BASE:
      throw ETLNotImplemented("GetSegmentMemory currently is not supported");
    case SEGMENT_INFO_SIZE:
      throw ETLNotImplemented("GetSegmentSize currently is not supported");
    case SEGMENT_INFO_IS_INCOMPLETE:
      throw ETLNotImplemented("GetSegmentFlags currently is not supported");
    case SEGMENT_INFO_SIZE_FILLED:
      throw ETLNotImplemented("GetSegmentSizeFilled currently is not supported");
    case SEGMENT_INFO_DATA_SIZE:
      throw ETLNotImplemented("GetSegmentDataSize currently is not supported");
    default:
      throw ETLInvalidParameter(FormatString("Unsupported value for iInfoCmd(%s) in value section",
                                             GenTL::NumberAndName(command, GenTL::SegmentInfoCmdToString(command)).c_str()));
  }
}

// Same order as QueryInfo: both pointers are checked, then the type is stored, then the value code
// runs. *type therefore stays set when GetSegmentInfo ends in an exception.
void GenTLBuffer::QuerySegmentInfo(uint32_t segment, int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  GenTL::checkInfoPointers(type, size);
  *type = GetSegmentInfoType(command);
  GetSegmentInfo(segment, command, buffer, size);
}

}  // namespace zo
