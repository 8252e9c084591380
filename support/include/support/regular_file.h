// Files read at start-up from folders others may write to: only a regular file (or a link to one) is read.
#pragma once

#include <cstdio>
#include <string>

namespace zo {

// Why the file at path cannot be read as a file ("a FIFO", "a directory", "a device file", "a socket",
// "not a regular file"); empty for a regular file or a link to one, for a missing path, and for a bare
// name that a library loader searches. Opening a FIFO would wait for a writer for ever, a device file
// would be read without end.
std::string NotARegularFile(const std::string& path);

// fopen(path, mode) for a file that is read: null (errno EINVAL) for anything but a regular file, decided
// on the opened descriptor itself, and a FIFO is never waited for. kind, when given, receives what the path
// is instead (as NotARegularFile words it) when that was the reason, else is cleared.
FILE* OpenRegularFileForReading(const std::string& path, const char* mode = "rb", std::string* kind = nullptr);

}  // namespace zo
