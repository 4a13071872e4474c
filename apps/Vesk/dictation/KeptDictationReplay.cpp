#include "apps/Vesk/dictation/KeptDictationReplay.hpp"

#include <algorithm>
#include <unordered_map>

namespace vesk {

KeptDictationReplay::KeptDictationReplay(std::shared_ptr<VeskStoreProtocol> store,
                                         std::vector<PendingDictation> dictations, std::size_t unverified,
                                         std::function<void()> advanced)
    : store_(std::move(store)),
      dictations_(std::move(dictations)),
      unverified_(std::min(unverified, dictations_.size())),
      advanced_(std::move(advanced)) {
  progress_.total = dictations_.size();
  thread_ = std::thread([this] { run(); });
}

KeptDictationReplay::~KeptDictationReplay() { stop(); }

void KeptDictationReplay::stop() {
  requestStop();
  if (thread_.joinable()) thread_.join();
}

KeptDictationReplay::Progress KeptDictationReplay::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

PendingDictation KeptDictationReplay::asStored(PendingDictation dictation) {
  dictation.endedAt.clear();
  if (dictation.cleanedText == dictation.rawText) dictation.cleanedText.reset();
  dictation.durationMs = std::max<std::int64_t>(dictation.durationMs, 0);
  return dictation;
}

std::size_t KeptDictationReplay::dropStored(std::vector<PendingDictation>& batch, std::size_t unverified) {
  std::vector<std::string> starts;
  starts.reserve(unverified);
  for (std::size_t at = 0; at < unverified; ++at) starts.push_back(batch[at].startedAt);
  // How often the store holds each dictation: one stored copy accounts for one kept copy.
  std::unordered_map<PendingDictation, std::size_t> inStore;
  for (auto& record : store_->dictationsStartedAt(starts)) {
    ++inStore[asStored({std::move(record.rawText),
                        std::move(record.cleanedText),
                        std::move(record.appContext),
                        std::move(record.startedAt),
                        {},
                        record.durationMs})];
  }
  // A copy this replay stored of a dictation it stores again later is no earlier run's.
  for (auto& [stored, count] : inStore) {
    if (const auto mine = storedHere_.find(stored); mine != storedHere_.end()) count -= std::min(count, mine->second);
  }
  std::size_t dropped = 0;
  std::size_t at = 0;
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

void KeptDictationReplay::run() {
  for (std::size_t begin = 0; begin < dictations_.size() && !stopping_;) {
    const std::size_t end = std::min(dictations_.size(), begin + batchSize);
    std::vector<PendingDictation> batch(dictations_.begin() + static_cast<std::ptrdiff_t>(begin),
                                        dictations_.begin() + static_cast<std::ptrdiff_t>(end));
    std::size_t alreadyStored = 0;
    try {
      if (begin < unverified_) alreadyStored = dropStored(batch, std::min(end, unverified_) - begin);
      if (!batch.empty()) store_->recordDictations(batch);
      if (end < unverified_) {
        for (const auto& dictation : batch) ++storedHere_[asStored(dictation)];
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      progress_.error = std::current_exception();
      break;
    }
    {
      std::lock_guard lock(mutex_);
      progress_.done = end;
      progress_.alreadyStored += alreadyStored;
    }
    begin = end;
    if (end < dictations_.size()) advanced_();
  }
  {
    std::lock_guard lock(mutex_);
    progress_.finished = true;
  }
  advanced_();
}

}  // namespace vesk
