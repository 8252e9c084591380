// Helper process for the log writer tests: waits for the start event, then logs a number of messages;
// with a fourth argument "die" it then kills itself, as a writer that never closes its file.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  if (argc > 4 && std::strcmp(argv[4], "die") == 0) kill(getpid(), SIGKILL);
  return 0;
}
