#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/VAD/FsmnVadModels.hpp"

namespace corvane {

// A speech segment of the FSMN detector, in milliseconds.
struct FsmnVadSegment {
  int64_t startMs;
  int64_t endMs;
  bool operator==(const FsmnVadSegment&) const = default;
};

// The offline FSMN detector: scores 10 ms frames of a whole recording for silence, in
// pieces of at most 30.52 s stitched on a 2-frame overlap, and turns them into speech
// segments with a 20-frame vote, back-dated starts, an 80-frame end run and a cut at
// 60 s. Calls are serialised; each detection starts afresh.
class FsmnVadManager {
 public:
  explicit FsmnVadManager(FsmnVadModels models);
  FsmnVadManager(const FsmnVadManager&) = delete;
  FsmnVadManager& operator=(const FsmnVadManager&) = delete;

  // Downloads the models when missing and loads them.
  static std::unique_ptr<FsmnVadManager> load(const ProgressHandler& progressHandler = {});

  // The file converted to 16 kHz mono first; conversion errors pass through.
  std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);
  // 16 kHz mono samples. Throws ASRError::processingFailed when a model's output is
  // missing or out of shape; the model runtime's errors pass through. No partial result.
  std::vector<FsmnVadSegment> detect(std::span<const float> audio);

  static constexpr int64_t pieceSamples = 488'320;
  static constexpr int64_t frameSamples = 160;
  static constexpr int64_t overlapFrames = 2;
  static constexpr int64_t featureSize = 400;

 private:
  std::vector<float> silenceProbabilities(std::span<const float> audio) const;
  std::vector<float> chunkSilence(std::span<const float> piece) const;
  static std::vector<FsmnVadSegment> decide(std::span<const float> silence);

  std::mutex mutex_;
  const FsmnVadModels models_;
};

}  // namespace corvane
