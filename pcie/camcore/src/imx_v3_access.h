// What the third-generation IMX driver's files share: the per-sensor constants, the driver state
// and the timing lookups.
#pragma once

#include <cstdint>

namespace imxv3 {

struct SensorConstants {
  int32_t type;
  const char* model;
  int32_t width, height, blackRows, delayRows, exposureOffsetNs, settleMs;
  int32_t fixedLanes;    // 0: by the board (4 below system parameter 1 of 8, else 8)
  int32_t rate4, rate8;  // frame-rate constants with 4 and 8 lanes
  bool autoBitDepth;     // Auto with Bpp10 and Bpp12; else fixed 12
  int32_t areas, heightStep, minHeight;
};

// Driver state: the cache words of the byte groups changed field by field and the modes in force.
struct State {
  const SensorConstants* sensor = nullptr;
  int32_t lanes = 4;
  int32_t fpgaByte36 = 0;
  uint32_t c0300 = 0, c0304 = 0, c0305 = 0, c0400 = 0, c0430 = 0, c0600 = 0, c0703 = 0, c0710 = 0, c0720 = 0,
           c0740 = 0, c07A0 = 0, cMaster = 0;
  uint32_t masterDescriptor = 0;
  bool multiExposureOn = false;
  int32_t lastBoundary = -1;
  bool doubleHeight = false;
  bool dualAdc = false;
  int32_t direction = -1;     // last readout direction code written
  int32_t areaMode = -1;      // the area mode the window last wrote
  int32_t gainAreaMode = -1;  // the applied copies of the gain-mode update
  int32_t gainMode = -1, gainDivider = -1;
};
State& S();

const SensorConstants* FindSensor(int32_t type);

inline constexpr int32_t kIMX420 = 63, kIMX428 = 64, kIMX425 = 66, kIMX432 = 67, kIMX342 = 69, kIMX430 = 72,
                         kIMX367 = 75, kIMX387 = 76, kIMX990 = 95, kIMX992 = 97, kIMX993 = 98;

bool H2();
bool V2();
bool Bits12();
bool At54MHz();

// -1 for a combination without a value.
int32_t LineLength();
int32_t FrameLengthBaseRows();
int32_t Gtwait();
int32_t Gsdly();
// The rows the window height adds for the sensor's output delay.
int32_t WindowOutputDelayRows();

}  // namespace imxv3
