// The sensor calibration record blob of a USB2 camera ("!SCD" user data): per pixel clock a row of values,
// bit-packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zo {

class LogMsgWriter;

// Pixel clock in kHz to the parameter values of that clock.
using CalibrationRecords = std::map<int, std::vector<int32_t>>;

struct CalibrationFieldLimits {
  int32_t minimum = INT32_MIN;
  int32_t maximum = INT32_MAX;
};

// Replaces the values of the clocks that records already holds by the blob's. The blob comes from the
// camera: every size in it is checked against length. False (logged) for a blob that cannot be read.
bool DecodeCalibrationData(const uint8_t* blob, size_t length, CalibrationRecords& records, LogMsgWriter* log);
// The blob of records, field widths from the limits (one per value). False (logged) when there is too much.
bool EncodeCalibrationData(const CalibrationRecords& records, const std::vector<CalibrationFieldLimits>& limits,
                           std::vector<uint8_t>& blob, LogMsgWriter* log);

}  // namespace zo
