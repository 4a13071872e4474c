#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Vesk/KnowledgeIndexing.hpp"
#include "apps/Vesk/library/KnowledgeService.hpp"
#include "apps/Vesk/shared/StoreWorker.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class MainLoop;
class Timer;
}  // namespace platform::system

namespace vesk {

// The knowledge service on the application's store: the store is asked for afresh
// by every operation (none while it is not open: KnowledgeError). Reads (listings,
// transcripts, searches), changes and index passes each run on a worker of their own
// (StoreWorker), which a quit does not wait for: a change waiting for another program's
// lock holds up no read, and an index pass no change.
// Reads go to the readable store (the store's reader connection, which never waits for a
// writer, or the database opened read-only while the store cannot be written); changes
// and index passes need the store itself.
// It also owns the debounced background indexing: `indexSoon` waits 3 s after the
// last request, then indexes every session not yet indexed; and the timer of the store's
// checkpoint once it stops writing, which asks the store every second on a worker. Main thread.
class RealKnowledgeService final : public KnowledgeService, public KnowledgeIndexing {
 public:
  // Creates "Vesk/models" in the application-support folder (a failure is ignored).
  // Without `readableStoreProvider`, reads go to the store too.
  RealKnowledgeService(platform::system::MainLoop& loop, StoreProvider storeProvider,
                       StoreProvider readableStoreProvider = {});
  ~RealKnowledgeService() override;

  void listProjects(KnowledgeCallback<std::vector<KProject>> done) override;
  void createProject(const std::string& name, const std::optional<std::string>& description,
                     KnowledgeCallback<std::int64_t> done) override;
  void deleteProject(std::int64_t id, KnowledgeCallback<void> done) override;
  void assignSession(std::int64_t sessionId, std::optional<std::int64_t> projectId,
                     KnowledgeCallback<void> done) override;
  void listSessions(const std::optional<std::string>& kind, std::optional<std::int64_t> projectId, std::uint32_t limit,
                    std::uint32_t offset, KnowledgeCallback<std::vector<KSessionSummary>> done) override;
  void transcript(std::int64_t sessionId, KnowledgeCallback<std::string> done) override;
  void search(const std::string& query, std::optional<std::int64_t> projectId, const std::optional<std::string>& kind,
              std::uint32_t limit, KnowledgeCallback<std::vector<KSearchHit>> done) override;
  void indexPending(KnowledgeCallback<std::uint32_t> done) override;
  // What index passes heard; asks the store again in the background, whose notices go to
  // the listener (never a call into the store on the main thread).
  std::vector<std::string> takeFileNotices() override;
  void setOnFileNotices(std::function<void(const std::vector<std::string>&)> listener) override {
    onFileNotices_ = std::move(listener);
  }

  void indexSoon() override;

  const std::string& modelCacheDir() const { return modelCacheDir_; }

 private:
  // Runs `work` on the store `provider` gives now, on `worker`; without one, fails on the
  // next turn of the loop without starting any work.
  template <class T>
  void onWorker(StoreWorker& worker, const StoreProvider& provider, std::function<T(VeskStoreProtocol&)> work,
                KnowledgeCallback<T> done);
  // A read of the readable store, and a change of the store, each on its worker.
  template <class T>
  void read(std::function<T(VeskStoreProtocol&)> work, KnowledgeCallback<T> done);
  template <class T>
  void change(std::function<T(VeskStoreProtocol&)> work, KnowledgeCallback<T> done);

  // Asks the store for its checkpoint when idle, one call at a time.
  void checkpointWhenIdle();

  platform::system::MainLoop& loop_;
  StoreProvider storeProvider_;
  StoreProvider readableStoreProvider_;
  std::string modelCacheDir_;
  std::shared_ptr<platform::system::Timer> pendingIndex_;
  // What the store said about its file after index passes, not taken yet; whether it is
  // being asked in the background, and who hears what that finds.
  std::vector<std::string> fileNotices_;
  bool noticesAsked_ = false;
  std::function<void(const std::vector<std::string>&)> onFileNotices_;
  std::shared_ptr<platform::system::Timer> idleCheckpoint_;
  bool checkpointing_ = false;
  platform::system::LifetimeGuard guard_;
  // Last: what they answer after the rest has gone is dropped.
  StoreWorker indexWorker_;
  StoreWorker readWorker_;
  StoreWorker editWorker_;
};

}  // namespace vesk
