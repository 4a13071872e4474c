#pragma once
// One SQLite connection of the knowledge database and its read-only flag.
#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/src/db/DatabaseFile.hpp"
#include "vesk-core/src/db/Error.hpp"
#include "vesk-core/src/db/LogBeside.hpp"
#include "vesk-core/src/db/Statement.hpp"
#include "vesk-core/src/db/StoreRecord.hpp"
#include "vesk-core/src/db/WrittenFile.hpp"

namespace vesk_core::db {

// The schema version this build writes and reads.
inline constexpr int64_t kSchemaVersion = 3;

// Pages are read with ordinary reads into each connection's cache, never through a memory map
// of the file: another program cutting the file short (cp over it) would kill a process
// reading a mapped page past the new end with SIGBUS. A cache of 32 MiB holds what the
// listings and searches of a large store read again and again.
inline constexpr const char* kPageCachePragma = "PRAGMA cache_size = -32768";

// Moves whenever the database may have changed since it was last read: another
// connection's commit (this process's or another's) moves `PRAGMA data_version`, and
// this connection's own writes move its total change count.
struct ChangeStamp {
  int64_t data_version = 0;
  int64_t own_changes = 0;
  bool operator==(const ChangeStamp&) const = default;
};

// Closes a connection: a writer's as its WrittenFile says; a reader's never moving a log into
// the file nor removing it (a reader's file may have been replaced at its path meanwhile).
struct ConnectionCloser {
  WrittenFile* written = nullptr;
  void operator()(sqlite3* connection) const {
    if (written) {
      written->close(connection);
    } else {
      sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      sqlite3_close_v2(connection);
    }
  }
};

class Db {
 public:
  // Read-write: creates the file when missing and migrates it (write side only). A log beside
  // the file that is not its own is put away first (WrittenFile::prepare); the writer then
  // follows what lies at its path (file_change). `held`: the record, still locked, of a writer
  // that follows its path.
  static std::expected<Db, Error> open(const std::string& path, std::optional<StoreRecord> held = std::nullopt);
  static std::expected<Db, Error> open_in_memory();
  // Read-only, query-only; refuses files below the current schema version. Reads through the
  // log beside the file while the record beside it says that log is the file's (LogBeside),
  // else reads the file as it lies (immutable); a file in a folder that takes no new file (a
  // read-only file system, another user's folder) is read as it lies too, when no
  // write-ahead log or index lies beside it. A rollback journal left by a writer that
  // stopped part-way, which only a writer can play back, refuses the open with
  // hot_journal_message(path).
  static std::expected<Db, Error> open_read_only(const std::string& path);
  // What a reader says of a file whose rollback journal it may not play back.
  static std::string hot_journal_message(const std::string& path);
  // Applies the writer's connection settings and the missing migrations.
  static std::expected<void, Error> migrate(Db& db);

  ~Db() { connection_.reset(); }  // before written_, which the closing reads
  Db(Db&&) noexcept = default;
  Db& operator=(Db&&) noexcept = default;

  bool is_read_only() const { return read_only_; }
  // False once a writer closed its connection to follow its file (close_after) and could not
  // open the file at its path again.
  bool is_open() const { return connection_ != nullptr; }

  // The record's shared lock for the whole of one call (StoreRecord): false when another
  // program kept it for longer than the store waits.
  bool begin_call();
  void end_call();

  // A writer's look at its file (WrittenFile), before a call and after a call that wrote: how
  // the file at path() differs from the one it wrote last; FileChange::none for a reader or a
  // closed writer.
  FileChange file_change() { return written_ && is_open() ? written_->change() : FileChange::none; }
  // After a writer's call that wrote: its log moved into the file when due.
  void checkpoint_if_due() {
    if (written_ && is_open()) written_->checkpoint_if_due();
  }
  // Closes a writer whose file changed, as WrittenFile::close_after says; its reason when the
  // log left beside the file could not be put away (the connection is closed all the same).
  std::optional<std::string> close_after(FileChange change);
  // The record of a writer closed by close_after, still locked, for the open that follows.
  std::optional<StoreRecord> take_record() { return written_ ? written_->take_record() : std::nullopt; }
  // What the writer did about its file and the files beside it, in plain words, since last asked.
  std::vector<std::string> take_notices() { return written_ ? written_->take_notices() : std::vector<std::string>(); }

