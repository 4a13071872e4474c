/*
 * Walks the chunk probabilities once, in order, and turns them into sample ranges of speech. A
 * range opens at a chunk that reaches the positive threshold and closes at the start of a long
 * enough silence, at a split point once it grows too long, or at the end of the audio. The scan
 * state lives in one object per call, so calls are independent. Padding follows the scan because
 * it needs both neighbours of a gap, and a last pass limits the ranges to the audio.
 */
#include "Corvane/VAD/VadSpeechSegmentation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "Corvane/VAD/VadTypes.hpp"

namespace corvane::VadSpeechSegmentation {

namespace {

// A silence inside an open range, remembered as a place to split it.
struct CandidateSilence {
  int64_t start;
  int64_t duration;
  float minProbability;
};

// Prefers the longest silence whose lowest probability is within the split threshold, the earliest
// winning a tie. If none is quiet enough, the setting decides between the longest and the latest
// of all. Without candidates there is nothing to split at.
std::optional<CandidateSilence> chooseSplitSilence(const std::vector<CandidateSilence>& candidates,
                                                   const VadSegmentationConfig& config) {
  const CandidateSilence* best = nullptr;
  for (const auto& candidate : candidates)
    if (candidate.minProbability <= config.silenceThresholdForSplit && (!best || candidate.duration > best->duration))
      best = &candidate;
  if (best) return *best;
  if (candidates.empty()) return std::nullopt;
  if (!config.useMaxPossibleSilenceAtMaxSpeech) return candidates.back();
  return *std::max_element(candidates.begin(), candidates.end(),
                           [](const auto& a, const auto& b) { return a.duration < b.duration; });
}

// Chunks must arrive in rising order of position, and `finish` comes last. The configuration is
// held by reference and must outlive the scan.
class RangeScan {
 public:
  RangeScan(int64_t audioLength, float threshold, const VadSegmentationConfig& config)
      : config_(config),
        audioLength_(audioLength),
        positive_(threshold),
        negative_(config.effectiveNegativeThreshold(threshold)),
        minSpeech_(VadSamples::duration(config.minSpeechDuration, VadSamples::sampleRate)),
        minSilence_(VadSamples::duration(config.minSilenceDuration, VadSamples::sampleRate)),
        candidateMinimum_(VadSamples::duration(config.minSilenceAtMaxSpeech, VadSamples::sampleRate)) {
    if (!std::isinf(config.maxSpeechDuration)) {
      const int64_t padding = VadSamples::duration(config.speechPadding, VadSamples::sampleRate);
      // The limit leaves room for one chunk, since length is tested only at chunk starts, and for
      // padding on both sides. By default that is 224,000 - 4,096 - 3,200 = 216,704 samples.
      maxSpeech_ = std::max<int64_t>(0, VadSamples::duration(config.maxSpeechDuration, VadSamples::sampleRate) -
                                            VadSamples::chunkSize - 2 * padding);
    }
  }

  void chunk(int64_t cur, float p) {
    if (p >= positive_) {
      // Speech has resumed, so the silence just ended is kept as a possible split. The default
      // minimum of 0.098 s is 1,568 samples, which a single silent chunk of 4,096 already exceeds.
      if (silenceStart_ && cur - *silenceStart_ > candidateMinimum_)
        candidates_.push_back({*silenceStart_, cur - *silenceStart_, lowest_.value_or(1.0f)});
      clearSilence();
      if (!triggered_) {
        triggered_ = true;
        segmentStart_ = cur;
        return;
      }
    } else if (!triggered_) {
      return;
    }

    if (maxSpeech_ && cur - segmentStart_ > *maxSpeech_) {
      const auto split = chooseSplitSilence(candidates_, config_);
      close(split ? split->start : cur);
      // With no silence to split at, or one reaching up to this chunk, no new range is opened
      // here; the scan waits for a later chunk at the positive threshold.
      if (!split || split->start + split->duration >= cur) {
        triggered_ = false;
        clearSilence();
        candidates_.clear();
        return;
      }
      // The next range starts where the chosen silence ended, leaving that silence out of both
      // ranges.
      segmentStart_ = split->start + split->duration;
      candidates_.clear();
      if (!(p < negative_)) {
        clearSilence();
        return;
      }
      // The chunk is already silence of the new range.
      silenceStart_ = cur;
      lowest_ = p;
    }

    // Between the thresholds an open silence keeps its start and lowest probability.
    if (!(p < negative_)) return;
    if (!silenceStart_) silenceStart_ = cur;
    if (!lowest_ || p < *lowest_) lowest_ = p;
    // The default 0.75 s is 12,000 samples, so a silence starting at 0 closes the range at
    // position 12,288, its fourth silent chunk. The range ends where the silence began.
    if (cur - *silenceStart_ < minSilence_) return;
    close(*silenceStart_);
    triggered_ = false;
    clearSilence();
    candidates_.clear();
  }

