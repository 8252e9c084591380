// The initialisation steps and slots the IMX250 and IMX253 drivers share (imx25x.cpp).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "camcore/imx25x.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager_scaling.h"

namespace imx25xdriver {

using namespace sensorslot;

bool Colour();
void SetRo(uint32_t offset, int32_t value);
void SetIfc(uint32_t offset, int32_t value);
// Factor 2 into the sensor's scaling masks.
void AddFactor2(std::initializer_list<SmMask> masks);

// The state cleared for the type in the parameter record.
Imx25xState& ResetState();
// Monochrome rows: skipRows 1, skipRowsBinned 1, extraReadRows 2, extraReadRowsFlag 0.
void SetMonoRows();
// Gain 0-48 dB, BlackLevel 0-100 % with BlackLevelAuto Off/Continuous (on), TriggerWidth,
// ExposureTime up to 20 s, the frame-rate minimum.
void SetSharedLimits();
// ReverseX/ReverseY with the lock, the read-only word 0x1000298 and factor 2 for binning V and
// decimation H and V.
void SetReverseAndScaling(int32_t readOnly298);
// Width and OffsetX increments max(4, lanes), Height and OffsetY 4, minimum width 256.
void SetIncrements(int32_t minHeight);
void FillSharedSlots();

// The type's tables from the init-value map; none played without them.
void PlayTables(int32_t tableType, int32_t bitDepth);
// Line and frame lengths the sensor cannot take (0, -1, too wide for the field) are refused.
void WriteLineLength(const char* driver, int32_t hmax);
// The line length for the current reduction when the sensor holds another one (a binning or
// decimation change alters it without a clock change).
void RefreshLineLength(const char* driver);
void WriteFrameLength(const char* driver, int32_t vmax);
void WriteAreaEnablesThroughCache();

// Releases the sensor from reset and reads its IDs (into the read-only registers when store);
// false with an error for an identification no sensor gives.
bool ProbeIds(const char* driver, bool store);

// The function table as the framework left it, put back when the sensor is refused.
class SavedTable {
 public:
  SavedTable();
  // The sensor counts as unknown.
  void Refuse() const;

 private:
  SensorFunction m_slots[kSensorFunctionSlots];
};

}  // namespace imx25xdriver
