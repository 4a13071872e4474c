/*
 * Assigns start and end times to text pieces from the frame weights and the loudness of the audio.
 * `align` accumulates the weights into boundaries, one more than there are pieces, and then looks
 * for a voiced stretch near each boundary. Each entry's end is the earliest point at which the
 * next search may begin, so pieces must be placed in order. Finally `joinPieces` merges pieces
 * that belong to one word. Times count from the start of the audio passed in.
 */
#include "Corvane/ASR/Paraformer/ParaformerTimestamps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "Corvane/ASR/Paraformer/ParaformerConfig.hpp"

namespace corvane::ParaformerTimestamps {
namespace {

// Tied to `stepSeconds`: a 60 ms frame repeated three times gives steps of 20 ms, so the two must
// change together.
constexpr int repeatsPerWeight = 3;
// Slightly under 1, so a sum that float rounding leaves just short of a whole token still fires.
constexpr float boundaryThreshold = 0.9999f;
constexpr float leastWeightSum = 0.000001f;
constexpr double stepSeconds = 0.02;
constexpr double envelopeHopSeconds = 0.01;
constexpr int smoothingWindow = 3;
constexpr float quietPercentile = 0.1f;
constexpr float voicingFactor = 2.5f;
// Keeps the threshold above zero when the quiet level of the audio is zero.
constexpr float leastVoicingThreshold = 0.0001f;
constexpr float typicalDurationWithoutGaps = 0.6f;
constexpr double leastLastDuration = 0.4;
constexpr double searchDurations = 1.5;
constexpr double searchMargin = 0.15;
constexpr std::size_t leastRunFrames = 3;
constexpr double leastUnvoicedDuration = 0.1;
const std::string wordMark = "\u2581";
const std::string continuation = "@@";

struct Placed {
  std::string text;
  double start;
  double end;
};

// Truncates to the frame that contains the time: 0.237 s is frame 23.
int64_t framesIn(double seconds) { return static_cast<int64_t>(seconds / envelopeHopSeconds); }

// The voiced run (first and last frame) within frames k0 … last whose centre lies
// nearest `targetFrame`; runs shorter than three frames do not count.
std::optional<std::pair<int64_t, int64_t>> nearestVoicedRun(const std::vector<float>& smoothed, float threshold,
                                                            int64_t k0, int64_t last, int64_t targetFrame) {
  std::optional<std::pair<int64_t, int64_t>> best;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  int64_t k = k0;
  while (k <= last) {
    // Written as a negated comparison, so a NaN level also counts as unvoiced.
    if (!(smoothed[static_cast<std::size_t>(k)] > threshold)) {
      ++k;
      continue;
    }
    const int64_t start = k;
    while (k + 1 <= last && smoothed[static_cast<std::size_t>(k + 1)] > threshold) ++k;
    // Records the last voiced frame and steps past it, so the outer loop resumes after the run.
    const int64_t end = k++;
    if (static_cast<std::size_t>(end - start + 1) < leastRunFrames) continue;
    // Compares doubled distances to avoid half frames: a run 10 to 13 with target 15 gives |23 -
    // 30| = 7, meaning 3.5 frames. On a tie the earlier run stays.
    const int64_t distance = std::llabs(start + end - 2 * targetFrame);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = {start, end};
    }
  }
  return best;
}

// Merges a piece ending in the continuation mark with its successors: "he@@" and "llo" become
// "hello", with the start of the first and the end of the last. A trailing mark with no successor
// is just removed.
std::vector<TimestampedSegment> joinPieces(const std::vector<Placed>& entries) {
  std::vector<TimestampedSegment> segments;
  std::size_t i = 0;
  while (i < entries.size()) {
    std::string text = entries[i].text;
    double end = entries[i].end;
    std::size_t last = i;
    while (text.ends_with(continuation)) {
      text.resize(text.size() - continuation.size());
      if (++last < entries.size()) {
        const std::string& next = entries[last].text;
        text += next.starts_with(wordMark) ? next.substr(wordMark.size()) : next;
        end = entries[last].end;
      }
    }
    if (text.starts_with(wordMark)) text.erase(0, wordMark.size());
    // A piece that was only a word mark is empty by now and yields no segment.
    if (!text.empty()) segments.push_back({std::max(0.0, entries[i].start), end, text});
    i = last + 1;
  }
  return segments;
}

}  // namespace

// Returns the steps at which the running sum reaches the threshold. With threshold 1, the weights
// 0.6, 0.6, 0.9 fire at steps 1 and 2.
std::vector<int> cifWoHiddenFireIndices(std::span<const float> alphas, float threshold) {
  std::vector<int> fires;
  float sum = 0.0f;
  for (std::size_t i = 0; i < alphas.size(); ++i) {
    sum += alphas[i];
    if (sum >= threshold) {
      fires.push_back(static_cast<int>(i));
      // Takes off a whole token, not the threshold, and carries the rest on. A step fires at most
      // once, so a larger excess fires on later steps.
      sum -= 1.0f;
    }
  }
  return fires;
}

// Gives the root mean square of each full hop; 1000 samples at a hop of 160 give 6 values and the
// last 40 samples are left out. Audio of one hop or less gives none.
std::vector<float> energyEnvelope(std::span<const float> audio, double sampleRate, double hopSec) {
  const auto hop = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * hopSec));
  if (audio.size() <= hop) return {};
  std::vector<float> envelope(audio.size() / hop);
  for (std::size_t f = 0; f < envelope.size(); ++f) {
    double squares = 0;
    for (std::size_t i = f * hop; i < (f + 1) * hop; ++i) squares += static_cast<double>(audio[i]) * audio[i];
    envelope[f] = static_cast<float>(std::sqrt(squares / static_cast<double>(hop)));
  }
  return envelope;
}

