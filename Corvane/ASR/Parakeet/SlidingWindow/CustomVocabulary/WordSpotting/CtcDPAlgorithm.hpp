#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/CtcFrames.hpp"

// The dynamic programming that scores a keyword (CTC token ids, -1 a wildcard for any
// stretch of audio) against frame log-probabilities. The keyword may start at any
// frame at no cost and end at any later one; the tables give, for every end row, the
// best path score, where that path read its first token and where it last emitted.
namespace corvane::CtcDPAlgorithm {

// The most negative finite float: an unreachable cell.
inline constexpr float sentinel = -3.4028235e38f;

// (T + 1) rows × (N + 1) columns each; column j means the first j tokens were read,
// row k holds the state after the first k frames.
struct DPTables {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::vector<float> dp;                // best path score; column 0 is 0
  std::vector<std::int64_t> backtrack;  // frame of the path's first token (inclusive)
  std::vector<std::int64_t> lastMatch;  // last emitting frame + 1 (exclusive end)

  float score(std::int64_t row, std::int64_t column) const { return dp[index(row, column)]; }
  std::int64_t startFrame(std::int64_t row, std::int64_t column) const { return backtrack[index(row, column)]; }
  std::int64_t endFrame(std::int64_t row, std::int64_t column) const { return lastMatch[index(row, column)]; }

 private:
  std::size_t index(std::int64_t row, std::int64_t column) const {
    return static_cast<std::size_t>(row * columns + column);
  }
};

struct Detection {
  float score;
  std::int64_t startFrame;
  std::int64_t endFrame;
  bool operator==(const Detection&) const = default;
};

// The number of ids different from the wildcard.
std::int64_t nonWildcardCount(std::span<const int> keywordTokens);

// A token id outside a frame is unreachable; a blank id outside a frame costs nothing.
DPTables fillDPTable(std::span<const std::vector<float>> logProbs, std::span<const int> keywordTokens, int blankId);

// Sorted by start frame (stably); a record that overlaps or touches the one before
// merges into it: the better score with its start frame (the earlier record's on ties),
// and the larger end frame.
std::vector<Detection> mergeOverlapping(std::vector<Detection> records);

// Every end row whose normalized score (score ÷ non-wildcard tokens) is a local peak
// at or above `minScore`; with `mergeOverlap`, overlapping or touching detections
// merge into the better one's score and start with the larger end.
std::vector<Detection> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                           std::span<const int> keywordTokens, float minScore, bool mergeOverlap,
                                           int blankId);

}  // namespace corvane::CtcDPAlgorithm
