/*
 * Writes a backlog of kept dictations to the store, one batch in flight at a time. The constructor
 * gives the first batch to the worker, whose answer comes back to batchDone; that updates the
 * progress, reports it and gives the next batch. The list and the lookup counts live in Batches,
 * which the worker's task shares, so a task still running after the replay has gone keeps its
 * data.
 */
#include "apps/Vesk/dictation/KeptDictationReplay.hpp"

#include <algorithm>
#include <unordered_map>

namespace vesk {

KeptDictationReplay::KeptDictationReplay(StoreWorker& worker, std::shared_ptr<VeskStoreProtocol> store,
                                         std::vector<PendingDictation> dictations, std::size_t unverified,
                                         std::function<void()> advanced)
    : worker_(worker), batches_(std::make_shared<Batches>()), advanced_(std::move(advanced)) {
  batches_->store = std::move(store);
  batches_->dictations = std::move(dictations);
  batches_->unverified = std::min(unverified, batches_->dictations.size());
  progress_.total = batches_->dictations.size();
  progress_.finished = progress_.total == 0;
  if (!progress_.finished) giveBatch(0);
}

void KeptDictationReplay::requestStop() { stopping_ = true; }

// Kept dictations and records read back both pass through here before dropStored compares them, so
// equal ones match: a duration of -5 becomes 0, and the end time plays no part.
PendingDictation KeptDictationReplay::asStored(PendingDictation dictation) {
  dictation.endedAt.clear();
  if (dictation.cleanedText == dictation.rawText) dictation.cleanedText.reset();
  dictation.durationMs = std::max<std::int64_t>(dictation.durationMs, 0);
  return dictation;
}

void KeptDictationReplay::giveBatch(std::size_t begin) {
  const std::size_t end = std::min(progress_.total, begin + batchSize);
  worker_.call<BatchDone>(
      [batches = batches_, begin, end] {
        BatchDone done{end, batches->storeBatch(begin, end), {}};
        // The batch is stored by now, so failing to fetch the notices must not make it count as
        // failed.
        try {
          done.notices = batches->store->takeFileNotices();
        } catch (const std::exception&) {
          // The store's next call says what is wrong.
        }
        return done;
      },
      [this, alive = std::weak_ptr<const char>(alive_)](platform::system::AsyncResult<BatchDone> done) {
        if (!alive.expired()) batchDone(std::move(done));
      });
}

void KeptDictationReplay::batchDone(platform::system::AsyncResult<BatchDone> done) {
  if (!done) {
    // done keeps the end of the last batch that succeeded, which tells the caller where the
    // unstored rest begins.
    progress_.error = done.error().exception();
    progress_.finished = true;
    advanced_();
    return;
  }
  progress_.done = done->end;
  progress_.alreadyStored += done->alreadyStored;
  progress_.notices.insert(progress_.notices.end(), done->notices.begin(), done->notices.end());
  if (stopping_ || done->end >= progress_.total) {
    progress_.finished = true;
    advanced_();
    return;
  }
  // The callback must leave the replay alive here, because giveBatch still uses its members.
  advanced_();
  giveBatch(done->end);
}

std::size_t KeptDictationReplay::Batches::storeBatch(std::size_t begin, std::size_t end) {
  std::vector<PendingDictation> batch(dictations.begin() + static_cast<std::ptrdiff_t>(begin),
                                      dictations.begin() + static_cast<std::ptrdiff_t>(end));
  std::size_t alreadyStored = 0;
  // With 1500 unverified, the batch [1000, 2000) has its first 500 looked up.
  if (begin < unverified) alreadyStored = dropStored(batch, std::min(end, unverified) - begin);
  if (!batch.empty()) store->recordDictations(batch);
  // Needed only while a later batch has lookups to do. If two equal dictations fall into different
  // batches, the copy written for the first would otherwise pass for the second, which would then
  // be lost.
  if (end < unverified) {
    for (const auto& dictation : batch) ++storedHere[asStored(dictation)];
  }
  return alreadyStored;
}

std::size_t KeptDictationReplay::Batches::dropStored(std::vector<PendingDictation>& batch, std::size_t unverified) {
  std::vector<std::string> starts;
  starts.reserve(unverified);
  for (std::size_t at = 0; at < unverified; ++at) starts.push_back(batch[at].startedAt);
  // How often the store holds each dictation: one stored copy accounts for one kept copy.
  std::unordered_map<PendingDictation, std::size_t> inStore;
  for (auto& record : store->dictationsStartedAt(starts)) {
    ++inStore[asStored({std::move(record.rawText),
                        std::move(record.cleanedText),
                        std::move(record.appContext),
                        std::move(record.startedAt),
                        {},
                        record.durationMs})];
  }
  // A copy this replay stored of a dictation it stores again later is no earlier run's.
  for (auto& [stored, count] : inStore) {
    if (const auto mine = storedHere.find(stored); mine != storedHere.end()) count -= std::min(count, mine->second);
  }
  std::size_t dropped = 0;
  std::size_t at = 0;
  // Erasing shifts the elements, so at counts the original positions. With three equal kept copies
  // and two in the store, two are dropped and the third is stored.
  std::erase_if(batch, [&](const PendingDictation& dictation) {
    if (at++ >= unverified) return false;
    const auto found = inStore.find(asStored(dictation));
    if (found == inStore.end() || found->second == 0) return false;
    --found->second;
    ++dropped;
    return true;
  });
  return dropped;
}

}  // namespace vesk
