#pragma once
#include <cstdint>
#include <optional>

namespace corvane {

// Speaker-count bounds the clustering stage can honour.
// Invariant: 1 ≤ minSpeakers ≤ maxSpeakers ≤ max(1, embeddings); numSpeakers, when
// present, equals both bounds.
struct SpeakerCountConstraints {
  std::optional<std::int64_t> numSpeakers;
  std::int64_t minSpeakers;
  std::int64_t maxSpeakers;

  // Turns the caller's wishes into bounds for `numEmbeddings` embeddings: an exact
  // count wins over the bounds, every bound is limited to the embeddings and raised
  // to 1, and a lower bound above the upper one is lowered to it (with a warning).
  // Never fails.
  static SpeakerCountConstraints resolve(std::int64_t numEmbeddings, std::optional<std::int64_t> numSpeakers,
                                         std::optional<std::int64_t> minSpeakers,
                                         std::optional<std::int64_t> maxSpeakers);

  bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace corvane
