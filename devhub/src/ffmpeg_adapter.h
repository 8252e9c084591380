// Run-time binding of FFmpeg (libavcodec, libavformat, libavutil) by major version, one per process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_abi.h"

namespace zo {
class DynamicLibrary;
class LogMsgWriter;
}  // namespace zo

namespace ffmpeg {

// The FFmpeg package major version, then the major versions of avcodec, avformat and avutil.
struct PackageVersion {
  uint32_t package = 0;
  uint32_t avcodec = 0;
  uint32_t avformat = 0;
  uint32_t avutil = 0;
};

// The supported packages, in the order they are tried in each directory.
const std::vector<PackageVersion>& supportedPackages();
// Field positions of a supported package (by its avformat and avcodec majors).
const StructLayout& structLayoutOf(const PackageVersion& version);
// "libNAME.so.MAJOR", the file name the platform gives a library of that major version.
std::string versionedLibraryName(const char* baseName, uint32_t major);

// A new, owned library object for fullName; throws zo::ELibraryNotFound when it does not load.
std::unique_ptr<zo::DynamicLibrary> loadLibrary(const std::string& fullName);
// Symbolic name of an FFmpeg error code. Text in a per-thread buffer, valid until the next call.
const char* errorCodeToString(int errorCode);
// Name of an FFmpeg pixel format. Text in a per-thread buffer, valid until the next call.
const char* pixelFormatToString(int pixelFormat);

// Init, unload and destruction run while the video stream manager is created or destroyed;
// the bound entry points are used under that manager's lock or by a stream being constructed.
class LibraryAdapter {
 public:
  // Created on first use, unloaded; never loads by itself. Thread-safe.
  static LibraryAdapter* instance();
  // Unloads and deletes the instance; the next instance() starts afresh.
  static void destroyInstance();

  ~LibraryAdapter();
  LibraryAdapter(const LibraryAdapter&) = delete;
  LibraryAdapter& operator=(const LibraryAdapter&) = delete;

  // Loads and binds, or throws (zo::EFeatureNotAvailable -2127, EExportedSymbolNotFound -2109).
  void init(zo::LogMsgWriter* writer);
  void tryToLoadLibraries();
  void unloadLibraries();
  // 0 loaded, 1 the last load attempt failed, 2 no load attempted.
  int loadState() const;
  std::string getFFmpegErrorString(int errorCode);
  const PackageVersion& packageVersion() const { return m_version; }
  const StructLayout& layout() const { return structLayoutOf(m_version); }
  zo::LogMsgWriter& log() const;

  // The directory prefixes tried in order, each ending in '/' or empty (the default search).
  std::vector<std::string> searchDirectories() const;
  // Tests: leave out the system's default search path (the empty prefix).
  static void setDefaultSearchEnabled(bool enabled);

  avcodec_register_all_t pavcodec_register_all_ = nullptr;
  avcodec_find_encoder_t pavcodec_find_encoder_ = nullptr;
  avcodec_alloc_context3_t pavcodec_alloc_context3_ = nullptr;
  avcodec_free_context_t pavcodec_free_context_ = nullptr;
  avcodec_parameters_to_context_t pavcodec_parameters_to_context_ = nullptr;
  av_packet_alloc_t pav_packet_alloc_ = nullptr;
  av_packet_free_t pav_packet_free_ = nullptr;
  av_packet_unref_t pav_packet_unref_ = nullptr;
  avcodec_open2_t pavcodec_open2_ = nullptr;
  avcodec_send_frame_t pavcodec_send_frame_ = nullptr;
  avcodec_receive_packet_t pavcodec_receive_packet_ = nullptr;
  avcodec_version_t pavcodec_version_ = nullptr;
  av_guess_format_t pav_guess_format_ = nullptr;
  avformat_alloc_output_context2_t pavformat_alloc_output_context2_ = nullptr;
  avformat_free_context_t pavformat_free_context_ = nullptr;
  avformat_new_stream_t pavformat_new_stream_ = nullptr;
  avio_open_t pavio_open_ = nullptr;
  avio_close_t pavio_close_ = nullptr;
  avformat_write_header_t pavformat_write_header_ = nullptr;
  av_write_trailer_t pav_write_trailer_ = nullptr;
  av_dump_format_t pav_dump_format_ = nullptr;
  av_interleaved_write_frame_t pav_interleaved_write_frame_ = nullptr;
  av_strerror_t pav_strerror_ = nullptr;
  av_dict_free_t pav_dict_free_ = nullptr;
  av_dict_set_t pav_dict_set_ = nullptr;
  av_opt_set_t pav_opt_set_ = nullptr;
  av_frame_alloc_t pav_frame_alloc_ = nullptr;
  av_frame_free_t pav_frame_free_ = nullptr;
  av_frame_get_buffer_t pav_frame_get_buffer_ = nullptr;
  av_frame_make_writable_t pav_frame_make_writable_ = nullptr;
  av_rescale_q_t pav_rescale_q_ = nullptr;
  // Beyond the 31 bound for recording (avutil): FFmpeg's own log lines, and those of the encoders it wraps,
  // go to our log writer instead of the host's standard error while the libraries are bound.
  av_log_set_callback_t pav_log_set_callback_ = nullptr;
  av_log_default_callback_t pav_log_default_callback_ = nullptr;
  av_log_format_line_t pav_log_format_line_ = nullptr;

 private:
  LibraryAdapter();
  bool tryPackage(const std::string& prefix, const PackageVersion& row);
  void bindEntryPoints();
  void clearEntryPoints();
  // Routes av_log into the writer; restores FFmpeg's own output before the libraries are released.
  void routeLogOutput();
  void restoreLogOutput();

  zo::LogMsgWriter* m_writer = nullptr;
  std::unique_ptr<zo::DynamicLibrary> m_avcodec;
  std::unique_ptr<zo::DynamicLibrary> m_avformat;
  std::unique_ptr<zo::DynamicLibrary> m_avutil;
  // Read by DMR_InitVideoStreamAPI without the manager's creation lock.
  std::atomic<bool> m_loaded{false};
  std::atomic<bool> m_loadFailed{false};
  // Our callback is installed in avutil (routeLogOutput).
  bool m_logRouted = false;
  PackageVersion m_version;
};

}  // namespace ffmpeg
