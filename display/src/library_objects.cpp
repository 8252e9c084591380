// Load-time objects of imgview, constructed in this order and destroyed in reverse at unload;
// destroying the statistics writes "statistics.txt" in the log directory.
#include "library_objects.h"

#include "api_call_statistics.h"

namespace zo::imgview {

namespace {

struct LibraryObjects {
  LogMsgWriter log{"imgview", "zoDebugFlags.zod"};
  devhub::ApiCallStatistics statistics{"statistics.txt"};
  std::recursive_mutex windowLock;
  ~LibraryObjects() { EndWindowThreads(); }
};

LibraryObjects g_objects;

}  // namespace

LogMsgWriter& ImgviewLog() { return g_objects.log; }
void CountCall(const char* name) { g_objects.statistics.countCall(name); }
std::recursive_mutex& WindowLock() { return g_objects.windowLock; }

}  // namespace zo::imgview
