/*
 * Opens or creates the file, then blocks in flock until the lock is granted, starting over when a
 * signal interrupts the wait.
 */
#include "platform/system/FileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::system {

FileLock::FileLock(const std::filesystem::path& file) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved before close, which may overwrite errno. The descriptor is closed by hand because a
    // constructor that throws gets no destructor call.
    const int code = errno;
    ::close(fd_);
    throw std::system_error(code, std::generic_category(), "Cannot lock " + file.string());
  }
}

FileLock::~FileLock() { ::close(fd_); }  // closing releases the lock

}  // namespace platform::system
