// Fuzz target: the ELF version-note reader on arbitrary file contents.
#include "fuzz_target.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/module.h"

// Puts the input into an anonymous memory file, because the version reader takes a path;
// /proc/self/fd names it, and closing the descriptor frees it before the next run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("zo-elf-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t at = 0;
  while (at < size) {
    ssize_t n = write(fd, data + at, size - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  platform::ReadFileVersion("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  return 0;
}
