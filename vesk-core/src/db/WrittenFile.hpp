#pragma once
// What the store's writer knows of the file it writes and of the write-ahead log and index
// beside it: enough to notice another program putting another file at the store's path (a
// backup restored, a copy renamed into its place or written over it) and never to write
// that file through the log of the one it replaced.
//
// SQLite ties a log to its database by name only: a log and index beside a file are taken
// as that file's, whichever file they were written for. A writer whose file is renamed away
// goes on writing the old file, and neither moves its log into a file that moved nor
// removes it when it closes; the next writer of the file that lies at the path then plays
// the old file's frames over its pages. A copy written over the file in place (cp) keeps the
// file and its log, and the log's frames are the old content's.
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk_core::db {

// How the file at the store's path differs from the one its writer wrote last.
enum class FileChange {
  none,
  replaced,   // another file lies at the path: renamed into its place
  removed,    // no file lies there
  rewritten,  // the same file, written over in place by a program that is no SQLite connection
};

class WrittenFile {
 public:
  struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
  };
  // The parts of the index's header (the -shm file, whose layout SQLite's file format
  // documents) that move when a checkpoint moves frames of the log into the file, or when
  // the log starts again: the file's pages move at nothing else. A commit moves none of
  // them.
  struct IndexLook {
    std::array<uint32_t, 2> salts{};
    uint32_t backfilled = 0, attempted = 0;
    bool operator==(const IndexLook&) const = default;
    // No checkpoint stopped part-way: the next one to move pages moves `attempted` first.
    bool settled() const { return backfilled == attempted; }
  };
  // The database file: which it is, its size and times, and its 100-byte header.
  struct DatabaseLook {
    FileId id;
    off_t size = 0;
    int64_t modified_ns = 0, changed_ns = 0;
    std::array<unsigned char, 100> header{};
  };

  // Before a writer opens the store at `path`: a log and index that a writer killed before
  // it could close the store left beside a file they were not written for are put away,
  // so that SQLite never plays them over it. The record a writer keeps beside the store
  // (record_path) says which file and log it wrote last and how the file looked: a file
  // renamed into the store's place, or written over in place since, has its old log set
  // aside or emptied. A failure to empty one that another program is using is an error;
  // what was done is said in `notices`.
  static std::optional<std::string> put_away_anothers_log(const std::string& path, std::vector<std::string>& notices);
  // "{path}-wal-owner": the record of the file and log a writer of `path` wrote last.
  static std::string record_path(const std::string& path);
  // Whether that record says that the log beside the file at `path` is not the file's (as
  // put_away_anothers_log tells): for a reader, which must not read through it either.
  static bool log_beside_is_recorded_as_anothers(const std::string& path);

  // Once the writer has opened `path` (SQLite has made its log and index): takes them as its
  // own and writes the record. SQLite's checkpoints after a commit are run by this, as SQLite
  // runs them (after 1000 frames), with the record saying that the file's pages are moving
  // meanwhile. `notices`: what put_away_anothers_log said.
  WrittenFile(std::string path, sqlite3* connection, std::vector<std::string> notices);
  ~WrittenFile();
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;

  // Before a call: how the file at the path differs from the one the writer left at the end
  // of its last call (one stat when it does not). A change of the file's pages while
  // nothing moved the log into it is a rewrite in place; a change of its times alone (a
  // touch, a new permission) is none.
  FileChange change_before_call();
  // After a call that wrote: the same, with what the call itself moved into the file aside.
  FileChange change_during_call();

  // Closes `connection`: SQLite's own close (which moves the log into the file and removes
  // both when it is the last), the record put right after it. A file that changed since the
  // last call is closed as close_after closes it.
  void close(sqlite3* connection);
  // Closes `connection` of a file that changed (`change`), never moving its log into the
  // file that lies at the path now, and puts that log away: the log of a file renamed away
  // or removed is first moved into it where no reader holds it back, then removed (or set
  // aside, when part of it is not in that file); the log of a file written over in place is
  // emptied, and every other connection to it (vesk-mcp's) reads the file as it lies from
  // its next read on. The reason when that log could not be emptied.
  std::optional<std::string> close_after(FileChange change, sqlite3* connection);

  // What the writer did about the store's file and the files beside it, in plain words,
  // since last asked.
  std::vector<std::string> take_notices();

 private:
  bool same_times(const struct stat& now) const;
  // Looks at the file and the index together (no checkpoint meanwhile): a rewrite when the
  // file's pages changed since `seen_` while the index stayed as `index_seen_` (nothing was
  // moved into it), another file when it was renamed into its place meanwhile; else both
  // are taken as seen and recorded.
  FileChange judge();
  // Writes the record: the file as seen_ and index_seen_ say, and whether pages of the log
  // are being moved into it. False when it could not be written, nor removed.
  bool write_record(bool moving);
  bool record_moving_ = false;  // as written last
  void remove_record();
  // SQLite's commit hook: checkpoints as SQLite's own would, the record saying so meanwhile.
  static int after_commit(void* self, sqlite3* connection, const char* database, int frames);

  std::string path_;
  sqlite3* connection_;                  // borrowed: the writer's, until it closes
  FileId log_, index_;                   // the writer's own
  DatabaseLook seen_;                    // the file at the end of the last call
  std::optional<IndexLook> index_seen_;  // read together with seen_
  int record_ = -1;                      // descriptor of the record beside the file
  std::vector<std::string> notices_;
};

}  // namespace vesk_core::db
