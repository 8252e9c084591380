// Turns image buffers into buffers of the older image library (pk_base), bound at run time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devhub/image_buffer.h"
#include "platform/pkbase/pk_base_entry_points.h"
#include "support/dynamic_library.h"

namespace zo {

namespace devhub::orvant {
struct FormatTraits;
}

// Loads pk_base at construction; a builder whose library or entry points are missing stays usable
// and answers every build with the stored code. Builds are thread-safe: the temporary planes are
// guarded by their own locks, and everything else works on the caller's buffers.
class OrvantImageBuilder : public DynamicLibrary {
 public:
  // Mode bits of buildImage.
  static constexpr int kUseCallerMemory = 1;
  static constexpr int kKeepDestination = 2;

  // Sets the last error when the library or an entry point is missing.
  OrvantImageBuilder();
  ~OrvantImageBuilder();

  int initResult() const { return m_initResult; }

  // Where the source image lives: memory of the caller's own, which mode bit 1 may rewrite in place
  // (packed formats become consecutive planes), or a driver's request buffer, which is never written:
  // there the planes of a packed format are built in the buffer's own memory.
  enum class Source { CallerImage, RequestBuffer };

  // Builds *hDstBuf from pSrcBuf (the caller owns the resulting buffer). 0 or a negative code with
  // the last error set; a failed fill leaves the allocated buffer in *hDstBuf.
  int buildImage(const ImageBuffer* pSrcBuf, int bayerParity, int* hDstBuf, int mode,
                 Source source = Source::CallerImage);
  int allocateORVANTBuffer(const ImageBuffer* pSrcBuf, int bayerParity, int* hDstBuf,
                           const platform::pkbase::UserMemory* pUserMemory);
  int validateORVANTDestinationBuffer(const ImageBuffer* pSrcBuf, int bayerParity, int* hDstBuf);
  // Bits per sample of a format's channels; 0 (logged) for the formats without one.
  static int getChannelBitDepth(int pixelFormat);

 private:
  template <typename T>
  struct TemporaryPlanes {
    std::mutex lock;  // guards planes for the whole conversion that uses them
    std::vector<std::vector<T>> planes;
    std::size_t samplesPerPlane = 0;
    // Reallocates all planes when fewer than count are held or their size is not width x height.
    void ensure(std::size_t count, int width, int height) {
      const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      if (planes.size() >= count && samplesPerPlane == samples) return;
      planes.assign(count, std::vector<T>(samples));
      samplesPerPlane = samples;
    }
  };
  class PlanePointers;

  int fill(const ImageBuffer& src, const devhub::orvant::FormatTraits& traits,
           platform::pkbase::Handle handle, bool callerMemoryInUse);
  int putMono(const ImageBuffer& src, const devhub::orvant::FormatTraits& traits,
              platform::pkbase::Handle handle);
  int putPlanes(const ImageBuffer& src, platform::pkbase::Handle handle);
  int putPlane(platform::pkbase::Handle handle, int plane, int width, int height, const void* data,
               int dataType);
  int process_8u_C3_Data(const ImageBuffer& src, const devhub::orvant::FormatTraits& traits,
                         platform::pkbase::Handle handle, bool callerMemoryInUse);
  int process_8u_C4_Data(const ImageBuffer& src, const devhub::orvant::FormatTraits& traits,
                         platform::pkbase::Handle handle, bool callerMemoryInUse);
  int process_16u_C3_Data(const ImageBuffer& src, const devhub::orvant::FormatTraits& traits,
                          platform::pkbase::Handle handle, bool callerMemoryInUse);
  template <typename T>
  int processThreeChannels(const ImageBuffer& src, const devhub::orvant::FormatTraits& traits,
                           platform::pkbase::Handle handle, bool callerMemoryInUse, TemporaryPlanes<T>& scratch);
  // The failure of obtaining the destination's plane pointers for src.
  int planePointerFailure(const ImageBuffer& src) const;
  int processBGR101010Data(const ImageBuffer& src, platform::pkbase::Handle handle);
  int convertYUV422PackedBuffer(const ImageBuffer& src, bool uyvy, platform::pkbase::Handle handle);
  int convertYUV422PackedBuffer16(const ImageBuffer& src, bool uyvy, platform::pkbase::Handle handle);
  template <typename T>
  int unpackYUV422Packed(const ImageBuffer& src, bool uyvy, platform::pkbase::Handle handle,
                         TemporaryPlanes<T>& scratch, int dataType);
  int convertYUV411PackedBuffer(const ImageBuffer& src, platform::pkbase::Handle handle);
  int convertYUV422PlanarBuffer(const ImageBuffer& src, platform::pkbase::Handle handle);
  int processMono12PackedData(const ImageBuffer& src, bool v2, platform::pkbase::Handle handle);
  template <typename T>
  int putTemporaryPlanes(TemporaryPlanes<T>& set, const ImageBuffer& src, platform::pkbase::Handle handle,
                         int dataType);

  int allocate2D(const ImageBuffer& src, const devhub::orvant::FormatTraits& traits, int bayerParity,
                 int* hDstBuf, const platform::pkbase::UserMemory* pUserMemory);
  int allocateBands(const ImageBuffer& src, const devhub::orvant::FormatTraits& traits, int* hDstBuf,
                    const platform::pkbase::UserMemory* pUserMemory);
  int setBitsPerSample(const devhub::orvant::FormatTraits& traits, int handle, const char* prefix);
  int inquire(int handle, int selector, const char* selectorName, int* pValue);
  int pointAtSource(int handle, void* data);

  // Logs "%s(%d): %s.\n" with the operation's name and the caller's line, sets the last error and
  // returns code.
  static int fail(const char* where, int code, const std::string& text, int line = __builtin_LINE());
  int libraryErrorCode() const;

  int m_initResult = 0;
  std::string m_initText;  // the last error of a failed start
  platform::pkbase::EntryPoints m_pk;
  TemporaryPlanes<std::uint8_t> m_planes8;
  TemporaryPlanes<std::uint16_t> m_planes16;
};

namespace devhub {
// The process-wide builder, created on first use (thread-safe); raises std::bad_alloc only.
std::shared_ptr<OrvantImageBuilder> ensureOrvantImageBuilder();
// Destroys the builder, releasing pk_base and the temporary planes; at the last DMR_Close.
void destroyOrvantImageBuilder();
}  // namespace devhub

}  // namespace zo
