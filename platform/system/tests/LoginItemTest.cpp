/*
 * Takes a login item through registering, hiding, replacing and removing its autostart entry, and
 * reads the state back through status(). The tests point XDG_CONFIG_HOME at a temporary folder, so
 * the desktop's real entries stay untouched. In them ConfigHome is declared after TempDir and so
 * destroyed first: the variable is gone before the folder it names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/system/LoginItem.hpp"
#include "tests/support/FifoRelease.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"

using platform::system::LoginItem;
using platform::system::LoginItemError;
using platform::system::LoginItemStatus;

namespace {

struct ConfigHome {
  // setenv copies the text, so the path need not outlive the constructor.
  explicit ConfigHome(const std::filesystem::path& path) { setenv("XDG_CONFIG_HOME", path.c_str(), 1); }
  ~ConfigHome() { unsetenv("XDG_CONFIG_HOME"); }
};

// A file that cannot be opened reads as an empty string, which then fails the caller's find
// checks.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(LoginItem, RegisteringWritesAnAutostartEntryThatRunsTheProgram) {
  vesk::testing::TempDir dir;
  ConfigHome config(dir.path());
  LoginItem item("vesk", "Vesk", "/opt/My Apps/Vesk");
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  item.registerItem();
  EXPECT_EQ(item.entryPath(), dir.path() / "autostart" / "vesk.desktop");
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  auto entry = contents(item.entryPath());
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Vesk\n"), std::string::npos);
  // The newlines on both sides pin the whole line: the path holds a space, so it has to be quoted,
  // with nothing after it.
  EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/Vesk\"\n"), std::string::npos);
  item.unregisterItem();
  EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  item.unregisterItem();  // nothing left to remove is not a failure
}

TEST(LoginItem, AnEntryTheDesktopHidReadsAsOffAndRegisteringReplacesIt) {
  vesk::testing::TempDir dir;
  ConfigHome config(dir.path());
  LoginItem item("vesk", "Vesk", "/usr/bin/vesk");
  // An ofstream creates no folders, so the entry written by hand below needs this one first.
  std::filesystem::create_directories(dir.path() / "autostart");
  for (auto hidden : {"Hidden=true", "X-GNOME-Autostart-enabled = false"}) {
    // Opening truncates, so each round holds one hiding key only, and the temporary stream closes
    // at the end of the statement, before status() reads the file.
    std::ofstream(item.entryPath()) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/vesk\n" << hidden << "\n";
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered) << hidden;
  }
  item.registerItem();
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

// What no registering could have written starts nothing, and a FIFO there is never
// opened (it would block the reader until something wrote to it).
TEST(LoginItem, AnEntryThatIsNoRegularFileReadsAsOff) {
  vesk::testing::TempDir dir;
  ConfigHome config(dir.path());
  LoginItem item("vesk", "Vesk", "/usr/bin/vesk");
  std::filesystem::create_directories(dir.path() / "autostart");
  ASSERT_EQ(::mkfifo(item.entryPath().c_str(), 0600), 0);
  {
    // The inner scope ends the release before the FIFO it refers to is removed and a folder takes
    // its name.
    const vesk::testing::FifoRelease release(item.entryPath(), vesk::testing::patience);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(release.released());
  }
  std::filesystem::remove(item.entryPath());
  std::filesystem::create_directory(item.entryPath());
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST(LoginItem, RegisteringFailsWithAReasonWhenTheEntryCannotBeWritten) {
  vesk::testing::TempDir dir;
  ConfigHome config(dir.path());
  std::ofstream(dir.path() / "autostart") << "a file where the folder should be";
  LoginItem blocked("vesk", "Vesk", "/usr/bin/vesk");
  EXPECT_THROW(blocked.registerItem(), LoginItemError);
  EXPECT_EQ(blocked.status(), LoginItemStatus::notRegistered);
  EXPECT_THROW(LoginItem("vesk", "Vesk", "relative/vesk").registerItem(), LoginItemError);
}

TEST(LoginItem, ExecArgumentsAreQuotedAndEscapedForTheEntryFormat) {
  struct Case {
    std::string argument;
    std::string written;
  };
  // Two layers of escaping add up. Quoting puts a backslash before a dollar sign, a quote or a
  // backslash, and the entry's string format then doubles every backslash: $ is written as \\$,
  // and one backslash becomes two, then four. A percent sign is doubled because it would otherwise
  // begin a field code, and that alone needs no quotes.
  for (const auto& [argument, written] : std::vector<Case>{
           {"/usr/bin/vesk", "/usr/bin/vesk"},
           {"/home/a b/vesk", "\"/home/a b/vesk\""},
           {"/tmp/100%/vesk", "/tmp/100%%/vesk"},
           {"/tmp/$x/\"q\"/vesk", "\"/tmp/\\\\$x/\\\\\"q\\\\\"/vesk\""},
           {"/tmp/back\\slash", "\"/tmp/back\\\\\\\\slash\""},
       }) {
    EXPECT_EQ(LoginItem::execArgument(argument), written) << argument;
  }
  // A raw line break would end the Exec line early, so the argument is refused.
  EXPECT_THROW(LoginItem::execArgument("/tmp/new\nline"), LoginItemError);
}
