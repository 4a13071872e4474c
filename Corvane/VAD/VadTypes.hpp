#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

// Recurrent state of the detector model, carried from one chunk to the next. Shorter
// arrays are accepted as input; their missing values count as zero.
struct VadState {
  static constexpr int contextLength = 64;
  static constexpr int stateLength = 128;

  std::vector<float> hiddenState;
  std::vector<float> cellState;
  // The last 64 samples of the previous chunk, placed ahead of the next one.
  std::vector<float> context;

  static VadState initial() {
    return {std::vector<float>(stateLength, 0.0f), std::vector<float>(stateLength, 0.0f),
            std::vector<float>(contextLength, 0.0f)};
  }
  bool operator==(const VadState&) const = default;
};

// The detector's answer for one chunk.
struct VadResult {
  float probability = 0;
  // `probability` is at or above the detector's threshold.
  bool isVoiceActive = false;
  // Wall-clock seconds from entry to the end of inference.
  double processingTime = 0;
  VadState outputState;
};

// A speech segment in seconds.
struct VadSegment {
  double startTime = 0;
  double endTime = 0;

  double duration() const { return endTime - startTime; }
  // Sample positions at `sampleRate`, rounded to the nearest sample, so that a
  // boundary made from a sample position comes back as that position. Throw
  // std::out_of_range for times that are not finite or do not fit 64 bits.
  int64_t startSample(int sampleRate) const;
  int64_t endSample(int sampleRate) const;
  int64_t sampleCount(int sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }
  bool operator==(const VadSegment&) const = default;
};

// The caller's state of one stream of streaming detection, passed in and out of every call.
struct VadStreamState {
  VadState modelState = VadState::initial();
  // A speech start has been reported and its end has not.
  bool triggered = false;
  // `processedSamples` after the chunk in which the pending silence was first seen.
  std::optional<int64_t> tempEndSample;
  // Samples of every chunk passed so far, at their full lengths.
  int64_t processedSamples = 0;
  // `processedSamples` before that chunk: where the pending silence began, from which
  // its end event is placed whatever the chunk lengths.
  std::optional<int64_t> tempSilenceStartSample;

  static VadStreamState initial() { return {}; }
  bool operator==(const VadStreamState&) const = default;
};

// A speech boundary found by streaming detection.
struct VadStreamEvent {
  enum class Kind { speechStart, speechEnd };

  Kind kind;
  int64_t sampleIndex = 0;
  // Seconds, only when the caller asked for them.
  std::optional<double> time;

  bool isStart() const { return kind == Kind::speechStart; }
  bool isEnd() const { return kind == Kind::speechEnd; }
  bool operator==(const VadStreamEvent&) const = default;
};

struct VadStreamResult {
  VadStreamState state;
  // Absent when the chunk changed nothing.
  std::optional<VadStreamEvent> event;
  float probability = 0;
};

namespace VadSamples {
inline constexpr int sampleRate = 16000;
// Samples the detector scores at once (256 ms).
inline constexpr int chunkSize = 4096;
// `seconds × sampleRate` rounded to the nearest sample (boundaries).
int64_t position(double seconds, int sampleRate);
// `seconds × sampleRate` truncated toward zero (durations of a configuration).
int64_t duration(double seconds, int sampleRate);
}  // namespace VadSamples

}  // namespace corvane
