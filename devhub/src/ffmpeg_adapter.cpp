// Run-time binding of FFmpeg: directory search, package table, entry points and error texts.
#include "ffmpeg_adapter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "devhub_exceptions.h"
#include "devhub_state.h"
#include "keep_mapped.h"
#include "support/dynamic_library.h"
#include "support/environment.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "system_helpers.h"

namespace ffmpeg {

namespace {

// Stands in for the empty prefix in messages; the search itself uses the empty string, so this
// text must never be put in front of a file name.
constexpr const char kDefaultSearchPathText[] = "the systems default search path";

std::mutex g_instanceMutex;  // guards g_instance
LibraryAdapter* g_instance = nullptr;
// Atomic because setDefaultSearchEnabled() changes it without taking g_instanceMutex. A change
// takes effect the next time searchDirectories() runs; libraries already loaded stay as they are.
std::atomic<bool> g_defaultSearchEnabled{true};

// The installation's own FFmpeg folder below ZOORVANT_DUZUDAV_DIR or ZOORVANT_DUZUDAV_SOURCE_DIR.
std::string toolkitFolder() {
  // The pointer size selects the folder: 8 bytes times 8 gives
  // "Toolkits/ffmpeg-4.2.2-linux64-shared/lib/". The trailing slash is needed because library file
  // names are appended directly.
  return "Toolkits/ffmpeg-4.2.2-linux" + std::to_string(sizeof(void*) * 8) + "-shared/lib/";
}

// Adds one search prefix built from an environment variable. When the variable cannot be read
// nothing is added, so the list holds no placeholder that could be mistaken for the empty
// default-search prefix. The separator goes in before the suffix, so "/opt/zv" with the suffix
// "lib/" becomes "/opt/zv/lib/".
void appendVariableDirectory(std::vector<std::string>& directories, const char* name, const std::string& suffix) {
  std::string value;
  if (!zo::GetEnvironmentString(name, value)) return;
  zo::devhub::ensureTrailingSeparator(value);
  directories.push_back(value + suffix);
}

// Looks up one exported function and stores it with the type of the target pointer. A missing
// required symbol throws before target is written; a missing optional one leaves target null, so
// the caller has to test it before calling.
template <typename Pointer>
void bindSymbol(const zo::DynamicLibrary& library, const char* symbol, Pointer& target, bool optional = false) {
  void* address = library.resolve(symbol);
  if (!address && !optional) throw zo::devhub::EExportedSymbolNotFound(symbol, library.name());
  target = reinterpret_cast<Pointer>(address);
}

std::string prefixText(const std::string& prefix) {
  return prefix.empty() ? std::string(kDefaultSearchPathText) : "'" + prefix + "'";
}

// Packs four bytes with the first one lowest and negates the result, as FFmpeg does for its own
// error codes. 'E','O','F',' ' gives 0x20464F45 and so -541478725. The shifts are done unsigned,
// and d has to stay below 0x80 so that the packed value fits a positive int before it is negated.
constexpr int errorTag(int a, int b, int c, int d) {
  return -static_cast<int>(static_cast<unsigned>(a) | static_cast<unsigned>(b) << 8 |
                           static_cast<unsigned>(c) << 16 | static_cast<unsigned>(d) << 24);
}

struct ErrorName {
  int code;
  const char* name;
};

// Searched from the top by errorCodeToString(). The codes written as plain hexadecimal numbers do
// not follow the four-byte tag scheme. Negated errno values, which FFmpeg also returns, are not
// listed and get the numeric fallback text.
constexpr ErrorName kErrorNames[] = {
    {errorTag(0xF8, 'B', 'S', 'F'), "AVERROR_BSF_NOT_FOUND"},
    {errorTag('B', 'U', 'G', '!'), "AVERROR_BUG"},
    {errorTag('B', 'U', 'F', 'S'), "AVERROR_BUFFER_TOO_SMALL"},
    {errorTag(0xF8, 'D', 'E', 'C'), "AVERROR_DECODER_NOT_FOUND"},
    {errorTag(0xF8, 'D', 'E', 'M'), "AVERROR_DEMUXER_NOT_FOUND"},
    {errorTag(0xF8, 'E', 'N', 'C'), "AVERROR_ENCODER_NOT_FOUND"},
    {errorTag('E', 'O', 'F', ' '), "AVERROR_EOF"},
    {errorTag('E', 'X', 'I', 'T'), "AVERROR_EXIT"},
    {errorTag('E', 'X', 'T', ' '), "AVERROR_EXTERNAL"},
    {errorTag(0xF8, 'F', 'I', 'L'), "AVERROR_FILTER_NOT_FOUND"},
    {errorTag('I', 'N', 'D', 'A'), "AVERROR_INVALIDDATA"},
    {errorTag(0xF8, 'M', 'U', 'X'), "AVERROR_MUXER_NOT_FOUND"},
    {errorTag(0xF8, 'O', 'P', 'T'), "AVERROR_OPTION_NOT_FOUND"},
    {errorTag('P', 'A', 'W', 'E'), "AVERROR_PATCHWELCOME"},
    {errorTag(0xF8, 'P', 'R', 'O'), "AVERROR_PROTOCOL_NOT_FOUND"},
    {errorTag(0xF8, 'S', 'T', 'R'), "AVERROR_STREAM_NOT_FOUND"},
    {errorTag('B', 'U', 'G', ' '), "AVERROR_BUG2"},
    {errorTag('U', 'N', 'K', 'N'), "AVERROR_UNKNOWN"},
    {-0x2bb2afa8, "AVERROR_EXPERIMENTAL"},
    {-0x636e6701, "AVERROR_INPUT_CHANGED"},
    {-0x636e6702, "AVERROR_OUTPUT_CHANGED"},
    {errorTag(0xF8, '4', '0', '0'), "AVERROR_HTTP_BAD_REQUEST"},
    {errorTag(0xF8, '4', '0', '1'), "AVERROR_HTTP_UNAUTHORIZED"},
    {errorTag(0xF8, '4', '0', '3'), "AVERROR_HTTP_FORBIDDEN"},
    {errorTag(0xF8, '4', '0', '4'), "AVERROR_HTTP_NOT_FOUND"},
    {errorTag(0xF8, '4', 'X', 'X'), "AVERROR_HTTP_OTHER_4XX"},
    {errorTag(0xF8, '5', 'X', 'X'), "AVERROR_HTTP_SERVER_ERROR"},
};

// Where av_log lines go while our callback is installed; read on FFmpeg's and the encoders' threads.
std::atomic<zo::LogMsgWriter*> g_logTarget{nullptr};
std::atomic<av_log_format_line_t> g_formatLine{nullptr};

// One log line of FFmpeg, built from the pieces av_log hands over (av_dump_format writes a line in
// several calls) and written at the level of FFmpeg's most severe piece. Levels above AV_LOG_INFO
// (verbose, debug, trace) are left out, as FFmpeg's own default output does.
void logCallback(void* avcl, int level, const char* format, va_list args) {
  // The line under construction is kept per thread, so pieces logged at the same time by different
  // encoder threads do not mix and no lock is needed.
  thread_local std::string pending;
  thread_local int pendingLevel = AV_LOG_INFO;
  // av_log_format_line reads and updates this flag: it decides whether a piece gets the context
  // prefix. It has to survive between calls, or the continuation pieces of a line would be
  // prefixed as well.
  thread_local int printPrefix = 1;
  // The low byte is the severity; higher bits can carry a colour hint and would spoil the
  // comparisons below.
  const int plainLevel = level & 0xff;
  zo::LogMsgWriter* writer = g_logTarget.load();
  const av_log_format_line_t formatLine = g_formatLine.load();
  if (!writer || !formatLine || level < 0 || plainLevel > AV_LOG_INFO) return;
  char line[1024];
  formatLine(avcl, level, format, args, line, sizeof line, &printPrefix);
  pending += line;
  // Smaller numbers are more severe in FFmpeg, so the minimum keeps the worst piece: an
  // information piece (32) followed by a warning piece (24) is written as one warning line.
  pendingLevel = std::min(pendingLevel, plainLevel);
  // Holds the text back until a newline ends it. The 4096-character limit keeps output that never
  // sends a newline from growing without bound; such text is written with a newline added.
  if (pending.empty() || (pending.back() != '\n' && pending.size() < 4096)) return;
  if (pending.back() != '\n') pending += '\n';
  if (pendingLevel <= AV_LOG_ERROR) {
    writer->writeError("FFmpeg: %s", pending.c_str());
  } else if (pendingLevel <= AV_LOG_WARNING) {
    writer->writeWarning("FFmpeg: %s", pending.c_str());
  } else {
    writer->writeInformation("FFmpeg: %s", pending.c_str());
  }
  // Both values are reset together, otherwise the next line on this thread would inherit the
  // severity of this one.
  pending.clear();
  pendingLevel = AV_LOG_INFO;
}

// FFmpeg 4 (avformat 58) still carries the deprecated codec context and encoder-configuration
// members in its stream; FFmpeg 5 (avformat 59) has dropped them.
constexpr StructLayout kLayoutAvformat58{4, 24, 80, 208, 0};
constexpr StructLayout kLayoutAvformat59{4, 16, 72, 208, 712};

}  // namespace

// The order decides which version wins: package 4 is tried before package 5 in every directory. A
// new row also needs a fitting result from structLayoutOf() and a check of the optional symbols in
// bindEntryPoints().
const std::vector<PackageVersion>& supportedPackages() {
  static const std::vector<PackageVersion> packages{{4, 58, 58, 56}, {5, 59, 59, 57}};
  return packages;
}

// Selects by the avformat major alone. A default PackageVersion has avformat 0 and therefore gets
// the avformat 58 layout, so the result means something only after a package has been loaded.
const StructLayout& structLayoutOf(const PackageVersion& version) {
  return version.avformat >= 59 ? kLayoutAvformat59 : kLayoutAvformat58;
}

// "avcodec" with major 58 gives "libavcodec.so.58". The major is part of the name, so a library of
// another major version is not picked up by accident.
std::string versionedLibraryName(const char* baseName, uint32_t major) {
  return "lib" + std::string(baseName) + ".so." + std::to_string(major);
}

std::unique_ptr<zo::DynamicLibrary> loadLibrary(const std::string& fullName) {
  auto library = std::make_unique<zo::DynamicLibrary>(fullName, false);
  if (!library->isLoaded()) {
    library.reset();
    throw zo::ELibraryNotFound("Dynamic Library " + fullName + " not found on the system");
  }
  // Done only after the load is confirmed. The mapping then outlasts the returned object, which is
  // why unloadLibraries() has to take our log callback out of avutil first.
  zo::devhub::keepMapped(*library);
  return library;
}

const char* errorCodeToString(int errorCode) {
  for (const ErrorName& entry : kErrorNames) {
    if (entry.code == errorCode) return entry.name;
  }
  // Only unlisted codes use this buffer; listed ones return a string literal. A second unlisted
  // code on the same thread overwrites the first text, so two results must not be used in one
  // print call. -2 gives "UNKNOWN ERROR CODE(0xfffffffe)".
  thread_local char text[64];
  std::snprintf(text, sizeof text, "UNKNOWN ERROR CODE(0x%08x)", static_cast<unsigned>(errorCode));
  return text;
}

const char* pixelFormatToString(int pixelFormat) {
  if (pixelFormat == AV_PIX_FMT_YUV420P) return "AV_PIX_FMT_YUV420P";
  if (pixelFormat == AV_PIX_FMT_YUV422P) return "AV_PIX_FMT_YUV422P";
  // The longest text, with an 11-character negative decimal, takes 58 bytes including the
  // terminator and fits.
  thread_local char text[64];
  std::snprintf(text, sizeof text, "UNKNOWN/UNSUPPORTED PIXEL FORMAT(0x%08x(%d))", static_cast<unsigned>(pixelFormat),
                pixelFormat);
  return text;
}

LibraryAdapter::LibraryAdapter() = default;

LibraryAdapter::~LibraryAdapter() { unloadLibraries(); }

// The mutex covers creation only. The returned pointer is valid until destroyInstance(), so
// callers must not keep it beyond that call.
LibraryAdapter* LibraryAdapter::instance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (!g_instance) g_instance = new LibraryAdapter();
  return g_instance;
}

