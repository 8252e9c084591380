// The capture device's DirectShow controls: brightness (black level), gain and exposure.
#include <cmath>
#include <limits>

#include "capture_device.h"

using namespace zoORVANT::duzudav;
using platform::E_INVALIDARG;
using platform::HRESULT;
using platform::S_OK;

namespace {

// Brightness is offered on a fixed scale 20000 units wide, whatever range the device has.
// m_blackLevelFactor, set while the features are bound, is the number of these units per device
// step.
constexpr int32_t kBrightnessMin = -10000;
constexpr int32_t kBrightnessMax = 10000;

// A double truncated to int32; values outside the range give the most negative int32.
int32_t TruncateToInt32(double value) {
  // The bounds lie one outside the range because the cast drops the fraction: -2147483648.5 still
  // becomes -2147483648. The negated test also catches NaN, and it must come before the cast,
  // which is undefined for values that do not fit.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

// Converts microseconds to the power of two in seconds that DirectShow uses for exposure. The
// clamp to 1 us ends the doubling loop for zero and negative input, whose result is -20. Below one
// second the exponent is rounded down, above it up: 10000 us doubles seven times to 1.28 and gives
// -7, while 3 s halves twice to 0.75 and gives 2.
int32_t COrvantDuzudavDevice::ExposureToDirectShow(double us) {
  double x = std::max(1.0, us) / 1000000.0;
  // Taken before the doubling, which can overshoot 1.0; testing x afterwards would halve it again
  // and shift the count.
  const bool above = x > 1.0;
  int32_t n = 0;
  while (x < 1.0) {
    x += x;
    --n;
  }
  if (above)
    while (x > 1.0) {
      x *= 0.5;
      ++n;
    }
  return n;
}

// Yields exact powers only, so a value read and converted back can change: 10000 us reads as -7,
// which is 7812.5 us here.
double COrvantDuzudavDevice::ExposureFromDirectShow(int32_t n) { return 1000000.0 * std::pow(2.0, n); }

namespace {

bool IsContinuous(const Property& autoFeature) {
  return autoFeature.isValid() && autoFeature.readS() == "Continuous";
}

}  // namespace

// Writes the automatic switch of a control: the text feature first, the 0/1 switch second.
HRESULT COrvantDuzudavDevice::writeAutoSwitch(int32_t flags, const Property& textAuto, const PropertyI& switchAuto) {
  const bool automatic = (flags & platform::Flags_Auto) != 0;
  // Manual mode without a switch succeeds, as there is nothing to turn off. The setters write
  // their value before they come here, so this failure does not mean that the value stayed
  // unchanged.
  if (automatic && !textAuto.isValid() && !switchAuto.isValid()) return E_INVALIDARG;
  if (textAuto.isValid())
    textAuto.writeS(automatic ? "Continuous" : "Off");
  else if (switchAuto.isValid())
    switchAuto.write(automatic ? 1 : 0);
  return S_OK;
}

// Scales the distance from the device's minimum: with a range of 0 to 100 the factor is 200, and a
// black level of 25 gives 25 * 200 - 10000 = -5000. The outputs are filled after the reads have
// succeeded, so a thrown error leaves them untouched.
HRESULT COrvantDuzudavDevice::GetBrightness(int32_t* pValue, int32_t* pFlags) {
  if (!m_blackLevel.isValid() && !m_offsetAutoBlackLevel.isValid()) return platform::E_PROP_ID_UNSUPPORTED;
  try {
    int32_t value = 0;
    if (m_blackLevel.isValid())
      value = TruncateToInt32(m_blackLevel.read() - m_blackLevel.getMinValue()) * m_blackLevelFactor - 10000;
    else
      value = (m_offsetAutoBlackLevel.read() - m_offsetAutoBlackLevel.getMinValue()) * m_blackLevelFactor - 10000;
    const bool automatic =
        (m_autoOffsetCalibration.isValid() && m_autoOffsetCalibration.read() == 1) || IsContinuous(m_blackLevelAuto);
    if (pValue) *pValue = value;
    if (pFlags) *pFlags = automatic ? platform::Flags_Auto : platform::Flags_Manual;
    return S_OK;
  } catch (const OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
}

HRESULT COrvantDuzudavDevice::GetBrightnessRange(int32_t* pMin, int32_t* pMax, int32_t* pStep, int32_t* pDefault,
                                                 int32_t* pCapsFlags) {
  if (pMin) *pMin = kBrightnessMin;
  if (pMax) *pMax = kBrightnessMax;
  if (pStep) *pStep = m_blackLevelFactor;
  if (pCapsFlags)
    *pCapsFlags = platform::Flags_Manual |
                  ((m_autoOffsetCalibration.isValid() || m_blackLevelAuto.isValid()) ? platform::Flags_Auto : 0);
  // The current value stands in as the default. This call also brings the unsupported result for a
  // device without either feature; the fixed limits are already filled in by then.
  return GetBrightness(pDefault, nullptr);
}

HRESULT COrvantDuzudavDevice::SetBrightness(int32_t value, int32_t flags) {
  if (!m_blackLevel.isValid() && !m_offsetAutoBlackLevel.isValid()) return platform::E_PROP_ID_UNSUPPORTED;
  try {
    // Inverse of GetBrightness, rounded down to a whole device step on the offered scale: at
    // factor 200 both -5000 and -4900 give step 25. Initialize keeps the factor at 1 or more, so
    // the divisor is not zero.
    const int32_t a = (value + 10000) / m_blackLevelFactor;
    if (m_blackLevel.isValid())
      m_blackLevel.write(m_blackLevel.getMinValue() + a);
    else
      m_offsetAutoBlackLevel.write(m_offsetAutoBlackLevel.getMinValue() + a);
    return writeAutoSwitch(flags, m_blackLevelAuto, m_autoOffsetCalibration);
  } catch (const OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
}

HRESULT COrvantDuzudavDevice::GetGain(int32_t* pValue, int32_t* pFlags) {
  if (!m_gain.isValid()) return platform::E_PROP_ID_UNSUPPORTED;
  try {
    const int32_t value = TruncateToInt32(m_gain.read() * m_gainScale);
    const bool automatic = (m_autoGainControl.isValid() && m_autoGainControl.read() == 1) || IsContinuous(m_gainAuto);
    if (pValue) *pValue = value;
    if (pFlags) *pFlags = automatic ? platform::Flags_Auto : platform::Flags_Manual;
    return S_OK;
  } catch (const OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
}

HRESULT COrvantDuzudavDevice::GetGainRange(int32_t* pMin, int32_t* pMax, int32_t* pStep, int32_t* pDefault,
                                           int32_t* pCapsFlags) {
  if (!m_gain.isValid()) return platform::E_PROP_ID_UNSUPPORTED;
  try {
    const double lowest = -std::numeric_limits<double>::max(), highest = std::numeric_limits<double>::max();
    if (pMin) *pMin = TruncateToInt32((m_gain.hasMinValue() ? m_gain.getMinValue() : lowest) * m_gainScale);
    if (pMax) *pMax = TruncateToInt32((m_gain.hasMaxValue() ? m_gain.getMaxValue() : highest) * m_gainScale);
    if (pStep) *pStep = m_gain.hasStepWidth() ? TruncateToInt32(m_gain.getStepWidth() * m_gainScale) : 1;
    if (pCapsFlags)
      *pCapsFlags = platform::Flags_Manual |
                    ((m_autoGainControl.isValid() || m_gainAuto.isValid()) ? platform::Flags_Auto : 0);
  } catch (const OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
  return GetGain(pDefault, nullptr);
}

HRESULT COrvantDuzudavDevice::SetGain(int32_t value, int32_t flags) {
  if (!m_gain.isValid()) return platform::E_PROP_ID_UNSUPPORTED;
  try {
    m_gain.write(value / m_gainScale);
    return writeAutoSwitch(flags, m_gainAuto, m_autoGainControl);
  } catch (const OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
}

HRESULT COrvantDuzudavDevice::GetExposure(int32_t* pValue, int32_t* pFlags) {
  if (!m_exposeUs.isValid() && !m_exposureTime.isValid()) return platform::E_PROP_ID_UNSUPPORTED;
  try {
    // bindDeviceSpecificFeatures binds the integer feature and bindGenICamFeatures the
    // floating-point one; both are taken as microseconds.
    const double us = m_exposeUs.isValid() ? double(m_exposeUs.read()) : m_exposureTime.read();
    const bool automatic =
        (m_autoExposeControl.isValid() && m_autoExposeControl.read() == 1) || IsContinuous(m_exposureAuto);
    if (pValue) *pValue = ExposureToDirectShow(us);
    if (pFlags) *pFlags = automatic ? platform::Flags_Auto : platform::Flags_Manual;
    return S_OK;
  } catch (const OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
}

HRESULT COrvantDuzudavDevice::GetExposureRange(int32_t* pMin, int32_t* pMax, int32_t* pStep, int32_t* pDefault,
                                               int32_t* pCapsFlags) {
  if (!m_exposeUs.isValid() && !m_exposureTime.isValid()) return platform::E_PROP_ID_UNSUPPORTED;
  try {
    double low = 0, high = 0;
    if (m_exposeUs.isValid()) {
      low = m_exposeUs.hasMinValue() ? m_exposeUs.getMinValue() : -2147483648.0;
      high = m_exposeUs.hasMaxValue() ? m_exposeUs.getMaxValue() : 2147483647.0;
    } else {
      low = m_exposureTime.hasMinValue() ? m_exposureTime.getMinValue() : -std::numeric_limits<double>::max();
      high = m_exposureTime.hasMaxValue() ? m_exposureTime.getMaxValue() : std::numeric_limits<double>::max();
    }
    // The rounding can put a reported limit outside the device's range: a minimum of 10 us becomes
    // -17, which stands for about 7.6 us.
    if (pMin) *pMin = ExposureToDirectShow(low);
    if (pMax) *pMax = ExposureToDirectShow(high);
    if (pStep) *pStep = 1;
    if (pCapsFlags)
      *pCapsFlags = platform::Flags_Manual |
                    ((m_exposureAuto.isValid() || m_autoExposeControl.isValid()) ? platform::Flags_Auto : 0);
  } catch (const OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
  return GetExposure(pDefault, nullptr);
}

HRESULT COrvantDuzudavDevice::SetExposure(int32_t value, int32_t flags) {
  if (!m_exposeUs.isValid() && !m_exposureTime.isValid()) return platform::E_PROP_ID_UNSUPPORTED;
  try {
    // The power can miss the device's range, or even be infinite for a large value, so it is
    // clamped to the limits from setExposureClamps before it is written.
    double c = ExposureFromDirectShow(value);
    if (c > m_exposureMax_us)
      c = m_exposureMax_us;
    else if (c < m_exposureMin_us)
      c = m_exposureMin_us;
    if (m_exposeUs.isValid())
      m_exposeUs.write(TruncateToInt32(c));
    else
      m_exposureTime.write(c);
    return writeAutoSwitch(flags, m_exposureAuto, m_autoExposeControl);
  } catch (const OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
}
