/*
 * Runs the store's indexing pass off the main thread and brings its result back through the loop.
 * A request arms a timer; when it fires, the store is fetched afresh, a worker runs the pass, and
 * the count or the error text reaches the callback, which only logs it. Nothing is retried until
 * the next request.
 */
#include "apps/Vesk/RealKnowledgeService.hpp"

#include <filesystem>
#include <stdexcept>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "apps/common/VeskPaths.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

RealKnowledgeService::RealKnowledgeService(platform::system::MainLoop& loop, StoreProvider storeProvider)
    : loop_(loop), storeProvider_(std::move(storeProvider)), modelCacheDir_(VeskPaths::standard().models.string()) {
  std::error_code ignored;
  std::filesystem::create_directories(modelCacheDir_, ignored);
}

// The timer's callback holds a bare `this`, so a pending one must be cancelled before the members
// go.
RealKnowledgeService::~RealKnowledgeService() {
  if (pendingIndex_) pendingIndex_->invalidate();
}

void RealKnowledgeService::indexSoon() {
  // Requests at 0, 2 and 4 s thus lead to one pass, at 7 s.
  if (pendingIndex_) pendingIndex_->invalidate();
  pendingIndex_ = loop_.after(std::chrono::seconds(3), [this] {
    indexPending([](std::optional<std::uint32_t> count, const std::string& error) {
      if (!count) {
        veskLog("knowledge: background indexing failed (" + error + ") — will retry on next kick.");
      } else if (*count > 0) {
        veskLog("knowledge: indexed " + std::to_string(*count) + " session(s).");
      }
    });
  });
}

void RealKnowledgeService::indexPending(
    std::function<void(std::optional<std::uint32_t> count, std::string error)> done) {
  auto store = storeProvider_();
  if (!store) {
    done(std::nullopt, "storeUnavailable");
    return;
  }
  // The worker gets copies, not `this`, so a long pass touches no member of the service.
  loop_.runAsync<std::uint32_t>(
      [store, directory = modelCacheDir_] {
        try {
          return store->indexPending(directory);
        } catch (const VeskError& error) {
          // The store's errors read in their plain structural form here.
          throw std::runtime_error(error.description());
        }
      },
      guard_.guard([done = std::move(done)](platform::system::AsyncResult<std::uint32_t> indexed) {
        if (indexed) {
          done(*indexed, {});
        } else {
          done(std::nullopt, indexed.error().message());
        }
      }));
}

}  // namespace vesk
