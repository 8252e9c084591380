// The debug output: an in-process sink and an optional file shared by all processes.
#include "platform/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/process.h"

namespace platform {
namespace {

struct DebugOutput {
  std::mutex sinkMutex;  // guards sink
  DebugOutputSink sink;
  std::recursive_mutex callMutex;  // serialises calls to the sink; a sink may write again
};

DebugOutput& State() {
  static DebugOutput state;
  return state;
}

// One write with O_APPEND, so lines of several processes do not interleave.
void AppendToFile(const std::string& path, std::string_view text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.remove_prefix(static_cast<size_t>(n));
  }
  close(fd);
}

}  // namespace

void OutputDebugText(std::string_view text) {
  DebugOutput& state = State();
  DebugOutputSink sink;
  {
    std::lock_guard<std::mutex> lock(state.sinkMutex);
    sink = state.sink;
  }
  if (sink) {
    std::lock_guard<std::recursive_mutex> lock(state.callMutex);
    sink(text);
  }
  if (auto file = GetEnv("ZO_DEBUG_OUTPUT_FILE"); file && !file->empty()) {
    AppendToFile(*file, text);
  }
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  DebugOutput& state = State();
  std::lock_guard<std::mutex> lock(state.sinkMutex);
  std::swap(state.sink, sink);
  return sink;
}

}  // namespace platform
