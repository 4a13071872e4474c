#pragma once
#include <filesystem>

namespace platform::system {

// An exclusive flock on `file` (made when missing) for the life of the object: between
// processes, a second one waits until the first lets go. The lock goes with the
// descriptor, so also with a process that dies holding it. Throws std::system_error
// ("Cannot open …", "Cannot lock …").
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace platform::system
