/*
 * Takes an exclusive lock on a file in the constructor and keeps it for the object's life by
 * holding the descriptor open. Success leaves a line with the process id and host, which holder()
 * reads back through the path, so a process that was refused can name the one holding it.
 */
#include "platform/system/LockFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>

#include "platform/system/RegularFile.hpp"

namespace platform::system {

LockFile::LockFile(const std::filesystem::path& file) : path_(file) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  const bool writable = fd_ >= 0;
  // A read-only folder or file: flock needs no writing.
  if (!writable && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    problem_ = "cannot open " + path_.string() + ": " + std::strerror(errno);
    return;
  }
  // Fails at once when the lock is taken; fd_ then returns to -1, so the destructor closes nothing
  // twice.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      state_ = State::heldByAnother;
    } else {
      problem_ = "cannot lock " + path_.string() + ": " + std::strerror(errno);
    }
    ::close(fd_);
    fd_ = -1;
    return;
  }
  state_ = State::held;
  if (!writable) return;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const std::string line = std::to_string(static_cast<long>(::getpid())) + " " + host + "\n";
  // Emptied first, so that a longer line from an earlier holder leaves no tail.
  if (::ftruncate(fd_, 0) == 0) {
    [[maybe_unused]] auto written = ::pwrite(fd_, line.data(), line.size(), 0);
  }
}

LockFile::~LockFile() {
  // The file stays: removing it could let a starting copy lock a file that a third copy
  // is about to replace.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<LockFile::Holder> LockFile::holder() const {
  const auto text = readRegularFile(path_, ReadLimit::reference);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  Holder holder;
  // An empty file, or text that does not start with a number above zero, names no holder.
  if (!(in >> holder.pid) || holder.pid <= 0) return std::nullopt;
  in >> holder.host;
  return holder;
}

}  // namespace platform::system
