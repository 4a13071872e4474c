#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

class LuxTtsModelStore;

struct LuxTtsSynthesisResult {
  std::vector<float> samples;  // mono, every value within -1 … 1
  int sampleRate = 48000;
  std::int64_t promptFrames = 0;     // P: mel frames of the prompt as used (at most 5 s)
  std::int64_t generatedFrames = 0;  // G: frames generated for the text
  std::int64_t featuresLength = 0;   // P + G: the frames the flow decoder worked on
};

// Prompt and text token ids and the prompt recording at 24 kHz to 48 kHz speech in the
// prompt's voice: the text encoder embeds every token, the flow decoder moves seeded noise
// to mel frames in four anchored steps (conditioned on the token of each frame and on the
// prompt's own mel rows), and the smallest vocoder that holds the generated frames turns
// them into samples. Holds no state between calls; calls may overlap on one store.
struct LuxTtsSynthesizer {
  AppLogger logger{"LuxTtsSynthesizer"};
  std::shared_ptr<LuxTtsModelStore> store;

  // `speed` above 1 speaks faster than the prompt. Throws LuxTtsError: tokenizerFailed (no
  // prompt or text ids, an id beyond 32 bits, fewer than 2 frames to generate),
  // invalidPromptAudio (no samples, a speed that is not a finite number above 0, a silent
  // or non-finite prompt, fewer than 128 samples), inputTooLong (more than 255 ids, more
  // than 1024 frames, more than 555 generated frames), degenerateDuration, notInitialized,
  // inferenceFailed (the stage, for a failed allocation or prediction, a missing output or
  // an output whose layout cannot be read), and the store's errors while it loads a vocoder.
  LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                   const std::vector<std::int64_t>& textTokenIds, std::span<const float> promptAudio24k,
                                   float speed, std::uint64_t seed) const;
};

}  // namespace corvane
