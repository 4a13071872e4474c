#pragma once
// Stateless operations on speaker embeddings and speaker records: the cosine distance
// every speaker comparison uses, embedding checks, an assignment decision, speaker
// creation after validation, and list forms of the history arithmetic of Speaker.
// Nothing here throws; a refusal is a neutral result and one line on the
// "SpeakerUtilities" logger.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Corvane/Diarizer/Clustering/SpeakerTypes.hpp"

namespace corvane::SpeakerUtilities {

struct AssignmentConfig {
  float maxDistanceForAssignment;  // below it an embedding may be assigned
  float maxDistanceForUpdate;      // at or below it an assignment also updates
  float minSpeakerDuration;        // seconds to update a speaker, and to create one
  float minSegmentDuration;        // seconds a segment needs for an ordinary assignment

  static AssignmentConfig macOS() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
  static AssignmentConfig iOS() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
  // The desktop values, on every platform.
  static AssignmentConfig current() { return macOS(); }
};

struct AssignmentDecision {
  bool shouldAssign;
  bool shouldUpdate;
  float confidence;  // 1 − distance
  std::string reason;
};

struct SpeakerCreationParams {
  // No name: "Speaker <id>".
  SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                        SpeakerDate createdAt, SpeakerDate updatedAt);
  std::string id;
  std::string name;
  float duration;
  std::vector<float> embedding;
  SpeakerDate createdAt;
  SpeakerDate updatedAt;
};

struct SpeakerCreationFailure {
  std::string reason;
};
using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
  std::optional<std::vector<float>> updatedMainEmbedding;
  std::vector<RawEmbedding> updatedRawEmbeddings;
  float updatedDuration;
  bool shouldRecalculate;
};

struct ClosestSpeaker {
  std::optional<Speaker> speaker;
  float distance;
};

struct RawEmbeddingAddition {
  std::vector<RawEmbedding> updated;
  bool shouldRecalculate;
};

struct RawEmbeddingRemoval {
  std::vector<RawEmbedding> updated;
  std::optional<RawEmbedding> removed;
  bool shouldRecalculate;
};

struct MergedSpeakers {
  std::vector<RawEmbedding> mergedRaw;
  float mergedDuration;
  std::optional<std::vector<float>> newMainEmbedding;
};

// 0 for the same direction, 2 for opposite ones; +infinity (and a log line) for
// arrays that are empty, of different lengths or of zero magnitude. Unit vectors
// (within 0.001 in their sums of squares) are compared by their dot product alone.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);

// Not empty, a magnitude strictly above minMagnitude, and every value finite.
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude);

AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);

// The strictly closest candidate by cosine distance; ties keep the earlier one.
ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates);

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config);
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config);

// alpha × current + (1 − alpha) × new, both normalised, normalised again.
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                  const std::vector<float>& newEmbedding, float alpha);

// maxCapacity must be at least 1; a full list loses its first entry.
std::optional<RawEmbeddingAddition> addRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId,
                                                    const std::vector<float>& embedding, SpeakerDate timestamp,
                                                    std::size_t maxCapacity);
RawEmbeddingRemoval removeRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId);

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            std::vector<RawEmbedding> currentRawEmbeddings,
                                                            float currentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            float segmentDuration, const std::string& segmentId,
                                                            float alpha, float minSegmentDuration);

MergedSpeakers mergeSpeakers(std::vector<RawEmbedding> speaker1Raw, float speaker1Duration,
                             const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                             std::size_t maxCapacity);

// The normalised mean of the arrays as long as the first; nothing for an empty list
// or an empty first array.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

}  // namespace corvane::SpeakerUtilities
