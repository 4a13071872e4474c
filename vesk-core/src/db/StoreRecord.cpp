#include "vesk-core/src/db/StoreRecord.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/system/RegularFile.hpp"

namespace vesk_core::db {

namespace {

// One line of fields of fixed width, so that each write replaces the last one whole.
constexpr const char* kRecordTag = "vesk-store-record/2";
constexpr auto kLockPatience = std::chrono::seconds(5);

const char* state_word(StoreRecord::State state) {
  switch (state) {
    case StoreRecord::State::open:
      return "open   ";
    case StoreRecord::State::moving:
      return "moving ";
    case StoreRecord::State::closed:
      break;
  }
  return "closed ";
}

std::string hex_field(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string record_line(const StoreRecord::Content& content) {
  const FileLook& file = content.file;
  std::string line = std::string(kRecordTag) + " " + state_word(content.state) + "gen " + hex_field(content.generation);
  line += " file " + hex_field(file.device) + " " + hex_field(file.inode);
  line += " size " + hex_field(static_cast<uint64_t>(file.size)) + " mtime " +
          hex_field(static_cast<uint64_t>(file.modified_ns)) + " ";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char byte : file.header) {
    line += kHex[byte >> 4];
    line += kHex[byte & 0x0F];
  }
  return line + "\n";
}

template <class Number>
bool parse_hex_field(const std::string& text, Number& number) {
  uint64_t value = 0;
  if (text.size() != 16) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  number = static_cast<Number>(value);
  return true;
}

std::optional<StoreRecord::Content> parse_record(const std::string& text) {
  std::istringstream words(text);
  std::string tag, state, gen, generation, file, device, inode, size_word, size, mtime_word, mtime, header;
  if (!(words >> tag >> state >> gen >> generation >> file >> device >> inode >> size_word >> size >> mtime_word >>
        mtime >> header) ||
      tag != kRecordTag || gen != "gen" || file != "file" || size_word != "size" || mtime_word != "mtime" ||
      header.size() != 2 * DatabaseHeader().size())
    return std::nullopt;
  StoreRecord::Content content;
  if (state == "open") {
    content.state = StoreRecord::State::open;
  } else if (state == "moving") {
    content.state = StoreRecord::State::moving;
  } else if (state != "closed") {
    return std::nullopt;
  }
  FileLook& look = content.file;
  if (!parse_hex_field(generation, content.generation) || !parse_hex_field(device, look.device) ||
      !parse_hex_field(inode, look.inode) || !parse_hex_field(size, look.size) ||
      !parse_hex_field(mtime, look.modified_ns))
    return std::nullopt;
  for (size_t at = 0; at < look.header.size(); ++at) {
    const char* pair = header.data() + 2 * at;
    if (std::from_chars(pair, pair + 2, look.header[at], 16).ptr != pair + 2) return std::nullopt;
  }
  return content;
}

// A record's open descriptor and the file it opened.
struct OpenedRecord {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

// Opens the record at `path` for `writer` (made when missing), a regular file only; the
// descriptor, or the reason.
std::expected<OpenedRecord, std::string> open_record(const std::string& path, bool writer) {
  const int flags = (writer ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  const int fd = ::open(path.c_str(), flags, 0644);
  struct stat info {};
  if (fd < 0) {
    const int error = errno;
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return std::unexpected(path + " is " + platform::system::fileTypeText(info.st_mode));
    return std::unexpected(path + ": " + std::strerror(error));
  }
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return OpenedRecord{fd, info.st_dev, info.st_ino};
  ::close(fd);
  return std::unexpected(path + " is " + platform::system::fileTypeText(info.st_mode));
}

}  // namespace

std::string StoreRecord::path_for(const std::string& file) { return file + "-wal-owner"; }

std::string StoreRecord::kept_locked_message(const std::string& store_path) {
  return "the store at " + store_path +
         " is kept locked by another program that writes it (it holds the lock on the record beside the store for "
         "longer than Vesk waits): nothing was changed. Try again.";
}

std::expected<StoreRecord, std::string> StoreRecord::open(const std::string& file, bool writer) {
  const std::string path = path_for(file);
  auto opened = open_record(path, writer);
  if (!opened) return std::unexpected(opened.error());
  return StoreRecord(path, opened->fd, opened->device, opened->inode, writer);
}

StoreRecord::StoreRecord(StoreRecord&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      writer_(other.writer_),
      held_(std::exchange(other.held_, Lock::none)),
      locks_work_(other.locks_work_),
      last_text_(std::move(other.last_text_)),
      last_content_(std::move(other.last_content_)) {}

StoreRecord& StoreRecord::operator=(StoreRecord&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    writer_ = other.writer_;
    held_ = std::exchange(other.held_, Lock::none);
    locks_work_ = other.locks_work_;
    last_text_ = std::move(other.last_text_);
    last_content_ = std::move(other.last_content_);
  }
  return *this;
}

StoreRecord::~StoreRecord() {
  if (fd_ >= 0) ::close(fd_);  // drops its lock
}

bool StoreRecord::reopen_if_replaced() {
  struct stat named {};
  if (::stat(path_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_) return false;
  auto opened = open_record(path_, writer_);
  if (!opened) return false;  // the locked one is kept: a reader cannot make a new one
  ::close(fd_);
  fd_ = opened->fd;
  device_ = opened->device;
  inode_ = opened->inode;
  held_ = Lock::none;
  last_text_.clear();
  last_content_.reset();
  return true;
}

namespace {

// The lock is a lock of the record's open file description on one byte, past what the record
// holds; before it, a gate that a writer about to wait for the exclusive lock holds, so that
// readers coming one after another never keep it from one (locks of the system favour
// nobody).
constexpr off_t kGateByte = off_t{1} << 30;
constexpr off_t kLockByte = kGateByte + 1;

// false when it could not be had at once (errno says why).
bool lock_byte(int fd, off_t byte, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

bool StoreRecord::lock(Lock level) {
  if (level == held_) return true;
  if (!locks_work_) {
    held_ = level;
    return true;
  }
  if (level == Lock::none || (level == Lock::exclusive && held_ == Lock::shared)) {
    // A shared lock is let go before the exclusive one is waited for: two holders each
    // waiting for the other's would wait for good.
    lock_byte(fd_, kLockByte, F_UNLCK);
    held_ = Lock::none;
    if (level == Lock::none) return true;
  }
  if (level == Lock::shared && held_ == Lock::exclusive) {
    const bool kept = lock_byte(fd_, kLockByte, F_RDLCK);  // never waits
    held_ = kept ? Lock::shared : Lock::exclusive;
    return kept;
  }
  const bool exclusive = level == Lock::exclusive;
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  auto pause = std::chrono::microseconds(100);
  bool gate_held = false;
  for (;;) {
    if (!gate_held) gate_held = lock_byte(fd_, kGateByte, exclusive ? F_WRLCK : F_RDLCK);
    if (gate_held && lock_byte(fd_, kLockByte, exclusive ? F_WRLCK : F_RDLCK)) {
      lock_byte(fd_, kGateByte, F_UNLCK);
      held_ = level;
      if (!reopen_if_replaced()) return true;
      gate_held = false;
      continue;  // the new record is locked next
    }
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      // A file system that takes no such lock: none is waited for.
      if (gate_held) lock_byte(fd_, kGateByte, F_UNLCK);
      locks_work_ = false;
      held_ = level;
      return true;
    }
    // A reader lets the gate go while it waits, so that a writer can take it.
    if (gate_held && !exclusive) {
      lock_byte(fd_, kGateByte, F_UNLCK);
      gate_held = false;
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      if (gate_held) lock_byte(fd_, kGateByte, F_UNLCK);
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

std::optional<StoreRecord::Content> StoreRecord::read() const {
  char text[512];
  const ssize_t got = ::pread(fd_, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  const std::string_view read_text(text, static_cast<size_t>(got));
  if (read_text != last_text_) {
    last_text_ = read_text;
    last_content_ = parse_record(last_text_);
  }
  return last_content_;
}

bool StoreRecord::write(const Content& content) {
  if (!writer_) return false;
  const std::string line = record_line(content);
  if (::pwrite(fd_, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) return false;
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && info.st_size > static_cast<off_t>(line.size()))
    ::ftruncate(fd_, static_cast<off_t>(line.size()));
  // Synced: it is written at an open, a checkpoint, a close and when a log is put away only,
  // and must not be older than the file it tells of after a power cut.
  return ::fdatasync(fd_) == 0;
}

}  // namespace vesk_core::db
