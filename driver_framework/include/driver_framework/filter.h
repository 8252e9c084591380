// Base of every image filter, its skip statistics and the line partition of pixel loops.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "driver_framework/image_layout_2d.h"

namespace zo {

class CProcHead;
class DriverServices;
class LogMsgWriter;

// Counts the buffers a filter skipped because of their pixel format; one per front end. Used by one
// thread at a time.
class SkippedBufferStatistics {
 public:
  SkippedBufferStatistics(LogMsgWriter* log, const std::string& filterName);
  SkippedBufferStatistics(const SkippedBufferStatistics&) = delete;
  SkippedBufferStatistics& operator=(const SkippedBufferStatistics&) = delete;
  ~SkippedBufferStatistics();
  // Reports a run of skipped buffers once with its length, then starts over.
  void Flush();

  LogMsgWriter* m_pLog;
  std::string m_filterName;
  int32_t m_lastFormat = -1;
  int64_t m_skippedCount = 0;
};

// Runs on the thread that processes the request; its caches are used by one thread at a time.
class CFltBase {
 public:
  CFltBase(const std::string& name, bool enabled);
  CFltBase(const CFltBase&) = delete;
  CFltBase& operator=(const CFltBase&) = delete;

  // The filter's work; returns the layout the next element works on.
  virtual CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) = 0;
  // True when no format is registered; false for a null layout.
  virtual bool IsInputFormatSupported(const CImageLayout2D* layout) const;
  virtual ~CFltBase();
  virtual bool RequiresOutputBuffer() const = 0;
  virtual bool IsEnabled() const { return m_enabled; }

  // Runs the filter when it should and can; outcome receives a TImageProcessingResult. Never raises
  // for errors of the filter: those give outcome 2 (Failed) and the input layout back.
  CImageLayout2D* Execute(DriverServices* driver, CProcHead* request, CImageLayout2D* input, int& outcome);
  // Stores the flag; returns RequiresOutputBuffer.
  bool SetEnabled(bool enabled);
  void SetOutputFormat(int format);
  void RegisterInputFormat(int format);
  // Raises zo::EInvalidInputFormat for a null layout or an unsupported format (whose buffer is
  // released first).
  void ValidateInputFormat(CImageLayout2D* layout);
  const std::vector<int32_t>& GetPreferredInputFormats(int wantedFormat);
  // Unlike IsInputFormatSupported, an empty set supports nothing.
  bool SupportsInputFormat(int format) const { return m_supportedFormats.count(format) != 0; }
  void AttachSkipStatistics(SkippedBufferStatistics* statistics) { m_pSkipStatistics = statistics; }

  [[noreturn]] static void RaiseProcessingError(const std::string& primitive, const std::string& information);
  [[noreturn]] static void RaiseProcessingErrorWithCode(const std::string& primitive, int code,
                                                        const std::string& information);

  const std::string& GetName() const { return m_name; }
  int GetOutputFormat() const { return m_outputFormat; }
  CImageLayout2D* GetCurrentOutputLayout() const { return m_pCurrentOutputLayout; }
  const std::set<int32_t>& GetSupportedInputFormats() const { return m_supportedFormats; }

 protected:
  enum FormatClass { fcMono8, fcMono16, fcPacked8, fcPacked16, fcPlanar, fcCount };
  static FormatClass ClassOf(int format);

  CImageLayout2D m_outputLayout;
  std::string m_name;
  int m_outputFormat = 0;
  int m_preferredFor = -1;
  std::set<int32_t> m_supportedFormats;
  std::vector<int32_t> m_classes[fcCount];
  std::vector<int32_t> m_preferred;
  bool m_enabled;
  SkippedBufferStatistics* m_pSkipStatistics = nullptr;
  CImageLayout2D* m_pCurrentOutputLayout = nullptr;

 private:
  bool SkipUnsupported(LogMsgWriter* log, const CImageLayout2D& input);
  void BuildPreferredInputFormats(int wantedFormat);
};

// How a filter splits the lines of an image over its threads.
struct LinePartition {
  int32_t threadCount;
  int32_t linesPerThread;
  int32_t linesOfLastThread;
};

// The processor count OpenMP reports, read once per process.
class ProcessorCount {
 public:
  static ProcessorCount& Instance();
  int GetCount() const { return m_count; }
  // Uses the thread count of an OpenMP parallel region.
  LinePartition GetLinePartition(int width, int lines) const;
  static LinePartition ComputeLinePartition(int processorCount, int threadCount, int width, int lines);

 private:
  ProcessorCount();
  int m_count;
};

}  // namespace zo
