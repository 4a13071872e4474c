#include "vesk-core/src/db/Db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/system/RegularFile.hpp"
#include "vesk-core/src/db/sqlite_vec.hpp"

namespace vesk_core::db {

DatabaseError Db::database_error(sqlite3* connection) {
  return DatabaseError{sqlite3_extended_errcode(connection), sqlite3_errmsg(connection)};
}

ffi::VeskResult<void> Db::execute_batch(const std::string& sql) const {
  if (sqlite3_exec(connection(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return ffi::fail_sqlite(sqlite3_errmsg(connection()), sqlite3_extended_errcode(connection()));
  return {};
}

ffi::VeskResult<ChangeStamp> Db::change_stamp() const {
  auto statement = prepare("PRAGMA data_version");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return ffi::fail("PRAGMA data_version returned no row");
  return ChangeStamp{statement->column_int64(0), sqlite3_total_changes64(connection())};
}

std::expected<std::string, Error> Db::file_uri(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(DatabaseError{SQLITE_MISUSE, "path contains a NUL byte"});
  // Whatever the type check cannot see (nothing there, a link that loops) SQLite reports.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return std::unexpected(
        IoError{path + " is " + platform::system::fileTypeText(info.st_mode) + ", not a database file"});
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(IoError{error.message()});
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : absolute.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    }
  }
  return uri;
}

std::expected<Db, Error> Db::open_connection(const std::string& name, int flags, bool read_only) {
  if (auto registered = register_sqlite_vec(); !registered)
    return std::unexpected(DatabaseError{SQLITE_ERROR, registered.error()});
  sqlite3* connection = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &connection, flags, nullptr);
  Db db(connection, read_only);
  if (rc != SQLITE_OK) {
    if (connection == nullptr) return std::unexpected(DatabaseError{rc, sqlite3_errstr(rc)});
    return std::unexpected(database_error(connection));
  }
  return db;
}

std::expected<int64_t, Error> Db::user_version() const {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection(), "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK)
    return std::unexpected(database_error(connection()));
  const int rc = sqlite3_step(statement);
  const int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  if (rc != SQLITE_ROW) return std::unexpected(database_error(connection()));
  return version;
}

namespace {

// Whether anything of the database may lie outside the file: a write-ahead log or its
// index beside it, or nothing can be told.
bool log_or_index_beside(const std::string& file) {
  std::error_code error;
  for (const char* companion : {"-wal", "-shm"}) {
    if (std::filesystem::exists(file + companion, error) || error) return true;
  }
  return false;
}

// Whether a writer that stopped part-way through a change left its rollback journal
// beside the file: one that is there, not empty, and does not begin with zeros (SQLite's
// own test of a journal to play back, less the lock a live writer holds, which a reader
// that cannot play it back has no need to tell). True when it cannot be told.
bool hot_journal_beside(const std::string& file) {
  const std::string journal = file + "-journal";
  struct stat info {};
  if (::stat(journal.c_str(), &info) != 0) return errno != ENOENT;
  if (info.st_size == 0) return false;
  // The journal is no file SQLite locks: a descriptor of ours on it drops no lock.
  const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  unsigned char first = 1;
  const bool read = ::pread(fd, &first, 1, 0) == 1;
  ::close(fd);
  return !read || first != 0;
}

// Whether a database that a reader could not open may be read as the file lies: its
// folder takes no new file, so the shared-memory index that reading a write-ahead
// log needs cannot be made there, and neither a log nor an index lies beside it, so
// nothing of the database is outside the file and no writer has it open.
bool readable_as_it_lies(const std::string& file) {
  if (::faccessat(AT_FDCWD, std::filesystem::path(file).parent_path().c_str(), W_OK, AT_EACCESS) == 0) return false;
  return !log_or_index_beside(file) && !hot_journal_beside(file);
}

// SQLite's answer when it could not make the log or its index beside the file: "unable to
// open database file" on a read-only file system, "attempt to write a readonly database"
// in a folder the user may not write.
bool cannot_make_log_or_index(const Error& error) {
  const auto* failure = std::get_if<DatabaseError>(&error);
  return failure && failure->code != SQLITE_READONLY_ROLLBACK &&
         ((failure->code & 0xFF) == SQLITE_CANTOPEN || (failure->code & 0xFF) == SQLITE_READONLY);
}

// SQLite's answer when a rollback journal is to be played back and this reader may not.
bool refused_for_its_journal(const Error& error) {
  const auto* failure = std::get_if<DatabaseError>(&error);
  return failure && failure->code == SQLITE_READONLY_ROLLBACK;
}

constexpr int kBusyTimeoutMs = 5000;

}  // namespace

Db::~Db() {
  // A writer leaves the file holding everything where it can, whether or not readers still have
  // it open: SQLite's own close moves nothing while they do, nor into a file that was renamed
  // away or removed, and a file put at the path later would be read through that log.
  if (connection_ && !read_only_ && !path_.empty()) checkpoint_without_waiting();
}

FileChange Db::file_change() const {
  if (read_only_ || !connection_ || path_.empty()) return FileChange::none;
  const auto now = look_at(path_);
  if (!now) return errno == ENOENT ? FileChange::removed : FileChange::none;
  if (!now->same_file(seen_)) return FileChange::replaced;
  return *now == seen_ ? FileChange::none : FileChange::rewritten;
}

