#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// The weights of the encoder and decoder.
enum class ParaformerPrecision { fp16, int8 };

std::string_view rawValue(ParaformerPrecision precision);
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text);

// The Mandarin Paraformer bundle: preprocessor, encoder, CIF predictor, decoder and the
// vocabulary, loaded from "paraformer-large-zh" in the model cache. Immutable; copies
// share the models.
struct ParaformerModels {
  std::shared_ptr<platform::ml::MLModel> preprocessor;
  std::shared_ptr<platform::ml::MLModel> encoder;
  std::shared_ptr<platform::ml::MLModel> cifAlphas;
  std::shared_ptr<platform::ml::MLModel> decoder;
  std::unordered_map<int64_t, std::string> vocabulary;

  // "Preprocessor" on the CPU; "Encoder", "CifAlphas" and "Decoder" of the precision on
  // CPU and Neural Engine; "Vocabulary". The required files come from it.
  static ModelBundlePlan bundlePlan(ParaformerPrecision precision);

  // Downloads what the cache lacks and loads, under the hub's recovery policy.
  static ParaformerModels downloadAndLoad(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                          const ProgressHandler& progressHandler = {});
  // The family's cache folder, downloaded unless the bundle is complete there; `force`
  // removes it first.
  static std::filesystem::path download(ParaformerPrecision precision = ParaformerPrecision::fp16, bool force = false,
                                        const ProgressHandler& progressHandler = {});
  // Each model from its compiled folder or else compiled from its package; a model in
  // neither form is ASRError::processingFailed "Paraformer model not found: <name>".
  static ParaformerModels load(const std::filesystem::path& from,
                               ParaformerPrecision precision = ParaformerPrecision::fp16);
  static bool modelsExist(const std::filesystem::path& at, ParaformerPrecision precision = ParaformerPrecision::fp16);
};

}  // namespace corvane
