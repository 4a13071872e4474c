#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "apps/Vesk/shared/StoreWorker.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"

namespace vesk {

// Stores kept dictations on the store's worker, oldest first, in batches of one
// transaction each: a backlog of any size costs about one commit a batch and never
// holds up the main thread. Those an earlier run kept may be stored already (a run
// that stored them and ended before it could take them off its file): each is looked
// up by its start first and, when the store holds it, only counted as done. Stops
// after the batch in progress when asked or at the first failure; what it has not
// stored is left to the caller, still kept. Main thread, but for the batches themselves.
class KeptDictationReplay {
 public:
  // One transaction: short enough that a quit waits for no more than a fraction of a
  // second, long enough that the commit is a small part of it.
  static constexpr std::size_t batchSize = 1000;

  struct Progress {
    // From the front of the list: stored now, or found stored already.
    std::size_t done = 0;
    std::size_t alreadyStored = 0;
    // The list's length when the replay began.
    std::size_t total = 0;
    bool finished = false;
    // What stopped it before the end, when the store failed.
    std::exception_ptr error;
    // What the store said about its file after the batches, not taken yet.
    std::vector<std::string> notices;
  };

  // Starts storing `dictations` on `worker`; the first `unverified` of them came from an
  // earlier run. `advanced` is called on the main thread after each batch and once it has
  // finished (an empty list has finished at once, without a call).
  KeptDictationReplay(StoreWorker& worker, std::shared_ptr<VeskStoreProtocol> store,
                      std::vector<PendingDictation> dictations, std::size_t unverified, std::function<void()> advanced);
  KeptDictationReplay(const KeptDictationReplay&) = delete;
  KeptDictationReplay& operator=(const KeptDictationReplay&) = delete;

  const Progress& progress() const { return progress_; }
  // The notices of the store's file since last taken.
  std::vector<std::string> takeNotices() { return std::exchange(progress_.notices, {}); }
  // No batch after the one in progress: the replay has finished once its answer has come.
  void requestStop();

  // A dictation as the store gives it back: without its end, without a cleaned text
  // equal to the raw one (the store keeps only a different one), a negative duration as 0.
  static PendingDictation asStored(PendingDictation dictation);

 private:
  // What the worker does with the batches; touched only there.
  struct Batches {
    std::shared_ptr<VeskStoreProtocol> store;
    std::vector<PendingDictation> dictations;
    std::size_t unverified = 0;
    // What this replay stored while those of an earlier run remain to be looked up, as the
    // store gives it back, with how many copies: the store's copies of them are not the
    // earlier run's.
    std::unordered_map<PendingDictation, std::size_t> storedHere;
    // Stores the batch [begin, end); how many of it were found stored already.
    std::size_t storeBatch(std::size_t begin, std::size_t end);
    // Takes off the front of `batch` those the store holds already; how many it took.
    std::size_t dropStored(std::vector<PendingDictation>& batch, std::size_t unverified);
  };
  struct BatchDone {
    std::size_t end = 0;
    std::size_t alreadyStored = 0;
    std::vector<std::string> notices;
  };
  void giveBatch(std::size_t begin);
  void batchDone(platform::system::AsyncResult<BatchDone> done);

  StoreWorker& worker_;
  std::shared_ptr<Batches> batches_;
  const std::function<void()> advanced_;
  bool stopping_ = false;
  Progress progress_;
  // Last: answers given after the replay has gone do nothing.
  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

}  // namespace vesk
