#pragma once
#include <cstdint>
#include <string>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class DiarizerTimelineErrorKind {
  misalignedFinalizedPredictions,
  misalignedTentativePredictions,
  speakerCountMismatch,
  invalidConfiguration,
};
std::string describe(DiarizerTimelineErrorKind kind, const std::string& message);

// Failures of the end-to-end diarizers' timeline: prediction blocks that do not
// split into whole frames, snapshots restored into a timeline of another speaker
// count, and timeline configurations that cannot work.
class DiarizerTimelineError : public FamilyError<DiarizerTimelineErrorKind> {
  using FamilyError::FamilyError;

 public:
  static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count, std::int64_t numSpeakers);
  static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count, std::int64_t numSpeakers);
  // A snapshot of `snapshotSpeakers` slots handed to a timeline of `numSpeakers`.
  static DiarizerTimelineError speakerCountMismatch(std::int64_t snapshotSpeakers, std::int64_t numSpeakers);
  // `message` starts with the field's name.
  static DiarizerTimelineError invalidConfiguration(std::string message) {
    return {Kind::invalidConfiguration, std::move(message)};
  }
};

}  // namespace corvane
