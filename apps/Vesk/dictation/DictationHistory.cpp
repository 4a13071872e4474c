#include "apps/Vesk/dictation/DictationHistory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "platform/system/MainLoop.hpp"

namespace vesk {

namespace {

static_assert(PendingDictations::maxLineBytes <= VeskFileLog::maxCopyBytes,
              "the log takes back every copy of a dictation it was given");

// StoreProblem::diagnose works from this text, so a VeskError gives its own message() and not
// what(), which serves for other exceptions.
std::string messageOf(const std::exception& error) {
  if (const auto* storeError = dynamic_cast<const VeskError*>(&error)) return storeError->message();
  return error.what();
}

}  // namespace

// pending_ is built from paths_, not from the parameter, which has been moved from by then; paths_
// must therefore stay declared before pending_ in the class, as members are initialised in the
// order of their declaration. No store is opened here: open() does that.
DictationHistory::DictationHistory(platform::system::MainLoop& loop, VeskPaths paths,
                                   AppEnvironment::StoreOpener openStore, AppEnvironment::StoreOpener openReadOnly,
                                   VeskFileLog& fileLog)
    : loop_(loop),
      fileLog_(fileLog),
      paths_(std::move(paths)),
      openStore_(std::move(openStore)),
      openReadOnly_(std::move(openReadOnly)),
      pending_(paths_.applicationDirectory, paths_.logs),
      worker_(loop, "vesk.history") {}

// The replay was built on worker_ and store_, so it is dropped before either of them goes.
DictationHistory::~DictationHistory() {
  // The last references to the store close its files: on the worker, which a quit does not
  // wait for, as a disk that stalls would hold the close too.
  replay_.reset();
  worker_.release(std::move(store_));
  worker_.release(std::move(reader_));
  worker_.release(std::move(readOnlyStore_));
}

// The order matters: the kept dictations are loaded first, as the copies found in the log are
// compared with them, and the store is opened last, as its callback replays whatever the list
// holds by then.
void DictationHistory::open() {
  for (const auto& warning : pending_.load()) veskLog(warning);
  takeBackLogCopies();
  // Counts the entries at the front of pending_ that come from earlier runs, before this run can
  // add its own. It goes to each replay, and finishReplay() lowers it: with 3 loaded and 2 taken
  // back from the log it is 5, and a replay that gets through 4 leaves 1.
  unverified_ = pending_.size();
  openStore(true);
  if (onChange) onChange();
}

// Runs on the worker, so it works from its arguments alone and touches no member. What fails is
// returned in Opening::error, not thrown. The result is one of three: an error, perhaps with a
// read-only connection; a store together with `unwritable`; or a store to write to, perhaps with a
// separate reader. adoptOpening() sorts them out.
DictationHistory::Opening DictationHistory::openAt(const AppEnvironment::StoreOpener& opener,
                                                   const AppEnvironment::StoreOpener& readerOpener,
                                                   const std::filesystem::path& path, bool readOnlyToo) {
  Opening opening;
  try {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // Thrown so that a folder that cannot be created goes through the same diagnosis as a store
    // that cannot be opened. A folder that exists already is no error to create_directories.
    if (error) throw std::runtime_error("io error: " + error.message());
    opening.store = opener(path);
    // A file that opens but whose dictations cannot even be counted is not used:
    // writing into a damaged database could only damage it further.
    opening.count = opening.store->dictationCount();
    opening.notices = fileNoticesOf(*opening.store);
    // The open can succeed on a file that cannot be written, so this is asked separately; the
    // store is still returned, for reading.
    opening.unwritable = StoreProblem::unwritableFile(path);
    if (readerOpener && !opening.unwritable) {
      try {
        opening.reader = readerOpener(path);
      } catch (const std::exception&) {
        // Reads go to the store itself.
      }
    }
  } catch (const std::exception& error) {
    // The count may have failed after the open succeeded: an Opening with an error must not carry
    // a store as well.
    opening.store.reset();
    opening.error = std::current_exception();
    // A folder that cannot be written keeps its history readable.
    const auto problem = StoreProblem::diagnose(messageOf(error), path);
    std::error_code missing;
    // Tried only when the caller has no read-only connection yet. The error code keeps a failed
    // look at the file from throwing out of this handler, and so out of the whole function.
    if (readOnlyToo && readerOpener && problem && problem->cause == StoreProblem::Cause::readOnly &&
        std::filesystem::is_regular_file(path, missing)) {
      try {
        opening.readOnly = readerOpener(path);
        opening.readOnlyCount = opening.readOnly->dictationCount();
      } catch (const std::exception& readError) {
        // The same rule as for the store: a connection that cannot count its dictations is
        // dropped. The reason travels back as text, for takeReadOnly() to log.
        opening.readOnly.reset();
        opening.readOnlyFailure = logDescription(readError);
      }
    }
  } catch (...) {
    opening.store.reset();
    opening.error = std::current_exception();
  }
  return opening;
}

void DictationHistory::openStore(bool atStart) {
  // Raised before the job is queued: until the answer comes, record() keeps what is said and does
  // not start a second opening.
  opening_ = true;
  // The job gets copies of the openers and the path, so it needs nothing of this object while it
  // runs.
  worker_.call<Opening>([opener = openStore_, readerOpener = openReadOnly_, path = paths_.store,
                         readOnlyToo = !readOnlyStore_] { return openAt(opener, readerOpener, path, readOnlyToo); },
                        [this, atStart](platform::system::AsyncResult<Opening> result) {
                          opening_ = false;
                          // The job catches what opening throws: anything else is a failure to open too.
                          Opening opening;
                          if (result) {
                            opening = std::move(*result);
                          } else {
                            opening.error = result.error().exception();
                          }
                          adoptOpening(std::move(opening), atStart);
                          // At quit the opening is still adopted, so that its connections are
                          // owned or released, but no new work is started.
                          if (closing_) return;
                          // What was kept (by earlier runs, or said while the store opened) is stored now.
                          if (store_ && !replay_ && !pending_.empty()) startReplay();
                          retryWhileLocked();
                          if (onChange) onChange();
                        });
}

void DictationHistory::adoptOpening(Opening opening, bool atStart) {
  // Two dictations handed over while no store was open each opened one: the first wins,
  // the other is closed on the worker.
  if (store_) {
    worker_.release(std::move(opening.store));
    worker_.release(std::move(opening.reader));
    worker_.release(std::move(opening.readOnly));
    return;
  }
  const auto& path = paths_.store;
  if (opening.error) {
    try {
      std::rethrow_exception(opening.error);
    } catch (const std::exception& error) {
      const auto problem = failed(error);
      cannotUse(problem, atStart);
      if (problem.cause == StoreProblem::Cause::readOnly) takeReadOnly(opening);
    }
    // Empty if takeReadOnly() has taken the connection; otherwise one is in use already and this
    // one is closed.
    worker_.release(std::move(opening.readOnly));
    return;
  }
  sayFileNotices(opening.notices);
  // A read-only file opens all the same, read-only: it serves the library only.
  if (opening.unwritable) {
    if (!readOnlyStore_) {
      veskLog("store open read-only at " + path.string() + " (" + std::to_string(opening.count) +
              " dictation(s) on record): the library shows its history.");
      readOnlyStore_ = std::move(opening.store);
    }
    // Either emptied by the move above or one connection too many, as a read-only one was there
    // before.
    worker_.release(std::move(opening.store));
    worker_.release(std::move(opening.reader));
    return cannotUse(*opening.unwritable, atStart);
  }
  veskLog("store open at " + path.string() + " (" + std::to_string(opening.count) + " dictation(s) on record).");
  store_ = std::move(opening.store);
  reader_ = std::move(opening.reader);
  worker_.release(std::move(readOnlyStore_));
  damagedFile_.reset();
  // Forgets told_ along with the problem, so the same failure is logged again if it comes back
  // later.
  setProblem(std::nullopt);
  refreshRecent();
  if (onStoreOpened) onStoreOpened();
}

void DictationHistory::cannotUse(const StoreProblem& problem, bool atStart) {
  setProblem(problem);
  // Openings are repeated while the file is locked and at new dictations: the same problem is
  // logged once, not at each attempt. At start it is logged in any case.
  if (!atStart && problem == told_) return;
  veskLog("WARNING: the dictation store at " + paths_.store.string() +
          " cannot be used — history is not being saved: " + problem.description());
  told_ = problem;
}

// Says nothing when there is neither a connection nor a reason, as when the file does not exist.
// When there is a reason, the log gets it next to the failure to write.
void DictationHistory::takeReadOnly(Opening& opening) {
  if (readOnlyStore_) return;
  if (!opening.readOnly) {
    if (!opening.readOnlyFailure.empty()) {
      veskLog("the history at " + paths_.store.string() + " cannot be read either: " + opening.readOnlyFailure);
    }
    return;
  }
  veskLog("store open read-only at " + paths_.store.string() + " (" + std::to_string(opening.readOnlyCount) +
          " dictation(s) on record): the library shows its history.");
  readOnlyStore_ = std::move(opening.readOnly);
  if (onChange) onChange();
}

// Turns an exception into the current problem and drops the connections that problem makes
// useless. A message that cannot be diagnosed becomes Cause::failing, which leaves the store open,
// so the next dictation is simply offered to it again. It logs nothing: what to say depends on
// whether a dictation, a replay or an opening failed.
StoreProblem DictationHistory::failed(const std::exception& error) {
  const auto message = messageOf(error);
  auto problem = StoreProblem::diagnose(message, paths_.store)
                     .value_or(StoreProblem{StoreProblem::Cause::failing, message, paths_.store, {}, {}});
  // Closed on the worker, as a close waits for the disk as a call does. Vesk's own
  // connections keep the index that reads a larger copy as damaged open as much as the
  // other program's: let go of, they are opened again (every second, while it is held)
  // and read the file anew once that program has closed it.
  if (problem.cause == StoreProblem::Cause::damaged || problem.cause == StoreProblem::Cause::heldOpen) {
    worker_.release(std::move(store_));
    worker_.release(std::move(reader_));
  }
  // Remembers which file was damaged, so that record() does not open the same one again for each
  // dictation. Once the file is replaced or changed its identity differs, and the next dictation
  // tries it.
  if (problem.cause == StoreProblem::Cause::damaged) damagedFile_ = identityOf(paths_.store);
  // A connection that found its file read-only stays so: the next dictation opens
  // the store anew, and until then this one serves the library.
  if (problem.cause == StoreProblem::Cause::readOnly && store_) {
    readOnlyStore_ = std::move(store_);
    reader_.reset();
  }
  setProblem(problem);
  return problem;
}

// onChange is called only when the problem really differs, so callers may set the same one
// repeatedly.
void DictationHistory::setProblem(std::optional<StoreProblem> problem) {
  if (problem == problem_) return;
  if (!problem) told_.reset();
  problem_ = std::move(problem);
  if (onChange) onChange();
}

// Device and inode reveal a file put in the place of another, size and modification time one
// changed where it is. A file that cannot be examined has no identity.
std::optional<DictationHistory::FileIdentity> DictationHistory::identityOf(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  // The time is joined into nanoseconds: 2 s and 5 ns give 2000000005.
  return FileIdentity{status.st_dev, status.st_ino, static_cast<std::uintmax_t>(status.st_size),
                      status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

// A dictation takes one of three ways. While the store opens, it is kept. With an open store and
// nothing waiting, or with a store worth opening again, it goes to the worker. Otherwise it is
// kept, behind the others if the store is open, or with a warning if there is none.
void DictationHistory::record(const PendingDictation& dictation) {
  // A file of dictations since stored that could not be removed (storing or keeping
  // writes the list anyway).
  if (outOfStep_ && pending_.empty()) savePending();
  // Until the store has opened, what is said is kept, to be stored once it has.
  if (opening_) {
    veskLog("dictation " + keep(dictation) + " while the store opens; stored as soon as it has.");
    if (onChange) onChange();
    return;
  }
  // A missing store is worth opening unless its file is still the one found damaged. If that file
  // has since gone, its identity no longer matches and the opening is tried.
  const bool reopen = !store_ && !(damagedFile_ && identityOf(paths_.store) == damagedFile_);
  // Dictations are stored in the order they were said: the kept ones first.
  if (reopen || (store_ && pending_.empty())) return handOver(dictation, pending_.empty());
  keepUnstored(dictation, store_ != nullptr);
}

// Queues one dictation for the worker, which first opens the store if there was none at this
// moment. With storeNow false the job only opens it: older dictations are waiting, and this one
// must be kept behind them. inFlight_ holds what was handed over, oldest first, until answered()
// takes it off.
void DictationHistory::handOver(const PendingDictation& dictation, bool storeNow) {
  // Everything said before it is stored: a run of its own, offered whatever was refused before.
  if (inFlight_.empty()) ++run_;
  inFlight_.push_back(dictation);
  worker_.call<Answer>(
      [dictation, storeNow, store = store_, opener = openStore_, readerOpener = openReadOnly_, path = paths_.store,
       readOnlyToo = !readOnlyStore_, run = run_, refusals = refusals_] {
        Answer answer;
        auto into = store;
        // The job holds the store as it was when the dictation was handed over, so of two handed
        // over without a store, each comes here.
        if (!into) {
          answer.opening = openAt(opener, readerOpener, path, readOnlyToo);
          // After a failed opening, or with a file that is read-only, nothing is offered: the
          // answer then has neither an id nor an error.
          if (!answer.opening->error && !answer.opening->unwritable) into = answer.opening->store;
        }
        // One said before it in its run was refused: it is kept behind that one.
        if (!into || !storeNow || refusals->run == run) return answer;
        try {
          answer.id = into->recordDictation(dictation.rawText, dictation.cleanedText, dictation.appContext,
                                            dictation.startedAt, dictation.endedAt, dictation.durationMs);
        } catch (...) {
          answer.error = std::current_exception();
          // Stops the rest of the run. If A and B are handed over in run 7 and A is refused, B
          // finds 7 here and is not offered, or it would be stored before A. The next run is 8,
          // and its dictations are offered again.
          refusals->run = run;
          return answer;
        }
        // The dictation is stored from here on: what fails below must not turn the answer into a
        // refusal, or it would be kept and stored a second time.
        answer.notices = fileNoticesOf(*into);
        try {
          answer.recent = into->recentDictations(recentCount);
        } catch (const std::exception&) {
          // The menu keeps the list it has.
        }
        return answer;
      },
      [this](platform::system::AsyncResult<Answer> answer) { answered(std::move(answer)); });
}

// Relies on answers arriving in the order of the calls: the front of inFlight_ is the dictation
// this one is about.
void DictationHistory::answered(platform::system::AsyncResult<Answer> result) {
  const auto dictation = std::move(inFlight_.front());
  inFlight_.pop_front();
  // The worker's job catches what the store throws: anything else is a failure of the store too.
  Answer answer;
  if (result) {
    answer = std::move(*result);
  } else {
    answer.error = result.error().exception();
  }
  // Tells a dictation the store refused from one it was never given, which had to wait for others
  // or had no store.
  const bool offered = answer.id || answer.error;
  // Comes before the dictation is kept, as the choice below depends on store_ and problem_ after
  // the opening.
  if (answer.opening) adoptOpening(std::move(*answer.opening), false);
  if (answer.recent) storedRecent_ = std::move(*answer.recent);
  // Kept at quit already: taken off again once stored.
  if (keptAtQuit_) {
    // close() has put these dictations in pending_ already. The count of answers is also the
    // position of this one among them, so only its flag is set; keeping it here would list it
    // twice.
    const auto at = keptAtQuit_->answered++;
    if (answer.id) {
      keptAtQuit_->stored[at] = true;
      veskLog("dictation #" + std::to_string(*answer.id) + " stored.");
    }
    return;
  }
  if (answer.id) {
    sayFileNotices(answer.notices);
    veskLog("dictation #" + std::to_string(*answer.id) + " stored.");
    setProblem(std::nullopt);
    if (onRecentChange) onRecentChange();
    if (onStored) onStored();
    return;
  }
  if (answer.error) {
    try {
      std::rethrow_exception(answer.error);
    } catch (const std::exception& error) {
      failed(error);
    }
  }
  // Not offered although the store is open and others wait: it goes behind them and a replay
  // follows. Refused, or without a store, it is kept with a warning.
  keepUnstored(dictation, !offered && store_ && !pending_.empty());
  retryWhileLocked();
}

// Only a file held by another program is tried again on a timer; other problems wait for the next
// dictation. A further attempt that fails comes back here, so the tries go on for as long as the
// lock does.
void DictationHistory::retryWhileLocked() {
  if (closing_ || !problem_ || !problem_->heldByAnotherProgram()) return;
  // One timer at a time: a new failure replaces the one that waits.
  if (retry_) retry_->invalidate();
  retry_ = loop_.after(retryPause, guard_.guard([this] {
    retry_.reset();
    if (closing_) return;
    // A store the lock kept from opening is opened again; a dictation handed over opens it too.
    if (!store_ && !opening_ && inFlight_.empty()) return openStore(false);
    // Quiet, or the log would repeat the start of the replay at each try.
    if (!replay_ && store_ && !pending_.empty()) startReplay(true);
  }));
}

// behindKept means that the store is open and this dictation only waits its turn, so a replay is
// started for it; otherwise the store did not take it, and that is said at once.
void DictationHistory::keepUnstored(const PendingDictation& dictation, bool behindKept) {
  // After a failure the store is tried again with the kept ones: what to say waits
  // for the outcome.
  const bool retrying = behindKept && problem_;
  const auto where = keep(dictation);
  if (!behindKept) {
    warnNotStored(where);
  } else if (retrying) {
    // finishReplay() reads this: if the replay fails, the warning tells where this dictation is,
    // and if it succeeds nothing needs saying.
    untoldKept_ = where;
  } else {
    veskLog("dictation " + where + ", to be stored after the kept dictations said before it.");
  }
  if (onChange) onChange();
  // A replay under way was started with the entries of its time and does not include this one;
  // finishReplay() starts another for it.
  if (behindKept && !replay_) startReplay(retrying);
}

// Newest first: handed over, then kept, then stored. With a limit of 5, one in flight and two kept
// leave room for two stored ones. An id of 0 marks a record that has no number from the store yet.
std::vector<DictationRecord> DictationHistory::recent(std::size_t limit) const {
  std::vector<DictationRecord> records;
  const auto held = [&](const PendingDictation& dictation) {
    records.push_back(
        {0, dictation.rawText, dictation.cleanedText, dictation.appContext, dictation.startedAt, dictation.durationMs});
  };
  // Those handed over are the newest: every kept one was said before them.
  for (auto at = inFlight_.rbegin(); at != inFlight_.rend() && records.size() < limit; ++at) held(*at);
  const auto& kept = pending_.entries();
  for (auto at = kept.rbegin(); at != kept.rend() && records.size() < limit; ++at) held(*at);
  for (const auto& record : storedRecent_) {
    if (records.size() >= limit) break;
    records.push_back(record);
  }
  return records;
}

void DictationHistory::refreshRecent() {
  const auto& store = readableStore();
  if (closing_ || !store) return;
  // No second read is queued while one is under way; its answer tells whether to read once more.
  if (!recentRead_.start()) return;
  // The job holds its own reference, so the connection stays open for the read even if it is
  // released here meanwhile.
  worker_.call<std::vector<DictationRecord>>(
      [store] { return store->recentDictations(recentCount); },
      [this](platform::system::AsyncResult<std::vector<DictationRecord>> records) {
        if (recentRead_.answered()) refreshRecent();
        if (!records) {
          try {
            records.error().rethrow();
          } catch (const std::exception& error) {
            veskLog(std::string("WARNING: could not read recent dictations: ") + logDescription(error));
          }
          return;
        }
        // An unchanged list does not trouble the listeners.
        if (*records == storedRecent_) return;
        storedRecent_ = std::move(*records);
        if (onRecentChange) onRecentChange();
      });
}

// A replay's entries leave pending_ only when it ends, so those it is through with are subtracted:
// 10 kept and 4 done are 6 waiting.
std::size_t DictationHistory::pendingCount() const {
  return pending_.size() - (replay_ ? replay_->progress().done : 0);
}

std::optional<DictationHistory::Storing> DictationHistory::storing() const {
  if (!replay_) return std::nullopt;
  const auto progress = replay_->progress();
  return Storing{progress.done, progress.total};
}

// Gives the end of a log sentence about the first `count` kept dictations, with its leading space.
// Three in file a, two in b and one in memory give " from a (3) and b (2) (1 of them held in
// memory only)"; a single file is named without its count.
std::string DictationHistory::whereHeld(std::size_t count) const {
  std::vector<std::string> files;
  std::size_t inMemory = 0;
  for (const auto& [file, held] : pending_.whereHeld(count)) {
    // An empty path stands for the dictations that are in no file.
    if (file.empty()) {
      inMemory = held;
    } else {
      files.push_back(file.string() + " (" + std::to_string(held) + ")");
    }
  }
  if (files.empty()) return " that were held in memory only";
  // One file needs no count of its own.
  if (files.size() == 1) files[0].erase(files[0].rfind(" ("));
  std::string text = " from " + files[0];
  for (std::size_t at = 1; at < files.size(); ++at) text += (at + 1 < files.size() ? ", " : " and ") + files[at];
  if (inMemory > 0) text += " (" + std::to_string(inMemory) + " of them held in memory only)";
  return text;
}

// Needs an open store and no replay under way, which each caller checks first.
void DictationHistory::startReplay(bool quietly) {
  const auto total = pending_.size();
  if (!quietly) {
    veskLog("storing " + std::to_string(total) + " kept dictation(s)" + whereHeld(total) +
            " in the background; what is said meanwhile is stored after them.");
  }
  // Progress is passed on through runOnMain, so replayAdvanced() runs on the main loop, where the
  // lists are changed.
  replay_ = std::make_unique<KeptDictationReplay>(
      worker_, store_, pending_.entries(), unverified_,
      [&loop = loop_, advanced = guard_.guard([this] { replayAdvanced(); })] { loop.runOnMain(advanced); });
  if (onChange) onChange();
}

void DictationHistory::replayAdvanced() {
  // A call that was posted earlier can arrive after the replay has been finished and dropped.
  if (!replay_) return;
  if (replay_->progress().finished) return finishReplay(false);
  if (onChange) onChange();
}

// Ends a replay, whether complete, failed or stopped, and brings the list in line with what the
// store took. With 8 kept, 5 done and 2 of those stored already, 3 are reported as stored, the
// first 5 leave the list and 3 stay. At quit it also runs on a batch that has not been answered.
void DictationHistory::finishReplay(bool closing) {
  replay_->requestStop();
  sayFileNotices(replay_->takeNotices());
  // A copy, as the replay is dropped on the next line and the numbers are needed to the end.
  const auto progress = replay_->progress();
  replay_.reset();
  // Said before the list changes: where the dictations stored now were kept.
  const auto from = whereHeld(progress.done);
  pending_.removeFirst(progress.done);
  // Limited to what is left, as a replay can go beyond the entries of earlier runs: 4 unverified
  // and 5 done give 0, where a plain subtraction would wrap around.
  unverified_ -= std::min(unverified_, progress.done);
  const auto stored = progress.done - progress.alreadyStored;
  if (progress.alreadyStored > 0) {
    veskLog(std::to_string(progress.alreadyStored) + " kept dictation(s)" + from +
            " were stored already (by a run that could not take them off): not stored again.");
  }
  if (stored > 0) veskLog("stored " + std::to_string(stored) + " kept dictation(s)" + from + ".");
  if (progress.done > 0) savePending();
  if (pending_.empty()) inLog_.clear();
  markLogCopiesTaken();
  // After an error no further replay starts below, as it would fail in the same way at once: the
  // timer or the next dictation brings the next try.
  if (progress.error) {
    try {
      std::rethrow_exception(progress.error);
    } catch (const std::exception& error) {
      failed(error);
      retryWhileLocked();
      // A dictation said during the retry gets its own warning, which includes the problem;
      // without one, the problem is logged only if it is new.
      if (untoldKept_) {
        warnNotStored(*untoldKept_);
      } else if (problem_ != told_) {
        veskLog("WARNING: the kept dictations cannot be stored now: " + problem_->reason() + " — the " +
                std::to_string(pending_.size()) + " not stored stay kept. " + problem_->advice());
        told_ = problem_;
      }
    }
  } else if (progress.done == progress.total) {
    setProblem(std::nullopt);
  } else if (!pending_.empty()) {
    veskLog(std::to_string(pending_.size()) + " kept dictation(s) not stored yet stay kept for the next start.");
  }
  untoldKept_.reset();
  if (stored > 0) refreshRecent();
  if (stored > 0 && onStored) onStored();
  // Those said meanwhile.
  if (!closing && !closing_ && !progress.error && store_ && !pending_.empty()) return startReplay();
  if (onChange) onChange();
}

bool DictationHistory::savePending() {
  const bool saved = pending_.save();
  pendingSaved(saved);
  return saved;
}

// Follows whether the file on disk matches the list. While it does not, outOfStep_ makes record()
// and close() write it again, and toldSaveError_ keeps the same error from being logged each time;
// a different error is logged.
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

// Puts the dictation in the list and returns how it is held, as words that follow "dictation" in
// the log. It is in a file, or in memory with a copy in the log, or in memory alone; the last two
// are told apart only after the copy has been tried.
std::string DictationHistory::keep(const PendingDictation& dictation) {
  const bool saved = pending_.add(dictation);
  const auto waiting = " (" + std::to_string(pendingCount()) + " waiting)";
  // Asks about the new entry itself, the last in the list; the result of the save only tells
  // whether the file is up to date.
  if (pending_.inFile(pending_.size() - 1)) {
    pendingSaved(saved);
    markLogCopiesTaken();
    return "kept in " + pending_.savedAt().string() + waiting;
  }
  // Said with the dictation: not again as a file out of date.
  toldSaveError_ = pending_.saveError();
  pendingSaved(saved);
  const auto noFile = "no file of kept dictations can be written (" + pending_.saveError() + ")";
  // Tries each dictation held in memory only, so earlier ones the log refused get another chance
  // too.
  copyToTheLog();
  if (inLog_.contains(dictation)) {
    return "held in memory" + waiting + " and copied into the log " + fileLog_.path().string() + ", as " + noFile;
  }
  return "held in memory only" + waiting + ": " + noFile + ", nor the log " + fileLog_.path().string() + " (" +
         logProblem() + "), so it is lost if Vesk quits before the store works again";
}

void DictationHistory::copyToTheLog() {
  for (std::size_t at = 0; at < pending_.size(); ++at) {
    const auto& dictation = pending_.entries()[at];
    if (pending_.inFile(at) || inLog_.contains(dictation)) continue;
    // Said only when it went in: a log that cannot be written is said once, and tried
    // again at the next dictation and at quit.
    if (veskLogIntoFile(fileLog_, std::string(kLogCopyPrefix) + PendingDictations::line(dictation))) {
      inLog_.insert(dictation);
      logCopiesToMark_ = true;
    }
  }
}

// Recovers the dictations an earlier run could only write into the log. It needs pending_ loaded,
// to leave out those that reached a file after all, and it runs before the store opens, so the
// rest are replayed with the others.
void DictationHistory::takeBackLogCopies() {
  auto copies = PendingDictations::copiesInLog(fileLog_.path());
  if (copies.empty()) return;
  // Copies that a file of kept dictations holds already are not kept twice.
  std::erase_if(copies, [&](const PendingDictation& copy) {
    return std::ranges::find(pending_.entries(), copy) != pending_.entries().end();
  });
  // Set even if nothing is left to keep: the log still has those copies, and the mark that they
  // were taken back has yet to be written.
  logCopiesToMark_ = true;
  if (!copies.empty()) {
    for (auto& copy : copies) pending_.add(copy);
    std::string where;
    if (pending_.inMemoryOnly() == 0) {
      where = "they are kept in " + pending_.savedAt().string();
    } else {
      // Their copies in the log stay what keeps them.
      for (const auto& copy : copies) inLog_.insert(copy);
      where = "no file of kept dictations can take them now either (" + pending_.saveError() +
              "), so they are held in memory and their copies in the log are kept";
    }
    veskLog("took back " + std::to_string(copies.size()) + " dictation(s) copied into the log " +
            fileLog_.path().string() + " when no file of kept dictations could take them: " + where +
            ", to be stored.");
  }
  markLogCopiesTaken();
}

void DictationHistory::markLogCopiesTaken() {
  // While a dictation is held in memory only, its copy in the log may be all that keeps it.
  if (!logCopiesToMark_ || pending_.inMemoryOnly() > 0) return;
  // The flag stays up if the log cannot be written, and the mark is tried again when a dictation
  // is next kept in a file or a replay ends.
  if (fileLog_.write(kLogCopiesTakenBack)) logCopiesToMark_ = false;
}

// Failing to get the notices must not count as a failure of the store: in openAt() it would throw
// away a store that opened well, and after a dictation is stored it would lose the answer with its
// id.
std::vector<std::string> DictationHistory::fileNoticesOf(VeskStoreProtocol& store) {
  try {
    return store.takeFileNotices();
  } catch (const std::exception&) {
    return {};
  }
}

void DictationHistory::sayFileNotices(VeskStoreProtocol& store) { sayFileNotices(fileNoticesOf(store)); }

void DictationHistory::sayFileNotices(const std::vector<std::string>& notices) {
  for (const auto& notice : notices) veskLog(notice);
  if (!notices.empty() && onFileNotices) onFileNotices(notices);
}

std::string DictationHistory::logProblem() const { return fileLog_.problem().value_or("a write failed"); }

// Speaks only of entries that are in no file, and is meant for when there are some: with none it
// would still claim copies in the log. Of 3 such entries with 2 copied, it says that 2 are in the
// log and the other 1 are lost at quit.
std::string DictationHistory::inMemoryFate() const {
  std::size_t copied = 0, lost = 0;
  for (std::size_t at = 0; at < pending_.size(); ++at) {
    if (pending_.inFile(at)) continue;
    ++(inLog_.contains(pending_.entries()[at]) ? copied : lost);
  }
  const auto log = fileLog_.path().string();
  if (lost == 0) return ": copies are in the log " + log + ", to be recovered from there should Vesk quit first";
  if (copied == 0) {
    return ": the log " + log + " cannot be written either (" + logProblem() +
           "), so they are lost should Vesk quit first";
  }
  return ": " + std::to_string(copied) + " of them are copied in the log " + log + ", the other " +
         std::to_string(lost) + " are lost should Vesk quit first, as the log cannot be written either (" +
         logProblem() + ")";
}

// The advice is added only while the problem differs from told_, so a series of dictations under
// one problem gives it once. Without a problem the text falls back to a plain failure.
void DictationHistory::warnNotStored(const std::string& where) {
  // What to do goes with the first dictation a new problem keeps.
  const auto advice = problem_ && problem_ != told_ ? " " + problem_->advice() : "";
  told_ = problem_;
  veskLog("WARNING: dictation not stored: " + (problem_ ? problem_->reason() : "the store failed") + " — " + where +
          "." + advice);
}

// Ends the work within `wait`, counted from the start of the call and not from each step. What is
// in flight is kept first, then the worker is given the time left, then the answers are sorted,
// and what is still in memory goes to the log or, failing that, to standard output. closing_ is
// set first, so that callbacks run during the wait start nothing new.
void DictationHistory::close(std::chrono::milliseconds wait) {
  const auto began = std::chrono::steady_clock::now();
  closing_ = true;
  if (retry_) retry_->invalidate();
  // The answers that have come already.
  worker_.settle(began);
  if (replay_ && !replay_->progress().finished) {
    // Asked before the wait, so that the time goes to the batch in progress and not to further
    // ones.
    replay_->requestStop();
    veskLog(
        formatted("quitting while kept dictations are being stored: the batch in progress is given %.1f s to "
                  "finish, the rest stay kept.",
                  std::chrono::duration<double>(wait).count()));
  }
  if (!inFlight_.empty()) {
    // Kept before the wait, so that neither its end nor a second signal loses them.
    keptAtQuit_.emplace(KeptAtQuit{0, std::vector<bool>(inFlight_.size(), false)});
    for (const auto& dictation : inFlight_) pendingSaved(pending_.add(dictation));
    const auto where = pending_.inFile(pending_.size() - 1)
                           ? "kept in " + pending_.savedAt().string()
                           : "held in memory (no file of kept dictations can be written: " + pending_.saveError() + ")";
    veskLog(
        "quitting while " + std::to_string(inFlight_.size()) +
        " dictation(s) handed to the store wait for its answer: " + where +
        formatted(" meanwhile; Vesk waits %.1f s at most for the store.", std::chrono::duration<double>(wait).count()));
  }
  if (store_) {
    // Queued behind the calls still waiting, so it also collects the notices they cause.
    worker_.call<std::vector<std::string>>([store = store_] { return fileNoticesOf(*store); },
                                           [this](platform::system::AsyncResult<std::vector<std::string>> notices) {
                                             if (notices) sayFileNotices(*notices);
                                           });
  }
  const bool answered = worker_.settle(began + wait);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (keptAtQuit_) {
    const auto& stored = keptAtQuit_->stored;
    const auto storedCount = static_cast<std::size_t>(std::ranges::count(stored, true));
    if (storedCount > 0) {
      // The dictations kept above are the last in the list. With 7 entries and 3 of them from this
      // quit, first is 4, and flags of yes, no, yes remove entries 4 and 6. Counting from the end
      // stays right even if a replay that finished during the wait took entries off the front.
      const auto first = pending_.size() - stored.size();
      pending_.removeIf(
          [&](std::size_t index, const PendingDictation&) { return index >= first && stored[index - first]; });
      savePending();
    }
    const auto kept = std::to_string(stored.size() - storedCount) + " dictation(s) ";
    // Fewer answers than dictations means that time ran out. Those without an answer stay in the
    // list, though the store may still take them.
    if (keptAtQuit_->answered < stored.size()) {
      veskLog(formatted("the store has not answered within %.1f s (another program holds it, or its disk does not "
                        "answer): ",
                        waited) +
              kept +
              "stay kept, to be stored at the next start; what the store still takes after Vesk has gone is not "
              "stored twice.");
    } else if (storedCount < stored.size()) {
      veskLog(formatted("the store answered after %.1f s: ", waited) + kept +
              "it refused stay kept, to be stored at the next start.");
    } else {
      veskLog(formatted("the store answered after %.1f s.", waited));
    }
  } else if (!answered) {
    veskLog(formatted("the store has not answered within %.1f s: Vesk leaves its call to it.", waited));
  }
  if (replay_) {
    if (!replay_->progress().finished) {
      veskLog(
          "the batch of kept dictations in progress has not been answered: it is left to the store, and what the "
          "store takes of it is not stored again at the next start.");
    }
    // Also for an unfinished batch: what the replay has counted as done leaves the list, the rest
    // stays.
    finishReplay(true);
  }
  if (outOfStep_) savePending();
  if (pending_.inMemoryOnly() == 0) return;
  // A last try: a log that refused a copy earlier may take it now.
  copyToTheLog();
  std::vector<std::string> lost;
  for (std::size_t at = 0; at < pending_.size(); ++at) {
    const auto& dictation = pending_.entries()[at];
    if (!pending_.inFile(at) && !inLog_.contains(dictation)) lost.push_back(PendingDictations::line(dictation));
  }
  // Those in memory only, less the ones without a copy: 5 in memory and 2 lost leave 3 that depend
  // on the log.
  if (const auto inLogOnly = pending_.inMemoryOnly() - lost.size(); inLogOnly > 0) {
    veskLog("WARNING: " + std::to_string(inLogOnly) + " dictation(s) not stored are in no file of kept dictations (" +
            pending_.saveError() + "), only in the log " + fileLog_.path().string() +
            ": Vesk takes them back from there when it starts again.");
  }
  if (lost.empty()) return;
  veskLog("WARNING: " + std::to_string(lost.size()) +
          " dictation(s) not stored could not be kept anywhere: no file of kept dictations can be written (" +
          pending_.saveError() + "), nor the log " + fileLog_.path().string() + " (" + logProblem() +
          "). They are lost; here they are on standard output, as " + pending_.file().string() + " would hold them:");
  for (const auto& line : lost) veskPrintBare(line);
}

// Builds the text shown to the user, or nothing when there is nothing to tell. The store's problem
// comes first; files left alone or set aside get a line each, even when the store works.
std::optional<std::string> DictationHistory::notice() const {
  std::string text;
  if (problem_) {
    text = "History is not being saved: " + problem_->description();
    if (readOnlyStore_ && !store_) text += " Until then the library shows the history stored before, read-only.";
    const auto count = std::to_string(pendingCount()) + " dictation(s) not stored yet";
    // Four cases: nothing kept yet, all in memory, some in memory, all in a file. The two with
    // entries in memory add what becomes of those at quit.
    if (pending_.empty()) {
      text += " Meanwhile each dictation is pasted as usual and kept to be stored then.";
    } else if (pending_.inMemoryOnly() == pending_.size()) {
      text += " The " + count + " are held in memory, as no file of kept dictations can be written (" +
              pending_.saveError() + ")" + inMemoryFate() + ".";
    } else if (pending_.inMemoryOnly() > 0) {
      text += " The " + count + " wait in " + pending_.savedAt().string() + ", " +
              std::to_string(pending_.inMemoryOnly()) + " of them in memory only (" + pending_.saveError() + ")" +
              inMemoryFate() + ".";
    } else {
      text += " The " + count + " wait in " + pending_.savedAt().string() + ".";
    }
  }
  for (const auto& what : pending_.leftAlone()) {
    text += (text.empty() ? "" : "\n") + what + ", not a file of kept dictations: Vesk left it as it is.";
  }
  for (const auto& file : pending_.setAside()) {
    text += (text.empty() ? "" : "\n") + std::string("A damaged file of kept dictations was set aside as ") +
            file.string() + ": what could be read in it was kept, the rest can be recovered from it by hand.";
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vesk
