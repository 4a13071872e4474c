/*
 * Reads byte ranges of an open file through a descriptor of its own. The constructor takes the
 * size once and duplicates the caller's descriptor, and the destructor closes the duplicate. Reads
 * in between carry their own offset, so they share no file position.
 */
#include "Corvane/Shared/SampleFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvane {

DiskBackedAudioSampleSource::SampleFile::SampleFile(int fd, std::filesystem::path name) : name_(std::move(name)) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot read the size of " + name_.string());
  }
  size_ = static_cast<std::size_t>(info.st_size);
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot keep " + name_.string() + " open");
}

DiskBackedAudioSampleSource::SampleFile::~SampleFile() { ::close(fd_); }

void DiskBackedAudioSampleSource::SampleFile::read(std::byte* destination, std::size_t offset,
                                                   std::size_t count) const {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, destination + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the file ended before `count` bytes came; errno says nothing then, so
    // EIO is reported.
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "Cannot read " + name_.string());
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace corvane
