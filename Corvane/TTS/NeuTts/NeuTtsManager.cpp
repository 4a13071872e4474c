/*
 * Loads the speech models on first need, runs each synthesis on its own copy of the model set and
 * logs the timings. The mutex covers the load and the copy but not the synthesis, so one long text
 * does not hold up another.
 */
#include "Corvane/TTS/NeuTts/NeuTtsManager.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "Corvane/TTS/NeuTts/NeuTtsSynthesizer.hpp"

namespace corvane {

NeuTtsModels NeuTtsManager::loadedModels(const ProgressHandler& progressHandler) {
  std::lock_guard lock(mutex_);
  if (!models_) {
    models_ = NeuTtsModels::load(std::nullopt, progressHandler, cacheShape_);
    logger_.info("NeuTTS-2E models ready");
  }
  return *models_;
}

void NeuTtsManager::initialize(const ProgressHandler& progressHandler) { loadedModels(progressHandler); }

NeuTtsManager::Audio NeuTtsManager::synthesize(std::string_view text, std::string_view speaker,
                                               std::string_view emotion, float temperature, std::int64_t topK,
                                               std::uint64_t seed) {
  const NeuTtsSynthesizer synthesizer(loadedModels({}));
  NeuTtsSynthesizer::Result result = synthesizer.synthesize(text, speaker, emotion, temperature, topK, seed);
  char line[256];
  // 36000 samples at 24000 a second are logged as 1.50s. The token count is raised to at least 1,
  // so a run that produced no tokens does not divide by zero.
  std::snprintf(line, sizeof line, "Synthesized %.2fs (%lld codes): prefill %lldms, decode %.1fms/token, codec %lldms",
                static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate,
                static_cast<long long>(result.codeCount), static_cast<long long>(result.prefillSeconds * 1000),
                result.decodeSeconds * 1000 / static_cast<double>(std::max<std::int64_t>(1, result.tokenCount)),
                static_cast<long long>(result.codecSeconds * 1000));
  logger_.info(line);
  return {std::move(result.samples), NeuTtsConstants::sampleRate};
}

}  // namespace corvane
