// Base of every image filter.
#include "driver_framework/filter.h"

#include <algorithm>
#include <thread>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "driver_framework/driver_services.h"
#include "driver_framework/framework_helpers.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

namespace {

constexpr const char* kExecute = "zo::CFltBase::Execute";
// 32768 pixels, for example 256 x 128; smaller images are not split.
constexpr int64_t kPixelsPerChunk = 0x8000;
constexpr int kMaxParts = 32;

LogMsgWriter* LogOf(DriverServices* driver) { return driver ? driver->GetLogWriter() : nullptr; }

// Picks the entry of group whose bit depth matches depth best and swaps it to the group's front.
void MoveBestBitDepthFirst(std::vector<int32_t>& group, int depth) {
  if (group.empty()) return;
  size_t chosen = 0;
  bool exact = false;
  for (size_t i = 0; i < group.size() && !exact; ++i) {
    // The first exact match ends the search, so among equal depths the format registered earliest
    // wins.
    if (CImageLayout2D::GetChannelBitDepth(group[i]) == depth) {
      chosen = i;
      exact = true;
    }
  }
  if (!exact) {
    for (size_t i = 0; i < group.size(); ++i) {
      if (depth - CImageLayout2D::GetChannelBitDepth(group[i]) < CImageLayout2D::GetChannelBitDepth(group[chosen])) {
        chosen = i;
      }
    }
  }
  // Only two entries trade places; the rest of the group stays in registration order.
  std::swap(group[0], group[chosen]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SkippedBufferStatistics

SkippedBufferStatistics::SkippedBufferStatistics(LogMsgWriter* log, const std::string& filterName)
    : m_pLog(log), m_filterName(filterName) {}

// Reports a run of skipped buffers that no supported buffer has ended. The log writer is held as a
// plain pointer and must therefore outlive this object.
SkippedBufferStatistics::~SkippedBufferStatistics() { Flush(); }

void SkippedBufferStatistics::Flush() {
  if (m_skippedCount == 0) return;
  if (m_pLog) {
    m_pLog->writeImportantInformation("%lld buffer%s with pixel format '%s' have been skipped by filter '%s'!\n",
                                      static_cast<long long>(m_skippedCount), m_skippedCount != 1 ? "s" : "",
                                      CImageLayout2D::GetPixelFormatAsString(m_lastFormat), m_filterName.c_str());
  }
  // Clearing the format along with the count makes the next unsupported buffer raise its error
  // message again, even if it has the same format as before.
  m_skippedCount = 0;
  m_lastFormat = -1;
}

// ---------------------------------------------------------------------------------------------
// CFltBase

CFltBase::CFltBase(const std::string& name, bool enabled) : m_outputLayout(ibpfMono8), m_name(name), m_enabled(enabled) {}

CFltBase::~CFltBase() = default;

bool CFltBase::IsInputFormatSupported(const CImageLayout2D* layout) const {
  // A filter that registered no formats accepts everything, even a null layout.
  // ValidateInputFormat differs: with an empty set it rejects every layout.
  if (m_supportedFormats.empty()) return true;
  return layout && m_supportedFormats.count(layout->GetPixelFormat()) != 0;
}

// Wraps DoExecute so that a filter which cannot run hands its input on unchanged and the chain can
// continue. The return value alone does not tell whether the filter ran, so callers have to look
// at outcome. Null comes back only when an enabled filter was given a null input.
CImageLayout2D* CFltBase::Execute(DriverServices* driver, CProcHead* request, CImageLayout2D* input, int& outcome) {
  if (!IsEnabled()) {
    outcome = iprNotActive;
    return input;
  }
  // Preset for the exits below: an unsupported format, an empty image, a missing output and an
  // exception all leave this value standing.
  outcome = iprFailed;
  LogMsgWriter* log = LogOf(driver);
  if (!input) {
    if (log) log->writeError("%s: ERROR! Invalid(NULL) image layout pointer passed into %s.\n", kExecute, m_name.c_str());
    return nullptr;
  }
  // The request carries buffer parts but none is selected, so there is nothing for this filter to
  // work on. This is reported as not applicable, not as a failure.
  if (request && request->GetBufferPartCount() > 0 && request->GetSelectedBufferPart() < 0) {
    outcome = iprNotApplicable;
    return input;
  }
  // Comes before the size check, so an empty image in an unsupported format is counted as skipped
  // and not reported as invalid.
  if (SkipUnsupported(log, *input)) return input;
  if (input->GetWidth() == 0 || input->GetHeight() == 0) {
    if (log) {
      log->writeError("Invalid input buffer(width: %d, height: %d) fed into filter %s.\n", input->GetWidth(),
                      input->GetHeight(), m_name.c_str());
    }
    return input;
  }
  try {
    CImageLayout2D* output = DoExecute(driver, request, input);
    if (!output) {
      if (log) log->writeError("%s: ERROR! Filter %s returned no image layout.\n", kExecute, m_name.c_str());
      return input;
    }
    outcome = iprApplied;
    return output;
  } catch (const Ezo& e) {
    // Only Ezo and types derived from it are handled here; other exceptions reach the caller with
    // outcome still at iprFailed.
    if (log) {
      log->writeError(
          "%s: ERROR! An exception was raised while applying filter %s(Message: %s, internal error code: %d). Image "
          "content may no longer be consistent.\n",
          kExecute, m_name.c_str(), e.message().c_str(), e.code());
    }
    return input;
  }
}

// True when the input's format is not supported: the buffer is counted (or reported) and skipped.
bool CFltBase::SkipUnsupported(LogMsgWriter* log, const CImageLayout2D& input) {
  const bool supported = IsInputFormatSupported(&input);
  const int format = input.GetPixelFormat();
  // With statistics attached, a run of skipped buffers is logged in two messages instead of one
  // per buffer: three buffers of one unsupported format give one error at the first, then a
  // summary with the count 3 once a supported buffer arrives.
  if (m_pSkipStatistics) {
    SkippedBufferStatistics& s = *m_pSkipStatistics;
    if (supported) {
      s.Flush();
      return false;
    }
    // A change from one unsupported format to another is reported anew, while the count keeps
    // running across both.
    if (format != s.m_lastFormat) {
      if (s.m_pLog) {
        s.m_pLog->writeError(
            "Pixel format '%s' is not supported by filter '%s'. Processing of buffers using this format will be "
            "skipped by this particular filter and will be forwarded to the next filter in line!\n",
            CImageLayout2D::GetPixelFormatAsString(format), s.m_filterName.c_str());
      }
      s.m_lastFormat = format;
    }
    ++s.m_skippedCount;
    return true;
  }
  if (supported) return false;
  if (log) {
    log->writeError(
        "%s: Pixel format '%s' is not supported by filter '%s'. Processing of buffers using this format will be "
        "skipped by this particular filter and will be forwarded to the next filter in line!\n",
        kExecute, CImageLayout2D::GetPixelFormatAsString(format), m_name.c_str());
  }
  return true;
}

bool CFltBase::SetEnabled(bool enabled) {
  m_enabled = enabled;
  // Asked after the flag has changed, so the caller learns the need for the new state.
  return RequiresOutputBuffer();
}

void CFltBase::SetOutputFormat(int format) {
  // A 0 x 0 allocation gives the layout its format without any image area.
  m_outputLayout.Allocate(format, 0, 0);
  m_outputFormat = format;
  // Points into this object, and replaces whichever layout was current before.
  m_pCurrentOutputLayout = &m_outputLayout;
}

CFltBase::FormatClass CFltBase::ClassOf(int format) {
  const int channels = CImageLayout2D::GetChannelCount(format);
  const int depth = CImageLayout2D::GetChannelBitDepth(format);
  // Tested before the planar check, so a single-channel format is always classed as mono. Planar
  // formats are not divided by depth; a packed format with three 10-bit channels becomes
  // fcPacked16.
  if (channels == 1) return depth <= 8 ? fcMono8 : fcMono16;
  if (CImageLayout2D::IsPlanarFormat(format)) return fcPlanar;
  return depth <= 8 ? fcPacked8 : fcPacked16;
}

void CFltBase::RegisterInputFormat(int format) {
  const FormatClass c = ClassOf(format);
  // A format registered twice is ignored the second time, which keeps it from appearing twice in
  // the preferred list.
  if (!m_supportedFormats.insert(format).second) return;
  m_classes[c].push_back(format);
  // An empty list forces a rebuild at the next GetPreferredInputFormats, which then includes the
  // new format.
  m_preferred.clear();
}

void CFltBase::ValidateInputFormat(CImageLayout2D* layout) {
  if (!layout) throw EInvalidInputFormat(m_name);
  if (m_supportedFormats.count(layout->GetPixelFormat()) == 0) {
    // The rejected layout gives up its buffer before the throw, so the caller must not expect
    // image data in it afterwards.
    layout->ReleaseBuffer();
    throw EInvalidInputFormat(m_name);
  }
}

const std::vector<int32_t>& CFltBase::GetPreferredInputFormats(int wantedFormat) {
  // The list is cached for one wanted format. The returned reference is to the member itself, so a
  // call with another format or a new registration changes what an earlier caller sees.
  if (m_preferred.empty() || wantedFormat != m_preferredFor) BuildPreferredInputFormats(wantedFormat);
  return m_preferred;
}

void CFltBase::BuildPreferredInputFormats(int w) {
  using Order = std::vector<FormatClass>;
  Order order;
  FormatClass starred = fcCount;
  // Ranks the classes by the wanted format's class, which comes first; raw is ranked like fcMono8.
  // The starred class is the 16-bit counterpart, mono against packed, where a matching channel
  // depth is also moved to the front.
  switch (w == ibpfRaw ? fcMono8 : ClassOf(w)) {
    case fcMono8: order = {fcMono8, fcMono16, fcPlanar, fcPacked8, fcPacked16}; break;
    case fcMono16: order = {fcMono16, fcMono8, fcPlanar, fcPacked16, fcPacked8}; starred = fcPacked16; break;
    case fcPlanar: order = {fcPlanar, fcPacked8, fcPacked16, fcMono8, fcMono16}; break;
    case fcPacked8: order = {fcPacked8, fcPacked16, fcPlanar, fcMono8, fcMono16}; break;
    default: order = {fcPacked16, fcPacked8, fcPlanar, fcMono16, fcMono8}; starred = fcMono16; break;
  }
  m_preferred.clear();
  for (FormatClass c : order) {
    // Works on a copy, so reordering for one wanted format leaves the registration order in
    // m_classes intact.
    std::vector<int32_t> group = m_classes[c];
    if (c == starred) MoveBestBitDepthFirst(group, CImageLayout2D::GetChannelBitDepth(w));
    m_preferred.insert(m_preferred.end(), group.begin(), group.end());
  }
  if (w != ibpfRaw) {
    const auto it = std::find(m_preferred.begin(), m_preferred.end(), w);
    // If the filter takes the wanted format itself, that goes first and the former first entry
    // moves into its place. Raw is exempt from this step.
    if (it != m_preferred.end()) std::iter_swap(m_preferred.begin(), it);
  }
  m_preferredFor = w;
}

void CFltBase::RaiseProcessingError(const std::string& primitive, const std::string& information) {
  throw EImageProcessing(FormatString("'%s' raised an internal exception (additional information: %s)",
                                      primitive.c_str(), information.empty() ? "none" : information.c_str()));
}

// The qualified call selects the free function; without the qualifier the name would resolve to
// this method.
void CFltBase::RaiseProcessingErrorWithCode(const std::string& primitive, int code, const std::string& information) {
  ::zo::RaiseProcessingErrorWithCode(primitive, code, information.empty() ? "none" : information);
}

// ---------------------------------------------------------------------------------------------
// ProcessorCount

ProcessorCount::ProcessorCount() {
#ifdef _OPENMP
  m_count = omp_get_num_procs();
#else
  // hardware_concurrency may return 0 when the number is unknown; at least one processor is
  // assumed then.
  m_count = int(std::max(1u, std::thread::hardware_concurrency()));
#endif
}

ProcessorCount& ProcessorCount::Instance() {
  // Created at the first call, so the processor count is determined once and stays fixed for the
  // life of the process.
  static ProcessorCount instance;
  return instance;
}

LinePartition ProcessorCount::GetLinePartition(int width, int lines) const {
#ifdef _OPENMP
  // The thread count a parallel region would get, without starting one.
  const int threads = omp_get_max_threads();
#else
  const int threads = m_count;
#endif
  return ComputeLinePartition(m_count, threads, width, lines);
}

LinePartition ProcessorCount::ComputeLinePartition(int processorCount, int threadCount, int width, int lines) {
  // The fields are the number of parts, the lines in each part but the last, and the lines in the
  // last part.
  const LinePartition single{1, lines, lines};
  // Widened before multiplying, since 65536 x 65536 would overflow an int.
  const int64_t pixels = int64_t(width) * int64_t(lines);
  if (processorCount == 1 || pixels < kPixelsPerChunk || threadCount < 1) return single;
  const int64_t chunks = (pixels + kPixelsPerChunk - 1) / kPixelsPerChunk;
  const int64_t t = threadCount;
  // Rounds the chunks up to a multiple of the thread count, so that threads get equal numbers of
  // parts: 4 chunks on 3 threads give 6 parts. The cap comes last and can break the multiple: 36
  // becomes 32.
  const int n = int(std::clamp<int64_t>(t * ((chunks + t - 1) / t), 1, kMaxParts));
  // Rounded up, then lowered until all parts but the last fit. 1920 x 1080 on 8 threads gives 64
  // chunks, capped to 32 parts: 31 of 34 lines and a last one of 26. For 5 lines in 4 parts, 2 is
  // lowered to 1 and the last part takes 2.
  int per = (lines + n - 1) / n;
  while (per > 0 && (n - 1) * per > lines) --per;
  // Too few lines for the parts, such as 2 lines in 4 parts, so the image stays whole.
  if (per <= 0) return single;
  const int rest = lines - (n - 1) * per;
  // When the other parts already cover everything, the empty last one is dropped: 6 lines in 4
  // parts become 3 parts of 2.
  return rest > 0 ? LinePartition{n, per, rest} : LinePartition{n - 1, per, per};
}

}  // namespace zo
