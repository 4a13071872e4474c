#include "vesk-core/src/db/WrittenFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "vesk-core/src/db/FileTimes.hpp"
#include "vesk-core/src/db/LogBeside.hpp"

namespace vesk_core::db {

namespace {

using Lock = StoreRecord::Lock;
using State = StoreRecord::State;

// SQLite's own threshold for a checkpoint after a commit (SQLITE_DEFAULT_WAL_AUTOCHECKPOINT).
constexpr int kCheckpointPages = 1000;

// Waits, up to two seconds, until the file looks the same twice 50 ms apart: a copy being
// written over it in place is read once it is whole.
void wait_until_still(const std::string& path) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  struct stat last {};
  if (::stat(path.c_str(), &last) != 0) return;
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return;
    if (now.st_size == last.st_size && nanoseconds(now.st_mtim) == nanoseconds(last.st_mtim)) return;
    last = now;
  }
}

// Closes a connection whose file changed: SQLite's close would move its log into the file and
// remove the log and index by name, which may be another file's by now.
void close_without_checkpoint(sqlite3* connection) {
  sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(connection);
}

std::string aside_clause(const PutAway& put) { return put.aside ? "set aside as " + *put.aside : "removed"; }

std::string moved_notice(const std::string& path, FileChange change, const PutAway& put) {
  std::string notice =
      change == FileChange::replaced
          ? "the store at " + path +
                " was replaced by another file while Vesk had it open (a backup restored, a copy moved into its "
                "place): from now on Vesk stores into the file that lies there. What it stored before stays with the "
                "file that was replaced."
          : "the store at " + path +
                " was removed while Vesk had it open: Vesk starts a new one there. What it stored before went with "
                "the removed file.";
  if (put.aside) {
    notice +=
        " Part of that file's write-ahead log could not be moved into it (another program held it back) and was "
        "set aside as " +
        *put.aside + ".";
  }
  return notice;
}

std::string rewritten_notice(const std::string& path, const PutAway& put) {
  return "the store at " + path +
         " was written over in place while Vesk had it open (a copy over it): from now on Vesk stores into the file "
         "as it lies, never through the write-ahead log kept for what it held before, which was " +
         aside_clause(put) + ".";
}

std::string superseded_notice(const std::string& path) {
  return "the store at " + path +
         " was changed while Vesk had it open, and another program writing it followed the change first: Vesk "
         "opened it again, never reading through the write-ahead log kept for what lay there before.";
}

// What a writer's open says of a log it put away (LogBeside).
std::string put_away_notice(const std::string& path, LogStanding standing,
                            const std::optional<StoreRecord::Content>& record, const FileLook& look,
                            const PutAway& put) {
  if (standing == LogStanding::another_files) {
    const bool made_now = look.size == 0;  // the open made the file that lies there
    return "the write-ahead log beside the store at " + path + " was written for the file that lay there before " +
           (made_now ? "it was removed" : "it was replaced") + ", by a Vesk that ended without closing it: it was " +
           aside_clause(put) + ", never played over " +
           (made_now ? "the new store made there." : "the file that lies there now.");
  }
  if (record->state == State::closed) {
    return "a write-ahead log lay beside the store at " + path +
           ", which the last Vesk closed without one (another program's, or copied there with another store's file): "
           "it was " +
           aside_clause(put) + ", never played over the store.";
  }
  return "the store at " + path +
         " was written over in place (a copy over it) after a Vesk that ended without closing it wrote it last: the "
         "write-ahead log kept for what it held before was " +
         aside_clause(put) + ", never played over the file as it lies.";
}

std::string unusable_record_notice(const std::string& path, const std::string& reason) {
  return "Vesk cannot keep its record beside the store at " + path + " (" + reason +
         "): it goes on storing, but after a crash it cannot tell a write-ahead log left beside the store for "
         "another file from its own, nor keep out of the way of another program that writes the store.";
}

}  // namespace

