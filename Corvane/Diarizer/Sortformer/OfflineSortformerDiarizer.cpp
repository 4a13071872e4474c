/*
 * Turns a recording into a speaker timeline by sliding a fixed-length model window over its mel
 * frames and blending the outputs into one matrix of frames by speakers. The first window sets the
 * speaker order; with an overlap, later windows are permuted to fit the matrix before they are
 * blended in. A model must be installed through initialize before processComplete can run.
 * Installing, querying and processing take the same mutex, so the model cannot be replaced in the
 * middle of a run.
 */
#include "Corvane/Diarizer/Sortformer/OfflineSortformerDiarizer.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerSpeakerStitcher.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/AudioMelSpectrogram.hpp"
#include "Corvane/Shared/Tensor.hpp"

namespace corvane {

namespace {
// Runs inside the constructor's initialiser list, so a bad configuration throws before the object
// exists. The speaker counts must agree because the timeline is later built from rows of exactly
// config.numSpeakers values.
DiarizerTimelineConfig checkedTimelineConfig(const OfflineSortformerConfig& config,
                                             std::optional<DiarizerTimelineConfig> timelineConfig) {
  DiarizerTimelineConfig resolved =
      timelineConfig.value_or(DiarizerTimelineConfig::default_(config.numSpeakers, config.frameDurationSeconds()));
  if (resolved.numSpeakers != config.numSpeakers)
    throw SortformerError::configurationError("timelineConfig.numSpeakers must be the model's " +
                                              std::to_string(config.numSpeakers) + " speakers");
  resolved.validate();
  return resolved;
}
}  // namespace

// The spectrogram takes its settings from SortformerConfig::default_(), not from `config`.
OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(config),
      timelineConfig_(checkedTimelineConfig(config, std::move(timelineConfig))),
      melSpectrogram_(makeSortformerMelSpectrogram(SortformerConfig::default_())) {}

// Defined here because the header only forward-declares AudioMelSpectrogram, and unique_ptr needs
// the complete type to delete it.
OfflineSortformerDiarizer::~OfflineSortformerDiarizer() = default;

bool OfflineSortformerDiarizer::isAvailable() const {
  std::lock_guard lock(mutex_);
  return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           platform::ml::MLComputeUnits computeUnits) {
  // Loading finishes before the other overload takes the lock, so a slow load does not hold up a
  // run in progress.
  initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits,
                                                          const ProgressHandler& progressHandler) {
  initialize(OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler));
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
  std::lock_guard lock(mutex_);
  models_ = std::move(models);
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
  std::lock_guard lock(mutex_);
  if (!models_) throw SortformerError::notInitialized();
  std::vector<float> audio(samples.begin(), samples.end());
  const auto rate = static_cast<double>(config_.sampleRate);
  if (sourceSampleRate && *sourceSampleRate != rate)
    audio = AudioConverter(rate).resample(std::move(audio), *sourceSampleRate);
  // Tested after resampling, so it also covers a conversion that yields nothing.
  if (audio.empty()) return std::make_unique<DiarizerTimeline>(timelineConfig_);
  const auto mel = melSpectrogram_->computeFlatTransposed(audio, 0);
  const std::int64_t melFrames = mel.melLength;
  if (melFrames < 1) return std::make_unique<DiarizerTimeline>(timelineConfig_);

  constexpr std::int64_t window = OfflineSortformerConfig::windowOutputFrames;
  constexpr std::int64_t sub = OfflineSortformerConfig::subsamplingFactor;
  constexpr std::int64_t n = OfflineSortformerConfig::numSpeakers;
  constexpr std::int64_t mels = OfflineSortformerConfig::melFeatures;
  constexpr std::int64_t windowMel = OfflineSortformerConfig::windowMelFrames();
  // Capping the overlap at 383 keeps the hop at 1 or more, without which the loop would not
  // advance. The default of 100 gives a hop of 284 output frames, or 2272 mel frames.
  const std::int64_t overlap = std::max<std::int64_t>(0, std::min(config_.overlapOutputFrames, window - 1));
  const std::int64_t hop = window - overlap;
  // Rounds up so that a partial group of mel frames still gets a row: 3073 mel frames make 385.
  const std::int64_t frames = (melFrames + sub - 1) / sub;
  Matrix<float> result({static_cast<std::size_t>(frames), static_cast<std::size_t>(n)});
  std::vector<bool> written(static_cast<std::size_t>(frames), false);

  std::int64_t windows = 0;
  // For 5000 mel frames there are 625 rows. The first window fills rows 0 to 383; the second
  // starts at mel frame 2272, holds 2728 valid frames and covers 341 rows from row 284, ending
  // exactly at 625.
  for (std::int64_t start = 0;;) {
    const std::int64_t remaining = melFrames - start;
    const std::int64_t valid = std::min(remaining, windowMel);
    const std::vector<float> output = models_->run(
        std::span(mel.mel).subspan(static_cast<std::size_t>(start * mels), static_cast<std::size_t>(valid * mels)),
        valid);
    // The output's length is the model's own, so it also bounds the rows read.
    const std::int64_t covered =
        std::min({(valid + sub - 1) / sub, window, static_cast<std::int64_t>(output.size()) / n});
    const std::int64_t first = start / sub;
    std::vector<std::int64_t> slots(n);
    // The identity order stands for the first window and whenever nothing is shared.
    for (std::int64_t k = 0; k < n; ++k) slots[static_cast<std::size_t>(k)] = k;
    if (windows > 0 && overlap >= 1) {
      // The slots of this window that best match the result over the shared frames.
      const std::int64_t shared = std::min({frames - first, covered, overlap});
      if (shared >= 1) {
        const std::span<const float> global(result.data() + first * n, static_cast<std::size_t>(shared * n));
        slots = SortformerSpeakerStitcher::alignment(
            global, std::span(output).first(static_cast<std::size_t>(shared * n)), shared, n);
      }
    }
    for (std::int64_t i = 0; i < covered && first + i < frames; ++i) {
      const auto g = static_cast<std::size_t>(first + i);
      for (std::int64_t k = 0; k < n; ++k) {
        // slots[k] is the result column that receives this window's speaker k.
        float& value = result(g, static_cast<std::size_t>(slots[static_cast<std::size_t>(k)]));
        const float incoming = output[static_cast<std::size_t>(i * n + k)];
        // Scores of 0.8 and 0.4 blend to 0.6. With an overlap above half a window a row can be met
        // three times, and the latest window then weighs one half.
        value = written[g] ? (value + incoming) * 0.5f : incoming;
      }
      written[g] = true;
    }
    ++windows;
    if (remaining < windowMel) break;
    start += hop * sub;
    // Without overlap, exactly 3072 mel frames fill the first window and the loop ends here.
    if (start >= melFrames) break;
  }
  logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(frames) + " frames");
  return DiarizerTimeline::fromAllPredictions({result.values().begin(), result.values().end()}, timelineConfig_, true);
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(
    const std::filesystem::path& audioFileURL) {
  // Decoding happens before the lock is taken; the call below locks the mutex itself, and
  // std::mutex is not recursive.
  const std::vector<float> audio =
      AudioConverter(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFileURL);
  return processComplete(audio, std::nullopt);
}

}  // namespace corvane
