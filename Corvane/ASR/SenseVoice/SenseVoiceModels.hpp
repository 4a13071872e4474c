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

// The weights of the encoder; fp32 also runs it on every compute unit.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

std::string_view rawValue(SenseVoiceEncoderPrecision precision);
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text);

// The SenseVoice bundle: preprocessor, encoder and vocabulary, loaded from
// "sensevoice-small" in the model cache. Immutable; copies share the models.
struct SenseVoiceModels {
  std::shared_ptr<platform::ml::MLModel> preprocessor;
  std::shared_ptr<platform::ml::MLModel> encoder;
  std::unordered_map<int64_t, std::string> vocabulary;

  // "Preprocessor" on the CPU, "Encoder" of the precision (CPU and Neural Engine, or all
  // units for fp32) and "Vocabulary"; the precision's text is the hub's variant.
  static ModelBundlePlan bundlePlan(SenseVoiceEncoderPrecision precision);

  // Downloads what the cache lacks and loads, under the hub's recovery policy.
  static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                          const ProgressHandler& progressHandler = {});
  // The family's cache folder, downloaded unless the bundle is complete there; `force`
  // removes it first.
  static std::filesystem::path download(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                        bool force = false, const ProgressHandler& progressHandler = {});
  // Each model from its compiled folder or else compiled from its package; a model in
  // neither form is ASRError::processingFailed "SenseVoice model not found: <name>".
  static SenseVoiceModels load(const std::filesystem::path& from,
                               SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16);
  static bool modelsExist(const std::filesystem::path& at,
                          SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16);
};

}  // namespace corvane
