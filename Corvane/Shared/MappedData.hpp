#pragma once
#include <cstddef>
#include <filesystem>
#include <vector>

#include "Corvane/Shared/AudioSampleSource.hpp"

namespace corvane {

// A file's bytes, mapped read-only when the system allows it and read whole
// otherwise. Unmapped when the last holder lets go; the file itself stays.
class DiskBackedAudioSampleSource::MappedData {
 public:
  // Reads the file open on `fd` (which stays open and the caller's; the file may
  // have no name any more); `name` is for messages. Throws std::system_error when
  // it cannot be read.
  MappedData(int fd, const std::filesystem::path& name);
  ~MappedData();
  MappedData(const MappedData&) = delete;
  MappedData& operator=(const MappedData&) = delete;

  const std::byte* bytes() const {
    return mapping_ != nullptr ? static_cast<const std::byte*>(mapping_) : copy_.data();
  }
  std::size_t size() const { return size_; }

 private:
  void* mapping_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::byte> copy_;
};

}  // namespace corvane
