#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "apps/Vesk/AppEnvironment.hpp"
#include "apps/Vesk/dictation/KeptDictationReplay.hpp"
#include "apps/Vesk/dictation/PendingDictations.hpp"
#include "apps/Vesk/shared/StoreProblem.hpp"
#include "apps/Vesk/shared/StoreWorker.hpp"
#include "platform/system/LifetimeGuard.hpp"

namespace platform::system {
class Timer;
}

namespace vesk {

// Where every dictation goes as its paste begins: the store when it takes it, otherwise the
// pending file (PendingDictations), so that nothing said is lost. Every call into the store
// is made on the history's worker (StoreWorker), one after another in the order the
// dictations were said, so that however long the store takes (a lock another program holds,
// a stalled disk) neither the paste nor anything else on the main thread waits for it; what
// the store answers is taken in on the main thread, and a dictation it refuses is kept
// then. Once one is refused, those handed over behind it are kept without being offered, so
// that a lock costs SQLite's wait once, not once each. A store another program holds (its
// lock, or its open index of the file a larger copy replaced) is tried again every
// `retryPause` until it lets go, without waiting for the next dictation. A quit waits for
// the store's answers `quitWait` at most: what it has not answered by then is kept in the
// pending file (the next start stores it, unless the store took it meanwhile). Opens the
// store at start on the worker, without waiting for it: what is said until it has opened is
// kept (the pending file), and stored once it has, with what earlier runs kept; a store
// that another program's lock keeps from opening is tried again every `retryPause` until it
// opens; while the store fails, each dictation first tries it again on the worker (opening
// it anew when it is not open: the folder made writable, space freed, a damaged file moved
// aside). Kept dictations are stored in the background (KeptDictationReplay), oldest first;
// a dictation said meanwhile is kept behind them and stored after them. A database found
// damaged is closed and not opened again while the same file lies there. While the store's
// folder cannot be written, the database is opened read-only as well, so that its history
// can still be read. Says what is wrong in plain words (StoreProblem) for the status line,
// the library window and the log. Knows the latest dictations (`recent`) without asking the
// store on the main thread. Main thread, but for the store's own calls.
class DictationHistory {
 public:
  // `openReadOnly` may be empty: a history that cannot be written is then not read
  // either. `fileLog` takes what no file of kept dictations can.
  DictationHistory(platform::system::MainLoop& loop, VeskPaths paths, AppEnvironment::StoreOpener openStore,
                   AppEnvironment::StoreOpener openReadOnly = {}, VeskFileLog& fileLog = VeskFileLog::shared());
  // Waits for the store's call in progress, if any, unless the program quits (StoreWorker).
  ~DictationHistory();
  DictationHistory(const DictationHistory&) = delete;
  DictationHistory& operator=(const DictationHistory&) = delete;

  // Reads what earlier runs kept and has the worker create the folder and open the store;
  // once it has (onStoreOpened), what is kept is stored in the background. Returns at once.
  void open();
  // Whether the store is being opened (at start, or tried again after a lock refused it).
  bool opening() const { return opening_; }
  // The open store, or none (not opened yet, could not be opened, or found damaged).
  const std::shared_ptr<VeskStoreProtocol>& store() const { return store_; }
  // The store to read the history from: beside the open store, a reader connection of its
  // own (opened read-only: in the store's journal mode a reader never waits for a writer, be
  // it Vesk's own call or another program's lock), or the open store itself when none could
  // be opened; while the folder cannot be written, the database opened read-only; none when
  // neither is open.
  const std::shared_ptr<VeskStoreProtocol>& readableStore() const {
    return store_ ? (reader_ ? reader_ : store_) : readOnlyStore_;
  }
  // Hands the dictation to the store, or keeps it (behind those kept before it, when
  // the store works, to be stored after them). Returns at once: the store's answer comes
  // later, on the main thread.
  void record(const PendingDictation& dictation);
  // The dictations handed to the store whose answer has not been taken in yet.
  std::size_t handedOver() const { return inFlight_.size(); }
  // How long a quit waits for the store's answers, and how long after a lock refused a
  // dictation the kept ones are offered again.
  static constexpr std::chrono::milliseconds quitWait{1500};
  static constexpr std::chrono::milliseconds retryPause{1000};
  // At quit: the dictations handed over and not answered are kept in the pending file
  // first (said in the log), then the store's answers are waited for `wait` at most: those
  // it stores are taken off again. The kept dictations being stored stop after the batch
  // in progress, which is left to the store if it has not answered by then (what it
  // stores is not stored again at the next start). What only memory holds is written once
  // more, then copied into the log; what neither takes is said lost, and printed on
  // standard output, the last place left.
  void close(std::chrono::milliseconds wait = quitWait);

