#include "vesk-core/src/db/LogBeside.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vesk_core::db {

namespace {

// The log's own header; its pages follow.
constexpr off_t kLogHeaderBytes = 32;

// "20261219T173205Z": a name part that sorts by time.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// Moves `from` to a name beside it that nothing has yet; the name, or nothing.
std::optional<std::string> move_aside(const std::string& from, const std::string& stem) {
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string to = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool log_with_pages_beside(const std::string& file) {
  struct stat info {};
  if (::stat((file + "-wal").c_str(), &info) != 0) return errno != ENOENT;
  return info.st_size > kLogHeaderBytes;
}

namespace {

// How a log with pages beside the file would stand to it, which looks like `look`, by what
// `record` says.
LogStanding standing_of_a_log(const StoreRecord::Content& record, const FileLook& look) {
  if (!record.file.same_file(look)) return LogStanding::another_files;
  switch (record.state) {
    case StoreRecord::State::moving:
      // The file's pages are being moved from the log, or were when its writer ended: SQLite
      // goes on with it.
      return LogStanding::the_files;
    case StoreRecord::State::open:
      // Pages that changed since the writer recorded them were written by another program. A
      // new time alone is taken for a touch, as nothing tells otherwise after that writer
      // ended (a copy of the same size and header over it is not told apart).
      return record.file.same_pages(look) ? LogStanding::the_files : LogStanding::unvouched;
    case StoreRecord::State::closed:
      break;
  }
  return LogStanding::unvouched;
}

}  // namespace

LogStanding standing_of_log(const std::string& file, const std::optional<StoreRecord::Content>& record,
                            const FileLook& look) {
  if (!record) return LogStanding::the_files;
  // The log is looked for only where its standing depends on it.
  const LogStanding standing = standing_of_a_log(*record, look);
  if (standing == LogStanding::the_files || !log_with_pages_beside(file)) return LogStanding::the_files;
  return standing;
}

PutAway put_away_log(const std::string& file) {
  PutAway done;
  const std::string log = file + "-wal";
  if (log_with_pages_beside(file)) {
    done.aside = move_aside(log, log + ".replaced-" + utc_stamp());
    if (!done.aside) done.failure = "cannot set aside " + log + ": " + std::strerror(errno);
  } else if (::unlink(log.c_str()) != 0 && errno != ENOENT) {
    done.failure = "cannot remove " + log + ": " + std::strerror(errno);
  }
  const std::string index = file + "-shm";
  if (::unlink(index.c_str()) != 0 && errno != ENOENT && !done.failure)
    done.failure = "cannot remove " + index + ": " + std::strerror(errno);
  return done;
}

}  // namespace vesk_core::db
