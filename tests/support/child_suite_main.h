// main() of a test program whose cases each run again in a child process of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace zotest {

// In the child (childMarker set): prepareChild runs before any thread starts, then the tests the child
// was given. In the parent: every test but childSuite's, which only a child runs.
inline int RunParentOrChildTests(int& argc, char** argv, const char* childMarker, const std::string& childSuite,
                                 const std::function<void()>& prepareChild) {
  if (std::getenv(childMarker)) {
    if (prepareChild) prepareChild();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  testing::InitGoogleTest(&argc, argv);
  std::string filter = GTEST_FLAG_GET(filter);
  filter += (filter.find('-') == std::string::npos ? "-" : ":") + childSuite + ".*";
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}

}  // namespace zotest
