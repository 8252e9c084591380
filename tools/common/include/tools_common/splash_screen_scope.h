// Keeps a splash window up for at least three seconds after it appeared.
#pragma once

#include <wx/stopwatch.h>

#include <memory>

class wxSplashScreen;

namespace zotools {

class SplashScreenScope {
 public:
  static constexpr long kMinimumMilliseconds = 3000;
  // Takes the splash window; the stopwatch runs from when the splash was shown.
  SplashScreenScope(wxSplashScreen* splash, const wxStopWatch& shownSince);
  SplashScreenScope(const SplashScreenScope&) = delete;
  SplashScreenScope& operator=(const SplashScreenScope&) = delete;
  // Sleeps for the rest of the minimum time, then deletes the splash window.
  ~SplashScreenScope();

  // The process-wide slot start-up keeps the guard in (empty on hidden runs).
  static std::unique_ptr<SplashScreenScope>& Slot();

 private:
  wxSplashScreen* m_splash;
  wxStopWatch m_shownSince;
};

}  // namespace zotools
