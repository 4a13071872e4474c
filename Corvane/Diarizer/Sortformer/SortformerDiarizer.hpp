#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/Diarizer/Diarizer.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerModels.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

class AudioMelSpectrogram;

// The streaming Sortformer diarizer. Audio arrives in pieces of any length and
// becomes log-mel frames as soon as their window is complete; a chunk runs as soon
// as its look-ahead is there, with the speaker cache and FIFO of the chunks before
// it. A chunk's core probabilities are final, its look-ahead's are tentative until
// the next chunk. Whole recordings and speaker enrollment reuse the same model and
// state. Every public call holds the diarizer's lock, model runs included; the
// timeline's lock is taken inside it.
class SortformerDiarizer final : public Diarizer {
 public:
  // Throws SortformerError::configurationError for a configuration that fails
  // validate(), DiarizerTimelineError for a timeline configuration that does. The
  // timeline gets the model's speaker count whatever `timelineConfig` says.
  explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::default_(),
                              DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault());
  ~SortformerDiarizer() override;

  // Loads (compiling the model source) and installs the models; a load failure
  // leaves the diarizer as it was.
  void initialize(const std::filesystem::path& mainModelPath,
                  std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
  void initialize(SortformerModels models);

  const SortformerConfig& config() const { return config_; }
  SortformerStreamingState state() const;

  bool isAvailable() const override;
  std::int64_t numFramesProcessed() const override;
  std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate; }
  std::optional<double> modelFrameHz() const override;
  std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers; }
  std::shared_ptr<DiarizerTimeline> timeline() const override;

  // Audio after finalizeSession() is dropped (one warning) until reset().
  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
  // Runs every ready chunk. When a chunk fails, the chunks before it in the same call
  // still reach the timeline before the error is thrown, and the failed chunk stays
  // pending.
  std::optional<DiarizerTimelineUpdate> process() override;
  std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                std::optional<double> sourceSampleRate = std::nullopt) override;
  // Runs the rest of the stream, the frames after the last look-ahead included, and
  // finalizes the timeline.
  std::optional<DiarizerTimelineUpdate> finalizeSession() override;

  // Whole recordings: chunk after chunk through the same model and state, then the
  // timeline rebuilt from the probabilities. An absent `keepingEnrolledSpeakers`
  // keeps the enrolled voices and speakers when nothing was streamed since the last
  // reset or enrollment.
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate = std::nullopt,
                                                    std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                    bool finalizeOnCompletion = true,
                                                    const DiarizerProgressCallback& progressCallback = {}) override;
  std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                    std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                    bool finalizeOnCompletion = true,
                                                    const DiarizerProgressCallback& progressCallback = {}) override;

  // Runs a recording of one voice through the stream, names the slot the model gave
  // it and keeps the voice in the speaker cache for what follows. The timeline is
  // reset (keeping its speakers) only when this succeeds; when it does not (no
  // speech, a named slot that may not be renamed, an error), the diarizer is left as
  // it was.
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                 std::optional<double> sourceSampleRate = std::nullopt,
                                                 std::optional<std::string> name = std::nullopt,
                                                 bool overwritingAssignedSpeakerName = false) override;

  void reset() override;
  void cleanup() override;

 private:
  // The chunks one call has run, in order.
  struct ChunkRun {
    std::vector<float> finalized;
    std::int64_t finalizedFrames = 0;
    std::vector<float> tentative;
    std::int64_t chunks = 0;
  };
  // Everything of the audio stream a failed enrollment puts back.
  struct Stream {
    std::vector<float> audioBuffer;
    std::vector<float> featureBuffer;
    std::int64_t startFeat = 0;
    float lastAudioSample = 0;
    std::int64_t melFramesEmitted = 0;
    bool melInputExhausted = false;
    bool warnedDroppedAudio = false;
    std::int64_t realSamplesReceived = 0;
    std::int64_t diarizerChunkIndex = 0;
    std::int64_t numFramesProcessed = 0;
    bool finalized = false;
  };

  std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
  void checkConfigMatch(const SortformerModels& models) const;
  void install(SortformerModels models);
  void resetMelStreamLocked();
  void resetBuffersLocked(bool keepingSpeakers);
  bool intakeLocked(std::span<const float> samples);
  void preprocessAudioToFeaturesLocked();
  void emitMelFramesLocked(std::int64_t count);
  void padAndEmitRemainingMelLocked();
  // Runs every chunk whose look-ahead is complete (with `tail`, then one more with
  // the frames left), adding each to `run` as it completes.
  void runChunksLocked(ChunkRun& run, bool tail);
  DiarizerTimelineUpdate deliverLocked(ChunkRun& run);
  std::optional<DiarizerTimelineUpdate> processLocked();
  std::shared_ptr<DiarizerSpeaker> enrollSpeakerLocked(const std::vector<float>& samples,
                                                       const std::optional<std::string>& name, bool overwrite);

  mutable std::mutex mutex_;
  const SortformerConfig config_;
  AppLogger logger_{"SortformerDiarizerPipeline"};
  const SortformerStateUpdater stateUpdater_;
  std::shared_ptr<DiarizerTimeline> timeline_;
  SortformerStreamingState state_;
  std::optional<SortformerModels> models_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  Stream stream_;
};

}  // namespace corvane
