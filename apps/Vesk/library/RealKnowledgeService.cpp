#include "apps/Vesk/library/RealKnowledgeService.hpp"

#include <filesystem>
#include <utility>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/common/VeskPaths.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

RealKnowledgeService::RealKnowledgeService(platform::system::MainLoop& loop, StoreProvider storeProvider,
                                           StoreProvider readableStoreProvider)
    : loop_(loop),
      storeProvider_(std::move(storeProvider)),
      readableStoreProvider_(readableStoreProvider ? std::move(readableStoreProvider) : storeProvider_),
      modelCacheDir_(VeskPaths::standard().models.string()),
      indexWorker_(loop, "vesk.indexing"),
      searchWorker_(loop, "vesk.search") {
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
      indexWorker_, storeProvider_,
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
  if (auto store = storeProvider_(); store && !std::exchange(noticesAsked_, true)) {
    indexWorker_.call<std::vector<std::string>>(
        [store] { return store->takeFileNotices(); },
        [this](platform::system::AsyncResult<std::vector<std::string>> notices) {
          noticesAsked_ = false;
          // A failure shows at the store's next call.
          const auto said = notices.value_or(std::vector<std::string>{});
          if (said.empty()) return;
          if (onFileNotices_) return onFileNotices_(said);
          fileNotices_.insert(fileNotices_.end(), said.begin(), said.end());
        });
  }
  return std::exchange(fileNotices_, {});
}

std::string RealKnowledgeService::transcript(std::int64_t sessionId) {
  return required(readableStoreProvider_)->sessionTranscript(sessionId);
}

template <class T>
void RealKnowledgeService::onWorker(StoreWorker& worker, const StoreProvider& provider,
                                    std::function<T(VeskStoreProtocol&)> work, KnowledgeCallback<T> done) {
  auto store = provider();
  if (!store) {
    loop_.runOnMain(guard_.guard([done = std::move(done)] {
      done(std::unexpected(platform::system::AsyncError(std::make_exception_ptr(KnowledgeError::storeUnavailable()))));
    }));
    return;
  }
  worker.call<T>([store = std::move(store), work = std::move(work)] { return work(*store); }, std::move(done));
}

void RealKnowledgeService::search(const std::string& query, std::optional<std::int64_t> projectId,
                                  const std::optional<std::string>& kind, std::uint32_t limit,
                                  KnowledgeCallback<std::vector<KSearchHit>> done) {
  onWorker<std::vector<KSearchHit>>(
      searchWorker_, readableStoreProvider_,
      [query, projectId, kind, limit, directory = modelCacheDir_](VeskStoreProtocol& store) {
        return store.search(query, projectId, kind, limit, directory);
      },
      std::move(done));
}

void RealKnowledgeService::indexPending(KnowledgeCallback<std::uint32_t> done) {
  // What the store did about its file meanwhile (another file put at its path) is asked for
  // after the pass, on the worker, and kept for takeFileNotices.
  auto notices = std::make_shared<std::vector<std::string>>();
  onWorker<std::uint32_t>(
      indexWorker_, storeProvider_,
      [directory = modelCacheDir_, notices](VeskStoreProtocol& store) {
        const auto indexed = store.indexPending(directory);
        try {
          *notices = store.takeFileNotices();
        } catch (const std::exception&) {
          // The store's next call says what is wrong.
        }
        return indexed;
      },
      [this, notices, done = std::move(done)](platform::system::AsyncResult<std::uint32_t> indexed) {
        fileNotices_.insert(fileNotices_.end(), notices->begin(), notices->end());
        done(std::move(indexed));
      });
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