void Db::saw_file() {
  if (read_only_ || !connection_) return;
  if (const auto now = look_at(path_); now && now->same_file(seen_)) seen_ = *now;
}

bool Db::checkpoint_without_waiting() {
  sqlite3* db = connection();
  sqlite3_busy_timeout(db, 0);
  int log = -1;
  const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &log, nullptr);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return rc == SQLITE_OK && log == 0;
}

bool Db::answers_for_the_file() const {
  if (!is_open()) return false;
  if (!read_only_ || path_.empty()) return true;
  const auto now = look_at(path_);
  if (!now || !now->same_file(seen_)) return false;
  const std::string file = sqlite3_db_filename(connection(), "main");
  if (as_it_lies_) return *now == seen_ && !hot_journal_beside(file) && log_or_index_beside(file) == log_or_index_;
  // A copy in rollback mode written over the file is read anew: a connection in
  // write-ahead-log mode never reads its header again.
  const auto header = header_of(connection());
  return header && !in_rollback_mode(*header);
}

std::string Db::hot_journal_message(const std::string& path) {
  return "the database at " + path + " cannot be read from here: a program that was changing it stopped part-way " +
         "and left its rollback journal " + path +
         "-journal, which only a program that may write that folder can play back (starting Vesk does). The file "
         "is not damaged.";
}

bool Db::read_as_damaged(const Error& error) {
  const auto* failure = std::get_if<DatabaseError>(&error);
  return failure && (failure->code & 0xFF) == SQLITE_CORRUPT;
}

Error Db::damage_said_truly(Error error, const std::string& uri, const std::string& path) {
  if (!read_as_damaged(error)) return error;
  auto alone = open_connection(uri + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, true);
  if (!alone ||
      sqlite3_exec(alone->connection(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK)
    return error;
  return CannotReadHere{"the store at " + path + " reads as damaged through the index SQLite keeps beside it (" +
                        sqlite3_db_filename(alone->connection(), "main") +
                        "-shm): that index still tells of the smaller file that lay there before a larger copy was "
                        "put in its place, and another program keeps it open. The file itself reads whole, and reads "
                        "right once no program has the store open."};
}

std::expected<void, Error> Db::configure_reader(Db& db) {
  for (const char* pragma : {"PRAGMA busy_timeout = 5000", "PRAGMA query_only = ON"}) {
    if (sqlite3_exec(db.connection(), pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
      return std::unexpected(database_error(db.connection()));
  }
  for (const char* pragma : kPageSettings) {
    if (sqlite3_exec(db.connection(), pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
      return std::unexpected(database_error(db.connection()));
  }
  auto version = db.user_version();
  if (!version) return std::unexpected(version.error());
  if (*version < kSchemaVersion) return std::unexpected(SchemaTooOld{*version, static_cast<uint32_t>(kSchemaVersion)});
  return {};
}

std::expected<Db, Error> Db::open_reader(const std::string& path, const std::string& uri, bool as_it_lies) {
  auto db = open_connection(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, true);
  if (!db) return db;
  db->path_ = path;
  db->as_it_lies_ = as_it_lies;
  if (auto configured = configure_reader(*db); !configured) return std::unexpected(configured.error());
  return db;
}

std::expected<Db, Error> Db::open_read_only(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  for (int attempt = 1;; ++attempt) {
    // Looked at before anything is read, so that a file read as it lies is never taken for
    // unchanged after a change from here on.
    const auto before = look_at(path);
    std::expected<Db, Error> db =
        open_connection(*uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, true);
    if (!db) return db;
    db->path_ = path;
    // Named as SQLite names it (a link at the path resolved): beside that name lie the log, its
    // index and a journal.
    const std::string file = sqlite3_db_filename(db->connection(), "main");
    if (auto configured = configure_reader(*db); !configured) {
      const Error error = configured.error();
      // A journal to play back refuses a reader that may not write, and an immutable read
      // would read the pages the stopped writer left half-changed.
      if (refused_for_its_journal(error) || (cannot_make_log_or_index(error) && hot_journal_beside(file))) {
        return std::unexpected(CannotReadHere{hot_journal_message(path)});
      }
      if (!cannot_make_log_or_index(error) || !readable_as_it_lies(file))
        return std::unexpected(damage_said_truly(error, *uri, path));
      // A database on a read-only file system, or in a folder the user may not write: read as
      // an immutable file, which needs no index beside it.
      db = open_reader(path, *uri + "?immutable=1", true);
      if (!db) return db;
      db->log_or_index_ = log_or_index_beside(file);
    }
    // The path may name another file by now than the one the connection opened.
    const auto opened = open_file_of(db->connection(), path);
    if (!opened || !before || (db->as_it_lies_ && *opened != *before)) {
      if (attempt < 5) continue;
      return std::unexpected(IoError{"the database at " + path + " kept changing while it was opened"});
    }
    db->seen_ = *opened;
    if (given_alone(path)) {
      const auto name = std::filesystem::path(path).filename().string();
      db->unseen_changes_ =
          "read from " + path +
          " without the folder Vesk keeps it in (the file was given alone): the write-ahead log Vesk writes beside "
          "it there cannot be seen from here, so what Vesk stored since it last moved that log into the file (a "
          "second after it last stored, and when it quits) may be missing. To see everything, make the whole folder "
          "that holds " +
          name + " visible here and pass the path of " + name + " inside it.";
    }
    return db;
  }
}

}  // namespace vesk_core::db
