#include "vesk-core/src/db/WriterLock.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vesk_core::db {

namespace {

// Who has the store at `store_path` open for writing, as the holder wrote itself in `file`.
std::string held_by(const std::string& file, const std::string& store_path) {
  long pid = 0;
  if (std::ifstream(file) >> pid && pid == ::getpid())
    return "this program has the store at " + store_path + " open for writing already";
  return (pid > 0 ? "process " + std::to_string(pid) : std::string("another program")) +
         " (another copy of Vesk, or a program using its store) has the store at " + store_path +
         " open for writing, and a store takes one writer at a time. Vesk writes it once that program has closed it.";
}

bool same_file(int fd, const std::string& file) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

std::expected<std::unique_ptr<WriterLock>, Error> WriterLock::take(const std::string& database,
                                                                   const std::string& store_path) {
  const std::string file = database + "-writer";
  // A holder that closes the store removes the file while it holds the lock: a lock taken on
  // the file it removed is taken again on the one at the name.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(IoError{"cannot open " + file + ": " + std::strerror(errno)});
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
      const int error = errno;
      ::close(fd);
      if (error != EAGAIN && error != EACCES)
        return std::unexpected(IoError{"cannot lock " + file + ": " + std::strerror(error)});
      return std::unexpected(
          DatabaseError{SQLITE_BUSY, "database is locked by another writer: " + held_by(file, store_path)});
    }
    if (same_file(fd, file)) {
      // Who holds it is said only to a writer refused: unwritten, the lock holds all the same.
      const std::string holder = std::to_string(::getpid()) + "\n";
      [[maybe_unused]] const bool noted = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, holder.data(), holder.size(), 0) ==
                                                                         static_cast<ssize_t>(holder.size());
      return std::unique_ptr<WriterLock>(new WriterLock(fd, file));
    }
    ::close(fd);
  }
  return std::unexpected(IoError{file + " kept being removed while Vesk locked it"});
}

WriterLock::~WriterLock() {
  // Removed while held: the next writer makes its own, and one that opened this file meanwhile
  // finds it gone once it holds its lock.
  if (same_file(fd_, file_)) ::unlink(file_.c_str());
  ::close(fd_);
}

bool WriterLock::is_beside(const std::string& database) const {
  return file_ == database + "-writer" && same_file(fd_, file_);
}

}  // namespace vesk_core::db
