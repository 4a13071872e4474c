#pragma once
// The database file seen by the store itself, apart from its connections: how the file at the
// store's path looks (which file it is, its size, modification time and 100-byte header), and
// whether anything has it open.
//
// The header is read through a handle of SQLite's default file layer of the store's own, with
// an ordinary read: never through a connection's memory map of the file (a file cut short
// while it is mapped kills the reader with SIGBUS) nor through a connection's descriptor. The
// layer keeps the descriptor of a closed handle open until no connection of this process holds
// a lock on the file, so closing the handle drops none of SQLite's locks (closing a descriptor
// of the store's own would: the system's record locks belong to a process and a file, not to a
// descriptor).
#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk_core::db {

using DatabaseHeader = std::array<unsigned char, 100>;

// How the file at a path looks at one moment. Its status change time is left out: a new
// permission or owner changes the file's pages no more than a new name does.
struct FileLook {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  DatabaseHeader header{};
  bool same_file(const FileLook& other) const { return device == other.device && inode == other.inode; }
  // The pages as far as size and header tell: the same, times aside.
  bool same_pages(const FileLook& other) const {
    return same_file(other) && size == other.size && header == other.header;
  }
  bool operator==(const FileLook&) const = default;
};

class DatabaseFile {
 public:
  // A handle on the database file `file` (as SQLite names it, sqlite3_db_filename); one that
  // may take a writer's lock for in_use(). Nothing when the file layer cannot open it.
  static std::optional<DatabaseFile> open(const std::string& file, bool writable);
  DatabaseFile(DatabaseFile&& other) noexcept;
  DatabaseFile& operator=(DatabaseFile&& other) noexcept;
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;
  ~DatabaseFile();

  // The file that lies at `path` now (a link followed); its header is this handle's file's
  // when it is that file, else zeros (another file is told by its identity). Nothing when no
  // file lies there or it cannot be looked at.
  std::optional<FileLook> look(const std::string& path) const;
  // `status` (status_of) with its header read, as look() reads it.
  std::optional<FileLook> with_header(FileLook status) const;
  // The file at `path` as its status tells (its header left as zeros); nothing when none is
  // there.
  static std::optional<FileLook> status_of(const std::string& path);
  // Whether `look` is of this handle's file.
  bool is_file_of(const FileLook& look) const { return look.device == device_ && look.inode == inode_; }
  // Whether a connection, of any program, has the file open in write-ahead-log mode (each
  // holds a shared lock on it for as long as it is open): an exclusive lock cannot be had for
  // a moment. True when that cannot be told (a handle that may not write).
  bool in_use() const;

 private:
  DatabaseFile(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file) : vfs_(vfs), name_(name), file_(file) {}
  void close();

  sqlite3_vfs* vfs_ = nullptr;
  sqlite3_filename name_ = nullptr;  // owned, and kept while the file is open: the layer holds it
  sqlite3_file* file_ = nullptr;     // owned
  bool writable_ = false;
  dev_t device_ = 0;  // the file opened
  ino_t inode_ = 0;
};

}  // namespace vesk_core::db
