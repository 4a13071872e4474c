#pragma once
#include <cstdint>
#include <optional>

#include "Corvane/ASR/Parakeet/ASRConfig.hpp"
#include "Corvane/ASR/Parakeet/Language.hpp"

namespace corvane {

// How the sliding-window recognizer cuts a live stream into windows of the batch model:
// each window is a center of `chunkSeconds` with `leftContextSeconds` before it and
// `rightContextSeconds` after it, at most 15 s (240,000 samples) in all; centers follow
// each other without gap. Durations are seconds here, samples inside the recognizer.
struct SlidingWindowAsrConfig {
  double chunkSeconds = 11.0;
  // Carried for callers; the recognizer does not read it.
  double hypothesisChunkSeconds = 2.0;
  double leftContextSeconds = 2.0;
  double rightContextSeconds = 2.0;
  // Audio received in all before any window can be confirmed.
  double minContextForConfirmation = 10.0;
  // Window confidence a window needs to be confirmed.
  double confirmationThreshold = 0.85;
  // The batch decoder's settings; the recognizer's own when absent.
  std::optional<TdtConfig> tdtConfig{};
  // A language hint for the decoder.
  std::optional<Language> language{};

  static constexpr int64_t sampleRate = 16000;
  static constexpr int64_t maximumWindowSamples = 240000;

  static SlidingWindowAsrConfig default_() { return {}; }
  static SlidingWindowAsrConfig streaming() { return {.hypothesisChunkSeconds = 1.0, .confirmationThreshold = 0.80}; }
  // A center of `chunkDuration` seconds, hypothesis min(chunkDuration / 2, 1 s).
  static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

  // Each duration in whole samples (truncated, saturating).
  int64_t chunkSamples() const;
  int64_t leftContextSamples() const;
  int64_t rightContextSamples() const;
  // left + chunk + right, each truncated on its own.
  int64_t windowSamples() const;
  // The batch recognizer's configuration: the TDT settings (these, or the streaming
  // defaults) with the batch defaults otherwise.
  ASRConfig asrConfig() const;

  // Throws SlidingWindowAsrError::invalidConfiguration naming the field: a center of no
  // samples, a negative or non-finite context, or a window beyond the model's
  // 240,000 samples (exactly 240,000 is valid).
  void validate() const;

  // Copies with the decoder settings or the language hint replaced.
  SlidingWindowAsrConfig applyingTdtConfig(const TdtConfig& tdt) const;
  SlidingWindowAsrConfig applyingLanguage(const std::optional<Language>& hint) const;

  bool operator==(const SlidingWindowAsrConfig&) const = default;
};

}  // namespace corvane