// The destructor unloads the libraries while the mutex is held, so nothing reached from
// unloadLibraries() may call instance(). Without an instance the delete does nothing.
void LibraryAdapter::destroyInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  delete g_instance;
  g_instance = nullptr;
}

void LibraryAdapter::setDefaultSearchEnabled(bool enabled) { g_defaultSearchEnabled = enabled; }

// Falls back to the general log when init() was given no writer or has not run yet.
zo::LogMsgWriter& LibraryAdapter::log() const { return m_writer ? *m_writer : zo::devhub::Log(); }

int LibraryAdapter::loadState() const {
  if (m_loaded) return 0;
  return m_loadFailed ? 1 : 2;
}

// The writer is set first so that failed attempts are reported to it. Everything bound before is
// released, then the steps run in a fixed order: load, bind, route the log. Calling it again is
// therefore a full reload, and pointers copied from the members earlier must not be used
// afterwards.
void LibraryAdapter::init(zo::LogMsgWriter* writer) {
  m_writer = writer;
  unloadLibraries();
  tryToLoadLibraries();
  // Set ahead of binding because a missing symbol throws out of this method; loadState() then
  // reports 1. The libraries and the pointers bound so far stay until the next unloadLibraries().
  m_loadFailed = true;
  bindEntryPoints();
  // avcodec_version() holds the major above bit 16, so the mask drops minor and micro. Major 58
  // gives 0x3a0000, which is not below the limit, and registration is skipped; the pointer may
  // also be null.
  if ((pavcodec_version_() & ~0xFFFFu) < 0x3a0000u && pavcodec_register_all_) pavcodec_register_all_();
  routeLogOutput();
  // Set before m_loadFailed is cleared, since the reverse order would let another thread see state
  // 2 for a moment.
  m_loaded = true;
  m_loadFailed = false;
}

