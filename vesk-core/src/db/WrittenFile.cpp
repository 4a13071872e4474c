#include "vesk-core/src/db/WrittenFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <expected>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/system/RegularFile.hpp"
#include "vesk-core/src/db/FileTimes.hpp"
#include "vesk-core/src/db/HeldLocks.hpp"

namespace vesk_core::db {

namespace {

using FileId = WrittenFile::FileId;
using IndexLook = WrittenFile::IndexLook;
using DatabaseLook = WrittenFile::DatabaseLook;
using Header = std::array<unsigned char, 100>;

// SQLite's own threshold for a checkpoint after a commit (SQLITE_DEFAULT_WAL_AUTOCHECKPOINT).
constexpr int kCheckpointFrames = 1000;
// The index's header up to the end of its checkpoint record, in 32-bit words of the host's
// order: the last frame at byte 16, the salts at 32 and 36, the frames moved into the file
// at 96, those a checkpoint set out to move at 128.
constexpr size_t kIndexHeaderBytes = 136;
// The two copies of the header proper: zeros there make the next connection to read the
// index rebuild it from the log.
constexpr size_t kIndexHeaderCopiesBytes = 96;
// The log's header: its salts at bytes 16 to 23, as the index's header keeps them.
constexpr size_t kLogHeaderBytes = 32, kLogSaltsAt = 16, kLogSaltsBytes = 8;
// The locks of the index's writer, checkpointer, rebuilder and five readers.
constexpr off_t kIndexLocksFirst = 120, kIndexLocksCount = 8;

FileId id_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// The file's status, or nothing with errno set.
std::optional<struct stat> stat_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

uint32_t index_word(const unsigned char* header, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, header + at, sizeof value);
  return value;
}

IndexLook index_look_from(const unsigned char* header) {
  return IndexLook{{index_word(header, 32), index_word(header, 36)}, index_word(header, 96), index_word(header, 128)};
}

// Whether every frame of the log is in the file, as the index's header says.
bool log_all_in_file(const unsigned char* header) { return index_word(header, 16) == index_word(header, 96); }

sqlite3_file* main_file(sqlite3* connection) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return nullptr;
  return file;
}

// The first region of the index as SQLite's own connection maps it; nothing when it has none.
const volatile unsigned char* mapped_index(sqlite3_file* file) {
  if (file == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr) return nullptr;
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK) return nullptr;
  return static_cast<const volatile unsigned char*>(region);
}

// The index's header as SQLite's own mapping of it shows it, through no descriptor of ours.
std::optional<IndexLook> index_look_of(sqlite3* connection) {
  const auto* shared = mapped_index(main_file(connection));
  if (shared == nullptr) return std::nullopt;
  unsigned char header[kIndexHeaderBytes];
  std::copy(shared, shared + kIndexHeaderBytes, header);
  return index_look_from(header);
}

// The database header through SQLite's own descriptor: closing one of ours would drop this
// process's locks on the file.
std::optional<Header> header_of(sqlite3* connection) {
  sqlite3_file* file = main_file(connection);
  if (file == nullptr) return std::nullopt;
  Header header{};
  const int read = file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0);
  if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ) return std::nullopt;
  return header;
}

// Whether this process holds a lock on the file (then no descriptor of ours may be closed on
// it); true when it cannot be told.
bool held_here(const struct stat& file) {
  const auto locks = locks_held_on(file);
  return !locks || std::ranges::any_of(
                       *locks, [](const HeldLock& lock) { return lock.process == static_cast<int64_t>(::getpid()); });
}

// The first `size` bytes of a file through a descriptor of ours (the file locked by no
// connection of this process); nothing when fewer can be read. A FIFO put at the path
// neither blocks the open nor gives bytes.
template <size_t Size>
std::optional<std::array<unsigned char, Size>> first_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::array<unsigned char, Size> bytes{};
  const bool read = ::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!read) return std::nullopt;
  return bytes;
}

DatabaseLook look_of(const struct stat& info, const Header& header) {
  return DatabaseLook{id_of(info), info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim), header};
}

