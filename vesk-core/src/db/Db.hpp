#pragma once
// One SQLite connection of the knowledge database and its read-only flag.
#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-core/src/db/Error.hpp"
#include "vesk-core/src/db/Statement.hpp"
#include "vesk-core/src/db/WrittenFile.hpp"

namespace vesk_core::db {

// The schema version this build writes and reads.
inline constexpr int64_t kSchemaVersion = 3;

// Reading pages through a memory map instead of copying them in: a vector search
// scans every embedding, and this roughly halves its time on large stores. Read-only
// connections keep the map across other connections' commits (MapKeepingVfs.hpp).
inline constexpr const char* kMemoryMapPragma = "PRAGMA mmap_size = 1073741824";

// Moves whenever the database may have changed since it was last read: another
// connection's commit (this process's or another's) moves `PRAGMA data_version`, and
// this connection's own writes move its total change count.
struct ChangeStamp {
  int64_t data_version = 0;
  int64_t own_changes = 0;
  bool operator==(const ChangeStamp&) const = default;
};

// Closes a connection; a writer's as its WrittenFile says.
struct ConnectionCloser {
  WrittenFile* written = nullptr;
  void operator()(sqlite3* connection) const {
    if (written) {
      written->close(connection);
    } else {
      sqlite3_close_v2(connection);
    }
  }
};

class Db {
 public:
  // Read-write: creates the file when missing and migrates it (write side only). A log and
  // index left beside the file by a writer of another file (WrittenFile::put_away_anothers_log)
  // are put away first; the writer then follows what lies at its path (file_change_before_call).
  static std::expected<Db, Error> open(const std::string& path);
  static std::expected<Db, Error> open_in_memory();
  // Read-only, query-only; refuses files below the current schema version. A file in a
  // folder that takes no new file (a read-only file system, another user's folder) is read
  // as it lies (immutable), when no write-ahead log or index lies beside it. A log and
  // index beside the file that are another file's (log_beside_is_another_files) are
  // never read through: the file is read as it lies while they lie there. A rollback
  // journal left by a writer that stopped part-way, which only a writer can play back,
  // refuses the open with hot_journal_message(path).
  static std::expected<Db, Error> open_read_only(const std::string& path);
  // The file read as it lies whatever log and index lie beside it, and while the same
  // ones lie there: for a file that read as damaged through them.
  static std::expected<Db, Error> open_without_the_log_beside(const std::string& path);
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

  // A writer's look at its file (WrittenFile), before a call and after a call that wrote:
  // how the file at path() differs from the one it wrote last; FileChange::none for a reader
  // or a closed writer.
  FileChange file_change_before_call() {
    return written_ && is_open() ? written_->change_before_call() : FileChange::none;
  }
  FileChange file_change_during_call() {
    return written_ && is_open() ? written_->change_during_call() : FileChange::none;
  }
  // Closes a writer whose file changed, as WrittenFile::close_after says; its reason when the
  // log left beside the file could not be put away (the connection is closed all the same).
  std::optional<std::string> close_after(FileChange change);
  // What the writer did about its file and the files beside it, in plain words, since last asked.
  std::vector<std::string> take_notices() { return written_ ? written_->take_notices() : std::vector<std::string>(); }
  // A connection that reads its file as it lies takes no lock and follows no log: it keeps
  // what it read as if nobody ever changed the file. It answers for the file only while
  // lies_as_opened() holds: the file is the one it opened, with the same size, times and
  // header, no rollback journal to play back beside it, and no log or index beside it (a
  // writer makes both before it writes anything), or only the same log and index of
  // another file that lay there at the open. Its holder opens the file again
  // (open_read_only(path())) once that fails.
  bool reads_as_it_lies() const { return as_it_lies_; }
  bool lies_as_opened() const;
  // Whether the file at path() is another than the one this connection has open (a copy
  // renamed into its place, a backup restored), or gone.
  bool has_moved() const;
  // How the file looks at one moment, a log or index beside it aside.
  struct FileLook {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    // The database header (its change counter, page count, schema cookie), read through
    // the connection's own descriptor: closing one of ours would drop this process's
    // locks on the file, SQLite's among them.
    std::array<unsigned char, 100> header{};
    bool operator==(const FileLook&) const = default;
  };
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

  Db(sqlite3* connection, bool read_only) : connection_(connection), read_only_(read_only) {}
  // Opens `name` with `flags` after registering sqlite-vec; `name` is a file: URI
  // made by this class or ":memory:".
  static std::expected<Db, Error> open_connection(const std::string& name, int flags, bool read_only);
  // A file: URI naming exactly the database file at `path`: every character that could
  // end the path or start a query is escaped, so a path cannot add URI parameters. Only
  // a regular file (or nothing yet, for the writer to create) is a database file:
  // SQLite would open whatever stands there, and a FIFO blocks a read-only open until a
  // writer comes, a link to /dev/zero reads as an empty database of schema 0, a folder
  // fails as a "disk I/O error".
  static std::expected<std::string, Error> file_uri(const std::string& path);
  // A reading connection to `uri` with its settings, its schema checked; with
  // `as_it_lies`, one that reads the file at `path` as it lies.
  static std::expected<Db, Error> open_reader(const std::string& path, const std::string& uri, bool as_it_lies);
  std::expected<int64_t, Error> user_version() const;
  static DatabaseError database_error(sqlite3* connection);

  // The write-ahead log and its index beside a file, as far as they are there.
  struct CompanionLook {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const CompanionLook&) const = default;
  };
  struct Companions {
    std::optional<CompanionLook> log, index;
    bool operator==(const Companions&) const = default;
    bool any() const { return log || index; }
    bool same_files(const Companions& other) const;
  };
  // Nothing when it cannot be told.
  static std::optional<Companions> companions_of(const std::string& path);
  // Reads the file at `path` as it lies beside the log and index there, which are another
  // file's: `by_locks` when their holders said so (log_beside_is_another_files), else
  // because the file read as damaged through them.
  static std::expected<Db, Error> open_beside_anothers_log(const std::string& path, const std::string& uri,
                                                           bool by_locks);

  std::unique_ptr<sqlite3, ConnectionCloser> connection_;
  // A writer's, at a fixed address: SQLite's commit hook holds it. Declared after the
  // connection, so that a move first closes the connection it replaces.
  std::unique_ptr<WrittenFile> written_;
  bool read_only_ = false;
  std::string path_;
  bool as_it_lies_ = false;
  std::optional<FileLook> as_opened_;  // nothing when it could not be looked at
  // The log and index of another file beside this one, which a reader as it lies leaves
  // aside; and whether the locks on them said so (else the file read as damaged through them).
  std::optional<Companions> anothers_log_;
  bool anothers_by_locks_ = false;
};

}  // namespace vesk_core::db
