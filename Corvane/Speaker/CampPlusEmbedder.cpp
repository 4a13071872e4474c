/*
 * Turns a clip of audio into a speaker embedding in three steps: the samples are scaled into an
 * array, the preprocessor makes features from it, and the network makes the embedding, which is
 * then scaled to unit length. Because of that last step, `cosine` can compare two embeddings with
 * a dot product alone.
 */
#include "Corvane/Speaker/CampPlusEmbedder.hpp"

#include <algorithm>
#include <cmath>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

CampPlusEmbedder CampPlusEmbedder::load(const ProgressHandler& progressHandler) {
  return CampPlusEmbedder(CampPlusModels::downloadAndLoad(progressHandler));
}

std::vector<float> CampPlusEmbedder::embed(const std::vector<float>& audio) {
  const std::lock_guard lock(mutex_);
  auto waveform = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, static_cast<std::int64_t>(audio.size())},
                                                 MLMultiArrayDataType::float32);
  // The models were trained on 16-bit sample values.
  std::transform(audio.begin(), audio.end(), waveform->data<float>(), [](float sample) { return sample * 32768.0f; });
  const auto features =
      models_.preprocessor->prediction(ZeroCopyFeatureProvider({{"waveform", waveform}})).multiArray("features");
  if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
  const auto embedding =
      models_.model->prediction(ZeroCopyFeatureProvider({{"feats", features}})).multiArray("embedding");
  if (!embedding) throw ASRError::processingFailed("CAM++ produced no `embedding`");
  std::vector<float> values = ANEMemoryUtils::floatValues(*embedding);
  const float norm = std::sqrt(platform::dsp::dotProduct(values.data(), values.data(), values.size()));
  // The floor keeps the division finite when the norm is zero. Values (3, 4) have norm 5 and scale
  // 0.2, giving (0.6, 0.8).
  const float scale = 1.0f / std::max(norm, 1e-9f);
  for (float& value : values) value *= scale;
  return values;
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioURL) {
  // Takes no lock here: the other overload locks `mutex_`, which is not recursive. The file is
  // therefore converted before the lock is held.
  return embed(AudioConverter().resampleAudioFile(audioURL));
}

float CampPlusEmbedder::cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || b.empty()) return 0;
  return platform::dsp::dotProduct(a.data(), b.data(), std::min(a.size(), b.size()));
}

}  // namespace corvane
