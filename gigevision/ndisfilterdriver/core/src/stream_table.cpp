// Stream slots: binding and classification of received frames.
#include "capcore/capture_core.h"

#include "core_internal.h"

namespace gvcap {

ClassifyResult ClassifyFrame(CaptureAdapter&, const FrameView&, bool) { return ClassifyResult::Passed; }
CaptureAdapter* HandleAdapter(CaptureDriver&, const StreamHandle&) { return nullptr; }
void InitializeSlotForBind(CaptureAdapter&, StreamSlot&) {}
void WriteStatisticsSizeWords(StreamSlot&) {}

}  // namespace gvcap
