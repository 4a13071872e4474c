#pragma once
// How much each model of the process has run: a benchmark takes the list before and after
// a stage of a pipeline and sets the stage's time beside the time its models spent in the
// runtime. Counting is always on; it costs two clock readings and two atomic additions
// per prediction.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform::ml {

struct MLModelUsage {
  std::filesystem::path model;  // the compiled-model folder
  std::uint64_t predictions = 0;
  double runtimeSeconds = 0;  // inside the runtime's run of the graph, from its call to its return
};

// Every model loaded in this process since it started, in the order first loaded; models
// loaded from one folder share one entry.
std::vector<MLModelUsage> modelUsage();

namespace detail {

// The counts of one folder's models; lives as long as the process.
class UsageCounter {
 public:
  void record(std::chrono::steady_clock::duration spent) {
    predictions_.fetch_add(1, std::memory_order_relaxed);
    nanoseconds_.fetch_add(static_cast<std::uint64_t>(std::chrono::nanoseconds(spent).count()),
                           std::memory_order_relaxed);
  }
  std::uint64_t predictions() const { return predictions_.load(std::memory_order_relaxed); }
  double seconds() const { return static_cast<double>(nanoseconds_.load(std::memory_order_relaxed)) * 1e-9; }

 private:
  std::atomic<std::uint64_t> predictions_ = 0;
  std::atomic<std::uint64_t> nanoseconds_ = 0;
};

UsageCounter& usageCounter(const std::filesystem::path& model);

}  // namespace detail
}  // namespace platform::ml
