#pragma once
// The database file a connection has open, apart from the file that lies at its path.
//
// SQLite ties its write-ahead log and index ("{file}-wal", "{file}-shm") to a file by name
// alone: a file renamed into the store's place is read through the log and index of the one it
// replaced, and a file written over in place (cp) keeps them. Nothing here reads, moves or
// removes them: a connection that sees another file at its path opens the path again.
#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vesk_core::db {

// How the file at a path looks at one moment. Its status change time is left out: a new
// permission or owner changes the file's pages no more than a new name does.
struct FileLook {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  bool same_file(const FileLook& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const FileLook&) const = default;
};

// The file at `path` now (a link followed); nothing when none lies there (errno says why).
std::optional<FileLook> look_at(const std::string& path);

// The file `connection` has open, as it looks now: the file at `path` when the connection's is
// that one. Nothing when another file lies at the path by then, or none.
std::optional<FileLook> open_file_of(sqlite3* connection, const std::string& path);

// The 100-byte header of the file `connection` has open, read through the connection's own
// file handle (closing a descriptor of ours on the file would drop the locks SQLite holds on it
// in this process). Nothing when it cannot be read.
using DatabaseHeader = std::array<unsigned char, 100>;
std::optional<DatabaseHeader> header_of(sqlite3* connection);
// Whether a header says the file is a database in rollback mode (its bytes 18 and 19: 2 in
// write-ahead-log mode).
bool in_rollback_mode(const DatabaseHeader& header);

// Whether the file at `path` is the root of a mount of its own: a file given alone (a bind
// mount of the file into a sandbox), so that the files beside it are not those beside the file
// in its own folder.
bool given_alone(const std::string& path);

}  // namespace vesk_core::db
