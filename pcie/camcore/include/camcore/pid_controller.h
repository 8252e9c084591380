// A discrete PID controller with output limits, feed-forward and conditional-integration
// anti-windup on one caller-owned record. Plain arithmetic; not thread-safe per record.
#pragma once

#include <cstdint>

struct PIDController {
  double sampleTime;
  double ki;
  double kp;
  double kd;
  double outputMax;
  double outputMin;
  double integral;
  double lastError;
  double antiWindupFeedback;
  double feedforward;
  uint64_t integrationHeld;
};

int PIDControllerInit(PIDController* controller, double sampleTime, double kp, double ki, double kd, double outputMax,
                      double outputMin);
double PIDControllerStep(PIDController* controller, double error);
int PIDControllerChangeBoundaries(PIDController* controller, double outputMax, double outputMin);
int PIDControllerChangeSampleTime(PIDController* controller, double sampleTime);
double PIDControllerSetFeedforward(PIDController* controller, double value);
double PIDControllerGetFeedforward(const PIDController* controller);
double PIDControllerGetAntiWindUpFeedback(const PIDController* controller);
void PIDControllerResetIntegrator(PIDController* controller);
double PIDControllerConvertTnToKi(double kp, double tn);
double PIDControllerConvertTvToKd(double kp, double tv);
