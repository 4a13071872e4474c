#pragma once
// The lock that makes a store's writer the only one: a write lock of an open file description
// (fcntl's F_OFD_SETLK) on "{file}-writer" beside the database file as SQLite names it (a link
// at the store's path resolved, as its log and index are). Only a descriptor opened for writing
// takes a write lock, so a process that may only read the folder (another user's reader)
// cannot hold it, and this library's readers never ask for it. The lock goes with its
// descriptor: with a writer that closes the store (which removes the file first) or dies
// (whose file the next writer takes over). Two writers of one store in one process exclude
// each other too.
#include <expected>
#include <memory>
#include <string>

#include "vesk-core/src/db/Error.hpp"

namespace vesk_core::db {

class WriterLock {
 public:
  // Takes the lock beside `database` without waiting, making its file when missing, and
  // writes this process's id in it. Another writer holding it refuses with a
  // sentence that names the store at `store_path` and the holder.
  static std::expected<std::unique_ptr<WriterLock>, Error> take(const std::string& database,
                                                                const std::string& store_path);

  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  // Removes the file, then lets go.
  ~WriterLock();

  // Whether this is the lock beside `database` (its file still at its name).
  bool is_beside(const std::string& database) const;

 private:
  WriterLock(int fd, std::string file) : fd_(fd), file_(std::move(file)) {}

  int fd_;
  std::string file_;
};

}  // namespace vesk_core::db