std::vector<std::string> LibraryAdapter::searchDirectories() const {
  std::vector<std::string> directories;
  appendVariableDirectory(directories, "ZOORVANT_DUZUDAV_FFMPEG_DIR", "");
  appendVariableDirectory(directories, "ZOORVANT_DUZUDAV_DIR", toolkitFolder());
  appendVariableDirectory(directories, "ZOORVANT_DUZUDAV_SOURCE_DIR", toolkitFolder());
  if (g_defaultSearchEnabled) directories.emplace_back();
  return directories;
}

// Goes through every package in one directory before moving to the next, so package 5 in an
// earlier directory wins over package 4 in a later one. The first complete package ends the
// search; otherwise the exception lists each attempt, such as "Tried '/opt/ff/' to find version
// 4.x without success."
void LibraryAdapter::tryToLoadLibraries() {
  static constexpr const char kSentence[] =
      "None of the supported locations did contain a matching version of all the FFmpeg libraries needed. ";
  std::string report;
  for (const std::string& prefix : searchDirectories()) {
    for (const PackageVersion& row : supportedPackages()) {
      try {
        if (tryPackage(prefix, row)) return;
      } catch (const zo::Ezo& e) {
        log().writeError("%s(%d): %s.\n", "ffmpeg::LibraryAdapter::tryToLoadLibraries", __LINE__, e.message().c_str());
        if (!report.empty()) report += ' ';
        report += "Tried " + prefixText(prefix) + " to find version " + std::to_string(row.package) +
                  ".x without success.";
        // Drops a partly loaded package, for example avcodec 58 without its avformat, so that the
        // next row starts empty.
        unloadLibraries();
        // Has to follow unloadLibraries(), which clears this flag.
        m_loadFailed = true;
      }
    }
  }
  throw zo::EFeatureNotAvailable(kSentence + report);
}

