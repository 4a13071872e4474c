#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "Corvane/Diarizer/DiarizerTimeline.hpp"
#include "Corvane/Diarizer/Sortformer/OfflineSortformerConfig.hpp"
#include "Corvane/Diarizer/Sortformer/OfflineSortformerModels.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

class AudioMelSpectrogram;

// Diarizes a whole recording with the offline Sortformer model: the log-mel frames
// once, long overlapping windows through the model, each window's slots mapped onto
// the result's by the permutation that best matches the frames they share, the
// windows averaged where they overlap, and a finished timeline of final predictions.
// One lock serialises the runs.
class OfflineSortformerDiarizer {
 public:
  // Without a timeline configuration, the default one for 4 slots of 0.08 s. Throws
  // SortformerError::configurationError when the configuration's speaker count is not
  // the model's.
  explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                     std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  ~OfflineSortformerDiarizer();

  const OfflineSortformerConfig& config() const { return config_; }
  bool isAvailable() const;
  void initialize(const std::filesystem::path& modelPath, platform::ml::MLComputeUnits computeUnits);
  void initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits,
                                 const ProgressHandler& progressHandler = {});
  void initialize(OfflineSortformerModels models);

  // Samples at `sourceSampleRate` (16 kHz when absent). Throws
  // SortformerError::notInitialized before anything else when no model is installed.
  std::unique_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate = std::nullopt);
  std::unique_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL);

 private:
  AppLogger logger_{"OfflineSortformerDiarizer"};
  const OfflineSortformerConfig config_;
  const DiarizerTimelineConfig timelineConfig_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  mutable std::mutex mutex_;
  std::optional<OfflineSortformerModels> models_;
};

}  // namespace corvane
