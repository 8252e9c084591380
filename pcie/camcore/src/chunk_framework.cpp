// Chunk descriptors: sizes, the layout counter and the extraction walk.
#include "camcore/chunk_framework.h"

#include <cstring>
#include <initializer_list>

#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/mseq_code.h"
#include "camcore/register_fields.h"

namespace {
// Sets the chunk registers and capability bits to their defaults and manages arrays of chunk
// descriptors: their reset, total size, layout number and data extraction. The image info chunk is
// one such descriptor; its producer, PrepareImageInfoChunk, emits microsequencer words that move
// values from a FIFO into data memory. The array functions treat a null array as empty.
int g_userDataTransfer = 0;
// Shared by every image info descriptor that arrives without a data buffer of its own.
uint8_t g_imageInfoData[kImageInfoDataBytes];

constexpr uint32_t kChunkModeActive = 0x1120000, kChunkExposureFactor = 0x10000A0;
// Where the chunk's data words lie in the microsequencer's data memory.
constexpr uint32_t kImageInfoRamWord = 0x100;
constexpr uint32_t kLoadFifoWord = 0x05000000, kStoreAc = 0x11000000;

// A group fills count * width / 8 bytes from its position: the three groups below take 2, 16 and 8
// bytes, with gaps between them.
struct ImageInfoLayout {
  const char* format;
  uint32_t position;  // byte offset in the chunk's data
  uint32_t count;
  uint32_t width;     // bits
};
constexpr ImageInfoLayout kImageInfoLayouts[] = {
    {"%s, Line     Layout: pos %d num %d width %d\n", 0x1C, 1, 16},
    {"%s, Counter  Layout: pos %d num %d width %d\n", 0x20, 4, 32},
    {"%s, Timer    Layout: pos %d num %d width %d\n", 0x40, 2, 32},
};
}  // namespace

void ChunkRegistersInit() {
  WriteField32(kChunkModeActive, 0);
  for (uint32_t selector = 0; selector <= 10; ++selector) WriteField32(kChunkEnable + 4 * selector, 1);
  for (uint32_t selector : {14u, 15u}) WriteField32(kChunkEnable + 4 * selector, 1);
  WriteFieldFloat(kChunkExposureFactor, 1.0f);
}

void ChunkSetCommonImplBits() {
  const uint32_t chunkFeatures[] = {0, 1, 2};
  // The same selectors that ChunkRegistersInit enables, without 11 to 13; the two lists have to
  // stay in step.
  const uint32_t selectors[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15};
  CAPS_SetBits(&g_capabilityStore, 40, chunkFeatures, 3);
  CAPS_SetBits(&g_capabilityStore, 52, selectors, static_cast<int>(sizeof selectors / sizeof selectors[0]));
}

void ChunkImageInfoInit(ChunkDescriptor* d) {
  if (!d) return;
  // A buffer supplied by the caller is kept, and must hold kImageInfoDataBytes because it is
  // cleared in full.
  if (!d->data) d->data = g_imageInfoData;
  std::memset(d->data, 0, kImageInfoDataBytes);
  d->chunkId = kImageInfoChunkId;
  d->producer = reinterpret_cast<void*>(PrepareImageInfoChunk);
}

void ChunkImageInfoSetUnstreamedChunks(const uint32_t* registers, const uint32_t* enables, int n, uint32_t* sizes) {
  if (!sizes) return;
  bool any = false;
  for (int i = 0; enables && i < n; ++i) any = any || enables[i] != 0;
  // Both sizes are written in either case, so switching the chunk off resets them to 0. It counts
  // as produced only with a nonzero first register and at least one enable.
  const bool produced = registers && registers[0] != 0 && any;
  sizes[0] = produced ? kImageInfoChunkLength : 0;
  sizes[1] = produced ? kImageInfoChunkBytes : 0;
}