// Averages over a centred window that shrinks at the ends: 0, 3, 6, 9 with window 3 becomes 1.5,
// 3, 6, 7.5. Input no longer than the window is returned unchanged.
std::vector<float> smooth(std::span<const float> values, int window) {
  std::vector<float> smoothed(values.begin(), values.end());
  if (window <= 1 || static_cast<std::size_t>(window) >= values.size()) return smoothed;
  const std::size_t half = static_cast<std::size_t>(window / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t first = i >= half ? i - half : 0;
    const std::size_t last = std::min(values.size() - 1, i + half);
    float sum = 0.0f;
    for (std::size_t j = first; j <= last; ++j) sum += values[j];
    smoothed[i] = sum / static_cast<float>(last - first + 1);
  }
  return smoothed;
}

// Picks an existing value without interpolating: for q 0.5 of four values, position 1.5 truncates
// to the second smallest.
float percentile(std::span<const float> values, float q) {
  if (values.empty()) return 0.0f;
  std::vector<float> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const float position = q * static_cast<float>(sorted.size() - 1);
  const auto index = std::clamp<int64_t>(static_cast<int64_t>(position), 0, static_cast<int64_t>(sorted.size()) - 1);
  return sorted[static_cast<std::size_t>(index)];
}

std::vector<TimestampedSegment> align(const std::vector<std::string>& tokens, std::span<const float> alphas,
                                      std::span<const float> audio) {
  if (tokens.empty()) return {};
  const std::size_t tokenCount = tokens.size();

  std::vector<float> weights;
  weights.reserve(alphas.size() * repeatsPerWeight + 1);
  for (const float alpha : alphas) weights.insert(weights.end(), repeatsPerWeight, alpha);
  weights.push_back(ParaformerConfig::cifTailThreshold);
  std::vector<int> boundaries = cifWoHiddenFireIndices(weights, boundaryThreshold);
  // If the count is off, all weights are scaled to sum to pieces + 1. For two pieces and weights
  // summing to 7.05, the scale is 3 / 7.05, about 0.43, and the third boundary falls at the last
  // step at the latest.
  if (boundaries.size() != tokenCount + 1) {
    float sum = 0.0f;
    for (const float weight : weights) sum += weight;
    const float scale = static_cast<float>(tokenCount + 1) / std::max(sum, leastWeightSum);
    for (float& weight : weights) weight *= scale;
    boundaries = cifWoHiddenFireIndices(weights, boundaryThreshold);
  }
  // A piece needs a boundary on both sides; all-zero frame weights, for example, fire only at the
  // tail.
  if (boundaries.size() < 2) return {};
  std::vector<double> times;
  for (const int step : boundaries) times.push_back(step * stepSeconds);

  const std::vector<float> smoothed =
      smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, envelopeHopSeconds), smoothingWindow);
  // A quiet level of 0.002 gives a threshold of 0.005.
  const float threshold = smoothed.empty()
                              ? leastVoicingThreshold
                              : std::max(percentile(smoothed, quietPercentile) * voicingFactor, leastVoicingThreshold);

  // With too few boundaries, the pieces at the end get no entry.
  const std::size_t placedCount = std::min(boundaries.size() - 1, tokenCount);
  std::vector<float> gaps;
  for (std::size_t i = 1; i < placedCount; ++i) gaps.push_back(static_cast<float>(times[i] - times[i - 1]));
  const double typicalDuration =
      gaps.empty() ? static_cast<double>(typicalDurationWithoutGaps) : 2.0 * percentile(gaps, 0.5f);

  const double audioSeconds = static_cast<double>(audio.size()) / ParaformerConfig::sampleRate;
  const auto lastFrame = static_cast<int64_t>(smoothed.size()) - 1;
  std::vector<Placed> placed;
  double previousEnd = 0;
  for (std::size_t i = 0; i < placedCount; ++i) {
    const double boundary = times[i];
    // The last piece takes the typical duration, at least 0.4 s, cut at the audio's end; the
    // others last until the next boundary.
    const double duration = i + 1 == placedCount
                                ? std::min(std::max(typicalDuration, leastLastDuration), audioSeconds - boundary)
                                : times[i + 1] - boundary;
    // A boundary at 2.0 s with duration 0.4 s is searched up to 2.0 + 0.6 + 0.15 = 2.75 s.
    const double searchEnd = std::min(boundary + searchDurations * duration + searchMargin, audioSeconds);
    std::optional<std::pair<int64_t, int64_t>> run;
    if (!smoothed.empty() && searchEnd > previousEnd) {
      const int64_t k0 = std::max<int64_t>(0, framesIn(previousEnd));
      // `std::clamp` requires its lower bound not to exceed the upper one, hence this check first.
      if (k0 <= lastFrame) {
        const int64_t last = std::clamp(framesIn(searchEnd), k0, lastFrame);
        run = nearestVoicedRun(smoothed, threshold, k0, last, framesIn(boundary));
      }
    }
    Placed entry{tokens[i], 0, 0};
    if (run) {
      entry.start = static_cast<double>(run->first) * envelopeHopSeconds;
      entry.end = static_cast<double>(run->second) * envelopeHopSeconds;
    } else {
      // Without a voiced run the piece follows the previous one directly, lasting at least 0.1 s
      // even if its duration is zero or negative, but not past the audio's end.
      const double least = duration <= leastUnvoicedDuration ? leastUnvoicedDuration : duration;
      entry.start = previousEnd;
      entry.end = std::min(previousEnd + least, audioSeconds);
    }
    previousEnd = entry.end;
    placed.push_back(std::move(entry));
  }
  return joinPieces(placed);
}

}  // namespace corvane::ParaformerTimestamps