  std::vector<SampleRange> finish() {
    // A silence shorter than the minimum stays inside the last range.
    if (triggered_ && segmentStart_ < audioLength_ && audioLength_ - segmentStart_ >= minSpeech_)
      ranges_.push_back({segmentStart_, audioLength_});
    // The ranges are moved out, so this may be called only once.
    return std::move(ranges_);
  }

 private:
  // Ranges below the minimum, 2,400 samples by default, are dropped without notice. Resetting the
  // scan state is left to the caller.
  void close(int64_t end) {
    if (segmentStart_ < end && end - segmentStart_ >= minSpeech_)
      ranges_.push_back({segmentStart_, std::min(end, audioLength_)});
  }
  void clearSilence() {
    silenceStart_.reset();
    lowest_.reset();
  }

  const VadSegmentationConfig& config_;
  const int64_t audioLength_;
  const float positive_;
  const float negative_;
  const int64_t minSpeech_;
  const int64_t minSilence_;
  const int64_t candidateMinimum_;
  std::optional<int64_t> maxSpeech_;

  bool triggered_ = false;
  int64_t segmentStart_ = 0;
  std::optional<int64_t> silenceStart_;
  std::optional<float> lowest_;
  std::vector<CandidateSilence> candidates_;
  std::vector<SampleRange> ranges_;
};

void pad(std::vector<SampleRange>& ranges, int64_t padding, int64_t audioLength) {
  if (ranges.empty()) return;
  ranges.front().start = std::max<int64_t>(0, ranges.front().start - padding);
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
    SampleRange& range = ranges[i];
    SampleRange& next = ranges[i + 1];
    const int64_t gap = next.start - range.end;
    // With a padding of 1,600, a gap of 4,096 gives each side the full 1,600, while a gap of 2,000
    // is halved into 1,000 each. Neighbours may thus touch but do not overlap.
    const int64_t share = gap < 2 * padding ? gap / 2 : padding;
    range.end = std::min(range.end + share, audioLength);
    next.start = std::max<int64_t>(0, next.start - share);
  }
  ranges.back().end = std::min(ranges.back().end + padding, audioLength);
}

}  // namespace

std::vector<SampleRange> detectSpeechSampleRanges(std::span<const float> probabilities, int64_t audioLengthSamples,
                                                  float threshold, const VadSegmentationConfig& config) {
  if (probabilities.empty()) return {};
  RangeScan scan(audioLengthSamples, threshold, config);
  for (std::size_t i = 0; i < probabilities.size(); ++i)
    scan.chunk(static_cast<int64_t>(i) * VadSamples::chunkSize, probabilities[i]);
  std::vector<SampleRange> ranges = scan.finish();
  pad(ranges, VadSamples::duration(config.speechPadding, VadSamples::sampleRate), audioLengthSamples);

  std::vector<SampleRange> clamped;
  for (const auto& range : ranges) {
    // The inner maximum keeps the upper bound from falling below 0, which `std::clamp` does not
    // allow; with a negative length every range becomes empty and is dropped.
    const int64_t start = std::clamp<int64_t>(range.start, 0, std::max<int64_t>(0, audioLengthSamples));
    const int64_t end = std::max(start, std::min(range.end, audioLengthSamples));
    if (start < end) clamped.push_back({start, end});
  }
  return clamped;
}

}  // namespace corvane::VadSpeechSegmentation
