#pragma once
#include <cstdint>
#include <exception>
#include <string>

namespace corvane {

// Failures of the end-to-end diarizers' timeline: prediction blocks that do not
// split into whole frames, snapshots restored into a timeline of another speaker
// count, and timeline configurations that cannot work.
class DiarizerTimelineError : public std::exception {
 public:
  enum class Kind {
    misalignedFinalizedPredictions,
    misalignedTentativePredictions,
    speakerCountMismatch,
    invalidConfiguration
  };

  static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count, std::int64_t numSpeakers);
  static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count, std::int64_t numSpeakers);
  // A snapshot of `snapshotSpeakers` slots handed to a timeline of `numSpeakers`.
  static DiarizerTimelineError speakerCountMismatch(std::int64_t snapshotSpeakers, std::int64_t numSpeakers);
  // `field` names the configuration field; `reason` says what is wrong with it.
  static DiarizerTimelineError invalidConfiguration(std::string field, std::string reason);

  Kind kind() const { return kind_; }
  // The prediction count, or the snapshot's speaker count.
  std::int64_t count() const { return count_; }
  std::int64_t numSpeakers() const { return numSpeakers_; }
  const std::string& field() const { return field_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t numSpeakers, std::string field,
                        std::string description);

  Kind kind_;
  std::int64_t count_ = 0;
  std::int64_t numSpeakers_ = 0;
  std::string field_;
  std::string description_;
};

}  // namespace corvane
