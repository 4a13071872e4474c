#include "Corvane/Shared/AudioSampleSource.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "Corvane/Shared/MappedData.hpp"

namespace corvane {
namespace {

void copyRange(const float* source, std::int64_t sampleCount, float* destination, std::int64_t offset,
               std::int64_t count) {
  if (count < 1 || sampleCount < 1) return;
  offset = std::max<std::int64_t>(offset, 0);
  if (offset >= sampleCount) return;
  const std::int64_t n = std::min(count, sampleCount - offset);
  std::memcpy(destination, source + offset, static_cast<std::size_t>(n) * sizeof(float));
}

}  // namespace

ArrayAudioSampleSource::ArrayAudioSampleSource(std::vector<float> samples)
    : samples_(std::make_shared<const std::vector<float>>(std::move(samples))) {}

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  copyRange(samples_->data(), sampleCount(), destination, offset, count);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const MappedData> mappedData,
                                                         std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)),
      fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<std::int64_t>(mappedData_->size()) / floatStride) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
  copyRange(reinterpret_cast<const float*>(mappedData_->bytes()), sampleCount_, destination, offset, count);
}

void DiskBackedAudioSampleSource::cleanup() const {
  std::error_code ignored;
  std::filesystem::remove(fileURL_, ignored);
}

}  // namespace corvane
