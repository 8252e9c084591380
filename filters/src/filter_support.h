// Small steps the filters share: data pointers, buffer installation, status checks, line bands.
#pragma once

#include <omp.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "driver_framework/filter.h"
#include "driver_framework/image_layout_2d.h"
#include "platform/ipp/parallel.h"
#include "platform/ipp/status.h"

namespace zo {

class CProcHead;
class DriverServices;

namespace filter_support {

// Start of the layout's image data; null without a buffer.
inline std::uint8_t* DataPointer(const CImageLayout& layout) { return layout.GetDataPointer(); }

// Raises zo::EImageProcessing "Either source or destination pointer is null" for a null pointer.
void RequireData(const std::string& routine, const void* data);

// The deletion mode the driver wants for processing buffers (1: delete when released).
std::uint8_t BufferDeletionMode(DriverServices* driver);

// Installs a locked buffer into *layout for a filter's output; the request's own buffer may replace
// the layout. Without a request the layout keeps its place. Raises when no memory is attached.
void InstallOutputBuffer(const std::string& routine, DriverServices* driver, CProcHead* request,
                         CImageLayout2D*& layout, int format, int width, int height);

// A primitive's non-zero status becomes zo::EImageProcessing with "(<primitive>)" as information.
void CheckStatus(const std::string& routine, int status, const char* primitive);

// Gives a work layout a locked buffer for one processing step and releases it afterwards.
class WorkBufferScope {
 public:
  WorkBufferScope(const std::string& routine, DriverServices* driver, CImageLayout2D* layout, int format,
                  int width, int height, std::uint8_t deletionMode);
  ~WorkBufferScope();
  WorkBufferScope(const WorkBufferScope&) = delete;
  WorkBufferScope& operator=(const WorkBufferScope&) = delete;

 private:
  CImageLayout2D* m_pLayout = nullptr;
};

// Memory of the image primitives' allocator, freed with the owner.
class PrimitiveBlock {
 public:
  PrimitiveBlock() = default;
  explicit PrimitiveBlock(int bytes);
  ~PrimitiveBlock();
  PrimitiveBlock(const PrimitiveBlock&) = delete;
  PrimitiveBlock& operator=(const PrimitiveBlock&) = delete;
  // Frees the held block and takes one of `bytes` bytes (none for bytes <= 0).
  void Reset(int bytes);
  std::uint8_t* get() const { return m_pData; }

 private:
  std::uint8_t* m_pData = nullptr;
};

// Runs body(chunk, firstLine, lineCount) for each chunk of GetLinePartition(width, height) on up to
// `threads` threads of the primitives' team, the caller among them, each chunk on whichever thread
// is free: a thread the system preempts on a busy machine leaves its chunks to the others, where a
// fixed share per thread (a static OpenMP loop) waited for it a whole time slice. The first
// exception leaves after the last chunk.
template <class Body>
void ForEachLineChunk(int width, int height, int threads, Body body) {
  const LinePartition part = ProcessorCount::Instance().GetLinePartition(width, height);
  const int chunks = part.threadCount > 0 ? part.threadCount : 0;
  platform::ipp::ForEachPart(threads, chunks, [&](int c) {
    body(c, c * part.linesPerThread, c == chunks - 1 ? part.linesOfLastThread : part.linesPerThread);
  });
}

// body(y) for every line in [0, height), in the chunks of ForEachLineChunk.
template <class Body>
void ForEachLine(int width, int height, Body body, int threads = omp_get_max_threads()) {
  ForEachLineChunk(width, height, threads, [&](int, int first, int lines) {
    for (int y = first; y < first + lines; ++y) body(y);
  });
}

// First failure of a set of parallel work units: the status and the name of what failed.
struct BandFailure {
  platform::ipp::Status status = platform::ipp::StsNoErr;
  const char* what = "";
};

// Runs body(firstLine, lineCount) -> BandFailure for each chunk of ForEachLineChunk; the failures
// are collected and the first one (lowest band) is returned.
template <class Body>
BandFailure ForEachBand(int width, int height, Body body, int threads = omp_get_max_threads()) {
  std::mutex lock;  // guards the two below
  int failedBand = -1;
  BandFailure first;
  ForEachLineChunk(width, height, threads, [&](int b, int firstLine, int lines) {
    if (const BandFailure f = body(firstLine, lines); f.status != platform::ipp::StsNoErr) {
      const std::lock_guard<std::mutex> hold(lock);
      if (failedBand < 0 || b < failedBand) failedBand = b, first = f;
    }
  });
  return first;
}

}  // namespace filter_support
}  // namespace zo
