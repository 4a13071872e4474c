/*
 * Compares voice embeddings and works out what a new segment means for a speaker: whether it
 * belongs, whether a speaker may be created, and what its embedding, history and duration become.
 * The functions work on values passed in and return new ones, so storing a result is the caller's
 * task. The distance from findClosestSpeaker is the kind of input shouldAssignSpeaker judges, and
 * updateSpeakerWithSegment then chains the history and blending steps. Unusable input yields an
 * infinite distance, an empty optional or a failure with its reason rather than an exception. The
 * one shared object is the logger.
 */
#include "Corvane/Diarizer/Clustering/SpeakerUtilities.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Corvane/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane::SpeakerUtilities {
namespace {

// Stands for "not comparable": it loses every less-than test, so such a candidate cannot become
// the closest.
constexpr float infinity = std::numeric_limits<float>::infinity();
// Embeddings that the functions here check on their own need this magnitude.
constexpr float minimumMagnitude = 0.1f;
// Has the same value as Speaker::rawEmbeddingCapacity; changing one alone would make the history
// length depend on which path updated the speaker.
constexpr std::size_t segmentHistoryCapacity = 50;

// The field order matters, because cosineDistance unpacks the sums by position.
struct DotAndSquares {
  float dot = 0, squaresA = 0, squaresB = 0;
};

// The three sums of a cosine in one pass, eight independent lanes wide; the lanes,
// then the tail, are added in a fixed order, so the result does not depend on the build.
DotAndSquares dotAndSquares(const float* a, const float* b, std::size_t count) {
  constexpr std::size_t lanes = 8;
  float dot[lanes] = {}, squaresA[lanes] = {}, squaresB[lanes] = {};
  std::size_t i = 0;
  // Stops before a partial block and leaves i at the first value not yet summed. For 256 values
  // that is 32 rounds and no tail; for 20 it is two rounds, and the tail loop adds the last four.
  for (; i + lanes <= count; i += lanes) {
    for (std::size_t k = 0; k < lanes; ++k) {
      dot[k] += a[i + k] * b[i + k];
      squaresA[k] += a[i + k] * a[i + k];
      squaresB[k] += b[i + k] * b[i + k];
    }
  }
  DotAndSquares sums;
  for (std::size_t k = 0; k < lanes; ++k) {
    sums.dot += dot[k];
    sums.squaresA += squaresA[k];
    sums.squaresB += squaresB[k];
  }
  for (; i < count; ++i) {
    sums.dot += a[i] * b[i];
    sums.squaresA += a[i] * a[i];
    sums.squaresB += b[i] * b[i];
  }
  return sums;
}

const AppLogger& logger() {
  // Built on first use, which C++ guarantees to happen once even with concurrent callers, and
  // which avoids depending on the order of static initialisation.
  static const AppLogger instance("SpeakerUtilities");
  return instance;
}

}  // namespace

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding, SpeakerDate createdAt, SpeakerDate updatedAt)
    : id(std::move(id)),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {
  // Reads the member, not the parameter, whose text has been moved out. Id "3" without a name
  // becomes "Speaker 3".
  this->name = name ? std::move(*name) : "Speaker " + this->id;
}

// For usable vectors the result runs from 0 for the same direction, through 1 for a right angle
// such as (1, 0) and (0, 1), to 2 for opposite directions. Vector length does not matter beyond
// being above zero.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) {
    logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) + ", b.count=" + std::to_string(b.size()));
    return infinity;
  }
  const auto [dot, squaresA, squaresB] = dotAndSquares(a.data(), b.data(), a.size());
  // Written as "not greater" so that a NaN sum also ends here instead of spreading into the
  // distance.
  if (!(squaresA > 0) || !(squaresB > 0)) {
    logger().warning("Zero magnitude embedding detected");
    return infinity;
  }
  // Stored embeddings are unit vectors: their dot product is already the cosine.
  const bool unitLength = std::abs(squaresA - 1) <= 0.001f && std::abs(squaresB - 1) <= 0.001f;
  // Within the tolerance the product of the lengths lies between about 0.999 and 1.001, so
  // skipping the division shifts the cosine by roughly 0.1% at most. Two separate roots avoid the
  // overflow or underflow that multiplying the squares first could cause.
  float similarity = unitLength ? dot : dot / (std::sqrt(squaresA) * std::sqrt(squaresB));
  // Rounding can push the cosine slightly past either end; without these limits, identical vectors
  // could get a negative distance.
  if (similarity <= -1) return 2;
  if (similarity > 1) similarity = 1;
  return 1 - similarity;
}

bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
  if (embedding.empty()) {
    logger().error("Empty embedding");
    return false;
  }
  const float magnitude = std::sqrt(platform::dsp::sumOfSquares(embedding.data(), embedding.size()));
  // The minimum itself is refused. A NaN magnitude fails here too, while an infinite one passes
  // and is caught by the element check below.
  if (!(minMagnitude < magnitude)) {
    logger().warning("Low magnitude embedding: " + StringUtils::shortestDecimal(magnitude));
    return false;
  }
  if (!std::all_of(embedding.begin(), embedding.end(), [](float value) { return std::isfinite(value); })) {
    logger().error("Embedding contains NaN or Inf");
    return false;
  }
  return true;
}

// Works in tiers, closest first. Suppose the limits are 0.7 for assignment and 0.5 for update,
// with minimums of 1 s per segment and 2 s per speaker: distance 0.6 over 3 s is assigned without
// an update, and distance 0.4 over 3 s with one. The confidence is 1 − distance, so it turns
// negative beyond a distance of 1.
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
  const float confidence = 1 - distance;
  // Such a close match is assigned however short the segment is; the duration decides only whether
  // the embedding is updated.
  if (distance < 0.2f) {
    return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
  }
  if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
    const bool update = duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
    return {true, update, confidence, "Sufficient confidence and duration"};
  }
  // When both distance and duration fall short, the distance is the reason given.
  return {false, false, confidence,
          distance >= config.maxDistanceForAssignment ? "Distance too far" : "Duration too short"};
}

ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates) {
  ClosestSpeaker closest{std::nullopt, infinity};
  for (const Speaker& candidate : candidates) {
    const float distance = cosineDistance(embedding, candidate.currentEmbedding);
    // The strict comparison keeps the earlier candidate on a tie. With no comparable candidate the
    // result stays empty at infinite distance.
    if (distance < closest.distance) closest = {candidate, distance};
  }
  return closest;
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config) {
  // Phrased as a negated "at most" so that a NaN duration is refused. It comes first, so a short
  // duration is the reported reason even when the embedding is bad too.
  if (!(config.minSpeakerDuration <= duration)) {
    return SpeakerCreationFailure{"Duration " + StringUtils::shortestDecimal(duration) + " < minimum " +
                                  StringUtils::shortestDecimal(config.minSpeakerDuration)};
  }
  if (!validateEmbedding(embedding, minimumMagnitude)) {
    return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
  }
  const SpeakerDate now = std::chrono::system_clock::now();
  return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config) {
  SpeakerCreationResult result = validateSpeakerCreation(id, name, duration, embedding, config);
  if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
    logger().error("Failed to create speaker: " + failure->reason);
    return std::nullopt;
  }
  const auto& params = std::get<SpeakerCreationParams>(result);
  // The name is already filled in here, so an unnamed speaker is called "Speaker " plus its id,
  // not the bare id that the Speaker constructor would choose. Embedding and duration swap places
  // compared with the parameters above.
  return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt);
}

// Alpha is the weight of the current embedding. With alpha 0.9, current (1, 0) and new (0, 1)
// blend to (0.9, 0.1), which normalises to about (0.994, 0.110).
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                  const std::vector<float>& newEmbedding, float alpha) {
  if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding, minimumMagnitude)) {
    logger().error("Invalid embeddings for update");
    return std::nullopt;
  }
  // Both sides are brought to unit length first, so that alpha alone sets their shares and a loud
  // vector does not outweigh the other.
  const std::vector<float> old = VDSPOperations::l2Normalize(current);
  std::vector<float> blended = VDSPOperations::l2Normalize(newEmbedding);
  platform::dsp::scale(blended.data(), 1 - alpha, blended.data(), blended.size());
  platform::dsp::multiplyAdd(old.data(), alpha, blended.data(), blended.data(), blended.size());
  return VDSPOperations::l2Normalize(blended);
}

