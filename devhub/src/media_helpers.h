// The device manager's lazily created media helpers: image-file builder and video stream manager.
#pragma once

namespace zo::devhub {

// Destroys the image-file builder (releasing FreeImage) and the video stream manager (closing
// every open stream, finishing its file, and releasing FFmpeg). Called by the last DMR_Close; the
// next use creates them again.
void releaseMediaHelpers();

}  // namespace zo::devhub
