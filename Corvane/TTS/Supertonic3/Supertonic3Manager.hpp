#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Formats.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3LatentSampler.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

class Supertonic3ModelStore;
struct Supertonic3Synthesizer;

// The Supertonic-3 engine's entry point: downloads and loads the models of one
// vector-estimator option, and speaks text of any length in one of the 32 languages in a
// voice style the caller loaded (`Supertonic3ResourceDownloader::loadVoiceStyle`), chunk
// by chunk with silence between the chunks. Calls may come from several threads; a
// synthesis works on the models it found when it started.
class Supertonic3Manager {
 public:
  struct Result {
    std::vector<float> samples;  // mono, at `sampleRate()`
    float duration = 0;          // the chunks' predicted durations plus the silences
  };

  explicit Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                              Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::default_());
  ~Supertonic3Manager();

  // A manager whose `initialize` succeeded; its error otherwise.
  static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
      Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::default_());

  bool isAvailable() const;
  // Loads a new store and the unicode indexer; nothing when ready. Throws the store's
  // errors, Supertonic3Error.unicodeIndexerLoadFailed; keeps nothing of a failed attempt.
  void initialize();

  // Chunks of at most 57 characters for ko and ja, 70 otherwise, further split where one
  // would not fit the models' 128 text positions. A `silenceDuration` of 0 or less joins
  // the chunks directly (and still counts in the duration). Throws notInitialized,
  // emptyText, inferenceFailed ("silence") when `silenceDuration` × the sample rate is not
  // finite or too large, and a chunk's error (nothing of the call is kept).
  Result synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                    int totalSteps = Supertonic3Constants::defaultTotalSteps,
                    float speed = Supertonic3Constants::defaultSpeed,
                    float silenceDuration = Supertonic3Constants::defaultSilenceDuration,
                    const Supertonic3LatentSampler::UniformSource& rng = {}) const;
  // The configuration's sample rate; the default one before `initialize`.
  int sampleRate() const;
  // Unloads the models; a later `initialize` loads them again from the cache.
  void cleanup();

 private:
  AppLogger logger_;
  const std::optional<std::filesystem::path> directory_;
  const platform::ml::MLComputeUnits computeUnits_;
  const Supertonic3VectorEstimator vectorEstimatorOption_;

  mutable std::mutex lock_;  // guards the two fields below, never held over a load or synthesis
  std::shared_ptr<Supertonic3ModelStore> store_;
  std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

}  // namespace corvane
