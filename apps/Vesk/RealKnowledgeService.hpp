#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Vesk/KnowledgeIndexing.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class MainLoop;
class Timer;
}  // namespace platform::system

namespace vesk {

// The knowledge service's background indexing: `indexSoon` waits 3 s after the
// last request, then has the store chunk and embed every session not yet indexed,
// on a worker. The library window's operations join this class with that window.
// Main thread.
class RealKnowledgeService final : public KnowledgeIndexing {
 public:
  // Creates "Vesk/models" in the application-support folder (a failure is ignored).
  RealKnowledgeService(platform::system::MainLoop& loop, StoreProvider storeProvider);
  ~RealKnowledgeService() override;

  void indexSoon() override;
  // One index pass on a worker; `done` gets the count, or the error in its plain
  // structural form ("storeUnavailable" without a store), on the main thread.
  void indexPending(std::function<void(std::optional<std::uint32_t> count, std::string error)> done);

  const std::string& modelCacheDir() const { return modelCacheDir_; }

 private:
  platform::system::MainLoop& loop_;
  StoreProvider storeProvider_;
  std::string modelCacheDir_;
  std::shared_ptr<platform::system::Timer> pendingIndex_;
  platform::system::LifetimeGuard guard_;
};

}  // namespace vesk
