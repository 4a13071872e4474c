#include "apps/Vesk/library/RealKnowledgeService.hpp"

#include <filesystem>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/common/VeskPaths.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

RealKnowledgeService::RealKnowledgeService(platform::system::MainLoop& loop, StoreProvider storeProvider,
                                           StoreProvider readableStoreProvider)
    : loop_(loop),
      storeProvider_(std::move(storeProvider)),
      readableStoreProvider_(readableStoreProvider ? std::move(readableStoreProvider) : storeProvider_),
      modelCacheDir_(VeskPaths::standard().models.string()) {
  std::error_code ignored;
  std::filesystem::create_directories(modelCacheDir_, ignored);
  idleCheckpoint_ = loop_.every(std::chrono::seconds(1), [this] { checkpointWhenIdle(); });
}

RealKnowledgeService::~RealKnowledgeService() {
  if (pendingIndex_) pendingIndex_->invalidate();
  idleCheckpoint_->invalidate();
}

void RealKnowledgeService::checkpointWhenIdle() {
  if (checkpointing_) return;
  checkpointing_ = true;
  // What fails shows at the store's next call.
  onWorker<bool>(
      storeProvider_,
      [](VeskStoreProtocol& store) {
        store.checkpointWhenIdle();
        return true;
      },
      [this](platform::system::AsyncResult<bool>) { checkpointing_ = false; });
}

std::shared_ptr<VeskStoreProtocol> RealKnowledgeService::required(const StoreProvider& provider) {
  auto store = provider();
  if (!store) throw KnowledgeError::storeUnavailable();
  return store;
}

std::vector<KProject> RealKnowledgeService::listProjects() { return required(readableStoreProvider_)->listProjects(); }

std::int64_t RealKnowledgeService::createProject(const std::string& name,
                                                 const std::optional<std::string>& description) {
  return required(storeProvider_)->createProject(name, description);
}

void RealKnowledgeService::deleteProject(std::int64_t id) { required(storeProvider_)->deleteProject(id); }

void RealKnowledgeService::assignSession(std::int64_t sessionId, std::optional<std::int64_t> projectId) {
  required(storeProvider_)->assignSession(sessionId, projectId);
}

std::vector<KSessionSummary> RealKnowledgeService::listSessions(const std::optional<std::string>& kind,
                                                                std::optional<std::int64_t> projectId,
                                                                std::uint32_t limit, std::uint32_t offset) {
  return required(readableStoreProvider_)->listSessions(kind, projectId, limit, offset);
}

std::vector<std::string> RealKnowledgeService::takeFileNotices() {
  // The store that writes follows its file: a read-only one has nothing to say.
  auto store = storeProvider_();
  if (!store) return {};
  try {
    return store->takeFileNotices();
  } catch (const std::exception&) {
    return {};  // the store's next call says what is wrong
  }
}

std::string RealKnowledgeService::transcript(std::int64_t sessionId) {
  return required(readableStoreProvider_)->sessionTranscript(sessionId);
}

template <class T>
void RealKnowledgeService::onWorker(const StoreProvider& provider, std::function<T(VeskStoreProtocol&)> work,
                                    KnowledgeCallback<T> done) {
  auto store = provider();
  if (!store) {
    loop_.runOnMain(guard_.guard([done = std::move(done)] {
      done(std::unexpected(platform::system::AsyncError(std::make_exception_ptr(KnowledgeError::storeUnavailable()))));
    }));
    return;
  }
  loop_.runAsync<T>([store = std::move(store), work = std::move(work)] { return work(*store); },
                    guard_.guard(std::move(done)));
}

void RealKnowledgeService::search(const std::string& query, std::optional<std::int64_t> projectId,
                                  const std::optional<std::string>& kind, std::uint32_t limit,
                                  KnowledgeCallback<std::vector<KSearchHit>> done) {
  onWorker<std::vector<KSearchHit>>(
      readableStoreProvider_,
      [query, projectId, kind, limit, directory = modelCacheDir_](VeskStoreProtocol& store) {
        return store.search(query, projectId, kind, limit, directory);
      },
      std::move(done));
}

void RealKnowledgeService::indexPending(KnowledgeCallback<std::uint32_t> done) {
  onWorker<std::uint32_t>(
      storeProvider_, [directory = modelCacheDir_](VeskStoreProtocol& store) { return store.indexPending(directory); },
      std::move(done));
}

void RealKnowledgeService::indexSoon() {
  if (pendingIndex_) pendingIndex_->invalidate();
  pendingIndex_ = loop_.after(std::chrono::seconds(3), [this] {
    indexPending([](platform::system::AsyncResult<std::uint32_t> indexed) {
      if (!indexed) {
        veskLog("knowledge: background indexing failed (" + logDescription(indexed.error()) +
                ") — will retry on next kick.");
      } else if (*indexed > 0) {
        veskLog("knowledge: indexed " + std::to_string(*indexed) + " session(s).");
      }
    });
  });
}

}  // namespace vesk
