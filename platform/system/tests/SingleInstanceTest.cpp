/*
 * Checks that of several copies with the same folder and name the first takes the lock, while
 * later ones learn who holds it and can send it messages, and that the folder used is private to
 * the user. The copies here live in one process, so the lock has to tell objects apart and not
 * only processes. Received messages pass through a list guarded by a mutex, with a condition
 * variable to wake the waiting test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/system/SingleInstance.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

namespace platform::system {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstanceTest, TheFirstCopyHoldsTheLockAndHearsWhatALaterOneSends) {
  vesk::testing::TempDir dir;
  // These outlive `first`, whose callback refers to them until its scope ends.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> messages;
  {
    SingleInstance first(dir.path(), "app-1");
    ASSERT_EQ(first.role(), SingleInstance::Role::first) << first.problem();
    first.listen([&](const std::string& message) {
      std::lock_guard lock(mutex);
      messages.push_back(message);
      arrived.notify_all();
    });

    SingleInstance second(dir.path(), "app-1");
    EXPECT_EQ(second.role(), SingleInstance::Role::another);
    EXPECT_EQ(second.holder(), static_cast<long>(::getpid()));
    EXPECT_TRUE(second.tell("show", vesk::testing::patience));
    {
      std::unique_lock lock(mutex);
      // The predicate also covers a message that arrived before the wait began, whose notification
      // would otherwise be missed.
      ASSERT_TRUE(arrived.wait_for(lock, vesk::testing::patience, [&] { return !messages.empty(); }));
      EXPECT_EQ(messages, std::vector<std::string>{"show"});
    }
    // Another name is another program.
    EXPECT_EQ(SingleInstance(dir.path(), "app-2").role(), SingleInstance::Role::first);
  }
  // Gone with its holder: the next copy is the first again, and a copy that finds
  // nobody listening gives up after its patience.
  SingleInstance next(dir.path(), "app-1");
  EXPECT_EQ(next.role(), SingleInstance::Role::first);
  // `next` holds the lock but never calls listen(), so `late` finds a holder and still has nobody
  // to talk to.
  SingleInstance late(dir.path(), "app-1");
  ASSERT_EQ(late.role(), SingleInstance::Role::another);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(late.tell("show", 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, vesk::testing::patience);  // it gave up, it did not hang
}

TEST(SingleInstanceTest, RuntimeFolderIsPrivateOrNotUsed) {
  vesk::testing::TempDir dir;
  const auto privateFolder = dir.path() / "private";
  const auto openFolder = dir.path() / "open";
  std::filesystem::create_directory(privateFolder);
  std::filesystem::create_directory(openFolder);
  ::chmod(privateFolder.c_str(), 0700);
  ::chmod(openFolder.c_str(), 0755);
  // Moves the fallback folder into the test's own directory; its name ends in the effective user
  // id.
  vesk::testing::ScopedEnv temp("TMPDIR", dir.path().c_str());
  const auto fallback = dir.path() / ("vesk-test-" + std::to_string(::geteuid()));

  {
    vesk::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", privateFolder.c_str());
    EXPECT_EQ(SingleInstance::runtimeDirectory("vesk-test"), privateFolder);
  }
  // A folder open to others, a relative path, an empty value and an unset variable all lead to the
  // fallback. The first round finds no fallback there yet, and the later ones must accept the one
  // already made.
  for (const char* unusable : {openFolder.c_str(), "relative/folder", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(unusable != nullptr ? unusable : "(unset)");
    vesk::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", unusable);
    EXPECT_EQ(SingleInstance::runtimeDirectory("vesk-test"), fallback);
    struct stat status {};
    ASSERT_EQ(::lstat(fallback.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
  }

  // A fallback someone else could enter, or a link, is refused, and the program runs unguarded.
  vesk::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ::chmod(fallback.c_str(), 0777);
  EXPECT_EQ(SingleInstance::runtimeDirectory("vesk-test"), std::nullopt);
  std::filesystem::remove(fallback);
  // The link leads to a folder with mode 0700, so being a link is the only reason to refuse it.
  std::filesystem::create_directory_symlink(privateFolder, fallback);
  EXPECT_EQ(SingleInstance::runtimeDirectory("vesk-test"), std::nullopt);
  // Without a folder there is no lock to take: the role says so and problem() must give a reason.
  SingleInstance unguarded(std::nullopt, "app");
  EXPECT_EQ(unguarded.role(), SingleInstance::Role::unguarded);
  EXPECT_FALSE(unguarded.problem().empty());
}

}  // namespace
}  // namespace platform::system