std::expected<std::unique_ptr<WrittenFile>, std::string> WrittenFile::prepare(const std::string& path,
                                                                              sqlite3* connection,
                                                                              std::optional<StoreRecord> held) {
  std::unique_ptr<WrittenFile> written(new WrittenFile(path, sqlite3_db_filename(connection, "main"), connection));
  const std::string& file = written->file_;
  // A link at the path that names another file now has a record of its own.
  if (held && held->path() != StoreRecord::path_for(file)) held.reset();
  if (held) {
    written->record_ = std::move(held);
  } else if (auto record = StoreRecord::open(file, true)) {
    written->record_ = std::move(*record);
  } else {
    written->notices_.push_back(unusable_record_notice(path, record.error()));
  }
  if (written->record_ && !written->record_->lock(Lock::exclusive))
    return std::unexpected(StoreRecord::kept_locked_message(path));
  written->handle_ = DatabaseFile::open(file, true);
  if (!written->handle_) return std::unexpected("cannot look at " + file);
  const auto look = written->handle_->look(path);
  if (!look) return std::unexpected("cannot look at " + path);
  // The connection was opened before the lock was had: the path may name another file by now.
  int moved = 0;
  sqlite3_file_control(connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
  written->at_path_ = moved == 0 && written->handle_->is_file_of(*look);
  if (!written->at_path_) return written;
  // Watched from before anything is read: a copy written over the file while the store is
  // opened is followed at the first call.
  if (written->record_) written->watch_ = ContentWatch::on(file, written->record_->path());
  written->size_at_prepare_ = look->size;
  const auto record = written->recorded();
  if (record) written->generation_ = record->generation;
  const LogStanding standing = standing_of_log(file, record, *look);
  // A log another program has open beside a store closed without one is that program's.
  const bool anothers_open_log =
      standing == LogStanding::unvouched && record->state == State::closed && written->handle_->in_use();
  if (standing != LogStanding::the_files && !anothers_open_log) {
    const PutAway put = put_away_log(file);
    if (put.failure) {
      return std::unexpected("the write-ahead log beside the store at " + path +
                             " is not the file's own, and cannot be put away: " + *put.failure);
    }
    ++written->generation_;
    written->record(State::closed, *look);
    written->notices_.push_back(put_away_notice(path, standing, record, *look, put));
  }
  return written;
}

bool WrittenFile::as_prepared() const {
  if (const auto content = recorded(); content && content->generation != generation_) return false;
  const auto look = handle_->look(path_);
  return look && handle_->is_file_of(*look);
}

void WrittenFile::configuring() {
  if (watch_ && watch_->written_by_another_program()) written_seen_ = true;
}

void WrittenFile::configured(bool migrated) {
  // SQLite writes the file itself to turn it to write-ahead-log mode and to make a new
  // store's first page (in its first migration), and writes nothing else there but at
  // checkpoints: its writes are followed by a write to the record, as a checkpoint's are.
  if ((size_at_prepare_ == 0) != migrated) return;
  if (migrated && watch_) watch_->written_by_another_program();
  if (const auto content = recorded()) record_->write(*content);
}

void WrittenFile::opened(Lock keep) {
  if (watch_ && watch_->written_by_another_program()) written_seen_ = true;
  if (const auto look = handle_->look(path_)) seen_ = *look;
  record(State::open, seen_);
  sqlite3_wal_hook(connection_, &WrittenFile::after_commit, this);
  lock(keep);
}

WrittenFile::~WrittenFile() = default;

void WrittenFile::lock(Lock level) {
  if (record_) record_->lock(level);
}

void WrittenFile::record(State state, const FileLook& look) {
  if (!record_) return;
  if (!record_->write({state, generation_, look})) record_->write({});
}

bool WrittenFile::begin_call() { return !record_ || record_->lock(Lock::shared); }

void WrittenFile::end_call() { lock(Lock::none); }

FileChange WrittenFile::change() {
  // One stat: the header is read once the path is known to name the same file.
  const auto now = DatabaseFile::status_of(path_);
  if (!now) return errno == ENOENT ? FileChange::removed : FileChange::none;
  if (!now->same_file(seen_)) return FileChange::replaced;
  if (const auto content = recorded(); content && content->generation != generation_) return FileChange::superseded;
  if (watch_ && watch_->written_by_another_program()) written_seen_ = true;
  const auto look = handle_->with_header(*now);
  if (!look || (*look == seen_ && !written_seen_)) return FileChange::none;
  return judge();
}

FileChange WrittenFile::judge() {
  // With every other call of this library out of the way: no checkpoint of another writer
  // runs meanwhile, and what it did is in the record.
  const Lock was = record_ ? record_->held() : Lock::none;
  if (record_ && !record_->lock(Lock::exclusive)) {
    lock(was);
    return FileChange::none;  // judged at a later call
  }
  const auto back = [&](FileChange change) {
    if (change == FileChange::none) lock(was);
    return change;
  };
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0) return back(errno == ENOENT ? FileChange::removed : FileChange::none);
  if (now.st_dev != seen_.device || now.st_ino != seen_.inode) return back(FileChange::replaced);
  const auto content = recorded();
  if (content && content->generation != generation_) return back(FileChange::superseded);
  const auto look = handle_->look(path_);
  if (!look) return back(FileChange::none);
  if (watch_) {
    // The kernel tells writes: none by another program, and the file's pages are as a writer
    // of this library left them (a new time alone, a touch); a writer killed while it moved
    // its log into the file left writes that no write to the record followed, and SQLite goes
    // on from where it stopped.
    if (written_seen_ && !(content && content->state == State::moving)) return rewritten();
  } else if (!(content && (content->file == *look || content->state == State::moving)) &&
             !look->same_pages(content ? content->file : seen_)) {
    // Where nothing tells writes, pages that no writer of this library recorded (a new size
    // or header) tell them.
    return rewritten();
  }
  seen_ = *look;
  written_seen_ = false;
  if (!content || !(content->file == *look)) record(State::open, seen_);
  return back(FileChange::none);
}

