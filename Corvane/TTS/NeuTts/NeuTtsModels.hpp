#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Corvane/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// The loaded NeuTTS model set: language-model prefill, stateful decode, codec decoder, the
// tokenizer and the asset folder (the models root + "neutts-2e") with the speakers'
// reference files "samples/<label>.json". Copies share the models.
struct NeuTtsModels {
  std::shared_ptr<platform::ml::MLModel> prefill;
  std::shared_ptr<platform::ml::MLModel> decode;
  std::shared_ptr<platform::ml::MLModel> codec;
  std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
  std::filesystem::path repoDir;
  // The models' key/value cache geometry; the engine's own models have the standard one.
  NeuTtsCacheShape cacheShape;

  // The asset folder: prefill, decode and codec (required, each with its compute units and
  // what the synthesizer feeds and reads of it, the decode model's cache state buffers of
  // `cacheShape` among them), then the tokenizer and one reference per speaker
  // (companions). The repository's required set comes from here; `load` checks presence
  // and each model against it.
  static ModelBundlePlan bundlePlan(NeuTtsCacheShape cacheShape = NeuTtsCacheShape::standard());

  // Makes sure every asset is in the cache under `directory` (default: the synthesis cache
  // root + "Models"), downloading the repository and the missing speaker references when
  // anything is missing, then loads prefill, decode and codec in that order and builds the
  // tokenizer. A model that does not fit its contract fails with
  // DownloadError.incompatibleModel naming the tensor. Every failure passes on unchanged;
  // files already written stay.
  static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                           const ProgressHandler& progressHandler = {},
                           NeuTtsCacheShape cacheShape = NeuTtsCacheShape::standard());
};

}  // namespace corvane
