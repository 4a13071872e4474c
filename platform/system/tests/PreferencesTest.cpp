/*
 * Drives the settings store against real files in temporary folders and checks both what it reads
 * back and what it leaves on disk. A store takes a name and a folder and keeps its values in a
 * JSON file of that name, so a test can plant content at the path before constructing a store, or
 * open a second store on the same folder to see what was saved. Load problems arise in the
 * constructor and save problems in set(). ReportingPreferences gathers both in order, so a load
 * report sits at index 0 and what the first write adds follows it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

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
  // The first store is gone by now, so this one has to take the values from the folder. The empty
  // string must come back as a value, not as nullopt.
  Preferences prefs("com.vesk.app", dir.path());
  EXPECT_TRUE(prefs.contains("cleanupModel"));
  EXPECT_EQ(prefs.string("cleanupModel"), "");
  EXPECT_EQ(prefs.integer("micIdleMinutes"), 15);
  // Presence is checked apart from the value, because reading false does not by itself show that
  // false was stored.
  EXPECT_TRUE(prefs.contains("cleanupEnabled"));
  EXPECT_FALSE(prefs.boolean("cleanupEnabled"));
  prefs.remove("cleanupModel");
  // `prefs` is still alive here, so the removal has to reach the file at once and not when the
  // store is destroyed.
  EXPECT_FALSE(Preferences("com.vesk.app", dir.path()).contains("cleanupModel"));
}

// An integer read converts what it can and otherwise gives 0: 2.9 loses its fraction and reads as
// 2, and a string counts only when all of it is a number, so "61" is 61 while "12x" is 0 and not
// 12. Null and an absent key also read as 0, so only contains() tells these from a stored 0.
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

namespace {

// A file that cannot be opened gives an empty string, so a missing copy shows up as a failed
// comparison and not as an exception.
std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Preferences over a folder of the test's own, with every problem they report.
struct ReportingPreferences {
  explicit ReportingPreferences(const std::filesystem::path& directory) : prefs("d", directory) {
    // The load has already run in the initializer, and what it reported is delivered during this
    // call, when `problems` is already constructed. The handler keeps `this`, so the object must
    // stay where it was built.
    prefs.setProblemHandler([this](const Preferences::Problem& problem) { problems.push_back(problem); });
  }
  Preferences prefs;
  std::vector<Preferences::Problem> problems;
};

}  // namespace

TEST(Preferences, UnreadableFilesAreKeptAsideAtTheFirstWriteEachUnderItsOwnName) {
  // The brackets are balanced and the text is well-formed JSON, so its depth is the only ground
  // for refusing it.
  const std::string deep = "{\"k\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  vesk::testing::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{not json", "is not valid JSON"}, {"[1]", "holds no JSON object"}, {deep, "is nested deeper than 128 levels"}};
  // The cases share one folder so that the copies pile up: case 0 is kept as d.json.corrupt, case
  // 1 as d.json.corrupt-2 and case 2 as d.json.corrupt-3.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [unreadable, why] = cases[i];
    SCOPED_TRACE(why);
    { std::ofstream(dir / "d.json") << unreadable; }
    ReportingPreferences reporting(dir.path());
    EXPECT_FALSE(reporting.prefs.contains("k"));
    // Asserted, not expected, because the next lines index into the list.
    ASSERT_EQ(reporting.problems.size(), 1u);
    EXPECT_EQ(reporting.problems[0].text, "preferences: " + (dir / "d.json").string() + " " + why +
                                              "; starting from the defaults. It is kept aside at the first change.");
    EXPECT_TRUE(reporting.prefs.set("k", 1));
    // Each corruption under a name of its own: the earlier copies stay.
    const auto kept = dir / (i == 0 ? "d.json.corrupt" : "d.json.corrupt-" + std::to_string(i + 1));
    EXPECT_EQ(contentOf(kept), unreadable);
    ASSERT_EQ(reporting.problems.size(), 2u);
    EXPECT_EQ(reporting.problems[1].text,
              "preferences: the unreadable " + (dir / "d.json").string() + " is kept as " + kept.string() + ".");
    // A fresh store reads the new value, so d.json itself is valid again after the damaged text
    // was moved out of its way.
    EXPECT_EQ(Preferences("d", dir.path()).integer("k"), 1);
  }
  EXPECT_EQ(contentOf(dir / "d.json.corrupt"), "{not json");
}

// A damaged object (cut short by a full disk or a crash, or garbled part-way) keeps the
// settings written whole before the damage, and the file is kept aside all the same.
TEST(Preferences, ADamagedFileKeepsTheSettingsWrittenWholeBeforeTheDamage) {
  // `kept` holds the settings that must survive, and `keys` their names as the report lists them:
  // in key order, not file order. The first case has pttKeycode before cleanupURL in the text, yet
  // the report names cleanupURL first.
  struct Case {
    std::string text;
    nlohmann::json kept;
    std::string keys;
  };
  // A setting counts as whole once a top-level comma or the closing brace follows its value.
  // Commas inside strings or nested values do not count: "b": [1, 2, is dropped, and "x,\"y\", z"
  // stays one value. Nothing after the damage is picked up again, so "c": 3 behind the garbage is
  // lost although it is intact.
  const std::vector<Case> cases = {
      {R"({"pttKeycode": 62, "cleanupURL": "http://x/v1", "micIdle)",
       {{"pttKeycode", 62}, {"cleanupURL", "http://x/v1"}},
       "cleanupURL, pttKeycode"},
      {R"({"a": 1, "b": {"c": [1, {"d": 2}]}, "e": tru)", {{"a", 1}, {"b", {{"c", {1, {{"d", 2}}}}}}}, "a, b"},
      {R"({"a": "x,\"y\", z", "b": 2, garbage, "c": 3})", {{"a", "x,\"y\", z"}, {"b", 2}}, "a, b"},
      {"{\"a\": 1,\n  \"b\": [1, 2,\n", {{"a", 1}}, "a"},
      {R"({"a": "never closed)", nlohmann::json::object(), ""},
      // A value that runs into the damage may have been cut: 6 of 62, 3 of 30.
      {R"({"cleanupURL": "http://x/v1", "pttKeycode": 6)", {{"cleanupURL", "http://x/v1"}}, "cleanupURL"},
      {R"({"micIdleMinutes": 3)", nlohmann::json::object(), ""},
      {R"({"a": 1, "b": true)", {{"a", 1}}, "a"},
      // What the closing brace ends is whole, whatever garbles the file after it.
      {R"({"a": 1, "b": 30} and more)", {{"a", 1}, {"b", 30}}, "a, b"},
  };
  vesk::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this, the copy of the case before would still hold the plain name, and this case's
    // copy would get a numbered one.
    std::filesystem::remove(dir / "d.json.corrupt");
    { std::ofstream(dir / "d.json") << c.text; }
    ReportingPreferences reporting(dir.path());
    for (const auto& [key, value] : c.kept.items()) EXPECT_EQ(reporting.prefs.object(key), value) << key;
    // "c" stands at the top level only behind the garbage of the third case. In the second it is a
    // key inside "b" and must not surface as a setting of its own.
    EXPECT_FALSE(reporting.prefs.contains("c"));
    // Compares presence in both directions, so a number cut short, such as 6 for 62, has to leave
    // its key absent instead of being read as 6.
    for (const auto key : {"pttKeycode", "micIdleMinutes"}) {
      EXPECT_EQ(reporting.prefs.contains(key), c.kept.contains(key)) << key;
    }
    ASSERT_EQ(reporting.problems.size(), 1u);
    EXPECT_TRUE(reporting.problems[0].loadFailed);
    const std::string start = c.keys.empty() ? "starting from the defaults"
                                             : "the settings written whole before the damage are kept (" + c.keys +
                                                   "), the others start from the defaults";
    EXPECT_EQ(reporting.problems[0].cause,
              (dir / "d.json").string() + " is not valid JSON; " + start + ". It is kept aside at the first change.");
    EXPECT_EQ(reporting.problems[0].text, "preferences: " + reporting.problems[0].cause);
    // items() walks a JSON object in key order, so the names expected here are sorted like those
    // in the report.
    std::vector<std::string> keys;
    for (const auto& [key, value] : c.kept.items()) keys.push_back(key);
    EXPECT_EQ(reporting.problems[0].keptKeys, keys);
    // `damage` is filled only when some settings were rescued. With none, it stays empty and
    // `cause` alone tells what happened.
    EXPECT_EQ(reporting.problems[0].damage, keys.empty() ? "" : "is not valid JSON");
    // No case uses "z", so this write triggers the keeping aside without touching a rescued
    // setting.
    EXPECT_TRUE(reporting.prefs.set("z", 1));
    EXPECT_EQ(contentOf(dir / "d.json.corrupt"), c.text);
  }
}

// A FIFO, a device or a huge file is neither read beyond its type and size nor
// replaced: the settings start from the defaults and changes hold for the run.
TEST(Preferences, AFileThatIsNotARegularOneOrTooLargeIsLeftAsItIs) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;
  };
  // Plainly opening and reading these would not end well: opening a FIFO blocks until a writer
  // appears, and /dev/zero never reaches an end. The type has to be known before any read.
  const std::vector<Case> cases = {
      {"FIFO", [](const auto& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "is a FIFO, not a regular file"},
      {"link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "is a character device, not a regular file"},
      {"folder", [](const auto& path) { std::filesystem::create_directory(path); }, "is a folder, not a regular file"},
      {"17 MB",
       [](const auto& path) {
         std::ofstream(path) << "{}";
         // The stream above closes at its semicolon, so the file exists before it is stretched. 17
         // << 20 is 17,825,792 bytes, which the report gives in decimal megabytes as 17.8 MB.
         std::filesystem::resize_file(path, 17 << 20);
       },
       "holds 17.8 MB, more than the 16.8 MB allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vesk::testing::TempDir dir;
    const auto path = dir / "d.json";
    c.make(path);
    // symlink_status() does not follow links, so for the /dev/zero case this records the link
    // itself and not the device behind it.
    const auto before = std::filesystem::symlink_status(path).type();
    ReportingPreferences reporting(dir.path());
    ASSERT_EQ(reporting.problems.size(), 1u);
    EXPECT_EQ(reporting.problems[0].text, "preferences: " + path.string() + " " + c.reason +
                                              "; starting from the defaults. The file is left as it is, and changed "
                                              "settings hold for this run only.");
    // false says that nothing was saved, yet the new value is held in memory and the next read
    // returns it.
    EXPECT_FALSE(reporting.prefs.set("k", 7));
    EXPECT_EQ(reporting.prefs.integer("k"), 7);
    ASSERT_EQ(reporting.problems.size(), 2u);
    EXPECT_TRUE(reporting.problems[1].saveFailed);
    EXPECT_EQ(reporting.problems[1].text, "preferences: could not save " + path.string() + ": it " + c.reason +
                                              "; the change holds for this run only.");
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
    // The obstacle must be the only entry: neither a temporary file nor a copy kept aside may
    // remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

TEST(Preferences, ASaveThatFailsIsReportedAndTheValueHoldsForTheRun) {
  vesk::testing::TempDir dir;
  // A plain file stands where the settings folder should be. Loading from it counts as having no
  // settings and reports nothing, so the first problem comes from the save.
  std::ofstream(dir / "not-a-folder") << "x";
  ReportingPreferences reporting(dir / "not-a-folder");
  EXPECT_TRUE(reporting.problems.empty());
  EXPECT_FALSE(reporting.prefs.set("k", "v"));
  EXPECT_EQ(reporting.prefs.string("k"), "v");
  ASSERT_EQ(reporting.problems.size(), 1u);
  EXPECT_TRUE(reporting.problems[0].saveFailed);
  EXPECT_EQ(reporting.problems[0].text, "preferences: could not save " + (dir / "not-a-folder" / "d.json").string() +
                                            " (Not a directory); the change holds for this run only.");
}

// Problems met before anyone listened are handed over when the handler is set.
TEST(Preferences, ProblemsOfTheLoadWaitForTheHandler) {
  vesk::testing::TempDir dir;
  std::ofstream(dir / "d.json") << "{";
  Preferences prefs("d", dir.path());
  std::vector<std::string> texts;
  // The waiting problem is delivered inside this call, so the count can be checked right after it.
  prefs.setProblemHandler([&](const Preferences::Problem& problem) { texts.push_back(problem.text); });
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(
      texts[0].ends_with("is not valid JSON; starting from the defaults. It is kept aside at the first change."));
}

// A file that is a symbolic link stays one: the file it names is written, also
// when it does not exist yet.
TEST(Preferences, SavingThroughALinkWritesTheFileItNames) {
  vesk::testing::TempDir dir;
  std::filesystem::create_directories(dir / "dotfiles");
  for (const bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists);
    const auto target = dir / "dotfiles" / (targetExists ? "present.json" : "absent.json");
    if (targetExists) std::ofstream(target) << R"({"kept": 1})";
    // Removes the link of the previous pass, not the file it names. On the first pass there is
    // nothing to remove, which is no error.
    std::filesystem::remove(dir / "d.json");
    std::filesystem::create_symlink(target, dir / "d.json");
    ReportingPreferences reporting(dir.path());
    EXPECT_TRUE(reporting.prefs.set("k", 2));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "d.json"));
    // Reads the target by its own path, so the value must have landed there. "kept" shows that a
    // save carries along what the file already held.
    const auto stored = nlohmann::json::parse(contentOf(target));
    EXPECT_EQ(stored.value("k", 0), 2);
    EXPECT_EQ(stored.contains("kept"), targetExists);
    EXPECT_TRUE(reporting.problems.empty());
  }
}
