// zo::CAutoGain: the brightness measurement and discrete PID controller of the software auto
// gain and exposure control.
#pragma once

#include <cstdint>

namespace zo {

class CImageLayout2D;

// Measurement area in pixels.
struct AutoControlAoi {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Velocity-form PID on the mean grey value of an area. Owned by one camera device function
// object; bound to the thread that handles its captured requests.
class CAutoGain {
 public:
  CAutoGain();

  // Each setter that changes a term recomputes the coefficients and clears the error history.
  void SetProportionalGain(double kp);
  void SetIntegralTime(double ti);  // 0 is ignored
  void SetDerivativeTime(double td);
  // Keeps the history; values <= 0 are ignored.
  void SetSampleTime(double t);
  void SetDesiredValue(double setpoint) { m_setpoint = setpoint; }
  void SetAOI(int32_t left, int32_t top, int32_t width, int32_t height);

  // One controller step; the output always stays below the setpoint.
  double ControllerStep(double measurement);
  // Measures the mean of the area (clipped to the image and stored) and steps the controller.
  // Large packed 12-bit areas are summed on several threads, joined before it returns.
  // Returns setpoint / (setpoint - u), or 1.0 without a step for a format it does not measure.
  // Raises zo::EImageProcessing when the image cannot be measured (no buffer, empty image, an
  // area the buffer does not hold, a refused primitive).
  double Calculate(const CImageLayout2D& layout);

  // The mean of the stored area after clipping it to the image; false for a format that is not
  // measured. Raises like Calculate.
  bool MeasureMean(const CImageLayout2D& layout, double& mean);

  // Counts the calls that reach the controller's delay check; wraps at 2^32.
  uint32_t NextRunCount() { return m_runCounter++; }

  double GetProportionalGain() const { return m_kp; }
  double GetIntegralTime() const { return m_ti; }
  double GetDerivativeTime() const { return m_td; }
  double GetSampleTime() const { return m_t; }
  double GetDesiredValue() const { return m_setpoint; }
  double GetQ0() const { return m_q0; }
  double GetQ1() const { return m_q1; }
  double GetQ2() const { return m_q2; }
  double GetLastOutput() const { return m_u0; }
  double GetLastError() const { return m_e0; }
  const AutoControlAoi& GetAOI() const { return m_aoi; }
  uint32_t GetRunCounter() const { return m_runCounter; }

 private:
  void RecomputeCoefficients();
  void ResetHistory();
  void ClipAoi(int32_t width, int32_t height);

  double m_e0 = 0.0, m_e1 = 0.0, m_e2 = 0.0;  // latest control errors, newest first
  double m_u0 = 0.0, m_u1 = 0.0;              // latest outputs, newest first
  double m_q0 = 0.0, m_q1 = 0.0, m_q2 = 0.0;
  double m_t = 1.0;
  double m_kp = 0.0;
  double m_ti = 100.0;
  double m_td = 0.0;
  double m_setpoint = 0.0;
  AutoControlAoi m_aoi;
  uint32_t m_runCounter = 0;
};

}  // namespace zo
