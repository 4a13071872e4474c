#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3LatentSampler.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

namespace corvane {

class Supertonic3ModelStore;

// Speaks one chunk: duration predictor → text encoder → `totalSteps` vector-estimator
// steps from Gaussian noise → vocoder, the audio cut to the predicted duration. Holds no
// state of its own; calls may run at once against one store.
struct Supertonic3Synthesizer {
  struct Result {
    std::vector<float> samples;  // at the store configuration's sample rate
    float duration = 0;          // the predicted duration after speed scaling, seconds
  };

  AppLogger logger;
  std::shared_ptr<Supertonic3ModelStore> store;
  Supertonic3UnicodeProcessor processor;

  // `speed` 1 is the model's own pace, larger is faster (floored at 0.05); each duration
  // is at least 0.05 s. The noise comes from `rng` (the system's random source when
  // empty). Throws Supertonic3Error: the processor's, notInitialized, emptyText,
  // invalidTensorShape ("tensor", or "vector_estimator" for a latent of the wrong size),
  // inferenceFailed (the stage name) for a failed prediction, a missing output or a
  // duration that is not finite, and the store's.
  Result infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style, int totalSteps,
               float speed, const Supertonic3LatentSampler::UniformSource& rng = {}) const;
};

}  // namespace corvane
