#pragma once
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "apps/Vesk/vesk_core/VeskStore.hpp"

namespace vesk {

// Stores kept dictations on a thread of its own, oldest first, in batches of one
// transaction each: a backlog of any size costs about one commit a batch and never
// holds up the main thread. Those an earlier run kept may be stored already (a run
// that stored them and ended before it could take them off its file): each is looked
// up by its start first and, when the store holds it, only counted as done. Stops
// after the batch in progress when asked or at the first failure; what it has not
// stored is left to the caller, still kept.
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
  };

  // Starts storing `dictations`; the first `unverified` of them came from an earlier
  // run. `advanced` is called on the replay's thread after each batch and once it
  // has finished.
  KeptDictationReplay(std::shared_ptr<VeskStoreProtocol> store, std::vector<PendingDictation> dictations,
                      std::size_t unverified, std::function<void()> advanced);
  // Stops and waits, as stop().
  ~KeptDictationReplay();
  KeptDictationReplay(const KeptDictationReplay&) = delete;
  KeptDictationReplay& operator=(const KeptDictationReplay&) = delete;

  Progress progress() const;
  // Asks it to stop after the batch in progress; any thread.
  void requestStop() { stopping_ = true; }
  // The same, and waits for that batch.
  void stop();

  // A dictation as the store gives it back: without its end, without a cleaned text
  // equal to the raw one (the store keeps only a different one), a negative duration as 0.
  static PendingDictation asStored(PendingDictation dictation);

 private:
  void run();
  // Takes off the front of `batch` those the store holds already; how many it took.
  std::size_t dropStored(std::vector<PendingDictation>& batch, std::size_t unverified);

  std::shared_ptr<VeskStoreProtocol> store_;
  const std::vector<PendingDictation> dictations_;
  const std::size_t unverified_;
  const std::function<void()> advanced_;
  // What this replay stored while those of an earlier run remain to be looked up, as the
  // store gives it back, with how many copies: the store's copies of them are not the
  // earlier run's.
  std::unordered_map<PendingDictation, std::size_t> storedHere_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  Progress progress_;
  std::thread thread_;
};

}  // namespace vesk
