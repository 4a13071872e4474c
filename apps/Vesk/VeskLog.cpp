#include "apps/Vesk/VeskLog.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <expected>
#include <utility>

#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "apps/common/VeskPaths.hpp"
#include "platform/system/ByteCountText.hpp"
#include "platform/system/RegularFile.hpp"
#include "platform/system/SystemLog.hpp"

namespace vesk {

using platform::system::RegularFile;

namespace {

// The first line of every part: where in the part the copies to take back begin, a field of
// fixed width rewritten in place.
constexpr std::string_view kPartStart =
    "a new part of this log begins (the part before, if any, is vesk.log.1); dictations kept only in the log are "
    "copied into it from byte: ";
constexpr std::size_t kPointerWidth = 20;
// A copy's line with its time stamp, process id and prefix.
constexpr std::size_t kMaxCopyLineBytes = VeskFileLog::maxCopyBytes + 256;

std::string pointerText(std::optional<std::uint64_t> firstCopy) {
  std::string text = firstCopy ? std::to_string(*firstCopy) : "none";
  text.resize(kPointerWidth, ' ');
  return text;
}

// Where the pointer lies in a part's first line as formatLine wrote it.
std::uint64_t pointerOffsetIn(std::string_view firstLine) { return firstLine.size() - 1 - kPointerWidth; }

// The copies to take back, line by line in the log's order.
class CopyLines {
 public:
  void take(std::string_view line) {
    const auto message = VeskFileLog::messageOf(line);
    if (!message) return;
    if (*message == kLogCopiesTakenBack) {
      lines_.clear();
    } else if (message->starts_with(kLogCopyPrefix)) {
      lines_.emplace_back(line);
    }
  }
  std::vector<std::string> lines() && { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

// Where the first line that begins at or after byte `from` of `file` begins: the file's end
// when none does.
std::expected<std::uint64_t, std::string> lineStartFrom(const RegularFile& file, std::uint64_t from) {
  if (from == 0) return 0;
  std::vector<char> buffer(1 << 16);
  // The line feed that ends the line `from - 1` is in.
  for (std::uint64_t at = from - 1;;) {
    const auto read = file.readAt(at, buffer.data(), buffer.size());
    if (!read) return std::unexpected(read.error().reason);
    if (*read == 0) return at;
    if (const auto* end = static_cast<const char*>(std::memchr(buffer.data(), '\n', *read))) {
      return at + static_cast<std::uint64_t>(end - buffer.data()) + 1;
    }
    at = file.dataFrom(at + *read);
  }
}

// The copies to take back in `file` from byte `from` on; a line cut by `from` is left out. Only
// the lines that can be a copy or say the copies before were taken back are looked at: a log
// of the older form may hold a gigabyte of other lines.
std::vector<std::string> copyLinesOf(const RegularFile& file, std::uint64_t from) {
  static constexpr std::string_view kinds[] = {kLogCopyPrefix, kLogCopiesTakenBack};
  CopyLines copies;
  const auto start = lineStartFrom(file, from);
  if (!start) return {};
  platform::system::forEachLine(
      file, kMaxCopyLineBytes,
      [&](std::string_view text, std::uint64_t length) {
        if (length <= kMaxCopyLineBytes) copies.take(text);
      },
      *start, kinds);
  return std::move(copies).lines();
}

// Writes into a new file at `into` the first line of a part, `firstLine` (pointing at no copy),
// and after it the last lines of `file`, of `size` bytes, that fit with it in `partBytes` (all
// of them when they do): the part before, as a log of the older form is kept. The reason when
// that failed (the new file is then removed).
std::expected<void, std::string> writePartBefore(const RegularFile& file, std::uint64_t size, std::uint64_t partBytes,
                                                 const std::string& firstLine, const std::filesystem::path& into,
                                                 mode_t mode) {
  const auto room = partBytes - std::min<std::uint64_t>(partBytes, firstLine.size());
  auto offset = lineStartFrom(file, size - std::min(size, room));
  if (!offset) return std::unexpected(offset.error());
  const int fd = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  std::string refusal;
  std::vector<char> buffer(1 << 20);
  std::size_t pending = firstLine.copy(buffer.data(), buffer.size());
  for (;;) {
    const auto read = file.readAt(*offset, buffer.data() + pending, buffer.size() - pending);
    if (!read) {
      refusal = read.error().reason;
      break;
    }
    pending += *read;
    *offset += *read;
    if (pending == 0) break;
    const ssize_t written = ::write(fd, buffer.data(), pending);
    if (written != static_cast<ssize_t>(pending)) {
      refusal = std::strerror(written < 0 ? errno : ENOSPC);
      break;
    }
    pending = 0;
  }
  ::close(fd);
  if (refusal.empty()) return {};
  ::unlink(into.c_str());
  return std::unexpected(refusal);
}

// Holds the lock of the part open at `fd` (flock, which every Vesk writing the log takes
// around copies and new parts) for as long as it lives: on the file this descriptor has open,
// whatever the path names meanwhile. A file system without locks goes on without.
class PartLock {
 public:
  explicit PartLock(int fd) : fd_(fd) { ::flock(fd_, LOCK_EX); }
  ~PartLock() { ::flock(fd_, LOCK_UN); }
  PartLock(const PartLock&) = delete;
  PartLock& operator=(const PartLock&) = delete;

 private:
  int fd_;
};

bool namesFile(const std::filesystem::path& path, dev_t device, ino_t inode) {
  struct stat file {};
  return ::stat(path.c_str(), &file) == 0 && file.st_dev == device && file.st_ino == inode;
}

}  // namespace

std::optional<VeskFileLog::PartStart> VeskFileLog::partStartOf(int fd) {
  char bytes[512];
  const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
  if (got <= 0) return std::nullopt;
  const std::string_view head(bytes, static_cast<std::size_t>(got));
  const auto end = head.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const auto line = head.substr(0, end);
  const auto message = VeskFileLog::messageOf(line);
  if (!message || !message->starts_with(kPartStart) || message->size() != kPartStart.size() + kPointerWidth) {
    return std::nullopt;
  }
  PartStart start{static_cast<std::uint64_t>(message->data() - line.data()) + kPartStart.size(), std::nullopt};
  auto pointer = message->substr(kPartStart.size());
  pointer = pointer.substr(0, pointer.find(' '));
  if (pointer == "none") return start;
  std::uint64_t offset = 0;
  const auto [rest, error] = std::from_chars(pointer.data(), pointer.data() + pointer.size(), offset);
  if (error != std::errc() || rest != pointer.data() + pointer.size() || pointer.empty()) return std::nullopt;
  start.firstCopy = offset;
  return start;
}

VeskFileLog::VeskFileLog(const std::filesystem::path& directory, std::uint64_t partBytes)
    : path_(directory / "vesk.log"), partBytes_(partBytes) {
  std::lock_guard guard(lock_);
  openPart();
}

VeskFileLog::~VeskFileLog() {
  if (fd_ >= 0) ::close(fd_);
}

VeskFileLog& VeskFileLog::shared() {
  static VeskFileLog instance(VeskPaths::standard().logs);
  return instance;
}

bool VeskFileLog::isOpen() const {
  std::lock_guard guard(lock_);
  return fd_ >= 0;
}

bool VeskFileLog::openPart() {
  std::error_code ignored;
  std::filesystem::create_directories(path_.parent_path(), ignored);
  // O_APPEND keeps every write at the end, also when another run appends meanwhile.
  // O_NONBLOCK: a FIFO there is not waited on (and refused below); a regular file
  // ignores it.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
  const int openError = errno;
  struct stat file {};
  if (fd_ < 0) {
    // What stands there, when it is no file: a FIFO without a reader refuses the open.
    if (::stat(path_.c_str(), &file) == 0 && !S_ISREG(file.st_mode)) {
      failed("it is " + platform::system::fileTypeText(file.st_mode) + ", not a file");
    } else {
      failed(std::strerror(openError));
    }
    return false;
  }
  if (::fstat(fd_, &file) != 0 || !S_ISREG(file.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    failed("it is " + platform::system::fileTypeText(file.st_mode) + ", not a file");
    return false;
  }
  device_ = file.st_dev;
  inode_ = file.st_ino;
  bool olderForm = false;
  {
    const PartLock locked(fd_);
    part_ = partStartOf(fd_);
    if (!part_ && ::fstat(fd_, &file) == 0 && file.st_size == 0) {
      const std::string line = formatLine(std::chrono::system_clock::now(), static_cast<long>(::getpid()),
                                          std::string(kPartStart) + pointerText(std::nullopt));
      // Written as it is, not counted as a line of the log (one that says how many were lost
      // comes with the next message); torn by a full disk, it is cut back off.
      if (::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        part_ = PartStart{pointerOffsetIn(line), std::nullopt};
      } else {
        [[maybe_unused]] auto cut = ::ftruncate(fd_, 0);
      }
    }
    olderForm = !part_ && file.st_size > 0;
  }
  takeInThePartBefore();
  if (olderForm) rotate();
  return fd_ >= 0;
}

void VeskFileLog::takeInThePartBefore() {
  const std::filesystem::path older = path_.string() + ".1";
  const PartLock locked(fd_);
  const auto file = RegularFile::open(older);
  struct stat status {};
  if (!file || partStartOf(file->descriptor()) || ::fstat(file->descriptor(), &status) != 0) return;
  // What that build carried over: the copies in the older log's last 2 MiB.
  constexpr std::uint64_t carriedWindow = 2 << 20;
  const auto size = file->size();
  auto missed = copyLinesOf(*file, 0);
  missed.resize(missed.size() - copyLinesOf(*file, size - std::min(size, carriedWindow)).size());
  // The copies first: until the part before is replaced, the next start takes them in again,
  // and each is taken back once.
  part_ = partStartOf(fd_);
  for (const auto& line : missed) {
    if (!appendCopy(line + "\n")) return;
  }
  const auto now = std::chrono::system_clock::now();
  const auto pid = static_cast<long>(::getpid());
  const std::filesystem::path olderPart = older.string() + "." + std::to_string(pid) + ".new";
  const auto firstLine = formatLine(now, pid, std::string(kPartStart) + pointerText(std::nullopt));
  if (!writePartBefore(*file, size, partBytes_, firstLine, olderPart, status.st_mode & 0777) ||
      ::rename(olderPart.c_str(), older.c_str()) != 0) {
    ::unlink(olderPart.c_str());
    return;
  }
  if (missed.empty() && size <= partBytes_) return;
  append(formatLine(now, pid,
                    "the part before, " + older.filename().string() +
                        ", was the log of an earlier version of Vesk kept whole (one file of " +
                        platform::system::byteCountText(size) + "): it is cut to its last " +
                        platform::system::byteCountText(partBytes_) + ", and the " + std::to_string(missed.size()) +
                        " dictation(s) copied into it before its last 2 MiB are carried into this part, to be taken "
                        "back."));
}

void VeskFileLog::followPath() {
  if (namesFile(path_, device_, inode_)) return;
  ::close(fd_);
  fd_ = -1;
  openPart();
}

void VeskFileLog::rotate() {
  struct stat file {};
  std::string refusal;
  std::expected<NewPart, std::string> begun = std::unexpected(std::string());
  {
    const PartLock locked(fd_);
    // Another Vesk may have begun a new part meanwhile.
    if (!namesFile(path_, device_, inode_)) {
      refusal = "moved";
    } else if (::fstat(fd_, &file) != 0) {
      refusal = std::strerror(errno);
    } else {
      begun = beginPart(file);
      if (!begun) refusal = begun.error();
    }
  }
  if (begun) {
    // Let go of the part before only now: its lock went with the scope above.
    ::close(fd_);
    fd_ = begun->fd;
    struct stat made {};
    ::fstat(fd_, &made);
    device_ = made.st_dev;
    inode_ = made.st_ino;
    part_ = begun->start;
    rotateAgainAt_ = 0;
    return;
  }
  if (refusal == "moved") return followPath();
  // Tried again once a quarter of a part more is written; meanwhile the part grows past its size.
  rotateAgainAt_ = static_cast<std::uint64_t>(file.st_size) + partBytes_ / 4;
  append(formatLine(std::chrono::system_clock::now(), static_cast<long>(::getpid()),
                    "the log could not begin a new part (" + refusal + "): " + path_.string() +
                        " grows past its size until it can."));
}

std::expected<VeskFileLog::NewPart, std::string> VeskFileLog::beginPart(const struct stat& file) {
  // The copies to take back: from where the part's first line says they begin; in a log of
  // the older form, anywhere in it.
  std::vector<std::string> carried;
  const auto start = partStartOf(fd_);
  const auto size = static_cast<std::uint64_t>(file.st_size);
  const auto old = RegularFile::open(path_);
  if (!old) return std::unexpected(old.error().reason);
  if (!start || start->firstCopy) carried = copyLinesOf(*old, start ? *start->firstCopy : 0);
  const auto now = std::chrono::system_clock::now();
  const auto pid = static_cast<long>(::getpid());
  const auto firstLineBytes = formatLine(now, pid, std::string(kPartStart) + pointerText(std::nullopt)).size();
  const auto firstCopy = carried.empty() ? std::nullopt : std::optional<std::uint64_t>(firstLineBytes);
  std::string text = formatLine(now, pid, std::string(kPartStart) + pointerText(firstCopy));
  const auto pointerAt = pointerOffsetIn(text);
  for (const auto& line : carried) text += line + "\n";
  const std::filesystem::path older = path_.string() + ".1";
  // A log of the older form grew without bound: the part before keeps only its last part's
  // worth of lines.
  if (!start && size > partBytes_) {
    text += formatLine(now, pid,
                       "the log of an earlier version of Vesk (one file of " + platform::system::byteCountText(size) +
                           ") is cut to its last " + platform::system::byteCountText(partBytes_) + ", now " +
                           older.filename().string() + "; the " + std::to_string(carried.size()) +
                           " dictation(s) copied into it and still to take back are carried into this part.");
  }

  const std::filesystem::path fresh = path_.string() + "." + std::to_string(pid) + ".new";
  const std::filesystem::path olderPart = older.string() + "." + std::to_string(pid) + ".new";
  ::unlink(fresh.c_str());
  const int next = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, file.st_mode & 0777);
  if (next < 0) return std::unexpected(std::strerror(errno));
  std::string refusal;
  const ssize_t written = ::write(next, text.data(), text.size());
  if (written != static_cast<ssize_t>(text.size())) {
    refusal = std::strerror(written < 0 ? errno : ENOSPC);
  } else if (!start) {
    // The older log, with a part's first line, goes in place of the part before; the log itself
    // goes when the new part, synced first (it holds the copies), replaces it, so that until
    // then a start finds it whole.
    const auto firstLine = formatLine(now, pid, std::string(kPartStart) + pointerText(std::nullopt));
    if (::fsync(next) != 0) {
      refusal = std::strerror(errno);
    } else if (auto kept = writePartBefore(*old, size, partBytes_, firstLine, olderPart, file.st_mode & 0777); !kept) {
      refusal = kept.error();
    } else if (::rename(olderPart.c_str(), older.c_str()) != 0 || ::rename(fresh.c_str(), path_.c_str()) != 0) {
      refusal = std::strerror(errno);
    }
  } else if (::rename(path_.c_str(), older.c_str()) != 0) {
    refusal = std::strerror(errno);
  } else if (::rename(fresh.c_str(), path_.c_str()) != 0) {
    refusal = std::strerror(errno);
    ::rename(older.c_str(), path_.c_str());
  }
  if (!refusal.empty()) {
    ::close(next);
    ::unlink(fresh.c_str());
    ::unlink(olderPart.c_str());
    return std::unexpected(refusal);
  }
  ::fcntl(next, F_SETFL, O_APPEND | O_NONBLOCK);
  return NewPart{next, {pointerAt, firstCopy}};
}

bool VeskFileLog::pointAtCopies(std::optional<std::uint64_t> firstCopy) {
  if (!part_) return true;
  // A write at an offset needs the descriptor without O_APPEND for that write (Linux appends
  // whatever the offset otherwise); only this object writes through it, under lock_.
  const int flags = ::fcntl(fd_, F_GETFL);
  const std::string text = pointerText(firstCopy);
  ::fcntl(fd_, F_SETFL, flags & ~O_APPEND);
  const ssize_t written = ::pwrite(fd_, text.data(), text.size(), static_cast<off_t>(part_->pointerAt));
  const int error = written < 0 ? errno : ENOSPC;
  ::fcntl(fd_, F_SETFL, flags);
  if (written != static_cast<ssize_t>(text.size())) {
    ++lost_;
    failed(std::strerror(error));
    return false;
  }
  part_->firstCopy = firstCopy;
  return true;
}

std::string VeskFileLog::formatLine(std::chrono::system_clock::time_point time, long pid, std::string_view message) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  auto seconds = static_cast<std::time_t>(millis / 1000);
  long fraction = static_cast<long>(millis % 1000);
  if (fraction < 0) {
    fraction += 1000;
    seconds -= 1;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ [%ld] ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction, pid);
  std::string line(stamp);
  line.reserve(line.size() + message.size() + 1);
  for (const char c : message) {
    line.push_back(c);
    if (c == '\n') line.append("  ");
  }
  line.push_back('\n');
  return line;
}

std::optional<std::string_view> VeskFileLog::messageOf(std::string_view line) {
  // "2026-01-01T12:00:00.000Z [4242] message": digits where the shape has 'd'.
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ [";
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (line.size() < shape.size()) return std::nullopt;
  for (std::size_t at = 0; at < shape.size(); ++at) {
    if (shape[at] == 'd' ? !digit(line[at]) : line[at] != shape[at]) return std::nullopt;
  }
  std::size_t end = shape.size();
  while (end < line.size() && digit(line[end])) ++end;
  if (end == shape.size() || line.substr(end, 2) != "] ") return std::nullopt;
  return line.substr(end + 2);
}

std::vector<std::string> VeskFileLog::copyLinesIn(std::string_view text) {
  CopyLines copies;
  while (!text.empty()) {
    const auto end = text.find('\n');
    copies.take(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::move(copies).lines();
}

std::vector<std::string> VeskFileLog::copyLinesToTakeBack(const std::filesystem::path& path) {
  const auto file = RegularFile::open(path);
  if (!file) return {};
  const auto start = partStartOf(file->descriptor());
  if (start && !start->firstCopy) return {};
  return copyLinesOf(*file, start ? *start->firstCopy : 0);
}

bool VeskFileLog::write(std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  const auto pid = static_cast<long>(::getpid());
  std::lock_guard guard(lock_);
  // A file that could not be opened is tried again with each line: the folder made writable,
  // the FIFO in its place removed, the log is kept again.
  if (fd_ >= 0) {
    followPath();
  } else {
    openPart();
  }
  if (fd_ < 0) {
    ++lost_;
    return false;
  }
  std::string line = formatLine(now, pid, message);
  if (lost_ > 0) {
    line = formatLine(now, pid,
                      std::to_string(lost_) + " line(s) of this log were lost before this one (" +
                          problem_.value_or("") + ").") +
           line;
  }
  struct stat file {};
  if (::fstat(fd_, &file) == 0) {
    const auto size = static_cast<std::uint64_t>(file.st_size);
    // A part that holds little but the copies carried into it is not begun again.
    const auto firstCopy = part_ ? part_->firstCopy : std::nullopt;
    const bool carriedOnly = firstCopy && size - std::min(size, *firstCopy) < partBytes_ / 2;
    if (size + line.size() > partBytes_ && size >= rotateAgainAt_ && !carriedOnly) rotate();
    if (fd_ < 0) {
      ++lost_;
      return false;
    }
  }
  const bool copy = message.starts_with(kLogCopyPrefix);
  const bool copiesTakenBack = message == kLogCopiesTakenBack;
  if (!copy && !copiesTakenBack) return append(line);
  // Under the file's lock, so that another Vesk rotating the part cannot come between the
  // part's first line and the copy.
  std::optional<PartLock> locked(std::in_place, fd_);
  while (!namesFile(path_, device_, inode_)) {
    locked.reset();
    followPath();
    if (fd_ < 0) {
      ++lost_;
      return false;
    }
    locked.emplace(fd_);
  }
  // The part's first line as it is now: another Vesk may have pointed it at a copy, and a
  // file emptied in place (a log rotator's copy and truncate) has none to point.
  part_ = partStartOf(fd_);
  if (copy) return appendCopy(line);
  if (!append(line)) return false;
  pointAtCopies(std::nullopt);
  return true;
}

bool VeskFileLog::appendCopy(const std::string& line) {
  struct stat file {};
  if (part_ && !part_->firstCopy && ::fstat(fd_, &file) == 0 &&
      !pointAtCopies(static_cast<std::uint64_t>(file.st_size))) {
    return false;
  }
  return append(line);
}

bool VeskFileLog::append(const std::string& line) {
  const ssize_t written = ::write(fd_, line.data(), line.size());
  if (written >= 0 && static_cast<std::size_t>(written) == line.size()) {
    problem_.reset();
    lost_ = 0;
    return true;
  }
  // A full disk took only the head of the line: it is cut off again, so that the
  // next line does not run on from it. Only while nothing was appended after it.
  const int error = written < 0 ? errno : ENOSPC;
  if (written > 0) {
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat file {};
    if (end >= written && ::fstat(fd_, &file) == 0 && file.st_size == end) {
      [[maybe_unused]] auto cut = ::ftruncate(fd_, end - written);
    }
  }
  ++lost_;
  failed(std::strerror(error));
  return false;
}

void VeskFileLog::failed(std::string reason) {
  if (problem_ == reason) return;
  const bool wasKept = !problem_;
  problem_ = std::move(reason);
  if (!wasKept) return;
  // Standard error is unbuffered: the line is out at once, from whatever thread.
  const auto line = "Vesk: the log " + path_.string() + " is not being kept: " + *problem_ + ".\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::optional<std::string> VeskFileLog::problem() const {
  std::lock_guard guard(lock_);
  return problem_;
}

std::optional<std::string> VeskFileLog::notice() const {
  const auto why = problem();
  if (!why) return std::nullopt;
  return "The log " + path_.string() + " is not being kept: " + *why + ".";
}

std::string logDescription(const std::exception& error) {
  if (const auto* storeError = dynamic_cast<const VeskError*>(&error)) return storeError->message();
  return error.what();
}

void veskLog(std::string_view message) { veskLogTo(VeskFileLog::shared(), message); }

namespace {

// Standard output, after `prefix`, and the system log.
void echo(std::string_view prefix, std::string_view message) {
  std::string line(prefix);
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  static const platform::system::SystemLog osLog(veskLogSubsystem, veskLogCategory);
  osLog.log(platform::system::LogType::default_, message);
}

constexpr std::string_view kPrefix = "[vesk] ";

}  // namespace

bool veskLogTo(VeskFileLog& file, std::string_view message) {
  echo(kPrefix, message);
  return file.write(message);
}

bool veskLogIntoFile(VeskFileLog& file, std::string_view message) {
  if (!file.write(message)) return false;
  echo(kPrefix, message);
  return true;
}

void veskPrintBare(std::string_view line) { echo({}, line); }

}  // namespace vesk
