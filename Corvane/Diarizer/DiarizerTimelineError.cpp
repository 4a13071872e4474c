#include "Corvane/Diarizer/DiarizerTimelineError.hpp"

#include <utility>

namespace corvane {

DiarizerTimelineError::DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t numSpeakers, std::string field,
                                             std::string description)
    : kind_(kind),
      count_(count),
      numSpeakers_(numSpeakers),
      field_(std::move(field)),
      description_(std::move(description)) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::int64_t count,
                                                                            std::int64_t numSpeakers) {
  return {Kind::misalignedFinalizedPredictions,
          count,
          numSpeakers,
          {},
          "The number of finalized predictions (" + std::to_string(count) +
              ") isn't a multiple of the speaker count (" + std::to_string(numSpeakers) + ")."};
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::int64_t count,
                                                                            std::int64_t numSpeakers) {
  return {Kind::misalignedTentativePredictions,
          count,
          numSpeakers,
          {},
          "The number of tentative predictions (" + std::to_string(count) +
              ") isn't a multiple of the speaker count (" + std::to_string(numSpeakers) + ")."};
}

DiarizerTimelineError DiarizerTimelineError::speakerCountMismatch(std::int64_t snapshotSpeakers,
                                                                  std::int64_t numSpeakers) {
  return {Kind::speakerCountMismatch,
          snapshotSpeakers,
          numSpeakers,
          {},
          "The snapshot holds " + std::to_string(snapshotSpeakers) + " speaker slots but the timeline has " +
              std::to_string(numSpeakers) + "."};
}

DiarizerTimelineError DiarizerTimelineError::invalidConfiguration(std::string field, std::string reason) {
  std::string description = "Invalid timeline configuration: " + field + " " + reason + ".";
  return {Kind::invalidConfiguration, 0, 0, std::move(field), std::move(description)};
}

}  // namespace corvane
