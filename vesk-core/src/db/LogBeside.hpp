#pragma once
// What the write-ahead log beside a database file is to it, as far as the store's record tells
// (StoreRecord), and putting away one that is not the file's.
#include <optional>
#include <string>

#include "vesk-core/src/db/DatabaseFile.hpp"
#include "vesk-core/src/db/StoreRecord.hpp"

namespace vesk_core::db {

enum class LogStanding {
  // No log with pages in it, no record to tell, or the file's own: read and written through.
  the_files,
  // The log of another file, which lay at the path before (renamed away, or removed).
  another_files,
  // Not known to be the file's: the file's pages changed since a writer of this library last
  // looked at it (written over in place), or the last writer closed the store without a log
  // and this one was made or put there since.
  unvouched,
};

// How the log beside the database file `file` (as SQLite names it) stands to that file, which
// looks like `look`, by what `record` says.
LogStanding standing_of_log(const std::string& file, const std::optional<StoreRecord::Content>& record,
                            const FileLook& look);
// Whether a log with pages in it lies beside `file` (a log holds its 32-byte header alone
// once it starts again; true when that cannot be told).
bool log_with_pages_beside(const std::string& file);

// What put_away_log did: where it set the log aside (else it removed it, or there was none);
// the reason when it could do neither.
struct PutAway {
  std::optional<std::string> aside;
  std::optional<std::string> failure;
};
// Puts away the log and index beside `file`, never to be read through again: a log with pages
// in it is set aside as "{file}-wal.replaced-{time}" (what it holds may be needed), else
// removed; the index, which is rebuilt from a log, is removed. Only under the record's
// exclusive lock, and with the generation moved after: every connection of this library that
// read through them opens the file again.
PutAway put_away_log(const std::string& file);

}  // namespace vesk_core::db
