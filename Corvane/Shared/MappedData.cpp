#include "Corvane/Shared/MappedData.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvane {

DiskBackedAudioSampleSource::MappedData::MappedData(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "Cannot read the size of " + path.string());
  }
  size_ = static_cast<std::size_t>(info.st_size);
  if (size_ > 0) {
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping != MAP_FAILED) {
      mapping_ = mapping;
    } else {
      copy_.resize(size_);
      std::size_t done = 0;
      while (done < size_) {
        const ssize_t n = ::pread(fd, copy_.data() + done, size_ - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          const int error = n < 0 ? errno : EIO;
          ::close(fd);
          throw std::system_error(error, std::generic_category(), "Cannot read " + path.string());
        }
        done += static_cast<std::size_t>(n);
      }
    }
  }
  ::close(fd);
}

DiskBackedAudioSampleSource::MappedData::~MappedData() {
  if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

}  // namespace corvane
