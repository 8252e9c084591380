// Helper process for the log writer tests: waits for the start event, then logs a number of messages.
#include <cstdio>
#include <cstdlib>

#include "support/log_writer.h"
#include "support/sync.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s writer-name message-count start-event\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[2]);
  zo::CEvent start(true, false, argv[3]);
  if (start.waitFor(30000) != zo::kWaitSignalled) return 3;
  zo::LogMsgWriter writer(argv[1], "zoDebugFlags.zod");
  for (int i = 0; i < count; ++i) writer.writeError("%s: child message %d\n", "main", i);
  return 0;
}
