#pragma once
// One SQLite connection of the knowledge database and its read-only flag.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vesk-core/src/db/Error.hpp"
#include "vesk-core/src/db/Statement.hpp"
#include "vesk-core/src/db/StoreFile.hpp"
#include "vesk-core/src/db/WriterLock.hpp"

namespace vesk_core::db {

// The schema version this build writes and reads.
inline constexpr int64_t kSchemaVersion = 3;

// Pages are read with ordinary reads into each connection's cache, never through a memory map
// of the file: another program cutting the file short (cp over it) would kill a process
// reading a mapped page past the new end with SIGBUS. A cache of 32 MiB holds what the
// listings and searches of a large store read again and again.
inline constexpr const char* kPageSettings[] = {"PRAGMA mmap_size = 0", "PRAGMA cache_size = -32768"};

// Moves whenever the database may have changed since it was last read: another
// connection's commit (this process's or another's) moves `PRAGMA data_version`, and
// this connection's own writes move its total change count.
struct ChangeStamp {
  int64_t data_version = 0;
  int64_t own_changes = 0;
  bool operator==(const ChangeStamp&) const = default;
};

// How the file at a writer's path differs from the one its connection has open, as that looked
// at the end of the writer's last call.
enum class FileChange {
  none,
  replaced,   // another file lies at the path: renamed into its place
  removed,    // no file lies there
  rewritten,  // the same file, its size or time changed by another program (its checkpoint, or a copy over it)
};

// Closes a connection, never moving a log into the file nor removing it for a reader (a
// reader's file may have been replaced at its path meanwhile); a writer's as SQLite closes it,
// which does neither for a file no longer at its name.
struct ConnectionCloser {
  bool read_only = false;
  void operator()(sqlite3* connection) const {
    if (read_only) sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(connection);
  }
};

class Db {
 public:
  // Read-write: creates the file when missing and migrates it (write side only). Takes the
  // writer's lock beside the file first (WriterLock), or keeps `held` when it is that lock: a
  // second writer of the store is refused there.
  static std::expected<Db, Error> open(const std::string& path, std::unique_ptr<WriterLock> held = nullptr);
  static std::expected<Db, Error> open_in_memory();
  // Read-only, query-only; refuses files below the current schema version. A file in a folder
  // that takes no new file (a read-only file system, another user's folder) is read as it lies
  // (immutable) when no write-ahead log or index lies beside it. A rollback journal left by a
  // writer that stopped part-way, which only a writer can play back, refuses the open with
  // hot_journal_message(path).
  static std::expected<Db, Error> open_read_only(const std::string& path);
  // What a reader says of a file whose rollback journal it may not play back.
  static std::string hot_journal_message(const std::string& path);
  // Applies the writer's connection settings and the missing migrations.
  static std::expected<void, Error> migrate(Db& db);

  ~Db();
  Db(Db&&) noexcept = default;
  Db& operator=(Db&&) noexcept = default;

  bool is_read_only() const { return read_only_; }
  // False once a writer let go of its file to follow its path and could not open it again.
  bool is_open() const { return connection_ != nullptr; }
  // Closes the connection, and lets go of the writer's lock but when taken first.
  void close() {
    connection_.reset();
    writer_lock_.reset();
  }
  std::unique_ptr<WriterLock> take_writer_lock() { return std::move(writer_lock_); }

  // A writer's look at its path before a call (a stat): how the file there differs from the
  // one its connection has open as the end of its last call left it.
  FileChange file_change() const;
  // At the end of a writer's call: the file as it is now.
  void saw_file();
  // A writer's checkpoint, which never waits: every frame of the log that no reader still
  // reads is moved into the file, and the log is cut short when none does; true when the log
  // is empty then. Before a writer whose path names another file, or none, opens the path
  // again, the log must be empty: the log beside the path would be read over the file there.
  bool checkpoint_without_waiting();

  // For a reader: whether this connection answers for the file at path(): the same file as
  // opened and, read as it lies, looking as it did then, with the same files beside it and no
  // rollback journal to play back; read through the log, still in write-ahead-log mode (a
  // copy in rollback mode written over it is read anew). Its holder opens the file again
  // (open_read_only(path())) once not.
  bool answers_for_the_file() const;
  // For a reader given the file without its folder (a file mounted by itself into a sandbox),
  // whose writer's log cannot be seen from here: says so, in a sentence; else nothing.
  const std::optional<std::string>& unseen_changes() const { return unseen_changes_; }
  // The file at path() now; nothing when none lies there.
  std::optional<FileLook> look_at_file() const { return look_at(path_); }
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

  // Runs `body()` (returning a VeskResult) inside one transaction, or inside the one already
  // begun: a writer's takes SQLite's write lock before it reads anything (BEGIN IMMEDIATE), so
  // that what it reads is what it writes over, and writes nothing once its path names another
  // file by then (what it wrote would go into the file replaced); a reader's is BEGIN
  // DEFERRED. Every other way out, a failing COMMIT included, rolls back when still in the
  // transaction.
  template <class Body>
  auto transaction(Body&& body) -> decltype(body()) {
    if (sqlite3_get_autocommit(connection()) == 0) return body();
    if (auto begun = execute_batch(read_only_ ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE"); !begun)
      return std::unexpected(begun.error());
    RollbackGuard guard{connection()};
    if (const auto change = file_change(); change == FileChange::replaced || change == FileChange::removed)
      return std::unexpected(ffi::VeskError{"the store at " + path_ +
                                            " was replaced by another file, or removed, while Vesk wrote it: nothing "
                                            "was stored"});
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

  Db(sqlite3* connection, bool read_only)
      : connection_(connection, ConnectionCloser{read_only}), read_only_(read_only) {}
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
  // Whether SQLite found the database damaged. Another program keeping open the index beside the
  // file while a larger copy was put in its place (renamed there, or written over it) has the
  // index tell of the file before's number of pages, and the copy reads as damaged through it
  // until no connection has the index open. `error`, or, when the file at `uri` reads whole by
  // itself, what is so.
  static bool read_as_damaged(const Error& error);
  static Error damage_said_truly(Error error, const std::string& uri, const std::string& path);

  // Before the connection: let go of after it is closed.
  std::unique_ptr<WriterLock> writer_lock_;
  std::unique_ptr<sqlite3, ConnectionCloser> connection_;
  bool read_only_ = false;
  std::string path_;
  // The file the connection has open: as the end of a writer's last call left it, as a reader
  // found it at its open.
  FileLook seen_;
  // A reader's of a file as it lies: whether a log, its index or a journal lay beside it.
  bool as_it_lies_ = false;
  bool log_or_index_ = false;
  std::optional<std::string> unseen_changes_;
};

}  // namespace vesk_core::db
