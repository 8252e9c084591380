// Names of the image buffer pixel formats, for messages.
#pragma once

namespace zo::devhub {

// The internal name ("ibpfMono8", ...); "ibpfAuto" for -1 and an empty text for unassigned values.
const char* pixelFormatName(int pixelFormat);

}  // namespace zo::devhub
