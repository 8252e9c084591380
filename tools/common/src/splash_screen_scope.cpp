/*
 * Holds a splash window and, on destruction, blocks the calling thread until its minimum time is
 * over.
 */
#include "tools_common/splash_screen_scope.h"

#include <wx/splash.h>
#include <wx/utils.h>

namespace zotools {

SplashScreenScope::SplashScreenScope(wxSplashScreen* splash, const wxStopWatch& shownSince)
    : m_splash(splash), m_shownSince(shownSince) {}

SplashScreenScope::~SplashScreenScope() {
  const long elapsed = static_cast<long>(m_shownSince.TimeInMicro().GetValue() / 1000);
  // After 1200 ms this sleeps for 1800 ms; after 3000 ms or more it does not sleep.
  if (elapsed < kMinimumMilliseconds) wxMilliSleep(static_cast<unsigned long>(kMinimumMilliseconds - elapsed));
  delete m_splash;
}

std::unique_ptr<SplashScreenScope>& SplashScreenScope::Slot() {
  static std::unique_ptr<SplashScreenScope> slot;
  return slot;
}

}  // namespace zotools
