#include "apps/Vesk/RealKnowledgeService.hpp"

#include <filesystem>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "platform/system/Directories.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {
namespace {

struct IndexOutcome {
  std::optional<std::uint32_t> count;
  std::string error;
};

}  // namespace

RealKnowledgeService::RealKnowledgeService(platform::system::MainLoop& loop, StoreProvider storeProvider)
    : loop_(loop),
      storeProvider_(std::move(storeProvider)),
      modelCacheDir_((platform::system::applicationSupportDirectory() / "Vesk" / "models").string()),
      alive_(std::make_shared<RealKnowledgeService*>(this)) {
  std::error_code ignored;
  std::filesystem::create_directories(modelCacheDir_, ignored);
}

RealKnowledgeService::~RealKnowledgeService() {
  *alive_ = nullptr;
  if (pendingIndex_) pendingIndex_->invalidate();
}

void RealKnowledgeService::indexSoon() {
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
  loop_.runAsync<IndexOutcome>(
      [store, directory = modelCacheDir_]() -> IndexOutcome {
        try {
          return {store->indexPending(directory), {}};
        } catch (const VeskError& error) {
          return {std::nullopt, error.description()};
        } catch (const std::exception& error) {
          return {std::nullopt, error.what()};
        }
      },
      [alive = alive_, done = std::move(done)](IndexOutcome outcome) {
        if (*alive != nullptr) done(outcome.count, outcome.error);
      });
}

}  // namespace vesk
