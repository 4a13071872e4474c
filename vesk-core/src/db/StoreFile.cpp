#include "vesk-core/src/db/StoreFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace vesk_core::db {

namespace {

// The kernel's word for the root of a mount, in statx's attributes (Linux 5.8).
#ifndef STATX_ATTR_MOUNT_ROOT
constexpr uint64_t STATX_ATTR_MOUNT_ROOT = 0x00002000;
#endif

sqlite3_file* main_file(sqlite3* connection) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return nullptr;
  return file;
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

}  // namespace vesk_core::db
