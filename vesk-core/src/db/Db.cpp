#include "vesk-core/src/db/Db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/system/RegularFile.hpp"
#include "vesk-core/src/db/FileTimes.hpp"
#include "vesk-core/src/db/HeldLocks.hpp"
#include "vesk-core/src/db/MapKeepingVfs.hpp"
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
  // Readers keep their map of the file across the writer's commits.
  const int rc = sqlite3_open_v2(name.c_str(), &connection, flags, read_only ? map_keeping_vfs() : nullptr);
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

// Whether the write-ahead log and index beside the file are another file's: a writer
// of the file this one replaced (renamed into its place, a backup restored) still has
// them open. Every SQLite connection that reads through an index holds a lock on its
// byte 128 (the unix file layer's "DMS" byte), and on the database file a shared lock
// for as long as it is open: an index held while nobody holds the file is no index of
// this file. Only what /proc/locks shows counts, so a holder in another process
// namespace (a sandbox's host) is not seen, and the log is then taken as the file's, as
// SQLite takes it.
bool log_beside_is_another_files(const std::string& file) {
  struct stat index {
  }, database{};
  if (::stat((file + "-shm").c_str(), &index) != 0 || ::stat(file.c_str(), &database) != 0) return false;
  constexpr int64_t kIndexHeldByte = 128;
  const auto index_locks = locks_held_on(index);
  if (!index_locks ||
      std::ranges::none_of(*index_locks, [](const HeldLock& lock) { return lock.covers(kIndexHeldByte); }))
    return false;
  const auto database_locks = locks_held_on(database);
  return database_locks && database_locks->empty();
}

// Whether a database that a reader could not open may be read as the file lies: its
// folder takes no new file, so the shared-memory index that reading a write-ahead
// log needs cannot be made there, and neither a log nor an index lies beside it, so
// nothing of the database is outside the file and no writer has it open.
bool readable_as_it_lies(const std::string& path) {
  std::error_code error;
  const std::string file = std::filesystem::absolute(path, error).string();
  if (error || ::faccessat(AT_FDCWD, std::filesystem::path(file).parent_path().c_str(), W_OK, AT_EACCESS) == 0)
    return false;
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

}  // namespace

std::optional<Db::FileLook> Db::look_at_file() const {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) return std::nullopt;
  FileLook look{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return std::nullopt;
  // A file shorter than its header reads as zeros past its end.
  const int read = file->pMethods->xRead(file, look.header.data(), static_cast<int>(look.header.size()), 0);
  if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ) return std::nullopt;
  return look;
}

bool Db::Companions::same_files(const Companions& other) const {
  const auto same = [](const std::optional<CompanionLook>& a, const std::optional<CompanionLook>& b) {
    return a.has_value() == b.has_value() && (!a || (a->device == b->device && a->inode == b->inode));
  };
  return same(log, other.log) && same(index, other.index);
}

std::optional<Db::Companions> Db::companions_of(const std::string& path) {
  Companions companions;
  for (auto [suffix, look] : {std::pair{"-wal", &companions.log}, std::pair{"-shm", &companions.index}}) {
    struct stat info {};
    if (::stat((path + suffix).c_str(), &info) != 0) {
      if (errno != ENOENT) return std::nullopt;
      continue;
    }
    *look = CompanionLook{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim)};
  }
  return companions;
}

bool Db::lies_as_opened() const {
  if (!as_it_lies_) return true;
  const auto now = look_at_file();
  if (!now || !as_opened_ || *now != *as_opened_ || hot_journal_beside(path_)) return false;
  const auto beside = companions_of(path_);
  if (!beside) return false;
  if (!anothers_log_) return !beside->any();
  // Another file's log its writer goes on writing is still that file's while the locks say so.
  return *beside == *anothers_log_ ||
         (anothers_by_locks_ && beside->same_files(*anothers_log_) && log_beside_is_another_files(path_));
}

std::optional<std::string> Db::close_after(FileChange change) {
  if (!written_ || !is_open()) return std::nullopt;
  return written_->close_after(change, connection_.release());
}

bool Db::has_moved() const {
  int moved = 0;
  return sqlite3_file_control(connection(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

std::string Db::hot_journal_message(const std::string& path) {
  return "the database at " + path + " cannot be read from here: a program that was changing it stopped part-way " +
         "and left its rollback journal " + path +
         "-journal, which only a program that may write that folder can play back (starting Vesk does). The file "
         "is not damaged.";
}

std::expected<Db, Error> Db::open_reader(const std::string& path, const std::string& uri, bool as_it_lies) {
  auto db = open_connection(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, true);
  if (!db) return db;
  db->path_ = path;
  // Looked at before anything is read, so that any change from here on is seen; a file
  // that could not be looked at is never taken as unchanged.
  if (as_it_lies) {
    db->as_it_lies_ = true;
    db->as_opened_ = db->look_at_file();
  }
  for (const char* pragma : {"PRAGMA busy_timeout = 5000", "PRAGMA query_only = ON", kMemoryMapPragma}) {
    if (sqlite3_exec(db->connection(), pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
      return std::unexpected(database_error(db->connection()));
  }
  auto version = db->user_version();
  if (!version) return std::unexpected(version.error());
  if (*version < kSchemaVersion) return std::unexpected(SchemaTooOld{*version, static_cast<uint32_t>(kSchemaVersion)});
  return db;
}

std::expected<Db, Error> Db::open_beside_anothers_log(const std::string& path, const std::string& uri, bool by_locks) {
  if (hot_journal_beside(path)) return std::unexpected(CannotReadHere{hot_journal_message(path)});
  // Looked at first: a log that changes from here on is looked at again.
  const auto beside = companions_of(path);
  if (!beside) return std::unexpected(IoError{"cannot look at the log beside " + path});
  auto db = open_reader(path, uri + "?immutable=1", true);
  if (!db) return db;
  db->anothers_log_ = beside;
  db->anothers_by_locks_ = by_locks;
  return db;
}

std::expected<Db, Error> Db::open_without_the_log_beside(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  return open_beside_anothers_log(path, *uri, false);
}

std::expected<Db, Error> Db::open_read_only(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  if (log_beside_is_another_files(path)) return open_beside_anothers_log(path, *uri, true);
  if (WrittenFile::log_beside_is_recorded_as_anothers(path)) return open_beside_anothers_log(path, *uri, false);
  auto db = open_reader(path, *uri, false);
  if (db) return db;
  // A journal to play back refuses a reader that may not write, and an immutable read
  // would read the pages the stopped writer left half-changed.
  if (refused_for_its_journal(db.error()) || (cannot_make_log_or_index(db.error()) && hot_journal_beside(path)))
    return std::unexpected(CannotReadHere{hot_journal_message(path)});
  // A database on a read-only file system, or in a folder the user may not write:
  // read as an immutable file, which needs no index beside it.
  if (cannot_make_log_or_index(db.error()) && readable_as_it_lies(path))
    return open_reader(path, *uri + "?immutable=1", true);
  return db;
}

}  // namespace vesk_core::db