// Loads the three libraries of one package from one prefix; throws when one does not load.
bool LibraryAdapter::tryPackage(const std::string& prefix, const PackageVersion& row) {
  m_avcodec = loadLibrary(prefix + versionedLibraryName("avcodec", row.avcodec));
  m_avformat = loadLibrary(prefix + versionedLibraryName("avformat", row.avformat));
  m_avutil = loadLibrary(prefix + versionedLibraryName("avutil", row.avutil));
  // Recorded only once all three libraries are in, because layout() and the binding rules depend
  // on it.
  m_version = row;
  log().writeImportantInformation("%s(%d): Will use FFmpeg package %u.x from '%s'.\n",
                                  "ffmpeg::LibraryAdapter::tryToLoadLibraries", __LINE__, row.package,
                                  prefix.empty() ? kDefaultSearchPathText : prefix.c_str());
  return true;
}

// Needs all three libraries loaded, as the references below dereference their pointers. The first
// missing required symbol ends the binding with an exception. Each function is looked up in the
// library that exports it: packets come from avcodec, frames and options from avutil. A pointer
// added here also belongs in clearEntryPoints().
void LibraryAdapter::bindEntryPoints() {
  const zo::DynamicLibrary& codec = *m_avcodec;
  const zo::DynamicLibrary& format = *m_avformat;
  const zo::DynamicLibrary& util = *m_avutil;
  // Registration is automatic from avcodec 58 on and the function is gone from 59.
  bindSymbol(codec, "avcodec_register_all", pavcodec_register_all_, m_version.avcodec >= 59);
  bindSymbol(codec, "avcodec_find_encoder", pavcodec_find_encoder_);
  bindSymbol(codec, "avcodec_alloc_context3", pavcodec_alloc_context3_);
  bindSymbol(codec, "avcodec_free_context", pavcodec_free_context_);
  bindSymbol(codec, "avcodec_parameters_to_context", pavcodec_parameters_to_context_);
  bindSymbol(codec, "av_packet_alloc", pav_packet_alloc_);
  bindSymbol(codec, "av_packet_free", pav_packet_free_);
  bindSymbol(codec, "av_packet_unref", pav_packet_unref_);
  bindSymbol(codec, "avcodec_open2", pavcodec_open2_);
  bindSymbol(codec, "avcodec_send_frame", pavcodec_send_frame_);
  bindSymbol(codec, "avcodec_receive_packet", pavcodec_receive_packet_);
  bindSymbol(codec, "avcodec_version", pavcodec_version_);
  bindSymbol(format, "av_guess_format", pav_guess_format_);
  bindSymbol(format, "avformat_alloc_output_context2", pavformat_alloc_output_context2_);
  bindSymbol(format, "avformat_free_context", pavformat_free_context_);
  bindSymbol(format, "avformat_new_stream", pavformat_new_stream_);
  bindSymbol(format, "avio_open", pavio_open_);
  bindSymbol(format, "avio_close", pavio_close_);
  bindSymbol(format, "avformat_write_header", pavformat_write_header_);
  bindSymbol(format, "av_write_trailer", pav_write_trailer_);
  bindSymbol(format, "av_dump_format", pav_dump_format_);
  bindSymbol(format, "av_interleaved_write_frame", pav_interleaved_write_frame_);
  bindSymbol(util, "av_strerror", pav_strerror_);
  bindSymbol(util, "av_dict_free", pav_dict_free_);
  bindSymbol(util, "av_dict_set", pav_dict_set_);
  bindSymbol(util, "av_opt_set", pav_opt_set_);
  bindSymbol(util, "av_frame_alloc", pav_frame_alloc_);
  bindSymbol(util, "av_frame_free", pav_frame_free_);
  bindSymbol(util, "av_frame_get_buffer", pav_frame_get_buffer_);
  bindSymbol(util, "av_frame_make_writable", pav_frame_make_writable_);
  bindSymbol(util, "av_rescale_q", pav_rescale_q_);
  bindSymbol(util, "av_log_set_callback", pav_log_set_callback_);
  bindSymbol(util, "av_log_default_callback", pav_log_default_callback_);
  bindSymbol(util, "av_log_format_line", pav_log_format_line_);
}

