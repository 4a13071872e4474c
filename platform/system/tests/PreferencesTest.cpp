#include <gtest/gtest.h>

#include <fstream>

#include "platform/system/Preferences.hpp"
#include "tests/support/TempDir.hpp"

using platform::system::Preferences;

TEST(Preferences, AbsentAndEmptyDifferAndSurviveAReload) {
  vesk::testing::TempDir dir;
  {
    Preferences prefs("com.vesk.app", dir.path());
    EXPECT_FALSE(prefs.contains("cleanupModel"));
    EXPECT_EQ(prefs.string("cleanupModel"), std::nullopt);
    prefs.set("cleanupModel", "");
    prefs.set("micIdleMinutes", 15);
    prefs.set("cleanupEnabled", false);
  }
  Preferences prefs("com.vesk.app", dir.path());
  EXPECT_TRUE(prefs.contains("cleanupModel"));
  EXPECT_EQ(prefs.string("cleanupModel"), "");
  EXPECT_EQ(prefs.integer("micIdleMinutes"), 15);
  EXPECT_TRUE(prefs.contains("cleanupEnabled"));
  EXPECT_FALSE(prefs.boolean("cleanupEnabled"));
  prefs.remove("cleanupModel");
  EXPECT_FALSE(Preferences("com.vesk.app", dir.path()).contains("cleanupModel"));
}

TEST(Preferences, IntegerReadsConvert) {
  vesk::testing::TempDir dir;
  Preferences prefs("d", dir.path());
  struct Case {
    nlohmann::json stored;
    std::int64_t read;
  };
  for (const auto& c :
       std::vector<Case>{{54, 54}, {2.9, 2}, {true, 1}, {"61", 61}, {"abc", 0}, {"12x", 0}, {nullptr, 0}}) {
    prefs.set("k", c.stored);
    EXPECT_EQ(prefs.integer("k"), c.read) << c.stored.dump();
  }
  EXPECT_EQ(prefs.integer("absent"), 0);
}

TEST(Preferences, UnreadableFileIsKeptAsideAtTheFirstWrite) {
  const std::string deep = "{\"k\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  for (const std::string& unreadable : {std::string("{not json"), std::string("[1]"), deep}) {
    vesk::testing::TempDir dir;
    { std::ofstream(dir / "d.json") << unreadable; }
    Preferences prefs("d", dir.path());
    EXPECT_FALSE(prefs.contains("k")) << unreadable.substr(0, 20);
    prefs.set("k", 1);
    std::ifstream kept(dir / "d.json.corrupt");
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, unreadable) << unreadable.substr(0, 20);
    EXPECT_EQ(Preferences("d", dir.path()).integer("k"), 1);
  }
}
