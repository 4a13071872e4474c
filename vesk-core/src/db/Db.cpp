#include "vesk-core/src/db/Db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/system/RegularFile.hpp"
#include "vesk-core/src/db/MapKeepingVfs.hpp"
#include "vesk-core/src/db/sqlite_vec.hpp"

namespace vesk_core::db {

DatabaseError Db::database_error(sqlite3* connection) {
  return DatabaseError{sqlite3_extended_errcode(connection), sqlite3_errmsg(connection)};
}

ffi::VeskResult<void> Db::execute_batch(const std::string& sql) const {
  if (sqlite3_exec(connection(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return ffi::fail(sqlite3_errmsg(connection()));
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

// Whether a database that a reader could not open may be read as the file lies: its
// folder takes no new file, so the shared-memory index that reading a write-ahead
// log needs cannot be made there, and neither a log nor an index lies beside it, so
// nothing of the database is outside the file and no writer has it open.
bool readable_as_it_lies(const std::string& path) {
  std::error_code error;
  const std::string file = std::filesystem::absolute(path, error).string();
  if (error || ::faccessat(AT_FDCWD, std::filesystem::path(file).parent_path().c_str(), W_OK, AT_EACCESS) == 0)
    return false;
  return !log_or_index_beside(file);
}

// SQLite's answer when it could not make the log or its index beside the file: "unable to
// open database file" on a read-only file system, "attempt to write a readonly database"
// in a folder the user may not write.
bool cannot_make_log_or_index(const Error& error) {
  const auto* failure = std::get_if<DatabaseError>(&error);
  return failure && ((failure->code & 0xFF) == SQLITE_CANTOPEN || (failure->code & 0xFF) == SQLITE_READONLY);
}

int64_t nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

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

bool Db::lies_as_opened() const {
  if (!as_it_lies_) return true;
  const auto now = look_at_file();
  return now && as_opened_ && *now == *as_opened_ && !log_or_index_beside(path_);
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

std::expected<Db, Error> Db::open_read_only(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  auto db = open_reader(path, *uri, false);
  // A database on a read-only file system, or in a folder the user may not write:
  // read as an immutable file, which needs no index beside it.
  if (!db && cannot_make_log_or_index(db.error()) && readable_as_it_lies(path))
    return open_reader(path, *uri + "?immutable=1", true);
  return db;
}

}  // namespace vesk_core::db