// SQLite's lock of the index's checkpointer (WAL_CKPT_LOCK), which every checkpoint holds
// alone while it moves frames of the log into the file.
constexpr int kCheckpointerLock = 1;

struct Sample {
  DatabaseLook look;
  std::optional<IndexLook> index;  // unknown when no checkpoint could be kept out meanwhile
};

// The file (its status and header) and the index's checkpoint fields, read while no
// checkpoint of any connection runs: the checkpointer lock held shared through SQLite's own
// connection, for a few reads (a checkpoint meanwhile finds it busy and runs at a later
// commit). So the two always tell of the same moment. Nothing when the file is not there.
std::optional<Sample> sample_of(const std::string& path, sqlite3* connection) {
  sqlite3_file* file = main_file(connection);
  bool locked = false;
  if (mapped_index(file) != nullptr && file->pMethods->xShmLock != nullptr) {
    for (int attempt = 0; attempt < 200 && !locked; ++attempt) {
      locked = file->pMethods->xShmLock(file, kCheckpointerLock, 1, SQLITE_SHM_LOCK | SQLITE_SHM_SHARED) == SQLITE_OK;
      if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Sample sample;
  const auto info = stat_of(path);
  const auto header = info ? header_of(connection) : std::nullopt;
  if (locked) {
    sample.index = index_look_of(connection);
    file->pMethods->xShmLock(file, kCheckpointerLock, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED);
  }
  if (!info || !header) return std::nullopt;
  sample.look = look_of(*info, *header);
  return sample;
}

// What the writer records beside the file (WrittenFile::record_path): one line of fields of
// fixed width, so that each write replaces the last one whole.
struct Record {
  bool moving = false;
  FileId database;
  off_t size = 0;
  Header header{};
  FileId log, index;
  std::optional<IndexLook> index_look;
};

constexpr const char* kRecordTag = "vesk-store-log-owner/1";

std::string hex(uint64_t value, int width) {
  char text[17];
  std::snprintf(text, sizeof text, "%0*llx", width, static_cast<unsigned long long>(value));
  return text;
}

std::string record_text(const Record& record) {
  std::string text = std::string(kRecordTag) + (record.moving ? " moving" : " seeing");
  text += " file " + hex(record.database.device, 16) + " " + hex(record.database.inode, 16) + " " +
          hex(static_cast<uint64_t>(record.size), 16) + " ";
  for (const unsigned char byte : record.header) text += hex(byte, 2);
  text += " log " + hex(record.log.device, 16) + " " + hex(record.log.inode, 16);
  text += " index " + hex(record.index.device, 16) + " " + hex(record.index.inode, 16);
  const auto look = record.index_look.value_or(IndexLook{});
  text += std::string(" look ") + (record.index_look ? "y" : "n");
  for (const uint32_t word : {look.salts[0], look.salts[1], look.backfilled, look.attempted})
    text += " " + hex(word, 8);
  return text + "\n";
}

template <class Number>
bool parse_hex(const std::string& text, size_t width, Number& number) {
  if (text.size() != width) return false;
  unsigned long long value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  number = static_cast<Number>(value);
  return true;
}

std::optional<Record> parse_record(const std::string& text) {
  std::istringstream words(text);
  std::string tag, state, file, device, inode, size, header, log, log_device, log_inode, index, index_device,
      index_inode, look, known;
  if (!(words >> tag >> state >> file >> device >> inode >> size >> header >> log >> log_device >> log_inode >> index >>
        index_device >> index_inode >> look >> known))
    return std::nullopt;
  if (tag != kRecordTag || (state != "moving" && state != "seeing") || file != "file" || log != "log" ||
      index != "index" || look != "look" || (known != "y" && known != "n") || header.size() != 200)
    return std::nullopt;
  Record record;
  record.moving = state == "moving";
  if (!parse_hex(device, 16, record.database.device) || !parse_hex(inode, 16, record.database.inode) ||
      !parse_hex(size, 16, record.size) || !parse_hex(log_device, 16, record.log.device) ||
      !parse_hex(log_inode, 16, record.log.inode) || !parse_hex(index_device, 16, record.index.device) ||
      !parse_hex(index_inode, 16, record.index.inode))
    return std::nullopt;
  for (size_t at = 0; at < record.header.size(); ++at) {
    if (!parse_hex(header.substr(2 * at, 2), 2, record.header[at])) return std::nullopt;
  }
  IndexLook index_look;
  for (uint32_t* word : {&index_look.salts[0], &index_look.salts[1], &index_look.backfilled, &index_look.attempted}) {
    std::string value;
    if (!(words >> value) || !parse_hex(value, 8, *word)) return std::nullopt;
  }
  if (known == "y") record.index_look = index_look;
  return record;
}

// "2026-12-19T17:32:05Z" without its punctuation: a name part that sorts by time.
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

// What put_away_log did with a log: where it set it aside (else it removed it, or the
// recorded log was not there); the reason when it could do neither.
struct PutAway {
  std::optional<std::string> aside;
  std::optional<std::string> failure;
};

// Puts away the log and index of a file that was renamed away or removed, when they are the
// ones recorded: so that the file at the path gets a log and index of its own. A log whose
// frames are not all in its file (`keep`) is set aside, else removed; the index is rebuilt
// from a log, so it goes.
PutAway put_away_log(const std::string& path, const FileId& log, const FileId& index, bool keep) {
  PutAway done;
  const std::string log_path = path + "-wal";
  if (const auto found = stat_of(log_path); found && id_of(*found) == log) {
    if (keep && found->st_size > 0) {
      done.aside = move_aside(log_path, log_path + ".replaced-" + utc_stamp());
      if (!done.aside) done.failure = "cannot set aside " + log_path + ": " + std::strerror(errno);
    } else if (::unlink(log_path.c_str()) != 0) {
      done.failure = "cannot remove " + log_path + ": " + std::strerror(errno);
    }
  }
  const std::string index_path = path + "-shm";
  if (const auto found = stat_of(index_path); found && id_of(*found) == index && ::unlink(index_path.c_str()) != 0)
    done.failure = "cannot remove " + index_path + ": " + std::strerror(errno);
  return done;
}

// Empties the log beside a file written over in place, and makes every connection to the
// file (this program's included) rebuild the index from it at its next read, so that they
// read the file as it lies: the log and index are those every connection to this file
// shares, and stay. The index's locks are taken first, through a descriptor of ours (no
// lock of this process may be on the index: closing it would drop them), so that no
// connection is reading or writing through the log meanwhile, nor a checkpoint running;
// `still`, asked then, says whether it is still to be done. Whether it was emptied, or the
// reason when it could not be.
std::expected<bool, std::string> empty_log_in_place(const std::string& path, const std::function<bool()>& still) {
  const std::string index_path = path + "-shm";
  const int index = ::open(index_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (index < 0 && errno != ENOENT) return std::unexpected("cannot open " + index_path + ": " + std::strerror(errno));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kIndexLocksFirst;
  lock.l_len = kIndexLocksCount;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (index >= 0 && ::fcntl(index, F_SETLK, &lock) != 0) {
    if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= give_up) {
      ::close(index);
      return std::unexpected("another program kept reading or writing it through that log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::optional<std::string> failed;
  const bool emptying = !still || still();
  if (!emptying) {
  } else if (::truncate((path + "-wal").c_str(), 0) != 0 && errno != ENOENT) {
    failed = "cannot empty " + path + "-wal: " + std::strerror(errno);
  } else if (index >= 0) {
    static constexpr unsigned char kZeros[kIndexHeaderCopiesBytes] = {};
    if (::pwrite(index, kZeros, sizeof kZeros, 0) != static_cast<ssize_t>(sizeof kZeros))
      failed = "cannot write " + index_path + ": " + std::strerror(errno);
  }
  if (index >= 0) ::close(index);  // drops the locks taken above, and no other
  if (failed) return std::unexpected(*failed);
  return emptying;
}

// Waits, up to two seconds, until the file looks the same twice 50 ms apart: a copy being
// written over it in place is read once it is whole.
void wait_until_still(const std::string& path) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto last = stat_of(path);
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto now = stat_of(path);
    if (!last || !now) return;
    if (now->st_size == last->st_size && nanoseconds(now->st_mtim) == nanoseconds(last->st_mtim)) return;
    last = now;
  }
}

std::string replaced_notice(const std::string& path, FileChange change, const PutAway& log) {
  std::string notice =
      change == FileChange::replaced
          ? "the store at " + path +
                " was replaced by another file while Vesk had it open (a backup restored, a copy moved into its "
                "place): from now on Vesk stores into the file that lies there. What it stored before stays with the "
                "file that was replaced."
          : "the store at " + path +
                " was removed while Vesk had it open: Vesk starts a new one there. What it stored before went with "
                "the removed file.";
  if (log.aside) {
    notice +=
        " Part of that file's write-ahead log could not be moved into it (a reader held it back) and was set "
        "aside as " +
        *log.aside + ".";
  }
  return notice;
}

std::string rewritten_notice(const std::string& path) {
  return "the store at " + path +
         " was written over in place while Vesk had it open (a copy over it): from now on Vesk stores into the file "
         "as it lies, never through the write-ahead log kept for the file that was there before, which was emptied.";
}

// What the record beside the store says of the log beside it: nothing (no record, no log, or
// a log another writer made since), that it is the log of a file renamed away or removed,
// or that it is the log of what the file held before it was written over in place.
enum class LogBeside { the_files, of_another_file, of_the_old_content };
struct RecordedLog {
  LogBeside kind = LogBeside::the_files;
  Record record;
  std::optional<struct stat> database;
};

// Whether the file at `path`, the one `record` tells of, was written over in place since its
// writer last looked at it. Not while its writer was moving the log into it, nor once anyone
// has moved the log into it or started it again since (the index is not as recorded), nor
// after a checkpoint that stopped part-way, which the next one may go on with. Read
// through descriptors of ours, only where no connection of this process has a lock (but the
// index's locks taken by empty_log_in_place, `under_its_locks`).
bool rewritten_since(const std::string& path, const Record& record, bool under_its_locks = false) {
  const auto database = stat_of(path);
  if (record.moving || !record.index_look || !record.index_look->settled() || !database ||
      id_of(*database) != record.database || held_here(*database))
    return false;
  const auto index = stat_of(path + "-shm");
  if (!index || id_of(*index) != record.index || (!under_its_locks && held_here(*index))) return false;
  const auto index_header = first_bytes<kIndexHeaderBytes>(path + "-shm");
  if (!index_header || index_look_from(index_header->data()) != *record.index_look) return false;
  const auto header = first_bytes<100>(path);
  return header && (database->st_size != record.size || *header != record.header);
}

RecordedLog recorded_log(const std::string& path) {
  RecordedLog found;
  const auto text = platform::system::readRegularFile(WrittenFile::record_path(path), 4096);
  const auto record = text ? parse_record(*text) : std::nullopt;
  const auto log = stat_of(path + "-wal");
  if (!record || !log || id_of(*log) != record->log) return found;
  found.record = *record;
  found.database = stat_of(path);
  if (!found.database || id_of(*found.database) != record->database) {
    // Unless that log began again since, with salts of its own: a log another program made
    // for the file that lies there (the old one's removed, its number given again).
    if (record->index_look && log->st_size > 0) {
      const auto log_header = first_bytes<kLogHeaderBytes>(path + "-wal");
      if (!log_header ||
          std::memcmp(log_header->data() + kLogSaltsAt, record->index_look->salts.data(), kLogSaltsBytes) != 0)
        return found;
    }
    found.kind = LogBeside::of_another_file;
    return found;
  }
  if (rewritten_since(path, *record)) found.kind = LogBeside::of_the_old_content;
  return found;
}

}  // namespace

std::string WrittenFile::record_path(const std::string& path) { return path + "-wal-owner"; }

bool WrittenFile::log_beside_is_recorded_as_anothers(const std::string& path) {
  return recorded_log(path).kind != LogBeside::the_files;
}

std::optional<std::string> WrittenFile::put_away_anothers_log(const std::string& path,
                                                              std::vector<std::string>& notices) {
  const auto found = recorded_log(path);
  if (found.kind == LogBeside::of_another_file) {
    // The log of a file that was renamed away or removed, beside whatever lies at the path.
    const auto& record = found.record;
    const auto index = stat_of(path + "-shm");
    bool whole = false;
    if (index && id_of(*index) == record.index && !held_here(*index)) {
      if (const auto header = first_bytes<kIndexHeaderBytes>(path + "-shm")) whole = log_all_in_file(header->data());
    }
    const auto done = put_away_log(path, record.log, record.index, !whole);
    if (done.failure) {
      return "the write-ahead log beside the store at " + path +
             " was written for the file that lay there before, and cannot be put away: " + *done.failure;
    }
    const bool replaced = found.database.has_value();
    notices.push_back(
        "the write-ahead log beside the store at " + path + " was written for the file that lay there before " +
        (replaced ? "it was replaced" : "it was removed") + ", by a Vesk that ended without closing it: it was " +
        (done.aside ? "set aside as " + *done.aside : std::string("removed")) + ", never played over " +
        (replaced ? "the file that lies there now." : "the new store made there."));
  } else if (found.kind == LogBeside::of_the_old_content) {
    // Judged again under the index's locks: no writer or checkpoint of another program moved
    // the file on meanwhile.
    const auto emptied = empty_log_in_place(path, [&] { return rewritten_since(path, found.record, true); });
    if (!emptied) {
      return "the store at " + path +
             " was written over in place after a Vesk that ended without closing it wrote it last, and the "
             "write-ahead log kept for the file that was there before cannot be emptied now: " +
             emptied.error();
    }
    if (!*emptied) return std::nullopt;
    notices.push_back("the store at " + path +
                      " was written over in place (a copy over it) after a Vesk that ended without closing it wrote "
                      "it last: the write-ahead log kept for the file that was there before was emptied, never "
                      "played over the file as it lies.");
  }
  return std::nullopt;
}

WrittenFile::WrittenFile(std::string path, sqlite3* connection, std::vector<std::string> notices)
    : path_(std::move(path)), connection_(connection), notices_(std::move(notices)) {
  if (const auto log = stat_of(path_ + "-wal")) log_ = id_of(*log);
  if (const auto index = stat_of(path_ + "-shm")) index_ = id_of(*index);
  if (const auto sample = sample_of(path_, connection_)) {
    seen_ = sample->look;
    index_seen_ = sample->index;
  }
  const std::string record = record_path(path_);
  record_ = ::open(record.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (record_ < 0) ::unlink(record.c_str());
  if (write_record(false) && record_ >= 0) ::ftruncate(record_, static_cast<off_t>(record_text({}).size()));
  sqlite3_wal_hook(connection_, &WrittenFile::after_commit, this);
}

WrittenFile::~WrittenFile() {
  if (record_ >= 0) ::close(record_);
}

bool WrittenFile::same_times(const struct stat& now) const {
  return now.st_size == seen_.size && nanoseconds(now.st_mtim) == seen_.modified_ns &&
         nanoseconds(now.st_ctim) == seen_.changed_ns;
}

FileChange WrittenFile::change_before_call() {
  const auto now = stat_of(path_);
  if (!now) return errno == ENOENT ? FileChange::removed : FileChange::none;
  if (id_of(*now) != seen_.id) return FileChange::replaced;
  return same_times(*now) ? FileChange::none : judge();
}

FileChange WrittenFile::change_during_call() {
  const auto now = stat_of(path_);
  if (!now) return errno == ENOENT ? FileChange::removed : FileChange::none;
  if (id_of(*now) != seen_.id) return FileChange::replaced;
  // The record changes only when the file's times did, a checkpoint ran or the log started
  // again (the index moved), or it stops saying that a checkpoint is running.
  if (!same_times(*now) || index_look_of(connection_) != index_seen_ || record_moving_) return judge();
  return FileChange::none;
}

FileChange WrittenFile::judge() {
  const auto sample = sample_of(path_, connection_);
  if (!sample) return FileChange::none;
  if (sample->look.id != seen_.id) return FileChange::replaced;
  // Pages of the file move only by a checkpoint, which moves the index first (unless one
  // stopped part-way before): pages that changed while the index is as it was with the file
  // as last seen were written by another program.
  const bool unmoved = sample->index && index_seen_ && index_seen_->settled() && *sample->index == *index_seen_;
  if (unmoved && (sample->look.size != seen_.size || sample->look.header != seen_.header)) return FileChange::rewritten;
  seen_ = sample->look;
  index_seen_ = sample->index;
  write_record(false);
  return FileChange::none;
}

bool WrittenFile::write_record(bool moving) {
  record_moving_ = moving;
  if (record_ < 0) return ::access(record_path(path_).c_str(), F_OK) != 0;
  const auto text = record_text({moving, seen_.id, seen_.size, seen_.header, log_, index_, index_seen_});
  // Synced: it is written at a checkpoint, at the log's new start, at the open and at the
  // close only, and must not be older than the file it tells of after a power cut.
  if (::pwrite(record_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) && ::fdatasync(record_) == 0)
    return true;
  remove_record();
  return ::access(record_path(path_).c_str(), F_OK) != 0;
}

void WrittenFile::remove_record() {
  if (record_ >= 0) ::close(record_);
  record_ = -1;
  ::unlink(record_path(path_).c_str());
}

int WrittenFile::after_commit(void* self, sqlite3* connection, const char* database, int frames) {
  // Pages of the log are moved into the file only while the record can say so.
  if (frames >= kCheckpointFrames && static_cast<WrittenFile*>(self)->write_record(true))
    sqlite3_wal_checkpoint(connection, database);
  return SQLITE_OK;
}

void WrittenFile::close(sqlite3* connection) {
  connection_ = connection;
  if (const auto change = change_before_call(); change != FileChange::none) {
    close_after(change, connection);
    return;
  }
  // SQLite moves the log into the file when this is its last connection: only while the
  // record can say so.
  const auto before = stat_of(path_);
  const bool marked = write_record(true);
  if (!marked) sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(connection);
  connection_ = nullptr;
  if (!stat_of(path_ + "-wal")) return remove_record();
  // The log stays (another connection has the file open): nothing was moved when the file
  // is as it was, and the record stands.
  const auto after = stat_of(path_);
  if (marked && before && after && before->st_size == after->st_size &&
      nanoseconds(before->st_mtim) == nanoseconds(after->st_mtim))
    write_record(false);
}

std::optional<std::string> WrittenFile::close_after(FileChange change, sqlite3* connection) {
  connection_ = nullptr;
  if (change == FileChange::rewritten) {
    sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(connection);
    wait_until_still(path_);
    const auto index = stat_of(path_ + "-shm");
    if (index && held_here(*index))
      return "the store at " + path_ +
             " was written over in place, and another connection of this program still "
             "reads it through the write-ahead log kept for the file that was there before";
    if (const auto emptied = empty_log_in_place(path_, {}); !emptied) {
      return "the store at " + path_ +
             " was written over in place, and the write-ahead log kept for the file that "
             "was there before cannot be emptied now: " +
             emptied.error();
    }
    notices_.push_back(rewritten_notice(path_));
    remove_record();
    return std::nullopt;
  }
  // The file renamed away or removed, still open here, is made whole from its log where no
  // reader holds part of it back: a copy of it kept under another name then needs no log.
  int frames = -1, moved = -1;
  const bool whole =
      sqlite3_wal_checkpoint_v2(connection, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &moved) == SQLITE_OK &&
      frames == moved;
  sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(connection);
  const auto done = put_away_log(path_, log_, index_, !whole);
  if (done.failure) {
    return "the store at " + path_ +
           " is another file than the one Vesk had open, and the write-ahead log of that one cannot be put away: " +
           *done.failure;
  }
  notices_.push_back(replaced_notice(path_, change, done));
  remove_record();
  return std::nullopt;
}

std::vector<std::string> WrittenFile::take_notices() { return std::exchange(notices_, {}); }

}  // namespace vesk_core::db