  // The latest `limit` dictations, newest first: those not stored yet (kept, or handed
  // over), then the store's, as last read on the worker (at open, after each dictation
  // stored, after kept ones are, and when `refreshRecent` asked). The not stored ones have
  // id 0.
  std::vector<DictationRecord> recent(std::size_t limit) const;
  // Reads the store's latest dictations again on the worker; their
  // change is announced by onRecentChange.
  void refreshRecent();
  // How many of the store's latest dictations `recent` knows at most.
  static constexpr std::uint32_t recentCount = 10;

  const std::optional<StoreProblem>& problem() const { return problem_; }
  // The dictations not stored yet.
  std::size_t pendingCount() const;
  // While kept dictations are being stored: how many of how many.
  struct Storing {
    std::size_t done = 0, total = 0;
  };
  std::optional<Storing> storing() const;
  // What the library window says: history is not being saved, why, what to do and
  // where what was said waits; and any damaged file of kept dictations set aside.
  // None while all is well.
  std::optional<std::string> notice() const;

  // After each dictation stored (a kept one too).
  std::function<void()> onStored;
  // When the store opens: at start, or after having failed.
  std::function<void()> onStoreOpened;
  // When the problem or the number of kept dictations changes.
  std::function<void()> onChange;
  // What the store did about its file, as it words it, once it has been logged.
  std::function<void(const std::vector<std::string>&)> onFileNotices;
  // When what `recent` gives may have changed.
  std::function<void()> onRecentChange;

 private:
  // What opening the store at its path found: the store, its count of dictations and what
  // it said about its file, and whether the file refuses writes; or why it failed.
  struct Opening {
    std::shared_ptr<VeskStoreProtocol> store;
    // Its reader connection, when it opened read-only too.
    std::shared_ptr<VeskStoreProtocol> reader;
    std::int64_t count = 0;
    std::vector<std::string> notices;
    std::optional<StoreProblem> unwritable;
    std::exception_ptr error;
    // When it failed because the folder cannot be written: the database opened read-only
    // and its count of dictations, or why it could not be read either.
    std::shared_ptr<VeskStoreProtocol> readOnly;
    std::int64_t readOnlyCount = 0;
    std::string readOnlyFailure;
  };
  // What the worker did with one dictation handed to it.
  struct Answer {
    // The store opened for it, when none was open.
    std::optional<Opening> opening;
    // Its session id, when it was stored, what the store said about its file then, and
    // its latest dictations.
    std::optional<std::int64_t> id;
    std::vector<std::string> notices;
    std::optional<std::vector<DictationRecord>> recent;
    // Why it was not stored, when the store refused it.
    std::exception_ptr error;
  };
  // On the worker: the dictations handed over are numbered by the run of them offered
  // since everything said before was stored; once one of a run is refused, the rest of
  // that run are not offered (kept behind it, in order).
  struct Refusals {
    std::optional<std::uint64_t> run;
  };
  // Any thread: opens the store at `path` (and, when `readOnlyToo` and the folder cannot be
  // written, the database read-only); touches nothing of the history.
  static Opening openAt(const AppEnvironment::StoreOpener& opener, const AppEnvironment::StoreOpener& readerOpener,
                        const std::filesystem::path& path, bool readOnlyToo);
  // Has the worker open the store. At start every failure is logged; during the run only
  // a problem that differs from the one already said.
  void openStore(bool atStart);
  // Takes what opening found: the store to write from then on, or the problem.
  void adoptOpening(Opening opening, bool atStart);
  // Gives the dictation to the store's thread, which opens the store first when none is
  // open and, when `storeNow`, stores it; one to be kept behind others (`storeNow`
  // false) is kept once the store has opened or failed to.
  void handOver(const PendingDictation& dictation, bool storeNow);
  // On the main thread: the worker's answer for the oldest dictation handed over.
  void answered(platform::system::AsyncResult<Answer> answer);
  // After another program's hold on the store refused what was kept: offered again
  // `retryPause` later.
  void retryWhileLocked();
  // Keeps a dictation the store did not take: `behindKept` when it was not offered to a
  // store that works because earlier ones are kept, to be stored after them.
  void keepUnstored(const PendingDictation& dictation, bool behindKept);
  // Says, at start or when it is new, that the store cannot be used and why.
  void cannotUse(const StoreProblem& problem, bool atStart);
  // After the store failed to open because its folder cannot be written: the
  // database read-only that the opening found, when it could be read (logged once).
  void takeReadOnly(Opening& opening);
  // Starts storing the kept dictations in the background; `quietly` when it tries a
  // store that failed again.
  void startReplay(bool quietly = false);
  // After each batch: the status; at its end, what was stored is taken off the list
  // (and the file) and what was kept meanwhile is stored next, unless `closing`.
  void replayAdvanced();
  void finishReplay(bool closing);
  // " from /…/pending-dictations.jsonl", " that were held in memory only", …: where the
  // first `count` kept dictations wait.
  std::string whereHeld(std::size_t count) const;
  // Adds the dictation to the kept ones; where it waits ("kept in …, (3 waiting)").
  std::string keep(const PendingDictation& dictation);
  // Says that a dictation was not stored, why and where it waits.
  void warnNotStored(const std::string& where);
  // What no file of kept dictations holds goes into the log, one line each, once.
  void copyToTheLog();
  // At start: the copies an earlier run made in the log, not taken back since, join
  // the kept dictations (those a file holds already excepted).
  void takeBackLogCopies();
  // Says in the log that its copies are taken back, once none is all that keeps a dictation.
  void markLogCopiesTaken();
  std::string logProblem() const;
  // Says in the log what the store did about its file: another file put at its path (a
  // backup restored) that it stores into from then on, a log left beside it for another file
  // that it put away. A failure to ask shows at the store's next call.
  void sayFileNotices(VeskStoreProtocol& store);
  // Any thread: what the store did about its file since last asked.
  static std::vector<std::string> fileNoticesOf(VeskStoreProtocol& store);
  void sayFileNotices(const std::vector<std::string>& notices);
  // ": copies are in the log …": what becomes of those held in memory, for the notice.
  std::string inMemoryFate() const;
  // Takes the problem behind a failure of the store; a damaged database is closed.
  StoreProblem failed(const std::exception& error);
  void setProblem(std::optional<StoreProblem> problem);
  bool savePending();
  // After the pending file was written, or a dictation added to it: a file left out
  // of date (a rewrite or a removal that failed) is said once for each new reason and
  // written again at the next dictation and at quit.
  void pendingSaved(bool saved);

