// Fuzz target of the frame trailer parser: any 4096-byte page (the input, zero-padded or cut) gives
// either no chunk or one whose fields are the trailer's and fit what the trailer claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "camcore/streaming_manager.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t trailer[kTrailerBytes] = {};
  std::memcpy(trailer, data, size < sizeof trailer ? size : sizeof trailer);
  InfoChunk chunk;
  ChunkSummary summary;
  std::memset(&chunk, 0xA5, sizeof chunk);
  const int result = ConstructInfoChunk(&chunk, trailer, &summary);
  if (result == 0) return 0;
  if (result != static_cast<int>(kInfoChunkBytes)) std::abort();
  if (chunk.ChunkWidth == 0 || chunk.ChunkWidth > 0x8000) std::abort();
  if (chunk.chunkId != kInfoChunkId || chunk.chunkLength != 104) std::abort();
  const uint64_t bits = uint64_t{chunk.ChunkWidth} * chunk.ChunkHeight * GetBitsPerPixel(chunk.ChunkPixelFormat);
  if (bits > uint64_t{summary.dataSize - kTrailerBytes} * 8) std::abort();
  if (summary.width != chunk.ChunkWidth || summary.height != chunk.ChunkHeight) std::abort();
  if (chunk.ChunkLineStatusAll & 0x1000) std::abort();
  return 0;
}
