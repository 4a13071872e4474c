#include "apps/Vesk/VeskLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "apps/common/VeskPaths.hpp"
#include "platform/system/RegularFile.hpp"
#include "platform/system/SystemLog.hpp"

namespace vesk {

VeskFileLog::VeskFileLog(const std::filesystem::path& directory) : path_(directory / "vesk.log") {
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  // O_APPEND keeps every write at the end, also when another run appends meanwhile.
  // O_NONBLOCK: a FIFO there is not waited on (and refused below); a regular file
  // ignores it.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
  const int openError = errno;
  std::lock_guard guard(lock_);
  struct stat file {};
  if (fd_ < 0) {
    // What stands there, when it is no file: a FIFO without a reader refuses the open.
    if (::stat(path_.c_str(), &file) == 0 && !S_ISREG(file.st_mode)) {
      failed("it is " + platform::system::fileTypeText(file.st_mode) + ", not a file");
    } else {
      failed(std::strerror(openError));
    }
  } else if (::fstat(fd_, &file) != 0 || !S_ISREG(file.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    failed("it is " + platform::system::fileTypeText(file.st_mode) + ", not a file");
  }
}

VeskFileLog::~VeskFileLog() {
  if (fd_ >= 0) ::close(fd_);
}

VeskFileLog& VeskFileLog::shared() {
  static VeskFileLog instance(VeskPaths::standard().logs);
  return instance;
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
  line.append(message);
  line.push_back('\n');
  return line;
}

std::optional<std::string_view> VeskFileLog::messageOf(std::string_view line) {
  // "2026-01-01T12:00:00.000Z [4242] message"
  constexpr std::size_t stampLength = 24;
  if (line.size() < stampLength + 2 || line[stampLength - 1] != 'Z' || line.substr(stampLength, 2) != " [") {
    return std::nullopt;
  }
  const auto end = line.find("] ", stampLength + 2);
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(end + 2);
}

bool VeskFileLog::write(std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  const auto pid = static_cast<long>(::getpid());
  std::lock_guard guard(lock_);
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
