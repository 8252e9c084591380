// The tools' window tests under the test's X server: scripted steps and screenshots checked to be
// real drawings.
#pragma once

#include <gtest/gtest.h>
#include <wx/gdicmn.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zotools::test {

// $variable, else fallback; made when missing.
inline std::filesystem::path ScreenshotDirectory(const char* variable, const std::filesystem::path& fallback) {
  const char* dir = std::getenv(variable);
  const std::filesystem::path path = dir ? std::filesystem::path(dir) : fallback;
  std::filesystem::create_directories(path);
  return path;
}

// Takes a picture of the whole screen into directory/name.png; fails the test unless the part inside
// rect is a real drawing: many colours, and not one colour almost everywhere.
inline void CheckScreenshot(const std::filesystem::path& directory, const std::string& name, const wxRect& rect) {
  const std::filesystem::path file = directory / (name + ".png");
  ASSERT_EQ(std::system(("import -window root " + file.string()).c_str()), 0) << "ImageMagick's import";
  wxImage image;
  ASSERT_TRUE(image.LoadFile(file.string(), wxBITMAP_TYPE_PNG)) << file;
  const wxRect inside = rect.Intersect(wxRect(0, 0, image.GetWidth(), image.GetHeight()));
  ASSERT_GT(inside.width * inside.height, 100 * 100) << name << ": the window is not on the screen";
  std::map<uint32_t, int> colours;
  int samples = 0;
  for (int y = inside.y; y < inside.GetBottom(); y += 2)
    for (int x = inside.x; x < inside.GetRight(); x += 2) {
      ++colours[(image.GetRed(x, y) << 16) | (image.GetGreen(x, y) << 8) | image.GetBlue(x, y)];
      ++samples;
    }
  int most = 0;
  for (const auto& [colour, count] : colours) most = std::max(most, count);
  EXPECT_GE(colours.size(), 16u) << name << ": blank";
  EXPECT_LT(most, samples * 95 / 100) << name << ": one colour almost everywhere";
}

// Steps run one per tick of the event loop's timer; a step may open a modal dialog. After a fatal
// failure only the last step (the close) runs; the loop ends after it.
class Script : public wxTimer {
 public:
  void Add(std::function<void()> step) { m_steps.push_back(std::move(step)); }
  void Notify() override {
    if (m_busy) return;
    if (::testing::Test::HasFatalFailure() && m_next < m_steps.size()) m_next = m_steps.size() - 1;
    if (m_next == m_steps.size()) {
      Stop();
      wxTheApp->ExitMainLoop();
      return;
    }
    m_busy = true;
    m_steps[m_next++]();
    m_busy = false;
  }

 private:
  std::vector<std::function<void()>> m_steps;
  size_t m_next = 0;
  bool m_busy = false;
};

}  // namespace zotools::test
