// The PID controller's step, limits, feed-forward and anti-windup.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camcore/pid_controller.h"

namespace {

TEST(PidController, InitRefusesBadParametersButClearsTheState) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double t, kp, ki, kd, max, min;
  };
  const Case bad[] = {{0, 1, 1, 1, 1, 0},  {-1, 1, 1, 1, 1, 0}, {1, -1, 1, 1, 1, 0}, {1, 1, -1, 1, 1, 0},
                      {1, 1, 1, -1, 1, 0}, {1, 1, 1, 1, 0, 1},  {nan, 1, 1, 1, 1, 0}, {1, nan, 1, 1, 1, 0}};
  for (const Case& c : bad) {
    PIDController pid;
    pid.integral = 5;
    pid.lastError = 6;
    EXPECT_EQ(PIDControllerInit(&pid, c.t, c.kp, c.ki, c.kd, c.max, c.min), -1) << c.t << " " << c.kp;
    EXPECT_EQ(pid.integral, 0);
    EXPECT_EQ(pid.lastError, 0);
  }
  PIDController pid;
  EXPECT_EQ(PIDControllerInit(&pid, 0.5, 1, 0, 0, 3, 3), 0) << "equal limits are allowed";
  EXPECT_EQ(PIDControllerChangeBoundaries(&pid, 1, 2), -1);
  EXPECT_EQ(PIDControllerChangeBoundaries(&pid, 2, 1), 0);
  EXPECT_EQ(PIDControllerChangeSampleTime(&pid, 0), -1);
  EXPECT_EQ(PIDControllerChangeSampleTime(&pid, 2), 0);
  EXPECT_EQ(pid.sampleTime, 2);
}

TEST(PidController, SaturationHoldsTheIntegrator) {
  PIDController pid;
  ASSERT_EQ(PIDControllerInit(&pid, 1, 1, 0, 0, 10, -10), 0);
  EXPECT_EQ(PIDControllerStep(&pid, 20), 10);
  EXPECT_EQ(PIDControllerGetAntiWindUpFeedback(&pid), 10);
  EXPECT_EQ(pid.integrationHeld, 1u);

  // Saturated high with a positive integral: a negative error integrates again.
  ASSERT_EQ(PIDControllerInit(&pid, 0.5, 1, 2, 0, 10, -10), 0);
  pid.integral = 4;
  EXPECT_EQ(PIDControllerStep(&pid, 20), 10);  // 20 + 4 = 24, limited
  EXPECT_EQ(pid.integrationHeld, 1u);
  EXPECT_EQ(pid.integral, 4);
  EXPECT_EQ(PIDControllerStep(&pid, -30), -10);  // saturated low, opposite signs
  EXPECT_EQ(pid.integrationHeld, 0u);
  EXPECT_EQ(pid.integral, 4 + 0.5 * 2 * -30);
  PIDControllerResetIntegrator(&pid);
  EXPECT_EQ(pid.integral, 0);
}

TEST(PidController, StepSumsTheTermsAndFeedforward) {
  PIDController pid;
  ASSERT_EQ(PIDControllerInit(&pid, 0.1, 2, 1, 0.5, 100, -100), 0);
  EXPECT_EQ(PIDControllerSetFeedforward(&pid, 3), 3);
  // (1 - 0) * 0.5 / 0.1 + 1 * 2 + 0 + 3 = 10, unsaturated: integrates 0.1 * 1 * 1.
  EXPECT_DOUBLE_EQ(PIDControllerStep(&pid, 1), 10);
  EXPECT_DOUBLE_EQ(pid.integral, 0.1);
  EXPECT_EQ(pid.lastError, 1);
  // (3 - 1) * 5 + 6 + 0.1 + 3
  EXPECT_DOUBLE_EQ(PIDControllerStep(&pid, 3), 19.1);
  EXPECT_EQ(PIDControllerSetFeedforward(&pid, -500), -100);
  EXPECT_EQ(PIDControllerGetFeedforward(&pid), -100);
  EXPECT_EQ(PIDControllerSetFeedforward(&pid, 500), 100);
}

TEST(PidController, Conversions) {
  EXPECT_EQ(PIDControllerConvertTnToKi(2, 0), 2e100);
  EXPECT_EQ(PIDControllerConvertTnToKi(2, -1), 2e100);
  EXPECT_EQ(PIDControllerConvertTnToKi(2, 4), 0.5);
  EXPECT_EQ(PIDControllerConvertTvToKd(2, 4), 8);
}

}  // namespace
