#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

// Turns decoder output (token ids with frames, confidences and durations) into the
// parts of a result, and removes tokens repeated across overlapping windows. The
// recognition manager exposes these with its own vocabulary, settings and logger;
// they keep no state.
struct TdtTranscript {
  struct Deduplication {
    std::vector<int> deduped;
    int removedCount = 0;
    bool operator==(const Deduplication&) const = default;
  };

  // Mean token confidence clamped to [0.1, 1.0]; 0.1 for blank text, 0.5 (with a
  // warning) when the confidences do not match the token count.
  static float calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences,
                                   const AppLogger& logger);

  // One timing per token, sorted by frame. Tokens start `TDT_EMISSION_DELAY_FRAMES`
  // (default 1) frames before their emission frame. Lists of different lengths are
  // reported with a warning: misaligned ids, frames or confidences give no timings;
  // misaligned durations are ignored rather than dropping tokens.
  static std::vector<TokenTiming> createTokenTimings(const AsrVocabulary& vocabulary, std::span<const int> tokenIds,
                                                     std::span<const int> timestamps,
                                                     std::span<const float> confidences,
                                                     std::span<const int> tokenDurations, const AppLogger& logger);

  // Drops the head of `current` that repeats the tail of `previous`: a repeated
  // punctuation token, then an exact suffix-prefix overlap or, failing that, a run
  // from the last 15 previous tokens found within the first `boundarySearchFrames`
  // positions of current (with everything before it).
  static Deduplication removeDuplicateTokenSequence(std::span<const int> previous, std::span<const int> current,
                                                    int maxOverlap,
                                                    const std::optional<std::vector<int>>& previousTimestamps,
                                                    const std::optional<std::vector<int>>& currentTimestamps,
                                                    int frameTolerance, int boundarySearchFrames,
                                                    const AppLogger& logger);

  // Pieces joined, word marks turned into spaces, spaces and tabs trimmed.
  static std::string convertTokensToText(const AsrVocabulary& vocabulary, std::span<const int> tokenIds);

  // A piece as token timings show it: every U+2581 becomes a space.
  static std::string normalizedTimingToken(std::string_view piece);

  // The emission delay in frames from the environment (read on every call).
  static int64_t emissionDelayFrames();
};

}  // namespace corvane