std::optional<RawEmbeddingAddition> addRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId,
                                                    const std::vector<float>& embedding, SpeakerDate timestamp,
                                                    std::size_t maxCapacity) {
  if (!validateEmbedding(embedding, minimumMagnitude)) {
    logger().warning("Invalid embedding for segment " + segmentId);
    return std::nullopt;
  }
  RawEmbedding entry(segmentId, embedding, timestamp);  // stored normalised
  // The empty test guards a capacity of zero, where there would be nothing to erase; the list then
  // still receives the new entry.
  if (list.size() >= maxCapacity && !list.empty()) list.erase(list.begin());
  // Counted after the eviction and before the append: one remaining entry gives false, two give
  // true. The mean itself is left to the caller.
  const bool shouldRecalculate = list.size() > 1;
  list.push_back(std::move(entry));
  return RawEmbeddingAddition{std::move(list), shouldRecalculate};
}

RawEmbeddingRemoval removeRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId) {
  const auto found =
      std::find_if(list.begin(), list.end(), [&](const RawEmbedding& entry) { return entry.segmentId() == segmentId; });
  if (found == list.end()) return {std::move(list), std::nullopt, false};
  RawEmbedding removed = std::move(*found);
  list.erase(found);
  // Read after the erase and before the list is moved into the result. Removing the sole entry
  // gives false, as nothing is left to average.
  const bool shouldRecalculate = !list.empty();
  return {std::move(list), std::move(removed), shouldRecalculate};
}

// Blends the segment into the main embedding as passed, not into a fresh history mean as
// Speaker::updateMainEmbedding does. If the two lengths differ, the returned embedding is empty
// although the history and duration still advance: 10 s plus a 2.5 s segment gives 12.5 s.
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            std::vector<RawEmbedding> currentRawEmbeddings,
                                                            float currentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            float segmentDuration, const std::string& segmentId,
                                                            float alpha, float minSegmentDuration) {
  if (!(minSegmentDuration <= segmentDuration)) return std::nullopt;
  if (!validateEmbedding(segmentEmbedding, minimumMagnitude)) return std::nullopt;
  const std::vector<float> normalized = VDSPOperations::l2Normalize(segmentEmbedding);
  auto addition = addRawEmbedding(std::move(currentRawEmbeddings), segmentId, normalized,
                                  std::chrono::system_clock::now(), segmentHistoryCapacity);
  if (!addition) return std::nullopt;
  return SpeakerUpdateResult{updateEmbedding(currentMainEmbedding, normalized, alpha), std::move(addition->updated),
                             currentDuration + segmentDuration, addition->shouldRecalculate};
}

MergedSpeakers mergeSpeakers(std::vector<RawEmbedding> speaker1Raw, float speaker1Duration,
                             const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                             std::size_t maxCapacity) {
  std::vector<RawEmbedding> merged = mergeRawEmbeddings(std::move(speaker1Raw), speaker2Raw, maxCapacity);
  // Computed before the move below, because the lambda reads the merged list by reference. Entries
  // dropped for capacity have no part in the mean, yet both durations count in full.
  auto mean =
      normalizedMean(merged.size(), [&](std::size_t i) -> const std::vector<float>& { return merged[i].embedding(); });
  return {std::move(merged), speaker1Duration + speaker2Duration, std::move(mean)};
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
  // Inputs are not normalised first, so longer vectors weigh more: (2, 0) and (0, 1) average to
  // (1, 0.5), which normalises to about (0.894, 0.447).
  return normalizedMean(embeddings.size(), [&](std::size_t i) -> const std::vector<float>& { return embeddings[i]; });
}

}  // namespace corvane::SpeakerUtilities
