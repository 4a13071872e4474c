#pragma once
#include <filesystem>
#include <memory>

#include "Corvane/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "Corvane/ASR/Tokenizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The unified family's loaded models: one encoder (offline or streaming), the LSTM
// prediction network, the joint decision network and the vocabulary.
struct UnifiedModels {
  std::shared_ptr<platform::ml::MLModel> encoder;
  std::shared_ptr<platform::ml::MLModel> decoder;
  std::shared_ptr<platform::ml::MLModel> jointDecision;
  std::shared_ptr<const Tokenizer> tokenizer;

  // The offline recognizer's bundle: "Encoder" (15 s windows of the precision),
  // "Decoder", "Joint decision" and "Vocabulary"; variant "offline" or "offline-fp16".
  static ModelBundlePlan offlinePlan(UnifiedEncoderPrecision precision);
  // A streaming geometry's bundle: the streaming encoder of `config`'s context suffix in
  // place of the offline one; variant "fp16" for fp16, none for int8.
  static ModelBundlePlan streamingPlan(const UnifiedConfig& config, UnifiedEncoderPrecision precision);

  // Loads the plan's models from `folder` (encoder with `mlConfiguration`, or the CPU and
  // Neural Engine in place of all compute units for int8; decoder and joint on the CPU),
  // checks each against its contract, and reads "vocab.json". An int8 encoder that fails
  // to load is logged with the advice to use fp16, then rethrown; every error passes
  // through, and nothing partial is returned.
  static UnifiedModels load(const ModelBundlePlan& plan, const std::filesystem::path& folder,
                            const platform::ml::MLModelConfiguration& mlConfiguration,
                            UnifiedEncoderPrecision precision, const AppLogger& logger);
};

}  // namespace corvane
