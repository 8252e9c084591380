// The device manager's process-wide state.
#include "devhub_state.h"

#include "driver_lib_access.h"
#include "support/debug_flags.h"

namespace zo::devhub {

namespace {
// Keeps one process-wide object and hands out references to it; logging and call counting go
// through that same object, so they work only between its construction and its destruction.
DevhubState g_state;
}

DevhubState::DevhubState() : log("devhub", kDebugFlagsFileName), statistics("statistics.txt") {}
DevhubState::~DevhubState() = default;

DevhubState& State() { return g_state; }
LogMsgWriter& Log() { return g_state.log; }
void CountCall(const char* exportName) { g_state.statistics.countCall(exportName); }

}  // namespace zo::devhub
