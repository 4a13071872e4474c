#include "apps/Vesk/dictation/DictationHistory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"

namespace vesk {

namespace {

std::string messageOf(const std::exception& error) {
  if (const auto* storeError = dynamic_cast<const VeskError*>(&error)) return storeError->message();
  return error.what();
}

// A kept dictation that is already in the store: stored by a run that ended before
// it could take the dictation off the pending file.
bool alreadyStored(const PendingDictation& dictation, const std::vector<DictationRecord>& recent) {
  return std::ranges::any_of(recent, [&](const DictationRecord& record) {
    return record.rawText == dictation.rawText && record.cleanedText == dictation.cleanedText &&
           record.appContext == dictation.appContext && record.startedAt == dictation.startedAt &&
           record.durationMs == std::max<std::int64_t>(dictation.durationMs, 0);
  });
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
  std::vector<DictationRecord> recent;
  try {
    recent = store_->recentDictations(static_cast<std::uint32_t>(std::min<std::size_t>(pending_.size(), 1000)));
  } catch (const std::exception&) {
    // Storing them fails the same way, or stores them: either is said below.
  }
  const auto from = pending_.savedAt().empty() ? pending_.file() : pending_.savedAt();
  std::size_t stored = 0;
  bool all = true;
  for (const auto& dictation : pending_.entries()) {
    if (!alreadyStored(dictation, recent)) {
      try {
        store_->recordDictation(dictation.rawText, dictation.cleanedText, dictation.appContext, dictation.startedAt,
                                dictation.endedAt, dictation.durationMs);
      } catch (const std::exception& error) {
        failed(error);
        all = false;
        break;
      }
    }
    ++stored;
  }
  if (stored == 0) return false;
  pending_.removeFirst(stored);
  veskLog("stored " + std::to_string(stored) + " kept dictation(s) from " + from.string() + ".");
  if (!savePending()) {
    veskLog("WARNING: could not take the stored dictations off the pending file (" + pending_.saveError() +
            "); the next start recognises them as stored.");
  }
  if (all) setProblem(std::nullopt);
  if (onStored) onStored();
  if (onChange) onChange();
  return all;
}

bool DictationHistory::savePending() {
  unsaved_ = !pending_.save();
  return !unsaved_;
}

void DictationHistory::keep(const PendingDictation& dictation) {
  pending_.add(dictation);
  const auto waiting = " (" + std::to_string(pending_.size()) + " waiting)";
  const auto where = savePending() ? "kept in " + pending_.savedAt().string() + waiting
                                   : "held in memory only" + waiting + ": " + pending_.saveError();
  // What to do goes with the first dictation a new problem keeps.
  const auto advice = problem_ && problem_ != told_ ? " " + problem_->advice() : "";
  told_ = problem_;
  veskLog("WARNING: dictation not stored: " + (problem_ ? problem_->reason() : "the store failed") + " — " + where +
          "." + advice);
  if (onChange) onChange();
}

void DictationHistory::close() {
  if (!unsaved_ || savePending()) return;
  veskLog("WARNING: " + std::to_string(pending_.size()) + " dictation(s) not stored could not be written anywhere (" +
          pending_.saveError() + "). Here they are, one a line, as " + pending_.file().string() + " holds them:");
  for (const auto& dictation : pending_.entries()) veskLog(PendingDictations::line(dictation));
}

std::optional<std::string> DictationHistory::notice() const {
  std::string text;
  if (problem_) {
    text = "History is not being saved: " + problem_->description();
    if (readOnlyStore_ && !store_) text += " Until then the library shows the history stored before, read-only.";
    const auto count = std::to_string(pending_.size()) + " dictation(s) not stored yet";
    if (pending_.empty()) {
      text += " Meanwhile each dictation is pasted as usual and kept to be stored then.";
    } else if (unsaved_) {
      text += " The " + count + " are held in memory only, as no file can be written either (" + pending_.saveError() +
              "): should Vesk quit before this is mended, they are written to its log.";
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
