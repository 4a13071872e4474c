#pragma once
#include <cstddef>
#include <filesystem>

#include "Corvane/Shared/AudioSampleSource.hpp"

namespace corvane {

// A file's bytes, read with positioned reads: what is read passes through the system's
// page cache into the caller's buffer and never stays in this process's resident
// memory (an hour of meeting is 230 MB, read through by the diarizer and the recognizer).
// Closed when the last holder lets go; the file itself stays.
class DiskBackedAudioSampleSource::SampleFile {
 public:
  // Takes a duplicate of `fd` (which stays the caller's; the file may have no name any
  // more); `name` is for messages. Throws std::system_error when it cannot be read.
  SampleFile(int fd, std::filesystem::path name);
  ~SampleFile();
  SampleFile(const SampleFile&) = delete;
  SampleFile& operator=(const SampleFile&) = delete;

  std::size_t size() const { return size_; }
  // `count` bytes from `offset` on, which lie within the file. Safe from several threads
  // at once. Throws std::system_error when the file cannot be read.
  void read(std::byte* destination, std::size_t offset, std::size_t count) const;

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
  std::filesystem::path name_;
};

}  // namespace corvane
