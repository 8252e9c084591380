// Stand-ins for the IMX common layer's timing flags and setting while that layer is not linked:
// the flags clear, the setting from the sensor parameter record and the registers (no
// exposure-active shift, no low-latency trigger, one block per frame).
#include "camcore/imx_shutter_seams.h"

#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_framework.h"
#include "sensor_access.h"

__attribute__((weak)) uint8_t g_imxShiftAfterStart = 0;
__attribute__((weak)) uint8_t g_imxShiftBeyondEnd = 0;
__attribute__((weak)) uint8_t g_imxShiftBeyondExposure = 0;
__attribute__((weak)) uint8_t g_imxLeadBeyondEnd = 0;
__attribute__((weak)) uint8_t g_imxLeadBeyondRest = 0;
__attribute__((weak)) uint32_t g_imxShiftClampUs = 0;

namespace {
constexpr uint32_t kExposureTimeMin = 0x100003C;
}  // namespace

__attribute__((weak)) void IMXCommonGetShutterSettings(ImxShutterSettings* s) {
  using namespace sensorregs;
  const SensorCtrlStruct* control = g_pSensorCtrlStruct;
  const SensorParameter* p = g_pSensorParameter;
  *s = ImxShutterSettings{};
  if (control) {
    s->clockKHz = static_cast<uint32_t>(SegmentWord(control->imageFormatSegment, kIfcDeviceClockFrequency));
    s->shutterMode = SegmentWord(control->acquisitionSegment, kAcShutterMode);
    s->exposureTimeUs = SegmentWord(control->acquisitionSegment, kAcExposureTime);
    s->frameStartTriggerMode = SegmentWord(control->acquisitionSegment, kAcTriggerMode);
    s->exposureTimeMinUs = SegmentWord(control->readOnlySegment, kExposureTimeMin - COMMONREADONLYSEGMENT_OFFSET);
  }
  if (p) {
    s->triggered = p->triggerMode;
    s->sequencerMode = p->sequencerMode;
    s->triggerOverlap = p->triggerOverlap;
    s->framesPerTrigger = p->numberOfFrames > 0 ? p->numberOfFrames : 1;
    s->exposureMode = p->exposureMode;
    s->sensorType = p->sensorInfo.type;
  }
  s->blocksPerFrame = 1;
  s->shiftAfterStart = g_imxShiftAfterStart;
  s->shiftBeyondEnd = g_imxShiftBeyondEnd;
  s->shiftBeyondExposure = g_imxShiftBeyondExposure;
  s->leadBeyondEnd = g_imxLeadBeyondEnd;
  s->leadBeyondRest = g_imxLeadBeyondRest;
  s->shiftClampUs = g_imxShiftClampUs;
}
