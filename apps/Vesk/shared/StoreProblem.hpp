#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Why the knowledge store cannot take what Vesk writes, in words a user can act on:
// the status line, the library window and the log say it with what to do. The store
// reports only a message (SQLite's text, or the open's "database error: …"); the
// folder of the database is tried as well, because a full disk and a read-only
// folder often reach SQLite as "unable to open database file" or "disk I/O error".
struct StoreProblem {
  enum class Cause {
    damaged,   // the file is not a sound database: it must be kept, never written over
    notAFile,  // a FIFO, a folder, a device stands where the database belongs
    readOnly,  // the folder, or the database file in it, cannot be written
    diskFull,
    locked,  // another program holds the database
    // A larger copy was put in the database's place while another program keeps open the
    // index SQLite keeps beside it, which still tells of the file before: the copy reads
    // whole, but not through that index until the other program closes the database.
    heldOpen,
    failing,  // any other failure of the storage
  };

  Cause cause = Cause::failing;
  // The store's own words, without the open's "database error: " or "io error: ".
  std::string storeMessage;
  std::filesystem::path database;
  // What the operating system said when Vesk tried writing in the folder (or the
  // file), if it refused.
  std::string folderError;
  // The file that cannot be written in a folder that can: the database, or its
  // "-wal" or "-shm" beside it. Empty when the folder is what refuses.
  std::filesystem::path readOnlyFile;

  // The problem behind a store's error message; none when the message is not about
  // the storage (a constraint, an empty term, the read-only handle of vesk-mcp).
  static std::optional<StoreProblem> diagnose(std::string_view message, const std::filesystem::path& database);
  // The database that opened may still refuse every write: a file that is read-only
  // (immutable, or another user's) in a folder that is not. That problem, if so.
  static std::optional<StoreProblem> unwritableFile(const std::filesystem::path& database);

  // Whether another program holding the database is what stands in the way: the store
  // takes what Vesk kept once it lets go.
  bool heldByAnotherProgram() const { return cause == Cause::locked || cause == Cause::heldOpen; }

  // A few words for the status line: "database damaged", "disk full", "vesk.sqlite is a
  // FIFO", …
  std::string shortText() const;
  // Why, as a clause: "the history database is damaged (database disk image is malformed)".
  std::string reason() const;
  // What to do about it, in sentences.
  std::string advice() const;
  // The reason and the advice as one text.
  std::string description() const;

  bool operator==(const StoreProblem&) const = default;
};

}  // namespace vesk
