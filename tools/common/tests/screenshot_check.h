// Screenshots of the tools' windows under the test's X server, checked to be real drawings.
#pragma once

#include <gtest/gtest.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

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

}  // namespace zotools::test
