// The device manager's lazily created media helpers: image-file builder and video stream manager.
#include "media_helpers.h"

#include "freeimage_image_builder.h"
#include "orvant_image_builder.h"
#include "video_stream_manager.h"

namespace zo::devhub {

void releaseMediaHelpers() {
  destroyFreeImageImageBuilder();
  destroyVideoStreamManager();
  destroyOrvantImageBuilder();
}

}  // namespace zo::devhub
