#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Corvane/Diarizer/DiarizerChunkResult.hpp"
#include "Corvane/Diarizer/DiarizerSpeaker.hpp"
#include "Corvane/Diarizer/DiarizerTimeline.hpp"

namespace corvane {

// Called after each chunk of a whole recording with the samples processed so far,
// the total samples and the chunks processed.
using DiarizerProgressCallback =
    std::function<void(std::int64_t processedSamples, std::int64_t totalSamples, std::int64_t chunks)>;

// A streaming end-to-end diarizer that writes per-frame speaker probabilities into
// a DiarizerTimeline. Samples without a source rate are taken to be at
// targetSampleRate(); with one they are converted first.
class Diarizer {
 public:
  virtual ~Diarizer() = default;

  virtual bool isAvailable() const = 0;
  // Prediction frames produced so far for the current stream.
  virtual std::int64_t numFramesProcessed() const = 0;
  virtual std::optional<std::int64_t> targetSampleRate() const = 0;
  virtual std::optional<double> modelFrameHz() const = 0;
  virtual std::optional<std::int64_t> numSpeakers() const = 0;
  virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

  virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) = 0;
  // The update of the frames the buffered audio completed, or nothing.
  virtual std::optional<DiarizerTimelineUpdate> process() = 0;
  virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate = std::nullopt) = 0;
  // A whole recording. An absent `keepingEnrolledSpeakers` leaves the choice to the
  // diarizer; `finalizeOnCompletion` finalizes the timeline at the end.
  virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                            std::optional<double> sourceSampleRate,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const DiarizerProgressCallback& progressCallback) = 0;
  virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const DiarizerProgressCallback& progressCallback) = 0;
  // Clears the stream and the timeline for a new stream; models stay loaded.
  virtual void reset() = 0;
  // Releases the models and clears the stream; isAvailable() is false afterwards.
  virtual void cleanup() = 0;
  // Enrolls the voice heard in `samples` into a slot, optionally named; whether a
  // name the slot's speaker already has may be replaced is the last argument.
  virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                         std::optional<double> sourceSampleRate,
                                                         std::optional<std::string> name,
                                                         bool overwritingAssignedSpeakerName) = 0;
  // Processes what is left and finalizes the timeline.
  virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace corvane
