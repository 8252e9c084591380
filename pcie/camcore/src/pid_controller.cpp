// The PID controller.
#include "camcore/pid_controller.h"

#include <algorithm>

// Runs a discrete PID loop with a clamped output that stops integrating while saturated. Init
// checks and stores the settings, each Step turns one error sample into an output and updates the
// history, and the remaining functions adjust or read the state between steps.
int PIDControllerInit(PIDController* c, double sampleTime, double kp, double ki, double kd, double outputMax,
                      double outputMin) {
  if (c == nullptr) return -1;
  // Cleared before the checks, so a rejected call keeps the old gains but loses the history.
  c->integral = 0;
  c->lastError = 0;
  // Written so that NaN fails too.
  if (!(kp >= 0) || !(ki >= 0) || !(kd >= 0) || !(sampleTime > 0) || !(outputMax >= outputMin)) return -1;
  c->sampleTime = sampleTime;
  c->kp = kp, c->ki = ki, c->kd = kd;
  c->outputMax = outputMax, c->outputMin = outputMin;
  c->antiWindupFeedback = 0;
  c->feedforward = 0;
  c->integrationHeld = 0;
  return 0;
}

double PIDControllerStep(PIDController* c, double e) {
  const double u = (e - c->lastError) * c->kd / c->sampleTime + (e * c->kp + c->integral) + c->feedforward;
  const double out = std::min(c->outputMax, std::max(c->outputMin, u));
  c->antiWindupFeedback = u - out;
  // While clamped, only an error that opposes the integral is integrated, so it can unwind. With
  // limit 10, integral 12, kp 1, kd 0 and e -1, u is 11 and the integral still falls.
  const bool opposite = (c->integral < 0 && e > 0) || (c->integral > 0 && e < 0);
  if (c->antiWindupFeedback == 0 || opposite) {
    c->integrationHeld = 0;
    c->integral += c->sampleTime * c->ki * e;
  } else {
    c->integrationHeld = 1;
  }
  c->lastError = e;
  return out;
}

int PIDControllerChangeBoundaries(PIDController* c, double outputMax, double outputMin) {
  if (c == nullptr || !(outputMax >= outputMin)) return -1;
  c->outputMax = outputMax, c->outputMin = outputMin;
  return 0;
}

int PIDControllerChangeSampleTime(PIDController* c, double sampleTime) {
  if (c == nullptr || !(sampleTime > 0)) return -1;
  c->sampleTime = sampleTime;
  return 0;
}

double PIDControllerSetFeedforward(PIDController* c, double value) {
  c->feedforward = std::max(c->outputMin, std::min(c->outputMax, value));
  return c->feedforward;
}

double PIDControllerGetFeedforward(const PIDController* c) { return c->feedforward; }
double PIDControllerGetAntiWindUpFeedback(const PIDController* c) { return c->antiWindupFeedback; }
void PIDControllerResetIntegrator(PIDController* c) { c->integral = 0; }
// A tn of zero or less gives a huge gain instead of a division by zero.
double PIDControllerConvertTnToKi(double kp, double tn) { return kp / (tn <= 0 ? 1e-100 : tn); }
double PIDControllerConvertTvToKd(double kp, double tv) { return kp * tv; }