void LibraryAdapter::routeLogOutput() {
  // Formatter and target are stored before the callback is installed, because logCallback()
  // discards lines while either is null.
  g_formatLine = pav_log_format_line_;
  g_logTarget = &log();
  pav_log_set_callback_(logCallback);
  m_logRouted = true;
}

// The process keeps avutil mapped after we let it go (keepMapped), so the callback into this
// library must not outlive the binding: FFmpeg's default output is back before the release.
void LibraryAdapter::restoreLogOutput() {
  if (m_logRouted) pav_log_set_callback_(pav_log_default_callback_);
  m_logRouted = false;
  g_logTarget = nullptr;
  g_formatLine = nullptr;
}

// Makes stale use detectable: getFFmpegErrorString() tests its pointer for null. It must run after
// restoreLogOutput(), which still calls through two of these pointers.
void LibraryAdapter::clearEntryPoints() {
  pavcodec_register_all_ = nullptr;
  pavcodec_find_encoder_ = nullptr;
  pavcodec_alloc_context3_ = nullptr;
  pavcodec_free_context_ = nullptr;
  pavcodec_parameters_to_context_ = nullptr;
  pav_packet_alloc_ = nullptr;
  pav_packet_free_ = nullptr;
  pav_packet_unref_ = nullptr;
  pavcodec_open2_ = nullptr;
  pavcodec_send_frame_ = nullptr;
  pavcodec_receive_packet_ = nullptr;
  pavcodec_version_ = nullptr;
  pav_guess_format_ = nullptr;
  pavformat_alloc_output_context2_ = nullptr;
  pavformat_free_context_ = nullptr;
  pavformat_new_stream_ = nullptr;
  pavio_open_ = nullptr;
  pavio_close_ = nullptr;
  pavformat_write_header_ = nullptr;
  pav_write_trailer_ = nullptr;
  pav_dump_format_ = nullptr;
  pav_interleaved_write_frame_ = nullptr;
  pav_strerror_ = nullptr;
  pav_dict_free_ = nullptr;
  pav_dict_set_ = nullptr;
  pav_opt_set_ = nullptr;
  pav_frame_alloc_ = nullptr;
  pav_frame_free_ = nullptr;
  pav_frame_get_buffer_ = nullptr;
  pav_frame_make_writable_ = nullptr;
  pav_rescale_q_ = nullptr;
  pav_log_set_callback_ = nullptr;
  pav_log_default_callback_ = nullptr;
  pav_log_format_line_ = nullptr;
}

// Also serves init(), the destructor and failed load attempts, so it has to cope with a partly
// loaded or empty state. The log callback goes first, while its entry points are still set.
// Afterwards loadState() returns 2, even if an earlier load had failed.
void LibraryAdapter::unloadLibraries() {
  restoreLogOutput();
  clearEntryPoints();
  m_version = PackageVersion{};
  m_avutil.reset();
  m_avformat.reset();
  m_avcodec.reset();
  m_loaded = false;
  m_loadFailed = false;
}

// Works without loaded libraries too: a null entry point counts as result -1. That, like a code
// av_strerror cannot describe, is logged, and the symbolic name or the hexadecimal text is
// returned instead. The result is a copy, independent of the per-thread buffer.
std::string LibraryAdapter::getFFmpegErrorString(int errorCode) {
  char buffer[64] = {};
  const int result = pav_strerror_ ? pav_strerror_(errorCode, buffer, sizeof buffer) : -1;
  if (result == 0) return buffer;
  log().writeError("%s(%d): Failed to call 'av_strerror'(result: %d(%s)).\n", "ffmpeg::LibraryAdapter::getFFmpegErrorString",
                   __LINE__, result, errorCodeToString(result));
  return errorCodeToString(errorCode);
}

}  // namespace ffmpeg