  // For a reader: whether this connection answers for the file at path(), which looks like
  // `look` now (look_at_file()), read as the record beside it says (through the log beside it
  // while that is the file's, else as the file lies): the same file as opened, the log of the
  // same generation, no rollback journal to play back beside it, and, read as it lies, the file
  // and what lies beside it as they were at the open. Its holder opens the file again
  // (open_read_only(path())) once not.
  bool answers_for_the_file(const std::optional<FileLook>& look) const;
  // Closes a reader's connection before it is opened again: a connection this process still
  // had to the file would lend the new one its view of a log that was put away.
  void close_reader() {
    if (read_only_) connection_.reset();
  }
  // For a reader that reads its file as it lies while a writer may hold newer pages in a log
  // it cannot see (the file given without its folder, or a writer's log beside it that is not
  // read): says so, in a sentence; else nothing.
  const std::optional<std::string>& unseen_changes() const { return unseen_changes_; }
  // The file at path() now; nothing when it cannot be looked at.
  std::optional<FileLook> look_at_file() const;
  const std::string& path() const { return path_; }
  sqlite3* connection() const { return connection_.get(); }

  ffi::VeskResult<Statement> prepare(std::string_view sql) const { return Statement::prepare(connection(), sql); }
  // Runs one or more statements that return nothing the caller needs.
  ffi::VeskResult<void> execute_batch(const std::string& sql) const;
  int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(connection()); }
  ffi::VeskResult<ChangeStamp> change_stamp() const;

  // Prepares, binds and runs one statement that returns no rows; the result is
  // the number of changed rows.
  template <class... Values>
  ffi::VeskResult<int64_t> execute(std::string_view sql, const Values&... values) const {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_all(values...); !bound) return std::unexpected(bound.error());
    return statement->execute();
  }
  // Same for an INSERT; the result is the new row's id.
  template <class... Values>
  ffi::VeskResult<int64_t> insert(std::string_view sql, const Values&... values) const {
    auto ran = execute(sql, values...);
    if (!ran) return std::unexpected(ran.error());
    return last_insert_rowid();
  }

  // Runs `body()` (returning a VeskResult) inside BEGIN DEFERRED ... COMMIT. Every
  // other way out, a failing COMMIT included, rolls back when still in the transaction.
  template <class Body>
  auto transaction(Body&& body) -> decltype(body()) {
    if (auto begun = execute_batch("BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
    RollbackGuard guard{connection()};
    auto result = body();
    if (!result) return result;
    if (auto committed = execute_batch("COMMIT"); !committed) return std::unexpected(committed.error());
    return result;
  }

 private:
  struct RollbackGuard {
    sqlite3* connection;
    ~RollbackGuard() {
      if (sqlite3_get_autocommit(connection) == 0) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  };
  // What a reader keeps of the files beside its database file, and how it found them at the
  // open.
  struct ReaderFiles {
    std::string file;  // as SQLite names it
    std::optional<StoreRecord> record;
    std::optional<DatabaseFile> handle;
    std::optional<StoreRecord::Content> recorded;  // at the open
    LogStanding standing = LogStanding::the_files;
    FileLook look;              // the file at the open
    bool log_or_index = false;  // beside the file at the open
  };

  Db(sqlite3* connection, bool read_only) : connection_(connection), read_only_(read_only) {}
  // Opens `name` with `flags` after registering sqlite-vec; `name` is a file: URI
  // made by this class or ":memory:". Nothing is read from the file yet.
  static std::expected<Db, Error> open_connection(const std::string& name, int flags, bool read_only);
  // A file: URI naming exactly the database file at `path`: every character that could
  // end the path or start a query is escaped, so a path cannot add URI parameters. Only
  // a regular file (or nothing yet, for the writer to create) is a database file:
  // SQLite would open whatever stands there, and a FIFO blocks a read-only open until a
  // writer comes, a link to /dev/zero reads as an empty database of schema 0, a folder
  // fails as a "disk I/O error".
  static std::expected<std::string, Error> file_uri(const std::string& path);
  // Gives the reading connection `db` its settings and checks its schema.
  static std::expected<void, Error> configure_reader(Db& db);
  // A reading connection to `uri`, configured; with `as_it_lies`, one that reads the file at
  // `path` as it lies.
  static std::expected<Db, Error> open_reader(const std::string& path, const std::string& uri, bool as_it_lies);
  // The writer's connection settings (its log's mode among them), and the missing migrations.
  static std::expected<void, Error> configure_writer(Db& db);
  static std::expected<void, Error> run_migrations(Db& db);
  std::expected<int64_t, Error> user_version() const;
  static DatabaseError database_error(sqlite3* connection);
  // What unseen_changes() says of a reader's connection opened so.
  void tell_unseen_changes();

  std::unique_ptr<sqlite3, ConnectionCloser> connection_;
  // A writer's, at a fixed address: SQLite's commit hook holds it. Declared after the
  // connection, so that a move first closes the connection it replaces.
  std::unique_ptr<WrittenFile> written_;
  bool read_only_ = false;
  std::string path_;
  bool as_it_lies_ = false;
  std::optional<ReaderFiles> reader_;
  std::optional<std::string> unseen_changes_;
};

}  // namespace vesk_core::db
