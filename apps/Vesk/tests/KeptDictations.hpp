#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"

namespace vesk::testing {

// The real store, whose batches of kept dictations wait until the test lets them through.
class GatedStore final : public VeskStore {
 public:
  explicit GatedStore(const std::filesystem::path& path)
      : VeskStore(UnsafeFromHandle{}, VeskStore::open(path.string())->uniffiCloneHandle()) {}
  void recordDictations(const std::vector<DictationInput>& dictations) override {
    reached = true;
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
    lock.unlock();
    VeskStore::recordDictations(dictations);
  }
  // A batch has come to the gate.
  std::atomic<bool> reached = false;
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// `count` dictations an earlier run kept in `file`, one a second: "kept 0", "kept 1", …
inline void writeKeptDictations(const std::filesystem::path& file, std::size_t count) {
  std::ofstream out(file);
  for (std::size_t n = 0; n < count; ++n) {
    // Within a day: the hours fit two digits.
    char at[48];
    std::snprintf(at, sizeof at, "2026-01-01T%02zu:%02zu:%02zuZ", n / 3600 % 24, n / 60 % 60, n % 60);
    out << PendingDictations::line({"kept " + std::to_string(n), std::nullopt, std::nullopt, at, at, 1000}) << "\n";
  }
}

}  // namespace vesk::testing
