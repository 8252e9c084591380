// The status LED: status table, PWM registers and the timer-thread callback.
#include "camcore/status_led.h"

#include <atomic>

#include "camcore/fpgauio.h"
#include "camcore/io_prog_gen_user.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"
#include "camcore/timer_thread.h"

namespace {

// Turns status numbers into colours and colours into PWM duty values, and lets a timer callback
// override them. LedSetStatus stores status and colour and passes the colour to LedSetColor, which
// writes the registers; the first LedEnable or LedSetStatus registers the callback. The callback
// shows green while the sensor streams, puts the earlier status back afterwards and reports sensor
// errors through LedSetStatus. Both paths share the atomics below, and LedReset returns them to
// their starting values.
constexpr int kStatusKeep = 12;
constexpr int kStatusGreen = 10;
constexpr int kStatusOff =
    20;  // the LED before any status: never "keep", which the flash code takes for none
constexpr uint32_t kSecondPeriodPair = 0x1000000;
constexpr uint32_t kGreen = 0x00FF00;

// Each word on its own, as the callback and the register path share them without a lock.
std::atomic<bool> g_initialised{false};
std::atomic<bool> g_enabled{true};
std::atomic<int> g_status{kStatusOff};
std::atomic<uint32_t> g_colour{0};
std::atomic<int> g_savedStatus{kStatusKeep};
std::atomic<bool> g_streaming{false};
std::atomic<int> g_runsWithoutFrames{0};
std::atomic<bool> g_sensorError{false};
TimingRecord g_timing = {20, 0};

uint32_t ColourOf(int status) {
  switch (status) {
    case 0: return 0xFFFFFF;
    case 7: return 0x0000FF;
    case 10: return kGreen;
    case 13: return 0x1FFFF00;
    case 14:
    case 16:
    case 18:
    case 21: return 0xFF0000;
    case 20: return 0;
    default: return 0xFFFF00;
  }
}

void InitialiseWhenNeeded() {
  if (!g_initialised) LedInit();
}

}  // namespace

int LedInit() {
  if (!TimerThreadIsRunning()) TT_CreateTimerThread();
  const int result = TimerThreadAddCallback(&g_timing, LedTimerCallback);
  g_initialised = true;
  return result;
}

void LedEnable(bool on) {
  InitialiseWhenNeeded();
  g_enabled = on;
  // Off writes black but leaves g_colour alone, so switching on again brings the stored colour
  // back.
  LedSetColor(on ? g_colour.load() : 0);
}

int LedSetStatus(int status) {
  InitialiseWhenNeeded();
  const int previous = g_status;
  if (status == kStatusKeep) return previous;
  // While disabled, a new status is dropped, not kept for later.
  if (!g_enabled) {
    LedSetColor(0);
    return previous;
  }
  g_status = status;
  g_colour = ColourOf(status);
  LedSetColor(g_colour);
  return previous;
}

void LedSetColor(uint32_t colour) {
  const bool second = (colour & kSecondPeriodPair) != 0;
  const uint32_t period = second ? 5100 : 5000;
  IoWrite32(LED_PWM_BASE, 0x04, second ? 26150 : 5000);
  IoWrite32(LED_PWM_BASE, 0x08, period);
  // Duty is the byte's share of the period: 0x1FFFF00 has bit 24 set, so the period is 5100, and
  // red and green get 255 * 5100 / 255 = 5100, blue 0.
  IoWrite32(LED_PWM_BASE, 0x10, (colour & 0xFF) * period / 255);
  IoWrite32(LED_PWM_BASE, 0x14, (colour >> 8 & 0xFF) * period / 255);
  IoWrite32(LED_PWM_BASE, 0x18, (colour >> 16 & 0xFF) * period / 255);
  IoWrite32(LED_PWM_BASE, 0x00, 1);
}

void LedTimerCallback(void*, void*) {
  if (!__atomic_load_n(&g_FpgaLoaded, __ATOMIC_ACQUIRE)) return;
  const bool postInitialised = __atomic_load_n(&g_PostInitializeDone, __ATOMIC_ACQUIRE) == 1;
  const bool streaming = postInitialised && ipguGetStreamingState() != 0;
  if (streaming) g_runsWithoutFrames = 0;
  else g_runsWithoutFrames.fetch_add(1);
  if (streaming && !g_streaming) {
    InitialiseWhenNeeded();
    // Saved before green overwrites it, for the restore when streaming ends.
    g_savedStatus = g_status.load();
    if (g_enabled) {
      g_colour = kGreen;
      g_status = kStatusGreen;
      LedSetColor(g_colour);
    } else {
      LedSetColor(0);
    }
    g_streaming = true;
  } else if (!streaming && g_streaming && g_runsWithoutFrames == 3) {
    InitialiseWhenNeeded();
    // Restored on the third callback in a row without streaming, so a shorter pause leaves the LED
    // green. A status set meanwhile, such as a sensor error, is no longer 10 and stays.
    if (g_status == kStatusGreen) LedSetStatus(g_savedStatus);
    g_savedStatus = kStatusKeep;
    g_streaming = false;
  }
  if (postInitialised) {
    const uint32_t errors = dualctrlmachine_read(sensorGetGlobalSensorControllerHandle(), 4);
    if (errors == 0) {
      g_sensorError = false;
    } else if (!g_sensorError) {
      g_sensorError = true;
      // Bit 2 wins over bit 0, and bit 0 over bit 1: errors 5 gives 17. Other bits alone give
      // keep, which changes nothing. g_sensorError holds back repeats until a read returns 0.
      LedSetStatus(errors & 4 ? 17 : errors & 1 ? 15 : errors & 2 ? 16 : kStatusKeep);
    }
  }
  TimerThreadSignalEvent();
}

void LedReset() {
  if (g_initialised) TimerThreadRemoveCallback(LedTimerCallback);
  g_initialised = false;
  g_enabled = true;
  g_status = kStatusOff;
  g_savedStatus = kStatusKeep;
  g_colour = 0;
  g_streaming = false;
  g_runsWithoutFrames = 0;
  g_sensorError = false;
}
