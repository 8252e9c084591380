// Small steps the filters share: data pointers, buffer installation, status checks, line bands.
#pragma once

#include <omp.h>

#include <cstdint>
#include <string>
#include <vector>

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

// First failure of a set of parallel work units: the status and the name of what failed.
struct BandFailure {
  platform::ipp::Status status = platform::ipp::StsNoErr;
  const char* what = "";
};

// Runs body(firstLine, lineCount) for each band of GetLinePartition(width, height) on the
// primitives' thread team (OpenMP's thread count), each band on whichever thread is free. The body
// must not throw; its failures are collected and the first one (lowest band) is returned.
template <class Body>
BandFailure ForEachBand(int width, int height, Body body) {
  const LinePartition part = ProcessorCount::Instance().GetLinePartition(width, height);
  const int bands = part.threadCount > 0 ? part.threadCount : 0;
  std::vector<BandFailure> failures(static_cast<size_t>(bands));
  platform::ipp::ForEachPart(omp_get_max_threads(), bands, [&](int b) {
    const int lines = b == bands - 1 ? part.linesOfLastThread : part.linesPerThread;
    failures[static_cast<size_t>(b)] = body(b * part.linesPerThread, lines);
  });
  for (const BandFailure& f : failures)
    if (f.status != platform::ipp::StsNoErr) return f;
  return {};
}

}  // namespace filter_support
}  // namespace zo
