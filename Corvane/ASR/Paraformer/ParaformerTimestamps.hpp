#pragma once
#include <span>
#include <string>
#include <vector>

namespace corvane {

// A stretch of the recording and the text heard in it: a character or a word.
struct TimestampedSegment {
  double startTime = 0;  // seconds from the start of the audio
  double endTime = 0;
  std::string text;
  bool operator==(const TimestampedSegment&) const = default;
};

// Places decoded Paraformer tokens in time. Integrate-and-fire says how many tokens there
// are, not where: the CIF weights are spread over three steps of 20 ms each and integrated
// again to find one boundary per token, and the boundaries are then moved onto the voiced
// stretches of a 10 ms energy envelope. Pure functions.
namespace ParaformerTimestamps {

// The steps at which the running sum of `alphas` reaches `threshold` (1.0 is taken off at
// each, not the threshold).
std::vector<int> cifWoHiddenFireIndices(std::span<const float> alphas, float threshold);
// The root mean square of each whole hop of audio (hop = sampleRate × hopSec, at least 1);
// empty for audio of at most one hop.
std::vector<float> energyEnvelope(std::span<const float> audio, double sampleRate, double hopSec);
// A centred moving average of `window` values (its integer half on each side, fewer at
// the edges); the values unchanged when the window is 1 or less, or not below their count.
std::vector<float> smooth(std::span<const float> values, int window);
// The sorted value at index q × (count − 1) truncated; 0 for no values.
float percentile(std::span<const float> values, float q);

// Segments for `tokens` (the decoded pieces in order, none empty), given the CIF weights
// of the valid encoder frames and the unscaled 16 kHz samples they came from. Pieces
// ending in "@@" are joined with the next one (a leading "▁" of that one dropped), and a
// leading "▁" is removed from each segment's text.
std::vector<TimestampedSegment> align(const std::vector<std::string>& tokens, std::span<const float> alphas,
                                      std::span<const float> audio);

}  // namespace ParaformerTimestamps

}  // namespace corvane
