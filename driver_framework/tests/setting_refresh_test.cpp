// Derived settings taking the list attributes of their bases again after a refresh.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "driver_unit_fixture.h"
#include "support/access_layer.h"

namespace zo::unit {
namespace {

constexpr int kRW = cfReadAccess | cfWriteAccess;

class SettingRefreshTest : public DriverUnitTest {
 protected:
  // "Features" in Base holds A, B and the list "Inner" with C; "Derived" and its own derived
  // "Grand" hold no values of their own, "Own" has its own value of B.
  void SetUp() override {
    DriverUnitTest::SetUp();
    UnitOptions options;
    options.startWorker = false;
    UnitDriver& driver = Open(std::move(options));
    ComponentRef features = ComponentRef(driver.GetDefaultSetting()).createList("Features", 0, kRW);
    features.registerProperty("A", vtInt, kRW);
    features.registerProperty("B", vtInt, kRW);
    features.createList("Inner", 0, kRW).registerProperty("C", vtInt, kRW);
    driver.CreateSetting("Derived", "Base");
    driver.CreateSetting("Grand", "Derived");
    driver.CreateSetting("Own", "Base");
    ComponentRef(Entry("Own", "Features/B")).writeI(7);
  }

  HOBJ Entry(const std::string& setting, const std::string& path) const {
    return Find(m_driver->GetSettingContainer(), setting + "/" + path);
  }
  bool Invisible(const std::string& setting, const std::string& path) const {
    return (FlagsOf(Entry(setting, path)) & cfInvisible) != 0;
  }
  void SetInvisible(const std::string& path, bool on) { ComponentRef(Entry("Base", path)).setFlag(on, cfInvisible); }
};

TEST_F(SettingRefreshTest, SettingsWithoutOwnValuesTakeTheBaseFlags) {
  SetInvisible("Features/A", true);
  SetInvisible("Features/Inner/C", true);
  // Derived lists keep the flags they were derived with until the refresh.
  EXPECT_FALSE(Invisible("Derived", "Features/A"));

  m_driver->RefreshSettingLists();
  for (const char* setting : {"Derived", "Grand"}) {
    EXPECT_TRUE(Invisible(setting, "Features/A")) << setting;
    EXPECT_TRUE(Invisible(setting, "Features/Inner/C")) << setting;
    EXPECT_FALSE(Invisible(setting, "Features/B")) << setting;
  }
  // A list with values of its own keeps the flags its callbacks gave it.
  EXPECT_FALSE(Invisible("Own", "Features/A"));

  SetInvisible("Features/A", false);
  m_driver->RefreshSettingLists();
  EXPECT_FALSE(Invisible("Grand", "Features/A"));
}

TEST_F(SettingRefreshTest, BelowAnInvisibleBaseListTheChildrenKeepTheirOwnFlags) {
  SetInvisible("Features/Inner", true);
  m_driver->RefreshSettingLists();
  EXPECT_TRUE(Invisible("Derived", "Features/Inner"));
  // C reads as invisible through its list; it must not have become invisible by itself.
  ComponentRef(Entry("Derived", "Features/Inner")).setFlag(false, cfInvisible);
  EXPECT_FALSE(Invisible("Derived", "Features/Inner/C"));
}

}  // namespace
}  // namespace zo::unit
