// Turns image buffers into buffers of the older image library: loading, allocation, the reuse check and the
// process-wide builder.
#include "orvant_image_builder.h"

#include <cstdarg>
#include <cstdio>

#include "devhub/dmr_errors.h"
#include "devhub_exceptions.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "orvant_image_formats.h"
#include "pixel_format_names.h"
#include "platform/ipp/cpu.h"
#include "platform/module.h"

namespace zo {

namespace {

using devhub::pixelFormatName;
using devhub::orvant::Allocation;
using devhub::orvant::FormatTraits;
namespace pk = platform::pkbase;

// Decides, for one source image, whether a destination buffer is freed, reused or newly allocated,
// and then hands it to fill. The pixel format's traits steer each step: the layout check, the use
// of caller memory, the kind of allocation and the data type a reused buffer must have. The
// library is bound once in the constructor, whose failure is stored and repeated by each build.
// One shared builder serves the process; it is created under a lock on first use and lives until
// its last reference goes.
constexpr const char kConstruct[] = "zo::OrvantImageBuilder::OrvantImageBuilder";
constexpr const char kBuild[] = "zo::OrvantImageBuilder::buildImage";
constexpr const char kAllocate[] = "zo::OrvantImageBuilder::allocateORVANTBuffer";
constexpr const char kValidate[] = "zo::OrvantImageBuilder::validateORVANTDestinationBuffer";

std::string textf(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string textf(const char* pattern, ...) {
  // Longer texts are cut to 1023 characters plus the terminator; vsnprintf does not write past the
  // array.
  char text[1024];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// These kinds get a single-band buffer from allocate2D; the others get three bands from
// allocateBands.
bool isMonoAllocation(Allocation allocation) {
  return allocation == Allocation::Mono8 || allocation == Allocation::Mono16 ||
         allocation == Allocation::Mono32;
}

}  // namespace

// Does not throw for a missing library or symbol: it keeps code and text, and buildImage returns
// before it touches m_pk. As ensureOrvantImageBuilder keeps the object, loading is not tried again
// until destroyOrvantImageBuilder has dropped it.
OrvantImageBuilder::OrvantImageBuilder() : DynamicLibrary(pk::kLibraryName, true) {
  const std::string fileName = platform::LibraryFileName(name());
  if (!isLoaded()) {
    m_initText = "'" + fileName + "' could not be loaded";
    m_initResult = fail(kConstruct, DMR_LIBRARY_NOT_FOUND, m_initText);
    return;
  }
  try {
    // BindEntryPoints names the first symbol it misses, or returns null. Throwing here sends that
    // case through the same handler as an Ezo raised while resolving.
    if (const char* missing =
            pk::BindEntryPoints(m_pk, [this](const char* symbol) { return resolve(symbol); })) {
      throw devhub::EExportedSymbolNotFound(missing, fileName);
    }
  } catch (const Ezo& e) {
    devhub::SetLastError(e.code(), e.message());
    m_initText = e.message();
    m_initResult = e.code();
  }
  // Only queries the processor's features, as the driver libraries report them at start.
  platform::ipp::GetCpuFeatures();
}

OrvantImageBuilder::~OrvantImageBuilder() = default;

// The default of line is evaluated at the call, so the log shows where fail was called. Returning
// code lets callers report and leave in one statement.
int OrvantImageBuilder::fail(const char* where, int code, const std::string& text, int line) {
  devhub::Log().writeError("%s(%d): %s.\n", where, line, text.c_str());
  devhub::SetLastError(code, text);
  return code;
}

int OrvantImageBuilder::libraryErrorCode() const { return m_pk.GetErrorCode(); }

// The order matters: arguments and source layout are checked first, then an existing destination
// is freed or validated, then a buffer is allocated or redirected, and only then is data written.
// On success the caller owns the handle in *hDstBuf.
int OrvantImageBuilder::buildImage(const ImageBuffer* pSrcBuf, int bayerParity, int* hDstBuf, int mode,
                                   Source source) {
  // Logged once, at the start; each later call still leaves its code and text.
  if (m_initResult != 0) {
    devhub::SetLastError(m_initResult, m_initText);
    return m_initResult;
  }
  if (!pSrcBuf) return fail(kBuild, DMR_INVALID_PARAMETER, "Invalid value for 'pSrcBuf'(NULL)");
  if (!hDstBuf) return fail(kBuild, DMR_INVALID_PARAMETER, "Invalid value for 'hDstBuf'(NULL)");
  const FormatTraits* traits = devhub::orvant::findFormatTraits(pSrcBuf->pixelFormat);
  // A request's buffer stays as the driver filled it and as the request describes it: the in-place
  // split would leave planes behind a request that still reports its packed format.
  const bool rewritesSource = traits && devhub::orvant::splitsIntoPlanes(*traits);
  // Caller memory is a request, not a demand: if the format can't use it, or a request's packed
  // image would have to be rewritten, the build silently copies instead. Mode 3 asks for both
  // caller memory and reuse.
  const bool callerMemory = (mode & kUseCallerMemory) && traits && traits->callerMemory &&
                            !(source == Source::RequestBuffer && rewritesSource);
  // A record that does not describe its data is refused before the caller's buffer is touched.
  if (traits) {
    const std::string problem = devhub::orvant::checkSourceLayout(*pSrcBuf, *traits, callerMemory);
    if (!problem.empty()) return fail(kBuild, DEV_INPUT_PARAM_INVALID, problem);
  }
  if (*hDstBuf != pk::kNoBuffer) {
    // Without kKeepDestination the old buffer is given up even if it would have fitted. With it, a
    // mismatch ends the build and leaves the buffer in *hDstBuf as it was.
    if (!(mode & kKeepDestination)) {
      m_pk.BufFree(*hDstBuf);
      *hDstBuf = pk::kNoBuffer;
    } else if (const int result = validateORVANTDestinationBuffer(pSrcBuf, bayerParity, hDstBuf)) {
      return result;
    }
  }
  std::unique_ptr<pk::UserMemory> record;
  // The record carries the source address into the allocation. Without caller memory it stays
  // null, and the library is asked for memory of its own.
  if (callerMemory) record = std::make_unique<pk::UserMemory>(pk::UserMemory{-1, 0x200000, pSrcBuf->vpData});
  if (*hDstBuf == pk::kNoBuffer) {
    if (const int result = allocateORVANTBuffer(pSrcBuf, bayerParity, hDstBuf, record.get())) return result;
  } else if (callerMemory) {
    // A reused buffer may still refer to the memory of an earlier image, so it is redirected to
    // this one. The source memory must then outlive the buffer's use.
    if (const int result = pointAtSource(*hDstBuf, pSrcBuf->vpData)) return result;
  }
  // Not reached: allocation and the reuse check refuse every format without traits.
  if (!traits) {
    return fail(kBuild, DEV_INTERNAL_ERROR, textf("Unhandled pixel format(is: %d)", pSrcBuf->pixelFormat));
  }
  return fill(*pSrcBuf, *traits, *hDstBuf, callerMemory);
}

int OrvantImageBuilder::pointAtSource(int handle, void* data) {
  // The control takes the address of a variable that holds the pointer, not the data pointer
  // itself.
  void* pointer = data;
  if (m_pk.BufControl(handle, pk::kControlDataPointer, &pointer)) return DMR_NO_ERROR;
  return fail(kBuild, DEV_INTERNAL_ERROR,
              textf("Failed to set new data pointer(code: %d)", libraryErrorCode()));
}

// Picks the allocation by the format's traits and stores the new handle in *hDstBuf; no pixel is
// copied here. It is public, so it repeats the null checks that buildImage has already made.
int OrvantImageBuilder::allocateORVANTBuffer(const ImageBuffer* pSrcBuf, int bayerParity, int* hDstBuf,
                                             const pk::UserMemory* pUserMemory) {
  if (!pSrcBuf) return fail(kAllocate, DMR_INVALID_PARAMETER, "Invalid value for 'pSrcBuf'(NULL)");
  if (!hDstBuf) return fail(kAllocate, DMR_INVALID_PARAMETER, "Invalid value for 'hDstBuf'(NULL)");
  const int format = pSrcBuf->pixelFormat;
  const FormatTraits* traits = devhub::orvant::findFormatTraits(format);
  if (!traits) {
    // Raw and Auto are known values that name no concrete layout, so they get a text of their own;
    // the code is the same.
    if (format == ibpfRaw || format == ibpfAuto) {
      return fail(kAllocate, DEV_UNSUPPORTED_PARAMETER,
                  textf("Pixel format '%s' is not supported by this function", pixelFormatName(format)));
    }
    return fail(kAllocate, DEV_UNSUPPORTED_PARAMETER,
                textf("Unsupported pixel format value(%s(%d))", pixelFormatName(format), format));
  }
  const Allocation allocation = traits->allocation;
  // Not reached from buildImage, which passes a record only for formats that allow it. For a
  // direct caller the two subsampled kinds fall back to library memory with a log entry, while
  // other kinds are refused.
  if (pUserMemory && !traits->callerMemory) {
    if (allocation == Allocation::Subsampled8) {
      devhub::Log().writeError("%s: Error! Can't use user data pointer for this pixel format '%s'.\n",
                               kAllocate, pixelFormatName(format));
      pUserMemory = nullptr;
    } else if (allocation == Allocation::Subsampled16) {
      devhub::Log().writeError("%s: Error! Can't use user data pointer for pixel format '%s'.\n", kAllocate,
                               pixelFormatName(format));
      pUserMemory = nullptr;
    } else {
      return fail(kAllocate, DEV_INTERNAL_ERROR,
                  textf("Can't use user data pointer for pixel format '%s'", pixelFormatName(format)));
    }
  }
  if (isMonoAllocation(allocation)) return allocate2D(*pSrcBuf, *traits, bayerParity, hDstBuf, pUserMemory);
  return allocateBands(*pSrcBuf, *traits, hDstBuf, pUserMemory);
}

int OrvantImageBuilder::allocate2D(const ImageBuffer& src, const FormatTraits& traits, int bayerParity,
                                   int* hDstBuf, const pk::UserMemory* pUserMemory) {
  const char* prefix = traits.allocation == Allocation::Mono16 ? "(2 byte mono): " : "";
  const char* formatName = pixelFormatName(src.pixelFormat);
  // The usage type depends on the Bayer parity as well as on the format;
  // validateORVANTDestinationBuffer uses the same function, so both agree on what a buffer should
  // be.
  const int usage = devhub::orvant::usageType(traits, bayerParity);
  if (!m_pk.BufAlloc2D(hDstBuf, src.iWidth, src.iHeight, traits.dataType, usage, pUserMemory)) {
    return fail(kAllocate, DEV_INTERNAL_ERROR,
                textf("%sCan't allocate buffer for pixel format '%s'(code: %d)", prefix, formatName,
                      libraryErrorCode()));
  }
  // The parity can be set only once the buffer exists. If this fails, the new handle stays in
  // *hDstBuf and still has to be freed by the caller.
  if (usage == pk::kUsageBayer) {
    int parity = bayerParity;
    if (!m_pk.BufControl(*hDstBuf, pk::kControlBayerParity, &parity)) {
      return fail(kAllocate, DEV_INTERNAL_ERROR,
                  textf("%sCan't set Bayer parity (%d) for pixel format '%s'(code: %d)", prefix, bayerParity,
                        formatName, libraryErrorCode()));
    }
  }
  return traits.bitsPerSample ? setBitsPerSample(traits, *hDstBuf, "(2 byte mono): ") : DMR_NO_ERROR;
}

// Color formats, packed or planar, get one buffer of three bands, so fill can address each
// component as a plane of its own.
int OrvantImageBuilder::allocateBands(const ImageBuffer& src, const FormatTraits& traits, int* hDstBuf,
                                      const pk::UserMemory* pUserMemory) {
  const char* prefix = traits.allocation == Allocation::ThreeBands ? "(3 planes): " : "";
  if (!m_pk.BufAlloc(hDstBuf, src.iWidth, src.iHeight, 3, 1, 1, traits.dataType, 1, pUserMemory)) {
    return fail(kAllocate, DEV_INTERNAL_ERROR,
                textf("%sCan't allocate buffer for pixel format '%s'(code: %d)", prefix,
                      pixelFormatName(src.pixelFormat), libraryErrorCode()));
  }
  return traits.bitsPerSample ? setBitsPerSample(traits, *hDstBuf, "(3 planes): ") : DMR_NO_ERROR;
}

// Tells the library how many bits of a wider sample carry data. A ibpfMono12 image, for example,
// gets 12.
int OrvantImageBuilder::setBitsPerSample(const FormatTraits& traits, int handle, const char* prefix) {
  int bits = getChannelBitDepth(traits.pixelFormat);
  if (m_pk.BufControl(handle, pk::kControlBitsPerSample, &bits)) return DMR_NO_ERROR;
  return fail(kAllocate, DEV_INTERNAL_ERROR,
              textf("%sFailed to set bits per sample property for pixel format '%s'(code: %d)", prefix,
                    pixelFormatName(traits.pixelFormat), libraryErrorCode()));
}

int OrvantImageBuilder::inquire(int handle, int selector, const char* selectorName, int* pValue) {
  if (m_pk.BufInquire(handle, selector, pValue)) return DMR_NO_ERROR;
  return fail(kValidate, DEV_INTERNAL_ERROR,
              textf("Failed to call PKL_BufInquire for %s(code: %d)", selectorName, libraryErrorCode()));
}

// Accepts a buffer for reuse only if usage type, width, height, band count and data type all
// match. It changes nothing in the buffer and reports the first difference it meets.
int OrvantImageBuilder::validateORVANTDestinationBuffer(const ImageBuffer* pSrcBuf, int bayerParity,
                                                        int* hDstBuf) {
  if (!pSrcBuf) return fail(kValidate, DMR_INVALID_PARAMETER, "Invalid value for 'pSrcBuf'(NULL)");
  if (!hDstBuf) return fail(kValidate, DMR_INVALID_PARAMETER, "Invalid value for 'hDstBuf'(NULL)");
  const FormatTraits* traits = devhub::orvant::findFormatTraits(pSrcBuf->pixelFormat);
  // The type a new buffer would get, so that buffers the builder made are accepted again.
  const int usage = traits ? devhub::orvant::usageType(*traits, bayerParity) : (bayerParity == -1 ? 1 : 15);
  // One property to query, its name for the error text, the message for a difference and the value
  // it must have.
  struct Check {
    int selector;
    const char* selectorName;
    const char* mismatch;
    int required;
  };
  const Check checks[] = {
      {pk::PKL_USAGETYPE, "PKL_USAGETYPE", "Buffer type mismatch(is: %d, must be %d)", usage},
      {pk::PKL_XSIZE, "PKL_XSIZE", "Buffer width mismatch(is: %d, must be %d)", pSrcBuf->iWidth},
      {pk::PKL_YSIZE, "PKL_YSIZE", "Buffer height mismatch(is: %d, must be %d)", pSrcBuf->iHeight},
      {pk::PKL_NB_BANDS, "PKL_NB_BANDS", "Buffer bands mismatch(is: %d, must be %d)", pSrcBuf->iChannelCount},
  };
  // The size checks come before the format check, so an unsupported format with a wrong width is
  // reported as a width mismatch.
  for (const Check& check : checks) {
    int value = 0;
    if (const int result = inquire(*hDstBuf, check.selector, check.selectorName, &value)) return result;
    if (value != check.required) {
      return fail(kValidate, DEV_INTERNAL_ERROR, textf(check.mismatch, value, check.required));
    }
  }
  int dataType = 0;
  if (const int result = inquire(*hDstBuf, pk::PKL_DATATYPE, "PKL_DATATYPE", &dataType)) return result;
  // A reuseDataType of 0 marks a format whose buffers can't be reused, even though it has traits.
  if (!traits || traits->reuseDataType == 0) {
    return fail(kValidate, DEV_INTERNAL_ERROR, textf("Unhandled pixel format(is: %d)", pSrcBuf->pixelFormat));
  }
  if (dataType != traits->reuseDataType) {
    return fail(kValidate, DEV_INTERNAL_ERROR,
                textf("Buffer data type mismatch(is: %d, must be %d)", dataType, traits->reuseDataType));
  }
  return DMR_NO_ERROR;
}

// Counts bits per channel, not per pixel or per stored word: ibpfRGB888Packed gives 8, not 24, and
// both packed 12-bit mono formats give 12.
int OrvantImageBuilder::getChannelBitDepth(int pixelFormat) {
  switch (pixelFormat) {
    case ibpfMono8:
    case ibpfRGBx888Packed:
    case ibpfYUV422Packed:
    case ibpfRGBx888Planar:
    case ibpfRGB888Packed:
    case ibpfYUV444Planar:
    case ibpfYUV422Planar:
    case ibpfYUV422_UYVYPacked:
    case ibpfBGR888Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444Packed:
    case ibpfRGB888Planar:
      return 8;
    case ibpfMono10:
    case ibpfRGB101010Packed:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
    case ibpfBGR101010Packed_V2:
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed:
      return 10;
    case ibpfMono12:
    case ibpfRGB121212Packed:
    case ibpfMono12Packed_V1:
    case ibpfMono12Packed_V2:
      return 12;
    case ibpfMono14:
    case ibpfRGB141414Packed:
      return 14;
    case ibpfMono16:
    case ibpfRGB161616Packed:
      return 16;
    case ibpfMono32:
      return 32;
    default:
      devhub::Log().writeError("%s: Error! Unsupported pixel format: %d.\n",
                               "zo::OrvantImageBuilder::getChannelBitDepth", pixelFormat);
      return 0;
  }
}

namespace devhub {

namespace {
std::mutex g_builderLock;  // guards g_builder
std::shared_ptr<OrvantImageBuilder> g_builder;
}  // namespace

// Construction runs under the lock, so threads that arrive together get the same builder and the
// library is loaded once. If construction throws, g_builder stays empty and the next call tries
// again.
std::shared_ptr<OrvantImageBuilder> ensureOrvantImageBuilder() {
  std::lock_guard<std::mutex> lock(g_builderLock);
  if (!g_builder) g_builder = std::make_shared<OrvantImageBuilder>();
  return g_builder;
}

void destroyOrvantImageBuilder() {
  std::shared_ptr<OrvantImageBuilder> builder;
  {
    std::lock_guard<std::mutex> lock(g_builderLock);
    // The swap empties g_builder under the lock but leaves the destruction for after it, so
    // unloading the library does not block other threads here. A later ensureOrvantImageBuilder
    // creates a new builder.
    builder.swap(g_builder);
  }
  // A build still running on another thread keeps its own reference.
  builder.reset();
}

}  // namespace devhub
}  // namespace zo
