#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DesktopServices.hpp"

namespace vesk::testing {

// Another program holding the store: the sqlite3 shell inside BEGIN EXCLUSIVE (its write
// lock), or with the store only open once it has read it (`Hold::open`, as a database browser
// left open does), from its construction (once `held`) until `letGo` (or its end), its files
// in `folder`.
class StoreLock {
 public:
  enum class Hold { writeLock, open };

  StoreLock(const std::filesystem::path& database, const std::filesystem::path& folder, Hold hold = Hold::writeLock)
      : locked_(folder / "locked"), letGo_(folder / "let-go") {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "hold.sh") << "while [ ! -e '" << letGo_.string() << "' ]; do sleep 0.05; done\n";
    const bool writeLock = hold == Hold::writeLock;
    // It waits for a moment's lock of Vesk's own (a write, a checkpoint), as programs do.
    shell_.emplace(std::vector<std::string>{"sqlite3", database.string(), ".timeout 10000",
                                            writeLock ? "BEGIN EXCLUSIVE;" : "SELECT count(*) FROM sessions;",
                                            ".shell touch '" + locked_.string() + "'",
                                            ".shell sh '" + (folder / "hold.sh").string() + "'",
                                            writeLock ? "COMMIT;" : ".print let go"},
                   folder / "sqlite3.log");
    held_ = waitFor([&] { return std::filesystem::exists(locked_); });
    if (held_) began_ = std::chrono::steady_clock::now();
  }
  ~StoreLock() { letGo(); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  bool held() const { return held_; }
  std::chrono::steady_clock::time_point began() const { return began_; }
  void letGo() { std::ofstream{letGo_}; }
  // The shell's exit status once it has let go.
  std::optional<int> waitForExit() { return shell_->waitForExit(); }
  std::string logText() const { return shell_->logText(); }

 private:
  std::filesystem::path locked_, letGo_;
  std::optional<BackgroundProcess> shell_;
  bool held_ = false;
  std::chrono::steady_clock::time_point began_;
};

}  // namespace vesk::testing
