/*
 * Both sources trim a request with copiedRange and then move what is left: from shared memory with
 * memcpy, or from the open file with a read at a byte position.
 */
#include "Corvane/Shared/AudioSampleSource.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "Corvane/Shared/SampleFile.hpp"

namespace corvane {
namespace {

// The samples a copy takes under the copy rule: none, or [offset, offset + count).
struct CopiedRange {
  std::int64_t offset = 0;
  std::int64_t count = 0;
};

// With 10 samples, offset −3 and count 5 give {0, 5}: the count is not cut by the negative part.
// Offset 8 and count 5 give {8, 2}. Subtracting the offset, rather than adding the count to it,
// avoids overflow for huge counts.
CopiedRange copiedRange(std::int64_t sampleCount, std::int64_t offset, std::int64_t count) {
  if (count < 1 || sampleCount < 1) return {};
  offset = std::max<std::int64_t>(offset, 0);
  if (offset >= sampleCount) return {};
  return {offset, std::min(count, sampleCount - offset)};
}

}  // namespace

ArrayAudioSampleSource::ArrayAudioSampleSource(std::vector<float> samples)
    : samples_(std::make_shared<const std::vector<float>>(std::move(samples))) {}

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  const CopiedRange range = copiedRange(sampleCount(), offset, count);
  if (range.count > 0) {
    std::memcpy(destination, samples_->data() + range.offset, static_cast<std::size_t>(range.count) * sizeof(float));
  }
}

// The size is read through the member file_, as the parameter has been moved from, so file_ must
// stay declared before sampleCount_. Trailing bytes short of a whole float are not counted.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const SampleFile> file,
                                                         std::filesystem::path fileURL)
    : file_(std::move(file)),
      fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<std::int64_t>(file_->size()) / floatStride) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  const CopiedRange range = copiedRange(sampleCount_, offset, count);
  if (range.count > 0) {
    file_->read(reinterpret_cast<std::byte*>(destination), static_cast<std::size_t>(range.offset * floatStride),
                static_cast<std::size_t>(range.count * floatStride));
  }
}

void DiskBackedAudioSampleSource::cleanup() const {
  std::error_code ignored;
  std::filesystem::remove(fileURL_, ignored);
}

}  // namespace corvane
