#include "vesk-core/src/db/StoreFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk_core::db {

namespace {

// The kernel's word for the root of a mount, in statx's attributes (Linux 5.8).
#ifndef STATX_ATTR_MOUNT_ROOT
constexpr uint64_t STATX_ATTR_MOUNT_ROOT = 0x00002000;
#endif

// The index's header as SQLite's file format lays it out: two copies of 48 bytes (the frames
// in the log at byte 16, its salts at 32 and 36), then the checkpoint's record; SQLite's eight
// locks of the index are its writer's, checkpointer's, rebuilder's and five readers'.
constexpr size_t kIndexHeaderCopiesBytes = 96;
constexpr size_t kFramesAt = 16, kSaltsAt = 32;
constexpr int kIndexLocks = 8;
constexpr int kIndexRegionBytes = 32768;

sqlite3_file* main_file(sqlite3* connection) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return nullptr;
  return file;
}

// Whether the connection reads its file through a write-ahead log (and so has the index open).
bool reads_through_a_log(sqlite3* connection) {
  sqlite3_stmt* statement = nullptr;
  bool log = false;
  if (sqlite3_prepare_v2(connection, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    log = std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal") == 0;
  sqlite3_finalize(statement);
  return log;
}

// The index's first region as the connection's own file layer maps it; nothing when it has none
// (mapping it for a connection without a log would open an index the connection never closes).
volatile unsigned char* mapped_index(sqlite3* connection, sqlite3_file* file) {
  if (file == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr ||
      file->pMethods->xShmLock == nullptr || !reads_through_a_log(connection))
    return nullptr;
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kIndexRegionBytes, 0, &region) != SQLITE_OK) return nullptr;
  return static_cast<volatile unsigned char*>(region);
}

uint32_t index_word(const volatile unsigned char* index, size_t at) {
  unsigned char bytes[4];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = index[at + i];
  uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

int64_t nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

}  // namespace

std::optional<FileLook> look_at(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileLook{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim)};
}

std::optional<FileLook> open_file_of(sqlite3* connection, const std::string& path) {
  auto look = look_at(path);
  // SQLite compares the file it has open with the one its name gives, after the look.
  int moved = 1;
  if (!look || sqlite3_file_control(connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0)
    return std::nullopt;
  return look;
}

std::optional<DatabaseHeader> header_of(sqlite3* connection) {
  sqlite3_file* file = main_file(connection);
  if (file == nullptr) return std::nullopt;
  DatabaseHeader header{};
  // A file shorter than its header reads as zeros past its end.
  const int read = file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0);
  if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ) return std::nullopt;
  return header;
}

bool in_rollback_mode(const DatabaseHeader& header) {
  static constexpr char kMagic[] = "SQLite format 3";  // and its NUL
  return std::memcmp(header.data(), kMagic, sizeof kMagic) == 0 && header[18] == 1 && header[19] == 1;
}

bool given_alone(const std::string& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) != 0) return false;
  return (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::optional<LogStart> log_start_of(sqlite3* connection) {
  const auto* index = mapped_index(connection, main_file(connection));
  if (index == nullptr) return std::nullopt;
  return LogStart{index_word(index, kFramesAt), {index_word(index, kSaltsAt), index_word(index, kSaltsAt + 4)}};
}

Renewal renew_index(sqlite3* connection) {
  // A reader that may not write the index maps it read-only, and reads the log without it when
  // its header is cleared.
  const std::string file_name = sqlite3_db_filename(connection, "main");
  if (::faccessat(AT_FDCWD, (file_name + "-shm").c_str(), W_OK, AT_EACCESS) != 0) return Renewal::busy;
  sqlite3_file* file = main_file(connection);
  auto* index = mapped_index(connection, file);
  if (index == nullptr) return Renewal::log_not_empty;
  const auto& methods = *file->pMethods;
  if (methods.xShmLock(file, 0, kIndexLocks, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) != SQLITE_OK) return Renewal::busy;
  // Only an empty log: the index is read anew from the log, and a log that was started again
  // without being cut short still holds the frames of before behind its old header.
  struct stat log {};
  const bool empty = index_word(index, kFramesAt) == 0 &&
                     (::stat((file_name + "-wal").c_str(), &log) == 0 ? log.st_size == 0 : errno == ENOENT);
  if (empty) {
    for (size_t at = 0; at < kIndexHeaderCopiesBytes; ++at) index[at] = 0;
  }
  methods.xShmLock(file, 0, kIndexLocks, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
  return empty ? Renewal::renewed : Renewal::log_not_empty;
}

}  // namespace vesk_core::db
