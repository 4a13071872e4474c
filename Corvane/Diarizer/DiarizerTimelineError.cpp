/*
 * Builds the timeline's errors by pairing a kind with a message that already carries the counts
 * involved, and turns such a pair into display text. Configuration messages get a prefix there,
 * while the other kinds hold whole sentences and pass through unchanged.
 */
#include "Corvane/Diarizer/DiarizerTimelineError.hpp"

namespace corvane {

namespace {
// `count` is in single values, not frames: 7 finalized values for 4 speakers reads "The number of
// finalized predictions (7) isn't a multiple of the speaker count (4)."
std::string misaligned(const char* which, std::int64_t count, std::int64_t numSpeakers) {
  return std::string("The number of ") + which + " predictions (" + std::to_string(count) +
         ") isn't a multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}
}  // namespace

// The switch has no default, so a compiler can warn when a new kind is not handled. The return
// after it covers a value outside the enumerators.
std::string describe(DiarizerTimelineErrorKind kind, const std::string& message) {
  switch (kind) {
    case DiarizerTimelineErrorKind::invalidConfiguration:
      return "Invalid timeline configuration: " + message;
    case DiarizerTimelineErrorKind::misalignedFinalizedPredictions:
    case DiarizerTimelineErrorKind::misalignedTentativePredictions:
    case DiarizerTimelineErrorKind::speakerCountMismatch:
      return message;
  }
  return message;
}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::int64_t count,
                                                                            std::int64_t numSpeakers) {
  return {Kind::misalignedFinalizedPredictions, misaligned("finalized", count, numSpeakers)};
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::int64_t count,
                                                                            std::int64_t numSpeakers) {
  return {Kind::misalignedTentativePredictions, misaligned("tentative", count, numSpeakers)};
}

DiarizerTimelineError DiarizerTimelineError::speakerCountMismatch(std::int64_t snapshotSpeakers,
                                                                  std::int64_t numSpeakers) {
  return {Kind::speakerCountMismatch, "The snapshot holds " + std::to_string(snapshotSpeakers) +
                                          " speaker slots but the timeline has " + std::to_string(numSpeakers) + "."};
}

}  // namespace corvane
