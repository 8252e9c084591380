// The system debug output: a sink for diagnostic text that a test or a tool can read.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Writes text to the debug output. Goes to the installed sink, and is appended to
// the file named by $ZO_DEBUG_OUTPUT_FILE when set (readable across processes).
// Thread-safe; calls to the sink are serialised.
void OutputDebugText(std::string_view text);

// Installs a sink for this process (empty function removes it). Returns the previous one.
using DebugOutputSink = std::function<void(std::string_view)>;
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace platform
