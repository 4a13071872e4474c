#include "apps/Vesk/VeskLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "apps/Vesk/vesk_core/VeskError.hpp"
#include "apps/common/VeskPaths.hpp"
#include "platform/system/SystemLog.hpp"

namespace vesk {

VeskFileLog::VeskFileLog(const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  auto path = directory / "vesk.log";
  // O_APPEND keeps every write at the end, also when another run appends meanwhile.
  // O_NONBLOCK: a FIFO there is not waited on (and refused below); a regular file
  // ignores it.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat file {};
  if (fd_ >= 0 && (::fstat(fd_, &file) != 0 || !S_ISREG(file.st_mode))) {
    ::close(fd_);
    fd_ = -1;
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

void VeskFileLog::write(std::string_view message) {
  if (fd_ < 0) return;
  std::string line = formatLine(std::chrono::system_clock::now(), static_cast<long>(::getpid()), message);
  std::lock_guard guard(lock_);
  const ssize_t written = ::write(fd_, line.data(), line.size());
  if (written <= 0 || static_cast<std::size_t>(written) == line.size()) return;
  // A full disk took only the head of the line: it is cut off again, so that the
  // next line does not run on from it. Only while nothing was appended after it.
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  struct stat file {};
  if (end >= written && ::fstat(fd_, &file) == 0 && file.st_size == end) {
    [[maybe_unused]] auto cut = ::ftruncate(fd_, end - written);
  }
}

std::string logDescription(const std::exception& error) {
  if (const auto* storeError = dynamic_cast<const VeskError*>(&error)) return storeError->message();
  return error.what();
}

void veskLog(std::string_view message) {
  std::string line = "[vesk] ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  static const platform::system::SystemLog osLog(veskLogSubsystem, veskLogCategory);
  osLog.log(platform::system::LogType::default_, message);
  VeskFileLog::shared().write(message);
}

}  // namespace vesk