FileChange WrittenFile::rewritten() const {
  sqlite3_stmt* statement = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(connection_, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  return mode == "wal" ? FileChange::rewritten : FileChange::rewritten_and_written;
}

int WrittenFile::after_commit(void* self, sqlite3*, const char*, int pages) {
  static_cast<WrittenFile*>(self)->log_pages_ = pages;
  return SQLITE_OK;
}

void WrittenFile::checkpoint_if_due() {
  if (log_pages_ < kCheckpointPages) return;
  const Lock was = record_ ? record_->held() : Lock::none;
  if (record_ && !record_->lock(Lock::exclusive)) {
    lock(was);
    return;  // at a later call
  }
  // Never into a file that changed meanwhile: the next call follows it.
  if (change() == FileChange::none) {
    record(State::moving, seen_);
    sqlite3_wal_checkpoint_v2(connection_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    log_pages_ = 0;
    if (const auto look = handle_->look(path_)) seen_ = *look;
    written_seen_ = false;
    record(State::open, seen_);
  }
  lock(was);
}

void WrittenFile::close(sqlite3* connection) {
  connection_ = connection;
  if (record_ && !record_->lock(Lock::exclusive)) {
    // Another program keeps the record: the log stays, and the record says it is the file's.
    close_without_checkpoint(connection);
    return;
  }
  if (const auto change = this->change(); change != FileChange::none) {
    close_after(change, connection);
    lock(Lock::none);
    return;
  }
  // SQLite moves the log into the file and removes it when this is its last connection.
  record(State::moving, seen_);
  sqlite3_close_v2(connection);
  connection_ = nullptr;
  if (const auto look = handle_->look(path_)) seen_ = *look;
  struct stat log {};
  record(::stat((file_ + "-wal").c_str(), &log) == 0 ? State::open : State::closed, seen_);
  lock(Lock::none);
}

std::optional<std::string> WrittenFile::close_after(FileChange change, sqlite3* connection) {
  connection_ = nullptr;
  if (record_ && !record_->lock(Lock::exclusive)) {
    close_without_checkpoint(connection);
    return StoreRecord::kept_locked_message(path_);
  }
  const auto content = recorded();
  // The log beside the file is this writer's while the record says so (or, without a record,
  // while nothing says otherwise).
  const bool own_log = !content || (content->generation == generation_ && content->file.same_file(seen_));
  if (change == FileChange::superseded || !own_log) {
    close_without_checkpoint(connection);
    notices_.push_back(superseded_notice(path_));
    return std::nullopt;
  }
  PutAway put;
  if (change == FileChange::rewritten || change == FileChange::rewritten_and_written) {
    close_without_checkpoint(connection);
    wait_until_still(path_);
    put = put_away_log(file_);
    if (!put.failure) notices_.push_back(rewritten_notice(path_, put));
  } else {
    // The file renamed away or removed, still open here, is made whole from its log (a copy
    // of it kept under another name then needs no log), which is emptied then and removed;
    // one that could not be emptied (another program kept reading it) is set aside.
    sqlite3_wal_checkpoint_v2(connection, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    close_without_checkpoint(connection);
    put = put_away_log(file_);
    if (!put.failure) notices_.push_back(moved_notice(path_, change, put));
  }
  if (put.failure) {
    return "the store at " + path_ +
           " changed while Vesk had it open, and the write-ahead log kept for what lay there " +
           "before cannot be put away: " + *put.failure;
  }
  ++generation_;
  FileLook now;
  if (handle_) {
    if (const auto look = handle_->look(path_)) now = *look;
  }
  record(State::closed, now);
  return std::nullopt;
}

std::vector<std::string> WrittenFile::take_notices() { return std::exchange(notices_, {}); }

}  // namespace vesk_core::db
