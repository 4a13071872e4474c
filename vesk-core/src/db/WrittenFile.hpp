#pragma once
// What the store's writer knows of the file it writes and of the write-ahead log and index
// beside it: enough to notice another program putting another file at the store's path (a
// backup restored, a copy renamed into its place or written over it) and never to write that
// file through the log of the one it replaced.
//
// SQLite ties a log to its database by name only (StoreRecord says more). A writer whose file
// is renamed away goes on writing the old file, and neither moves its log into a file that
// moved nor removes it when it closes; the next writer of the file that lies at the path then
// plays the old file's pages over it. A copy written over the file in place (cp) keeps the file
// and its log, and the log's pages are the old content's. So the writer keeps the record beside
// the store, looks at the path before each call and after each call that wrote, and moves its
// log into the file only under the record's exclusive lock.
#include <sqlite3.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vesk-core/src/db/ContentWatch.hpp"
#include "vesk-core/src/db/DatabaseFile.hpp"
#include "vesk-core/src/db/StoreRecord.hpp"

namespace vesk_core::db {

// How the file at the store's path differs from the one its writer wrote last.
enum class FileChange {
  none,
  replaced,   // another file lies at the path: renamed into its place
  removed,    // no file lies there
  rewritten,  // the same file, its pages written by a program that is no writer of this library
  // The same, written over by a copy in rollback mode that the writer's connection, which had
  // no log of its own yet, went on to write as it lies (SQLite follows the file's own mode
  // then): what the call wrote is in the file that lies at the path.
  rewritten_and_written,
  superseded,  // another writer of this library put the log away (it followed a change first)
};

class WrittenFile {
 public:
  // Before the writer reads anything through `connection`, just opened on the store at `path`
  // (and made when missing): takes the record's exclusive lock (`held`: the record a writer
  // following its path kept, still locked), and puts away a log beside the file that is not
  // its own (LogBeside): the log of a file renamed away or removed, of what a file written
  // over in place held before, or one put beside a store closed without a log, unless another
  // program has that one open. What was done goes into the notices. The reason when the store
  // cannot be opened now.
  static std::expected<std::unique_ptr<WrittenFile>, std::string> prepare(const std::string& path, sqlite3* connection,
                                                                          std::optional<StoreRecord> held);
  // Whether `connection` is of the file at the path once the lock was had (else nothing was
  // done: the path is opened again, the record kept).
  bool at_path() const { return at_path_; }
  // Once the exclusive lock is had again after configuring: no writer put a log away beside
  // the file (the generation is as prepare left it) and the path still names the file. The
  // lock was let go in between, and a log put away then was the one the connection opened.
  bool as_prepared() const;
  ~WrittenFile();
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;

  // Changes the record's lock while the store is opened; false when it was not had.
  bool hold(StoreRecord::Lock level) { return !record_ || record_->lock(level); }

  // Before the connection gets its settings, once it has them (its log's mode), and once the
  // store is migrated (`migrated`): SQLite may write the file itself then (turning it to
  // write-ahead-log mode, a new store's first page).
  void configuring();
  void configured(bool migrated);
  // Once the store is configured and migrated: the record says the writer has it open, and
  // the lock goes to `keep` (shared, for a call that goes on). A write to the file by another
  // program since prepare is followed at the first call.
  void opened(StoreRecord::Lock keep);

  // A call's lock: shared for its whole run; false when it could not be had.
  bool begin_call();
  void end_call();

  // Before a call and after a call that wrote: how the file at the path differs from the one
  // the writer left at the end of its last call (a stat, a read of the record and of the
  // watch when nothing changed). A write to the file's pages by another program
  // (ContentWatch; where nothing watches, a new size or header that no writer of this library
  // recorded) is a rewrite; a new time alone (a touch) is none.
  FileChange change();

  // After a call that wrote: moves the log into the file once it holds 1000 pages (SQLite's
  // own threshold), the record saying so meanwhile.
  void checkpoint_if_due();

  // Closes `connection`: SQLite's own close (which moves the log into the file and removes
  // both when it is the last), the record put right after it. A file that changed since the
  // last call is closed as close_after closes it.
  void close(sqlite3* connection);
  // Closes `connection` of a file that changed (`change`), never moving its log into the file
  // that lies at the path now, and puts that log away: the log of a file renamed away or
  // removed is first moved into it, then removed (or set aside, when it could not all be);
  // the log of a file written over in place is set aside. Every other connection of this
  // library to the file opens it again at its next call. The reason when that could not be
  // done.
  std::optional<std::string> close_after(FileChange change, sqlite3* connection);
  // The record, still locked, for the open that follows close_after.
  std::optional<StoreRecord> take_record() { return std::exchange(record_, std::nullopt); }

  // What the writer did about the store's file and the files beside it, in plain words,
  // since last asked.
  std::vector<std::string> take_notices();

 private:
  WrittenFile(std::string path, std::string file, sqlite3* connection)
      : path_(std::move(path)), file_(std::move(file)), connection_(connection) {}
  // Judges a change seen by change() under the exclusive lock.
  FileChange judge();
  // A rewrite, as the connection's log's mode tells it.
  FileChange rewritten() const;
  // What the record says now; nothing without a record.
  std::optional<StoreRecord::Content> recorded() const { return record_ ? record_->read() : std::nullopt; }
  // Writes the record (state, this writer's generation, `look`). A record that cannot be
  // written is emptied, so that it never tells of a look that no longer holds.
  void record(StoreRecord::State state, const FileLook& look);
  void lock(StoreRecord::Lock level);
  // SQLite's commit hook: counts the log's pages.
  static int after_commit(void* self, sqlite3* connection, const char* database, int pages);

  std::string path_;     // the store's path, as given
  std::string file_;     // the file as SQLite names it: beside it lie the log, its index and the record
  sqlite3* connection_;  // borrowed: the writer's, until it closes
  std::optional<StoreRecord> record_;
  std::optional<DatabaseFile> handle_;
  std::optional<ContentWatch> watch_;
  FileLook seen_;              // the file at the end of the last call
  uint64_t generation_ = 0;    // of the log this writer reads and writes through
  bool written_seen_ = false;  // a write to the file's pages seen and not judged yet
  bool at_path_ = false;       // prepare found the connection of the file at the path
  off_t size_at_prepare_ = 0;  // 0: a new store
  int log_pages_ = 0;          // in the log after the last commit
  std::vector<std::string> notices_;
};

}  // namespace vesk_core::db
