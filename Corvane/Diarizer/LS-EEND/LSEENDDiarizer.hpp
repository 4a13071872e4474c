#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Corvane/Diarizer/Diarizer.hpp"
#include "Corvane/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "Corvane/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

// The LS-EEND diarizer: audio goes through one feature provider (which holds the
// model's recurrent state), one prediction runs per chunk in stream order, and the
// probabilities go to the timeline as finalized frames. Output column s is timeline
// slot s for the whole stream: the recurrent state keeps each voice in its slot. The
// diarizer has no lock of its own: one thread at a time calls it (its timeline and
// provider lock themselves, so the timeline may be read meanwhile).
class LSEENDDiarizer final : public Diarizer {
 public:
  // Without a configuration, one slot of 0.1 s until a model is installed; a model
  // then sets the slot count and frame duration whatever the configuration says.
  explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig);
  // The variant's model from the default models root, on the CPU.
  static std::unique_ptr<LSEENDDiarizer> load(ModelNames::LSEEND::Variant variant,
                                              ModelNames::LSEEND::StepSize stepSize,
                                              std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  // Installs a model with a fresh provider and a new timeline; on failure nothing
  // changes.
  void initialize(std::shared_ptr<LSEENDModel> model);
  void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                  const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                  platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
                  const ProgressHandler& progressHandler = {});
  void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }

  bool isAvailable() const override { return model_ != nullptr; }
  std::int64_t numFramesProcessed() const override { return timeline_->numFinalizedFrames(); }
  std::optional<std::int64_t> targetSampleRate() const override;
  std::optional<double> modelFrameHz() const override;
  std::optional<std::int64_t> numSpeakers() const override;
  std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }

  // Empty samples are ignored, with or without a model.
  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
  // Every chunk completed since the last call, in one timeline update. When a
  // prediction fails, the chunks predicted before it still reach the timeline
  // (the recurrent state has moved past them) before the error is thrown.
  std::optional<DiarizerTimelineUpdate> process() override;
  std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                std::optional<double> sourceSampleRate = std::nullopt) override;
  // Drains the stream with silence, processes it and finalizes the timeline.
  std::optional<DiarizerTimelineUpdate> finalizeSession() override;

  // A whole recording from a fresh recurrent state. The audio is read and converted
  // before anything is reset, so a bad file or rate leaves the stream as it was. An
  // absent `keepingEnrolledSpeakers` keeps the speakers when the timeline has no
  // segment.
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate = std::nullopt,
                                                    std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                    bool finalizeOnCompletion = true,
                                                    const DiarizerProgressCallback& progressCallback = {}) override;
  std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                    std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                    bool finalizeOnCompletion = true,
                                                    const DiarizerProgressCallback& progressCallback = {}) override;

  // Runs a recording of one voice, names the slot it lands in (a free slot before a
  // named one) and keeps the voice in the recurrent state; the timeline is then
  // empty with the speaker registered. When no usable slot or speech is found, or an
  // error stops it, the provider, timeline and counters are put back as they were.
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                 std::optional<double> sourceSampleRate = std::nullopt,
                                                 std::optional<std::string> name = std::nullopt,
                                                 bool overwritingAssignedSpeakerName = false) override;

  void reset() override;
  void cleanup() override;

 private:
  void install(std::shared_ptr<LSEENDModel> model);
  std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const DiarizerProgressCallback& progressCallback);
  std::vector<float> normalized(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
  std::shared_ptr<DiarizerTimeline> processRecording(const std::vector<float>& samples,
                                                     std::optional<bool> keepingEnrolledSpeakers,
                                                     bool finalizeOnCompletion,
                                                     const DiarizerProgressCallback& progressCallback);

  std::shared_ptr<LSEENDModel> model_;
  std::unique_ptr<LSEENDFeatureProvider> session_;
  DiarizerTimelineConfig timelineConfig_;
  std::shared_ptr<DiarizerTimeline> timeline_;
  std::int64_t framesFedToModel_ = 0;
  bool finalized_ = false;
  AppLogger logger_{"LSEENDDiarizer"};
};

}  // namespace corvane
