/*
 * Opens a database file through SQLite's default file layer, without a connection, and remembers
 * its device and inode. Looks take a path's status from stat() and add the header through the open
 * handle only when both numbers match, so a file put at the path later never gets the old file's
 * header. The lock probe uses the same handle. Name and handle move together and are released in
 * close().
 */
#include "vesk-core/src/db/DatabaseFile.hpp"

#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "vesk-core/src/db/FileTimes.hpp"

namespace vesk_core::db {

namespace {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace

std::optional<DatabaseFile> DatabaseFile::open(const std::string& file, bool writable) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return std::nullopt;
  // The name as SQLite hands it to a file layer (with its journal and log names), which the
  // layer keeps while the file is open.
  sqlite3_filename name =
      sqlite3_create_filename(file.c_str(), (file + "-journal").c_str(), (file + "-wal").c_str(), 0, nullptr);
  auto* handle = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  if (name == nullptr || handle == nullptr) {
    sqlite3_free(handle);
    sqlite3_free_filename(name);
    return std::nullopt;
  }
  // A null pMethods tells close() that there is nothing to xClose, which holds until xOpen fills
  // it in.
  std::memset(handle, 0, static_cast<size_t>(vfs->szOsFile));
  // From here the object owns name and handle, so the early return below releases both.
  DatabaseFile opened(vfs, name, handle);
  opened.writable_ = writable;
  // The file looked at before and after the open is the one opened, unless it was swapped
  // and swapped back meanwhile.
  const auto before = identity_of(file);
  int flags = 0;
  const int rc = vfs->xOpen(vfs, name, handle,
                            SQLITE_OPEN_MAIN_DB | (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY), &flags);
  if (rc != SQLITE_OK || !before || identity_of(file) != before) return std::nullopt;
  opened.device_ = before->device;
  opened.inode_ = before->inode;
  return opened;
}

DatabaseFile::DatabaseFile(DatabaseFile&& other) noexcept
    : vfs_(std::exchange(other.vfs_, nullptr)),
      name_(std::exchange(other.name_, nullptr)),
      file_(std::exchange(other.file_, nullptr)),
      writable_(other.writable_),
      device_(other.device_),
      inode_(other.inode_) {}

DatabaseFile& DatabaseFile::operator=(DatabaseFile&& other) noexcept {
  if (this != &other) {
    close();
    vfs_ = std::exchange(other.vfs_, nullptr);
    name_ = std::exchange(other.name_, nullptr);
    file_ = std::exchange(other.file_, nullptr);
    writable_ = other.writable_;
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

DatabaseFile::~DatabaseFile() { close(); }

void DatabaseFile::close() {
  // The layer still uses the name while the file is open, so xClose comes before both frees. After
  // a move all pointers are null and this does nothing.
  if (file_ != nullptr && file_->pMethods != nullptr) file_->pMethods->xClose(file_);
  sqlite3_free(file_);
  sqlite3_free_filename(name_);
  file_ = nullptr;
  name_ = nullptr;
}

std::optional<FileLook> DatabaseFile::status_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileLook{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim)};
}

std::optional<FileLook> DatabaseFile::look(const std::string& path) const {
  auto look = status_of(path);
  if (!look) return look;
  return with_header(*look);
}

std::optional<FileLook> DatabaseFile::with_header(FileLook status) const {
  if (!is_file_of(status)) return status;
  // A file shorter than its header reads as zeros past its end.
  const int read = file_->pMethods->xRead(file_, status.header.data(), static_cast<int>(status.header.size()), 0);
  // A short read is no failure: with a 40-byte file, bytes 40 to 99 come back as zeros.
  if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ) return std::nullopt;
  return status;
}

bool DatabaseFile::in_use() const {
  if (!writable_) return true;
  const sqlite3_io_methods& methods = *file_->pMethods;
  // SQLite's locks are climbed in order: shared must be held before exclusive is asked for. Any
  // failure, not just a busy lock, counts as in use.
  if (methods.xLock(file_, SQLITE_LOCK_SHARED) != SQLITE_OK) return true;
  const bool held = methods.xLock(file_, SQLITE_LOCK_EXCLUSIVE) != SQLITE_OK;
  // Drops the shared lock, and the exclusive one if it was gained, so the probe does not keep
  // connections out.
  methods.xUnlock(file_, SQLITE_LOCK_NONE);
  return held;
}

}  // namespace vesk_core::db
