#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace corvane {

// Read-only access to mono 32-bit float samples, in memory or on disk.
//
// Copy rule of every source: nothing is copied when `count` < 1 or the source is
// empty; a negative `offset` counts as 0; from there min(`count`,
// `sampleCount()` − offset) samples go to destination[0...]; the rest of the
// destination keeps what it held. Sources may be read from several threads.
class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  virtual std::int64_t sampleCount() const = 0;
  // Declared able to throw so that sources may fail: the array source never does, the
  // disk-backed one only on a failing read of its file (std::system_error).
  virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

// Over samples already in memory; copies of the source share them.
class ArrayAudioSampleSource : public AudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::vector<float> samples);

  const std::vector<float>& samples() const { return *samples_; }
  std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_->size()); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

 private:
  std::shared_ptr<const std::vector<float>> samples_;
};

// Over a raw file of native-endian 32-bit floats, read where a copy asks (the samples
// stay in the system's page cache, not in this process). Only `AudioSourceFactory`
// makes one, and the file has no name by then (`fileURL` is the name it had): copies
// share the open file, and dropping the last one closes it.
class DiskBackedAudioSampleSource : public AudioSampleSource {
 public:
  static constexpr std::int64_t floatStride = 4;

  // The open file.
  class SampleFile;

  const std::filesystem::path& fileURL() const { return fileURL_; }
  std::int64_t sampleCount() const override { return sampleCount_; }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

  // Deletes the file where the factory could not unlink it; failures (already gone)
  // are ignored. Read nothing afterwards.
  void cleanup() const;

 private:
  friend class AudioSourceFactory;
  DiskBackedAudioSampleSource(std::shared_ptr<const SampleFile> file, std::filesystem::path fileURL);

  std::shared_ptr<const SampleFile> file_;
  std::filesystem::path fileURL_;
  std::int64_t sampleCount_;
};

}  // namespace corvane
