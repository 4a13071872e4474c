#include "apps/Vesk/dictation/DictationHistory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"

namespace vesk {

namespace {

std::string messageOf(const std::exception& error) {
  if (const auto* storeError = dynamic_cast<const VeskError*>(&error)) return storeError->message();
  return error.what();
}

// A dictation as the store gives it back: without its end, without a cleaned text
// equal to the raw one (the store keeps only a different one), a negative duration as 0.
PendingDictation asStored(PendingDictation dictation) {
  dictation.endedAt.clear();
  if (dictation.cleanedText == dictation.rawText) dictation.cleanedText.reset();
  dictation.durationMs = std::max<std::int64_t>(dictation.durationMs, 0);
  return dictation;
}

PendingDictation asStored(DictationRecord&& record) {
  return asStored({std::move(record.rawText),
                   std::move(record.cleanedText),
                   std::move(record.appContext),
                   std::move(record.startedAt),
                   {},
                   record.durationMs});
}

}  // namespace

DictationHistory::DictationHistory(VeskPaths paths, AppEnvironment::StoreOpener openStore,
                                   AppEnvironment::StoreOpener openReadOnly)
    : paths_(std::move(paths)),
      openStore_(std::move(openStore)),
      openReadOnly_(std::move(openReadOnly)),
      pending_(paths_.applicationDirectory, paths_.logs) {}

void DictationHistory::open() {
  openStore(true);
  for (const auto& warning : pending_.load()) veskLog(warning);
  unverified_ = pending_.size();
  if (store_ && !pending_.empty()) storeKept();
  if (onChange) onChange();
}

void DictationHistory::openStore(bool atStart) {
  const auto& path = paths_.store;
  std::shared_ptr<VeskStoreProtocol> store;
  try {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw std::runtime_error("io error: " + error.message());
    store = openStore_(path);
    // A file that opens but whose dictations cannot even be counted is not used:
    // writing into a damaged database could only damage it further.
    const auto count = store->dictationCount();
    veskLog("store open at " + path.string() + " (" + std::to_string(count) + " dictation(s) on record).");
    store_ = std::move(store);
    readOnlyStore_.reset();
    damagedFile_.reset();
    setProblem(std::nullopt);
    if (!atStart && onStoreOpened) onStoreOpened();
  } catch (const std::exception& error) {
    const auto problem = failed(error);
    if (atStart || problem != told_) {
      veskLog("WARNING: the dictation store at " + path.string() +
              " cannot be used — history is not being saved: " + problem.description());
      told_ = problem;
    }
    if (problem.cause == StoreProblem::Cause::readOnly) openReadOnly();
  }
}

void DictationHistory::openReadOnly() {
  std::error_code missing;
  if (readOnlyStore_ || !openReadOnly_ || !std::filesystem::is_regular_file(paths_.store, missing)) return;
  try {
    auto store = openReadOnly_(paths_.store);
    const auto count = store->dictationCount();
    veskLog("store open read-only at " + paths_.store.string() + " (" + std::to_string(count) +
            " dictation(s) on record): the library shows its history.");
    readOnlyStore_ = std::move(store);
    if (onChange) onChange();
  } catch (const std::exception& error) {
    veskLog("the history at " + paths_.store.string() + " cannot be read either: " + logDescription(error));
  }
}

StoreProblem DictationHistory::failed(const std::exception& error) {
  const auto message = messageOf(error);
  auto problem = StoreProblem::diagnose(message, paths_.store)
                     .value_or(StoreProblem{StoreProblem::Cause::failing, message, paths_.store, {}});
  if (problem.cause == StoreProblem::Cause::damaged) {
    store_.reset();
    damagedFile_ = identityOf(paths_.store);
  }
  setProblem(problem);
  return problem;
}

void DictationHistory::setProblem(std::optional<StoreProblem> problem) {
  if (problem == problem_) return;
  if (!problem) told_.reset();
  problem_ = std::move(problem);
  if (onChange) onChange();
}

std::optional<DictationHistory::FileIdentity> DictationHistory::identityOf(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, static_cast<std::uintmax_t>(status.st_size),
                      status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

std::optional<std::int64_t> DictationHistory::record(const PendingDictation& dictation) {
  // A file of dictations since stored that could not be removed (storing or keeping
  // writes the list anyway).
  if (outOfStep_ && pending_.empty()) savePending();
  if (!store_ && !(damagedFile_ && identityOf(paths_.store) == damagedFile_)) openStore(false);
  if (store_ && (pending_.empty() || storeKept())) {
    try {
      const auto id = store_->recordDictation(dictation.rawText, dictation.cleanedText, dictation.appContext,
                                              dictation.startedAt, dictation.endedAt, dictation.durationMs);
      veskLog("dictation #" + std::to_string(id) + " stored.");
      setProblem(std::nullopt);
      if (onStored) onStored();
      return id;
    } catch (const std::exception& error) {
      failed(error);
    }
  }
  keep(dictation);
  return std::nullopt;
}

bool DictationHistory::storeKept() {
  // Said before the list changes: where the dictations stored now were kept.
  const auto from = pending_.inMemoryOnly() == pending_.size()
                        ? std::string(" that were held in memory only")
                        : " from " + pending_.savedAt().string() +
                              (pending_.inMemoryOnly() > 0
                                   ? " (" + std::to_string(pending_.inMemoryOnly()) + " of them held in memory only)"
                                   : "");
  std::size_t alreadyStored = 0;
  if (unverified_ > 0) {
    // Recognised by what they hold, wherever they stand among the stored dictations.
    std::unordered_set<PendingDictation, PendingDictationHash> inStore;
    try {
      for (auto& record : store_->recentDictations(std::numeric_limits<std::uint32_t>::max())) {
        inStore.insert(asStored(std::move(record)));
      }
    } catch (const std::exception& error) {
      // Storing them now could store some twice.
      failed(error);
      return false;
    }
    const auto before = pending_.size();
    pending_.removeIf([&](std::size_t index, const PendingDictation& dictation) {
      return index < unverified_ && inStore.contains(asStored(dictation));
    });
    alreadyStored = before - pending_.size();
    unverified_ = 0;
    if (alreadyStored > 0) {
      veskLog(std::to_string(alreadyStored) + " kept dictation(s)" + from +
              " were stored already (by a run that could not take them off): not stored again.");
    }
  }
  std::size_t stored = 0;
  bool all = true;
  for (const auto& dictation : pending_.entries()) {
    try {
      store_->recordDictation(dictation.rawText, dictation.cleanedText, dictation.appContext, dictation.startedAt,
                              dictation.endedAt, dictation.durationMs);
    } catch (const std::exception& error) {
      failed(error);
      all = false;
      break;
    }
    ++stored;
  }
  if (stored == 0 && alreadyStored == 0) return all;
  pending_.removeFirst(stored);
  if (stored > 0) veskLog("stored " + std::to_string(stored) + " kept dictation(s)" + from + ".");
  savePending();
  if (all) setProblem(std::nullopt);
  if (onStored && stored > 0) onStored();
  if (onChange) onChange();
  return all;
}

bool DictationHistory::savePending() {
  const bool saved = pending_.save();
  pendingSaved(saved);
  return saved;
}

void DictationHistory::pendingSaved(bool saved) {
  if (saved) {
    if (outOfStep_ && !toldSaveError_.empty()) veskLog("the pending file is up to date again.");
    outOfStep_ = false;
    toldSaveError_.clear();
    return;
  }
  outOfStep_ = true;
  if (pending_.saveError() == toldSaveError_) return;
  toldSaveError_ = pending_.saveError();
  veskLog("WARNING: the pending file is out of date (" + toldSaveError_ +
          "): Vesk tries again at the next dictation and at quit; what it still lists that is stored already is "
          "not stored again.");
}

void DictationHistory::keep(const PendingDictation& dictation) {
  const bool saved = pending_.add(dictation);
  const auto waiting = " (" + std::to_string(pending_.size()) + " waiting)";
  const bool inFile = pending_.inFile(dictation);
  const auto where = inFile ? "kept in " + pending_.savedAt().string() + waiting
                            : "held in memory only" + waiting + ": " + pending_.saveError();
  // Said here: not again as a file out of date.
  if (!inFile) toldSaveError_ = pending_.saveError();
  pendingSaved(saved);
  // What to do goes with the first dictation a new problem keeps.
  const auto advice = problem_ && problem_ != told_ ? " " + problem_->advice() : "";
  told_ = problem_;
  veskLog("WARNING: dictation not stored: " + (problem_ ? problem_->reason() : "the store failed") + " — " + where +
          "." + advice);
  if (onChange) onChange();
}

void DictationHistory::close() {
  if (outOfStep_) savePending();
  const auto unwritten = pending_.inMemoryOnly();
  if (unwritten == 0) return;
  veskLog("WARNING: " + std::to_string(unwritten) + " dictation(s) not stored could not be written anywhere (" +
          pending_.saveError() + "). Here they are, one a line, as " + pending_.file().string() + " holds them:");
  for (const auto& dictation : pending_.entries()) {
    if (!pending_.inFile(dictation)) veskLog(PendingDictations::line(dictation));
  }
}

std::optional<std::string> DictationHistory::notice() const {
  std::string text;
  if (problem_) {
    text = "History is not being saved: " + problem_->description();
    if (readOnlyStore_ && !store_) text += " Until then the library shows the history stored before, read-only.";
    const auto count = std::to_string(pending_.size()) + " dictation(s) not stored yet";
    if (pending_.empty()) {
      text += " Meanwhile each dictation is pasted as usual and kept to be stored then.";
    } else if (pending_.inMemoryOnly() == pending_.size()) {
      text += " The " + count + " are held in memory only, as no file can be written either (" + pending_.saveError() +
              "): should Vesk quit before this is mended, they are written to its log.";
    } else if (pending_.inMemoryOnly() > 0) {
      text += " The " + count + " wait in " + pending_.savedAt().string() + ", " +
              std::to_string(pending_.inMemoryOnly()) + " of them in memory only (" + pending_.saveError() +
              "): should Vesk quit before this is mended, those are written to its log.";
    } else {
      text += " The " + count + " wait in " + pending_.savedAt().string() + ".";
    }
  }
  for (const auto& file : pending_.setAside()) {
    text += (text.empty() ? "" : "\n") + std::string("A damaged file of kept dictations was set aside as ") +
            file.string() + ": what could be read in it was kept, the rest can be recovered from it by hand.";
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vesk
