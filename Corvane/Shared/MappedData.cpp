/*
 * Gives read access to a whole open file, by a private read-only mapping or, when mapping fails,
 * by a copy in memory. The descriptor is not closed here.
 */
#include "Corvane/Shared/MappedData.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvane {

DiskBackedAudioSampleSource::MappedData::MappedData(int fd, const std::filesystem::path& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot read the size of " + name.string());
  }
  size_ = static_cast<std::size_t>(info.st_size);
  // mmap rejects a length of zero, so an empty file gets neither mapping nor copy.
  if (size_ > 0) {
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping != MAP_FAILED) {
      mapping_ = mapping;
    } else {
      copy_.resize(size_);
      std::size_t done = 0;
      while (done < size_) {
        // pread may return fewer bytes than asked, so reading resumes at `done`. Zero bytes before
        // `size_` means the file ended early and is reported as EIO.
        const ssize_t n = ::pread(fd, copy_.data() + done, size_ - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
          throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "Cannot read " + name.string());
        done += static_cast<std::size_t>(n);
      }
    }
  }
}

DiskBackedAudioSampleSource::MappedData::~MappedData() {
  if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

}  // namespace corvane
