/*
 * Turns a caller's optional speaker counts into one consistent triple of exact count, minimum and
 * maximum. Missing wishes get defaults first, then both ends are limited to the number of
 * embeddings, and only then is their order repaired, so the later steps see usable values.
 */
#include "Corvane/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"

#include <algorithm>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {
namespace {

const AppLogger& speakerCountLogger() {
  static const AppLogger instance("SpeakerCountConstraints");
  return instance;
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
  const std::int64_t lower = numSpeakers.value_or(minSpeakers.value_or(1));
  const std::int64_t upper = numSpeakers.value_or(maxSpeakers.value_or(numEmbeddings));
  // The floor of 1 is applied last, so zero embeddings still give the bound 1.
  const auto bounded = [numEmbeddings](std::int64_t value) {
    return std::max<std::int64_t>(std::min(value, numEmbeddings), 1);
  };
  std::int64_t min = bounded(lower);
  const std::int64_t max = bounded(upper);
  if (min > max) {
    speakerCountLogger().warning("minSpeakers (" + std::to_string(min) + ") > maxSpeakers (" + std::to_string(max) +
                                 "); clamping minSpeakers to " + std::to_string(max));
    min = max;
  }
  // Equal bounds count as an exact number: a minimum of 8 without a maximum over 5 embeddings
  // gives 5, 5 and exact 5.
  const std::optional<std::int64_t> exact = min == max ? std::optional(min) : numSpeakers;
  speakerCountLogger().debug(
      "Resolved constraints: numSpeakers=" + (exact ? std::to_string(*exact) : std::string("nil")) +
      ", min=" + std::to_string(min) + ", max=" + std::to_string(max));
  return {exact, min, max};
}

}  // namespace corvane