  platform::system::MainLoop& loop_;
  VeskFileLog& fileLog_;
  VeskPaths paths_;
  AppEnvironment::StoreOpener openStore_;
  AppEnvironment::StoreOpener openReadOnly_;
  std::shared_ptr<VeskStoreProtocol> store_;
  // The database read-only, while the store cannot be opened for want of writing.
  std::shared_ptr<VeskStoreProtocol> readOnlyStore_;
  // The open store's reader connection (readableStore).
  std::shared_ptr<VeskStoreProtocol> reader_;
  PendingDictations pending_;
  // The first kept dictations that came from an earlier run's file: that run may
  // have stored them before it could take them off.
  std::size_t unverified_ = 0;
  // The pending files do not match the list: written again at the next chance.
  bool outOfStep_ = false;
  // The failure to write them that the log has given last.
  std::string toldSaveError_;
  std::optional<StoreProblem> problem_;
  // The problem whose advice the log has given last.
  std::optional<StoreProblem> told_;
  // The database file found damaged (device, inode, size, modification time): it is
  // not opened again while that same file lies at the store's path.
  struct FileIdentity {
    std::uintmax_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  static std::optional<FileIdentity> identityOf(const std::filesystem::path& file);
  std::optional<FileIdentity> damagedFile_;
  // Those of the kept dictations that no file holds which the log holds.
  std::unordered_set<PendingDictation> inLog_;
  // The log holds copies that a later start would take back.
  bool logCopiesToMark_ = false;
  // Where the dictation kept while the store is tried again waits, to be said if it fails.
  std::optional<std::string> untoldKept_;
  // The dictations handed to the worker whose answers are not taken in, oldest first.
  std::deque<PendingDictation> inFlight_;
  // The run the next dictation handed over belongs to (Refusals).
  std::uint64_t run_ = 0;
  std::shared_ptr<Refusals> refusals_ = std::make_shared<Refusals>();
  // From the quit on: the last dictations of the list, kept at quit while handed over (in
  // the order handed over), how many of them have been answered and which were stored.
  struct KeptAtQuit {
    std::size_t answered = 0;
    std::vector<bool> stored;
  };
  std::optional<KeptAtQuit> keptAtQuit_;
  // From the quit on: nothing more is offered to the store.
  bool closing_ = false;
  // The worker is opening the store (openStore).
  bool opening_ = false;
  // The store's latest dictations as last read, and their read.
  std::vector<DictationRecord> storedRecent_;
  OneReadAtATime recentRead_;
  std::shared_ptr<platform::system::Timer> retry_;
  platform::system::LifetimeGuard guard_;
  std::unique_ptr<KeptDictationReplay> replay_;
  // Last: what it answers after the rest has gone is dropped.
  StoreWorker worker_;
};

}  // namespace vesk