int PrepareImageInfoChunk(uint8_t* data, int a) {
  a = mseqWaitOnFifo(a, 6, 255);
  for (const ImageInfoLayout& layout : kImageInfoLayouts) {
    if (g_dbgMask & 0x800)
      dbgOutput(layout.format, "PrepareImageInfoChunk", static_cast<int>(layout.position),
                static_cast<int>(layout.count), static_cast<int>(layout.width));
    if (data) std::memset(data + layout.position, 0, layout.count * layout.width / 8);
    // Each value comes from the FIFO into AC and goes to its data word.
    for (uint32_t k = 0; k < layout.count; ++k) {
      // Turns the bit position into a 32-bit word index: the counter with k = 2 lies at (0x20 * 8
      // + 64) / 32 = 10, so word 0x10A.
      const uint32_t word = kImageInfoRamWord + (layout.position * 8 + k * layout.width) / 32;
      a = mseqWriteBlock(a, &kLoadFifoWord, 1);
      // The mask confines the word address to the low 12 bits, clear of the instruction code above
      // them.
      const uint32_t store = kStoreAc | (word & 0xFFF);
      a = mseqWriteBlock(a, &store, 1);
    }
  }
  return a;
}

// Ids, data pointers and callbacks survive this reset, unlike ChunkDescriptorsMemset, after which
// a descriptor has to be set up anew.
void ChunkDescriptorsInit(ChunkDescriptor* d, int n) {
  for (int i = 0; d && i < n; ++i) d[i].size = d[i].second = d[i].enabled = 0;
}

void ChunkDescriptorsMemset(ChunkDescriptor* d, int n) {
  if (d && n > 0) std::memset(static_cast<void*>(d), 0, sizeof(ChunkDescriptor) * static_cast<size_t>(n));
}

// Adds the size of each descriptor whether or not its enabled field is set.
uint32_t GetFullPayloadSize(const ChunkDescriptor* d, int n) {
  uint32_t sum = 0;
  for (int i = 0; d && i < n; ++i) sum += d[i].size;
  return sum;
}

// The mask has one bit per descriptor with a nonzero size, so sizes 8, 0, 4 give 0b101. The
// counter advances only if the key or this mask differs from the last call; lastKey and lastMask
// must not be null.
uint32_t GetChunkLayoutID(const ChunkDescriptor* d, int n, uint32_t key, uint32_t* lastKey, uint32_t* lastMask,
                          uint32_t counter) {
  uint32_t mask = 0;
  for (int i = 0; d && i < n; ++i)
    if (d[i].size >= 1) mask |= 1u << (i & 31);
  if (key != *lastKey || mask != *lastMask) ++counter;
  // Keeps 0 from being returned, both for a fresh counter and after a wrap.
  if (counter == 0) counter = 1;
  *lastKey = key;
  *lastMask = mask;
  return counter;
}

uint32_t ExtractChunkDataFromStream(void* context, ChunkDescriptor* d, uint32_t offset, uint32_t chunkId) {
  // The offset comes back unchanged unless the descriptor is enabled, carries this id and has an
  // extractor.
  if (d && d->enabled && d->chunkId == chunkId && d->extractor) offset = d->extractor(d, offset, context);
  return offset;
}

uint32_t ExtractAllChunkDataFromStream(void* context, ChunkDescriptor* d, int n, uint32_t offset, uint32_t chunkId) {
  // Each extractor starts at the offset the one before returned, so array order decides who reads
  // first when ids repeat.
  for (int i = 0; d && i < n; ++i) offset = ExtractChunkDataFromStream(context, &d[i], offset, chunkId);
  return offset;
}

uint32_t GetDuzudavFrameCount(uint32_t mode, uint32_t count) {
  if (mode == 2) return count;
  return mode == 3 ? 1 : 0;
}

void ConfigureSensorCtrlUserDataTransfer(int flag) { g_userDataTransfer = flag; }
int SensorCtrlUserDataTransferConfigured() { return g_userDataTransfer; }
