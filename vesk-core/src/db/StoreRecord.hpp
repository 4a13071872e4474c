#pragma once
// The record the store keeps beside its database file, "{file}-wal-owner" ({file} as SQLite
// names it: a link at the store's path resolved, so the record lies beside the write-ahead log
// and its index), and the lock that every writer and reader of this library takes on it.
//
// SQLite ties a write-ahead log to its database by name only: a log and index beside a file
// are taken as that file's, whichever file they were written for, and SQLite plays the log's
// pages over the file. A file renamed into the store's place gets the log of the one it
// replaced; a file written over in place keeps a log of what it held before; a log copied
// beside a file with another store is played over it. So the record says which file the log
// beside it belongs to (device and inode), how that file looked when a writer last moved the
// log into it (size, modification time, header), whether a writer has the store open, and the
// log's generation, which moves each time the log beside the file is set aside or removed: a
// connection made before reads through a log that is no longer there, and opens the file
// again.
//
// The lock (a lock of the record's open file description, which no SQLite lock touches, and
// which closing another descriptor of the record keeps) is shared by every call of a writer or
// reader of this library and exclusive while a writer opens the store, moves its log into the
// file, puts a log away or closes: so no connection of this library reads or writes through a
// log while another sets it aside, and two writers never open or follow one store at once. A
// writer waiting for it goes before readers that come after.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "vesk-core/src/db/DatabaseFile.hpp"

namespace vesk_core::db {

class StoreRecord {
 public:
  // open: a writer has the store open, and the log beside it is the file's; moving: a writer is
  // moving the log into the file (or was, when it ended), which may look otherwise meanwhile;
  // closed: the last writer closed the store, and its log went with its close.
  enum class State { open, moving, closed };
  struct Content {
    State state = State::closed;
    uint64_t generation = 0;
    FileLook file;  // the file the log beside it belongs to, as it looked when a writer last moved that log into it
    bool operator==(const Content&) const = default;
  };
  enum class Lock { none, shared, exclusive };

  static std::string path_for(const std::string& file);
  // What a call says when another program kept the lock for longer than the store waits.
  static std::string kept_locked_message(const std::string& store_path);
  // The record beside the database file `file`: a writer makes it when missing, a reader only
  // reads it. The reason when there is none to use (missing, for a reader) or it cannot be
  // used (something that is no regular file lies there, a folder that takes no file).
  static std::expected<StoreRecord, std::string> open(const std::string& file, bool writer);
  StoreRecord(StoreRecord&& other) noexcept;
  StoreRecord& operator=(StoreRecord&& other) noexcept;
  StoreRecord(const StoreRecord&) = delete;
  StoreRecord& operator=(const StoreRecord&) = delete;
  ~StoreRecord();

  // Takes the lock at `level` (none drops it), waiting up to five seconds for another
  // program's; false when it was not had then (then no lock is held, but an exclusive one
  // kept when asked for a shared one). A shared lock is let go before an exclusive one is
  // waited for. A record named by another file than the one locked (removed or replaced
  // meanwhile) is opened again first.
  bool lock(Lock level);
  Lock held() const { return held_; }
  const std::string& path() const { return path_; }

  // What the record says; nothing when it says nothing this build reads (empty, an older
  // record, or not one at all). Parsed again only when its text changed since the last read.
  std::optional<Content> read() const;
  // Writes it whole and syncs it; false when it could not be written.
  bool write(const Content& content);

 private:
  StoreRecord(std::string path, int fd, dev_t device, ino_t inode, bool writer)
      : path_(std::move(path)), fd_(fd), device_(device), inode_(inode), writer_(writer) {}
  bool reopen_if_replaced();

  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;  // of the file fd_ opened
  ino_t inode_ = 0;
  bool writer_ = false;
  Lock held_ = Lock::none;
  bool locks_work_ = true;  // false where the file system takes no such lock: then none is waited for
  // The text read() last parsed, and what it said.
  mutable std::string last_text_;
  mutable std::optional<Content> last_content_;
};

}  // namespace vesk_core::db
