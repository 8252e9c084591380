// Binding of the older image library's entry points from a resolver.
#include "platform/pkbase/pk_base_entry_points.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using platform::pkbase::BindEntryPoints;
using platform::pkbase::EntryPoints;
using platform::pkbase::kEntryPointNames;

// Its address stands in for every symbol; the bound pointers are only compared with null, never
// called.
int g_anchor = 0;

TEST(PkBaseEntryPoints, BindsAllNamesInOrder) {
  std::vector<std::string> asked;
  EntryPoints points;
  const char* missing = BindEntryPoints(points, [&](const char* name) -> void* {
    asked.emplace_back(name);
    return &g_anchor;
  });
  EXPECT_EQ(missing, nullptr);
  EXPECT_TRUE(points.bound());
  // Comparing whole lists also catches a name asked for twice or left out.
  EXPECT_EQ(asked, std::vector<std::string>(kEntryPointNames.begin(), kEntryPointNames.end()));
}

TEST(PkBaseEntryPoints, ReportsFirstMissingNameAndBindsNothing) {
  // The first, fifth and last names cover a failure at the start, midway and at the end.
  for (const char* absent : {"PKL_BufAlloc", "PKL_PutBufDataEx", "PKL_ReleasePtrEx"}) {
    EntryPoints points;
    const char* missing = BindEntryPoints(
        points, [&](const char* name) -> void* { return std::string(name) == absent ? nullptr : &g_anchor; });
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing, absent);
    EXPECT_FALSE(points.bound());
    // With the last name absent, BufAlloc had already resolved, so null here shows the partial
    // binding was dropped.
    EXPECT_EQ(points.BufAlloc, nullptr);
  }
}

}  // namespace
