/*
 * Keeps one process-wide list of run counters, keyed by model folder. usageCounter finds or adds a
 * folder's entry, and modelUsage copies the totals out. The mutex guards the list alone; the
 * counts are atomics that change without it.
 */
#include "platform/ml/MLModelUsage.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace platform::ml {
namespace {

struct Registry {
  std::mutex mutex;
  // Held by pointer so that references given out by usageCounter stay valid when the vector grows.
  std::vector<std::pair<std::filesystem::path, std::unique_ptr<detail::UsageCounter>>> counters;
};

Registry& registry() {
  // Never destroyed: models held by static objects may still predict while the process exits.
  static Registry* const instance = new Registry;
  return *instance;
}

}  // namespace

std::vector<MLModelUsage> modelUsage() {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  std::vector<MLModelUsage> usage;
  usage.reserve(shared.counters.size());
  for (const auto& [model, counter] : shared.counters)
    usage.push_back({model, counter->predictions(), counter->seconds()});
  return usage;
}

namespace detail {

UsageCounter& usageCounter(const std::filesystem::path& model) {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  for (const auto& [known, counter] : shared.counters) {
    // Paths compare as written: "a/b" and "a/./b" get separate counters.
    if (known == model) return *counter;
  }
  return *shared.counters.emplace_back(model, std::make_unique<UsageCounter>()).second;
}

}  // namespace detail
}  // namespace platform::ml
