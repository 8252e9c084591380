// Stand-in for resend handling while it is not part of the build: no resend frames.
#include "capcore/packet_handling.h"

namespace gvcap {

void TimerResendCheck(CaptureAdapter&, StreamSlot&, ReadContext&, RequestRole) {}
void InitializeResendTemplates(StreamSlot&, const uint8_t*) {}
void UpdateTemplateCameraIp(StreamSlot&) {}
void UpdateTemplateHostIp(StreamSlot&) {}
void UpdateTemplateHostPort(StreamSlot&) {}
void UpdateTemplateStreamChannel(StreamSlot&) {}
void UpdateTemplateCameraMac(StreamSlot&) {}

}  // namespace gvcap
