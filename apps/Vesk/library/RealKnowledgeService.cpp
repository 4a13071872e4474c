/*
 * Carries each knowledge operation from the main thread to one of three workers and its answer
 * back. An operation wraps its arguments in a closure, read or change picks the worker and the
 * provider, and onWorker fetches the store and queues the closure, or answers with an error when
 * there is none. Index passes, checkpoints and questions for file notices share the index worker,
 * so they wait for one another. The flags, timers and collected notices are touched only by
 * main-thread code and therefore need no lock.
 */
#include "apps/Vesk/library/RealKnowledgeService.hpp"

#include <filesystem>
#include <utility>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/common/VeskPaths.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

// The fallback copies the member storeProvider_, not the parameter, which has been moved from by
// then. This works because storeProvider_ is declared, and so initialised, before
// readableStoreProvider_.
RealKnowledgeService::RealKnowledgeService(platform::system::MainLoop& loop, StoreProvider storeProvider,
                                           StoreProvider readableStoreProvider)
    : loop_(loop),
      storeProvider_(std::move(storeProvider)),
      readableStoreProvider_(readableStoreProvider ? std::move(readableStoreProvider) : storeProvider_),
      modelCacheDir_(VeskPaths::standard().models.string()),
      indexWorker_(loop, "vesk.indexing"),
      readWorker_(loop, "vesk.library"),
      editWorker_(loop, "vesk.edits") {
  std::error_code ignored;
  std::filesystem::create_directories(modelCacheDir_, ignored);
  idleCheckpoint_ = loop_.every(std::chrono::seconds(1), [this] { checkpointWhenIdle(); });
}

// Both timers' callbacks capture this, so they are stopped before the members go. pendingIndex_ is
// null until the first indexSoon().
RealKnowledgeService::~RealKnowledgeService() {
  if (pendingIndex_) pendingIndex_->invalidate();
  idleCheckpoint_->invalidate();
}

void RealKnowledgeService::checkpointWhenIdle() {
  // The flag stays set until the answer arrives, so ticks do not pile up behind a long index pass
  // on the same worker: a pass of 60 seconds leaves one checkpoint waiting, not about 60. Without
  // a store the flag is cleared too, since onWorker answers in that case as well.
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

template <class T>
void RealKnowledgeService::onWorker(StoreWorker& worker, const StoreProvider& provider,
                                    std::function<T(VeskStoreProtocol&)> work, KnowledgeCallback<T> done) {
  // The store is fetched before the work is queued, and the closure keeps it: a request runs on
  // the store that was current when it was made, even if the provider gives another one by the
  // time the worker gets to it.
  auto store = provider();
  if (!store) {
    // Posted to the loop rather than called here, so that done does not run before the caller has
    // control back.
    loop_.runOnMain(guard_.guard([done = std::move(done)] {
      done(std::unexpected(platform::system::AsyncError(std::make_exception_ptr(KnowledgeError::storeUnavailable()))));
    }));
    return;
  }
  worker.call<T>([store = std::move(store), work = std::move(work)] { return work(*store); }, std::move(done));
}

template <class T>
void RealKnowledgeService::read(std::function<T(VeskStoreProtocol&)> work, KnowledgeCallback<T> done) {
  onWorker(readWorker_, readableStoreProvider_, std::move(work), std::move(done));
}

template <class T>
void RealKnowledgeService::change(std::function<T(VeskStoreProtocol&)> work, KnowledgeCallback<T> done) {
  onWorker(editWorker_, storeProvider_, std::move(work), std::move(done));
}

void RealKnowledgeService::listProjects(KnowledgeCallback<std::vector<KProject>> done) {
  // The result type is spelled out because a lambda is not a std::function, so T cannot be deduced
  // from it.
  read<std::vector<KProject>>([](VeskStoreProtocol& store) { return store.listProjects(); }, std::move(done));
}

void RealKnowledgeService::createProject(const std::string& name, const std::optional<std::string>& description,
                                         KnowledgeCallback<std::int64_t> done) {
  // Captured by value: the caller's strings may be gone when the worker gets to the call.
  change<std::int64_t>([name, description](VeskStoreProtocol& store) { return store.createProject(name, description); },
                       std::move(done));
}

void RealKnowledgeService::deleteProject(std::int64_t id, KnowledgeCallback<void> done) {
  change<void>([id](VeskStoreProtocol& store) { store.deleteProject(id); }, std::move(done));
}

void RealKnowledgeService::assignSession(std::int64_t sessionId, std::optional<std::int64_t> projectId,
                                         KnowledgeCallback<void> done) {
  change<void>([sessionId, projectId](VeskStoreProtocol& store) { store.assignSession(sessionId, projectId); },
               std::move(done));
}

void RealKnowledgeService::listSessions(const std::optional<std::string>& kind, std::optional<std::int64_t> projectId,
                                        std::uint32_t limit, std::uint32_t offset,
                                        KnowledgeCallback<std::vector<KSessionSummary>> done) {
  read<std::vector<KSessionSummary>>(
      [kind, projectId, limit, offset](VeskStoreProtocol& store) {
        return store.listSessions(kind, projectId, limit, offset);
      },
      std::move(done));
}

// Does not wait for the question it starts: with no listener set, a notice found by this call is
// returned by a later one. The && matters: without a store noticesAsked_ is left alone, whereas
// setting it with no call under way would leave nothing to clear it and block all later questions.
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
  // Hands the collected notices over and leaves the list empty, so that each is returned once.
  return std::exchange(fileNotices_, {});
}

void RealKnowledgeService::transcript(std::int64_t sessionId, KnowledgeCallback<std::string> done) {
  read<std::string>([sessionId](VeskStoreProtocol& store) { return store.sessionTranscript(sessionId); },
                    std::move(done));
}

void RealKnowledgeService::search(const std::string& query, std::optional<std::int64_t> projectId,
                                  const std::optional<std::string>& kind, std::uint32_t limit,
                                  KnowledgeCallback<std::vector<KSearchHit>> done) {
  read<std::vector<KSearchHit>>(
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
        // If the pass throws, the notices are not asked for, and done gets the error with the
        // shared list still empty.
        const auto indexed = store.indexPending(directory);
        try {
          *notices = store.takeFileNotices();
        } catch (const std::exception&) {
          // The store's next call says what is wrong.
        }
        return indexed;
      },
      [this, notices, done = std::move(done)](platform::system::AsyncResult<std::uint32_t> indexed) {
        // The worker has finished with the shared vector by now, so reading it needs no lock. The
        // notices are added before done runs, so done can already fetch them with
        // takeFileNotices().
        fileNotices_.insert(fileNotices_.end(), notices->begin(), notices->end());
        done(std::move(indexed));
      });
}

void RealKnowledgeService::indexSoon() {
  // Each call starts the wait again: calls at 0, 2 and 4 seconds give one pass, at 7 seconds.
  if (pendingIndex_) pendingIndex_->invalidate();
  pendingIndex_ = loop_.after(std::chrono::seconds(3), [this] {
    indexPending([](platform::system::AsyncResult<std::uint32_t> indexed) {
      // A failure sets no new timer; the next pass comes with another call of indexSoon() or
      // indexPending().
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
